/*
 * Gives lists of selections in mixed order to a SelectionSet and compares the list it keeps, and
 * the index of its primary, with the expected ones. A table drives `set()` through sorting,
 * merging and the choice of the primary. A second test covers an untouched set and the small
 * queries on a single selection. The helpers `caret` and `range` build the values on both sides of
 * each comparison.
 */
#include "text/selection.h"

#include <gtest/gtest.h>

namespace orv::text {
namespace {

Selection caret(std::uint64_t at) { return {std::nullopt, at, at}; }
// The goal is the first member but the last parameter here, so cases without one can leave it out.
Selection range(std::uint64_t anchor, std::uint64_t head, std::optional<double> goal = std::nullopt)
{
    return {goal, anchor, head};
}

TEST(SelectionSet, Normalizes)
{
    const struct {
        std::string_view name;
        std::vector<Selection> given;
        std::uint64_t primary;
        std::vector<Selection> expected;
        std::uint64_t expected_primary;
    } cases[] = {
        {"empty list", {}, 3, {caret(0)}, 0},
        {"coinciding carets keep the primary", {caret(5), caret(2), caret(5)}, 2, {caret(2), caret(5)}, 1},
        {"touching ranges stay apart", {range(0, 5), range(5, 9)}, 0, {range(0, 5), range(5, 9)}, 0},
        {"overlapping ranges merge", {range(4, 9), range(0, 5)}, 0, {range(0, 9)}, 0},
        {"a caret inside a range disappears", {caret(3), range(1, 6)}, 0, {range(1, 6)}, 0},
        {"a caret at a range end stays", {range(1, 6), caret(6), caret(1)}, 1, {caret(1), range(1, 6), caret(6)}, 2},
        {"earlier backward range leads", {range(8, 2), range(4, 10)}, 0, {range(10, 2)}, 0},
        {"later primary range leads", {range(8, 2), range(4, 10)}, 1, {range(2, 10)}, 0},
        {"the primary's goal survives", {range(0, 4, 1.0), range(2, 6, 7.5)}, 1, {range(0, 6, 7.5)}, 0},
        {"else the earlier goal", {range(0, 4, 1.0), range(2, 6, 7.5), caret(9)}, 2, {range(0, 6, 1.0), caret(9)}, 1},
        {"a grown range keeps swallowing",
         {range(0, 4), range(3, 8), range(7, 12), caret(20)},
         3,
         {range(0, 12), caret(20)},
         1},
        {"primary index past the end", {caret(4), caret(1)}, 9, {caret(1), caret(4)}, 0},
    };
    // In the swallowing case 0-4 and 3-8 join into 0-8, which now overlaps 7-12 and becomes 0-12.
    // The caret at 20 stays apart, so the primary moves from index 3 to 1.
    for (const auto& c : cases) {
        SelectionSet set;
        set.set(c.given, c.primary);
        EXPECT_EQ(set.selections(), c.expected) << c.name;
        EXPECT_EQ(set.primary_index(), c.expected_primary) << c.name;
    }
}

TEST(SelectionSet, PrimaryFallsBackToTheLast)
{
    const SelectionSet fresh;
    EXPECT_EQ(fresh.selections(), std::vector<Selection>{caret(0)});
    EXPECT_EQ(fresh.primary(), caret(0));
    SelectionSet set;
    set.set({caret(1), caret(3)}, 1);
    EXPECT_EQ(set.primary(), caret(3));
    // Direction lies in the order of anchor and head; start and end are the smaller and the larger
    // offset.
    EXPECT_TRUE(range(5, 2).start() == 2 && range(5, 2).end() == 5 && !range(5, 2).is_forward());
    EXPECT_TRUE(caret(4).is_caret() && caret(4).is_forward());
}

}  // namespace
}  // namespace orv::text
