#pragma once
// One line of text in runs of their own colour, weight and background, shaped once in the
// inherited font: syntax-coloured code without an element per token. It wraps only where a rule
// given to it breaks the line.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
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

// Where a text starts new rows at `width`: byte offsets strictly inside it, none when it fits.
// It is asked during layout, where shaping is best left out.
using WrapRule = std::function<std::vector<std::size_t>(std::string_view text, float width, TextSystem& text_system,
                                                        const Font& font, float size)>;

class StyledText : public Element {
public:
    // Runs that fall short of the text leave the rest in the inherited style; runs past it are cut.
    StyledText(std::string text, std::vector<StyledRun> runs) : m_text(std::move(text)), m_runs(std::move(runs)) {}
    // A text given its width is shaped only when it is painted: laying it out to learn its
    // height costs no shaping.
    StyledText&& w_full() &&
    {
        m_style.width = fraction(1);
        return std::move(*this);
    }
    // Rows, each starting at the left, where the rule breaks a line wider than the text's width.
    StyledText&& wrap(WrapRule rule) &&
    {
        m_wrap = std::move(rule);
        return std::move(*this);
    }
    LayoutId request_layout(FrameContext& cx) override;
    void paint(Bounds bounds, FrameContext& cx) override;

private:
    std::string m_text;
    std::vector<StyledRun> m_runs;
    std::vector<TextRun> m_shaping;
    std::shared_ptr<const ShapedLine> shaped(TextSystem& text_system);
    // The row starts at a width, kept for the last width asked.
    const std::vector<std::size_t>& breaks(float width, TextSystem& text_system);
    void paint_rows(Bounds bounds, const std::vector<std::size_t>& breaks, FrameContext& cx);

    std::shared_ptr<const ShapedLine> m_line;
    WrapRule m_wrap;
    Font m_font;
    std::optional<float> m_breaks_width;
    std::vector<std::size_t> m_breaks;
    Style m_style;
    float m_size = 0;
    float m_line_height = 0;
};

inline StyledText styled_text(std::string text, std::vector<StyledRun> runs)
{
    return StyledText(std::move(text), std::move(runs));
}

}  // namespace orv::framework
