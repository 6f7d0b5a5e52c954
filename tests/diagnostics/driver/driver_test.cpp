/*
 * Drives the driver's steps one at a time against a real workspace window and compares results,
 * error texts and timings. A test builds a Driven, opens editors in it, calls a step and either
 * reads the result directly or hands the returned task to await, which moves the app's clock in 1
 * ms ticks until the task answers. Steps read shared state held by the app: the settings, the
 * probe's paint rings, the clipboard and the focused editor. Table tests therefore build a new
 * Driven for each row, and the order of opening, silencing paints and calling a step decides what
 * is tested.
 */
#include "diagnostics/driver/driver.h"

#include <gtest/gtest.h>

#include "diagnostics/driver/driven.h"
#include "diagnostics/driver/tracing.h"
#include "editor/element/element.h"
#include "editor/element/paint_hooks.h"
#include "framework/platform/test_platform.h"
#include "settings.h"
#include "workspace/workspace_host.h"

namespace orv::diagnostics::driver {
namespace {

namespace fw = orv::framework;
using namespace std::chrono_literals;
using test::Driven;

// Each line is a complete function, such as "fn f0() {}" with its newline: 11 bytes while the
// number has one digit. The text ends in a newline, so the buffer counts one line more than
// `count`. With lines_of(3) the small offsets used below, 2, 5 and 7, all lie in the first line.
std::string lines_of(std::size_t count)
{
    std::string text;
    for (std::size_t i = 0; i < count; ++i)
        text += "fn f" + std::to_string(i) + "() {}\n";
    return text;
}

// A highlighter waiting for a worker whose parse never comes.
struct Parsing final : editor::Highlighter {
    // Nothing ever changes here: update reports no new colours, and the highlighter stays dirty
    // and unsettled however long the editor has been open, so the row that installs it does not
    // depend on timing.
    bool update(text::Buffer&) override { return false; }
    void set_language(syntax::LanguageId) override {}
    bool dirty() const override { return true; }
    bool waits_for_wake() const override { return true; }
    bool is_settled() const override { return false; }
};

// Each row provokes one failure and returns its message. A step that works yields "(succeeded)"
// and one that outlasts the 31 s of virtual time in await yields "(still waiting)", so a mismatch
// tells which of the two happened.
TEST(DiagnosticsDriver, FailuresAreReportedWithTheirMessages)
{
    const struct {
        const char* name;
        std::function<std::string(Driven&)> provoke;
        std::string error;
    } cases[] = {
        {"invalid configuration",
         [](Driven& d) {
             // The same configuration is set again, this time with an error text beside it.
             // Conditions are refused because of that error alone, and the caller gets the
             // driver's general message, not "config.toml: bad".
             auto& settings = d.host.app.global<settings::Settings>();
             settings.set_config(settings.config(), "config.toml: bad", theme::Appearance::Dark);
             return Driven::error_of(conditions(*d.host.window, d.host.app));
         },
         "invalid diagnostics configuration"},
        {"window lost focus",
         [](Driven& d) {
             // The conditions are taken while the window is still active, so the loss of focus
             // falls between the two readings.
             const auto expected = d.expected();
             d.platform_window().set_active(false);
             return Driven::error_of(check(*d.host.window, d.host.app, expected));
         },
         "diagnostic window lost focus"},
        {"display changed",
         [](Driven& d) {
             const auto expected = d.expected();
             d.host.window->resize({900, 500});
             return Driven::error_of(check(*d.host.window, d.host.app, expected));
         },
         "diagnostic display, font, or configuration changed"},
        {"file never loads",
         [](Driven& d) {
             // Nothing creates none.rs, so the step can end only by its own time limit, which has
             // to be shorter than the 31 s that await allows.
             return d.error_of(loaded(d.handle(), d.expected(), d.host.dir.path() / "none.rs", d.host.app));
         },
         "file did not finish loading"},
        {"positioned editor without focus",
         [](Driven& d) {
             // Opening c.rs takes the focus, which leaves `behind` a live editor in a background
             // tab. The window itself stays active, so the failure is about the editor and not
             // about the window.
             const auto behind = d.open("b.rs", lines_of(3));
             d.open("c.rs", lines_of(3));
             return d.error_of(positioned(d.handle(), d.expected(), behind, 2, d.host.app));
         },
         "positioned editor lost focus"},
        {"caret moved while positioning",
         [](Driven& d) {
             const auto editor = d.open("b.rs", lines_of(3));
             // The call comes before the selection below. It relies on positioned placing the
             // caret at 2 during the call: the later move to 5 is then what the waiting task finds
             // when await first runs the app.
             auto task = positioned(d.handle(), d.expected(), editor, 2, d.host.app);
             editor.update(d.host.app, [](editor::Editor& e, editor::Editor::Cx& cx) {
                 e.select({text::Selection{std::nullopt, 5, 5}}, 0, cx);
             });
             return d.error_of(std::move(task));
         },
         "navigation selected the wrong position"},
        {"buffer edited while positioning",
         [](Driven& d) {
             const auto editor = d.open("b.rs", lines_of(3));
             auto task = positioned(d.handle(), d.expected(), editor, 2, d.host.app);
             editor.update(d.host.app, [](editor::Editor& e, editor::Editor::Cx& cx) {
                 // The insertion goes at the very end, behind the caret at 2, so the caret stays
                 // right and only the buffer's revision gives the edit away.
                 const auto end = e.buffer().text().size();
                 (void)e.apply_edits({text::Edit{"x", {end, end}}}, text::UndoKind::Other, cx);
             });
             return d.error_of(std::move(task));
         },
         "buffer changed during navigation"},
        {"target never painted",
         [](Driven& d) {
             const auto editor = d.open("b.rs", lines_of(3));
             // Silenced after the open, so the editor still paints but the probe no longer hears
             // of it. Paints recorded during the open came before the call and must not satisfy
             // the wait.
             d.silence_paints();
             return d.error_of(positioned(d.handle(), d.expected(), editor, 2, d.host.app));
         },
         "navigation never painted its target viewport"},
        {"input to an editor without focus",
         [](Driven& d) {
             const auto behind = d.open("b.rs", lines_of(3));
             d.open("c.rs", lines_of(3));
             return Driven::error_of(dispatch_change("type", "x", 0, behind, *d.host.window, d.host.app));
         },
         "input editor lost focus"},
        {"undo with nothing to undo",
         [](Driven& d) {
             // A file that was just opened has no edit to take back, so the undo leaves the
             // revision where it was, while an undo is expected to produce a new one.
             const auto editor = d.open("b.rs", lines_of(3));
             return Driven::error_of(dispatch_change("undo", "", 0, editor, *d.host.window, d.host.app));
         },
         "input did not produce the expected revision"},
        {"cursor elsewhere after input",
         [](Driven& d) {
             const auto editor = d.open("b.rs", lines_of(3));
             // The number is the offset at which the input is said to start. The caret is really
             // at 0, so typing "x" leaves it at 1, while a start of 5 calls for 6.
             return Driven::error_of(dispatch_change("type", "x", 5, editor, *d.host.window, d.host.app));
         },
         "wrong cursor after input"},
        {"revision moved away",
         [](Driven& d) {
             const auto editor = d.open("b.rs", lines_of(3));
             // The buffer stays at its present revision and the step is asked for the next one. A
             // buffer that is not at the requested revision is an error at once, not something to
             // wait for.
             return d.error_of(
                 painted(d.handle(), d.expected(), editor, d.revision(editor) + 1, d.host.app.now(), d.host.app));
         },
         "buffer changed while awaiting its requested revision"},
        {"revision never painted",
         [](Driven& d) {
             // A buffer that was just opened is at revision 0, which is the number spelled out in
             // the expected message. An edit made before the call would change that text.
             const auto editor = d.open("b.rs", lines_of(3));
             d.silence_paints();
             return d.error_of(
                 painted(d.handle(), d.expected(), editor, d.revision(editor), d.host.app.now(), d.host.app));
         },
         "timed out waiting for revision 0 and its settled syntax paint"},
        {"final cursor elsewhere",
         [](Driven& d) {
             const auto editor = d.open("b.rs", lines_of(3));
             return Driven::error_of(capture(d.handle(), editor, "", 7, d.host.app));
         },
         "final cursor did not match workload"},
        {"syntax still parsing",
         [](Driven& d) {
             // The source is replaced before the file opens, so that the new editor gets its
             // highlighter from here and not from the one Driven installed.
             d.host.app.set_global(editor::HighlighterSource{[](syntax::LanguageId, std::uint64_t) {
                 return std::unique_ptr<editor::Highlighter>(std::make_unique<Parsing>());
             }});
             const auto editor = d.open("b.rs", lines_of(3));
             return Driven::error_of(capture(d.handle(), editor, "", 0, d.host.app));
         },
         "final syntax was not settled"},
        {"plain text has no tree",
         [](Driven& d) {
             // The caret is at the expected 0, so the check of the final cursor passes and the
             // lack of a tree is what remains to be reported.
             const auto editor = d.open("notes.txt", "just words\n");
             return Driven::error_of(capture(d.handle(), editor, "", 0, d.host.app));
         },
         "missing syntax tree"},
        {"window closed",
         [](Driven& d) {
             // The handle has to be taken first, because handle() reads the window that the next
             // line drops.
             const auto handle = d.handle();
             d.host.drop_window();
             return Driven::error_of(editor_for(handle, "a.rs", d.host.app));
         },
         "window not found"},
    };
    // Rows change settings, focus, hooks and even close the window, so none may inherit the window
    // of the row before.
    for (const auto& c : cases) {
        Driven driven;
        EXPECT_EQ(c.provoke(driven), c.error) << c.name;
    }
}

// The scale factor row alters the expected conditions, the others the window or its configuration.
// For check it makes no difference which side moved, only that the two no longer agree.
TEST(DiagnosticsDriver, CheckNoticesEveryChangedCondition)
{
    const struct {
        const char* name;
        std::function<void(Driven&, Conditions&)> change;
    } cases[] = {
        {"resize",
         [](Driven& d, Conditions&) {
             d.host.window->resize({1000, 601});
         }},
        {"scale factor", [](Driven&, Conditions& expected) { expected.scale_factor = 2; }},
        {"font", [](Driven& d, Conditions&) { d.change_config([](config::Config& c) { c.font_family = "Courier"; }); }},
        {"font size", [](Driven& d, Conditions&) { d.change_config([](config::Config& c) { c.font_size += 1; }); }},
        {"soft wrap",
         [](Driven& d, Conditions&) { d.change_config([](config::Config& c) { c.soft_wrap = !c.soft_wrap; }); }},
        {"hot exit",
         [](Driven& d, Conditions&) { d.change_config([](config::Config& c) { c.hot_exit = !c.hot_exit; }); }},
    };
    for (const auto& c : cases) {
        Driven driven;
        auto expected = driven.expected();
        // Unchanged conditions must pass first. Otherwise a check that always failed would satisfy
        // the comparison below.
        ASSERT_TRUE(check(*driven.host.window, driven.host.app, expected)) << c.name;
        c.change(driven, expected);
        EXPECT_EQ(Driven::error_of(check(*driven.host.window, driven.host.app, expected)),
                  "diagnostic display, font, or configuration changed")
            << c.name;
    }
    // Focus stands apart from the table because its loss has a message of its own, though the
    // size, font and settings are still those expected.
    Driven driven;
    const auto expected = driven.expected();
    driven.platform_window().set_active(false);
    EXPECT_EQ(Driven::error_of(check(*driven.host.window, driven.host.app, expected)), "diagnostic window lost focus");
}

TEST(DiagnosticsDriver, ConditionsAreReportedInTheirOrder)
{
    // The fields are filled by position, in the order the struct declares them. The two font names
    // differ, as do the two flags, so swapping either pair would show in the output.
    const Conditions conditions{1000, 600, 1, "Menlo", "DejaVu Sans Mono", 14, false, true};
    // Comparing the dumped string, not parsed values, makes the order of the keys part of the
    // test. Whole numbers appear as 1000.0 because those fields are floating point.
    EXPECT_EQ(to_json(conditions).dump(),
              R"({"window_width":1000.0,"window_height":600.0,"scale_factor":1.0,"requested_font_family":"Menlo",)"
              R"("font_family":"DejaVu Sans Mono","font_size":14.0,"soft_wrap":false,"hot_exit":true})");
}

TEST(DiagnosticsDriver, LoadedFindsAnOpenFileAtOnce)
{
    Driven driven;
    // A second file is open as well, so the step has to pick its editor by path and cannot just
    // take whichever one exists.
    driven.open("a.rs", lines_of(2));
    const auto wanted = driven.open("b.rs", lines_of(2));
    const auto before = driven.host.app.now();
    std::optional<Result<EditorHandle>> got;
    auto done = loaded(driven.handle(), driven.expected(), driven.host.dir.path() / "b.rs", driven.host.app)
                    .then(driven.host.app, [&](Result<EditorHandle> editor, fw::App&) { got = std::move(editor); });
    // Runs what is ready without moving the clock. A step that slept even once before looking
    // would leave `got` empty here.
    driven.host.app.run_until_parked();
    ASSERT_TRUE(got);
    ASSERT_TRUE(*got) << got->error().message;
    EXPECT_EQ(**got, wanted);
    EXPECT_EQ(driven.host.app.now(), before);
}

TEST(DiagnosticsDriver, PositionedWaitsForASettledPaintAfterTheCallCoveringTheOffset)
{
    Driven driven;
    const auto editor = driven.open("a.rs", lines_of(2000));
    const auto& probe = driven.host.app.global<Probe>();
    ASSERT_FALSE(probe.paints.at(editor.id()).empty());
    // Line 0 is on screen and painted settled already; that paint came before the call.
    std::optional<Result<void>> got;
    auto done = positioned(driven.handle(), driven.expected(), editor, 3, driven.host.app)
                    .then(driven.host.app, [&](Result<void> result, fw::App&) { got = std::move(result); });
    // The answer may not come during the call itself, although an older settled paint of the same
    // line is already in the ring.
    EXPECT_FALSE(got);
    driven.host.app.run_until_parked();
    // The loop needs no limit of its own: positioned gives up by itself when no paint comes, and
    // that also sets `got`.
    while (!got)
        driven.host.app.advance_clock(1ms), driven.host.app.run_until_parked();
    ASSERT_TRUE(*got) << got->error().message;
    // The step leaves no paints behind for this editor, so whatever is measured next cannot pick
    // up one made during navigation.
    EXPECT_FALSE(probe.paints.contains(editor.id()));
    EXPECT_EQ(driven.caret(editor), 3u);
    // Moving the caret must not count as an edit, or the first measured input would not start from
    // an untouched buffer.
    EXPECT_EQ(editor.read(driven.host.app).buffer().last_edit(), std::nullopt);

    // Far down the text, the wait ends only once the scrolled view has been painted.
    const auto far = editor.read(driven.host.app).buffer().line_start(1500);
    // The call to value() throws if the task is still waiting after 31 s. What ASSERT_TRUE then
    // tests is the step's own result.
    ASSERT_TRUE(driven.await(positioned(driven.handle(), driven.expected(), editor, far, driven.host.app)).value());
    const auto& rows = editor.read(driven.host.app).layout_snapshot()->rows;
    ASSERT_FALSE(rows.empty());
    EXPECT_LE(rows.front().start, far);
    EXPECT_GE(rows.back().end, far);
}

TEST(DiagnosticsDriver, PaintedIgnoresPaintsThatDoNotShowTheRevisionSettled)
{
    Driven driven;
    const auto editor = driven.open("a.rs", lines_of(5));
    // From here on the rings hold only what the test puts there. Silencing alone would keep the
    // paints of the open, so those are cleared as well.
    driven.silence_paints();
    clear_paints(editor.id(), driven.host.app);
    auto& app = driven.host.app;
    const auto revision = driven.revision(editor);
    const auto generation = editor.read(app).highlighter()->version();
    editor::LayoutSnapshot shown;
    shown.rows.push_back({});
    shown.rows.back().line = 4;
    const editor::LayoutSnapshot empty;
    const auto paint = [&](std::uint64_t rev, std::uint64_t gen, bool settled, const editor::LayoutSnapshot& layout) {
        editor_painted(editor.id(), rev, gen, settled, layout, 100, app);
    };

    paint(revision, generation, true, shown);  // before the start
    app.advance_clock(1ms);
    const auto start = app.now();
    app.advance_clock(2ms);
    paint(revision + 1, generation, true, shown);  // another revision
    paint(revision, generation, true, empty);      // no rows on screen
    // Timeline from `start`: the paints around this line and the call to painted fall at 2 ms, the
    // 20 ticks lead to 22 ms, and the good paint comes then. The sample must therefore give 2 ms
    // to the first paint, 22 ms to the settled one and 2 ms for the syntax.
    const auto first_shown = app.now();
    // The right revision is on screen, so this one fixes the time to the first paint. Its
    // generation is not the highlighter's current one, so it cannot end the wait even though it is
    // flagged as settled.
    paint(revision, generation + 1, true, shown);  // settled, but colours since replaced
    std::optional<Result<Sample>> got;
    const auto called = app.now();
    auto done = painted(driven.handle(), driven.expected(), editor, revision, start, app)
                    .then(app, [&](Result<Sample> sample, fw::App&) { got = std::move(sample); });
    for (int i = 0; i < 20; ++i)
        app.advance_clock(1ms), app.run_until_parked();
    // None of the four paints so far may end the wait: too early, wrong revision, no rows, stale
    // colours.
    ASSERT_FALSE(got);

    const auto settled_at = app.now();
    paint(revision, generation, true, shown);
    // One tick lets the step look again. The sample still has to use the time of the paint, 1 ms
    // earlier, and not the time at which it was noticed.
    app.advance_clock(1ms), app.run_until_parked();
    ASSERT_TRUE(got);
    ASSERT_TRUE(*got) << got->error().message;
    EXPECT_EQ((*got)->operation, "open");
    EXPECT_EQ((*got)->revision, revision);
    EXPECT_DOUBLE_EQ((*got)->input_to_paint_ms, milliseconds_since(start, first_shown));
    EXPECT_DOUBLE_EQ((*got)->input_to_settled_paint_ms, milliseconds_since(start, settled_at));
    EXPECT_DOUBLE_EQ((*got)->syntax_ready_observed_ms, milliseconds_since(start, called));  // settled at the first look
    EXPECT_EQ((*got)->first_line, 4u);
    EXPECT_FALSE(app.global<Probe>().paints.contains(editor.id()));
}

TEST(DiagnosticsDriver, BurstsExpectOneRevisionPerByteAndSpacesGoOutAsSpace)
{
    Driven driven;
    const auto editor = driven.open("a.rs", lines_of(3));
    std::vector<std::string> keys;
    auto keystrokes = driven.host.app.observe_keystrokes(
        [&](const fw::KeystrokeEvent& event, fw::Window&, fw::App&) { keys.push_back(event.keystroke.key); });
    const auto before = driven.revision(editor);
    // Three bytes go out as three keystrokes, and each makes a revision of its own: the buffer
    // ends 3 revisions on with the caret at 3.
    const auto burst = dispatch_change("burst", "222", 0, editor, *driven.host.window, driven.host.app);
    ASSERT_TRUE(burst) << burst.error().message;
    EXPECT_EQ(burst->revision, before + 3);
    EXPECT_EQ(burst->input_count, 3u);
    EXPECT_EQ(driven.caret(editor), 3u);

    const auto spaced = dispatch_change("burst", "a b", 3, editor, *driven.host.window, driven.host.app);
    ASSERT_TRUE(spaced) << spaced.error().message;
    // The list runs over both bursts. The blank in "a b" is sent under the key name "space", yet a
    // real blank arrives in the text.
    EXPECT_EQ(keys, (std::vector<std::string>{"2", "2", "2", "a", "space", "b"}));
    const auto typed = dispatch_change("type", "c", 6, editor, *driven.host.window, driven.host.app);
    ASSERT_TRUE(typed) << typed.error().message;
    EXPECT_EQ(typed->input_count, 1u);
    // Three revisions from "222", three from "a b" and one from "c" make 7. The start offsets 0, 3
    // and 6 follow the caret in the same way.
    EXPECT_EQ(typed->revision, before + 7);
    EXPECT_TRUE(editor.read(driven.host.app).buffer().text().to_string().starts_with("222a bcfn f0"));
}

TEST(DiagnosticsDriver, MeasuredPasteUndoAndRedoKeepTheClipboard)
{
    const struct {
        const char* name;
        // With nothing on the clipboard before, an empty item is what reads back afterwards, not
        // nullopt. Held text must return with its second field intact.
        std::optional<fw::ClipboardItem> before;
        fw::ClipboardItem after;
    } cases[] = {
        {"held text", fw::ClipboardItem{"kept", "orv:lines"}, fw::ClipboardItem{"kept", "orv:lines"}},
        {"empty", std::nullopt, fw::ClipboardItem{}},
    };
    for (const auto& c : cases) {
        Driven driven;
        auto& app = driven.host.app;
        const auto editor = driven.open("a.rs", lines_of(3));
        if (c.before)
            app.platform()->write_to_clipboard(*c.before);
        const auto before = driven.revision(editor);
        const auto pasted =
            driven.await(measured_input(driven.handle(), driven.expected(), editor, "paste-undo-redo", "xy", 0, app));
        ASSERT_TRUE(pasted && *pasted) << c.name << ": " << (pasted ? pasted->error().message : "waiting");
        EXPECT_EQ((*pasted)->operation, "paste-undo-redo") << c.name;
        // Despite its name the operation is only the paste: one input and one revision. Undo and
        // redo are measured by the separate calls below.
        EXPECT_EQ((*pasted)->revision, before + 1) << c.name;
        EXPECT_EQ((*pasted)->input_count, 1u) << c.name;
        EXPECT_EQ(app.platform()->read_from_clipboard(), c.after) << c.name;
        EXPECT_TRUE(editor.read(app).buffer().text().to_string().starts_with("xyfn f0")) << c.name;

        const auto undone =
            driven.await(measured_input(driven.handle(), driven.expected(), editor, "undo", "", 0, app));
        ASSERT_TRUE(undone && *undone) << c.name << ": " << (undone ? undone->error().message : "waiting");
        EXPECT_TRUE(editor.read(app).buffer().text().to_string().starts_with("fn f0")) << c.name;
        const auto redone =
            driven.await(measured_input(driven.handle(), driven.expected(), editor, "redo", "xy", 0, app));
        ASSERT_TRUE(redone && *redone) << c.name << ": " << (redone ? redone->error().message : "waiting");
        // Undo and redo move the revision forward too, never back to an earlier number: paste,
        // undo and redo add one each, which gives 3.
        EXPECT_EQ((*redone)->revision, before + 3) << c.name;
        EXPECT_EQ(app.platform()->read_from_clipboard(), c.after) << c.name;
    }
}

TEST(DiagnosticsDriver, CaptureSamplesThreeLineRanges)
{
    const struct {
        std::size_t lines;
        std::size_t sampled[3];
    } cases[] = {{10, {0, 5, 0}}, {100, {0, 50, 80}}};
    for (const auto& c : cases) {
        Driven driven;
        auto text = lines_of(c.lines - 1) + "fn last() {}";  // no final break: exactly c.lines lines
        const auto editor = driven.open("a.rs", text);
        const auto& buffer = editor.read(driven.host.app).buffer();
        ASSERT_EQ(buffer.line_count(), c.lines);
        const auto snapshot = capture(driven.handle(), editor, "model", 0, driven.host.app);
        ASSERT_TRUE(snapshot) << snapshot.error().message;
        ASSERT_EQ(snapshot->highlights.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) {
            const auto& sample = snapshot->highlights[i];
            EXPECT_EQ(sample.range.start, buffer.line_start(c.sampled[i])) << c.lines << " lines, sample " << i;
            // A sample covers 20 lines or stops at the end of the text. For 100 lines the ends are
            // 20, 70 and 100. No line starts at 100, so there the end is the size of the text.
            const auto end = std::min(c.sampled[i] + 20, c.lines);
            EXPECT_EQ(sample.range.end, end == c.lines ? text.size() : buffer.line_start(end)) << c.lines;
            EXPECT_FALSE(sample.spans.empty()) << c.lines;
        }
        EXPECT_EQ(snapshot->highlights.back().range.end, text.size()) << c.lines;
        EXPECT_EQ(snapshot->buffer.text().to_string(), text);
        // The expected text is only carried along: "model" differs from the buffer, and the
        // capture succeeds all the same.
        EXPECT_EQ(snapshot->expected_text, "model");
        EXPECT_EQ(snapshot->language, syntax::LanguageId::Rust);
        EXPECT_NE(snapshot->tree, nullptr);
    }
}

}  // namespace
}  // namespace orv::diagnostics::driver
