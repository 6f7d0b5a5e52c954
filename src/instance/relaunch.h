#pragma once
// Starting a new Orv for launches that cannot stay in this process, on its command line or in
// a launch file; reading them back on the other side; and watching that the new process took them.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "instance/folder.h"
#include "instance/open_request.h"

namespace orv::instance {

constexpr std::size_t launches_per_process = 128;
constexpr std::size_t command_line_budget = 0x6000;

// A process started for launches. Dropping the record leaves the process running.
class Spawned {
public:
    Spawned(pid_t pid, std::optional<std::filesystem::path> launch_file, std::optional<WallTime> lease)
        : m_pid(pid), m_launch_file(std::move(launch_file)), m_lease(lease)
    {
    }

    pid_t pid() const { return m_pid; }
    const std::optional<std::filesystem::path>& launch_file() const { return m_launch_file; }
    const std::optional<WallTime>& lease() const { return m_lease; }

    // The exit status once the process has ended (128 + signal for a killed one); looks without
    // waiting.
    std::optional<int> exit_status();
    bool failed() { return exit_status().value_or(0) != 0; }
    // Kills and reaps the process and deletes its launch file.
    void end();
    void delete_launch_file();

private:
    pid_t m_pid;
    std::optional<std::filesystem::path> m_launch_file;
    std::optional<WallTime> m_lease;
    std::optional<int> m_status;
};

// What the endpoint record says of a started process.
struct EndpointSeen {
    bool names = false;
    bool ready = false;
};
EndpointSeen endpoint_of(const std::filesystem::path& runtime, pid_t pid);

// The command-line arguments that carry one launch.
std::vector<std::string> launch_arguments(const OpenRequest& launch);

std::optional<Spawned> relaunch_runs(const std::filesystem::path& runtime,
                                     const std::optional<std::filesystem::path>& executable,
                                     std::vector<OpenRequest> launches, std::size_t handed, std::optional<int> lock_fd);

// The launches of "--launch-from", read back and deleted; nothing without the option.
[[nodiscard]] Result<std::optional<std::vector<OpenRequest>>>
handed_launch(const std::vector<std::string>& arguments, const std::optional<std::filesystem::path>& runtime);

std::optional<std::size_t> take_handed(std::vector<std::string>& arguments);
std::optional<std::uint32_t> take_after_exit(std::vector<std::string>& arguments);
void wait_for_exit(pid_t pid);

std::optional<WallTime> refresh_hand_off(const std::filesystem::path& runtime);
void clear_hand_off(const std::filesystem::path& runtime, const std::optional<WallTime>& lease);

// One start for a list of launches, watched until taken; a second start if time allows.
bool deliver(const std::filesystem::path& runtime, const std::optional<std::filesystem::path>& executable,
             const std::vector<OpenRequest>& launches, Monotonic::time_point deadline, std::size_t handed);
bool start_with(const std::filesystem::path& runtime, OpenRequest launch);
void start_each(const std::filesystem::path& runtime, const std::optional<std::filesystem::path>& executable,
                std::vector<OpenRequest> launches, Monotonic::time_point deadline);
std::vector<std::vector<OpenRequest>> sequences(std::vector<OpenRequest> launches);

// Launches that no process took are written here, so that a detached instance, whose standard
// error goes nowhere, still leaves a trace of them.
std::filesystem::path lost_launches_log();
void set_lost_launches_log(const std::filesystem::path& path);
void record_lost(const std::vector<OpenRequest>& launches, std::string_view why);

}  // namespace orv::instance
