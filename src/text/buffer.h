#pragma once
// The text of one document: the rope, its line-ending style, the text last seen on disk, the
// version counter, undo and redo with grouping of quick typing, and three records of every
// change (applied edits for the editor, parser deltas for the highlighter, a short display log).

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "files/io.h"
#include "text/rope.h"

namespace orv::text {

// One replacement of the text in `range` by `text`.
struct Edit {
    std::string text;
    ByteRange range;
    friend bool operator==(const Edit&, const Edit&) = default;
};

// One applied change in the shape an incremental parser takes it. The start and old end points
// are measured before the change, the new end point after it.
struct EditDelta {
    ByteOffset start_byte = 0;
    ByteOffset old_end_byte = 0;
    ByteOffset new_end_byte = 0;
    Point start_point;
    Point old_end_point;
    Point new_end_point;
    friend bool operator==(const EditDelta&, const EditDelta&) = default;
};

// Typing and deleting group quick repeats into one undo step; every other change stands alone.
enum class UndoKind : std::uint8_t { Typing = 0, Deleting = 1, Other = 2 };

struct Transaction {
    std::vector<Edit> edits;    // forward, each on the text left by the one before
    std::vector<Edit> inverse;  // per forward edit: the removed text over the range of the new text
    std::vector<ByteRange> selections_before;
    std::vector<ByteRange> selections_after;  // one caret per edit, after its new text
    UndoKind kind = UndoKind::Other;
    friend bool operator==(const Transaction&, const Transaction&) = default;
};

struct DisplayLogEntry {
    std::uint64_t version = 0;
    std::vector<EditDelta> deltas;
    friend bool operator==(const DisplayLogEntry&, const DisplayLogEntry&) = default;
};

constexpr std::size_t max_undo_steps = 10'000;
constexpr std::size_t max_display_log = 64;
constexpr std::chrono::milliseconds undo_group_interval{400};
constexpr std::string_view conflict_start_marker = "<<<<<<< ";
constexpr std::size_t load_block_bytes = std::size_t{4} << 20;

class Buffer {
public:
    using Instant = std::chrono::steady_clock::time_point;
    using Clock = std::function<Instant()>;

    // CR LF pairs become LF (and `crlf` is set when there was one); a lone CR stays.
    explicit Buffer(std::string_view text);
    // Reads and decodes a file; invalid UTF-8 becomes U+FFFD (and `invalid_utf8` is set), a read
    // failure is the error. The file is read `block_bytes` at a time, each block cut into the rope
    // before the next is read.
    // Its stages are traced on the given stream (one already bound to the path), else on a new one.
    [[nodiscard]] static Result<Buffer> from_file(const std::filesystem::path& path,
                                                  std::size_t block_bytes = load_block_bytes,
                                                  std::optional<std::uint64_t> stream = std::nullopt);
    // A history-free buffer around an existing rope, for the syntax worker.
    static Buffer for_syntax(Rope text, std::vector<EditDelta> deltas, std::uint64_t version);
    // A copy for background use: same text and saved state, no histories or logs.
    Buffer fork() const;

    // Applies non-overlapping edits (ranges in the text before the batch) as one undo step and
    // returns where each edit's new text lies afterwards, in ascending order.
    std::vector<ByteRange> edit(std::vector<Edit> edits, std::span<const ByteRange> selections_before, UndoKind kind);
    void set_text(std::string_view text, std::span<const ByteRange> selections_before);
    // Changes the text and records its parser delta, nothing else.
    void apply_raw(const Edit& edit);
    void record_display_changes(std::size_t first);

    // Applies the last undo step backwards (or the last undone step forwards) with apply_raw,
    // records it as a new version and returns the step; nothing when the history is empty.
    std::optional<Transaction> undo();
    std::optional<Transaction> redo();

    std::string text_in(ByteOffset start, ByteOffset end) const { return m_text.text_in(start, end); }
    std::string text_for_save() const;
    // Whether the text holds the conflict-start marker anywhere. A file's read answers it on the
    // reading thread, so that the first look on the main thread is no pass over a large text.
    bool contains() const;
    std::size_t line_count() const { return m_text.line_count(); }
    ByteOffset line_start(std::size_t line) const { return m_text.line_start(line); }
    RopeSlice line_slice(std::size_t line) const;
    std::string line_text(std::size_t line) const;
    ByteOffset line_indent_end(std::size_t line) const;
    Point offset_to_point(ByteOffset offset) const;
    ByteOffset point_to_offset(std::size_t line, std::size_t column) const;

    const Rope& text() const { return m_text; }
    const Rope& saved_text() const { return m_saved_text; }
    const std::deque<Transaction>& undo_stack() const { return m_undo_stack; }
    const std::vector<Transaction>& redo_stack() const { return m_redo_stack; }
    const std::vector<EditDelta>& pending_deltas() const { return m_pending_deltas; }
    const std::vector<Edit>& new_edits() const { return m_new_edits; }
    const std::deque<DisplayLogEntry>& display_log() const { return m_display_log; }
    const std::optional<std::filesystem::path>& path() const { return m_path; }
    // The file's stamp as `from_file` read it, and when (files::file_clock_now_ns) the read began.
    struct ReadStamp {
        files::FileStamp stamp;
        std::int64_t read_at_ns = 0;
    };
    const std::optional<ReadStamp>& read_stamp() const { return m_read_stamp; }
    std::optional<Instant> last_edit() const { return m_last_edit; }
    std::uint64_t version() const { return m_version; }
    std::uint64_t saved_version() const { return m_saved_version; }
    bool force_modified() const { return m_force_modified; }
    bool crlf() const { return m_crlf; }
    // The file, as last read, holds bytes that are not UTF-8: the text shows them as U+FFFD, and
    // writing the text back would replace them.
    bool invalid_utf8() const { return m_invalid_utf8; }
    bool modified() const { return m_force_modified || m_version != m_saved_version; }

    std::vector<Edit> take_new_edits() { return std::exchange(m_new_edits, {}); }
    std::vector<EditDelta> take_pending_deltas() { return std::exchange(m_pending_deltas, {}); }

    void set_saved_text(Rope text) { m_saved_text = std::move(text); }
    void set_saved_version(std::uint64_t version) { m_saved_version = version; }
    void set_force_modified(bool force_modified) { m_force_modified = force_modified; }
    void set_path(std::optional<std::filesystem::path> path) { m_path = std::move(path); }
    void set_crlf(bool crlf) { m_crlf = crlf; }
    void set_invalid_utf8(bool invalid_utf8) { m_invalid_utf8 = invalid_utf8; }
    void clear_last_edit() { m_last_edit.reset(); }
    // A command that moves the selections itself records where they ended up after its step.
    void set_last_selections_after(std::vector<ByteRange> selections);
    // The monotonic clock that undo grouping reads; tests inject their own.
    void set_clock(Clock clock) { m_clock = std::move(clock); }

private:
    Buffer() = default;
    bool joins_last_step(Instant now, UndoKind kind, bool breaks_line) const;
    Transaction& recycle_oldest_step();

    Rope m_text;
    Rope m_saved_text;
    std::deque<Transaction> m_undo_stack;
    std::vector<Transaction> m_redo_stack;
    std::vector<EditDelta> m_pending_deltas;
    std::vector<Edit> m_new_edits;
    std::deque<DisplayLogEntry> m_display_log;
    std::optional<std::filesystem::path> m_path;
    std::optional<ReadStamp> m_read_stamp;
    std::optional<Instant> m_last_edit;
    bool m_last_step_breaks_line = false;  // whether the top step's new text holds a line feed
    std::uint64_t m_version = 0;
    std::uint64_t m_saved_version = 0;
    bool m_force_modified = false;
    bool m_crlf = false;
    bool m_invalid_utf8 = false;
    std::optional<bool> m_marker;  // contains(), while the text is the one it was found for
    Clock m_clock = [] { return std::chrono::steady_clock::now(); };
};

}  // namespace orv::text
