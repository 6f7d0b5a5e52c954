/*
 * Opens a real Workspace in a test app whose services hand out fakes, and offers helpers to add
 * tabs and drive it. GitWindow creates one GitRecord and shares it with the integrations and the
 * sidebar tree, while each view made by add_view gets its own ViewLog. The workspace calls a fake,
 * the fake writes a short text to its log or changes what it answers next, and the test reads the
 * log. The services must be set before the window opens, because the workspace is built during
 * that call. Helpers that change the workspace or add tabs run the app until it is parked, so
 * queued work has run when they return.
 */
#pragma once
// A test window whose Workspace runs its own repository code: integrations that leave the git
// rows to the window (refresh, trust, gutters) and record the toggles they are asked for, a
// sidebar tree that keeps the status map it is given, and fake request lists, diff views,
// worktree tabs and previews that record what the window tells them.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "workspace/git_views.h"
#include "workspace/pane_host.h"
#include "workspace/workspace.h"

namespace orv::workspace::test {

struct GitRecord {
    std::vector<std::string> toggles;  // "toggle N" per toggle asked for
    std::vector<std::string> opened_requests;
    // One entry for each map handed to the tree, oldest first, so the last is the current one.
    std::vector<GitStatusMap> status_maps;
    int reloads = 0;  // reload_open_files asked for
};

// The empty overrides keep snapshots, the index, file watching and previews out of these tests.
// Whatever is not overridden runs as Integrations defines it, for example schedule_gutter_refresh,
// which GitWindow::type calls.
class GitRowsIntegrations final : public Integrations {
public:
    explicit GitRowsIntegrations(std::shared_ptr<GitRecord> record) : m_record(std::move(record)) {}

    Result<std::vector<recovery::Snapshot>> load_snapshots(const std::optional<std::filesystem::path>&) override
    {
        return {};
    }
    void restore_pending(Workspace&, framework::Window&, WorkspaceCx&) override {}
    std::optional<Result<void>> flush_snapshots(Workspace&, WorkspaceCx&) override { return std::nullopt; }
    void rebuild_index(Workspace&, WorkspaceCx&) override {}
    void reset_index(Workspace&, WorkspaceCx&) override {}
    void update_project_views(Workspace&, WorkspaceCx&) override {}
    void clear_repository(Workspace&, WorkspaceCx&) override {}
    std::optional<std::filesystem::path> repository_root() const override { return std::nullopt; }
    void reload_open_files(Workspace&, WorkspaceCx&) override { ++m_record->reloads; }
    void refresh_worktrees(const pane::Item&, const std::filesystem::path&, WorkspaceCx&) override {}
    void start_fs_watcher(Workspace&, WorkspaceCx&) override {}
    void drop_fs_watcher(Workspace&, WorkspaceCx&) override {}
    void reconcile_file_watches(Workspace&, WorkspaceCx&) override {}
    std::vector<std::filesystem::path> loading_changes(Workspace&) override { return {}; }
    void watch_editor(Workspace&, const framework::Entity<editor::Editor>&, WorkspaceCx&) override {}
    void mark_active_looked_at(Workspace&, WorkspaceCx&) override {}
    void reload_config(Workspace&, framework::Window&, WorkspaceCx&) override {}
    void toggle(Toggle which, Workspace&, framework::Window&, WorkspaceCx&) override
    {
        // Uses the enumerator's number, so reordering Toggle changes the texts that tests compare.
        m_record->toggles.push_back("toggle " + std::to_string(static_cast<int>(which)));
    }
    void open_preview_for(Workspace&, const framework::Entity<editor::Editor>&, framework::Window&,
                          WorkspaceCx&) override
    {
    }
    void enter_reading_view(Workspace&, const framework::Entity<editor::Editor>&, framework::Window&,
                            WorkspaceCx&) override
    {
    }

private:
    std::shared_ptr<GitRecord> m_record;
};

// Just enough of a view to give the tree an entity that can be rendered and take focus.
struct StatusTreeView {
    framework::FocusHandle focus;
    framework::Div render(framework::Window&, framework::Context<StatusTreeView>&) const
    {
        return framework::div().id("file-tree").size_full().track_focus(focus);
    }
};

// The methods are const because the window holds the tree through a pointer to const; what they
// learn goes into the shared record instead.
class StatusTree final : public SidebarTree {
public:
    StatusTree(framework::Entity<StatusTreeView> view, std::shared_ptr<GitRecord> record)
        : m_view(std::move(view)), m_record(std::move(record))
    {
    }
    framework::EntityId entity_id() const override { return m_view.id(); }
    framework::FocusHandle focus_handle(const framework::App& app) const override { return m_view.read(app).focus; }
    framework::AnyElement render() const override
    {
        return std::make_unique<framework::ViewElement>(framework::AnyView(m_view));
    }
    void set_root(const std::optional<std::filesystem::path>&, framework::AppContext&) const override {}
    framework::Subscription on_event(std::function<void(const FileTreeEvent&, framework::App&)>,
                                     framework::AppContext&) const override
    {
        // The handler is dropped and the subscription is empty, so this tree never reports an
        // event to the window.
        return {};
    }
    void set_git_status(GitStatusMap map, framework::AppContext&) const override
    {
        // Appended rather than replaced, so a test can count the updates as well as look at the
        // latest.
        m_record->status_maps.push_back(std::move(map));
    }

private:
    framework::Entity<StatusTreeView> m_view;
    std::shared_ptr<GitRecord> m_record;
};

// What a fake git view was told, in order.
struct ViewLog {
    // This field, trusted, local and source are also what the view answers when asked. A test sets
    // them through add_view, and the setters of the fakes overwrite some of them later.
    std::optional<std::filesystem::path> repository;
    bool trusted = false;
    // No fake changes this; it stays as the test set it and decides what local_review answers.
    bool local = true;
    std::vector<std::string> calls;
    // What a diff view shows of the window's own sources; none for any other source.
    std::optional<LocalDiffSource> source;
};

// A tab content over a test view that also answers one of the repository interfaces.
class FakeContent : public pane::ItemContent {
public:
    FakeContent(framework::Entity<TestView> view, std::shared_ptr<ViewLog> log)
        : view(std::move(view)), log(std::move(log))
    {
    }
    framework::EntityId entity_id() const override { return view.id(); }
    pane::ItemFacts facts(const framework::App& app) const override { return view.read(app).facts; }
    framework::FocusHandle focus_handle(const framework::App& app) const override { return view.read(app).focus; }
    framework::AnyElement render() const override
    {
        return std::make_unique<framework::ViewElement>(framework::AnyView(view));
    }
    framework::Entity<TestView> view;
    // Const methods can write to the log because only the pointer is const in them, not what it
    // points to. The test holds the same log.
    std::shared_ptr<ViewLog> log;
};

// Inherits the constructor from FakeContent, as the other fakes do, so that add_view can build
// each of them from a view and a log.
class FakeRequestList final : public FakeContent, public RepositoryRequestList {
public:
    using FakeContent::FakeContent;
    std::optional<std::filesystem::path> repository(const framework::App&) const override { return log->repository; }
    bool trusted(const framework::App&) const override { return log->trusted; }
    void set_trusted(bool trusted, bool drop_rows, framework::AppContext&) const override
    {
        log->trusted = trusted;
        // Both arguments end up in one entry: set_trusted(false, true) is listed as "untrusted
        // dropped".
        log->calls.push_back(std::string(trusted ? "trusted" : "untrusted") + (drop_rows ? " dropped" : ""));
    }
    void refresh(framework::AppContext&) const override { log->calls.push_back("refresh"); }
    // Changes repository and trust together and lists them as one call. Without a root and without
    // trust the entry reads "rebind none untrusted".
    void rebind(std::optional<std::filesystem::path> root, bool trusted, framework::AppContext&) const override
    {
        log->repository = root;
        log->trusted = trusted;
        log->calls.push_back("rebind " + (root ? root->string() : std::string("none")) +
                             (trusted ? " trusted" : " untrusted"));
    }
};

class FakeDiffView final : public FakeContent, public RepositoryDiffView {
public:
    using FakeContent::FakeContent;
    std::optional<std::filesystem::path> repository_root(const framework::App&) const override
    {
        return log->repository;
    }
    bool trusted(const framework::App&) const override { return log->trusted; }
    bool local_review(const framework::App&) const override { return log->local; }
    void set_trusted(bool trusted, framework::AppContext&) const override
    {
        log->trusted = trusted;
        log->calls.push_back(trusted ? "trusted" : "untrusted");
    }
    void refresh(framework::AppContext&) const override { log->calls.push_back("refresh"); }
    void drop_load(framework::AppContext&) const override { log->calls.push_back("drop_load"); }
    // An empty source equals no value, so this is false for each source until one has been set.
    bool shows(LocalDiffSource source, const framework::App&) const override { return log->source == source; }
    void set_local_source(LocalDiffSource source, framework::AppContext&) const override
    {
        // Stored so that shows answers true for the new source from now on.
        log->source = source;
        log->calls.push_back(source == LocalDiffSource::Unstaged ? "set_source unstaged" : "set_source baseline");
    }
};

class FakePreview final : public FakeContent, public RepositoryPreview {
public:
    using FakeContent::FakeContent;
    void set_trust(GitTrustScope scope, framework::AppContext&) const override
    {
        // The scope is reduced to whether trust was withdrawn; its other contents are not
        // recorded.
        log->trusted = !scope.withdrawn;
        log->calls.push_back(scope.withdrawn ? "set_trust withdrawn" : "set_trust");
    }
    void repository_changed(framework::AppContext&) const override { log->calls.push_back("repository_changed"); }
    void resolve_tasks(bool refresh, framework::AppContext&) const override
    {
        log->calls.push_back(refresh ? "resolve_tasks refresh" : "resolve_tasks");
    }
};

class FakeWorktrees final : public FakeContent, public RepositoryWorktrees {
public:
    using FakeContent::FakeContent;
    // The interface returns a plain path, so a missing repository is answered with an empty one.
    std::filesystem::path repository(const framework::App&) const override { return log->repository.value_or(""); }
    void set_trusted(bool trusted, framework::AppContext&) const override
    {
        log->trusted = trusted;
        log->calls.push_back(trusted ? "trusted" : "untrusted");
    }
    void refresh(framework::AppContext&) const override { log->calls.push_back("refresh"); }
};

class GitWindow {
public:
    explicit GitWindow(std::optional<std::filesystem::path> root, GitTrustScope trust, config::Config config = {})
    {
        install_app(app, std::move(config));
        WorkspaceServices services;
        // The lambda copies the shared pointer instead of capturing this, so the factory keeps the
        // record alive by itself. The file tree factory below does the same.
        services.integrations = [record = record] { return std::make_unique<GitRowsIntegrations>(record); };
        services.file_tree = [record = record](const std::optional<std::filesystem::path>&, framework::Window& window,
                                               framework::AppContext& cx) -> std::shared_ptr<const SidebarTree> {
            auto focus = window.focus_handle();
            return std::make_shared<StatusTree>(
                cx.new_entity<StatusTreeView>([&](auto&) { return StatusTreeView{focus}; }), record);
        };
        app.set_global(std::move(services));
        // The callback uses its own window argument, because the member stays null until
        // open_test_window returns. The workspace member is filled in here, before the view is
        // handed back.
        window = &app.open_test_window({1000, 600}, [&](framework::Window& w, framework::App& a) {
            workspace = a.new_entity<Workspace>([&](WorkspaceCx& cx) {
                return Workspace::with_recovery_scope(root, std::vector<recovery::Snapshot>{}, trust, w, cx);
            });
            return framework::AnyView(*workspace);
        });
        // Runs the work queued while opening, so a test begins with a settled window.
        app.run_until_parked();
    }

    const Workspace& state() const { return workspace->read(app); }
    template <class F>
    decltype(auto) with(F f)
    {
        // A void result cannot be kept in a variable while the app runs, so the two cases need
        // separate branches.
        if constexpr (std::is_void_v<decltype(f(std::declval<Workspace&>(), std::declval<WorkspaceCx&>()))>) {
            workspace->update(app, [&](Workspace& w, WorkspaceCx& cx) { f(w, cx); });
            app.run_until_parked();
        } else {
            // The result is taken before the queued work runs and is returned by value, even if f
            // returns a reference. To see the effects of that work, read the state again after the
            // call.
            auto value = workspace->update(app, [&](Workspace& w, WorkspaceCx& cx) { return f(w, cx); });
            app.run_until_parked();
            return value;
        }
    }
    void refresh()
    {
        with([](Workspace& w, WorkspaceCx& cx) { w.refresh_git(cx); });
    }

    // An editor tab over a file, in the active pane.
    framework::Entity<editor::Editor> open(const std::filesystem::path& path)
    {
        // The result is dereferenced below without a check, so the path must name a file that can
        // be loaded.
        auto buffer = text::Buffer::from_file(path);
        auto editor =
            open_editor(app, *window, std::move(*buffer), syntax::language_for_path(path), "owner-" + path.string());
        add(pane::Item::editor(editor));
        return editor;
    }
    framework::Entity<editor::Editor> untitled(std::string_view text)
    {
        // Built from the text alone, so there is no file behind this buffer.
        auto editor = open_editor(app, *window, text::Buffer(text), syntax::LanguageId::PlainText, "untitled");
        add(pane::Item::editor(editor));
        return editor;
    }
    // Inserts at the caret and tells the window, as its editor events do.
    void type(const framework::Entity<editor::Editor>& editor, std::string_view text)
    {
        editor.update(app, [&](editor::Editor& e, editor::Editor::Cx& cx) { e.insert(text, cx); });
        // These integrations do nothing in watch_editor, so the edit has to be reported by hand.
        with([&](Workspace& w, WorkspaceCx& cx) { w.integrations().schedule_gutter_refresh(w, editor, cx); });
    }
    // Content must be constructible from a TestView entity and a ViewLog, and kind is chosen
    // separately, so the caller has to pass a kind that fits. The returned log is the one the view
    // reads, so changing it later changes the view's answers.
    template <class Content>
    std::shared_ptr<ViewLog> add_view(pane::ItemKind kind, ViewLog initial = {})
    {
        auto log = std::make_shared<ViewLog>(std::move(initial));
        auto focus = window->focus_handle();
        auto view = app.new_entity<TestView>([&](auto&) { return TestView{"git-view", focus, {}}; });
        add(pane::Item::content(kind, std::make_shared<Content>(std::move(view), log)));
        return log;
    }
    void add(pane::Item item)
    {
        // The tab goes to whichever pane is active at the time and takes the focus, so each added
        // tab is placed after any earlier change of pane.
        state().active_pane().update(app, [&](Pane& p, Pane::Cx& cx) {
            p.add_item(pane::ItemView::create(std::move(item)), pane::Focus::Yes, cx);
        });
        app.run_until_parked();
    }
    GitTrustScope trust() const { return state().trust_scope(); }

    // Declared first because the constructor copies it into the services. Members are destroyed in
    // reverse order, so the workspace handle goes before the app and this pointer goes last.
    std::shared_ptr<GitRecord> record = std::make_shared<GitRecord>();
    framework::TestApp app;
    framework::Window* window = nullptr;
    std::optional<framework::Entity<Workspace>> workspace;
};

}  // namespace orv::workspace::test
