/*
 * Checks how the diff view draws, from single lines up to whole rows. The first tests call the
 * text functions directly with byte ranges and compare the styled runs. RowsTest parses a
 * hand-written diff, builds rows from it and draws them through a small host view, then reads
 * text, icons, bounds and colours back out of the window. One test draws a long line in a view of
 * a repository in both layouts, and the last ones cover the file list, comment positions and the
 * header of rendered files. Expected colours come from the same theme that the drawing gets.
 */
#include "diff_view/render.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "actions.h"
#include "config.h"
#include "diff_view/diff_view.h"
#include "drawn.h"
#include "framework/test_app.h"
#include "review/progress.h"
#include "settings.h"
#include "ui/icons.h"
#include "view_fixture.h"

namespace orv::diff_view {
namespace {

namespace fw = framework;
using git::diff::DiffLine;
using git::diff::LineKind;

// Adds a bold keyword style to the resolved dark theme, so that a highlighted run differs from
// plain text in both colour and weight.
theme::Theme test_theme()
{
    auto theme = settings::Settings::resolve_theme(config::Config{}, theme::Appearance::Dark);
    theme.syntax["keyword"] = theme::SyntaxStyle{theme::Hsla{0.1f, 0.5f, 0.5f, 1}, 700, false};
    return theme;
}

// Scales the alpha instead of replacing it, so a colour that is already translucent becomes more
// so.
fw::Color colour(const theme::Hsla& hsla, float alpha = 1)
{
    auto scaled = hsla;
    scaled.a *= alpha;
    return ui::to_color(scaled);
}

// Sets just the fields these tests use. The changes are byte ranges into text, with the end not
// included.
DiffLine line_of(std::string text, LineKind kind = LineKind::Context, std::vector<ByteRange> changes = {})
{
    DiffLine line;
    line.text = std::move(text);
    line.kind = kind;
    line.changes = std::move(changes);
    return line;
}

// Run lengths count bytes of the drawn text, not of the source line, so they have to follow each
// replacement. For "\tx" the tab becomes four spaces and the span 1 to 2 lands on byte 4, giving
// runs of 4 and 1.
TEST(LineCell, TextAndRunsOfALine)
{
    const auto theme = test_theme();
    const auto text = colour(theme.text);
    const auto keyword = colour(theme.syntax.at("keyword").color);
    const auto bold = fw::FontWeight::Bold, normal = fw::FontWeight::Normal;
    const auto added_word = colour(theme.diff_added_strong), deleted_word = colour(theme.diff_removed_strong);
    using Run = fw::StyledRun;
    struct Case {
        const char* what;
        DiffLine line;
        std::vector<syntax::HighlightSpan> spans;
        CellText expected;
    };
    // In the ill-formed case U+FFFD takes three bytes in UTF-8, so the first run is 1 + 3 = 4
    // bytes long and the span at byte 2 starts at byte 4. In the last case the span ends at 9 and
    // is cut to the line's 2 bytes; its unknown key still splits the run but keeps the plain
    // colour. The changed range of a context line likewise splits the run without giving it a
    // background.
    const Case cases[] = {
        {"a tab draws four spaces and the span moves with it",
         line_of("\tx"),
         {{"keyword", 1, 2}},
         {"    x", {Run{4, text, normal, {}}, Run{1, keyword, bold, {}}}}},
        {"an empty line draws one space", line_of(""), {}, {" ", {Run{1, text, normal, {}}}}},
        {"changed words of an added line get the strong colour",
         line_of("ab cd", LineKind::Added, {{3, 5}}),
         {},
         {"ab cd", {Run{3, text, normal, {}}, Run{2, text, normal, added_word}}}},
        {"and of a deleted one",
         line_of("ab cd", LineKind::Deleted, {{0, 2}}),
         {},
         {"ab cd", {Run{2, text, normal, deleted_word}, Run{3, text, normal, {}}}}},
        {"a context line has no changed words",
         line_of("ab cd", LineKind::Context, {{3, 5}}),
         {},
         {"ab cd", {Run{3, text, normal, {}}, Run{2, text, normal, {}}}}},
        {"an ill-formed byte draws U+FFFD and later spans follow it",
         line_of("a\xff"
                 "b"),
         {{"keyword", 2, 3}},
         {"a\uFFFDb", {Run{4, text, normal, {}}, Run{1, keyword, bold, {}}}}},
        {"an unknown key and a span past the end",
         line_of("ab"),
         {{"nothing.like.it", 1, 9}},
         {"ab", {Run{1, text, normal, {}}, Run{1, text, normal, {}}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(cell_text(c.line, c.spans, theme), c.expected);
    }
    // The model keeps the line's bytes; only the drawing replaces them.
    EXPECT_EQ(cases[5].line.text, "a\xff"
                                  "b");
}

// A tab is drawn as four spaces, so each one that lies wholly before an offset moves that offset
// by three. Start and end are shifted separately, which is how a range that contains a tab grows.
TEST(LineCell, RangesFollowTheTabsBeforeThem)
{
    struct Case {
        const char* what;
        std::string_view text;
        ByteRange range, expected;
    };
    // Two tabs before 4 and 9 add six to both, giving 10 and 15. In "ab\tc" the range 2 to 4 keeps
    // its start, as the tab begins there, and its end becomes 4 + 3 = 7. An end of 40 in "\tab" is
    // first cut to 3 and then shifted to 6.
    const Case cases[] = {
        {"after two tabs", "\t\tabcdefghij", {4, 9}, {10, 15}},
        {"ending at a tab does not count it", "ab\tc", {0, 2}, {0, 2}},
        {"starting at a tab does not count it", "ab\tc", {2, 4}, {2, 7}},
        {"past the end: the end", "\tab", {1, 40}, {4, 6}},
        {"no tabs: unchanged", "abc", {1, 2}, {1, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<ByteRange> ranges{c.range};
        EXPECT_EQ(shift_ranges(c.text, ranges), std::vector<ByteRange>{c.expected});
    }
}

// ---- rows drawn from a load made by hand ----

constexpr std::string_view diff_text = "diff --git a/src/a.rs b/src/a.rs\n"
                                       "index 1111111..2222222 100644\n"
                                       "--- a/src/a.rs\n"
                                       "+++ b/src/a.rs\n"
                                       "@@ -1,2 +1,4 @@ fn main\n"
                                       " fn a() {}\n"
                                       "-let x = 1;\n"
                                       "+let y = 2;\n"
                                       "+let z = 3;\n"
                                       "+let w = 4;\n"
                                       "diff --git a/new.txt b/new.txt\n"
                                       "new file mode 100644\n"
                                       "index 0000000..3333333\n"
                                       "--- /dev/null\n"
                                       "+++ b/new.txt\n"
                                       "@@ -0,0 +1 @@\n"
                                       "+hello\n"
                                       "diff --git a/gone.txt b/gone.txt\n"
                                       "deleted file mode 100644\n"
                                       "index 4444444..0000000\n"
                                       "--- a/gone.txt\n"
                                       "+++ /dev/null\n"
                                       "@@ -1 +0,0 @@\n"
                                       "-bye\n"
                                       "diff --git a/old.txt b/moved.txt\n"
                                       "similarity index 90%\n"
                                       "rename from old.txt\n"
                                       "rename to moved.txt\n"
                                       "index 5555555..6666666 100644\n"
                                       "--- a/old.txt\n"
                                       "+++ b/moved.txt\n"
                                       "@@ -1 +1 @@\n"
                                       "-one\n"
                                       "+two\n"
                                       "diff --git a/bin.dat b/bin.dat\n"
                                       "old mode 100644\n"
                                       "new mode 100755\n"
                                       "index 7777777..8888888\n"
                                       "Binary files a/bin.dat and b/bin.dat differ\n"
                                       "diff --git a/caf\xff.txt b/caf\xff.txt\n"
                                       "index 9999999..aaaaaaa 100644\n"
                                       "--- a/caf\xff.txt\n"
                                       "+++ b/caf\xff.txt\n"
                                       "@@ -1,2 +1,2 @@\n"
                                       " keep\n"
                                       "-del\n";

// A minimal view that draws the rows without the diff view's list around them and records the
// names of staging actions that reach it.
struct Host {
    RowStyle style;
    RowState state;
    fw::FocusHandle focus;  // the view's: the rows' buttons give it the focus before they dispatch
    std::vector<std::string> dispatched;
    fw::Div render(fw::Window&, fw::Context<Host>& cx)
    {
        // Tracking this handle puts the root on the focus path, so an action dispatched while the
        // view has the focus arrives at the two listeners below.
        auto root = fw::div().id("rows").track_focus(focus).flex_col().w_full();
        // Makes a listener for whichever action type it is attached to. It holds the host weakly
        // and its own copy of the name, so it can outlive this draw.
        const auto note = [self = cx.weak_entity()](std::string name) {
            return [self, name](const auto&, fw::Window&, fw::App& app) {
                self.update(app, [&](Host& host, auto&) { host.dispatched.push_back(name); });
            };
        };
        std::move(root)
            .on_action<actions::review::StageHunk>(note("stage-hunk"))
            .on_action<actions::review::StageFile>(note("stage-file"));
        // Gives a function that draws the row at an index. state.rows is dereferenced below, so
        // rows must be stored before the first draw.
        auto item = row_item(style, state);
        for (std::size_t i = 0; i < state.rows->size(); ++i)
            std::move(root).child(item(i, *cx.app().windows().front(), cx.app()));
        return root;
    }
};

// Keeps one load, host and window for a test; draw can be called repeatedly to show another layout
// or state in the same window.
struct RowsTest : ::testing::Test {
    // Declared first because the initialiser of host uses it, and members are initialised in order
    // of declaration.
    fw::TestApp app;
    std::shared_ptr<Loaded> loaded = std::make_shared<Loaded>();
    fw::Entity<Host> host = app.new_entity<Host>([](auto&) { return Host{}; });
    fw::Window* window = nullptr;
    std::optional<fw::Entity<DiffView>> view;

    RowsTest()
    {
        actions::register_all(app.actions());
        loaded->files = git::diff::parse_unified(diff_text);
        // The mark is kept by path in the load and not in the diff text; it is what puts
        // "Partially staged" on the header of new.txt.
        loaded->partially_staged.insert("new.txt");
    }

    // Draws the rows of the load in the given layout and state.
    void draw(bool unified, RowState state)
    {
        const std::unordered_set<std::string> reviewed;
        const std::set<std::string> collapsed =
            state.collapsed_files ? *state.collapsed_files : std::set<std::string>{};
        // The inputs hold pointers to the two local sets, which therefore have to live until
        // build_rows has returned.
        RowInputs inputs;
        inputs.reviewed_hunks = &reviewed;
        inputs.collapsed_files = &collapsed;
        inputs.unified = unified;
        // Rows are built with the same layout and folded files that the style and state carry,
        // since the row indexes in element ids depend on both.
        state.rows = std::make_shared<const std::vector<Row>>(build_rows(loaded.get(), inputs));
        host.update(app, [&](Host& h, fw::Context<Host>& cx) {
            h.style.theme = std::make_shared<const theme::Theme>(test_theme());
            if (view)
                h.style.view = view->downgrade();
            h.style.loaded = loaded;
            h.style.unified = unified;
            h.state = state;
            cx.notify();
        });
        // Opened after the first update, because the host cannot draw until it has rows. The diff
        // view in turn needs this window, so its handle and focus reach the host in a second
        // update.
        if (!window) {
            window = &app.open_test_window({1200, 2000}, [this](fw::Window&, fw::App&) { return fw::AnyView(host); });
            // A view without a repository, for the buttons to act through.
            view = DiffView::with_trust(std::nullopt, source::Uncommitted{}, true, *window, app);
            host.update(app, [&](Host& h, fw::Context<Host>& cx) {
                h.style.view = view->downgrade();
                h.focus = view->read(app).focus_handle();
                cx.notify();
            });
            app.run_until_parked();
            // The focus is given once the host has stored the view's handle; before that it would
            // go to the host's default one.
            window->focus(host.read(app).focus);
        }
        app.run_until_parked();
    }
    const std::vector<Row>& rows() const { return *host.read(app).state.rows; }
    // The kind is the position of the alternative in the Row variant: 0 is a file header, 3 a line
    // and 7 a note. Reordering the variant changes what these numbers find.
    std::size_t row_of_kind(std::size_t kind, std::size_t file) const
    {
        for (std::size_t i = 0; i < rows().size(); ++i)
            if (rows()[i].index() == kind && file_of(rows()[i]) == file)
                return i;
        // ASSERT cannot be used in a function that returns a value, so the failure is recorded and
        // row 0 is returned; later checks may then fail as well.
        ADD_FAILURE() << "no row of kind " << kind << " for file " << file;
        return 0;
    }
    // Text and icons drawn inside the element, joined by "|" in drawing order, or "(none)" if no
    // such element was drawn.
    std::string shown(const std::string& id) const { return drawn_in(*window, id); }
};

TEST_F(RowsTest, FileHeadersShowTheirFileAndItsState)
{
    // Review marks and folded files are given by path, the active file by its index in the load.
    RowState state;
    state.reviewed_files = std::make_shared<const std::set<std::string>>(std::set<std::string>{"moved.txt"});
    state.collapsed_files = std::make_shared<const std::set<std::string>>(std::set<std::string>{"gone.txt"});
    state.active_file = 0;
    draw(false, state);
    // Looks the row up by file each time, because the row number in a header's id depends on how
    // many rows the files above it take.
    const auto header = [&](std::size_t file) { return shown("fh-" + std::to_string(row_of_kind(0, file))); };
    const auto rust_icon = "icons/" + std::string(ui::icon_stem(ui::icon_for_path("src/a.rs"))) + ".svg";
    // The counts use the minus sign U+2212 and not a hyphen, so a search for "-1" would not match.
    EXPECT_EQ(header(0), "icons/chevron-down.svg|" + rust_icon + "|src/a.rs|+3|\u22121|Mark reviewed");
    EXPECT_EQ(header(1).find("new.txt|Partially staged|added|+1|\u22120|Mark reviewed") != std::string::npos, true)
        << header(1);
    // A folded file shows its header alone: the next row is the next file's header.
    const auto gone = row_of_kind(0, 2);
    // The folded gone.txt has a deleted line, yet its text must not show; only the header stays.
    EXPECT_NE(header(2).find("icons/chevron-right.svg"), std::string::npos);
    EXPECT_NE(header(2).find("|deleted|"), std::string::npos);
    EXPECT_TRUE(std::holds_alternative<row::FileHeader>(rows()[gone + 1]));
    EXPECT_NE(header(3).find("moved.txt|renamed|+1|\u22121|icons/circle-check.svg|Reviewed"), std::string::npos)
        << header(3);
    // A path that is not UTF-8 draws U+FFFD; the load keeps its bytes.
    EXPECT_NE(header(5).find("caf\uFFFD.txt"), std::string::npos) << header(5);
    EXPECT_EQ(review::progress::display_path(loaded->files[5]), "caf\xff.txt");
    // Without a staging tab no header offers staging.
    EXPECT_EQ(shown("stage-file"), "(none)");

    EXPECT_EQ(shown("ln-" + std::to_string(row_of_kind(7, 4))), "(none)");  // a note has no id
    // The note cannot be looked up by an id, so its text is searched for among all elements of the
    // window. It joins the binary notice and the mode change into one sentence.
    const auto& records = window->elements();
    EXPECT_TRUE(std::any_of(records.begin(), records.end(), [](const fw::ElementRecord& r) {
        return r.text == "Binary file, mode changed from 100644 to 100755";
    }));
}

TEST_F(RowsTest, StagingButtonsOnlyWhereTheyApply)
{
    // The snapshot tells which files can be staged and which is a submodule. Its diffs are copies
    // of files 0 and 3 of the load, so they match the rows by path.
    git::staging::Snapshot snapshot;
    git::staging::File a;
    a.diff = loaded->files[0];
    git::staging::File sub;
    sub.diff = loaded->files[3];
    sub.submodule = true;
    snapshot.unstaged = {a, sub};
    loaded->snapshot = snapshot;

    // The staging tab decides the wording and which buttons exist, while the active file and hunk
    // decide where they appear.
    RowState state;
    state.staging = StagingTab::Unstaged;
    state.actions_enabled = true;
    state.active_file = 0;
    state.active_hunk = HunkId{0, 0};
    draw(false, state);
    EXPECT_EQ(shown("stage-file"), "Stage file");
    EXPECT_NE(shown("fh-0").find("Stage file|+3|\u22121"), std::string::npos);
    // File 3 is in the snapshot too but is not the active file, so its header has no button; once
    // active, further down, it gets one.
    EXPECT_EQ(shown("fh-" + std::to_string(row_of_kind(0, 3))).find("Stage file"), std::string::npos);
    EXPECT_EQ(shown("accept"), "Mark reviewed");
    EXPECT_EQ(shown("revert"), "(none)");
    EXPECT_EQ(shown("stage-hunk"), "Stage hunk");
    app.simulate_click(*window, "stage-hunk");
    app.run_until_parked();
    // The record shows the whole way: the click reaches the button, the button dispatches, and the
    // host's listener on the focus path hears it.
    EXPECT_EQ(host.read(app).dispatched, std::vector<std::string>{"stage-hunk"});

    // A submodule's hunk cannot be staged alone: its button swallows the press.
    state.active_file = 3;
    state.active_hunk = HunkId{3, 0};
    state.staging = StagingTab::NextCommit;
    draw(false, state);
    EXPECT_EQ(shown("stage-file"), "Unstage file");
    EXPECT_EQ(shown("stage-hunk"), "Unstage hunk");
    // Clears what the first click recorded, so that an empty list afterwards means this press
    // dispatched nothing.
    host.update(app, [](Host& h, auto&) { h.dispatched.clear(); });
    app.simulate_click(*window, "stage-hunk");
    app.run_until_parked();
    EXPECT_TRUE(host.read(app).dispatched.empty());

    // Only the active hunk has buttons; revert only where it is offered.
    state.staging = StagingTab::None;
    // With no staging tab the stage button goes away, while revert depends on its own flag and
    // showed nothing before although a hunk was active.
    state.revert_offered = true;
    state.active_hunk = HunkId{1, 0};
    draw(false, state);
    EXPECT_EQ(shown("revert"), "Revert");
    EXPECT_EQ(shown("stage-hunk"), "(none)");
    const auto& records = window->elements();
    // Several hunks are drawn, so exactly one such element means that the hunks that are not
    // active have none.
    EXPECT_EQ(std::count_if(records.begin(), records.end(), [](const auto& r) { return r.id == "accept"; }), 1);
}

TEST_F(RowsTest, SplitAndUnifiedLines)
{
    // In the split layout src/a.rs has the context line first, then the pair of x and y, then the
    // additions z and w alone.
    draw(false, {});
    // The deletion of src/a.rs pairs with the first addition; the second has an empty left half.
    const auto first = row_of_kind(3, 0) + 1;
    EXPECT_EQ(shown("ln-" + std::to_string(first)), "2|\u2212|let x = 1;|2|+|let y = 2;");
    // The left half has no number, sign or text, so this string cannot show whether it was drawn;
    // the search through the scene below does.
    EXPECT_EQ(shown("ln-" + std::to_string(first + 1)), "3|+|let z = 3;");
    const auto row = *window->element_bounds("ln-" + std::to_string(first + 1));
    const auto empty = colour(test_theme().surface, 0.3f);
    // The half is recognised by its colour, by starting at the row's top left corner and by being
    // at most about half the row wide. The extra pixel allows for rounding.
    bool found = false;
    for (const auto& layer : window->scene().layers())
        for (const auto& item : layer)
            if (const auto* quad = std::get_if<fw::QuadPrimitive>(&item.primitive);
                quad && quad->background == empty && quad->bounds.top() == row.top() &&
                quad->bounds.left() == row.left() && quad->bounds.size.width < row.size.width / 2 + 1)
                found = true;
    EXPECT_TRUE(found) << "the empty half is drawn in the surface colour at 0.3";
    // A new file shows one cell with its new numbers; a line row is never empty in height.
    EXPECT_EQ(shown("ln-" + std::to_string(row_of_kind(3, 1))), "1|+|hello");
    EXPECT_GT(window->element_bounds("ln-" + std::to_string(row_of_kind(3, 1)))->size.height, 10);

    draw(true, {});
    // In the unified layout both numbers come first and a missing one leaves its field empty. The
    // deletion therefore reads "2||" and the addition "|2|", each on its own row.
    const auto unified = row_of_kind(3, 0);
    EXPECT_EQ(shown("ln-" + std::to_string(unified)), "1|1| |fn a() {}");
    EXPECT_EQ(shown("ln-" + std::to_string(unified + 1)), "2||\u2212|let x = 1;");
    EXPECT_EQ(shown("ln-" + std::to_string(unified + 2)), "|2|+|let y = 2;");
}

// A line far wider than its cell, in a real view of a real change.
TEST_F(DiffViewTest, ALongLineWrapsSoThatItsEndIsDrawnInItsRow)
{
    // Comes to 423 characters with no line break in it, far more than fits across a window 900
    // pixels wide.
    std::string long_line = "int total = add(";
    for (int i = 0; i < 40; ++i)
        long_line += "value_" + std::to_string(i) + ", ";
    long_line += "end_of_the_line);";
    m_repo.commit_file("a.c", "int first;\nint second;\nint third;\n");
    m_repo.write("a.c", "int first;\n" + long_line + "\nint third;\n");
    // Spaces are left out of the count because they need not produce glyphs.
    const auto glyphs =
        static_cast<std::size_t>(std::count_if(long_line.begin(), long_line.end(), [](char c) { return c != ' '; }));
    for (const auto layout : {config::DiffLayout::Split, config::DiffLayout::Unified}) {
        SCOPED_TRACE(layout == config::DiffLayout::Split ? "split" : "unified");
        config::Config config;
        config.diff_layout = layout;
        // The layout is set before the view is opened, and each pass opens its own view and
        // window.
        m_app.set_global(settings::Settings(config, std::nullopt, theme::Appearance::Dark));
        const auto view = open(m_repo.root(), source::Uncommitted{});
        m_app.run_until_parked();
        auto& window = m_app.open_test_window({900, 600}, [&](fw::Window&, fw::App&) { return fw::AnyView(view); });
        m_app.run_until_parked();
        const auto row = window.element_bounds("ln-" + std::to_string(*row_with_text(view, long_line)));
        // A one-line row of the same view gives the height to compare with, so no pixel height of
        // a line is fixed here.
        const auto short_row = window.element_bounds("ln-" + std::to_string(*row_with_text(view, "int first;")));
        ASSERT_TRUE(row && short_row);
        EXPECT_GT(row->size.height, 3 * short_row->size.height);
        // Every glyph of the long line lies inside its row, the last ones too.
        std::size_t inside = 0, outside = 0;
        for (const auto& layer : window.scene().layers())
            for (const auto& item : layer) {
                const auto* run = std::get_if<fw::GlyphRunPrimitive>(&item.primitive);
                // A run belongs to the row if its origin lies between the row's top and bottom;
                // runs of other rows are skipped.
                if (!run || run->origin.y < row->top() || run->origin.y > row->bottom())
                    continue;
                // Positions are relative to the run's origin, so both are added before comparing
                // with the right edge.
                for (const auto& at : run->positions)
                    ++(run->origin.x + at.x < row->right() ? inside : outside);
            }
        EXPECT_EQ(outside, 0u);
        // Line numbers and signs in the same row add glyphs of their own, so the count may be
        // higher. A lower one would mean that part of the text was cut off.
        EXPECT_GE(inside, glyphs);
    }
}

// Checks the facts worked out for an entry first and then the drawing of the same two files.
TEST(FileList, EntriesNameTheFileAndItsFolder)
{
    const auto files = git::diff::parse_unified(
        "diff --git a/src/a.rs b/src/a.rs\n--- a/src/a.rs\n+++ b/src/a.rs\n@@ -1,5 +1,0 @@\n-1\n-2\n-3\n-4\n-5\n"
        "diff --git a/a.rs b/a.rs\n--- a/a.rs\n+++ b/a.rs\n@@ -1 +1,2 @@\n x\n+y\n");
    // Both files are named a.rs, but the sets hold whole paths: "a.rs" marks the file at the root
    // and must not mark the one in src.
    const std::set<std::string> reviewed{"a.rs"}, partial{"src/a.rs"};
    const auto nested = file_entry_facts(files[0], reviewed, partial, true);
    EXPECT_EQ(nested.name, "a.rs");
    EXPECT_EQ(nested.folder, "src");
    EXPECT_FALSE(nested.reviewed);
    EXPECT_TRUE(nested.partially_staged);
    EXPECT_TRUE(nested.current);
    EXPECT_EQ(nested.added, 0u);
    EXPECT_EQ(nested.deleted, 5u);
    const auto root = file_entry_facts(files[1], reviewed, partial, false);
    EXPECT_EQ(root.name, "a.rs");
    EXPECT_EQ(root.folder, "");
    EXPECT_TRUE(root.reviewed);

    // Holds its own copies of the files and marks. The entries get an empty view handle, which is
    // enough as they are drawn and not pressed.
    struct Entries {
        std::vector<git::diff::FileDiff> files;
        std::set<std::string> reviewed, partial;
        fw::Div render(fw::Window&, fw::Context<Entries>&)
        {
            const auto theme = test_theme();
            return fw::div()
                .id("list")
                .flex_col()
                .w(fw::px(300))
                .child(file_entry(files[0], 0, reviewed, partial, false, theme, {}))
                .child(file_entry(files[1], 1, reviewed, partial, true, theme, {}));
        }
    };
    fw::TestApp app;
    auto view = app.new_entity<Entries>([&](auto&) { return Entries{files, reviewed, partial}; });
    auto& window = app.open_test_window({400, 200}, [&](fw::Window&, fw::App&) { return fw::AnyView(view); });
    const auto rust_icon = "icons/" + std::string(ui::icon_stem(ui::icon_for_path("a.rs"))) + ".svg";
    // The folder follows the name. The partially staged mark is a fact of this entry but adds no
    // text or icon to what is read here.
    EXPECT_EQ(drawn_in(window, "df-0"), rust_icon + "|a.rs|src|+0|\u22125");
    // A reviewed file shows the check mark in place of its file type icon, and without a folder
    // there is no empty field between name and counts.
    EXPECT_EQ(drawn_in(window, "df-1"), "icons/check.svg|a.rs|+1|\u22120");
    const auto theme = test_theme();
    EXPECT_EQ(glyph_colour(window, "df-name-0"), colour(theme.text));
    // The name of a reviewed file is drawn in the muted colour, although this entry is also the
    // current one.
    EXPECT_EQ(glyph_colour(window, "df-name-1"), colour(theme.text_muted));
}

TEST(Comments, OtherSideLineOfAnUnchangedLine)
{
    const auto files = git::diff::parse_unified(
        "diff --git a/a b/a\n--- a/a\n+++ b/a\n@@ -8,5 +8,7 @@\n c8\n+n9\n+n10\n c9\n c10\n-d11\n c12\n");
    struct Case {
        std::string_view side;
        std::uint64_t line;
        std::optional<std::uint64_t> expected;
    };
    // RIGHT takes a new number and returns the old one, LEFT the reverse. A number outside the
    // hunk or an unknown side gives no result, just as a line that exists on one side alone does.
    const Case cases[] = {
        {"RIGHT", 12, 10},  // context: new 12 is old 10
        {"LEFT", 10, 12},
        {"RIGHT", 9, std::nullopt},  // an added line
        {"LEFT", 11, std::nullopt},  // a deleted line
        {"RIGHT", 99, std::nullopt},
        {"MIDDLE", 12, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(other_side_line(files[0], c.side, c.line), c.expected) << c.side << " " << c.line;
}

TEST(Comments, PruningKeepsRepliesAndFileNotes)
{
    review::gh::DraftComment reply, on_line, on_file;
    reply.in_reply_to = 7;
    reply.line = 3;
    reply.body = "reply";
    on_line.line = 4;
    on_line.body = "line";
    on_file.line = 0;
    on_file.body = "file";
    const auto kept = prune_drafts({on_line, reply, on_file});
    // The drafts that remain keep their order, so they can be checked by index.
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].body, "reply");
    EXPECT_EQ(kept[1].body, "file");
}

// The count decides between "block" and "blocks", and an empty key drops the last part together
// with its separator.
TEST(Rendered, HeaderNamesTheCountAndTheKey)
{
    EXPECT_EQ(rendered_header(1, "M"), "Rendered · 1 changed block · M for source");
    EXPECT_EQ(rendered_header(2, "M"), "Rendered · 2 changed blocks · M for source");
    EXPECT_EQ(rendered_header(3, ""), "Rendered · 3 changed blocks");
}

}  // namespace
}  // namespace orv::diff_view
