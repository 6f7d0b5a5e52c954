#include "process/process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <exception>
#include <limits>
#include <memory>
#include <span>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "base/strings.h"
#include "files/io.h"
#include "process/search_path.h"

extern char** environ;

namespace orv::process {

namespace {

constexpr auto poll_interval = std::chrono::milliseconds(10);

// What the runner says a system error happened during; a titled run gives the reason alone.
constexpr std::string_view reading_stdout = "reading stdout: ";
constexpr std::string_view reading_stderr = "reading stderr: ";
constexpr std::string_view writing_stdin = "writing stdin: ";
constexpr std::string_view waiting = "waiting for the process: ";
constexpr std::string_view killing = "killing the process group: ";
constexpr std::string_view starting_thread = "could not start a thread: ";
constexpr std::array system_contexts{reading_stdout, reading_stderr, writing_stdin, waiting, killing, starting_thread};

std::string in_context(std::string_view context, std::string_view reason)
{
    return std::string(context) + std::string(reason);
}

struct Pipe {
    files::UniqueFd read;
    files::UniqueFd write;
};

Result<Pipe> make_pipe()
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return fail(files::error_text(errno));
    return Pipe{files::UniqueFd(fds[0]), files::UniqueFd(fds[1])};
}

// A started child and the parent's ends of its pipes.
struct Child {
    pid_t pid = -1;
    files::UniqueFd in;
    files::UniqueFd out;
    files::UniqueFd err;
};

std::vector<std::string> child_environment(const std::vector<EnvChange>& changes)
{
    std::vector<std::string> env;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
        env.emplace_back(*entry);
    for (const auto& change : changes) {
        const auto prefix = change.name + "=";
        std::erase_if(env, [&](const std::string& e) { return e.starts_with(prefix); });
        if (change.value)
            env.push_back(prefix + *change.value);
    }
    return env;
}

std::optional<std::string_view> env_value(const std::vector<std::string>& env, std::string_view name)
{
    for (const auto& entry : env)
        if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=')
            return std::string_view(entry).substr(name.size() + 1);
    return std::nullopt;
}

bool is_executable_file(const std::filesystem::path& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Looks the program up through the child's own PATH, as the child would; an entry that is
// relative is taken from the child's working directory.
Result<std::filesystem::path> find_program(const Process& process, const std::vector<std::string>& env)
{
    if (process.program.find('/') != std::string::npos)
        return std::filesystem::path(process.program);
    const auto search = env_value(env, "PATH").value_or(default_search_path);
    for (const auto& entry : split(search, ':')) {
        const std::filesystem::path folder = entry.empty() ? "." : entry;
        const auto candidate = folder / process.program;
        const auto on_disk = candidate.is_absolute() ? candidate : process.dir / candidate;
        if (is_executable_file(on_disk))
            return candidate;
    }
    return fail(files::error_text(ENOENT));
}

Result<files::UniqueFd> open_null_device()
{
    const int fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return fail(files::error_text(errno));
    return files::UniqueFd(fd);
}

// The child's end of one standard stream, and the parent's end when it is a pipe.
struct StreamEnds {
    files::UniqueFd child;
    files::UniqueFd parent;
};

Result<StreamEnds> stream_ends(Stdio mode, bool child_reads)
{
    if (mode == Stdio::Null) {
        auto null = open_null_device();
        if (!null)
            return tl::unexpected(null.error());
        return StreamEnds{std::move(*null), files::UniqueFd()};
    }
    auto pipe = make_pipe();
    if (!pipe)
        return tl::unexpected(pipe.error());
    if (child_reads)
        return StreamEnds{std::move(pipe->read), std::move(pipe->write)};
    return StreamEnds{std::move(pipe->write), std::move(pipe->read)};
}

struct SpawnAttributes {
    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attr{};
    SpawnAttributes()
    {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
    }
    ~SpawnAttributes()
    {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
};

// A session of its own makes the child the leader of a process group that a time-out can kill
// whole; the default dispositions undo the program's ignored broken-pipe signal.
void set_child_attributes(SpawnAttributes& spawn)
{
    sigset_t defaults;
    sigfillset(&defaults);
    sigdelset(&defaults, SIGKILL);
    sigdelset(&defaults, SIGSTOP);
    sigset_t empty;
    sigemptyset(&empty);
    posix_spawnattr_setsigdefault(&spawn.attr, &defaults);
    posix_spawnattr_setsigmask(&spawn.attr, &empty);
    posix_spawnattr_setflags(&spawn.attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
}

// Why a child could not be started, and the executable it was to be.
struct StartError {
    std::string executable;
    std::string reason;
};

tl::expected<Child, StartError> spawn(const Process& process)
{
    const auto env = child_environment(process.env);
    const auto program = find_program(process, env);
    if (!program)
        return tl::unexpected(StartError{process.program, program.error().message});
    const auto not_started = [&](const Error& error) { return tl::unexpected(StartError{*program, error.message}); };

    auto in = stream_ends(process.stdin_mode, true);
    if (!in)
        return not_started(in.error());
    auto out = stream_ends(process.stdout_mode, false);
    if (!out)
        return not_started(out.error());
    auto err = stream_ends(process.stderr_mode, false);
    if (!err)
        return not_started(err.error());

    SpawnAttributes spawn;
    posix_spawn_file_actions_adddup2(&spawn.actions, in->child.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&spawn.actions, out->child.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&spawn.actions, err->child.get(), STDERR_FILENO);
    if (!process.dir.empty())
        posix_spawn_file_actions_addchdir_np(&spawn.actions, process.dir.c_str());
    set_child_attributes(spawn);

    std::vector<char*> argv;
    auto name = process.program;
    argv.push_back(name.data());
    auto args = process.args;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    auto envp_storage = env;
    std::vector<char*> envp;
    for (auto& entry : envp_storage)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    Child child;
    const int rc = ::posix_spawn(&child.pid, program->c_str(), &spawn.actions, &spawn.attr, argv.data(), envp.data());
    if (rc != 0)
        return not_started(Error{files::error_text(rc)});
    child.in = std::move(in->parent);
    child.out = std::move(out->parent);
    child.err = std::move(err->parent);
    return child;
}

ExitStatus decode_status(int status)
{
    if (WIFSIGNALED(status))
        return {ExitStatus::Kind::Signaled, WTERMSIG(status)};
    return {ExitStatus::Kind::Exited, WEXITSTATUS(status)};
}

Result<std::optional<ExitStatus>> try_wait(pid_t pid)
{
    int status = 0;
    while (true) {
        const pid_t rc = ::waitpid(pid, &status, WNOHANG);
        if (rc == pid)
            return decode_status(status);
        if (rc == 0)
            return std::optional<ExitStatus>();
        if (errno != EINTR)
            return fail(in_context(waiting, files::error_text(errno)));
    }
}

Result<ExitStatus> wait_blocking(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) != pid)
        if (errno != EINTR)
            return fail(in_context(waiting, files::error_text(errno)));
    return decode_status(status);
}

// What a reader or writer thread leaves behind. Shared with the thread, because a failed
// wait returns without joining it.
struct StreamResult {
    std::string bytes;
    std::optional<Error> error;
    bool panicked = false;
    bool cut_off = false;  // the deadline or a stop came before the end of the stream
    // The stream passed its limit; the run waiting for the child watches this.
    std::atomic<bool> overflowed = false;
};

using Clock = std::chrono::steady_clock;

// Waits until the descriptor is ready for `events` (or has hung up); false when the deadline
// passed or `stop` (an event counter, or -1 for none) was raised first.
Result<bool> ready_before(int fd, short events, Clock::time_point deadline, int stop = -1)
{
    while (true) {
        const auto now = Clock::now();
        if (now >= deadline)
            return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
        pollfd entries[] = {{fd, events, 0}, {stop, POLLIN, 0}};
        const int rc = ::poll(entries, 2, static_cast<int>(std::min<long long>(left, std::numeric_limits<int>::max())));
        if (rc < 0 && errno != EINTR)
            return fail(files::error_text(errno));
        if (rc > 0)
            return entries[1].revents == 0;
    }
}

// Whether a stream may go on; otherwise its result tells why it ended early.
bool stream_ready(int fd, short events, Clock::time_point deadline, int stop, StreamResult& result)
{
    const auto ready = ready_before(fd, events, deadline, stop);
    if (!ready)
        result.error = ready.error();
    else if (!*ready)
        result.cut_off = true;
    return ready && *ready;
}

// How much of a stream a reader takes: past `kept` bytes it reads on and drops what comes, and
// past `most` it stops, keeping nothing, so that a runaway child cannot fill the memory.
struct StreamBound {
    std::size_t kept = std::numeric_limits<std::size_t>::max();
    std::size_t most = std::numeric_limits<std::size_t>::max();
};

// Writes all of the input, unless the deadline or a stop comes first: a full pipe whose reader
// is a descendant that never reads must not hold the writer.
void write_all(files::UniqueFd fd, std::string_view input, Clock::time_point deadline, int stop, StreamResult& result)
{
    try {
        // A child that closed its input must yield a write error here, not end the program.
        sigset_t pipe_signal;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
        // Only the parent's end turns non-blocking: the child's is an open file of its own.
        const int flags = ::fcntl(fd.get(), F_GETFL);
        if (flags == -1 || ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) == -1) {
            result.error = Error{files::error_text(errno)};
            return;
        }
        while (!input.empty()) {
            if (!stream_ready(fd.get(), POLLOUT, deadline, stop, result))
                break;
            const auto n = ::write(fd.get(), input.data(), input.size());
            if (n > 0) {
                input.remove_prefix(static_cast<std::size_t>(n));
            } else if (n == 0) {
                result.error = Error{"failed to write whole buffer"};
                break;
            } else if (errno != EINTR && errno != EAGAIN) {
                result.error = Error{files::error_text(errno)};
                break;
            }
        }
    } catch (...) {
        result.panicked = true;
    }
}

// The writer threads of one run. Each ends by the run's deadline at the latest, or as soon as
// `stop` is called.
class StreamThreads {
public:
    explicit StreamThreads(Clock::time_point deadline)
        : m_deadline(deadline), m_stop(std::make_shared<files::UniqueFd>(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)))
    {
    }
    ~StreamThreads()
    {
        for (auto& thread : m_threads)
            if (thread.joinable())
                thread.detach();
    }
    StreamThreads(const StreamThreads&) = delete;
    StreamThreads& operator=(const StreamThreads&) = delete;

    [[nodiscard]] Result<std::shared_ptr<StreamResult>> write(files::UniqueFd fd, std::string input)
    {
        auto result = std::make_shared<StreamResult>();
        return start(result, [fd = std::move(fd), input = std::move(input), deadline = m_deadline, stop = m_stop,
                              result]() mutable { write_all(std::move(fd), input, deadline, stop->get(), *result); });
    }

    // Nothing more is wanted from the child: the threads end, closing their pipes. Without an
    // event counter the deadline alone ends them.
    void stop()
    {
        const std::uint64_t one = 1;
        if (m_stop->valid())
            (void)::write(m_stop->get(), &one, sizeof one);
    }

    void join_all()
    {
        for (auto& thread : m_threads)
            if (thread.joinable())
                thread.join();
    }

private:
    template <class Body>
    Result<std::shared_ptr<StreamResult>> start(std::shared_ptr<StreamResult> result, Body body)
    {
        try {
            m_threads.emplace_back(std::move(body));
        } catch (const std::exception& e) {
            return fail(in_context(starting_thread, e.what()));
        }
        return result;
    }

    Clock::time_point m_deadline;
    std::shared_ptr<files::UniqueFd> m_stop;  // shared with the threads, which may outlive the run
    std::vector<std::thread> m_threads;
};

void kill_and_reap(const Child& child)
{
    ::kill(-child.pid, SIGKILL);
    (void)wait_blocking(child.pid);
}

// The failure of the reader of `stream` ("stdout" or "stderr"), if any.
std::optional<Error> stream_failure(const StreamResult& result, std::string_view stream)
{
    if (result.panicked)
        return Error{fmt::format("{} reader panicked", stream)};
    if (result.error)
        return Error{in_context(stream == "stdout" ? reading_stdout : reading_stderr, result.error->message)};
    return std::nullopt;
}

// A descriptor that becomes readable when the child ends, so that one wait covers both the
// pipes and the child's end; invalid where the system has none, and the child is polled then.
files::UniqueFd exit_notifier(pid_t pid)
{
    return files::UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
}

// One output stream of the child, read on the calling thread as it becomes ready: a thread per
// stream costs more than a short run of git itself on a busy machine.
struct Reader {
    files::UniqueFd fd;  // invalid once the stream has ended, failed or passed its bound
    StreamBound bound;
    std::size_t chunk = 64 * 1024;                                // the most one read takes
    bool stops_at_kept = false;                                   // reads never take more than `bound.kept` in all
    const std::function<void(std::string_view)>* sink = nullptr;  // takes each read instead
    StreamResult result;
    std::size_t seen = 0;
};

// Takes one read of a ready stream.
void read_ready(Reader& reader, std::span<char> buffer)
{
    auto wanted = std::min(buffer.size(), reader.chunk);
    if (reader.stops_at_kept)
        wanted = std::min(wanted, reader.bound.kept - reader.result.bytes.size());
    const auto n = ::read(reader.fd.get(), buffer.data(), wanted);
    if (n < 0) {
        if (errno != EINTR && errno != EAGAIN) {
            reader.result.error = Error{files::error_text(errno)};
            reader.fd.reset();
        }
        return;
    }
    if (n == 0) {
        reader.fd.reset();
        return;
    }
    const auto got = static_cast<std::size_t>(n);
    if (reader.sink) {
        (*reader.sink)(std::string_view(buffer.data(), got));
        return;
    }
    if (got > reader.bound.most - reader.seen) {
        std::string().swap(reader.result.bytes);
        reader.result.overflowed = true;
        reader.fd.reset();
        return;
    }
    reader.seen += got;
    try {
        auto& bytes = reader.result.bytes;
        if (bytes.size() < reader.bound.kept)
            bytes.append(buffer.data(), std::min(got, reader.bound.kept - bytes.size()));
    } catch (...) {
        reader.result.panicked = true;
        reader.fd.reset();
    }
}

// Waits until an open stream or the child's end (`notifier`, or -1) is ready, or until `until`,
// and takes one read of every ready stream. A failed wait is the error of every open stream.
void read_when_ready(std::span<Reader* const> readers, int notifier, Clock::time_point until)
{
    constexpr std::size_t most = 3;
    std::array<pollfd, most> entries{};
    std::array<Reader*, most> owners{};
    std::size_t streams = 0;
    for (auto* reader : readers) {
        if (reader->fd.valid() && streams + 1 < most) {
            owners[streams] = reader;
            entries[streams++] = {reader->fd.get(), POLLIN, 0};
        }
    }
    auto count = streams;
    if (notifier >= 0)
        entries[count++] = {notifier, POLLIN, 0};
    const auto now = Clock::now();
    const auto left = until > now ? std::chrono::ceil<std::chrono::milliseconds>(until - now).count() : 0;
    const int rc =
        ::poll(entries.data(), count, static_cast<int>(std::min<long long>(left, std::numeric_limits<int>::max())));
    if (rc < 0) {
        if (errno == EINTR)
            return;
        const Error error{files::error_text(errno)};
        for (std::size_t i = 0; i < streams; ++i) {
            owners[i]->result.error = error;
            owners[i]->fd.reset();
        }
        return;
    }
    std::array<char, 64 * 1024> buffer;
    for (std::size_t i = 0; i < streams; ++i)
        if (entries[i].revents != 0)
            read_ready(*owners[i], buffer);
}

// How the wait for a child ended: on its own, or killed at the deadline or for overflowing.
struct Waited {
    ExitStatus status;
    Ending ending = Ending::Finished;
};

// Reads the streams and waits for the child until it has ended and its streams with it. When the
// deadline passes first, or `overflowed` (when given) is raised, the child's whole process group
// is killed. A descendant in a session of its own may hold the streams open after the child has
// ended, so the deadline holds for them too: those still open then are cut off.
Result<Waited> finish(const Child& child, std::span<Reader* const> readers, Clock::time_point deadline,
                      const std::atomic<bool>* overflowed = nullptr)
{
    const auto notifier = exit_notifier(child.pid);
    std::optional<ExitStatus> status;
    while (true) {
        if (!status) {
            const auto ended = try_wait(child.pid);
            if (!ended)
                return tl::unexpected(ended.error());
            status = *ended;
        }
        const bool open = std::any_of(readers.begin(), readers.end(), [](const Reader* r) { return r->fd.valid(); });
        if (status && !open)
            return Waited{*status, Ending::Finished};
        const auto now = Clock::now();
        const bool overflow = overflowed && *overflowed;
        if (!status && (overflow || now >= deadline)) {
            const auto ending = overflow ? Ending::Overflowed : Ending::TimedOut;
            if (::kill(-child.pid, SIGKILL) != 0) {
                const int kill_error = errno;
                const auto again = try_wait(child.pid);
                if (!again)
                    return tl::unexpected(again.error());
                if (*again)
                    return Waited{**again, ending};
                return fail(in_context(killing, files::error_text(kill_error)));
            }
            const auto killed = wait_blocking(child.pid);
            if (!killed)
                return tl::unexpected(killed.error());
            return Waited{*killed, ending};
        }
        if (status && now >= deadline) {
            for (auto* reader : readers) {
                if (reader->fd.valid()) {
                    reader->result.cut_off = true;
                    reader->fd.reset();
                }
            }
            return Waited{*status, Ending::Finished};
        }
        // Without a notifier the child's end is only seen by polling it.
        const auto until = status || notifier.valid() ? deadline : std::min(deadline, now + poll_interval);
        read_when_ready(readers, status ? -1 : notifier.get(), until);
    }
}

Result<Output> collect(const ExitStatus& status, StreamResult& out, StreamResult& err)
{
    if (auto failure = stream_failure(out, "stdout"))
        return tl::unexpected(*failure);
    if (auto failure = stream_failure(err, "stderr"))
        return tl::unexpected(*failure);
    return Output{status, std::move(out.bytes), std::move(err.bytes), std::nullopt};
}

}  // namespace

Process& Process::arg(std::string value)
{
    args.push_back(std::move(value));
    return *this;
}

Process& Process::set_env(std::string name, std::string value)
{
    env.push_back({std::move(name), std::move(value)});
    return *this;
}

Process& Process::remove_env(std::string name)
{
    env.push_back({std::move(name), std::nullopt});
    return *this;
}

std::string Process::name() const { return std::filesystem::path(program).filename().string(); }

namespace {

std::string start_failure_text(const Process& process, const StartError& error, const StartFailure& start_failure)
{
    if (start_failure)
        return start_failure(error.reason);
    if (process.title)
        return fmt::format("failed to run {}: {}", process.name(), error.reason);
    const auto where = process.dir.empty() ? std::string() : " in " + process.dir.string();
    return fmt::format("{}: could not start {}{}: {}", process.name(), error.executable, where, error.reason);
}

// An error of the run as the description's wording has it.
Error worded(const Process& process, const Error& error)
{
    if (!process.title)
        return Error{process.name() + ": " + error.message};
    for (const auto context : system_contexts) {
        if (std::string_view(error.message).starts_with(context))
            return Error{error.message.substr(context.size())};
    }
    return Error{*process.title + " " + error.message};
}

template <class T>
Result<T> worded(const Process& process, Result<T> result)
{
    if (!result)
        return tl::unexpected(worded(process, result.error()));
    return result;
}

// Feeds, drains and waits for a started child.
Result<TimedOutput> run_child(Child& child, std::optional<std::string_view> input, Clock::time_point ends_at,
                              const Limits& limits)
{
    if (!child.out.valid() || !child.err.valid()) {
        kill_and_reap(child);
        return fail(child.out.valid() ? "stderr was not piped" : "stdout was not piped");
    }
    Reader out{.fd = std::move(child.out), .bound = {.most = limits.out}};
    Reader err{.fd = std::move(child.err), .bound = {.kept = limits.err}};
    StreamThreads threads(ends_at);
    std::shared_ptr<StreamResult> writer;
    if (input) {
        auto started = threads.write(std::move(child.in), std::string(*input));
        if (!started) {
            kill_and_reap(child);
            return tl::unexpected(started.error());
        }
        writer = *started;
    }

    const std::array readers{&out, &err};
    const auto ended = finish(child, readers, ends_at, &out.result.overflowed);
    if (!ended)
        return tl::unexpected(ended.error());  // the writer finishes on its own
    if (ended->ending != Ending::Finished)
        threads.stop();  // the killed child's group is not fed any more
    threads.join_all();
    auto output = collect(ended->status, out.result, err.result);
    if (!output)
        return tl::unexpected(output.error());
    if (writer && writer->panicked)
        return fail("input writer panicked");
    // Streams that a descendant still held at the deadline leave the output incomplete.
    const bool cut_off = out.result.cut_off || err.result.cut_off || (writer && writer->cut_off);
    // A child may end on its own right after the read that passed the limit.
    const auto ending = out.result.overflowed ? Ending::Overflowed : cut_off ? Ending::TimedOut : ended->ending;
    std::optional<Error> write_error;
    if (writer && writer->error)
        write_error = Error{in_context(writing_stdin, writer->error->message)};
    return TimedOutput{std::move(*output), ending, std::move(write_error)};
}

constexpr std::size_t prefix_chunk = 8192;

// Reads the beginning of a started child's output, and waits for it. With a sink, each read
// goes to the sink instead of the prefix.
Result<Prefix> read_prefix(Child& child, std::size_t limit, Clock::time_point ends_at,
                           const std::function<void(std::string_view)>* sink = nullptr)
{
    if (!child.out.valid()) {
        kill_and_reap(child);
        return Prefix{.end = Prefix::End::NoOutput};
    }
    Reader out{.fd = std::move(child.out),
               .bound = {.kept = sink ? std::numeric_limits<std::size_t>::max() : limit},
               .chunk = prefix_chunk,
               .stops_at_kept = sink == nullptr,
               .sink = sink};
    Reader err{.fd = std::move(child.err)};
    if (!sink)
        out.result.bytes.reserve(std::min<std::size_t>(limit, 1 << 20));

    Prefix prefix;
    const std::array readers{&out, &err};
    while (out.fd.valid() && (sink || out.result.bytes.size() < limit)) {
        if (Clock::now() >= ends_at) {
            prefix.end = Prefix::End::TimedOut;
            break;
        }
        read_when_ready(readers, -1, ends_at);
    }
    if (auto failure = stream_failure(out.result, "stdout")) {
        kill_and_reap(child);
        return tl::unexpected(*failure);
    }
    prefix.out = std::move(out.result.bytes);
    if (!sink && prefix.end == Prefix::End::StreamEnded && prefix.out.size() == limit)
        prefix.end = Prefix::End::LimitReached;

    if (prefix.end != Prefix::End::StreamEnded) {
        // Enough (or too late): the rest of the answer is not wanted.
        ::kill(-child.pid, SIGKILL);
        out.fd.reset();
        err.fd.reset();
        const auto status = wait_blocking(child.pid);
        if (!status)
            return tl::unexpected(status.error());
        return prefix;
    }
    out.fd.reset();
    const std::array rest{&err};
    const auto ended = finish(child, rest, ends_at);
    if (!ended)
        return tl::unexpected(ended.error());
    if (ended->ending == Ending::TimedOut) {
        prefix.end = Prefix::End::TimedOut;
        return prefix;
    }
    prefix.status = ended->status;
    // Standard error that a descendant still held at the deadline is incomplete: not kept.
    if (!err.result.error && !err.result.panicked && !err.result.cut_off)
        prefix.err = std::move(err.result.bytes);
    return prefix;
}

}  // namespace

Result<TimedOutput> output_within(Process description, std::optional<std::string_view> input,
                                  std::chrono::milliseconds deadline, const StartFailure& start_failure, Limits limits)
{
    const auto ends_at = Clock::now() + deadline;
    description.stdin_mode = input ? Stdio::Pipe : Stdio::Null;
    description.stdout_mode = Stdio::Pipe;
    description.stderr_mode = Stdio::Pipe;
    auto child = spawn(description);
    if (!child)
        return fail(start_failure_text(description, child.error(), start_failure));
    auto run = worded(description, run_child(*child, input, ends_at, limits));
    if (run && run->write_error)
        run->write_error = worded(description, *run->write_error);
    return run;
}

Result<Prefix> output_prefix(Process description, std::size_t limit, std::chrono::milliseconds deadline,
                             const StartFailure& start_failure)
{
    const auto ends_at = Clock::now() + deadline;
    description.stdin_mode = Stdio::Null;
    description.stdout_mode = Stdio::Pipe;
    description.stderr_mode = Stdio::Pipe;
    auto child = spawn(description);
    if (!child)
        return fail(start_failure_text(description, child.error(), start_failure));
    return worded(description, read_prefix(*child, limit, ends_at));
}

namespace {

constexpr auto no_deadline = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::hours(24 * 365 * 50));

// Runs to completion, feeding `input` when given. A deadline far beyond any run keeps one
// runner for both kinds of call.
Result<Output> run_to_end(Process description, std::optional<std::string_view> input)
{
    auto run = output_within(std::move(description), input, no_deadline);
    if (!run)
        return tl::unexpected(run.error());
    run->output.input_error = std::move(run->write_error);
    return std::move(run->output);
}

}  // namespace

Result<Output> output(Process description) { return run_to_end(std::move(description), std::nullopt); }

Result<Output> output_with_input(Process description, std::string_view input)
{
    return run_to_end(std::move(description), input);
}

Result<Output> output_streamed(Process description, const std::function<void(std::string_view)>& on_out)
{
    description.stdin_mode = Stdio::Null;
    description.stdout_mode = Stdio::Pipe;
    description.stderr_mode = Stdio::Pipe;
    auto child = spawn(description);
    if (!child)
        return fail(start_failure_text(description, child.error(), {}));
    auto read = worded(description, read_prefix(*child, 0, Clock::now() + no_deadline, &on_out));
    if (!read)
        return tl::unexpected(read.error());
    if (!read->status)
        return worded(description, Result<Output>(fail("timed out")));
    return Output{*read->status, {}, std::move(read->err), std::nullopt};
}

std::filesystem::path null_device() { return "/dev/null"; }

Result<std::filesystem::path> program_path(const Process& description)
{
    auto found = find_program(description, child_environment(description.env));
    if (!found)
        return found;
    return found->is_absolute() ? *found : description.dir / *found;
}

}  // namespace orv::process
