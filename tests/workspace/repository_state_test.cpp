/*
 * Checks how git's report on a repository becomes the letters in the project tree and the summary
 * in the status bar. The StatusMap and GitSummaryOf tests pass hand-built RepoInfo values straight
 * to status_map and git_summary, with no window. The RepositoryRefresh tests open a GitWindow on a
 * temporary repository, where a refresh does its work in a background job and the result then
 * reaches the state, the bar and the recorded status maps. They steer the job queue or the clock
 * and let the app settle before reading any of these.
 */
#include "workspace/repository_state.h"

#include <gtest/gtest.h>

#include "support/git_fixture.h"
#include "workspace/git_host.h"

namespace fs = std::filesystem;
namespace fw = orv::framework;
namespace git = orv::git;
using namespace orv::workspace;
using namespace orv::workspace::test;
using orv::test::GitTest;
using orv::test::Repo;

namespace {

// Change paths are relative to root. The status is set as known here, so a test that wants an
// unknown one has to reset the flag itself, as the linked worktree case does.
git::RepoInfo info_at(fs::path root, std::vector<git::StatusEntry> changes)
{
    git::RepoInfo info;
    info.root = std::move(root);
    info.changes = std::move(changes);
    info.status_known = true;
    return info;
}

// Copies into an ordered map with plain string keys, so that the comparison does not depend on the
// order of GitStatusMap.
std::map<std::string, char> sorted(const GitStatusMap& map)
{
    std::map<std::string, char> out;
    for (const auto& [path, status] : map)
        out.emplace(path.string(), status);
    return out;
}

}  // namespace

// A changed file keeps its own letter, and each folder between it and the project root gets 'M'
// unless it already has one. With root /p, 'A' on src/a/b.rs gives 'A' for the file and 'M' for
// /p/src/a and /p/src.
TEST(StatusMap, FilesAndTheirFoldersBelowTheProjectRoot)
{
    const struct {
        const char* name;
        std::vector<git::StatusEntry> changes;
        std::optional<fs::path> project_root;
        std::map<std::string, char> expected;
    } cases[] = {
        {"repository root is the project root",
         {{'A', "src/a/b.rs"}},
         fs::path("/p"),
         {{"/p/src/a/b.rs", 'A'}, {"/p/src/a", 'M'}, {"/p/src", 'M'}}},
        {"an earlier entry of a folder is kept",
         {{'?', "src/new"}, {'D', "src/new/x"}, {'M', "src/y"}},
         fs::path("/p"),
         {{"/p/src/new", '?'}, {"/p/src/new/x", 'D'}, {"/p/src/y", 'M'}, {"/p/src", 'M'}}},
        {"a later entry of the same path replaces the earlier",
         {{'M', "a"}, {'D', "a"}},
         fs::path("/p"),
         {{"/p/a", 'D'}}},
        {"no project root: the files alone", {{'M', "src/a/b.rs"}}, std::nullopt, {{"/p/src/a/b.rs", 'M'}}},
    };
    // The whole map is compared, so an extra key fails too: /p itself must get no letter.
    for (const auto& c : cases)
        EXPECT_EQ(sorted(status_map(info_at("/p", c.changes), c.project_root)), c.expected) << c.name;
    // Without a repository the map is empty, even though a project root is given.
    EXPECT_TRUE(status_map(std::nullopt, fs::path("/p")).empty());
}

// The repository is /r but the project is /r/sub. The file outside the project keeps its letter
// without marking its folders; for the inner file the marking climbs from sub/d/e to sub/d and
// stops before /r/sub.
TEST(StatusMap, ProjectRootInsideALargerRepository)
{
    const auto map =
        status_map(info_at("/r", {{'M', "outside/deep/x.txt"}, {'?', "sub/d/e/f.txt"}}), fs::path("/r/sub"));
    EXPECT_EQ(sorted(map), (std::map<std::string, char>{
                               {"/r/outside/deep/x.txt", 'M'},
                               {"/r/sub/d/e/f.txt", '?'},
                               {"/r/sub/d/e", 'M'},
                               {"/r/sub/d", 'M'},
                           }));
}

TEST(StatusMap, ProjectRootThroughASymbolicLinkMarksItsFolders)
{
    const orv::test::TempDir dir;
    // The temporary folder may itself lie behind a link, so it is resolved first; otherwise the
    // expected keys could differ from the canonical root in spelling alone.
    const auto real = fs::canonical(dir.path()) / "real";
    fs::create_directories(real / "src");
    fs::create_directory_symlink(real, dir.path() / "link");
    // The repository root is canonical, the project root as the user opened it.
    const auto map = status_map(info_at(real, {{'M', "src/a.txt"}}), dir.path() / "link");
    // The keys are spelled below the real folder, not below the link. The folder src is marked
    // only if the two spellings of the root are recognised as the same place.
    EXPECT_EQ(sorted(map),
              (std::map<std::string, char>{{(real / "src/a.txt").string(), 'M'}, {(real / "src").string(), 'M'}}));
}

TEST(GitSummaryOf, LabelWorktreeAndCounts)
{
    // Without a repository the host passed in is dropped as well: the result equals a default
    // summary.
    EXPECT_EQ(git_summary(std::nullopt, orv::forge::Kind::GitHub), orv::workspace::status_bar::GitSummary{});

    git::RepoInfo detached = info_at("/r", {{'M', "a"}, {'?', "b"}});
    detached.head = "abc1234";
    detached.detached = true;
    detached.ahead = 2;
    detached.behind = 1;
    // The one worktree listed is the repository root itself, with both flags true, and the summary
    // then names no worktree. In the linked case below, the entry for the root has its second flag
    // false, and a name appears.
    detached.worktrees = {{"/r", "abc12345", std::nullopt, true, true}};
    auto summary = git_summary(detached, orv::forge::Kind::GitLab);
    EXPECT_EQ(summary.branch, "(abc1234)");
    EXPECT_EQ(summary.worktree, std::nullopt);
    EXPECT_EQ(summary.ahead, 2u);
    EXPECT_EQ(summary.behind, 1u);
    // An untracked file counts like a modified one, so 'M' and '?' make 2.
    EXPECT_EQ(summary.changes, 2u);
    EXPECT_TRUE(summary.status_known);
    EXPECT_EQ(summary.host, orv::forge::Kind::GitLab);

    git::RepoInfo linked = info_at("/w/topic", {});
    linked.branch = "topic";
    linked.status_known = false;
    linked.worktrees = {{"/w/main", "", "main", false, true}, {"/w/topic", "", "topic", true, false}};
    summary = git_summary(linked, std::nullopt);
    EXPECT_EQ(summary.branch, "topic");
    EXPECT_EQ(summary.worktree, "topic");
    EXPECT_FALSE(summary.status_known);
}

// The m_repo initialiser runs before the constructor body, so the repository exists when the first
// commit is made. That commit gives every test a HEAD to detach from or branch off.
class RepositoryRefresh : public GitTest {
protected:
    RepositoryRefresh() { m_repo.commit_file("a.txt", "one\n"); }
    Repo m_repo = Repo::init();
};

TEST_F(RepositoryRefresh, OpeningAppliesTheSummaryToTheBarAndTheTree)
{
    // Two changed files lead to three map entries below: the folder src is marked for the tree but
    // is not counted in the bar.
    m_repo.write("src/new.txt", "x\n");
    m_repo.write("a.txt", "two\n");
    GitWindow window(m_repo.root(), {m_repo.root(), false, false});
    const auto& repo = window.state().repo();
    ASSERT_TRUE(repo);
    EXPECT_EQ(repo->root, m_repo.root());
    const auto& bar = window.state().status_bar().read(window.app).git();
    EXPECT_EQ(bar.branch, "main");
    EXPECT_EQ(bar.changes, 2u);
    EXPECT_TRUE(bar.status_known);
    EXPECT_EQ(bar.host, orv::forge::Kind::GitHub);
    ASSERT_FALSE(window.record->status_maps.empty());
    EXPECT_EQ(sorted(window.record->status_maps.back()),
              (std::map<std::string, char>{{m_repo.path("a.txt").string(), 'M'},
                                           {m_repo.path("src/new.txt").string(), '?'},
                                           {m_repo.path("src").string(), 'M'}}));
}

TEST_F(RepositoryRefresh, DetachedHeadShowsTheAbbreviatedIdInParentheses)
{
    m_repo.git({"checkout", "-q", "--detach"});
    GitWindow window(m_repo.root(), {m_repo.root(), false, false});
    // Git picks the length of the short id, so the expected text is asked from git and stripped of
    // its trailing newline.
    const auto short_id = std::string(orv::trim_white_space(m_repo.git({"rev-parse", "--short", "HEAD"})));
    EXPECT_EQ(window.state().status_bar().read(window.app).git().branch, "(" + short_id + ")");
}

TEST_F(RepositoryRefresh, OutsideARepositoryThereIsNoGitPart)
{
    const orv::test::TempDir outside;
    GitWindow window(outside.path(), {outside.path(), false, false});
    EXPECT_EQ(window.state().repo(), std::nullopt);
    EXPECT_EQ(window.state().status_bar().read(window.app).git(), orv::workspace::status_bar::GitSummary{});
    // An empty map still has to be delivered; no delivery at all would fail here, before back() is
    // called on an empty vector.
    ASSERT_FALSE(window.record->status_maps.empty());
    EXPECT_TRUE(window.record->status_maps.back().empty());
}

TEST_F(RepositoryRefresh, AnOlderRefreshFinishingLastIsDroppedWithoutARedraw)
{
    GitWindow window(m_repo.root(), {m_repo.root(), false, false});
    int redraws = 0;
    auto counting = window.app.observe(*window.workspace, [&](fw::App&) { ++redraws; });
    auto bar_counting = window.app.observe(window.state().status_bar(), [&](fw::App&) { ++redraws; });

    // With the background held, the two refreshes queue as jobs 0 and 1. Running job 1 first lets
    // the newer result land before the older one.
    window.app.test_dispatcher().hold_background(true);
    window.refresh();
    m_repo.git({"checkout", "-q", "-b", "topic"});
    window.refresh();
    ASSERT_EQ(window.app.test_dispatcher().queued_background(), 2u);
    window.app.test_dispatcher().run_background_job(1);
    window.app.run_until_parked();
    EXPECT_EQ(window.state().status_bar().read(window.app).git().branch, "topic");
    EXPECT_EQ(window.state().repo()->branch, "topic");
    const auto maps = window.record->status_maps.size();

    // The newer result may redraw, so counting starts afresh here. Both jobs run after the
    // checkout, so the branch alone could not show that the older result was dropped; the redraw
    // and map counts do.
    redraws = 0;
    window.app.test_dispatcher().run_background_job(0);
    window.app.run_until_parked();
    window.app.test_dispatcher().hold_background(false);
    EXPECT_EQ(redraws, 0);
    EXPECT_EQ(window.record->status_maps.size(), maps);
    EXPECT_EQ(window.state().repo()->branch, "topic");
}

TEST_F(RepositoryRefresh, ThePollRefreshesEveryFiveSeconds)
{
    GitWindow window(m_repo.root(), {m_repo.root(), false, false});
    const auto generation = window.state().git_side().state().git_generation;
    m_repo.git({"checkout", "-q", "-b", "later"});
    // 4900 ms is just short of the interval and must start nothing; the 100 ms that follow
    // complete the 5000 and must start exactly one refresh.
    window.app.advance_clock(std::chrono::milliseconds(4900));
    window.app.run_until_parked();
    EXPECT_EQ(window.state().git_side().state().git_generation, generation);
    window.app.advance_clock(std::chrono::milliseconds(100));
    window.app.run_until_parked();
    EXPECT_EQ(window.state().git_side().state().git_generation, generation + 1);
    EXPECT_EQ(window.state().repo()->branch, "later");
}

TEST_F(RepositoryRefresh, ARootChangeRebindsRequestListsAndTellsPreviews)
{
    GitWindow window(m_repo.root(), {m_repo.root(), false, false});
    auto list = window.add_view<FakeRequestList>(orv::workspace::pane::ItemKind::RequestList);
    auto preview = window.add_view<FakePreview>(orv::workspace::pane::ItemKind::MarkdownPreview);
    // The same root again: nothing is rebound; the summary is unchanged, so nothing is resolved.
    window.refresh();
    EXPECT_EQ(list->calls, std::vector<std::string>{});
    EXPECT_EQ(preview->calls, std::vector<std::string>{"set_trust"});

    const Repo other = Repo::init();
    other.commit_file("b.txt", "b\n");
    window.with([&](Workspace& w, WorkspaceCx& cx) {
        w.set_project_root_with_trust_scope(other.root(), false, other.root(), false, cx);
    });
    // The call lists grow over the whole test and are compared in full, so the order counts too.
    // The preview's first "set_trust" was there before the root changed; it hears
    // "repository_changed" before it is told to resolve its tasks again.
    EXPECT_EQ(list->calls, (std::vector<std::string>{"rebind " + other.root().string() + " trusted"}));
    EXPECT_EQ(preview->calls, (std::vector<std::string>{"set_trust", "set_trust", "repository_changed", "set_trust",
                                                        "resolve_tasks refresh"}));
}
