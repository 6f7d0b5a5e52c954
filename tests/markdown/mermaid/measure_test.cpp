/*
 * Tests how AppMeasure measures diagram text, using the real text system of a test platform. The
 * fixture loads the diagram font in two weights before a test body runs, and its own shaping of
 * single lines supplies the expected widths. Where the amount of work matters, a counting text
 * system sits between AppMeasure and the real one. Wrapping of long words is compared with a slow
 * cutter that adds one cluster at a time. One test runs without the fonts, and another expects its
 * process to die.
 */
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "framework/platform/test_platform.h"
#include "markdown/mermaid/layout.h"
#include "markdown/mermaid/style.h"

namespace orv::markdown::mermaid {
namespace {

using framework::Font;
using framework::FontMetrics;
using framework::ShapedLine;
using framework::TextRun;

// Counts the lines it is asked to shape and hands them to the real text system.
class CountingTextSystem final : public framework::TextSystem {
public:
    explicit CountingTextSystem(framework::TextSystem& inner) : m_inner(inner) {}
    FontMetrics metrics(const Font& font, float size) override { return m_inner.metrics(font, size); }
    std::shared_ptr<const ShapedLine> shape_line(std::string_view text, float size,
                                                 std::span<const TextRun> runs) override
    {
        ++shaped;
        return m_inner.shape_line(text, size, runs);
    }
    std::vector<std::size_t> wrap_line(std::string_view text, const Font& font, float size, float width) override
    {
        return m_inner.wrap_line(text, font, size, width);
    }
    void end_frame() override { m_inner.end_frame(); }
    int shaped = 0;

private:
    framework::TextSystem& m_inner;
};

std::string read(const char* path)
{
    // A path that can't be opened gives an empty string, which SetUp takes as a missing font.
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

class DiagramMeasure : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Both weights are needed, as the tests compare regular with bold. A missing file skips
        // the test body, while a file that is present but refused by add_font fails the test.
        for (const auto* path : {ORV_FIGTREE_MEDIUM, ORV_FIGTREE_SEMIBOLD}) {
            const auto bytes = read(path);
            if (bytes.empty())
                GTEST_SKIP() << "the diagram font is not installed: " << path;
            ASSERT_TRUE(platform.text_system().add_font(std::as_bytes(std::span(bytes.data(), bytes.size()))));
        }
    }

    float shaped(std::string_view text, float size, bool bold)
    {
        // The single run spans all the text's bytes, so one weight applies throughout. Going round
        // AppMeasure makes this an independent yardstick for its widths.
        const TextRun run{text.size(), style::font(bold), {}, {}, {}};
        return platform.text_system().shape_line(text, size, std::span(&run, 1))->width;
    }

    framework::platform::TestPlatform platform;
};

TEST_F(DiagramMeasure, TheDiagramFontResolvesByNameInBothWeights)
{
    EXPECT_EQ(platform.text_system().resolved_font_family(style::font(false)), "Figtree");
    EXPECT_EQ(platform.text_system().resolved_font_family(style::font(true)), "Figtree");
    AppMeasure measure(platform.text_system());
    EXPECT_GT(measure.shaped_width("Diagram label", 14, true), measure.shaped_width("Diagram label", 14, false));
}

TEST_F(DiagramMeasure, ATextMeasuresAsItsWidestLine)
{
    AppMeasure measure(platform.text_system());
    const auto wide = shaped("a much wider line", 14, false);
    EXPECT_GT(wide, 0);
    EXPECT_EQ(measure.shaped_width("short\na much wider line\n", 14, false), wide);
    EXPECT_EQ(measure.shaped_width("a much wider line\nshort", 14, false), wide);
    EXPECT_EQ(measure.shaped_width("", 14, false), 0);
    EXPECT_EQ(measure.shaped_width("\n\n", 14, false), 0);
}

TEST_F(DiagramMeasure, ASecondAskingShapesNothing)
{
    CountingTextSystem counting(platform.text_system());
    AppMeasure measure(counting);
    const auto first = measure.shaped_width("one\ntwo", 14, false);
    // One shaping per line gives 2, and the repeat adds none. A new weight, a new size and the
    // next float above 14 then add 2 each: 2 + 3 * 2 = 8. The last of these shows that sizes are
    // told apart exactly, not after rounding.
    EXPECT_EQ(counting.shaped, 2);
    EXPECT_EQ(measure.shaped_width("one\ntwo", 14, false), first);
    EXPECT_EQ(counting.shaped, 2);
    (void)measure.shaped_width("one\ntwo", 14, true);
    (void)measure.shaped_width("one\ntwo", 12, false);
    (void)measure.shaped_width("one\ntwo", std::nextafter(14.f, 15.f), false);
    EXPECT_EQ(counting.shaped, 8);
}

TEST_F(DiagramMeasure, TitlesAreBoldClustersWithTracking)
{
    AppMeasure measure(platform.text_system());
    EXPECT_EQ(measure.title_width(""), 0);
    EXPECT_EQ(measure.title_width("A"), shaped("A", 11, true));
    // Three clusters have two gaps, so 0.88 is added twice and none follows the last letter. Each
    // letter is shaped alone, which keeps kerning out of the sum.
    EXPECT_FLOAT_EQ(measure.title_width("ABC"),
                    shaped("A", 11, true) + shaped("B", 11, true) + shaped("C", 11, true) + 2 * 0.88f);
    EXPECT_EQ(measure.title_width("e\u0301"), shaped("e\u0301", 11, true));
}

TEST_F(DiagramMeasure, HostileLabelsWrapWithFiniteWidths)
{
    // The marks all join the e, so these 10,001 code points form one cluster with no boundary to
    // cut at.
    std::string marks = "e";
    for (int i = 0; i < 10'000; ++i)
        marks += "\u0301";
    const std::string texts[] = {
        std::string(16 * 1024, 'W'),
        marks,
        "\U0001F469\u200D\U0001F469\u200D\U0001F467 \U0001F1FA\U0001F1F3 \U0001F44D\U0001F3FD",
        "\u0928\u092E\u0938\u094D\u0924\u0947 \u4F60\u597D \u0645\u0631\u062D\u0628\u0627 \u10D2\u10D0",
        "ab\xff\xfe cd\x80",
    };
    for (const auto& text : texts) {
        AppMeasure measure(platform.text_system());
        const auto wrapped = layout::wrapped_text(measure, text, 14, 190);
        EXPECT_TRUE(std::isfinite(wrapped.width));
        EXPECT_FALSE(wrapped.lines.empty());
    }
}

// A long word is cut where adding its clusters one at a time would first pass the limit.
std::vector<std::string> cut_one_cluster_at_a_time(layout::Measure& measure, std::string_view word, float size,
                                                   float limit)
{
    // The first empty line keeps back() valid, and an empty word comes back as one empty line. A
    // cluster is put on an empty line without being measured, so one that is wider than the limit
    // still gets a line to itself. If "ab" fits and "abc" doesn't, c opens the next line.
    std::vector<std::string> lines{""};
    for (const auto cluster : layout::clusters(word)) {
        auto longer = lines.back() + std::string(cluster);
        if (!lines.back().empty() && measure.shaped_width(longer, size, false) > limit)
            lines.push_back(std::string(cluster));
        else
            lines.back() = std::move(longer);
    }
    return lines;
}

TEST_F(DiagramMeasure, ALongWordIsCutAsAddingOneClusterAtATimeCutsIt)
{
    std::string letters;
    std::uint32_t seed = 7;
    for (int i = 0; i < 3000; ++i) {
        seed = seed * 1664525 + 1013904223;
        // Narrow and wide letters in runs, so that the lines hold very different counts.
        letters += (i / 40) % 2 == 0 ? "il.j"[(seed >> 24) % 4] : "WMQ@"[(seed >> 24) % 4];
    }
    std::string mixed;
    for (int i = 0; i < 400; ++i)
        mixed += i % 7 == 0 ? "\u4F60\u597D" : i % 5 == 0 ? "e\u0301" : i % 3 == 0 ? "\U0001F44D\U0001F3FD" : "Av";
    for (const auto& word : {letters, mixed}) {
        // The limit of 3 is narrower than a wide letter at size 14, so it tests lines that hold
        // one cluster and still overrun.
        for (const auto& [size, limit] : {std::pair{14.f, 190.f}, {12.f, 140.f}, {14.f, 3.f}}) {
            AppMeasure measure(platform.text_system());
            const auto wrapped = layout::wrapped_text(measure, word, size, limit);
            EXPECT_EQ(wrapped.lines, cut_one_cluster_at_a_time(measure, word, size, limit)) << size << " " << limit;
        }
    }
}

TEST_F(DiagramMeasure, CuttingALongWordShapesFarFewerCandidatesThanItHasClusters)
{
    CountingTextSystem counting(platform.text_system());
    AppMeasure measure(counting);
    std::string word;
    std::uint32_t seed = 3;
    for (int i = 0; i < 6000; ++i) {
        seed = seed * 1664525 + 1013904223;
        word += static_cast<char>('a' + (seed >> 24) % 26);
    }
    const auto wrapped = layout::wrapped_text(measure, word, 14, 190);
    EXPECT_GT(wrapped.lines.size(), 100u);
    // Adding the 6000 letters one at a time would shape nearly 6000 candidates. With 110 lines,
    // for example, this bound allows fewer than 330, or about three tries a line.
    EXPECT_LT(counting.shaped, 3 * static_cast<int>(wrapped.lines.size()));
}

// Without the diagram fonts the text system's fallback measures.
TEST(DiagramMeasureWithoutItsFonts, StillAnswers)
{
    framework::platform::TestPlatform platform;
    AppMeasure measure(platform.text_system());
    const auto width = measure.shaped_width("Diagram label", 14, false);
    EXPECT_TRUE(std::isfinite(width));
    EXPECT_GT(width, 0);
    EXPECT_GT(measure.title_width("AB"), 0.88f);
}

TEST_F(DiagramMeasure, MeasuringOffItsThreadStops)
{
    AppMeasure measure(platform.text_system());
    // The statement runs in a child process, so the thread must start inside it. Joining keeps
    // that process alive until the measuring thread has brought it down.
    EXPECT_DEATH(
        {
            std::thread other([&] { (void)measure.shaped_width("x", 14, false); });
            other.join();
        },
        "off the thread");
}

}  // namespace
}  // namespace orv::markdown::mermaid
