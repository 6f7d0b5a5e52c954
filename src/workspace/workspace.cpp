/*
 * Runs the workspace of one window: it builds the panes, the sidebar tree, the status bar and the
 * integrations, and turns actions and child events into changes of them. A pane is known in two
 * places, the split tree m_center for the layout and m_panes for its event subscription, and code
 * that adds or removes a pane has to update both. State changes end in a notify; render then
 * carries out the deferred requests, builds the elements anew and registers the actions. Callbacks
 * that may outlive the workspace hold it weakly and do nothing once it is gone.
 */
#include "workspace/workspace.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include "actions.h"
#include "base/log.h"
#include "base/utf8_text.h"
#include "settings.h"
#include "ui/icons.h"
#include "workspace/debug_dump.h"
#include "workspace/loading/loading.h"
#include "workspace/normalize.h"
#include "workspace/pane/tab_bar.h"
#include "workspace/window_actions.h"
#include "workspace/wiring.h"

namespace orv::workspace {

namespace fw = orv::framework;
namespace act = orv::actions;

namespace {

constexpr auto repository_poll_interval = std::chrono::seconds(5);
// The two width limits hold while the sidebar's edge is dragged; render clamps the pointer's
// position to them.
constexpr float min_sidebar_width = 140;
constexpr float max_sidebar_width = 600;
constexpr float title_bar_height = 34;
// Corner radii are given in pixels while paddings take rems: 0.375 * 16 gives the 6 px corners of
// the root chip.
constexpr float rem_px = 16;

// The fields are the trusted root, whether trust is withdrawn, and whether it is exact. Without a
// folder the scope keeps its default values.
GitTrustScope default_scope(const std::optional<std::filesystem::path>& root)
{
    if (!root)
        return {};
    return {normalize(*root), false, false};
}

// The services may be absent, or present without a factory for integrations; either way the window
// gets the standalone ones.
std::unique_ptr<Integrations> make_integrations(const fw::AppContext& cx)
{
    if (const auto* services = cx.try_global<WorkspaceServices>(); services && services->integrations)
        return services->integrations();
    return std::make_unique<StandaloneIntegrations>();
}

// Null when no services are installed. Callers test the pointer and then the one factory they
// want, since each factory may be missing by itself.
const WorkspaceServices* services_of(const fw::AppContext& cx) { return cx.try_global<WorkspaceServices>(); }

// A panel that stands in for the tree until one is installed: nothing to show, but it takes focus.
struct EmptyTree {
    fw::FocusHandle focus;
    fw::Div render(fw::Window&, fw::Context<EmptyTree>&) const
    {
        // The div tracks the handle that focus_sidebar focuses, so that the focus has an element
        // to rest on.
        return fw::div().id("file-tree").size_full().track_focus(focus);
    }
};

// Adapts EmptyTree to the interface the window expects of a tree. A change of root is ignored, and
// since there are no events to report, the subscription returned is an empty one.
class EmptySidebarTree final : public SidebarTree {
public:
    explicit EmptySidebarTree(fw::Entity<EmptyTree> view) : m_view(std::move(view)) {}
    fw::EntityId entity_id() const override { return m_view.id(); }
    fw::FocusHandle focus_handle(const fw::App& app) const override { return m_view.read(app).focus; }
    fw::AnyElement render() const override { return std::make_unique<fw::ViewElement>(fw::AnyView(m_view)); }
    void set_root(const std::optional<std::filesystem::path>&, fw::AppContext&) const override {}
    fw::Subscription on_event(std::function<void(const FileTreeEvent&, fw::App&)>, fw::AppContext&) const override
    {
        return {};
    }

private:
    fw::Entity<EmptyTree> m_view;
};

}  // namespace

std::shared_ptr<const SidebarTree> empty_sidebar_tree(fw::Window& window, fw::AppContext& cx)
{
    auto focus = window.focus_handle();
    return std::make_shared<EmptySidebarTree>(cx.new_entity<EmptyTree>([&](auto&) { return EmptyTree{focus}; }));
}

// The kind is checked before the cast, and a diff item whose content is of another type still
// gives null. The pointer is borrowed from the item and must not be kept past it.
const DiffTab* as_diff_tab(const pane::Item& item)
{
    if (item.kind() != pane::ItemKind::DiffView)
        return nullptr;
    return dynamic_cast<const DiffTab*>(item.view_content());
}

// The remote is left out on purpose of the comparison: the same host, repository, number and kind
// name one request, however its remote address is written.
bool same_request(const forge::Request& a, const forge::Request& b)
{
    return a.number == b.number && a.kind == b.kind && a.host == b.host && a.repo == b.repo;
}

// ---- construction ----

Workspace Workspace::create(std::optional<std::filesystem::path> root, fw::Window& window, Cx& cx)
{
    // The scope is computed before `root` is moved from in the call below.
    auto scope = default_scope(root);
    return with_recovery_scope(std::move(root), std::nullopt, std::move(scope), window, cx);
}

Workspace Workspace::with_recovery(std::optional<std::filesystem::path> root,
                                   std::optional<std::vector<recovery::Snapshot>> snapshots, bool untrusted,
                                   fw::Window& window, Cx& cx)
{
    // An untrusted window starts with no trusted root and with trust withdrawn, even when a folder
    // is given.
    auto scope = untrusted ? GitTrustScope{std::nullopt, true, false} : default_scope(root);
    return with_recovery_scope(std::move(root), std::move(snapshots), std::move(scope), window, cx);
}

Workspace Workspace::with_recovery_scope(std::optional<std::filesystem::path> root,
                                         std::optional<std::vector<recovery::Snapshot>> snapshots, GitTrustScope trust,
                                         fw::Window& window, Cx& cx)
{
    auto integrations = make_integrations(cx);
    // The snapshots to reopen come before anything else claims them.
    auto pending =
        snapshots ? Result<std::vector<recovery::Snapshot>>(std::move(*snapshots)) : integrations->load_snapshots(root);
    // The first pane is made before the workspace exists. That works because make_pane stores just
    // a weak handle to the workspace, which is looked up when the pane asks.
    Workspace workspace(std::move(root), std::move(trust), make_pane(window, cx), window, cx);
    // The constructor does not set the integrations, so they go in before the calls below that
    // reach through them.
    workspace.m_integrations = std::move(integrations);
    // This only takes the snapshots in, or the error of loading them; restore_pending in the task
    // below reopens them.
    workspace.take_loaded_snapshots(std::move(pending), cx);

    // The first pane's events.
    workspace.subscribe_pane(workspace.m_active_pane, cx);
    // The tree's requests wait for the next frame, which has the window.
    workspace.m_tree_subscription = workspace.m_file_tree->on_event(
        [self = cx.weak_entity()](const FileTreeEvent& event, fw::App& app) {
            self.update(app, [&](Workspace& state, Cx& inner) { state.on_tree_event(event, inner); });
        },
        cx);
    // The project's index, repository state and disk watch start filling in the background.
    workspace.m_integrations->rebuild_index(workspace, cx);
    workspace.m_integrations->refresh_git(workspace, cx);
    // The poll waits a full interval before its first refresh, so the refresh just above is what
    // fills in the repository state at the start.
    workspace.start_repository_poll(cx);
    workspace.m_integrations->start_fs_watcher(workspace, cx);
    // Snapshots reopen once the window shows this workspace.
    cx.spawn([self = cx.weak_entity(), id = window.id()](fw::App& app) {
          // The window is looked up by its id because it may have closed before this task runs.
          auto* shown = app.window(id);
          if (!shown)
              return;
          self.update(app, [&](Workspace& state, Cx& inner) {
              state.m_integrations->restore_pending(state, *shown, inner);
              // A new window takes keys at once, so that its actions work before anything is clicked.
              if (!shown->focused())
                  state.focus_editor(*shown, inner);
          });
      }).detach();
    // The status bar's buttons act on the window.
    workspace.m_status_bar_subscription =
        cx.subscribe(workspace.m_status_bar, [](Workspace& state, const status_bar::StatusBarEvent& event, Cx& inner) {
            state.on_status_bar_event(event, inner);
        });
    // A focused view that leaves the window (its tab or pane closed, the sidebar hidden) would
    // otherwise take every key with it until a click.
    window.set_focus_fallback([self = cx.weak_entity()](fw::Window& shown, fw::App& app) {
        self.update(app, [&](Workspace& state, Cx& inner) { state.refocus(shown, inner); });
    });
    // The close button asks the same question as workspace::CloseWindow.
    window.set_should_close([self = cx.weak_entity(), &app = cx.app()] {
        const auto answer = self.update(app, [](Workspace& state, Cx& inner) { return state.should_close(inner); });
        // Without a workspace there is no answer and nothing left to ask about, so the window may
        // close.
        return answer.value_or(true);
    });
    return workspace;
}

// `first` is copied into m_center and then moved into m_active_pane. Members are initialised in
// the order of their declaration, so m_center has to stay declared before m_active_pane.
Workspace::Workspace(std::optional<std::filesystem::path> root, GitTrustScope trust, fw::Entity<Pane> first,
                     fw::Window& window, Cx& cx)
    : m_window(window.id()), m_center(split::Member::pane(first)), m_active_pane(std::move(first)),
      m_root(std::move(root)), m_git_side(std::move(trust))
{
    // The sidebar starts as the settings lay it out.
    const auto& config = cx.global<settings::Settings>().config();
    m_sidebar_width = config.sidebar_width;
    m_sidebar_visible = config.show_sidebar;
    m_index.built_at = cx.app().dispatcher().now();
    // The views every window has, whatever it shows.
    m_status_bar = cx.new_entity<StatusBar>([](auto&) { return StatusBar{}; });
    const auto* services = services_of(cx);
    // A missing factory and a factory that returns null both end in the empty tree, so m_file_tree
    // can be used elsewhere without a null check. The root is read from m_root, as the parameter
    // has been moved from.
    m_file_tree = services && services->file_tree ? services->file_tree(m_root, window, cx) : nullptr;
    if (!m_file_tree)
        m_file_tree = empty_sidebar_tree(window, cx);
    // The window's own focus, and the in-window menu bar where the desktop has none.
    m_focus_handle = window.focus_handle();
    // Without a platform object the desktop counts as having no menu bar, and the window draws its
    // own.
    const bool global_menus = cx.app().platform() && cx.app().platform()->has_global_menu_bar();
    if (services && services->menus && !global_menus)
        m_menu_bar = menu_bar::MenuBar(services->menus(cx.app()), window.focus_handle());
}

// Refreshes the menus of a bar that is already there. An empty bar stays empty, so a window on a
// desktop with a global menu bar does not gain a second one here.
void Workspace::rebuild_menu_bar(Cx& cx)
{
    const auto* services = services_of(cx);
    auto* window = cx.app().window(m_window);
    if (m_menu_bar.menus().empty() || !services || !services->menus || !window)
        return;
    m_menu_bar.set_menus(services->menus(cx.app()), *window);
    cx.notify();
}

// Gives the menu bar a way to change itself from event handlers: the change runs inside an update
// of the workspace, and the window is redrawn only if the change returns true.
menu_bar::MenuBar::Update Workspace::menu_bar_update(Cx& cx) const
{
    return [self = cx.weak_entity()](const menu_bar::MenuBar::Change& change, fw::Window& window, fw::App& app) {
        self.update(app, [&](Workspace& state, Cx& inner) {
            if (change(state.m_menu_bar, window))
                inner.notify();
        });
    };
}

// Creates a pane but puts it neither in the layout nor in m_panes; the caller has to do both, the
// second through subscribe_pane.
fw::Entity<Pane> Workspace::make_pane(fw::Window& window, Cx& cx)
{
    auto pane = cx.new_entity<Pane>([&](auto&) { return Pane(window); });
    pane.update(cx, [self = cx.weak_entity()](Pane& state, auto&) {
        // Lets a pane ask whether another pane also holds an editor of the same recovery owner.
        // The asking pane is skipped, and the answer is false once the workspace is gone.
        state.set_owner_open_elsewhere([self](std::string_view owner, fw::EntityId asking, const fw::App& app) {
            const auto workspace = self.upgrade();
            if (!workspace)
                return false;
            // The search goes through m_panes, so a pane that was not subscribed, or was
            // forgotten, is not counted.
            for (const auto& entry : workspace->read(app).m_panes) {
                if (entry.pane.id() != asking && entry.pane.read(app).holds_owner(owner, std::nullopt, app))
                    return true;
            }
            return false;
        });
    });
    return pane;
}

void Workspace::subscribe_pane(fw::Entity<Pane> pane, Cx& cx)
{
    // The id is taken before the handle is moved into the list. Events carry the id, and
    // on_pane_event looks the pane up again, so an event of a forgotten pane is ignored.
    const auto id = pane.id();
    auto subscription = cx.subscribe(pane, [id](Workspace& state, const pane::PaneEvent& event, Cx& inner) {
        state.on_pane_event(id, event, inner);
    });
    m_panes.push_back({std::move(pane), std::move(subscription)});
}

void Workspace::start_repository_poll(Cx& cx)
{
    // A local struct gives the step a name, so that it can start the next wait by calling itself.
    struct Poll {
        static void next(fw::WeakEntity<Workspace> self, fw::App& app)
        {
            app.timer(repository_poll_interval)
                .then(app,
                      [self](fw::App& inner_app) {
                          // The update reports whether the workspace still exists; once it does
                          // not, no further timer is set and the poll ends. The next wait starts
                          // after the refresh call has returned.
                          const bool live = self.update(inner_app, [](Workspace& state, Cx& inner) {
                              state.m_integrations->refresh_git(state, inner);
                          });
                          if (live)
                              next(self, inner_app);
                      })
                .detach();
        }
    };
    Poll::next(cx.weak_entity(), cx.app());
}

// Null once the window is closed, which is why the callers below check it before use.
fw::Window* Workspace::window(const Cx& cx) const { return cx.app().window(m_window); }

// ---- root switch and closing ----

void Workspace::set_project_root_with_trust_scope(std::filesystem::path root, bool withdrawn,
                                                  std::optional<std::filesystem::path> trust_root, bool exact, Cx& cx)
{
    // The trust for the new root is in place before the snapshots, index and repository state are
    // asked for, so those steps do not run under the old scope.
    m_git_side.set_trust({std::move(trust_root), withdrawn, exact});
    m_integrations->sync_trust(*this, cx);
    // Earlier pending snapshots stay: they belong to the old root and are not restored yet.
    take_loaded_snapshots(m_integrations->load_snapshots(root), cx);
    // Moved only now, since load_snapshots above still needed `root`; the steps below read m_root.
    m_root = std::move(root);
    // What was known of the old root is cleared here and in the next steps, before the rebuild and
    // refresh further down start filling in the new one.
    m_integrations->reset_index(*this, cx);
    m_integrations->update_project_views(*this, cx);
    m_integrations->clear_repository(*this, cx);
    for (const auto& pane : m_center.panes()) {
        for (const auto& tab : pane.read(cx).items()) {
            // Worktree tabs sit in the panes and not in the sidebar, so they are found by going
            // through the layout and given the new root one by one.
            if (tab.item.kind() == pane::ItemKind::Worktrees)
                m_integrations->refresh_worktrees(tab.item, *m_root, cx);
        }
    }
    m_file_tree->set_root(m_root, cx);
    m_integrations->rebuild_index(*this, cx);
    m_integrations->refresh_git(*this, cx);
    // The watcher of the old root has to go before the one for the new root is started.
    m_integrations->drop_fs_watcher(*this, cx);
    m_integrations->start_fs_watcher(*this, cx);
    cx.notify();
}

bool Workspace::is_dirty(const fw::App& app) const
{
    // Panes hidden behind a zoomed one are still part of the layout, so their unsaved tabs count
    // as well.
    for (const auto& pane : m_center.panes()) {
        for (const auto& tab : pane.read(app).items()) {
            if (tab.item.is_dirty(app))
                return true;
        }
    }
    return false;
}

// Decides whether the window may go. With hot exit on, unsaved text is written to recovery
// snapshots and the window closes without a question; with it off, or when the flush gives no
// result, the user is told to save first. A failed flush keeps the window open, because closing
// would lose the text.
bool Workspace::may_close(Cx& cx)
{
    if (!is_dirty(cx.app()))
        return true;
    const bool hot_exit = cx.global<settings::Settings>().config().hot_exit;
    const auto flushed = hot_exit ? m_integrations->flush_snapshots(*this, cx) : std::nullopt;
    if (!flushed) {
        toast("Unsaved changes; save or close them first", true, cx);
        return false;
    }
    // The test above asked whether a flush took place at all; this one asks whether it succeeded.
    if (!*flushed) {
        const auto& message = flushed->error().message;
        log::target("orv::workspace").error("Could not save recovery data before closing: {}", message);
        toast(fmt::format("Could not save recovery data: {}. Save your changes before closing.", message), true, cx);
        return false;
    }
    return true;
}

void Workspace::set_trust_scope(GitTrustScope trust, Cx& cx)
{
    m_git_side.set_trust(std::move(trust));
    m_integrations->sync_trust(*this, cx);
    cx.notify();
}

void Workspace::close_window(fw::Window& window, Cx& cx)
{
    if (may_close(cx))
        cx.app().close_window(window.id());
}

bool Workspace::should_close(Cx& cx) { return may_close(cx); }

// ---- focus, sidebar, zoom and theme ----

void Workspace::focus_editor(fw::Window&, Cx& cx)
{
    m_active_pane.update(cx, [](Pane& pane, Pane::Cx& pane_cx) { pane.focus_active(pane_cx); });
}

// Null when the active pane is empty or shows another kind of tab. The pointer belongs to the
// active item, so use it before the tabs change.
const DiffTab* Workspace::active_diff_tab(const fw::App& app) const
{
    const auto* active = m_active_pane.read(app).active_item();
    return active ? as_diff_tab(active->item) : nullptr;
}

void Workspace::focus_sidebar(fw::Window& window, Cx& cx)
{
    // The sidebar is not drawn while the diff's own file list is shown, as
    // repository_sidebar_visible decides. Without hiding the list first, the focus would go to a
    // tree that is not on screen.
    if (const auto* diff = active_diff_tab(cx.app()); diff && diff->shows_file_list(cx.app()))
        diff->hide_file_list(cx);
    m_sidebar_visible = true;
    window.focus(m_file_tree->focus_handle(cx.app()));
    cx.notify();
}

// Toggles what the user sees, not just the flag. With a diff's file list shown and the flag
// already true, the first call swaps the list for the sidebar and the second hides the sidebar;
// flipping the flag at once would show no change on the first call.
void Workspace::toggle_sidebar_visibility(Cx& cx)
{
    const auto* diff = active_diff_tab(cx.app());
    if (diff && diff->shows_file_list(cx.app())) {
        // The view's own file list gives way to the sidebar.
        diff->hide_file_list(cx);
        m_sidebar_visible = true;
    } else {
        m_sidebar_visible = !m_sidebar_visible;
    }
    cx.notify();
}

// A diff's file list hides the sidebar without touching the flag, so the sidebar is back as soon
// as another tab is active.
bool Workspace::repository_sidebar_visible(const fw::App& app) const
{
    if (!m_sidebar_visible)
        return false;
    const auto* diff = active_diff_tab(app);
    return !(diff && diff->shows_file_list(app));
}

void Workspace::zoom(ZoomMode mode, int delta, fw::Window& window, Cx& cx)
{
    auto& settings = cx.global<settings::Settings>();
    // The zoom is an offset kept in the shared settings: at 2, a delta of -1 leaves 1, and a reset
    // puts it to 0 whatever the delta.
    settings.set_zoom(mode == ZoomMode::Reset ? 0 : settings.zoom() + delta);
    // Read after the new zoom is set; the cast drops any fraction, so 13.5 would be shown as 13px.
    const auto size = static_cast<long>(settings.editor_text_size());
    // The settings are shared by the windows of the app, so all of them have to be redrawn and not
    // just this one.
    for (auto* shown : cx.app().windows())
        shown->refresh();
    window.refresh();
    toast(fmt::format("Editor font {}px", size), false, cx);
    cx.notify();
}

void Workspace::toggle_theme(Cx& cx)
{
    auto& settings = cx.global<settings::Settings>();
    // The current theme is judged by its appearance alone: any dark theme gives way to One Light
    // and any other to One Dark, so a different theme is not brought back by toggling twice.
    const bool dark = settings.theme()->appearance == theme::Appearance::Dark;
    auto next = dark ? theme::one_light() : theme::one_dark();
    settings.set_theme(std::make_shared<const theme::Theme>(std::move(next)));
    for (auto* shown : cx.app().windows())
        shown->refresh();
    cx.notify();
}

std::optional<fw::Entity<editor::Editor>> Workspace::active_editor(const fw::App& app) const
{
    const auto* active = m_active_pane.read(app).active_item();
    if (!active)
        return std::nullopt;
    return active->item.as_editor();
}

// Has to follow a change of the active pane or of its active tab. When that tab is not an editor
// the status bar is given none, so it does not keep showing the last one.
void Workspace::update_status_editor(Cx& cx)
{
    auto editor = active_editor(cx.app());
    m_status_bar.update(cx, [&](StatusBar& bar, StatusBar::Cx& bar_cx) { bar.set_editor(std::move(editor), bar_cx); });
}

// ---- panes ----

std::vector<fw::Entity<Pane>> Workspace::panes() const
{
    // The panes come in the order in which they were subscribed, which can differ from the order
    // of the split tree that the navigation below uses.
    std::vector<fw::Entity<Pane>> out;
    for (const auto& entry : m_panes)
        out.push_back(entry.pane);
    return out;
}

std::optional<fw::Entity<Pane>> Workspace::pane_by_id(fw::EntityId id) const
{
    for (const auto& entry : m_panes) {
        if (entry.pane.id() == id)
            return entry.pane;
    }
    return std::nullopt;
}

void Workspace::forget_pane(fw::EntityId id)
{
    // Erasing the entry also drops its subscription, so the pane's events no longer reach the
    // workspace.
    std::erase_if(m_panes, [&](const PaneEntry& entry) { return entry.pane.id() == id; });
    // The plan toggle reads the previous pane: it must never name a pane that is gone.
    if (m_previous_pane && m_previous_pane->id() == id)
        m_previous_pane.reset();
}

void Workspace::on_pane_event(fw::EntityId pane_id, const pane::PaneEvent& event, Cx& cx)
{
    // This is a copy of the handle, not a reference into m_panes: remove_pane below erases the
    // entry it came from.
    const auto pane = pane_by_id(pane_id);
    if (!pane)
        return;
    std::visit(
        [&](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, pane::event::Focused>) {
                set_active_pane(*pane, cx);
                m_integrations->reconcile_file_watches(*this, cx);
            } else if constexpr (std::is_same_v<E, pane::event::ItemsChanged>) {
                m_integrations->reconcile_file_watches(*this, cx);
            } else if constexpr (std::is_same_v<E, pane::event::Empty>) {
                // An emptied pane is removed only if another remains; the last one stays on screen
                // with no tabs.
                if (m_center.panes().size() >= 2)
                    remove_pane(*pane, cx);
            } else if constexpr (std::is_same_v<E, pane::event::Split>) {
                split(*pane, e.direction, cx);
            } else if constexpr (std::is_same_v<E, pane::event::ActiveItemChanged>) {
                // The status bar follows the active pane, so a change of tab in another pane
                // leaves it alone.
                if (*pane == m_active_pane)
                    update_status_editor(cx);
                m_integrations->mark_active_looked_at(*this, cx);
            } else if constexpr (std::is_same_v<E, pane::event::DirtyCloseWarning>) {
                // The warning is all that happens here. The wording depends on whether the text
                // was edited now or came back from a recovery snapshot.
                toast(e.unsaved ? fmt::format("{} has unsaved changes: close again to discard them, or save", e.title)
                                : fmt::format("{} has recovered changes: close again to discard them, or keep this tab",
                                              e.title),
                      true, cx);
            }
        },
        event);
    cx.notify();
}

void Workspace::set_active_pane(const fw::Entity<Pane>& pane, Cx& cx)
{
    // Without this return, activating the same pane twice would make it its own previous pane.
    if (pane == m_active_pane)
        return;
    m_previous_pane = m_active_pane;
    m_active_pane = pane;
    note_activation(cx);
    update_status_editor(cx);
    cx.notify();
}

// Remembers how many focus moves the window had counted when a pane was made active by command;
// pane_focused compares against this number.
void Workspace::note_activation(const Cx& cx)
{
    if (const auto* shown = window(cx))
        m_activation_focus_moves = shown->focus_moves();
}

void Workspace::pane_focused(const fw::Entity<Pane>& pane, Cx& cx)
{
    // A split from the palette gives the focus back to the old pane just before the new one is
    // made active; the news of that focus move must not undo the split.
    if (const auto* shown = window(cx); shown && shown->focus_moves() == m_activation_focus_moves)
        return;
    set_active_pane(pane, cx);
}

void Workspace::split(const fw::Entity<Pane>& pane, SplitDirection direction, Cx& cx)
{
    auto* shown = window(cx);
    if (!shown)
        return;
    auto added = make_pane(*shown, cx);
    // The layout may refuse the split. The new pane is subscribed after this test, so a refused
    // one is simply dropped and leaves no entry in m_panes.
    if (!m_center.split(pane, added, direction))
        return;
    subscribe_pane(added, cx);
    m_active_pane = added;
    note_activation(cx);
    update_status_editor(cx);
    cx.notify();
}

// Rearranges the window into a given number of panes, moving tabs rather than closing them. From
// four panes to two columns, the tabs of the third and fourth pane are added to the second. A grid
// has four panes whatever count is passed, and a count of 0 is raised to 1.
void Workspace::set_layout(LayoutKind kind, std::size_t count, Cx& cx)
{
    if (kind == LayoutKind::Grid)
        count = 4;
    count = std::max<std::size_t>(count, 1);
    auto kept = m_center.panes();
    if (kept.size() > count) {
        const auto last = kept[count - 1];
        for (std::size_t i = count; i < kept.size(); ++i) {
            auto taken = kept[i].update(cx, [](Pane& pane, auto&) { return pane.take_all(); });
            forget_pane(kept[i].id());
            // The moved tabs are added without taking the focus; which pane gets it is settled
            // once the new layout stands.
            last.update(cx, [&](Pane& pane, Pane::Cx& pane_cx) {
                for (auto& view : taken)
                    pane.add_item(std::move(view), pane::Focus::No, pane_cx);
            });
        }
        kept.resize(count);
    }
    auto* shown = window(cx);
    // New panes need the window. If it is gone the loop ends at once, and the layout is built from
    // the panes there are.
    while (kept.size() < count && shown) {
        auto added = make_pane(*shown, cx);
        subscribe_pane(added, cx);
        kept.push_back(std::move(added));
    }
    // The split tree is built anew from the kept panes, so any earlier nesting is given up.
    switch (kind) {
    case LayoutKind::Columns:
        m_center = split::Member::axis_of(split::Axis::Horizontal, kept);
        break;
    case LayoutKind::Rows:
        m_center = split::Member::axis_of(split::Axis::Vertical, kept);
        break;
    case LayoutKind::Grid:
        m_center = split::Member::grid(kept);
        break;
    }
    // The zoomed pane may be one of those just merged away, and a zoom would hide the layout that
    // was asked for.
    m_zoomed.reset();
    // When the active pane was merged away, the first kept one takes its place.
    if (std::find(kept.begin(), kept.end(), m_active_pane) == kept.end())
        m_active_pane = kept.front();
    note_activation(cx);
    m_active_pane.update(cx, [](Pane& pane, Pane::Cx& pane_cx) { pane.focus_active(pane_cx); });
    update_status_editor(cx);
    cx.notify();
}

// Closes the active pane, but refuses while one of its tabs has unsaved changes. The last pane is
// not removed: its tabs are closed and it stays empty.
void Workspace::close_pane(Cx& cx)
{
    // Copied because remove_pane puts another pane into m_active_pane.
    const auto pane = m_active_pane;
    const auto& items = pane.read(cx).items();
    if (std::any_of(items.begin(), items.end(),
                    [&](const pane::ItemView& view) { return view.item.is_dirty(cx.app()); })) {
        toast("Pane has unsaved changes", true, cx);
        return;
    }
    if (m_center.panes().size() == 1) {
        pane.update(cx, [](Pane& state, Pane::Cx& pane_cx) {
            // Closing index 0 moves the next tab into its place, so the loop goes on until the
            // list is empty. The tabs were found clean above.
            while (!state.items().empty())
                state.close_item(0, pane_cx);
        });
        return;
    }
    remove_pane(pane, cx);
    // By now m_active_pane is the pane that took over, and it is given the keys.
    m_active_pane.update(cx, [](Pane& state, Pane::Cx& pane_cx) { state.focus_active(pane_cx); });
}

void Workspace::reopen_closed(fw::Window& window, Cx& cx)
{
    // The path is taken off the active pane's own list of closed tabs, so calling this again goes
    // one tab further back.
    auto path = m_active_pane.update(cx, [](Pane& pane, auto&) { return pane.pop_closed(); });
    if (path)
        open_file_with(*path, std::nullopt, std::nullopt, window, cx);
}

fw::Entity<editor::Editor> Workspace::new_file(fw::Window& window, Cx& cx)
{
    auto item = file_editor(text::Buffer(""), std::nullopt, 0, window, cx);
    // The handle is copied out first, because the item is moved into the pane just below.
    auto editor = *item.as_editor();
    m_active_pane.update(cx, [&](Pane& pane, Pane::Cx& pane_cx) {
        pane.add_item(pane::ItemView::create(std::move(item)), pane::Focus::Yes, pane_cx);
    });
    update_status_editor(cx);
    cx.notify();
    return editor;
}

// Takes a pane out of the layout, m_panes and the zoom, and picks a new active pane if needed.
// Pass a handle of your own and not m_active_pane itself: `pane` is compared again after
// m_active_pane has been replaced. If the layout refuses the removal, nothing else changes.
void Workspace::remove_pane(const fw::Entity<Pane>& pane, Cx& cx)
{
    if (!m_center.remove(pane))
        return;
    forget_pane(pane.id());
    if (pane == m_active_pane) {
        // The first remaining pane takes over, not the one that was active before.
        m_active_pane = m_center.panes().front();
        note_activation(cx);
    }
    if (m_zoomed && *m_zoomed == pane)
        m_zoomed.reset();
    update_status_editor(cx);
    m_integrations->reconcile_file_watches(*this, cx);
    cx.notify();
}

void Workspace::activate_pane_offset(int offset, Cx& cx)
{
    const auto order = m_center.panes();
    if (order.size() < 2)
        return;
    const auto found = std::find(order.begin(), order.end(), m_active_pane);
    // An active pane that is not in the layout counts as the first one.
    const auto i = found == order.end() ? 0 : static_cast<long>(found - order.begin());
    const auto n = static_cast<long>(order.size());
    // In C++ the remainder of a negative number is negative, hence the added n. With three panes,
    // stepping by -1 from the first gives (-1 + 3) % 3 = 2, the last one. The values are signed so
    // that this works.
    const auto target = order[static_cast<std::size_t>(((i + offset) % n + n) % n)];
    target.update(cx, [](Pane& pane, Pane::Cx& pane_cx) { pane.focus_active(pane_cx); });
    set_active_pane(target, cx);
}

// Picks the nearest pane in the given direction from where the panes were last drawn, without
// regard to the nesting of the split tree.
void Workspace::activate_pane_in_direction(SplitDirection direction, Cx& cx)
{
    const auto* shown = window(cx);
    // A pane counts as drawn when the last frame showed it and it knows where.
    const auto drawn_bounds = [&](const fw::Entity<Pane>& pane) -> std::optional<fw::Bounds> {
        // Bounds of a pane that the last frame did not show, such as one behind a zoomed pane, say
        // nothing about the present layout.
        if (!shown || !shown->shows_view(pane.id()))
            return std::nullopt;
        return pane.read(cx).bounds();
    };
    const auto own = drawn_bounds(m_active_pane);
    // With no known position for the active pane there is no direction to go by, so this falls
    // back to the next pane in order.
    if (!own) {
        activate_pane_offset(+1, cx);
        return;
    }
    const auto centre = [](const fw::Bounds& b) {
        return fw::Point{b.origin.x + b.size.width / 2, b.origin.y + b.size.height / 2};
    };
    const auto c0 = centre(*own);
    // Two panes overlap or touch along an axis when their centres are no further apart on it than
    // the sum of their half sizes. The half sizes are therefore kept for the tests below.
    const auto h0 = fw::Size{own->size.width / 2, own->size.height / 2};
    std::optional<fw::Entity<Pane>> best;
    float best_distance = 0;
    for (const auto& pane : m_center.panes()) {
        if (pane == m_active_pane)
            continue;
        const auto bounds = drawn_bounds(pane);
        if (!bounds)
            continue;
        const auto c = centre(*bounds);
        const auto h = fw::Size{bounds->size.width / 2, bounds->size.height / 2};
        const float dx = c.x - c0.x;
        const float dy = c.y - c0.y;
        bool candidate = false;
        // With 400 by 300 panes in a grid, going right from the top left gives dx 400 and dy 0 for
        // the top right one. The bottom right one has dy 300, just within the 150 + 150 allowed,
        // so it is a candidate too, and distance decides. The margin of 1 keeps out panes whose
        // centres line up.
        switch (direction) {
        case SplitDirection::Left:
            candidate = dx < -1 && std::abs(dy) <= h0.height + h.height;
            break;
        case SplitDirection::Right:
            candidate = dx > 1 && std::abs(dy) <= h0.height + h.height;
            break;
        case SplitDirection::Up:
            candidate = dy < -1 && std::abs(dx) <= h0.width + h.width;
            break;
        case SplitDirection::Down:
            candidate = dy > 1 && std::abs(dx) <= h0.width + h.width;
            break;
        }
        if (!candidate)
            continue;
        // The square is enough for comparing. In the grid above it is 160000 for the pane beside
        // and 250000 for the diagonal one, so the pane beside wins; a tie keeps the one found
        // first.
        const float distance = dx * dx + dy * dy;
        if (!best || distance < best_distance) {
            best = pane;
            best_distance = distance;
        }
    }
    // With no pane on that side the active one stays as it is; there is no wrapping round.
    if (!best)
        return;
    best->update(cx, [](Pane& pane, Pane::Cx& pane_cx) { pane.focus_active(pane_cx); });
    set_active_pane(*best, cx);
}

void Workspace::move_tab_to_next_pane(Cx& cx)
{
    // The order is read before the tab is taken out, so the index still fits the list that the
    // target is chosen from.
    const auto order = m_center.panes();
    const auto found = std::find(order.begin(), order.end(), m_active_pane);
    const auto next = found == order.end() ? 1 : static_cast<std::size_t>(found - order.begin()) + 1;
    // A copy, since m_active_pane changes at the end.
    const auto source = m_active_pane;
    auto taken =
        source.update(cx, [](Pane& pane, Pane::Cx& pane_cx) { return pane.take_item(pane.active(), pane_cx); });
    // An empty pane has no tab to move, and then no new pane is opened either.
    if (!taken)
        return;
    fw::Entity<Pane> target;
    if (order.size() >= 2) {
        // The remainder leads from the last pane back to the first: with three panes and the third
        // active, next is 3 and gives index 0. With two or more panes this is not the source.
        target = order[next % order.size()];
    } else {
        auto* shown = window(cx);
        if (!shown)
            return;
        target = make_pane(*shown, cx);
        subscribe_pane(target, cx);
        // A single pane has no neighbour, so one is made to its right for the tab.
        m_center.split(source, target, SplitDirection::Right);
    }
    target.update(cx,
                  [&](Pane& pane, Pane::Cx& pane_cx) { pane.add_item(std::move(*taken), pane::Focus::Yes, pane_cx); });
    set_active_pane(target, cx);
}

void Workspace::zoom_pane(Cx& cx)
{
    if (m_zoomed) {
        m_zoomed.reset();
    } else {
        m_zoomed = m_active_pane;
        // The other panes are not drawn: focus left in one of them would take no keys at all.
        const auto* shown = window(cx);
        if (shown && !shown->contains_focus(m_active_pane.read(cx).focus_handle())) {
            const auto* active = m_active_pane.read(cx).active_item();
            // The pane and its active item have separate focus handles. The focus is moved only
            // when it lies in neither, so that zooming does not disturb a cursor already in place.
            if (!active || !shown->contains_focus(active->item.focus_handle(cx.app())))
                m_active_pane.update(cx, [](Pane& pane, Pane::Cx& pane_cx) { pane.focus_active(pane_cx); });
        }
    }
    cx.notify();
}

// ---- modal and toasts ----

void Workspace::show_modal(std::shared_ptr<const Modal> modal, fw::Window& window, Cx& cx)
{
    // This runs when the modal dismisses itself. No window is passed here, so the return of the
    // focus is deferred to the next frame, unlike in dismiss_modal.
    auto subscription = modal->on_dismiss(
        [self = cx.weak_entity()](fw::App& app) {
            self.update(app, [](Workspace& state, Cx& inner) {
                state.m_modal.reset();
                state.m_modal_subscription = {};
                state.m_deferred.focus = true;
                state.run_modal_closed(inner);
                inner.notify();
            });
        },
        cx);
    // Runs what was registered for the modal being replaced. A callback meant for the new modal
    // has to be registered after show_modal, or it would be run and used up here.
    run_modal_closed(cx);
    // A focus return still pending from an earlier modal would take the keys from this one.
    m_deferred.focus = false;
    window.focus(modal->query_focus_handle(cx.app()));
    // The old modal's dismissal goes with its subscription.
    m_modal_subscription = std::move(subscription);
    m_modal = std::move(modal);
    cx.notify();
}

void Workspace::dismiss_modal(fw::Window& window, Cx& cx)
{
    m_modal.reset();
    m_modal_subscription = {};
    run_modal_closed(cx);
    // The window is at hand, so the focus goes back at once instead of through the deferred
    // requests.
    focus_editor(window, cx);
    cx.notify();
}

// An open modal has the first claim on the keys; without one they go to the active pane.
void Workspace::refocus(fw::Window& window, Cx& cx)
{
    if (m_modal)
        window.focus(m_modal->query_focus_handle(cx.app()));
    else
        focus_editor(window, cx);
}

// There is a single slot: a second registration replaces the first, which is then not run.
void Workspace::on_modal_closed(std::function<void(Cx&)> closed) { m_modal_closed = std::move(closed); }

void Workspace::run_modal_closed(Cx& cx)
{
    // The slot is emptied before the call, so the callback runs once, and one that it registers in
    // turn is not wiped out afterwards.
    if (auto closed = std::exchange(m_modal_closed, nullptr))
        closed(cx);
}

void Workspace::toast(std::string text, bool error, Cx& cx)
{
    // Errors are also logged, before the text is moved into the list of toasts.
    if (error) {
        auto& logger = log::target("orv::workspace");
        if (logger.should_log(spdlog::level::err))
            logger.error("{}", text);
    }
    // The time of creation goes to both the toast and its timer; it is how expire_toasts knows
    // which toast the timer was for.
    const auto created = cx.app().dispatcher().now();
    m_toasts.add(std::move(text), error, created);
    cx.notify();
    schedule_toast_expiry(created, cx);
}

void Workspace::schedule_toast_expiry(framework::Clock::time_point created, Cx& cx)
{
    // This is the full lifetime at first, and just the remainder when an early timer schedules
    // again.
    const auto left = created + Toasts::lifetime - cx.app().dispatcher().now();
    cx.after(left, [created](Workspace& state, Cx& inner) { state.expire_toasts(created, inner); }).detach();
}

void Workspace::expire_toasts(framework::Clock::time_point created, Cx& cx)
{
    const bool waiting = m_toasts.expire(created, cx.app().dispatcher().now());
    cx.notify();
    // A coarse timer may fire a little early: the toast it was for waits for the time left.
    if (waiting)
        schedule_toast_expiry(created, cx);
}

// ---- render ----

std::string Workspace::root_name() const
{
    if (!m_root)
        return "No Folder";
    const auto name = m_root->filename();
    // Paths such as "/", ".." or one with a slash at the end have no usable last component, so the
    // whole path is shown.
    if (name.empty() || name == "." || name == "..")
        return to_utf8_lossy(m_root->string());
    return to_utf8_lossy(name.string());
}

std::string Workspace::window_title(const fw::App& app) const
{
    std::string title;
    for (auto part : {active_editor_title(app), m_root ? root_name() : std::string()}) {
        if (!part.empty())
            title += std::move(part) + " \u2014 ";
    }
    return title + "Orv";
}

std::string Workspace::active_editor_title(const fw::App& app) const
{
    const auto editor = active_editor(app);
    if (!editor)
        return {};
    const auto& state = editor->read(app);
    // The bullet marks unsaved changes, in the title bar as well as in the window's title.
    return state.title() + (state.buffer().modified() ? " \u2022" : "");
}

fw::AnyElement Workspace::render_title_bar(const fw::App& app) const
{
    const auto& theme = *app.global<settings::Settings>().theme();
    // The chip and the title keep their natural width; two equal spacers, one on each side of the
    // title, share the rest of the bar.
    auto chip = fw::div()
                    .id("root-name")
                    .flex_none()
                    .padding_y(fw::rems(0.125f))
                    .padding_x(fw::rems(0.5f))
                    .rounded(0.375f * rem_px)
                    .text_size(fw::px(13))
                    .whitespace_nowrap()
                    .hover([color = ui::to_color(theme.element_hover)](fw::Style& style) { style.background = color; })
                    .child(fw::text(root_name()));
    auto title = fw::div()
                     .id("active-title")
                     .flex_none()
                     .text_size(fw::px(13))
                     .text_color(ui::to_color(theme.text_muted))
                     .whitespace_nowrap()
                     .child(fw::text(active_editor_title(app)));
    // The platform draws the window's decorations on Linux: no room is kept for window buttons.
    return fw::into_any(fw::div()
                            .id("title-bar")
                            .flex_row()
                            .items(fw::Align::Center)
                            .w_full()
                            .h(fw::px(title_bar_height))
                            .flex_none()
                            .padding_x(fw::rems(0.75f))
                            .bg(ui::to_color(theme.title_bar))
                            .border_edges({0, 0, 1, 0}, ui::to_color(theme.border))
                            .text_color(ui::to_color(theme.text))
                            .on_click([](const fw::ClickEvent& event, fw::Window& window, fw::App&) {
                                // Just the second press of the left button counts; what a double
                                // click then does is left to the window.
                                if (event.down.button == fw::MouseButton::Left && event.down.click_count == 2)
                                    window.title_bar_double_click();
                            })
                            .child(std::move(chip))
                            .child(fw::div().flex_1())
                            .child(std::move(title))
                            .child(fw::div().flex_1()));
}

fw::AnyElement Workspace::render_sidebar(const theme::Theme& theme) const
{
    return fw::into_any(fw::div()
                            .id("sidebar")
                            .h_full()
                            .w(fw::px(m_sidebar_width))
                            .flex_none()
                            .bg(ui::to_color(theme.surface))
                            .border_edges({0, 1, 0, 0}, ui::to_color(theme.border))
                            .child(m_file_tree->render()));
}

namespace {

// Drawn after the panes, so that its half over them takes presses as well as the half over the
// sidebar; it starts 3 px inside the sidebar's border.
fw::Div sidebar_handle(const theme::Theme& theme, float sidebar_width)
{
    // At a sidebar width of 240 this strip spans 236 to 242. It stops a press from reaching the
    // views beneath, and its drag carries SidebarDrag, which the mouse handler of the root element
    // in render looks for.
    return fw::div()
        .id("sidebar-resize")
        .absolute()
        .top(fw::px(0))
        .bottom(fw::px(0))
        .left(fw::px(sidebar_width - 1 - 3))
        .w(fw::px(6))
        .cursor(fw::CursorStyle::ResizeLeftRight)
        .hover([color = pane::with_alpha(theme.border_focused, 0.4f)](fw::Style& style) { style.background = color; })
        .on_mouse_down(fw::MouseButton::Left,
                       [](const fw::MouseDownEvent&, fw::Window& window, fw::App&) { window.stop_propagation(); })
        .on_drag(SidebarDrag{});
}

}  // namespace

// Needs m_modal to be set, which render checks before calling. The backdrop covers the whole
// window and a left press on it dismisses the modal; the inner div stops presses on the modal
// itself, which would otherwise reach the backdrop and close it.
fw::AnyElement Workspace::render_modal(Cx& cx) const
{
    const auto self = cx.weak_entity();
    return fw::into_any(
        fw::div()
            .id("modal-backdrop")
            .absolute()
            .inset({fw::px(0), fw::px(0), fw::px(0), fw::px(0)})
            .flex_col()
            .items(fw::Align::Center)
            .padding_edges({fw::px(72), fw::px(0), fw::px(0), fw::px(0)})
            .on_mouse_down(fw::MouseButton::Left,
                           [self](const fw::MouseDownEvent&, fw::Window& window, fw::App& app) {
                               self.update(app,
                                           [&](Workspace& state, Cx& inner) { state.dismiss_modal(window, inner); });
                           })
            .child(fw::div()
                       .id("modal")
                       .on_mouse_down(fw::MouseButton::Left, [](const fw::MouseDownEvent&, fw::Window& window,
                                                                fw::App&) { window.stop_propagation(); })
                       .child(m_modal->render())));
}

namespace {

// A handler that runs `f(workspace, window, cx)` for an action.
template <class A, class F>
void handle(fw::Div& root, fw::WeakEntity<Workspace> self, F f)
{
    (void)std::move(root).on_action<A>([self, f = std::move(f)](const A&, fw::Window& window, fw::App& app) mutable {
        // The handler runs inside an update of the workspace, with the window in which the action
        // was fired; once the workspace is gone the action does nothing.
        self.update(app, [&](Workspace& state, WorkspaceCx& cx) { f(state, window, cx); });
    });
}

}  // namespace

// Binds the window's actions to the root element of the frame being built. Render makes a new root
// for each frame, so this has to run each time; an action missing here is not handled by this
// element.
void Workspace::register_actions(fw::Div& root, Cx& cx) const
{
    using W = Workspace;
    using Win = fw::Window;
    const auto self = cx.weak_entity();
    handle<act::workspace::ToggleSidebar>(root, self, [](W& w, Win&, Cx& c) { w.toggle_sidebar_visibility(c); });
    handle<act::app::ToggleTheme>(root, self, [](W& w, Win&, Cx& c) { w.toggle_theme(c); });
    handle<act::pane::ClosePane>(root, self, [](W& w, Win&, Cx& c) { w.close_pane(c); });
    handle<act::pane::ReopenClosedTab>(root, self, [](W& w, Win& win, Cx& c) { w.reopen_closed(win, c); });
    handle<act::workspace::NewFile>(root, self, [](W& w, Win& win, Cx& c) { w.new_file(win, c); });
    handle<act::pane::ZoomPane>(root, self, [](W& w, Win&, Cx& c) { w.zoom_pane(c); });
    handle<act::pane::MoveTabToNextPane>(root, self, [](W& w, Win&, Cx& c) { w.move_tab_to_next_pane(c); });
    handle<act::workspace::FocusEditor>(root, self, [](W& w, Win& win, Cx& c) { w.focus_editor(win, c); });
    handle<act::workspace::CloseWindow>(root, self, [](W& w, Win& win, Cx& c) { w.close_window(win, c); });
    handle<act::app::ZoomIn>(root, self, [](W& w, Win& win, Cx& c) { w.zoom(ZoomMode::Apply, 1, win, c); });
    handle<act::app::ZoomOut>(root, self, [](W& w, Win& win, Cx& c) { w.zoom(ZoomMode::Apply, -1, win, c); });
    // A reset ignores the delta, so the 0 has no effect.
    handle<act::app::ZoomReset>(root, self, [](W& w, Win& win, Cx& c) { w.zoom(ZoomMode::Reset, 0, win, c); });
    handle<act::pane::LayoutColumns1>(root, self, [](W& w, Win&, Cx& c) { w.set_layout(LayoutKind::Columns, 1, c); });
    handle<act::pane::LayoutColumns2>(root, self, [](W& w, Win&, Cx& c) { w.set_layout(LayoutKind::Columns, 2, c); });
    handle<act::pane::LayoutColumns3>(root, self, [](W& w, Win&, Cx& c) { w.set_layout(LayoutKind::Columns, 3, c); });
    handle<act::pane::LayoutColumns4>(root, self, [](W& w, Win&, Cx& c) { w.set_layout(LayoutKind::Columns, 4, c); });
    handle<act::pane::LayoutRows2>(root, self, [](W& w, Win&, Cx& c) { w.set_layout(LayoutKind::Rows, 2, c); });
    handle<act::pane::LayoutRows3>(root, self, [](W& w, Win&, Cx& c) { w.set_layout(LayoutKind::Rows, 3, c); });
    // The 4 matches what set_layout enforces for a grid.
    handle<act::pane::LayoutGrid>(root, self, [](W& w, Win&, Cx& c) { w.set_layout(LayoutKind::Grid, 4, c); });
    handle<act::workspace::FocusSidebar>(root, self, [](W& w, Win& win, Cx& c) { w.focus_sidebar(win, c); });
    handle<act::workspace::Save>(root, self, [](W& w, Win& win, Cx& c) { w.save(win, c); });
    handle<act::workspace::SaveAs>(root, self, [](W& w, Win& win, Cx& c) { w.save_as(win, c); });
    handle<act::workspace::SaveAll>(root, self, [](W& w, Win& win, Cx& c) { w.save_all(win, c); });
    handle<act::editor::GoToLine>(root, self, [](W& w, Win& win, Cx& c) { w.go_to_line(win, c); });
    handle<act::app::OpenConfig>(root, self, [](W& w, Win& win, Cx& c) { w.open_config(win, c); });
    handle<act::app::DebugDump>(root, self, [](W& w, Win& win, Cx& c) {
        // Without a path for the dump the action does nothing.
        if (const auto path = debug_dump_path())
            w.debug_dump_to(*path, win, c);
    });
    register_integration_actions(root, self);
    // The flag tells the shared dialog whether to pick a folder: false for Open, true for
    // OpenFolder.
    handle<act::workspace::Open>(root, self, [](W& w, Win&, Cx& c) { w.open_dialog(false, c); });
    handle<act::workspace::OpenFolder>(root, self, [](W& w, Win&, Cx& c) { w.open_dialog(true, c); });
    handle<act::pane::ActivateNextPane>(root, self, [](W& w, Win&, Cx& c) { w.activate_pane_offset(1, c); });
    handle<act::pane::ActivatePreviousPane>(root, self, [](W& w, Win&, Cx& c) { w.activate_pane_offset(-1, c); });
    handle<act::pane::ActivatePaneLeft>(
        root, self, [](W& w, Win&, Cx& c) { w.activate_pane_in_direction(SplitDirection::Left, c); });
    handle<act::pane::ActivatePaneRight>(
        root, self, [](W& w, Win&, Cx& c) { w.activate_pane_in_direction(SplitDirection::Right, c); });
    handle<act::pane::ActivatePaneUp>(root, self,
                                      [](W& w, Win&, Cx& c) { w.activate_pane_in_direction(SplitDirection::Up, c); });
    handle<act::pane::ActivatePaneDown>(
        root, self, [](W& w, Win&, Cx& c) { w.activate_pane_in_direction(SplitDirection::Down, c); });
}

namespace {

// Takes no room; its paint runs the installed first-paint hook, on every frame.
class FirstPaintElement final : public fw::Element {
public:
    fw::LayoutId request_layout(fw::FrameContext& cx) override
    {
        // The engine reads the style until the frame is laid out: it lives with the element.
        m_style.position = fw::Position::Absolute;
        m_layout_id = cx.layout_engine().add_node(m_style, {});
        return m_layout_id;
    }
    void paint(fw::Bounds, fw::FrameContext& cx) override
    {
        // Looked up at each paint, so a hook that is installed later is still found; with no hook,
        // or an empty one, nothing happens.
        if (const auto* hook = cx.app().try_global<FirstPaintHook>(); hook && hook->painted)
            hook->painted(cx.app());
    }

private:
    fw::Style m_style;
};

}  // namespace

fw::Div Workspace::render(fw::Window& window, Cx& cx)
{
    // Deferred requests come first, so that a file opened, a picker shown or a focus moved by them
    // is already part of the frame built below.
    apply_deferred(window, cx);

    const auto& settings = cx.global<settings::Settings>();
    const auto& theme = *settings.theme();
    const auto self = cx.weak_entity();

    // The zero minimum sizes let the area shrink below the size of its content; otherwise a long
    // line could push the layout past the window's edge.
    auto pane_area = fw::div().id("pane-area").flex_1().h_full().min_w(fw::px(0)).min_h(fw::px(0));
    if (m_zoomed) {
        // A zoomed pane is drawn in place of the whole split tree, which itself stays unchanged
        // and returns when the zoom ends.
        std::move(pane_area).child(fw::div().size_full().min_w(fw::px(0)).child_view(*m_zoomed));
    } else {
        auto on_resize = [self, &app = cx.app()](std::uint64_t axis, std::size_t divider, fw::Point at) {
            self.update(app, [&](Workspace& state, Cx& inner) {
                // A redraw is asked for only when the divider really moved.
                if (state.m_center.resize(axis, divider, at))
                    inner.notify();
            });
        };
        std::move(pane_area).child(m_center.render(theme, on_resize));
    }
    auto body = fw::div().id("body").flex_row().flex_1().min_h(fw::px(0)).w_full();
    // Decided once, so that the sidebar and its drag handle are either both there or both missing.
    const bool sidebar = repository_sidebar_visible(cx.app());
    if (sidebar)
        std::move(body).child(render_sidebar(theme));
    std::move(body).child(std::move(pane_area));
    if (sidebar)
        std::move(body).child(sidebar_handle(theme, m_sidebar_width));

    auto root = fw::div()
                    .id("workspace")
                    .flex_col()
                    .size_full()
                    .bg(ui::to_color(theme.background))
                    .text_color(ui::to_color(theme.text))
                    .font_family(settings.ui_font().families())
                    .text_size(fw::px(settings.ui_text_size()))
                    .key_context("Workspace")
                    .track_focus(m_focus_handle)
                    .on_mouse_move([self](const fw::MouseMoveEvent& event, fw::Window& shown, fw::App& app) {
                        // The handler sits on the root and not on the narrow handle, so the drag
                        // goes on when the pointer runs ahead of it. Other mouse moves end here.
                        if (!shown.active_drag<SidebarDrag>())
                            return;
                        self.update(app, [&](Workspace& state, Cx& inner) {
                            // The sidebar starts at the window's left edge, so the pointer's x is
                            // its new width: 50 is raised to 140 and 900 is lowered to 600.
                            state.m_sidebar_width = std::clamp(event.position.x, min_sidebar_width, max_sidebar_width);
                            inner.notify();
                        });
                    });
    if (!m_menu_bar.menus().empty()) {
        std::move(root).child(m_menu_bar.render_bar(theme, menu_bar_update(cx)));
        // Last on the way out, so that the focused view and the key map's own Alt keys come first.
        if (!m_modal)
            std::move(root).on_key_down(
                [update = menu_bar_update(cx)](const fw::KeyDownEvent& event, fw::Window& shown, fw::App& app) {
                    // A key that continues a started sequence, or has a binding of its own, is
                    // left to the key map and does not open a menu.
                    if (!shown.pending_keystrokes().empty() || shown.has_binding(event.keystroke))
                        return;
                    bool opened = false;
                    update(
                        [&](menu_bar::MenuBar& bar, fw::Window& inner) {
                            // The result is needed twice: returned, it makes menu_bar_update
                            // redraw, and kept in `opened`, it stops the key below. A key that
                            // opens no menu travels on.
                            opened = bar.open_by_key(event.keystroke, inner);
                            return opened;
                        },
                        shown, app);
                    if (opened)
                        shown.stop_propagation();
                });
    }
    std::move(root)
        .child(render_title_bar(cx.app()))
        .child(std::move(body))
        .child_view(m_status_bar)
        .child(render_toasts(m_toasts.shown(), theme))
        .child(fw::AnyElement(std::make_unique<FirstPaintElement>()));
    // Added after the body, the status bar and the toasts so that its backdrop lies over them; an
    // open menu comes later still and is drawn on top.
    if (m_modal)
        std::move(root).child(render_modal(cx));
    if (auto open_menu = m_menu_bar.render_open(theme, window, menu_bar_update(cx)))
        std::move(root).child(std::move(*open_menu));
    register_actions(root, cx);
    // Every change the title shows redraws the window.
    if (auto title = window_title(cx.app()); title != m_window_title) {
        // The title is handed to the window only when it differs from the last one set, and is
        // moved into m_window_title after that use.
        window.set_title(title);
        m_window_title = std::move(title);
    }
    return root;
}

}  // namespace orv::workspace
