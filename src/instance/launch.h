#pragma once
// Starting Orv again as a detached process: in a new session, with its standard streams on the
// null device, not waited for.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace orv::instance::launch {

// A session of its own, or only a process group of its own in this session.
enum class Detach { Session, ProcessGroup };

struct Command {
    std::filesystem::path executable;
    std::vector<std::string> arguments;  // without the program name
    std::vector<std::string> unset;      // variables removed from the inherited environment
    std::optional<int> inherit_fd;       // kept open at its own number in the child
    // Where standard error goes, appended to (created 0600); the null device without one.
    std::optional<std::filesystem::path> error_log;
    Detach detach = Detach::Session;
};

// Starts the command, detached as it asks, and returns its process id.
[[nodiscard]] Result<pid_t> spawn(const Command& command);

// Starts this program again, detached, with this process's arguments and "--foreground"; its
// standard error is appended to the log beside the lost-launches log.
[[nodiscard]] Result<void> background();

// The running executable, or nothing when the system cannot tell.
std::optional<std::filesystem::path> current_executable();
// This process's arguments without the program name.
std::vector<std::string> current_arguments();
// The log that a detached Orv's standard error goes to.
std::filesystem::path detached_log();

}  // namespace orv::instance::launch
