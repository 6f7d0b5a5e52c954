#include "markdown/preview/preview.h"

#include <random>

#include <gtest/gtest.h>

#include "actions.h"
#include "framework/test_app.h"
#include "keymap.h"
#include "markdown/mermaid/cache.h"
#include "markdown/preview/preview_window.h"
#include "markdown/render/render.h"
#include "settings.h"
#include "support/git_fixture.h"
#include "support/temp_dir.h"

namespace orv::markdown {
namespace {

namespace fw = orv::framework;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fixture::Host;
using fixture::Options;
using fixture::PreviewWindow;
using workspace::GitTrustScope;

std::string many_blocks(std::size_t count)
{
    std::string text;
    for (std::size_t i = 0; i < count; ++i)
        text += "Paragraph " + std::to_string(i) + " with enough words to take a line of its own.\n\n";
    return text;
}

// ---- the parse pipeline ----

TEST(MarkdownPreviewParse, ANewPreviewIsEmptyUntilItsFirstParseLands)
{
    PreviewWindow w({}, false);
    EXPECT_EQ(w.state().doc()->blocks.size(), 0u);
    EXPECT_EQ(w.state().list_state()->item_count(), 0u);
    w.app.run_until_parked();
    w.app.advance_clock(parse_settle - 1ms);
    w.app.run_until_parked();
    EXPECT_EQ(w.state().doc()->blocks.size(), 0u);
    w.app.advance_clock(1ms);
    w.app.run_until_parked();
    EXPECT_EQ(w.state().doc()->blocks.size(), 2u);
    EXPECT_EQ(w.state().list_state()->item_count(), 2u);
    EXPECT_EQ(w.shown(), "# Title\n\nBody.\n");
}

TEST(MarkdownPreviewParse, KeystrokesCloserThanThePauseStartAJobEachAndShowOnlyTheLast)
{
    PreviewWindow w;
    w.app.test_dispatcher().hold_background(true);
    w.caret_at(0);
    w.type("a");
    w.app.advance_clock(20ms);
    w.type("b");
    w.app.advance_clock(20ms);
    w.type("c");
    EXPECT_EQ(w.app.test_dispatcher().queued_background(), 3u);
    EXPECT_EQ(w.state().generation(), 4u);
    for (auto left = w.app.test_dispatcher().queued_background(); left > 0; --left)
        w.app.test_dispatcher().run_background_job(0);
    w.app.run_until_parked();
    w.app.advance_clock(parse_settle - 1ms);
    w.app.run_until_parked();
    EXPECT_EQ(w.shown(), "# Title\n\nBody.\n") << "nothing lands while the pause is not over";
    w.app.advance_clock(1ms);
    w.app.run_until_parked();
    EXPECT_EQ(w.shown(), "abc# Title\n\nBody.\n");
}

TEST(MarkdownPreviewParse, AResultFinishingAfterANewerChangeIsDroppedWhileTheNewerJobRuns)
{
    PreviewWindow w;
    auto& dispatcher = w.app.test_dispatcher();
    dispatcher.hold_background(true);
    w.caret_at(0);
    w.type("a");
    w.app.advance_clock(parse_settle);  // the first job is awaited now
    w.type("b");
    ASSERT_EQ(dispatcher.queued_background(), 2u);
    dispatcher.run_background_job(0);
    w.app.run_until_parked();
    EXPECT_EQ(w.shown(), "# Title\n\nBody.\n");
    dispatcher.run_background_job(0);
    w.app.advance_clock(parse_settle);
    w.app.run_until_parked();
    EXPECT_EQ(w.shown(), "ab# Title\n\nBody.\n");
}

TEST(MarkdownPreviewParse, OnlyTextChangesParseAgain)
{
    PreviewWindow w;
    const auto before = w.state().generation();
    w.emit(editor::event::Saved{});
    w.emit(editor::event::DiskState{});
    EXPECT_EQ(w.state().generation(), before);
    EXPECT_EQ(w.state().doc()->blocks.size(), 2u) << "a file gone from disk keeps its document";
    // A reload that changes the text arrives as a change of the text.
    w.editor.update(w.app, [](editor::Editor& e, editor::Editor::Cx& cx) {
        e.apply_edits_remap({text::Edit{"Intro", {0, 7}}}, cx);
    });
    w.settle();
    EXPECT_EQ(w.state().generation(), before + 1);
    EXPECT_EQ(w.shown(), "Intro\n\nBody.\n");
}

TEST(MarkdownPreviewParse, TheSwapWaitsForTheDiagramsToBeLaidOut)
{
    PreviewWindow w;
    std::size_t asked = 0;
    w.app.set_global(DiagramPreparation{[&](const Doc&, const Style&, fw::App& app) -> std::optional<fw::Task<void>> {
        ++asked;
        return fw::AppContext(app).timer(1s);
    }});
    w.caret_at(0);
    w.type("x");
    w.settle();
    EXPECT_EQ(asked, 1u);
    EXPECT_EQ(w.shown(), "# Title\n\nBody.\n");
    w.app.advance_clock(1s);
    w.app.run_until_parked();
    EXPECT_EQ(w.shown(), "x# Title\n\nBody.\n");
}

TEST(MarkdownPreviewParse, ANewDocumentIsShownOnlyOnceItsDiagramsAreLaidOut)
{
    mermaid::clear_cache();
    PreviewWindow w;
    w.caret_at(w.shown().size());
    w.type("\n```mermaid\ngraph TD\n  waits --> here\n```\n");
    w.app.run_until_parked();  // the parse itself
    w.app.test_dispatcher().hold_background(true);
    w.app.advance_clock(parse_settle);
    w.app.run_until_parked();
    const auto entry = mermaid::cached_layout("graph TD\n  waits --> here\n", w.window->text_system(), w.app);
    EXPECT_TRUE(std::holds_alternative<mermaid::Cached::Pending>(entry->value));
    EXPECT_EQ(w.shown(), "# Title\n\nBody.\n");
    w.app.test_dispatcher().hold_background(false);
    w.app.run_until_parked();
    EXPECT_EQ(w.shown(), "# Title\n\nBody.\n\n```mermaid\ngraph TD\n  waits --> here\n```\n");
    mermaid::clear_cache();
}

TEST(MarkdownPreviewParse, TheByteDiffIsBoundedAndItsRangesTileBothTexts)
{
    // Two unrelated texts: an unbounded search would take minutes; the bounded one replaces the
    // middle at once, and its ranges still cover both texts exactly.
    std::mt19937 random(7);
    const auto text_of = [&](std::size_t size) {
        std::string text(size, ' ');
        for (auto& c : text)
            c = static_cast<char>('a' + random() % 26);
        return text;
    };
    const auto old_text = std::make_shared<const std::string>("# same start\n" + text_of(300'000) + "\nsame end\n");
    const auto new_text = std::make_shared<const std::string>("# same start\n" + text_of(200'000) + "\nsame end\n");
    const auto outcome = parse_job(old_text, new_text, std::make_shared<HighlightCache>(), {});
    std::size_t old_at = 0;
    std::size_t new_at = 0;
    for (const auto& op : outcome.ops) {
        EXPECT_EQ(op.old_start, old_at);
        EXPECT_EQ(op.new_start, new_at);
        if (op.kind == sequence_diff::OpKind::Equal) {
            EXPECT_EQ(old_text->substr(op.old_start, op.old_length), new_text->substr(op.new_start, op.new_length));
        }
        old_at += op.old_length;
        new_at += op.new_length;
    }
    EXPECT_EQ(old_at, old_text->size());
    EXPECT_EQ(new_at, new_text->size());
    EXPECT_EQ(outcome.text, new_text);
    EXPECT_FALSE(outcome.doc->blocks.empty());
}

// ---- title and folders ----

TEST(MarkdownPreview, TitlesOfTheThreeModes)
{
    const test::TempDir dir;
    const auto notes = dir.write("notes.md", "# Notes\n");
    const struct {
        Options options;
        std::string title;
    } cases[] = {
        {{.path = notes}, "Preview: notes.md"},
        {{.path = notes, .reading = true}, "notes.md"},
        {{.read_only = true}, "Orv 0.13 release notes"},
        {{}, "Preview: untitled"},
    };
    for (const auto& c : cases) {
        PreviewWindow w(c.options);
        EXPECT_EQ(w.state().title(w.app), c.title);
        EXPECT_EQ(w.state().item_facts(w.app).preview_title, c.title);
        EXPECT_EQ(w.state().debug_state(w.app)["title"], c.title);
        EXPECT_EQ(w.state().debug_state(w.app)["blocks"], 2);
    }
}

TEST(MarkdownPreview, RootsAreTheFilesFolderTheProjectAndTheRepositoryOnceEach)
{
    const test::GitConfigScope config;
    const auto repo = test::Repo::init();
    repo.write("docs/notes.md", "# Notes\n");
    const auto root = fs::canonical(repo.root());
    {
        PreviewWindow w({.path = root / "notes.md", .project_root = root});
        EXPECT_EQ(w.state().roots(), std::vector<fs::path>{root});
        EXPECT_EQ(w.state().base_dir(), root);
        EXPECT_EQ(w.state().repo_root(), root);
    }
    {
        PreviewWindow w({.path = root / "docs" / "notes.md", .project_root = root / "docs"});
        EXPECT_EQ(w.state().roots(), (std::vector<fs::path>{root / "docs", root}));
        EXPECT_EQ(w.state().repo_root(), root);
    }
    {
        // The release notes have no path: no folder, no repository.
        PreviewWindow w({.read_only = true});
        EXPECT_TRUE(w.state().roots().empty());
        EXPECT_EQ(w.state().base_dir(), std::nullopt);
        EXPECT_EQ(w.state().repo_root(), std::nullopt);
    }
}

// ---- trust ----

TEST(MarkdownPreviewTrust, AWithdrawnTrustForgetsRequestsKeepsCommitsAndLooksAgainOnTheNextChange)
{
    const test::GitConfigScope config;
    const auto repo = test::Repo::init();
    repo.write("notes.md", "# Notes\n");
    const auto root = fs::canonical(repo.root());
    PreviewWindow w({.path = root / "notes.md", .project_root = root, .trust = {root, false, false}});
    auto statuses = std::make_shared<StatusMap>();
    statuses->insert_or_assign(TaskRef::Commit("abc1234"), TaskStatus{TaskStatus::Commit{"abc1234", "s", true, false}});
    statuses->insert_or_assign(TaskRef::Pr(5), TaskStatus{TaskStatus::Request{"t", "", false, PrState::Open}});
    w.with([&](MarkdownPreview& p, MarkdownPreview::Cx& cx) { p.set_statuses(statuses, cx); });

    // An equal scope, by components, changes nothing.
    w.with([&](MarkdownPreview& p, MarkdownPreview::Cx& cx) { p.set_trust({root / "", false, false}, cx); });
    EXPECT_EQ(w.state().repo_generation(), 0u);
    EXPECT_EQ(w.state().statuses()->size(), 2u);

    // The status lookup that follows starts the repository search again at once.
    w.app.test_dispatcher().hold_background(true);
    w.with([](MarkdownPreview& p, MarkdownPreview::Cx& cx) { p.set_trust({std::nullopt, true, false}, cx); });
    EXPECT_EQ(w.state().repo_generation(), 1u);
    ASSERT_EQ(w.state().statuses()->size(), 1u);
    EXPECT_TRUE(w.state().statuses()->contains(TaskRef::Commit("abc1234")));
    EXPECT_EQ(w.state().repo_root(), std::nullopt);
    EXPECT_TRUE(w.state().repo_lookup_started());
    w.app.test_dispatcher().hold_background(false);
    w.app.run_until_parked();
    EXPECT_EQ(w.state().repo_root(), root);
    EXPECT_FALSE(w.state().trust().covers(root));

    w.with([&](MarkdownPreview& p, MarkdownPreview::Cx& cx) { p.set_trust({root, false, false}, cx); });
    EXPECT_TRUE(w.state().repo_lookup_started());
    EXPECT_EQ(w.state().repo_root(), root);
}

TEST(MarkdownPreviewTrust, ALookupFinishingAfterTheRootsChangedIsDropped)
{
    const test::GitConfigScope config;
    const auto repo = test::Repo::init();
    repo.write("docs/notes.md", "# Notes\n");
    const auto root = fs::canonical(repo.root());
    PreviewWindow w({.path = root / "docs" / "notes.md"});
    ASSERT_EQ(w.state().repo_root(), root);
    w.app.test_dispatcher().hold_background(true);
    w.with([](MarkdownPreview& p, MarkdownPreview::Cx& cx) { p.repository_changed(cx); });
    fs::rename(root / "docs", root / "papers");
    w.with([&](MarkdownPreview& p, MarkdownPreview::Cx& cx) { p.relocate_source(root / "docs", root / "papers", cx); });
    w.with([&](MarkdownPreview& p, MarkdownPreview::Cx& cx) { p.set_trust({root / "elsewhere", true, true}, cx); });
    w.app.test_dispatcher().hold_background(false);
    w.app.run_until_parked();
    EXPECT_EQ(w.state().roots(), (std::vector<fs::path>{root / "papers", root}));
    EXPECT_EQ(w.state().repo_root(), root);
}

// ---- rendering ----

TEST(MarkdownPreviewRender, TextSizesFollowTheSettingsAndTheZoom)
{
    EXPECT_EQ(preview_sizes(13, 14, 0), (PreviewSizes{15, 13}));
    EXPECT_EQ(preview_sizes(2, 3, 0), (PreviewSizes{8, 5})) << "sizes below 6 count as 6";
    EXPECT_EQ(preview_sizes(13, 14, 2), (PreviewSizes{16, 16}));
}

TEST(MarkdownPreviewRender, BlocksStandInACentredColumnWithItsPaddings)
{
    PreviewWindow w({.text = many_blocks(3)});
    w.host.update(w.app, [](Host& host, auto& cx) {
        host.width = 1600;
        cx.notify();
    });
    w.window->resize({1600, 700});
    w.app.run_until_parked();
    const auto first = w.bounds(w.block_id(0));
    const auto last = w.bounds(w.block_id(2));
    EXPECT_EQ(first.size.width, preview_column_width);
    EXPECT_FLOAT_EQ(first.left(), (1600 - preview_column_width) / 2);
    EXPECT_GT(last.size.height, first.size.height + preview_bottom_padding - preview_top_padding - 1);
    w.host.update(w.app, [](Host& host, auto& cx) {
        host.width = 500;
        cx.notify();
    });
    w.app.run_until_parked();
    EXPECT_EQ(w.bounds(w.block_id(0)).size.width, 500);
}

TEST(MarkdownPreviewRender, OnlyAResizeOfMoreThanAPixelTakesTheNewWidth)
{
    PreviewWindow w;
    EXPECT_EQ(w.state().content_width(), 1000);
    const auto resize = [&](float width) {
        w.host.update(w.app, [&](Host& host, auto& cx) {
            host.width = width;
            cx.notify();
        });
        w.app.run_until_parked();
        return w.state().content_width();
    };
    EXPECT_EQ(resize(1000.5f), 1000);
    EXPECT_EQ(resize(999), 1000);
    EXPECT_EQ(resize(990), 990);
}

// ---- following the editor ----

TEST(MarkdownPreviewFollow, TheBlockOfALineIsTheLastStartingAtOrBeforeIt)
{
    Doc doc;
    doc.blocks.resize(3);
    doc.lines = {{3, 3}, {5, 7}, {9, 9}};
    const struct {
        std::uint64_t line;
        std::size_t block;
    } cases[] = {{0, 0}, {3, 0}, {4, 0}, {5, 1}, {8, 1}, {9, 2}, {100, 2}};
    for (const auto& c : cases)
        EXPECT_EQ(block_for_line(doc, c.line), c.block) << c.line;
}

TEST(MarkdownPreviewFollow, TheCursorsBlockIsRevealedOncePerLineAndAgainAfterAParse)
{
    const auto text = many_blocks(60);
    PreviewWindow w({.text = text});
    const auto bottom_of_block = [&] { return w.bounds(w.block_id(50)).bottom(); };
    const auto far = text.find("Paragraph 50");
    w.caret_at(far);
    const auto revealed = w.scroll_px();
    EXPECT_GT(revealed, 0);
    EXPECT_FLOAT_EQ(bottom_of_block(), 700) << "a block further down comes up to the bottom";

    // Scrolling with the keys leaves the cursor's line as it was: moving along it does nothing.
    w.window->focus(w.state().focus_handle());
    w.app.simulate_keystrokes(*w.window, "down");
    w.app.run_until_parked();
    EXPECT_DOUBLE_EQ(w.scroll_px(), revealed + preview_scroll_step);
    w.app.simulate_keystrokes(*w.window, "pageup pageup");
    w.app.run_until_parked();
    EXPECT_DOUBLE_EQ(w.scroll_px(), revealed - preview_scroll_step);
    w.caret_at(far + 3);
    EXPECT_DOUBLE_EQ(w.scroll_px(), revealed - preview_scroll_step);

    // Typing on the line parses again, and the parse brings the block back.
    w.type("x");
    w.settle();
    EXPECT_FLOAT_EQ(bottom_of_block(), 700);

    // A block above the top becomes the top.
    w.caret_at(text.find("Paragraph 3"));
    EXPECT_FLOAT_EQ(w.bounds(w.block_id(3)).top(), 0);
}

TEST(MarkdownPreviewFollow, WithoutFollowingTheCursorMovesNothing)
{
    const auto text = many_blocks(60);
    PreviewWindow w({.text = text});
    w.with([](MarkdownPreview& p, MarkdownPreview::Cx& cx) { p.toggle_sync(cx); });
    EXPECT_FALSE(w.state().following());
    w.caret_at(text.find("Paragraph 50"));
    EXPECT_EQ(w.scroll_px(), 0);
}

// ---- keeping the reader's place ----

// The text of the block at the top of the view and how far the view is into it.
std::pair<std::string, float> top_place(const PreviewWindow& w)
{
    const auto& state = w.state();
    const auto top = state.list_state()->logical_scroll_top();
    return {block_plain_text(state.doc()->blocks.at(top.item)), top.offset_in_item};
}

TEST(MarkdownPreviewScroll, OnlyWithoutFollowingIsThePlaceKept)
{
    const auto text = many_blocks(300);
    PreviewWindow w({.text = text});
    w.with([](MarkdownPreview& p, MarkdownPreview::Cx& cx) {
        p.list_state()->scroll_to({150, 9});
        cx.notify();
    });
    // Following: the parse reveals the cursor's block, and nothing is kept.
    w.caret_at(0);
    w.type("Above.\n\n");
    w.settle();
    EXPECT_FALSE(w.state().pending_restoration());
    EXPECT_EQ(w.state().list_state()->logical_scroll_top(), (fw::ListOffset{1, 0}));

    w.with([](MarkdownPreview& p, MarkdownPreview::Cx& cx) {
        p.toggle_sync(cx);
        p.list_state()->scroll_to({150, 9});
        cx.notify();
    });
    const auto before = top_place(w);
    w.type("Another.\n\n");
    w.settle();
    EXPECT_FALSE(w.state().pending_restoration()) << "landed after the frame that laid it out";
    EXPECT_EQ(w.state().list_state()->logical_scroll_top().item, 151u);
    EXPECT_EQ(top_place(w), before);
}

TEST(MarkdownPreviewScroll, RandomEditsKeepTheTopBlockAndOffsetWheneverItSurvives)
{
    auto text = many_blocks(2000);
    PreviewWindow w({.text = text});
    w.with([](MarkdownPreview& p, MarkdownPreview::Cx& cx) {
        p.toggle_sync(cx);
        p.list_state()->scroll_to({1000, 7});
        cx.notify();
    });
    std::mt19937 random(82);
    const std::string pieces[] = {"x", "New words. ", "\n\nA paragraph put in.\n\n", ""};
    for (int edit = 0; edit < 10; ++edit) {
        const auto before = top_place(w);
        const auto at = std::uniform_int_distribution<std::size_t>(0, w.shown().size())(random);
        const auto& piece = pieces[edit % 4];
        w.editor.update(w.app, [&](editor::Editor& e, editor::Editor::Cx& cx) {
            // The empty piece deletes a few bytes instead.
            const auto end = piece.empty() ? std::min(at + 5, e.buffer().text().size()) : at;
            e.select({text::Selection{.anchor = at, .head = end}}, 0, cx);
            e.insert(piece, cx);
        });
        w.settle();
        const auto& state = w.state();
        const auto after = top_place(w);
        SCOPED_TRACE("edit " + std::to_string(edit) + " at " + std::to_string(at));
        EXPECT_FALSE(state.pending_restoration());
        // Every paragraph's text is its own: one that is still there must still be on top.
        const auto& blocks = state.doc()->blocks;
        const bool survived = std::any_of(blocks.begin(), blocks.end(),
                                          [&](const Block& block) { return block_plain_text(block) == before.first; });
        if (survived) {
            EXPECT_EQ(after, before);
        }
        // Nothing drags the view towards the top: the place stays in the middle of the document.
        EXPECT_GT(state.list_state()->logical_scroll_top().item, 900u);
    }
}

TEST(MarkdownPreviewFollow, MovesOfTheFileCarryItsFoldersAndATrashDropsThem)
{
    const test::GitConfigScope config;
    const auto repo = test::Repo::init();
    repo.write("docs/notes.md", "# Notes\n");
    const auto root = fs::canonical(repo.root());
    PreviewWindow w({.path = root / "docs" / "notes.md", .project_root = root});
    ASSERT_EQ(w.state().roots(), (std::vector<fs::path>{root / "docs", root}));
    const auto generation = w.state().generation();

    w.with(
        [&](MarkdownPreview& p, MarkdownPreview::Cx& cx) { p.relocate_source(root / "other.md", root / "b.md", cx); });
    EXPECT_EQ(w.state().generation(), generation) << "an unrelated rename changes nothing";

    w.with([&](MarkdownPreview& p, MarkdownPreview::Cx& cx) {
        p.relocate_source(root, root.parent_path() / "moved", cx);
    });
    const auto moved = root.parent_path() / "moved";
    EXPECT_EQ(w.state().base_dir(), moved / "docs");
    EXPECT_EQ(w.state().roots(), (std::vector<fs::path>{moved / "docs", moved}));
    EXPECT_EQ(w.state().repo_root(), moved);
    EXPECT_TRUE(w.state().repo_lookup_started());
    EXPECT_EQ(w.state().generation(), generation + 1);

    w.with([&](MarkdownPreview& p, MarkdownPreview::Cx& cx) { p.relocate_source(moved / "docs", std::nullopt, cx); });
    EXPECT_EQ(w.state().base_dir(), std::nullopt);
    EXPECT_EQ(w.state().roots(), std::vector<fs::path>{moved});
    EXPECT_EQ(w.state().repo_root(), moved);
    EXPECT_EQ(w.state().generation(), generation + 2);
}

TEST(MarkdownPreviewSelection, TheSelectionTextFollowsTheDocumentItsStatusesAndItsFolder)
{
    const test::TempDir folder;
    folder.write("pic.png", "png");
    PreviewWindow w({.text = "# Title\n\nSee #7.\n\n![pic](pic.png)\n", .path = folder.path() / "a.md"});
    EXPECT_EQ(*w.state().selection_content()->text, "Title\n\nSee #7.");

    auto statuses = std::make_shared<StatusMap>();
    statuses->insert_or_assign(TaskRef::Pr(7), TaskStatus{TaskStatus::Request{"t", "", false, PrState::Merged}});
    w.with([&](MarkdownPreview& p, MarkdownPreview::Cx& cx) { p.set_statuses(statuses, cx); });
    EXPECT_EQ(*w.state().selection_content()->text, "Title\n\nSee #7 \u00a0merged\u00a0.");

    // Away from its folder the picture is no longer a local file: its words count.
    w.with([&](MarkdownPreview& p, MarkdownPreview::Cx& cx) {
        p.relocate_source(folder.path(), folder.path().parent_path() / "elsewhere", cx);
    });
    EXPECT_EQ(*w.state().selection_content()->text, "Title\n\nSee #7.\n\npic \u2014 pic.png");

    w.type("More ");
    w.settle();
    EXPECT_EQ(*w.state().selection_content()->text, "More # Title\n\nSee #7.\n\npic \u2014 pic.png");
}

}  // namespace
}  // namespace orv::markdown
