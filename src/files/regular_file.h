#pragma once
// Bounded reads of project files by background workers. Only regular files are opened, so a
// name that leads to a FIFO, a device or a socket (directly or through a symbolic link) can
// never block a worker, and no more than the cap is ever read, even from a file that grows.

#include <cstddef>
#include <filesystem>
#include <string>

namespace orv::files {

enum class ReadOutcome {
    Read,       // the whole file is in the buffer
    NotRegular, // missing, unreachable, a folder, a FIFO, a device ...
    TooLarge,   // more bytes than the cap, by its size or while reading
    Unreadable, // it could not be opened or read
};

// Reads the whole regular file at the path (symbolic links followed) into the buffer, which is
// reused to spare allocations. Files of at most `max_bytes` bytes are read.
[[nodiscard]] ReadOutcome read_regular_file(const std::filesystem::path& path, std::size_t max_bytes,
                                            std::string& buffer);

} // namespace orv::files
