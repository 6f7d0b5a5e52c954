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
    m_line_height = inherited.line_height ? std::round(*inherited.line_height * size)
                                          : cx.text_system().metrics(font, size).line_height;
    m_shaping.clear();
    std::size_t covered = 0;
    for (const auto& run : m_runs) {
        const auto length = std::min(run.length, m_text.size() - covered);
        if (length == 0)
            continue;
        auto run_font = font;
        if (run.weight)
            run_font.weight = *run.weight;
        m_shaping.push_back({length, std::move(run_font), run.color.value_or(color), std::nullopt, run.background});
        covered += length;
    }
    if (covered < m_text.size() || m_shaping.empty())
        m_shaping.push_back({m_text.size() - covered, font, color, std::nullopt, std::nullopt});
    m_line = cx.text_system().shape_line(m_text, size, m_shaping);
    const Size measured{std::ceil(m_line->width), m_line_height};
    m_layout_id = cx.layout_engine().add_leaf(m_style, [measured](std::optional<float>, std::optional<float>, Size) {
        return measured;
    });
    return m_layout_id;
}

void StyledText::paint(Bounds bounds, FrameContext& cx)
{
    std::size_t start = 0;
    for (const auto& run : m_shaping) {
        if (run.background) {
            const float left = m_line->x_for_index(start);
            const float right = m_line->x_for_index(start + run.length);
            cx.paint(QuadPrimitive{{{bounds.left() + left, bounds.top()}, {right - left, bounds.size.height}},
                                   run.background, {}, {}, {}});
        }
        start += run.length;
    }
    cx.paint_line(*m_line, bounds.origin, m_line_height);
    cx.record({"text", {}, bounds, cx.element_depth(), m_text, FlexDirection::Row});
}

} // namespace orv::framework
