// The Locations tab over a real folder: debounced resolution in virtual time, rows grouped by
// file, the status and hint lines, walking and opening the list, and how previews are drawn.

#include "workspace/trace_view/trace_view.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "workspace/project_tab_host.h"

namespace orv::workspace::trace_view {
namespace {

namespace fw = orv::framework;
using namespace std::chrono_literals;

// Turns an event into the text that the tests compare with log(). The path is made relative to the
// root, which keeps the temporary folder's name out of the expectations, and the column appears
// only when the event has one: "open src/a.rs:2:5" against "open src/a.rs:2".
std::string describe(const TraceEvent& event, const std::filesystem::path& root)
{
    if (const auto* open = std::get_if<trace_event::OpenLocation>(&event))
        return fmt::format("open {}:{}{}", open->path.lexically_relative(root).string(), open->line,
                           open->column ? fmt::format(":{}", *open->column) : "");
    return "dismiss";
}

// Rows as "file src/a.rs" (with " not found" when unresolved) and "hit 0".
std::vector<std::string> describe(const std::vector<Row>& rows)
{
    // The number after "hit" is the position in the list of locations, not the row, so file rows
    // do not advance it. A row of some other kind makes std::get throw instead of being printed
    // wrongly.
    std::vector<std::string> out;
    for (const auto& row : rows) {
        if (const auto* file = std::get_if<row::File>(&row))
            out.push_back("file " + file->display + (file->resolved ? "" : " not found"));
        else
            out.push_back(fmt::format("hit {}", std::get<row::Hit>(row).index));
    }
    return out;
}

// Drives the tab through its input, the keyboard and a virtual clock. A test adds files, calls
// open, changes the text and lets resolve_pause go by before it looks at rows, selection or log.
// Selections are row numbers that count file rows too, so the first hit is row 1.
class LocationsView : public test::ProjectTabTest<TraceView> {
protected:
    LocationsView() : ProjectTabTest({900, 900}) {}

    // Shows the view with its input focused. Every resolution is noted; without a fake one the
    // project's files are resolved for real, previews unhighlighted.
    void open(Resolver fake = {})
    {
        // The call is noted when the resolver runs, not when the text changes, which lets a test
        // tell a waiting resolution from a finished one.
        auto resolver = [this, fake](const std::filesystem::path& root, std::span<const std::string> list,
                                     std::vector<RawRef> refs) {
            // Built before refs is moved on to the resolver below, since its contents must not be
            // relied on afterwards.
            std::string text;
            for (const auto& ref : refs)
                text += fmt::format("{}{}:{}", text.empty() ? "" : " ", ref.path, ref.line);
            resolved.push_back(text);
            if (fake)
                return fake(root, list, std::move(refs));
            // No home folder is passed, so the results do not depend on the machine that runs the
            // tests.
            return resolve_all(root, list, std::move(refs), ResolveEnvironment{std::nullopt, {}});
        };
        show([&](TraceView::Cx& vcx) { return TraceView::create(dir.path(), files(), *window, vcx, resolver); },
             [](const TraceEvent& event, const std::filesystem::path& root) { return describe(event, root); });
        focus_input();
    }
    void focus_input()
    {
        // The focus change is run to its end before returning, so that the keys a test sends next
        // reach the input.
        window->focus(state().input_focus_handle(app));
        app.run_until_parked();
    }
    // Puts the text in the input and lets its resolution land.
    void paste(std::string_view text)
    {
        with([&](TraceView& view, auto& cx) { view.set_text(text, cx); });
        // Resolution does not start before the pause is over. Moving the clock releases it, and
        // running until parked finishes the work and applies the result.
        app.advance_clock(resolve_pause);
        app.run_until_parked();
    }
    std::vector<std::string> rows() const { return describe(state().rows()); }

    // Another name for the same vector as noted. It has one entry per resolver call, with that
    // call's references joined by spaces, so its size is the number of calls.
    std::vector<std::string>& resolved = noted;
};

TEST_F(LocationsView, AReferenceTypedKeyByKeyResolvesOnceAfterTheLastKey)
{
    add("a.rs", "one\ntwo\n");
    open();
    for (const char key : std::string_view("a.rs:12")) {
        app.simulate_typing(*window, std::string(1, key));
        // The gap must stay shorter than resolve_pause. Otherwise a prefix that already parses,
        // such as a.rs:1, would be resolved by itself.
        app.advance_clock(40ms);
    }
    EXPECT_TRUE(resolved.empty());
    // The view counts as resolving from the edit on, while it is still waiting and the resolver
    // has not been called.
    EXPECT_TRUE(state().resolving());
    app.run_until_parked();
    EXPECT_TRUE(shows_text("Resolving…"));
    // The loop already moved the clock 40 ms past the last key, so this stops 1 ms short of the
    // pause. The single millisecond after it completes the wait.
    app.advance_clock(resolve_pause - 40ms - 1ms);
    EXPECT_TRUE(resolved.empty());
    app.advance_clock(1ms);
    app.run_until_parked();
    EXPECT_EQ(resolved, (std::vector<std::string>{"a.rs:12"}));
    EXPECT_FALSE(state().resolving());
    EXPECT_EQ(rows(), (std::vector<std::string>{"file a.rs", "hit 0"}));
}

TEST_F(LocationsView, AResultOvertakenByAnEditIsDropped)
{
    add("a.rs", "one\ntwo\nthree\n");
    open();
    // Keeps background jobs in their queue, so the test decides when the resolver runs and can
    // place an edit between the computed result and its use.
    app.test_dispatcher().hold_background(true);
    with([](TraceView& view, auto& cx) { view.set_text("a.rs:2", cx); });
    app.advance_clock(resolve_pause);
    // The pause is over, but the job is only queued and the resolver has not run.
    ASSERT_EQ(resolved.size(), 0u);
    // Runs the queue empty. The result now exists but is not applied, since the app has not been
    // run since.
    while (app.test_dispatcher().queued_background() > 0)
        app.test_dispatcher().run_background_job(0);
    ASSERT_EQ(resolved.size(), 1u);
    // The edit arrives before the result is applied.
    state().input().update(app, [](editor::Editor& field, auto& cx) { field.insert("a.rs:3 ", cx); });
    app.test_dispatcher().hold_background(false);
    app.run_until_parked();
    // Applying the finished result here would list locations for a text that is no longer in the
    // input. The view stays empty and keeps resolving for the edited text instead.
    EXPECT_TRUE(state().locations().empty());
    EXPECT_TRUE(state().resolving());
    app.advance_clock(resolve_pause);
    app.run_until_parked();
    // The caret stood at the start after set_text, so the inserted reference comes first.
    EXPECT_EQ(resolved.back(), "a.rs:3 a.rs:2");
    ASSERT_EQ(state().locations().size(), 2u);
    EXPECT_EQ(state().locations()[0].line, 3u);
}

TEST_F(LocationsView, RowsGroupRunsOfOneFileAndTheStatusCountsWhatWasFound)
{
    add("src/a.rs", "1\n2\n3\n4\n");
    add("src/b.rs", "1\n");
    open();
    // Only neighbouring hits share a file row. A file that returns after another one gets a second
    // row, as src/a.rs does in both cases, while the hit numbers run on across the groups.
    const struct {
        const char* text;
        std::vector<std::string> rows;
        const char* status;
    } cases[] = {
        {"src/a.rs:1 src/a.rs:2 src/a.rs:3\nsrc/b.rs:1\nsrc/a.rs:4",
         {"file src/a.rs", "hit 0", "hit 1", "hit 2", "file src/b.rs", "hit 3", "file src/a.rs", "hit 4"},
         "5 locations"},
        {"src/a.rs:1 gone.rs:2 src/b.rs:1 gone.rs:3 src/a.rs:4",
         {"file src/a.rs", "hit 0", "file gone.rs not found", "hit 1", "file src/b.rs", "hit 2",
          "file gone.rs not found", "hit 3", "file src/a.rs", "hit 4"},
         "3 locations · 2 not found"},
    };
    for (const auto& c : cases) {
        with([](TraceView& view, auto& cx) { view.set_text("", cx); });
        paste(c.text);
        EXPECT_EQ(rows(), c.rows) << c.text;
        // The text is checked as computed and then as drawn. The part about missing files is left
        // out when there are none.
        EXPECT_EQ(status_text(state().locations(), false), c.status);
        EXPECT_TRUE(shows_text(c.status)) << c.status;
        EXPECT_EQ(state().selected(), 1u);
    }
    EXPECT_TRUE(shows_text("not found"));
}

TEST_F(LocationsView, TextWithoutReferencesShowsNothingButTheHint)
{
    open();
    paste("nothing to see here\n");
    // A text that parses to no references does not reach the resolver at all.
    EXPECT_TRUE(resolved.empty());
    EXPECT_TRUE(state().rows().empty());
    EXPECT_EQ(status_text(state().locations(), state().resolving()), "");
    EXPECT_TRUE(shows_text(hint_text(config::Config{}, fw::KeyPlatform::Linux)));
}

TEST_F(LocationsView, WalkingAndConfirmingTheList)
{
    add("src/a.rs", "1\n2\n3\n");
    open();
    paste("src/a.rs:2:5 missing.rs:1 src/a.rs:3");
    // File rows take the numbers 0, 2 and 4, so the hits are rows 1, 3 and 5. Those are the values
    // the selection takes below.
    ASSERT_EQ(rows(), (std::vector<std::string>{"file src/a.rs", "hit 0", "file missing.rs not found", "hit 1",
                                                "file src/a.rs", "hit 2"}));
    window->focus(state().focus_handle());
    app.run_until_parked();
    // The steps build on each other: each starts from the selection the one before left, so their
    // order matters. In the last one the first Up goes from row 3 to row 1 and the second stays
    // there, as the list does not wrap at the top either.
    const struct {
        const char* keys;
        std::optional<std::size_t> selected;
        std::vector<std::string> log;
    } steps[] = {
        {"enter", 1, {"open src/a.rs:2:5"}},
        {"down", 3, {}},
        {"enter", 3, {}},  // not found: nothing to open
        {"down", 5, {}},
        {"down", 5, {}},  // no wrap at the end
        {"up", 3, {}},
        {"up up", 1, {}},
    };
    std::vector<std::string> expected_log;
    for (const auto& step : steps) {
        app.simulate_keystrokes(*window, step.keys);
        // The log is cumulative, so a step that should open nothing is checked by the expected log
        // staying the same.
        expected_log.insert(expected_log.end(), step.log.begin(), step.log.end());
        EXPECT_EQ(state().selected(), step.selected) << step.keys;
        EXPECT_EQ(log(), expected_log) << step.keys;
    }
    // A press on a hit row selects and opens it, and the list takes the focus; file rows do not react.
    focus_input();
    // The id ends in the row number: row 5 is the third hit, src/a.rs:3.
    app.simulate_click(*window, "loc5");
    EXPECT_EQ(state().selected(), 5u);
    EXPECT_EQ(log().back(), "open src/a.rs:3");
    EXPECT_TRUE(window->is_focused(state().focus_handle()));

    // A new resolution selects its first hit, whatever was selected before.
    focus_input();
    // Moves the caret to the end first, so that the typed reference is appended and src/a.rs:2:5
    // remains the first hit.
    app.simulate_keystrokes(*window, "ctrl-end");
    app.simulate_typing(*window, " src/a.rs:1");
    app.advance_clock(resolve_pause);
    app.run_until_parked();
    EXPECT_EQ(state().selected(), 1u);
}

TEST_F(LocationsView, CtrlEnterInTheInputOpensTheFirstHitAndFocusesTheList)
{
    add("src/a.rs", "1\n2\n");
    open();
    // With nothing listed the focus still moves to the list, and nothing opens.
    app.simulate_keystrokes(*window, "ctrl-enter");
    EXPECT_TRUE(log().empty());
    EXPECT_TRUE(window->is_focused(state().focus_handle()));
    // A press with nothing listed leaves no jump waiting for a later result. The log further down
    // has a single entry, which comes from the second press.
    EXPECT_FALSE(state().jump_pending());

    focus_input();
    paste("src/a.rs:2");
    focus_input();
    app.simulate_keystrokes(*window, "ctrl-enter");
    EXPECT_EQ(log(), (std::vector<std::string>{"open src/a.rs:2"}));
    EXPECT_TRUE(window->is_focused(state().focus_handle()));
    EXPECT_EQ(state().text(app), "src/a.rs:2") << "no line was opened in the input";

    // Enter in the input breaks the line; Escape there asks to go back to the editor.
    focus_input();
    // The caret is still at the start of the text, so without ctrl-end the line break would land
    // in front of the reference.
    app.simulate_keystrokes(*window, "ctrl-end enter");
    EXPECT_EQ(state().text(app), "src/a.rs:2\n");
    app.simulate_keystrokes(*window, "escape");
    EXPECT_EQ(log().back(), "dismiss");
}

TEST_F(LocationsView, DownLeavesTheInputForTheListOnlyFromItsLastRow)
{
    add("src/a.rs", "1\n2\n3\n");
    open();
    // Down leaves the input when the caret is on the last row and there is a hit to walk to. With
    // two rows the first press just moves the caret and the second one leaves. With no hits the
    // focus stays and the caret goes to the end of the row.
    const struct {
        const char* text;
        const char* keys;  // from the caret at the start
        bool in_list;
        std::string caret_after;  // what the input shows where the caret stayed, "|" the caret
    } cases[] = {
        {"no reference here", "down", false, "no reference here|"},  // nothing to walk: the caret moves on
        {"src/a.rs:2 src/a.rs:3", "down", true, "|src/a.rs:2 src/a.rs:3"},
        {"src/a.rs:2\nsrc/a.rs:3", "down", false, "src/a.rs:2\n|src/a.rs:3"},
        {"src/a.rs:2\nsrc/a.rs:3", "down down", true, "src/a.rs:2\n|src/a.rs:3"},
    };
    for (const auto& c : cases) {
        focus_input();
        with([](TraceView& view, auto& cx) { view.set_text("", cx); });
        paste(c.text);
        app.simulate_keystrokes(*window, c.keys);
        EXPECT_EQ(window->is_focused(state().focus_handle()), c.in_list) << c.text << " / " << c.keys;
        // The caret is an offset into the text, used here to insert the mark. The texts in the
        // table are plain ASCII, so bytes and characters agree.
        const auto head = state().input().read(app).selections().primary().head;
        EXPECT_EQ(std::string(c.text).insert(head, "|"), c.caret_after) << c.text << " / " << c.keys;
        EXPECT_EQ(state().text(app), c.text);
        if (c.in_list) {
            EXPECT_EQ(state().selected(), 1u) << c.text;
        }
    }
    // In the list the keys walk it: the next hit, then Enter opens it.
    app.simulate_keystrokes(*window, "down enter");
    EXPECT_EQ(log(), (std::vector<std::string>{"open src/a.rs:3"}));
}

TEST_F(LocationsView, AnEqualProjectKeepsTheListAndItsSelection)
{
    add("src/a.rs", "1\n2\n");
    open();
    paste("src/a.rs:1 src/a.rs:2");
    window->focus(state().focus_handle());
    app.simulate_keystrokes(*window, "down");
    ASSERT_EQ(state().selected(), 2u);
    // The view's own list is set first and then the one from the fixture. Neither differs in
    // content, so neither may count as a change.
    const auto same_list = state().files();
    with([&](TraceView& view, auto& cx) { view.set_project(dir.path(), same_list, cx); });
    with([&](TraceView& view, auto& cx) { view.set_project(dir.path(), files(), cx); });
    // Waits out the pause, so that a resolution started by mistake would show up in the count
    // below.
    app.advance_clock(resolve_pause);
    app.run_until_parked();
    EXPECT_EQ(resolved.size(), 1u);
    EXPECT_EQ(state().selected(), 2u);

    // Another list empties the view at once and resolves the text again.
    add("src/b.rs", "");
    with([&](TraceView& view, auto& cx) { view.set_project(dir.path(), files(), cx); });
    // Checked before the clock moves: rows that belong to the old list must not stay up during the
    // pause.
    EXPECT_TRUE(state().rows().empty());
    EXPECT_FALSE(state().selected());
    app.advance_clock(resolve_pause);
    app.run_until_parked();
    EXPECT_EQ(resolved.size(), 2u);
    EXPECT_EQ(rows().size(), 3u);
}

TEST_F(LocationsView, PreviewsShowTheirLinesAroundTheReferencedOne)
{
    add("src/a.rs", "fn a() {}\n\n\tlet x = 1;\n");
    open();
    paste("src/a.rs:3:2");
    EXPECT_TRUE(shows_text("line 3, col 2"));
    // First the line numbers, then the lines as drawn. The empty second line appears as one space,
    // and the tab on the third as four.
    for (const auto* text : {"1", "2", "3", "fn a() {}", " ", "    let x = 1;"})
        EXPECT_TRUE(shows_text(text)) << text;
}

TEST_F(LocationsView, TheInputGrowsWithItsLinesUpToEight)
{
    open();
    // Measures the input with the given number of lines. The text starts with one line, so the
    // loop adds one line break fewer than lines.
    const auto height_for = [&](std::size_t lines) {
        std::string text = "a";
        for (std::size_t i = 1; i < lines; ++i)
            text += "\na";
        paste(text);
        return window->element_bounds("trace-input")->size.height;
    };
    const auto one = height_for(1);
    const auto three = height_for(3);
    EXPECT_GT(three, one);
    // Two more lines must add twice what one more line adds, with half a unit of tolerance for
    // rounding.
    EXPECT_NEAR(three - one, 2 * (height_for(2) - one), 0.5f);
    EXPECT_EQ(height_for(8), height_for(20));
    // Together with the equality above this puts the limit at exactly eight: seven lines are still
    // lower, and twenty are no higher.
    EXPECT_GT(height_for(8), height_for(7));
}

TEST(LocationsLines, TabsWidenAndTheirSpansMoveAlong)
{
    // A tab becomes four spaces wherever it stands, so an offset moves by three for each tab
    // before it. After two tabs the keyword span 2 to 4 becomes 8 to 10, and in "a\tb" the end of
    // the span moves from 3 to 6. An empty line is shown as one space.
    const struct {
        PreviewLine line;
        ShownLine shown;
    } cases[] = {
        {{"\t\tfn main", 1, {{"keyword", 2, 4}, {"function", 5, 9}}},
         {"        fn main", {{"keyword", 8, 10}, {"function", 11, 15}}}},
        {{"a\tb", 1, {{"x", 0, 3}}}, {"a    b", {{"x", 0, 6}}}},
        {{"", 7, {}}, {" ", {}}},
        {{"plain", 2, {}}, {"plain", {}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shown_line(c.line), c.shown) << c.line.text;
}

TEST(LocationsHint, NamesTheKeysOfTheKeyMap)
{
    EXPECT_EQ(hint_text(config::Config{}, fw::KeyPlatform::Linux),
              "Ctrl+Enter jump to the first hit · Down to the list · Up Down Enter walk it · Esc back to the editor");
    config::Config rebound;
    // Rebinds the key that walks to the next hit. Only that part of the hint changes to Alt+J; the
    // Down that leaves the input for the list keeps its name.
    rebound.keys["TraceView: alt-j"] = "picker::SelectNext";
    EXPECT_EQ(hint_text(rebound, fw::KeyPlatform::Linux),
              "Ctrl+Enter jump to the first hit · Down to the list · Up Alt+J Enter walk it · Esc back to the editor");
}

TEST(LocationsPreview, HighlightsByTheFilesLanguage)
{
    // The path is not created on disk, so the language is chosen from the file name and the text
    // is taken from the argument.
    const auto spans = highlight_preview("src/main.rs", "fn main() {}\n");
    const auto keyword = std::find_if(spans.begin(), spans.end(),
                                      [](const PreviewSpan& span) { return span.start == 0 && span.end == 2; });
    // Guards the dereference below, which would be undefined if no span covered "fn".
    ASSERT_NE(keyword, spans.end());
    EXPECT_TRUE(keyword->key.starts_with("keyword")) << keyword->key;
    // The same text under a name ending in .txt gets no spans, so the content plays no part in
    // choosing the language.
    EXPECT_TRUE(highlight_preview("notes.txt", "fn main() {}\n").empty());
}

}  // namespace
}  // namespace orv::workspace::trace_view
