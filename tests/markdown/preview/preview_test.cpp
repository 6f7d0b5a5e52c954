/*
 * Runs a live Markdown preview beside an editor in a simulated app and checks what it shows,
 * remembers and asks for. PreviewWindow supplies the app, window, editor and preview; a test edits
 * through the editor or calls the preview through with(), moves the clock and the background queue
 * by hand, then reads state(). Holding background jobs lets orders of events that would otherwise
 * be races be played out exactly. After a text change the new document is shown once the pause and
 * any diagram layout are over, so edits are followed by settle() or an explicit clock advance. The
 * mouse helpers take their points from the laid out text, which ties them to the document on show.
 */
#include "markdown/preview/preview.h"

#include <random>

#include <spdlog/sinks/ringbuffer_sink.h>

#include <gtest/gtest.h>

#include "actions.h"
#include "base/log.h"
#include "framework/test_app.h"
#include "keymap.h"
#include "markdown/mermaid/cache.h"
#include "markdown/parse.h"
#include "markdown/preview/links.h"
#include "markdown/preview/preview_window.h"
#include "markdown/render/render.h"
#include "settings.h"
#include "support/git_fixture.h"
#include "support/temp_dir.h"
#include "ui/icons.h"

namespace orv::markdown {
namespace {

namespace fw = orv::framework;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fixture::Host;
using fixture::Options;
using fixture::PreviewWindow;
using workspace::GitTrustScope;

// The blank line after each sentence makes it a block of its own, so "Paragraph 50" is block 50.
// The number also makes the texts differ, which lets a test recognise a block after edits have
// moved its index.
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
    // The false leaves the preview before its first parse. Tests that omit it start with the
    // default text already parsed and shown.
    PreviewWindow w({}, false);
    EXPECT_EQ(w.state().doc()->blocks.size(), 0u);
    EXPECT_EQ(w.state().list_state()->item_count(), 0u);
    w.app.run_until_parked();
    // One millisecond short of the pause: the parse has had its chance to run, but its result must
    // still be held back. The next millisecond is what lets it land.
    w.app.advance_clock(parse_settle - 1ms);
    w.app.run_until_parked();
    EXPECT_EQ(w.state().doc()->blocks.size(), 0u);
    w.app.advance_clock(1ms);
    w.app.run_until_parked();
    EXPECT_EQ(w.state().doc()->blocks.size(), 2u);
    // The list's item count has to change together with the document, since a list item stands for
    // the block of the same index.
    EXPECT_EQ(w.state().list_state()->item_count(), 2u);
    EXPECT_EQ(w.shown(), "# Title\n\nBody.\n");
}

TEST(MarkdownPreviewParse, KeystrokesCloserThanThePauseStartAJobEachAndShowOnlyTheLast)
{
    PreviewWindow w;
    // Held jobs stay in the queue, so the three keystrokes can be counted as three jobs before one
    // of them has run.
    w.app.test_dispatcher().hold_background(true);
    w.caret_at(0);
    w.type("a");
    w.app.advance_clock(20ms);
    w.type("b");
    w.app.advance_clock(20ms);
    w.type("c");
    EXPECT_EQ(w.app.test_dispatcher().queued_background(), 3u);
    // The first document took generation 1 and the three keystrokes took one each: 1 + 3 = 4.
    EXPECT_EQ(w.state().generation(), 4u);
    // The finished job leaves the queue, so the next one is at index 0 again. The count is read
    // once, before the loop, and a job queued meanwhile would not be run here.
    for (auto left = w.app.test_dispatcher().queued_background(); left > 0; --left)
        w.app.test_dispatcher().run_background_job(0);
    w.app.run_until_parked();
    // The pause is measured from the last keystroke. "a" was typed 40 ms before "c", so by now its
    // own pause is over; the old text still showing proves that a later keystroke replaces the
    // earlier wait.
    w.app.advance_clock(parse_settle - 1ms);
    w.app.run_until_parked();
    EXPECT_EQ(w.shown(), "# Title\n\nBody.\n") << "nothing lands while the pause is not over";
    w.app.advance_clock(1ms);
    w.app.run_until_parked();
    EXPECT_EQ(w.shown(), "abc# Title\n\nBody.\n");
}

TEST(MarkdownPreviewParse, AResultFinishingAfterANewerChangeIsDroppedWhileTheNewerJobRuns)
{
    // Here the first pause ends before the second key is typed, so the preview is already waiting
    // for the job itself. That is a different state from the previous test, where the keystrokes
    // fall within one pause.
    PreviewWindow w;
    auto& dispatcher = w.app.test_dispatcher();
    dispatcher.hold_background(true);
    w.caret_at(0);
    w.type("a");
    w.app.advance_clock(parse_settle);  // the first job is awaited now
    w.type("b");
    ASSERT_EQ(dispatcher.queued_background(), 2u);
    // Index 0 is the older job, the one that parsed "a". Its result arrives after "b" has changed
    // the text, so it must not be shown, not even for a moment.
    dispatcher.run_background_job(0);
    w.app.run_until_parked();
    EXPECT_EQ(w.shown(), "# Title\n\nBody.\n");
    // The job for "b" has moved to the front. It still has to sit out its own pause before the
    // text with both letters appears.
    dispatcher.run_background_job(0);
    w.app.advance_clock(parse_settle);
    w.app.run_until_parked();
    EXPECT_EQ(w.shown(), "ab# Title\n\nBody.\n");
}

TEST(MarkdownPreviewParse, OnlyTextChangesParseAgain)
{
    PreviewWindow w;
    // The generation goes up by one for a parse that is started, so an unchanged number shows that
    // no parse began, which an unchanged document alone would not.
    const auto before = w.state().generation();
    w.emit(editor::event::Saved{});
    w.emit(editor::event::DiskState{});
    EXPECT_EQ(w.state().generation(), before);
    EXPECT_EQ(w.state().doc()->blocks.size(), 2u) << "a file gone from disk keeps its document";
    // A reload that changes the text arrives as a change of the text.
    w.editor.update(w.app, [](editor::Editor& e, editor::Editor::Cx& cx) {
        // The range {0, 7} covers the seven bytes of "# Title", so the heading becomes a plain
        // paragraph and the newlines after it stay.
        e.apply_edits_remap({text::Edit{"Intro", {0, 7}}}, cx);
    });
    w.settle();
    // One batch of edits must start one parse, not one for the removal and one for the insertion.
    EXPECT_EQ(w.state().generation(), before + 1);
    EXPECT_EQ(w.shown(), "Intro\n\nBody.\n");
}

TEST(MarkdownPreviewParse, TheSwapWaitsForTheDiagramsToBeLaidOut)
{
    PreviewWindow w;
    std::size_t asked = 0;
    // This takes the place of the real diagram layout and answers with a one second timer, which
    // makes the wait before the swap measurable. It is set after the window's first parse, so that
    // parse is not counted in asked.
    w.app.set_global(DiagramPreparation{[&](const Doc&, const Style&, fw::App& app) -> std::optional<fw::Task<void>> {
        ++asked;
        return fw::AppContext(app).timer(1s);
    }});
    w.caret_at(0);
    w.type("x");
    // This gets through the parse and its pause but not through the timer's second, so the
    // preparation has been asked for once while the old text is still showing.
    w.settle();
    EXPECT_EQ(asked, 1u);
    EXPECT_EQ(w.shown(), "# Title\n\nBody.\n");
    w.app.advance_clock(1s);
    w.app.run_until_parked();
    EXPECT_EQ(w.shown(), "x# Title\n\nBody.\n");
}

TEST(MarkdownPreviewParse, ANewDocumentIsShownOnlyOnceItsDiagramsAreLaidOut)
{
    // The layout cache outlives a single window. A layout left in it by another test would be
    // ready at once and the waiting would never be seen, so it is emptied before and after.
    mermaid::clear_cache();
    PreviewWindow w;
    w.caret_at(w.shown().size());
    w.type("\n```mermaid\ngraph TD\n  waits --> here\n```\n");
    w.app.run_until_parked();  // the parse itself
    // The parse is already finished, so what gets stuck in the queue from here on is the layout of
    // the diagram.
    w.app.test_dispatcher().hold_background(true);
    w.app.advance_clock(parse_settle);
    w.app.run_until_parked();
    // The key is the text inside the fence with its last newline and without the fence lines. It
    // has to match what the preview asked for, to reach the same pending entry.
    const auto entry = mermaid::cached_layout("graph TD\n  waits --> here\n", w.window->text_system(), w.app);
    EXPECT_TRUE(std::holds_alternative<mermaid::Cached::Pending>(entry->value));
    EXPECT_EQ(w.shown(), "# Title\n\nBody.\n");
    // Letting the jobs run is enough for the swap: the pause is already over and the clock is not
    // moved again.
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
    // The generator has a fixed seed and the letter comes from a plain remainder, so the texts are
    // the same in each run. Equal runs between them are short, which is the hard case for a diff.
    const auto text_of = [&](std::size_t size) {
        std::string text(size, ' ');
        for (auto& c : text)
            c = static_cast<char>('a' + random() % 26);
        return text;
    };
    // The common first and last lines give the diff something to keep around the middle. The
    // lengths differ, so the offsets into the two texts drift apart and a mix-up of old and new
    // would show.
    const auto old_text = std::make_shared<const std::string>("# same start\n" + text_of(300'000) + "\nsame end\n");
    const auto new_text = std::make_shared<const std::string>("# same start\n" + text_of(200'000) + "\nsame end\n");
    const auto outcome = parse_job(old_text, new_text, std::make_shared<HighlightCache>(), {});
    std::size_t old_at = 0;
    std::size_t new_at = 0;
    // An operation has to begin exactly where the one before it ended, in both texts. Together
    // with the totals after the loop this rules out gaps and overlaps, which would leave later
    // code mapping old positions to wrong new ones.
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
    // This compares the shared pointers, not the characters: the outcome must hand back the very
    // string it was given.
    EXPECT_EQ(outcome.text, new_text);
    EXPECT_FALSE(outcome.doc->blocks.empty());
}

// ---- title and folders ----

TEST(MarkdownPreview, TitlesOfTheThreeModes)
{
    const test::TempDir dir;
    const auto notes = dir.write("notes.md", "# Notes\n");
    // The path alone gives "Preview: " and the file name, reading mode drops the prefix, the
    // read-only document has a fixed title, and a text without a path counts as untitled.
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
        // The title is reported by three routes, and they have to agree for a tab, the window and
        // the debug output to name the same thing.
        EXPECT_EQ(w.state().title(w.app), c.title);
        EXPECT_EQ(w.state().item_facts(w.app).preview_title, c.title);
        EXPECT_EQ(w.state().debug_state(w.app)["title"], c.title);
        // The two blocks are the fixture's default heading and body. The file on disk has just one
        // heading, so the count also shows that the preview takes its text from the editor and not
        // from the path.
        EXPECT_EQ(w.state().debug_state(w.app)["blocks"], 2);
    }
}

TEST(MarkdownPreview, RootsAreTheFilesFolderTheProjectAndTheRepositoryOnceEach)
{
    // Declared before the repository, so it exists while the repository is created and is
    // destroyed after it.
    const test::GitConfigScope config;
    const auto repo = test::Repo::init();
    repo.write("docs/notes.md", "# Notes\n");
    // Links in the temporary path are resolved first. The roots are compared as paths, and two
    // spellings of one folder would not be equal.
    const auto root = fs::canonical(repo.root());
    {
        // The file's folder, the project and the repository are one folder here and must give one
        // root. No notes.md exists at this place: the folder is worked out from the path, not from
        // a file found there.
        PreviewWindow w({.path = root / "notes.md", .project_root = root});
        EXPECT_EQ(w.state().roots(), std::vector<fs::path>{root});
        EXPECT_EQ(w.state().base_dir(), root);
        EXPECT_EQ(w.state().repo_root(), root);
    }
    {
        PreviewWindow w({.path = root / "docs" / "notes.md", .project_root = root / "docs"});
        // The file's folder comes first and the repository above it last. The project equals the
        // file's folder and is not listed again.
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
    // Of the two statuses the commit's can be kept without trust, while the pull request's has to
    // be forgotten with it.
    statuses->insert_or_assign(TaskRef::Pr(5), TaskStatus{TaskStatus::Request{"t", "", false, PrState::Open}});
    w.with([&](MarkdownPreview& p, MarkdownPreview::Cx& cx) { p.set_statuses(statuses, cx); });

    // An equal scope, by components, changes nothing.
    w.with([&](MarkdownPreview& p, MarkdownPreview::Cx& cx) { p.set_trust({root / "", false, false}, cx); });
    // The path root / "" ends in a separator, and std::filesystem counts that as an extra empty
    // component, so a plain == would call the scopes different. The generation staying at 0 shows
    // that the trust was not treated as changed.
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
    // The root has been found again although the present trust does not cover it, so locating the
    // repository does not depend on trusting it.
    EXPECT_FALSE(w.state().trust().covers(root));

    // Granting the trust again must not throw away the root that was just found or reset the
    // lookup.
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
    // The lookup started by repository_changed() stays queued while the folder is renamed, so its
    // answer belongs to the old folder by the time it arrives.
    w.app.test_dispatcher().hold_background(true);
    w.with([](MarkdownPreview& p, MarkdownPreview::Cx& cx) { p.repository_changed(cx); });
    // The folder is moved on disk too, not just in the preview's mind, so that a fresh lookup from
    // "papers" has a real folder to start from.
    fs::rename(root / "docs", root / "papers");
    w.with([&](MarkdownPreview& p, MarkdownPreview::Cx& cx) { p.relocate_source(root / "docs", root / "papers", cx); });
    w.with([&](MarkdownPreview& p, MarkdownPreview::Cx& cx) { p.set_trust({root / "elsewhere", true, true}, cx); });
    w.app.test_dispatcher().hold_background(false);
    w.app.run_until_parked();
    // The roots tell which answer was used: both lookups lead to the same repository, but a late
    // one taken over would bring "docs" back into the list.
    EXPECT_EQ(w.state().roots(), (std::vector<fs::path>{root / "papers", root}));
    EXPECT_EQ(w.state().repo_root(), root);
}

// ---- rendering ----

TEST(MarkdownPreviewRender, TextSizesFollowTheSettingsAndTheZoom)
{
    // Without zoom the results fit the first size plus 2 and the second minus 1: 13 and 14 give 15
    // and 13, and 2 and 3, raised to 6 and 6, give 8 and 5. A zoom of 2 gives 16 for both, so it
    // is not simply added to the unzoomed pair.
    EXPECT_EQ(preview_sizes(13, 14, 0), (PreviewSizes{15, 13}));
    EXPECT_EQ(preview_sizes(2, 3, 0), (PreviewSizes{8, 5})) << "sizes below 6 count as 6";
    EXPECT_EQ(preview_sizes(13, 14, 2), (PreviewSizes{16, 16}));
}

TEST(MarkdownPreviewRender, BlocksStandInACentredColumnWithItsPaddings)
{
    PreviewWindow w({.text = many_blocks(3)});
    // The host sets the width the preview is given. The window is widened as well, so that the
    // column has real room on both sides.
    w.host.update(w.app, [](Host& host, auto& cx) {
        host.width = 1600;
        cx.notify();
    });
    w.window->resize({1600, 700});
    w.app.run_until_parked();
    const auto first = w.bounds(w.block_id(0));
    const auto last = w.bounds(w.block_id(2));
    EXPECT_EQ(first.size.width, preview_column_width);
    // What the column leaves free, 1600 less its width, is split evenly, and the left half is
    // where the block begins.
    EXPECT_FLOAT_EQ(first.left(), (1600 - preview_column_width) / 2);
    // The three paragraphs have the same number of lines, but the first block carries the top
    // padding and the last the bottom padding. Their heights therefore differ by the two paddings'
    // difference; the 1 allows for rounding.
    EXPECT_GT(last.size.height, first.size.height + preview_bottom_padding - preview_top_padding - 1);
    w.host.update(w.app, [](Host& host, auto& cx) {
        host.width = 500;
        cx.notify();
    });
    w.app.run_until_parked();
    // Below the column's width there is nothing to centre, and the block takes the full 500.
    EXPECT_EQ(w.bounds(w.block_id(0)).size.width, 500);
}

TEST(MarkdownPreviewRender, OnlyAResizeOfMoreThanAPixelTakesTheNewWidth)
{
    PreviewWindow w;
    EXPECT_EQ(w.state().content_width(), 1000);
    // Sets the host's width, lets a frame be drawn, and returns the width the preview then lays
    // its content out for.
    const auto resize = [&](float width) {
        w.host.update(w.app, [&](Host& host, auto& cx) {
            host.width = width;
            cx.notify();
        });
        w.app.run_until_parked();
        return w.state().content_width();
    };
    EXPECT_EQ(resize(1000.5f), 1000);
    // The difference is measured from the width in use, not from the last one offered. 999 is
    // exactly 1 away from 1000 and is ignored; measured from 1000.5 it would be 1.5 away and would
    // be taken.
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
    // A function rather than a value, because the block has to be measured again after each scroll
    // or parse.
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
    // Two pageups take the view from one step past the revealed place to one step before it, so
    // here each of them moves as far as "down" does.
    EXPECT_DOUBLE_EQ(w.scroll_px(), revealed - preview_scroll_step);
    w.caret_at(far + 3);
    // Three bytes further is still the same line, and a line already revealed is not revealed
    // again. Otherwise the reader's own scrolling would be undone by moving the caret.
    EXPECT_DOUBLE_EQ(w.scroll_px(), revealed - preview_scroll_step);

    // Typing on the line parses again, and the parse brings the block back.
    w.type("x");
    w.settle();
    EXPECT_FLOAT_EQ(bottom_of_block(), 700);

    // A block above the top becomes the top.
    w.caret_at(text.find("Paragraph 3"));
    // The search finds block 3 and not block 30, which stands later. The offset from the original
    // text still holds because the "x" was typed further down.
    EXPECT_FLOAT_EQ(w.bounds(w.block_id(3)).top(), 0);
}

TEST(MarkdownPreviewFollow, WithoutFollowingTheCursorMovesNothing)
{
    const auto text = many_blocks(60);
    PreviewWindow w({.text = text});
    // Following is on from the start, so one toggle turns it off.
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
    // The place is an item index and a distance in pixels into that item. The text is returned
    // instead of the index, because an edit above shifts the index while the reader is still
    // looking at the same block. An empty document has no block here and at() throws.
    const auto top = state.list_state()->logical_scroll_top();
    return {block_plain_text(state.doc()->blocks.at(top.item)), top.offset_in_item};
}

TEST(MarkdownPreviewScroll, OnlyWithoutFollowingIsThePlaceKept)
{
    const auto text = many_blocks(300);
    PreviewWindow w({.text = text});
    w.with([](MarkdownPreview& p, MarkdownPreview::Cx& cx) {
        // The view starts at item 150, 9 pixels into it, far from the caret at the beginning, so a
        // reveal and a kept place cannot be confused.
        p.list_state()->scroll_to({150, 9});
        cx.notify();
    });
    // Following: the parse reveals the cursor's block, and nothing is kept.
    w.caret_at(0);
    w.type("Above.\n\n");
    w.settle();
    EXPECT_FALSE(w.state().pending_restoration());
    // "Above." has become block 0 and the caret stands after it, on the line of "Paragraph 0",
    // which is now block 1. The reveal puts that block at the top with no offset.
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
    // The caret is still above the view, so the typed paragraph pushes the top block from 150 to
    // 151. Keeping the number 150 would have shown its neighbour instead.
    EXPECT_EQ(w.state().list_state()->logical_scroll_top().item, 151u);
    EXPECT_EQ(top_place(w), before);
}

TEST(MarkdownPreviewScroll, RandomEditsKeepTheTopBlockAndOffsetWheneverItSurvives)
{
    auto text = many_blocks(2000);
    PreviewWindow w({.text = text});
    w.with([](MarkdownPreview& p, MarkdownPreview::Cx& cx) {
        p.toggle_sync(cx);
        // The middle of 2000 blocks leaves plenty of room on both sides, so the random edits fall
        // above the view as well as below it.
        p.list_state()->scroll_to({1000, 7});
        cx.notify();
    });
    // The seed is fixed, but how the distribution turns the generator's numbers into offsets is
    // left to the standard library. The trace below therefore names the offset of a failing edit.
    std::mt19937 random(82);
    const std::string pieces[] = {"x", "New words. ", "\n\nA paragraph put in.\n\n", ""};
    for (int edit = 0; edit < 10; ++edit) {
        const auto before = top_place(w);
        // The upper bound is included, so an edit may also land after the last byte.
        const auto at = std::uniform_int_distribution<std::size_t>(0, w.shown().size())(random);
        const auto& piece = pieces[edit % 4];
        w.editor.update(w.app, [&](editor::Editor& e, editor::Editor::Cx& cx) {
            // The empty piece deletes a few bytes instead.
            const auto end = piece.empty() ? std::min(at + 5, e.buffer().text().size()) : at;
            // Inserting replaces the selection. With an empty selection the piece is simply put
            // in; with the empty piece the selected bytes are deleted, at most five and never past
            // the end.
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
        // If the edit changed the top block itself, its old text is nowhere to be found and no
        // exact place can be asked for; the looser check at the end still applies.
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
    // The generation is remembered because a move can change what the document shows, such as its
    // local pictures, without a change to the text.
    const auto generation = w.state().generation();

    w.with(
        [&](MarkdownPreview& p, MarkdownPreview::Cx& cx) { p.relocate_source(root / "other.md", root / "b.md", cx); });
    EXPECT_EQ(w.state().generation(), generation) << "an unrelated rename changes nothing";

    // The folder above the file is moved, so the file's new place has to be worked out by swapping
    // the leading part of its path. Nothing is renamed on disk; the new paths come from the names
    // alone.
    w.with([&](MarkdownPreview& p, MarkdownPreview::Cx& cx) {
        p.relocate_source(root, root.parent_path() / "moved", cx);
    });
    const auto moved = root.parent_path() / "moved";
    EXPECT_EQ(w.state().base_dir(), moved / "docs");
    EXPECT_EQ(w.state().roots(), (std::vector<fs::path>{moved / "docs", moved}));
    EXPECT_EQ(w.state().repo_root(), moved);
    // The repository's root is carried over with the move and the lookup still counts as done. A
    // new search would find nothing, as the "moved" folder does not exist.
    EXPECT_TRUE(w.state().repo_lookup_started());
    EXPECT_EQ(w.state().generation(), generation + 1);

    // No destination means the folder is gone. The file lies inside it and loses its base folder,
    // while the project and the repository lie above it and stay.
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
    // The heading's mark is not part of the text, and a picture that is there as a local file adds
    // no words.
    EXPECT_EQ(*w.state().selection_content()->text, "Title\n\nSee #7.");

    auto statuses = std::make_shared<StatusMap>();
    statuses->insert_or_assign(TaskRef::Pr(7), TaskStatus{TaskStatus::Request{"t", "", false, PrState::Merged}});
    w.with([&](MarkdownPreview& p, MarkdownPreview::Cx& cx) { p.set_statuses(statuses, cx); });
    // The status word stands between no-break spaces that belong to the text, so offsets behind it
    // shift when a status arrives.
    EXPECT_EQ(*w.state().selection_content()->text, "Title\n\nSee #7 \u00a0merged\u00a0.");

    // Away from its folder the picture is no longer a local file: its words count.
    w.with([&](MarkdownPreview& p, MarkdownPreview::Cx& cx) {
        p.relocate_source(folder.path(), folder.path().parent_path() / "elsewhere", cx);
    });
    // The status word is gone after the move as well, and the picture is now written out as its
    // description and its target.
    EXPECT_EQ(*w.state().selection_content()->text, "Title\n\nSee #7.\n\npic \u2014 pic.png");

    w.type("More ");
    w.settle();
    // The caret was never placed, so the words go in at the very start. The "#" no longer opens
    // the line and is shown as an ordinary character.
    EXPECT_EQ(*w.state().selection_content()->text, "More # Title\n\nSee #7.\n\npic \u2014 pic.png");
}

// ---- selecting with the mouse ----

const Runs& runs_of(const PreviewWindow& w, std::size_t block)
{
    // The reference points into the document on show, and its address is part of the key to the
    // drawn texts. It has to be fetched again after a parse has replaced the document. Blocks
    // other than headings and paragraphs make std::get throw.
    const auto& value = w.state().doc()->blocks[block].value;
    if (const auto* heading = std::get_if<Heading>(&value))
        return heading->runs;
    return std::get<Paragraph>(value).runs;
}

// The caret before byte `at` of a drawn selectable text, half a line down.
fw::Point caret(const PreviewWindow& w, AnchorKey key, std::size_t at)
{
    // at() throws when the text was not drawn, for instance because its block is out of view.
    const auto& entry = w.state().text_layouts()->at(key);
    const auto point = *entry.layout->position_of(at);
    // Half a line down puts the point well inside the line; at its upper edge it could count as
    // the line above.
    return {point.x, point.y + entry.layout->line_height() / 2};
}

// The pointer is moved first, so that the press meets the hover state a real mouse would have
// caused. The click count is passed in the event, so a double click needs no two presses close in
// time.
void press(PreviewWindow& w, fw::Point at, int clicks = 1, bool shift = false)
{
    w.app.simulate_mouse_move(*w.window, at);
    fw::Modifiers modifiers;
    modifiers.shift = shift;
    w.app.simulate_input(*w.window, fw::MouseDownEvent{at, fw::MouseButton::Left, modifiers, clicks});
    w.app.run_until_parked();
}

void release(PreviewWindow& w, fw::Point at)
{
    w.app.simulate_input(*w.window, fw::MouseUpEvent{at, fw::MouseButton::Left, {}, 1});
    w.app.run_until_parked();
}

// The stop halfway gives the preview a move with the button held before the final one, as a real
// drag does. The release at the end is what finishes the dragging.
void drag(PreviewWindow& w, fw::Point from, fw::Point to)
{
    press(w, from);
    w.app.simulate_mouse_move(*w.window, {(from.x + to.x) / 2, (from.y + to.y) / 2}, fw::MouseButton::Left);
    w.app.simulate_mouse_move(*w.window, to, fw::MouseButton::Left);
    release(w, to);
}

// Copies with the keyboard shortcut and returns what the clipboard then holds. The clipboard is
// not emptied first, so when the copy does nothing the earlier content comes back, which some
// tests rely on.
std::optional<std::string> copied(PreviewWindow& w)
{
    w.app.simulate_keystrokes(*w.window, "secondary-c");
    w.app.run_until_parked();
    const auto item = w.app.test_platform().read_from_clipboard();
    return item ? std::optional(item->text) : std::nullopt;
}

TEST(MarkdownPreviewSelection, ADragAcrossBlocksCopiesTheEndOfOneABlankLineAndTheStartOfTheNext)
{
    PreviewWindow w({.text = "First paragraph here.\n\n# Middle\n\nSecond paragraph there.\n"});
    // Byte 6 of "First paragraph here." is the start of "paragraph", and byte 6 of the last text
    // is the end of "Second". The heading between them is taken whole.
    drag(w, caret(w, {0, &runs_of(w, 0)}, 6), caret(w, {0, &runs_of(w, 2)}, 6));
    ASSERT_TRUE(w.state().selection());
    EXPECT_FALSE(w.state().selection()->dragging);
    EXPECT_EQ(copied(w), "paragraph here.\n\nMiddle\n\nSecond");
    // The selection is drawn in the texts it crosses.
    const auto& theme = *w.app.global<settings::Settings>().theme();
    // Rectangles filled with the theme's selection colour are counted. Two paragraphs and a
    // heading are crossed and each fits on one line, which makes three.
    std::size_t painted = 0;
    for (const auto& layer : w.window->scene().layers())
        for (const auto& item : layer)
            if (const auto* quad = std::get_if<fw::QuadPrimitive>(&item.primitive);
                quad && quad->background == ui::to_color(theme.editor_selection))
                ++painted;
    EXPECT_EQ(painted, 3u);
}

TEST(MarkdownPreviewSelection, DoubleAndTripleClicksPickAWordACharacterOrAWholeText)
{
    PreviewWindow w({.text = "# A heading\n\nsay a_b, ok\n"});
    struct Case {
        const char* name;
        std::size_t block, at;
        int clicks;
        const char* copied;
    };
    // In "say a_b, ok" byte 3 is the space, byte 5 the underscore and byte 7 the comma. A
    // character that belongs to no word is picked alone, without its neighbours.
    const std::vector<Case> cases = {
        {"two words joined by an underscore", 1, 5, 2, "a_b"},
        {"a space", 1, 3, 2, " "},
        {"a comma", 1, 7, 2, ","},
        {"the whole heading and no separator", 0, 4, 3, "A heading"},
    };
    for (const auto& c : cases) {
        const auto at = caret(w, {0, &runs_of(w, c.block)}, c.at);
        press(w, at, c.clicks);
        release(w, at);
        EXPECT_EQ(copied(w), c.copied) << c.name;
    }
}

TEST(MarkdownPreviewSelection, ShiftClickExtendsUntilARe_parseClearsTheSelection)
{
    PreviewWindow w({.text = "one two three\n\nfour five\n"});
    // The plain click selects nothing but fixes the point that the shift click then extends from:
    // byte 4, the start of "two".
    press(w, caret(w, {0, &runs_of(w, 0)}, 4));
    release(w, caret(w, {0, &runs_of(w, 0)}, 4));
    press(w, caret(w, {0, &runs_of(w, 1)}, 4), 1, true);
    release(w, caret(w, {0, &runs_of(w, 1)}, 4));
    EXPECT_EQ(copied(w), "two three\n\nfour");

    w.caret_at(w.shown().size());
    w.type("!");
    w.settle();
    EXPECT_FALSE(w.state().selection());
    // The runs are looked up again because the parse has replaced the document. The "!" went in at
    // the end of the text, so byte 4 is still the end of "four".
    const auto at = caret(w, {0, &runs_of(w, 1)}, 4);
    press(w, at, 1, true);
    release(w, at);
    ASSERT_TRUE(w.state().selection());
    EXPECT_TRUE(w.state().selection()->empty());
    // The origin counts bytes in the text of the whole document: 13 for the first paragraph, 2 for
    // the blank line and 4 for "four" make 19. With no selection to extend, the shift press starts
    // from its own point.
    EXPECT_EQ(w.state().selection()->origin, std::string_view("one two three\n\nfour").size());
}

TEST(MarkdownPreviewSelection, SelectAllCopiesTableCellsAndStatusWordsAsPlainText)
{
    PreviewWindow w({.text = "Fix #12 now\n\n| h1 | h2 |\n|---|---|\n| a | b |\n"});
    auto statuses = std::make_shared<StatusMap>();
    statuses->insert_or_assign(TaskRef::Pr(12), TaskStatus{TaskStatus::Request{"t", "", false, PrState::Open}});
    w.with([&](MarkdownPreview& p, MarkdownPreview::Cx& cx) { p.set_statuses(statuses, cx); });
    // The click brings the keyboard focus to the preview, so that the shortcut reaches it.
    w.app.simulate_click(*w.window, w.block_id(0));
    w.app.simulate_keystrokes(*w.window, "secondary-a");
    // The no-break spaces around the status word are copied as ordinary ones, which together with
    // the text's own spaces gives two on each side. Table cells are separated like blocks, by a
    // blank line.
    EXPECT_EQ(copied(w), "Fix #12  open  now\n\nh1\n\nh2\n\na\n\nb");
}

TEST(MarkdownPreviewSelection, AClickOnALinkOpensItAndADragFromItOnlySelects)
{
    PreviewWindow w({.text = "Go to [the site](https://example.com/) now.\n"});
    const AnchorKey key{0, &runs_of(w, 0)};
    // The drawn text is "Go to the site now.", where the link covers bytes 6 to 14. Byte 8 is the
    // "e" of "the", so the point is inside the link.
    const auto on_link = caret(w, key, 8);
    w.app.simulate_mouse_move(*w.window, on_link);
    EXPECT_EQ(dynamic_cast<fw::platform::TestPlatformWindow&>(w.window->platform_window()).cursor(),
              fw::CursorStyle::PointingHand);
    press(w, on_link);
    release(w, on_link);
    EXPECT_EQ(w.app.test_platform().opened_urls(), std::vector<std::string>{"https://example.com/"});

    w.app.advance_clock(1s);  // no double click
    drag(w, on_link, caret(w, key, 11));
    // The drag begins and ends on the link and still opens nothing: the count stays at the one
    // from the click. Bytes 8 to 11 are "e s".
    EXPECT_EQ(w.app.test_platform().opened_urls().size(), 1u);
    EXPECT_EQ(copied(w), "e s");
    // Byte 2 is outside the link, so the pointer has to turn back from a hand into a text cursor.
    w.app.simulate_mouse_move(*w.window, caret(w, key, 2));
    EXPECT_EQ(dynamic_cast<fw::platform::TestPlatformWindow&>(w.window->platform_window()).cursor(),
              fw::CursorStyle::IBeam);
}

TEST(MarkdownPreviewSelection, NothingToSelectOrNothingSelectedLeavesTheClipboardAlone)
{
    PreviewWindow w({.text = ""});
    // Something is put on the clipboard first; otherwise a copy that writes an empty text could
    // not be told from one that writes nothing.
    w.app.test_platform().write_to_clipboard({"kept", std::nullopt});
    w.with([](MarkdownPreview& p, MarkdownPreview::Cx& cx) { p.select_all(cx); });
    EXPECT_FALSE(w.state().selection());
    w.with([](MarkdownPreview& p, MarkdownPreview::Cx& cx) { p.copy(cx); });
    EXPECT_EQ(w.app.test_platform().read_from_clipboard()->text, "kept");

    w.type("Some text");
    w.settle();
    const auto at = caret(w, {0, &runs_of(w, 0)}, 2);
    press(w, at);
    release(w, at);
    // A click without a drag leaves an empty selection, which must not overwrite the clipboard
    // either.
    EXPECT_EQ(copied(w), "kept");
    // A press beside the texts clears what was selected.
    w.with([](MarkdownPreview& p, MarkdownPreview::Cx& cx) { p.select_all(cx); });
    // The point is near the lower right corner of the view, far from the single line of text at
    // the top.
    press(w, {990, 690});
    EXPECT_FALSE(w.state().selection());
}

// ---- links, requests and task boxes ----

// What a preview asked of the window and the desktop.
struct Followed {
    // Declared before the subscription, so it is built first and destroyed last; the callback
    // writes into it.
    std::vector<workspace::PreviewEvent> events;
    fw::Subscription subscription;
    // The callback keeps a pointer to this object, so it has to stay at its address for as long as
    // it is subscribed.
    explicit Followed(PreviewWindow& w)
        : subscription(w.app.subscribe(
              w.preview, [this](const workspace::PreviewEvent& event, fw::App&) { events.push_back(event); }))
    {
    }
    std::vector<fs::path> opened_files() const
    {
        std::vector<fs::path> paths;
        for (const auto& event : events)
            if (const auto* open = std::get_if<workspace::preview_event::OpenFile>(&event))
                paths.push_back(open->path);
        return paths;
    }
};

// Swaps the outputs of the preview's logger for a ring of 16 lines that a test can read back. The
// level is set to info so that messages of that level arrive.
std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> preview_log()
{
    auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
    auto& logger = log::target("orv::markdown::preview");
    logger.sinks().clear();
    logger.sinks().push_back(sink);
    logger.set_level(spdlog::level::info);
    return sink;
}

// Looks for the text anywhere in a line, because formatted lines may carry more than the message.
bool logged(spdlog::sinks::ringbuffer_sink_mt& sink, std::string_view text)
{
    for (const auto& line : sink.last_formatted())
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

TEST(MarkdownPreviewLinks, EachKindOfTargetGoesWhereItBelongs)
{
    const test::TempDir folder;
    folder.write("docs/notes.md", "# Notes\n");
    folder.write("docs/Note.md", "# Note\n");
    folder.write("outside.md", "# Out\n");
    std::string text = "# Top\n\n";
    // The filler pushes the headings out of the view, so that going to one of them must scroll.
    for (int i = 0; i < 60; ++i)
        text += "Filler paragraph " + std::to_string(i) + ".\n\n";
    text += "## My Heading\n\n## Part\n\nEnd.\n";
    PreviewWindow w({.text = text, .path = folder.path() / "docs" / "a.md"});
    const auto docs = folder.path() / "docs";
    struct Case {
        const char* target;
        std::vector<fs::path> files;
        std::vector<std::string> urls;
        bool scrolls;
    };
    // A heading is reached by its slug in either case, but not by its words with a space. A wiki
    // name without a file part means the document itself. The upper-case scheme, the missing file,
    // and the javascript and file targets lead nowhere. The path of "../outside.md" is handed on
    // as written, not shortened.
    const std::vector<Case> cases = {
        {"HTTPS://x", {}, {}, false},
        {"mailto:someone@example.com", {}, {"mailto:someone@example.com"}, false},
        {"https://example.com/a b", {}, {"https://example.com/a b"}, false},
        {"wiki:Note#Part", {docs / "Note.md"}, {}, false},
        {"wiki:", {}, {}, false},
        {"wiki:#Part", {}, {}, true},
        {"#My Heading", {}, {}, false},
        {"#my-heading", {}, {}, true},
        {"##My-Heading", {}, {}, true},
        {"notes.md#intro", {docs / "notes.md"}, {}, false},
        {"../outside.md", {docs / "../outside.md"}, {}, false},
        {"../missing.md", {}, {}, false},
        {"javascript:alert(1)", {}, {}, false},
        {"file:///etc/passwd", {}, {}, false},
    };
    for (const auto& c : cases) {
        // A new collector for each case starts with an empty list, so events of earlier links are
        // not counted.
        Followed followed(w);
        // Back to the top, however far the last link scrolled, so that a position above 0 can come
        // from this link alone.
        w.with([](MarkdownPreview& p, MarkdownPreview::Cx& cx) { p.scroll_by(-1e6f, cx); });
        // The platform's list of opened addresses keeps growing over the cases, so just the part
        // behind this mark is compared.
        const auto urls = w.app.test_platform().opened_urls().size();
        w.with([&](MarkdownPreview& p, MarkdownPreview::Cx& cx) { p.open_link(c.target, cx); });
        w.settle();
        EXPECT_EQ(followed.opened_files(), c.files) << c.target;
        const auto& opened = w.app.test_platform().opened_urls();
        EXPECT_EQ(std::vector<std::string>(opened.begin() + static_cast<std::ptrdiff_t>(urls), opened.end()), c.urls)
            << c.target;
        EXPECT_EQ(w.scroll_px() > 0, c.scrolls) << c.target;
    }
}

TEST(MarkdownPreviewLinks, SlugsKeepLettersDigitsSpacesAndDashes)
{
    const auto doc = parse_with_roots("# A+B & Co_2\n\n# My Heading\n", std::make_shared<HighlightCache>(), {});
    // The "+", "&" and "_" are dropped and the capitals lowered. The two spaces around "&" both
    // become dashes, hence the double one.
    EXPECT_EQ(heading_slug(std::get<Heading>(doc.blocks[0].value).runs), "ab--co2");
    EXPECT_EQ(anchor_block(doc, "#ab--co2"), 0u);
    // The link's capitals are ignored, but its spaces are not turned into dashes, so the next form
    // finds nothing.
    EXPECT_EQ(anchor_block(doc, "#My-Heading"), 1u);
    EXPECT_EQ(anchor_block(doc, "#My Heading"), std::nullopt);
}

TEST(ResolveWikilink, DirectHitsThenMarkdownFilesThenAnyFileOfThatName)
{
    const test::TempDir a, b;
    a.write("deep/x/note.txt", "");
    b.write("Note.md", "");
    // A direct hit in a later root comes before any search.
    EXPECT_EQ(resolve_wikilink({a.path(), b.path()}, " Note/ "), b.path() / "Note.md");

    const test::TempDir one;
    one.write("docs/note.txt", "");
    one.write("archive/Note.md", "");
    // The search ignores case and prefers a Markdown file to another file of that name. With the
    // extension written out, the text file is the one that is meant.
    EXPECT_EQ(resolve_wikilink({one.path()}, "note"), one.path() / "archive/Note.md");
    EXPECT_EQ(resolve_wikilink({one.path()}, "note.txt"), one.path() / "docs/note.txt");
    // A name that climbs out of a root names only a file that is there.
    EXPECT_EQ(resolve_wikilink({one.path() / "docs"}, "../archive/Note"), one.path() / "docs/../archive/Note.md");
    // A climbing name that is not found directly is not searched for in the folders below.
    EXPECT_EQ(resolve_wikilink({one.path() / "docs"}, "../archive/Gone"), std::nullopt);

    const test::TempDir folders;
    folders.write("x/other/note.md", "");
    // The folder in the name has to match too: "x/other" is not "docs". Once "x/docs/note.md"
    // exists it matches, although it lies deeper than the name says.
    EXPECT_EQ(resolve_wikilink({folders.path()}, "docs/Note"), std::nullopt);
    folders.write("x/docs/note.md", "");
    EXPECT_EQ(resolve_wikilink({folders.path()}, "docs/Note"), folders.path() / "x/docs/note.md");
}

TEST(ResolveWikilink, HiddenIgnoredAndLinkedEntriesAreNotSearchedAndAWalkEnds)
{
    const test::TempDir root;
    root.write(".hidden/Secret.md", "");
    root.write(".gitignore", "skipped/\n");
    root.write("skipped/Ignored.md", "");
    root.write("linked/goal/Far.md", "");
    // The link points to the folder it stands in, so a walk that followed links would go round in
    // circles.
    fs::create_directory_symlink(root.path(), root.path() / "loop");
    fs::create_directory_symlink(root.path() / "linked/goal", root.path() / "alias");
    for (int i = 0; i < 300; ++i)
        root.write("many/file" + std::to_string(i) + ".txt", "");
    EXPECT_EQ(resolve_wikilink({root.path()}, "Secret"), std::nullopt);
    EXPECT_EQ(resolve_wikilink({root.path()}, "Ignored"), std::nullopt);
    // The file is reported at its real place and not through the links that also lead to it.
    EXPECT_EQ(resolve_wikilink({root.path()}, "goal/Far"), root.path() / "linked/goal/Far.md");
    EXPECT_EQ(resolve_wikilink({root.path()}, "alias/Far"), root.path() / "alias/Far.md") << "a direct hit";
    // The file is found without its extension although it is not Markdown, as there is no better
    // match.
    EXPECT_EQ(resolve_wikilink({root.path()}, "file299"), root.path() / "many/file299.txt");
    // A walk stops after its cap of files, however many there are.
    EXPECT_EQ(resolve_wikilink({root.path()}, "nothing", 10), std::nullopt);
}

TEST(MarkdownPreviewRequests, WithoutARepositoryARequestGoesToTheWindowAsItsNumberAlone)
{
    PreviewWindow w({.text = "See #12 and !3.\n"});
    Followed followed(w);
    w.with([](MarkdownPreview& p, MarkdownPreview::Cx& cx) {
        // Three are asked for but two events arrive: a commit is no request and is left out.
        p.open_request(TaskRef::Pr(12), std::nullopt, cx);
        p.open_request(TaskRef::Mr(3), std::nullopt, cx);
        p.open_request(TaskRef::Commit("abc1234"), std::nullopt, cx);
    });
    w.settle();
    ASSERT_EQ(followed.events.size(), 2u);
    const auto& pr = std::get<workspace::preview_event::OpenPullRequest>(followed.events[0]);
    EXPECT_EQ(pr.number, 12u);
    EXPECT_EQ(pr.kind, forge::Kind::GitHub);
    // Without a path there is no repository to ask, so the fields about the remote and the
    // document stay empty. The kind comes from the way the reference is written, "#" or "!".
    EXPECT_FALSE(pr.remote || pr.host || pr.repo || pr.document_root || pr.document_kind);
    const auto& mr = std::get<workspace::preview_event::OpenPullRequest>(followed.events[1]);
    EXPECT_EQ(mr.number, 3u);
    EXPECT_EQ(mr.kind, forge::Kind::GitLab);
    // Another repository's request has an address of its own: the desktop opens it.
    w.with([](MarkdownPreview& p, MarkdownPreview::Cx& cx) {
        p.open_request(TaskRef::PrAt("https://git.example.com/o/r", 5), std::nullopt, cx);
        p.open_request(TaskRef::Pr(6), "/o/r/pull/6", cx);
    });
    w.settle();
    EXPECT_EQ(w.app.test_platform().opened_urls(), std::vector<std::string>{"https://git.example.com/o/r/pull/5"});
    EXPECT_EQ(followed.events.size(), 3u) << "the own reference goes to the window as its number";
}

// A repository with one note, a trust that covers it and, if given, an origin. The members are
// built in the order they are declared: the configuration and the recorder exist before the
// repository, and the root is taken from it.
struct TrustedRepo {
    test::GitConfigScope config;
    test::ProcessRecorder recorder;
    test::Repo repo = test::Repo::init();
    fs::path root = fs::canonical(repo.root());
    explicit TrustedRepo(std::optional<std::string> origin)
    {
        repo.write("notes.md", "# Notes\n");
        if (origin)
            repo.git({"remote", "add", "origin", *origin});
    }
    Options options() const { return {.path = root / "notes.md", .project_root = root, .trust = {root, false, false}}; }
};

TEST(MarkdownPreviewRequests, ATrustedRepositorysRequestOpensWithWhatItsHostLearned)
{
    TrustedRepo trusted("https://github.com/me/mine.git");
    PreviewWindow w(trusted.options());
    // The test stops here if the root was not found, since a request would then go out as a bare
    // number and the checks below would mean nothing.
    ASSERT_EQ(w.state().repo_root(), trusted.root);
    Followed followed(w);
    w.with([](MarkdownPreview& p, MarkdownPreview::Cx& cx) {
        p.open_request(TaskRef::Mr(3), std::nullopt, cx);
        // A request that names another repository goes to the desktop as an address, so just one
        // event is expected.
        p.open_request(TaskRef::PrAt("https://github.com/other/repo", 5), std::nullopt, cx);
    });
    w.settle();
    ASSERT_EQ(followed.events.size(), 1u);
    const auto& open = std::get<workspace::preview_event::OpenPullRequest>(followed.events[0]);
    EXPECT_EQ(open.remote, "https://github.com/me/mine.git");
    EXPECT_EQ(open.host, "github.com");
    EXPECT_EQ(open.repo, "me/mine");
    EXPECT_EQ(open.number, 3u);
    // The request's kind follows its own "!" form, while the document's kind comes from the host
    // in the origin. The two may differ, as they do here.
    EXPECT_EQ(open.kind, forge::Kind::GitLab);
    EXPECT_EQ(open.document_root, trusted.root);
    EXPECT_EQ(open.document_kind, forge::Kind::GitHub);
    EXPECT_EQ(w.app.test_platform().opened_urls(), std::vector<std::string>{"https://github.com/other/repo/pull/5"});
}

TEST(MarkdownPreviewRequests, AResolutionThatCannotTellTheProjectOrOutlivesTheTrustIsDropped)
{
    TrustedRepo trusted(std::nullopt);
    // The repository has no origin, and the faked command fails, so there is nothing left that
    // could name the project. The fake also keeps the test apart from a real command on the
    // machine.
    trusted.recorder.fake("gh", "echo 'no repository here' >&2; exit 1\n");
    PreviewWindow w(trusted.options());
    const auto sink = preview_log();
    Followed followed(w);
    w.with([](MarkdownPreview& p, MarkdownPreview::Cx& cx) { p.open_request(TaskRef::Pr(12), std::nullopt, cx); });
    w.settle();
    EXPECT_TRUE(followed.events.empty());
    EXPECT_TRUE(logged(*sink, "Could not tell the request's project: ")) << "logged";

    // The resolution stays queued while the trust is withdrawn, so it finishes under a trust that
    // no longer covers it.
    w.app.test_dispatcher().hold_background(true);
    w.with([](MarkdownPreview& p, MarkdownPreview::Cx& cx) { p.open_request(TaskRef::Pr(12), std::nullopt, cx); });
    w.with([](MarkdownPreview& p, MarkdownPreview::Cx& cx) { p.set_trust({std::nullopt, true, false}, cx); });
    w.app.test_dispatcher().hold_background(false);
    w.settle();
    EXPECT_TRUE(followed.events.empty());
    // The command would fail here too, so the missing event does not tell the reason; this line of
    // the log does.
    EXPECT_TRUE(logged(*sink, "Not following a link resolved before trust was withdrawn"));
}

TEST(MarkdownPreviewTasks, ABoxFlipsItsOneCharacterAsOneUndoStep)
{
    PreviewWindow w({.text = "# Tasks\n\n  1) [X] done\n  2) [ ] todo\n"});
    w.with([](MarkdownPreview& p, MarkdownPreview::Cx& cx) { p.toggle_task(2, cx); });
    EXPECT_EQ(w.editor.read(w.app).buffer().text().to_string(), "# Tasks\n\n  1) [ ] done\n  2) [ ] todo\n");
    w.with([](MarkdownPreview& p, MarkdownPreview::Cx& cx) { p.toggle_task(3, cx); });
    EXPECT_EQ(w.editor.read(w.app).buffer().text().to_string(), "# Tasks\n\n  1) [ ] done\n  2) [x] todo\n");
    // One undo takes back the second box and leaves the first one cleared, so the two toggles are
    // not merged into one step.
    w.editor.update(w.app, [](editor::Editor& e, editor::Editor::Cx& cx) { e.undo(cx); });
    EXPECT_EQ(w.editor.read(w.app).buffer().text().to_string(), "# Tasks\n\n  1) [ ] done\n  2) [ ] todo\n");
    // A line that is no task any more, and one past the end, are left alone.
    w.with([](MarkdownPreview& p, MarkdownPreview::Cx& cx) {
        p.toggle_task(0, cx);
        p.toggle_task(40, cx);
    });
    EXPECT_EQ(w.editor.read(w.app).buffer().text().to_string(), "# Tasks\n\n  1) [ ] done\n  2) [ ] todo\n");
}

TEST(MarkdownPreviewTasks, TheReleaseNotesCannotBeToggled)
{
    PreviewWindow w({.text = "- [ ] item\n", .read_only = true});
    w.with([](MarkdownPreview& p, MarkdownPreview::Cx& cx) { p.toggle_task(0, cx); });
    EXPECT_EQ(w.editor.read(w.app).buffer().text().to_string(), "- [ ] item\n");
}

// Checks the edit itself, without a window or an editor.
TEST(TaskToggleEdit, OnlyATaskBoxAtTheLinesStartFlips)
{
    struct Case {
        std::string_view line;
        std::optional<text::Edit> edit;
    };
    // The 100 is where the line starts in the document, and the edit covers the character inside
    // the brackets. In "10. [ ] c" that is byte 5, hence {105, 106}. Ticking writes a small "x"
    // and clearing a space, whichever case stood there. A marker without a space after it, or
    // another letter in the box, is no task.
    const std::vector<Case> cases = {
        {"- [ ] a", text::Edit{"x", {103, 104}}},
        {"  1) [X] done", text::Edit{" ", {106, 107}}},
        {"* [x] b", text::Edit{" ", {103, 104}}},
        {"10. [ ] c", text::Edit{"x", {105, 106}}},
        {"plain text", std::nullopt},
        {"-[ ] no space", std::nullopt},
        {"- [y] other", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(task_toggle_edit(c.line, 100), c.edit) << c.line;
}

}  // namespace
}  // namespace orv::markdown
