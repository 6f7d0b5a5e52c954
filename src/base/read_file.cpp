/*
 * Opens regular files without blocking on other kinds, and reads them whole or up to a limit.
 * open_regular_file checks the path, opens it and checks the descriptor; read_up_to then fills a
 * buffer from it. read_file joins the two and turns error numbers into messages, and
 * read_utf8_file adds a validity check on top.
 */
#include "base/read_file.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/utf8_text.h"

namespace orv {
namespace {

OpenFailure unopened(int error)
{
    const bool missing = error == ENOENT || error == ENOTDIR;
    return {missing ? OpenFailure::Kind::Missing : OpenFailure::Kind::Unreadable, error};
}

// A folder keeps the system's own words, which say more than "not a regular file".
OpenFailure not_regular(const struct stat& status)
{
    return {OpenFailure::Kind::NotRegular, S_ISDIR(status.st_mode) ? EISDIR : 0};
}

} // namespace

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        // Taking the descriptor out of the other object leaves it with -1, so just one destructor
        // closes it.
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

FileDescriptor::~FileDescriptor()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

std::string OpenFailure::message() const
{
    if (error == 0)
        return std::string(not_regular_text);
    return std::error_code(error, std::system_category()).message();
}

tl::expected<RegularFile, OpenFailure> open_regular_file(const std::filesystem::path& path, Links links)
{
    const bool follow = links == Links::Follow;
    struct stat status {};
    // Any failure here counts as Missing, a folder on the way that may not be searched included;
    // errno keeps the exact reason. lstat describes a link itself, so a refused link fails the
    // regular-file test below.
    if ((follow ? ::stat(path.c_str(), &status) : ::lstat(path.c_str(), &status)) != 0)
        return tl::unexpected(OpenFailure{OpenFailure::Kind::Missing, errno});
    if (!S_ISREG(status.st_mode))
        return tl::unexpected(not_regular(status));
    const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (follow ? 0 : O_NOFOLLOW);
    FileDescriptor file(::open(path.c_str(), flags));
    if (file.get() < 0) {
        // With O_NOFOLLOW a link at the path makes open fail with ELOOP. This covers a link put
        // there after lstat saw a regular file.
        if (errno == ELOOP && !follow)
            return tl::unexpected(OpenFailure{OpenFailure::Kind::NotRegular});
        return tl::unexpected(unopened(errno));
    }
    if (::fstat(file.get(), &status) != 0)
        return tl::unexpected(OpenFailure{OpenFailure::Kind::Unreadable, errno});
    if (!S_ISREG(status.st_mode))
        return tl::unexpected(not_regular(status));
    // The current flags are read first so that clearing O_NONBLOCK leaves the others as they are.
    const int mode = ::fcntl(file.get(), F_GETFL);
    if (mode == -1 || ::fcntl(file.get(), F_SETFL, mode & ~O_NONBLOCK) == -1)
        return tl::unexpected(OpenFailure{OpenFailure::Kind::Unreadable, errno});
    return RegularFile{std::move(file), static_cast<std::size_t>(std::max<off_t>(status.st_size, 0))};
}

int read_up_to(const RegularFile& file, std::size_t limit, std::string& bytes)
{
    // Sized by the file up front, so a large file is read without regrowing; one byte more sees
    // the end at once, or that the file grew meanwhile.
    bytes.resize(std::min(limit, file.size + 1));
    std::size_t used = 0;
    for (;;) {
        // A full buffer either has reached the limit or must grow before the next read, since a
        // read of zero bytes would look like the end of the file. For a size of 100 the buffer
        // starts at 101 and, if filled, grows to 101 * 2 + 4096 = 4298, limit permitting.
        if (used == bytes.size()) {
            if (used >= limit)
                break;
            bytes.resize(std::min(limit, used * 2 + 4096));
        }
        const ssize_t got = ::read(file.descriptor.get(), bytes.data() + used, bytes.size() - used);
        if (got < 0) {
            // A signal interrupted the read before any byte arrived, so it is simply repeated.
            if (errno == EINTR)
                continue;
            const int error = errno;
            bytes.clear();
            return error;
        }
        if (got == 0)
            break;
        used += static_cast<std::size_t>(got);
    }
    bytes.resize(used);
    return 0;
}

Result<std::string> read_file(const std::filesystem::path& path, Links links)
{
    const auto file = open_regular_file(path, links);
    if (!file)
        return fail(file.error().message());
    std::string bytes;
    if (const int error = read_up_to(*file, std::numeric_limits<std::size_t>::max(), bytes); error != 0)
        return fail(std::error_code(error, std::system_category()).message());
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
