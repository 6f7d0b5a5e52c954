/*
 * Turns icon names, file paths and theme colours into what the interface draws. A path becomes an
 * icon name through its extension or, failing that, its language. An icon name is resolved through
 * the alias table to an SVG stem, then drawn at the requested size in a colour converted from HSL.
 * The tables are constant and no state is kept, so calls may come in any order.
 */
#include "ui/icons.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <utility>

#include "base/strings.h"
#include "base/utf8_text.h"
#include "syntax/language.h"

namespace orv::ui {

namespace {

using Pair = std::pair<std::string_view, std::string_view>;

// Looked up once and not followed further, so each right side has to be the stem of an SVG file
// itself, not another alias.
constexpr std::array<Pair, 32> aliases = {{
    {"pr", "git-pull-request"},
    {"dot", "circle-dot"},
    {"diff", "file-diff"},
    {"wrap", "wrap-text"},
    {"code", "file-code"},
    {"rust", "file-code"},
    {"json", "file-json"},
    {"text", "file-text"},
    {"markdown", "file-text"},
    {"image", "file-image"},
    {"shell", "file-terminal"},
    {"zoom", "maximize-2"},
    {"case", "case-sensitive"},
    {"word", "whole-word"},
    {"tree", "list-tree"},
    {"close", "x"},
    {"error", "circle-alert"},
    {"warning", "triangle-alert"},
    {"approved", "circle-check"},
    {"changes", "circle-x"},
    {"split", "square-split-horizontal"},
    {"split-v", "square-split-vertical"},
    {"sidebar", "panel-left"},
    {"merge", "git-merge"},
    {"keymap", "keyboard"},
    {"branch", "git-branch"},
    {"commit", "git-commit-vertical"},
    {"preview", "book-open"},
    {"comment", "message-square"},
    {"comment-add", "message-square-plus"},
    {"refresh", "refresh-cw"},
    {"external", "external-link"},
}};

// Extensions whose icon does not follow from the language table.
constexpr std::array<Pair, 20> extension_icons = {{
    {"png", "image"},    {"jpg", "image"},    {"jpeg", "image"},    {"gif", "image"},    {"svg", "image"},
    {"ico", "image"},    {"bmp", "image"},    {"webp", "image"},    {"heic", "image"},   {"kt", "lang-kt"},
    {"kts", "lang-kt"},  {"cr", "lang-cr"},   {"cs", "lang-cs"},    {"ex", "lang-ex"},   {"exs", "lang-ex"},
    {"zig", "lang-zig"}, {"nim", "lang-nim"}, {"nims", "lang-nim"}, {"lua", "lang-lua"}, {"xml", "lang-xml"},
}};
constexpr std::array<std::string_view, 3> more_xml = {"xsd", "xsl", "plist"};

// Indexed by the numeric value of syntax::LanguageId: the order here must match that enum.
// Repeated entries let two ids share one icon.
constexpr std::array<std::string_view, 25> language_icons = {
    "lang-default", "lang-rs",  "lang-go", "lang-rb",  "lang-zem",   "lang-py",   "lang-php",  "lang-php",  "lang-js",
    "lang-ts",      "lang-tsx", "lang-md", "lang-md",  "lang-json",  "lang-sql",  "lang-toml", "lang-yaml", "lang-sh",
    "lang-html",    "lang-css", "lang-c",  "lang-cpp", "lang-swift", "lang-java", "lang-diff",
};

// "Photo.PNG" gives "png" and "a.tar.gz" gives "gz". A name whose only dot comes first, such as
// ".bashrc", has no extension, nor does one whose ending is not valid UTF-8.
std::optional<std::string> extension_of(const std::string& file_name)
{
    const auto dot = file_name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return std::nullopt;
    const auto extension = std::string_view(file_name).substr(dot + 1);
    if (!is_valid_utf8(extension))
        return std::nullopt;
    return ascii_lower(extension);
}

// One channel over the hue circle: it climbs from p to q in the first sixth, stays at q until one
// half, falls back to p by two thirds and rests there. With p = 0, q = 1 and t = 1/12 the result
// is 0.5.
float hue_to_channel(float p, float q, float t)
{
    // Callers shift a hue in 0..1 by at most a third either way, so one wrap is enough.
    if (t < 0)
        t += 1;
    if (t > 1)
        t -= 1;
    if (t < 1.f / 6)
        return p + (q - p) * 6 * t;
    if (t < 1.f / 2)
        return q;
    if (t < 2.f / 3)
        return p + (q - p) * (2.f / 3 - t) * 6;
    return p;
}

}  // namespace

framework::Color to_color(const theme::Hsla& hsla)
{
    // Hue counts in whole turns and wraps, so 1.25 and -0.75 both become 0.25; saturation and
    // lightness are clamped instead.
    const float h = hsla.h - std::floor(hsla.h);
    const float s = std::clamp(hsla.s, 0.f, 1.f);
    const float l = std::clamp(hsla.l, 0.f, 1.f);
    if (s == 0)
        return {l, l, l, hsla.a};
    // Pure red (h 0, s 1, l 0.5) gives q = 1 and p = 0: red is read at 1/3 and gets q, green at 0
    // and blue at 2/3 get p.
    const float q = l < 0.5f ? l * (1 + s) : l + s - l * s;
    const float p = 2 * l - q;
    return {hue_to_channel(p, q, h + 1.f / 3), hue_to_channel(p, q, h), hue_to_channel(p, q, h - 1.f / 3), hsla.a};
}

// Without an alias the result views the caller's own characters, so it must not outlive them.
std::string_view icon_stem(std::string_view name)
{
    for (const auto& [alias, stem] : aliases) {
        if (alias == name)
            return stem;
    }
    return name;
}

framework::AnyElement icon_sized(std::string_view name, float size, const theme::Hsla& color)
{
    // Tests the name as given, before aliases are resolved.
    const float opacity = name.starts_with("lang-") ? 0.75f : 1.0f;
    const auto path = "icons/" + std::string(icon_stem(name)) + ".svg";
    return framework::into_any(
        framework::svg(path).size(framework::px(size)).flex_none().color(to_color(color)).opacity(opacity));
}

std::string_view icon_for_path(const std::filesystem::path& path)
{
    const auto name = path.filename();
    std::optional<std::string> extension;
    // The dot in ".." would otherwise pass for the start of an extension.
    if (!name.empty() && name != "." && name != "..")
        extension = extension_of(name.string());
    // Both extension lists win over the language, whatever language_for_path would say.
    if (extension) {
        for (const auto& [candidate, icon] : extension_icons) {
            if (candidate == *extension)
                return icon;
        }
        if (std::find(more_xml.begin(), more_xml.end(), *extension) != more_xml.end())
            return "lang-xml";
    }
    const auto language = syntax::language_for_path(path);
    if (language == syntax::LanguageId::PlainText)
        return extension && (*extension == "txt" || *extension == "log" || *extension == "text") ? "lang-txt"
                                                                                                 : "lang-default";
    // An id beyond the table falls back to the default icon instead of reading past the end.
    const auto index = static_cast<std::size_t>(language);
    return index < language_icons.size() ? language_icons[index] : "lang-default";
}

}  // namespace orv::ui
