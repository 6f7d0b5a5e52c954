#include "framework/test_app.h"

#include <algorithm>

namespace orv::framework {

void TestDispatcher::dispatch_main(Runnable job)
{
    const std::lock_guard lock(m_mutex);
    m_main.push_back(std::move(job));
}

void TestDispatcher::dispatch_background(Runnable job)
{
    const std::lock_guard lock(m_mutex);
    m_background.push_back(std::move(job));
}

void TestDispatcher::dispatch_after(Clock::duration delay, Runnable job)
{
    const std::lock_guard lock(m_mutex);
    m_timers.push_back({m_now + std::max(delay, Clock::duration::zero()), m_next_sequence++, std::move(job)});
}

Clock::time_point TestDispatcher::now() const
{
    const std::lock_guard lock(m_mutex);
    return m_now;
}

bool TestDispatcher::run_one_job()
{
    Runnable job;
    {
        const std::lock_guard lock(m_mutex);
        auto& queue = m_main.empty() ? m_background : m_main;
        if (queue.empty())
            return false;
        job = std::move(queue.front());
        queue.pop_front();
    }
    job();
    return true;
}

bool TestDispatcher::fire_one_timer(Clock::time_point until)
{
    Runnable job;
    {
        const std::lock_guard lock(m_mutex);
        const auto earliest = std::min_element(m_timers.begin(), m_timers.end(), [](const Timer& a, const Timer& b) {
            return std::tie(a.deadline, a.sequence) < std::tie(b.deadline, b.sequence);
        });
        if (earliest == m_timers.end() || earliest->deadline > until)
            return false;
        m_now = std::max(m_now, earliest->deadline);
        job = std::move(earliest->job);
        m_timers.erase(earliest);
    }
    job();
    return true;
}

void TestDispatcher::run_until_parked()
{
    for (;;) {
        while (run_one_job()) {
        }
        if (!fire_one_timer(now()))
            return;
    }
}

void TestDispatcher::advance_clock(Clock::duration delay)
{
    const auto target = now() + delay;
    run_until_parked();
    while (fire_one_timer(target))
        run_until_parked();
    {
        const std::lock_guard lock(m_mutex);
        m_now = target;
    }
    run_until_parked();
}

TestApp::TestApp() : TestApp(std::make_unique<TestDispatcher>()) {}

TestApp::TestApp(std::unique_ptr<TestDispatcher> dispatcher)
    : App(std::move(dispatcher)), m_test_dispatcher(static_cast<TestDispatcher&>(App::dispatcher()))
{
}

} // namespace orv::framework
