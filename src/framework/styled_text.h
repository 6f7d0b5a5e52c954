#pragma once
// One line of text in runs of their own colour, weight and background, shaped once in the
// inherited font: syntax-coloured code without an element per token. It does not wrap.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "framework/element.h"
#include "framework/text_system.h"

namespace orv::framework {

// `length` bytes of the text; what a run leaves unset comes from the inherited text style.
struct StyledRun {
    std::size_t length = 0;
    std::optional<Color> color;
    std::optional<FontWeight> weight;
    std::optional<Color> background;
    friend bool operator==(const StyledRun&, const StyledRun&) = default;
};

class StyledText : public Element {
public:
    // Runs that fall short of the text leave the rest in the inherited style; runs past it are cut.
    StyledText(std::string text, std::vector<StyledRun> runs) : m_text(std::move(text)), m_runs(std::move(runs)) {}
    LayoutId request_layout(FrameContext& cx) override;
    void paint(Bounds bounds, FrameContext& cx) override;

private:
    std::string m_text;
    std::vector<StyledRun> m_runs;
    std::vector<TextRun> m_shaping;
    std::shared_ptr<const ShapedLine> m_line;
    Style m_style;
    float m_line_height = 0;
};

inline StyledText styled_text(std::string text, std::vector<StyledRun> runs)
{
    return StyledText(std::move(text), std::move(runs));
}

} // namespace orv::framework
