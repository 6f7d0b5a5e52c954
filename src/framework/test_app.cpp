/*
 * Runs an App on a single thread in virtual time and plays user input into its windows. The
 * dispatcher keeps main jobs, background jobs and timers in containers behind one mutex, and takes
 * each job out before running it unlocked, so that a job may post more. TestApp adds drawing: its
 * run_until_parked alternates between draining the dispatcher and drawing dirty windows until
 * neither has work. The simulate functions send events through simulate_input, which settles the
 * app after each one, so the next event meets the effects of the last.
 */
#include "framework/test_app.h"

#include <algorithm>
#include <cctype>

#include "base/utf8_text.h"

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

// A negative delay counts as zero, and the lead is taken off afterwards: with a lead of 0.25, a
// delay of 100 ms falls due after 75 ms. The sequence number settles ties, so timers with equal
// deadlines fire in the order they were set.
void TestDispatcher::dispatch_after(Clock::duration delay, Runnable job)
{
    const std::lock_guard lock(m_mutex);
    delay = std::max(delay, Clock::duration::zero());
    delay -= std::chrono::duration_cast<Clock::duration>(delay * m_timer_lead);
    m_timers.push_back({m_now + delay, m_next_sequence++, std::move(job)});
}

void TestDispatcher::set_timer_lead(double fraction)
{
    const std::lock_guard lock(m_mutex);
    m_timer_lead = fraction;
}

Clock::time_point TestDispatcher::now() const
{
    const std::lock_guard lock(m_mutex);
    return m_now;
}

// Background work is taken only when no main-thread job waits, and a hold makes it look as if
// there were none. Returns false when nothing could be run, which ends the loop in
// run_until_parked.
bool TestDispatcher::run_one_job()
{
    Runnable job;
    bool background = false;
    {
        const std::lock_guard lock(m_mutex);
        background = m_main.empty();
        if (background && m_hold_background)
            return false;
        auto& queue = background ? m_background : m_main;
        if (queue.empty())
            return false;
        job = std::move(queue.front());
        queue.pop_front();
    }
    m_in_background = background;
    job();
    // The job's captures are destroyed while m_in_background still has the job's value, so
    // destructors see the same answer from is_main_thread() as the job did.
    job = nullptr;
    m_in_background = false;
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
        // The clock jumps to the deadline before the job runs, so the job reads its own due time.
        // A timer already overdue leaves the clock alone instead of turning it back.
        m_now = std::max(m_now, earliest->deadline);
        job = std::move(earliest->job);
        m_timers.erase(earliest);
    }
    job();
    return true;
}

// A due timer fires only once both queues have nothing to run, and the queues are drained again
// before the next one. The clock stands still here, since only deadlines up to now() qualify.
void TestDispatcher::run_until_parked()
{
    for (;;) {
        while (run_one_job()) {
        }
        if (!fire_one_timer(now()))
            return;
    }
}

// Time moves from deadline to deadline. Advancing by 20 ms with timers at 10 and 30 ms fires the
// first with the clock at 10; a 5 ms timer set by that job still fires, at 15. The clock then ends
// at 20 and the 30 ms timer waits.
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

void TestDispatcher::hold_background(bool hold)
{
    const std::lock_guard lock(m_mutex);
    m_hold_background = hold;
}

std::size_t TestDispatcher::queued_background() const
{
    const std::lock_guard lock(m_mutex);
    return m_background.size();
}

// Works during a hold too, and leaves any main-thread jobs it posts in their queue. Later jobs
// move down by one: after running index 1 of three, the former index 2 is at index 1.
void TestDispatcher::run_background_job(std::size_t index)
{
    Runnable job;
    {
        const std::lock_guard lock(m_mutex);
        verify(index < m_background.size(), "no queued background job at that index");
        job = std::move(m_background[index]);
        m_background.erase(m_background.begin() + static_cast<std::ptrdiff_t>(index));
    }
    m_in_background = true;
    job();
    job = nullptr;
    m_in_background = false;
}

TestApp::TestApp() : TestApp(std::make_unique<TestDispatcher>()) {}

TestApp::TestApp(std::unique_ptr<TestDispatcher> dispatcher)
    : App(std::move(dispatcher)), m_test_dispatcher(static_cast<TestDispatcher&>(App::dispatcher()))
{
    auto test_platform = std::make_unique<platform::TestPlatform>();
    // The raw pointer is taken before set_platform receives the ownership, because the unique_ptr
    // is empty after the move.
    m_test_platform = test_platform.get();
    m_test_platform->set_defer([this](std::function<void()> job) { m_test_dispatcher.dispatch_main(std::move(job)); });
    set_platform(std::move(test_platform));
}

void TestApp::draw_dirty_windows()
{
    for (auto* window : windows()) {
        if (window->needs_draw())
            window->draw();
    }
}

// Drawing can post jobs and jobs can dirty windows, so both repeat until a round finds no dirty
// window after the queues are drained. The limit of 1000 rounds turns a window that asks for a
// frame on every draw into a failed check instead of an endless loop.
void TestApp::run_until_parked()
{
    for (int round = 0; round < 1000; ++round) {
        m_test_dispatcher.run_until_parked();
        bool dirty = false;
        for (auto* window : windows())
            dirty = dirty || window->needs_draw();
        if (!dirty)
            return;
        draw_dirty_windows();
    }
    verify(false, "windows keep asking for frames");
}

void TestApp::advance_clock(Clock::duration delay)
{
    m_test_dispatcher.advance_clock(delay);
    run_until_parked();
}

Window& TestApp::open_test_window(Size size, const std::function<AnyView(Window&, App&)>& build)
{
    WindowOptions options;
    options.size = size;
    auto& window = open_window(options, build);
    run_until_parked();
    return window;
}

void TestApp::simulate_input(Window& window, const PlatformInput& input)
{
    window.dispatch_input(input);
    run_until_parked();
}

void TestApp::simulate_keystrokes(Window& window, std::string_view keystrokes)
{
    auto strokes = Keystroke::parse_sequence(keystrokes, key_platform());
    verify(strokes.has_value(), "bad keystrokes in a test");
    for (auto stroke : *strokes) {
        // With control, alt or the platform modifier held, a stroke gets no text here. Otherwise
        // "a" types "a", "shift-a" types "A" and "space" types a blank, while other named keys get
        // no text.
        if (!stroke.modifiers.control && !stroke.modifiers.platform && !stroke.modifiers.alt) {
            if (stroke.key.size() == 1)
                stroke.key_char = stroke.modifiers.shift
                                      ? std::string(1, static_cast<char>(std::toupper(stroke.key[0])))
                                      : stroke.key;
            else if (stroke.key == "space")
                stroke.key_char.emplace(1, ' ');
        }
        simulate_input(window, KeyDownEvent{stroke, false});
    }
}

void TestApp::simulate_key_releases(Window& window, std::string_view keystrokes, bool repeat)
{
    const auto strokes = Keystroke::parse_sequence(keystrokes, key_platform());
    verify(strokes.has_value(), "bad keystrokes in a test");
    for (const auto& stroke : *strokes)
        simulate_input(window, KeyUpEvent{stroke, repeat});
}

void TestApp::simulate_typing(Window& window, std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t length = decode_utf8(text, i).length;
        const std::string character(text.substr(i, length));
        Keystroke stroke;
        stroke.key = character == " " ? "space" : character;
        stroke.key_char = character;
        simulate_input(window, KeyDownEvent{stroke, false});
        i += length;
    }
}

void TestApp::simulate_mouse_move(Window& window, Point position, std::optional<MouseButton> pressed)
{
    simulate_input(window, MouseMoveEvent{position, pressed, {}});
}

// Reads the last drawn frame, so the element must already have been painted with this id. Left 10
// and width 40 give x = 30.
Point TestApp::centre_of(Window& window, std::string_view element_id)
{
    const auto bounds = window.element_bounds(element_id);
    verify(bounds.has_value(), "no element with that id in the last frame");
    return {bounds->left() + bounds->size.width / 2, bounds->top() + bounds->size.height / 2};
}

void TestApp::simulate_click(Window& window, std::string_view element_id, Modifiers modifiers, int clicks)
{
    const auto at = centre_of(window, element_id);
    simulate_mouse_move(window, at);
    for (int i = 0; i < clicks; ++i) {
        simulate_input(window, MouseDownEvent{at, MouseButton::Left, modifiers, 1});
        simulate_input(window, MouseUpEvent{at, MouseButton::Left, modifiers, 1});
    }
}

// Both centres are read before the press, so the drop point stays put even if the drag moves
// elements. The pointer passes the midpoint with the button down: a drag from (0, 0) to (100, 40)
// goes through (50, 20).
void TestApp::simulate_drag(Window& window, std::string_view from_id, std::string_view to_id)
{
    const auto from = centre_of(window, from_id);
    const auto to = centre_of(window, to_id);
    simulate_mouse_move(window, from);
    simulate_input(window, MouseDownEvent{from, MouseButton::Left, {}, 1});
    simulate_mouse_move(window, {(from.x + to.x) / 2, (from.y + to.y) / 2}, MouseButton::Left);
    simulate_mouse_move(window, to, MouseButton::Left);
    simulate_input(window, MouseUpEvent{to, MouseButton::Left, {}, 1});
}

void TestApp::simulate_scroll(Window& window, std::string_view element_id, Point delta)
{
    const auto at = centre_of(window, element_id);
    simulate_mouse_move(window, at);
    simulate_input(window, ScrollWheelEvent{at, delta, {}});
}

}  // namespace orv::framework
