#pragma once
// The pane item that shows one diff for review: its source, repository and trust, the review
// progress of its scope, and the events it sends the window. Its parts own their state and rules:
// the loads and their generations (load_state.h), the index operations' busy hold (index_ops.h),
// the rows with the active one and the memory of the user's place (shown_rows.h), the layout
// toggles (layout_toggles.h), the reviewed marks and folded files (review_progress.h), the review
// on its way to the code host (submit_state.h), the drafts not yet sent (comments.h), the result
// preview (result_state.h) and the options menu (options_menu.h); the view wires them together.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "diff_view/comments.h"
#include "diff_view/controls.h"
#include "diff_view/index_ops.h"
#include "diff_view/layout_toggles.h"
#include "diff_view/load.h"
#include "diff_view/load_state.h"
#include "diff_view/options_menu.h"
#include "diff_view/position.h"
#include "diff_view/render.h"
#include "diff_view/result.h"
#include "diff_view/result_state.h"
#include "diff_view/review_progress.h"
#include "diff_view/rows.h"
#include "diff_view/shown_rows.h"
#include "diff_view/submit_state.h"
#include "diff_view/symbols.h"
#include "diff_view/tasks.h"
#include "editor/editor.h"
#include "forge/forge.h"
#include "framework/app.h"
#include "framework/element.h"
#include "framework/focus.h"
#include "framework/list.h"
#include "framework/list_state.h"
#include "framework/task.h"
#include "framework/window.h"
#include "git/undo.h"
#include "review/progress.h"
#include "settings.h"
#include "theme.h"
#include "workspace/diff_tab.h"
#include "workspace/git_views.h"
#include "workspace/pane/item.h"
#include "workspace/view_events.h"

namespace orv::diff_view {

// The events a diff view sends are the window's own (view_events.h).
namespace event = workspace::diff_event;

using DiffViewEvent = workspace::DiffViewEvent;

inline constexpr std::string_view moved_to_trash = "Repository moved to Trash";
inline constexpr std::string_view untrusted_wait = "The repository is not trusted yet; its changes wait for that";
inline constexpr std::string_view untrusted_action = "The repository is not trusted yet; grant trust to work in it";
inline constexpr std::string_view origin_moved =
    "The repository's origin is no longer the one this request was listed from";

// What one background reload hands back to the view.
struct Reloaded {
    Result<std::shared_ptr<const Loaded>> loaded;
    git::undo::Checkout checkout;
    std::optional<std::unordered_map<std::string, std::string>> moves;  // old hunk key -> new
};

// What a reload takes over from the load before it: nothing, or the highlights of the hunks
// whose lines did not change.
enum class KeptColours : std::uint8_t { None, Unchanged };

class DiffView {
public:
    using Event = DiffViewEvent;
    using Cx = framework::Context<DiffView>;

    // A new view that starts loading at once.
    static framework::Entity<DiffView> with_trust(std::optional<std::filesystem::path> root, DiffSource source,
                                                  bool trusted, framework::Window& window, framework::AppContext& cx,
                                                  LoadHooks hooks = {});

    void set_source(DiffSource source, Cx& cx);
    // Follows a moved repository; none: moved to the Trash.
    void set_repository(std::optional<std::filesystem::path> root, Cx& cx);
    // The window's trust in the repository changed: a view that became trusted loads, one that
    // lost it drops the load in flight.
    void set_trusted(bool trusted, Cx& cx);
    // The flag alone, for a window that refreshes or drops the load itself.
    void set_trust_flag(bool trusted) { m_trusted = trusted; }
    // Ignores the load in flight: a new generation, no loading flag.
    void drop_load(Cx& cx);
    void refresh(Cx& cx);
    void checkout(Cx& cx);
    // Held while an operation on the index runs; loads and source switches wait for it.
    void set_index_busy(bool busy) { m_index.set_busy(busy); }

    std::string title() const;
    std::optional<forge::Request> request() const;
    nlohmann::ordered_json debug_state() const;

    const DiffSource& source() const { return m_source; }
    const std::optional<std::filesystem::path>& root() const { return m_root; }
    bool trusted() const { return m_trusted; }
    bool loading() const { return m_load.loading(); }
    bool index_busy() const { return m_index.busy(); }
    const std::optional<std::string>& error() const { return m_load.error(); }
    const std::shared_ptr<const Loaded>& loaded() const { return m_load.loaded(); }
    std::uint64_t generation() const { return m_load.generation(); }
    const ReviewProgress& review_progress() const { return m_review; }
    const std::optional<std::pair<std::size_t, std::size_t>>& staging_counts() const
    {
        return m_index.staging_counts();
    }
    const LayoutToggles& layout() const { return m_layout; }
    void hide_file_list(Cx& cx);

    // ---- rows ----
    const std::vector<Row>& rows() const { return m_shown.rows(); }
    std::size_t active_row() const { return m_shown.active(); }
    const framework::ListState& list_state() const { return m_shown.list(); }
    // Rebuilds the rows from the load and the view's state and puts the user's place back on the
    // same content; the caller redraws.
    void rebuild_rows();
    void collapse_all(Cx& cx);
    // A click on a file header: folds or unfolds that file and makes its header active.
    void toggle_collapsed(std::size_t row, Cx& cx);

    // ---- navigation and position memory ----
    std::optional<position::Location> location(std::size_t row) const;
    position::Position position() const;
    void restore_position(const position::Position& position);
    // Clamped to the last row; nothing without rows.
    void set_active(std::size_t row, Cx& cx);
    void previous_file(Cx& cx);
    void previous_hunk(Cx& cx);
    std::optional<std::string> active_file_path() const;
    // Asks the window to open a file of the repository, when it exists on disk.
    void open_file_at(const std::string& path, std::uint64_t line, Cx& cx);
    const std::optional<position::Position>& pending_position() const { return m_shown.pending(); }

    // ---- reviewed marks ----
    void accept_hunk(Cx& cx);
    void toggle_file_reviewed(const std::string& path, Cx& cx);
    void save_progress(Cx& cx);

    const framework::FocusHandle& focus_handle() const { return m_focus; }
    workspace::pane::ItemFacts item_facts() const;
    framework::Div render(framework::Window& window, Cx& cx);

    // ---- frame: header, source tabs, side pane, body, commit and result areas ----
    // "DiffView" while nothing takes typed text, else "DiffView editing" (or "... preview").
    std::string_view key_context(const framework::App& app) const;
    const Comments& comments() const { return m_comments; }

    // ---- review comments and drafts ----
    // Opens the comment editor on the active row: a line, the first changed line of a hunk, or a
    // reply to a thread.
    void add_comment(framework::Window& window, Cx& cx);
    // Saves the comment editor's text as a draft; refused while a review is going up.
    void submit_comment(framework::Window& window, Cx& cx);
    // Closes the comment editor, else the review panel.
    void cancel_comment(framework::Window& window, Cx& cx);
    // The comment and summary editors' confirm and cancel, carried out at the start of a frame.
    void serve_comment_requests(framework::Window& window, Cx& cx);
    void remove_draft(std::size_t index, Cx& cx);
    // Sets aside the drafts on lines of a request whose commits moved since they were written.
    void settle_drafts(Cx& cx);
    // Puts every note on the clipboard as one Markdown document.
    void export_notes(Cx& cx);
    // Sends a review of the loaded request with the summary editor's text and the drafts.
    void submit_review(std::string event, Cx& cx);
    void approve(Cx& cx);
    void request_changes(Cx& cx);

    // ---- row pieces and their press listeners ----
    // The list of the rows as the frame places it.
    framework::List render_rows(framework::Window& window, Cx& cx) const;
    RowStyle row_style(Cx& cx) const;
    RowState row_state() const;
    // A press on line row `row`: it becomes active; two presses open the file at `line`.
    void press_line(std::size_t row, int clicks, const std::string& path, std::uint64_t line, framework::Window& window,
                    Cx& cx);
    // The add-note button of line row `row`: it becomes active and takes the comment editor.
    void press_add_note(std::size_t row, framework::Window& window, Cx& cx);
    void press_thread(std::size_t row, Cx& cx);
    // The file list: expands the file and selects its header.
    void press_file_entry(std::size_t file, const std::string& path, Cx& cx);
    // The symbol list: expands the file and makes the hunk's open header active.
    void press_symbol(std::size_t file, std::size_t hunk, Cx& cx);
    // ---- staging, commit, revert and undo ----
    // Stages (on the "Unstaged" tab) or unstages (on "Next commit") a file of the loaded list, or
    // one hunk of it.
    void apply_index(std::size_t file, std::optional<std::size_t> hunk, Cx& cx);
    // The hunk or file of the active row, on the tab each names.
    void stage_hunk(Cx& cx);
    void unstage_hunk(Cx& cx);
    void stage_file(Cx& cx);
    void unstage_file(Cx& cx);
    // Commits what is staged with the commit editor's text.
    void commit_staged(Cx& cx);
    // Opens the commit area on the "Next commit" tab, with its editor focused.
    void toggle_commit(framework::Window& window, Cx& cx);
    // Reverts the active row's hunk in the working tree.
    void revert_hunk(Cx& cx);
    void record_undo(git::undo::Undo undo, Cx& cx);
    // Takes the newest staging or revert step back.
    void undo_change(Cx& cx);
    // The commit editor's confirm and cancel, carried out at the start of a frame.
    void serve_commit_requests(Cx& cx);
    const std::vector<git::undo::Undo>& undo_records() const { return m_index.undo_records(); }
    bool commit_area_open() const { return m_index.commit_area_open(); }
    const std::optional<std::string>& commit_error() const { return m_index.commit_error(); }
    const framework::Entity<editor::Editor>& commit_editor() const { return m_commit_editor; }
    const SubmitState& submit_state() const { return m_submit; }
    // Sends a review of the loaded request with the summary text and the view's drafts.
    void start_submit(std::string event, std::string summary, Cx& cx);
    // ---- controls, options menu and review panel ----
    // The entries of the options menu, built afresh for the view's state.
    std::vector<OptionEntry> options() const;
    bool options_open() const { return m_options.open(); }
    // The highlighted entry; it may point past the last one when the entries changed meanwhile.
    std::size_t options_selection() const { return m_options.selection(); }
    const framework::FocusHandle& menu_focus_handle() const { return m_menu_focus; }
    // Opens the menu with its focus and the first entry highlighted, or closes it and gives the
    // view the focus (its shown editor while the result view is on).
    void set_options_open(bool open, framework::Window& window, Cx& cx);
    void toggle_options(framework::Window& window, Cx& cx) { set_options_open(!m_options.open(), window, cx); }
    // Closes the menu, focuses the view as above and redraws, whether or not the menu was open.
    void close_options(framework::Window& window, Cx& cx);
    // Redraws only when the highlight moves.
    void highlight_option(std::size_t index, Cx& cx);
    // The menu's keys; true for a key of the menu, which goes nowhere else.
    bool options_key(const framework::KeyDownEvent& event, framework::Window& window, Cx& cx);
    // ---- review actions ----
    // The next file header or open hunk header after the active row; nothing at the end.
    void next_file(Cx& cx);
    void next_hunk(Cx& cx);
    // Leave the result view and rendered Markdown, then move to the next or previous thread row.
    void next_comment(Cx& cx);
    void previous_comment(Cx& cx);
    // The next or previous hunk header that changes another symbol than the active row's.
    void next_symbol(Cx& cx);
    void previous_symbol(Cx& cx);
    void toggle_layout(Cx& cx);
    void toggle_file_list(Cx& cx);
    void toggle_symbols(Cx& cx);
    void toggle_rendered(Cx& cx);
    void expand_all(Cx& cx);
    void refresh_action(Cx& cx);
    // The whole-file mark of the active row's file.
    void toggle_viewed(Cx& cx);
    // From the review sources to the "Unstaged" tab, and from either staging tab back to the
    // changes since the baseline when there is one, else to the uncommitted changes.
    void show_staging(Cx& cx);
    void show_review(Cx& cx);
    // Ignored while an index operation runs.
    void close_commit(framework::Window& window, Cx& cx);
    // Opens or closes a request's review panel; the summary editor, made on the first opening,
    // keeps its text.
    void toggle_review(framework::Window& window, Cx& cx);
    // The loaded request's web address, through the platform's opener.
    void open_in_browser(Cx& cx);
    // Opens a web address of the code host; any other address gives an error notice instead.
    void open_web_address(const std::string& url, Cx& cx);
    const framework::Entity<editor::Editor>& summary_editor() const { return m_summary_editor; }
    // ---- result view and changed symbols ----
    // Starts the labels and texts of `loaded` in the background; they go with it only while the
    // view's generation is still `generation`. Files unchanged since `before` keep its labels.
    void enrich_symbols(std::shared_ptr<const Loaded> loaded, std::uint64_t generation, Cx& cx,
                        std::shared_ptr<const Loaded> before = nullptr);
    std::optional<std::string> symbol_at(std::size_t row) const;
    void jump_symbol(Direction direction, Cx& cx);
    // Brings the result preview in line with the active row; every frame.
    void ensure_result(framework::Window& window, Cx& cx);
    void toggle_result(framework::Window& window, Cx& cx);
    // Shows the old text where the result's caret and scroll are.
    void preview_before(framework::Window& window, Cx& cx);
    enum class Refocus : std::uint8_t { No, Yes };
    void end_before(Refocus refocus, Cx& cx);
    // A key release at the root: the held preview key ends the preview.
    void release_before(const framework::KeyUpEvent& event, Cx& cx);
    bool read_result() const { return m_result_view.on(); }
    const std::optional<result::ResultPreview>& result_preview() const { return m_result_view.preview(); }
    // The root's key release, which ends a held preview.
    framework::Div with_result_listeners(framework::Div root, Cx& cx);
    // The body while the result view is on.
    framework::Div render_result_area(const theme::Theme& theme, framework::Window& window, Cx& cx);

private:
    DiffView() = default;
    void start_load(KeptColours kept, Cx& cx);
    void apply_reload(std::uint64_t generation, Reloaded result, Cx& cx);
    // The rows of a list shown afresh: those in view now, the rest in the background.
    void rebuild_rows_in_view_first(std::uint64_t generation, Cx& cx);
    RowInputs row_inputs() const;
    // Highlights the hunks from `first` on in the background, visible ones first.
    void highlight_in_background(std::uint64_t generation, std::size_t first, Cx& cx);
    // Makes a row active and scrolls it to the top of the list.
    void select(std::size_t row, Cx& cx);
    void notice(std::string text, bool error, Cx& cx);

    std::optional<std::filesystem::path> m_root;
    bool m_trusted = false;
    DiffSource m_source;
    LoadHooks m_hooks;

    LoadState m_load;

    ReviewProgress m_review;

    LayoutToggles m_layout;
    ShownRows m_shown;

    framework::FocusHandle m_focus;
    framework::FocusHandle m_menu_focus;
    std::vector<framework::Task<void>> m_tasks;

    // ---- frame ----
    // The summary of the load last drawn: counting every line of a large change each frame
    // costs more than the rest of the header.
    struct SummaryLine {
        std::shared_ptr<const Loaded> loaded;
        std::size_t reviewed = 0;
        std::size_t drafts = 0;
        std::string text;
    };
    const std::string& summary_text() const;
    mutable std::optional<SummaryLine> m_summary;
    void render_housekeeping(framework::Window& window, Cx& cx);
    framework::Div render_header(const theme::Theme& theme, Cx& cx) const;
    std::optional<framework::Div> render_checks(const review::gh::PrDetail& detail, const theme::Theme& theme,
                                                Cx& cx) const;
    framework::Div render_source_tabs(const theme::Theme& theme, Cx& cx) const;
    framework::Div render_side_pane(const theme::Theme& theme, Cx& cx) const;
    std::vector<framework::AnyElement> render_symbol_list(const theme::Theme& theme, Cx& cx) const;
    framework::Div render_body(const theme::Theme& theme, framework::Window& window, Cx& cx) const;
    framework::Div render_commit_area(const theme::Theme& theme, const settings::Settings& settings,
                                      framework::Window& window, Cx& cx) const;
    Comments m_comments;
    framework::ScrollHandle m_side_scroll = framework::make_scroll_handle();
    framework::ScrollHandle m_commit_error_scroll = framework::make_scroll_handle();
    // ---- row pieces and their press listeners ----
    // Shared with the frame's rows until the next change, so that a frame copies nothing.
    mutable std::shared_ptr<const std::vector<Row>> m_shared_rows;
    mutable std::shared_ptr<RenderedDiffs> m_rendered_diffs;  // of the shown load
    mutable std::shared_ptr<const std::set<std::string>> m_shared_reviewed;
    mutable std::shared_ptr<const std::set<std::string>> m_shared_collapsed;
    mutable std::shared_ptr<const std::vector<review::gh::DraftComment>> m_shared_drafts;
    framework::ScrollHandle m_file_list_scroll = framework::make_scroll_handle();

    // ---- staging, commit, revert and undo ----
    // Holds the index for a new task and supersedes the load in flight, which would show the
    // index from before the task; returns the task's number.
    std::uint64_t hold_index();
    void finish_index(std::uint64_t task, Result<git::undo::Undo> done, Cx& cx);
    void finish_commit(std::uint64_t task, Result<std::string> done, Cx& cx);
    void finish_revert(std::uint64_t task, std::string key, Result<git::undo::Undo> done, Cx& cx);
    void finish_undo(std::uint64_t task, Result<void> done, Cx& cx);
    void finish_submit(tasks::Submitted done, Cx& cx);
    void empty_editor(const framework::Entity<editor::Editor>& editor, Cx& cx);
    framework::Entity<editor::Editor> m_commit_editor;
    framework::Subscription m_commit_events;
    IndexOps m_index;
    SubmitState m_submit;

    // ---- controls, options menu and review panel ----
    OptionsMenu m_options;
    void focus_view(framework::Window& window, Cx& cx);

    // ---- review actions ----
    // Clears the result view and rendered Markdown, rebuilding the rows when either was set; whether one was.
    bool show_every_thread();
    framework::Entity<editor::Editor> m_summary_editor;
    framework::Subscription m_summary_events;

    // ---- result view and changed symbols ----
    void install_result_observers(framework::Window& window, Cx& cx);
    void drop_result(framework::Window& window);
    void build_result(std::size_t file, const FileTexts& texts, framework::Window& window, Cx& cx);
    void follow_active_hunk(Cx& cx);
    // The caret moved in the result: the active row goes to the hunk under it.
    void sync_rows_to_result(Cx& cx);
    void apply_symbols(std::uint64_t generation, const std::shared_ptr<const Loaded>& base, Symbols symbols, Cx& cx);
    ResultState m_result_view;
    framework::Subscription m_result_keystrokes;
    framework::Subscription m_result_focus_out;
    framework::Subscription m_result_activation;
};

// "Move onto a hunk first (] and [)", with the keys that the installed key map binds to the next
// and previous hunk in the diff view.
std::string move_onto_hunk_first(framework::App& app);

// Whether the repository's "origin" still is `expected` (read through the read runner); when
// git cannot tell, only a request listed without a remote passes.
bool origin_still(const std::filesystem::path& root, const std::optional<std::string>& expected);

// The window's factory of request diff views, over the code hosts that `hosts` reaches; their
// comments, description and Markdown files draw through `markdown` when given.
workspace::DiffViewFactory factory(RequestHosts hosts, std::shared_ptr<const MarkdownBodies> markdown = {});
// The window's factory of the diff views of its own repository: the staging view on its unstaged
// tab, or the changes since the review baseline.
workspace::LocalDiffViewFactory local_factory(std::shared_ptr<const MarkdownBodies> markdown = {});

}  // namespace orv::diff_view
