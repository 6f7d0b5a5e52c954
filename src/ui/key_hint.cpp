/*
 * Draws a key binding as a row of chips. The binding string is split at white space into strokes,
 * and each stroke into modifiers and a key. On macOS these become separate icons and labels within
 * the chip; elsewhere the stroke is a single text.
 */
#include "ui/key_hint.h"

#include <array>
#include <utility>

#include "base/strings.h"
#include "base/utf8_text.h"
#include "ui/icons.h"

namespace orv::ui {

namespace {

using Pair = std::pair<std::string_view, std::string_view>;

// Element sizes below are written for the default rem of 16 pixels where the framework takes
// pixels only (corner radii).
constexpr float rem_px = 16;

// Modifier names as split_stroke spells them, paired with icon names for icon_sized; only the
// macOS branch uses them.
constexpr std::array<Pair, 4> modifier_icons = {{
    {"shift", "arrow-big-up"},
    {"ctrl", "chevron-up"},
    {"cmd", "command"},
    {"alt", "option"},
}};

// Nothing for a modifier without an icon; the caller then writes its label instead.
std::optional<std::string_view> icon_of(std::string_view modifier)
{
    for (const auto& [from, to] : modifier_icons) {
        if (from == modifier)
            return to;
    }
    return std::nullopt;
}

}  // namespace

framework::AnyElement key_hint(const theme::Theme& theme, std::string_view keystrokes, KeyPlatform platform)
{
    using namespace framework;
    const auto muted = to_color(theme.text_muted);
    std::vector<AnyElement> chips;
    // A sequence such as "ctrl-k ctrl-s" yields two chips; a blank string yields an empty row.
    for (const auto stroke : split_white_space(keystrokes)) {
        const auto split = framework::split_stroke(stroke, platform);
        std::vector<AnyElement> parts;
        if (platform == KeyPlatform::MacOS) {
            // Modifiers keep the order split_stroke gives them, and the key comes last.
            for (const auto modifier : split.modifiers) {
                if (const auto icon = icon_of(modifier))
                    parts.push_back(icon_sized(*icon, 11, theme.text_muted));
                else
                    parts.push_back(into_any(text(framework::modifier_label(modifier, platform))));
            }
            parts.push_back(into_any(text(framework::key_label(split.key, platform))));
        } else {
            // Without the command glyphs, a chip reads like a menu's shortcut.
            parts.push_back(into_any(text(framework::stroke_text(split, platform))));
        }
        // Padding and text size follow the rem, but the corner radius is fixed at 0.25 * 16 = 4
        // pixels.
        auto chip = div()
                        .flex_row()
                        .items(Align::Center)
                        .padding_x(rems(0.25f))
                        .rounded(0.25f * rem_px)
                        .bg(to_color(theme.element_hover))
                        .text_color(muted)
                        .text_size(rems(0.75f))
                        .children(std::move(parts));
        chips.push_back(into_any(std::move(chip)));
    }
    return into_any(div().flex_row().items(Align::Center).gap(rems(0.25f)).children(std::move(chips)));
}

}  // namespace orv::ui
