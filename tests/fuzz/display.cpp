// How arbitrary text is laid out on screen: graphemes and their cells, tab expansion and its
// offset mapping, soft-wrap breaks and rows, positions and their way back from an x, and the
// column index of lines too long to shape whole. The first byte picks the tab size, the second
// the wrap width in cells (its top bit repeats the text into a long line); the rest is the text.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/utf8_text.h"
#include "editor/display/display.h"
#include "editor/display/line_columns.h"
#include "editor/display/measurer.h"
#include "editor/wrap.h"
#include "text/buffer.h"

namespace {

using namespace orv;
using namespace orv::editor;

// The uniform widths, the measurer and the wrap width share this unit, so a width of n cells means
// the same to each of them.
constexpr float cell = 8;
constexpr std::size_t max_lines = 64;

// Accepts 0x20 to 0x7E. Tabs and other control characters fail, and so do bytes from 0x80 up,
// whether char is signed (negative) or not.
bool is_plain_ascii(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

// Carries the end of the previous segment along on both sides, so overlaps and steps backwards
// fail while gaps between segments are allowed.
void check_display_text(std::string_view source, std::size_t tab_size, std::size_t start_column)
{
    const auto display = display::DisplayText::build(source, tab_size, start_column);
    std::size_t last_source = 0;
    std::size_t last_display = 0;
    for (const auto& segment : display.segments) {
        verify(last_source <= segment.source_start && segment.source_start <= segment.source_end &&
                   segment.source_end <= source.size(),
               "display segments are ascending in the source");
        verify(last_display <= segment.display_start && segment.display_start <= segment.display_end &&
                   segment.display_end <= display.text.size(),
               "display segments are ascending in the display text");
        last_source = segment.source_end;
        last_display = segment.display_end;
    }
    std::size_t previous = 0;
    // Sources under 128 bytes are tested at each offset, the end included; longer ones are
    // sampled. With 1280 bytes the step is 11, which gives 117 offsets. An offset may fall inside
    // a character.
    for (std::size_t offset = 0; offset <= source.size(); offset += 1 + source.size() / 128) {
        const auto shown = display.to_display(offset);
        // Equal results are allowed, as several source offsets may share one place in the display.
        verify(shown >= previous && shown <= display.text.size(), "source offsets map in order into the display");
        verify(display.to_source(shown) <= source.size(), "display offsets map into the source");
        previous = shown;
    }
}

void check_breaks(std::string_view text, float width)
{
    const auto breaks = wrap_breaks(text, display::CharWidths::uniform(cell), width);
    // Starting at 0 with a strict comparison also rules out a break at offset 0, so neither the
    // first nor the last row can be empty. Empty text admits no break.
    std::size_t last = 0;
    for (const auto at : breaks) {
        verify(at > last && at < text.size(), "breaks are in order and strictly inside the text");
        last = at;
    }
}

// Rows are ranges of buffer offsets. The ends matching the line, together with each row starting
// where the one before it stopped, shows that no byte is lost or shown twice.
void check_rows(SoftWrap& wrap, const WrapContext& context, std::size_t line)
{
    const auto& buffer = context.buffer;
    const std::size_t start = buffer.line_start(line);
    const std::size_t end = buffer.text().line_content_end(line);
    const auto rows = wrap.rows_for_line(context, line);
    verify(!rows.empty() && rows.front().start == start && rows.back().end == end, "the rows cover the line");
    for (std::size_t i = 0; i < rows.size(); ++i) {
        verify(rows[i].start < rows[i].end || start == end, "only an empty line has an empty row");
        verify(i == 0 || rows[i].start == rows[i - 1].end, "rows follow each other");
    }
    const auto text = buffer.text_in(start, end);
    // The exact way back is demanded just of printable ASCII on a line that is not long. Other
    // lines must merely map to somewhere inside themselves.
    const bool exact = is_plain_ascii(text) && !display::is_long_line(buffer, line, wrap.state());
    // Takes around 32 samples from a longer line: 320 bytes give a step of 11 and 30 offsets.
    for (std::size_t offset = start; offset <= end; offset += 1 + (end - start) / 32) {
        // The offset counts from the start of the buffer but text begins at the line, hence the
        // subtraction.
        if (!is_char_boundary(text, offset - start))
            continue;
        const auto position = wrap.display_position(context, offset);
        verify(position.line == line && position.x >= 0, "a position lies on its line");
        const auto back = wrap.offset_for_x(context, line, position.row, position.x);
        verify(back >= start && back <= end, "an x on a line maps into the line");
        verify(!exact || back == offset, "plain text maps an offset's x back to the offset");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Both leading bytes are read below, and size - 2 would wrap around for a shorter input.
    if (size < 2)
        return 0;
    const std::size_t tab_size = display::effective_tab_size(data[0]);
    // The low seven bits give 1 to 128 cells. A byte of 0x85 means 6 cells, a width of 48, and its
    // top bit also asks for the repetition below.
    const float width = cell * static_cast<float>(1 + (data[1] & 0x7F));
    std::string text = to_utf8_lossy(std::string_view(reinterpret_cast<const char*>(data) + 2, size - 2));
    // Empty text is left out because appending it would never end the loop. The copy is needed
    // since text itself grows; whole copies are added until the threshold is exceeded.
    if ((data[1] & 0x80) != 0 && !text.empty()) {
        const std::string unit = text;
        while (text.size() <= display::long_line_threshold)
            text += unit;
    }

    display::width(text, tab_size);
    std::size_t covered = 0;
    // Comparing the offset with the bytes covered so far catches gaps and overlaps; the check
    // after the loop catches a missing tail.
    display::for_each_grapheme(text, [&](std::size_t offset, std::string_view grapheme) {
        verify(offset == covered && !grapheme.empty(), "graphemes follow each other");
        covered += grapheme.size();
    });
    verify(covered == text.size(), "the graphemes cover the text");

    text::Buffer buffer(text);
    const auto measurer = Measurer::with_cell_width(cell);
    display::LineColumns columns;
    columns.prepare(buffer, tab_size);
    const std::size_t lines = std::min(buffer.line_count(), max_lines);
    // Each state gets a fresh SoftWrap, with its width set before the first rows are asked for.
    for (const auto state : {SoftWrap::Switch::Off, SoftWrap::Switch::On}) {
        SoftWrap wrap(state);
        wrap.update_wrap_width(width);
        const WrapContext context{buffer, tab_size, measurer, columns};
        for (std::size_t line = 0; line < lines; ++line) {
            check_rows(wrap, context, line);
            if (!display::is_long_line(buffer, line, wrap.state()))
                continue;
            // The control bytes are reused for the request: data[0] * 7 is 0 to 1785, and 1 +
            // data[1] is 1 to 256, so the last argument is not zero.
            const auto pieces = columns.long_line_pieces(buffer, line, tab_size, data[0] * 7, 1 + data[1]);
            for (const auto& piece : pieces)
                verify(piece.start <= piece.end && piece.end <= buffer.text().line_content_end(line),
                       "a long row's piece lies inside its line");
            const auto located =
                columns.locate(buffer, line, buffer.line_start(line) + data[1], display::LocateBy::Offset, tab_size);
            // Columns are compared, not offsets, because the offset asked for may lie inside a
            // grapheme.
            const auto by_column = columns.locate(buffer, line, located.column, display::LocateBy::Column, tab_size);
            verify(by_column.column == located.column, "a grapheme's column locates it again");
        }
    }

    for (std::size_t line = 0; line < lines; ++line) {
        const auto line_text = buffer.line_text(line);
        if (line_text.size() > 4096)
            continue;
        // The start column is 0 to 12; a byte of 133 gives 3.
        check_display_text(line_text, tab_size, data[1] % 13);
        check_breaks(line_text, width);
    }
    return 0;
}
