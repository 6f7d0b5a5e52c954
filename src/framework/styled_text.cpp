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
    m_size = size;
    m_line.reset();
    auto& text_system = cx.text_system();
    m_layout_id = cx.layout_engine().add_leaf(m_style, [this, &text_system](std::optional<float> width,
                                                                           std::optional<float>, Size) {
        return Size{width ? *width : std::ceil(shaped(text_system)->width), m_line_height};
    });
    return m_layout_id;
}

std::shared_ptr<const ShapedLine> StyledText::shaped(TextSystem& text_system)
{
    if (!m_line)
        m_line = text_system.shape_line(m_text, m_size, m_shaping);
    return m_line;
}

void StyledText::paint(Bounds bounds, FrameContext& cx)
{
    const auto line = shaped(cx.text_system());
    std::size_t start = 0;
    for (const auto& run : m_shaping) {
        if (run.background) {
            const float left = line->x_for_index(start);
            const float right = line->x_for_index(start + run.length);
            cx.paint(QuadPrimitive{{{bounds.left() + left, bounds.top()}, {right - left, bounds.size.height}},
                                   run.background, {}, {}, {}});
        }
        start += run.length;
    }
    cx.paint_line(*line, bounds.origin, m_line_height);
    cx.record({"text", {}, bounds, cx.element_depth(), m_text, FlexDirection::Row});
}

} // namespace orv::framework
