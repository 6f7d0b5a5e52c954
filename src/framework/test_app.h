#pragma once
// A headless App for tests: main-thread jobs, background jobs and timers all run on the test's
// thread, in a fixed order, in virtual time. Nothing sleeps.

#include <memory>
#include <mutex>
#include <thread>

#include "framework/app.h"

namespace orv::framework {

class TestDispatcher final : public Dispatcher {
public:
    void dispatch_main(Runnable job) override;
    void dispatch_background(Runnable job) override;
    void dispatch_after(Clock::duration delay, Runnable job) override;
    Clock::time_point now() const override;
    bool is_main_thread() const override { return std::this_thread::get_id() == m_main_thread; }

    // Runs queued jobs and due timers until none is left.
    void run_until_parked();
    // Moves virtual time forward, firing the timers that fall due in deadline order.
    void advance_clock(Clock::duration delay);

private:
    struct Timer {
        Clock::time_point deadline;
        std::uint64_t sequence;
        Runnable job;
    };

    bool run_one_job();
    bool fire_one_timer(Clock::time_point until);

    mutable std::mutex m_mutex;  // other threads may post main-thread jobs
    std::deque<Runnable> m_main;
    std::deque<Runnable> m_background;
    std::vector<Timer> m_timers;
    std::uint64_t m_next_sequence = 0;
    Clock::time_point m_now = Clock::time_point{} + std::chrono::hours(1);
    std::thread::id m_main_thread = std::this_thread::get_id();
};

class TestApp : public App {
public:
    TestApp();

    void run_until_parked() { m_test_dispatcher.run_until_parked(); }
    void advance_clock(Clock::duration delay) { m_test_dispatcher.advance_clock(delay); }
    Clock::time_point now() const { return m_test_dispatcher.now(); }

private:
    explicit TestApp(std::unique_ptr<TestDispatcher> dispatcher);

    TestDispatcher& m_test_dispatcher;
};

} // namespace orv::framework
