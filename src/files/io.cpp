/*
 * Reads and writes whole files through POSIX calls and reports failures as values. Readers go
 * through open_regular_file, which checks the type both before and after opening, and then
 * read_up_to; writers go through write_all_counted, which carries on after interrupted and short
 * writes. UniqueFd owns the descriptors opened here, so early returns close them.
 */
#include "files/io.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <system_error>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "base/utf8_text.h"

namespace orv::files {
namespace {

FileStamp stamp_from(const struct stat& status)
{
    // The time becomes one count of nanoseconds: 2 s and 5 ns give 2000000005. A negative size
    // counts as 0.
    return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
            static_cast<std::uint64_t>(std::max<off_t>(status.st_size, 0)),
            static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec};
}

OpenFailure unopened(int error)
{
    // ENOTDIR means that a parent in the path is not a folder, so the name cannot exist either.
    const bool missing = error == ENOENT || error == ENOTDIR;
    return {missing ? OpenFailure::Kind::Missing : OpenFailure::Kind::Unreadable, error};
}

// A folder keeps the system's own words, which say more than "not a regular file".
OpenFailure not_regular(const struct stat& status)
{
    return {OpenFailure::Kind::NotRegular, S_ISDIR(status.st_mode) ? EISDIR : 0};
}

int open_flags(const WriteOptions& options)
{
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
    switch (options.existing) {
    case Existing::Truncate:
        flags |= O_TRUNC;
        break;
    case Existing::Refuse:
        // Together with O_CREAT this makes the test and the creation one step: an existing name,
        // even a dangling link, fails with EEXIST.
        flags |= O_EXCL;
        break;
    case Existing::Append:
        flags |= O_APPEND;
        break;
    }
    // Applies to the last part of the path only; links among its folders are still followed.
    if (options.links == Links::Refuse)
        flags |= O_NOFOLLOW;
    return flags;
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept
{
    // The other gives up its descriptor before this one takes it, so it never has two owners.
    if (this != &other)
        reset(other.release());
    return *this;
}

int UniqueFd::release()
{
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

void UniqueFd::reset(int fd)
{
    // The descriptor passed in must not be the one already held, which is closed here.
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
}

std::string error_text(int error) { return std::error_code(error, std::generic_category()).message(); }

std::string error_text(std::string_view what, int error) { return std::string(what) + ": " + error_text(error); }

std::string OpenFailure::message() const
{
    // Zero means that no system call failed and the type alone was refused.
    if (error == 0)
        return std::string(not_regular_text);
    return error_text(error);
}

tl::expected<RegularFile, OpenFailure> open_regular_file(const std::filesystem::path& path, Links links)
{
    const bool follow = links == Links::Follow;
    struct stat status {};
    // The type is checked before opening, because merely opening a pipe or a device can block or
    // have effects.
    if ((follow ? ::stat(path.c_str(), &status) : ::lstat(path.c_str(), &status)) != 0)
        return tl::unexpected(OpenFailure{OpenFailure::Kind::Missing, errno});
    if (!S_ISREG(status.st_mode))
        return tl::unexpected(not_regular(status));
    // The path may have changed since the check: O_NONBLOCK keeps the open from waiting on a pipe,
    // and O_NOCTTY keeps a terminal from becoming the controlling one.
    const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (follow ? 0 : O_NOFOLLOW);
    UniqueFd file(::open(path.c_str(), flags));
    if (!file.valid()) {
        // The name became a link after lstat saw a regular file.
        if (errno == ELOOP && !follow)
            return tl::unexpected(OpenFailure{OpenFailure::Kind::NotRegular});
        return tl::unexpected(unopened(errno));
    }
    // Asks the descriptor, not the path, so the type, size and stamp belong to the file that was
    // opened.
    if (::fstat(file.get(), &status) != 0)
        return tl::unexpected(OpenFailure{OpenFailure::Kind::Unreadable, errno});
    if (!S_ISREG(status.st_mode))
        return tl::unexpected(not_regular(status));
    return RegularFile{std::move(file), static_cast<std::size_t>(std::max<off_t>(status.st_size, 0)),
                       stamp_from(status)};
}

std::optional<FileStamp> stamp_of(const std::filesystem::path& path)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    return stamp_from(status);
}

// Linux commonly stamps files from this coarse clock, so the value compares with a stamp's time; a
// finer clock could run ahead of a file written just now.
std::int64_t file_clock_now_ns()
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

int read_up_to(const RegularFile& file, std::size_t limit, std::string& bytes)
{
    // Sized by the file up front, so a large file is read without regrowing; one byte more sees
    // the end at once (a read that stops short there is the end), or that the file grew.
    bytes.resize(std::min(limit, file.size + 1));
    std::size_t used = 0;
    for (;;) {
        if (used == bytes.size()) {
            if (used >= limit)
                break;
            // A file that tells size 0 starts with 1 byte and grows to 4098, then further, never
            // past the limit.
            bytes.resize(std::min(limit, used * 2 + 4096));
        }
        const ssize_t got = ::read(file.descriptor.get(), bytes.data() + used, bytes.size() - used);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            const int error = errno;
            // A failed read leaves no partial contents behind.
            bytes.clear();
            return error;
        }
        if (got == 0)
            break;
        used += static_cast<std::size_t>(got);
        // Files of the system's own (in /proc) tell no size and come in short reads.
        if (file.size > 0 && used >= file.size && used < bytes.size())
            break;
    }
    bytes.resize(used);
    return 0;
}

Result<std::string> read_all(const std::filesystem::path& path, Links links)
{
    const auto file = open_regular_file(path, links);
    if (!file)
        return fail(file.error().message());
    std::string bytes;
    if (const int error = read_up_to(*file, std::numeric_limits<std::size_t>::max(), bytes); error != 0)
        return fail(error_text(error));
    return bytes;
}

Result<std::string> read_all_utf8(const std::filesystem::path& path)
{
    auto text = read_all(path);
    // A failed read passes through with its own error.
    if (text && !is_valid_utf8(*text))
        return fail("stream did not contain valid UTF-8");
    return text;
}

// The buffer is empty after every outcome but Read. A missing file is reported as NotRegular.
ReadOutcome read_regular_file(const std::filesystem::path& path, std::size_t max_bytes, std::string& buffer)
{
    buffer.clear();
    const auto file = open_regular_file(path);
    if (!file) {
        const bool unreadable = file.error().kind == OpenFailure::Kind::Unreadable;
        return unreadable ? ReadOutcome::Unreadable : ReadOutcome::NotRegular;
    }
    if (file->size > max_bytes)
        return ReadOutcome::TooLarge;
    // One byte past the cap tells a file that grew since its status was read from one that did not.
    if (read_up_to(*file, max_bytes + 1, buffer) != 0)
        return ReadOutcome::Unreadable;
    // With a cap of 10, a file that grew from 8 to 20 bytes is read up to 11 and refused.
    if (buffer.size() > max_bytes) {
        buffer.clear();
        return ReadOutcome::TooLarge;
    }
    return ReadOutcome::Read;
}

std::string WriteFailure::message() const { return error_text(path.string(), error); }

tl::expected<void, WriteFailure> write_all(const std::filesystem::path& path, std::string_view bytes,
                                           WriteOptions options)
{
    const auto failed = [&](WriteFailure::Step step, int error) {
        return tl::unexpected(WriteFailure{step, error, path});
    };
    // The mode counts only when the file is created, and the umask narrows it: 0666 under 022
    // gives 0644.
    UniqueFd file(::open(path.c_str(), open_flags(options), options.mode == Mode::Private ? 0600 : 0666));
    if (!file.valid())
        return failed(WriteFailure::Step::Open, errno);
    if (const int error = write_all(file.get(), bytes); error != 0)
        return failed(WriteFailure::Step::Write, error);
    // EINVAL and EROFS mean that the target does not support syncing, not that data was lost.
    if (options.sync == Sync::Yes && ::fsync(file.get()) != 0 && errno != EINVAL && errno != EROFS)
        return failed(WriteFailure::Step::Write, errno);
    // Closing can report a delayed write error, which the destructor would swallow. release()
    // comes first so that the descriptor is not closed twice.
    if (::close(file.release()) != 0)
        return failed(WriteFailure::Step::Write, errno);
    return {};
}

int write_all(int fd, std::string_view bytes) { return write_all_counted(fd, bytes).error; }

// The count holds even on failure, so a caller can tell how much went out before the error.
Written write_all_counted(int fd, std::string_view bytes)
{
    Written done;
    while (done.bytes < bytes.size()) {
        const auto written = ::write(fd, bytes.data() + done.bytes, bytes.size() - done.bytes);
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0) {
            done.error = errno;
            break;
        }
        // Never for a nonempty write, but it would otherwise loop for ever.
        if (written == 0) {
            done.error = EIO;
            break;
        }
        // If 6 of 10 bytes are taken, the next round writes the last 4.
        done.bytes += static_cast<std::size_t>(written);
    }
    return done;
}

int rename_exclusive(const std::filesystem::path& from, const std::filesystem::path& to)
{
    // The kernel checks and renames in one step, so a name that appears meanwhile is not
    // overwritten.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL)
        return errno;
    // A file system without the flag: a hard link fails on an existing name just the same, and a
    // folder cannot be linked, so it is refused rather than checked and renamed.
    struct stat status {};
    if (::lstat(from.c_str(), &status) != 0)
        return errno;
    if (S_ISDIR(status.st_mode))
        return EINVAL;
    // The file has both names until the old one is removed, so it is never without a name.
    if (::link(from.c_str(), to.c_str()) != 0)
        return errno;
    if (::unlink(from.c_str()) != 0) {
        // Saved before the next unlink can change errno. Removing the new name undoes the link, so
        // the file stays under its old name.
        const int error = errno;
        ::unlink(to.c_str());
        return error;
    }
    return 0;
}

}  // namespace orv::files
