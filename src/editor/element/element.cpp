/*
 * Turns the editor's settings, mode and bounds into a frame's geometry, builds the rows it draws,
 * and maps between window points, buffer offsets and x positions. frame_highlight_spans or
 * frame_highlight_spans_after collects the sorted spans first; layout_row then makes each row's
 * display text, cuts the spans into runs, shapes the line and places it. The finished rows, kept
 * as a LayoutSnapshot, serve the later hit tests. PaintedHighlights keeps a frame's rows, spans
 * and bracket pair, so that the next frame can reuse colours and the colours_changed checks can
 * tell whether they still hold. Offsets count buffer bytes, whereas runs and glyphs count bytes of
 * the display text, and DisplayText converts between the two.
 */
#include "editor/element/element.h"

#include <algorithm>
#include <cmath>

#include "base/result.h"
#include "editor/display/display.h"
#include "editor/display/line_columns.h"
#include "editor/element/update.h"
#include "ui/icons.h"

namespace orv::editor {

// A font size of 13 with factor 1.5 gives 19.5 and so 20; a factor of 0.8 counts as 1 and gives
// 13.
float editor_line_height(float font_size, float line_height_factor)
{
    // std::round rounds halves away from zero.
    return std::round(std::max(line_height_factor, 1.0f) * font_size);
}

std::optional<float> element_height(const EditorMode& mode, float line_height, std::uint64_t line_count)
{
    switch (mode.kind) {
    case EditorMode::Kind::Full:
        return std::nullopt;
    case EditorMode::Kind::SingleLine:
        return line_height;
    case EditorMode::Kind::AutoHeight: {
        // A max_lines of 0 counts as 1. With max_lines 5 and a line height of 21, three lines give
        // 3 × 21 + 4 = 67 and ten lines stop at 109. The 4 extra pixels include the top padding of
        // 2 that frame_geometry sets for this mode.
        const auto lines = std::min(line_count, std::max<std::uint64_t>(mode.max_lines, 1));
        return line_height * static_cast<float>(lines) + 4;
    }
    }
    // Reached only by a kind outside the cases above, which is then sized like a full editor.
    return std::nullopt;
}

framework::Style element_style(const EditorMode& mode, float line_height, std::uint64_t line_count)
{
    framework::Style style;
    style.width = framework::relative(1);
    if (const auto height = element_height(mode, line_height, line_count)) {
        style.height = framework::px(*height);
    } else {
        style.height = framework::relative(1);
        style.flex_grow = 1;
    }
    return style;
}

std::uint32_t decimal_digits(std::uint64_t line_count)
{
    std::uint32_t digits = 1;
    // Each division by ten that is still possible adds a digit: 120 goes to 12 and then 1, so it
    // has three. Zero lines are counted as one, which keeps the result at least 1.
    for (auto n = std::max<std::uint64_t>(line_count, 1); n >= 10; n /= 10)
        ++digits;
    return digits;
}

namespace {

// The lower bound is applied before the cast, so a view shorter than one line still has one row
// and a negative value is not converted to unsigned.
std::uint32_t row_count(double rows) { return static_cast<std::uint32_t>(std::max(rows, 1.0)); }

}  // namespace

FrameGeometry frame_geometry(const FrameInputs& in)
{
    const bool full = in.mode.kind == EditorMode::Kind::Full;
    FrameGeometry g;
    g.font_size = in.font_size;
    g.line_height = in.line_height;
    g.cell_width = in.cell_width;
    g.tab_size = display::effective_tab_size(in.tab_size);
    g.digits = decimal_digits(in.line_count);
    g.gutter_visible = full && in.show_gutter;
    // Room for at least two digits plus three cells, so the text does not shift when a file grows
    // from 9 to 10 lines. At a cell width of 8, 7 lines give 5 cells or 40 pixels, and 1200 lines
    // give 7 cells or 56.
    g.gutter_width =
        g.gutter_visible ? static_cast<float>(std::max<std::uint32_t>(g.digits, 2) + 3) * in.cell_width : 0;
    g.text_left = g.gutter_width + (full ? in.cell_width * 0.5f : 6.0f);
    g.right_reserve = full ? 10.0f : 0.0f;
    // One cell is held back besides the reserve. A full editor 800 wide with a 40 pixel gutter and
    // 8 pixel cells has text_left 44 and a text width of 800 - 44 - 10 - 8 = 738. The floor of 20
    // keeps the width positive in a very narrow element.
    g.text_width = std::max(in.bounds_width - g.text_left - g.right_reserve - in.cell_width, 20.0f);
    g.top_padding = in.mode.kind == EditorMode::Kind::AutoHeight ? 2.0f : 0.0f;
    // A line height of 0 cannot come from the settings (font sizes are at least 6); guard anyway.
    const double usable = std::max(static_cast<double>(in.bounds_height - g.top_padding), 0.0);
    const double line = std::max(static_cast<double>(in.line_height), 1.0);
    // Visible rows round up, so that a partly shown last row is drawn; page rows round down to
    // whole ones. A height of 100 with lines of 21 gives 5 visible rows and 4 page rows.
    g.visible_rows = row_count(std::ceil(usable / line));
    g.page_rows = row_count(std::floor(usable / line));
    return g;
}

namespace {

// Needs at least one row, which offset_for_position checks before it calls. Pieces of one visual
// row share their y, and the first of them in the list is taken.
const RowLayout& row_at_y(const std::vector<RowLayout>& rows, float y, float line_height)
{
    // The lower edge is excluded, so a y on the border of two rows belongs to the lower one.
    const auto hit = std::find_if(rows.begin(), rows.end(),
                                  [&](const RowLayout& row) { return y >= row.y && y < row.y + line_height; });
    if (hit != rows.end())
        return *hit;
    return y < rows.front().y ? rows.front() : rows.back();
}

}  // namespace

namespace {

framework::TextRun styled_run(std::size_t length, const framework::Font& font, const theme::Hsla& color, float weight,
                              bool italic)
{
    framework::TextRun run;
    run.length = length;
    run.font = font;
    run.font.weight = static_cast<framework::FontWeight>(static_cast<int>(std::lround(weight)));
    run.font.style = italic ? framework::FontStyle::Italic : framework::FontStyle::Normal;
    run.color = ui::to_color(color);
    return run;
}

}  // namespace

std::vector<framework::TextRun> row_text_runs(const display::DisplayText& display, std::uint64_t row_start,
                                              std::uint64_t row_end,
                                              std::span<const syntax::HighlightSpan> sorted_spans,
                                              const theme::Theme& theme, const framework::Font& font)
{
    // Runs are made with length 0 here, because push works out the real length from where the
    // previous run ended.
    const auto gap = [&](std::size_t length) { return styled_run(length, font, theme.text, 400, false); };
    std::vector<framework::TextRun> runs;
    std::size_t display_at = 0;  // the display offset the runs cover so far
    // Appends a run from display_at up to display_end. An end that does not move forward adds
    // nothing, which keeps empty runs out and the rest adjoining.
    const auto push = [&](framework::TextRun run, std::size_t display_end) {
        if (display_end <= display_at)
            return;
        run.length = display_end - display_at;
        display_at = display_end;
        runs.push_back(std::move(run));
    };
    // Clips a buffer offset to the row and makes it relative to the row's start, as the display
    // text numbers its source bytes from there.
    const auto to_display = [&](std::uint64_t offset) {
        return display.to_display(static_cast<std::size_t>(std::clamp(offset, row_start, row_end) - row_start));
    };

    // The mark gets its own run first; otherwise a span at the row's start would stretch back over
    // it and colour it.
    if (display.prefix_len > 0)
        push(gap(0), display.prefix_len);
    std::uint64_t covered = row_start;  // buffer offset
    for (const auto& span : sorted_spans) {
        // The frame's spans are sorted by start: the rest begin past this row.
        if (span.start >= row_end)
            break;
        // Where spans overlap, the one that comes first keeps the shared bytes and a later one
        // adds only its tail. In a row from 100 to 120, spans 95–104 and 102–110 give runs for
        // 100–104 and 104–110, then a gap up to 120.
        if (span.end <= row_start || span.end <= covered)
            continue;
        const auto start = std::max<std::uint64_t>(span.start, covered);
        if (start > covered)
            push(gap(0), to_display(start));
        const auto style = theme.syntax_style(span.key);
        push(style ? styled_run(0, font, style->color, style->weight, style->italic) : gap(0), to_display(span.end));
        covered = std::min<std::uint64_t>(span.end, row_end);
    }
    // The shaper needs runs over every byte, marks after the last source byte included.
    push(gap(0), display.text.size());
    return runs;
}

// Finds the x in one of three ways: by counting cells for a long-line piece, by searching the
// glyph index, or by walking the glyphs when the row has no index. The last two must agree on
// which glyph they choose.
double row_x_for_offset(const RowLayout& row, std::uint64_t offset, float cell_width)
{
    verify(row.display != nullptr && row.shaped != nullptr, "a drawn row keeps its display text and shaped line");
    const auto& display = *row.display;
    const auto& shaped = *row.shaped;
    const auto source = static_cast<std::size_t>(std::clamp(offset, row.start, row.end) - row.start);
    const std::size_t at = std::min(display.to_display(source), display.text.size());
    if (row.long_line) {
        // Window texts are on the cell grid already: count cells instead of asking the glyphs.
        const auto cells = static_cast<double>(display::width(std::string_view(display.text).substr(0, at), 1));
        const double x = cells * cell_width;
        // Cells are counted from the piece's logical start, which is at the right in right-to-left
        // text. With a width of 80 and cells of 8, an offset three cells in is at 80 - 24 = 56.
        return row.direction == display::Direction::RightToLeft ? shaped.width - x : x;
    }
    if (row.glyph_x) {
        const auto& glyphs = *row.glyph_x;
        // Takes the first glyph at or after the index, so an offset inside a glyph that covers
        // several bytes moves on to the next one. With glyphs at bytes 0 and 3, index 1 gives the
        // x of the glyph at 3. Past the last glyph the answer is the line's width.
        const auto found = std::lower_bound(glyphs.begin(), glyphs.end(), at,
                                            [](const auto& glyph, std::size_t index) { return glyph.first < index; });
        return found == glyphs.end() ? static_cast<double>(shaped.width) : static_cast<double>(found->second);
    }
    std::optional<std::size_t> best_index;
    double best_x = shaped.width;
    for (const auto& run : shaped.runs) {
        for (const auto& glyph : run.glyphs) {
            // The strict comparison keeps the first glyph met among those with equal byte indexes,
            // just as the stable sort in glyph_x_index does.
            if (glyph.byte_index >= at && (!best_index || glyph.byte_index < *best_index)) {
                best_index = glyph.byte_index;
                best_x = glyph.position.x;
            }
        }
    }
    return best_x;
}

namespace {

display::SharedDisplayText row_display_text(const RowSpec& spec, const RowInputs& in)
{
    if (spec.long_line) {
        verify(in.window_text != nullptr, "every long-line row has its window text");
        return in.window_text;
    }
    const auto tab_size = display::effective_tab_size(in.tab_size);
    // A wrapped row can begin in the middle of its line, so its text is built from the buffer and
    // the two offsets; without wrapping, the row's own text is enough.
    if (in.soft_wrap == SoftWrap::Switch::On)
        return std::make_shared<const display::DisplayText>(
            display::display_text_for(in.buffer, spec.start, spec.end, tab_size));
    return std::make_shared<const display::DisplayText>(
        display::DisplayText::build(in.buffer.text_in(spec.start, spec.end), tab_size, 0));
}

}  // namespace

// The steps depend on each other: the runs are measured in bytes of the display text, the shaper
// needs both, and the alignment and the glyph index work on the shaped line. The spans in the
// inputs must be sorted by start, or row_text_runs stops too early.
RowLayout layout_row(const RowSpec& spec, const RowInputs& in, framework::TextSystem& text_system)
{
    RowLayout row;
    row.display = row_display_text(spec, in);
    const auto runs = row_text_runs(*row.display, spec.start, spec.end, in.sorted_spans, in.theme, in.font);
    row.shaped = text_system.shape_line(row.display->text, in.font_size, runs);
    verify(row.shaped != nullptr, "the line shaper returns a line");
    // Replaces the shaped line with one on the cell grid, which row_x_for_offset relies on when it
    // counts cells for such a row.
    if (spec.long_line)
        row.shaped = std::make_shared<const framework::ShapedLine>(
            display::align_to_columns(*row.shaped, spec.direction, in.cell_width));
    row.line = spec.line;
    row.row = spec.row;
    row.start = spec.start;
    row.end = spec.end;
    row.long_line = spec.long_line;
    row.direction = spec.direction;
    row.x_offset = static_cast<double>(spec.x_column) * in.cell_width;
    // With no padding, lines of 21 and a pixel offset of 5, the first row is at -5, partly above
    // the view, and visual row 3 at 58.
    row.y = in.top_padding + static_cast<float>(spec.visual_row) * in.line_height - in.pixel_offset;
    // Long-line pieces go without the index, since row_x_for_offset returns before it would look
    // at it.
    if (!spec.long_line)
        row.glyph_x = glyph_x_index(*row.shaped);
    return row;
}

std::shared_ptr<const std::vector<std::pair<std::size_t, float>>> glyph_x_index(const framework::ShapedLine& line)
{
    auto glyphs = std::make_shared<std::vector<std::pair<std::size_t, float>>>();
    for (const auto& run : line.runs)
        for (const auto& glyph : run.glyphs)
            glyphs->emplace_back(glyph.byte_index, glyph.position.x);
    // Shaped glyphs need not come in byte order, as in right-to-left text, yet the binary search
    // in row_x_for_offset does need it.
    std::stable_sort(glyphs->begin(), glyphs->end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return glyphs;
}

std::vector<syntax::HighlightSpan> frame_highlight_spans(std::span<const RowSpec> rows, const text::Buffer& buffer,
                                                         SoftWrap::Switch soft_wrap, const Highlighter& highlighter)
{
    // Rows must come in buffer order, because the first start and the last end are taken as the
    // frame's range. An empty range, as in an empty buffer, is not queried at all.
    if (rows.empty() || rows.front().start >= rows.back().end)
        return {};
    const auto state = soft_wrap == SoftWrap::Switch::On ? display::SoftWrapState::On : display::SoftWrapState::Off;
    const bool per_row = std::any_of(rows.begin(), rows.end(), [&](const RowSpec& row) {
        return display::is_long_line(buffer, static_cast<std::size_t>(row.line), state);
    });
    std::vector<syntax::HighlightSpan> spans;
    // One query from the first start to the last end would also take in the undrawn parts of a
    // long line between its pieces, so each row is asked for on its own.
    if (per_row) {
        for (const auto& row : rows) {
            auto part = highlighter.highlights(row.start, row.end, buffer);
            spans.insert(spans.end(), part.begin(), part.end());
        }
    } else {
        spans = highlighter.highlights(rows.front().start, rows.back().end, buffer);
    }
    // row_text_runs stops at the first span that starts past its row, so an unsorted list would
    // lose colours. Spans with the same start stay in the highlighter's order, which decides the
    // one that wins.
    std::stable_sort(spans.begin(), spans.end(),
                     [](const syntax::HighlightSpan& a, const syntax::HighlightSpan& b) { return a.start < b.start; });
    return spans;
}

namespace {

// The offset before the edits of an offset after them that no edit touches.
ByteOffset before_edits(ByteOffset offset, std::span<const text::EditDelta> edits)
{
    // The edits are undone from last to first, so each one is compared with the offset as it was
    // right after that edit. For an edit whose end moved from 12 to 15, offset 40 becomes 37,
    // while offset 10 lies before it and stays.
    for (auto edit = edits.rbegin(); edit != edits.rend(); ++edit) {
        if (offset >= edit->new_end_byte)
            offset = offset - edit->new_end_byte + edit->old_end_byte;
    }
    return offset;
}

// Spans of one key that meet become one, as a single query gives them.
void append_joined(std::vector<syntax::HighlightSpan>& out, std::span<const syntax::HighlightSpan> spans)
{
    for (const auto& span : spans) {
        if (span.start >= span.end)
            continue;
        // A span cut at the border of two stretches is made whole again: 10–20 and 20–30 with one
        // key become 10–30. The span lists are compared element by element in colours_changed,
        // where a split span would count as a difference.
        if (!out.empty() && out.back().key == span.key && out.back().end == span.start)
            out.back().end = span.end;
        else
            out.push_back(span);
    }
}

}  // namespace

// Splits the rows into stretches that are either kept or queried again. Kept ones copy the painted
// spans, shifted by what the edits added or removed before them; if the conditions for reuse fail,
// the whole frame is queried.
std::vector<syntax::HighlightSpan> frame_highlight_spans_after(const PaintedHighlights& painted,
                                                               std::span<const RowSpec> rows,
                                                               const text::Buffer& buffer, SoftWrap::Switch soft_wrap,
                                                               const Highlighter& highlighter)
{
    const auto has_long = [](std::span<const RowSpec> shown) {
        return std::any_of(shown.begin(), shown.end(), [](const RowSpec& row) { return row.long_line; });
    };
    // Reuse needs rows in both frames, the same wrapping and no long-line pieces, whose rows do
    // not cover their lines without holes. The highlighter may also have no list of edits to give,
    // which leads to the same full query.
    const auto edits = rows.empty() || painted.rows.empty() || painted.soft_wrap != soft_wrap || has_long(rows) ||
                               has_long(painted.rows)
                           ? std::nullopt
                           : highlighter.edits_since(painted.queried_version);
    if (!edits || rows.front().start >= rows.back().end)
        return frame_highlight_spans(rows, buffer, soft_wrap, highlighter);
    const auto state = soft_wrap == SoftWrap::Switch::On ? display::SoftWrapState::On : display::SoftWrapState::Off;
    // A row may lack the long_line flag although its line counts as long here.
    // frame_highlight_spans then queries row by row, so the work is left to it to get the same
    // result.
    if (std::any_of(rows.begin(), rows.end(), [&](const RowSpec& row) {
            return display::is_long_line(buffer, static_cast<std::size_t>(row.line), state);
        }))
        return frame_highlight_spans(rows, buffer, soft_wrap, highlighter);
    const auto touched = syntax::highlighter::touched_by(*edits);
    const ByteOffset painted_start = painted.rows.front().start;
    const ByteOffset painted_end = painted.rows.back().end;
    // A row the last frame coloured, and no edit touches, keeps its spans.
    const auto kept = [&](std::size_t index) {
        // A row is judged up to the next row's start, so that an edit to the line break between
        // them counts too.
        const auto& row = rows[index];
        const ByteOffset end = index + 1 < rows.size() ? rows[index + 1].start : row.end;
        // Both ends are inclusive: an edit that merely meets the row's edge can change the token
        // beside it, so such a row is queried again.
        if (std::any_of(touched.begin(), touched.end(),
                        [&](ByteRange range) { return range.start <= end && row.start <= range.end; }))
            return false;
        // No edit lies inside the row, so its length is unchanged and moving its start back is
        // enough. If 100–300 was painted and 3 bytes were inserted before it, a row at 150–170 was
        // at 147–167 and is kept; one at 290–304 was at 287–301, past the painted end, and is not.
        const auto start_before = before_edits(row.start, *edits);
        return start_before >= painted_start && start_before + (end - row.start) <= painted_end;
    };
    std::vector<syntax::HighlightSpan> spans;
    for (std::size_t first = 0; first < rows.size();) {
        const bool keep = kept(first);
        std::size_t last = first + 1;
        // Neighbouring rows with the same answer are handled together, so a run of changed rows
        // costs one query.
        while (last < rows.size() && kept(last) == keep)
            ++last;
        // The stretch runs to the next row's start, so that the stretches cover the frame's range.
        const ByteOffset start = rows[first].start;
        const ByteOffset end = last < rows.size() ? rows[last].start : rows.back().end;
        if (!keep) {
            append_joined(spans, highlighter.highlights(start, end, buffer));
        } else {
            const ByteOffset from = before_edits(start, *edits);
            // One shift serves the whole stretch, since kept rules out edits within its rows and
            // on the borders between them.
            const ByteOffset to = from + (end - start);
            std::vector<syntax::HighlightSpan> moved;
            for (const auto& span : painted.spans) {
                // Spans are clipped in the old offsets and then moved. With from at 150 and start
                // at 153, a painted span 140–160 is cut to 150–160 and becomes 153–163.
                const auto clipped_start = std::max<ByteOffset>(span.start, from);
                const auto clipped_end = std::min<ByteOffset>(span.end, to);
                if (clipped_start < clipped_end)
                    moved.push_back({span.key, clipped_start - from + start, clipped_end - from + start});
            }
            append_joined(spans, moved);
        }
        first = last;
    }
    std::stable_sort(spans.begin(), spans.end(),
                     [](const syntax::HighlightSpan& a, const syntax::HighlightSpan& b) { return a.start < b.start; });
    return spans;
}

std::optional<syntax::highlighter::BracketPair> frame_bracket_pair(const Editor& editor)
{
    const auto& selections = editor.selections().selections();
    const auto* highlighter = editor.highlighter();
    if (!highlighter || selections.size() != 1 || !selections.front().is_caret())
        return std::nullopt;
    return highlighter->bracket_ranges_at(selections.front().head, editor.buffer());
}

bool colours_changed(const PaintedHighlights& painted, const Editor& editor)
{
    const auto* highlighter = editor.highlighter();
    // With the highlighter gone, whatever it had coloured or marked must be drawn again plain.
    if (!highlighter)
        return !painted.spans.empty() || painted.bracket.has_value();
    // The painted rows hold the offsets of their own frame, so the comparison has a meaning only
    // while the buffer still has the text they were made from.
    return frame_highlight_spans(painted.rows, editor.buffer(), painted.soft_wrap, *highlighter) != painted.spans ||
           frame_bracket_pair(editor) != painted.bracket;
}

namespace {

// Inclusive at both ends, so an empty range at a row's edge still touches it.
bool touches(const RowSpec& row, std::span<const ByteRange> ranges)
{
    return std::any_of(ranges.begin(), ranges.end(),
                       [&](ByteRange range) { return range.start <= row.end && row.start <= range.end; });
}

// The spans cut to the rows and joined where one key runs on, so that a query over several rows
// and one per row compare equal.
std::vector<syntax::HighlightSpan> spans_on_rows(std::span<const syntax::HighlightSpan> spans,
                                                 std::span<const RowSpec> rows)
{
    std::vector<syntax::HighlightSpan> cut;
    for (const auto& row : rows) {
        for (const auto& span : spans) {
            const auto start = std::max<std::uint64_t>(span.start, row.start);
            const auto end = std::min<std::uint64_t>(span.end, row.end);
            if (start >= end)
                continue;
            // Wrapped rows can adjoin without a gap: a span 30–50 over rows 0–40 and 40–80 is cut
            // into 30–40 and 40–50, and joined here to 30–50 again.
            if (!cut.empty() && cut.back().key == span.key && cut.back().end == start)
                cut.back().end = end;
            else
                cut.push_back({span.key, start, end});
        }
    }
    return cut;
}

}  // namespace

bool colours_changed_in(const PaintedHighlights& painted, std::span<const ByteRange> changed, const Editor& editor)
{
    const auto* highlighter = editor.highlighter();
    if (!highlighter)
        return !painted.spans.empty() || painted.bracket.has_value();
    // Checked apart from the rows, because the pair belongs to the caret and may lie outside the
    // changed ranges. With no ranges at all, this is the only check that can report a change.
    if (frame_bracket_pair(editor) != painted.bracket)
        return true;
    const std::span<const RowSpec> rows = painted.rows;
    for (std::size_t first = 0; first < rows.size();) {
        if (!touches(rows[first], changed)) {
            ++first;
            continue;
        }
        std::size_t last = first + 1;
        while (last < rows.size() && touches(rows[last], changed))
            ++last;
        const auto group = rows.subspan(first, last - first);
        const auto now = frame_highlight_spans(group, editor.buffer(), painted.soft_wrap, *highlighter);
        // The painted spans cover the whole frame and a fresh query may reach past its group, so
        // both sides are cut to the same rows before they are compared. The first difference ends
        // the search.
        if (spans_on_rows(now, group) != spans_on_rows(painted.spans, group))
            return true;
        first = last;
    }
    return false;
}

std::optional<std::uint64_t> offset_for_position(const LayoutSnapshot& snapshot, framework::Point point,
                                                 const HitTestContext& context)
{
    // row_at_y takes the first and last row without checking, so an empty snapshot must stop here.
    if (snapshot.rows.empty())
        return std::nullopt;
    const float y = point.y - snapshot.origin.y;
    const RowLayout& row = row_at_y(snapshot.rows, y, snapshot.line_height);
    // The x within the unscrolled text: the window position less the element's origin and gutter,
    // plus what is scrolled out on the left.
    const double x = context.horizontal_scroll + static_cast<double>(point.x) - snapshot.origin.x - snapshot.text_left;

    std::uint64_t offset = 0;
    if (row.long_line) {
        verify(static_cast<bool>(context.offset_for_x), "a long-line hit test has the editor's column mapping");
        // The mapping gets x unreduced by the piece's x_offset, as it looks through the whole line
        // and not just the piece that was hit.
        offset = context.offset_for_x(row.line, row.row, x);
    } else {
        verify(row.display != nullptr, "a drawn row keeps its display text");
        const auto& display = *row.display;
        // A point left of the row, such as one in the gutter, counts as x 0 and gives the row's
        // start.
        const auto local_x = static_cast<float>(std::max(x - row.x_offset, 0.0));
        const std::size_t display_index =
            std::min(context.measurer.index_for_x(display.text, local_x), display.text.size());
        const std::uint64_t index = display.to_source(display_index);
        offset = row.start + std::min(index, row.end - row.start);
    }

    const auto& buffer = context.buffer;
    // A click in the empty space under the text ignores x and means the end of the buffer, but
    // only if the last drawn row belongs to the last line. Otherwise the hit stays on that row.
    const bool below_row = y >= row.y + snapshot.line_height;
    if (below_row && row.line + 1 >= buffer.line_count())
        offset = buffer.text().size();
    // The snapshot is from the last painted frame and the buffer may have become shorter since, so
    // the offset is limited before the text is asked about it.
    offset = std::min<std::uint64_t>(offset, buffer.text().size());
    return buffer.text().char_start(offset);
}

float Editor::update_metrics(const settings::Settings& settings, framework::TextSystem& text_system,
                             framework::TextSystem& window_text_system)
{
    const auto use = m_measurer.get_for_window(settings, text_system, window_text_system);
    // Set on each call, whether or not the measurer was rebuilt, because the tab size can change
    // while the font stays the same.
    if (m_view_geometry)
        m_view_geometry->set_tab_size(display::effective_tab_size(settings.config().tab_size));
    if (use.rebuilt == display::MeasurerSlot::Rebuilt::Yes) {
        // Row breaks measured with the old metrics no longer hold.
        clear_row_cache();
        m_view.measurer_generation = m_measurer.generation();
    }
    return use.measurer.cell_width();
}

std::optional<std::uint64_t> Editor::offset_for_position(framework::Point point) const
{
    const auto& measurer = m_measurer.current();
    // Before the first layout there is nothing to hit; the mouse handlers take the empty result as
    // a reason to do nothing.
    if (!m_layout || !measurer)
        return std::nullopt;
    // Holds references and a lambda bound to this editor, so it must not outlive the call below.
    const HitTestContext context{
        m_buffer, *measurer, m_view.scroll_x,
        [this](std::uint64_t line, std::uint64_t row, double x) { return offset_for_x(line, row, x); }};
    // The namespace is needed: the bare name would find this member function and not the free one.
    return editor::offset_for_position(*m_layout, point, context);
}

}  // namespace orv::editor
