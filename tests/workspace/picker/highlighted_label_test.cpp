#include "workspace/picker/highlighted_label.h"

#include <gtest/gtest.h>

namespace orv::workspace::picker {
namespace {

TEST(HighlightedLabel, OneBoldAccentRunPerHitCharacter)
{
    const struct {
        std::string label;
        std::vector<std::uint32_t> positions;
        std::vector<std::pair<std::size_t, std::size_t>> runs;
    } cases[] = {
        {"main.rs", {0, 1}, {{0, 1}, {1, 2}}}, // adjacent hits stay separate runs
        {"héllo", {1, 2}, {{1, 3}, {3, 4}}},   // a run covers all bytes of its character
        {"ab", {1, 2, 9}, {{1, 2}}},           // positions past the end are ignored
        {"ab", {}, {}},
        {"", {0}, {}},
    };
    for (const auto& c : cases) {
        const auto styled = highlighted_label(c.label, c.positions);
        EXPECT_EQ(styled.text, c.label);
        std::vector<std::pair<std::size_t, std::size_t>> runs;
        for (const auto& run : styled.runs) {
            runs.emplace_back(run.start, run.end);
            EXPECT_EQ(run.color_key, "text_accent");
            EXPECT_EQ(run.font_weight, 700);
        }
        EXPECT_EQ(runs, c.runs) << c.label;
    }
}

} // namespace
} // namespace orv::workspace::picker
