#include "base/read_file.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/utf8_text.h"

namespace orv {
namespace {

class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

auto system_failure(int error)
{
    return fail(std::error_code(error, std::system_category()).message());
}

} // namespace

Result<std::string> read_file(const std::filesystem::path& path)
{
    const Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0)
        return system_failure(errno);
    struct stat status {};
    if (::fstat(file.get(), &status) != 0)
        return system_failure(errno);
    // Sized by the file up front, so a large file is read without regrowing; one byte more sees
    // the end at once, or that the file grew meanwhile.
    std::string bytes;
    bytes.resize(static_cast<std::size_t>(std::max<off_t>(status.st_size, 0)) + 1);
    std::size_t used = 0;
    for (;;) {
        if (used == bytes.size())
            bytes.resize(bytes.size() * 2);
        const ssize_t got = ::read(file.get(), bytes.data() + used, bytes.size() - used);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            // A folder opens but cannot be read (EISDIR): that must not look like an empty file.
            return system_failure(errno);
        }
        if (got == 0)
            break;
        used += static_cast<std::size_t>(got);
    }
    bytes.resize(used);
    return bytes;
}

Result<std::string> read_utf8_file(const std::filesystem::path& path)
{
    auto text = read_file(path);
    if (text && !is_valid_utf8(*text))
        return fail("stream did not contain valid UTF-8");
    return text;
}

} // namespace orv
