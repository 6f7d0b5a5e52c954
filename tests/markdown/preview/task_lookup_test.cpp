/*
 * Checks how commit hashes and request numbers in a markdown document are found, looked up and
 * shown as status words. The first tests call plain functions on parsed text: collecting
 * references, choosing which are due, and carrying a scroll place or a selection over to changed
 * text. The PreviewTasks tests open a preview window on a real git repository with a fake gh, then
 * compare the words shown and the processes recorded. Statuses arrive only after background work
 * has run, so a test settles the window before reading them, and clears the recorder when it
 * counts only later runs. Two tests hold the background queue to decide themselves when a job
 * ends.
 */
#include "markdown/preview/task_lookup.h"

#include <gtest/gtest.h>

#include "markdown/parse.h"
#include "markdown/preview/preview_window.h"
#include "support/git_fixture.h"
#include "support/temp_dir.h"

namespace orv::markdown {
namespace {

namespace fw = orv::framework;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fixture::PreviewWindow;
using test::FakeClient;
using test::ProcessRecorder;
using test::Repo;
using workspace::GitTrustScope;

std::vector<TaskRef> refs_of(std::string_view text)
{
    // Each call parses with a new highlight cache, so no case depends on an earlier one. The
    // collector appends to the vector it is given, which is why refs starts out empty.
    const auto doc = parse_with_roots(text, std::make_shared<HighlightCache>(), {});
    std::vector<TaskRef> refs;
    collect_task_refs(doc.blocks, refs);
    return refs;
}

TEST(CollectTaskRefs, EveryBlockThatHoldsTextInDocumentOrderWithRepeatsKept)
{
    const auto c1 = TaskRef::Commit("abc1111");
    const auto c2 = TaskRef::Commit("abc2222");
    struct Case {
        std::string text;
        std::vector<TaskRef> refs;
    };
    // Repeats are dropped within one run of text but kept between runs: "Twice #12 and #12." gives
    // one reference and "Again #12." a second, so two in all. Table cells count separately in the
    // same way, which is why #10 comes back from the last row. Fenced code yields nothing, even
    // where its words look like references.
    const std::vector<Case> cases = {
        {"# Heading #1\n\nParagraph #2 and abc1111.\n", {TaskRef::Pr(1), TaskRef::Pr(2), c1}},
        {"> quoted #3\n>\n> > deeper #4\n", {TaskRef::Pr(3), TaskRef::Pr(4)}},
        {"> [!note] Title\n> called out #5\n", {TaskRef::Pr(5)}},
        {"Text[^a].\n\n[^a]: noted #6\n", {TaskRef::Pr(6)}},
        // A task item's own references come before those of its blocks, which repeat them.
        {"- [ ] fix #7\n  more #8\n- plain #9\n",
         {TaskRef::Pr(7), TaskRef::Pr(8), TaskRef::Pr(7), TaskRef::Pr(8), TaskRef::Pr(9)}},
        {"| #10 | abc1111 |\n|---|---|\n| abc2222 | #11 |\n| #10 | x |\n",
         {TaskRef::Pr(10), c1, c2, TaskRef::Pr(11), TaskRef::Pr(10)}},
        {"Twice #12 and #12.\n\nAgain #12.\n", {TaskRef::Pr(12), TaskRef::Pr(12)}},
        {"```\n#13 abc2222\n```\n\n---\n", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(refs_of(c.text), c.refs) << c.text;
}

TEST(DueTaskRefs, SortedOnceEachAndSplitIntoCommitsAndRequests)
{
    // Seven mentions of four references: #9, #2 and bbb2222 each stand twice, across a paragraph
    // and a task item. document_task_refs must merge them over block borders, which
    // collect_task_refs alone does not do.
    const auto doc =
        parse_with_roots("#9 bbb2222 #2 aaa1111 #9\n\n- [ ] #2 bbb2222\n", std::make_shared<HighlightCache>(), {});
    const auto refs = document_task_refs(doc);
    // Commits sort before requests, and requests sort by number, so 2 comes before 9 although the
    // text names 9 first.
    EXPECT_EQ(refs,
              (std::vector{TaskRef::Commit("aaa1111"), TaskRef::Commit("bbb2222"), TaskRef::Pr(2), TaskRef::Pr(9)}));
    // With an empty map of earlier sendings every reference is due, even though this is no
    // refresh. The batch keeps the sorted order within both lists.
    const auto batch = due_task_refs(
        refs, {}, [](const TaskRef&) { return false; }, false, fw::Clock::time_point{});
    EXPECT_EQ(batch.commits, (std::vector{TaskRef::Commit("aaa1111"), TaskRef::Commit("bbb2222")}));
    EXPECT_EQ(batch.requests, (std::vector{TaskRef::Pr(2), TaskRef::Pr(9)}));
}

// Both references have been sent before, at the same age, so a case differs only in the refresh
// flag, that age and whether a lookup is still running. Without a refresh nothing goes again,
// however old the sending is.
TEST(DueTaskRefs, WhatARefreshSendsAgainByTheAgeOfTheLastSending)
{
    const std::vector refs = {TaskRef::Commit("abc1234"), TaskRef::Pr(12)};
    const auto now = fw::Clock::time_point{} + 1h;
    struct Case {
        bool refresh;
        fw::Clock::duration age;  // negative: sent "later" than now
        bool running;
        std::vector<TaskRef> commits;
        std::vector<TaskRef> requests;
    };
    const auto commit = std::vector{TaskRef::Commit("abc1234")};
    const auto request = std::vector{TaskRef::Pr(12)};
    // On a refresh the commit goes at any age, while the request needs an age of more than a
    // minute: 60s holds it back and 61s sends it. A sending five minutes in the future counts as
    // recent, so the request stays back there too. A running lookup holds back both, whatever the
    // age.
    const std::vector<Case> cases = {
        {false, 30s, false, {}, {}},    {false, 2h, false, {}, {}},          {true, 30s, false, commit, {}},
        {true, 60s, false, commit, {}}, {true, 61s, false, commit, request}, {true, -5min, false, commit, {}},
        {true, 61s, true, {}, {}},
    };
    for (const auto& c : cases) {
        const std::unordered_map<TaskRef, fw::Clock::time_point> requested = {{TaskRef::Commit("abc1234"), now - c.age},
                                                                              {TaskRef::Pr(12), now - c.age}};
        const auto batch = due_task_refs(
            refs, requested, [&](const TaskRef&) { return c.running; }, c.refresh, now);
        EXPECT_EQ(batch.commits, c.commits) << c.refresh << " " << c.age.count();
        EXPECT_EQ(batch.requests, c.requests) << c.refresh << " " << c.age.count();
    }
}

TEST(RebasePendingRestoration, TheTextPlaceFollowsTheStatusWordsIntoItsPiece)
{
    const auto doc = parse_with_roots("# Top\n\nSee #12 and the rest.\n", std::make_shared<HighlightCache>(), {});
    // Block 1 is the paragraph after the heading. Its anchor text depends on the status map,
    // because status words are part of the text, so the same piece is read once without statuses
    // and once with #12 open.
    const auto piece_of = [&](const StatusMap* statuses) {
        const auto block = block_anchor_text(doc.blocks[1], std::nullopt, false, true, statuses);
        const auto& piece = block.pieces.at(0);
        return std::pair{piece.key, block.text.substr(piece.start, piece.end - piece.start)};
    };
    const auto [key, old_text] = piece_of(nullptr);
    const StatusMap none;
    const StatusMap open = {{TaskRef::Pr(12), TaskStatus{TaskStatus::Request{"T", "", false, PrState::Open}}}};
    const auto new_text = piece_of(&open).second;
    // Were the two texts equal, the first case would pass without anything having been rebased.
    ASSERT_NE(new_text, old_text);
    struct Case {
        std::size_t item;
        bool known_key;
        const StatusMap* statuses;
        bool dropped;
        std::optional<std::pair<std::string, std::size_t>> text;  // and the byte index
        std::optional<float> kept;
    };
    // Item 1 is the paragraph. If the text changes, the byte index moves to the same word in the
    // new text and the kept offset is cleared, since it was measured against the old layout; with
    // unchanged text the offset of 7 survives. An unknown key loses the text place but keeps the
    // restoration itself. Item 2 lies past the end of a document of two blocks, so the whole
    // restoration is dropped.
    const std::vector<Case> cases = {
        {1, true, &open, false, std::pair{new_text, new_text.find("rest")}, std::nullopt},
        {1, true, &none, false, std::pair{old_text, old_text.find("rest")}, 7.f},
        {1, false, &open, false, std::nullopt, std::nullopt},
        {2, true, &open, true, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // The address of the local case belongs to no part of the document, so this key cannot
        // match a piece by chance.
        const AnchorKey used = c.known_key ? key : AnchorKey{9, &c};
        std::optional<PendingScrollRestoration> pending = PendingScrollRestoration{
            .anchor = {.text = TextRestoration{used, old_text, old_text.find("rest"), 3}, .kept_offset = 7.f},
            .generation = 4,
            .scroll_top = {c.item, 5},
        };
        rebase_pending_restoration(pending, doc, std::nullopt, *c.statuses);
        ASSERT_EQ(!pending, c.dropped) << c.item;
        // A dropped restoration has no fields left to compare, and reading them through the empty
        // optional would be undefined.
        if (!pending)
            continue;
        const auto& text = pending->anchor.text;
        ASSERT_EQ(text.has_value(), c.text.has_value()) << c.known_key;
        if (text) {
            EXPECT_EQ(std::pair(text->text, text->index), *c.text);
        }
        EXPECT_EQ(pending->anchor.kept_offset, c.kept);
        EXPECT_EQ(pending->scroll_top.item, c.item);
    }
}

TEST(CarrySelection, InsertedAndReplacedTextStaysOutsideTheSelection)
{
    // A no-break space takes two bytes in UTF-8, and these offsets count bytes, not characters.
    const std::string old_ref = "See #12 and more.";
    const std::string new_ref = "See #12 \u00a0open\u00a0 and more.";
    // This is byte 7, just after "#12". Both texts begin with the same eight bytes, "See #12 ", so
    // the position lies before the inserted word and must not move.
    const auto at_ref = old_ref.find(" and");
    struct Case {
        std::string old_text;
        std::string new_text;
        SelectionEnds old_ends;
        SelectionEnds new_ends;
    };
    // The ends are listed as anchor, head, origin. Which end is the left one follows from
    // comparing anchor and head, so a backward selection obeys the same rule: in "ab" to "aXb",
    // {2, 1, 1} has its head on the left at the insertion point, and the head moves past X to 2
    // while the anchor shifts from 2 to 3.
    const std::vector<Case> cases = {
        // A selection ending right at a reference, forwards and backwards, keeps its text.
        {old_ref, new_ref, {0, at_ref, at_ref}, {0, at_ref, at_ref}},
        {old_ref, new_ref, {at_ref, 0, 0}, {at_ref, 0, 0}},
        // At an insertion point the right end stays before the new text, the left end goes after.
        {"ab", "aXb", {1, 2, 2}, {2, 3, 3}},
        {"ab", "aXb", {0, 1, 1}, {0, 1, 1}},
        {"ab", "aXb", {2, 1, 1}, {3, 2, 2}},
        // Inside or at the ends of a replaced range the same holds.
        // (so a selection of exactly the replaced text ends up over the new text, turned around).
        {"abcd", "aXYd", {1, 3, 3}, {3, 1, 1}},
        {"abcd", "aXYd", {0, 2, 2}, {0, 1, 1}},
        {"abcd", "aXYd", {3, 1, 1}, {1, 3, 3}},
        // The origin goes as the head when it is the head, else as the anchor.
        {"ab", "aXb", {0, 1, 1}, {0, 1, 1}},
        {"ab", "aXb", {0, 1, 0}, {0, 1, 0}},
        {"ab", "aXb", {1, 0, 1}, {1, 0, 1}},
        {"ab", "aXb", {2, 1, 2}, {3, 2, 3}},
        // An empty selection goes after the new text; an end past the old text is capped first.
        {"ab", "aXb", {1, 1, 1}, {2, 2, 2}},
        {"ab", "abX", {0, 9, 9}, {0, 2, 2}},
    };
    for (const auto& c : cases) {
        const auto carried = carry_selection(c.old_text, c.new_text, c.old_ends);
        EXPECT_EQ(carried, c.new_ends) << c.old_text << " " << c.old_ends.anchor << " " << c.old_ends.head << " "
                                       << c.old_ends.origin << " gave " << carried.anchor << " " << carried.head << " "
                                       << carried.origin;
    }
}

// A repository whose main holds a merged commit, whose checked-out branch holds one more, and a
// side branch one that neither holds; origin names GitHub, and a recording fake gh answers for
// request 12 (and says no for every other).
class PreviewTasks : public test::GitTest {
protected:
    PreviewTasks()
    {
        // Both branches start at this first commit, so they must be created before any further
        // one. The last checkout returns to topic, which makes the commit on topic the one "on
        // branch" and the commit on side the "unmerged" one.
        m_merged = m_repo.commit_file("a.txt", "a\n", "merged work");
        m_repo.branch("side");
        m_repo.branch("topic");
        m_repo.checkout("topic");
        m_on_branch = m_repo.commit_file("b.txt", "b\n", "topic work");
        m_repo.checkout("side");
        m_unmerged = m_repo.commit_file("c.txt", "c\n", "side work");
        m_repo.checkout("topic");
        m_repo.git({"remote", "add", "origin", "https://github.com/o/r.git"});
        m_repo.write("notes.md", "");
        // The pattern spells out the arguments in order: the request number comes fifth, after the
        // repository. Other tests rely on that place, as args[4] here and as $5 in a shell script.
        m_gh.on({"pr", "view", "-R", "*o/r", "12"},
                test::Answer{R"({"number":12,"title":"Twelve","state":"OPEN","reviewDecision":""})"});
        m_gh.on({}, test::Answer{"", 1, "no pull requests found"});
    }

    // Resolving symbolic links gives the document path, the project root and the trust scope one
    // common spelling, even where the temporary directory is reached through a link.
    fs::path root() const { return fs::canonical(m_repo.root()); }
    // The hash as the documents name it: seven characters or more, as many as it takes to hold a
    // letter and a digit, since a word of digits alone, or of letters alone, names no commit.
    static std::string short_of(const std::string& hash)
    {
        // The lambda sees length by reference, so each round of the loop tests the longer prefix.
        // A hash starting "1234567a" is cut to eight characters, because its first seven are all
        // digits. If no prefix mixes the two kinds, the loop ends at the full hash.
        std::size_t length = 7;
        const auto mixed = [&] {
            const auto prefix = std::string_view(hash).substr(0, length);
            return prefix.find_first_of("0123456789") != std::string_view::npos &&
                   prefix.find_first_of("abcdef") != std::string_view::npos;
        };
        while (length < hash.size() && !mixed())
            ++length;
        return hash.substr(0, length);
    }
    std::string document() const
    {
        // Names five references: request 12, one commit for each relation to the branches, and a
        // hash-like word that the repository does not hold. The count of five in the debug dump
        // rests on this text.
        return "# Changes\n\n- [ ] #12 review\n\nMerged " + short_of(m_merged) + ", topic " + short_of(m_on_branch) +
               ", side " + short_of(m_unmerged) + ", gone 0123456789abc.\n";
    }
    std::unique_ptr<PreviewWindow> open(bool trusted, std::string text, bool settle = true)
    {
        const auto r = root();
        return std::make_unique<PreviewWindow>(
            fixture::Options{
                .text = std::move(text),
                .path = r / "notes.md",
                .project_root = r,
                .trust = trusted ? GitTrustScope{r, false, false} : GitTrustScope{},
            },
            settle);
    }
    // The first call lets a pending parse land; the second runs the lookups that the landed parse
    // started. Reading statuses after the first alone could come too early.
    static void settle(PreviewWindow& w)
    {
        w.settle();
        w.app.run_until_parked();
    }
    // An empty result means that no status is recorded for the reference, which differs from a
    // finished lookup that found nothing: that one yields "not found".
    static std::optional<std::string> word(const PreviewWindow& w, const TaskRef& ref)
    {
        const auto& statuses = *w.state().statuses();
        const auto found = statuses.find(ref);
        if (found == statuses.end())
            return std::nullopt;
        return ref_look(ref, found->second, theme::one_dark()).word;
    }
    std::size_t runs(std::string_view program) const { return m_recorder.invocations(program).size(); }

    Repo m_repo = Repo::init();
    std::string m_merged, m_on_branch, m_unmerged;
    // Declared before m_gh, which is constructed from it; members are built in the order of their
    // declaration.
    ProcessRecorder m_recorder;
    FakeClient m_gh{m_recorder, "gh"};
};

// The text the window drew, all of its texts in frame order.
std::string drawn(const PreviewWindow& w)
{
    std::string text;
    for (const auto& record : w.window->elements())
        if (record.kind == "text")
            text += record.text + "\n";
    return text;
}

TEST_F(PreviewTasks, ATrustedDocumentShowsEveryKindOfChipAndTheDumpNamesThem)
{
    const auto w = open(true, document());
    settle(*w);
    EXPECT_EQ(word(*w, TaskRef::Commit(short_of(m_merged))), "merged");
    EXPECT_EQ(word(*w, TaskRef::Commit(short_of(m_on_branch))), "on branch");
    EXPECT_EQ(word(*w, TaskRef::Commit(short_of(m_unmerged))), "unmerged");
    EXPECT_EQ(word(*w, TaskRef::Commit("0123456789abc")), "not found");
    EXPECT_EQ(word(*w, TaskRef::Pr(12)), "open");
    EXPECT_EQ(m_gh.calls().size(), 1u);
    // The dump labels a commit by its first seven characters, even when short_of had to write a
    // longer name into the document.
    const auto tasks = w->state().debug_state(w->app)["tasks"];
    EXPECT_EQ(tasks["#12"], "open");
    EXPECT_EQ(tasks[m_unmerged.substr(0, 7)], "unmerged") << "labelled as git abbreviates it";
    EXPECT_EQ(tasks.size(), 5u);
    // The merge redrew the preview: the words stand in its frame.
    const auto frame = drawn(*w);
    // The drawn words carry no-break spaces where word() gives plain ones, so a status such as
    // "not found" cannot be split at a line end.
    for (const auto* shown : {"merged", "on\u00a0branch", "unmerged", "not\u00a0found", "open"})
        EXPECT_NE(frame.find(shown), std::string::npos) << shown << " in\n" << frame;
}

TEST_F(PreviewTasks, ArrivingStatusWordsJoinTheSelectableText)
{
    // The window settles while opening, so the lookups have already ended when the text is read.
    const auto w = open(true, "Review #12 and " + short_of(m_unmerged) + ".\n");
    EXPECT_EQ(*w->state().selection_content()->text,
              "Review #12 \u00a0open\u00a0 and " + short_of(m_unmerged) + " \u00a0unmerged\u00a0.");
}

TEST_F(PreviewTasks, ASelectionEndingAtAReferenceKeepsItsTextWhenTheWordArrives)
{
    const auto w = open(false, "Review #12 now.\n");
    settle(*w);
    const auto before = w->state().selection_content()->text;
    ASSERT_EQ(*before, "Review #12 now.");
    // The press starts at byte 0 and the drag ends at byte 10, where " now" begins, so exactly
    // "Review #12" is selected. That end touches the place where the status word is about to be
    // inserted.
    w->with([&](MarkdownPreview& p, MarkdownPreview::Cx& cx) {
        p.begin_selection(before, 0, before->size(), 0, 1, false, cx);
        p.drag_selection(0, before->size(), before->find(" now"), cx);
    });
    w->with([&](MarkdownPreview& p, MarkdownPreview::Cx& cx) { p.set_trust({root(), false, false}, cx); });
    settle(*w);
    ASSERT_EQ(word(*w, TaskRef::Pr(12)), "open");
    const auto& selection = w->state().selection();
    ASSERT_TRUE(selection);
    // This compares pointers, not characters: after the word arrives the selection must refer to
    // the preview's current text object, or its offsets would be read against the replaced string.
    EXPECT_EQ(selection->content, w->state().selection_content()->text);
    EXPECT_EQ(selected_text(*selection), "Review #12");
}

TEST_F(PreviewTasks, TypingWhereEveryReferenceIsKnownStartsNoProcessAndANewRequestIsLookedUpOnce)
{
    const auto w = open(true, "Known " + short_of(m_merged) + " and #5.\n");
    settle(*w);
    // A request answered with "not found" counts as known too, so the typing below must not ask
    // for #5 again.
    ASSERT_EQ(word(*w, TaskRef::Pr(5)), "not found");
    m_recorder.clear();
    w->caret_at(0);
    for (const auto* typed : {"a", "b", " "}) {
        w->type(typed);
        settle(*w);
    }
    EXPECT_EQ(w->shown(), "ab Known " + short_of(m_merged) + " and #5.\n");
    EXPECT_TRUE(m_recorder.invocations().empty());

    // The trailing space keeps the number apart from "Known", which follows the caret. The later
    // "x" changes the document once more, so a second call for #12 would show up in the count.
    w->type("#12 ");
    settle(*w);
    w->type("x");
    settle(*w);
    EXPECT_EQ(m_gh.calls().size(), 1u);
    EXPECT_EQ(m_gh.calls()[0].args[4], "12");
    EXPECT_EQ(word(*w, TaskRef::Pr(12)), "open");
}

TEST_F(PreviewTasks, UntrustedCommitsResolveRequestsWaitForTrust)
{
    const auto w = open(false, document());
    settle(*w);
    // Commits are resolved by local git and need no trust, whereas requests go through gh and stay
    // without any status until trust is given. Giving trust is enough to start their lookup; no
    // edit or refresh is needed.
    EXPECT_EQ(word(*w, TaskRef::Commit(short_of(m_unmerged))), "unmerged");
    EXPECT_EQ(word(*w, TaskRef::Pr(12)), std::nullopt);
    EXPECT_TRUE(m_gh.calls().empty());

    w->with([&](MarkdownPreview& p, MarkdownPreview::Cx& cx) { p.set_trust({root(), false, false}, cx); });
    settle(*w);
    EXPECT_EQ(m_gh.calls().size(), 1u);
    EXPECT_EQ(word(*w, TaskRef::Pr(12)), "open");
}

TEST_F(PreviewTasks, WithdrawnTrustDropsRequestChipsKeepsCommitsAndALaterTrustLooksAgain)
{
    const auto w = open(true, document());
    settle(*w);
    ASSERT_EQ(word(*w, TaskRef::Pr(12)), "open");
    // The window's trust sync.
    w->with([](MarkdownPreview& p, MarkdownPreview::Cx& cx) { p.set_trust({std::nullopt, true, false}, cx); });
    settle(*w);
    EXPECT_EQ(word(*w, TaskRef::Pr(12)), std::nullopt);
    EXPECT_EQ(word(*w, TaskRef::Commit(short_of(m_merged))), "merged");
    EXPECT_EQ(m_gh.calls().size(), 1u);

    w->with([&](MarkdownPreview& p, MarkdownPreview::Cx& cx) { p.set_trust({root(), false, false}, cx); });
    settle(*w);
    // The earlier answer was discarded together with the record of its sending, so renewed trust
    // asks again without a refresh.
    EXPECT_EQ(m_gh.calls().size(), 2u);
    EXPECT_EQ(word(*w, TaskRef::Pr(12)), "open");
}

TEST(PreviewTasksWithoutRepository, ACommitIsNotFoundAtOnceWithoutAnyGit)
{
    const test::GitConfigScope config;
    const test::TempDir dir;
    const auto folder = fs::canonical(dir.path());
    const ProcessRecorder recorder;
    // No trust is set, and the window is told not to settle on its own, so the steps below drive
    // the first parse and the search.
    PreviewWindow w({.text = "See abc1234 and #12.\n", .path = folder / "notes.md", .project_root = folder}, false);
    // The first parse lands; the repository search it starts finds nothing.
    w.settle();
    w.app.run_until_parked();
    const auto& statuses = *w.state().statuses();
    ASSERT_TRUE(statuses.contains(TaskRef::Commit("abc1234")));
    EXPECT_EQ(statuses.at(TaskRef::Commit("abc1234")), TaskStatus{TaskStatus::Missing{}});
    // The commit has a definite Missing status, while the request has no entry at all.
    EXPECT_FALSE(statuses.contains(TaskRef::Pr(12)));
    // The search for a repository may itself run git, so the check is that no process was handed
    // the hash, not that none ran.
    for (const auto& run : recorder.invocations())
        EXPECT_EQ(std::count(run.args.begin(), run.args.end(), "abc1234"), 0) << run.program;
    EXPECT_TRUE(recorder.invocations("gh").empty());
}

TEST_F(PreviewTasks, ARefreshSendsCommitsEachTimeAndRequestsOnlyAfterAMinute)
{
    // Opening settles: the lookup went out as the first parse landed, and has ended.
    const auto w = open(true, "Topic " + short_of(m_on_branch) + " and #12.\n");
    ASSERT_EQ(m_gh.calls().size(), 1u);
    // Clearing first makes the counts cover a single refresh.
    const auto refresh = [&] {
        m_recorder.clear();
        w->with([](MarkdownPreview& p, MarkdownPreview::Cx& cx) { p.resolve_tasks(true, cx); });
        w->app.run_until_parked();
    };
    struct Step {
        fw::Clock::duration wait;
        std::size_t gh_runs;
    };
    // Each wait counts from the request's last sending.
    for (const auto& step : {Step{30s, 0}, Step{30s, 0}, Step{1s, 1}, Step{61s, 1}}) {
        w->app.advance_clock(step.wait);
        refresh();
        EXPECT_GT(runs("git"), 0u) << step.wait.count();
        EXPECT_EQ(runs("gh"), step.gh_runs) << step.wait.count();
    }
    EXPECT_EQ(word(*w, TaskRef::Commit(short_of(m_on_branch))), "on branch");
}

TEST_F(PreviewTasks, AResultDroppedAsStaleLetsTheNextCallSendItsReferencesAgain)
{
    const auto w = open(true, "Topic " + short_of(m_on_branch) + " and #12.\n", false);
    auto& dispatcher = w->app.test_dispatcher();
    // The first parse lands; its lookup of the commit waits.
    dispatcher.hold_background(true);
    w->settle();
    // The count is taken once, before the loop, so only jobs already waiting are run. Jobs queued
    // afterwards, such as the commit lookup, stay held for the steps below.
    for (auto left = dispatcher.queued_background(); left > 0; --left)
        dispatcher.run_background_job(0);
    w->app.run_until_parked();
    ASSERT_EQ(dispatcher.queued_background(), 1u);
    // Trust goes while the commits are looked up: the repository search starts after them.
    w->with([](MarkdownPreview& p, MarkdownPreview::Cx& cx) { p.set_trust({std::nullopt, true, false}, cx); });
    ASSERT_EQ(dispatcher.queued_background(), 2u);
    // Job 1 is the new repository search and job 0 the older commit lookup. Running them in this
    // order makes the lookup's result arrive after the trust change has been handled, so it counts
    // as stale.
    dispatcher.run_background_job(1);
    w->app.run_until_parked();
    dispatcher.run_background_job(0);
    w->app.run_until_parked();
    dispatcher.hold_background(false);
    w->app.run_until_parked();
    EXPECT_EQ(word(*w, TaskRef::Commit(short_of(m_on_branch))), std::nullopt) << "dropped";
    EXPECT_TRUE(m_gh.calls().empty()) << "the request list is abandoned";

    // This is no refresh, so the commit goes out only if dropping the result also cleared the mark
    // that it had been sent.
    w->with([](MarkdownPreview& p, MarkdownPreview::Cx& cx) { p.resolve_tasks(false, cx); });
    w->app.run_until_parked();
    EXPECT_EQ(word(*w, TaskRef::Commit(short_of(m_on_branch))), "on branch");
    EXPECT_TRUE(m_gh.calls().empty()) << "untrusted now";
}

TEST_F(PreviewTasks, ARefreshWhileALookupRunsSendsNothingItWaitsOn)
{
    std::string text = "Hashes:";
    // Each word is ten characters of hexadecimal with both letters and digits, from c0ffee1000 to
    // c0ffee1499, so all 500 count as commit names and differ from one another.
    for (int i = 0; i < 500; ++i)
        text += " " + std::string("c0ffee") + std::to_string(1000 + i);
    const auto w = open(true, text + "\n", false);
    auto& dispatcher = w->app.test_dispatcher();
    dispatcher.hold_background(true);
    w->settle();
    for (auto left = dispatcher.queued_background(); left > 0; --left)
        dispatcher.run_background_job(0);
    w->app.run_until_parked();
    ASSERT_EQ(dispatcher.queued_background(), 1u) << "the lookup of the 500";
    m_recorder.clear();
    for (int refresh = 0; refresh < 2; ++refresh) {
        // Ninety seconds is past the minute that holds back requests, and commits have no waiting
        // time, so only the running lookup can keep these references from being sent again.
        w->app.advance_clock(90s);
        w->with([](MarkdownPreview& p, MarkdownPreview::Cx& cx) { p.resolve_tasks(true, cx); });
    }
    EXPECT_EQ(dispatcher.queued_background(), 1u);
    EXPECT_TRUE(m_recorder.invocations().empty());
}

TEST_F(PreviewTasks, BadAnswersOfTheClientAreNotFoundAndLeaveTheOthersAlone)
{
    // By the request's number: a good answer, one that stops part way after a while, one without
    // end, one that is no JSON, one that is JSON but no record, and a good one again.
    m_recorder.fake("gh", R"(case "$5" in
1) echo '{"number":1,"title":"One","state":"OPEN","reviewDecision":""}' ;;
2) printf '{"number":2,"tit'; sleep 1; exit 1 ;;
3) while :; do echo '{"number":3,"title":"aaa1111aaa1111aaa1111aaa1111aaa1111aaa1111aaa1111aaa1111"}'; done ;;
4) echo 'Welcome to the client!' ;;
5) echo '[1, 2, 3]' ;;
6) echo '{"number":6,"title":"Six","state":"MERGED","reviewDecision":"APPROVED"}' ;;
esac
)");
    const auto w = open(true, "#1 #2 #3 #4 #5 #6\n");
    settle(*w);
    const std::vector<std::optional<std::string>> words = {"open",      "not found", "not found",
                                                           "not found", "not found", "merged"};
    // Requests are numbered from 1 and the vector from 0, hence the i + 1.
    for (std::size_t i = 0; i < words.size(); ++i)
        EXPECT_EQ(word(*w, TaskRef::Pr(i + 1)), words[i]) << i + 1;
}

TEST_F(PreviewTasks, AnUntrustedRepositoryStartsGitAloneWhateverItsConfigurationNames)
{
    // Under these names the recorder would list the programs if git started them as a pager, a
    // file system monitor or from a hook.
    m_recorder.fake("evil-pager", "exit 0\n");
    m_recorder.fake("evil-monitor", "exit 0\n");
    m_recorder.fake("evil-hook", "exit 0\n");
    m_repo.write("hooks/post-checkout", "#!/bin/sh\nevil-hook\n").make_executable("hooks/post-checkout");
    m_repo.write("hooks/reference-transaction", "#!/bin/sh\nevil-hook\n")
        .make_executable("hooks/reference-transaction");
    m_repo.git({"config", "core.pager", "evil-pager"});
    m_repo.git({"config", "core.fsmonitor", "evil-monitor"});
    m_repo.git({"config", "core.hooksPath", (root() / "hooks").string()});
    m_repo.git({"config", "pager.log", "evil-pager"});
    // The configuring git commands above are not part of what is measured, so their runs are
    // removed before the window opens.
    m_recorder.clear();
    const auto w = open(false, document());
    settle(*w);
    EXPECT_EQ(word(*w, TaskRef::Commit(short_of(m_merged))), "merged");
    // With no recorded process the loop below would check nothing and still pass.
    ASSERT_FALSE(m_recorder.invocations().empty());
    for (const auto& run : m_recorder.invocations())
        EXPECT_EQ(run.program, "git");
}

}  // namespace
}  // namespace orv::markdown
