#pragma once
// Where work runs: the main thread (the event loop), a pool of background threads, and timers.
// Behind an interface so that tests drive everything deterministically in virtual time.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orv::framework {

using Clock = std::chrono::steady_clock;
using Runnable = std::function<void()>;

class Dispatcher {
public:
    virtual ~Dispatcher() = default;
    // Thread-safe: runs the job on the main thread on a later turn of the loop.
    virtual void dispatch_main(Runnable job) = 0;
    // Thread-safe: runs the job on a background thread.
    virtual void dispatch_background(Runnable job) = 0;
    // Main thread only: runs the job on the main thread once the delay has passed.
    virtual void dispatch_after(Clock::duration delay, Runnable job) = 0;
    virtual Clock::time_point now() const = 0;
    virtual bool is_main_thread() const = 0;
};

// A fixed set of worker threads draining one queue. Jobs still queued when it is destroyed are
// dropped; running ones finish first.
class ThreadPool {
public:
    explicit ThreadPool(std::size_t threads, std::string name = "orv-worker");
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    void post(Runnable job);
    std::size_t size() const { return m_threads.size(); }

private:
    void run();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Runnable> m_queue;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

}  // namespace orv::framework
