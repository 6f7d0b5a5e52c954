#pragma once
// One line of text that ends in "…" where it does not fit: cut at a grapheme cluster boundary,
// at the edge of the element or of the clip around it, whichever comes first.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/element.h"
#include "framework/text_system.h"

namespace orv::ui {

// Start offsets of the extended grapheme clusters of UTF-8 text, 0 first, the end excluded;
// nothing when no break iterator can be had.
std::optional<std::vector<std::size_t>> grapheme_starts(std::string_view text);

// A stretch of the text (byte offsets) drawn in its own colour and weight.
struct TextHighlight {
    std::size_t start = 0;
    std::size_t end = 0;
    framework::Color color;
    framework::FontWeight weight = framework::FontWeight::Normal;
};

class TruncatedText : public framework::Element {
public:
    // Tabs, line feeds and carriage returns become one blank each; a text without any is shared.
    explicit TruncatedText(std::shared_ptr<const std::string> text);
    // Ascending, not overlapping; a stretch cut off by the ellipsis loses its cut part.
    TruncatedText&& highlights(std::vector<TextHighlight> highlights) &&
    {
        m_highlights = std::move(highlights);
        return std::move(*this);
    }

    const std::string& text() const { return *m_text; }

    framework::LayoutId request_layout(framework::FrameContext& cx) override;
    void prepaint(framework::Bounds bounds, framework::FrameContext& cx) override;
    void paint(framework::Bounds bounds, framework::FrameContext& cx) override;

private:
    // `kept` bytes of the text are the element's own, the rest an ellipsis.
    std::shared_ptr<const framework::ShapedLine> shape(std::string_view text, std::size_t kept,
                                                       framework::FrameContext& cx) const;
    std::shared_ptr<const framework::ShapedLine> fit(float available, framework::FrameContext& cx) const;

    std::shared_ptr<const std::string> m_text;
    std::vector<TextHighlight> m_highlights;
    framework::Style m_style;
    framework::TextRun m_run;  // the inherited text style over the whole text
    float m_font_size = 16;
    float m_line_height = 20;
    std::shared_ptr<const framework::ShapedLine> m_line;   // the whole text
    std::shared_ptr<const framework::ShapedLine> m_shown;  // what paint draws
};

TruncatedText truncated_text(std::string text);

}  // namespace orv::ui
