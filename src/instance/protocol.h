#pragma once
// The launch protocol on the instance socket: length-prefixed JSON frames from a starting
// process, one answer byte from the owner once every launch is queued.

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/result.h"
#include "instance/endpoint.h"
#include "instance/folder.h"
#include "instance/open_request.h"

namespace orv::instance {

constexpr std::size_t frame_limit = 1'048'576;
constexpr std::size_t launch_limit = 16'777'216;
constexpr std::size_t launches_per_request = 129;
constexpr std::size_t queue_limit = 128;
constexpr int connection_limit = 32;

enum class Handed { No, Yes };

// One frame of a request.
struct Request {
    Token token{};
    OpenRequest open;
    bool last = false;
    bool next = false;
    std::optional<std::uint64_t> within_ms;
    bool handed = false;
};

[[nodiscard]] Result<std::string> write_request(const Request& request);
[[nodiscard]] Result<Request> parse_request(std::string_view body);

// The launch queue: many senders (the connection threads), receivers on the main thread and in
// the hand-off. It closes when its last receiver goes.
class LaunchQueue;

class LaunchSender {
public:
    explicit LaunchSender(std::shared_ptr<LaunchQueue> queue) : m_queue(std::move(queue)) {}
    [[nodiscard]] Result<void> send(OpenRequest request) const;
    std::size_t waiting() const;

private:
    std::shared_ptr<LaunchQueue> m_queue;
};

class LaunchReceiver {
public:
    explicit LaunchReceiver(std::shared_ptr<LaunchQueue> queue);
    LaunchReceiver(LaunchReceiver&& other) noexcept = default;
    LaunchReceiver& operator=(LaunchReceiver&& other) noexcept;
    LaunchReceiver(const LaunchReceiver&) = delete;
    LaunchReceiver& operator=(const LaunchReceiver&) = delete;
    ~LaunchReceiver();

    // A further receiving end of the same queue.
    LaunchReceiver another() const;
    std::optional<OpenRequest> try_receive() const;
    std::optional<OpenRequest> receive_for(milliseconds wait) const;
    // Called on the sending thread after every launch queued, so that a loop elsewhere can wake.
    void on_arrival(std::function<void()> notify) const;

private:
    void leave();
    std::shared_ptr<LaunchQueue> m_queue;
};

std::pair<LaunchSender, LaunchReceiver> launch_queue();

// What the owner shares with its listener and connection threads. Lock order: gate, then
// hand_off.
struct Shutdown {
    std::mutex gate;
    std::atomic<bool> quitting{false};
    std::mutex hand_off;
    std::size_t handed_pending = 0;
    Monotonic::time_point handed_until{};
};

// The connection threads of one owner, joined by the hand-off.
struct ConnectionThreads {
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::mutex mutex;
    std::vector<Worker> workers;
    std::atomic<int> running{0};
};

// What every connection of one owner is checked against.
struct Door {
    Token token{};
    LaunchSender sender;
    std::shared_ptr<Shutdown> shutdown;
    std::shared_ptr<ConnectionThreads> threads;
    uid_t owner_uid = 0;
};

// The frames of each launch as the client sends them: its paths made absolute, in batches.
[[nodiscard]] Result<std::vector<std::vector<OpenRequest>>> frames_of(std::vector<OpenRequest> launches);
// The client: sends every launch in one connection; success means the owner queued them all.
[[nodiscard]] Result<void> forward_all(const std::filesystem::path& runtime, std::vector<OpenRequest> launches,
                                       Monotonic::time_point deadline, Handed handed);

// The listener thread's body: accepts until the wake-up pipe is readable or the owner quits.
void serve(files::UniqueFd listener, Door door, files::UniqueFd wake);
// Starts a connection thread for an accepted connection, or closes it when 32 run already.
void admit(files::UniqueFd connection, const Door& door);
// Reads one request on an accepted connection and queues its launches.
[[nodiscard]] Result<void> receive(int socket, const Door& door);
[[nodiscard]] Result<void> read_until(int socket, std::uint8_t* buffer, std::size_t n, Monotonic::time_point deadline);

}  // namespace orv::instance
