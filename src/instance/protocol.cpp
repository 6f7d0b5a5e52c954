/*
 * Carries launches from a starting process to the running instance over a Unix stream socket, and
 * holds the queue where they wait to be taken. On the client side, forward_all cuts the launches
 * into frames, sends them length-prefixed on one connection and waits for a single answer byte. On
 * the owner's side, serve accepts connections, admit gives each one a thread, and receive rebuilds
 * the launches before queue_launches queues and acknowledges them. Nothing is queued until the
 * frame marked last has been read, so a connection that breaks off earlier leaves the queue as it
 * was.
 */
#include "instance/protocol.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "base/log.h"

namespace orv::instance {

namespace fs = std::filesystem;
using std::chrono::duration_cast;
using std::chrono::microseconds;
using std::chrono::nanoseconds;

// State shared by all senders and receivers of one queue. The mutex guards every other member; the
// callbacks in notify are copied out under it and called after it is released.
class LaunchQueue {
public:
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<OpenRequest> items;
    // Live receiving ends. At 0 the queue counts as closed and send refuses new launches, since
    // nobody would take them out.
    int receivers = 0;
    std::vector<std::function<void()>> notify;
};

namespace {

spdlog::logger& logger() { return log::target("orv::instance"); }

// Rounds down to whole microseconds but gives at least 1, because a zero timeval tells the socket
// to wait without limit. For example 400 ns becomes 1 µs, and 2.5 s becomes 2 s and 500000 µs.
timeval as_timeval(nanoseconds span)
{
    auto micros = duration_cast<microseconds>(span).count();
    micros = std::max<long long>(micros, 1);
    return timeval{static_cast<time_t>(micros / 1'000'000), static_cast<suseconds_t>(micros % 1'000'000)};
}

Result<void> set_timeout(int socket, int option, nanoseconds span)
{
    const timeval value = as_timeval(span);
    if (::setsockopt(socket, SOL_SOCKET, option, &value, sizeof value) != 0)
        return fail(files::error_text("Could not set a socket time-out", errno));
    return {};
}

// Sends the whole of data, since one send may take only part of it. MSG_NOSIGNAL turns a closed
// peer into an EPIPE error instead of a SIGPIPE that would end the process. The send time-out set
// on the socket bounds each call, not the whole loop.
Result<void> send_all(int socket, std::string_view data)
{
    while (!data.empty()) {
        const auto sent = ::send(socket, data.data(), data.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0)
            return fail(files::error_text("Could not send the launch request", errno));
        if (sent == 0)
            return fail("Could not send the launch request: nothing was sent");
        data.remove_prefix(static_cast<std::size_t>(sent));
    }
    return {};
}

Result<void> set_blocking(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        return fail(files::error_text("Could not make the socket blocking", errno));
    return {};
}

// Connects without blocking, so that an instance that is stuck costs at most connect_wait, then
// makes the socket blocking because the later sends and reads rely on socket time-outs. The path
// must be shorter than sun_path with room for its terminator: the copy below does not check it,
// forward_all does before the call.
Result<files::UniqueFd> connect_to(const fs::path& socket_file)
{
    files::UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!socket.valid())
        return fail(files::error_text("Could not create a socket", errno));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const auto path = socket_file.string();
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (errno != EINPROGRESS && errno != EINTR && errno != EAGAIN)
            return fail(files::error_text("Could not connect to the running Orv", errno));
        pollfd wait{socket.get(), POLLOUT, 0};
        const int ready = ::poll(&wait, 1, static_cast<int>(timings().connect_wait.count()));
        if (ready <= 0)
            return fail("the running Orv did not answer");
        // A socket also becomes writable when its connect has failed, so the outcome is read from
        // SO_ERROR; 0 there means no error is pending.
        int pending = 0;
        socklen_t size = sizeof pending;
        if (::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &pending, &size) != 0)
            return fail(files::error_text("Could not connect to the running Orv", errno));
        if (pending != 0)
            return fail(files::error_text("Could not connect to the running Orv", pending));
    }
    if (auto blocking = set_blocking(socket.get()); !blocking)
        return tl::unexpected(blocking.error());
    return socket;
}

// Puts the body's length before it as four bytes, highest first; receive puts them together the
// same way. A body of 300 bytes gets the prefix 00 00 01 2C, which reads back as 1 * 256 + 44. The
// caller keeps the body within frame_limit, so the cast to 32 bits loses nothing.
std::string frame(const std::string& body)
{
    const auto size = static_cast<std::uint32_t>(body.size());
    std::string out;
    out.reserve(body.size() + 4);
    out += static_cast<char>((size >> 24) & 0xFF);
    out += static_cast<char>((size >> 16) & 0xFF);
    out += static_cast<char>((size >> 8) & 0xFF);
    out += static_cast<char>(size & 0xFF);
    return out + body;
}

// Only absolute paths may enter, because a relative one would be resolved against the owner's
// folder rather than the client's. An empty list passes; an empty path does not.
bool absolute_entries(const OpenRequest& request)
{
    const auto good = [](const std::string& path) { return !path.empty() && path.front() == '/'; };
    if (const auto* restore = std::get_if<RestoreSession>(&request.value()))
        return good(restore->path);
    const auto& paths = *request.path_list();
    return std::all_of(paths.begin(), paths.end(), good);
}

// Adds the paths of a continuation frame to the launch being built, in order and without those it
// already holds: /a, /b joined with /b, /c gives /a, /b, /c. Both must be Paths or both Documents.
// A restore has no list to extend, so it cannot span frames.
Result<void> join_launch(OpenRequest& held, OpenRequest addition)
{
    const bool same_kind = (held.is_paths() && addition.is_paths()) || (held.is_documents() && addition.is_documents());
    if (!same_kind)
        return fail("Mixed launch request");
    auto& into = *held.path_list();
    std::unordered_set<std::string> present(into.begin(), into.end());
    for (auto& path : *addition.path_list()) {
        // The set keeps its own copy of the path, so the original can be moved into the list
        // afterwards.
        if (present.insert(path).second)
            into.push_back(std::move(path));
    }
    return {};
}

struct PeerCheck {
    bool ours;
    std::string reason;
};

// Asks the kernel which user is at the other end, so the answer does not depend on anything the
// client sends. A failed lookup counts as a stranger.
PeerCheck peer_check(int socket, uid_t owner_uid)
{
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0)
        return {false, files::error_text("Could not identify the launching process", errno)};
    if (peer.uid != owner_uid)
        return {false, "Launch request from another user"};
    return {true, {}};
}

// Puts the launches of one complete request into the queue and acknowledges them, or refuses the
// request before queueing any when the owner is quitting, the queue is full or a hand-off is still
// awaited. The gate stays locked from the first check to the answer, so two connections cannot
// both take the last free place.
Result<void> queue_launches(int socket, std::vector<OpenRequest> launches, bool handed, const Door& door)
{
    Shutdown& shutdown = *door.shutdown;
    const std::lock_guard gate(shutdown.gate);
    if (shutdown.quitting.load())
        return fail("Orv is quitting");
    // With 127 launches waiting, one more is let in and two are refused. Launches handed over by
    // another instance skip this limit.
    if (!handed && door.sender.waiting() + launches.size() > queue_limit)
        return fail("Orv has too many launches waiting");
    {
        const std::lock_guard hand_off(shutdown.hand_off);
        // While handed launches are still expected, others are turned away so that the handed ones
        // come first. The wait ends at handed_until, after which the count is dropped and everyone
        // may enter.
        if (shutdown.handed_pending > 0) {
            if (Monotonic::now() >= shutdown.handed_until) {
                logger().warn("The launches handed over never came; the door opens to others");
                shutdown.handed_pending = 0;
            } else if (!handed) {
                return fail("Orv is still taking in launches handed over to it; try again");
            } else {
                // Bounded by what is pending, because the count is unsigned and would wrap if more
                // arrived than were announced: 5 pending and 3 arriving leave 2, while 2 pending
                // and 3 arriving leave 0.
                shutdown.handed_pending -= std::min(shutdown.handed_pending, launches.size());
            }
        }
    }
    for (auto& launch : launches) {
        if (auto sent = door.sender.send(std::move(launch)); !sent)
            return sent;
    }
    // The answer goes out under the gate, so a quitting owner finds every acknowledged launch queued.
    return send_all(socket, std::string_view("\x01", 1));
}

}  // namespace

// Each receiver built this way counts itself as one open end, which leave takes back. The queue
// pointer must not be null.
LaunchReceiver::LaunchReceiver(std::shared_ptr<LaunchQueue> queue) : m_queue(std::move(queue))
{
    const std::lock_guard lock(m_queue->mutex);
    ++m_queue->receivers;
}

// The old queue must be left before its pointer is overwritten, or its receiver count would stay
// too high and it would not close. The count of the new queue does not change, since the end only
// moves from one object to the other.
LaunchReceiver& LaunchReceiver::operator=(LaunchReceiver&& other) noexcept
{
    if (this != &other) {
        leave();
        m_queue = std::move(other.m_queue);
    }
    return *this;
}

LaunchReceiver::~LaunchReceiver() { leave(); }

void LaunchReceiver::leave()
{
    // A receiver that was moved from holds no queue and has nothing to give back.
    if (!m_queue)
        return;
    // The last receiver may hold the last reference: the queue, and with it the mutex, must
    // outlive the lock.
    const auto queue = std::move(m_queue);
    const std::lock_guard lock(queue->mutex);
    --queue->receivers;
}

// Goes through the counting constructor, so the queue stays open until this end and the new one
// are both gone. Each launch still reaches just one of them: the ends share the items, they do not
// each get a copy.
LaunchReceiver LaunchReceiver::another() const { return LaunchReceiver(m_queue); }

std::optional<OpenRequest> LaunchReceiver::try_receive() const
{
    const std::lock_guard lock(m_queue->mutex);
    if (m_queue->items.empty())
        return std::nullopt;
    auto item = std::move(m_queue->items.front());
    m_queue->items.pop_front();
    return item;
}

// Waits until a launch is there or the time is up. The predicate is tested before sleeping and
// after each wake-up, so a launch already queued returns at once, and a wake-up whose launch went
// to another receiver goes back to waiting.
std::optional<OpenRequest> LaunchReceiver::receive_for(milliseconds wait) const
{
    std::unique_lock lock(m_queue->mutex);
    if (!m_queue->arrived.wait_for(lock, wait, [&] { return !m_queue->items.empty(); }))
        return std::nullopt;
    auto item = std::move(m_queue->items.front());
    m_queue->items.pop_front();
    return item;
}

// Callbacks add up and stay for the life of the queue. Launches queued before the registration do
// not trigger one, so a caller that may be late has to look with try_receive as well.
void LaunchReceiver::on_arrival(std::function<void()> notify) const
{
    const std::lock_guard lock(m_queue->mutex);
    m_queue->notify.push_back(std::move(notify));
}

// Queues the launch unless the last receiver has gone, then wakes the waiting receivers and runs
// the callbacks.
Result<void> LaunchSender::send(OpenRequest request) const
{
    std::vector<std::function<void()>> notify;
    {
        const std::lock_guard lock(m_queue->mutex);
        if (m_queue->receivers == 0)
            return fail("the launch queue is closed");
        m_queue->items.push_back(std::move(request));
        // Copied so that the callbacks run without the lock: one that calls try_receive would
        // otherwise block on the mutex this thread holds.
        notify = m_queue->notify;
    }
    m_queue->arrived.notify_all();
    for (const auto& call : notify)
        call();
    return {};
}

std::size_t LaunchSender::waiting() const
{
    const std::lock_guard lock(m_queue->mutex);
    return m_queue->items.size();
}

// The receiver is made from a copy of the pointer before the sender takes the original, so the
// queue already counts one receiver when the pair is handed out and the first send does not find
// it closed.
std::pair<LaunchSender, LaunchReceiver> launch_queue()
{
    auto queue = std::make_shared<LaunchQueue>();
    LaunchReceiver receiver(queue);
    return {LaunchSender(std::move(queue)), std::move(receiver)};
}

// Builds one frame's JSON by hand around the text that to_json gives for the launch, for example
// "open":{"Paths":["/a"]},"last":true,"next":false,"within_ms":null,"handed":false after the
// token. It fails only when the launch itself cannot be written.
Result<std::string> write_request(const Request& request)
{
    auto open = to_json(request.open);
    if (!open)
        return tl::unexpected(open.error());
    std::string out = "{\"token\":" + token_json(request.token);
    out += ",\"open\":" + *open;
    out += std::string(",\"last\":") + (request.last ? "true" : "false");
    out += std::string(",\"next\":") + (request.next ? "true" : "false");
    out += ",\"within_ms\":" + (request.within_ms ? std::to_string(*request.within_ms) : std::string("null"));
    out += std::string(",\"handed\":") + (request.handed ? "true" : "false") + "}";
    return out;
}

// The reverse of write_request. Every field but within_ms must be present, and fields it does not
// know are ignored. Malformed JSON comes back as a discarded value instead of an exception, and
// the object check has to come before the lookups.
Result<Request> parse_request(std::string_view body)
{
    const auto value = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
    if (value.is_discarded())
        return fail("the launch request is not valid JSON");
    if (!value.is_object())
        return fail("the launch request is not an object");
    const auto need = [&](const char* key) -> const nlohmann::json* {
        const auto found = value.find(key);
        return found == value.end() ? nullptr : &*found;
    };
    const auto* token = need("token");
    const auto* open = need("open");
    const auto* last = need("last");
    const auto* next = need("next");
    const auto* handed = need("handed");
    if (!token || !open || !last || !next || !handed)
        return fail("the launch request misses a field");
    if (!last->is_boolean() || !next->is_boolean() || !handed->is_boolean())
        return fail("the launch request has a field of the wrong type");
    const auto bytes = parse_token(*token);
    if (!bytes)
        return fail("the launch request's token is not 32 bytes");
    Request request;
    request.token = *bytes;
    auto parsed = parse_open_request(*open);
    if (!parsed)
        return tl::unexpected(parsed.error());
    request.open = std::move(*parsed);
    request.last = last->get<bool>();
    request.next = next->get<bool>();
    request.handed = handed->get<bool>();
    // Absent and null both mean that the client set no limit. Negative numbers and fractions are
    // refused, since only an unsigned integer passes.
    if (const auto* within = need("within_ms"); within && !within->is_null()) {
        if (!within->is_number_unsigned())
            return fail("the launch request's within_ms is not a number");
        request.within_ms = within->get<std::uint64_t>();
    }
    return request;
}

// Keeps one inner list for each launch, in the same order, so that forward_all can tell a
// continuation batch from the start of the next launch. The first launch that fails makes the
// whole call fail, before anything has been sent.
Result<std::vector<std::vector<OpenRequest>>> frames_of(std::vector<OpenRequest> launches)
{
    std::vector<std::vector<OpenRequest>> framed;
    for (auto& launch : launches) {
        auto absolute = std::move(launch).absolute();
        if (!absolute)
            return tl::unexpected(absolute.error());
        auto batches = std::move(*absolute).batches();
        if (!batches)
            return tl::unexpected(batches.error());
        framed.push_back(std::move(*batches));
    }
    return framed;
}

// Everything that can fail locally, from reading the endpoint to splitting the paths, is done
// before connecting, so a bad path does not cost the owner a connection. Success means that the
// answer byte 1 arrived.
Result<void> forward_all(const fs::path& runtime, std::vector<OpenRequest> launches, Monotonic::time_point deadline,
                         Handed handed)
{
    auto endpoint = read_endpoint(runtime);
    if (!endpoint)
        return tl::unexpected(endpoint.error());

    auto prepared = frames_of(std::move(launches));
    if (!prepared)
        return tl::unexpected(prepared.error());
    auto& framed = *prepared;
    std::size_t frames = 0;
    for (const auto& batches : framed)
        frames += batches.size();

    const auto socket_file = socket_path(runtime);
    if (socket_file.string().size() >= socket_path_limit)
        return fail("socket path is too long");
    auto socket = connect_to(socket_file);
    if (!socket)
        return tl::unexpected(socket.error());

    // A single frame gets the short budget. More frames get a share for each launch, not for each
    // frame, up to the cap: three launches in five frames get three shares.
    const Timings t = timings();
    const nanoseconds budget =
        frames < 2 ? nanoseconds(t.short_budget)
                   : std::min<nanoseconds>(t.budget_per_launch * static_cast<long>(framed.size()), t.budget_cap);
    const auto now = Monotonic::now();
    if (now >= deadline)
        return fail("Out of time to forward the launch");
    const nanoseconds granted = std::min<nanoseconds>(deadline - now, budget);

    const auto send_start = Monotonic::now();
    if (auto set = set_timeout(socket->get(), SO_SNDTIMEO, t.send_timeout); !set)
        return set;

    // The flags let the receiver rebuild the launches. With launch A in batches A1 and A2 and
    // launch B in B1, A1 carries within_ms, A2 has no mark and so continues A, and B1 has both
    // next and last set.
    for (std::size_t launch = 0; launch < framed.size(); ++launch) {
        for (std::size_t frame_index = 0; frame_index < framed[launch].size(); ++frame_index) {
            Request request;
            request.token = endpoint->token;
            request.open = std::move(framed[launch][frame_index]);
            request.last = launch + 1 == framed.size() && frame_index + 1 == framed[launch].size();
            request.next = launch > 0 && frame_index == 0;
            if (launch == 0 && frame_index == 0)
                request.within_ms = static_cast<std::uint64_t>(duration_cast<milliseconds>(granted).count());
            request.handed = handed == Handed::Yes;
            auto body = write_request(request);
            if (!body)
                return tl::unexpected(body.error());
            if (body->size() > frame_limit)
                return fail("Too many paths to open");
            if (auto sent = send_all(socket->get(), frame(*body)); !sent)
                return sent;
        }
    }

    // The grace leaves the owner time to answer after the granted time. If sending took longer
    // than that, at least a millisecond from now remains, because read_until refuses a deadline
    // that has already passed.
    const auto answer_deadline =
        std::max(send_start + granted + nanoseconds(t.answer_grace), Monotonic::now() + milliseconds(1));
    std::uint8_t answer = 0;
    if (auto read = read_until(socket->get(), &answer, 1, answer_deadline); !read)
        return read;
    if (answer != 0x01)
        return fail("Orv rejected the launch request");
    return {};
}

// Waits on the listener and the wake-up pipe together without a time limit. The pipe is looked at
// first, so a wake-up ends the thread even when connections are waiting.
void serve(files::UniqueFd listener, Door door, files::UniqueFd wake)
{
    ::pthread_setname_np(::pthread_self(), "orv-launches");
    for (;;) {
        pollfd fds[2] = {{listener.get(), POLLIN, 0}, {wake.get(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            logger().warn("Could not wait for a launch request: {}", files::error_text(errno));
            pause_for(milliseconds(100));
            continue;
        }
        if (fds[1].revents != 0)
            return;
        if (fds[0].revents == 0)
            continue;
        files::UniqueFd connection(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        // Taken at once, before a later call can overwrite errno.
        const int accept_error = errno;
        if (connection.valid() && set_blocking(connection.get())) {
            if (door.shutdown->quitting.load())
                return;
            admit(std::move(connection), door);
            continue;
        }
        const int error = connection.valid() ? errno : accept_error;
        connection.reset();
        if (door.shutdown->quitting.load())
            return;
        if (error == EAGAIN || error == EWOULDBLOCK)
            continue;
        logger().warn("Could not receive a launch request: {}", files::error_text(error));
        // The listener can stay readable after a failure such as running out of descriptors, and
        // without the pause the loop would spin.
        pause_for(milliseconds(100));
    }
}

void admit(files::UniqueFd connection, const Door& door)
{
    ConnectionThreads& threads = *door.threads;
    // Counting first and comparing the old value reserves the slot in one step. With 32 running,
    // the next caller sees 32, gives the slot back and closes the connection.
    if (threads.running.fetch_add(1) >= connection_limit) {
        threads.running.fetch_sub(1);
        connection.reset();
        logger().debug("Dropped a launch request: too many clients");
        return;
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread thread;
    try {
        // The thread gets the bare descriptor while connection still owns it, so if the thread
        // cannot start, connection closes it on return. The door is copied, which keeps the shared
        // state alive for as long as the thread runs.
        thread = std::thread([fd = connection.get(), door, done] {
            ::pthread_setname_np(::pthread_self(), "orv-launch");
            files::UniqueFd socket(fd);
            if (auto received = receive(socket.get(), door); !received)
                logger().debug("Rejected launch request: {}", received.error().message);
            // The slot is free before the client sees its socket close, so a client that
            // connects once it has is never dropped as surplus.
            door.threads->running.fetch_sub(1);
            socket.reset();
            done->store(true);
        });
        connection.release();  // the thread owns it now
    } catch (const std::system_error& error) {
        threads.running.fetch_sub(1);
        logger().warn("Could not read a launch request: {}", error.what());
        return;
    }
    // Threads that have finished are joined here, so the list does not grow with every connection
    // served. The done flag is the last thing a thread sets, so the join hardly waits.
    const std::lock_guard lock(threads.mutex);
    auto& workers = threads.workers;
    for (auto it = workers.begin(); it != workers.end();) {
        if (it->done->load()) {
            it->thread.join();
            it = workers.erase(it);
        } else {
            ++it;
        }
    }
    workers.push_back({std::move(thread), std::move(done)});
}

// Fills exactly n bytes or fails; n of 0 succeeds at once. The time-out is set anew before each
// recv from the time that is left, so a client sending byte by byte cannot stretch the deadline.
Result<void> read_until(int socket, std::uint8_t* buffer, std::size_t n, Monotonic::time_point deadline)
{
    std::size_t got = 0;
    while (got < n) {
        const auto left = deadline - Monotonic::now();
        if (left < nanoseconds(0))
            return fail("Launch request timed out");
        if (left == nanoseconds(0))
            return fail("Invalid argument: a zero time-out");
        if (auto set = set_timeout(socket, SO_RCVTIMEO, left); !set)
            return set;
        const auto read = ::recv(socket, buffer + got, n - got, 0);
        if (read < 0 && errno == EINTR)
            continue;
        if (read < 0)
            return fail(files::error_text("Could not read the launch request", errno));
        if (read == 0)
            return fail("Incomplete launch request");
        got += static_cast<std::size_t>(read);
    }
    return {};
}

// Three limits run side by side: overall for the request, launch for each launch and frame for
// each prefix with its body. The collected launches stay local until the last frame, so any
// failure on the way drops them all.
Result<void> receive(int socket, const Door& door)
{
    // Nothing is read from a process of another user: it could not know the token anyway, but
    // the socket must not be a way in for it.
    const auto peer = peer_check(socket, door.owner_uid);
    if (!peer.ours)
        return fail(peer.reason);
    const Timings t = timings();
    if (auto set = set_timeout(socket, SO_SNDTIMEO, t.send_timeout); !set)
        return set;
    const auto start = Monotonic::now();
    auto overall = start + t.overall;
    auto launch_deadline = start + t.launch;
    std::size_t launch_bytes = 0;
    std::vector<OpenRequest> launches;
    bool handed = false;

    for (;;) {
        const auto frame_deadline = std::min(overall, Monotonic::now() + t.frame);
        std::uint8_t prefix[4];
        if (auto read = read_until(socket, prefix, 4, frame_deadline); !read)
            return read;
        const std::uint32_t length = (std::uint32_t(prefix[0]) << 24) | (std::uint32_t(prefix[1]) << 16) |
                                     (std::uint32_t(prefix[2]) << 8) | std::uint32_t(prefix[3]);
        // Checked before the buffer is allocated, because the length is whatever the client wrote.
        if (length > frame_limit)
            return fail("Launch request is too large");
        std::string body(length, '\0');
        if (auto read = read_until(socket, reinterpret_cast<std::uint8_t*>(body.data()), length, frame_deadline); !read)
            return read;
        auto request = parse_request(body);
        if (!request)
            return tl::unexpected(request.error());
        if (!same_token(request->token, door.token) || !absolute_entries(request->open))
            return fail("Invalid launch request");
        // Only the first frame decides whether the request is handed and how long it may take. The
        // client's limit can shorten the overall time but not extend it, and the cap of 2^40 ms,
        // about 35 years, keeps the sum within the clock's nanosecond range.
        if (launches.empty()) {
            handed = request->handed;
            if (request->within_ms)
                overall = std::min(overall, start + milliseconds(static_cast<long long>(
                                                        std::min<std::uint64_t>(*request->within_ms, 1ull << 40))));
        }
        // A new launch starts with a fresh time and byte allowance, so a long request of many
        // launches is not held to the limits of a single one.
        if (request->next) {
            launch_deadline = Monotonic::now() + t.launch;
            launch_bytes = 0;
        } else if (Monotonic::now() > launch_deadline) {
            return fail("Launch request timed out");
        }
        launch_bytes += length;
        if (launch_bytes > launch_limit)
            return fail("Launch request is too large");
        // The first frame opens a launch whatever its next flag says. After that, next opens
        // another one and a frame without it extends the latest.
        if (launches.empty()) {
            launches.push_back(std::move(request->open));
        } else if (request->next) {
            if (launches.size() >= launches_per_request)
                return fail("Too many launches in one request");
            launches.push_back(std::move(request->open));
        } else if (auto joined = join_launch(launches.back(), std::move(request->open)); !joined) {
            return joined;
        }
        if (request->last)
            break;
    }
    return queue_launches(socket, std::move(launches), handed, door);
}

}  // namespace orv::instance
