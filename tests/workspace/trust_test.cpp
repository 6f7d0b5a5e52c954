/*
 * Checks when a window's Git trust covers a repository, how trust is asked for, and what happens
 * to open views when it is granted or withdrawn. Some tests compare scopes and prompt texts
 * directly. The others open a window on a real temporary repository, raise the prompt, confirm or
 * dismiss it, and read back the window's scope, the recorded toggles and the calls noted by fake
 * views. An action asked for without trust is held by the prompt and runs on confirming, provided
 * the window still shows the same repository.
 */
#include "workspace/trust.h"

#include <gtest/gtest.h>

#include "support/git_fixture.h"
#include "support/scoped_env.h"
#include "workspace/git_host.h"
#include "workspace/picker/picker.h"

namespace fs = std::filesystem;
namespace fw = orv::framework;
using namespace orv::workspace;
using namespace orv::workspace::test;
using orv::test::GitTest;
using orv::test::ProcessRecorder;
using orv::test::Repo;
using pane::ItemKind;

namespace {

// The fields are root, withdrawn and exact. This is the state without trust: there is no root to
// cover anything, and the trust counts as withdrawn.
const GitTrustScope needing_trust{std::nullopt, true, false};

// Gives null when no modal is open or the open one is not a picker. The pointer is borrowed from
// the window's modal, so it must be fetched again and not kept once the prompt has closed.
const picker::Picker* prompt_of(const GitWindow& window)
{
    const auto* modal = dynamic_cast<const EntityModal<picker::Picker>*>(window.state().modal().get());
    return modal ? &modal->view().read(window.app) : nullptr;
}

// A failed ASSERT leaves only this helper, so the calling test goes on and its own checks fail
// after it. Running until parked lets the confirmed action finish and the modal close before the
// caller looks at the result.
void confirm_prompt(GitWindow& window)
{
    const auto* modal = dynamic_cast<const EntityModal<picker::Picker>*>(window.state().modal().get());
    ASSERT_NE(modal, nullptr);
    modal->view().update(window.app, [&](picker::Picker& picker, picker::Picker::Cx& cx) {
        picker.confirm(picker::Split::No, *window.window, cx);
    });
    window.app.run_until_parked();
}

}  // namespace

TEST(TrustScope, Covers)
{
    // A scope that is not exact works upwards: /w/repo/docs covers the repository /w/repo that
    // contains it, but /w/repo does not cover /w/repo/sub below it. Paths are compared by
    // components, so a doubled or trailing slash makes no difference and /w/repo does not take in
    // /w/repository.
    const struct {
        const char* name;
        GitTrustScope scope;
        const char* repository;
        bool covered;
    } cases[] = {
        {"exact on the root", {"/w/repo", false, true}, "/w/repo", true},
        {"exact, by components", {"/w/repo/", false, true}, "/w//repo", true},
        {"exact does not cover an ancestor", {"/w/repo", false, true}, "/w", false},
        {"exact does not cover a nested repository", {"/w/repo", false, true}, "/w/repo/sub", false},
        {"a folder covers its own repository", {"/w/repo/docs", false, false}, "/w/repo", true},
        {"a folder covers itself", {"/w/repo", false, false}, "/w/repo", true},
        {"a folder does not cover a repository nested below it", {"/w/repo", false, false}, "/w/repo/sub", false},
        {"a folder does not cover a sibling", {"/w/repo", false, false}, "/w/repository", false},
        {"withdrawn covers nothing, whatever its root", {"/w/repo", true, false}, "/w/repo", false},
        {"withdrawn and exact", {"/w/repo", true, true}, "/w/repo", false},
        {"no root covers nothing", {std::nullopt, false, false}, "/w/repo", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.scope.covers(c.repository), c.covered) << c.name;
}

TEST(TrustScope, CoversThroughASymbolicLink)
{
    const orv::test::TempDir dir;
    // Made canonical because the temporary folder's own path may lead through a link. The link
    // created below should be the one difference between the two spellings.
    const auto real = fs::canonical(dir.path()) / "repo";
    fs::create_directories(real / "docs");
    fs::create_directory_symlink(real, dir.path() / "link");
    // link/docs leads to repo/docs, which lies inside the repository. The check after it has the
    // link on the other side, so links must be followed in the scope's root and in the
    // repository's path alike.
    EXPECT_TRUE((GitTrustScope{dir.path() / "link" / "docs", false, false}).covers(real));
    EXPECT_TRUE((GitTrustScope{real, false, true}).covers(dir.path() / "link"));
}

TEST(TrustPrompt, RowTexts)
{
    // The kind of forge shows in the wording for requests: pull requests on GitHub and merge
    // requests on GitLab. Opening one particular request uses the same text as opening the list.
    const struct {
        PendingGitAction pending;
        orv::forge::Kind kind;
        const char* text;
    } cases[] = {
        {{PendingGitAction::SwitchBranchOrWorktree}, orv::forge::Kind::GitHub, "Trust and switch branch or worktree"},
        {{PendingGitAction::OpenWorktrees}, orv::forge::Kind::GitHub, "Trust and open worktrees"},
        {{PendingGitAction::OpenFileHistory}, orv::forge::Kind::GitHub, "Trust and open file history"},
        {{PendingGitAction::OpenRequests}, orv::forge::Kind::GitHub, "Trust and open pull requests"},
        {{PendingGitAction::OpenRequests}, orv::forge::Kind::GitLab, "Trust and open merge requests"},
        {PendingGitAction::open_request({}), orv::forge::Kind::GitLab, "Trust and open merge requests"},
        {{PendingGitAction::ReviewGitChanges}, orv::forge::Kind::GitHub, "Trust and review Git changes"},
        {{PendingGitAction::Push}, orv::forge::Kind::GitHub, "Trust and push"},
        {{PendingGitAction::Pull}, orv::forge::Kind::GitHub, "Trust and pull"},
        {{PendingGitAction::MarkBaseline}, orv::forge::Kind::GitHub, "Trust and mark review baseline"},
        {{PendingGitAction::ClearBaseline}, orv::forge::Kind::GitHub, "Trust and clear review baseline"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(trust_row_text(c.pending, c.kind), c.text);
}

class Trust : public GitTest {
protected:
    // m_repo is declared below but already built here, since member initialisers run before the
    // constructor's body. The commit also creates the docs folder that a test opens as its
    // project.
    Trust() { m_repo.commit_file("docs/readme.md", "# docs\n"); }
    Repo m_repo = Repo::init();
};

TEST_F(Trust, ATrustedFolderIsNarrowedToItsRepository)
{
    // The project is the docs folder, trusted without being exact. The window finds the repository
    // above it and stores that root as an exact scope in place of the folder.
    GitWindow window(m_repo.path("docs"), {m_repo.path("docs"), false, false});
    EXPECT_EQ(window.trust(), (GitTrustScope{m_repo.root(), false, true}));
}

TEST_F(Trust, ARepositoryAppearingBelowWithdrawsTheTrust)
{
    m_repo.write("sub/file.txt", "x\n");
    // At this point sub is a plain folder, so the repository it belongs to is the trusted one
    // above it.
    GitWindow window(m_repo.path("sub"), {m_repo.root(), false, true});
    EXPECT_EQ(window.trust(), (GitTrustScope{m_repo.root(), false, true}));
    // Makes sub a repository of its own. After the refresh it is the nearest one to the project
    // folder, and the exact scope of its parent does not cover it.
    m_repo.git({"init", "-q", "sub"});
    window.refresh();
    EXPECT_EQ(window.state().repo()->root, m_repo.path("sub"));
    // The trust does not move along to the new repository. The old root is dropped as well, not
    // merely marked as withdrawn.
    EXPECT_EQ(window.trust(), needing_trust);
}

TEST_F(Trust, SyncTrustTouchesOnlyViewsWhoseFlagFlips)
{
    GitWindow window(m_repo.root(), {m_repo.root(), false, true});
    const auto generation = window.state().git_side().state().trust_generation;
    EXPECT_EQ(generation, 1u);  // the first push
    // A fake view starts with the repository it shows and its current trust flag. This one already
    // agrees with the window, the next two differ in having a false flag or no repository at all,
    // and the last two bring in other kinds of view.
    auto trusted_list = window.add_view<FakeRequestList>(ItemKind::RequestList, {m_repo.root(), true});
    auto untrusted_list = window.add_view<FakeRequestList>(ItemKind::RequestList, {m_repo.root(), false});
    auto idle_list = window.add_view<FakeRequestList>(ItemKind::RequestList, {std::nullopt, false});
    auto diff = window.add_view<FakeDiffView>(ItemKind::DiffView, {m_repo.root(), false});
    auto worktrees = window.add_view<FakeWorktrees>(ItemKind::Worktrees, {m_repo.root(), false});

    window.with([](Workspace& w, WorkspaceCx& cx) { w.sync_trust(cx); });
    EXPECT_EQ(trusted_list->calls, std::vector<std::string>{});
    EXPECT_EQ(untrusted_list->calls, (std::vector<std::string>{"trusted", "refresh"}));
    EXPECT_EQ(idle_list->calls, std::vector<std::string>{});
    EXPECT_EQ(diff->calls, (std::vector<std::string>{"trusted", "refresh"}));
    // The worktree view is told about the change but not refreshed, unlike the request list and
    // the diff view.
    EXPECT_EQ(worktrees->calls, std::vector<std::string>{"trusted"});
    // Bringing views in line does not move the counter, because the window's own trust stayed the
    // same.
    EXPECT_EQ(window.state().git_side().state().trust_generation, generation);

    // No change of trust: nothing is refreshed again.
    window.with([](Workspace& w, WorkspaceCx& cx) { w.sync_trust(cx); });
    EXPECT_EQ(untrusted_list->calls.size(), 2u);
    EXPECT_EQ(diff->calls.size(), 2u);
    EXPECT_EQ(window.state().git_side().state().trust_generation, generation);

    // Withdrawn: the lists drop their rows, the diff view drops its load, the counter moves once.
    window.with([](Workspace& w, WorkspaceCx& cx) { w.set_trust_scope(needing_trust, cx); });
    // This list was left alone while its flag agreed with the window, so these are its first
    // calls.
    EXPECT_EQ(trusted_list->calls, (std::vector<std::string>{"untrusted dropped", "refresh"}));
    EXPECT_EQ(diff->calls, (std::vector<std::string>{"trusted", "refresh", "untrusted", "drop_load"}));
    EXPECT_EQ(idle_list->calls, std::vector<std::string>{});
    EXPECT_EQ(window.state().git_side().state().trust_generation, generation + 1);
    window.with([](Workspace& w, WorkspaceCx& cx) { w.sync_trust(cx); });
    EXPECT_EQ(window.state().git_side().state().trust_generation, generation + 1);
}

TEST_F(Trust, AnUntrustedGitLabOriginStartsNoSshOrGlab)
{
    m_repo.git({"remote", "add", "origin", "git@gitlab.example.com:group/project.git"});
    // Has to exist before the window is opened, so that processes started while opening are
    // recorded too.
    const ProcessRecorder recorder;
    GitWindow window(m_repo.root(), needing_trust);
    // Shows that the recorder does catch processes, which gives the two zero counts below their
    // meaning.
    EXPECT_FALSE(recorder.invocations("git").empty());
    EXPECT_EQ(recorder.invocations("ssh").size(), 0u);
    EXPECT_EQ(recorder.invocations("glab").size(), 0u);
    // The kind of forge is known although neither program ran, so finding it does not wait for
    // trust.
    EXPECT_EQ(window.state().git_side().state().code_host, orv::forge::Kind::GitLab);
    EXPECT_EQ(window.state().forge_kind(window.app), orv::forge::Kind::GitLab);

    // The prompt for the request list names merge requests.
    window.with([&](Workspace& w, WorkspaceCx& cx) {
        w.prompt_for_git_trust(m_repo.root(), {PendingGitAction::OpenRequests}, *window.window, cx);
    });
    const auto* prompt = prompt_of(window);
    ASSERT_NE(prompt, nullptr);
    // Checked before the items are indexed, which would be undefined on an empty list.
    ASSERT_EQ(prompt->items().size(), 1u);
    EXPECT_EQ(prompt->items()[0].label, "Trust and open merge requests");
    EXPECT_EQ(prompt->items()[0].detail, m_repo.root().string());
    EXPECT_EQ(prompt->items()[0].icon, "file-diff");
    EXPECT_EQ(prompt->notice(), "This repository can configure Git to run programs. Continue only if you trust it.");
}

TEST_F(Trust, WithoutAnOriginTheKindIsThePinnedOneElseGitHub)
{
    GitWindow plain(m_repo.root(), needing_trust);
    // With no origin there is no host to judge by. The kind then comes from code_host in the
    // configuration, and without that setting it is GitHub.
    EXPECT_EQ(plain.state().repo()->origin_url, std::nullopt);
    EXPECT_EQ(plain.state().forge_kind(plain.app), orv::forge::Kind::GitHub);

    orv::config::Config config;
    config.code_host = "gitlab";
    GitWindow pinned(m_repo.root(), needing_trust, config);
    EXPECT_EQ(pinned.state().forge_kind(pinned.app), orv::forge::Kind::GitLab);
}

TEST_F(Trust, ConfirmingTrustsTheRepositoryExactlyAndRunsTheActionOnce)
{
    GitWindow window(m_repo.root(), needing_trust);
    // Shows the same repository with a false flag, so the test can see that confirming the prompt
    // also reaches views that are already open.
    auto list = window.add_view<FakeRequestList>(ItemKind::RequestList, {m_repo.root(), false});
    window.with([&](Workspace& w, WorkspaceCx& cx) {
        w.prompt_for_git_trust(m_repo.root(), {PendingGitAction::Push}, *window.window, cx);
    });
    ASSERT_NE(prompt_of(window), nullptr);
    EXPECT_EQ(prompt_of(window)->items()[0].label, "Trust and push");
    confirm_prompt(window);
    EXPECT_EQ(window.state().modal(), nullptr);
    EXPECT_EQ(window.trust(), (GitTrustScope{m_repo.root(), false, true}));
    // Compares the whole list, so a second run of the push would fail here as well as a missing
    // one.
    EXPECT_EQ(window.record->toggles, std::vector<std::string>{"toggle " + std::to_string(int(Toggle::Push))});
    EXPECT_EQ(list->calls, (std::vector<std::string>{"trusted", "refresh"}));
}

TEST_F(Trust, DismissingThePromptChangesNothing)
{
    GitWindow window(m_repo.root(), needing_trust);
    window.with([&](Workspace& w, WorkspaceCx& cx) {
        w.prompt_for_git_trust(m_repo.root(), {PendingGitAction::Pull}, *window.window, cx);
    });
    const auto* modal = dynamic_cast<const EntityModal<picker::Picker>*>(window.state().modal().get());
    ASSERT_NE(modal, nullptr);
    // Closes the prompt without choosing its row. The pending pull is dropped with it, as the
    // empty list of toggles shows.
    modal->view().update(window.app, [](picker::Picker& picker, picker::Picker::Cx& cx) { picker.dismiss(cx); });
    window.app.run_until_parked();
    EXPECT_EQ(window.state().modal(), nullptr);
    EXPECT_EQ(window.trust(), needing_trust);
    EXPECT_TRUE(window.record->toggles.empty());
}

TEST_F(Trust, ConfirmingAfterTheRepositoryChangedDoesNothing)
{
    const Repo other = Repo::init();
    other.commit_file("b.txt", "b\n");
    GitWindow window(m_repo.root(), needing_trust);
    window.with([&](Workspace& w, WorkspaceCx& cx) {
        w.prompt_for_git_trust(m_repo.root(), {PendingGitAction::MarkBaseline}, *window.window, cx);
    });
    // The window moves to another repository while the prompt is open.
    window.with([&](Workspace& w, WorkspaceCx& cx) {
        w.set_project_root_with_trust_scope(other.root(), true, std::nullopt, false, cx);
    });
    // Without this move the confirmation would rightly grant trust, so the checks below make sense
    // only if it took place.
    ASSERT_EQ(window.state().repo()->root, other.root());
    confirm_prompt(window);
    EXPECT_EQ(window.state().modal(), nullptr);
    // The prompt asked about the first repository, so confirming it must not pass trust on to the
    // one now open. The scope stays empty and the baseline action does not run.
    EXPECT_EQ(window.trust(), needing_trust);
    EXPECT_TRUE(window.record->toggles.empty());
}

TEST_F(Trust, AConfirmedRequestLinkOpensTheRequest)
{
    GitWindow window(m_repo.root(), needing_trust);
    orv::forge::Request request;
    request.number = 7;
    window.with(
        [&](Workspace& w, WorkspaceCx& cx) { w.integrations().prompt_for_git_trust(w, request, *window.window, cx); });
    ASSERT_NE(prompt_of(window), nullptr);
    EXPECT_EQ(prompt_of(window)->items()[0].label, "Trust and open pull requests");
    confirm_prompt(window);
    EXPECT_EQ(window.trust(), (GitTrustScope{m_repo.root(), false, true}));
}

TEST(RestoredTrust, OnlyASessionFileInsideTheRecoveryFolderKeepsItsScope)
{
    const orv::test::TempDir recovery_dir;
    const orv::test::TempDir elsewhere;
    // The variable holds the canonical path while the calls below use the folder's path as given,
    // so the two must be recognised as the same place even where a link separates them.
    const orv::test::ScopedEnv variable("ORV_RECOVERY_DIR", fs::canonical(recovery_dir.path()).string());
    const GitTrustScope saved{"/w/repo", false, true};
    // No session file is written in this test, so the answer rests on the path alone.
    EXPECT_EQ(restored_trust_scope(recovery_dir.path() / "update-session.json", saved), saved);
    // As text this path begins with the recovery folder, but its two upward steps end in the
    // parent folder. It must be judged by where it leads, not by its first characters.
    EXPECT_EQ(restored_trust_scope(recovery_dir.path() / "sub" / ".." / ".." / "x.json", saved), needing_trust);
    EXPECT_EQ(restored_trust_scope(elsewhere.path() / "update-session.json", saved), needing_trust);
    // The recovery folder is not inside itself, so its own path does not keep the scope.
    EXPECT_EQ(restored_trust_scope(recovery_dir.path(), saved), needing_trust);
}
