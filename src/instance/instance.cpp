/*
 * Settles whether a starting process forwards its launches or becomes the owner, and builds the
 * owner's handle. connect_with waits out a hand-off lease and then tries the lock: with it,
 * become_owner opens the socket, publishes the endpoint and starts the listener thread; without
 * it, the launches are forwarded, again and again until a deadline. The lock, the wake-up pipe and
 * the thread then live in the Instance, whose destructor passes them all to hand_off. The
 * functions taking a RunningInstance work on that handle and skip the instance part when there is
 * none.
 */
#include "instance/instance.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "base/log.h"
#include "instance/handoff.h"
#include "instance/launch.h"

namespace orv::instance {

namespace fs = std::filesystem;

namespace {

spdlog::logger& logger() { return log::target("orv::instance"); }

// Keeps the errno value beside the text, because become_owner chooses between retrying and giving
// up by the number.
struct ListenFailure {
    int error;
    std::string message;
};

// Conditions that can pass without anyone changing the setup, such as a full descriptor table.
// Another error, EACCES for example, would come back on each retry, so become_owner does not wait
// on it.
bool transient(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK || error == EBUSY || error == EINTR || error == ENOMEM ||
           error == ENFILE || error == EMFILE || error == ENOBUFS;
}

tl::expected<files::UniqueFd, ListenFailure> listen_once(const fs::path& runtime)
{
    // A socket file left by an earlier owner would make bind fail with EADDRINUSE. Removing it is
    // right only while holding the lock, as become_owner does; otherwise it could cut off a
    // running owner.
    const auto path = socket_path(runtime);
    ::unlink(path.c_str());
    // Reads errno before building the text, which could change it, so call this directly after the
    // failed call.
    const auto failure = [](std::string_view what) {
        const int error = errno;
        return tl::unexpected(ListenFailure{error, files::error_text(what, error)});
    };
    files::UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket.valid())
        return failure("Could not create the launch socket");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.string().size() + 1);
    // The socket file is born 0600; its folder is private as well.
    const mode_t previous = ::umask(0177);
    // bind creates the file with 0777 less the umask: 0777 without 0177 is 0600. The umask belongs
    // to the whole process, so it is put back directly after, and bind's errno is kept across that
    // call for failure to read.
    const int bound = ::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int bind_error = errno;
    ::umask(previous);
    if (bound != 0) {
        errno = bind_error;
        return failure("Could not bind the launch socket");
    }
    if (::listen(socket.get(), SOMAXCONN) != 0)
        return failure("Could not listen on the launch socket");
    if (::chmod(path.c_str(), 0600) != 0)
        return failure("Could not make the launch socket private");
    const int flags = ::fcntl(socket.get(), F_GETFL);
    if (flags < 0 || ::fcntl(socket.get(), F_SETFL, flags | O_NONBLOCK) != 0)
        return failure("Could not make the launch socket non-blocking");
    return socket;
}

// Runs with the lock already held. The socket listens before the endpoint is published, so a
// process that reads the endpoint finds something to connect to. The lock moves into the Instance
// only at the end; an earlier return destroys the handle here.
Result<Connection> become_owner(const fs::path& runtime, files::UniqueFd lock, std::vector<OpenRequest> extra,
                                std::size_t handed_count, Handed handed, Monotonic::time_point lock_deadline)
{
    files::UniqueFd listener;
    for (;;) {
        auto listening = listen_once(runtime);
        if (listening) {
            listener = std::move(*listening);
            break;
        }
        // The deadline comes from connect_with, so time already spent there on the lease and the
        // lock counts against these retries too.
        if (transient(listening.error().error)) {
            if (Monotonic::now() < lock_deadline) {
                pause_for(timings().listen_retry);
                continue;
            }
            return fail("Orv could not listen for launches; try again: " + listening.error().message);
        }
        // A process started with handed launches must report the failure, since the launches would
        // otherwise be lost silently. Any other start goes on without being the owner.
        if (handed == Handed::Yes)
            return fail("Orv could not listen for the launches handed to it: " + listening.error().message);
        logger().warn("Orv opens alone: {}", listening.error().message);
        return NoneRunning{};
    }

    auto token = new_token();
    if (!token)
        return tl::unexpected(token.error());
    const auto pid = static_cast<std::uint32_t>(::getpid());

    // The handed launches enter the queue before the listener thread exists, so they stand ahead
    // of whatever arrives over the socket. One that cannot be queued is logged and does not stop
    // the start.
    auto [sender, receiver] = launch_queue();
    for (auto& launch : extra) {
        if (auto sent = sender.send(std::move(launch)); !sent)
            logger().warn("Could not take up a launch handed over: {}", sent.error().message);
    }
    // Published as not ready at first; publish_ready later repeats it with the same token and pid
    // and the flag set.
    if (auto published = publish(runtime, *token, pid, false); !published)
        return tl::unexpected(published.error());
    (void)set_modified(lock.get(), wall_now());  // ends any hand-off lease

    auto shutdown = std::make_shared<Shutdown>();
    shutdown->handed_pending = handed_count;
    // Counted from here, so time spent retrying the socket does not shorten the wait.
    shutdown->handed_until = Monotonic::now() + timings().handed_expected;

    int pipe_ends[2];
    if (::pipe2(pipe_ends, O_CLOEXEC) != 0)
        return fail(files::error_text("Could not create the wake-up pipe", errno));
    // Both ends get an owner at once, so the failure return below cannot leak them. The read end
    // goes to the listener thread, the write end stays with the Instance.
    files::UniqueFd wake_read(pipe_ends[0]);
    files::UniqueFd wake_write(pipe_ends[1]);

    auto threads = std::make_shared<ConnectionThreads>();
    Door door{*token, sender, shutdown, threads, ::geteuid()};
    std::thread listener_thread;
    try {
        listener_thread = std::thread(serve, std::move(listener), std::move(door), std::move(wake_read));
    } catch (const std::system_error& error) {
        return fail(std::string("Could not start the launch listener: ") + error.what());
    }

    Instance::Fields fields;
    fields.runtime = runtime;
    fields.executable = launch::current_executable();
    fields.token = *token;
    fields.pid = pid;
    fields.lock = std::move(lock);
    fields.shutdown = std::move(shutdown);
    fields.threads = std::move(threads);
    fields.wake = std::move(wake_write);
    fields.listener = std::move(listener_thread);
    // The caller takes the other receiver, so the Instance needs one of its own to give to
    // hand_off.
    fields.launches = receiver.another();
    return Owner{std::make_unique<Instance>(std::move(fields)), std::move(receiver)};
}

}  // namespace

// Moving the fields out also moves the listener thread: destroying a std::thread that is still
// joinable would terminate the program.
Instance::~Instance() { hand_off(std::move(m_fields)); }

Result<void> Instance::publish_ready() const { return publish(m_fields.runtime, m_fields.token, m_fields.pid, true); }

// Each round tries the lock first and forwards only when another process has it, so an owner that
// quits between rounds is replaced rather than waited for. On the owner path only extra is queued;
// first is not.
Result<Connection> connect_with(const fs::path& runtime, OpenRequest first, Mode mode, std::vector<OpenRequest> extra,
                                std::size_t handed_count, Handed handed, std::optional<int> lock_fd)
{
    auto lock = open_lock(runtime, lock_fd);
    if (!lock)
        return tl::unexpected(lock.error());
    const Timings t = timings();
    const auto start = Monotonic::now();
    auto lock_deadline = start + t.lock_deadline;
    const auto lease_limit = start + t.lease_limit;
    for (;;) {
        const auto now = Monotonic::now();
        // During a lease the lock is left for the process that was handed the launches, which
        // itself skips this wait. lease_limit bounds the wait, and the lock deadline moves along:
        // with a 5 s allowance and a last active check at 8 s, it becomes 13 s.
        if (handed == Handed::No && now < lease_limit && lease_active(runtime)) {
            lock_deadline = std::max(lock_deadline, now + t.lock_deadline);
            pause_for(t.check);
            continue;
        }
        auto attempt = try_lock(lock->get());
        if (!attempt)
            return tl::unexpected(attempt.error());
        if (*attempt == LockAttempt::Held) {
            if (mode == Mode::Probe)
                return NoneRunning{};
            return become_owner(runtime, std::move(*lock), std::move(extra), handed_count, handed, lock_deadline);
        }
        // Rebuilt from copies each round, because forward_all consumes the list and a failed
        // attempt must be able to send it again.
        std::vector<OpenRequest> launches{first};
        launches.insert(launches.end(), extra.begin(), extra.end());
        // What this process cannot put into frames is its own failure: no running Orv saw it.
        if (auto framed = frames_of(launches); !framed)
            return tl::unexpected(framed.error());
        auto forwarded = forward_all(runtime, std::move(launches), Monotonic::now() + t.forward_deadline, handed);
        if (forwarded)
            return Forwarded{};
        // Checked only after an attempt, so forwarding is tried at least once even when the
        // deadline has already passed.
        if (Monotonic::now() >= lock_deadline)
            return fail("The running Orv did not accept the request; close it and try again: " +
                        forwarded.error().message);
        pause_for(t.check);
    }
}

void RunningInstance::application_quitting() { m_instance.reset(); }

void install(std::unique_ptr<Instance> instance, RunningInstance& app) { app.m_instance = std::move(instance); }

void ready(RunningInstance& app)
{
    if (!app.holds())
        return;
    if (auto published = app.get()->publish_ready(); !published)
        logger().warn("Could not publish the endpoint as ready: {}", published.error().message);
}

void hold(OpenRequest request, RunningInstance& app)
{
    if (app.holds())
        app.get()->set_held(std::move(request));
}

// The hand-off runs before the application is asked to quit. When the quit observer then calls
// application_quitting, the pointer is already empty and nothing runs twice.
void quit(RunningInstance& app)
{
    app.m_instance.reset();
    if (app.m_quit)
        app.m_quit();
}

// Records this process's id as the one the restore comes after.
void restore_first(const fs::path& session, RunningInstance& app)
{
    if (app.holds())
        app.get()->set_first(RestoreSession{session.string(), static_cast<std::uint32_t>(::getpid())});
}

}  // namespace orv::instance
