#pragma once
// The root view of one window: its pane layout, sidebar, status bar, modal and toasts, the project
// it shows, the requests its event handlers leave for the next frame, and the window-level
// commands (focus, sidebar, zoom, theme, pane layout, closing).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "editor/editor.h"
#include "forge/forge.h"
#include "framework/app.h"
#include "framework/element.h"
#include "framework/focus.h"
#include "framework/window.h"
#include "git/branches.h"
#include "git/remote.h"
#include "recovery.h"
#include "workspace/deferred_requests.h"
#include "workspace/diff_gutters.h"
#include "workspace/diff_tab.h"
#include "workspace/disk_changes.h"
#include "workspace/file_operations/file_operations.h"
#include "workspace/fs_watching.h"
#include "workspace/git_side.h"
#include "workspace/git_views.h"
#include "workspace/hot_exit.h"
#include "workspace/integrations.h"
#include "workspace/loading/loading.h"
#include "workspace/menu_bar/menu_bar.h"
#include "workspace/modal.h"
#include "workspace/open_target.h"
#include "workspace/pane/pane.h"
#include "workspace/preview_factory.h"
#include "workspace/project/project.h"
#include "workspace/remote_actions.h"
#include "workspace/repository_state.h"
#include "workspace/sidebar_tree.h"
#include "workspace/split/split.h"
#include "workspace/status_bar/status_bar.h"
#include "workspace/toasts.h"
#include "workspace/trust.h"
#include "workspace/window_opener.h"

namespace orv::workspace {

using pane::Pane;
using pane::SplitDirection;
using status_bar::StatusBar;

enum class LayoutKind : std::uint8_t { Columns, Rows, Grid };

enum class ZoomMode : std::uint8_t { Apply, Reset };

// The drag payload of the sidebar's resize handle.
struct SidebarDrag {};

// What brings a file-operation modal back after a failure: the typed name and the error's text.
struct FileOperationRetry {
    std::string name;
    std::string error;
};

// What other parts of the program supply to every window, installed as an App global. Each is
// optional: a window without one goes without what it gives.
struct WorkspaceServices {
    std::function<std::unique_ptr<Integrations>()> integrations;
    SidebarTreeFactory file_tree;
    DiffViewFactory diff_view;
    PreviewFactory preview;
    // Opens other windows, such as one for a recovery snapshot that must not mix into this one.
    std::shared_ptr<WindowOpener> windows;
    // Every window whose root view is a workspace: the windows a file operation re-points.
    std::function<std::vector<framework::Entity<Workspace>>(const framework::App&)> workspaces;
    // The updater's status text for the debug dump.
    std::function<std::string(const framework::App&)> update_status;
    // The application's menus, drawn atop the window where the desktop has no menu bar.
    std::function<std::vector<framework::Menu>(framework::App&)> menus;
    // The git views that the window opens (git_views.h).
    LocalDiffViewFactory local_diff_view;
    HistoryViewFactory history_view;
    RequestListFactory request_list;
    WorktreeViewFactory worktree_view;
};

// What a window's paint tells the harness that asked: a global that exists only in its run. The
// workspace's first paint is the moment a window first shows anything.
struct FirstPaintHook {
    std::function<void(framework::App&)> painted;
};

class Workspace {
public:
    using Cx = WorkspaceCx;

    // The default trust scope: the normalised root, neither withdrawn nor exact.
    static Workspace create(std::optional<std::filesystem::path> root, framework::Window& window, Cx& cx);
    // Untrusted: a withdrawn scope without a root, whatever the root.
    static Workspace with_recovery(std::optional<std::filesystem::path> root,
                                   std::optional<std::vector<recovery::Snapshot>> snapshots, bool untrusted,
                                   framework::Window& window, Cx& cx);
    static Workspace with_recovery_scope(std::optional<std::filesystem::path> root,
                                         std::optional<std::vector<recovery::Snapshot>> snapshots, GitTrustScope trust,
                                         framework::Window& window, Cx& cx);

    Workspace(Workspace&&) noexcept = default;
    Workspace& operator=(Workspace&&) noexcept = default;

    void set_project_root_with_trust_scope(std::filesystem::path root, bool withdrawn,
                                           std::optional<std::filesystem::path> trust_root, bool exact, Cx& cx);
    // The trust of the window's repositories alone; the root and its views stay.
    void set_trust_scope(GitTrustScope trust, Cx& cx);
    // `workspace::CloseWindow`: closes the window unless that would lose unsaved changes.
    void close_window(framework::Window& window, Cx& cx);
    // The close button's question: whether the window may go now (it then closes itself).
    bool should_close(Cx& cx);

    // ---- focus, sidebar, zoom and theme ----
    void focus_editor(framework::Window& window, Cx& cx);
    void focus_sidebar(framework::Window& window, Cx& cx);
    void toggle_sidebar_visibility(Cx& cx);
    bool repository_sidebar_visible(const framework::App& app) const;
    void zoom(ZoomMode mode, int delta, framework::Window& window, Cx& cx);
    void toggle_theme(Cx& cx);
    void update_status_editor(Cx& cx);

    // ---- pane layout ----
    void subscribe_pane(framework::Entity<Pane> pane, Cx& cx);
    void set_active_pane(const framework::Entity<Pane>& pane, Cx& cx);
    // The focus reached a tab of the pane, as reported a few turns later: the pane becomes active
    // unless the active pane was chosen after that move.
    void pane_focused(const framework::Entity<Pane>& pane, Cx& cx);
    void split(const framework::Entity<Pane>& pane, SplitDirection direction, Cx& cx);
    void set_layout(LayoutKind kind, std::size_t count, Cx& cx);
    void close_pane(Cx& cx);
    // Opens again the file last closed in the active pane; nothing when none was.
    void reopen_closed(framework::Window& window, Cx& cx);
    // An empty, plain-text, untitled tab in the active pane, made active.
    framework::Entity<editor::Editor> new_file(framework::Window& window, Cx& cx);
    void remove_pane(const framework::Entity<Pane>& pane, Cx& cx);
    void activate_pane_offset(int offset, Cx& cx);
    void activate_pane_in_direction(SplitDirection direction, Cx& cx);
    void move_tab_to_next_pane(Cx& cx);
    void zoom_pane(Cx& cx);

    // ---- modal and toasts ----
    void show_modal(std::shared_ptr<const Modal> modal, framework::Window& window, Cx& cx);
    void dismiss_modal(framework::Window& window, Cx& cx);
    void toast(std::string text, bool error, Cx& cx);
    // Runs once when the modal now showing closes, however it closes.
    void on_modal_closed(std::function<void(Cx&)> closed);

    // ---- opening files ----
    using OpenInstant = std::chrono::steady_clock::time_point;
    // A folder becomes the root; a file is shown in the active pane, by the tab that already has
    // it, by a new tab over another pane's text, or by a loading tab. Gives the editor when one
    // shows the file at once.
    std::optional<framework::Entity<editor::Editor>> open_file_with(const std::filesystem::path& path,
                                                                    std::optional<OpenTarget> target,
                                                                    std::optional<recovery::Snapshot> snapshot,
                                                                    framework::Window& window, Cx& cx);
    // An editor tab over the buffer, with the owner id when one is given, else a fresh one.
    pane::Item file_editor(text::Buffer buffer, std::optional<std::string> owner, std::uint64_t stream,
                           framework::Window& window, Cx& cx);
    void finish_file_open(const framework::Entity<editor::Editor>& editor, std::optional<OpenTarget> target,
                          std::optional<recovery::Snapshot> snapshot, std::optional<OpenInstant> opened, Cx& cx);
    bool has_open_path(const std::filesystem::path& path, const framework::App& app) const;
    // In pane and tab order; reading views give the editor behind them. Paths as given.
    std::vector<framework::Entity<editor::Editor>> editors_for_path(const std::filesystem::path& path,
                                                                    const framework::App& app) const;
    // The other editors of this window over the editor's file; none for an untitled editor.
    std::vector<framework::Entity<editor::Editor>> siblings_of(const framework::Entity<editor::Editor>& editor,
                                                               const framework::App& app) const;
    bool activate_open_path(const std::filesystem::path& path, Cx& cx);
    // `workspace::Open` asks for files, several at once; `workspace::OpenFolder` for one folder.
    void open_dialog(bool folder, Cx& cx);

    // ---- saving ----
    // The active editor, or the one behind a reading view; Save As for an untitled one.
    void save(framework::Window& window, Cx& cx);
    // How a save of the file went: a toast for a failure, else the follow-up of a save.
    void saved(const std::filesystem::path& path, const Result<void>& result, Cx& cx);
    // The end of a Save All: one toast naming every file that failed, in the order of the tabs.
    void all_saved(const std::vector<std::optional<std::string>>& outcomes, Cx& cx);
    // Asks the platform for a path for the active editor; the save follows the answer.
    void save_as(framework::Window& window, Cx& cx);
    // Writes the editor to the path on the background executor and, once the write has landed,
    // moves its path and recovery bookkeeping along; `done` hears how it went, once. A write of
    // the editor already running is waited for first, and what to move is decided after it. On
    // an error the editor keeps its path, key, owner, title and language.
    using SavedAs = std::function<void(Workspace&, const Result<void>&, Cx&)>;
    void save_editor_as(const framework::Entity<editor::Editor>& editor, const std::filesystem::path& chosen,
                        SavedAs done, Cx& cx);
    void save_all(framework::Window& window, Cx& cx);
    void after_save(Cx& cx);

    // ---- pickers and files of the window ----
    // Both toggle: an open modal is dismissed instead.
    void go_to_line(framework::Window& window, Cx& cx);
    void language_picker(framework::Window& window, Cx& cx);
    void open_config(framework::Window& window, Cx& cx);
    // The JSON of what the window shows; write errors are ignored.
    void debug_dump_to(const std::filesystem::path& path, framework::Window& window, Cx& cx);

    // ---- the project file index (project_index.cpp) ----
    // Starts a background walk of the root; only the newest walk is installed.
    void rebuild_index(Cx& cx);
    // A new root: the list becomes empty, its build time stays.
    void reset_index(Cx& cx);
    // Hands the root and the shared list to every project search and locations tab.
    void update_project_views(Cx& cx);
    const project::ProjectIndex& project_index() const { return m_index; }
    void set_project_index(project::ProjectIndex index) { m_index = std::move(index); }
    std::uint64_t index_generation() const { return m_index_generation; }

    // ---- finder, palette, theme picker and window commands (finder.cpp, theme_picker.cpp,
    // window_commands.cpp); the pickers toggle ----
    void toggle_file_finder(framework::Window& window, Cx& cx);
    void toggle_command_palette(framework::Window& window, Cx& cx);
    void toggle_theme_picker(framework::Window& window, Cx& cx);
    // Every call opens another key bindings tab.
    void show_keymap(framework::Window& window, Cx& cx);
    void install_terminal_command(framework::Window& window, Cx& cx);
    // Runs `reload` (the settings' reload) and says whether the file was read cleanly.
    void reload_config(const std::function<void(framework::Window&, framework::App&)>& reload,
                       framework::Window& window, Cx& cx);

    // ---- steps that wait for the current update to finish ----
    // The command chosen in the palette, dispatched from the active tab as if typed there.
    void run_palette_action(const framework::Action& action, Cx& cx);
    void open_worktree_in_new_window(std::filesystem::path path, Cx& cx);

    // ---- loading ----
    void start_file_load(const framework::Entity<LoadingFile>& loading, std::optional<OpenInstant> opened, Cx& cx);
    void complete_file_load(const framework::Entity<LoadingFile>& loading, Result<text::Buffer> read,
                            std::optional<OpenInstant> opened, std::uint64_t stream, Cx& cx);
    void note_loading_changes(const std::vector<std::filesystem::path>& changed, Cx& cx);
    // After a file operation moved `source` to `destination`, or to the Trash (none).
    void relocate_loading(const std::filesystem::path& source, const std::optional<std::filesystem::path>& destination,
                          const std::vector<recovery::Snapshot>& captured, Cx& cx);
    std::vector<std::string> pending_recovery_owners(const std::filesystem::path& path,
                                                     const framework::App& app) const;

    // ---- file operations (file_operations/operations.cpp, file_operations/relocation.cpp) ----
    // The name entry, or the Trash confirmation, for a request of the file tree.
    void show_file_operation(file_operations::FileOperation operation, std::optional<FileOperationRetry> retry,
                             framework::Window& window, Cx& cx);
    // After `source` was renamed to `target` or trashed (no target): re-points everything the
    // window remembers. `listed_root` is the normalised root as it was before the move.
    void relocate_after_move(const std::filesystem::path& source, const std::optional<std::filesystem::path>& target,
                             const std::vector<file_operations::SnapshotMove>& moves,
                             const std::optional<std::filesystem::path>& listed_root, Cx& cx);

    // ---- hot exit (hot_exit.cpp) ----
    // Writes the editor's snapshot 1.5 s after its last change, or deletes it once it is clean.
    void schedule_snapshot(const framework::Entity<editor::Editor>& editor, Cx& cx);
    // Writes the snapshot of every unsaved tab now; the first error ends it.
    Result<void> flush_snapshots(Cx& cx);
    // Opens the pending snapshots, each in an editor; nothing while none is pending.
    void restore_pending(framework::Window& window, Cx& cx);
    // Adds what the recovery folder gave to the pending snapshots, or shows why it gave nothing.
    void take_loaded_snapshots(Result<std::vector<recovery::Snapshot>> loaded, Cx& cx);
    // A read-only preview of the notes of a new version, after the restored buffers.
    void open_release_notes(std::string_view version, std::string markdown, framework::Window& window, Cx& cx);

    // ---- Markdown views (markdown_views.cpp) ----
    // Closes the active editor's split preview, or opens one beside it.
    void toggle_markdown_preview(framework::Window& window, Cx& cx);
    // In the pane after the active one, else in a new pane to its right; the focus stays in the
    // editor. An open split preview of the editor is brought to the front instead.
    void open_preview_for(const framework::Entity<editor::Editor>& editor, framework::Window& window, Cx& cx);
    // A Markdown editor becomes its reading view, a reading view its editor again, in the same place.
    void toggle_reading_view(framework::Window& window, Cx& cx);
    void enter_reading_view(const framework::Entity<editor::Editor>& editor, framework::Window& window, Cx& cx);
    // Brings the project's plan file to the front beside the code, or goes back from it.
    void toggle_plan(framework::Window& window, Cx& cx);

    // ---- watching the disk (fs_watching.cpp) ----
    // A new watcher for the root (made in the background) and the folders of open files outside it.
    void start_fs_watcher(Cx& cx);
    // Watches the folders of open files that the root's watch does not cover, and no others.
    void reconcile_file_watches(Cx& cx);
    // The changed paths not yet handed to the loading logic.
    std::vector<std::filesystem::path> loading_changes();
    const WatchState& watch_state() const { return m_watch; }
    // One cycle of the flush task: hands what the watcher collected to apply_disk_changes.
    void flush_disk_changes(Cx& cx);

    // ---- changes from disk (disk_changes.cpp) ----
    void apply_disk_changes(std::vector<std::filesystem::path> batch, std::vector<std::filesystem::path> loading_tail,
                            Cx& cx);
    // Once the batch's files changed by someone else are known: their editors take the disk in
    // and mark what is new, the files and their folders are marked unseen.
    void take_external_changes(std::vector<std::filesystem::path> external, Cx& cx);
    void note_external_changes(const std::vector<std::filesystem::path>& external, Cx& cx);
    void mark_active_looked_at(Cx& cx);
    // Re-reads every open editor after the window's own git work rewrote files.
    void reload_open_files(Cx& cx);
    const DiskMarks& disk_marks() const { return m_marks; }
    // When the window itself last wrote each file, to tell its own writes from outside changes.
    std::map<std::filesystem::path, framework::Clock::time_point>& recent_saves() { return m_marks.recent_saves; }
    const std::map<std::filesystem::path, framework::Clock::time_point>& recent_saves() const
    {
        return m_marks.recent_saves;
    }

    // ---- deferred requests ----
    // Handlers record here and notify; the next render performs them (`apply_deferred`).
    DeferredRequests& deferred() { return m_deferred; }
    const DeferredRequests& deferred() const { return m_deferred; }
    void apply_deferred(framework::Window& window, Cx& cx);

    // ---- child views' events (wiring.cpp) ----
    // Subscribes the window to an editor it made: mirrored edits, saves, messages, focus.
    void watch_editor(const framework::Entity<editor::Editor>& editor, Cx& cx);
    // Keeps a side view's subscription for the life of the window.
    void keep_subscription(framework::Subscription subscription);

    // ---- push and pull (remote_actions.cpp) ----
    // The push or pull that runs; at most one does.
    const RemoteRun& remote_run() const { return m_remote_run; }
    RemoteRun& remote_run() { return m_remote_run; }
    // Runs the push or pull to one chosen remote of the repository at `root`.
    void run_remote(std::filesystem::path root, git::remote::Request request, bool pull, std::string remote,
                    framework::Window& window, Cx& cx);

    // ---- project search, locations and the file-tree reveal (project_views.cpp) ----
    // The first search tab of the window, else a new one; seeded from a one-line selection.
    void toggle_project_search(framework::Window& window, Cx& cx);
    // The first locations tab of the window, else a new one; seeded from references on the clipboard.
    void toggle_trace_view(framework::Window& window, Cx& cx);
    // Shows the active editor's file in the sidebar tree; nothing for other tabs or untitled text.
    void reveal_in_file_tree(framework::Window& window, Cx& cx);

    framework::Div render(framework::Window& window, Cx& cx);

    // Completes a request link that names no host (the repository's client, its path on the host,
    // a check of the link's kind) in the background, then queues it for the next render; a link
    // with a host is queued at once. A window whose repository or trust changed meanwhile drops it.
    void open_pr_resolving(const forge::Request& request, framework::Window& window, Cx& cx);

    // ---- the repository: state refresh, trust and diff gutters ----
    // Starts a refresh of the repository state and returns; only the newest refresh is applied.
    void refresh_git(Cx& cx);
    // The code host: pinned by the settings, else the last found, else guessed from the origin.
    forge::Kind forge_kind(const framework::App& app) const;
    // Pushes the trust to every view of the window that runs git.
    void sync_trust(Cx& cx);
    // The "Trust repository" prompt; confirming it trusts exactly `root` and runs `pending`.
    void prompt_for_git_trust(std::filesystem::path root, PendingGitAction pending, framework::Window& window, Cx& cx);
    void refresh_diff_gutters(Cx& cx);
    // Recomputes the editor's gutter 250 ms after the last call for it.
    void schedule_gutter_refresh(const framework::Entity<editor::Editor>& editor, Cx& cx);
    const std::optional<git::RepoInfo>& repo() const { return m_git_side.repo(); }
    // The repository's state, its trust and the flags of the window's git work.
    const GitSide& git_side() const { return m_git_side; }
    GitSide& git_side() { return m_git_side; }

    // ---- state ----
    const std::optional<std::filesystem::path>& root() const { return m_root; }
    GitTrustScope trust_scope() const { return m_git_side.trust(); }
    const split::Member& center() const { return m_center; }
    std::vector<framework::Entity<Pane>> panes() const;
    const framework::Entity<Pane>& active_pane() const { return m_active_pane; }
    const std::optional<framework::Entity<Pane>>& previous_pane() const { return m_previous_pane; }
    const std::optional<framework::Entity<Pane>>& zoomed() const { return m_zoomed; }
    const std::shared_ptr<const Modal>& modal() const { return m_modal; }
    const std::vector<Toast>& toasts() const { return m_toasts.shown(); }
    const menu_bar::MenuBar& menu_bar() const { return m_menu_bar; }
    // Builds the in-window menu bar again, so its key hints follow the bindings installed since.
    void rebuild_menu_bar(Cx& cx);
    const framework::Entity<StatusBar>& status_bar() const { return m_status_bar; }
    const std::shared_ptr<const SidebarTree>& file_tree() const { return m_file_tree; }
    const framework::FocusHandle& focus_handle() const { return m_focus_handle; }
    float sidebar_width() const { return m_sidebar_width; }
    bool sidebar_visible() const { return m_sidebar_visible; }
    std::vector<recovery::Snapshot>& pending_snapshots() { return m_pending_snapshots; }
    const std::vector<recovery::Snapshot>& pending_snapshots() const { return m_pending_snapshots; }
    Integrations& integrations() { return *m_integrations; }
    const Integrations& integrations() const { return *m_integrations; }
    framework::WindowId window_id() const { return m_window; }
    // The editor of the active pane's active tab, if that tab is an editor.
    std::optional<framework::Entity<editor::Editor>> active_editor(const framework::App& app) const;
    // The title bar's centre: the active editor's title with " •" while it has unsaved changes.
    std::string active_editor_title(const framework::App& app) const;
    // The root-name chip: the root's last component, the whole path without one, "No Folder".
    std::string root_name() const;
    // The window's title for the desktop's window lists: "rope.cpp — orv — Orv", the active editor's
    // title as the title bar shows it, then the root's name, each left out when there is none.
    std::string window_title(const framework::App& app) const;

private:
    Workspace(std::optional<std::filesystem::path> root, GitTrustScope trust, framework::Entity<Pane> first,
              framework::Window& window, Cx& cx);

    // A pane of this window; callers subscribe to it.
    static framework::Entity<Pane> make_pane(framework::Window& window, Cx& cx);
    void on_pane_event(framework::EntityId pane_id, const pane::PaneEvent& event, Cx& cx);
    void on_tree_event(const FileTreeEvent& event, Cx& cx);
    void on_status_bar_event(const status_bar::StatusBarEvent& event, Cx& cx);
    std::optional<framework::Entity<Pane>> pane_by_id(framework::EntityId id) const;
    const DiffTab* active_diff_tab(const framework::App& app) const;
    // Whether any tab of the window has unsaved changes.
    bool is_dirty(const framework::App& app) const;
    // Hot exit: whether the window may close now, after writing recovery data when it must.
    bool may_close(Cx& cx);
    void forget_pane(framework::EntityId id);
    void note_activation(const Cx& cx);
    // The focus keeps to the window's views: the modal while one is shown, else the active tab.
    void refocus(framework::Window& window, Cx& cx);
    void schedule_toast_expiry(framework::Clock::time_point created, Cx& cx);
    void expire_toasts(framework::Clock::time_point created, Cx& cx);
    void run_modal_closed(Cx& cx);
    void start_repository_poll(Cx& cx);
    void open_deferred(const std::filesystem::path& path, std::optional<OpenTarget> target, framework::Window& window,
                       Cx& cx);
    void open_request(const forge::Request& request, framework::Window& window, Cx& cx);
    void apply_file_operation(const file_operations::FileOperation& operation, const std::string& typed,
                              const Result<std::optional<std::filesystem::path>>& outcome, framework::Window& window,
                              Cx& cx);
    // Puts a new tab in the active pane: in the place of the tab `replace` when given, else after
    // the active tab.
    void place_in_active_pane(pane::Item item, std::optional<std::uint64_t> replace, Cx& cx);
    void apply_to_editor(const framework::Entity<editor::Editor>& editor, std::optional<OpenTarget> target,
                         std::optional<recovery::Snapshot> snapshot, Cx& cx);
    void apply_preview_modes(framework::Window& window, Cx& cx);
    struct TabPlace {
        framework::Entity<Pane> pane;
        std::size_t index = 0;
    };
    // The first split preview (not a reading view) of the editor, in pane and tab order.
    std::optional<TabPlace> split_preview_of(const framework::Entity<editor::Editor>& editor,
                                             const framework::App& app) const;
    // Hands a preview's events to this window for as long as it lives.
    PreviewEvents preview_events(Cx& cx);
    // A preview from the installed factory, its links heard by this window; none without one.
    std::optional<pane::ItemView> make_preview(const framework::Entity<editor::Editor>& editor, bool reading,
                                               framework::Window& window, Cx& cx);
    // The pane after the active one, else a new one split to its right; none when the split fails.
    std::optional<framework::Entity<Pane>> pane_beside_active(framework::Window& window, Cx& cx);
    // The configured plan file, else the first of the usual names, when it is a regular file.
    std::optional<std::filesystem::path> plan_path(const framework::App& app) const;
    void snapshot_written(const Result<void>& written, std::uint64_t stream, std::uint64_t version, Cx& cx);
    void install_watcher(std::uint64_t start, std::shared_ptr<fs_watch::Watcher> watcher,
                         std::shared_ptr<WatchRecord> record, Result<void> root_watch, Cx& cx);
    framework::Window* window(const Cx& cx) const;
    void apply_git_refresh(std::uint64_t generation, RefreshAnswer answer, Cx& cx);
    void grant_git_trust(const std::filesystem::path& root, const PendingGitAction& pending, framework::Window& window,
                         Cx& cx);
    void start_gutter_job(const framework::Entity<editor::Editor>& editor, GutterJob job, Cx& cx);
    void remote_finished(const std::filesystem::path& root, bool pull, const std::string& progress,
                         Result<std::string> outcome, Cx& cx);

    framework::AnyElement render_title_bar(const framework::App& app) const;
    framework::AnyElement render_sidebar(const theme::Theme& theme) const;
    framework::AnyElement render_modal(Cx& cx) const;
    menu_bar::MenuBar::Update menu_bar_update(Cx& cx) const;
    void register_actions(framework::Div& root, Cx& cx) const;

    struct PaneEntry {
        framework::Entity<Pane> pane;
        framework::Subscription subscription;
    };

    framework::WindowId m_window;
    std::unique_ptr<Integrations> m_integrations;

    // Layout and views.
    split::Member m_center;
    std::vector<PaneEntry> m_panes;
    framework::Entity<Pane> m_active_pane;
    std::optional<framework::Entity<Pane>> m_previous_pane;
    std::optional<framework::Entity<Pane>> m_zoomed;
    // The window's count of focus moves when the active pane was last chosen.
    std::uint64_t m_activation_focus_moves = 0;
    std::shared_ptr<const Modal> m_modal;
    Toasts m_toasts;
    framework::Entity<StatusBar> m_status_bar;
    std::shared_ptr<const SidebarTree> m_file_tree;
    framework::FocusHandle m_focus_handle;
    float m_sidebar_width = 240;
    bool m_sidebar_visible = true;
    menu_bar::MenuBar m_menu_bar;
    std::string m_window_title;  // as last handed to the platform

    // The project.
    std::optional<std::filesystem::path> m_root;
    std::vector<recovery::Snapshot> m_pending_snapshots;
    GitSide m_git_side;
    RemoteRun m_remote_run;

    project::ProjectIndex m_index = project::ProjectIndex::empty();
    std::uint64_t m_index_generation = 0;
    DeferredRequests m_deferred;
    HotExitState m_hot_exit;
    WatchState m_watch;
    DiskMarks m_marks;

    // Last: their handlers capture the workspace.
    framework::Subscription m_modal_subscription;
    std::function<void(Cx&)> m_modal_closed;
    framework::Subscription m_tree_subscription;
    framework::Subscription m_status_bar_subscription;
    struct EditorWatch {
        framework::WeakEntity<editor::Editor> editor;
        framework::Subscription subscription;
    };
    std::vector<EditorWatch> m_editor_watches;
    std::vector<framework::Subscription> m_view_subscriptions;
};

}  // namespace orv::workspace
