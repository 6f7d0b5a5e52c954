#pragma once
// Reading a user's file, with the system's own error text when that fails. Only regular files
// are read: a folder, a FIFO, a device or a socket is refused before it is opened, so no read
// ever waits for a writer that may never come, nor reads a device that never ends.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include <tl/expected.hpp>

#include "base/result.h"

namespace orv {

// Whether a symbolic link at the path itself is followed or refused.
enum class Links { Follow, Refuse };

// What refusing anything but a regular file or a folder says; a folder gets the system's text.
inline constexpr std::string_view not_regular_text = "not a regular file";

[[nodiscard]] Result<std::string> read_file(const std::filesystem::path& path, Links links = Links::Follow);
// The same, for a text that must be UTF-8: anything else is an error, never a repaired text.
[[nodiscard]] Result<std::string> read_utf8_file(const std::filesystem::path& path);

// A descriptor closed when it goes out of scope.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor();

    int get() const { return m_fd; }

private:
    int m_fd = -1;
};

// Why `open_regular_file` opened nothing.
struct OpenFailure {
    enum class Kind {
        Missing,    // nothing there, or the path cannot be followed
        NotRegular, // a folder, a FIFO, a device, a socket; a symbolic link when links are refused
        Unreadable, // a regular file that could not be opened
    };
    Kind kind = Kind::Missing;
    int error = 0; // the system's error number; for NotRegular only a folder's EISDIR

    std::string message() const;
};

struct RegularFile {
    FileDescriptor descriptor;
    std::size_t size = 0; // as the open file's status tells it
};

// The one check every reader of a user's file goes through. The path's status is looked at
// before it is opened, and the open descriptor's once more, since the name may be swapped in
// between; the opening itself never waits (O_NONBLOCK, cleared again once it is known to be a
// regular file).
[[nodiscard]] tl::expected<RegularFile, OpenFailure> open_regular_file(const std::filesystem::path& path,
                                                                        Links links = Links::Follow);

// Reads the open file to its end, or until `limit` bytes are in `bytes`, which is replaced and
// keeps its capacity. Returns 0 or the system's error number.
[[nodiscard]] int read_up_to(const RegularFile& file, std::size_t limit, std::string& bytes);

} // namespace orv
