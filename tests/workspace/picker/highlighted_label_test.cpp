/*
 * Pins down how match positions become styled label text. Positions count characters, while runs
 * are half-open byte ranges, and each hit that falls inside the label gets a bold accent run of
 * its own. The second test takes the single-label function as its reference for the list function,
 * so it checks which rows are picked and in what order, and leaves the styling rules to the first.
 */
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
        {"main.rs", {0, 1}, {{0, 1}, {1, 2}}},  // adjacent hits stay separate runs
        {"héllo", {1, 2}, {{1, 3}, {3, 4}}},    // a run covers all bytes of its character
        {"ab", {1, 2, 9}, {{1, 2}}},            // positions past the end are ignored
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

TEST(HighlightedLabel, StylesOnlyTheRequestedRowsOfAList)
{
    std::vector<PickerItem> items(3);
    items[0].label = "zero";
    items[1].label = "one";
    items[2].label = "twó";
    // Matches are not in item order: row 0 is item 2, "twó". The window below counts rows of this
    // list, so using a row number directly as an item index would style "zero" there.
    const std::vector<Match> matches{{2, 9, {2}}, {0, 5, {0, 3}}, {1, 1, {}}};
    // The window is cut to the matches there are: from row 1 of 3, a count of 10 gives rows 1 and
    // 2, and a start of 3 or 7 gives none.
    const struct {
        std::size_t first;
        std::size_t count;
        std::vector<std::size_t> rows;
    } cases[] = {
        {0, 3, {0, 1, 2}}, {1, 1, {1}}, {1, 10, {1, 2}}, {0, 0, {}}, {3, 2, {}}, {7, 1, {}},
    };
    for (const auto& c : cases) {
        const auto labels = highlighted_labels(items, matches, c.first, c.count);
        // Must stop the test on a mismatch, since the loop indexes c.rows by the size of labels.
        ASSERT_EQ(labels.size(), c.rows.size()) << c.first << "+" << c.count;
        for (std::size_t i = 0; i < labels.size(); ++i) {
            const auto& match = matches[c.rows[i]];
            const auto expected = highlighted_label(items[match.item_index].label, match.positions);
            EXPECT_EQ(labels[i].text, expected.text);
            EXPECT_EQ(labels[i].runs, expected.runs);
        }
    }
}

}  // namespace
}  // namespace orv::workspace::picker
