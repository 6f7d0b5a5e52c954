/*
 * Breaks a text of styled runs into rows, paints them, and maps between points and byte offsets
 * for clicks and cursors. request_layout comes first: it fits the runs to the text, fixes the font
 * size and line height, and registers a measuring callback. That callback and paint share the rows
 * kept by rows_for, whose lines are shaped on demand. paint then refills the RichTextLayout that
 * the listeners hold, so their answers follow the rows last painted.
 */
#include "framework/rich_text.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "framework/frame_context.h"

namespace orv::framework {

// ---- RichTextLayout ----

const RichTextLayout::Row* RichTextLayout::row_at_y(float y, bool clamp) const
{
    if (m_rows.empty())
        return nullptr;
    // Each row owns its top edge but not its bottom one: with rows at 0 and 20 and a height of 20,
    // y = 20 belongs to the second.
    for (const auto& row : m_rows) {
        if (y >= row.origin.y && y < row.origin.y + m_line_height)
            return &row;
    }
    if (!clamp)
        return nullptr;
    return y < m_rows.front().origin.y ? &m_rows.front() : &m_rows.back();
}

std::optional<std::size_t> RichTextLayout::index_at(Point point) const
{
    const auto* row = row_at_y(point.y, false);
    // Rows that paint skipped as out of sight have no shaped line, so no index can be found in
    // them.
    if (!row || !row->line)
        return std::nullopt;
    const auto index = row->line->index_for_x(point.x - row->origin.x);
    if (!index)
        return std::nullopt;
    // A shaped line counts bytes from its own beginning; adding the row's start turns that into an
    // offset in the whole text.
    return row->start + *index;
}

std::optional<std::size_t> RichTextLayout::closest_index(Point point) const
{
    const auto* row = row_at_y(point.y, true);
    if (!row || !row->line)
        return std::nullopt;
    return row->start + row->line->closest_index_for_x(point.x - row->origin.x);
}

std::optional<Point> RichTextLayout::position_of(std::size_t index) const
{
    if (m_rows.empty())
        return std::nullopt;
    // The last row that starts at or before the index: a byte at a wrap starts the next row.
    const Row* found = &m_rows.front();
    for (const auto& row : m_rows) {
        if (row.start <= index)
            found = &row;
    }
    // Clamping covers an index past the row, such as one beyond the end of the text, which lands
    // at the end of the last row. A row without a shaped line answers with its left edge.
    const auto within = std::min(index, found->end) - found->start;
    const float x = found->line ? found->line->x_for_index(within) : 0.f;
    return Point{found->origin.x + x, found->origin.y};
}

// ---- RichText ----

RichText::RichText(std::string text, std::vector<RichRun> runs) : m_text(std::move(text)), m_runs(std::move(runs)) {}

RichText&& RichText::on_range_click(std::vector<std::pair<std::size_t, std::size_t>> ranges, RangeListener listener) &&
{
    m_ranges = std::move(ranges);
    // The listener reads the layout of the frame the click landed in, which the handle keeps.
    m_interactivity.mouse.click.push_back([layout = m_layout, ranges = m_ranges, listener = std::move(listener)](
                                              const ClickEvent& event, Window& window, App& app) {
        if (event.down.button != MouseButton::Left)
            return;
        // Press and release are looked up separately and must fall in the same range, so a drag
        // from one range into another triggers nothing.
        const auto down = layout->index_at(event.down.position);
        const auto up = layout->index_at(event.up.position);
        if (!down || !up)
            return;
        for (std::size_t i = 0; i < ranges.size(); ++i) {
            const auto [start, end] = ranges[i];
            // Ranges exclude their end. There is no early exit, so where ranges overlap the
            // listener is called for each one that holds both points.
            if (*down >= start && *down < end && *up >= start && *up < end)
                listener(i, window, app);
        }
    });
    return std::move(*this);
}

RichText&& RichText::cursor_by_index(std::function<CursorStyle(std::size_t index)> cursor) &&
{
    m_interactivity.selecting_listeners().cursor_at =
        [layout = m_layout, cursor = std::move(cursor)](Point point) -> std::optional<CursorStyle> {
        // The closest index is used, so points beside or below the text also get a cursor, taken
        // from the nearest row.
        const auto index = layout->closest_index(point);
        if (!index)
            return std::nullopt;
        return cursor(*index);
    };
    return std::move(*this);
}

std::vector<TextRun> RichText::shaping_runs(std::size_t start, std::size_t end) const
{
    std::vector<TextRun> runs;
    // Run lengths are relative, so their offsets are summed from the start of the text. With runs
    // of 4 and 6 bytes, the range 3 to 8 yields lengths 1 and 4, which add up to the 5 bytes
    // shaped.
    std::size_t at = 0;
    for (const auto& run : m_runs) {
        const auto run_end = at + run.length;
        if (run_end > start && at < end) {
            const auto length = std::min(run_end, end) - std::max(at, start);
            // The optional parts stay empty because paint draws backgrounds, underlines and
            // strikethroughs itself from m_runs.
            runs.push_back({length, run.font, run.color, std::nullopt, std::nullopt});
        }
        at = run_end;
        if (at >= end)
            break;
    }
    return runs;
}

std::vector<RichText::Row>& RichText::rows_for(std::optional<float> width, TextSystem& text_system)
{
    // Asking again for the same width returns the kept rows with the lines already shaped in them.
    // Another width clears the vector, so references to rows must not be held across such a call.
    if (m_rows_width == width)
        return m_rows;
    m_rows_width = width;
    m_rows.clear();
    std::size_t start = 0;
    // Newlines belong to no row. "a\n\nb" gives the rows 0-1, 2-2 and 3-4; an empty text, or the
    // end of one closing with a newline, still gets an empty row.
    for (;;) {
        auto end = m_text.find('\n', start);
        if (end == std::string::npos)
            end = m_text.size();
        const std::string_view paragraph(m_text.data() + start, end - start);
        // Rows are shaped only when they are drawn or measured: a long paragraph has many.
        if (m_wrap && width && !paragraph.empty()) {
            auto breaks = text_system.wrap_runs(paragraph, m_size, shaping_runs(start, end), *width);
            std::size_t from = 0;
            // The paragraph's end is added as a last break so that the tail becomes a row. A
            // paragraph of 10 bytes starting at 20 with breaks at 4 and 8 gives 20-24, 24-28 and
            // 28-30.
            breaks.push_back(paragraph.size());
            for (const auto at : breaks) {
                // A break that does not advance would make an empty row, and one past the end
                // would reach into the next paragraph.
                if (at <= from || at > paragraph.size())
                    continue;
                m_rows.push_back({start + from, start + at, nullptr});
                from = at;
            }
        } else {
            m_rows.push_back({start, end, nullptr});
        }
        if (end == m_text.size())
            break;
        start = end + 1;
    }
    return m_rows;
}

const ShapedLine& RichText::shaped(Row& row, TextSystem& text_system) const
{
    if (!row.line)
        row.line = text_system.shape_line(std::string_view(m_text).substr(row.start, row.end - row.start), m_size,
                                          shaping_runs(row.start, row.end));
    return *row.line;
}

LayoutId RichText::request_layout(FrameContext& cx)
{
    const auto& inherited = cx.text_style();
    const auto font = cx.current_font();
    m_size = cx.current_font_size();
    if (inherited.white_space == WhiteSpace::NoWrap)
        m_wrap = false;
    // Runs falling short of the text end in the inherited style; runs past it are cut.
    std::size_t covered = 0;
    for (auto& run : m_runs) {
        // covered cannot exceed the text size, so the subtraction does not wrap around. For 10
        // bytes, runs of 6 and 8 become 6 and 4, and a further run becomes 0 and is erased below.
        run.length = std::min(run.length, m_text.size() - covered);
        covered += run.length;
    }
    std::erase_if(m_runs, [](const RichRun& run) { return run.length == 0; });
    if (covered < m_text.size())
        m_runs.push_back({m_text.size() - covered, font, inherited.color.value_or(Color::rgb(0x000000))});
    // All rows share one height, the tallest among the fonts used, so a row's top follows from its
    // number alone. An inherited line height is a factor of the font size and replaces this.
    float line_height = cx.text_system().metrics(font, m_size).line_height;
    for (const auto& run : m_runs)
        line_height = std::max(line_height, cx.text_system().metrics(run.font, m_size).line_height);
    m_line_height = inherited.line_height ? std::round(*inherited.line_height * m_size) : line_height;
    // The font size, wrapping or runs may have changed, so rows kept for an earlier width must not
    // be reused for the same width.
    m_rows_width.reset();
    auto& text_system = cx.text_system();
    // The callback holds this element and the text system by reference; both must stay in place
    // until layout has finished measuring.
    m_layout_id = cx.layout_engine().add_leaf(
        m_style, [this, &text_system](std::optional<float> width, std::optional<float>, Size available) {
            // A NaN available width means there is no limit to wrap against, so the width stays
            // unset.
            if (!width && !std::isnan(available.width))
                width = available.width;
            auto& rows = rows_for(width, text_system);
            // Wrapped rows fill the width; otherwise the widest row is measured.
            float widest = 0;
            const bool wrapped = m_wrap && width && rows.size() > 1;
            if (!wrapped) {
                for (auto& row : rows)
                    widest = std::max(widest, shaped(row, text_system).width);
            }
            // Rounding up keeps a fractional line from being cut: a widest row of 120.3 asks for
            // 121, or for 100 if that is all the width given.
            const float used = wrapped ? *width : width ? std::min(*width, std::ceil(widest)) : std::ceil(widest);
            return Size{m_style.width.is_auto() ? used : width.value_or(used),
                        m_line_height * static_cast<float>(rows.size())};
        });
    return m_layout_id;
}

void RichText::paint(Bounds bounds, FrameContext& cx)
{
    auto& text_system = cx.text_system();
    // If layout settled on a width other than the one last measured, this wraps the text again.
    auto& rows = rows_for(bounds.size.width, text_system);
    auto& layout = *m_layout;
    layout.m_bounds = bounds;
    layout.m_line_height = m_line_height;
    layout.m_rows.clear();
    const auto clip = cx.clip();
    float top = bounds.top();
    for (auto& row : rows) {
        // A long text makes a tall element: only the rows in sight are shaped and painted.
        const bool visible = top + m_line_height >= clip.top() && top <= clip.bottom();
        // A start-aligned row has a known left edge without being shaped. Centre and end alignment
        // need the line's width, so those rows are shaped even out of sight. Hidden rows are still
        // recorded, which keeps position_of right about their height on the page.
        if (!visible && m_align == TextAlign::Start) {
            layout.m_rows.push_back({row.start, row.end, {bounds.left(), top}, nullptr});
            top += m_line_height;
            continue;
        }
        const auto& line = shaped(row, text_system);
        float left = bounds.left();
        if (m_align == TextAlign::Center)
            left += std::max(0.f, (bounds.size.width - line.width) / 2);
        else if (m_align == TextAlign::End)
            left += std::max(0.f, bounds.size.width - line.width);
        layout.m_rows.push_back({row.start, row.end, {left, top}, row.line});
        if (visible) {
            // Backgrounds are painted before the glyphs so that they lie beneath them. Each run is
            // cut to the row and made relative to it: a run over 3-8 in a row over 5-12 spans the
            // row's bytes 0 to 3.
            std::size_t at = 0;
            for (const auto& run : m_runs) {
                const auto run_end = at + run.length;
                if (run.background && run_end > row.start && at < row.end) {
                    const float x0 = line.x_for_index(std::max(at, row.start) - row.start);
                    const float x1 = line.x_for_index(std::min(run_end, row.end) - row.start);
                    cx.paint(QuadPrimitive{{{left + x0, top}, {x1 - x0, m_line_height}}, run.background, {}, {}, {}});
                }
                at = run_end;
            }
            // Painting the line yields the baseline that underlines and strikethroughs are placed
            // by, so they need a second pass over the runs.
            const float baseline = cx.paint_line(line, {left, top}, m_line_height);
            at = 0;
            for (const auto& run : m_runs) {
                const auto run_end = at + run.length;
                if ((run.underline || run.strikethrough) && run_end > row.start && at < row.end) {
                    const float x0 = line.x_for_index(std::max(at, row.start) - row.start);
                    const float x1 = line.x_for_index(std::min(run_end, row.end) - row.start);
                    if (const auto& under = run.underline)
                        cx.paint(UnderlinePrimitive{
                            {{left + x0, baseline + 2}, {x1 - x0, under->thickness}}, under->color, under->wavy});
                    if (const auto& strike = run.strikethrough) {
                        // Through the middle of the lower-case letters, about a third of the ascent up.
                        const float y = baseline - std::round(line.ascent * 0.3f);
                        cx.paint(UnderlinePrimitive{
                            {{left + x0, y}, {x1 - x0, strike->thickness}}, strike->color, strike->wavy});
                    }
                }
                at = run_end;
            }
        }
        top += m_line_height;
    }
    if (m_interactivity.wants_hitbox())
        cx.insert_hitbox(bounds, &m_interactivity);
    // The whole text is recorded, including rows that were out of sight and not painted.
    cx.record({"text", m_interactivity.id, bounds, cx.element_depth(), m_text, FlexDirection::Row});
}

}  // namespace orv::framework
