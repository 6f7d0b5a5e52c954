#include "diff_view/markdown/markdown.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "actions.h"
#include "config.h"
#include "diff_view/diff_view.h"
#include "diff_view/drawn.h"
#include "diff_view/render.h"
#include "diff_view/rows.h"
#include "diff_view/view_fixture.h"
#include "framework/test_app.h"
#include "git/repository.h"
#include "markdown/diff/diff.h"
#include "settings.h"
#include "ui/icons.h"
#include "workspace/git_views.h"

namespace orv::diff_view {
namespace {

namespace fw = framework;

// The theme keeps colours as Hsla while painted primitives carry fw::Color, so a theme colour has
// to go through this conversion before the two can be compared.
fw::Color colour(const theme::Hsla& hsla) { return ui::to_color(hsla); }

// "README.md" changed, with the two texts the load keeps for rendering it.
Loaded readme_changed(std::string old_text, std::string new_text)
{
    Loaded loaded;
    loaded.files = git::diff::parse_unified("diff --git a/README.md b/README.md\n"
                                            "index 1111111..2222222 100644\n"
                                            "--- a/README.md\n"
                                            "+++ b/README.md\n"
                                            "@@ -1 +1 @@\n"
                                            "-old\n"
                                            "+new\n");
    // Key 0 is the position of README.md in files. The patch above is fixed and does not follow
    // the two arguments: hunks read "old" and "new" whatever the texts are, which lets a test tell
    // a view of the hunks from one of the rendered texts.
    loaded.texts[0] = FileTexts{std::move(old_text), std::move(new_text)};
    return loaded;
}

// A minimal view that stacks the prepared rows in one column. render dereferences rows, which is
// null in a new Host, so draw fills it before the window is opened.
struct Host {
    RowStyle style;
    std::shared_ptr<const std::vector<Row>> rows;
    fw::Div render(fw::Window& window, fw::Context<Host>&)
    {
        auto root = fw::div().id("rows").flex_col().w_full();
        RowState state;
        state.rows = rows;
        for (std::size_t i = 0; i < rows->size(); ++i)
            std::move(root).child(render_row((*rows)[i], i, style, state, window));
        return root;
    }
};

// The rows of a load drawn with the program's Markdown bodies (or others), as a diff view draws them.
struct MarkdownRows : ::testing::Test {
    // Declared before host, whose initialiser already uses it; members are initialised in the
    // order of declaration.
    fw::TestApp app;
    fw::Entity<Host> host = app.new_entity<Host>([](auto&) { return Host{}; });
    // Null until the first draw opens it. Tests that need a window, even just to pass it on, call
    // draw first.
    fw::Window* window = nullptr;
    std::shared_ptr<const theme::Theme> theme;

    MarkdownRows()
    {
        actions::register_all(app.actions());
        // The theme is read back from this global on the next line, so the settings have to be set
        // first.
        app.set_global(settings::Settings(config::Config{}, std::nullopt, theme::Appearance::Dark));
        theme = app.global<settings::Settings>().theme();
    }

    // Builds the rows of a load, hands them to the host and lets the app settle, after which the
    // window's records describe this load. It can be called repeatedly in one test: the window
    // stays and its content is replaced. Passing null bodies turns Markdown rendering off.
    void draw(std::shared_ptr<const Loaded> loaded, std::shared_ptr<const MarkdownBodies> bodies = markdown_bodies())
    {
        RowInputs inputs;
        const std::unordered_set<std::string> reviewed;
        const std::set<std::string> collapsed;
        // The inputs hold plain pointers to these two local sets, which therefore have to live
        // until build_rows has returned. Both are empty: no hunk is reviewed and no file is
        // collapsed.
        inputs.reviewed_hunks = &reviewed;
        inputs.collapsed_files = &collapsed;
        inputs.rendered_markdown = true;
        // Rendering is asked for in the line above, but that counts only if there are bodies to do
        // it; with null bodies this is false and a Markdown file falls back to its hunks.
        inputs.markdown_renders = bodies != nullptr;
        auto rows = std::make_shared<const std::vector<Row>>(build_rows(loaded.get(), inputs));
        host.update(app, [&](Host& h, fw::Context<Host>& cx) {
            h.style.theme = theme;
            h.style.loaded = loaded;
            h.style.ui_size = 13;
            h.style.base_size = 14;
            h.style.rendered_key = "m";
            h.style.markdown = bodies;
            // Made anew for each draw, because a RenderedDiffs belongs to one load and must not
            // carry comparisons over to the next.
            h.style.rendered_diffs = std::make_shared<RenderedDiffs>(loaded);
            h.rows = std::move(rows);
            cx.notify();
        });
        // Only the first draw opens a window. Later ones reach the same window through the notify
        // above, which has the host rendered again with its new rows.
        if (!window)
            window = &app.open_test_window({1000, 3000}, [this](fw::Window&, fw::App&) { return fw::AnyView(host); });
        app.run_until_parked();
    }
    // Gives the text records whole and in the window's order, so a search by equality matches a
    // complete run of text and not a part of it.
    std::vector<std::string> texts() const
    {
        std::vector<std::string> out;
        for (const auto& record : window->elements())
            if (record.kind == "text")
                out.push_back(record.text);
        return out;
    }
    // Returns the first text record that begins with the given words, or null if there is none;
    // callers assert on that before they read its bounds.
    const fw::ElementRecord* text_starting(std::string_view start) const
    {
        for (const auto& record : window->elements())
            if (record.kind == "text" && record.text.starts_with(start))
                return &record;
        return nullptr;
    }
    // The fill and left border of the box with the id, as painted.
    std::optional<fw::QuadPrimitive> quad_of(const std::string& id) const
    {
        const auto bounds = window->element_bounds(id);
        if (!bounds)
            return std::nullopt;
        // Quads are not looked up by id here, so the box is recognised by its bounds: the first
        // quad whose rectangle equals the element's exactly is taken. The result is empty both
        // when the id was not drawn and when no quad fills that very rectangle.
        for (const auto& layer : window->scene().layers())
            for (const auto& item : layer)
                if (const auto* quad = std::get_if<fw::QuadPrimitive>(&item.primitive); quad && quad->bounds == *bounds)
                    return *quad;
        return std::nullopt;
    }
};

TEST_F(MarkdownRows, TheDescriptionAndCommentBodiesDrawAsMarkdown)
{
    auto loaded = std::make_shared<Loaded>(readme_changed("old\n", "new\n"));
    review::gh::PrDetail detail;
    detail.body = "## Why\n\nIt was **slow**.\n\n- one\n- two\n";
    loaded->detail = detail;
    review::gh::ReviewComment comment;
    comment.id = 7;
    comment.path = "README.md";
    comment.line = 1;
    comment.side = "RIGHT";
    comment.author.login = "ana";
    comment.body = "fixes #12 now\n\n```rust\nfn x() {}\n```\n";
    loaded->comments = {comment};
    loaded->texts.clear();  // the hunks show, with the thread under its line
    draw(loaded);

    const auto shown = texts();
    // The expected texts lack their Markdown marks, and "rust", the language of the fence, is
    // drawn as a text of its own. The second loop searches for the raw marks inside longer texts
    // too, so a mark left within a sentence would also be found.
    for (const auto* expected : {"Why", "It was slow.", "one", "two", "fixes #12 now", "fn x() {}", "rust"})
        EXPECT_NE(std::find(shown.begin(), shown.end(), expected), shown.end()) << expected;
    for (const auto* raw : {"## Why", "**slow**", "```rust"})
        EXPECT_EQ(std::find_if(shown.begin(), shown.end(), [&](const auto& t) { return t.find(raw) != t.npos; }),
                  shown.end())
            << raw;

    // The reference is link-coloured and has no chip; a press on it opens nothing.
    const auto* reference = text_starting("fixes");
    ASSERT_NE(reference, nullptr);
    const auto style = markdown::review_style(*window, "card");
    bool accent = false;
    // Text records are not asked for their colour; it is read from the glyph runs painted inside
    // the paragraph's bounds. The origin is moved half a unit right and up so that a run starting
    // right on the edge counts as inside. One run in the accent colour is enough, since the words
    // around the reference have their own.
    for (const auto& layer : window->scene().layers())
        for (const auto& item : layer)
            if (const auto* glyphs = std::get_if<fw::GlyphRunPrimitive>(&item.primitive);
                glyphs && reference->bounds.contains({glyphs->origin.x + 0.5f, glyphs->origin.y - 0.5f}))
                accent = accent || glyphs->color == colour(style.theme->text_accent);
    EXPECT_TRUE(accent);
    EXPECT_EQ(std::count_if(window->elements().begin(), window->elements().end(),
                            [](const auto& r) { return r.id.starts_with("task-ref"); }),
              0);
    const fw::Point on{reference->bounds.left() + 50, reference->bounds.centre().y};
    app.simulate_mouse_move(*window, on);
    app.simulate_input(*window, fw::MouseDownEvent{on, fw::MouseButton::Left, {}, 1});
    app.simulate_input(*window, fw::MouseUpEvent{on, fw::MouseButton::Left, {}, 1});
    app.run_until_parked();
    EXPECT_TRUE(app.test_platform().opened_urls().empty());

    // The card's body is in the small text size, below the thread's own size.
    const auto* paragraph = text_starting("It was");
    ASSERT_NE(paragraph, nullptr);
    EXPECT_LT(reference->bounds.size.height, paragraph->bounds.size.height);
}

TEST_F(MarkdownRows, WithoutBodiesCommentsAndTheDescriptionStayPlainText)
{
    auto loaded = std::make_shared<Loaded>(readme_changed("old\n", "new\n"));
    review::gh::PrDetail detail;
    detail.body = "It was **slow**.";
    loaded->detail = detail;
    // The load still has both texts of README.md, so it is the null bodies alone that keep the
    // file from being rendered.
    draw(loaded, nullptr);
    const auto shown = texts();
    EXPECT_NE(std::find(shown.begin(), shown.end(), "It was **slow**."), shown.end());
    // And a Markdown file shows its hunks.
    EXPECT_TRUE(std::none_of(window->elements().begin(), window->elements().end(),
                             [](const auto& r) { return r.id.starts_with("rendered"); }));
    // "new" is the added line of the patch.
    EXPECT_NE(std::find(shown.begin(), shown.end(), "new"), shown.end());
}

TEST_F(MarkdownRows, ARenderedFileDrawsItsChangedBlocksInTheirColours)
{
    struct Case {
        const char* what;
        std::string old_text, new_text;
        const char* header;
        std::vector<std::string> boxes;  // the ids of the marked ranges, in order
    };
    // The header counts blocks while the boxes mark ranges. In the second case "a" is removed and
    // "c" and "d" are appended, which makes 1 + 2 = 3 changed blocks but two boxes, as the two
    // appended blocks share one. In the third, a line break inside a paragraph reads as a space,
    // so both texts are the same single block and nothing is marked.
    const std::vector<Case> cases{
        {"one word changed",
         "first\n\nsecond word\n\nthird\n",
         "first\n\nsecond other\n\nthird\n",
         "Rendered · 1 changed block · m for source",
         {"rendered-1-replaced-1", "rendered-1-deleted-1", "rendered-1-inserted-1"}},
        {"a block appended and one removed",
         "a\n\nb\n",
         "b\n\nc\n\nd\n",
         "Rendered · 3 changed blocks · m for source",
         {"rendered-1-deleted-0", "rendered-1-inserted-2"}},
        {"nothing changed but the wrapping",
         "one\ntwo\n",
         "one two\n",
         "Rendered · 0 changed blocks · m for source",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        draw(std::make_shared<const Loaded>(readme_changed(c.old_text, c.new_text)));
        ASSERT_NE(drawn_in(*window, "rendered-1"), "(none)");
        EXPECT_TRUE(drawn_in(*window, "rendered-1").starts_with(c.header)) << drawn_in(*window, "rendered-1");
        std::vector<std::string> boxes;
        // The dash at the end of the prefix keeps out "rendered-1", the box of the file itself,
        // and leaves the marked ranges.
        for (const auto& record : window->elements())
            if (record.id.starts_with("rendered-1-"))
                boxes.push_back(record.id);
        EXPECT_EQ(boxes, c.boxes);
        for (const auto& id : boxes) {
            // A replaced range holds a deleted and an inserted box; those two carry the colours
            // and are checked on their own turns.
            if (id.find("replaced") != std::string::npos)
                continue;
            const bool deleted = id.find("deleted") != std::string::npos;
            const auto quad = quad_of(id);
            ASSERT_TRUE(quad) << id;
            EXPECT_EQ(quad->background, colour(deleted ? theme->diff_removed : theme->diff_added)) << id;
            EXPECT_EQ(quad->border_widths.left, 2) << id;
            EXPECT_EQ(quad->border_color, colour(deleted ? theme->deleted : theme->created)) << id;
        }
    }
    // A replaced range stands side by side: the old blocks left, the new right, of equal width.
    draw(std::make_shared<const Loaded>(readme_changed(cases[0].old_text, cases[0].new_text)));
    const auto left = window->element_bounds("rendered-1-deleted-1");
    const auto right = window->element_bounds("rendered-1-inserted-1");
    ASSERT_TRUE(left && right);
    EXPECT_EQ(left->top(), right->top());
    EXPECT_LE(left->right(), right->left());
    EXPECT_NEAR(left->size.width, right->size.width, 1);
    EXPECT_EQ(drawn_in(*window, "rendered-1-deleted-1"), "second word");
    EXPECT_EQ(drawn_in(*window, "rendered-1-inserted-1"), "second other");
}

// Input far past what people write draws its head as Markdown, and the rest is left out: a comment
// of 1 MiB with 500 code blocks, a table of 5,000 columns or a list of 50,000 items.
TEST_F(MarkdownRows, HugeCommentsTablesAndListsDrawTheirHead)
{
    std::string fences;
    // The loop is bounded by size, not by count. The 500 blocks come first and take less than 16
    // KB, at no more than 31 bytes each, and plain sentences fill the rest of the mebibyte.
    for (int i = 0; fences.size() < 1024 * 1024; ++i) {
        if (i < 500)
            fences += "```rust\nfn block_" + std::to_string(i) + "() {}\n```\n\n";
        else
            fences += "Words after the code blocks, said again and again to fill a mebibyte. ";
    }
    // Header, rule and body row grow together, one cell per column, because a Markdown table needs
    // as many cells in its rule as in its header.
    std::string table = "|", rule = "|", cells = "|";
    for (int c = 0; c < 5000; ++c) {
        table += " h" + std::to_string(c) + " |";
        rule += "---|";
        cells += " c" + std::to_string(c) + " |";
    }
    table += "\n" + rule + "\n" + cells + "\n";
    std::string items;
    for (int i = 0; i < 50000; ++i)
        items += "- item " + std::to_string(i) + "\n";
    // Texts in shown must be drawn exactly once, and those in left_out not at all.
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> shown;
        std::vector<std::string> left_out;
    };
    // For the table nothing is expected by name, only absences: the last header "h4999" and the
    // body cells "c0" and "c4999". With "c0" missing, not even the first cell of the body row is
    // drawn as a text of its own.
    const std::vector<Case> cases{
        {"a comment of 500 code blocks", fences, {"fn block_0() {}", "fn block_20() {}"}, {"fn block_499() {}"}},
        {"a table of 5,000 columns", table, {}, {"h4999", "c0", "c4999"}},
        {"a list of 50,000 items", items, {"item 0", "item 100"}, {"item 49999"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The load has no files, and the comment names no path or line, yet its body still has to
        // be drawn.
        auto loaded = std::make_shared<Loaded>();
        review::gh::ReviewComment comment;
        comment.id = 1;
        comment.author.login = "ana";
        comment.body = c.text;
        loaded->comments = {comment};
        draw(loaded);
        const auto shown = texts();
        for (const auto& expected : c.shown)
            EXPECT_EQ(std::count(shown.begin(), shown.end(), expected), 1) << expected;
        for (const auto& unexpected : c.left_out)
            EXPECT_EQ(std::count(shown.begin(), shown.end(), unexpected), 0) << unexpected;
    }
}

TEST_F(MarkdownRows, ARangeOfADiffsDocumentIsClampedToItsBlocksAndAForeignDiffDrawsNothing)
{
    const auto bodies = markdown_bodies();
    // The old text has one block, "a", and the new one three, "a", "b" and "c". The counts
    // expected below follow from these sizes.
    const auto diff = bodies->block_diff("a\n", "a\n\nb\n\nc\n");
    // A MarkdownBlockDiff that did not come from these bodies' block_diff. Being handed one must
    // give an empty result.
    struct ForeignDiff final : MarkdownBlockDiff {
        std::vector<MarkdownBlockOp> none;
        const std::vector<MarkdownBlockOp>& ops() const override { return none; }
    };
    const std::shared_ptr<const MarkdownBlockDiff> foreign = std::make_shared<const ForeignDiff>();
    struct Case {
        std::shared_ptr<const MarkdownBlockDiff> diff;
        MarkdownSide side;
        std::size_t start, end, count;
    };
    // The end is cut to the number of blocks on the chosen side: 1..10 of the new side becomes
    // 1..3 and gives 2 elements, and 0..10 of the old side gives 1. A range that is empty, such as
    // 2..2, or starts past the last block, such as 5..9, gives none.
    const std::vector<Case> cases{{diff, MarkdownSide::New, 0, 3, 3},  {diff, MarkdownSide::New, 1, 10, 2},
                                  {diff, MarkdownSide::Old, 0, 10, 1}, {diff, MarkdownSide::New, 2, 2, 0},
                                  {diff, MarkdownSide::New, 5, 9, 0},  {foreign, MarkdownSide::New, 0, 3, 0}};
    // Draws an empty load just to open the window that render_range takes.
    draw(std::make_shared<const Loaded>());
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << ".." << c.end);
        EXPECT_EQ(bodies->render_range(c.diff, c.side, c.start, c.end, "range", *window).size(), c.count);
    }
}

// Bodies that count their block diffs and draw nothing.
struct CountingBodies final : MarkdownBodies {
    struct Diff final : MarkdownBlockDiff {
        std::vector<MarkdownBlockOp> none;
        const std::vector<MarkdownBlockOp>& ops() const override { return none; }
    };
    // Mutable because block_diff is const and still has to count its calls.
    mutable std::atomic<int> diffs{0};
    fw::AnyElement render_text(std::string_view, std::string, fw::Window&) const override
    {
        return fw::into_any(fw::div());
    }
    std::shared_ptr<const MarkdownBlockDiff> block_diff(std::string_view, std::string_view) const override
    {
        ++diffs;
        // Each call returns a new object, so equal pointers from two calls of RenderedDiffs::get
        // show that the first result was kept.
        return std::make_shared<const Diff>();
    }
    std::vector<fw::AnyElement> render_range(const std::shared_ptr<const MarkdownBlockDiff>&, MarkdownSide, std::size_t,
                                             std::size_t, std::string, fw::Window&) const override
    {
        return {};
    }
};

TEST(RenderedDiffs, EachFileIsComparedOnceForTheLoadItServes)
{
    const auto loaded = std::make_shared<const Loaded>(readme_changed("a\n", "b\n"));
    // Has the same content as the first load but is another object. RenderedDiffs must refuse to
    // serve it, so what counts is which load it is and not whether the texts are equal.
    const auto other = std::make_shared<const Loaded>(readme_changed("a\n", "b\n"));
    CountingBodies bodies;
    RenderedDiffs diffs(loaded);
    const auto first = diffs.get(0, *loaded, bodies);
    EXPECT_EQ(diffs.get(0, *loaded, bodies), first);
    EXPECT_EQ(bodies.diffs, 1);
    (void)diffs.get(3, *loaded, bodies);  // a file without texts compares two empty texts
    // The texts have an entry for key 0 only. Asking for key 3 is allowed and costs one comparison
    // of its own, which brings the count from 1 to 2.
    EXPECT_EQ(bodies.diffs, 2);
    EXPECT_TRUE(diffs.serve(loaded));
    EXPECT_FALSE(diffs.serve(other));
    EXPECT_FALSE(diffs.serve(nullptr));
}

TEST(ChangedBlockCount, InsertsAndDeletesByTheirBlocksAndReplacesByTheLargerSide)
{
    using Kind = MarkdownBlockOp::Kind;
    // Ranges are half-open, old side first. Equal adds nothing, Delete 4..6 adds 2, Replace adds
    // the larger of 1 (6..7) and 3 (4..7), and Insert 7..8 adds 1, which makes 6.
    const std::vector<MarkdownBlockOp> ops{{Kind::Equal, {0, 4}, {0, 4}},
                                           {Kind::Delete, {4, 6}, {4, 4}},
                                           {Kind::Replace, {6, 7}, {4, 7}},
                                           {Kind::Insert, {7, 7}, {7, 8}}};
    EXPECT_EQ(changed_block_count(ops), 2u + 3u + 1u);
    EXPECT_EQ(changed_block_count({}), 0u);
}

// The program's bodies, counting the block diffs asked of them.
struct CountedBodies final : MarkdownBodies {
    std::shared_ptr<const MarkdownBodies> real = markdown_bodies();
    mutable std::atomic<int> diffs{0};
    fw::AnyElement render_text(std::string_view text, std::string scope, fw::Window& window) const override
    {
        return real->render_text(text, std::move(scope), window);
    }
    std::shared_ptr<const MarkdownBlockDiff> block_diff(std::string_view old_text,
                                                        std::string_view new_text) const override
    {
        ++diffs;
        // Hands on the real diff instead of wrapping it, since the real render_range draws nothing
        // for a diff of a foreign type.
        return real->block_diff(old_text, new_text);
    }
    std::vector<fw::AnyElement> render_range(const std::shared_ptr<const MarkdownBlockDiff>& diff, MarkdownSide side,
                                             std::size_t start, std::size_t end, std::string scope,
                                             fw::Window& window) const override
    {
        return real->render_range(diff, side, start, end, std::move(scope), window);
    }
};

TEST_F(DiffViewTest, TheWindowsOwnViewRendersAChangedReadmeAndComparesItOncePerLoad)
{
    m_app.set_global(settings::Settings(config::Config{}, std::nullopt, theme::Appearance::Dark));
    m_repo.commit_file("README.md", "# Title\n\nfirst words\n\nlast\n");
    // Marked between the commit and the next write, so that the change of the middle paragraph is
    // what the view finds since the baseline.
    ASSERT_TRUE(git::mark_baseline(m_repo.root()));
    m_repo.write("README.md", "# Title\n\nother words\n\nlast\n");
    const auto bodies = std::make_shared<CountedBodies>();
    const auto made =
        local_factory(bodies)(m_repo.root(), workspace::LocalDiffSource::SinceBaseline, true, {}, *m_window, m_app);
    ASSERT_TRUE(made);
    m_app.run_until_parked();
    const auto* content = made->item.view_content();
    // The view's content is shown in a second window, where its elements can be read. Shown only
    // borrows the content pointer, which comes from made->item, so made has to outlive the
    // drawing.
    auto& drawn = m_app.open_test_window({900, 1200}, [&](fw::Window&, fw::App&) {
        struct Shown {
            const workspace::pane::ItemContent* content;
            fw::Div render(fw::Window&, fw::Context<Shown>&) { return fw::div().size_full().child(content->render()); }
        };
        return fw::AnyView(m_app.new_entity<Shown>([&](auto&) { return Shown{content}; }));
    });
    m_app.run_until_parked();
    std::string body;
    // Takes the first element whose id starts with "rendered-" and gathers the text drawn in it.
    // If nothing was rendered, body stays empty and the checks below fail.
    for (const auto& record : drawn.elements())
        if (record.id.starts_with("rendered-") && body.empty())
            body = drawn_in(drawn, record.id);
    EXPECT_TRUE(body.starts_with("Rendered · 1 changed block")) << body;
    EXPECT_NE(body.find("first words"), std::string::npos) << body;
    EXPECT_NE(body.find("other words"), std::string::npos) << body;
    // Three more frames of the same load must leave the count at 1: the comparison is kept between
    // frames and not made while drawing each of them.
    for (int frame = 0; frame < 3; ++frame)
        drawn.draw();
    EXPECT_EQ(bodies->diffs, 1);

    // A new load compares again.
    m_repo.write("README.md", "# Title\n\nthird words\n\nlast\n");
    dynamic_cast<const workspace::RepositoryDiffView*>(content)->refresh(m_app);
    m_app.run_until_parked();
    drawn.draw();
    // One comparison for each of the two loads; the repeated frames added none.
    EXPECT_EQ(bodies->diffs, 2);
}

}  // namespace
}  // namespace orv::diff_view
