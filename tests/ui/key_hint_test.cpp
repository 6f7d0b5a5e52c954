/*
 * Draws key hints in a test window and reads the chips, texts and icons back from what was
 * painted. Each keystroke of a chord gets a chip of its own, and the platform decides whether
 * modifiers appear as icons or as words. The fixture finds chips by their background colour, since
 * the scene holds plain quads without names.
 */
#include "ui/key_hint.h"

#include "ui/icons.h"
#include "ui_fixture.h"

using namespace orv;
using framework::KeyPlatform;

namespace {

class KeyHintDrawing : public test::UiTest {
protected:
    // Backgrounds of the chips, left to right.
    std::vector<framework::Bounds> chips(const framework::Window& window)
    {
        // Another quad painted in the theme's hover colour would count as a chip too, so the tests
        // draw nothing but the hint.
        const auto hover = ui::to_color(theme().element_hover);
        std::vector<framework::Bounds> found;
        for (const auto& layer : window.scene().layers()) {
            for (const auto& item : layer) {
                if (const auto* quad = std::get_if<framework::QuadPrimitive>(&item.primitive);
                    quad && quad->background == hover)
                    found.push_back(quad->bounds);
            }
        }
        return found;
    }
};

TEST_F(KeyHintDrawing, AChordShowsTwoChipsAQuarterRemApart)
{
    // The modifier written secondary stands for Command on macOS and Ctrl on Linux. The same chord
    // thus gives icons beside K and T on one, and joined words such as Ctrl+Shift+K on the other.
    for (const auto platform : {KeyPlatform::MacOS, KeyPlatform::Linux}) {
        auto& window = show({400, 100}, [&](framework::Window&, framework::App&) {
            return framework::into_any(
                framework::div().flex_row().child(ui::key_hint(theme(), "secondary-shift-k alt-t", platform)));
        });
        const auto found = chips(window);
        ASSERT_EQ(found.size(), 2u);
        // A quarter rem is 4 pixels here, at 16 pixels to the rem.
        EXPECT_FLOAT_EQ(found[1].left() - found[0].right(), 4);
        if (platform == KeyPlatform::MacOS) {
            EXPECT_EQ(painted(window, "svg"),
                      (std::vector<std::string>{"icons/command.svg", "icons/arrow-big-up.svg", "icons/option.svg"}));
            EXPECT_EQ(painted(window, "text"), (std::vector<std::string>{"K", "T"}));
        } else {
            EXPECT_TRUE(painted(window, "svg").empty());
            EXPECT_EQ(painted(window, "text"), (std::vector<std::string>{"Ctrl+Shift+K", "Alt+T"}));
        }
    }
}

TEST_F(KeyHintDrawing, UnknownModifiersAndEmptyKeysShowAsText)
{
    // A modifier without an icon is written out, and cmd- has no key after it, yet it keeps its
    // chip, its icon and an empty text.
    auto& window = show({400, 100}, [&](framework::Window&, framework::App&) {
        return framework::into_any(
            framework::div().flex_row().child(ui::key_hint(theme(), "fn-x cmd-", KeyPlatform::MacOS)));
    });
    EXPECT_EQ(chips(window).size(), 2u);
    EXPECT_EQ(painted(window, "text"), (std::vector<std::string>{"fn", "X", ""}));
    EXPECT_EQ(painted(window, "svg"), std::vector<std::string>{"icons/command.svg"});
}

}  // namespace
