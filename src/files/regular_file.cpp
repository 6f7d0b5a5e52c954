#include "files/regular_file.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orv::files {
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

ReadOutcome check(const struct stat& info, std::size_t max_bytes)
{
    if (!S_ISREG(info.st_mode))
        return ReadOutcome::NotRegular;
    if (static_cast<std::size_t>(info.st_size) > max_bytes)
        return ReadOutcome::TooLarge;
    return ReadOutcome::Read;
}

} // namespace

ReadOutcome read_regular_file(const std::filesystem::path& path, std::size_t max_bytes, std::string& buffer)
{
    buffer.clear();
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return ReadOutcome::NotRegular;
    if (const auto outcome = check(info, max_bytes); outcome != ReadOutcome::Read)
        return outcome;
    // O_NONBLOCK: should the name be swapped for a FIFO after the check, opening it must not wait
    // for a writer; the fstat below then refuses it.
    const Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0)
        return ReadOutcome::Unreadable;
    if (::fstat(fd.get(), &info) != 0)
        return ReadOutcome::Unreadable;
    if (const auto outcome = check(info, max_bytes); outcome != ReadOutcome::Read)
        return outcome;
    // One byte past the cap tells a file that grew since the check from one that did not.
    const std::size_t limit = max_bytes + 1;
    std::size_t filled = 0;
    buffer.resize(std::min(limit, static_cast<std::size_t>(info.st_size) + 1));
    for (;;) {
        if (filled == buffer.size()) {
            if (buffer.size() >= limit)
                break;
            buffer.resize(std::min(limit, buffer.size() * 2 + 4096));
        }
        const auto got = ::read(fd.get(), buffer.data() + filled, buffer.size() - filled);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            buffer.clear();
            return ReadOutcome::Unreadable;
        }
        if (got == 0)
            break;
        filled += static_cast<std::size_t>(got);
    }
    if (filled > max_bytes) {
        buffer.clear();
        return ReadOutcome::TooLarge;
    }
    buffer.resize(filled);
    return ReadOutcome::Read;
}

} // namespace orv::files
