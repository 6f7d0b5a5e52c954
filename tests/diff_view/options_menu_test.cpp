/*
 * Runs key names against an options menu whose entry count is passed with each press, checking
 * where the highlight lands, what the press reports and whether the menu stays open. Table cases
 * use a fresh menu each, so none depends on another.
 */
#include "diff_view/options_menu.h"

#include <gtest/gtest.h>

namespace orv::diff_view {
namespace {

TEST(OptionsMenu, KeysMoveTheHighlightAndWrap)
{
    using Key = OptionsMenu::Key;
    const struct {
        const char* key;
        std::size_t from, count, to;
        Key outcome;
    } cases[] = {
        {"down", 0, 3, 1, Key::Moved},
        {"down", 2, 3, 0, Key::Moved},
        {"up", 0, 3, 2, Key::Moved},
        {"end", 0, 3, 2, Key::Moved},
        {"home", 2, 3, 0, Key::Moved},
        // No entries: nothing to move to, but the key is still the menu's.
        {"down", 0, 0, 0, Key::Moved},
        {"enter", 1, 3, 1, Key::Chosen},
        {"space", 1, 3, 1, Key::Chosen},
        {"escape", 1, 3, 1, Key::Closed},
        {"tab", 1, 3, 1, Key::Closed},
        {"x", 1, 3, 1, Key::NotTheMenus},
    };
    for (const auto& c : cases) {
        OptionsMenu menu;
        // Open first: opening puts the highlight back on entry 0, so the other order would lose
        // the starting position.
        menu.set_open(true);
        (void)menu.highlight(c.from);
        EXPECT_EQ(menu.press(c.key, c.count), c.outcome) << c.key << " from " << c.from;
        EXPECT_EQ(menu.selection(), c.to) << c.key << " from " << c.from;
        // Choosing an entry does not close the menu; a Closed press does.
        EXPECT_EQ(menu.open(), c.outcome != Key::Closed) << c.key;
    }
}

TEST(OptionsMenu, OpeningHighlightsTheFirstEntry)
{
    OptionsMenu menu;
    menu.set_open(true);
    EXPECT_TRUE(menu.highlight(2));
    // The result tells whether the highlight moved, so repeating an index gives false.
    EXPECT_FALSE(menu.highlight(2));
    menu.set_open(false);
    menu.set_open(true);
    EXPECT_EQ(menu.selection(), 0u);
}

}  // namespace
}  // namespace orv::diff_view
