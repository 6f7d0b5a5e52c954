// Key releases on the focus path, the App's keystroke observers and window activation observers.

#include <gtest/gtest.h>

#include "framework/test_app.h"
#include "framework/test_views.h"
#include "framework/window.h"

using namespace orv::framework;

namespace {

// The observer test compares these names as text, for example "b review::PreviewBefore", so a name
// changed here has to be changed there too.
struct Peek : test::NamedAction<Peek, "review::PreviewBefore"> {};
struct Chord : test::NamedAction<Chord, "editor::ToggleComment"> {};
// Its listener below passes the action on and no other listener takes it, so a keystroke bound to
// it counts as having run nothing.
struct Refused : test::NamedAction<Refused, "editor::MoveDown"> {};

// A pane with a focusable field; logs key releases and actions in the order they arrive.
struct Keys {
    std::vector<std::string> log;
    std::optional<FocusHandle> field;
    // Copied into the field's listener while rendering, so a change takes effect only after a
    // notify and the frame that follows.
    bool field_stops_releases = false;

    Div render(Window& window, Context<Keys>& cx)
    {
        // Made in the first render and kept, so later renders track the same handle and the field
        // does not lose its focus when the view is rebuilt.
        if (!field)
            field = window.focus_handle();
        const auto note = test::log_note(cx);
        // Builds a listener that logs under the given label. The pane uses it twice, which tells
        // its capture listener from its bubble listener in the log.
        const auto release = [note](std::string who) {
            return [note, who](const KeyUpEvent& event, Window&, App& app) {
                note(who + " up " + event.keystroke.key + (event.is_repeat ? " repeat" : ""), app);
            };
        };
        return div()
            .id("pane")
            .key_context("Pane")
            .size_full()
            .on_key_up(release("pane bubble"))
            .capture_key_up(release("pane capture"))
            .on_action<Peek>([note](const Peek&, Window&, App& app) { note("peek", app); })
            .on_action<Chord>([note](const Chord&, Window&, App& app) { note("chord", app); })
            .on_action<Refused>([](const Refused&, Window& window, App&) { window.propagate_action(); })
            .child(
                div()
                    .id("field")
                    .key_context("Field")
                    .track_focus(*field)
                    .w(px(100))
                    .h(px(40))
                    .on_key_down([](const KeyDownEvent& event, Window& window, App&) {
                        if (event.keystroke.key == "x")
                            window.stop_propagation();
                    })
                    .on_key_up([note, stops = field_stops_releases](const KeyUpEvent& event, Window& window, App& app) {
                        // Logged before the stop below, so the field shows up in the log even when
                        // it ends the release's way.
                        note("field up " + event.keystroke.key, app);
                        if (stops)
                            window.stop_propagation();
                    }));
    }
};

// `keys` has to parse, because the result is dereferenced at once. The binding applies where
// `context` matches the focus path.
KeyBinding binding(const char* keys, std::unique_ptr<Action> action, const char* context)
{
    return *KeyBinding::create(keys, std::move(action), std::string_view(context));
}

}  // namespace

TEST(WindowKeyRelease, ReachesTheFocusPathCaptureFirstAndStopsWhereAsked)
{
    TestApp app;
    auto view = app.new_entity<Keys>([](auto&) { return Keys{}; });
    auto& window = app.open_test_window({300, 200}, [&](Window&, App&) { return AnyView(view); });
    std::vector<KeyBinding> bindings;
    // "b" is bound on purpose: if a release ran bindings, "peek" would turn up in the log.
    bindings.push_back(binding("b", std::make_unique<Peek>(), "Pane"));
    app.keymap().replace_all(std::move(bindings));

    // The handle exists by now, as opening the window has rendered the view once.
    window.focus(*view.read(app).field);
    app.run_until_parked();
    // A release runs no binding: only the listeners hear it.
    app.simulate_key_releases(window, "b");
    // The last argument marks the release as a repeat. The pane's listeners write that down, the
    // field's does not, so its entry reads the same both times.
    app.simulate_key_releases(window, "b", true);
    EXPECT_EQ(view.read(app).log,
              (std::vector<std::string>{"pane capture up b", "field up b", "pane bubble up b",
                                        "pane capture up b repeat", "field up b", "pane bubble up b repeat"}));

    view.update(app, [](Keys& keys, auto& cx) {
        keys.log.clear();
        keys.field_stops_releases = true;
        cx.notify();
    });
    app.run_until_parked();
    app.simulate_key_releases(window, "b");
    // The pane's capture listener ran before the field stopped the release, so only the pane's
    // bubble entry is missing.
    EXPECT_EQ(view.read(app).log, (std::vector<std::string>{"pane capture up b", "field up b"}));

    // Without focus inside the pane, the path is the window's root alone.
    view.update(app, [](Keys& keys, auto&) { keys.log.clear(); });
    window.blur();
    app.run_until_parked();
    app.simulate_key_releases(window, "b");
    EXPECT_TRUE(view.read(app).log.empty());
}

TEST(KeystrokeObserver, ReportsTheActionEachKeystrokeRanInAnyWindow)
{
    TestApp app;
    auto view = app.new_entity<Keys>([](auto&) { return Keys{}; });
    auto& window = app.open_test_window({300, 200}, [&](Window&, App&) { return AnyView(view); });
    // Shows the same view as the first window, but the field is focused in the first one alone.
    auto& other = app.open_test_window({300, 200}, [&](Window&, App&) { return AnyView(view); });
    std::vector<KeyBinding> bindings;
    bindings.push_back(binding("b", std::make_unique<Peek>(), "Pane"));
    bindings.push_back(binding("secondary-k secondary-c", std::make_unique<Chord>(), "Pane"));
    bindings.push_back(binding("j", std::make_unique<Refused>(), "Pane"));
    app.keymap().replace_all(std::move(bindings));
    window.focus(*view.read(app).field);
    app.run_until_parked();

    std::vector<std::string> seen;
    // The observer gets an event for strokes that ran no action as well; `event.action` is null
    // then and is written as "-". The returned subscription keeps the observer registered.
    auto subscription = app.observe_keystrokes([&](const KeystrokeEvent& event, Window& in, App&) {
        const auto ran = event.action ? std::string(event.action->name()) : std::string("-");
        seen.push_back((&in == &window ? "" : "other ") + event.keystroke.key + " " + ran +
                       (event.is_repeat ? " repeat" : ""));
    });
    app.simulate_keystrokes(window, "b");
    // Sent as a raw key event to set the repeat flag, which the observer must pass on while the
    // binding runs as usual.
    app.simulate_input(window, KeyDownEvent{*Keystroke::parse("b"), true});
    // A declined action ran nothing; a key listener that took the stroke left no action to run.
    app.simulate_keystrokes(window, "j x q secondary-k secondary-c");
    app.simulate_keystrokes(other, "q");
    // "j" is declined, "x" is stopped by the field's key listener and "q" is unbound. "k" opens
    // the two-stroke sequence and so has run nothing yet; "c" completes it and carries the action.
    // The keys are logged without their modifiers.
    EXPECT_EQ(seen, (std::vector<std::string>{"b review::PreviewBefore", "b review::PreviewBefore repeat", "j -", "x -",
                                              "q -", "k -", "c editor::ToggleComment", "other q -"}));
    EXPECT_EQ(view.read(app).log, (std::vector<std::string>{"peek", "peek", "chord"}));

    subscription.reset();
    app.simulate_keystrokes(window, "b");
    EXPECT_EQ(seen.size(), 8u);
}

TEST(WindowActivation, ObserversHearBothWindowsChangeOnALaterTurn)
{
    TestApp app;
    auto view = app.new_entity<Keys>([](auto&) { return Keys{}; });
    const auto build = [&](Window&, App&) { return AnyView(view); };
    WindowOptions background;
    // Opened without taking the activation, so the first window is still the active one when the
    // second is activated below.
    background.focus = false;
    auto& first = app.open_window(WindowOptions{}, build);
    auto& second = app.open_window(background, build);
    std::vector<std::string> changes;
    auto on_first = first.on_activation_change([&](bool active, Window& window, App&) {
        changes.push_back((&window == &first ? "first " : "?? ") + std::to_string(active));
    });
    auto on_second = second.on_activation_change(
        [&](bool active, Window&, App&) { changes.push_back("second " + std::to_string(active)); });

    second.activate();
    EXPECT_TRUE(changes.empty());
    app.run_until_parked();
    // One activation tells both sides: the first window that it lost the state, the second that it
    // gained it.
    EXPECT_EQ(changes, (std::vector<std::string>{"first 0", "second 1"}));

    // Activating the active window changes nothing; a dropped observer hears no more.
    second.activate();
    // Dropped before the next change, so the first window becoming active again goes unrecorded
    // and "second 0" is the sole new entry.
    on_first.reset();
    first.activate();
    app.run_until_parked();
    EXPECT_EQ(changes, (std::vector<std::string>{"first 0", "second 1", "second 0"}));
}
