/*
 * Checks the scroll position a list keeps as an item index plus a pixel offset into that item,
 * without any window or layout. Splices, resets and jumps are applied to a ListState and the
 * position is read back. The last test covers next_holding, which steps through rows of mixed
 * kinds to the next one of a chosen kind.
 */
#include "framework/list_state.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

namespace orv::framework {
namespace {

TEST(ListState, ScrollTopFollowsSplices)
{
    // scroll_top is empty until something scrolls the list, while logical_scroll_top always
    // answers, here with the first item.
    ListState list(10);
    EXPECT_FALSE(list.scroll_top());
    EXPECT_EQ(list.logical_scroll_top(), (ListOffset{0, 0}));
    // An untouched list stays unscrolled through changes.
    list.splice(0, 2, 5);
    EXPECT_EQ(list.item_count(), 13u);
    EXPECT_FALSE(list.scroll_top());

    struct Case {
        const char* what;
        std::size_t start, end, count;
        ListOffset expected;
    };
    // The range is half open and the top starts at item 6. Replacing items 0 and 1 with five gives
    // 6 - 2 + 5 = 9. If the top item itself is replaced, its pixel offset goes with it.
    const Case cases[] = {
        {"above the top: moves by the change", 0, 2, 5, {9, 12.5f}},
        {"below the top: stays", 8, 10, 0, {6, 12.5f}},
        {"around the top: the start of the range", 4, 8, 1, {4, 0}},
        {"everything replaced: the first item", 0, 10, 3, {0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ListState state(10);
        state.scroll_to({6, 12.5f});
        state.splice(c.start, c.end, c.count);
        EXPECT_EQ(state.item_count(), 10 - (c.end - c.start) + c.count);
        EXPECT_EQ(state.scroll_top(), c.expected);
    }
}

TEST(ListState, ScrollToItemClampsAndResetsTheOffset)
{
    ListState list(4);
    list.scroll_to({1, 30});
    list.scroll_to_item(9);
    EXPECT_EQ(list.scroll_top(), (ListOffset{3, 0}));
    // Once the list has been scrolled, a reset returns the position to the first item and does not
    // clear it.
    list.reset(0);
    EXPECT_EQ(list.item_count(), 0u);
    EXPECT_EQ(list.scroll_top(), (ListOffset{0, 0}));
    // A range past the end is cut to the items there are; the empty list's top stays the first item.
    list.splice(2, 9, 2);
    EXPECT_EQ(list.item_count(), 2u);
    EXPECT_EQ(list.scroll_top(), (ListOffset{0, 0}));
    list.reset(0);
    list.reset(50);
    EXPECT_EQ(list.scroll_top(), (ListOffset{0, 0}));
}

TEST(NextHolding, MovesAmongTheRowsOfOneKindAndStopsAtTheEnds)
{
    // Headings (numbers) are passed over; only the entries (strings) are selected.
    const std::vector<std::variant<int, std::string>> rows{1, "a", 2, "b", 3};
    // A heading is never returned, but it may be the starting point: from 0 forward gives 1. An
    // index past the end searches backward from the last row. With nothing selected only the
    // forward direction finds a row.
    const struct {
        std::optional<std::size_t> selected;
        bool forward;
        std::optional<std::size_t> expected;
    } cases[] = {
        {std::nullopt, true, 1},
        {0, true, 1},
        {1, true, 3},
        {3, true, std::nullopt},
        {3, false, 1},
        {4, false, 3},
        {9, false, 3},
        {1, false, std::nullopt},
        {std::nullopt, false, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(next_holding<std::string>(rows, c.selected, c.forward), c.expected)
            << c.selected.value_or(99) << (c.forward ? " forward" : " backward");
}

}  // namespace
}  // namespace orv::framework
