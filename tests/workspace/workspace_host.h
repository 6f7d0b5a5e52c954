/*
 * Opens a real workspace window on a test app and swaps its outside collaborators for doubles that
 * write into one shared record. WorkspaceWindow installs the configuration, registers a services
 * global whose factories make the doubles, and then opens the window, so answers a test wants at
 * construction must be in the record beforehand. The record is shared by pointer between the test,
 * the integrations, the window opener and the diff-view factory. Tests drive the window through
 * with, act and add, which let the app run until it is parked, so the state and the log read
 * afterwards have settled.
 */
#pragma once
// A test window whose root is a real Workspace, with integrations that record every call in one
// log (which outlives the window), a focusable sidebar tree, modal and diff-view test views, and
// editor tabs over files of a temporary folder.

#include <memory>
#include <string>
#include <vector>

#include "workspace/pane_host.h"
#include "workspace/workspace.h"

namespace orv::workspace::test {

// What the recording integrations answer, and what they were asked.
struct Record {
    // In call order. An entry is the name of the call, followed by a path or a number after a
    // space where tests need to tell calls apart, such as "load_snapshots /first".
    std::vector<std::string> calls;
    // Seeded by the test before the load it is meant for. Loading takes a list out, so a second
    // load of the same root finds nothing.
    std::map<std::string, std::vector<recovery::Snapshot>> snapshots;  // by root, "" for none
    // Three states matter to a close: no value, a success, and an error whose text reaches the
    // user.
    std::optional<Result<void>> flush_answer;                          // none: snapshots cannot be written
    // What repository_root answers. While it is empty, a deferred request link has no repository
    // to open in.
    std::optional<std::filesystem::path> repository;
    // Flushes are counted here and leave no entry in the call log.
    int flushes = 0;
    // The watcher's change list, handed out once to the next completing load.
    std::vector<std::filesystem::path> changes;
    // The snapshots each background recovery window was opened with.
    std::vector<std::vector<recovery::Snapshot>> recovery_windows;
    // Returned by repository_remote as it stands; asking for it leaves no entry in the log.
    std::optional<std::string> remote;

    // Compares whole entries, not beginnings: after "load_snapshots /first", counting
    // "load_snapshots" gives 0.
    std::size_t count(std::string_view call) const
    {
        return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), call));
    }
    // The calls without the deferred pass's recovery step, which every frame makes, and without
    // the watch and looked-at updates that every pane event brings.
    std::vector<std::string> without_restores() const
    {
        // The order of the remaining calls is kept, so tests can compare the result with an exact
        // sequence.
        std::vector<std::string> out;
        std::copy_if(calls.begin(), calls.end(), std::back_inserter(out), [](const std::string& call) {
            return call != "restore_pending" && call != "reconcile_file_watches" && call != "mark_active_looked_at";
        });
        return out;
    }
};

// Stands in for recovery, indexing, git and file watching: commands are logged and do no work. The
// questions about repository, remote, pending changes and flushing are answered from the record
// without a log entry, so an exact comparison of calls does not depend on how often they are
// asked.
class RecordingIntegrations final : public Integrations {
public:
    explicit RecordingIntegrations(std::shared_ptr<Record> record) : m_record(std::move(record)) {}

    Result<std::vector<recovery::Snapshot>> load_snapshots(const std::optional<std::filesystem::path>& root) override
    {
        // A window without a folder uses the empty key, so a test can seed snapshots for it too.
        const auto key = root ? root->string() : std::string();
        log("load_snapshots " + key);
        // A root nobody seeded gets an empty list here, not an error, because the subscript
        // creates the missing entry. The exchange leaves the stored list empty.
        return std::exchange(m_record->snapshots[key], {});
    }
    // Restores nothing, so loaded snapshots stay pending in the workspace, where tests can look at
    // them.
    void restore_pending(Workspace&, framework::Window&, WorkspaceCx&) override { log("restore_pending"); }
    std::optional<Result<void>> flush_snapshots(Workspace&, WorkspaceCx&) override
    {
        // Counted before the answer is given, so an attempt that fails or cannot be written counts
        // as well.
        ++m_record->flushes;
        return m_record->flush_answer;
    }
    void rebuild_index(Workspace&, WorkspaceCx&) override { log("rebuild_index"); }
    void reset_index(Workspace&, WorkspaceCx&) override { log("reset_index"); }
    void update_project_views(Workspace&, WorkspaceCx&) override { log("update_project_views"); }
    void refresh_git(Workspace&, WorkspaceCx&) override { log("refresh_git"); }
    void clear_repository(Workspace&, WorkspaceCx&) override { log("clear_repository"); }
    std::optional<std::filesystem::path> repository_root() const override { return m_record->repository; }
    void reload_open_files(Workspace&, WorkspaceCx&) override { log("reload_open_files"); }
    void refresh_worktrees(const pane::Item&, const std::filesystem::path& root, WorkspaceCx&) override
    {
        // The item is left out of the entry: the log tells which root the tab was given, not which
        // tab it was.
        log("refresh_worktrees " + root.string());
    }
    void start_fs_watcher(Workspace&, WorkspaceCx&) override { log("start_fs_watcher"); }
    void drop_fs_watcher(Workspace&, WorkspaceCx&) override { log("drop_fs_watcher"); }
    void reconcile_file_watches(Workspace&, WorkspaceCx&) override { log("reconcile_file_watches"); }
    void refresh_diff_gutters(Workspace&, WorkspaceCx&) override { log("refresh_diff_gutters"); }
    std::vector<std::filesystem::path> loading_changes(Workspace&) override
    {
        return std::exchange(m_record->changes, {});
    }
    void watch_editor(Workspace&, const framework::Entity<editor::Editor>&, WorkspaceCx&) override
    {
        log("watch_editor");
    }
    void sync_trust(Workspace&, WorkspaceCx&) override { log("sync_trust"); }
    void mark_active_looked_at(Workspace&, WorkspaceCx&) override { log("mark_active_looked_at"); }
    void reload_config(Workspace&, framework::Window&, WorkspaceCx&) override { log("reload_config"); }
    void toggle(Toggle which, Workspace& workspace, framework::Window&, WorkspaceCx&) override
    {
        // The enum goes in as its number, so a test builds the expected entry with the same cast,
        // as in "toggle " followed by the value of Toggle::GitStatus.
        log("toggle " + std::to_string(static_cast<int>(which)));
        // A push or pull runs until the test ends it.
        if (which == Toggle::Push || which == Toggle::Pull)
            workspace.remote_run().start();
    }
    void schedule_snapshot(Workspace&, const framework::Entity<editor::Editor>&, WorkspaceCx&) override
    {
        log("schedule_snapshot");
    }
    void schedule_gutter_refresh(Workspace&, const framework::Entity<editor::Editor>&, WorkspaceCx&) override
    {
        log("schedule_gutter_refresh");
    }
    std::optional<std::string> repository_remote() const override { return m_record->remote; }
    void prompt_for_git_trust_action(Workspace&, const std::filesystem::path& repository,
                                     const PendingGitAction& pending, framework::Window&, WorkspaceCx&) override
    {
        // The repository path comes first and the action's kind, as a number, last.
        log("prompt_for_git_trust_action " + repository.string() + " " +
            std::to_string(static_cast<int>(pending.kind)));
    }
    void prompt_for_git_trust(Workspace&, const forge::Request& request, framework::Window&, WorkspaceCx&) override
    {
        // The request number alone identifies the prompt, so tests that need to tell requests
        // apart give them different numbers.
        log("prompt_for_git_trust " + std::to_string(request.number));
    }
    void open_preview_for(Workspace&, const framework::Entity<editor::Editor>&, framework::Window&,
                          WorkspaceCx&) override
    {
        log("open_preview_for");
    }
    void enter_reading_view(Workspace&, const framework::Entity<editor::Editor>&, framework::Window&,
                            WorkspaceCx&) override
    {
        log("enter_reading_view");
    }

private:
    // The window opener and the diff-view factory append to the same vector, so entries from all
    // three stand in the order in which the calls happened.
    void log(std::string call) { m_record->calls.push_back(std::move(call)); }
    // Shared ownership keeps the log readable after the window has destroyed its integrations.
    std::shared_ptr<Record> m_record;
};

// Opens no window. Recovery requests go to a list of their own and workspace openings into the
// call log, so the window under test stays the single one in the app.
class RecordingWindows final : public WindowOpener {
public:
    explicit RecordingWindows(std::shared_ptr<Record> record) : m_record(std::move(record)) {}
    void open_recovery_window_in_background(std::optional<std::filesystem::path>, GitTrustScope,
                                            std::vector<recovery::Snapshot> snapshots, framework::App&) override
    {
        // One element per requested window, even when its list is empty. The root and the trust
        // scope are dropped.
        m_record->recovery_windows.push_back(std::move(snapshots));
    }
    void open_workspace_window_with_focus(std::filesystem::path root, framework::App&) override
    {
        m_record->calls.push_back("open_workspace_window_with_focus " + root.string());
    }

private:
    std::shared_ptr<Record> m_record;
};

// A sidebar tree that takes focus and can be made to ask for files.
struct TestTree {
    using Event = FileTreeEvent;
    // The handle that focus_handle reports is the same one the drawn element tracks, so a test can
    // ask the window whether the tree has the focus.
    framework::FocusHandle focus;
    // Set by the factory when the window is built and replaced by set_root when the project
    // changes.
    std::optional<std::filesystem::path> root;
    std::set<std::filesystem::path> unseen;  // the window's last copy of its unseen changes
    // A rebuild is counted and reads no folder, so a root such as "/project" need not exist on
    // disk.
    int rebuilds = 0;
    framework::Div render(framework::Window&, framework::Context<TestTree>&) const
    {
        return framework::div().id("file-tree").size_full().track_focus(focus);
    }
};

// A thin adapter around the tree entity. It holds no state of its own, which is why its const
// methods can still change the tree: they update the entity behind the handle.
class TestSidebarTree final : public SidebarTree {
public:
    explicit TestSidebarTree(framework::Entity<TestTree> view) : view(std::move(view)) {}
    framework::EntityId entity_id() const override { return view.id(); }
    framework::FocusHandle focus_handle(const framework::App& app) const override { return view.read(app).focus; }
    framework::AnyElement render() const override
    {
        return std::make_unique<framework::ViewElement>(framework::AnyView(view));
    }
    void set_root(const std::optional<std::filesystem::path>& root, framework::AppContext& cx) const override
    {
        view.update(cx, [&](TestTree& tree, auto&) { tree.root = root; });
    }
    void rebuild(framework::AppContext& cx) const override
    {
        view.update(cx, [](TestTree& tree, auto&) { ++tree.rebuilds; });
    }
    void set_changed_unseen(std::set<std::filesystem::path> paths, framework::AppContext& cx) const override
    {
        view.update(cx, [&](TestTree& tree, auto&) { tree.unseen = std::move(paths); });
    }
    framework::Subscription on_event(std::function<void(const FileTreeEvent&, framework::App&)> handler,
                                     framework::AppContext& cx) const override
    {
        // Events pass through unchanged, so a test plays a choice in the tree by emitting a
        // FileTreeEvent from the TestTree.
        return cx.subscribe(view, std::move(handler));
    }
    // Public so that a test which casts the workspace's tree back to this type can read the root
    // and the counters or emit events.
    framework::Entity<TestTree> view;
};

// A modal with a query field that closes itself on `dismiss`.
struct TestModal {
    using Event = DismissEvent;
    // Also forms the element id: a modal named "b" is clicked as "picker-b".
    std::string name;
    framework::FocusHandle query;
    framework::FocusHandle query_focus_handle(const framework::App&) const { return query; }
    framework::Div render(framework::Window&, framework::Context<TestModal>&) const
    {
        return framework::div()
            .id("picker-" + name)
            .w(framework::px(400))
            .h(framework::px(120))
            .track_focus(query)
            .child(framework::text(name));
    }
    // Announces the dismissal and changes nothing itself. Closing is up to whoever listens, so a
    // modal that has been replaced can still emit without effect.
    void dismiss(framework::Context<TestModal>& cx) { cx.emit(DismissEvent{}); }
};

// A diff view with a file list and an optional request source.
struct TestDiff {
    framework::FocusHandle focus;
    // While this is true the view claims the place of the repository sidebar, which is then not
    // drawn.
    bool file_list = true;
    // What the tab names as its source. A later link to the same request is matched against it to
    // find the open tab.
    std::optional<forge::Request> request;
    int renders = 0;
    framework::Div render(framework::Window&, framework::Context<TestDiff>&)
    {
        ++renders;
        return framework::div().id("diff").size_full().track_focus(focus);
    }
};

// Adapter between the workspace's view of a diff tab and the TestDiff entity, in the same way as
// the sidebar adapter.
class TestDiffTab final : public DiffTab {
public:
    explicit TestDiffTab(framework::Entity<TestDiff> view) : view(std::move(view)) {}
    framework::EntityId entity_id() const override { return view.id(); }
    // The title is fixed, so a diff tab reads "Review" in a layout string whatever request it
    // shows.
    pane::ItemFacts facts(const framework::App&) const override { return {.diff_title = "Review"}; }
    framework::FocusHandle focus_handle(const framework::App& app) const override { return view.read(app).focus; }
    framework::AnyElement render() const override
    {
        return std::make_unique<framework::ViewElement>(framework::AnyView(view));
    }
    bool shows_file_list(const framework::App& app) const override { return view.read(app).file_list; }
    void hide_file_list(framework::AppContext& cx) const override
    {
        // Notifies on each call, even when the list is hidden already. A test can therefore detect
        // a needless call by counting notifications.
        view.update(cx, [](TestDiff& diff, auto& diff_cx) {
            diff.file_list = false;
            diff_cx.notify();
        });
    }
    std::optional<forge::Request> request(const framework::App& app) const override { return view.read(app).request; }
    framework::Entity<TestDiff> view;
};

// The optional fields also choose which Workspace constructor runs: a trust scope comes first,
// then snapshots or the untrusted flag, and otherwise the plain one.
struct WindowSetup {
    std::optional<std::filesystem::path> root;
    config::Config config;
    // A list, even an empty one, is handed to the recovery constructor. Without one the workspace
    // asks the integrations for the root's snapshots.
    std::optional<std::vector<recovery::Snapshot>> snapshots;
    // When set, it decides the scope alone and the untrusted flag is not looked at.
    std::optional<GitTrustScope> trust;
    bool untrusted = false;
    // Tests work out expected positions from this default, such as 600 - 38 for the bottom of the
    // lowest toast, so changing it moves their numbers.
    framework::Size size{1000, 600};
    // The window's own integrations (real recovery and watching) instead of the recording ones.
    bool standalone = false;
};

// Must stay where it was built: the diff-view factory stored in the app keeps a pointer to this
// object.
class WorkspaceWindow {
public:
    // A test passes its own record when it has to seed answers before construction or wants to
    // name the log apart from the window. Otherwise each window gets a fresh one.
    explicit WorkspaceWindow(WindowSetup setup = {}, std::shared_ptr<Record> shared = std::make_shared<Record>())
        : record(std::move(shared))
    {
        // Takes the configuration out of the setup; the other fields are still read below.
        install_app(app, std::move(setup.config));
        WorkspaceServices services;
        if (!setup.standalone)
            services.integrations = [record = record] { return std::make_unique<RecordingIntegrations>(record); };
        // Called by the workspace for its sidebar. The tree starts with the root it is given, and
        // later changes arrive through set_root.
        services.file_tree = [](const std::optional<std::filesystem::path>& root, framework::Window& window,
                                framework::AppContext& cx) -> std::shared_ptr<const SidebarTree> {
            auto focus = window.focus_handle();
            return std::make_shared<TestSidebarTree>(cx.new_entity<TestTree>([&](auto&) {
                return TestTree{focus, root};
            }));
        };
        services.windows = std::make_shared<RecordingWindows>(record);
        // Needs the window pointer, which is still null until open_test_window returns, so no
        // request may be opened while the constructor runs.
        services.diff_view = [this, record = record](
                                 const std::filesystem::path& repository, const forge::Request& request, bool trusted,
                                 DiffViewEvents, framework::Window&, framework::AppContext&) -> Result<pane::ItemView> {
            // Logged before the tab is made, with number and trust last, as in "diff_view /repo 7
            // trusted".
            record->calls.push_back("diff_view " + repository.string() + " " + std::to_string(request.number) +
                                    (trusted ? " trusted" : " untrusted"));
            return diff_tab(false, request);
        };
        // Has to come before the window is opened, because the Workspace built inside the callback
        // depends on these services.
        app.set_global(std::move(services));
        window = &app.open_test_window(setup.size, [&](framework::Window& w, framework::App& a) {
            workspace = a.new_entity<Workspace>([&](WorkspaceCx& cx) {
                // The order of these checks is the precedence: with a trust scope and snapshots
                // both set, the scope's constructor receives both.
                if (setup.trust)
                    return Workspace::with_recovery_scope(setup.root, setup.snapshots, *setup.trust, w, cx);
                if (setup.snapshots || setup.untrusted)
                    return Workspace::with_recovery(setup.root, setup.snapshots, setup.untrusted, w, cx);
                return Workspace::create(setup.root, w, cx);
            });
            return framework::AnyView(*workspace);
        });
        // Lets the first frame and the queued work finish, so the calls made on start-up are in
        // the log when the constructor returns.
        app.run_until_parked();
    }

    // Refers to the live entity and needs the workspace handle, so it must not be called after
    // drop_window.
    const Workspace& state() const { return workspace->read(app); }
    template <class F>
    decltype(auto) with(F f)
    {
        // Kept as a callable so that its result type can be examined before it runs; the update
        // then happens once, in the branch that fits.
        auto result = [&]() -> decltype(auto) {
            return workspace->update(app, [&](Workspace& w, WorkspaceCx& cx) -> decltype(auto) { return f(w, cx); });
        };
        if constexpr (std::is_void_v<decltype(result())>) {
            result();
            app.run_until_parked();
        } else {
            // Copied before the app runs on, because a reference returned by the callback could
            // point into state that the pending work changes.
            auto value = result();
            app.run_until_parked();
            return value;
        }
    }
    // Goes through the window's dispatch instead of calling the Workspace, so the routing of
    // actions is tested along with their effect.
    void act(const framework::Action& action)
    {
        window->dispatch_action(action);
        app.run_until_parked();
    }

    // Panes in layout order.
    std::vector<framework::Entity<Pane>> panes() const { return state().center().panes(); }
    // The list is read anew on each call, so an index follows the current layout. An index past
    // the end throws, which fails the test instead of reading beyond the list.
    framework::Entity<Pane> pane(std::size_t index) const { return panes().at(index); }
    std::size_t index_of(const framework::Entity<Pane>& pane) const
    {
        // A pane that is no longer in the layout gives the number of panes, an index that none of
        // them has.
        const auto all = panes();
        return static_cast<std::size_t>(std::find(all.begin(), all.end(), pane) - all.begin());
    }
    std::size_t active() const { return index_of(state().active_pane()); }

    // The name serves three times: as the file in the temporary folder, as the source of the
    // language, and in the owner string, "owner-A" for "A".
    framework::Entity<editor::Editor> file_editor(const std::string& name, std::string_view text = "text\n")
    {
        auto buffer = text::Buffer::from_file(dir.write(name, text));
        return open_editor(app, *window, std::move(*buffer), syntax::language_for_path(name), "owner-" + name);
    }
    pane::ItemView editor_tab(const std::string& name)
    {
        return pane::ItemView::create(pane::Item::editor(file_editor(name)));
    }
    pane::ItemView diff_tab(bool file_list, std::optional<forge::Request> request = std::nullopt)
    {
        auto focus = window->focus_handle();
        auto view = app.new_entity<TestDiff>([&](auto&) { return TestDiff{focus, file_list, request}; });
        return pane::ItemView::create(
            pane::Item::content(pane::ItemKind::DiffView, std::make_shared<TestDiffTab>(std::move(view))));
    }
    void add(std::size_t pane_index, pane::ItemView view, pane::Focus focus = pane::Focus::Yes)
    {
        pane(pane_index).update(app, [&](Pane& p, Pane::Cx& cx) { p.add_item(std::move(view), focus, cx); });
        app.run_until_parked();
    }
    // Tabs named by the letters over files, the last one active.
    void fill(std::size_t pane_index, std::string_view names)
    {
        // Each tab is added and settled before the next. As a new tab lands after the active one
        // and becomes active, "AB" in an empty pane gives "A B*".
        for (const char name : names)
            add(pane_index, editor_tab(std::string(1, name)));
    }
    // "A B* C": titles in tab order, the active one starred.
    std::string tabs(std::size_t pane_index) const
    {
        // An empty pane gives an empty string, so a window with one empty pane has the layout
        // {""}, not an empty list.
        const auto& p = pane(pane_index).read(app);
        std::string out;
        for (std::size_t i = 0; i < p.items().size(); ++i)
            out += (i ? " " : "") + p.items()[i].item.title(app) + (i == p.active() ? "*" : "");
        return out;
    }
    std::vector<std::string> layout() const
    {
        std::vector<std::string> out;
        for (std::size_t i = 0; i < panes().size(); ++i)
            out.push_back(tabs(i));
        return out;
    }
    // Splits the active pane `count` times to the right.
    void split_right(std::size_t count)
    {
        // The new pane becomes the active one, so the next round splits that one: a count of 2
        // turns one pane into three in a row, the last active.
        for (std::size_t i = 0; i < count; ++i)
            with([](Workspace& w, WorkspaceCx& cx) { w.split(w.active_pane(), SplitDirection::Right, cx); });
    }
    std::vector<std::string> toast_texts() const
    {
        std::vector<std::string> out;
        for (const auto& toast : state().toasts())
            out.push_back(toast.text);
        return out;
    }
    // Closes the window and lets it go, so that nothing but the log outlives it.
    void drop_window()
    {
        // The window is closed first, then the handle held here is dropped, since it would keep
        // the Workspace alive. The last run lets the app finish what the release set off.
        app.close_window(window->id());
        workspace.reset();
        app.run_until_parked();
    }

    // Declared first so that it is destroyed last: the files and the record are still there while
    // the app and its editors are torn down.
    orv::test::TempDir dir;
    std::shared_ptr<Record> record;
    framework::TestApp app;
    // Null until the constructor has opened the window, and not to be used once drop_window has
    // closed it.
    framework::Window* window = nullptr;
    // Filled inside the window's build callback and emptied by drop_window.
    std::optional<framework::Entity<Workspace>> workspace;
};

}  // namespace orv::workspace::test
