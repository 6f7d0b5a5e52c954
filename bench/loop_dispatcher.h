/*
 * Queues framework jobs for a main thread that a benchmark pumps by hand, while background jobs go
 * straight to a thread pool. Main jobs and timers are stored under one mutex and run only when
 * run_due is called. That call sleeps until work or its deadline arrives, moves the due jobs out,
 * then runs them with the mutex released. The object must be created on the thread that will call
 * run_due, since that thread is recorded as the main one.
 */
#pragma once
// A main thread that a benchmark drives itself, with real background threads: keys and frames
// land between the jobs the way they do in the program's own loop.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "framework/app.h"
#include "framework/executor.h"

namespace orv::bench {

class LoopDispatcher final : public framework::Dispatcher {
public:
    void dispatch_main(framework::Runnable job) override
    {
        {
            const std::lock_guard lock(m_mutex);
            m_main.push_back(std::move(job));
        }
        // Notifying after the lock is released lets the woken thread take the mutex at once.
        m_wake.notify_one();
    }
    void dispatch_background(framework::Runnable job) override { m_pool.post(std::move(job)); }
    void dispatch_after(framework::Clock::duration delay, framework::Runnable job) override
    {
        const std::lock_guard lock(m_mutex);
        m_timers.emplace_back(std::chrono::steady_clock::now() + delay, std::move(job));
    }
    framework::Clock::time_point now() const override { return std::chrono::steady_clock::now(); }
    bool is_main_thread() const override { return std::this_thread::get_id() == m_main_thread; }

    // Waits until a job is due or `until`, then runs every job that is due; when they started,
    // if any was.
    std::optional<std::chrono::steady_clock::time_point> run_due(std::chrono::steady_clock::time_point until)
    {
        std::vector<framework::Runnable> due;
        {
            std::unique_lock lock(m_mutex);
            // Sleeps until a main job arrives, the nearest timer is due or `until` passes. With
            // `until` 16 ms away and a timer due in 5 ms, it wakes after 5.
            m_wake.wait_until(lock, std::min(until, next_timer()), [&] { return !m_main.empty(); });
            const auto now = std::chrono::steady_clock::now();
            for (auto it = m_timers.begin(); it != m_timers.end();) {
                if (it->first <= now) {
                    due.push_back(std::move(it->second));
                    // erase returns the following element, so the iterator advances only in the
                    // other branch. Due timers run in the order they were added, ahead of main
                    // jobs.
                    it = m_timers.erase(it);
                } else {
                    ++it;
                }
            }
            while (!m_main.empty()) {
                due.push_back(std::move(m_main.front()));
                m_main.pop_front();
            }
        }
        if (due.empty())
            return std::nullopt;
        // Taken after the wait and before the first job. Jobs run without the lock, so they can
        // dispatch more work, which waits for the next call.
        const auto started = std::chrono::steady_clock::now();
        for (auto& job : due)
            job();
        return started;
    }

private:
    std::chrono::steady_clock::time_point next_timer() const
    {
        // With no timers this stays at the maximum, so the caller's `until` decides the wait.
        auto next = std::chrono::steady_clock::time_point::max();
        for (const auto& [at, job] : m_timers)
            next = std::min(next, at);
        return next;
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<framework::Runnable> m_main;
    std::vector<std::pair<std::chrono::steady_clock::time_point, framework::Runnable>> m_timers;
    std::thread::id m_main_thread = std::this_thread::get_id();
    // Declared last and so destroyed first, while the mutex and queues its jobs may post to still
    // exist.
    framework::ThreadPool m_pool{4, "orv-bench"};
};

}  // namespace orv::bench
