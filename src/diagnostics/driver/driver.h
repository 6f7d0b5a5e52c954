#pragma once
// The steps a diagnostics workload is made of, run in the real window on the main thread: find
// an editor, wait for a file to load, place the caret and wait for its settled paint, type or
// press a shortcut and measure until it is painted, and capture an editor's final state. Every
// step first checks that the window still has focus and the display and configuration are as
// they were, so that a disturbed run fails instead of reporting skewed numbers.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "diagnostics/driver/probe.h"
#include "editor/editor.h"
#include "framework/app.h"
#include "framework/keymap.h"
#include "syntax/highlighter/layer.h"
#include "text/buffer.h"

namespace orv::workspace {
class Workspace;
}  // namespace orv::workspace

namespace orv::diagnostics::driver {

inline constexpr auto wait_limit = std::chrono::seconds(30);
inline constexpr auto tick_interval = std::chrono::milliseconds(1);

using EditorHandle = framework::Entity<editor::Editor>;

// A window of the run and the workspace that is its root.
struct WindowHandle {
    framework::WindowId id{};
    framework::WeakEntity<workspace::Workspace> workspace;
};

// The window and its workspace while both are still there.
struct Opened {
    framework::Window& window;
    framework::Entity<workspace::Workspace> workspace;
};
[[nodiscard]] Result<Opened> open_window(const WindowHandle& handle, framework::App& app);

struct Conditions {
    float window_width = 0;
    float window_height = 0;
    float scale_factor = 0;
    std::string requested_font_family;
    std::string font_family;
    float font_size = 0;
    bool soft_wrap = false;
    bool hot_exit = false;
    friend bool operator==(const Conditions&, const Conditions&) = default;
};
nlohmann::ordered_json to_json(const Conditions& conditions);

struct Sample {
    std::string operation;
    std::uint64_t revision = 0;
    double dispatch_ms = 0;
    double input_to_paint_ms = 0;
    double syntax_ready_observed_ms = 0;
    double input_to_settled_paint_ms = 0;
    std::uint64_t pending_snapshots = 0;
    std::uint64_t pending_deltas = 0;
    std::uint64_t inputs_with_pending_syntax = 0;
    std::uint64_t input_count = 0;
    bool competing_load_pending = false;
    std::uint64_t first_line = 0;
    friend bool operator==(const Sample&, const Sample&) = default;
};
nlohmann::ordered_json to_json(const Sample& sample);

struct HighlightSample {
    ByteRange range;
    std::vector<syntax::HighlightSpan> spans;
};

// An editor's final state, checked later against a fresh parse of the same text.
struct Snapshot {
    text::Buffer buffer;
    std::vector<HighlightSample> highlights;
    std::string expected_text;
    syntax::highlighter::TreePtr tree;
    syntax::LanguageId language{};
};

struct Dispatched {
    std::uint64_t pending_snapshots = 0;
    std::uint64_t pending_deltas = 0;
    std::uint64_t revision = 0;
    std::uint64_t input_count = 0;
    std::uint64_t inputs_with_pending_syntax = 0;
    Instant started;
    framework::Clock::duration dispatch{};
};

// Milliseconds from `start` to `at`, 0 when `at` lies before it.
double milliseconds_since(Instant start, Instant at);

[[nodiscard]] framework::Task<void> tick(framework::App& app);

// ---- the waits every step is built from ----

template <class T>
using State = std::shared_ptr<framework::detail::TaskState<T>>;

template <class T>
State<T> new_state(framework::App& app)
{
    return std::make_shared<framework::detail::TaskState<T>>(app.dispatcher());
}

template <class T>
framework::Task<T> ready(T value, framework::App& app)
{
    auto state = new_state<T>(app);
    state->complete(std::move(value));
    return framework::Task<T>(std::move(state));
}

// One look at the window: a result ends the wait, nothing asks for another look a tick later.
template <class T>
using Attempt = std::function<std::optional<Result<T>>(framework::App&)>;

template <class T>
struct Poll {
    State<Result<T>> state;
    Attempt<T> attempt;
    framework::Task<void> next;
};

template <class T>
void look(const std::shared_ptr<Poll<T>>& poll, framework::App& app)
{
    if (poll->state->cancelled())
        return;
    if (auto result = poll->attempt(app)) {
        poll->state->complete(std::move(*result));
        return;
    }
    poll->next = tick(app).then(app, [poll](framework::App& a) { look(poll, a); });
}

// The first look happens at once, without a tick.
template <class T>
framework::Task<Result<T>> poll_until(Attempt<T> attempt, framework::App& app)
{
    auto poll = std::make_shared<Poll<T>>(Poll<T>{new_state<Result<T>>(app), std::move(attempt), {}});
    look(poll, app);
    return framework::Task<Result<T>>(poll->state);
}

[[nodiscard]] Result<Conditions> conditions(framework::Window& window, framework::App& app);
[[nodiscard]] Result<void> check(framework::Window& window, framework::App& app, const Conditions& expected);

// The first editor tab, pane by pane in layout order, whose buffer has exactly this path.
[[nodiscard]] Result<std::optional<EditorHandle>> editor_for(const WindowHandle& window,
                                                             const std::filesystem::path& path, framework::App& app);
// The editor's next paint starts a new ring.
void clear_paints(framework::EntityId editor, framework::App& app);
// "cmd-" and the key, read for the application's key platform.
[[nodiscard]] Result<framework::Keystroke> shortcut(std::string_view key, framework::App& app);

[[nodiscard]] framework::Task<Result<EditorHandle>> loaded(WindowHandle window, Conditions expected,
                                                           std::filesystem::path path, framework::App& app);
[[nodiscard]] framework::Task<Result<void>> positioned(WindowHandle window, Conditions expected, EditorHandle editor,
                                                       std::uint64_t offset, framework::App& app);
[[nodiscard]] Result<Dispatched> dispatch_change(std::string_view operation, std::string_view text,
                                                 std::uint64_t cursor, const EditorHandle& editor,
                                                 framework::Window& window, framework::App& app);
[[nodiscard]] framework::Task<Result<Sample>> painted(WindowHandle window, Conditions expected, EditorHandle editor,
                                                      std::uint64_t revision, Instant start, framework::App& app);
[[nodiscard]] framework::Task<Result<Sample>> measured_input(WindowHandle window, Conditions expected,
                                                             EditorHandle editor, std::string operation,
                                                             std::string text, std::uint64_t cursor,
                                                             framework::App& app);
[[nodiscard]] Result<Snapshot> capture(const WindowHandle& window, const EditorHandle& editor,
                                       std::string expected_text, std::uint64_t cursor, framework::App& app);

}  // namespace orv::diagnostics::driver
