/*
 * Lays out and paints one text whose runs may change weight, colour and background, either as a
 * single line or in rows broken by a wrap rule. The layout request settles the inherited style
 * into shaping runs and gives the layout engine a callback that measures from them. Painting reads
 * the same runs, size and line height, so it has to follow a layout request. The shaped line and
 * the row breaks are made on demand and kept until the next request.
 */
#include "framework/styled_text.h"

#include <algorithm>
#include <cmath>

#include "framework/frame_context.h"

namespace orv::framework {

LayoutId StyledText::request_layout(FrameContext& cx)
{
    const auto& inherited = cx.text_style();
    const auto font = cx.current_font();
    const float size = cx.current_font_size();
    const auto color = inherited.color.value_or(Color::rgb(0x000000));
    // An inherited multiple is rounded to whole pixels: 1.5 at size 15 gives 22.5, so 23.
    m_line_height = inherited.line_height ? std::round(*inherited.line_height * size)
                                          : cx.text_system().metrics(font, size).line_height;
    m_shaping.clear();
    std::size_t covered = 0;
    for (const auto& run : m_runs) {
        // Clamping keeps the runs within the text and the subtraction from wrapping below zero:
        // runs of 6 and 8 over 10 bytes become 6 and 4, and later ones drop out as empty.
        const auto length = std::min(run.length, m_text.size() - covered);
        if (length == 0)
            continue;
        auto run_font = font;
        if (run.weight)
            run_font.weight = *run.weight;
        m_shaping.push_back({length, std::move(run_font), run.color.value_or(color), std::nullopt, run.background});
        covered += length;
    }
    // The runs now cover the text exactly; an empty text still gets one run of length zero.
    if (covered < m_text.size() || m_shaping.empty())
        m_shaping.push_back({m_text.size() - covered, font, color, std::nullopt, std::nullopt});
    m_size = size;
    m_font = font;
    // Both caches depend on the style and runs just rebuilt, so neither may outlive them.
    m_line.reset();
    m_breaks_width.reset();
    auto& text_system = cx.text_system();
    // The callback holds this element and the text system by reference, so both must stay in place
    // while the engine can still measure.
    m_layout_id = cx.layout_engine().add_leaf(
        m_style, [this, &text_system](std::optional<float> width, std::optional<float>, Size) {
            // With no width to wrap at, the text measures as one line, even if it has a wrap rule.
            if (!width)
                return Size{std::ceil(shaped(text_system)->width), m_line_height};
            const auto rows = m_wrap ? breaks(*width, text_system).size() + 1 : 1;
            return Size{*width, m_line_height * static_cast<float>(rows)};
        });
    return m_layout_id;
}

const std::vector<std::size_t>& StyledText::breaks(float width, TextSystem& text_system)
{
    if (m_breaks_width == width)
        return m_breaks;
    m_breaks_width = width;
    // The rule answers without shaping, so laying a wrapped text out still shapes nothing.
    m_breaks = m_wrap(m_text, width, text_system, m_font, m_size);
    // Breaks at either end would make empty rows. Sorted and without duplicates, 7, 0, 3, 7 in a
    // text of 10 bytes become 3 and 7: rows 0–3, 3–7 and 7–10.
    std::erase_if(m_breaks, [&](std::size_t at) { return at == 0 || at >= m_text.size(); });
    std::sort(m_breaks.begin(), m_breaks.end());
    m_breaks.erase(std::unique(m_breaks.begin(), m_breaks.end()), m_breaks.end());
    return m_breaks;
}

std::shared_ptr<const ShapedLine> StyledText::shaped(TextSystem& text_system)
{
    if (!m_line)
        m_line = text_system.shape_line(m_text, m_size, m_shaping);
    return m_line;
}

void StyledText::paint(Bounds bounds, FrameContext& cx)
{
    if (m_wrap) {
        // The final width may differ from the measured one, in which case the breaks are worked
        // out again here.
        if (const auto& rows = breaks(bounds.size.width, cx.text_system()); !rows.empty())
            return paint_rows(bounds, rows, cx);
    }
    const auto line = shaped(cx.text_system());
    std::size_t start = 0;
    for (const auto& run : m_shaping) {
        if (run.background) {
            const float left = line->x_for_index(start);
            const float right = line->x_for_index(start + run.length);
            // Backgrounds go in before the line, so the glyphs are drawn over them.
            cx.paint(QuadPrimitive{{{bounds.left() + left, bounds.top()}, {right - left, bounds.size.height}},
                                   run.background,
                                   {},
                                   {},
                                   {}});
        }
        start += run.length;
    }
    cx.paint_line(*line, bounds.origin, m_line_height);
    cx.record({"text", {}, bounds, cx.element_depth(), m_text, FlexDirection::Row});
}

void StyledText::paint_rows(Bounds bounds, const std::vector<std::size_t>& breaks, FrameContext& cx)
{
    auto& text_system = cx.text_system();
    const auto clip = cx.clip();
    std::size_t run = 0, run_start = 0;  // the first run that reaches into the row, and where it starts
    for (std::size_t row = 0; row <= breaks.size(); ++row) {
        const auto start = row == 0 ? 0 : breaks[row - 1];
        const auto end = row < breaks.size() ? breaks[row] : m_text.size();
        while (run < m_shaping.size() && run_start + m_shaping[run].length <= start)
            run_start += m_shaping[run++].length;
        const float top = bounds.top() + m_line_height * static_cast<float>(row);
        // A very long line makes a tall item: only the rows in sight are shaped.
        if (top + m_line_height < clip.top() || top > clip.bottom())
            continue;
        std::vector<TextRun> runs;
        // The walk starts from the whole run, which may begin before the row, and steps by full
        // run lengths.
        for (auto at = run, from = run_start; at < m_shaping.size() && from < end; from += m_shaping[at++].length) {
            auto piece = m_shaping[at];
            // Only the overlap with the row is kept: a run over 4–12 in a row over 6–10 gives 10 -
            // 6 = 4 bytes.
            piece.length = std::min(from + piece.length, end) - std::max(from, start);
            runs.push_back(std::move(piece));
        }
        const auto line = text_system.shape_line(std::string_view(m_text).substr(start, end - start), m_size, runs);
        // Positions in the shaped row count from its own first byte, not from the start of the
        // text.
        std::size_t offset = 0;
        for (const auto& piece : runs) {
            if (piece.background) {
                const float left = line->x_for_index(offset);
                const float right = line->x_for_index(offset + piece.length);
                cx.paint(QuadPrimitive{
                    {{bounds.left() + left, top}, {right - left, m_line_height}}, piece.background, {}, {}, {}});
            }
            offset += piece.length;
        }
        cx.paint_line(*line, {bounds.left(), top}, m_line_height);
    }
    // Recorded once with the whole text, whichever rows were skipped as out of sight.
    cx.record({"text", {}, bounds, cx.element_depth(), m_text, FlexDirection::Row});
}

}  // namespace orv::framework
