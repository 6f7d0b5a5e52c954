#include "markdown/render/inlines.h"

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "markdown/render/fixture.h"
#include "support/temp_dir.h"

namespace orv::markdown {
namespace {

using framework::Color;
using framework::FontWeight;
using test::test_style;

// Every other field keeps its default, so a test sets just the flags its case is about.
InlineRun run(std::string text) { return InlineRun{.text = std::move(text)}; }

InlineRun link(std::string text, std::string url)
{
    auto r = run(std::move(text));
    r.link = std::move(url);
    return r;
}

// What one drawn run must be; the colours are theme keys.
struct Expect {
    // Counted in bytes, not characters. A no-break space is two bytes in UTF-8, so the chip text
    // for "on branch" with its three such spaces is 6 + 8 = 14 long.
    std::size_t length;
    bool code = false;
    FontWeight weight = FontWeight::Normal;
    bool italic = false;
    Color color;
    // An empty optional here is a demand too: the drawn run must have no background, underline or
    // strike, because the loop compares the optionals themselves.
    std::optional<Color> background = {};
    std::optional<Color> underline = {};
    std::optional<Color> strike = {};
};

// Each case states the whole outcome of inline_text: the joined text, one Expect for each drawn
// run, the byte ranges that can be clicked and their targets. A case that lists no ranges
// therefore also checks that nothing in it is clickable.
TEST(InlineText, RunsIntoOneTextWithFontsColoursDecorationsAndTargets)
{
    const auto style = test_style();
    const auto& t = *style.theme;
    // Converts a theme colour to the type that runs hold. Tints pass their own alpha, such as 0.35
    // for the background of a mark.
    const auto c = [](const theme::Hsla& hsla, float alpha = 1) { return color_of(hsla, alpha); };
    // This needs a test theme that has the key; the next test covers a theme without it.
    const auto literal = c(t.syntax_style("text.literal")->color);

    auto bold_link = link("docs", "https://example.com/d");
    bold_link.bold = true;
    auto code = run("x()");
    code.code = true;
    auto code_link = link("y()", "https://e.com");
    code_link.code = true;
    auto marked = run("hi");
    marked.mark = true;
    auto marked_link = link("hi", "wiki:Page");
    marked_link.mark = true;
    auto tag = run("#todo");
    tag.tag = true;
    auto note = run("1");
    note.footnote = true;
    auto struck = run("old");
    struck.strikethrough = true;
    struck.italic = true;
    // The flag is what keeps the newline. A "\n" inside an ordinary run is drawn as a space, as
    // the "x\ny" case shows.
    InlineRun line_break{.text = "\n", .line_break = true};
    // The commit comes once without and once with a link. Both look the same when drawn, but only
    // the linked one gets a range and a target.
    auto commit = run("abc1234");
    commit.task_ref = TaskRef::Commit("abc1234");
    auto commit_link = link("abc1234", "https://h/c/abc1234");
    commit_link.task_ref = TaskRef::Commit("abc1234");
    auto request = run("#5");
    request.task_ref = TaskRef::Pr(5);
    // Number 7 is left out of the status map below, so this request gets no chip, while number 5
    // has a status and gets one.
    auto request_link = link("#7", "https://h/pull/7");
    request_link.task_ref = TaskRef::Pr(7);

    StatusMap statuses;
    statuses.insert_or_assign(TaskRef::Commit("abc1234"), TaskStatus{TaskStatus::Commit{"abc1234", "s", true, false}});
    statuses.insert_or_assign(TaskRef::Pr(5),
                              TaskStatus{TaskStatus::Request{"t", "CHANGES_REQUESTED", false, PrState::Open}});
    // The chip colours come from ref_look instead of being written out, so the cases check that
    // inline chips agree with it and do not fix which colour it picks.
    const auto on_branch = ref_look(TaskRef::Commit("abc1234"), statuses.at(TaskRef::Commit("abc1234")), t).color;
    const auto changes = ref_look(TaskRef::Pr(5), statuses.at(TaskRef::Pr(5)), t).color;
    // The underline of a link is the accent at half alpha, while its text takes the accent in
    // full.
    const auto accent_line = c(t.text_accent, 0.5f);

    struct Case {
        std::string name;
        Runs runs;
        std::string text;
        std::vector<Expect> runs_drawn;
        // A range runs from its first byte to one past its last, so "docs" is {0, 4}. In "abc1234"
        // with its chip the range is {0, 7}: the space and the chip after it are not part of the
        // link.
        Ranges ranges = {};
        std::vector<Target> targets = {};
        bool force_bold = false;
    };
    // Empty runs are kept as drawn runs of length 0. A chip adds two runs to the one it follows:
    // "#5" gives 2 bytes for the reference, 1 for a plain space and 22 for the padded "changes
    // requested".
    const std::vector<Case> cases{
        {"only empty runs",
         {run(""), run("")},
         "",
         {{0, false, FontWeight::Normal, false, c(t.text)}, {0, false, FontWeight::Normal, false, c(t.text)}}},
        {"a hard break between two runs",
         {run("a"), line_break, run("b")},
         "a\nb",
         {{1, false, FontWeight::Normal, false, c(t.text)},
          {1, false, FontWeight::Normal, false, c(t.text)},
          {1, false, FontWeight::Normal, false, c(t.text)}}},
        {"a newline inside a run is a space", {run("x\ny")}, "x y", {{3, false, FontWeight::Normal, false, c(t.text)}}},
        {"a bold link",
         {bold_link},
         "docs",
         {{4, false, FontWeight::Semibold, false, c(t.text_accent), std::nullopt, accent_line}},
         {{0, 4}},
         {{Target::Link{"https://example.com/d"}}}},
        {"a code span", {code}, "x()", {{3, true, FontWeight::Normal, false, literal, c(t.surface)}}},
        {"a code link",
         {code_link},
         "y()",
         {{3, true, FontWeight::Normal, false, c(t.text_accent), c(t.surface), accent_line}},
         {{0, 3}},
         {{Target::Link{"https://e.com"}}}},
        {"a mark", {marked}, "hi", {{2, false, FontWeight::Normal, false, c(t.text), c(t.warning, 0.35f)}}},
        {"a marked link",
         {marked_link},
         "hi",
         {{2, false, FontWeight::Normal, false, c(t.text_accent), c(t.warning, 0.35f), accent_line}},
         {{0, 2}},
         {{Target::Link{"wiki:Page"}}}},
        {"a tag", {tag}, "#todo", {{5, false, FontWeight::Normal, false, c(t.text_accent), c(t.accent, 0.12f)}}},
        {"a footnote reference", {note}, "1", {{1, false, FontWeight::Normal, false, c(t.text_muted)}}},
        {"struck through in the body colour",
         {struck},
         "old",
         {{3, false, FontWeight::Normal, true, c(t.text), std::nullopt, std::nullopt, c(t.text)}}},
        {"every run semibold in a heading",
         {run("h")},
         "h",
         {{1, false, FontWeight::Semibold, false, c(t.text)}},
         {},
         {},
         true},
        {"a commit on a branch: drawn like a link, not clickable, with its chip",
         {commit},
         "abc1234 \u00a0on\u00a0branch\u00a0",
         {{7, false, FontWeight::Normal, false, c(t.text_accent), std::nullopt, accent_line},
          {1, false, FontWeight::Normal, false, c(t.text)},
          {std::string("\u00a0on\u00a0branch\u00a0").size(), false, FontWeight::Semibold, false, c(on_branch),
           c(on_branch, 0.12f)}}},
        {"a commit inside a link opens the link",
         {commit_link},
         "abc1234 \u00a0on\u00a0branch\u00a0",
         {{7, false, FontWeight::Normal, false, c(t.text_accent), std::nullopt, accent_line},
          {1, false, FontWeight::Normal, false, c(t.text)},
          {std::string("\u00a0on\u00a0branch\u00a0").size(), false, FontWeight::Semibold, false, c(on_branch),
           c(on_branch, 0.12f)}},
         {{0, 7}},
         {{Target::Link{"https://h/c/abc1234"}}}},
        {"a request with changes requested",
         {request},
         "#5 \u00a0changes\u00a0requested\u00a0",
         {{2, false, FontWeight::Normal, false, c(t.text_accent), std::nullopt, accent_line},
          {1, false, FontWeight::Normal, false, c(t.text)},
          {std::string("\u00a0changes\u00a0requested\u00a0").size(), false, FontWeight::Semibold, false, c(changes),
           c(changes, 0.12f)}},
         {{0, 2}},
         {{Target::Request{TaskRef::Pr(5), std::nullopt}}}},
        {"a request without a status has no chip but keeps its link",
         {request_link},
         "#7",
         {{2, false, FontWeight::Normal, false, c(t.text_accent), std::nullopt, accent_line}},
         {{0, 2}},
         {{Target::Request{TaskRef::Pr(7), "https://h/pull/7"}}}},
    };
    // A copy, so that the plain style stays at hand for comparing the fonts below.
    auto with_statuses = style;
    with_statuses.statuses = std::make_shared<const StatusMap>(statuses);
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // t.text goes in as the body colour, which plain, marked and struck runs take over; links,
        // tags, code and footnote references bring their own.
        const auto drawn = inline_text(k.runs, with_statuses, t.text, k.force_bold, true);
        EXPECT_EQ(drawn.text, k.text);
        // Fatal on a mismatch, since the loop below indexes the drawn runs by the expected count.
        ASSERT_EQ(drawn.runs.size(), k.runs_drawn.size());
        for (std::size_t i = 0; i < k.runs_drawn.size(); ++i) {
            SCOPED_TRACE(i);
            const auto& got = drawn.runs[i];
            const auto& want = k.runs_drawn[i];
            EXPECT_EQ(got.length, want.length);
            // A linked code span still has to use the code font, so the family is compared apart
            // from colour and weight.
            EXPECT_EQ(got.font.families, (want.code ? style.code_font : style.text_font).families());
            EXPECT_EQ(got.font.weight, want.weight);
            EXPECT_EQ(got.font.style == framework::FontStyle::Italic, want.italic);
            EXPECT_EQ(got.color, want.color);
            EXPECT_EQ(got.background, want.background);
            // Both sides are reduced to an optional colour, so a missing line and a line of the
            // wrong colour fail alike. Thickness and waviness are checked below, once a line is
            // known to exist.
            EXPECT_EQ(got.underline ? std::optional(got.underline->color) : std::nullopt, want.underline);
            EXPECT_EQ(got.strikethrough ? std::optional(got.strikethrough->color) : std::nullopt, want.strike);
            if (got.underline) {
                EXPECT_EQ(got.underline->thickness, 1);
                EXPECT_FALSE(got.underline->wavy);
            }
        }
        EXPECT_EQ(drawn.ranges, k.ranges);
        EXPECT_EQ(drawn.targets, k.targets);
        // What selection copies is what is drawn.
        EXPECT_EQ(inline_display_text(k.runs, true, with_statuses.statuses.get()), k.text);
    }
}

// The colour passed in is text_muted and the expected one is theme.text, so the test tells the two
// apart: code without a literal style falls back to the theme's text colour, not to the colour of
// the text around it.
TEST(InlineText, ACodeSpanWithoutALiteralStyleTakesTheTextColour)
{
    auto theme = theme::one_light();
    // Removes every key that begins with "text", so neither "text.literal" nor a broader "text"
    // entry is left to be found.
    std::erase_if(theme.syntax, [](const auto& entry) { return entry.first.starts_with("text"); });
    const auto style = test_style(theme);
    auto code = run("x");
    code.code = true;
    EXPECT_EQ(inline_text({code}, style, theme.text_muted, false, false).runs.at(0).color, color_of(theme.text));
}

// Draws a block of empty runs above a block with a hard break, then checks that the first leaves
// no text record and the second is one text of two rows.
TEST(InlineText, OnlyEmptyRunsGiveAnEmptyBlockAndNoTextLine)
{
    const auto style = test_style();
    const Runs empty{run(""), run("")};
    const Runs two_lines{run("a"), InlineRun{.text = "\n", .line_break = true}, run("b")};
    // The builder reads empty, two_lines and style by reference, which is why they are declared
    // before the drawing and outlive it.
    test::Drawn drawn([&](framework::Window&) {
        std::vector<framework::AnyElement> out;
        out.push_back(render_inlines(empty, style, "0", 0, 0, style.theme->text, false, true));
        out.push_back(render_inlines(two_lines, style, "1", 1, 0, style.theme->text, false, true));
        return out;
    });
    EXPECT_EQ(drawn.record("inl-0@test/0"), nullptr);
    const auto* text = drawn.record("inl-1000@test/1");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text, "a\nb");
    // Two rows: as tall as two lines of the same text size.
    const auto* one = &drawn.window->elements().front();
    (void)one;
    // 1.8 x 16 = 28.8 pixels is the least height accepted as two rows, which leaves the exact line
    // height open.
    EXPECT_GT(text->bounds.size.height, 1.8f * 16);
    // The whole document is as tall as the second text, so the empty block adds neither a line nor
    // a margin.
    EXPECT_EQ(drawn.bounds("doc").size.height, text->bounds.size.height);
}

// Two links side by side, "one" and "two", drawn in a window with or without a preview.
struct Clicks {
    // The drawing's builder reads this member through the object's own address, so a Clicks has to
    // stay where it was constructed; a moved one would leave the builder pointing at the old
    // place.
    Runs runs;
    // Null when the object was built without a preview, so calls may be read only after
    // construction with one.
    std::shared_ptr<test::RecordingPreview> preview;
    std::unique_ptr<test::Drawn> drawn;

    Clicks(Runs r, bool with_preview) : runs(std::move(r))
    {
        // Local to the constructor, hence captured by value in the builder below, which outlives
        // it.
        auto style = test_style();
        if (with_preview) {
            preview = std::make_shared<test::RecordingPreview>();
            style.preview = preview;
        }
        drawn = std::make_unique<test::Drawn>([this, style](framework::Window&) {
            std::vector<framework::AnyElement> out;
            // In a row, the text is as wide as it is drawn, so that its end is the last link's.
            out.push_back(framework::into_any(framework::div().flex_row().child(
                render_inlines(runs, style, "0", 0, 0, style.theme->text, false, false))));
            return out;
        });
    }
    framework::Bounds text() const { return drawn->bounds("inl-0@test/0"); }
    // Two pixels inside the left edge, which puts the point on the first link; end() does the same
    // at the right edge for the last link.
    framework::Point start() const { return {text().left() + 2, text().centre().y}; }
    framework::Point end() const { return {text().right() - 2, text().centre().y}; }
};

// The first gesture presses on "one" and releases on "two" and must log nothing. The next two stay
// on one link each, and the log then holds exactly those two calls in order, which also shows that
// the failed gesture left nothing pending.
TEST(InlineClicks, APressAndReleaseOnOneLinkFollowItAndOnTwoLinksNeither)
{
    Clicks clicks({link("one", "https://a.example/1"), link("two", "wiki:Two")}, true);
    clicks.drawn->press_and_release(clicks.start(), clicks.end());
    EXPECT_TRUE(clicks.preview->calls.empty());
    clicks.drawn->press_and_release(clicks.start(), clicks.start());
    clicks.drawn->press_and_release(clicks.end(), clicks.end());
    EXPECT_EQ(clicks.preview->calls, (std::vector<std::string>{"link https://a.example/1", "link wiki:Two"}));
    // With a preview, the browser is never asked directly.
    EXPECT_TRUE(clicks.drawn->app.test_platform().opened_urls().empty());

    // With both a url and a task reference, the press is logged as a request that carries the url,
    // not as a link. A commit differs: there the link itself is the target.
    auto request = link("#9", "https://h/pull/9");
    request.task_ref = TaskRef::Pr(9);
    Clicks requests({request}, true);
    requests.drawn->press_and_release(requests.start(), requests.start());
    EXPECT_EQ(requests.preview->calls, std::vector<std::string>{"request 9 https://h/pull/9"});
}

// The test platform records opened addresses, so an empty list means that the press had no effect.
// Only http and https addresses get through; a wiki page, a relative path, an absolute path and a
// request without a url do not.
TEST(InlineClicks, WithoutAPreviewOnlyWebLinksOpenInTheBrowser)
{
    auto request = run("#9");
    request.task_ref = TaskRef::Pr(9);
    struct Case {
        InlineRun run;
        std::vector<std::string> opened;
    };
    const std::vector<Case> cases{
        {link("web", "https://example.com/x"), {"https://example.com/x"}},
        {link("web", "http://example.com/y"), {"http://example.com/y"}},
        {link("page", "wiki:Page"), {}},
        {link("file", "docs/other.md"), {}},
        {link("file", "/etc/passwd"), {}},
        {request, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.run.text);
        Clicks clicks({c.run}, false);
        clicks.drawn->press_and_release(clicks.start(), clicks.start());
        EXPECT_EQ(clicks.drawn->app.test_platform().opened_urls(), c.opened);
    }
}

// 48 characters stay whole; with 49, the first 48 are kept and an ellipsis takes the place of the
// rest.
TEST(TaskChips, TitlesAreCutAfter48Characters)
{
    const std::string forty_eight(48, 'a');
    EXPECT_EQ(chip_title(forty_eight), forty_eight);
    EXPECT_EQ(chip_title(forty_eight + "b"), forty_eight + "\u2026");
    EXPECT_EQ(chip_title(""), "");
    // Characters, not bytes.
    std::string umlauts;
    // Each of these letters is two bytes in UTF-8, so the string has 96 bytes but 48 characters
    // and must come back uncut.
    for (int i = 0; i < 48; ++i)
        umlauts += "\u00e4";
    EXPECT_EQ(chip_title(umlauts), umlauts);
    EXPECT_EQ(chip_title(umlauts + "\u00e4"), umlauts + "\u2026");
}

// Draws the same item without and with a preview. Both references get a chip, numbered by their
// place in task_refs: 0 is the request, 1 the commit, which has no status in the map.
TEST(TaskChips, OnlyRequestChipsOfAPreviewPointHoverAndOpen)
{
    ListItem item;
    item.line = 3;
    item.checked = TaskState::Unchecked;
    item.task_refs = {TaskRef::Pr(12), TaskRef::Commit("abc1234")};
    StatusMap statuses;
    // A title of 49 characters, one above the limit, so that the chip has to show the cut form.
    statuses.insert_or_assign(TaskRef::Pr(12),
                              TaskStatus{TaskStatus::Request{std::string(49, 't'), "", false, PrState::Open}});
    for (const bool with_preview : {false, true}) {
        SCOPED_TRACE(with_preview);
        auto style = test_style();
        style.statuses = std::make_shared<const StatusMap>(statuses);
        // Created in both rounds but attached in one, so that the last check can read an empty log
        // when the style has no preview.
        const auto preview = std::make_shared<test::RecordingPreview>();
        if (with_preview)
            style.preview = preview;
        test::Drawn drawn([&](framework::Window& window) { return task_chips(item, style, "0", window.rem_size()); });
        const auto request_id = "task-ref-0@test/0", commit_id = "task-ref-1@test/0";
        ASSERT_NE(drawn.record(request_id), nullptr);
        ASSERT_NE(drawn.record(commit_id), nullptr);
        // The title, cut.
        bool cut = false;
        // Searches all records by text, because the title is looked for by what it says and not by
        // an id.
        for (const auto& record : drawn.window->elements())
            cut = cut || record.text == std::string(48, 't') + "\u2026";
        EXPECT_TRUE(cut);

        const auto look = ref_look(TaskRef::Pr(12), statuses.at(TaskRef::Pr(12)), *style.theme);
        // Lets pending work run after the move, so that the cursor and the hover colour are up to
        // date when read. The mouse stays on the chip afterwards, and the next background check
        // relies on that.
        const auto cursor_over = [&](std::string_view id) {
            drawn.app.simulate_mouse_move(*drawn.window, drawn.bounds(id).centre());
            drawn.app.run_until_parked();
            return drawn.app.test_platform().windows().front()->cursor();
        };
        // Finds the chip's box by its exact bounds. If several quads share them, the one painted
        // last counts.
        const auto background_of = [&](std::string_view id) {
            std::optional<Color> found;
            for (const auto& quad : drawn.primitives<framework::QuadPrimitive>())
                if (quad.bounds == drawn.bounds(id))
                    found = quad.background;
            return found;
        };
        // Read before the first mouse move, so this is the tint at rest.
        EXPECT_EQ(background_of(request_id), color_of(look.color, 0.12f));
        EXPECT_EQ(cursor_over(request_id),
                  with_preview ? framework::CursorStyle::PointingHand : framework::CursorStyle::Arrow);
        // The mouse still rests on the request chip: with a preview the tint rises from 0.12 to
        // 0.22, without one it stays as it was.
        EXPECT_EQ(background_of(request_id), color_of(look.color, with_preview ? 0.22f : 0.12f));
        EXPECT_EQ(cursor_over(commit_id), framework::CursorStyle::Arrow);
        // Both chips are clicked, yet at most one call may be logged. It has no address, as this
        // request has neither a link nor a location.
        drawn.app.simulate_click(*drawn.window, request_id);
        drawn.app.simulate_click(*drawn.window, commit_id);
        EXPECT_EQ(preview->calls, with_preview ? std::vector<std::string>{"request 12"} : std::vector<std::string>{});
    }
}

// A chip's record starts 3 pixels higher than the chip and is 6 taller, with left edge and width
// unchanged.
TEST(TaskChips, ChipsRecordTheirRowTallerByThreePixelsEachWay)
{
    ListItem item;
    item.line = 1;
    item.task_refs = {TaskRef::Pr(1)};
    auto style = test_style();
    // Shared with the style, so the test reads the same map that drawing writes to.
    style.visual_layouts = std::make_shared<VisualLayouts>();
    test::Drawn drawn([&](framework::Window& window) { return task_chips(item, style, "0", window.rem_size()); });
    const auto chip = drawn.bounds("task-ref-0@test/0");
    const auto& layouts = *style.visual_layouts;
    ASSERT_EQ(layouts.size(), 1u);
    // The key holds the address of the reference inside the item, so the item must not be copied,
    // nor its task_refs grown, between drawing and lookup.
    const auto& entry = layouts.at({2, &item.task_refs[0]});
    EXPECT_EQ(entry.bounds,
              (framework::Bounds{{chip.left(), chip.top() - 3}, {chip.size.width, chip.size.height + 6}}));
    EXPECT_FALSE(entry.geometry);
}

// The page address is built from the location: a PrAt adds "/pull/5", an MrAt adds
// "/-/merge_requests/3". A location without a scheme stays without one, and Mr(4), which has no
// location, is opened by number alone.
TEST(TaskChips, ALocatedRequestsChipOpensItsPageAtItsLocation)
{
    ListItem item;
    item.line = 1;
    item.checked = TaskState::Unchecked;
    item.task_refs = {TaskRef::PrAt("https://git.example.com/o/r", 5), TaskRef::MrAt("lab.example.com/g/p", 3),
                      TaskRef::Mr(4)};
    auto style = test_style();
    const auto preview = std::make_shared<test::RecordingPreview>();
    style.preview = preview;
    test::Drawn drawn([&](framework::Window& window) { return task_chips(item, style, "0", window.rem_size()); });
    for (const auto* id : {"task-ref-0@test/0", "task-ref-1@test/0", "task-ref-2@test/0"})
        drawn.app.simulate_click(*drawn.window, id);
    EXPECT_EQ(preview->calls,
              (std::vector<std::string>{"request 5 https://git.example.com/o/r/pull/5",
                                        "request 3 lab.example.com/g/p/-/merge_requests/3", "request 4"}));
}

// The preview is attached in both rounds, so from_html alone decides whether the click is passed
// on. The logged number is the item's line.
TEST(TaskCheckbox, APressTogglesTheLineOnlyThroughAPreviewAndNotForConvertedHtml)
{
    for (const bool from_html : {false, true}) {
        SCOPED_TRACE(from_html);
        ListItem item;
        item.line = 6;
        item.checked = TaskState::Unchecked;
        item.from_html = from_html;
        auto style = test_style();
        const auto preview = std::make_shared<test::RecordingPreview>();
        style.preview = preview;
        test::Drawn drawn([&](framework::Window&) {
            std::vector<framework::AnyElement> out;
            // The caller brings the box with its id and looks; task_checkbox receives it with the
            // item and the style and settles what a click does.
            out.push_back(framework::into_any(task_checkbox(
                framework::div().id("box").size(framework::px(14)).border(1, color_of(style.theme->border)), item,
                style, style.theme->accent)));
            return out;
        });
        drawn.app.simulate_click(*drawn.window, "box");
        EXPECT_EQ(preview->calls, from_html ? std::vector<std::string>{} : std::vector<std::string>{"toggle 6"});
    }
}

TEST(LocalImagePath, OnlyExistingRegularFilesAndNeverAWebAddress)
{
    orv::test::TempDir dir;
    std::ofstream(dir.path() / "a.png") << "x";
    std::filesystem::create_directories(dir.path() / "https:");
    std::ofstream(dir.path() / "https:" / "x.png") << "x";
    std::filesystem::create_directory(dir.path() / "x.png");
    // A fifo exists but is not a regular file, and opening one for reading would block as long as
    // nobody writes to it.
    ASSERT_EQ(::mkfifo((dir.path() / "y.png").c_str(), 0600), 0);
    // A link to a regular file is accepted, and the result is the path of the link itself, not
    // that of its target.
    std::filesystem::create_symlink(dir.path() / "a.png", dir.path() / "link.png");
    const auto base = std::optional(dir.path());
    // Without a base a relative source has nothing to start from and is not found, while an
    // absolute one still is.
    const std::optional<std::filesystem::path> none;
    struct Case {
        std::string source;
        std::optional<std::filesystem::path> base;
        std::optional<std::filesystem::path> found;
    };
    const std::vector<Case> cases{
        {"a.png", base, dir.path() / "a.png"},
        {"link.png", base, dir.path() / "link.png"},
        {(dir.path() / "a.png").string(), none, dir.path() / "a.png"},
        {"a.png", none, std::nullopt},
        {"https://x.png", base, std::nullopt},
        {"http://a.png", base, std::nullopt},
        {"missing.png", base, std::nullopt},
        {"x.png", base, std::nullopt},
        {"y.png", base, std::nullopt},
        {"", base, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        EXPECT_EQ(local_image_path(c.source, c.base), c.found);
    }
}

// The walk goes depth first through quotes, callouts, list items and footnotes, which gives the
// letters in alphabetical order. The Code block tagged "mermaid" is not a Mermaid block, so its
// "graph" must not turn up.
TEST(MermaidSources, DiagramsInDocumentOrderNestedOnesIncluded)
{
    const auto diagram = [](std::string source) { return Block{Mermaid{std::move(source), 0}}; };
    ListItem item;
    item.blocks = {diagram("d"), Block{Paragraph{}}};
    const std::vector<Block> blocks{
        diagram("a"),
        Block{Quote{{diagram("b"), Block{Callout{"note", "", {diagram("c")}, 0}}}, 0}},
        Block{List{{item}, 1, false, 0}},
        Block{Footnote{"1", {diagram("e")}, 0}},
        Block{Code{"graph", std::string("mermaid"), nullptr, 0}},
        diagram("f"),
    };
    // Starts with an entry to show that sources are appended and earlier contents are kept.
    std::vector<std::string> out{"before"};
    mermaid_sources(blocks, out);
    EXPECT_EQ(out, (std::vector<std::string>{"before", "a", "b", "c", "d", "e", "f"}));
}

TEST(SplitRuns, TheSelectedBytesGetTheirBackgroundInRunsCutAtItsEnds)
{
    const auto shade = Color::rgb(0x334455);
    const framework::Font font{{"DejaVu Sans"}, FontWeight::Normal, framework::FontStyle::Normal};
    // Within this test the name stands for a drawn run of a given byte length and hides the helper
    // for inline runs.
    const auto run = [&](std::size_t length, std::optional<Color> background = std::nullopt) {
        return framework::RichRun{length, font, Color::rgb(0), background};
    };
    struct Case {
        // The selection includes from and excludes to.
        std::size_t from, to;
        std::vector<framework::RichRun> runs;
    };
    // Runs of 3 and 4 bytes are cut by 2..5 into 2 plain, 1 shaded, 2 shaded and 2 plain: the
    // border between the two runs stays. 0..3 ends exactly on that border and must not leave an
    // empty run behind, and the empty selection 4..4 changes nothing.
    const std::vector<Case> cases = {
        {2, 5, {run(2), run(1, shade), run(2, shade), run(2)}},
        {0, 3, {run(3, shade), run(4)}},
        {3, 7, {run(3), run(4, shade)}},
        {4, 4, {run(3), run(4)}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(split_runs({run(3), run(4)}, c.from, c.to, shade), c.runs) << c.from << ".." << c.to;
}

}  // namespace
}  // namespace orv::markdown
