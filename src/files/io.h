#pragma once
// Reading and writing files, with the system's own error text when that fails. Only regular
// files are read: a folder, a FIFO, a device or a socket is refused before it is opened, so no
// read ever waits for a writer that may never come, nor reads a device that never ends.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "base/result.h"

namespace orv::files {

// A descriptor closed when it goes out of scope.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    int release();
    void reset(int fd = -1);

private:
    int m_fd = -1;
};

// The system's text for an error number, and "what: text".
std::string error_text(int error);
std::string error_text(std::string_view what, int error);

// Whether a symbolic link at the path itself is followed or refused.
enum class Links { Follow, Refuse };

// What refusing anything but a regular file or a folder says; a folder gets the system's text.
inline constexpr std::string_view not_regular_text = "not a regular file";

// The whole regular file.
[[nodiscard]] Result<std::string> read_all(const std::filesystem::path& path, Links links = Links::Follow);
// The same, for a text that must be UTF-8: anything else is an error, never a repaired text.
[[nodiscard]] Result<std::string> read_all_utf8(const std::filesystem::path& path);

// Why `open_regular_file` opened nothing.
struct OpenFailure {
    enum class Kind {
        Missing,     // nothing there, or the path cannot be followed
        NotRegular,  // a folder, a FIFO, a device, a socket; a symbolic link when links are refused
        Unreadable,  // a regular file that could not be opened
    };
    Kind kind = Kind::Missing;
    int error = 0;  // the system's error number; for NotRegular only a folder's EISDIR

    std::string message() const;
};

// What tells one state of a file from another without reading it: a rewrite changes its size or
// its modification time, a file put in its place its device or inode.
struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;
    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// The stamp of the regular file at the path (symbolic links followed); nothing for anything else.
[[nodiscard]] std::optional<FileStamp> stamp_of(const std::filesystem::path& path);
// Now, on the coarse clock the file system takes modification times from: a file modified after
// this moment never shows an older time.
[[nodiscard]] std::int64_t file_clock_now_ns();
// Whether a stamp taken at `read_at_ns` (of file_clock_now_ns) may hide a later change: the file
// was modified within the same clock tick, so a rewrite of the same size may keep its time.
[[nodiscard]] inline bool is_racy(const FileStamp& stamp, std::int64_t read_at_ns)
{
    return stamp.modified_ns >= read_at_ns;
}

struct RegularFile {
    UniqueFd descriptor;
    std::size_t size = 0;  // as the open file's status tells it
    FileStamp stamp;       // the same
};

// The one check every reader of a user's file goes through. The path's status is looked at
// before it is opened, and the open descriptor's once more, since the name may be swapped in
// between; the opening itself never waits (O_NONBLOCK, which is then left set: it changes nothing
// for a regular file).
[[nodiscard]] tl::expected<RegularFile, OpenFailure> open_regular_file(const std::filesystem::path& path,
                                                                       Links links = Links::Follow);

// Reads the open file to its end, or until `limit` bytes are in `bytes`, which is replaced and
// keeps its capacity. Returns 0 or the system's error number.
[[nodiscard]] int read_up_to(const RegularFile& file, std::size_t limit, std::string& bytes);

// Bounded reads of project files by background workers, which only need to know whether the
// text is there.
enum class ReadOutcome {
    Read,        // the whole file is in the buffer
    NotRegular,  // missing, unreachable, a folder, a FIFO, a device ...
    TooLarge,    // more bytes than the cap, by its size or while reading
    Unreadable,  // it could not be opened or read
};

// Reads the whole regular file at the path (symbolic links followed) into the buffer, which is
// reused to spare allocations. Files of at most `max_bytes` bytes are read, and no more than
// that is ever read, even from a file that grows.
[[nodiscard]] ReadOutcome read_regular_file(const std::filesystem::path& path, std::size_t max_bytes,
                                            std::string& buffer);

// What happens to a file already at the path.
enum class Existing {
    Truncate,  // its bytes are replaced, its mode and links kept
    Refuse,    // nothing is written (O_EXCL): the failure's error is EEXIST
    Append,    // the bytes go after its own
};

// The mode a created file gets.
enum class Mode {
    Standard,  // 0666 less the umask
    Private,   // 0600: only the user reads it
};

// Whether the bytes are flushed to stable storage before the write counts as done.
enum class Sync { No, Yes };

struct WriteOptions {
    Existing existing = Existing::Truncate;
    Mode mode = Mode::Standard;
    Links links = Links::Follow;
    Sync sync = Sync::No;
};

struct WriteFailure {
    enum class Step {
        Open,   // nothing at the path was created or changed
        Write,  // the file was opened, so it may hold some of the bytes, or none
    };
    Step step = Step::Open;
    int error = 0;  // the system's error number
    std::filesystem::path path;

    // "path: the system's text".
    std::string message() const;
};

// Writes every byte to the file at the path and closes it. A file system that cannot flush
// (EINVAL, EROFS) does not fail a synced write.
[[nodiscard]] tl::expected<void, WriteFailure> write_all(const std::filesystem::path& path, std::string_view bytes,
                                                         WriteOptions options = {});
// Writes every byte to the open descriptor, going on after interruptions and short writes.
// Returns 0 or the system's error number.
[[nodiscard]] int write_all(int fd, std::string_view bytes);

// How far a write to a descriptor got: all of the bytes, or those before the error.
struct Written {
    std::size_t bytes = 0;  // from the start of the buffer
    int error = 0;          // 0, or the system's error number that stopped the write
};
// The same as `write_all`, telling how many bytes went out before a failure, for callers that
// must undo exactly what they wrote.
[[nodiscard]] Written write_all_counted(int fd, std::string_view bytes);

// Renames `from` to `to` unless something is at `to` already (then EEXIST), never replacing it.
// Returns 0 or the system's error number.
[[nodiscard]] int rename_exclusive(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace orv::files
