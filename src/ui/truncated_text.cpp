/*
 * Lays out and draws a single line of text, shortened with an ellipsis when space runs out.
 * request_layout shapes the whole text and reports its natural size, prepaint picks the line that
 * fits the space really visible, and paint draws that choice. The calls must come in this order,
 * since each relies on fields the one before has set. Cuts are taken at grapheme cluster starts,
 * so a base letter and its combining marks stay together.
 */
#include "ui/truncated_text.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include <unicode/brkiter.h>
#include <unicode/utext.h>

#include "base/log.h"
#include "framework/frame_context.h"

namespace orv::ui {

// ICU walks the UTF-8 bytes through a UText, so its boundaries are byte offsets and need no
// conversion. Empty text gives an empty list, not a failure.
std::optional<std::vector<std::size_t>> grapheme_starts(std::string_view text)
{
    std::vector<std::size_t> starts;
    UErrorCode status = U_ZERO_ERROR;
    UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    std::unique_ptr<icu::BreakIterator> breaks(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_SUCCESS(status) && breaks) {
        breaks->setText(utext, status);
        for (auto at = breaks->first(); U_SUCCESS(status) && at != icu::BreakIterator::DONE; at = breaks->next()) {
            // ICU also reports the end of the text as a boundary; it starts no cluster.
            if (static_cast<std::size_t>(at) < text.size())
                starts.push_back(static_cast<std::size_t>(at));
        }
    }
    // Reached on failure too, so the UText is released on each path; closing a null one does
    // nothing.
    utext_close(utext);
    if (!U_SUCCESS(status) || !breaks)
        return std::nullopt;
    return starts;
}

namespace {

using namespace framework;

constexpr std::string_view ellipsis = "\u2026";

// Each replaced character is one byte and so is the blank, which keeps highlight offsets valid.
std::shared_ptr<const std::string> without_control_characters(std::shared_ptr<const std::string> text)
{
    if (text->find_first_of("\t\n\r") == std::string::npos)
        return text;
    auto copy = *text;
    std::replace_if(
        copy.begin(), copy.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r'; }, ' ');
    return std::make_shared<const std::string>(std::move(copy));
}

// Where the text may be cut; without a break iterator the only safe cut is before everything.
std::vector<std::size_t> cluster_starts(std::string_view text)
{
    if (auto starts = grapheme_starts(text))
        return std::move(*starts);
    orv::log::target("orv::ui::truncated_text").error("grapheme breaks unavailable");
    return {0};
}

// The x of a byte offset: the start of the first glyph at or after it, else the line's end.
class GlyphStarts {
public:
    explicit GlyphStarts(const ShapedLine& line) : m_width(line.width)
    {
        for (const auto& run : line.runs) {
            for (const auto& glyph : run.glyphs)
                m_starts.emplace_back(glyph.byte_index, glyph.position.x);
        }
        // Glyphs come in run order, while the search in x_at needs them by byte offset.
        std::sort(m_starts.begin(), m_starts.end());
    }
    float x_at(std::size_t offset) const
    {
        // Minus infinity sorts before any real x, so the first glyph at this very offset is found.
        // An offset inside a ligature gets the next glyph's x: with glyphs at bytes 0 and 2,
        // offset 1 gives the x of byte 2.
        const auto found = std::lower_bound(m_starts.begin(), m_starts.end(),
                                            std::pair{offset, -std::numeric_limits<float>::infinity()});
        return found == m_starts.end() ? m_width : found->second;
    }

private:
    std::vector<std::pair<std::size_t, float>> m_starts;
    float m_width;
};

}  // namespace

TruncatedText::TruncatedText(std::shared_ptr<const std::string> text)
    : m_text(without_control_characters(std::move(text)))
{
    m_style.width = fraction(1);
}

// Splits the text into runs that cover it without gaps, as the highlights dictate. For "hel…" with
// 3 bytes kept and a highlight over 2 to 5, the runs are 0-2 plain, 2-3 highlighted and 3-6 plain,
// the ellipsis taking three bytes.
std::shared_ptr<const ShapedLine> TruncatedText::shape(std::string_view text, std::size_t kept, FrameContext& cx) const
{
    if (m_highlights.empty()) {
        auto run = m_run;
        run.length = text.size();
        return cx.text_system().shape_line(text, m_font_size, {&run, 1});
    }
    std::vector<TextRun> runs;
    std::size_t at = 0;
    const auto plain_to = [&](std::size_t end) {
        if (end <= at)
            return;
        auto run = m_run;
        run.length = end - at;
        runs.push_back(std::move(run));
        at = end;
    };
    for (const auto& highlight : m_highlights) {
        // Starting no earlier than `at` keeps runs from overlapping, and capping at `kept` keeps
        // the highlight off the ellipsis.
        const auto start = std::min(std::max(highlight.start, at), kept);
        const auto end = std::min(highlight.end, kept);
        if (end <= start)
            continue;
        plain_to(start);
        auto run = m_run;
        run.length = end - start;
        run.color = highlight.color;
        run.font.weight = highlight.weight;
        runs.push_back(std::move(run));
        at = end;
    }
    // Covers the rest, including the ellipsis, in the inherited style.
    plain_to(text.size());
    return cx.text_system().shape_line(text, m_font_size, runs);
}

LayoutId TruncatedText::request_layout(FrameContext& cx)
{
    const auto& style = cx.text_style();
    m_font_size = cx.current_font_size();
    const auto font = cx.current_font();
    // A line height in the style is a multiple of the font size: 1.5 at 16 pixels gives 24.
    m_line_height =
        style.line_height ? *style.line_height * m_font_size : cx.text_system().metrics(font, m_font_size).line_height;
    m_run = TextRun{m_text->size(), font, style.color.value_or(Color::rgb(0x000000)), style.underline, std::nullopt};
    m_line = shape(*m_text, m_text->size(), cx);
    // Rounded up so that an element given its natural width is never narrower than its line, which
    // would cut text that fits.
    const float natural = std::ceil(m_line->width);
    const float line_height = m_line_height;
    m_layout_id = cx.layout_engine().add_leaf(
        m_style, [natural, line_height](std::optional<float> known_width, std::optional<float>, Size available) {
            // A width already decided wins; NaN stands for no limit and gives the natural width;
            // otherwise the text takes what it needs up to the space offered.
            const float width = known_width                   ? *known_width
                                : std::isnan(available.width) ? natural
                                                              : std::min(available.width, natural);
            return Size{width, line_height};
        });
    return m_layout_id;
}

// Falls back in steps: the whole line, the longest cut with an ellipsis, the ellipsis alone, and
// an empty line where not even that fits.
std::shared_ptr<const ShapedLine> TruncatedText::fit(float available, FrameContext& cx) const
{
    if (m_line->width <= available)
        return m_line;
    const auto dots = shape(ellipsis, 0, cx);
    if (dots->width > available)
        return shape("", 0, cx);
    // Narrow the candidates with the one shaping of the whole text, then shape only those,
    // longest first: kerning across the cut can still make a candidate too wide.
    const GlyphStarts starts(*m_line);
    std::vector<std::size_t> cuts;
    for (const auto offset : cluster_starts(*m_text)) {
        // With 50 available, an ellipsis 10 wide and clusters at 0, 18, 36 and 54, the first three
        // are kept (36 + 10 fits) and 54 ends the search.
        if (starts.x_at(offset) + dots->width > available)
            break;
        cuts.push_back(offset);
    }
    for (auto it = cuts.rbegin(); it != cuts.rend(); ++it) {
        auto candidate = shape(m_text->substr(0, *it) + std::string(ellipsis), *it, cx);
        if (candidate->width <= available)
            return candidate;
    }
    return dots;
}

void TruncatedText::prepaint(Bounds bounds, FrameContext& cx)
{
    // An element at 100 that is 200 wide under a clip ending at 250 has 150 to fill; one wholly
    // beyond the clip has 0.
    const float available = std::clamp(cx.clip().right() - bounds.left(), 0.f, bounds.size.width);
    m_shown = fit(available, cx);
}

void TruncatedText::paint(Bounds bounds, FrameContext& cx)
{
    const auto& line = *m_shown;
    const float baseline = cx.paint_line(line, {bounds.left(), bounds.top()}, m_line_height);
    // Spans the line as shown, ellipsis included, not the full bounds.
    if (m_run.underline && line.width > 0)
        cx.paint(UnderlinePrimitive{{{bounds.left(), baseline + 2}, {line.width, 1}}, *m_run.underline, false});
    cx.record({"text", {}, bounds, cx.element_depth(), line.text, FlexDirection::Row});
}

TruncatedText truncated_text(std::string text)
{
    return TruncatedText(std::make_shared<const std::string>(std::move(text)));
}

}  // namespace orv::ui
