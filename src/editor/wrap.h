#pragma once
// Soft wrap: where a buffer line breaks into display rows at the wrap width, the per-line row
// cache, and the mapping between buffer offsets and display positions (line, row, x).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/offset.h"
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
using Row = ByteRange;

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

// A slice of lines whose rows are wrapped away from the main thread: a copy of the text (shared
// nodes), the settings of the row cache it will fill, and the cache's generation when asked.
struct WrapJob {
    text::Rope text;
    std::uint64_t generation = 0;
    std::size_t first_line = 0;
    std::size_t end_line = 0;  // one past the last
    display::CharWidths widths;
    std::size_t tab_size = 4;
    float wrap_width = 0;
    // Rows the cache dropped when it last emptied, freed with the job off the main thread: a
    // filled cache of a large file takes milliseconds to free.
    std::unordered_map<std::size_t, WrapEntry> retired;
};

struct WrapSlice {
    std::uint64_t generation = 0;
    std::size_t first_line = 0;
    std::vector<WrapEntry> entries;  // one per line of the job, empty lines included
};

// The entries of a job's lines, as `SoftWrap::rows_for_line` would compute them. Safe on any
// thread: it reads only the job.
WrapSlice wrap_slice(const WrapJob& job);

// Lines per background slice: small enough that taking one in costs the main thread well under
// a frame, large enough that a million lines take few round trips.
constexpr std::size_t wrap_slice_lines = 8192;

// The rows of a wrapped line from its breaks: repeats, out-of-order breaks and breaks outside the
// line are skipped, so rows are empty only for an empty line.
std::vector<Row> rows_from_breaks(std::size_t start, std::size_t length, const std::vector<std::size_t>& breaks);

class SoftWrap {
public:
    enum class Switch { Off, On };
    explicit SoftWrap(Switch initial = Switch::Off) : m_enabled(initial == Switch::On) {}

    bool enabled() const { return m_enabled; }
    display::SoftWrapState state() const
    {
        return m_enabled ? display::SoftWrapState::On : display::SoftWrapState::Off;
    }
    // Flips the switch; the rows change, so the cache empties.
    void toggle();
    void set_enabled(Switch value);
    std::optional<float> wrap_width() const { return m_wrap_width; }
    // Layout's width: a change of more than half a pixel (or a first width) empties the cache.
    // Returns whether it did.
    bool update_wrap_width(float width);
    // After an edit or a rebuilt measurer.
    void clear_cache();
    const std::unordered_map<std::size_t, WrapEntry>& cache() const { return m_rows; }

    std::vector<Row> rows_for_line(const WrapContext& context, std::size_t line);
    DisplayPosition display_position(const WrapContext& context, std::size_t offset);
    std::size_t offset_for_x(const WrapContext& context, std::size_t line, std::size_t row, double x);

    // The background fill of the row cache: the next slice of lines to wrap, or nothing while
    // soft wrap is off, no width is known or every line has been handed out since the cache last
    // emptied. The caller wraps it with `wrap_slice` on another thread and brings it back.
    std::optional<WrapJob> next_fill_job(const WrapContext& context);
    // Takes in a wrapped slice; one from before the cache last emptied is dropped, and lines the
    // main thread has wrapped meanwhile keep their entries.
    void absorb(WrapSlice slice);
    // Counts the times the cache emptied: a job handed out before the count moved is stale.
    std::uint64_t generation() const { return m_generation; }
    // The number of rows of a line without wrapping it: exact once its rows are cached, else one.
    std::size_t estimated_row_count(std::size_t line) const;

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
    std::unordered_map<std::size_t, WrapEntry> m_retired;  // for the next fill job to free
    std::uint64_t m_generation = 0;                        // counts the times the cache emptied
    std::size_t m_fill_line = 0;                           // the first line no fill job has been handed out for
    std::optional<float> m_wrap_width;
    std::unordered_map<std::size_t, WrapEntry> m_rows;
};

}  // namespace orv::editor
