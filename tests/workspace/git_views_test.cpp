/*
 * Drives the window's git view handlers in a test window and checks which views they open, reuse
 * or refuse, and when they ask for trust. A toggle goes from ViewsWindow::run through
 * ViewIntegrations into the real handlers, which call the view factories that ViewsWindow has
 * registered. Those factories build fake views and note them in the shared Asked record, while
 * later calls on a view land in its ViewLog. The helpers that act on the window let the app run
 * until it is idle, so expectations see the state after the work they started. The git
 * repositories are real ones on disk.
 */
#include "workspace/git_views.h"

#include <gtest/gtest.h>

#include "support/git_fixture.h"
#include "workspace/git_host.h"
#include "workspace/normalize.h"
#include "workspace/picker/picker.h"
#include "workspace/workspace_host.h"

namespace fs = std::filesystem;
namespace fw = orv::framework;
using namespace orv::workspace;
using namespace orv::workspace::test;
using orv::test::GitTest;
using orv::test::Repo;
using pane::ItemKind;
using Strings = std::vector<std::string>;

namespace {

// No trusted root and trust withdrawn: a window opened with this scope has to prompt before a git
// action runs.
const GitTrustScope needing_trust{std::nullopt, true, false};

// What the window asked for: the views its factories made and the trust prompts it showed.
struct Asked {
    // One text per made view, such as "diff unstaged trusted repo". Entry i describes the view
    // whose log is logs[i], because made() appends to both.
    Strings made;
    Strings prompts;
    std::vector<std::shared_ptr<ViewLog>> logs;  // of the made views, in order
};

// Integrations whose toggles run the window's own git view handlers, with a trust prompt that
// records its text and then shows the window's real prompt.
class ViewIntegrations final : public Integrations {
public:
    explicit ViewIntegrations(std::shared_ptr<Asked> asked) : m_asked(std::move(asked)) {}

    // From here down to toggle the overrides do nothing or return empty values, so recovery,
    // indexing and file watching stay out of the tests.
    orv::Result<std::vector<orv::recovery::Snapshot>> load_snapshots(const std::optional<fs::path>&) override
    {
        return {};
    }
    void restore_pending(Workspace&, fw::Window&, WorkspaceCx&) override {}
    std::optional<orv::Result<void>> flush_snapshots(Workspace&, WorkspaceCx&) override { return std::nullopt; }
    void rebuild_index(Workspace&, WorkspaceCx&) override {}
    void reset_index(Workspace&, WorkspaceCx&) override {}
    void update_project_views(Workspace&, WorkspaceCx&) override {}
    void clear_repository(Workspace&, WorkspaceCx&) override {}
    std::optional<fs::path> repository_root() const override { return std::nullopt; }
    void reload_open_files(Workspace&, WorkspaceCx&) override {}
    void refresh_worktrees(const pane::Item&, const fs::path&, WorkspaceCx&) override {}
    void start_fs_watcher(Workspace&, WorkspaceCx&) override {}
    void drop_fs_watcher(Workspace&, WorkspaceCx&) override {}
    void reconcile_file_watches(Workspace&, WorkspaceCx&) override {}
    std::vector<fs::path> loading_changes(Workspace&) override { return {}; }
    void watch_editor(Workspace&, const fw::Entity<orv::editor::Editor>&, WorkspaceCx&) override {}
    void mark_active_looked_at(Workspace&, WorkspaceCx&) override {}
    void reload_config(Workspace&, fw::Window&, WorkspaceCx&) override {}
    void open_preview_for(Workspace&, const fw::Entity<orv::editor::Editor>&, fw::Window&, WorkspaceCx&) override {}
    void enter_reading_view(Workspace&, const fw::Entity<orv::editor::Editor>&, fw::Window&, WorkspaceCx&) override {}
    void toggle(Toggle which, Workspace& workspace, fw::Window& window, WorkspaceCx& cx) override
    {
        switch (which) {
        case Toggle::GitStatus:
            toggle_git_status(workspace, window, cx);
            break;
        case Toggle::FileHistory:
            toggle_file_history(workspace, window, cx);
            break;
        case Toggle::ReviewPanel:
            toggle_review_panel(workspace, window, cx);
            break;
        case Toggle::Worktrees:
            toggle_worktrees(workspace, window, cx);
            break;
        case Toggle::MarkBaseline:
            mark_baseline(workspace, window, cx);
            break;
        case Toggle::ClearBaseline:
            clear_baseline(workspace, window, cx);
            break;
        // Toggles that belong to other views are ignored, so running one of them through this
        // class has no effect.
        default:
            break;
        }
    }
    void prompt_for_git_trust_action(Workspace& workspace, const fs::path& repository, const PendingGitAction& pending,
                                     fw::Window& window, WorkspaceCx& cx) override
    {
        // Recorded before the real prompt opens, so prompting twice would leave two entries. The
        // text depends on the code host the workspace reports: with GitHub the request list asks
        // "Trust and open pull requests".
        m_asked->prompts.push_back(trust_row_text(pending, workspace.forge_kind(cx.app())));
        workspace.prompt_for_git_trust(repository, pending, window, cx);
    }

private:
    std::shared_ptr<Asked> m_asked;
};

std::string source_name(LocalDiffSource source)
{
    // Anything other than Unstaged is called baseline, so a further source would need a name of
    // its own here.
    return source == LocalDiffSource::Unstaged ? "unstaged" : "baseline";
}

// A window on `root` whose git view factories make test views through the item interfaces.
class ViewsWindow {
public:
    // Opens the window with fake services and returns once it is idle. It does not ask for a git
    // refresh itself; tests that need the repository known call refresh_git afterwards, as
    // GitViews::window does.
    explicit ViewsWindow(std::optional<fs::path> root, GitTrustScope trust = {}, orv::config::Config config = {})
    {
        // A default scope means that the opened folder is trusted. A withdrawn scope or one that
        // names a root is passed on unchanged, which is what keeps needing_trust from being filled
        // in here.
        if (!trust.withdrawn && !trust.root && root)
            trust.root = normalize(*root);
        install_app(app, std::move(config));
        WorkspaceServices services;
        // This factory holds its own reference to the record, while the view factories below
        // capture this. A ViewsWindow must therefore stay at one address for as long as its app
        // can call them.
        services.integrations = [asked = asked] { return std::make_unique<ViewIntegrations>(asked); };
        services.file_tree = [](const std::optional<fs::path>& tree_root, fw::Window& window,
                                fw::AppContext& cx) -> std::shared_ptr<const SidebarTree> {
            auto focus = window.focus_handle();
            return std::make_shared<TestSidebarTree>(cx.new_entity<TestTree>([&](auto&) {
                return TestTree{focus, tree_root};
            }));
        };
        // The text carries source, trust and the last part of the repository path, so one string
        // comparison checks all three arguments: "diff baseline trusted repo" for a trusted
        // repository in a folder named repo. The log starts with the same values, which later
        // reuse of the view can be judged by.
        services.local_diff_view = [this](const fs::path& repository, LocalDiffSource source, bool trusted,
                                          DiffViewEvents, fw::Window& window, fw::AppContext& cx) {
            return made("diff " + source_name(source) + (trusted ? " trusted" : " untrusted") + " " +
                            repository.filename().string(),
                        ItemKind::DiffView, {.diff_title = "Changes"}, ViewLog{repository, trusted, true, {}, source},
                        window, cx);
        };
        services.history_view = [this](const fs::path&, const fs::path& relative, fw::Window& window,
                                       fw::AppContext& cx) {
            return made("history " + relative.string(), ItemKind::FileHistory, {.history_path = relative}, {}, window,
                        cx);
        };
        // The kind is spelled out in the text so that a test can tell which code host the window
        // settled on, not just that a list was opened.
        services.request_list = [this](const fs::path& repository, orv::forge::Kind kind, bool trusted,
                                       RequestListEvents, fw::Window& window, fw::AppContext& cx) {
            return made(std::string("requests ") + (kind == orv::forge::Kind::GitLab ? "GitLab" : "GitHub") +
                            (trusted ? " trusted" : " untrusted"),
                        ItemKind::RequestList, {}, ViewLog{repository, trusted}, window, cx);
        };
        services.worktree_view = [this](const fs::path& repository, const fs::path& source, bool trusted,
                                        WorktreeEvents, fw::Window& window, fw::AppContext& cx) {
            return made("worktrees " + source.filename().string() + (trusted ? " trusted" : " untrusted"),
                        ItemKind::Worktrees, {}, ViewLog{repository, trusted}, window, cx);
        };
        // The services have to be in place before the window opens, because the workspace is built
        // inside the callback below.
        app.set_global(std::move(services));
        window = &app.open_test_window({1000, 600}, [&](fw::Window& w, fw::App& a) {
            workspace = a.new_entity<Workspace>([&](WorkspaceCx& cx) {
                return Workspace::with_recovery_scope(root, std::vector<orv::recovery::Snapshot>{}, trust, w, cx);
            });
            return fw::AnyView(*workspace);
        });
        app.run_until_parked();
    }

    const Workspace& state() const { return workspace->read(app); }
    // Runs f on the workspace and then lets the app settle. Work that f starts, and the frame that
    // follows it, are done when this returns, so callers can check the result at once.
    void with(const std::function<void(Workspace&, WorkspaceCx&)>& f)
    {
        workspace->update(app, [&](Workspace& w, WorkspaceCx& cx) { f(w, cx); });
        app.run_until_parked();
    }
    // Takes the same way into the handlers as the window's integrations do, trust prompt included.
    void run(Toggle which)
    {
        with([&](Workspace& w, WorkspaceCx& cx) { w.integrations().toggle(which, w, *window, cx); });
    }
    // Accepts the row that is selected when the trust prompt opens. If the modal is missing or of
    // another type, the assertion fails the test but leaves only this helper, so the caller's
    // later expectations still run.
    void confirm_prompt()
    {
        const auto* modal = dynamic_cast<const EntityModal<picker::Picker>*>(state().modal().get());
        ASSERT_NE(modal, nullptr);
        modal->view().update(app, [&](picker::Picker& picker, picker::Picker::Cx& cx) {
            picker.confirm(picker::Split::No, *window, cx);
        });
        app.run_until_parked();
    }
    // The file must exist, since the loaded buffer is taken without a check. The new editor
    // becomes a tab of the active pane.
    fw::Entity<orv::editor::Editor> open(const fs::path& path)
    {
        auto buffer = orv::text::Buffer::from_file(path);
        auto editor = open_editor(app, *window, std::move(*buffer), orv::syntax::language_for_path(path), "owner");
        add(pane::Item::editor(editor));
        return editor;
    }
    // Adds with focus, so the new tab is the active one. Tests lean on this to put another tab in
    // front of a view before they toggle it again.
    void add(pane::Item item)
    {
        state().active_pane().update(app, [&](Pane& p, Pane::Cx& cx) {
            p.add_item(pane::ItemView::create(std::move(item)), pane::Focus::Yes, cx);
        });
        app.run_until_parked();
    }
    // Places a view that the window did not make itself. Content picks the item interface it
    // offers, and nothing is added to the Asked record, so a test can tell whether the window
    // reused this view or made one of its own.
    template <class Content>
    std::shared_ptr<ViewLog> add_view(ItemKind kind, ViewLog initial, pane::ItemFacts facts = {})
    {
        auto log = std::make_shared<ViewLog>(std::move(initial));
        auto focus = window->focus_handle();
        auto view = app.new_entity<TestView>([&](auto&) { return TestView{"test", focus, std::move(facts)}; });
        add(pane::Item::content(kind, std::make_shared<Content>(std::move(view), log)));
        return log;
    }
    // The active pane's index and its active tab's kind and index: "1 DiffView 0".
    std::string active() const
    {
        const auto panes = state().center().panes();
        const auto index = std::find(panes.begin(), panes.end(), state().active_pane()) - panes.begin();
        const auto& pane = state().active_pane().read(app);
        const auto* item = pane.active_item();
        // A pane without an active item shows "-" in place of the kind.
        return std::to_string(index) + " " + (item ? std::to_string(static_cast<int>(item->item.kind())) : "-") + " " +
               std::to_string(pane.active());
    }
    Strings toasts() const
    {
        Strings out;
        for (const auto& toast : state().toasts())
            out.push_back(toast.text);
        return out;
    }

    // Declared before the app and so destroyed after it: the record outlives the views and
    // factories that the app owns.
    std::shared_ptr<Asked> asked = std::make_shared<Asked>();
    fw::TestApp app;
    fw::Window* window = nullptr;
    std::optional<fw::Entity<Workspace>> workspace;

private:
    // Shared end of the view factories: it notes the text, keeps a log for the test and wraps a
    // TestView in the fake content that fits the kind. The log is held by both the record and the
    // view, so calls the window makes later show up in asked->logs.
    orv::Result<pane::ItemView> made(std::string what, ItemKind kind, pane::ItemFacts facts, ViewLog initial,
                                     fw::Window& window, fw::AppContext& cx)
    {
        asked->made.push_back(std::move(what));
        auto log = std::make_shared<ViewLog>(std::move(initial));
        asked->logs.push_back(log);
        auto focus = window.focus_handle();
        auto view = cx.new_entity<TestView>([&](auto&) { return TestView{"made", focus, std::move(facts)}; });
        std::shared_ptr<const pane::ItemContent> content;
        if (kind == ItemKind::DiffView)
            content = std::make_shared<FakeDiffView>(std::move(view), log);
        else if (kind == ItemKind::RequestList)
            content = std::make_shared<FakeRequestList>(std::move(view), log);
        else if (kind == ItemKind::Worktrees)
            content = std::make_shared<FakeWorktrees>(std::move(view), log);
        else
            content = std::make_shared<FakeContent>(std::move(view), log);
        // The wrapper decides what the handlers can do with the view later. File history falls to
        // FakeContent, the plain case among the four.
        return pane::ItemView::create(pane::Item::content(kind, std::move(content)));
    }
};

std::string kind_at(ItemKind kind) { return std::to_string(static_cast<int>(kind)); }

class GitViews : public GitTest {
protected:
    // Each test starts with two committed files and no remote. With no origin to go by, the code
    // host comes out as GitHub unless the config names another.
    GitViews()
    {
        m_repo.write("a.txt", "one\n").write("b.txt", "two\n");
        m_repo.commit("first");
    }
    std::string name() const { return m_repo.root().filename().string(); }
    // The opened window knows its repository.
    std::unique_ptr<ViewsWindow> window(GitTrustScope trust = {}, orv::config::Config config = {})
    {
        auto made = std::make_unique<ViewsWindow>(m_repo.root(), trust, std::move(config));
        // Without this refresh the actions would not yet know of a repository to work on.
        made->with([](Workspace& w, WorkspaceCx& cx) { w.refresh_git(cx); });
        return made;
    }

    Repo m_repo = Repo::init();
};

TEST_F(GitViews, EachActionNeedsARepositoryAndAsksForTrustOnce)
{
    // Both made and toast describe the state after the prompt is confirmed; before that, the loop
    // expects no view and no toast whatever the case.
    struct Case {
        Toggle toggle;
        std::string prompt;
        Strings made;  // once the prompt is confirmed
        std::string toast;
    };
    const auto diff = [&](const std::string& source) { return "diff " + source + " trusted " + name(); };
    const std::vector<Case> cases{
        {Toggle::GitStatus, "Trust and review Git changes", {diff("unstaged")}, ""},
        {Toggle::FileHistory, "Trust and open file history", {"history a.txt"}, ""},
        {Toggle::ReviewPanel, "Trust and open pull requests", {"requests GitHub trusted"}, ""},
        {Toggle::Worktrees, "Trust and open worktrees", {"worktrees " + name() + " trusted"}, ""},
        // The next frame shows the git changes against the new state.
        {Toggle::MarkBaseline, "Trust and mark review baseline", {diff("baseline")}, "Review baseline marked at "},
        {Toggle::ClearBaseline, "Trust and clear review baseline", {diff("unstaged")}, "Review baseline cleared"},
    };
    const orv::test::TempDir plain;
    plain.write("a.txt", "one\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prompt);
        {
            // The plain folder is trusted and has an open file, so the missing repository is the
            // only thing that can stop the action. No prompt may appear either: the repository is
            // looked for before trust is asked about.
            ViewsWindow outside(plain.path());
            outside.open(plain.path() / "a.txt");
            outside.run(c.toggle);
            // Clearing without a repository says nothing at all.
            EXPECT_EQ(outside.toasts(),
                      c.toggle == Toggle::ClearBaseline ? Strings{} : Strings{"Not a git repository"});
            EXPECT_TRUE(outside.asked->made.empty());
            EXPECT_TRUE(outside.asked->prompts.empty());
        }
        auto w = window(needing_trust);
        // File history works on the active editor, so a file is opened for every case alike.
        w->open(m_repo.path("a.txt"));
        w->run(c.toggle);
        EXPECT_EQ(w->asked->prompts, Strings{c.prompt});
        EXPECT_TRUE(w->asked->made.empty());
        EXPECT_TRUE(w->toasts().empty());
        // The marking case must not have touched the repository while its prompt is still open.
        EXPECT_EQ(orv::git::baseline(m_repo.root()), std::nullopt);

        w->confirm_prompt();
        // Confirming resumes the action that was waiting. The count stays at one prompt, which
        // shows that the resumed action found its trust granted.
        EXPECT_EQ(w->asked->prompts, Strings{c.prompt});
        EXPECT_EQ(w->asked->made, c.made);
        if (c.toast.empty()) {
            EXPECT_TRUE(w->toasts().empty());
        } else {
            ASSERT_EQ(w->toasts().size(), 1u);
            // Only the start is compared, because the marking toast ends in a commit id that
            // differs from run to run.
            EXPECT_TRUE(w->toasts()[0].starts_with(c.toast)) << w->toasts()[0];
        }
        EXPECT_FALSE(w->state().git_side().git_status_refresh_pending());
        // The cases share one repository. The ref left by the marking case would otherwise still
        // be there when the clearing case checks that no baseline exists before its prompt is
        // confirmed.
        m_repo.try_git({"update-ref", "-d", "refs/orv/baseline"});
    }
}

TEST_F(GitViews, TrustMustCoverTheRepositoryItself)
{
    const orv::test::TempDir elsewhere;
    auto w = window();
    w->with([&](Workspace& ws, WorkspaceCx& cx) {
        // Set after window() has refreshed, so the workspace knows its repository but holds a
        // trust that names an unrelated folder. Having some trusted root is not enough; the action
        // still asks.
        ws.set_trust_scope({normalize(elsewhere.path()), false, true}, cx);
    });
    w->run(Toggle::GitStatus);
    EXPECT_EQ(w->asked->prompts, Strings{"Trust and review Git changes"});
    EXPECT_TRUE(w->asked->made.empty());
}

TEST_F(GitViews, GitChangesReuseTheOpenViewAndFollowTheBaseline)
{
    auto w = window();
    w->run(Toggle::GitStatus);
    ASSERT_EQ(w->asked->made, Strings{"diff unstaged trusted " + name()});
    const auto log = w->asked->logs.at(0);
    // A view that was just made is not also told to refresh.
    EXPECT_TRUE(log->calls.empty());

    // A second call, from another tab: the view comes forward and loads again.
    w->open(m_repo.path("a.txt"));
    w->run(Toggle::GitStatus);
    // The diff was the first tab of the only pane and the file opened after it the second, so
    // index 0 means that the old tab was brought forward.
    EXPECT_EQ(w->active(), "0 " + kind_at(ItemKind::DiffView) + " 0");
    EXPECT_EQ(log->calls, Strings{"refresh"});

    // Marking: the toast names the commit by seven characters, and the next frame switches the
    // open view to the changes since the baseline.
    m_repo.write("a.txt", "changed\n");
    w->open(m_repo.path("b.txt"));
    w->run(Toggle::MarkBaseline);
    const auto baseline = orv::git::baseline(m_repo.root());
    ASSERT_TRUE(baseline);
    // The change to a.txt was never committed, so the baseline records the working tree and not
    // just the last commit.
    EXPECT_EQ(m_repo.git({"show", *baseline + ":a.txt"}), "changed\n");
    EXPECT_EQ(w->toasts(), Strings{"Review baseline marked at " + baseline->substr(0, 7)});
    EXPECT_FALSE(w->state().git_side().git_status_refresh_pending());
    // Switching the source takes the place of a refresh; one call is expected, not two. The extra
    // parentheses keep the commas inside the braces from splitting the macro's arguments.
    EXPECT_EQ(log->calls, (Strings{"refresh", "set_source baseline"}));
    EXPECT_EQ(w->active(), "0 " + kind_at(ItemKind::DiffView) + " 0");
    EXPECT_EQ(w->asked->made.size(), 1u);

    w->run(Toggle::GitStatus);
    // The view already shows the baseline, so a further toggle only refreshes it and sets no
    // source.
    EXPECT_EQ(log->calls, (Strings{"refresh", "set_source baseline", "refresh"}));

    // Clearing goes back to the staging view.
    w->run(Toggle::ClearBaseline);
    EXPECT_EQ(orv::git::baseline(m_repo.root()), std::nullopt);
    // The last toast is compared, since the one from marking may still be listed.
    EXPECT_EQ(w->toasts().back(), "Review baseline cleared");
    EXPECT_EQ(log->calls, (Strings{"refresh", "set_source baseline", "refresh", "set_source unstaged"}));
    EXPECT_EQ(w->asked->made.size(), 1u);
}

TEST_F(GitViews, RequestAndTextViewsAreNeverReused)
{
    auto w = window();
    // A request view of the test host (no repository interface) and a view of two texts.
    auto focus = w->window->focus_handle();
    auto request = w->app.new_entity<TestDiff>([&](auto&) { return TestDiff{focus, true, std::nullopt}; });
    w->add(pane::Item::content(ItemKind::DiffView, std::make_shared<TestDiffTab>(std::move(request))));
    // The third value, false here, is true in the logs of local diff views. It marks this view as
    // one of two texts even though it names the same repository.
    auto texts = w->add_view<FakeDiffView>(ItemKind::DiffView, {m_repo.root(), true, false});

    w->run(Toggle::GitStatus);
    EXPECT_EQ(w->asked->made, Strings{"diff unstaged trusted " + name()});
    EXPECT_TRUE(texts->calls.empty());
    // Two planted diff views and the new one. The new one is active at index 2, so neither of the
    // others was taken for the git changes.
    EXPECT_EQ(w->state().active_pane().read(w->app).items().size(), 3u);
    EXPECT_EQ(w->active(), "0 " + kind_at(ItemKind::DiffView) + " 2");
}

TEST_F(GitViews, FileHistoryNeedsASavedFileOfTheRepository)
{
    const orv::test::TempDir elsewhere;
    elsewhere.write("far.txt", "far\n");
    // Each case prepares a trusted window whose active tab cannot have a file history, and names
    // the toast that explains the refusal.
    struct Case {
        std::string name;
        std::function<void(ViewsWindow&)> prepare;
        Strings toasts;
    };
    const std::vector<Case> cases{
        {"no tab", [](ViewsWindow&) {}, {"Open a file first"}},
        {"a diff view active",
         [&](ViewsWindow& w) {
             // A saved file of the repository sits behind the diff view. The refusal shows that
             // only the active tab counts, not the last editor used.
             w.open(m_repo.path("a.txt"));
             w.add_view<FakeDiffView>(ItemKind::DiffView, {m_repo.root(), true, true, {}, LocalDiffSource::Unstaged});
         },
         {"Open a file first"}},
        {"an untitled buffer",
         [](ViewsWindow& w) {
             // This buffer is made from text and never loaded from or saved to a file, so it has
             // no path to look up.
             w.add(pane::Item::editor(
                 open_editor(w.app, *w.window, orv::text::Buffer("x"), orv::syntax::LanguageId::PlainText, "new")));
         },
         {"Save the file first"}},
        {"a file outside",
         [&](ViewsWindow& w) { w.open(elsewhere.path() / "far.txt"); },
         {"File is outside the repository"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto w = window();
        c.prepare(*w);
        w->run(Toggle::FileHistory);
        EXPECT_EQ(w->toasts(), c.toasts);
        EXPECT_TRUE(w->asked->made.empty());
    }
}

TEST_F(GitViews, FileHistoryThroughASymbolicLinkFindsTheFileInTheRepository)
{
    m_repo.write("sub/c.txt", "three\n");
    const orv::test::TempDir links;
    const auto link = links.path() / "project";
    fs::create_directory_symlink(m_repo.root(), link);
    // The window is opened on the link itself, so it cannot come from the fixture's window() and
    // needs its own refresh.
    ViewsWindow w(link);
    w.with([](Workspace& ws, WorkspaceCx& cx) { ws.refresh_git(cx); });
    ASSERT_TRUE(w.state().repo());
    w.open(link / "sub" / "c.txt");
    w.run(Toggle::FileHistory);
    EXPECT_TRUE(w.toasts().empty());
    // The path is relative to the repository although the file was opened by way of the link, so
    // the two spellings of the folder must be matched up before the relative path is taken.
    EXPECT_EQ(w.asked->made, Strings{"history sub/c.txt"});
}

TEST_F(GitViews, FileHistoryBringsTheTabOfTheFileForwardFromAnotherPane)
{
    auto w = window();
    w->open(m_repo.path("a.txt"));
    w->run(Toggle::FileHistory);
    ASSERT_EQ(w->asked->made, Strings{"history a.txt"});
    w->open(m_repo.path("b.txt"));
    w->with([](Workspace& ws, WorkspaceCx& cx) { ws.split(ws.active_pane(), SplitDirection::Right, cx); });
    w->open(m_repo.path("a.txt"));
    // The second pane must be active at this point, or the toggle below would not show that a tab
    // is found in another pane.
    ASSERT_EQ(w->active().front(), '1');

    w->run(Toggle::FileHistory);
    // In pane 0 the file is tab 0 and its history tab 1. The open history is matched by file, and
    // the copy of a.txt in pane 1 does not lead to a second one.
    EXPECT_EQ(w->active(), "0 " + kind_at(ItemKind::FileHistory) + " 1");
    EXPECT_EQ(w->asked->made, Strings{"history a.txt"});
    // Coming forward does not reload the history, unlike the git changes and the worktrees.
    EXPECT_TRUE(w->asked->logs[0]->calls.empty());
}

TEST_F(GitViews, RequestListAndWorktreesComeForward)
{
    orv::config::Config config;
    // The repository has no remote and would count as GitHub, so the GitLab in the made text shows
    // that the config decides.
    config.code_host = "gitlab";
    auto w = window({}, config);
    w->run(Toggle::ReviewPanel);
    w->run(Toggle::Worktrees);
    EXPECT_EQ(w->asked->made, (Strings{"requests GitLab trusted", "worktrees " + name() + " trusted"}));
    const auto requests = w->asked->logs[0];
    const auto worktrees = w->asked->logs[1];

    // A third tab in front of the two views, so each toggle below has to change the active tab.
    w->open(m_repo.path("a.txt"));
    w->run(Toggle::ReviewPanel);
    EXPECT_EQ(w->active(), "0 " + kind_at(ItemKind::RequestList) + " 0");
    // The request list is neither refreshed nor pointed elsewhere; the worktrees are gathered again.
    EXPECT_TRUE(requests->calls.empty());
    w->run(Toggle::Worktrees);
    EXPECT_EQ(w->active(), "0 " + kind_at(ItemKind::Worktrees) + " 1");
    EXPECT_EQ(worktrees->calls, Strings{"refresh"});
    EXPECT_EQ(w->asked->made.size(), 2u);
}

TEST_F(GitViews, AMarkThatFailsSaysWhyAndLeavesTheRef)
{
    const auto head = m_repo.head();
    // Gives the ref an old value, so the check below can tell a ref that was kept from one that
    // was never written.
    m_repo.git({"update-ref", "refs/orv/baseline", head});
    // Git locks a ref by creating this file and gives up if it already exists, so the final
    // update-ref fails while the steps before it can succeed.
    m_repo.write(".git/refs/orv/baseline.lock", "");
    auto w = window();
    w->run(Toggle::MarkBaseline);
    ASSERT_EQ(w->toasts().size(), 1u);
    EXPECT_TRUE(w->toasts()[0].starts_with("Could not mark baseline: git update-ref refs/orv/baseline "))
        << w->toasts()[0];
    EXPECT_EQ(m_repo.rev("refs/orv/baseline"), head);
    EXPECT_FALSE(w->state().git_side().git_status_refresh_pending());
    // After a failure the git changes are not opened, whereas a successful mark opens them on the
    // next frame.
    EXPECT_TRUE(w->asked->made.empty());
}

}  // namespace
