#pragma once
// Soft wrap: where a buffer line breaks into display rows at the wrap width, the per-line row
// cache, and the mapping between buffer offsets and display positions (line, row, x).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "editor/display/display.h"
#include "editor/display/line_columns.h"
#include "editor/display/measurer.h"
#include "text/buffer.h"

namespace orv::editor {

// The offsets at which a text starts new rows when its characters are added up against
// `wrap_width`: breaks go before words and punctuation, and continuation rows are indented like
// the first. The offsets are in order and lie strictly inside the text.
std::vector<std::size_t> wrap_breaks(std::string_view text, const display::CharWidths& widths, float wrap_width);

struct WrapEntry {
    std::uint64_t text_hash = 0;
    std::vector<std::size_t> breaks;  // relative to the line start
};

// One display row of a buffer line, in absolute offsets, without the line break.
struct Row {
    std::size_t start = 0;
    std::size_t end = 0;
    friend bool operator==(const Row&, const Row&) = default;
};

struct DisplayPosition {
    std::uint64_t line = 0;
    std::uint64_t row = 0;
    double x = 0;  // pixels from the row's start, without horizontal scrolling
    friend bool operator==(const DisplayPosition&, const DisplayPosition&) = default;
};

// What the mapping reads of its editor.
struct WrapContext {
    const text::Buffer& buffer;
    std::size_t tab_size;  // already at least 1
    const display::Measurer& measurer;
    display::LineColumns& columns;
};

// The rows of a wrapped line from its breaks: repeats, out-of-order breaks and breaks outside the
// line are skipped, so rows are empty only for an empty line.
std::vector<Row> rows_from_breaks(std::size_t start, std::size_t length, const std::vector<std::size_t>& breaks);

class SoftWrap {
public:
    enum class Switch { Off, On };
    explicit SoftWrap(Switch initial = Switch::Off) : m_enabled(initial == Switch::On) {}

    bool enabled() const { return m_enabled; }
    display::SoftWrapState state() const { return m_enabled ? display::SoftWrapState::On : display::SoftWrapState::Off; }
    // Flips the switch; the rows change, so the cache empties.
    void toggle();
    void set_enabled(Switch value);
    std::optional<float> wrap_width() const { return m_wrap_width; }
    // Layout's width: a change of more than half a pixel (or a first width) empties the cache.
    // Returns whether it did.
    bool update_wrap_width(float width);
    // After an edit or a rebuilt measurer.
    void clear_cache()
    {
        m_rows.clear();
        m_next = {};
    }
    const std::unordered_map<std::size_t, WrapEntry>& cache() const { return m_rows; }

    std::vector<Row> rows_for_line(const WrapContext& context, std::size_t line);
    DisplayPosition display_position(const WrapContext& context, std::size_t offset);
    std::size_t offset_for_x(const WrapContext& context, std::size_t line, std::size_t row, double x);

private:
    // Where the line after the last one read starts, and the chunk it starts in, so a walk over
    // consecutive lines reads each without a descent of the rope. It keeps its own copy of the
    // rope (shared nodes) so the chunk stays alive, and is used only while the buffer's text still
    // has the same version and size.
    struct NextLine {
        std::optional<text::Rope> rope;
        std::uint64_t version = 0;
        text::TextSummary summary;
        std::size_t line = 0;
        std::size_t start = 0;
        std::string_view chunk;
        std::size_t chunk_start = 0;
    };
    struct LineText {
        std::size_t start = 0;
        std::string owned;
        std::string_view text;
    };
    LineText read_line(const text::Buffer& buffer, std::size_t line);

    bool m_enabled;
    NextLine m_next;
    std::optional<float> m_wrap_width;
    std::unordered_map<std::size_t, WrapEntry> m_rows;
};

} // namespace orv::editor
