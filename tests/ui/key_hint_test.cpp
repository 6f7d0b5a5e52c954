#include "ui/key_hint.h"

#include "ui/icons.h"
#include "ui_fixture.h"

using namespace orv;
using framework::KeyPlatform;

namespace {

TEST(KeyHints, PrettyKeysOnBothPlatforms)
{
    const struct {
        std::string_view keys, macos, linux_;
    } cases[] = {
        {"secondary-shift-p", "\u2318\u21e7P", "Ctrl+Shift+P"},
        {"secondary-k secondary-t", "\u2318K \u2318T", "Ctrl+K Ctrl+T"},
        {"secondary--", "\u2318-", "Ctrl+-"},
        {"ctrl-alt-delete", "\u2303\u2325\u2326", "Ctrl+Alt+Delete"},
        {"secondary-cmd-x", "\u2318X", "Ctrl+X"},
        {"ctrl-secondary-up", "\u2303\u2318\u2191", "Ctrl+Up"},
        {"alt-enter", "\u2325\u21a9", "Alt+Enter"},
        {"super-win-l", "\u2318L", "Super+L"},
        {"f12", "F12", "F12"},
        {"f", "F", "F"},
        {"foo", "foo", "foo"},
        {"fx1", "fx1", "fx1"},
        {"pageup", "PgUp", "PgUp"},
        {"PageUp", "PageUp", "PageUp"},
        {"Enter", "Enter", "Enter"},
        {"option-x", "optionX", "option+X"},
        {"cmd-", "\u2318", "Ctrl"},
        {"-", "-", "-"},
        {"escape", "\u238b", "Esc"},
        {"shift-space", "\u21e7\u2423", "Shift+Space"},
        {"fn-\u00e9", "fn\u00e9", "Fn+\u00e9"},
        {"secondary-k  shift-enter", "\u2318K \u21e7\u21a9", "Ctrl+K Shift+Enter"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ui::pretty_keys(c.keys, KeyPlatform::MacOS), c.macos) << c.keys;
        EXPECT_EQ(ui::pretty_keys(c.keys, KeyPlatform::Linux), c.linux_) << c.keys;
    }
}

TEST(KeyHints, SplitStrokeKeepsFirstOccurrences)
{
    using Mods = std::vector<std::string_view>;
    const struct {
        std::string_view stroke;
        KeyPlatform platform;
        Mods modifiers;
        std::string_view key;
    } cases[] = {
        {"secondary-alt-h", KeyPlatform::MacOS, {"cmd", "alt"}, "h"},
        {"shift-secondary-cmd-super-x", KeyPlatform::MacOS, {"shift", "cmd"}, "x"},
        {"shift-secondary-ctrl-x", KeyPlatform::Linux, {"shift", "ctrl"}, "x"},
        {"secondary--", KeyPlatform::MacOS, {"cmd"}, "-"},
        {"-", KeyPlatform::Linux, {}, "-"},
        {"enter", KeyPlatform::Linux, {}, "enter"},
        {"cmd-", KeyPlatform::MacOS, {"cmd"}, ""},
    };
    for (const auto& c : cases) {
        const auto split = ui::split_stroke(c.stroke, c.platform);
        EXPECT_EQ(split.modifiers, c.modifiers) << c.stroke;
        EXPECT_EQ(split.key, c.key) << c.stroke;
    }
}

class KeyHintDrawing : public test::UiTest {
protected:
    // Backgrounds of the chips, left to right.
    std::vector<framework::Bounds> chips(const framework::Window& window)
    {
        const auto hover = ui::to_color(theme().element_hover);
        std::vector<framework::Bounds> found;
        for (const auto& layer : window.scene().layers()) {
            for (const auto& item : layer) {
                if (const auto* quad = std::get_if<framework::QuadPrimitive>(&item.primitive); quad && quad->background == hover)
                    found.push_back(quad->bounds);
            }
        }
        return found;
    }
};

TEST_F(KeyHintDrawing, AChordShowsTwoChipsAQuarterRemApart)
{
    for (const auto platform : {KeyPlatform::MacOS, KeyPlatform::Linux}) {
        auto& window = show({400, 100}, [&](framework::Window&, framework::App&) {
            return framework::into_any(framework::div().flex_row().child(ui::key_hint(theme(), "secondary-shift-k alt-t", platform)));
        });
        const auto found = chips(window);
        ASSERT_EQ(found.size(), 2u);
        EXPECT_FLOAT_EQ(found[1].left() - found[0].right(), 4);
        if (platform == KeyPlatform::MacOS) {
            EXPECT_EQ(painted(window, "svg"), (std::vector<std::string>{"icons/command.svg", "icons/arrow-big-up.svg", "icons/option.svg"}));
            EXPECT_EQ(painted(window, "text"), (std::vector<std::string>{"K", "T"}));
        } else {
            EXPECT_TRUE(painted(window, "svg").empty());
            EXPECT_EQ(painted(window, "text"), (std::vector<std::string>{"Ctrl+Shift+K", "Alt+T"}));
        }
    }
}

TEST_F(KeyHintDrawing, UnknownModifiersAndEmptyKeysShowAsText)
{
    auto& window = show({400, 100}, [&](framework::Window&, framework::App&) {
        return framework::into_any(framework::div().flex_row().child(ui::key_hint(theme(), "fn-x cmd-", KeyPlatform::MacOS)));
    });
    EXPECT_EQ(chips(window).size(), 2u);
    EXPECT_EQ(painted(window, "text"), (std::vector<std::string>{"fn", "X", ""}));
    EXPECT_EQ(painted(window, "svg"), std::vector<std::string>{"icons/command.svg"});
}

} // namespace
