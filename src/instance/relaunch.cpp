/*
 * Starts a new Orv process to take over launches and sees to it that each launch is either taken
 * or written to a log. deliver spawns the process through relaunch_runs, watches it through the
 * endpoint file and its exit status, and tries a second time if the first one fails. Launches
 * travel on the command line or in a file in the runtime folder, which the new process reads and
 * removes in handed_launch. Meanwhile a modification time set ahead on the lock file keeps the
 * lock reserved; clear_hand_off gives that up.
 */
#include "instance/relaunch.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <mutex>

#include "base/log.h"
#include "base/utf8_text.h"
#include "instance/endpoint.h"
#include "instance/launch.h"

namespace orv::instance {

namespace fs = std::filesystem;

namespace {

spdlog::logger& logger() { return log::target("orv::instance"); }

constexpr std::size_t launch_file_read_limit = 2'147'483'648;

// Only the user reads what the runtime folder holds, and never through a planted link.
constexpr files::WriteOptions private_file{
    .existing = files::Existing::Refuse, .mode = files::Mode::Private, .links = files::Links::Refuse};

// Guards lost_override, which has to be read and written with this mutex held. Both are function
// statics, so they are built on first use whatever the order of initialisation.
std::mutex& lost_mutex()
{
    static std::mutex mutex;
    return mutex;
}

std::optional<fs::path>& lost_override()
{
    static std::optional<fs::path> path;
    return path;
}

// Writes the launches as a JSON array to a new file with a random name and returns its path. On
// failure no file is left behind.
Result<fs::path> write_launch_file(const fs::path& runtime, const std::vector<OpenRequest>& launches)
{
    if (launches.size() > launches_per_process)
        return fail("Too many launches for one Orv");
    auto text = to_json(launches);
    if (!text)
        return tl::unexpected(text.error());
    static constexpr std::string_view alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (;;) {
        std::uint8_t random[6];
        if (auto drawn = random_bytes(random, sizeof random); !drawn)
            return tl::unexpected(drawn.error());
        std::string name = "launch-";
        // Each byte picks one of 62 characters: 200 gives 200 % 62 = 14, the letter o.
        for (const auto byte : random)
            name += alphabet[byte % alphabet.size()];
        name += ".json";
        const auto path = runtime / name;
        const auto written = files::write_all(path, *text, private_file);
        if (written)
            return path;
        // A name that is already taken is simply drawn again. Any other failure to open ends the
        // attempt with nothing to clean up, while a failure after opening leaves a partial file
        // that has to be removed.
        if (written.error().step == files::WriteFailure::Step::Open) {
            if (written.error().error == EEXIST)
                continue;
            return fail("Could not create " + written.error().message());
        }
        ::unlink(path.c_str());
        return fail("Could not write " + written.error().message());
    }
}

// Polls until the child is ready as the endpoint's owner, has exited or the window ends, and tells
// whether it took the launches.
bool watch(const fs::path& runtime, Spawned& spawned, Monotonic::time_point window_end)
{
    for (;;) {
        if (endpoint_of(runtime, spawned.pid()).ready)
            break;
        // A child that failed will not read its launch file any more, so the file goes at once.
        if (const auto status = spawned.exit_status()) {
            if (*status != 0)
                spawned.delete_launch_file();
            break;
        }
        if (Monotonic::now() >= window_end)
            break;
        pause_for(timings().look);
    }
    // Both are read again because the loop may have ended on an exit or on the time limit. A child
    // that exited with 0 counts as having taken the launches, and so does one that the endpoint
    // names and that still runs, since a missing status is read as 0. One that is named but not
    // ready and exited with 3 does not.
    const auto seen = endpoint_of(runtime, spawned.pid());
    const auto status = spawned.exit_status();
    return (seen.names && seen.ready) || status == 0 || (seen.names && status.value_or(0) == 0);
}

// Counts the launches in the runs after index, which the new process is told to expect. For runs
// of 3, 3 and 1 launches, index 0 gives 4, index 1 gives 1 and the last gives 0.
std::size_t count_after(const std::vector<std::vector<OpenRequest>>& runs, std::size_t index)
{
    std::size_t count = 0;
    for (std::size_t i = index + 1; i < runs.size(); ++i)
        count += runs[i].size();
    return count;
}

// A relative XDG_STATE_HOME is ignored, as the base directory convention asks. Without it the log
// goes below HOME, or below /tmp when HOME is unset or empty.
fs::path default_lost_log()
{
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state != nullptr && state[0] == '/')
        return fs::path(state) / "orv" / "lost-launches.log";
    const char* home = std::getenv("HOME");
    return fs::path(home != nullptr && home[0] != '\0' ? home : "/tmp") / ".local" / "state" / "orv" /
           "lost-launches.log";
}

}  // namespace

// An endpoint that cannot be read or that belongs to another process gives neither names nor
// ready, so ready is true only for the process asked about.
EndpointSeen endpoint_of(const fs::path& runtime, pid_t pid)
{
    const auto endpoint = read_endpoint(runtime);
    if (!endpoint || endpoint->pid != static_cast<std::uint32_t>(pid))
        return {};
    return {true, endpoint->ready};
}

// Looks without waiting; an empty result means the child still runs. The status is kept, because
// waitpid gives it out only once. A signal is reported as 128 plus its number, so a child ended by
// SIGKILL gives 137.
std::optional<int> Spawned::exit_status()
{
    if (m_status)
        return m_status;
    int status = 0;
    const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
    if (done == m_pid)
        m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    else if (done < 0 && errno == ECHILD)
        m_status = 128;  // reaped elsewhere: nothing more can be learnt, count it as failed
    return m_status;
}

// Kills the child and waits until it is gone, so that a second attempt does not compete with it.
// The kill happens only while no status is known: once the child has been reaped, its pid may
// belong to another process.
void Spawned::end()
{
    if (!m_status) {
        ::kill(m_pid, SIGKILL);
        int status = 0;
        pid_t done = -1;
        do {
            done = ::waitpid(m_pid, &status, 0);
        } while (done < 0 && errno == EINTR);
        m_status = done == m_pid ? (WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)) : 128;
    }
    delete_launch_file();
}

// Forgets the path after removing the file, so a second call does nothing.
void Spawned::delete_launch_file()
{
    if (m_launch_file) {
        ::unlink(m_launch_file->c_str());
        m_launch_file.reset();
    }
}

// Turns one launch into the arguments that a new process understands. A restore of /s after
// process 7 becomes --restore-update-session /s --after-exit 7, and Documents get --from-desktop
// so that they stay apart from plain paths.
std::vector<std::string> launch_arguments(const OpenRequest& launch)
{
    std::vector<std::string> out;
    if (const auto* restore = std::get_if<RestoreSession>(&launch.value())) {
        out = {"--restore-update-session", restore->path};
        if (restore->after) {
            out.emplace_back("--after-exit");
            out.push_back(std::to_string(*restore->after));
        }
        return out;
    }
    if (launch.is_documents())
        out.emplace_back("--from-desktop");
    const auto& paths = *launch.path_list();
    // A path that looks like an option would be refused as one.
    if (std::ranges::any_of(paths, [](const std::string& path) { return path.starts_with('-'); }))
        out.emplace_back("--");
    out.insert(out.end(), paths.begin(), paths.end());
    return out;
}

// Starts one new process for all the launches and returns it with its launch file and lease. Every
// failure gives nullopt and removes a launch file already written. The handed number tells the new
// process how many more launches will follow.
std::optional<Spawned> relaunch_runs(const fs::path& runtime, const std::optional<fs::path>& executable,
                                     std::vector<OpenRequest> launches, std::size_t handed, std::optional<int> lock_fd)
{
    if (launches.empty())
        return std::nullopt;
    std::vector<std::string> arguments = launch_arguments(launches.front());
    std::size_t size = 0;
    for (const auto& argument : arguments)
        size += argument.size();
    std::optional<fs::path> launch_file;
    // The command line can carry only one launch, so two or more go into a file, as does a single
    // one whose arguments are too long. The size counts the bytes of the arguments without their
    // separators.
    if (launches.size() != 1 || size > command_line_budget) {
        auto written = write_launch_file(runtime, launches);
        if (!written) {
            logger().warn("Could not write a launch for a new Orv: {}", written.error().message);
            return std::nullopt;
        }
        launch_file = *written;
        arguments = {"--launch-from", written->string()};
    }
    std::vector<std::string> options{"--handed", std::to_string(handed), "--foreground"};
    // The child is told the descriptor's number, and the command below lets it inherit that same
    // descriptor.
    if (lock_fd) {
        options.emplace_back("--lock-fd");
        options.push_back(std::to_string(*lock_fd));
    }
    // Before any "--": after it, they would be paths.
    arguments.insert(std::find(arguments.begin(), arguments.end(), "--"), options.begin(), options.end());
    if (!executable) {
        logger().warn("Could not hand a launch to a new Orv: this binary's path is unknown");
        if (launch_file)
            ::unlink(launch_file->c_str());
        return std::nullopt;
    }
    launch::Command command;
    command.executable = *executable;
    command.arguments = std::move(arguments);
    command.inherit_fd = lock_fd;
    // The lock is reserved before the child exists, so that no other starter takes it in between,
    // and again after the spawn, so that the time the spawn took does not shorten the lease. If
    // the second refresh fails, the first lease is the one to clear later.
    const auto first_lease = refresh_hand_off(runtime);
    auto started = launch::spawn(command);
    if (!started) {
        logger().warn("Could not hand a launch to a new Orv: {}", started.error().message);
        if (launch_file)
            ::unlink(launch_file->c_str());
        clear_hand_off(runtime, first_lease);
        return std::nullopt;
    }
    auto second_lease = refresh_hand_off(runtime);
    return Spawned(*started, std::move(launch_file), second_lease ? second_lease : first_lease);
}

// Reads the launches that relaunch_runs left in a file. Without --launch-from the result is a
// success holding nullopt, so the caller can tell an ordinary start from a launch file that could
// not be used.
Result<std::optional<std::vector<OpenRequest>>> handed_launch(const std::vector<std::string>& arguments,
                                                              const std::optional<fs::path>& runtime)
{
    std::size_t at = 0;
    while (at < arguments.size() && arguments[at] != "--launch-from")
        ++at;
    if (at == arguments.size())
        return std::optional<std::vector<OpenRequest>>{};
    if (at + 1 == arguments.size())
        return fail("Missing launch file");
    if (!runtime)
        return fail("No runtime directory to read the launch file from");
    const fs::path file = arguments[at + 1];
    const std::string name = file.filename().string();
    // The name must follow the pattern of write_launch_file and come with a folder; a bare
    // launch-abc.json is refused.
    if (!is_valid_utf8(name) || !name.starts_with("launch-") || !name.ends_with(".json") || !file.has_parent_path())
        return fail("Not a launch file of Orv's");
    // Only the folder is resolved and compared with the resolved runtime folder, so a different
    // spelling of the same folder is accepted. The file itself is opened without following a link,
    // which would otherwise lead out of that folder again.
    const auto parent = real(file.parent_path());
    if (!parent)
        return tl::unexpected(Error{files::error_text("Not a launch file of Orv's", errno)});
    const auto folder = real(*runtime);
    if (!folder)
        return fail(files::error_text(runtime->string(), errno));
    if (*parent != *folder)
        return fail("Not a launch file of Orv's");
    const auto path = *folder / name;
    files::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid())
        return tl::unexpected(Error{files::error_text("Could not read the launch " + path.string(), errno)});
    auto text = read_limited(fd.get(), launch_file_read_limit);
    if (!text)
        return fail("Could not read the launch " + path.string() + ": " + text.error().message);
    // A file that does not parse stays where it is. One that does is removed before its launches
    // are counted, so it is used up even when the count is then refused.
    auto launches = parse_open_requests(*text);
    if (!launches)
        return fail("The launch file holds no launch: " + launches.error().message);
    ::unlink(path.c_str());
    if (launches->empty())
        return fail("The launch file holds no launch");
    if (launches->size() > launches_per_process)
        return fail("The launch file holds too many launches");
    return std::optional<std::vector<OpenRequest>>(std::move(*launches));
}

std::optional<std::size_t> take_handed(std::vector<std::string>& arguments)
{
    return take_number<std::size_t>(arguments, "--handed");
}

std::optional<std::uint32_t> take_after_exit(std::vector<std::string>& arguments)
{
    return take_number<std::uint32_t>(arguments, "--after-exit");
}

// Returns when the process is gone or the time is up, without saying which. Signal 0 sends nothing
// and only tests whether the process is there.
void wait_for_exit(pid_t pid)
{
    const auto deadline = Monotonic::now() + timings().exit_wait;
    while (::kill(pid, 0) == 0 && Monotonic::now() < deadline)
        pause_for(timings().look);
}

// Reserves the lock by setting its file's modification time lease_ahead into the future, and
// returns that time as the mark of this lease. The file has to exist, since it is opened without
// O_CREAT.
std::optional<WallTime> refresh_hand_off(const fs::path& runtime)
{
    const auto path = lock_path(runtime);
    files::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) {
        logger().warn("Could not keep the lock reserved for the hand-off: {}", files::error_text(errno));
        return std::nullopt;
    }
    if (auto set = set_modified(fd.get(), wall_after(timings().lease_ahead)); !set) {
        logger().warn("Could not keep the lock reserved for the hand-off: {}", set.error().message);
        return std::nullopt;
    }
    // The time is read back because a file system may store it more coarsely than it was set, and
    // clear_hand_off needs the stored value to recognise its own lease.
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        logger().warn("Could not keep the lock reserved for the hand-off: {}", files::error_text(errno));
        return std::nullopt;
    }
    return info.st_mtim;
}

// Ends a lease by setting the lock file's time back to now. Without a lease, or when the file
// cannot be opened, it does nothing.
void clear_hand_off(const fs::path& runtime, const std::optional<WallTime>& lease)
{
    if (!lease)
        return;
    files::UniqueFd fd(::open(lock_path(runtime).c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (!fd.valid() || ::fstat(fd.get(), &info) != 0)
        return;
    // Only our own lease goes: another starter may have refreshed it since.
    if (same_time(info.st_mtim, *lease))
        (void)set_modified(fd.get(), wall_now());
}

// Makes at most two attempts within the deadline, each watched for no longer than one window. A
// child that did not take the launches is ended before the next one starts, so two processes do
// not open the same launches. The list stays with the caller, who needs it for the second attempt
// and for logging a loss.
bool deliver(const fs::path& runtime, const std::optional<fs::path>& executable,
             const std::vector<OpenRequest>& launches, Monotonic::time_point deadline, std::size_t handed)
{
    auto spawned = relaunch_runs(runtime, executable, launches, handed, std::nullopt);
    if (!spawned)
        return false;
    bool second = false;
    for (;;) {
        const auto window_end = std::min(deadline, Monotonic::now() + timings().window);
        if (watch(runtime, *spawned, window_end)) {
            // The child succeeded without being the endpoint's owner, so nobody needs the reserved
            // lock any longer.
            if (!endpoint_of(runtime, spawned->pid()).names)
                clear_hand_off(runtime, spawned->lease());
            return true;
        }
        spawned->end();
        if (second || Monotonic::now() >= deadline)
            return false;
        second = true;
        spawned = relaunch_runs(runtime, executable, launches, handed, std::nullopt);
        if (!spawned)
            return false;
    }
}

// Starts a new Orv for a single launch, with no others announced to follow.
bool start_with(const fs::path& runtime, OpenRequest launch)
{
    std::vector<OpenRequest> launches;
    launches.push_back(std::move(launch));
    return deliver(runtime, launch::current_executable(), launches, Monotonic::now() + timings().start_deadline, 0);
}

// Gives each launch its own delivery while time lasts, then sends the rest in larger groups. What
// no process takes is recorded as lost.
void start_each(const fs::path& runtime, const std::optional<fs::path>& executable, std::vector<OpenRequest> launches,
                Monotonic::time_point deadline)
{
    const std::size_t count = launches.size();
    std::size_t i = 0;
    for (; i < count && Monotonic::now() < deadline; ++i) {
        const std::vector<OpenRequest> one{launches[i]};
        // Tells the new process how many launches are still to come: for three launches, 2, then
        // 1, then 0.
        if (!deliver(runtime, executable, one, deadline, count - 1 - i)) {
            logger().warn("No Orv took {}; it is lost", launches[i].debug());
            record_lost(one, "no Orv took it");
        }
    }
    if (i == count)
        return;
    logger().warn("Out of time to see {} launches through one by one; they go in sequences", count - i);
    // The first i launches have been dealt with, so only those from i on are moved out.
    std::vector<OpenRequest> rest(std::make_move_iterator(launches.begin() + static_cast<std::ptrdiff_t>(i)),
                                  std::make_move_iterator(launches.end()));
    const auto runs = sequences(std::move(rest));
    for (std::size_t k = 0; k < runs.size(); ++k) {
        // The shared deadline has passed by now, so each group gets a new one; with the old one
        // deliver would give up after the first attempt.
        const auto fresh = Monotonic::now() + timings().start_deadline;
        if (!deliver(runtime, executable, runs[k], fresh, count_after(runs, k))) {
            logger().warn("No Orv took {} launches left; they are lost", runs[k].size());
            record_lost(runs[k], "no Orv took them");
        }
    }
}

// Cuts the list in order into groups of at most launches_per_process, the number that one launch
// file may hold. Two full groups and one launch more give three groups, the last with a single
// launch; an empty list gives none.
std::vector<std::vector<OpenRequest>> sequences(std::vector<OpenRequest> launches)
{
    std::vector<std::vector<OpenRequest>> out;
    for (std::size_t start = 0; start < launches.size(); start += launches_per_process) {
        const auto end = std::min(launches.size(), start + launches_per_process);
        out.emplace_back(std::make_move_iterator(launches.begin() + static_cast<std::ptrdiff_t>(start)),
                         std::make_move_iterator(launches.begin() + static_cast<std::ptrdiff_t>(end)));
    }
    return out;
}

// Returns a copy made under the lock, so a path set from another thread meanwhile does not disturb
// the caller.
fs::path lost_launches_log()
{
    const std::lock_guard lock(lost_mutex());
    return lost_override() ? *lost_override() : default_lost_log();
}

void set_lost_launches_log(const fs::path& path)
{
    const std::lock_guard lock(lost_mutex());
    lost_override() = path;
}

// Appends one line for each launch, the reason followed by its JSON. A launch that has no JSON
// form, such as a restore whose path is not UTF-8, is written in its debug form instead, so it is
// not left out.
void record_lost(const std::vector<OpenRequest>& launches, std::string_view why)
{
    const auto path = lost_launches_log();
    std::error_code ignored;
    // The outer folders get the usual permissions, and only the innermost is made private to the
    // user. Errors are passed over here, because a missing folder shows up when the log is opened.
    fs::create_directories(path.parent_path().parent_path(), ignored);
    ::mkdir(path.parent_path().c_str(), 0700);
    std::string text;
    for (const auto& launch : launches) {
        auto json = to_json(launch);
        text += std::string(why) + ": " + (json ? *json : launch.debug()) + "\n";
    }
    auto options = private_file;
    // The log collects the losses of many runs, so an existing file is extended; the private mode
    // and the refusal of links stay as they are.
    options.existing = files::Existing::Append;
    const auto written = files::write_all(path, text, options);
    // Nowhere is left to report a failed write to.
    if (!written && written.error().step == files::WriteFailure::Step::Open)
        logger().warn("Could not record lost launches in {}: {}", path.string(),
                      files::error_text(written.error().error));
}

}  // namespace orv::instance
