#pragma once
// Column index of the lines too long to shape whole: checkpoints for locating columns, cached
// display windows of the visible columns, and the visual order of mixed-direction lines. The
// maps follow edits through the buffer's display log, keyed by line and shifted as lines move.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "editor/display/bidi/bidi.h"
#include "editor/display/display.h"
#include "text/buffer.h"

namespace orv::editor::display {

// A line is long when it has more bytes than this without its line break (and soft wrap is off).
constexpr std::size_t long_line_threshold = 16'384;
constexpr std::size_t checkpoint_spacing = 1'024;
// Zero-width graphemes a window keeps in full before it hides further runs of them.
constexpr std::size_t zero_width_budget = 16'384;

enum class SoftWrapState { Off, On };
bool is_long_line(const text::Buffer& buffer, std::size_t line, SoftWrapState soft_wrap);

// One window of columns of a long line, and the description of one piece of a long row.
struct DisplayWindow {
    std::size_t start = 0;  // absolute offsets on grapheme boundaries
    std::size_t end = 0;
    std::size_t start_column = 0;
    std::size_t x_column = 0;  // the visual column of the piece's first cell
    Direction direction = Direction::None;
    friend bool operator==(const DisplayWindow&, const DisplayWindow&) = default;
};

struct CachedDisplay {
    SharedDisplayText display;
    std::size_t start = 0;
    std::size_t end = 0;
    std::size_t start_column = 0;
    Direction direction = Direction::None;
};

// The pieces of one long row, for a frame: the row's index in the frame and its line.
struct LongRowPiece {
    std::size_t row = 0;
    std::size_t line = 0;
    DisplayWindow window;
};

// An offset with its column.
struct Located {
    std::size_t offset = 0;
    std::size_t column = 0;
    friend bool operator==(const Located&, const Located&) = default;
};

enum class LocateBy { Offset, Column };

// The checkpoints of one whole long line, walked away from the main thread over a copy of the
// buffer, and what the walk learned for the bidirectional check.
struct LineIndex {
    std::uint64_t version = 0;
    std::size_t tab_size = 0;
    std::size_t line = 0;
    std::vector<Located> checkpoints;
    std::size_t scanned_end = 0;
    bool needs_bidi = false;
};

class LineColumns {
public:
    // Drops what no longer agrees with the buffer: entries of edited lines, or everything after
    // a tab size change or a gap in the edit log.
    void prepare(const text::Buffer& buffer, std::size_t tab_size);

    // The grapheme that covers a column (by column) or holds an offset (by offset), with its
    // start column; a target at or past the line's end gives the end and the line's width.
    Located locate(const text::Buffer& buffer, std::size_t line, std::size_t target, LocateBy by, std::size_t tab_size);
    // The grapheme boundary nearest to `x` columns.
    std::size_t closest_offset(const text::Buffer& buffer, std::size_t line, std::size_t tab_size, double x);
    SharedDisplayText display_window(const text::Buffer& buffer, std::size_t line, const DisplayWindow& window,
                                     std::size_t tab_size);
    // The line's visual order, or nothing when its logical order is its visual order.
    std::shared_ptr<const bidi::BidiLayout> bidi_layout(const text::Buffer& buffer, std::size_t line,
                                                        std::size_t tab_size);

    // An offset's column in visual order (its logical column without a layout).
    std::size_t visual_column(const text::Buffer& buffer, std::size_t line, std::size_t offset, std::size_t tab_size);
    // The offset nearest to `x` visual columns.
    std::size_t offset_at_visual_column(const text::Buffer& buffer, std::size_t line, double x, std::size_t tab_size);

    // The pieces that cover the visible columns of a long row, with a margin on both sides.
    std::vector<DisplayWindow> long_line_pieces(const text::Buffer& buffer, std::size_t line, std::size_t tab_size,
                                                std::size_t first_visible_column, std::size_t visible_columns);
    // The window texts of a frame's long rows, by the row's index in the frame.
    std::map<std::size_t, SharedDisplayText>
    collect_long_line_windows(const text::Buffer& buffer, std::span<const LongRowPiece> rows, std::size_t tab_size);

    // Any thread: the index of a whole line of `copy`, a fork of the buffer.
    static LineIndex index_line(const text::Buffer& copy, std::size_t line, std::size_t tab_size);
    // Whether the line's checkpoints reach its end, so no query walks far.
    bool indexed(const text::Buffer& buffer, std::size_t line, std::size_t tab_size);
    // Takes in an index built for the buffer's current version and tab size; others are dropped.
    void adopt(const text::Buffer& buffer, LineIndex index);

    // Drops the cached window texts of every line not listed (sorted): a frame keeps those of
    // the long lines it draws.
    void retain_windows(std::span<const std::size_t> sorted_lines);

    // What is cached, for tests and the debug view.
    const std::map<std::size_t, std::vector<Located>>& checkpoints() const { return m_checkpoints; }
    const std::map<std::size_t, std::vector<CachedDisplay>>& windows() const { return m_windows; }
    const std::map<std::size_t, bool>& needs_bidi() const { return m_needs_bidi; }
    const std::map<std::size_t, std::shared_ptr<const bidi::BidiLayout>>& bidi_layouts() const
    {
        return m_bidi_layouts;
    }

private:
    void clear();
    void replay(const text::EditDelta& delta);

    std::size_t m_tab_size = 0;
    std::uint64_t m_version = 0;
    std::map<std::size_t, std::vector<Located>> m_checkpoints;
    std::map<std::size_t, bool> m_needs_bidi;
    // What the column walks learned for the bidirectional check: the line's text up to `end` has
    // been walked, and `found` tells whether it holds a character that needs it.
    struct BidiScan {
        std::size_t end = 0;
        bool found = false;
    };
    std::map<std::size_t, BidiScan> m_bidi_scans;
    std::map<std::size_t, std::shared_ptr<const bidi::BidiLayout>> m_bidi_layouts;
    std::map<std::size_t, std::vector<CachedDisplay>> m_windows;
};

// The first visible column and the number of visible columns of a long row.
std::pair<std::size_t, std::size_t> visible_columns(double horizontal_scroll, float cell_width, float text_width);

}  // namespace orv::editor::display
