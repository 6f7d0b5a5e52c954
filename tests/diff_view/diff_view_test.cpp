/*
 * Tests how a diff view loads, reloads and reconciles what it shows, on git repositories written
 * for the purpose. Loads, colours and symbols run as background jobs; a test either lets them
 * finish with run_until_parked() or holds the dispatcher and runs them by their position in the
 * queue, which fixes the order of completion. State is read through read(view) and changed through
 * update(view, ...), and the generation number tells whether a new load was started. RequestView
 * adds a host object that answers with a one-line patch, for the views that show a request.
 */
#include "diff_view/diff_view.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include <fmt/format.h>

#include "base/utf8_text.h"
#include "diff_view/request_host.h"
#include "diff_view/view_fixture.h"
#include "framework/test_app.h"
#include "support/git_fixture.h"
#include "workspace/git_views.h"

namespace orv::diff_view {
namespace {

namespace fw = orv::framework;
namespace fs = std::filesystem;
using test::Repo;

TEST_F(DiffViewTest, LoadsAndKeepsNoStaleRowsOnceTrashed)
{
    m_repo.commit_file("a.txt", "a\n");
    m_repo.write("a.txt", "b\n");
    const auto view = open(m_repo.root(), source::Uncommitted{});
    EXPECT_TRUE(read(view).loading());
    m_app.run_until_parked();
    EXPECT_FALSE(read(view).loading());
    EXPECT_EQ(files(view), nlohmann::ordered_json::array({"a.txt"}));
    EXPECT_EQ(read(view).title(), "Uncommitted changes");
    // The completion saved the record of the scope.
    EXPECT_TRUE(fs::exists(read(view).loaded()->store->path));

    // Having no root is how the view learns that its repository is gone. It drops the rows and
    // keeps the error, and a later refresh() does not clear it, as there is nothing left to load
    // from.
    update(view, [](DiffView& state, DiffView::Cx& cx) { state.set_repository(std::nullopt, cx); });
    m_app.run_until_parked();
    EXPECT_EQ(read(view).error(), "Repository moved to Trash");
    EXPECT_EQ(files(view), nlohmann::ordered_json::array());
    update(view, [](DiffView& state, DiffView::Cx& cx) { state.refresh(cx); });
    EXPECT_EQ(read(view).error(), "Repository moved to Trash");

    // A view that starts without a root ends in the same state as one that lost it, and its debug
    // state has to work although nothing was ever loaded.
    const auto never = open(std::nullopt, source::Uncommitted{});
    m_app.run_until_parked();
    EXPECT_EQ(read(never).error(), "Repository moved to Trash");
    const auto state = read(never).debug_state();
    EXPECT_EQ(state["comments"], 0);
    EXPECT_EQ(state["partially_staged"], nullptr);
}

TEST_F(DiffViewTest, UntrustedRunsNoGit)
{
    m_repo.commit_file("a.txt", "a\n");
    m_repo.write("a.txt", "b\n");
    // Created after the repository is set up and before the view opens, so the list holds only
    // processes started on behalf of the view.
    test::ProcessRecorder recorder;
    const auto view = open(m_repo.root(), source::Uncommitted{}, false);
    m_app.run_until_parked();
    EXPECT_EQ(read(view).error(), "The repository is not trusted yet; its changes wait for that");
    EXPECT_FALSE(read(view).loading());
    update(view, [](DiffView& state, DiffView::Cx& cx) { state.checkout(cx); });
    m_app.run_until_parked();
    EXPECT_TRUE(recorder.invocations().empty());
    EXPECT_EQ(m_notices, std::vector<std::string>{"The repository is not trusted yet; grant trust to work in it"});

    // Granting trust starts the load by itself; no refresh() is called here.
    update(view, [](DiffView& state, DiffView::Cx& cx) { state.set_trusted(true, cx); });
    m_app.run_until_parked();
    EXPECT_FALSE(read(view).error());
    EXPECT_EQ(files(view), nlohmann::ordered_json::array({"a.txt"}));

    // Withdrawn trust drops a load that is still running.
    m_app.test_dispatcher().hold_background(true);
    // The refresh is queued and the trust withdrawn within one update, so the load cannot run in
    // between. b.txt is staged afterwards and before the job is released: if its result were
    // applied, b.txt would appear next to a.txt in the list.
    update(view, [](DiffView& state, DiffView::Cx& cx) {
        state.refresh(cx);
        state.set_trusted(false, cx);
    });
    EXPECT_FALSE(read(view).loading());
    m_repo.write("b.txt", "new\n");
    m_repo.git({"add", "b.txt"});
    m_app.test_dispatcher().hold_background(false);
    m_app.run_until_parked();
    EXPECT_EQ(files(view), nlohmann::ordered_json::array({"a.txt"}));
}

TEST_F(DiffViewTest, SourceStaysWhileTheIndexIsBusy)
{
    m_repo.commit_file("a.txt", "a\n");
    const auto view = open(m_repo.root(), source::Staging{false});
    m_app.run_until_parked();
    update(view, [](DiffView& state, DiffView::Cx& cx) {
        // A change of source is refused while the index is busy, and it is not remembered either:
        // once the index is free again, set_source() has to be called a second time.
        state.set_index_busy(true);
        state.set_source(source::Uncommitted{}, cx);
    });
    EXPECT_EQ(read(view).source(), DiffSource(source::Staging{false}));
    EXPECT_EQ(read(view).title(), "Changes");
    update(view, [](DiffView& state, DiffView::Cx& cx) {
        state.set_index_busy(false);
        state.set_source(source::Uncommitted{}, cx);
    });
    EXPECT_EQ(read(view).source(), DiffSource(source::Uncommitted{}));
    EXPECT_FALSE(read(view).staging_counts());
}

TEST_F(DiffViewTest, TrailingSeparatorIsTheSameRepository)
{
    m_repo.commit_file("a.txt", "a\n");
    const auto view = open(m_repo.root(), source::Uncommitted{});
    m_app.run_until_parked();
    const auto generation = read(view).generation();
    ASSERT_TRUE(read(view).loaded());
    // Appending an empty path adds a separator at the end, and std::filesystem::path treats the
    // two spellings as unequal. A plain comparison would take this for another repository, drop
    // the loaded changes and raise the generation, which the really different root below does.
    update(view, [&](DiffView& state, DiffView::Cx& cx) { state.set_repository(m_repo.root() / "", cx); });
    EXPECT_EQ(read(view).generation(), generation);
    EXPECT_TRUE(read(view).loaded());
    const auto other = Repo::init();
    update(view, [&](DiffView& state, DiffView::Cx& cx) { state.set_repository(other.root(), cx); });
    EXPECT_GT(read(view).generation(), generation);
}

TEST_F(DiffViewTest, OnlyTheLastOfTwoRefreshesApplies)
{
    m_repo.commit_file("a.txt", "a\n");
    m_repo.commit_file("b.txt", "b\n");
    m_app.test_dispatcher().hold_background(true);
    const auto view = open(m_repo.root(), source::Uncommitted{});
    // Two loads now wait in the queue: the one from opening the view at position 0 and this newer
    // one at position 1.
    update(view, [](DiffView& state, DiffView::Cx& cx) { state.refresh(cx); });
    ASSERT_EQ(m_app.test_dispatcher().queued_background(), 2u);

    // The second load sees a.txt changed; the first, run after it, sees b.txt changed too.
    m_repo.write("a.txt", "changed\n");
    m_app.test_dispatcher().run_background_job(1);
    m_app.run_until_parked();
    EXPECT_EQ(files(view), nlohmann::ordered_json::array({"a.txt"}));
    m_repo.write("b.txt", "changed\n");
    // The older load finishes last and has seen both files changed. The list must still hold only
    // a.txt, because a result counts by the load it belongs to and not by the time it arrives.
    m_app.test_dispatcher().run_background_job(0);
    m_app.test_dispatcher().hold_background(false);
    m_app.run_until_parked();
    EXPECT_EQ(files(view), nlohmann::ordered_json::array({"a.txt"}));
    EXPECT_FALSE(read(view).loading());
}

TEST_F(DiffViewTest, CompletionKeepsAndReconcilesProgress)
{
    m_repo.commit_file("a.txt", "1\n2\n3\n");
    m_repo.write("a.txt", "1\nX\n3\n");
    // Loads once without a view, to get the real hunk keys, the file fingerprints and the store
    // that the view will use for the same scope.
    const auto first = load(m_repo.root(), source::Uncommitted{}, forge::Clis{});
    ASSERT_TRUE(first && first->store);
    review::progress::Progress marked;
    // One mark in each pair matches the current diff and the other does not. Opening the view has
    // to keep the first and drop the second, so two hunks and two files shrink to one each, and
    // the reduced record is written back to disk.
    marked.hunks.insert(first->hunk_keys.at({0, 0}));
    marked.hunks.insert("a hunk no longer shown");
    marked.files["a.txt"] = first->file_fingerprints.at("a.txt");
    marked.files["gone.txt"] = "old";
    ASSERT_TRUE(first->store->save(marked));

    const auto view = open(m_repo.root(), source::Uncommitted{});
    m_app.run_until_parked();
    EXPECT_EQ(read(view).review_progress().progress().hunks.size(), 1u);
    EXPECT_EQ(read(view).review_progress().reviewed_files(), std::set<std::string>{"a.txt"});
    const auto saved = review::progress::Store::load(m_repo.root(), first->key);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->progress, read(view).review_progress().progress());

    // A record broken behind the view's back: a notice that names it, and the marks the view
    // holds go to a fresh file in its place.
    std::ofstream(saved->path) << "{}";
    // The temporary stream closes the file at the end of its own statement, so the refresh finds
    // the broken content complete.
    update(view, [](DiffView& state, DiffView::Cx& cx) { state.refresh(cx); });
    m_app.run_until_parked();
    ASSERT_EQ(m_notices.size(), 1u);
    EXPECT_TRUE(m_notices[0].starts_with("Could not restore review progress: " + saved->path.string())) << m_notices[0];
    EXPECT_EQ(read(view).review_progress().progress().hunks.size(), 1u);
    EXPECT_EQ(review::progress::Store::load(m_repo.root(), first->key)->progress,
              read(view).review_progress().progress());
}

TEST_F(DiffViewTest, UnstagedMarksFollowTheirHunksWhenOthersAreStaged)
{
    std::string text;
    for (int i = 1; i <= 30; ++i)
        text += "line " + std::to_string(i) + "\n";
    m_repo.commit_file("f.txt", text);
    std::string changed = text;
    changed.replace(changed.find("line 2\n"), 7, "line 2\nadded a\nadded b\n");
    changed.replace(changed.find("line 15\n"), 8, "line fifteen\n");
    changed.replace(changed.find("line 28\n"), 8, "line twenty-eight\n");
    m_repo.write("f.txt", changed);

    const auto first = load(m_repo.root(), source::Staging{false}, forge::Clis{});
    ASSERT_TRUE(first && first->store && first->snapshot);
    ASSERT_EQ(first->files.at(0).hunks.size(), 3u);
    review::progress::Progress marked;
    // Marks the second and third hunk, counted from 0, and leaves the first one free to be staged.
    marked.hunks = {first->hunk_keys.at({0, 1}), first->hunk_keys.at({0, 2})};
    ASSERT_TRUE(first->store->save(marked));

    const auto view = open(m_repo.root(), source::Staging{false});
    m_app.run_until_parked();
    ASSERT_EQ(read(view).review_progress().progress().hunks, marked.hunks);
    // The view stores the tree of the index with the marks, trimmed of white space. That says
    // which index the hunk keys were made against, since unstaged hunks are measured from the
    // index.
    EXPECT_EQ(read(view).review_progress().progress().index_tree,
              std::string(trim_white_space(first->snapshot->identity.tree)));

    // Staging the first hunk moves the old side of the other two.
    const auto patch = git::diff::hunk_patch(first->files[0], first->files[0].hunks[0]);
    test::run_process({"git", "apply", "--cached", "-"}, m_repo.root(), {}, patch);
    update(view, [](DiffView& state, DiffView::Cx& cx) { state.refresh(cx); });
    m_app.run_until_parked();
    const auto& now = *read(view).loaded();
    ASSERT_EQ(now.files.at(0).hunks.size(), 2u);
    EXPECT_EQ(read(view).review_progress().progress().hunks,
              (std::unordered_set<std::string>{now.hunk_keys.at({0, 0}), now.hunk_keys.at({0, 1})}));
    // f.txt counts on both sides, as one part of its changes is staged and the rest is not.
    EXPECT_EQ(read(view).debug_state()["staging_counts"], nlohmann::ordered_json::array({1, 1}));
}

TEST_F(DiffViewTest, HighlightsFollowTheFirstFrame)
{
    for (int i = 0; i < 70; ++i)
        m_repo.write("m" + std::to_string(i) + ".rs", "fn f() {}\n");
    m_repo.commit("files");
    for (int i = 0; i < 70; ++i)
        m_repo.write("m" + std::to_string(i) + ".rs", "fn g() {}\n");
    auto& dispatcher = m_app.test_dispatcher();
    // Runs the job at this position and then the work its completion puts on the main queue. The
    // positions behind it move up by one, and follow-up jobs join at the end.
    const auto run = [&](std::size_t job) {
        dispatcher.run_background_job(job);
        m_app.run_until_parked();
    };
    dispatcher.hold_background(true);
    const auto view = open(m_repo.root(), source::Uncommitted{});
    run(0);
    // The first frame has every file and no colours yet; the first pass of colours and the
    // changed symbols wait, in that order.
    ASSERT_EQ(read(view).loaded()->files.size(), 70u);
    EXPECT_TRUE(read(view).loaded()->highlights.empty());
    ASSERT_EQ(dispatcher.queued_background(), 2u);
    const auto generation = read(view).generation();

    // Colours the first part of the files. The pass for the remaining ones is queued behind the
    // symbols, which is why the next call takes position 1 and leaves the symbols waiting at 0.
    run(0);
    const auto first_pass = read(view).loaded()->highlights.size();
    EXPECT_GT(first_pass, 0u);
    EXPECT_LT(first_pass, 70u);
    EXPECT_TRUE(read(view).loaded()->highlights.contains({0, 0}));
    run(1);  // the second pass, behind the symbols
    EXPECT_EQ(read(view).loaded()->highlights.size(), 70u);
    // The passes fill in the load the view already holds, so they must not count as a new one.
    EXPECT_EQ(read(view).generation(), generation);
    // The symbols finish last here. Their result has to leave the 70 colours that arrived earlier
    // in place.
    run(0);
    EXPECT_TRUE(read(view).loaded()->texts_computed);
    EXPECT_EQ(read(view).loaded()->highlights.size(), 70u);

    // Colours made for a load the view no longer holds are dropped.
    update(view, [](DiffView& state, DiffView::Cx& cx) { state.refresh(cx); });
    run(0);
    // Three jobs wait now: the first colours and the symbols of the finished load, then the new
    // load. Running position 0 delivers colours for the generation just replaced, so the number of
    // highlights must stay 0.
    update(view, [](DiffView& state, DiffView::Cx& cx) { state.refresh(cx); });
    run(0);  // the first pass of the load just replaced
    EXPECT_TRUE(read(view).loading());
    EXPECT_EQ(read(view).loaded()->highlights.size(), 0u);
    dispatcher.hold_background(false);
    m_app.run_until_parked();
    EXPECT_EQ(read(view).loaded()->highlights.size(), 70u);
}

// ---- requests ----

class RequestView : public DiffViewTest {
protected:
    RequestView() { m_repo.commit_file("a.txt", "keep\nold\n"); }
    // Makes a new host object on each call, so a test can set further answers on it and its count
    // of checkouts starts afresh.
    std::shared_ptr<test::TestRequestHost> host() const
    {
        auto made = std::make_shared<test::TestRequestHost>();
        made->review = [] {
            return Result<std::pair<review::gh::PrDetail, std::string>>(
                std::pair{test::one_line_detail(), std::string(test::one_line_patch)});
        };
        return made;
    }
};

TEST_F(RequestView, TitlesInHostForm)
{
    struct Case {
        forge::Kind kind;
        std::string before;
        std::string after;
    };
    const Case cases[] = {
        {forge::Kind::GitHub, "PR #12", "#12 Fix login"},
        {forge::Kind::GitLab, "MR !12", "!12 Fix login"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.after);
        const auto view = open(m_repo.root(), source::Request{std::nullopt, "code.example", "owner/repo", 12, c.kind},
                               true, LoadHooks{test::hosts_of(host()), {}});
        // The title is read before the load has run, so it can use only the kind and the number of
        // the request: "PR #" for GitHub, "MR !" for GitLab. The name of the request arrives with
        // its detail.
        EXPECT_EQ(read(view).title(), c.before);
        m_app.run_until_parked();
        ASSERT_FALSE(read(view).error()) << *read(view).error();
        EXPECT_EQ(read(view).title(), c.after);
        const auto state = read(view).debug_state();
        EXPECT_EQ(state["repo"], "repo");
        EXPECT_EQ(state["detail"]["files"], 1);
    }
}

TEST_F(RequestView, FillsHostAndProjectFromTheFirstLoad)
{
    auto made = host();
    // The request is opened without a project, so the load has to ask the host for it. The answer
    // is stored in the view's request, while the host name that was given stays.
    made->project = [] { return Result<std::string>(std::string("group/proj")); };
    const auto view =
        open(m_repo.root(), source::Request{std::nullopt, "code.example", std::nullopt, 3, forge::Kind::GitLab}, true,
             LoadHooks{test::hosts_of(made), {}});
    m_app.run_until_parked();
    const auto request = read(view).request();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->repo, "group/proj");
    EXPECT_EQ(request->host, "code.example");
}

TEST_F(RequestView, CheckoutNeedsTheSameOrigin)
{
    const auto origin = m_repo.make_origin();
    // git ends its output with a newline, which must go before the address is put into the
    // request, or it would not equal the origin found at checkout.
    const auto url = std::string(trim_white_space(m_repo.git({"remote", "get-url", "origin"})));
    auto made = host();
    const auto view = open(m_repo.root(), source::Request{url, "code.example", "owner/repo", 12, forge::Kind::GitHub},
                           true, LoadHooks{test::hosts_of(made), {}});
    m_app.run_until_parked();
    // Clears what the load may have reported, so that the next comparison covers the checkout
    // alone.
    m_notices.clear();

    update(view, [](DiffView& state, DiffView::Cx& cx) { state.checkout(cx); });
    m_app.run_until_parked();
    EXPECT_EQ(m_notices, std::vector<std::string>{"Checked out PR #12"});
    EXPECT_EQ(m_files_changed, 1);
    EXPECT_EQ(made->checkouts, 1);

    m_notices.clear();
    m_repo.git({"remote", "set-url", "origin", "https://elsewhere.example/other/repo.git"});
    update(view, [](DiffView& state, DiffView::Cx& cx) { state.checkout(cx); });
    m_app.run_until_parked();
    EXPECT_EQ(m_notices,
              std::vector<std::string>{"The repository's origin is no longer the one this request was listed from"});
    // Still 1 from the first checkout: the origin is compared before the host is asked, so a
    // refusal leaves the working files alone and reports no changed files.
    EXPECT_EQ(made->checkouts, 1);
    EXPECT_EQ(m_files_changed, 1);
}

TEST_F(RequestView, OriginStill)
{
    // Both sides have to agree, and a missing origin is a value like the others: none expected and
    // none found passes, while one present on a single side fails in either direction.
    EXPECT_TRUE(origin_still(m_repo.root(), std::nullopt));  // no origin, none expected
    EXPECT_FALSE(origin_still(m_repo.root(), "https://x.example/a/b.git"));
    m_repo.git({"remote", "add", "origin", "https://x.example/a/b.git"});
    EXPECT_TRUE(origin_still(m_repo.root(), "https://x.example/a/b.git"));
    EXPECT_FALSE(origin_still(m_repo.root(), std::nullopt));
}

TEST_F(RequestView, FactoryMakesADiffViewTab)
{
    std::vector<std::string> toasts;
    workspace::DiffViewEvents events;
    events.notice = [&](std::string text, bool) { toasts.push_back(std::move(text)); };
    // The first call binds the hosts, the second builds the tab for one repository and request.
    // The events are moved in, and their notice handler refers to toasts, which is declared
    // earlier and so outlives the tab.
    const auto made = factory(test::hosts_of(host()))(
        m_repo.root(), forge::Request{std::nullopt, "code.example", "owner/repo", 12, forge::Kind::GitHub}, true,
        std::move(events), *m_window, m_app);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->item.kind(), workspace::pane::ItemKind::DiffView);
    const auto* tab = workspace::as_diff_tab(made->item);
    ASSERT_TRUE(tab);
    m_app.run_until_parked();
    EXPECT_EQ(made->item.title(m_app), "#12 Fix login");
    EXPECT_EQ(tab->request(m_app)->number, 12u);
    EXPECT_TRUE(tab->shows_file_list(m_app));

    // The window keeps its trust in step through the repository interface of the tab.
    const auto* repository = dynamic_cast<const workspace::RepositoryDiffView*>(made->item.view_content());
    // The cast finds out whether the content of the tab also offers the repository interface; a
    // null result would mean the window could not pass on a change of trust.
    ASSERT_TRUE(repository);
    EXPECT_EQ(repository->repository_root(m_app), m_repo.root());
    EXPECT_FALSE(repository->local_review(m_app));
    repository->set_trusted(false, m_app);
    EXPECT_FALSE(repository->trusted(m_app));
    // With trust withdrawn the refresh ends in the error message instead of a load, also when it
    // is called through the interface.
    repository->refresh(m_app);
    m_app.run_until_parked();
    EXPECT_EQ(made->item.view_content()->debug_state(m_app)->at("error"),
              "The repository is not trusted yet; its changes wait for that");
}

}  // namespace
}  // namespace orv::diff_view

namespace orv::diff_view {
namespace {

TEST_F(DiffViewTest, KeysReachEveryRowWhileTheRestOfALargeChangeIsStillBuilding)
{
    constexpr int files = 30;
    // The word stands in each line, so going from "old" to "newer" replaces all 20 lines of a file
    // and leaves no unchanged context.
    const auto body = [](int file, std::string_view word) {
        std::string text;
        for (int line = 0; line < 20; ++line)
            text += fmt::format("{} {} {}\n", word, file, line);
        return text;
    };
    // Two digits keep the order of names equal to the order of numbers, f02 before f10, so file 29
    // is the last one in the list.
    for (int i = 0; i < files; ++i)
        m_repo.write(fmt::format("f{:02}.txt", i), body(i, "old"));
    m_repo.commit("files");
    for (int i = 0; i < files; ++i)
        m_repo.write(fmt::format("f{:02}.txt", i), body(i, "newer"));

    auto& jobs = m_app.test_dispatcher();
    jobs.hold_background(true);
    const auto view = open(m_repo.root(), source::Uncommitted{});
    m_app.run_until_parked();
    ASSERT_EQ(jobs.queued_background(), 1u);
    jobs.run_background_job(0);
    // The load's completion and its first frame; the rest of the rows waits in the background.
    m_app.run_until_parked();
    ASSERT_GT(jobs.queued_background(), 0u);
    // The view starts on the first file, so 29 steps reach f29.txt. The held jobs mean that rows
    // of the later files are not built yet, and next_file() has to get to them all the same.
    for (int i = 1; i < files; ++i)
        update(view, [](DiffView& shown, DiffView::Cx& cx) { shown.next_file(cx); });
    ASSERT_TRUE(read(view).position().active);
    EXPECT_EQ(read(view).position().active->path, fmt::format("f{:02}.txt", files - 1));
    const auto rows = read(view).rows();
    // 30 files of 22 rows make 660. Each file removes 20 lines and adds 20, so 22 rows are
    // possible only because old and new lines share a row.
    EXPECT_EQ(rows.size(), std::size_t{files} * 22);

    jobs.hold_background(false);
    m_app.run_until_parked();
    // The finished background work must give the very rows that were served on demand, and must
    // not move the position the keys have reached.
    EXPECT_EQ(read(view).rows(), rows);
    EXPECT_EQ(read(view).position().active->path, fmt::format("f{:02}.txt", files - 1));
}

}  // namespace
}  // namespace orv::diff_view
