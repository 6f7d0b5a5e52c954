#pragma once
// Colour themes: the 49 UI colours and the syntax styles of one theme, how theme files are read,
// how a theme name is resolved, and which themes the user can pick from.

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/result.h"

namespace orv::theme {

// Hue as a fraction of a turn, then saturation, lightness and alpha, each in 0..1.
struct Hsla {
    float h = 0;
    float s = 0;
    float l = 0;
    float a = 1;
    friend bool operator==(const Hsla&, const Hsla&) = default;
};

enum class Appearance { Dark, Light };

struct SyntaxStyle {
    Hsla color;
    float weight = 400;
    bool italic = false;
    friend bool operator==(const SyntaxStyle&, const SyntaxStyle&) = default;
};

// Lets a std::string_view find a std::string key without building one.
struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};
using SyntaxMap = std::unordered_map<std::string, SyntaxStyle, StringHash, std::equal_to<>>;

struct ThemeEntry {
    std::string id;
    std::string name;
    Appearance appearance = Appearance::Dark;
    friend bool operator==(const ThemeEntry&, const ThemeEntry&) = default;
};

struct Theme {
    std::string name;
    SyntaxMap syntax;
    Hsla background;
    Hsla surface;
    Hsla elevated;
    Hsla title_bar;
    Hsla status_bar;
    Hsla border;
    Hsla border_variant;
    Hsla border_focused;
    Hsla text;
    Hsla text_muted;
    Hsla text_placeholder;
    Hsla text_accent;
    Hsla accent;
    Hsla element_hover;
    Hsla element_active;
    Hsla element_selected;
    Hsla ghost_element_hover;
    Hsla scrollbar_thumb;
    Hsla scrollbar_thumb_hover;
    Hsla tab_bar;
    Hsla tab_active;
    Hsla tab_inactive;
    Hsla editor_background;
    Hsla editor_gutter;
    Hsla editor_line_number;
    Hsla editor_active_line_number;
    Hsla editor_active_line;
    Hsla editor_selection;
    Hsla editor_cursor;
    Hsla editor_match;
    Hsla editor_active_match;
    Hsla editor_indent_guide;
    Hsla editor_whitespace;
    Hsla editor_bracket_match;
    Hsla created;
    Hsla modified;
    Hsla deleted;
    Hsla conflict;
    Hsla ignored;
    Hsla error;
    Hsla warning;
    Hsla info;
    Hsla success;
    Hsla hint;
    Hsla diff_added;
    Hsla diff_removed;
    Hsla diff_added_strong;
    Hsla diff_removed_strong;
    Hsla diff_modified;
    Appearance appearance = Appearance::Dark;

    friend bool operator==(const Theme&, const Theme&) = default;

    // Resolves a configured theme name: a user file, a built-in, a shipped file, then a path.
    [[nodiscard]] static Result<Theme> load(std::string_view name, const std::filesystem::path& user_dir);
    static std::optional<Theme> builtin(std::string_view name);
    [[nodiscard]] static Result<Theme> from_toml(std::string_view text);
    static std::vector<ThemeEntry> available(const std::optional<std::filesystem::path>& user_dir);

    // Exact key first, then each shorter dotted parent ("comment.doc.x" → "comment.doc" → "comment").
    std::optional<SyntaxStyle> syntax_style(std::string_view key) const;
};

struct ColorField {
    std::string_view key;
    Hsla Theme::*field;
};

// The UI colours by key, in field order.
const std::array<ColorField, 49>& color_fields();

std::optional<Hsla> parse_hex(std::string_view text);
// Channels of 0 to 255 as hue, saturation and lightness, each from 0 to 1.
Hsla from_rgba(int red, int green, int blue, int alpha);

Theme one_dark();
Theme one_light();

}  // namespace orv::theme
