/*
 * Keeps a table of languages and answers lookups from it by id, by file path and by a name such as
 * a code block's. Paths try the whole file name, then the extension, and end at plain text;
 * unknown names give no value. Both scan the rows in order and take the first that lists the
 * string, while spec() computes the row from the id's value, so the order of the table matters. A
 * separate last part turns a grammar's capture names into theme keys.
 */
#include "syntax/language.h"

#include <algorithm>
#include <string>

#include "base/strings.h"
#include "base/utf8_text.h"

namespace orv::syntax {

namespace {

using Names = std::span<const std::string_view>;
using sv = std::string_view;

constexpr Pair paren{"(", ")"}, square{"[", "]"}, brace{"{", "}"}, dquote{"\"", "\""};
constexpr Pair squote{"'", "'"}, backtick{"`", "`"}, star{"*", "*"}, underscore{"_", "_"};
constexpr Pair angle{"<", ">"};

// The table rows refer to these lists and the ones below without copying them, so the lists need
// static storage.
constexpr std::array brackets{paren, square, brace, dquote};
constexpr std::array brackets_quotes{paren, square, brace, dquote, squote};
constexpr std::array script_quotes{paren, square, brace, dquote, squote, backtick};
constexpr std::array markup_marks{paren, square, brace, backtick, star, underscore};
constexpr std::array markup_tags{paren, square, brace, dquote, squote, angle};

// Stands in where a row has no triggers, file names, extensions or aliases. contains() finds
// nothing in it, so such a field never matches a lookup.
constexpr std::array<sv, 0> none{};
constexpr std::array<sv, 3> c_like_triggers{"{", "(", "["};
// A leading space is part of the string and must be kept: " do" and "do" are different entries.
constexpr std::array<sv, 10> ruby_triggers{"{", "(", "[", " do", "|", " then", "else", "begin", "rescue", "ensure"};
constexpr std::array<sv, 9> zemlang_triggers{"{", "(", "[", "|", " then", "else", "begin", "rescue", "ensure"};
constexpr std::array<sv, 4> python_triggers{":", "{", "(", "["};
constexpr std::array<sv, 4> php_triggers{"{", "(", "[", ":"};
constexpr std::array<sv, 2> brace_square{"{", "["};
constexpr std::array<sv, 1> open_paren{"("};
constexpr std::array<sv, 1> colon{":"};
constexpr std::array<sv, 5> shell_triggers{"{", "(", " do", " then", "else"};
constexpr std::array<sv, 1> close_angle{">"};
constexpr std::array<sv, 1> open_brace{"{"};

constexpr std::optional<sv> slashes{"// "};
constexpr std::optional<sv> hash{"# "};
constexpr std::optional<Pair> c_block{Pair{"/*", "*/"}};
constexpr std::optional<Pair> html_block{Pair{"<!--", "-->"}};

// Extensions are written without the dot and in lower case, since language_for_path lowers what
// follows the last dot before it compares: NOTES.TXT is looked up as txt.
constexpr std::array<sv, 3> plain_ext{"txt", "text", "log"};
// Aliases are compared with a lowered word as well, but are a list of their own: a path ending in
// .log is plain text, while the name log is unknown.
constexpr std::array<sv, 3> plain_alias{"text", "txt", "plain"};
constexpr std::array<sv, 1> rust_ext{"rs"};
constexpr std::array<sv, 2> rust_alias{"rust", "rs"};
constexpr std::array<sv, 1> go_ext{"go"};
// Whole names are needed here, as no row lists mod or sum as an extension.
constexpr std::array<sv, 2> go_files{"go.mod", "go.sum"};
constexpr std::array<sv, 2> go_alias{"go", "golang"};
constexpr std::array<sv, 5> ruby_ext{"rb", "rake", "gemspec", "ru", "erb"};
// File names are compared as written, so Gemfile matches and gemfile does not.
constexpr std::array<sv, 6> ruby_files{"Gemfile", "Rakefile", "Guardfile", "Podfile", "Brewfile", "Vagrantfile"};
constexpr std::array<sv, 2> ruby_alias{"ruby", "rb"};
constexpr std::array<sv, 1> zemlang_ext{"zem"};
constexpr std::array<sv, 2> zemlang_alias{"zemlang", "zem"};
constexpr std::array<sv, 3> python_ext{"py", "pyi", "pyw"};
constexpr std::array<sv, 3> python_alias{"python", "py", "python3"};
constexpr std::array<sv, 8> php_ext{"php", "phtml", "php3", "php4", "php5", "php7", "php8", "phps"};
constexpr std::array<sv, 1> php_alias{"php"};
constexpr std::array<sv, 4> js_ext{"js", "jsx", "mjs", "cjs"};
constexpr std::array<sv, 5> js_alias{"javascript", "js", "jsx", "mjs", "node"};
constexpr std::array<sv, 3> ts_ext{"ts", "mts", "cts"};
constexpr std::array<sv, 2> ts_alias{"typescript", "ts"};
// Serves its row as both extension and alias list, as sql_ext, toml_ext, css_ext, swift_ext,
// java_ext and diff_ext do theirs. An entry added to one of them is accepted in both lookups.
constexpr std::array<sv, 1> tsx_ext{"tsx"};
constexpr std::array<sv, 5> md_ext{"md", "markdown", "mdx", "mdown", "mkd"};
// These match the bare name only: README is Markdown, while README.txt goes by its extension and
// is plain text.
constexpr std::array<sv, 3> md_files{"README", "CHANGELOG", "CONTRIBUTING"};
constexpr std::array<sv, 2> md_alias{"markdown", "md"};
constexpr std::array<sv, 6> json_ext{"json", "jsonc", "json5", "jsonl", "ndjson", "webmanifest"};
constexpr std::array<sv, 3> json_files{".babelrc", ".eslintrc", ".prettierrc"};
constexpr std::array<sv, 5> json_alias{"json", "jsonc", "json5", "jsonl", "ndjson"};
constexpr std::array<sv, 1> sql_ext{"sql"};
constexpr std::array<sv, 1> toml_ext{"toml"};
constexpr std::array<sv, 1> toml_files{"Cargo.lock"};
constexpr std::array<sv, 2> yaml_ext{"yml", "yaml"};
constexpr std::array<sv, 2> yaml_alias{"yaml", "yml"};
constexpr std::array<sv, 7> shell_ext{"sh", "bash", "zsh", "fish", "bashrc", "zshrc", "env"};
// Names whose only dot is in front have to be listed whole, because language_for_path sees no
// extension in them and would make .bashrc plain text.
constexpr std::array<sv, 6> shell_files{".bashrc", ".zshrc", ".profile", ".bash_profile", ".zprofile", "PKGBUILD"};
constexpr std::array<sv, 6> shell_alias{"bash", "sh", "shell", "zsh", "console", "shell-session"};
constexpr std::array<sv, 5> html_ext{"html", "htm", "xhtml", "vue", "svelte"};
constexpr std::array<sv, 4> html_alias{"html", "xhtml", "vue", "svelte"};
constexpr std::array<sv, 3> css_ext{"css", "scss", "less"};
// The h extension belongs to C, so a C++ header ending in .h is treated as C too.
constexpr std::array<sv, 2> c_ext{"c", "h"};
constexpr std::array<sv, 1> c_alias{"c"};
constexpr std::array<sv, 8> cpp_ext{"cpp", "cc", "cxx", "hpp", "hh", "hxx", "ino", "mm"};
constexpr std::array<sv, 4> cpp_alias{"cpp", "c++", "cxx", "objc++"};
constexpr std::array<sv, 1> swift_ext{"swift"};
constexpr std::array<sv, 1> swift_files{"Package.swift"};
constexpr std::array<sv, 1> java_ext{"java"};
constexpr std::array<sv, 2> diff_ext{"diff", "patch"};

// Python's block comment is a pair of triple quotes.
constexpr std::optional<Pair> triple_quotes{Pair{"\"\"\"", "\"\"\""}};

constexpr LanguageSpec c_family(sv name, Names ext, Names files, Names alias, LanguageId id)
{
    return {name, ext, files, alias, brackets_quotes, c_like_triggers, slashes, c_block, id};
}

// Differs from c_family in the added backtick pair and in taking no file names, so a script
// language that needs some has to be written out as a full row.
constexpr LanguageSpec script(sv name, Names ext, Names alias, LanguageId id)
{
    return {name, ext, none, alias, script_quotes, c_like_triggers, slashes, c_block, id};
}

}  // namespace

// The rows stand in the order of the LanguageId values with PhpOnly left out, because spec() uses
// the value as an index; a row put in the wrong place gives the languages after it the wrong spec.
// Plain Text must stay first, as row 0 is also the answer for ids without a row.
const std::array<LanguageSpec, 24> LANGUAGES{{
    {"Plain Text", plain_ext, none, plain_alias, brackets, none, std::nullopt, std::nullopt, LanguageId::PlainText},
    c_family("Rust", rust_ext, none, rust_alias, LanguageId::Rust),
    c_family("Go", go_ext, go_files, go_alias, LanguageId::Go),
    {"Ruby", ruby_ext, ruby_files, ruby_alias, brackets_quotes, ruby_triggers, hash, Pair{"=begin", "=end"},
     LanguageId::Ruby},
    {"Zemlang", zemlang_ext, none, zemlang_alias, brackets_quotes, zemlang_triggers, hash, std::nullopt,
     LanguageId::Zemlang},
    {"Python", python_ext, none, python_alias, brackets_quotes, python_triggers, hash, triple_quotes,
     LanguageId::Python},
    {"PHP", php_ext, none, php_alias, brackets_quotes, php_triggers, slashes, c_block, LanguageId::Php},
    script("JavaScript", js_ext, js_alias, LanguageId::JavaScript),
    script("TypeScript", ts_ext, ts_alias, LanguageId::TypeScript),
    script("TSX", tsx_ext, tsx_ext, LanguageId::Tsx),
    {"Markdown", md_ext, md_files, md_alias, markup_marks, none, std::nullopt, html_block, LanguageId::Markdown},
    {"Markdown Inline", none, none, none, markup_marks, none, std::nullopt, std::nullopt, LanguageId::MarkdownInline},
    {"JSON", json_ext, json_files, json_alias, brackets, brace_square, slashes, c_block, LanguageId::Json},
    {"SQL", sql_ext, none, sql_ext, brackets_quotes, open_paren, "-- ", c_block, LanguageId::Sql},
    {"TOML", toml_ext, toml_files, toml_ext, brackets, brace_square, hash, std::nullopt, LanguageId::Toml},
    {"YAML", yaml_ext, none, yaml_alias, brackets, colon, hash, std::nullopt, LanguageId::Yaml},
    {"Shell", shell_ext, shell_files, shell_alias, brackets_quotes, shell_triggers, hash, std::nullopt,
     LanguageId::Bash},
    {"HTML", html_ext, none, html_alias, markup_tags, close_angle, std::nullopt, html_block, LanguageId::Html},
    {"CSS", css_ext, none, css_ext, brackets_quotes, open_brace, std::nullopt, c_block, LanguageId::Css},
    c_family("C", c_ext, none, c_alias, LanguageId::C),
    c_family("C++", cpp_ext, none, cpp_alias, LanguageId::Cpp),
    c_family("Swift", swift_ext, swift_files, swift_ext, LanguageId::Swift),
    c_family("Java", java_ext, none, java_ext, LanguageId::Java),
    {"Diff", diff_ext, none, diff_ext, brackets, none, std::nullopt, std::nullopt, LanguageId::Diff},
}};

namespace {

// Indexed by the id's value, so the order has to be that of the enum. PhpOnly has an entry here,
// though it has no row in LANGUAGES.
constexpr std::array<std::string_view, language_count + 1> variant_names{"PlainText",
                                                                         "Rust",
                                                                         "Go",
                                                                         "Ruby",
                                                                         "Zemlang",
                                                                         "Python",
                                                                         "Php",
                                                                         "PhpOnly",
                                                                         "JavaScript",
                                                                         "TypeScript",
                                                                         "Tsx",
                                                                         "Markdown",
                                                                         "MarkdownInline",
                                                                         "Json",
                                                                         "Sql",
                                                                         "Toml",
                                                                         "Yaml",
                                                                         "Bash",
                                                                         "Html",
                                                                         "Css",
                                                                         "C",
                                                                         "Cpp",
                                                                         "Swift",
                                                                         "Java",
                                                                         "Diff",
                                                                         "None"};

bool contains(Names names, std::string_view wanted)
{
    return std::find(names.begin(), names.end(), wanted) != names.end();
}

// Cuts at the first white space, comma or opening brace: "rust,ignore" gives rust, "js{1,3}" gives
// js, and a leading comma gives an empty view. It steps by whole code points, so the caller checks
// the UTF-8 first. The result points into `text`.
std::string_view first_word(std::string_view text)
{
    for (std::size_t at = 0; at < text.size();) {
        const auto decoded = decode_utf8(text, at);
        if (is_white_space(decoded.code_point) || decoded.code_point == ',' || decoded.code_point == '{')
            return text.substr(0, at);
        at += decoded.length;
    }
    return text;
}

// Copies the name, because native() refers into the temporary path that filename() returns. There
// is no name for an empty path, the root, "." and "..", or for bytes that are not valid UTF-8.
std::optional<std::string> file_name_of(const std::filesystem::path& path)
{
    // A trailing separator does not make a new component: "src/main.rs/" names main.rs.
    auto last = path.filename().native();
    if (last.empty() && path.has_relative_path())
        last = path.parent_path().filename().native();
    if (last.empty() || last == "." || last == ".." || !is_valid_utf8(last))
        return std::nullopt;
    return last;
}

std::optional<LanguageId> by_file_name(std::string_view name)
{
    for (const auto& row : LANGUAGES)
        if (contains(row.file_names, name))
            return row.id;
    return std::nullopt;
}

// Reached when no row lists the whole name and its last dot is absent, in front or at the end.
// Case counts: Makefile becomes Bash, makefile plain text.
LanguageId without_extension(std::string_view name)
{
    constexpr std::array<sv, 4> shell_names{"Makefile", "Justfile", "justfile", "Dockerfile"};
    return contains(shell_names, name) ? LanguageId::Bash : LanguageId::PlainText;
}

}  // namespace

std::string_view debug_name(LanguageId id)
{
    const auto value = static_cast<std::size_t>(id);
    return value < variant_names.size() ? variant_names[value] : "Unknown";
}

// PhpOnly and values from language_count upwards get the Plain Text row. Counting in the order of
// variant_names, Php is 6 and takes row 6, and JavaScript is 8 and takes row 7. Without the first
// test PhpOnly, which is 7, would land on the PHP row.
const LanguageSpec& spec(LanguageId id)
{
    const auto value = static_cast<std::size_t>(id);
    if (id == LanguageId::PhpOnly || value >= language_count)
        return LANGUAGES[0];
    // The rows skip PhpOnly, so the values after it sit one row earlier.
    return LANGUAGES[value < static_cast<std::size_t>(LanguageId::PhpOnly) ? value : value - 1];
}

// Built on the first call and kept in a static, so the span stays valid. The array is one shorter
// than LANGUAGES because exactly one row is left out: skipping a second would leave a null pointer
// at the end, and skipping none would write past it.
std::span<const LanguageSpec* const> picker_languages()
{
    static const auto rows = [] {
        std::array<const LanguageSpec*, LANGUAGES.size() - 1> list{};
        std::size_t next = 0;
        for (const auto& row : LANGUAGES)
            if (row.id != LanguageId::MarkdownInline)
                list[next++] = &row;
        return list;
    }();
    return rows;
}

LanguageId language_for_path(const std::filesystem::path& path)
{
    const auto name = file_name_of(path);
    if (!name)
        return LanguageId::PlainText;
    // Whole names go first, since the extension may say nothing: Cargo.lock is TOML by name, while
    // lock is in no extension list.
    if (const auto exact = by_file_name(*name))
        return *exact;
    const auto dot = name->rfind('.');
    // A dot in front or at the end starts no extension, so .gitignore and "notes." are handled by
    // name. Only the last dot counts: app.test.TS is looked up as ts.
    if (dot == std::string::npos || dot == 0 || dot + 1 == name->size())
        return without_extension(*name);
    const auto extension = ascii_lower(std::string_view(*name).substr(dot + 1));
    for (const auto& row : LANGUAGES)
        if (contains(row.extensions, extension))
            return row.id;
    return LanguageId::PlainText;
}

// Plain text and an unknown name are different answers: "text" gives PlainText, an unlisted word
// no value. Only aliases are searched, so Markdown Inline, which has none, cannot be found by
// name.
std::optional<LanguageId> language_for_name(std::string_view info)
{
    if (!is_valid_utf8(info))
        return std::nullopt;
    // Trimming comes first, as a leading space would end the first word at once. "  Rust,ignore"
    // is cut to Rust and then lowered to rust, an alias of the Rust row.
    const auto word = first_word(trim_white_space(info));
    if (word.empty())
        return std::nullopt;
    const auto alias = ascii_lower(word);
    for (const auto& row : LANGUAGES)
        if (contains(row.aliases, alias))
            return row.id;
    return std::nullopt;
}

namespace {

struct Rename {
    std::string_view from;
    std::string_view to;
};

// Applied before fixed_renames. None of these targets is a key there, so a capture renamed here
// keeps its new name; a target that matched a key would be renamed a second time.
constexpr std::array<Rename, 5> sql_renames{{
    {"field", "property"},
    {"float", "number"},
    {"parameter", "variable.parameter"},
    {"conditional", "keyword.conditional"},
    {"storageclass", "keyword.storage"},
}};

// Names are matched whole, so tag.error becomes tag while a longer name starting with it is left
// alone. No target is itself a key, so one pass is enough.
constexpr std::array<Rename, 23> fixed_renames{{
    {"escape", "string.escape"},
    {"delimiter", "punctuation.delimiter"},
    {"string.regexp", "string.regex"},
    {"string.special.regex", "string.regex"},
    {"string.special.key", "property"},
    {"variable.member", "property"},
    {"character.special", "string.special"},
    {"comment.documentation", "comment.doc"},
    {"variable.builtin", "variable.special"},
    {"function.special", "function"},
    {"constant.macro", "constant"},
    {"tag.error", "tag"},
    {"text.title", "title"},
    {"text.uri", "link_uri"},
    {"text.reference", "link_text"},
    {"text.emphasis", "emphasis"},
    {"text.strong", "emphasis.strong"},
    {"charset", "keyword"},
    {"import", "keyword"},
    {"keyframes", "keyword"},
    {"media", "keyword"},
    {"namespace", "keyword"},
    {"supports", "keyword"},
}};

template <std::size_t N>
std::optional<std::string_view> renamed(const std::array<Rename, N>& renames, std::string_view name)
{
    for (const auto& rename : renames)
        if (rename.from == name)
            return rename.to;
    return std::nullopt;
}

}  // namespace

// A name that no table renames is returned as the caller's own view and is valid only as long as
// the caller's string; a renamed one points to a literal.
std::optional<std::string_view> theme_key_for_capture(LanguageId language, std::string_view name)
{
    constexpr std::array<sv, 4> unpainted{"none", "spell", "nospell", "conceal"};
    // The four listed names must match whole, the other two as prefixes: local.scope gets no key,
    // while a longer name starting with spell still does.
    if (contains(unpainted, name) || name.starts_with("injection") || name.starts_with("local"))
        return std::nullopt;
    // Only SQL turns float into number; for other languages float is returned as it is.
    if (language == LanguageId::Sql)
        if (const auto sql = renamed(sql_renames, name))
            name = *sql;
    if (const auto fixed = renamed(fixed_renames, name))
        return fixed;
    return name;
}

}  // namespace orv::syntax
