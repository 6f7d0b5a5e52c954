/*
 * Drives tables of keystroke strings through pretty_keys and split_stroke and compares the results
 * with literal expectations. The first table prints every string for both platforms; the second
 * fixes one platform per row, because "secondary" becomes "cmd" on macOS and "ctrl" on Linux.
 */
#include "framework/key_text.h"

#include <gtest/gtest.h>

using namespace orv::framework;

namespace {

TEST(KeyText, PrettyKeysOnBothPlatforms)
{
    // Modifiers that mean the same key print once: "ctrl-secondary-up" keeps two symbols on macOS
    // but is a single Ctrl on Linux. Names are matched by exact case, so "pageup" becomes "PgUp"
    // while "PageUp" passes through unchanged.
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
        EXPECT_EQ(pretty_keys(c.keys, KeyPlatform::MacOS), c.macos) << c.keys;
        EXPECT_EQ(pretty_keys(c.keys, KeyPlatform::Linux), c.linux_) << c.keys;
    }
}

TEST(KeyText, SplitStrokeKeepsFirstOccurrences)
{
    using Mods = std::vector<std::string_view>;
    // After a separating dash a second dash is the key itself, so "secondary--" yields "-", while
    // "cmd-" yields an empty key. In the second row secondary, cmd and super all fold into one
    // "cmd".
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
        const auto split = split_stroke(c.stroke, c.platform);
        EXPECT_EQ(split.modifiers, c.modifiers) << c.stroke;
        EXPECT_EQ(split.key, c.key) << c.stroke;
    }
}

}  // namespace
