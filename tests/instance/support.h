#pragma once
// Helpers for the instance tests: a private runtime folder, the stub program, waiting on
// processes and conditions with generous deadlines.

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/spawn.h"
#include "support/temp_dir.h"

namespace orv::test {

inline const char* stub_program() { return ORV_INSTANCE_STUB; }

// Polls the condition every 10 ms until it holds or the generous deadline passes.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds deadline = std::chrono::milliseconds(30000))
{
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        ::poll(nullptr, 0, 10);
    }
    return true;
}

// Waits for a child to end (through a pidfd, no sleeping) and returns its exit status.
inline std::optional<int> wait_exit(pid_t pid, int deadline_ms = 60000)
{
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
        pollfd wait{pidfd, POLLIN, 0};
        ::poll(&wait, 1, deadline_ms);
        ::close(pidfd);
    }
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) != pid)
        return std::nullopt;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

struct Started {
    pid_t pid = -1;
    std::filesystem::path stderr_file;
    std::string error_output() const
    {
        std::ifstream file(stderr_file);
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
};

// Starts the stub with extra environment entries, its standard error in a file.
inline Started start_stub(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& env,
                          const std::filesystem::path& folder, const std::filesystem::path& cwd = {})
{
    static int counter = 0;
    Started started;
    started.stderr_file = folder / ("stderr-" + std::to_string(++counter));
    std::vector<std::string> texts{stub_program()};
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    auto environment = environment_with({env.begin(), env.end()});
    const auto argv = spawn_array(texts);
    const auto envp = spawn_array(environment);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, 2, started.stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (!cwd.empty())
        ::posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    ::posix_spawn(&started.pid, stub_program(), &actions, nullptr, argv.data(), envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    return started;
}

// The facts a stub recorded, as (key, value) pairs in order.
inline std::vector<std::pair<std::string, std::string>> records_of(const std::filesystem::path& folder, pid_t pid)
{
    std::vector<std::pair<std::string, std::string>> out;
    std::ifstream file(folder / (std::to_string(pid) + ".log"));
    std::string line;
    while (std::getline(file, line)) {
        const auto space = line.find(' ');
        out.emplace_back(line.substr(0, space), space == std::string::npos ? "" : line.substr(space + 1));
    }
    return out;
}

inline std::vector<std::string> values_of(const std::vector<std::pair<std::string, std::string>>& records,
                                          const std::string& key)
{
    std::vector<std::string> out;
    for (const auto& [name, value] : records)
        if (name == key)
            out.push_back(value);
    return out;
}

// Process ids of every stub that left a record in the folder.
inline std::vector<pid_t> recorded_pids(const std::filesystem::path& folder)
{
    std::vector<pid_t> out;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().extension() == ".log")
            out.push_back(static_cast<pid_t>(std::stol(entry.path().stem().string())));
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace orv::test
