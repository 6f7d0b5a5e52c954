#pragma once
// A headless App for tests: main-thread jobs, background jobs and timers all run on the test's
// thread, in a fixed order, in virtual time. Nothing sleeps.

#include <memory>
#include <mutex>
#include <thread>

#include "framework/app.h"
#include "framework/input.h"
#include "framework/platform/test_platform.h"
#include "framework/window.h"

namespace orv::framework {

class TestDispatcher final : public Dispatcher {
public:
    void dispatch_main(Runnable job) override;
    void dispatch_background(Runnable job) override;
    void dispatch_after(Clock::duration delay, Runnable job) override;
    Clock::time_point now() const override;
    // Background jobs run on the test's thread too, but count as off the main thread while they run.
    bool is_main_thread() const override { return std::this_thread::get_id() == m_main_thread && !m_in_background; }

    // Runs queued jobs and due timers until none is left.
    void run_until_parked();
    // Moves virtual time forward, firing the timers that fall due in deadline order.
    void advance_clock(Clock::duration delay);
    // Timers fall due this fraction of their delay early, as coarse platform timers may.
    void set_timer_lead(double fraction);
    // While held, background jobs wait in their queue, so that a test can finish them in any order.
    void hold_background(bool hold);
    std::size_t queued_background() const;
    // Runs the queued background job at `index`, 0 being the oldest.
    void run_background_job(std::size_t index);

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
    bool m_in_background = false;
    bool m_hold_background = false;
    double m_timer_lead = 0;
};

class TestApp : public App {
public:
    TestApp();

    // Runs jobs and due timers, and draws every window that asked for a frame, until quiet.
    void run_until_parked();
    void advance_clock(Clock::duration delay);
    Clock::time_point now() const { return m_test_dispatcher.now(); }
    TestDispatcher& test_dispatcher() { return m_test_dispatcher; }

    platform::TestPlatform& test_platform() { return *m_test_platform; }

    // Opens a window of the given size whose root is the view `build` makes, and draws it.
    Window& open_test_window(Size size, const std::function<AnyView(Window&, App&)>& build);

    // ---- input, through the window's real dispatch ----
    // Space-separated strokes such as "secondary-k secondary-u", read for the App's key platform; a
    // plain character also types it.
    void simulate_keystrokes(Window& window, std::string_view keystrokes);
    // Releases of space-separated strokes; `repeat` marks them as halves of an auto-repeat.
    void simulate_key_releases(Window& window, std::string_view keystrokes, bool repeat = false);
    // Each character as a keystroke that types it.
    void simulate_typing(Window& window, std::string_view text);
    void simulate_input(Window& window, const PlatformInput& input);
    void simulate_mouse_move(Window& window, Point position, std::optional<MouseButton> pressed = std::nullopt);
    // A press and release at the centre of the element with that id in the last frame.
    void simulate_click(Window& window, std::string_view element_id, Modifiers modifiers = {}, int clicks = 1);
    void simulate_drag(Window& window, std::string_view from_id, std::string_view to_id);
    void simulate_scroll(Window& window, std::string_view element_id, Point delta);

private:
    explicit TestApp(std::unique_ptr<TestDispatcher> dispatcher);
    Point centre_of(Window& window, std::string_view element_id);
    void draw_dirty_windows();

    TestDispatcher& m_test_dispatcher;
    platform::TestPlatform* m_test_platform = nullptr;
};

}  // namespace orv::framework
