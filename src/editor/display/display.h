#pragma once
// The cell grid of one line: how many cells a grapheme takes, where tabs stop, the display text
// that is shaped (tabs expanded to spaces) with its offset mapping, glyphs pulled onto the grid,
// and a grapheme walk over a rope that copies only clusters crossing a chunk joint.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/text_system.h"
#include "text/buffer.h"
#include "text/rope.h"

namespace orv::editor::display {

// The tab size the grid uses: the setting, but at least 1.
std::size_t effective_tab_size(std::uint64_t tab_size);

// The number of cells of one grapheme that starts at `column`.
std::size_t grapheme_width(std::string_view grapheme, std::size_t column, std::size_t tab_size);
// The cells of a whole text laid out from column 0.
std::size_t width(std::string_view text, std::size_t tab_size);

// Finds grapheme cluster ends in one text. ASCII is stepped without the segmenter; the segmenter
// is bound to the text only when a non-ASCII byte is met. The text must outlive the cursor.
class GraphemeCursor {
public:
    explicit GraphemeCursor(std::string_view text = {});
    ~GraphemeCursor();
    GraphemeCursor(const GraphemeCursor&) = delete;
    GraphemeCursor& operator=(const GraphemeCursor&) = delete;
    GraphemeCursor(GraphemeCursor&&) noexcept;
    GraphemeCursor& operator=(GraphemeCursor&&) noexcept;

    void bind(std::string_view text);
    std::string_view text() const { return m_text; }
    // The end of the cluster that starts at `offset` (a cluster boundary), at most the text's end.
    std::size_t next_end(std::size_t offset);

private:
    struct Segmenter;
    std::string_view m_text;
    std::unique_ptr<Segmenter> m_segmenter;  // bound to m_text while present
};

// The end of the grapheme cluster that starts at `offset` in `text` (the text's end at most).
std::size_t next_grapheme_end(std::string_view text, std::size_t offset);

// Calls `visit(offset, grapheme)` for each grapheme cluster of `text`, in order.
template <class F>
void for_each_grapheme(std::string_view text, F&& visit)
{
    GraphemeCursor cursor(text);
    std::size_t offset = 0;
    while (offset < text.size()) {
        const std::size_t end = cursor.next_end(offset);
        visit(offset, text.substr(offset, end - offset));
        offset = end;
    }
}

// One place where the display text differs from its source: an expanded tab, a hidden run of
// zero-width graphemes, or a direction mark with an empty source range.
struct DisplaySegment {
    std::size_t source_start = 0;
    std::size_t source_end = 0;
    std::size_t display_start = 0;
    std::size_t display_end = 0;
    friend bool operator==(const DisplaySegment&, const DisplaySegment&) = default;
};

// A stretch of one line as it is shaped. Immutable once built; shared by reference count.
struct DisplayText {
    std::string text;
    std::vector<DisplaySegment> segments;  // ascending in both source and display offsets
    std::size_t prefix_len = 0;            // bytes of a leading direction mark (0 or 3)

    // The display text of `source`, a stretch that begins at `start_column`.
    static DisplayText build(std::string_view source, std::size_t tab_size, std::size_t start_column);

    // A position inside a tab maps to the tab's first space.
    std::size_t to_display(std::size_t source_offset) const;
    // A position inside a tab's spaces maps to the tab, inside a direction mark to the start.
    std::size_t to_source(std::size_t display_offset) const;
};
using SharedDisplayText = std::shared_ptr<const DisplayText>;

// The display text of a buffer range inside one line: tabs stop at the line's own tab stops.
DisplayText display_text_for(const text::Buffer& buffer, std::size_t start, std::size_t end, std::size_t tab_size);

// A copy of a shaped line with every grapheme starting exactly on its cell; mirrored when the
// line is drawn right to left.
enum class Direction { None, LeftToRight, RightToLeft };
framework::ShapedLine align_to_columns(const framework::ShapedLine& line, Direction direction, float cell_width);

// One grapheme cluster of a rope slice: borrowed from a chunk, or an owned copy when it crosses
// a chunk joint.
class RopeGrapheme {
public:
    RopeGrapheme(std::size_t offset, std::string_view borrowed) : m_offset(offset), m_borrowed(borrowed) {}
    RopeGrapheme(std::size_t offset, std::string owned)
        : m_offset(offset), m_owned(std::move(owned)), m_borrowed(*m_owned)
    {
    }
    RopeGrapheme(const RopeGrapheme&) = delete;
    RopeGrapheme& operator=(const RopeGrapheme&) = delete;
    RopeGrapheme(RopeGrapheme&& other) noexcept
        : m_offset(other.m_offset), m_owned(std::move(other.m_owned)),
          m_borrowed(m_owned ? std::string_view(*m_owned) : other.m_borrowed)
    {
    }

    std::size_t offset() const { return m_offset; }  // absolute offset in the rope
    std::string_view text() const { return m_borrowed; }
    std::size_t size() const { return m_borrowed.size(); }
    bool is_owned() const { return m_owned.has_value(); }

private:
    std::size_t m_offset;
    std::optional<std::string> m_owned;
    std::string_view m_borrowed;
};

class RopeGraphemes {
public:
    RopeGraphemes(const text::Rope& rope, std::size_t start, std::size_t end);
    RopeGraphemes(text::Rope&&, std::size_t, std::size_t) = delete;

    std::optional<RopeGrapheme> next();
    // Steps over characters that are each one cluster and one cell, whatever the chunk joints:
    // printable ASCII and two-byte Latin letters followed by another of them or by ASCII. Stops
    // before going past `max_bytes` bytes or `max_cells` cells.
    struct Skipped {
        std::size_t bytes = 0;
        std::size_t cells = 0;
    };
    Skipped skip_plain(std::size_t max_bytes, std::size_t max_cells);
    std::size_t offset() const { return m_offset; }

private:
    void load_chunk(std::size_t offset);

    const text::Rope& m_rope;
    std::size_t m_end;
    std::size_t m_offset;
    text::Chunks m_chunks;     // the chunks after the loaded one
    std::string_view m_chunk;  // cut at the slice's end
    std::size_t m_chunk_start = 0;
    GraphemeCursor m_cursor;
};

}  // namespace orv::editor::display

namespace orv::editor {
// The width of a text from column 0, as the editor commands measure it.
inline std::size_t display_width(std::string_view text, std::size_t tab_size) { return display::width(text, tab_size); }
}  // namespace orv::editor
