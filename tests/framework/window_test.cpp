/*
 * Runs views in a headless App and checks what the window draws, where it sends input and which
 * state it keeps between frames. A test makes a view entity, opens a window whose builder returns
 * it, then simulates input or updates the entity and notifies it. Redraws, focus reports and
 * closing happen on a later turn, so `run_until_parked` has to come between such a change and the
 * check of its effect. Results are read from element records and bounds, from the scene or pixels,
 * and from logs that listeners append to the view. Views that make focus handles do so in their
 * first render, so the window must be open before a test reads them.
 */
#include "framework/window.h"

#include <filesystem>
#include <functional>
#include <map>

#include <gtest/gtest.h>

#include "framework/rich_text.h"
#include "framework/test_app.h"
#include "framework/test_views.h"

using namespace orv::framework;
using namespace std::chrono_literals;

namespace {

// Adjacent literals are joined into one string, so the space that separates two attributes has to
// stand at the end of the first piece.
constexpr std::string_view circle_svg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><circle cx="12" cy="12" r="9" fill="none" )"
    R"(stroke="black" stroke-width="2"/><path d="M12 7v5l3 3" stroke="black" stroke-width="2" fill="none"/></svg>)";

// Serves files from a map that tests fill and change directly. What `load` returns points into the
// map's strings, so it is valid until that entry is changed or removed; adding other entries does
// not move it.
class MemoryAssets final : public AssetSource {
public:
    // `std::less<>` lets `load` look a path up by `string_view` without building a string first.
    std::map<std::string, std::string, std::less<>> files;
    std::optional<std::span<const std::byte>> load(std::string_view path) const override
    {
        const auto found = files.find(path);
        if (found == files.end())
            return std::nullopt;
        return std::as_bytes(std::span(found->second.data(), found->second.size()));
    }
    std::vector<std::string> list(std::string_view prefix) const override
    {
        // The paths come out sorted, since they follow the order of the map. An empty prefix
        // matches every path.
        std::vector<std::string> paths;
        for (const auto& [path, data] : files) {
            if (path.starts_with(prefix))
                paths.push_back(path);
        }
        return paths;
    }
};

struct Demo {
    // Held by the view and not by the list element, which is built anew in each render and could
    // not remember the offset.
    ScrollHandle list_scroll = make_scroll_handle();
    // Counts the rows built over all frames and is not reset, so it tells about the first frame
    // only if read before anything else draws.
    std::size_t rows_built = 0;

    Div render(Window&, Context<Demo>&)
    {
        const auto panel = Color::rgb(0xf4f4f5);
        return div()
            .id("root")
            .size_full()
            .bg(Color::rgb(0xffffff))
            .text_color(Color::rgb(0x18181b))
            .font_family({"Inter", "DejaVu Sans"})
            .text_size(px(14))
            .padding(px(16))
            .gap(px(12))
            .child(div()
                       .id("toolbar")
                       .flex_row()
                       .h(px(40))
                       .gap(px(8))
                       .items(Align::Center)
                       .padding(px(8))
                       .bg(panel)
                       .rounded(6)
                       .child(svg("icons/clock.svg").size(px(20)).color(Color::rgb(0x2563eb)))
                       .child(div()
                                  .id("button")
                                  .padding_x(px(12))
                                  .padding_y(px(6))
                                  .rounded(4)
                                  .bg(Color::rgb(0xe4e4e7))
                                  .hover([](Style& s) { s.background = Color::rgb(0x93c5fd); })
                                  .tooltip("Runs the thing")
                                  .child(text("Hover me")))
                       .child(div().id("title").w(px(150)).truncate().child(
                           text("A title far too long to fit in its box"))))
            .child(div()
                       .id("body")
                       .flex_row()
                       .flex_1()
                       .gap(px(12))
                       .child(div()
                                  .id("sidebar")
                                  .w(px(160))
                                  .padding(px(8))
                                  .gap(px(4))
                                  .bg(panel)
                                  .border(1, Color::rgb(0xd4d4d8))
                                  .rounded(6)
                                  .child(text("Files"))
                                  .child(text("src/main.cpp"))
                                  .child(text("README.md")))
                       .child(div()
                                  .id("content")
                                  .flex_1()
                                  .border(1, Color::rgb(0xd4d4d8))
                                  .rounded(6)
                                  .overflow_hidden()
                                  .child(uniform_list("rows", 100'000,
                                                      [this](std::size_t first, std::size_t last, Window&, App&) {
                                                          std::vector<AnyElement> rows;
                                                          // `last` is excluded. The list asks for the range it
                                                          // needs, and counting here shows how much of the
                                                          // 100,000 rows was built.
                                                          for (auto i = first; i < last; ++i) {
                                                              ++rows_built;
                                                              rows.push_back(into_any(
                                                                  div()
                                                                      .flex_row()
                                                                      .padding_x(px(8))
                                                                      .h(px(24))
                                                                      .items(Align::Center)
                                                                      .bg(i % 2 ? Color::rgb(0xfafafa)
                                                                                : Color::rgb(0xffffff))
                                                                      .child(text("Row " + std::to_string(i)))));
                                                          }
                                                          return rows;
                                                      })
                                             .track_scroll(list_scroll)
                                             .size_full())));
    }
};

struct Counter {
    int value = 0;
    int renders = 0;
    Div render(Window&, Context<Counter>&)
    {
        // Counts renders, which is how the tests tell whether a notification led to a frame.
        ++renders;
        return div().id("counter").size_full().child(text(std::to_string(value)));
    }
};

}  // namespace

TEST(Window, DemoViewRendersHeadlessToPng)
{
    TestApp app;
    auto assets = std::make_shared<MemoryAssets>();
    assets->files["icons/clock.svg"] = std::string(circle_svg);
    app.test_platform().set_asset_source(assets);
    auto demo = app.new_entity<Demo>([](auto&) { return Demo{}; });
    auto& window = app.open_test_window({800, 500}, [&](Window&, App&) { return AnyView(demo); });

    // The 16 px padding leaves 768 of 800 px in width. The 40 px toolbar and the 12 px gap put the
    // body at 16 + 40 + 12 = 68, leaving 500 - 68 - 16 = 416 in height. The content starts at 16 +
    // 160 + 12 = 188, and its 1 px border moves the list to 189,69 and takes 2 px from both its
    // sizes.
    EXPECT_EQ(window.dump_layout("body"), "div#body 16,68 768x416 row\n"
                                          "  div#sidebar 16,68 160x416\n"
                                          "  div#content 188,68 596x416\n"
                                          "    list#rows 189,69 594x414\n");
    // Only the visible rows of 100,000 were built: 414 px of 24 px rows, plus the row measured.
    EXPECT_LE(demo.read(app).rows_built, 20u);
    // Called on the spot to find the title's text record, or null. It searches by the start of the
    // text, since the end is cut off. The pointer leads into the window's records, so it is used
    // before the next input causes a new frame.
    const auto* title = [&]() -> const ElementRecord* {
        for (const auto& record : window.elements())
            if (record.kind == "text" && record.text.find("A title") == 0)
                return &record;
        return nullptr;
    }();
    ASSERT_NE(title, nullptr);
    EXPECT_TRUE(title->text.ends_with("\u2026")) << title->text;

    // 5000 rows of 24 px, with a negative delta to move down the list, which brings row 5000 to
    // the top.
    app.simulate_scroll(window, "rows", {0, -24 * 5000});
    bool scrolled_row_shown = false;
    for (const auto& record : window.elements())
        scrolled_row_shown = scrolled_row_shown || record.text == "Row 5000";
    EXPECT_TRUE(scrolled_row_shown);

    // Four pixels in from the corner, to be surely inside the button. Its bounds are read from the
    // frame just drawn.
    app.simulate_mouse_move(window,
                            {window.element_bounds("button")->left() + 4, window.element_bounds("button")->top() + 4});
    EXPECT_TRUE(window.was_hovered("button"));
    app.advance_clock(600ms);  // the tooltip shows after the hover delay
    bool tooltip_shown = false;
    for (const auto& record : window.elements())
        tooltip_shown = tooltip_shown || record.text == "Runs the thing";
    EXPECT_TRUE(tooltip_shown);

    // Written to the system's temporary directory. The size check merely rules out an empty or
    // near-empty image; the pixels are not compared.
    const auto png = std::filesystem::temp_directory_path() / "orv-framework-demo.png";
    ASSERT_TRUE(window.save_png(png));
    EXPECT_GT(std::filesystem::file_size(png), 1000u);
}

// Icon masks are reused across frames: a new colour or new bytes at the same path must show.
TEST(Painter, SvgMaskFollowsColourAndSourceAcrossFrames)
{
    TestApp app;
    auto assets = std::make_shared<MemoryAssets>();
    // A reference to the map's own string, so each assignment below changes the bytes served at
    // the same path.
    auto& icon = assets->files["icons/square.svg"];
    icon = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16"><rect width="16" height="16"/></svg>)";
    app.test_platform().set_asset_source(assets);
    // Rasterizes a scene made from scratch, without a window or a view. The icon fills the left
    // 16x16 of a 32x16 picture, so x = 4 and x = 12 probe its two halves and x = 24 the empty
    // background.
    const auto frame = [&](std::uint32_t colour) {
        Scene scene;
        scene.insert(SvgPrimitive{{{0, 0}, {16, 16}}, "icons/square.svg", Color::rgb(colour)}, {{0, 0}, {32, 16}});
        app.test_platform().rasterize(scene, {32, 16}, 1);
    };

    frame(0x336699);
    EXPECT_EQ(app.test_platform().pixel(4, 8), 0x336699u);
    EXPECT_EQ(app.test_platform().pixel(12, 8), 0x336699u);
    EXPECT_EQ(app.test_platform().pixel(24, 8), 0xffffffu);
    frame(0xcc3300);
    EXPECT_EQ(app.test_platform().pixel(4, 8), 0xcc3300u);

    // Now just the right half is filled, while path, size and colour stay as in the frame before.
    // The changed bytes are all that can tell the painter that its mask is out of date.
    icon = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16"><rect x="8" width="8" height="16"/></svg>)";
    frame(0xcc3300);
    EXPECT_EQ(app.test_platform().pixel(4, 8), 0xffffffu);
    EXPECT_EQ(app.test_platform().pixel(12, 8), 0xcc3300u);

    // Bytes that cannot be drawn must leave the place empty and not bring back the mask of the
    // previous icon.
    icon = "not an svg";
    frame(0xcc3300);
    EXPECT_EQ(app.test_platform().pixel(12, 8), 0xffffffu);
}

TEST(Window, RedrawsOnlyWhenAShownEntityNotifies)
{
    TestApp app;
    auto counter = app.new_entity<Counter>([](auto&) { return Counter{}; });
    // An entity of the same type that no window shows, so notifying it must not cost the window a
    // frame.
    auto elsewhere = app.new_entity<Counter>([](auto&) { return Counter{}; });
    auto& window = app.open_test_window({200, 100}, [&](Window&, App&) { return AnyView(counter); });
    ASSERT_EQ(counter.read(app).renders, 1);

    elsewhere.update(app, [](Counter& c, Context<Counter>& cx) {
        ++c.value;
        cx.notify();
    });
    app.run_until_parked();
    EXPECT_EQ(counter.read(app).renders, 1);

    counter.update(app, [](Counter& c, Context<Counter>& cx) {
        c.value = 42;
        cx.notify();
    });
    app.run_until_parked();
    EXPECT_EQ(counter.read(app).renders, 2);
    // The text is the innermost element of the view and so the last one recorded.
    EXPECT_EQ(window.elements().back().text, "42");
}

namespace {

struct Copy : test::NamedAction<Copy, "editor::Copy"> {};
struct Close : test::NamedAction<Close, "pane::CloseTab"> {};
struct Chord : test::NamedAction<Chord, "editor::ToggleComment"> {};
struct MoveDown : test::NamedAction<MoveDown, "editor::MoveDown"> {};
struct SelectNext : test::NamedAction<SelectNext, "picker::SelectNext"> {};

// A pane holding a focusable editor; records what reached whom, in order.
struct Routing {
    std::vector<std::string> log;
    std::optional<FocusHandle> editor_focus;

    Div render(Window& window, Context<Routing>& cx)
    {
        // Made once, so that the focus set by a test still belongs to the editor after the next
        // render.
        if (!editor_focus)
            editor_focus = window.focus_handle();
        // The listeners reach the view through a weak handle, so an element that holds them does
        // not keep its own view alive.
        const auto note = test::log_note(cx);
        // The pane captures Close and the editor also handles it. Capture runs from the outside
        // in, so the pane takes the action first and "editor close" does not appear in the log.
        // Copy has ordinary listeners on both, and there the inner one, the editor, wins.
        return div()
            .id("pane")
            .key_context("Pane")
            .size_full()
            .capture_mouse_down([note](const MouseDownEvent&, Window&, App& app) { note("pane capture", app); })
            .on_mouse_down(MouseButton::Left,
                           [note](const MouseDownEvent&, Window&, App& app) { note("pane bubble", app); })
            .capture_action<Close>([note](const Close&, Window&, App& app) { note("pane close", app); })
            .on_action<Copy>([note](const Copy&, Window&, App& app) { note("pane copy", app); })
            .child(div()
                       .id("editor")
                       .key_context("Editor")
                       .track_focus(*editor_focus)
                       .w(px(100))
                       .h(px(50))
                       .on_mouse_down(MouseButton::Left,
                                      [note](const MouseDownEvent&, Window&, App& app) { note("editor bubble", app); })
                       .on_click([note](const ClickEvent& e, Window&, App& app) {
                           // The count is taken from the press that began the click, so the second
                           // click of a double click logs 2.
                           note("click " + std::to_string(e.down.click_count), app);
                       })
                       .on_action<Copy>([note](const Copy&, Window&, App& app) { note("editor copy", app); })
                       .on_action<Close>([note](const Close&, Window&, App& app) { note("editor close", app); })
                       .on_action<Chord>([note](const Chord&, Window&, App& app) { note("chord", app); })
                       // A single-line field has no line below: it lets the enclosing list move.
                       .on_action<MoveDown>([](const MoveDown&, Window& window, App&) { window.propagate_action(); }))
            .on_action<SelectNext>([note](const SelectNext&, Window&, App& app) { note("list next", app); });
    }
};

// The binding takes over the action. `context` names the key context that has to match on the
// focus path before the binding can run.
KeyBinding binding(const char* keys, std::unique_ptr<Action> action, const char* context)
{
    return *KeyBinding::create(keys, std::move(action), std::string_view(context));
}

}  // namespace

TEST(Window, MouseCaptureThenBubbleAndClickCounts)
{
    TestApp app;
    auto view = app.new_entity<Routing>([](auto&) { return Routing{}; });
    auto& window = app.open_test_window({300, 200}, [&](Window&, App&) { return AnyView(view); });
    // The last argument asks for two clicks. Each one logs the capture of the pane first, then the
    // bubble from the editor out to the pane, and the click itself after the release.
    app.simulate_click(window, "editor", {}, 2);
    EXPECT_EQ(view.read(app).log,
              (std::vector<std::string>{"pane capture", "editor bubble", "pane bubble", "click 1", "pane capture",
                                        "editor bubble", "pane bubble", "click 2"}));
}

TEST(Window, ActionsFollowTheFocusPathAndMultiStrokeWaits)
{
    TestApp app;
    // "secondary-c" stands here twice, alone and as the second stroke of a sequence, and "down" is
    // bound both in the pane and in the editor. The checks below depend on which of them is
    // chosen.
    std::vector<KeyBinding> bindings;
    bindings.push_back(binding("secondary-c", std::make_unique<Copy>(), "Editor"));
    bindings.push_back(binding("secondary-w", std::make_unique<Close>(), "Pane"));
    bindings.push_back(binding("secondary-k secondary-c", std::make_unique<Chord>(), "Editor"));
    bindings.push_back(binding("down", std::make_unique<SelectNext>(), "Pane"));
    bindings.push_back(binding("down", std::make_unique<MoveDown>(), "Editor"));
    app.keymap().replace_all(std::move(bindings));
    auto view = app.new_entity<Routing>([](auto&) { return Routing{}; });
    auto& window = app.open_test_window({300, 200}, [&](Window&, App&) { return AnyView(view); });

    // Unfocused, the path is the root alone: the editor's bindings do not apply.
    app.simulate_keystrokes(window, "secondary-c");
    EXPECT_TRUE(view.read(app).log.empty());

    window.focus(*view.read(app).editor_focus);
    app.run_until_parked();
    // Strokes in one string are separated by spaces and sent in order. No sequence is pending
    // here, so "secondary-c" runs Copy.
    app.simulate_keystrokes(window, "secondary-c secondary-w");
    EXPECT_EQ(view.read(app).log, (std::vector<std::string>{"editor copy", "pane close"}));

    app.simulate_keystrokes(window, "secondary-k");
    // "secondary-k" is the start of a longer binding, so it is held back until the next stroke
    // settles what it means.
    EXPECT_EQ(window.pending_keystrokes().size(), 1u);
    app.simulate_keystrokes(window, "secondary-c");
    // The same stroke that ran Copy above now completes the sequence and runs Chord.
    EXPECT_EQ(view.read(app).log.back(), "chord");
    EXPECT_TRUE(window.pending_keystrokes().empty());

    // The editor declines MoveDown, so the next binding of "down" (the pane's) runs.
    app.simulate_keystrokes(window, "down");
    EXPECT_EQ(view.read(app).log.back(), "list next");

    // A first stroke alone is dropped once the time-out passes.
    app.simulate_keystrokes(window, "secondary-k");
    app.advance_clock(2s);
    EXPECT_TRUE(window.pending_keystrokes().empty());
    // The four entries are "editor copy", "pane close", "chord" and "list next". The stroke that
    // timed out added none, because "secondary-k" has no binding of its own in this keymap.
    EXPECT_EQ(view.read(app).log.size(), 4u);
}

TEST(Window, FocusChangesAreReported)
{
    TestApp app;
    auto view = app.new_entity<Routing>([](auto&) { return Routing{}; });
    auto& window = app.open_test_window({300, 200}, [&](Window&, App&) { return AnyView(view); });
    std::vector<bool> changes;
    // A copy of the handle, independent of the view that tracks it.
    const auto handle = *view.read(app).editor_focus;
    auto subscription =
        window.on_focus_change(handle, [&](bool focused, Window&, App&) { changes.push_back(focused); });
    // Reported on a later turn, so that a view may move focus inside its own update.
    window.focus(handle);
    EXPECT_TRUE(changes.empty());
    app.run_until_parked();
    window.blur();
    app.run_until_parked();
    // Ends the reports, so the focus set after it leaves no third entry in `changes`.
    subscription.reset();
    window.focus(handle);
    app.run_until_parked();
    EXPECT_EQ(changes, (std::vector<bool>{true, false}));
}

namespace {

// A text field over a string that speaks UTF-16 to the window and keeps UTF-8 itself.
class StringInput final : public InputHandler {
public:
    // UTF-8, while the ranges that the window passes in and gets back count UTF-16 units. The
    // conversion takes place at the border of each method below.
    std::string text;
    std::size_t caret = 0;                                      // bytes
    // The start and end of the text being composed, the end excluded; empty when no composition is
    // going on.
    std::optional<std::pair<std::size_t, std::size_t>> marked;  // bytes
    // A log of edits with the byte range each one replaced, which shows how a missing range was
    // resolved.
    std::vector<std::string> calls;

    std::optional<std::pair<std::string, Utf16Range>> text_for_range(Utf16Range range, Window&) override
    {
        // An index inside a surrogate pair goes back to the start of its character. The range
        // returned beside the text is the one really taken and can be wider than the one asked
        // for: {2, 3} after "a" and an emoji becomes {1, 3}.
        const auto start = utf16_to_byte(text, range.start), end = utf16_to_byte(text, range.end);
        return std::pair{text.substr(start, end - start),
                         Utf16Range{byte_to_utf16(text, start), byte_to_utf16(text, end)}};
    }
    std::optional<std::pair<Utf16Range, bool>> selected_range(Window&) override
    {
        // There is no selection in this field: it reports an empty range at the caret.
        const auto at = byte_to_utf16(text, caret);
        return std::pair{Utf16Range{at, at}, false};
    }
    std::optional<Utf16Range> marked_range(Window&) override
    {
        if (!marked)
            return std::nullopt;
        return Utf16Range{byte_to_utf16(text, marked->first), byte_to_utf16(text, marked->second)};
    }
    // Keeps the composed text and merely forgets that it was provisional.
    void unmark_text(Window&) override { marked.reset(); }
    // Commits text: it replaces the range that `bytes` settles on, puts the caret after the
    // inserted text and ends the composition.
    void replace_text_in_range(std::optional<Utf16Range> range, std::string_view inserted, Window&) override
    {
        // Resolved before the edit, while the byte offsets and the mark still fit the old text.
        auto [start, end] = bytes(range);
        text.replace(start, end - start, inserted);
        caret = start + inserted.size();
        marked.reset();
        calls.push_back("commit " + std::to_string(start) + ".." + std::to_string(end) + " " + std::string(inserted));
    }
    // Works as a commit does, but marks the inserted bytes, so that the next call without a range
    // replaces them. The selection inside the composed text is ignored, and the caret goes to its
    // end.
    void replace_and_mark_text_in_range(std::optional<Utf16Range> range, std::string_view inserted,
                                        std::optional<Utf16Range>, Window&) override
    {
        auto [start, end] = bytes(range);
        text.replace(start, end - start, inserted);
        caret = start + inserted.size();
        marked = std::pair{start, start + inserted.size()};
        calls.push_back("compose " + std::to_string(start) + ".." + std::to_string(end) + " " + std::string(inserted));
    }
    // A fixed rectangle, whatever the range is: the field lays out no text that it could measure.
    std::optional<Bounds> bounds_for_range(Utf16Range, Window&) override { return Bounds{{10, 10}, {2, 16}}; }
    std::optional<std::size_t> character_index_for_point(Point, Window&) override { return std::nullopt; }

private:
    // Settles which bytes an edit replaces: the given range, or else the marked text, or else
    // nothing, as an empty range at the caret. The second choice is what makes one composition
    // step replace the one before it.
    std::pair<std::size_t, std::size_t> bytes(std::optional<Utf16Range> range) const
    {
        if (range)
            return {utf16_to_byte(text, range->start), utf16_to_byte(text, range->end)};
        if (marked)
            return *marked;
        return {caret, caret};
    }
};

struct Field {
    // Shared between the view, which hands it to the window in each render, and the test, which
    // reads the text from it.
    std::shared_ptr<StringInput> input = std::make_shared<StringInput>();
    std::optional<FocusHandle> focus;
    Div render(Window& window, Context<Field>&)
    {
        // The focus is set in the first render only; set in each one, it would undo a later move
        // of the focus.
        if (!focus) {
            focus = window.focus_handle();
            window.focus(*focus);
        }
        // Registered again in each render, beside the element that tracks the same handle.
        window.handle_input(*focus, input);
        return div().id("field").track_focus(*focus).size_full();
    }
};

// Two fields, the first focused; `on_key` sees each key that reaches their parent, with the
// second field's focus handle.
struct TwoFields {
    // Has to be set before a key arrives, since the listener calls it without a check.
    std::function<void(std::string_view key, Window& window, const FocusHandle& second)> on_key;
    std::shared_ptr<StringInput> first = std::make_shared<StringInput>();
    std::shared_ptr<StringInput> second = std::make_shared<StringInput>();
    std::optional<FocusHandle> first_focus, second_focus;
    Div render(Window& window, Context<TwoFields>&)
    {
        if (!first_focus) {
            first_focus = window.focus_handle();
            second_focus = window.focus_handle();
            window.focus(*first_focus);
        }
        // Both fields are registered whichever has the focus, so the second one can take text as
        // soon as the focus moves, without waiting for another render.
        window.handle_input(*first_focus, first);
        window.handle_input(*second_focus, second);
        return div()
            .id("pair")
            .size_full()
            .on_key_down([on_key = on_key, focus = *second_focus](const KeyDownEvent& event, Window& window, App&) {
                // The callback and the second field's handle were copied into the listener, so it
                // needs nothing from the view when a key arrives.
                on_key(event.keystroke.key, window, focus);
            })
            .child(div().id("first").track_focus(*first_focus).h(px(20)))
            .child(div().id("second").track_focus(*second_focus).h(px(20)));
    }
};

// A stroke without typed text, such as "tab", leaves `key_char` unset and so inserts nothing.
Keystroke key_named(std::string key, std::string typed = {})
{
    Keystroke stroke;
    stroke.key = std::move(key);
    if (!typed.empty())
        stroke.key_char = std::move(typed);
    return stroke;
}

}  // namespace

TEST(Window, CompositionThenCommitAroundAnAstralCharacter)
{
    TestApp app;
    auto field = app.new_entity<Field>([](auto&) { return Field{}; });
    auto& window = app.open_test_window({200, 50}, [&](Window&, App&) { return AnyView(field); });
    // The view's shared pointer keeps the object alive, and the reference sees each edit as it is
    // made.
    auto& input = *field.read(app).input;
    app.simulate_typing(window, "a\U0001F600");
    EXPECT_EQ(input.text, "a\U0001F600");
    // One byte for "a" and four for the emoji.
    EXPECT_EQ(input.caret, 5u);

    // Compose two characters after the emoji (UTF-16 index 3 is byte 5), then commit them.
    app.simulate_input(window, ImeComposeEvent{"ni", std::nullopt, std::pair<std::size_t, std::size_t>{2, 2}});
    // No range is given, so this replaces the marked "ni" at bytes 5 to 7 and the mark grows to 5
    // to 8.
    app.simulate_input(window, ImeComposeEvent{"nih", std::nullopt, std::nullopt});
    ASSERT_TRUE(input.marked_range(window));
    // Bytes 5 to 8 in UTF-16: "a" is one unit, the emoji two and the three letters one apiece, so
    // the mark runs from 3 to 6.
    EXPECT_EQ(*input.marked_range(window), (Utf16Range{3, 6}));
    // The commit has no range either and takes the marked bytes 5 to 8. The two characters take
    // the place of "nih", and the mark is gone.
    app.simulate_input(window, ImeCommitEvent{"你好", std::nullopt});
    EXPECT_EQ(input.text, "a\U0001F600你好");
    EXPECT_FALSE(input.marked);
    // The ranges tell the story: the typed characters go in at the caret, the first composition
    // too, and each later step covers exactly what the step before had marked.
    EXPECT_EQ(input.calls, (std::vector<std::string>{"commit 0..0 a", "commit 1..1 \U0001F600", "compose 5..5 ni",
                                                     "compose 5..7 nih", "commit 5..8 你好"}));

    // A UTF-16 index inside the surrogate pair maps to the start of the emoji.
    EXPECT_EQ(utf16_to_byte(input.text, 2), 1u);
    // Index 2 lies in the middle of the emoji, so the range starts at 1 and the emoji comes back
    // whole.
    EXPECT_EQ(input.text_for_range({2, 3}, window)->second, (Utf16Range{1, 3}));
}

TEST(Window, KeysAfterAFocusMoveReachTheNewlyFocusedFieldBeforeTheNextFrame)
{
    // Tab moves the focus to the second field. Keys that arrive together (no frame between them)
    // must type where the focus now is, not into the field the last frame drew focused.
    TestApp app;
    // The view's key callback moves the focus while the first key is still being handled.
    auto pair = app.new_entity<TwoFields>([](auto&) {
        return TwoFields{[](std::string_view key, Window& window, const FocusHandle& second) {
            if (key == "tab")
                window.focus(second);
        }};
    });
    auto& window = app.open_test_window({200, 50}, [&](Window&, App&) { return AnyView(pair); });
    // Both keys are dispatched without running the app in between, so the second one arrives
    // before the window could draw the new focus.
    window.dispatch_input(KeyDownEvent{key_named("tab"), false});
    window.dispatch_input(KeyDownEvent{key_named("x", "x"), false});
    app.run_until_parked();
    EXPECT_EQ(pair.read(app).first->text, "");
    EXPECT_EQ(pair.read(app).second->text, "x");
}

TEST(Window, FocusOnAnElementTheFrameNoLongerShowsGoesWhereTheFallbackPutsIt)
{
    // Escape moves the focus to an element that is never drawn, as closing the last tab of a pane
    // does before the pane goes. The key that follows, before any frame, must type where the
    // fallback put the focus.
    TestApp app;
    auto pair = app.new_entity<TwoFields>([](auto&) {
        return TwoFields{[](std::string_view key, Window& window, const FocusHandle&) {
            // A handle made on the spot that no element tracks, so the focus points at something
            // that is not in the frame.
            if (key == "escape")
                window.focus(window.focus_handle());
        }};
    });
    auto& window = app.open_test_window({200, 50}, [&](Window&, App&) { return AnyView(pair); });
    int asked = 0;
    // The fallback puts the focus on the second field and counts how often it is asked.
    window.set_focus_fallback([&](Window& shown, App& a) {
        ++asked;
        shown.focus(*pair.read(a).second_focus);
    });
    app.run_until_parked();
    // Opening the window and focusing a field that is shown gives no reason to ask.
    EXPECT_EQ(asked, 0);
    window.dispatch_input(KeyDownEvent{key_named("escape"), false});
    window.dispatch_input(KeyDownEvent{key_named("x", "x"), false});
    app.run_until_parked();
    // Once for the whole sequence: the key that found no focused element has settled the focus,
    // and the frame after it does not ask again.
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(window.is_focused(*pair.read(app).second_focus));
    EXPECT_EQ(pair.read(app).first->text, "");
    EXPECT_EQ(pair.read(app).second->text, "x");
}

TEST(Window, DragPayloadDropsOnAnotherElement)
{
    // The source offers a `std::string`, and the target listens for a drop of that same type; the
    // payload arrives by reference in its listener.
    struct Tabs {
        std::vector<std::string> dropped;
        Div render(Window&, Context<Tabs>& cx)
        {
            return div()
                .id("strip")
                .flex_row()
                .gap(px(10))
                .child(div().id("tab-a").w(px(50)).h(px(20)).on_drag(std::string("tab-a")))
                .child(div().id("tab-b").w(px(50)).h(px(20)).on_drop<std::string>(
                    [self = cx.weak_entity()](const std::string& payload, Window&, App& app) {
                        // The view is updated through a weak handle, as the listener belongs to an
                        // element and not to the view.
                        self.update(app, [&](Tabs& tabs, auto&) { tabs.dropped.push_back(payload + " on tab-b"); });
                    }));
        }
    };
    TestApp app;
    auto tabs = app.new_entity<Tabs>([](auto&) { return Tabs{}; });
    auto& window = app.open_test_window({200, 40}, [&](Window&, App&) { return AnyView(tabs); });
    app.simulate_drag(window, "tab-a", "tab-b");
    EXPECT_EQ(tabs.read(app).dropped, std::vector<std::string>{"tab-a on tab-b"});
    // The drop ends the drag, so nothing is left that a later release could drop again.
    EXPECT_FALSE(window.has_active_drag());
}

TEST(Window, DragPreviewFollowsThePointerUntilTheDrop)
{
    struct Strip {
        Div render(Window&, Context<Strip>&)
        {
            // The payload is the number 1, and the second argument of `on_drag` builds the
            // preview. With 50 px tabs and a gap of 40, the second tab spans x from 90 to 140.
            return div()
                .id("strip")
                .flex_row()
                .gap(px(40))
                .child(div().id("tab-a").w(px(50)).h(px(20)).on_drag(
                    1, [](Window&, App&) { return into_any(div().id("preview").w(px(30)).h(px(10))); }))
                .child(div().id("tab-b").w(px(50)).h(px(20)).on_drop<int>([](const int&, Window&, App&) {}));
        }
    };
    TestApp app;
    auto strip = app.new_entity<Strip>([](auto&) { return Strip{}; });
    auto& window = app.open_test_window({300, 60}, [&](Window&, App&) { return AnyView(strip); });
    const auto from = *window.element_bounds("tab-a");
    app.simulate_mouse_move(window, from.centre());
    // A bare press: it may still turn into a click, so no drag is shown yet.
    app.simulate_input(window, MouseDownEvent{from.centre(), MouseButton::Left, {}, 1});
    app.run_until_parked();
    EXPECT_FALSE(window.element_bounds("preview")) << "no preview before the pointer moves";
    // The first move with the button held starts the drag. The point is over the second tab, so
    // the release at the same place is a drop on it.
    app.simulate_mouse_move(window, {120, 10}, MouseButton::Left);
    app.run_until_parked();
    ASSERT_TRUE(window.element_bounds("preview"));
    // The preview stands 8 px to the right of the pointer and 8 px below it: 120 + 8 and 10 + 8.
    EXPECT_EQ(window.element_bounds("preview")->origin, (Point{128, 18}));
    app.simulate_input(window, MouseUpEvent{{120, 10}, MouseButton::Left, {}, 1});
    app.run_until_parked();
    EXPECT_FALSE(window.element_bounds("preview"));
}

TEST(Window, BoundsListenerSeesTheLaidOutBounds)
{
    struct Row {
        // Shared with the listener, so that the element can write the bounds without an update of
        // the view, and empty until a layout has been done.
        std::shared_ptr<std::optional<Bounds>> seen = std::make_shared<std::optional<Bounds>>();
        Div render(Window&, Context<Row>&)
        {
            return div()
                .id("row")
                .flex_row()
                .on_bounds([seen = seen](Bounds bounds) { *seen = bounds; })
                .child(div().id("cell").w(px(50)).h(px(20)));
        }
    };
    TestApp app;
    auto row = app.new_entity<Row>([](auto&) { return Row{}; });
    auto& window = app.open_test_window({200, 40}, [&](Window&, App&) { return AnyView(row); });
    // The outer `*` follows the shared pointer; what is tested is whether the optional inside it
    // was filled while the first frame was drawn.
    ASSERT_TRUE(*row.read(app).seen);
    EXPECT_EQ(**row.read(app).seen, *window.element_bounds("row"));
}

TEST(Window, ChildrenPrepaintedHookSeesEveryChildAfterItsOwnPrepaint)
{
    struct Row {
        // Both listeners append to this one list, so their order can be read from it.
        std::shared_ptr<std::vector<std::string>> seen = std::make_shared<std::vector<std::string>>();
        Div render(Window&, Context<Row>&)
        {
            return div()
                .id("row")
                .flex_row()
                .on_children_prepainted([seen = seen](std::span<const Bounds> children) {
                    // Gets the bounds of all children in a single call, in the order they were
                    // added.
                    for (const auto& child : children)
                        seen->push_back("child " + std::to_string(static_cast<int>(child.size.width)));
                })
                .child(div().id("a").w(px(50)).h(px(20)).on_bounds([seen = seen](Bounds) { seen->push_back("a"); }))
                .child(div().id("b").w(px(70)).h(px(20)));
        }
    };
    TestApp app;
    auto row = app.new_entity<Row>([](auto&) { return Row{}; });
    app.open_test_window({200, 40}, [&](Window&, App&) { return AnyView(row); });
    // "a" comes first: the child's own bounds listener has run before the parent's hook reports on
    // the children.
    EXPECT_EQ(*row.read(app).seen, (std::vector<std::string>{"a", "child 50", "child 70"}));
}

TEST(Window, CloseButtonAsksTheWindowAndTitleBarDoubleClickMaximises)
{
    struct Blank {
        Div render(Window&, Context<Blank>&) { return div(); }
    };
    TestApp app;
    auto blank = app.new_entity<Blank>([](auto&) { return Blank{}; });
    auto& window = app.open_test_window({200, 40}, [&](Window&, App&) { return AnyView(blank); });
    // The platform's side of the one open window. Requests made here arrive in the way that the
    // desktop's close button would send them.
    auto& platform_window = *app.test_platform().windows().front();

    // Two double clicks in a row: the first maximises the window, the second restores it.
    window.title_bar_double_click();
    EXPECT_TRUE(platform_window.maximized());
    window.title_bar_double_click();
    EXPECT_FALSE(platform_window.maximized());

    int asked = 0;
    bool allow = false;
    // The comma operator counts the question and then returns `allow`, so one expression both
    // records and answers.
    window.set_should_close([&] { return ++asked, allow; });
    // A refusal is passed back to the platform, and the window is still open after the next turn.
    EXPECT_FALSE(platform_window.request_close());
    app.run_until_parked();
    EXPECT_EQ(app.windows().size(), 1u);
    allow = true;
    EXPECT_TRUE(platform_window.request_close());
    app.run_until_parked();
    // One question for each request: the actual closing does not ask a second time.
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(app.windows().empty());
}

TEST(Platform, ServicesThroughTheHeadlessFakes)
{
    TestApp app;
    // The scheme decides. Refused addresses do not reach the platform, and the accepted one is
    // compared without regard to case but handed on as it was written.
    EXPECT_FALSE(app.open_url("javascript:alert(1)"));
    EXPECT_FALSE(app.open_url("ftp://example.org/x"));
    EXPECT_TRUE(app.open_url("HTTPS://example.org/pr/1"));
    EXPECT_EQ(app.test_platform().opened_urls(), std::vector<std::string>{"HTTPS://example.org/pr/1"});

    // Two strings travel together here, the text and a second one beside it, and both must come
    // back unchanged.
    app.platform()->write_to_clipboard({"two\nlines\n", "orv:lines"});
    EXPECT_EQ(app.platform()->read_from_clipboard(), (ClipboardItem{"two\nlines\n", "orv:lines"}));

    // The answer is set up before the question, since the prompt below is answered by the platform
    // and not by a person.
    app.test_platform().answer_path_prompt(std::vector<std::filesystem::path>{"/tmp/a"});
    // Stays empty until the callback runs, which tells "not answered yet" from an answer.
    std::optional<std::vector<std::filesystem::path>> chosen;
    app.platform()->prompt_for_paths({}, [&](auto paths) { chosen = std::move(paths); });
    EXPECT_FALSE(chosen);  // answered on a later turn, as a desktop panel is
    app.run_until_parked();
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->front(), "/tmp/a");
}

TEST(Window, BrokenSequenceRunsWhatItsFirstStrokeBinds)
{
    TestApp app;
    std::vector<KeyBinding> bindings;
    // "secondary-k" is a binding of its own and also the start of a longer one, so the window has
    // to wait before it may run it.
    bindings.push_back(binding("secondary-k", std::make_unique<Copy>(), "Editor"));
    bindings.push_back(binding("secondary-k secondary-u", std::make_unique<Chord>(), "Editor"));
    app.keymap().replace_all(std::move(bindings));
    auto view = app.new_entity<Routing>([](auto&) { return Routing{}; });
    auto& window = app.open_test_window({300, 200}, [&](Window&, App&) { return AnyView(view); });
    window.focus(*view.read(app).editor_focus);
    app.run_until_parked();

    // "secondary-j" does not continue the sequence, so the held stroke runs its own binding. The
    // second stroke has none and adds nothing to the log.
    app.simulate_keystrokes(window, "secondary-k secondary-j");
    EXPECT_EQ(view.read(app).log, std::vector<std::string>{"editor copy"});
    app.simulate_keystrokes(window, "secondary-k");
    app.advance_clock(2s);  // no second stroke: the first one's own binding runs
    EXPECT_EQ(view.read(app).log, (std::vector<std::string>{"editor copy", "editor copy"}));
}

TEST(Window, PressedElementKeepsTheMouseUntilRelease)
{
    struct Splitter {
        std::vector<std::string> log;
        Div render(Window&, Context<Splitter>& cx)
        {
            const auto note = test::log_note(cx);
            // The handle covers the 10x10 px at the top left, so the moves and the release below
            // happen well outside it.
            return div().id("area").size_full().child(
                div()
                    .id("handle")
                    .w(px(10))
                    .h(px(10))
                    .on_mouse_move([note](const MouseMoveEvent& e, Window&, App& app) {
                        note("move " + std::to_string(static_cast<int>(e.position.x)), app);
                    })
                    .on_mouse_up(MouseButton::Left,
                                 [note](const MouseUpEvent&, Window&, App& app) { note("up", app); }));
        }
    };
    TestApp app;
    auto view = app.new_entity<Splitter>([](auto&) { return Splitter{}; });
    auto& window = app.open_test_window({300, 100}, [&](Window&, App&) { return AnyView(view); });
    // The press inside the handle is what ties the mouse to it. The move to 150,50 and the release
    // there still reach its listeners.
    app.simulate_input(window, MouseDownEvent{{5, 5}, MouseButton::Left, {}, 1});
    app.simulate_mouse_move(window, {150, 50}, MouseButton::Left);
    app.simulate_input(window, MouseUpEvent{{150, 50}, MouseButton::Left, {}, 1});
    app.simulate_mouse_move(window, {200, 50});  // released: moves elsewhere are not the handle's
    EXPECT_EQ(view.read(app).log, (std::vector<std::string>{"move 150", "up"}));
}

TEST(Window, NotifyDuringRenderDrawsAgain)
{
    struct Settling {
        int renders = 0;
        Div render(Window&, Context<Settling>& cx)
        {
            // Only the first render notifies; if each one did, every frame would ask for another
            // and the view would not settle.
            if (++renders == 1)
                cx.notify();  // e.g. a measurement that changes state on first layout
            return div().id("settling").size_full();
        }
    };
    TestApp app;
    auto view = app.new_entity<Settling>([](auto&) { return Settling{}; });
    app.open_test_window({100, 100}, [&](Window&, App&) { return AnyView(view); });
    // The notification came while the window was drawing and must not get lost in that frame: a
    // second render follows before the window is handed to the test.
    EXPECT_EQ(view.read(app).renders, 2);
}

// A window calls into the platform that made it until it is destroyed, which a closed window is
// only on the next turn.
TEST(Window, PlatformIsReplacedOnlyOnceNoWindowIsLeft)
{
    struct Empty {
        Div render(Window&, Context<Empty>&) { return div().size_full(); }
    };
    TestApp app;
    auto view = app.new_entity<Empty>([](auto&) { return Empty{}; });
    auto& window = app.open_test_window({100, 100}, [&](Window&, App&) { return AnyView(view); });
    // A death test runs its statement in a child process, so the attempt ends there and the
    // platform of this process is left as it was.
    EXPECT_DEATH(app.set_platform(std::make_unique<platform::TestPlatform>()),
                 "platform replaced while windows are open");

    app.close_window(window.id());
    // The App's list drops the window at once, yet the object lives on until the next turn. The
    // second death check shows that the list alone does not decide whether the platform may be
    // replaced.
    EXPECT_TRUE(app.windows().empty());
    EXPECT_DEATH(app.set_platform(std::make_unique<platform::TestPlatform>()),
                 "platform replaced while windows are open");

    // This turn destroys the closed window, which is also when the platform's own list becomes
    // empty.
    app.run_until_parked();
    EXPECT_TRUE(app.test_platform().windows().empty());
    auto replacement = std::make_unique<platform::TestPlatform>();
    // Taken before the move: afterwards the App owns the platform and this pointer merely observes
    // it.
    const auto* next = replacement.get();
    app.set_platform(std::move(replacement));
    auto& last = app.open_window({}, [&](Window&, App&) { return AnyView(view); });
    EXPECT_EQ(next->windows().size(), 1u);
    app.close_window(last.id());  // and the App ends before that window's turn comes
}
namespace {

// Remembers the clip that prepaint and paint see.
class ClipProbe final : public Element {
public:
    // The probe does not own the vector, which has to outlive the frames that are drawn.
    explicit ClipProbe(std::vector<Bounds>* seen) : m_seen(seen) {}
    LayoutId request_layout(FrameContext& cx) override
    {
        // A fixed size, larger than the clipping box around it in both directions, so the clip
        // cannot be confused with the probe's own bounds.
        m_style.width = m_style.height = px(50);
        m_layout_id = cx.layout_engine().add_leaf(m_style, {});
        return m_layout_id;
    }
    // Prepaint and paint append to the same list, so the entries of a frame stand in the order in
    // which the two were called.
    void prepaint(Bounds, FrameContext& cx) override { m_seen->push_back(cx.clip()); }
    void paint(Bounds, FrameContext& cx) override { m_seen->push_back(cx.clip()); }

private:
    Style m_style;
    std::vector<Bounds>* m_seen;
};

struct ClipNest {
    std::vector<Bounds>* seen;
    Div render(Window&, Context<ClipNest>&)
    {
        // The padding puts the clipping box at 10,10 with a size of 30x40. The 100 px wide child
        // and the 50x50 probe inside it overflow the box, yet the clip has to stay that of the
        // box.
        return div().size_full().padding(px(10)).child(
            div().w(px(30)).h(px(40)).overflow_hidden().child(div().w(px(100)).child(ClipProbe(seen))));
    }
};

TEST(WindowClip, PrepaintSeesTheSameClipAsPaint)
{
    TestApp app;
    std::vector<Bounds> seen;
    app.open_test_window({200, 100}, [&](Window&, App& a) {
        return AnyView(a.new_entity<ClipNest>([&](auto&) { return ClipNest{&seen}; }));
    });
    // At least two entries, as further frames would add more. The first two are prepaint and paint
    // of the first frame.
    ASSERT_GE(seen.size(), 2u);
    const Bounds expected{{10, 10}, {30, 40}};
    EXPECT_EQ(seen[0], expected);
    EXPECT_EQ(seen[1], expected);
}

struct CommandKey {
    // Handed in when the view is made, not created in render as in the other views here, because
    // the builder below has the window at hand.
    FocusHandle focus;
    int quits = 0;
    Div render(Window&, Context<CommandKey>& cx)
    {
        return div().key_context("Root").track_focus(focus).size_full().on_action<Close>(
            [self = cx.weak_entity()](const Close&, Window&, App& app) {
                self.update(app, [](CommandKey& view, auto&) { ++view.quits; });
            });
    }
};

TEST(WindowKeys, TypedKeystrokesFollowTheAppsKeyPlatform)
{
    // A new App for each key platform, so no binding or setting is carried from one round to the
    // next.
    for (const auto platform : {KeyPlatform::Linux, KeyPlatform::MacOS}) {
        TestApp app;
        // Has to name the same platform as the binding made next: "secondary" is resolved once in
        // the binding and once for the typed strokes, and the two must agree.
        app.set_key_platform(platform);
        auto binding = KeyBinding::create("secondary-w", std::make_unique<Close>(), std::nullopt, platform);
        ASSERT_TRUE(binding);
        std::vector<KeyBinding> bindings;
        bindings.push_back(std::move(*binding));
        app.keymap().replace_all(std::move(bindings));
        // Empty until the builder fills it in. The builder makes the entity because its focus
        // handle has to come from the window being opened.
        Entity<CommandKey> view;
        auto& window = app.open_test_window({100, 100}, [&](Window& w, App& a) {
            view = a.new_entity<CommandKey>([&](auto&) { return CommandKey{w.focus_handle()}; });
            return AnyView(view);
        });
        window.focus(view.read(app).focus);
        app.run_until_parked();
        app.simulate_keystrokes(window, "ctrl-w");
        // On Linux "secondary" is Ctrl, so "ctrl-w" closes. On macOS it is Command, so the same
        // stroke matches no binding and the count stays 0.
        EXPECT_EQ(view.read(app).quits, platform == KeyPlatform::Linux ? 1 : 0);
        // A "cmd" stroke means secondary: Ctrl here, Command there.
        app.simulate_keystrokes(window, "cmd-w");
        // Now both platforms run the action: Linux goes from 1 to 2, macOS from 0 to 1.
        EXPECT_EQ(view.read(app).quits, platform == KeyPlatform::Linux ? 2 : 1);
    }
}

}  // namespace

namespace {

struct StepNext : test::NamedAction<StepNext, "editor::FindNext"> {};
struct Confirm : test::NamedAction<Confirm, "editor::Newline"> {};
struct Fallback : test::NamedAction<Fallback, "pane::CloseTab"> {};

// A bar around a field; the field declines StepNext, which belongs to the bar.
struct NestedRouting {
    std::vector<std::string> log;
    std::optional<FocusHandle> field_focus;

    Div render(Window& window, Context<NestedRouting>& cx)
    {
        // Kept between renders, so the focus that the test sets remains on the field.
        if (!field_focus)
            field_focus = window.focus_handle();
        const auto note = test::log_note(cx);
        // The field takes Confirm but passes StepNext on; the bar would take StepNext and
        // Fallback. The log entry therefore shows which binding ran and how far its action had to
        // travel.
        return div()
            .key_context("Bar")
            .size_full()
            .on_action<StepNext>([note](const StepNext&, Window&, App& app) { note("bar next", app); })
            .on_action<Fallback>([note](const Fallback&, Window&, App& app) { note("bar fallback", app); })
            .child(div()
                       .key_context("Field")
                       .track_focus(*field_focus)
                       .size_full()
                       .on_action<StepNext>([](const StepNext&, Window& window, App&) { window.propagate_action(); })
                       .on_action<Confirm>([note](const Confirm&, Window&, App& app) { note("field confirm", app); }));
    }
};

}  // namespace

TEST(Window, DeclinedActionYieldsToEquallySpecificBindingsThenBubbles)
{
    TestApp app;
    std::vector<KeyBinding> bindings;
    // Both "enter" bindings match at the focused field, so they are equally specific and the later
    // one, StepNext, is tried first. The field declines it, and Confirm gets its turn before
    // StepNext may go on to the bar.
    bindings.push_back(binding("enter", std::make_unique<Confirm>(), "Field"));
    bindings.push_back(binding("enter", std::make_unique<StepNext>(), "Bar > Field"));
    // "Bar" matches further out than the field and is less specific than "Bar > Field". If it were
    // tried as soon as the field declined StepNext, the log would read "bar fallback".
    bindings.push_back(binding("shift-enter", std::make_unique<Fallback>(), "Bar"));
    bindings.push_back(binding("shift-enter", std::make_unique<StepNext>(), "Bar > Field"));
    app.keymap().replace_all(std::move(bindings));
    auto view = app.new_entity<NestedRouting>([](auto&) { return NestedRouting{}; });
    auto& window = app.open_test_window({300, 200}, [&](Window&, App&) { return AnyView(view); });
    window.focus(*view.read(app).field_focus);
    app.run_until_parked();

    // The field declines the best binding; the other binding as specific as it runs first.
    app.simulate_keystrokes(window, "enter");
    EXPECT_EQ(view.read(app).log, (std::vector<std::string>{"field confirm"}));

    // Nothing as specific is left: the declined action goes on to the enclosing view, before
    // any less specific binding.
    app.simulate_keystrokes(window, "shift-enter");
    EXPECT_EQ(view.read(app).log, (std::vector<std::string>{"field confirm", "bar next"}));

    // Dispatched by name, a declined action simply goes on outwards.
    EXPECT_TRUE(window.dispatch_action(StepNext{}));
    EXPECT_EQ(view.read(app).log.back(), "bar next");
}

TEST(Window, ListRowsWithHeadingsAreTallerAndFoundByPlace)
{
    // Rows 0 and 3 carry a heading of 20 px above them.
    struct Sectioned {
        ScrollHandle scroll = make_scroll_handle();
        // Collects the indices of the rows built, over all frames, until the test clears it.
        std::vector<std::size_t> built;
        Div render(Window&, Context<Sectioned>& cx)
        {
            // The indices of the taller rows, in ascending order, as the binary search below
            // needs. The list is shared so that the row builder and the list use the same one.
            auto tall = std::make_shared<const std::vector<std::size_t>>(std::vector<std::size_t>{0, 3});
            return div().id("root").size_full().child(
                uniform_list("rows", 8,
                             [self = cx.weak_entity(), tall, &app = cx.app()](std::size_t first, std::size_t last,
                                                                              Window&, App&) {
                                 std::vector<AnyElement> rows;
                                 for (auto i = first; i < last; ++i) {
                                     auto row = div().id("row-" + std::to_string(i)).h(px(28));
                                     // The builder has to add a heading to exactly those rows that
                                     // were announced as tall; otherwise the rows drawn would not
                                     // match the places the list calculates for them.
                                     const bool heading = std::binary_search(tall->begin(), tall->end(), i);
                                     rows.push_back(into_any(
                                         div()
                                             .flex_col()
                                             .w_full()
                                             .child(heading
                                                        ? into_any(div().id("heading-" + std::to_string(i)).h(px(20)))
                                                        : into_any(div()))
                                             .child(std::move(row))));
                                 }
                                 (void)self.update(app, [&](Sectioned& s, auto&) {
                                     // Recorded in one update after the rows are built, through
                                     // the weak handle captured above.
                                     for (auto i = first; i < last; ++i)
                                         s.built.push_back(i);
                                 });
                                 return rows;
                             })
                    .item_height(28)
                    .tall_rows(tall, 20)
                    .padding_y(4)
                    .track_scroll(scroll)
                    .w(px(100))
                    .h(px(100)));
        }
    };
    TestApp app;
    auto view = app.new_entity<Sectioned>([](auto&) { return Sectioned{}; });
    auto& window = app.open_test_window({100, 100}, [&](Window&, App&) { return AnyView(view); });
    // With 4 px of padding, heading 0 starts at 4, row 0 at 4 + 20 = 24 and row 1 at 24 + 28 = 52.
    // Two more rows of 28 lead to heading 3 at 108.
    EXPECT_EQ(window.element_bounds("heading-0")->top(), 4);
    EXPECT_EQ(window.element_bounds("row-0")->top(), 24);
    EXPECT_EQ(window.element_bounds("row-1")->top(), 52);
    EXPECT_EQ(window.element_bounds("heading-3")->top(), 108);
    EXPECT_FALSE(window.element_bounds("row-5").has_value());  // below the fold: not built
    // Eight rows of 28, two headings of 20 and the padding of 4 above and below: 224 + 40 + 8 =
    // 272.
    EXPECT_EQ(view.read(app).scroll->content.height, 8 * 28 + 2 * 20 + 8);

    // Revealing the last row brings its bottom to the list's; the rows built start at the one in view.
    view.update(app, [](Sectioned& s, Context<Sectioned>& cx) {
        // A request that the next layout carries out, so the notify below is needed for it to take
        // effect. Clearing `built` leaves in it just the rows built from here on.
        s.scroll->reveal_item = 7;
        s.built.clear();
        cx.notify();
    });
    app.run_until_parked();
    // The last row ends above the bottom padding, at 272 - 4 = 268. To bring that to the list's
    // height of 100, the offset is 168, which is 4 short of the furthest possible.
    EXPECT_EQ(view.read(app).scroll->offset.y, 168);
    EXPECT_EQ(window.element_bounds("row-7")->bottom(), 100);
    // The sum is -12: row 4 begins above the list's edge and is partly hidden, but it is in view
    // and must be built.
    EXPECT_EQ(window.element_bounds("row-4")->top(), 4 + 4 * 28 + 20 + 20 - 168);
    // Row 3 ends at 156, before the offset of 168, so neither it nor its heading is built any
    // more.
    EXPECT_FALSE(window.element_bounds("heading-3").has_value());
    EXPECT_EQ(view.read(app).built.front(), 4u);
}

TEST(Window, ACentredRevealPutsAHiddenRowMidwayAndLeavesAVisibleOneAlone)
{
    struct Rows {
        ScrollHandle scroll = make_scroll_handle();
        Div render(Window&, Context<Rows>&)
        {
            return div().id("root").size_full().child(
                uniform_list("rows", 50,
                             [](std::size_t first, std::size_t last, Window&, App&) {
                                 std::vector<AnyElement> rows;
                                 for (auto i = first; i < last; ++i)
                                     rows.push_back(into_any(div().id("row-" + std::to_string(i)).h(px(24))));
                                 return rows;
                             })
                    .item_height(24)
                    .track_scroll(scroll)
                    .w(px(100))
                    .h(px(240)));
        }
    };
    TestApp app;
    auto view = app.new_entity<Rows>([](auto&) { return Rows{}; });
    app.open_test_window({100, 240}, [&](Window&, App&) { return AnyView(view); });
    // Asks for a row to be centred, lets the frame happen and returns the offset that results. The
    // offset stays between calls, so each expectation below starts from where the one before it
    // ended.
    const auto reveal = [&](std::size_t row) {
        view.update(app, [&](Rows& s, Context<Rows>& cx) {
            s.scroll->reveal_item = row;
            s.scroll->reveal_strategy = ScrollState::Reveal::Center;
            cx.notify();
        });
        app.run_until_parked();
        return view.read(app).scroll->offset.y;
    };
    // The middle of row 30 is at 30 * 24 + 12 = 732. Less half the list's height of 240, that
    // gives an offset of 612.
    EXPECT_EQ(reveal(30), 30 * 24 + 12 - 120);
    // The list shows 612 to 852 and row 33 spans 792 to 816. Centring it anyway would have moved
    // the list to 684.
    EXPECT_EQ(reveal(33), 30 * 24 + 12 - 120);  // already in view: the list stays
    // Centring row 49 would need an offset of 1068, but the content of 1200 px allows no more than
    // 960.
    EXPECT_EQ(reveal(49), 50 * 24 - 240);       // as far as the content allows
    // For row 1 the sum is negative, 36 - 120, so the list stops at its start.
    EXPECT_EQ(reveal(1), 0);
}

TEST(Window, ADivScrollingSidewaysRevealsAChildByTheLeastScroll)
{
    struct Strip {
        ScrollHandle scroll = make_scroll_handle();
        Div render(Window&, Context<Strip>&)
        {
            std::vector<AnyElement> cells;
            // `flex_none` keeps the cells from shrinking into the 120 px strip: ten of 50 px make
            // 500 px of content, so there is something to scroll.
            for (int i = 0; i < 10; ++i)
                cells.push_back(into_any(div().id("cell-" + std::to_string(i)).w(px(50)).h_full().flex_none()));
            return div().size_full().child(
                div().id("strip").flex_row().w(px(120)).h(px(20)).overflow_x_scroll().track_scroll(scroll).children(
                    std::move(cells)));
        }
    };
    TestApp app;
    auto view = app.new_entity<Strip>([](auto&) { return Strip{}; });
    auto& window = app.open_test_window({200, 20}, [&](Window&, App&) { return AnyView(view); });
    const auto reveal = [&](std::size_t cell) {
        view.update(app, [&](Strip& s, Context<Strip>& cx) {
            s.scroll->reveal_item = cell;
            cx.notify();
        });
        app.run_until_parked();
        // The request is used up by the frame, also when the child does not exist; left in place,
        // it would pull the strip back at a later frame.
        EXPECT_FALSE(view.read(app).scroll->reveal_item);
        return view.read(app).scroll->offset.x;
    };
    // Cell 4 spans 200 to 250, so the least scroll that shows it whole is 130.
    EXPECT_EQ(reveal(4), 250 - 120);  // its right edge at the strip's
    EXPECT_EQ(window.element_bounds("cell-4")->right(), 120);
    // The strip shows 130 to 250 and cell 3 spans 150 to 200, so the offset is left alone.
    EXPECT_EQ(reveal(3), 130);  // already whole in view
    // Cell 1 starts at 50, left of what is shown, so this time the left edges meet.
    EXPECT_EQ(reveal(1), 50);   // its left edge at the strip's
    EXPECT_EQ(reveal(9), 500 - 120);
    EXPECT_EQ(reveal(42), 500 - 120);  // no such child: nothing moves
}

TEST(Window, AKeptScrollOutlivesItsElementOnlyWhileScrolled)
{
    // Strips built afresh each frame, with no view holding their scroll state.
    struct Strips {
        std::vector<std::string> shown;
        Div render(Window& window, Context<Strips>&) const
        {
            std::vector<AnyElement> strips;
            for (const auto& id : shown) {
                std::vector<AnyElement> cells;
                for (int i = 0; i < 10; ++i)
                    cells.push_back(into_any(div().w(px(50)).h_full().flex_none()));
                // The scroll state comes from the window, looked up by the element's id. A strip
                // built again under the same id gets its old offset back, although neither the
                // view nor the old element kept it.
                strips.push_back(into_any(div()
                                              .id(id)
                                              .flex_row()
                                              .w(px(120))
                                              .h(px(20))
                                              .overflow_x_scroll()
                                              .track_scroll(window.kept_scroll(id))
                                              .children(std::move(cells))));
            }
            return div().size_full().flex_col().children(std::move(strips));
        }
    };
    TestApp app;
    auto view = app.new_entity<Strips>([](auto&) { return Strips{{"a", "b"}}; });
    auto& window = app.open_test_window({200, 100}, [&](Window&, App&) { return AnyView(view); });
    // Scrolling by -70 sideways moves the content to the left, which makes the offset 70.
    app.simulate_scroll(window, "a", {-70, 0});
    EXPECT_EQ(window.kept_scroll("a")->offset.x, 70);
    // Replaces the list of strips and draws a frame, so that the window can decide which of the
    // kept states it still needs.
    const auto show = [&](std::vector<std::string> shown) {
        view.update(app, [&](Strips& s, Context<Strips>& cx) {
            s.shown = std::move(shown);
            cx.notify();
        });
        app.run_until_parked();
    };
    show({"a", "b"});  // built again: the offset holds
    EXPECT_EQ(window.kept_scroll("a")->offset.x, 70);
    show({});  // gone for a frame: the scrolled one is kept, the one at its start is not
    show({"a", "b"});
    EXPECT_EQ(window.kept_scroll("a")->offset.x, 70);
    EXPECT_EQ(window.kept_scroll("b")->offset.x, 0);
    // Past the limit of kept scrolled ones, those not drawn go.
    view.update(app, [&](Strips& s, Context<Strips>& cx) {
        s.shown.clear();
        cx.notify();
    });
    app.run_until_parked();
    for (int i = 0; i < 300; ++i)
        window.kept_scroll("far-" + std::to_string(i))->offset.x = 1;
    // Scrolled states count as worth keeping, and 300 of them are now there without an element.
    // This frame draws "b" alone, so the others, "a" among them, may go.
    show({"b"});
    // Asking for "a" again gives a state at the start: the offset of 70 that survived its absence
    // before is no longer there.
    EXPECT_EQ(window.kept_scroll("a")->offset.x, 0);
}

namespace {

struct Blank {
    Div render(Window&, Context<Blank>&) const { return div(); }
};

}  // namespace

TEST(Windows, OneIsActiveAtATimeAndClosingIsObserved)
{
    TestApp app;
    auto view = app.new_entity<Blank>([](auto&) { return Blank{}; });
    const auto build = [&](Window&, App&) { return AnyView(view); };
    WindowOptions focused;
    WindowOptions background;
    // Without this the second window would become active on opening, and the first checks below
    // would not hold.
    background.focus = false;
    auto& first = app.open_window(focused, build);
    auto& second = app.open_window(background, build);
    EXPECT_TRUE(first.is_active());
    EXPECT_FALSE(second.is_active());
    second.activate();
    EXPECT_FALSE(first.is_active());
    EXPECT_TRUE(second.is_active());

    // Each entry pairs the id of the closed window with the number of windows the App lists at the
    // time of the callback.
    std::vector<std::pair<WindowId, std::size_t>> closed;
    app.on_window_closed([&](WindowId id, App& a) { closed.emplace_back(id, a.windows().size()); });
    // Copied first, because the reference to the window is not to be used once the window has been
    // closed.
    const auto first_id = first.id();
    app.close_window(first_id);
    app.run_until_parked();
    // The count is 1, so the closed window has already left the list when the observer is told.
    EXPECT_EQ(closed, (std::vector<std::pair<WindowId, std::size_t>>{{first_id, 1}}));
}

namespace {

struct CentredText {
    Div render(Window&, Context<CentredText>&)
    {
        return div().id("root").size_full().child(
            div().id("box").w(px(300)).text_center().child(text("one\nlonger line")));
    }
};

// Collects where each glyph run starts, in painting order. The view below it paints one run for
// each of its two lines, so an index in the result is also a line number.
std::vector<float> glyph_run_lefts(const Scene& scene)
{
    std::vector<float> out;
    for (const auto& layer : scene.layers())
        for (const auto& item : layer)
            if (const auto* run = std::get_if<GlyphRunPrimitive>(&item.primitive))
                out.push_back(run->origin.x);
    return out;
}

}  // namespace

TEST(Window, CentredTextPlacesEachLineInTheMiddleOfItsBox)
{
    TestApp app;
    auto& window = app.open_test_window({400, 200}, [](Window&, App& a) {
        return AnyView(a.new_entity<CentredText>([](auto&) { return CentredText{}; }));
    });
    app.run_until_parked();
    const auto lefts = glyph_run_lefts(window.scene());
    ASSERT_EQ(lefts.size(), 2u);
    EXPECT_GT(lefts[0], lefts[1]);  // the shorter line starts further in
    EXPECT_GT(lefts[1], 0.f);
    // The box is 300 px wide and starts at 0, so its middle is at 150; a centred line has to start
    // to the left of that.
    EXPECT_LT(lefts[0], 150.f);
}

namespace {

struct Popover {
    std::vector<std::string> log;
    Div render(Window&, Context<Popover>& cx)
    {
        const auto note = test::log_note(cx);
        // Turns the button into text for the log; any button other than left and right reads as
        // "middle".
        const auto button_name = [](MouseButton button) {
            return button == MouseButton::Left ? "left" : button == MouseButton::Right ? "right" : "middle";
        };
        // "other" and "menu" stand side by side, 100 px each, so a point such as 250,150 is
        // outside both but still inside the root.
        return div()
            .id("root")
            .size_full()
            .flex_row()
            .capture_mouse_down([note](const MouseDownEvent&, Window&, App& app) { note("root capture", app); })
            .child(div().id("other").w(px(100)).h(px(50)).on_mouse_down(
                MouseButton::Left, [note](const MouseDownEvent&, Window&, App& app) { note("other", app); }))
            .child(
                div()
                    .id("menu")
                    .w(px(100))
                    .h(px(50))
                    .on_mouse_down_out([note, button_name](const MouseDownEvent& event, Window&, App& app) {
                        // The button is logged because the listener is not tied to one: a press
                        // with any button outside the menu arrives here.
                        note(std::string("out ") + button_name(event.button), app);
                    })
                    .child(div().id("entry").size_full().on_mouse_down(
                        MouseButton::Left, [note](const MouseDownEvent&, Window&, App& app) { note("entry", app); })));
    }
};

}  // namespace

TEST(Window, PressOutsideAnElementReachesItFirstWhateverTheButton)
{
    TestApp app;
    auto view = app.new_entity<Popover>([](auto&) { return Popover{}; });
    auto& window = app.open_test_window({300, 200}, [&](Window&, App&) { return AnyView(view); });
    // The press on "other" lies outside the menu, so the menu hears of it before the root's
    // capture listener and before "other" itself.
    app.simulate_click(window, "other");
    // A right press over empty ground: the menu reports it and the root captures it, while
    // "other", which listens for the left button, is not involved.
    app.simulate_input(window, MouseDownEvent{{250, 150}, MouseButton::Right, {}, 1});
    app.simulate_input(window, MouseUpEvent{{250, 150}, MouseButton::Right, {}, 1});
    // "entry" is inside the menu, so this press is not an outside one, and no third "out" follows.
    app.simulate_click(window, "entry");
    EXPECT_EQ(view.read(app).log, (std::vector<std::string>{"out left", "root capture", "other", "out right",
                                                            "root capture", "root capture", "entry"}));
}

namespace {

// Two texts side by side in a box, the left one with a cursor per index.
struct HeldMoves {
    std::vector<std::string> log;
    Div render(Window&, Context<HeldMoves>& cx)
    {
        const auto note = test::log_note(cx);
        // Within this method the name hides the framework's own `text`. Both texts hold the same
        // six letters, with one cursor for the first three and another for the rest, and log held
        // moves under their own id.
        const auto text = [&](std::string id) {
            return rich_text("abcdef", {})
                .id(id)
                .cursor_by_index(
                    [](std::size_t index) { return index < 3 ? CursorStyle::PointingHand : CursorStyle::IBeam; })
                .on_held_move([note, id](const MouseMoveEvent&, Window&, App& app) { note("over " + id, app); });
        };
        return div().id("root").size_full().flex_row().child(
            div()
                .id("box")
                .w(px(200))
                .h(px(50))
                .flex_row()
                .text_size(px(16))
                .on_mouse_up_out(MouseButton::Left,
                                 [note](const MouseUpEvent&, Window&, App& app) { note("up out", app); })
                .child(div().w(px(100)).child(text("left")))
                .child(div().w(px(100)).child(text("right"))));
    }
};

}  // namespace

TEST(Window, HeldMovesReachTheElementUnderThePointerAndReleasesOutsideReachTheElement)
{
    TestApp app;
    auto view = app.new_entity<HeldMoves>([](auto&) { return HeldMoves{}; });
    auto& window = app.open_test_window({400, 200}, [&](Window&, App&) { return AnyView(view); });
    // Filled from the records by id. The two texts start 100 px apart and share a line.
    Bounds a, b;
    for (const auto& record : window.elements()) {
        if (record.id == "left")
            a = record.bounds;
        if (record.id == "right")
            b = record.bounds;
    }
    // `end_of_a` lies one pixel inside the right end, on the last letter, and the other two points
    // lie on the first letter of their text.
    const Point in_a{a.left() + 1, a.top() + 2}, end_of_a{a.right() - 1, a.top() + 2};
    const Point in_b{b.left() + 2, b.top() + 2};
    // Without a press nothing is held: a plain move is no held move.
    app.simulate_mouse_move(window, in_b);
    // Index 0 is below 3 and gives the hand. The cast to a reference throws if the window is not
    // the test platform's, so no null check is needed.
    EXPECT_EQ(dynamic_cast<platform::TestPlatformWindow&>(window.platform_window()).cursor(),
              CursorStyle::PointingHand);
    app.simulate_mouse_move(window, end_of_a);
    // The last letter has index 5 and gives the text cursor, which shows that the choice follows
    // the index under the pointer within one element.
    EXPECT_EQ(dynamic_cast<platform::TestPlatformWindow&>(window.platform_window()).cursor(), CursorStyle::IBeam);
    app.simulate_input(window, MouseDownEvent{in_a, MouseButton::Left, {}, 1});
    // The press began in the left text, but the held move is reported by the right one. An
    // `on_mouse_move` listener, by contrast, stays with the pressed element, as the splitter's
    // handle does above.
    app.simulate_mouse_move(window, in_b, MouseButton::Left);
    // Over neither text, so this move logs nothing; it takes the pointer out of the 200x50 box
    // before the release.
    app.simulate_mouse_move(window, {300, 150}, MouseButton::Left);
    app.simulate_input(window, MouseUpEvent{{300, 150}, MouseButton::Left, {}, 1});
    // A release inside the box is not one outside it.
    app.simulate_input(window, MouseDownEvent{in_a, MouseButton::Left, {}, 1});
    app.simulate_input(window, MouseUpEvent{in_a, MouseButton::Left, {}, 1});
    // One entry for the held move over the right text and one for the release outside the box. The
    // plain moves, the move over empty ground and the press and release within the box leave no
    // trace.
    EXPECT_EQ(view.read(app).log, (std::vector<std::string>{"over right", "up out"}));
}
