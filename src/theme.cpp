/*
 * Turns TOML text into a complete theme and lists the themes a user can choose. Text is first read
 * into a ThemeFile of raw strings, and only then are colours parsed and written over a copy of one
 * of the two built-in themes, so a file need only name what it changes. The table from
 * color_fields links key strings to Theme members and serves both theme files and the built-in
 * tables. UI colours have to be applied before syntax styles, because a style without a usable
 * colour takes the theme's final text colour. Loading reports the first fault it meets, while
 * listing leaves out the files it can't read.
 */
#include "theme.h"

#include <algorithm>
#include <cmath>
#include <system_error>
#include <variant>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "assets.h"
#include "base/strings.h"
#include "base/utf8_text.h"
#include "files/io.h"
#include "toml_read.h"

namespace orv::theme {
namespace {

// ---- the theme file as written, before any colour is looked at ----

struct HexValue {
    // Kept unparsed, so a bad colour is reported by style_for rather than while the TOML is read.
    std::string text;
};
// The optionals stay empty for absent keys; style_for then fills in the theme's text colour and
// weight 400.
struct FullValue {
    std::optional<std::string> color;
    std::optional<std::string> weight;
    bool italic = false;
};
using SyntaxValue = std::variant<HexValue, FullValue>;

// An absent key stays distinct from a given one here, which lets from_toml keep the base theme's
// value for it.
struct ThemeFile {
    std::optional<std::string> name;
    std::optional<Appearance> appearance;
    std::vector<std::pair<std::string, std::string>> colors;
    std::vector<std::pair<std::string, SyntaxValue>> syntax;
};

// Has three outcomes: an absent key succeeds with an empty optional, a string succeeds with its
// text, and any other type fails. Callers therefore test twice, first the Result and then the
// optional inside it.
Result<std::optional<std::string>> read_optional_string(const toml::table& table, std::string_view key)
{
    const auto* node = table.get(key);
    if (node == nullptr)
        return std::optional<std::string>{};
    if (const auto* text = node->as_string())
        return std::optional<std::string>(text->get());
    return fail(toml_read::wrong_type(key, "a string", *node));
}

Result<std::optional<Appearance>> read_appearance(const toml::table& table)
{
    const auto text = read_optional_string(table, "appearance");
    if (!text)
        return fail(text.error().message);
    if (!*text)
        return std::optional<Appearance>{};
    // The match is exact, so "Dark" is refused.
    if (**text == "dark")
        return Appearance::Dark;
    if (**text == "light")
        return Appearance::Light;
    // The lookup can't give null here, since the text being refused came from this same key.
    return fail("unknown variant `" + **text + "`, expected `dark` or `light` for key `appearance`" +
                toml_read::position(table.get("appearance")->source()));
}

// A missing table is an empty list, not a fault. Values are only checked for being strings;
// whether they are colours is decided later in apply_colors, so entry_for can list a theme without
// parsing its colours.
Result<std::vector<std::pair<std::string, std::string>>> read_colors(const toml::table& file)
{
    std::vector<std::pair<std::string, std::string>> colors;
    const auto* node = file.get("colors");
    if (node == nullptr)
        return colors;
    const auto* table = node->as_table();
    if (table == nullptr)
        return fail(toml_read::wrong_type("colors", "a table", *node));
    for (const auto& [key, value] : *table) {
        const auto* text = value.as_string();
        if (text == nullptr)
            return fail(toml_read::wrong_type("colors." + std::string(key.str()), "a string", value));
        colors.emplace_back(std::string(key.str()), text->get());
    }
    return colors;
}

// A syntax entry is a colour string, else a table of optional color, weight and italic.
std::optional<SyntaxValue> read_syntax_value(const toml::node& node)
{
    if (const auto* text = node.as_string())
        return HexValue{text->get()};
    const auto* table = node.as_table();
    if (table == nullptr)
        return std::nullopt;
    FullValue full;
    // One field of the wrong type rejects the whole entry. Keys other than color, weight and
    // italic are ignored, so an empty table is accepted and gives all defaults.
    for (const std::string_view key : {"color", "weight"}) {
        const auto* field = table->get(key);
        if (field == nullptr)
            continue;
        if (!field->is_string())
            return std::nullopt;
        (key == "color" ? full.color : full.weight) = field->as_string()->get();
    }
    if (const auto* italic = table->get("italic")) {
        if (!italic->is_boolean())
            return std::nullopt;
        full.italic = italic->as_boolean()->get();
    }
    return full;
}

// Dotted style names must be quoted in the file. Unquoted, TOML reads comment.doc = "#fff" as a
// table named comment with a key doc, so the entry arrives here as "comment" and its doc key is
// ignored.
Result<std::vector<std::pair<std::string, SyntaxValue>>> read_syntax(const toml::table& file)
{
    std::vector<std::pair<std::string, SyntaxValue>> syntax;
    const auto* node = file.get("syntax");
    if (node == nullptr)
        return syntax;
    const auto* table = node->as_table();
    if (table == nullptr)
        return fail(toml_read::wrong_type("syntax", "a table", *node));
    for (const auto& [key, value] : *table) {
        auto entry = read_syntax_value(value);
        // An empty optional means the value had neither accepted shape, and the message gives the
        // full key and its position in the file.
        if (!entry)
            return fail("data did not match any variant of untagged enum SyntaxValue for key `syntax." +
                        std::string(key.str()) + "`" + toml_read::position(value.source()));
        syntax.emplace_back(std::string(key.str()), std::move(*entry));
    }
    return syntax;
}

// Sections are read in a fixed order, and the first fault ends the read: with both a bad
// appearance and a bad colour type, only the appearance is reported. Other top-level keys are not
// looked at.
Result<ThemeFile> read_theme_file(std::string_view text)
{
    auto document = toml_read::parse(text);
    if (!document)
        return fail(document.error().message);
    ThemeFile file;
    auto name = read_optional_string(*document, "name");
    if (!name)
        return fail(name.error().message);
    file.name = std::move(*name);
    auto appearance = read_appearance(*document);
    if (!appearance)
        return fail(appearance.error().message);
    file.appearance = *appearance;
    auto colors = read_colors(*document);
    if (!colors)
        return fail(colors.error().message);
    file.colors = std::move(*colors);
    auto syntax = read_syntax(*document);
    if (!syntax)
        return fail(syntax.error().message);
    file.syntax = std::move(*syntax);
    return file;
}

// ---- building a theme from a file ----

Hsla Theme::*find_color_field(std::string_view key)
{
    // A linear scan for an exact match, so the key must already be spelled with underscores. The
    // result is a pointer to a Theme member, to be used as theme.*field, and is null for an
    // unknown key.
    for (const auto& field : color_fields())
        if (field.key == key)
            return field.field;
    return nullptr;
}

// An unknown weight name is not a fault: "heavy" gives 400, the same as no name at all.
float weight_for(const std::optional<std::string>& name)
{
    if (!name)
        return 400;
    if (*name == "light")
        return 300;
    if (*name == "medium")
        return 500;
    if (*name == "semibold")
        return 600;
    if (*name == "bold")
        return 700;
    return 400;
}

// Writes into the theme as it goes, so a failure leaves the earlier colours applied. The caller
// has to discard the theme in that case, as from_toml does.
Result<void> apply_colors(Theme& theme, const ThemeFile& file)
{
    for (const auto& [key, value] : file.colors) {
        const auto color = parse_hex(value);
        if (!color)
            return fail("bad color for `" + key + "`: " + value);
        // Theme files may use hyphens: "editor-cursor" becomes "editor_cursor" before the lookup.
        // If a file has both spellings, they reach the same field and the later one in the list
        // wins.
        std::string normalised = key;
        std::replace(normalised.begin(), normalised.end(), '-', '_');
        const auto field = find_color_field(normalised);
        if (field == nullptr)
            return fail("unknown theme color key `" + normalised + "`");
        // Alpha is replaced along with the colour. Writing editor_selection as "#74ade8" makes it
        // opaque, although the built-in uses 0.24; eight digits are needed to keep it translucent.
        theme.*field = *color;
    }
    return {};
}

// Treats the two written forms differently: a bare string that is not a colour fails the theme,
// while a table with a bad colour falls back to text_color.
Result<SyntaxStyle> style_for(const SyntaxValue& value, Hsla text_color)
{
    if (const auto* hex = std::get_if<HexValue>(&value)) {
        const auto color = parse_hex(hex->text);
        if (!color)
            return fail("bad color " + hex->text);
        return SyntaxStyle{*color, 400, false};
    }
    const auto& full = std::get<FullValue>(value);
    // A table's colour that does not parse is not worth failing the theme over.
    const auto color = full.color ? parse_hex(*full.color) : std::nullopt;
    // The fallback covers both a table without a colour and one whose colour did not parse.
    return SyntaxStyle{color.value_or(text_color), weight_for(full.weight), full.italic};
}

// Must run after apply_colors, since theme.text is read here as the fallback and may have been
// changed by the file.
Result<void> apply_syntax(Theme& theme, const ThemeFile& file)
{
    for (const auto& [key, value] : file.syntax) {
        auto style = style_for(value, theme.text);
        if (!style)
            return fail(style.error().message);
        // Replaces the base theme's style as a whole instead of merging the two. A table holding
        // only italic = true for "comment" loses the built-in comment colour and takes the text
        // colour.
        theme.syntax.insert_or_assign(key, *style);
    }
    return {};
}

// The error_code overload keeps a missing or inaccessible path from throwing; it simply counts as
// no file.
bool is_plain_file(const std::filesystem::path& path)
{
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

// A fault names the file, as the configuration's messages do, so the user knows which to mend.
Result<Theme> load_file(const std::filesystem::path& path)
{
    auto text = files::read_all_utf8(path);
    if (!text)
        return fail(path.string() + ": " + text.error().message);
    auto theme = Theme::from_toml(*text);
    if (!theme)
        return fail(path.string() + ": " + theme.error().message);
    return theme;
}

// ---- the selectable list ----

std::string lower_case(std::string_view text)
{
    std::string lowered;
    // The root locale keeps the order the same on every machine. Under a Turkish locale, for
    // example, "I" would lower to a dotless i and sort elsewhere.
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(lowered);
    return lowered;
}

// Computes each lower-case key once and sorts on the pairs, rather than lowering names again in
// every comparison.
void sort_by_name(std::vector<ThemeEntry>& entries)
{
    std::vector<std::pair<std::string, ThemeEntry>> keyed;
    keyed.reserve(entries.size());
    // std::move is only a cast, so lower_case still reads an intact name; the entry is moved from
    // when the pair is built.
    for (auto& entry : entries)
        keyed.emplace_back(lower_case(entry.name), std::move(entry));
    // Keys compare byte by byte, and names that differ only in case keep their incoming order
    // because the sort is stable.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    entries.clear();
    for (auto& [key, entry] : keyed)
        entries.push_back(std::move(entry));
}

// Gives nothing for text that doesn't read as a theme file, so one broken file drops out of the
// list without hiding the others.
std::optional<ThemeEntry> entry_for(std::string id, std::string_view text)
{
    const auto file = read_theme_file(text);
    if (!file)
        return std::nullopt;
    // A nameless theme is shown by its id. The Dark default agrees with from_toml, which starts
    // from the dark theme when no appearance is given.
    return ThemeEntry{id, file->name.value_or(id), file->appearance.value_or(Appearance::Dark)};
}

std::vector<ThemeEntry> shipped_entries()
{
    std::vector<ThemeEntry> entries;
    for (const auto path : assets::Assets::list("themes/")) {
        if (!path.ends_with(".toml"))
            continue;
        const auto asset = assets::Assets::get(path);
        if (!asset || !is_valid_utf8(asset->text()))
            continue;
        // Cuts off "themes/" (7 characters) and ".toml" (5): "themes/nord.toml" has 16, so 4
        // remain, "nord". Both numbers must change if the folder or the extension does.
        const auto id = path.substr(7, path.size() - 7 - 5);
        if (auto entry = entry_for(std::string(id), asset->text()))
            entries.push_back(std::move(*entry));
    }
    sort_by_name(entries);
    return entries;
}

// A name that starts with "." and holds no other "." has no extension.
std::optional<std::string> toml_stem(const std::string& file_name)
{
    // Only the last dot counts, so "nord.dark.toml" gives "nord.dark", while ".toml" and
    // "nord.TOML" give nothing.
    const auto dot = file_name.rfind('.');
    if (dot == std::string::npos || dot == 0 || file_name.substr(dot + 1) != "toml")
        return std::nullopt;
    return file_name.substr(0, dot);
}

std::vector<ThemeEntry> user_entries(const std::filesystem::path& folder)
{
    std::vector<ThemeEntry> entries;
    std::error_code error;
    std::filesystem::directory_iterator listing(folder, error);
    // A folder that is missing or can't be opened means no user themes, not a failure.
    if (error)
        return entries;
    // The increment that takes an error code is used because ++ would throw. A fault part way
    // through ends the walk and keeps the entries found so far.
    for (const auto end = std::filesystem::directory_iterator(); listing != end; listing.increment(error)) {
        if (error)
            break;
        const auto stem = toml_stem(listing->path().filename().string());
        if (!stem)
            continue;
        const auto text = files::read_all_utf8(listing->path());
        if (!text)
            continue;
        // A file name need not be valid UTF-8, so the stem is converted before it becomes the id
        // and perhaps the shown name.
        if (auto entry = entry_for(to_utf8_lossy(*stem), *text))
            entries.push_back(std::move(*entry));
    }
    // Directory iteration has no specified order, so the sort is what makes the list steady.
    sort_by_name(entries);
    return entries;
}

// ---- colour texts ----

}  // namespace

// Lightness is the midpoint of the largest and smallest channel, saturation is their spread
// relative to the widest possible at that lightness, and hue comes from which channel is largest
// and how the other two differ.
Hsla from_rgba(int red, int green, int blue, int alpha)
{
    const float r = static_cast<float>(red) / 255.0f;
    const float g = static_cast<float>(green) / 255.0f;
    const float b = static_cast<float>(blue) / 255.0f;
    const float a = static_cast<float>(alpha) / 255.0f;
    const float max = std::max({r, g, b});
    const float min = std::min({r, g, b});
    const float l = (max + min) / 2.0f;
    const float d = max - min;
    float s = 0;
    // Black and white would divide by zero below, so their saturation stays 0.
    if (l != 0.0f && l != 1.0f)
        s = l < 0.5f ? d / (2.0f * l) : d / (2.0f - 2.0f * l);
    float h = 0;
    // Greys have no spread between channels and keep hue 0, which also avoids dividing by d.
    if (d != 0.0f) {
        // Comparing floats exactly is sound here because max is a copy of one of the three. On a
        // tie red is tried first: yellow gives (1 - 0) / 1 = 1, a hue of 1/6.
        if (r == max) {
            float sector = std::fmod((g - b) / d, 6.0f);
            // std::fmod keeps the sign of its first argument, so hues between magenta and red come
            // out negative and need a full turn added. For 255, 0, 128 the sector is about -0.502,
            // then 5.498, and the hue about 0.916.
            if (sector < 0)
                sector += 6.0f;
            h = sector / 6.0f;
        } else if (g == max) {
            // Green is centred two sectors round and blue four, so pure green gives 2/6 and pure
            // blue 4/6. The quotient lies within -1 to 1, so neither branch can go negative.
            h = ((b - r) / d + 2.0f) / 6.0f;
        } else {
            h = ((r - g) / d + 4.0f) / 6.0f;
        }
    }
    return Hsla{h, s, l, a};
}

namespace {

// ---- the two built-in themes ----

struct ColorText {
    std::string_view key;
    std::string_view hex;
    float alpha = -1;  // replaces the parsed alpha when set
};

struct StyleText {
    std::string_view key;
    std::string_view hex;
    float weight = 400;
    bool italic = false;
};

// Rows are filled by position, so an italic row has to state its weight first; this names the
// ordinary one.
constexpr float regular = 400;

// These texts are part of the source, so one that doesn't parse is a programming mistake and goes
// to verify instead of a Result.
Hsla builtin_color(std::string_view hex)
{
    const auto color = parse_hex(hex);
    verify(color.has_value(), "valid built-in hex color");
    return *color;
}

// Colours not set here keep Hsla's default, opaque black. The tables cover every UI colour but the
// two scrollbar thumbs, which come in as arguments, so a new Theme colour needs a row in both
// tables as well as in color_fields.
Theme build_builtin(std::string_view name, Appearance appearance, std::span<const ColorText> colors, Hsla thumb,
                    Hsla thumb_hover, std::span<const StyleText> styles)
{
    Theme theme;
    theme.name = std::string(name);
    theme.appearance = appearance;
    for (const auto& color : colors) {
        auto value = builtin_color(color.hex);
        // Zero counts as set, so a row can ask for full transparency; only the negative default
        // keeps the parsed alpha.
        if (color.alpha >= 0)
            value.a = color.alpha;
        const auto field = find_color_field(color.key);
        verify(field != nullptr, "built-in colour key names a field");
        theme.*field = value;
    }
    theme.scrollbar_thumb = thumb;
    theme.scrollbar_thumb_hover = thumb_hover;
    for (const auto& style : styles)
        theme.syntax.emplace(std::string(style.key), SyntaxStyle{builtin_color(style.hex), style.weight, style.italic});
    return theme;
}

// Keys must match color_fields exactly, with underscores, as no hyphen conversion happens on this
// path. The strong diff rows repeat the plain diff colours at a higher alpha.
constexpr ColorText one_dark_colors[] = {
    {"background", "#282c33"},
    {"surface", "#2f343e"},
    {"elevated", "#2f343e"},
    {"title_bar", "#3b414d"},
    {"status_bar", "#3b414d"},
    {"border", "#464b57"},
    {"border_variant", "#363c46"},
    {"border_focused", "#47679e"},
    {"text", "#c8ccd4"},
    {"text_muted", "#838994"},
    {"text_placeholder", "#696d75"},
    {"text_accent", "#74ade8"},
    {"accent", "#74ade8"},
    {"element_hover", "#363c46"},
    {"element_active", "#454a56"},
    {"element_selected", "#454a56"},
    {"ghost_element_hover", "#363c46"},
    {"tab_bar", "#2f343e"},
    {"tab_active", "#282c33"},
    {"tab_inactive", "#2f343e"},
    {"editor_background", "#282c33"},
    {"editor_gutter", "#282c33"},
    {"editor_line_number", "#4e5666"},
    {"editor_active_line_number", "#c8ccd4"},
    {"editor_active_line", "#2e343e"},
    {"editor_selection", "#74ade8", 0.24f},
    {"editor_cursor", "#74ade8"},
    {"editor_match", "#dec184", 0.28f},
    {"editor_active_match", "#dec184", 0.5f},
    {"editor_indent_guide", "#3b414d"},
    {"editor_whitespace", "#3b414d"},
    {"editor_bracket_match", "#74ade8", 0.25f},
    {"created", "#a1c181"},
    {"modified", "#dec184"},
    {"deleted", "#d07277"},
    {"conflict", "#dec184"},
    {"ignored", "#5d636f"},
    {"error", "#d07277"},
    {"warning", "#dec184"},
    {"info", "#74ade8"},
    {"success", "#a1c181"},
    {"hint", "#788ca6"},
    {"diff_added", "#27a657", 0.2f},
    {"diff_removed", "#d07277", 0.16f},
    {"diff_added_strong", "#27a657", 0.4f},
    {"diff_removed_strong", "#d07277", 0.36f},
    {"diff_modified", "#dec184", 0.18f},
};

// Holds the same keys as the dark table; a key added to one belongs in the other too.
constexpr ColorText one_light_colors[] = {
    {"background", "#fafafa"},
    {"surface", "#ebebec"},
    {"elevated", "#fafafa"},
    {"title_bar", "#dcdcdd"},
    {"status_bar", "#dcdcdd"},
    {"border", "#c9c9ca"},
    {"border_variant", "#dfdfe0"},
    {"border_focused", "#c6cef6"},
    {"text", "#383a41"},
    {"text_muted", "#7f8188"},
    {"text_placeholder", "#a1a1a3"},
    {"text_accent", "#5c78e2"},
    {"accent", "#5c78e2"},
    {"element_hover", "#dcdcdd"},
    {"element_active", "#c9c9ca"},
    {"element_selected", "#c9c9ca"},
    {"ghost_element_hover", "#dcdcdd"},
    {"tab_bar", "#ebebec"},
    {"tab_active", "#fafafa"},
    {"tab_inactive", "#ebebec"},
    {"editor_background", "#fafafa"},
    {"editor_gutter", "#fafafa"},
    {"editor_line_number", "#b3b3b5"},
    {"editor_active_line_number", "#383a41"},
    {"editor_active_line", "#efeff0"},
    {"editor_selection", "#5c78e2", 0.2f},
    {"editor_cursor", "#5c78e2"},
    {"editor_match", "#c18401", 0.25f},
    {"editor_active_match", "#c18401", 0.45f},
    {"editor_indent_guide", "#dfdfe0"},
    {"editor_whitespace", "#dfdfe0"},
    {"editor_bracket_match", "#5c78e2", 0.2f},
    {"created", "#669f59"},
    {"modified", "#c18401"},
    {"deleted", "#d36050"},
    {"conflict", "#c18401"},
    {"ignored", "#a1a1a3"},
    {"error", "#d36050"},
    {"warning", "#c18401"},
    {"info", "#5c78e2"},
    {"success", "#669f59"},
    {"hint", "#7274a7"},
    {"diff_added", "#669f59", 0.16f},
    {"diff_removed", "#d36050", 0.16f},
    {"diff_added_strong", "#669f59", 0.36f},
    {"diff_removed_strong", "#d36050", 0.36f},
    {"diff_modified", "#c18401", 0.18f},
};

// Dotted rows override their parent for one case: "string.escape" has its own colour, while an
// unlisted "string.other" resolves to "string". "text.literal" has no "text" row behind it, so
// other names under "text" find no style.
constexpr StyleText one_dark_styles[] = {
    {"attribute", "#74ade8"},
    {"boolean", "#bf956a"},
    {"comment", "#5d636f"},
    {"comment.doc", "#878e98"},
    {"constant", "#dfc184"},
    {"constructor", "#73ade9"},
    {"embedded", "#c8ccd4"},
    {"emphasis", "#74ade8", regular, true},
    {"emphasis.strong", "#bf956a", 700},
    {"enum", "#d07277"},
    {"function", "#73ade9"},
    {"hint", "#788ca6", regular, true},
    {"keyword", "#b477cf"},
    {"label", "#74ade8"},
    {"link_text", "#73ade9", regular, true},
    {"link_uri", "#6eb4bf"},
    {"number", "#bf956a"},
    {"operator", "#c8ccd4"},
    {"predictive", "#5a6a87", regular, true},
    {"preproc", "#c8ccd4"},
    {"primary", "#c8ccd4"},
    {"property", "#d07277"},
    {"punctuation", "#acb2be"},
    {"punctuation.bracket", "#b2b9c6"},
    {"punctuation.delimiter", "#b2b9c6"},
    {"punctuation.list_marker", "#d07277"},
    {"punctuation.special", "#b1574b"},
    {"string", "#a1c181"},
    {"string.escape", "#878e98"},
    {"string.regex", "#bf956a"},
    {"string.special", "#bf956a"},
    {"string.special.symbol", "#bf956a"},
    {"tag", "#74ade8"},
    {"text.literal", "#a1c181"},
    {"title", "#d07277", 700},
    {"type", "#6eb4bf"},
    {"variable", "#c8ccd4"},
    {"variable.special", "#bf956a"},
    {"variant", "#73ade9"},
};

// Same keys, weights and italics as the dark styles; only the colours differ.
constexpr StyleText one_light_styles[] = {
    {"attribute", "#5c78e2"},
    {"boolean", "#ad6e26"},
    {"comment", "#a2a3a7"},
    {"comment.doc", "#7c7e86"},
    {"constant", "#669f59"},
    {"constructor", "#5b79e3"},
    {"embedded", "#383a41"},
    {"emphasis", "#5c78e2", regular, true},
    {"emphasis.strong", "#ad6e26", 700},
    {"enum", "#d3604f"},
    {"function", "#5b79e3"},
    {"hint", "#7274a7", regular, true},
    {"keyword", "#a449ab"},
    {"label", "#5c78e2"},
    {"link_text", "#5b79e3", regular, true},
    {"link_uri", "#3982b7"},
    {"number", "#ad6e26"},
    {"operator", "#383a41"},
    {"predictive", "#9b9ec6", regular, true},
    {"preproc", "#383a41"},
    {"primary", "#383a41"},
    {"property", "#d3604f"},
    {"punctuation", "#383a41"},
    {"punctuation.bracket", "#4d4f52"},
    {"punctuation.delimiter", "#4d4f52"},
    {"punctuation.list_marker", "#d3604f"},
    {"punctuation.special", "#b92b46"},
    {"string", "#649f57"},
    {"string.escape", "#7c7e86"},
    {"string.regex", "#ad6e26"},
    {"string.special", "#ad6e26"},
    {"string.special.symbol", "#ad6e26"},
    {"tag", "#5c78e2"},
    {"text.literal", "#649f57"},
    {"title", "#d3604f", 700},
    {"type", "#3982b7"},
    {"variable", "#383a41"},
    {"variable.special", "#ad6e26"},
    {"variant", "#5b79e3"},
};

}  // namespace

const std::array<ColorField, 49>& color_fields()
{
    // Built once on first use and kept for the program's life, so the returned reference stays
    // valid. The size is fixed at 49: an extra row won't compile, but a missing one leaves a last
    // entry with an empty key and a null member pointer.
    static const std::array<ColorField, 49> fields{{
        {"background", &Theme::background},
        {"surface", &Theme::surface},
        {"elevated", &Theme::elevated},
        {"title_bar", &Theme::title_bar},
        {"status_bar", &Theme::status_bar},
        {"border", &Theme::border},
        {"border_variant", &Theme::border_variant},
        {"border_focused", &Theme::border_focused},
        {"text", &Theme::text},
        {"text_muted", &Theme::text_muted},
        {"text_placeholder", &Theme::text_placeholder},
        {"text_accent", &Theme::text_accent},
        {"accent", &Theme::accent},
        {"element_hover", &Theme::element_hover},
        {"element_active", &Theme::element_active},
        {"element_selected", &Theme::element_selected},
        {"ghost_element_hover", &Theme::ghost_element_hover},
        {"scrollbar_thumb", &Theme::scrollbar_thumb},
        {"scrollbar_thumb_hover", &Theme::scrollbar_thumb_hover},
        {"tab_bar", &Theme::tab_bar},
        {"tab_active", &Theme::tab_active},
        {"tab_inactive", &Theme::tab_inactive},
        {"editor_background", &Theme::editor_background},
        {"editor_gutter", &Theme::editor_gutter},
        {"editor_line_number", &Theme::editor_line_number},
        {"editor_active_line_number", &Theme::editor_active_line_number},
        {"editor_active_line", &Theme::editor_active_line},
        {"editor_selection", &Theme::editor_selection},
        {"editor_cursor", &Theme::editor_cursor},
        {"editor_match", &Theme::editor_match},
        {"editor_active_match", &Theme::editor_active_match},
        {"editor_indent_guide", &Theme::editor_indent_guide},
        {"editor_whitespace", &Theme::editor_whitespace},
        {"editor_bracket_match", &Theme::editor_bracket_match},
        {"created", &Theme::created},
        {"modified", &Theme::modified},
        {"deleted", &Theme::deleted},
        {"conflict", &Theme::conflict},
        {"ignored", &Theme::ignored},
        {"error", &Theme::error},
        {"warning", &Theme::warning},
        {"info", &Theme::info},
        {"success", &Theme::success},
        {"hint", &Theme::hint},
        {"diff_added", &Theme::diff_added},
        {"diff_removed", &Theme::diff_removed},
        {"diff_added_strong", &Theme::diff_added_strong},
        {"diff_removed_strong", &Theme::diff_removed_strong},
        {"diff_modified", &Theme::diff_modified},
    }};
    return fields;
}

std::optional<Hsla> parse_hex(std::string_view text)
{
    auto digits = trim_white_space(text);
    // Strips any number of leading marks, including none, so "fff" and "##fff" read the same as
    // "#fff".
    while (digits.starts_with('#'))
        digits.remove_prefix(1);
    // Only 3, 6 or 8 digits are accepted; the four-digit short form with alpha is not.
    if ((digits.size() != 3 && digits.size() != 6 && digits.size() != 8) ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return hex_digit_value(c) >= 0; }))
        return std::nullopt;
    // Multiplying by 17 doubles a digit: a is 10, and 10 * 17 = 170, which is aa. So "#fa0" equals
    // "#ffaa00".
    if (digits.size() == 3)
        return from_rgba(hex_digit_value(digits[0]) * 17, hex_digit_value(digits[1]) * 17,
                         hex_digit_value(digits[2]) * 17, 255);
    const auto pair = [&](std::size_t i) { return hex_digit_value(digits[i]) * 16 + hex_digit_value(digits[i + 1]); };
    // The last pair of eight is alpha: in "#00000080" it is 8 * 16 + 0 = 128, about 0.5. Shorter
    // forms are opaque.
    return from_rgba(pair(0), pair(2), pair(4), digits.size() == 8 ? pair(6) : 255);
}

// Builds a new theme on each call, so from_toml can change its copy freely. The two thumbs share
// one colour and differ only in alpha, 0.3 at rest and 0.55 on hover.
Theme one_dark()
{
    return build_builtin("One Dark", Appearance::Dark, one_dark_colors, Hsla{0.61f, 0.09f, 0.62f, 0.3f},
                         Hsla{0.61f, 0.09f, 0.62f, 0.55f}, one_dark_styles);
}

Theme one_light()
{
    return build_builtin("One Light", Appearance::Light, one_light_colors, Hsla{0, 0, 0.3f, 0.25f},
                         Hsla{0, 0, 0.3f, 0.45f}, one_light_styles);
}

// Accepts three exact spellings of each name. The hyphenated one is the id that available lists.
std::optional<Theme> Theme::builtin(std::string_view name)
{
    if (name == "one-dark" || name == "one_dark" || name == "onedark")
        return one_dark();
    if (name == "one-light" || name == "one_light" || name == "onelight")
        return one_light();
    return std::nullopt;
}

Result<Theme> Theme::from_toml(std::string_view text)
{
    const auto file = read_theme_file(text);
    if (!file)
        return fail(file.error().message);
    // An absent appearance doesn't equal Light, so such a file builds on the dark theme.
    Theme theme = file->appearance == Appearance::Light ? one_light() : one_dark();
    if (file->name)
        theme.name = *file->name;
    if (file->appearance)
        theme.appearance = *file->appearance;
    // Returning here drops the local theme, so callers don't receive a half-applied one.
    if (auto applied = apply_colors(theme, *file); !applied)
        return fail(applied.error().message);
    if (auto applied = apply_syntax(theme, *file); !applied)
        return fail(applied.error().message);
    return theme;
}

Result<Theme> Theme::load(std::string_view name, const std::filesystem::path& user_dir)
{
    // The user's own file comes first, so that it wins over a built-in or shipped theme of the
    // same id, exactly as it does in the list the picker shows.
    const auto user_file = user_dir / (std::string(name) + ".toml");
    // Once the user's file exists its result is final: a fault in it is returned, and the built-in
    // of the same name is not tried.
    if (is_plain_file(user_file))
        return load_file(user_file);
    if (auto theme = builtin(name))
        return std::move(*theme);
    if (const auto asset = assets::Assets::get("themes/" + std::string(name) + ".toml")) {
        // A shipped theme that isn't valid UTF-8 is passed over, and the name is then tried as a
        // path.
        if (is_valid_utf8(asset->text()))
            return from_toml(asset->text());
    }
    // Here the name is a path as written, with no extension added; a relative one is resolved
    // against the working directory.
    if (is_plain_file(std::filesystem::path(name)))
        return load_file(std::filesystem::path(name));
    return fail("unknown theme `" + std::string(name) + "`");
}

// The list runs in groups: the built-ins, the shipped themes by name, then the user's by name.
std::vector<ThemeEntry> Theme::available(const std::optional<std::filesystem::path>& user_dir)
{
    std::vector<ThemeEntry> entries{{"one-dark", "One Dark", Appearance::Dark},
                                    {"one-light", "One Light", Appearance::Light}};
    const auto shipped = shipped_entries();
    entries.insert(entries.end(), shipped.begin(), shipped.end());
    if (!user_dir)
        return entries;
    const auto user = user_entries(*user_dir);
    // Ids must match exactly for a user theme to replace an entry. The replacement appears in the
    // user group at the end, not in the old entry's place.
    std::erase_if(entries, [&](const ThemeEntry& entry) {
        return std::any_of(user.begin(), user.end(), [&](const ThemeEntry& mine) { return mine.id == entry.id; });
    });
    entries.insert(entries.end(), user.begin(), user.end());
    return entries;
}

std::optional<SyntaxStyle> Theme::syntax_style(std::string_view key) const
{
    while (true) {
        // The map's transparent hash and equality let it search with a string_view, so shortening
        // the key allocates nothing. The style is returned by value and doesn't depend on the map
        // afterwards.
        if (const auto found = syntax.find(key); found != syntax.end())
            return found->second;
        const auto dot = key.rfind('.');
        if (dot == std::string_view::npos)
            return std::nullopt;
        // Each pass drops the last dot and what follows, so the key keeps shrinking and the loop
        // must end, at the latest when no dot is left.
        key = key.substr(0, dot);
    }
}

}  // namespace orv::theme
