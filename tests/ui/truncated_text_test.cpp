/*
 * Checks how a line of text is shortened to the width it is given and drawn with an ellipsis.
 * `width_of` measures strings with the text system, `shown` lays the element out in a box and
 * reads back the painted text, and the tests compare the two. They cover the exact limits of a
 * fit, cuts between grapheme clusters, clipping by a parent, control characters and coloured
 * stretches. Measuring and drawing must use the same font and size, or the comparisons mean
 * nothing.
 */
#include "ui/truncated_text.h"

#include <map>
#include <set>

#include "ui_fixture.h"

using namespace orv;
using framework::px;

namespace {

class TruncatedTextTest : public test::UiTest {
protected:
    static constexpr float size = 14;
    const framework::Font m_font{{"DejaVu Sans"}};

    float width_of(std::string_view text)
    {
        // One run has to cover the whole string, and its length is counted in bytes, not
        // characters.
        const framework::TextRun run{text.size(), m_font, {}, {}, {}};
        return m_app.platform()->text_system().shape_line(text, size, {&run, 1})->width;
    }

    // What a box of `width` shows of the text, and where the text element lies.
    std::pair<std::string, framework::Bounds> shown(std::string text, float width)
    {
        // By value: the window outlives this call and draws again when a later one takes the focus.
        auto& window = show({400, 100}, [this, text, width](framework::Window&, framework::App&) {
            return framework::into_any(
                framework::div()
                    .font_family(m_font.families)
                    .text_size(px(size))
                    .child(framework::div().id("box").w(px(width)).child(ui::truncated_text(text))));
        });
        // Returns the first text record as copies, so the result does not depend on the window. A
        // missing record is reported as a failure and gives an empty pair.
        for (const auto& record : window.elements()) {
            if (record.kind == "text")
                return {record.text, record.bounds};
        }
        ADD_FAILURE() << "no text painted";
        return {};
    }
};

TEST_F(TruncatedTextTest, FitsWholeOrEndsInAnEllipsis)
{
    const std::string name = "truncated_file_name.rs";
    const float whole = width_of(name);
    const float dots = width_of("\u2026");
    // Makes sure there is room for a real cut between the ellipsis alone and the whole name.
    ASSERT_GT(whole, 3 * dots);
    // An exact fit is drawn whole.
    EXPECT_EQ(shown(name, whole).first, name);
    EXPECT_EQ(shown(name, whole + 30).first, name);

    // One pixel too few is enough to force a cut.
    const auto cut = shown(name, whole - 1).first;
    ASSERT_TRUE(cut.ends_with("\u2026")) << cut;
    // The ellipsis takes three bytes in UTF-8; what stands before it must be an unchanged start of
    // the name.
    EXPECT_TRUE(name.starts_with(cut.substr(0, cut.size() - 3)));
    EXPECT_LE(width_of(cut), whole - 1);
    // The longest prefix that fits is kept: one more character would not fit.
    const auto kept = cut.size() - 3;
    EXPECT_GT(width_of(name.substr(0, kept + 1) + "\u2026"), whole - 1);

    // A box exactly as wide as the ellipsis still shows it, and half a pixel less shows nothing at
    // all.
    EXPECT_EQ(shown(name, dots).first, "\u2026");
    EXPECT_EQ(shown(name, dots - 0.5f).first, "");
    EXPECT_EQ(shown(name, 0).first, "");
}

TEST_F(TruncatedTextTest, AFirstGraphemeTooWideForTheEllipsisLeavesItAlone)
{
    const float dots = width_of("\u2026");
    // The test needs a box that holds the ellipsis but not a W beside it, which this confirms for
    // the font in use.
    ASSERT_GT(width_of("W\u2026"), dots + 1);
    EXPECT_EQ(shown("WWWWWWWW", dots + 1).first, "\u2026");
}

TEST_F(TruncatedTextTest, NeverCutsInsideAGraphemeCluster)
{
    // Combining accents, a family joined by zero-width joiners, two flags and a plain letter.
    const std::string text = "e\u0301e\u0301e\u0301e\u0301\U0001F469\u200D\U0001F469\u200D\U0001F467\U0001F1E9"
                             "\U0001F1EA\U0001F1EB\U0001F1F7x";
    // Byte offsets at which a cluster ends. An e with its accent is 1 + 2 bytes, so four of them
    // end at 3, 6, 9 and 12. The family is three emoji of 4 bytes and two joiners of 3, 18 in all,
    // and ends at 30. Each flag is two symbols of 4 bytes, which gives 38 and 46.
    const std::set<std::size_t> boundaries = {0, 3, 6, 9, 12, 30, 38, 46};
    const float whole = width_of(text);
    std::set<std::size_t> seen;
    // Growing the box a pixel at a time moves the cut through the text, and the last widths show
    // it whole.
    for (float width = 0; width <= whole + 1; width += 1) {
        const auto [drawn, bounds] = shown(text, width);
        EXPECT_LE(width_of(drawn), width) << width;
        // Nothing drawn and everything drawn are both valid ends of the sweep, but neither has a
        // cut to check.
        if (drawn.empty() || drawn == text)
            continue;
        ASSERT_TRUE(drawn.ends_with("\u2026")) << width;
        const auto kept = drawn.size() - 3;
        EXPECT_TRUE(boundaries.contains(kept)) << "cut at byte " << kept << " for width " << width;
        EXPECT_EQ(drawn.substr(0, kept), text.substr(0, kept));
        seen.insert(kept);
    }
    // The sweep went through several cuts, not only the ellipsis alone.
    EXPECT_GE(seen.size(), 4u);
}

TEST_F(TruncatedTextTest, CutsAtTheClipOfAScrolledOrNarrowParent)
{
    const std::string name = "a_long_file_name_for_clipping.rs";
    ASSERT_LT(width_of(name), 300);
    // The inner box is 300 wide and would hold the whole name; the outer one is 60 and limits the
    // text only when it hides its overflow. The flag is captured by value because the window can
    // outlive this call.
    const auto clipped = [&](bool hidden) {
        auto& window = show({400, 100}, [&, hidden](framework::Window&, framework::App&) {
            auto inner = framework::div().w(px(300)).child(ui::truncated_text(name));
            auto outer = framework::div().w(px(60));
            outer = hidden ? std::move(outer).overflow_hidden() : std::move(outer);
            return framework::into_any(framework::div()
                                           .font_family(m_font.families)
                                           .text_size(px(size))
                                           .padding(px(10))
                                           .child(std::move(outer).child(std::move(inner))));
        });
        return painted(window, "text").front();
    };
    const auto cut = clipped(true);
    ASSERT_TRUE(cut.ends_with("\u2026")) << cut;
    EXPECT_LE(width_of(cut), 60);
    // A lower bound, so that a cut far shorter than the clip allows fails as well. It is loose,
    // since the next character may be wider than the space left.
    EXPECT_GT(width_of(cut), 60 - 2 * width_of("_\u2026"));
    EXPECT_EQ(clipped(false), name);
}

TEST_F(TruncatedTextTest, ControlCharactersBecomeBlanksAndPlainTextIsShared)
{
    const auto plain = std::make_shared<const std::string>("plain title");
    const ui::TruncatedText shared(plain);
    // Comparing addresses shows that text without control characters is kept as the same string,
    // not copied.
    EXPECT_EQ(&shared.text(), plain.get());

    const ui::TruncatedText replaced(std::make_shared<const std::string>("a\tb\nc\r\nd"));
    // One blank replaces each control character, so \r\n becomes two blanks and the length stays
    // at 8 bytes.
    EXPECT_EQ(replaced.text(), "a b c  d");
    const auto [drawn, bounds] = shown("tab\ttitle\n", 300);
    EXPECT_EQ(drawn, "tab title ");
    // The element takes the width of its parent and one line's height.
    EXPECT_EQ(bounds.size.width, 300);
    const auto metrics = m_app.platform()->text_system().metrics(m_font, size);
    EXPECT_FLOAT_EQ(bounds.size.height, metrics.line_height);
}

}  // namespace

TEST_F(TruncatedTextTest, HighlightedStretchesKeepTheirColourUpToTheCut)
{
    const auto accent = framework::Color::rgb(0xff0000);
    const auto plain = framework::Color::rgb(0x00ff00);
    // Twelve bytes and twelve glyphs, so the counts below can be worked out from byte ranges.
    const std::string name = "main_code.rs";  // no ligature joins two of its glyphs
    // Glyphs painted per colour for a box of `width`.
    const auto glyphs = [&](float width) {
        std::map<std::tuple<float, float, float>, std::size_t> counts;
        auto& window = show({400, 100}, [&, width](framework::Window&, framework::App&) {
            return framework::into_any(
                framework::div()
                    .font_family(m_font.families)
                    .text_size(px(size))
                    .text_color(plain)
                    .child(framework::div().w(px(width)).child(
                        ui::truncated_text(name).highlights({{0, 1, accent, framework::FontWeight::Bold},
                                                             {10, 12, accent, framework::FontWeight::Bold}}))));
        });
        for (const auto& layer : window.scene().layers()) {
            for (const auto& item : layer) {
                if (const auto* run = std::get_if<framework::GlyphRunPrimitive>(&item.primitive))
                    counts[{run->color.r, run->color.g, run->color.b}] += run->glyphs.size();
            }
        }
        return counts;
    };
    const std::tuple<float, float, float> red{1.f, 0.f, 0.f}, green{0.f, 1.f, 0.f};
    const auto whole = glyphs(400);
    // The ranges leave out their end: 0 to 1 is the m and 10 to 12 is rs, three glyphs in the
    // accent and nine in the plain colour.
    EXPECT_EQ(whole.at(red), 3u);
    EXPECT_EQ(whole.at(green), 9u);
    // Cut before the second stretch: only the first keeps the accent, the ellipsis is plain.
    const auto cut = glyphs(width_of("main_\u2026") + 1);
    EXPECT_EQ(cut.at(red), 1u);
    EXPECT_EQ(cut.at(green), 5u);
}
