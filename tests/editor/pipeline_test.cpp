/*
 * Follows commands through the editor and checks what they leave behind: text, selections, undo
 * steps, events, and the state of neighbours such as the highlighter, search and trace. Tests act
 * through `h.update` and then read the editor, while the Harness collects the emitted events.
 * Timers and focus changes take effect only when the test drives the app with `advance_clock` or
 * `run_until_parked`. Tests that replace the highlighter source do so before they open the editor
 * that is to use it.
 */
#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>

#include "diagnostics/trace.h"
#include "support.h"

using namespace orv;
using namespace orv::editor;
using namespace orv::editor::test;
using namespace std::chrono_literals;
using text::Edit;
using text::Selection;

namespace {

// A clock that only moves when the test says so, so that undo grouping is deterministic.
struct ManualClock {
    std::shared_ptr<text::Buffer::Instant> now = std::make_shared<text::Buffer::Instant>();
    // The returned function shares ownership of the instant, so a later change to `*now` reaches a
    // buffer that already holds the clock.
    text::Buffer::Clock clock() const
    {
        return [now = now] { return *now; };
    }
};

std::vector<Selection> selections_of(const Harness& h) { return h.read().selections().selections(); }

}  // namespace

// Three carets still make one command, with a single event of each kind and one undo step. The
// carets at 0, 3 and 6 give insertions at 0, 4 and 8, since each `x` pushes the later ones on by a
// byte.
TEST(EditPipeline, OneCommandEmitsEditsThenChangedThenMoved)
{
    Harness h("ab\ncd\nef");
    h.select({caret(0), caret(3), caret(6)}, 1);
    h.update([](Editor& e, auto& cx) { e.insert("x", cx); });

    EXPECT_EQ(h.text(), "xab\nxcd\nxef");
    ASSERT_EQ(h.event_names(), (std::vector<std::string>{"edits", "changed", "moved"}));
    const auto& applied = *std::get<event::EditsApplied>(h.events[0]).edits;
    // Sequential form: each range is in the text left by the edit before it.
    EXPECT_EQ(applied, (std::vector<Edit>{{"x", {0, 0}}, {"x", {4, 4}}, {"x", {8, 8}}}));
    EXPECT_EQ(selections_of(h), (std::vector<Selection>{caret(1), caret(5), caret(9)}));
    EXPECT_EQ(h.read().selections().primary_index(), 1u);
    EXPECT_EQ(h.read().buffer().undo_stack().size(), 1u);
    EXPECT_TRUE(h.read().autoscroll_requested());
    EXPECT_EQ(h.read().search().searched_version, stale_search_version);
    EXPECT_TRUE(h.read().buffer().new_edits().empty());
    EXPECT_TRUE(h.read().buffer().pending_deltas().empty());
}

// Only the list of applied edits is held back. The two-editor test below relies on this to replay
// edits without sending them round again.
TEST(EditPipeline, SuppressedEchoStillReportsChangeAndMove)
{
    Harness h("abc");
    h.update([](Editor& e, auto& cx) {
        e.set_suppress_edits_event(true);
        e.insert("z", cx);
    });
    EXPECT_EQ(h.event_names(), (std::vector<std::string>{"changed", "moved"}));
}

TEST(EditPipeline, ReadOnlyDropsEverything)
{
    Harness h("abc");
    h.select({range(0, 2)});
    h.update([](Editor& e, auto& cx) {
        e.set_read_only(true);
        e.insert("z", cx);
        e.apply_edits_remap({Edit{"q", {0, 3}}}, cx);
        EXPECT_TRUE(e.apply_edits({Edit{"q", {0, 0}}}, text::UndoKind::Other, cx).empty());
    });
    EXPECT_EQ(h.text(), "abc");
    EXPECT_TRUE(h.events.empty());
    EXPECT_EQ(selections_of(h), (std::vector<Selection>{range(0, 2)}));
    EXPECT_TRUE(h.read().buffer().undo_stack().empty());
}

// With the clock standing still, only the inserted text decides the grouping. One character counts
// as typing whatever its length in bytes, so the emoji joins `a`; two characters at once, as in
// "bc", make a step of their own.
TEST(EditPipeline, TypingKindsGroupSingleCharactersOnly)
{
    Harness h("");
    ManualClock clock;
    h.update([&](Editor& e, auto&) { e.buffer_mut().set_clock(clock.clock()); });
    h.update([](Editor& e, auto& cx) { e.insert("a", cx); });
    h.update([](Editor& e, auto& cx) { e.insert("\xF0\x9F\x98\x80", cx); });  // one four-byte emoji
    EXPECT_EQ(h.read().buffer().undo_stack().size(), 1u);
    h.update([](Editor& e, auto& cx) { e.insert("bc", cx); });
    EXPECT_EQ(h.read().buffer().undo_stack().size(), 2u);
    EXPECT_EQ(h.read().buffer().undo_stack().back().kind, text::UndoKind::Other);
    // Split in two because a hex escape runs on over every hex digit that follows, and `b` and `c`
    // are hex digits.
    EXPECT_EQ(h.text(), "a\xF0\x9F\x98\x80"
                        "bc");

    // An empty insertion over a range deletes it and leaves a caret at its start.
    h.select({range(5, 1)});
    h.update([](Editor& e, auto& cx) { e.insert("", cx); });
    EXPECT_EQ(h.text(), "abc");
    EXPECT_EQ(selections_of(h), (std::vector<Selection>{caret(1)}));
}

// The function is called with each selection as it stood before the command, and the editor shifts
// the later edits itself. Replacing 0..3 with one byte moves the caret from 7 to 5, and the `1`
// inserted there makes "1 two1".
TEST(EditPipeline, EditSelectionsInBothInputMethodForms)
{
    Harness h("one two");
    h.select({range(0, 3), caret(7)});
    h.update([](Editor& e, auto& cx) {
        e.edit_selections([](const Selection& s) { return Edit{"1", {s.start(), s.end()}}; }, cx);
    });
    EXPECT_EQ(h.text(), "1 two1");
    // Replace the byte before each head, as a composition commit does.
    h.update([](Editor& e, auto& cx) {
        // Needs a byte before each head. The heads are at 1 and 6, so bytes 0..1 and 5..6 are
        // replaced.
        e.edit_selections([](const Selection& s) { return Edit{"XY", {s.head - 1, s.head}}; }, cx);
    });
    EXPECT_EQ(h.text(), "XY twoXY");
    EXPECT_EQ(selections_of(h), (std::vector<Selection>{caret(2), caret(8)}));
    EXPECT_EQ(h.read().buffer().undo_stack().back().kind, text::UndoKind::Typing);
}

// An insertion exactly at a caret pushes it on, but one at either end of a range is taken into the
// range: two bytes at 2 turn 2..4 into 2..6. A caret within a replaced range goes to the end of
// the new text, so 3 in 1..5 replaced by `abc` becomes 1 + 3 = 4. Several edits add their shifts:
// 6 + 1 - 2 + 2 = 7.
TEST(EditPipeline, RemapCarriesSelections)
{
    struct Case {
        const char* name;
        Selection before;
        std::vector<Edit> edits;
        Selection after;
    };
    const std::vector<Case> cases = {
        {"insertion at a caret goes before it", caret(2), {{"xy", {2, 2}}}, caret(4)},
        {"edit after a caret leaves it", caret(2), {{"xy", {3, 5}}}, caret(2)},
        {"edit before a caret shifts it", caret(5), {{"", {0, 2}}}, caret(3)},
        {"caret inside a replaced range ends after the new text", caret(3), {{"abc", {1, 5}}}, caret(4)},
        {"caret at the start of a removal stays before the new text", caret(1), {{"Z", {1, 4}}}, caret(1)},
        {"caret where an edit ends moves after its new text", caret(4), {{"Z", {1, 4}}}, caret(2)},
        {"insertion at a range start keeps the start before it", range(2, 4), {{"xy", {2, 2}}}, range(2, 6)},
        {"insertion at a range end extends it", range(2, 4), {{"xy", {4, 4}}}, range(2, 6)},
        {"backward range stays backward", range(4, 2), {{"xy", {4, 4}}}, range(6, 2)},
        {"several edits add up", caret(6), {{"a", {0, 0}}, {"", {1, 3}}, {"bbb", {4, 5}}}, caret(7)},
    };
    for (const auto& c : cases) {
        const auto mapped = remap_selections(std::vector<Selection>{c.before}, c.edits);
        ASSERT_EQ(mapped.size(), 1u) << c.name;
        EXPECT_EQ(mapped[0], c.after) << c.name;
    }
}

TEST(EditPipeline, RemapIsOneUngroupedStepAndClamps)
{
    Harness h("hello world");
    h.select({range(6, 11), caret(11)}, 1);
    // Removing 5..11 brings both selections to 5, and the insertion at 0 moves them to 6.
    h.update([](Editor& e, auto& cx) { e.apply_edits_remap({Edit{"", {5, 11}}, Edit{">", {0, 0}}}, cx); });
    EXPECT_EQ(h.text(), ">hello");
    EXPECT_EQ(h.read().buffer().undo_stack().back().kind, text::UndoKind::Other);
    // Both selections land after the removal and merge into the primary caret.
    EXPECT_EQ(selections_of(h), (std::vector<Selection>{caret(6)}));
}

// The workspace keeps two editors of one file in step by replaying each one's applied edits
// into the other, one edit at a time, with the echo suppressed.
TEST(EditPipeline, TwoEditorsStayIdenticalUnderInterleavedEdits)
{
    Harness h("line one\nline two\nline three\n");
    // Kept here because `open` puts the new editor into `h.editor`.
    auto first = h.editor;
    h.open(h.read().buffer().fork());
    auto second = h.editor;
    std::vector<framework::Subscription> links;
    const auto link = [&](framework::Entity<Editor> from, framework::Entity<Editor> to) {
        links.push_back(h.app.subscribe(from, [to](const EditorEvent& e, framework::App& app) {
            const auto* applied = std::get_if<event::EditsApplied>(&e);
            if (!applied)
                return;
            to.update(app, [&](Editor& other, framework::Context<Editor>& cx) {
                // Without this the replay would announce its own edits, and the other link would
                // send them back.
                other.set_suppress_edits_event(true);
                // The applied edits are in sequential form, each range counted in the text left by
                // the one before, so they are replayed singly and not as one list.
                for (const auto& edit : *applied->edits)
                    other.apply_edits_remap({edit}, cx);
                other.set_suppress_edits_event(false);
            });
        }));
    };
    link(first, second);
    link(second, first);
    const auto run = [&](framework::Entity<Editor> target, auto&& f) {
        target.update(h.app, [&](Editor& e, framework::Context<Editor>& cx) { f(e, cx); });
        // Delivers the events before the next step, so both texts match again when it starts.
        h.app.run_until_parked();
    };

    const auto text_of = [&](framework::Entity<Editor> e) { return e.read(h.app).buffer().text().to_string(); };
    run(first, [](Editor& e, auto& cx) { e.select({caret(5), caret(14)}, 0, cx); });
    run(second, [](Editor& e, auto& cx) { e.select({range(18, 22)}, 0, cx); });
    run(first, [](Editor& e, auto& cx) { e.insert("NEW ", cx); });
    // The two insertions of four bytes have moved this editor's range from 18..22 to 26..30, still
    // on `line`, so `3` replaces that word.
    run(second, [](Editor& e, auto& cx) { e.insert("3", cx); });
    run(first, [](Editor& e, auto& cx) { e.undo(cx); });
    // Both ranges count in the text before the command: 10 is between `o` and `n` of "line NEW
    // one", and removing 0..5 does not change the place meant.
    run(second, [](Editor& e, auto& cx) { e.apply_edits_remap({Edit{"", {0, 5}}, Edit{"!", {10, 10}}}, cx); });
    run(first, [](Editor& e, auto& cx) { e.redo(cx); });
    EXPECT_EQ(text_of(first), text_of(second));
    // Replayed edits are steps of each editor's own history: the first one's undo takes back
    // the replayed "3", and that step cleared its redo history.
    EXPECT_EQ(text_of(first), "NEW o!ne\nline NEW two\nline three\n");
    // The second editor's caret was carried through the first one's undo, after "line".
    EXPECT_EQ(second.read(h.app).selections().primary().head, 26u);
}

TEST(EditPipeline, SoftWrapAndGutterFollowModeLanguageAndSetting)
{
    struct Case {
        EditorMode mode;
        syntax::LanguageId language;
        bool setting;
        bool wraps;
        bool gutter;
    };
    using syntax::LanguageId;
    // A full editor follows the setting, except that Markdown wraps even with it off. A one-line
    // field ignores the setting but still wraps Markdown, the bounded field wraps with the setting
    // off, and only the full editor shows a gutter.
    const std::vector<Case> cases = {
        {EditorMode::full(), LanguageId::PlainText, false, false, true},
        {EditorMode::full(), LanguageId::PlainText, true, true, true},
        {EditorMode::full(), LanguageId::Markdown, false, true, true},
        {EditorMode::single_line(), LanguageId::PlainText, true, false, false},
        {EditorMode::single_line(), LanguageId::Markdown, false, true, false},
        {EditorMode::auto_height(6), LanguageId::Rust, false, true, false},
    };
    for (const auto& c : cases) {
        config::Config config;
        config.soft_wrap = c.setting;
        Harness h("", c.mode, c.language, config);
        EXPECT_EQ(h.read().soft_wrap(), c.wraps) << static_cast<int>(c.mode.kind) << " " << c.setting;
        EXPECT_EQ(h.read().show_gutter(), c.gutter);
        EXPECT_EQ(h.read().mode(), c.mode);
    }
}

// The three numbers are the lines of the opening, middle and closing markers, counted from 0.
// Removing "top\n" moves them from 1, 3, 5 to 0, 2, 4. The may-have flag stays true after the last
// conflict is gone, so it is no proof that one exists.
TEST(EditPipeline, ConflictsFoundAtOnceAndAfterEveryEdit)
{
    const std::string block = "<<<<<<< yours (unsaved)\na\n=======\nb\n>>>>>>> disk\n";
    Harness h("top\n" + block);
    EXPECT_TRUE(h.read().may_have_conflicts());
    EXPECT_EQ(h.read().conflicts(), (std::vector<text::Conflict>{{1, 3, 5}}));
    h.update([](Editor& e, auto& cx) { e.apply_edits({Edit{"", {0, 4}}}, text::UndoKind::Other, cx); });
    EXPECT_EQ(h.read().conflicts(), (std::vector<text::Conflict>{{0, 2, 4}}));
    h.update([&](Editor& e, auto& cx) { e.apply_edits({Edit{"", {0, block.size()}}}, text::UndoKind::Other, cx); });
    EXPECT_TRUE(h.read().conflicts().empty());
    EXPECT_TRUE(h.read().may_have_conflicts());

    Harness plain("no markers");
    EXPECT_FALSE(plain.read().may_have_conflicts());
}

// An override wins over the path. A path with no usable file name, such as `/` or one that ends in
// `..`, counts as untitled, and a byte that is not valid UTF-8 is shown as U+FFFD.
TEST(EditPipeline, TitleFromOverridePathOrUntitled)
{
    struct Case {
        std::optional<std::filesystem::path> path;
        std::optional<std::string> override_title;
        std::string title;
    };
    const std::vector<Case> cases = {
        {"/src/main.rs", std::nullopt, "main.rs"},
        {std::nullopt, std::nullopt, "untitled"},
        {"/", std::nullopt, "untitled"},
        {"/src/..", std::nullopt, "untitled"},
        {"/src/bad\xFF.txt", std::nullopt, "bad\xEF\xBF\xBD.txt"},
        {"/src/main.rs", "Find", "Find"},
    };
    Harness h;
    for (const auto& c : cases) {
        h.update([&](Editor& e, auto&) {
            e.buffer_mut().set_path(c.path);
            e.set_title_override(c.override_title);
        });
        EXPECT_EQ(h.read().title(), c.title);
    }
}

TEST(EditPipeline, CaretBlinksOnlyWhileFocusedAndRestartsOnEdit)
{
    Harness h("abc");
    // Focus given from inside the editor's own update, as its view does.
    h.update([&](Editor& e, auto&) { h.window->focus(e.focus_handle()); });
    h.app.run_until_parked();
    EXPECT_TRUE(h.read().focused());
    EXPECT_EQ(h.event_names(), (std::vector<std::string>{"focus-in"}));
    h.app.advance_clock(530ms);
    EXPECT_FALSE(h.read().cursor_visible());
    h.app.advance_clock(530ms);
    EXPECT_TRUE(h.read().cursor_visible());
    h.app.advance_clock(530ms);
    // Three intervals have passed and the caret is hidden, so its return is due to the edit and
    // not to the rhythm.
    h.update([](Editor& e, auto& cx) { e.insert("x", cx); });
    EXPECT_TRUE(h.read().cursor_visible());
    h.app.advance_clock(300ms);
    EXPECT_TRUE(h.read().cursor_visible());  // the rhythm restarted with the edit
    // 300 + 230 = 530 ms, one full interval counted from the edit.
    h.app.advance_clock(230ms);
    EXPECT_FALSE(h.read().cursor_visible());

    h.events.clear();
    h.window->blur();
    h.app.run_until_parked();
    EXPECT_EQ(h.event_names(), (std::vector<std::string>{"focus-out"}));
    // A restart without focus must not set the caret blinking; the two seconds below would cover
    // three intervals.
    h.update([](Editor& e, auto& cx) { e.restart_blink(cx); });
    h.app.advance_clock(2s);
    EXPECT_TRUE(h.read().cursor_visible());  // unfocused: shown and still
}

TEST(EditPipeline, NoBlinkWhenTheSettingIsOff)
{
    config::Config config;
    config.cursor_blink = false;
    Harness h("abc", EditorMode::full(), syntax::LanguageId::PlainText, config);
    h.window->focus(h.read().focus_handle());
    h.app.run_until_parked();
    EXPECT_TRUE(h.read().focused());
    // Long enough for nine intervals of 530 ms, an odd number, so a blinking caret would be hidden
    // by now.
    h.app.advance_clock(5s);
    EXPECT_TRUE(h.read().cursor_visible());
}

namespace {

// Shared by the test, the source and the highlighter, so the test can read it while the editor
// holds the highlighter.
struct Recorded {
    std::vector<syntax::LanguageId> languages;
    std::vector<std::size_t> deltas_taken;
};

class RecordingHighlighter final : public Highlighter {
public:
    explicit RecordingHighlighter(std::shared_ptr<Recorded> log) : m_log(std::move(log)) {}
    // Taking the deltas empties the buffer's queue, so each entry counts just the changes since
    // the update before.
    bool update(text::Buffer& buffer) override
    {
        m_log->deltas_taken.push_back(buffer.take_pending_deltas().size());
        return true;
    }
    void set_language(syntax::LanguageId language) override { m_log->languages.push_back(language); }

private:
    std::shared_ptr<Recorded> m_log;
};

}  // namespace

// One update follows each step: nothing is pending at opening, the two carets give two deltas, and
// the restored text gives one. The `.md` path in the snapshot brings the switch from Rust to
// Markdown.
TEST(EditPipeline, HighlighterGetsEveryChangeAndLanguageSwitch)
{
    Harness h;
    auto log = std::make_shared<Recorded>();
    h.app.set_global(HighlighterSource{[log](syntax::LanguageId language, std::uint64_t) {
        log->languages.push_back(language);
        return std::make_unique<RecordingHighlighter>(log);
    }});
    h.open(text::Buffer("one"), EditorMode::full(), syntax::LanguageId::Rust);
    h.select({caret(0), caret(3)});
    h.update([](Editor& e, auto& cx) { e.insert("x", cx); });
    h.update([](Editor& e, auto& cx) {
        e.restore_snapshot({{"key", "legacy-key"}, "/nowhere/notes.md", "t", std::nullopt, "t"}, cx);
    });
    EXPECT_EQ(log->languages,
              (std::vector<syntax::LanguageId>{syntax::LanguageId::Rust, syntax::LanguageId::Markdown}));
    EXPECT_EQ(log->deltas_taken, (std::vector<std::size_t>{0, 2, 1}));
    EXPECT_EQ(h.read().language(), syntax::LanguageId::Markdown);
}

// The redraw comes after 2400 ms and by 2500 ms. Starting the timer does not redraw by itself, and
// the timer does not repeat.
TEST(EditPipeline, FlashTimerRedrawsOnceAfterItsDelay)
{
    Harness h("abc");
    int redraws = 0;
    auto observing = h.app.observe(h.editor, [&](framework::App&) { ++redraws; });
    h.update([](Editor& e, auto& cx) { e.start_flash_timer(cx); });
    h.app.advance_clock(2400ms);
    EXPECT_EQ(redraws, 0);
    h.app.advance_clock(100ms);
    EXPECT_EQ(redraws, 1);
    h.app.advance_clock(10s);
    EXPECT_EQ(redraws, 1);
}

// Tracing can be installed once per process, so the editor's and its highlighter's events share a test.
TEST(EditPipeline, AnEditIsTracedOnTheFilesStreamByTheEditorAndItsHighlighter)
{
    namespace trace = diagnostics::trace;
    const std::filesystem::path file = "/nowhere/notes.zem";
    trace::install(trace::make_fixtures(file, std::nullopt), trace::Clock::now());
    Harness h;
    h.app.set_global(HighlighterSource{make_syntax_highlighter});
    text::Buffer buffer("abc");
    buffer.set_path(file);
    h.open(std::move(buffer));
    const auto stream = h.read().trace_stream();
    h.update([](Editor& e, auto& cx) { e.insert("x", cx); });
    const auto report = trace::finish();
    EXPECT_NE(stream, 0u);
    for (const std::string_view stage : {"editor.after_edit", "syntax.editor_update"}) {
        // Asking for revision 1, the text after the single edit, leaves out events from opening
        // the file. Each stage must then appear exactly once.
        const auto traced = std::count_if(report.events.begin(), report.events.end(), [&](const auto& event) {
            return event.stage == stage && event.stream == stream && event.revision == 1u &&
                   event.role == trace::role_primary;
        });
        EXPECT_EQ(traced, 1) << stage;
    }
}
