/*
 * Turns keystroke strings from the key map into the labels a user reads, for either platform.
 * `pretty_keys` cuts the text at white space, `split_stroke` separates each stroke into canonical
 * modifiers and a key, and `stroke_text` joins their labels, with a plus between the parts on
 * Linux and nothing between them on macOS. Nothing is validated here: a name missing from the
 * tables is shown much as it was written.
 */
#include "framework/key_text.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "base/strings.h"
#include "base/utf8_text.h"

namespace orv::framework {

namespace {

using Pair = std::pair<std::string_view, std::string_view>;

constexpr std::array<Pair, 5> mac_modifiers = {{
    {"cmd", "\u2318"},
    {"alt", "\u2325"},
    {"ctrl", "\u2303"},
    {"shift", "\u21e7"},
    {"fn", "fn"},
}};
constexpr std::array<Pair, 5> linux_modifiers = {{
    {"ctrl", "Ctrl"},
    {"alt", "Alt"},
    {"shift", "Shift"},
    {"super", "Super"},
    {"fn", "Fn"},
}};

constexpr std::array<Pair, 14> mac_keys = {{
    {"up", "\u2191"},
    {"down", "\u2193"},
    {"left", "\u2190"},
    {"right", "\u2192"},
    {"tab", "\u21e5"},
    {"enter", "\u21a9"},
    {"space", "\u2423"},
    {"escape", "\u238b"},
    {"delete", "\u2326"},
    {"backspace", "\u232b"},
    {"home", "Home"},
    {"end", "End"},
    {"pageup", "PgUp"},
    {"pagedown", "PgDn"},
}};
constexpr std::array<Pair, 14> linux_keys = {{
    {"up", "Up"},
    {"down", "Down"},
    {"left", "Left"},
    {"right", "Right"},
    {"tab", "Tab"},
    {"enter", "Enter"},
    {"space", "Space"},
    {"escape", "Esc"},
    {"delete", "Delete"},
    {"backspace", "Backspace"},
    {"home", "Home"},
    {"end", "End"},
    {"pageup", "PgUp"},
    {"pagedown", "PgDn"},
}};

template <std::size_t N>
std::optional<std::string_view> look_up(const std::array<Pair, N>& table, std::string_view key)
{
    for (const auto& [from, to] : table) {
        if (from == key)
            return to;
    }
    return std::nullopt;
}

// The result views either a literal or the caller's own text, so the modifiers in a `SplitStroke`
// are valid only while the stroke string they came from is alive.
std::string_view canonical_modifier(std::string_view modifier, KeyPlatform platform)
{
    if (platform == KeyPlatform::MacOS)
        return modifier == "secondary" || modifier == "super" || modifier == "win" ? "cmd" : modifier;
    // A user's "cmd-" means secondary, which is Ctrl here; the Super key keeps its own name.
    if (modifier == "secondary" || modifier == "cmd")
        return "ctrl";
    return modifier == "win" ? "super" : modifier;
}

}  // namespace

std::string stroke_text(const SplitStroke& split, KeyPlatform platform)
{
    std::string text;
    const bool mac = platform == KeyPlatform::MacOS;
    for (const auto modifier : split.modifiers) {
        text += modifier_label(modifier, platform);
        if (!mac)
            text += '+';
    }
    const auto key = key_label(split.key, platform);
    // A stroke without a key, such as "ctrl-", has collected "Ctrl+" by now and drops the plus to
    // read "Ctrl".
    if (!mac && key.empty() && !text.empty())
        text.pop_back();
    return text + key;
}

SplitStroke split_stroke(std::string_view stroke, KeyPlatform platform)
{
    auto pieces = split_views(stroke, '-');
    // "ctrl--" splits into "ctrl", "" and "": the last piece goes and the one before it becomes
    // the key "-". A single trailing minus, as in "ctrl-", leaves the key empty.
    if (pieces.size() >= 2 && pieces.back().empty() && pieces[pieces.size() - 2].empty()) {
        pieces.pop_back();
        pieces.back() = "-";
    }
    SplitStroke split;
    split.key = std::string(pieces.back());
    pieces.pop_back();
    for (const auto piece : pieces) {
        const auto modifier = canonical_modifier(piece, platform);
        // Compared after the renaming, so that "cmd-secondary-p" yields one "ctrl" on Linux rather
        // than two.
        if (std::find(split.modifiers.begin(), split.modifiers.end(), modifier) == split.modifiers.end())
            split.modifiers.push_back(modifier);
    }
    return split;
}

std::string modifier_label(std::string_view modifier, KeyPlatform platform)
{
    const auto label =
        platform == KeyPlatform::MacOS ? look_up(mac_modifiers, modifier) : look_up(linux_modifiers, modifier);
    return std::string(label.value_or(modifier));
}

std::string key_label(std::string_view key, KeyPlatform platform)
{
    if (const auto label = platform == KeyPlatform::MacOS ? look_up(mac_keys, key) : look_up(linux_keys, key))
        return std::string(*label);
    // Only ASCII letters change, so the bytes of a multi-byte character can't be damaged, and the
    // locale plays no part.
    const auto upper = [](std::string text) {
        for (auto& c : text) {
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
        }
        return text;
    };
    if (key.size() == 1 && static_cast<unsigned char>(key[0]) < 0x80)
        return upper(std::string(key));
    // "f5" reads "F5", while a name such as "forward" fails the digit test and stays as written. A
    // bare "f" was handled as a single character above.
    const bool function_key = key.size() >= 2 && key[0] == 'f' &&
                              std::all_of(key.begin() + 1, key.end(), [](char c) { return c >= '0' && c <= '9'; });
    return function_key ? upper(std::string(key)) : std::string(key);
}

std::string pretty_keys(std::string_view keystrokes, KeyPlatform platform)
{
    std::string text;
    for (const auto stroke : split_white_space(keystrokes)) {
        if (!text.empty())
            text += ' ';
        text += stroke_text(split_stroke(stroke, platform), platform);
    }
    return text;
}

}  // namespace orv::framework
