#pragma once
// The text-editing entity: a Buffer with its selections, its syntax highlighter and the view
// state that the editor view draws from. Every change of the text goes through one pipeline
// (apply_edits -> Buffer::edit -> after_edit), so that each command is one undo step and every
// subscriber hears about it in the same order.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/diff_hunk.h"
#include "base/result.h"
#include "editor/display/measurer.h"
#include "files/io.h"
#include "framework/app.h"
#include "framework/element.h"
#include "framework/geometry.h"
#include "syntax/captures.h"
#include "syntax/highlighter/highlighter.h"
#include "syntax/language.h"
#include "text/buffer.h"
#include "text/conflict.h"
#include "text/selection.h"

struct TSTree;

namespace orv::framework {
class Window;
}  // namespace orv::framework
namespace orv::syntax::highlighter {
class Highlighter;
}  // namespace orv::syntax::highlighter

namespace orv::editor {

class Editor;
struct DiskRead;  // what one read of the file found, editor/disk_sync.cpp
struct SearchSnapshot;
struct LayoutSnapshot;     // the element's frame geometry, editor/element/element.h
struct PaintedHighlights;  // the colours of the last frame, editor/element/element.h
class ViewGeometry;        // soft wrap and long-line columns, editor/element/update.h

// The incremental highlighter of one editor. Made by the syntax subsystem (see HighlighterSource);
// the editor only feeds it the buffer's changes and tells it when the language changes.
class Highlighter {
public:
    virtual ~Highlighter() = default;
    // Takes the buffer's pending deltas and brings the syntax tree up to date with the text.
    // True when the tree matches the current text.
    virtual bool update(text::Buffer& buffer) = 0;
    // Drops the tree and starts over when the language differs; the same language changes nothing.
    virtual void set_language(syntax::LanguageId language) = 0;
    // Whether the buffer has changes the tree has not taken in yet.
    virtual bool dirty() const { return false; }
    // Works on the injected layers for one slice; true while they have more work.
    virtual bool continue_injections() { return false; }
    // Asks to be woken, from any thread, when work done elsewhere (a parse worker's tree) waits to
    // be taken in by `update`.
    virtual void on_ready(std::function<void()> /*wake*/) {}
    // Whether all that is left waits on that work, so that the wake comes and nobody need poll.
    virtual bool waits_for_wake() const { return false; }
    // Where the view is; true when the highlighter must parse again to colour it (a text too
    // large for a whole syntax tree is parsed only around the view).
    virtual bool show(std::size_t /*start*/, std::size_t /*end*/) { return false; }
    // Moves whenever the spans may have changed.
    virtual std::uint64_t version() const { return 0; }
    // Where the spans may differ from those of an earlier version: none for the current one;
    // nothing when that is not known, and any may.
    virtual std::optional<std::vector<ByteRange>> changed_since(std::uint64_t /*version*/) const
    {
        return std::nullopt;
    }
    // The edits the spans have only moved with since an earlier version, in order: away from them
    // the spans are those of that version, moved. Nothing when that is not known.
    virtual std::optional<std::vector<text::EditDelta>> edits_since(std::uint64_t /*version*/) const
    {
        return std::nullopt;
    }
    // Nothing left to parse in any layer.
    virtual bool is_settled() const { return true; }
    // What waits for the parse worker: 1 while a request waits (else 0), and the edits queued in it.
    virtual std::pair<std::uint64_t, std::uint64_t> diagnostic_backlog() const { return {0, 0}; }
    // The highlight spans over [start, end), in the highlighter's order; none without a tree.
    virtual std::vector<syntax::HighlightSpan> highlights(std::size_t /*start*/, std::size_t /*end*/,
                                                          const text::Buffer& /*buffer*/) const
    {
        return {};
    }
    // The bracket pair at an offset; none without a tree.
    virtual std::optional<syntax::highlighter::BracketPair> bracket_ranges_at(std::size_t /*offset*/,
                                                                              const text::Buffer& /*buffer*/) const
    {
        return std::nullopt;
    }
    // The main syntax tree, owned by the highlighter; null when none is at hand.
    virtual const TSTree* tree() const { return nullptr; }
    // Whether a parsed syntax tree is at hand.
    bool has_tree() const { return tree() != nullptr; }
    // The ranges of the nodes that contain [start, end), innermost first, each listed once.
    virtual std::vector<ByteRange> node_ancestry(std::size_t /*start*/, std::size_t /*end*/) const { return {}; }
    // The children, in order and anonymous tokens included, of the smallest node spanning
    // [start, end); nothing when there is no such node.
    virtual std::optional<std::vector<ByteRange>> children_of_smallest(std::size_t /*start*/, std::size_t /*end*/) const
    {
        return std::nullopt;
    }
};

// Makes highlighters over the syntax subsystem's incremental highlighter.
std::unique_ptr<Highlighter> make_syntax_highlighter(syntax::LanguageId language, std::uint64_t trace_stream);
std::unique_ptr<Highlighter> wrap_highlighter(syntax::highlighter::Highlighter highlighter);

// Where an offset is drawn: its buffer line, its display row within the line, its x in pixels.
struct DisplayPoint {
    std::uint64_t line = 0;
    std::uint64_t row = 0;
    double x = 0;
    friend bool operator==(const DisplayPoint&, const DisplayPoint&) = default;
};

// The display geometry of the view that draws an editor. The editor view implements it; an
// editor without one measures one row per line and one unit of x per byte.
class Geometry {
public:
    virtual ~Geometry() = default;
    virtual DisplayPoint display_position(const Editor& editor, std::uint64_t offset) = 0;
    // The offset on that row closest to x; a row past the line's last is its last row.
    virtual std::uint64_t offset_for_x(const Editor& editor, std::uint64_t line, std::uint64_t row, double x) = 0;
    // The byte ranges of the line's display rows under soft wrap; at least one.
    virtual std::vector<ByteRange> rows_for_line(const Editor& editor, std::uint64_t line) = 0;
};

// The application global through which editors get their highlighters. Its maker polls the
// grammar cache without waiting and starts the highlighter with a parse layer when the grammar
// is ready. Without it installed, editors keep no syntax state and drop the parser deltas.
struct HighlighterSource {
    std::function<std::unique_ptr<Highlighter>(syntax::LanguageId language, std::uint64_t trace_stream)> make;
};

struct EditorMode {
    enum class Kind : std::uint8_t { Full, SingleLine, AutoHeight };
    Kind kind = Kind::Full;
    std::uint64_t max_lines = 0;  // the height limit of an AutoHeight editor, in lines

    static EditorMode full() { return {Kind::Full, 0}; }
    static EditorMode single_line() { return {Kind::SingleLine, 0}; }
    static EditorMode auto_height(std::uint64_t max_lines) { return {Kind::AutoHeight, max_lines}; }
    friend bool operator==(const EditorMode&, const EditorMode&) = default;
};

// What the editor tells its subscribers; delivered after the update that emits it.
namespace event {
// The edits of one change, in sequential form, shared read-only by every subscriber.
struct EditsApplied {
    std::shared_ptr<const std::vector<text::Edit>> edits;
};
struct MergedWithDisk {
    std::uint64_t conflicts = 0;
    std::uint64_t changes = 0;
};
struct Changed {};  // the text or the modified state changed
struct Status {     // a message for the user, shown as an error toast
    std::string message;
};
struct SelectionsMoved {};
struct Enter {};  // Enter in a single-line editor
struct Cancel {};
struct Saved {};
struct DiskState {};  // the file's state on disk may have changed
struct FocusIn {};
struct FocusOut {};
struct Scrolled {};
}  // namespace event

using EditorEvent = std::variant<event::EditsApplied, event::MergedWithDisk, event::Changed, event::Status,
                                 event::SelectionsMoved, event::Enter, event::Cancel, event::Saved, event::DiskState,
                                 event::FocusIn, event::FocusOut, event::Scrolled>;

// The find bar's state and the matches of its query.
struct SearchState {
    std::string query;
    bool match_case = false;
    bool whole_word = false;
    bool regex = false;
    // Sorted, non-overlapping, never empty, at most max_search_matches of them.
    std::vector<ByteRange> matches;
    std::optional<std::size_t> current;  // index into matches
    std::optional<std::string> error;    // why the regular expression cannot be searched
    std::uint64_t searched_version = 0;  // stale_search_version forces the next refresh to search
    bool jump_pending = false;           // select the first match when the background result lands
    std::optional<framework::Entity<Editor>> query_editor;
    std::optional<framework::Entity<Editor>> replace_editor;
    // Where the find bar's error row is scrolled to; a long message scrolls inside the row.
    framework::ScrollHandle error_scroll = framework::make_scroll_handle();
};

// The options of a search for the find bar's query.
struct SearchOptions {
    bool match_case = false;
    bool whole_word = false;
    bool regex = false;
};

struct MatchList {
    std::vector<ByteRange> matches;
    std::optional<std::string> error;
};

// The most matches a search keeps for drawing and moving.
constexpr std::size_t max_search_matches = 100'000;
// Texts at least this long are searched on the background executor.
constexpr std::size_t background_search_bytes = 262'144;

// The non-empty, non-overlapping matches of the query in the text, the first `limit` of them.
// Pure: runs on any thread.
MatchList compute_matches(std::string_view text, std::string_view query, SearchOptions options,
                          std::size_t limit = max_search_matches);
// The same over a rope, read chunk by chunk where it lies: no copy of the whole text is made.
MatchList compute_matches(const text::Rope& text, std::string_view query, SearchOptions options,
                          std::size_t limit = max_search_matches);

// No buffer version ever reaches this value.
constexpr std::uint64_t stale_search_version = UINT64_MAX;

using LineRange = std::pair<std::uint64_t, std::uint64_t>;  // half-open

// Where the view stands and what it measured at its last layout.
struct ViewState {
    std::uint64_t top_line = 0;
    std::uint64_t top_row = 0;
    float pixel_offset = 0;
    double scroll_x = 0;
    std::uint64_t visible_rows = 0;
    std::uint64_t full_rows = 0;
    std::uint64_t measurer_generation = 0;
    std::optional<framework::Bounds> text_bounds;
    float row_height = 0;
    float cell_width = 0;
    std::optional<ByteRange> marked_range;  // the input method's composing text
    bool mouse_selecting = false;
    std::uint64_t click_count = 0;
    // The unit a press selected (a caret, a word or a line); a drag extends by whole units.
    std::optional<ByteRange> drag_origin;
    // While the scrollbar thumb is dragged: from the thumb's top to the pointer.
    std::optional<float> scrollbar_drag;
    // When the changed lines from disk first showed on screen; they retire 2.5 s later.
    std::optional<framework::Clock::time_point> flash_start;
    bool flash_check = false;  // the next frame looks at the changed lines again
};

// The result of taking in the file's state on disk.
struct DiskSync {
    enum class Kind : std::uint8_t { Unchanged, Missing, Reloaded, Merged, Conflicts };
    Kind kind = Kind::Unchanged;
    std::uint64_t count = 0;  // Merged: change groups taken from disk; Conflicts: blocks written
    friend bool operator==(const DiskSync&, const DiskSync&) = default;
};

// Why a file whose bytes are not all UTF-8 is not saved in place: said when it opens and when
// a save is refused.
std::string invalid_utf8_text(const std::filesystem::path& path);

// Where the editor's unsaved text is kept between runs: the recovery store's key and the owner
// that writes it. Whoever creates the editor names them; the editor only carries them.
struct RecoveryIdentity {
    std::string key;
    std::string owner;
};

// An unsaved text kept from an earlier run, brought back into an editor.
struct KeptText {
    RecoveryIdentity identity;
    std::optional<std::filesystem::path> path;
    std::string text;  // LF line endings, as the buffer holds them
    std::optional<bool> crlf;
    std::string base;  // the text as last loaded or saved: the merge base against the disk
};

// How each selection becomes an edit in edit_selections.
using EditBuilder = std::function<text::Edit(const text::Selection&)>;

enum class Direction : std::uint8_t { Backward, Forward };
enum class Extend : std::uint8_t { No, Yes };
enum class WholeWord : std::uint8_t { No, Yes };
// Whether a key action was taken or goes on to the enclosing views.
enum class Handled : std::uint8_t { Yes, Propagate };
enum class Side : std::uint8_t { Ours, Theirs };

constexpr std::string_view whole_line_tag = "orv:lines";

class Editor {
public:
    using Event = EditorEvent;
    using Cx = framework::Context<Editor>;

    // Builds the state; the caller wraps it in a new entity (this runs inside that entity's build).
    static Editor with_buffer(text::Buffer buffer, syntax::LanguageId language, EditorMode mode,
                              framework::Window& window, Cx& cx);

    // ---- the edit pipeline ----
    // Applies one batch as one undo step and returns the new ranges, ascending. Selections are
    // the caller's business. A read-only editor drops the edits and returns nothing.
    std::vector<ByteRange> apply_edits(std::vector<text::Edit> edits, text::UndoKind kind, Cx& cx);
    // The follow-up of every change of the buffer.
    void after_edit(Cx& cx);
    // Typing: replaces every selection with the text.
    void insert(std::string_view text, Cx& cx);
    // One edit per selection, applied as typing; carets land at the ends of the new texts.
    void edit_selections(const EditBuilder& build, Cx& cx);
    // Edits that do not come from the selections (disk, a sibling editor, reformatting): one
    // ungrouped step that carries every selection through them.
    void apply_edits_remap(std::vector<text::Edit> edits, Cx& cx);
    void rescan_conflicts();
    std::string title() const;
    void restart_blink(Cx& cx);
    // Autoscroll, caret shown, selections-moved event, redraw: the end of every caret move.
    void caret_moved(Cx& cx);
    // Replaces the selection list (normalised) and ends with the caret-moved step.
    void select(std::vector<text::Selection> selections, std::uint64_t primary_index, Cx& cx);

    // Replaces the selection list (normalised) and nothing more: the caller decides whether the
    // caret-moved step follows.
    void set_selections(std::vector<text::Selection> selections, std::uint64_t primary_index)
    {
        m_selections.set(std::move(selections), primary_index);
    }
    // One caret at the end of each range; the primary keeps its index where it still exists.
    void set_carets_at(std::span<const ByteRange> ranges);

    // ---- scrolling, from the commands and the element ----
    void scroll_rows(std::int64_t delta);
    void clamp_scroll(const framework::AppContext& cx);

    // ---- geometry, from the view ----
    // Replaces the display geometry (tests measure with their own).
    void set_geometry(std::shared_ptr<Geometry> geometry) { m_geometry = std::move(geometry); }
    // The editor's own geometry, used once it has a measurer; it holds the soft-wrap row cache.
    ViewGeometry* view_geometry() const { return m_view_geometry.get(); }
    // Empties the soft-wrap row cache: the rows of every line are measured again.
    void clear_row_cache();
    DisplayPoint display_position(std::uint64_t offset) const;
    std::uint64_t offset_for_x(std::uint64_t line, std::uint64_t row, double x) const;
    std::vector<ByteRange> rows_for_line(std::uint64_t line) const;
    // How many display rows the line takes: one without soft wrap.
    std::uint64_t row_count(std::uint64_t line) const;

    // ---- layout, from the element ----
    display::MeasurerSlot& measurer_slot() { return m_measurer; }
    const display::MeasurerSlot& measurer_slot() const { return m_measurer; }
    // At the start of a frame: rebuilds the measurer for new settings or for the window's shaper
    // (emptying the soft-wrap row cache then) and gives the cell width.
    float update_metrics(const settings::Settings& settings, framework::TextSystem& text_system,
                         framework::TextSystem& window_text_system);
    // Paint leaves each frame's geometry here for the hit tests of the events that follow.
    void set_layout_snapshot(std::shared_ptr<const LayoutSnapshot> snapshot) { m_layout = std::move(snapshot); }
    const std::shared_ptr<const LayoutSnapshot>& layout_snapshot() const { return m_layout; }
    void set_painted_highlights(std::shared_ptr<const PaintedHighlights> painted)
    {
        m_painted_highlights = std::move(painted);
    }
    const std::shared_ptr<const PaintedHighlights>& painted_highlights() const { return m_painted_highlights; }
    // Takes in the tree a parse elsewhere finished; true when the editor must be drawn again for
    // it: it changes the colours of what the last frame showed, or highlighting needs frames again.
    bool take_parsed_tree();
    // The offset under a point in window coordinates; nothing before the first layout.
    std::optional<std::uint64_t> offset_for_position(framework::Point point) const;

    // ---- history and cancel ----
    void undo(Cx& cx);
    void redo(Cx& cx);
    void cancel(Cx& cx);
    void show_character_palette(framework::Window& window);

    // ---- disk ----
    DiskSync sync_with_disk(Cx& cx);
    // The same, but a file that changed is read and compared on the background executor and only
    // the merge runs here, on a later turn. With `unseen`, the lines it takes in are added to the
    // unseen ones. A read that an edit, a save, another sync or a newer change on disk overtakes
    // is dropped or read again, never taken in over them.
    void sync_with_disk_in_background(bool unseen, Cx& cx);
    // Whether a background read of the file has not landed yet.
    bool disk_read_in_flight() const { return m_disk_read_in_flight; }
    [[nodiscard]] Result<void> save(Cx& cx);
    // How a save went, told once its write has landed, or at once when it is refused.
    using SaveDone = std::function<void(Editor&, Result<void>, Cx&)>;
    // Saves as `save` does, but the text is written on the background executor from a snapshot of
    // the buffer. Until the write lands the tab stays unsaved; only the version that was written
    // counts as saved. A save asked for while one runs follows it, with the text of then. A save
    // settled at once (refused, or done here) returns its result and `done` is not called.
    [[nodiscard]] std::optional<Result<void>> save_in_background(SaveDone done, Cx& cx);
    bool save_in_flight() const { return m_save_in_flight; }
    [[nodiscard]] Result<void> write_to_path(const std::filesystem::path& path, syntax::LanguageId language, Cx& cx);
    // Writes as `write_to_path` does, but from a snapshot on the background executor, as
    // `save_in_background` does; the path becomes the buffer's only once the write has landed.
    // Refused while another write runs or waits (see `after_writes`).
    [[nodiscard]] std::optional<Result<void>>
    write_to_path_in_background(const std::filesystem::path& path, syntax::LanguageId language, SaveDone done, Cx& cx);
    // Runs `then` once no write of this editor runs or waits, at once when none does.
    void after_writes(std::function<void(Editor&, Cx&)> then, Cx& cx);
    // Takes the kept text's identity, file and text (unsaved), then syncs with the disk.
    DiskSync restore_snapshot(const KeptText& kept, Cx& cx);
    // Redraws the editor once changed lines have been visible long enough to retire.
    void start_flash_timer(Cx& cx);

    // ---- state ----
    const text::Buffer& buffer() const { return m_buffer; }
    text::Buffer& buffer_mut() { return m_buffer; }
    const text::SelectionSet& selections() const { return m_selections; }
    const EditorMode& mode() const { return m_mode; }
    syntax::LanguageId language() const { return m_language; }
    // What the text is treated as from now on (highlighting, comments, pairs), highlighted at once.
    void change_language(syntax::LanguageId language, Cx& cx);
    Highlighter* highlighter() const { return m_highlighter.get(); }
    std::uint64_t trace_stream() const { return m_trace_stream; }
    bool show_gutter() const { return m_show_gutter; }
    bool soft_wrap() const { return m_soft_wrap; }
    void set_soft_wrap(bool soft_wrap) { m_soft_wrap = soft_wrap; }
    bool read_only() const { return m_read_only; }
    void set_read_only(bool read_only) { m_read_only = read_only; }
    const framework::FocusHandle& focus_handle() const { return m_focus_handle; }
    bool focused() const { return m_focused; }
    bool focus_requested() const { return m_focus_requested; }
    void set_focus_requested(bool requested) { m_focus_requested = requested; }
    bool cursor_visible() const { return m_cursor_visible; }
    std::uint64_t blink_epoch() const { return m_blink_epoch; }
    bool autoscroll_requested() const { return m_autoscroll_requested; }
    void set_autoscroll_requested(bool requested) { m_autoscroll_requested = requested; }
    void set_suppress_edits_event(bool suppress) { m_suppress_edits_event = suppress; }
    const std::string& recovery_key() const { return m_recovery.key; }
    const std::string& recovery_owner() const { return m_recovery.owner; }
    void set_recovery_identity(RecoveryIdentity identity) { m_recovery = std::move(identity); }
    void set_title_override(std::optional<std::string> title) { m_title_override = std::move(title); }
    const std::vector<text::Conflict>& conflicts() const { return m_conflicts; }
    bool may_have_conflicts() const { return m_may_have_conflicts; }
    const std::vector<LineRange>& disk_changes() const { return m_disk_changes; }
    void set_disk_changes(std::vector<LineRange> ranges) { m_disk_changes = std::move(ranges); }
    // Lines changed on disk while the user was not looking: sorted, no two overlapping or touching.
    const std::vector<LineRange>& unseen_disk_lines() const { return m_unseen_disk_lines; }
    // Adds the ranges, keeping the list sorted and merged, and raises the unseen flag.
    void add_unseen_disk_lines(std::span<const LineRange> ranges);
    bool unseen_disk_change() const { return m_unseen_disk_change; }
    void set_unseen_disk_change(bool unseen) { m_unseen_disk_change = unseen; }
    const std::vector<DiffHunk>& diff_hunks() const { return m_diff_hunks; }
    void set_diff_hunks(std::vector<DiffHunk> hunks) { m_diff_hunks = std::move(hunks); }
    SearchState& search() { return m_search; }
    const SearchState& search() const { return m_search; }
    bool find_bar_open() const { return m_find_bar_open; }
    void set_find_bar_open(bool open) { m_find_bar_open = open; }
    bool replace_visible() const { return m_replace_visible; }
    // Shown while the buffer is empty.
    const std::optional<std::string>& placeholder() const { return m_placeholder; }
    void set_placeholder(std::optional<std::string> text) { m_placeholder = std::move(text); }
    ViewState& view() { return m_view; }
    const ViewState& view() const { return m_view; }

    // ---- find and replace ----
    // Opens the find bar (with its replace row when asked), seeded from a one-line selection.
    void open_search(bool replace, framework::Window& window, Cx& cx);
    // Hides the bar and forgets the current match; the query, options and fields stay.
    void close_search(Cx& cx);
    // Searches again, synchronously, when the matches do not belong to the current text.
    void update_search_matches();
    // The same, but large texts are searched in the background.
    void refresh_search(Cx& cx);
    void jump_to_first_match(Cx& cx);
    void find_next_match(Cx& cx);
    void find_previous(Cx& cx);
    void replace_next_from_bar(Cx& cx);
    void replace_all_from_bar(Cx& cx);
    std::uint64_t search_generation() const { return m_search_generation; }
    // Whether a background search has been started and its result not yet taken or dropped.
    bool search_in_flight() const { return m_search_in_flight; }
    // Whether a copy of the text is kept for regular-expression searches of its version.
    bool holds_search_snapshot() const { return m_search_snapshot != nullptr; }

private:
    Editor(text::Buffer buffer, EditorMode mode);

    void schedule_blink(std::uint64_t epoch, Cx& cx);
    void focus_changed(bool focused, Cx& cx);
    std::vector<ByteRange> selection_ranges() const;
    void set_selections_from_history(std::span<const ByteRange> ranges);
    // Pulls every selection end back inside the text and onto a character boundary, for a text
    // replaced under them.
    void clamp_selections_to_text();
    void set_language(syntax::LanguageId language);
    void note_interrupted_write(std::string attempted, Cx& cx);
    // Whether the file is still as it was when last read or written, by its stamp alone.
    bool disk_unchanged(const std::filesystem::path& path) const;
    // Whatever the background read in flight brings back is older than what comes now: it is dropped.
    void drop_disk_read();
    // The read's outcome taken in: reload, merge, or nothing when the disk holds the same text.
    DiskSync take_disk_read(DiskRead read, Cx& cx);
    void take_search_result(MatchList result);
    // The matches of the query in the current text, searched on this thread without copying it.
    MatchList search_now(std::size_t limit);
    void select_match(std::size_t index);
    std::string replacement_text(const framework::AppContext& cx) const;

    text::Buffer m_buffer;
    syntax::LanguageId m_language = syntax::LanguageId::PlainText;
    std::unique_ptr<Highlighter> m_highlighter;
    std::uint64_t m_trace_stream = 0;
    text::SelectionSet m_selections;
    EditorMode m_mode;
    bool m_show_gutter = false;
    bool m_soft_wrap = false;
    bool m_read_only = false;
    framework::FocusHandle m_focus_handle;
    bool m_focused = false;
    bool m_focus_requested = false;
    bool m_cursor_visible = true;
    std::uint64_t m_blink_epoch = 0;
    bool m_autoscroll_requested = true;
    bool m_suppress_edits_event = false;
    RecoveryIdentity m_recovery;
    std::optional<std::string> m_title_override;
    std::vector<text::Conflict> m_conflicts;
    bool m_may_have_conflicts = false;
    bool m_conflicts_stale = false;  // the next edit must rescan, whatever it touched
    std::vector<LineRange> m_disk_changes;
    std::vector<LineRange> m_unseen_disk_lines;
    bool m_unseen_disk_change = false;
    std::vector<DiffHunk> m_diff_hunks;
    SearchState m_search;
    std::uint64_t m_search_generation = 0;
    bool m_search_in_flight = false;
    framework::Task<void> m_search_task;
    // A contiguous copy of the text that regular-expression searches of a large text made in the
    // background, kept for the next searches of the same buffer version until the find bar closes.
    std::shared_ptr<const SearchSnapshot> m_search_snapshot;
    bool m_find_bar_open = false;
    bool m_replace_visible = false;
    std::vector<framework::Subscription> m_find_subscriptions;
    std::optional<std::string> m_placeholder;
    ViewState m_view;
    // The bytes of a write that failed part-way: a file on disk that is a prefix of them is our
    // own broken write, not a change made elsewhere.
    std::optional<std::string> m_interrupted_write;
    // The file as last read or written, and whether that stamp alone can be trusted: not when the
    // file was modified within the clock tick of the read, as a rewrite then may keep its time.
    struct DiskSeen {
        std::filesystem::path path;
        files::FileStamp stamp;
        bool racy = true;
    };
    std::optional<DiskSeen> m_disk_seen;
    // Moves with every read started and every write, so that a background read that lands after
    // one of them is dropped.
    std::uint64_t m_disk_generation = 0;
    bool m_disk_read_in_flight = false;
    bool m_disk_read_unseen = false;
    framework::Task<void> m_disk_read_task;
    bool m_save_in_flight = false;
    // Where the write in flight goes: an untitled buffer has no path of its own yet.
    std::filesystem::path m_writing_to;
    std::vector<SaveDone> m_saves_waiting;
    std::vector<std::function<void(Editor&, Cx&)>> m_after_writes;
    // The background part of a save or of a write elsewhere; `check` first compares a file whose
    // stamp moved with the text it was last known to hold.
    void start_background_write(const std::filesystem::path& path, syntax::LanguageId language, bool check,
                                SaveDone done, Cx& cx);
    // A look at the disk asked for while our own write ran, taken once it lands.
    bool m_sync_after_save = false;
    void finish_background_save(Cx& cx);
    framework::Task<void> m_blink_task;
    std::shared_ptr<Geometry> m_geometry;
    std::shared_ptr<ViewGeometry> m_view_geometry;
    // The installed geometry, else the editor's own once a measurer exists; null means the
    // fallback of one row per line and one unit per byte.
    Geometry* active_geometry() const;
    display::MeasurerSlot m_measurer;
    std::shared_ptr<const LayoutSnapshot> m_layout;
    std::shared_ptr<const PaintedHighlights> m_painted_highlights;
};

// ---- pure helpers, exposed for the commands and their tests ----

// The line of an offset, from its start to the start of the next line (or the text end).
ByteRange line_range_at(const text::Buffer& buffer, ByteOffset offset);

// Carries selections through edits whose ranges all refer to the text before them (sorted by
// start): carets inside a replaced range go to its end, an insertion at a caret or at a range's
// end lands before it, an insertion at a range's start stays outside.
std::vector<text::Selection> remap_selections(std::span<const text::Selection> selections,
                                              std::span<const text::Edit> sorted_edits);

// The clean-up edits of a save: trailing blanks (unless Markdown) and a final line break.
struct CleanupOptions {
    bool trim_trailing_whitespace = false;
    bool ensure_final_newline = false;
};
std::vector<text::Edit> save_cleanup_edits(const text::Buffer& buffer, CleanupOptions options);

}  // namespace orv::editor
