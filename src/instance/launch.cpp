/*
 * Starts programs detached through posix_spawn and reads this process's own path and arguments
 * from /proc. spawn collects file actions, attributes, argv and environment first and starts the
 * child only if every required step succeeded. background builds a Command from the current
 * executable and arguments, prepares the log folder and passes it to spawn.
 */
#include "instance/launch.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>

#include "base/strings.h"
#include "files/io.h"
#include "instance/relaunch.h"

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace orv::instance::launch {

namespace fs = std::filesystem;

namespace {

// Pairs each init with its destroy, so every early return in spawn releases both objects. A copy
// would destroy them twice, hence no copying.
class SpawnSetup {
public:
    SpawnSetup()
    {
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup()
    {
        ::posix_spawn_file_actions_destroy(&actions);
        ::posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
};

// Compares whole names: removing ORV_LAUNCHER drops "ORV_LAUNCHER=1" but keeps "ORV_LAUNCHER_X=1".
// An entry without "=" counts as a name in full.
std::vector<std::string> environment_without(const std::vector<std::string>& unset)
{
    std::vector<std::string> out;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const auto name = text.substr(0, text.find('='));
        bool keep = true;
        for (const auto& removed : unset)
            keep = keep && name != removed;
        if (keep)
            out.emplace_back(text);
    }
    return out;
}

// The result borrows the strings, so texts must outlive it and stay unchanged. The closing null
// pointer is how posix_spawn finds the end of the list.
std::vector<char*> pointers(std::vector<std::string>& texts)
{
    std::vector<char*> out;
    for (auto& text : texts)
        out.push_back(text.data());
    out.push_back(nullptr);
    return out;
}

}  // namespace

// The posix_spawn functions return their error number instead of setting errno. Each step runs
// only while error is 0, so the first failure is the one reported and no child is started after
// it.
Result<pid_t> spawn(const Command& command)
{
    SpawnSetup setup;
    // posix_spawn makes the new session and clears close-on-exec with calls that are safe
    // between fork and exec, which matters in a process with threads.
    const short flags = command.detach == Detach::Session ? POSIX_SPAWN_SETSID : POSIX_SPAWN_SETPGROUP;
    int error = ::posix_spawnattr_setflags(&setup.attributes, flags);
    // Group 0 means a new group whose id is the child's own process id.
    if (error == 0 && command.detach == Detach::ProcessGroup)
        error = ::posix_spawnattr_setpgroup(&setup.attributes, 0);
    // Only standard input and output; standard error is settled below, once it is known whether
    // the log opened.
    for (int fd = 0; fd < 2 && error == 0; ++fd)
        error = ::posix_spawn_file_actions_addopen(&setup.actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    // The log is opened here, not in the child, so that a log that cannot be opened leaves the
    // null device rather than failing the start.
    files::UniqueFd log;
    // O_NOFOLLOW makes the open fail when the log's name is a symbolic link, and standard error
    // then goes to the null device.
    if (command.error_log)
        log = files::UniqueFd(
            ::open(command.error_log->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    // The copy at number 2 stays open across exec, while the log's own descriptor closes there
    // because of O_CLOEXEC.
    if (error == 0 && log.get() >= 0)
        error = ::posix_spawn_file_actions_adddup2(&setup.actions, log.get(), 2);
    else if (error == 0)
        error = ::posix_spawn_file_actions_addopen(&setup.actions, 2, "/dev/null", O_WRONLY, 0);
    // Source and target are the same number on purpose: posix_spawn then clears close-on-exec on
    // that descriptor in the child, and the parent's flag stays as it was.
    if (error == 0 && command.inherit_fd)
        error = ::posix_spawn_file_actions_adddup2(&setup.actions, *command.inherit_fd, *command.inherit_fd);
    if (error != 0)
        return fail(files::error_text("Could not prepare the start", error));

    // argv and envp point into argv_texts and environment, so both must stay alive and unchanged
    // until posix_spawn returns.
    std::vector<std::string> argv_texts{command.executable.string()};
    argv_texts.insert(argv_texts.end(), command.arguments.begin(), command.arguments.end());
    auto argv = pointers(argv_texts);
    auto environment = environment_without(command.unset);
    auto envp = pointers(environment);
    pid_t pid = 0;
    error =
        ::posix_spawn(&pid, command.executable.c_str(), &setup.actions, &setup.attributes, argv.data(), envp.data());
    if (error != 0)
        return fail(files::error_text("Could not start " + command.executable.string(), error));
    return pid;
}

// The kernel keeps this link, so the answer does not depend on how the program was named when it
// was started.
std::optional<std::filesystem::path> current_executable()
{
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return std::nullopt;
    return path;
}

// For the bytes "orv", NUL, "a", NUL the pieces are "orv", "a" and an empty one; the empty one and
// the program name go, leaving "a". Only one empty piece is dropped, so an empty last argument
// survives.
std::vector<std::string> current_arguments()
{
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // Every argument ends in a NUL, which leaves an empty piece after the last one.
    auto out = split(all, '\0');
    if (out.back().empty())
        out.pop_back();
    if (!out.empty())
        out.erase(out.begin());
    return out;
}

fs::path detached_log() { return lost_launches_log().parent_path() / "orv.log"; }

// Success means only that the child was started, not that it is already running as the owner.
Result<void> background()
{
    const auto executable = current_executable();
    if (!executable)
        return fail("Could not find the path of this program");
    Command command;
    command.executable = *executable;
    command.arguments = current_arguments();
    // Before any "--": after it, the option would be a path.
    const auto end = std::find(command.arguments.begin(), command.arguments.end(), "--");
    // "a -- b" becomes "a --foreground -- b"; without a "--", the option lands at the end.
    command.arguments.insert(end, "--foreground");
    command.unset = {"ORV_LAUNCHER"};
    command.error_log = detached_log();
    // The outer folders get the default mode, the log's own folder 0700. Failures are ignored,
    // since spawn falls back to the null device; a folder that already exists keeps its mode.
    std::error_code ignored;
    std::filesystem::create_directories(command.error_log->parent_path().parent_path(), ignored);
    ::mkdir(command.error_log->parent_path().c_str(), 0700);
    auto started = spawn(command);
    if (!started)
        return tl::unexpected(started.error());
    return {};
}

}  // namespace orv::instance::launch
