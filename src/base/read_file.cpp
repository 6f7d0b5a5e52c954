#include "base/read_file.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>

namespace orv {
namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

std::string system_error_text(int error)
{
    return std::error_code(error, std::system_category()).message();
}

} // namespace

Result<std::string> read_file(const std::filesystem::path& path)
{
    const std::unique_ptr<std::FILE, FileCloser> file{std::fopen(path.c_str(), "rb")};
    if (!file)
        return fail(system_error_text(errno));
    std::string text;
    errno = 0;
    char chunk[16384];
    while (true) {
        const auto count = std::fread(chunk, 1, sizeof chunk, file.get());
        text.append(chunk, count);
        if (count < sizeof chunk)
            break;
    }
    // A folder opens but cannot be read (EISDIR): that must not look like an empty file.
    if (std::ferror(file.get()))
        return fail(system_error_text(errno != 0 ? errno : EIO));
    return text;
}

} // namespace orv
