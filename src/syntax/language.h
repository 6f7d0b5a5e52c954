#pragma once
// The program's fixed knowledge about languages: the language ids, one static row of editing
// data per language, detection from a path or a code-fence name, and the theme key of each
// highlight capture name. Pure data and pure functions.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

namespace orv::syntax {

// Stored in one byte; the value 25 stands for "no language" where one is optional.
enum class LanguageId : std::uint8_t {
    PlainText = 0,
    Rust = 1,
    Go = 2,
    Ruby = 3,
    Zemlang = 4,
    Python = 5,
    Php = 6,
    PhpOnly = 7,  // PHP code without its surrounding HTML: injections only, never detected
    JavaScript = 8,
    TypeScript = 9,
    Tsx = 10,
    Markdown = 11,
    MarkdownInline = 12,
    Json = 13,
    Sql = 14,
    Toml = 15,
    Yaml = 16,
    Bash = 17,
    Html = 18,
    Css = 19,
    C = 20,
    Cpp = 21,
    Swift = 22,
    Java = 23,
    Diff = 24,
};

constexpr std::size_t language_count = 25;
constexpr std::uint8_t no_language_value = 25;

// The variant name, as written above ("Rust", "PhpOnly"); "None" for the value 25 and
// "Unknown" for anything larger.
std::string_view debug_name(LanguageId);

struct Pair {
    std::string_view open;
    std::string_view close;
};

struct LanguageSpec {
    std::string_view name;
    std::span<const std::string_view> extensions;       // lower case, without the dot
    std::span<const std::string_view> file_names;       // exact, case-sensitive
    std::span<const std::string_view> aliases;          // code-fence names, lower case
    std::span<const Pair> pairs;                        // auto-closing, in order
    std::span<const std::string_view> indent_triggers;  // a line ending in one indents the next
    std::optional<std::string_view> line_comment;       // with its trailing space
    std::optional<Pair> block_comment;
    LanguageId id;
};

// One row per language except PhpOnly, in LanguageId order.
extern const std::array<LanguageSpec, 24> LANGUAGES;

// The static row of a language; PhpOnly, PlainText and values out of range give Plain Text.
const LanguageSpec& spec(LanguageId);

// The rows the language picker offers, in table order: all but Markdown Inline.
std::span<const LanguageSpec* const> picker_languages();

// Never fails: Plain Text when nothing matches.
LanguageId language_for_path(const std::filesystem::path& path);

// The language named by a code-fence info string or alias.
std::optional<LanguageId> language_for_name(std::string_view info);

// The theme key that styles a capture, or nothing when the capture is not highlighted. The
// result is either a fixed key or a view of `capture_name` itself, so it lives as long as
// the capture name does.
std::optional<std::string_view> theme_key_for_capture(LanguageId language, std::string_view capture_name);

}  // namespace orv::syntax
