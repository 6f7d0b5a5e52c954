// The theme files carried inside the program: each is complete, matches its published identity
// and is legible.

#include <algorithm>
#include <cmath>
#include <set>

#include <gtest/gtest.h>
#include <toml++/toml.h>

#include "assets.h"
#include "theme.h"

using namespace orv;
using theme::Appearance;
using theme::Theme;

namespace {

// One expected row. The id is what Theme::load is given and also the stem of the asset
// "themes/<id>.toml". The colours stay as texts and are parsed only where they are compared.
struct Shipped {
    std::string_view id, name;
    Appearance appearance;
    std::string_view background, text, accent;
};

constexpr Appearance dark = Appearance::Dark;
constexpr Appearance light = Appearance::Light;

// The rows drive the loading, completeness and legibility tests. Their number is also compared
// with the number of assets under "themes/", so a theme file added without a row here fails just
// as a row without a file does.
constexpr Shipped shipped[] = {
    {"catppuccin-latte", "Catppuccin Latte", light, "#eff1f5", "#4c4f69", "#1e66f5"},
    {"catppuccin-mocha", "Catppuccin Mocha", dark, "#1e1e2e", "#cdd6f4", "#89b4fa"},
    {"darcula", "Darcula", dark, "#2b2b2b", "#a9b7c6", "#4a88c7"},
    {"dracula", "Dracula", dark, "#282a36", "#f8f8f2", "#bd93f9"},
    {"ethereal", "Ethereal", dark, "#060b1e", "#ffcead", "#7d82d9"},
    {"everforest-dark", "Everforest Dark", dark, "#2d353b", "#d3c6aa", "#7fbbb3"},
    {"github-dark", "GitHub Dark", dark, "#0d1117", "#e6edf3", "#58a6ff"},
    {"github-light", "GitHub Light", light, "#ffffff", "#24292f", "#0969da"},
    {"gruvbox-dark", "Gruvbox Dark", dark, "#282828", "#ebdbb2", "#83a598"},
    {"gruvbox-light", "Gruvbox Light", light, "#fbf1c7", "#3c3836", "#076678"},
    {"kanagawa", "Kanagawa", dark, "#1f1f28", "#dcd7ba", "#7e9cd8"},
    {"macos-classic", "macOS Classic", light, "#ffffff", "#262626", "#0068da"},
    {"nightfox", "Nightfox", dark, "#192330", "#cdcecf", "#719cd6"},
    {"nord", "Nord", dark, "#2e3440", "#d8dee9", "#88c0d0"},
    {"osaka-jade", "Osaka Jade", dark, "#111c18", "#c1c497", "#2dd5b7"},
    {"pitch-black", "Pitch Black", dark, "#000000", "#e8e8e8", "#d6ff3d"},
    {"rose-pine-dawn", "Rosé Pine Dawn", light, "#faf4ed", "#575279", "#907aa9"},
    {"rose-pine", "Rosé Pine", dark, "#191724", "#e0def4", "#c4a7e7"},
    {"solarized-dark", "Solarized Dark", dark, "#002b36", "#93a1a1", "#268bd2"},
    {"solarized-light", "Solarized Light", light, "#fdf6e3", "#586e75", "#268bd2"},
    {"tokyo-night-day", "Tokyo Night Day", light, "#e1e2e7", "#3760bf", "#2e7de9"},
    {"tokyo-night", "Tokyo Night", dark, "#1a1b26", "#c0caf5", "#7aa2f7"},
    {"vscode-dark-modern", "VS Code Dark Modern", dark, "#1f1f1f", "#cccccc", "#0078d4"},
};

// The exact set of keys a shipped file must have under [syntax], compared as a set, so the order
// here does not matter. A dotted name such as "comment.doc" has to be one quoted key in the file:
// written bare, TOML would read it as a table "comment" holding "doc".
constexpr std::string_view syntax_keys[] = {"attribute",
                                            "boolean",
                                            "comment",
                                            "comment.doc",
                                            "constant",
                                            "constructor",
                                            "embedded",
                                            "emphasis",
                                            "emphasis.strong",
                                            "enum",
                                            "function",
                                            "hint",
                                            "keyword",
                                            "label",
                                            "link_text",
                                            "link_uri",
                                            "number",
                                            "operator",
                                            "predictive",
                                            "preproc",
                                            "primary",
                                            "property",
                                            "punctuation",
                                            "punctuation.bracket",
                                            "punctuation.delimiter",
                                            "punctuation.list_marker",
                                            "punctuation.special",
                                            "string",
                                            "string.escape",
                                            "string.regex",
                                            "string.special",
                                            "string.special.symbol",
                                            "tag",
                                            "text.literal",
                                            "title",
                                            "type",
                                            "variable",
                                            "variable.special",
                                            "variant"};

// Gives the raw file, not the loaded theme, so the tests can see what was really written. An asset
// that is not found is recorded as a failure and read as an empty text, which then has no "colors"
// table for the caller to find. EXPECT is used because ASSERT cannot return from a function with a
// value.
std::string asset_text(std::string_view id)
{
    const auto asset = assets::Assets::get("themes/" + std::string(id) + ".toml");
    EXPECT_TRUE(asset) << id;
    return asset ? std::string(asset->text()) : std::string();
}

// WCAG relative luminance of a "#rrggbb" text.
double luminance(std::string_view hex)
{
    // Takes the two hex digits at this position as a value from 0 to 1. The callers use 1, 3 and 5
    // to step over the '#', so the text needs at least seven characters.
    const auto channel = [&](std::size_t at) {
        const double value = std::stoi(std::string(hex.substr(at, 2)), nullptr, 16) / 255.0;
        // Undoes the sRGB curve, which is a straight line near black and a power above it. 0x0a is
        // 0.0392 and takes the line, giving about 0.003; 0x80 is 0.502 and takes the power, giving
        // about 0.216.
        return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
    };
    // The weights add up to 1, so black gives 0 and white gives 1.
    return 0.2126 * channel(1) + 0.7152 * channel(3) + 0.0722 * channel(5);
}

// The order of the two colours does not matter. The result runs from 1 for equal colours to 1.05 /
// 0.05 = 21 for white against black.
double contrast(std::string_view a, std::string_view b)
{
    // The list form returns values; the two-argument form would refer to dead temporaries.
    const auto [low, high] = std::minmax({luminance(a), luminance(b)});
    return (high + 0.05) / (low + 0.05);
}

// Stricter than parse_hex, which also takes "#FFF" or a text without '#': a shipped file must
// write '#' and six or eight lowercase digits. The tests before substr(1) matter, since substr
// would throw on an empty text.
bool is_colour_text(std::string_view text)
{
    return text.starts_with('#') && (text.size() == 7 || text.size() == 9) &&
           text.substr(1).find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

}  // namespace

TEST(ShippedThemes, EachLoadsAsItsPublishedIdentity)
{
    for (const auto& s : shipped) {
        // A file in the user's folder would win over the shipped theme of the same id, so the
        // folder named here is one that does not exist.
        const auto theme = Theme::load(s.id, "/nonexistent/themes");
        ASSERT_TRUE(theme) << s.id << ": " << theme.error().message;
        EXPECT_EQ(theme->name, s.name);
        EXPECT_EQ(theme->appearance, s.appearance) << s.id;
        // parse_hex gives an optional, so an expected text that does not parse compares unequal
        // and fails instead of being dereferenced.
        EXPECT_EQ(theme->background, theme::parse_hex(s.background)) << s.id;
        EXPECT_EQ(theme->text, theme::parse_hex(s.text)) << s.id;
        EXPECT_EQ(theme->accent, theme::parse_hex(s.accent)) << s.id;
    }
    // The loop shows that each row has a theme; the equal count shows that no theme file is left
    // without a row.
    EXPECT_EQ(assets::Assets::list("themes/").size(), std::size(shipped));
}

// Works on the parsed file because loading would hide a gap: a colour the file does not name is
// filled in from the built-in theme.
TEST(ShippedThemes, EachSetsEveryColourAndSyntaxKeyInOrder)
{
    for (const auto& s : shipped) {
        const auto document = toml::parse(asset_text(s.id));
        const auto* colors = document["colors"].as_table();
        const auto* syntax = document["syntax"].as_table();
        ASSERT_TRUE(colors && syntax) << s.id;

        // The table iterates in the order of its keys, not of the file, so the source line of each
        // key is kept and sorted on to get the written order back.
        std::vector<std::pair<std::size_t, std::string>> written;  // by line
        for (const auto& [key, value] : *colors) {
            ASSERT_TRUE(value.is_string()) << s.id << " " << key.str();
            EXPECT_TRUE(is_colour_text(value.as_string()->get())) << s.id << " " << key.str();
            written.emplace_back(key.source().begin.line, std::string(key.str()));
        }
        std::sort(written.begin(), written.end());
        // Must stop the test on a mismatch, as the loop below indexes 49 entries.
        ASSERT_EQ(written.size(), 49u) << s.id;
        for (std::size_t i = 0; i < 49; ++i)
            EXPECT_EQ(written[i].second, theme::color_fields()[i].key) << s.id;

        std::set<std::string> tables;
        std::set<std::string> keys;
        for (const auto& [key, value] : *syntax) {
            keys.emplace(key.str());
            if (const auto* table = value.as_table()) {
                tables.emplace(key.str());
                EXPECT_TRUE(is_colour_text((*table)["color"].value_or(std::string()))) << s.id << " " << key.str();
                // "title" and "emphasis.strong" must be bold and not italic; the other tables must
                // be italic and set no weight. An absent weight reads as "" and an absent italic
                // as false, so leaving them out is what is expected where they do not apply.
                const bool bold = key.str() == "title" || key.str() == "emphasis.strong";
                EXPECT_EQ((*table)["weight"].value_or(std::string()), bold ? "bold" : "") << s.id;
                EXPECT_EQ((*table)["italic"].value_or(false), !bold) << s.id << " " << key.str();
            } else {
                // A value that is neither table nor string reads as "", which is_colour_text
                // refuses.
                EXPECT_TRUE(is_colour_text(value.value_or(std::string()))) << s.id << " " << key.str();
            }
        }
        EXPECT_EQ(keys, std::set<std::string>(std::begin(syntax_keys), std::end(syntax_keys))) << s.id;
        EXPECT_EQ(tables,
                  (std::set<std::string>{"title", "emphasis.strong", "emphasis", "link_text", "hint", "predictive"}))
            << s.id;
    }
}

TEST(ShippedThemes, TextIsLegibleOnTheBackground)
{
    for (const auto& s : shipped) {
        const auto document = toml::parse(asset_text(s.id));
        const auto colour = [&](std::string_view key) {
            // Drops the alpha digits, so a translucent colour is judged as if it were opaque.
            return document["colors"][key].value_or(std::string("#000000")).substr(0, 7);
        };
        EXPECT_GE(contrast(colour("text"), colour("background")), 4.5) << s.id;
        EXPECT_GE(contrast(colour("text"), colour("editor_background")), 4.5) << s.id;
        EXPECT_GE(contrast(colour("text_muted"), colour("background")), 3.0) << s.id;
    }
}

TEST(ShippedThemes, DraculaUsesItsPublishedPalette)
{
    const auto dracula = Theme::load("dracula", "/nonexistent/themes");
    ASSERT_TRUE(dracula);
    // The last two of eight digits are the alpha: 4c is 76 / 255, about 0.30.
    EXPECT_EQ(dracula->scrollbar_thumb, theme::parse_hex("#a4a7b54c"));
    EXPECT_EQ(dracula->diff_added, theme::parse_hex("#50fa7b29"));
    EXPECT_EQ(dracula->syntax_style("comment")->color, theme::parse_hex("#6272a4"));
    // The weight written as "bold" in the file arrives as 700.
    EXPECT_EQ(dracula->syntax_style("title"), (theme::SyntaxStyle{*theme::parse_hex("#bd93f9"), 700, false}));
}
