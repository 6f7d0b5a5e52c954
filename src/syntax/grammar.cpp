/*
 * Builds the grammar of one language: picks its parser and query text, compiles the query, parses
 * the text predicates and maps each capture to a theme key. The order in which query texts are
 * joined is part of the behaviour, since the earlier of two captures on the same range wins,
 * Zemlang excepted. compile_query reports failures to its caller as text, while the compile
 * functions log them and return nothing. A language without a parser or a query gives nothing and
 * logs nothing.
 */
#include "syntax/grammar.h"

#include <algorithm>
#include <cctype>

#include "base/log.h"
#include "syntax/published_queries.h"

extern "C" {
// C linkage makes these names match the symbols that the generated parsers export.
const TSLanguage* tree_sitter_rust();
const TSLanguage* tree_sitter_go();
const TSLanguage* tree_sitter_ruby();
const TSLanguage* tree_sitter_python();
const TSLanguage* tree_sitter_php();
const TSLanguage* tree_sitter_php_only();
const TSLanguage* tree_sitter_javascript();
const TSLanguage* tree_sitter_typescript();
const TSLanguage* tree_sitter_tsx();
const TSLanguage* tree_sitter_markdown();
const TSLanguage* tree_sitter_markdown_inline();
const TSLanguage* tree_sitter_json();
const TSLanguage* tree_sitter_sql();
const TSLanguage* tree_sitter_toml();
const TSLanguage* tree_sitter_yaml();
const TSLanguage* tree_sitter_bash();
const TSLanguage* tree_sitter_html();
const TSLanguage* tree_sitter_css();
const TSLanguage* tree_sitter_c();
const TSLanguage* tree_sitter_cpp();
const TSLanguage* tree_sitter_swift();
const TSLanguage* tree_sitter_java();
const TSLanguage* tree_sitter_zemlang();
}

namespace orv::syntax {

namespace {

// Orv's own SQL patterns, placed before the published ones. The first capture of identical
// ranges wins, so these refine the published query's generic string and object captures.
constexpr std::string_view sql_prefix =
    ";; Orv's own SQL captures, ahead of the published query so that they win on the\n"
    ";; nodes both capture: numeric and constant literals, and the names of called\n"
    ";; functions. Predicates use PCRE2 syntax, not Lua patterns.\n"
    "((literal) @number\n"
    "  (#match? @number \"^[-+]?[[:space:]]*([0-9]|[.][0-9])\"))\n"
    "(literal [(keyword_true) (keyword_false) (keyword_null)]) @constant.builtin\n"
    "(invocation (object_reference name: (identifier) @function.call))\n";

// The separator is added only once there is text before it, so empty leading parts leave no stray
// separator: {"", "a"} gives "a".
std::string joined(std::initializer_list<std::string_view> parts, std::string_view separator)
{
    std::string text;
    for (const auto part : parts) {
        if (!text.empty())
            text += separator;
        text += part;
    }
    return text;
}

std::string published(PublishedQuery query) { return std::string(published_query(query)); }

std::string query_error_text(TSQueryError error, std::string_view text, std::uint32_t offset)
{
    std::size_t row = 0;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < offset && i < text.size(); ++i)
        if (text[i] == '\n') {
            ++row;
            line_start = i + 1;
        }
    // The offending word runs from the offset over letters, digits, underscores, dots and hyphens.
    // It is empty when the offset is at or past the end of the text.
    std::size_t token_end = offset;
    while (token_end < text.size() && (std::isalnum(static_cast<unsigned char>(text[token_end])) ||
                                       text[token_end] == '_' || text[token_end] == '.' || text[token_end] == '-'))
        ++token_end;
    // substr throws when its start lies past the end, hence the clamp.
    const auto token = std::string(text.substr(std::min<std::size_t>(offset, text.size()), token_end - offset));
    const auto where = " at line " + std::to_string(row + 1) + ", column " + std::to_string(offset - line_start + 1);
    switch (error) {
    case TSQueryErrorSyntax:
        return "invalid syntax" + where;
    case TSQueryErrorNodeType:
        return "invalid node type \"" + token + "\"" + where;
    case TSQueryErrorField:
        return "invalid field name \"" + token + "\"" + where;
    case TSQueryErrorCapture:
        return "invalid capture name \"" + token + "\"" + where;
    case TSQueryErrorStructure:
        return "impossible pattern" + where;
    case TSQueryErrorLanguage:
        return "the grammar's language version is not supported";
    case TSQueryErrorNone:
        break;
    }
    return "unknown query error" + where;
}

// The result is indexed by capture id, so a capture without a theme key still takes a slot;
// leaving it out would shift the keys of all later captures. The names are views into the query,
// which must therefore stay alive as long as the keys.
std::vector<std::optional<std::string_view>> capture_keys_of(LanguageId id, const TSQuery& query)
{
    const auto count = ts_query_capture_count(&query);
    std::vector<std::optional<std::string_view>> keys;
    keys.reserve(count);
    for (std::uint32_t index = 0; index < count; ++index) {
        std::uint32_t length = 0;
        const char* name = ts_query_capture_name_for_id(&query, index, &length);
        keys.push_back(theme_key_for_capture(id, std::string_view(name, length)));
    }
    return keys;
}

}  // namespace

// The switch has no default, so a compiler that checks enum switches can point out a language
// added without a case here. The return after it covers values outside the enum.
const TSLanguage* tree_sitter_language(LanguageId id)
{
    switch (id) {
    case LanguageId::Rust:
        return tree_sitter_rust();
    case LanguageId::Go:
        return tree_sitter_go();
    case LanguageId::Ruby:
        return tree_sitter_ruby();
    case LanguageId::Python:
        return tree_sitter_python();
    case LanguageId::Php:
        return tree_sitter_php();
    case LanguageId::PhpOnly:
        return tree_sitter_php_only();
    case LanguageId::JavaScript:
        return tree_sitter_javascript();
    case LanguageId::TypeScript:
        return tree_sitter_typescript();
    case LanguageId::Tsx:
        return tree_sitter_tsx();
    case LanguageId::Markdown:
        return tree_sitter_markdown();
    case LanguageId::MarkdownInline:
        return tree_sitter_markdown_inline();
    case LanguageId::Json:
        return tree_sitter_json();
    case LanguageId::Sql:
        return tree_sitter_sql();
    case LanguageId::Toml:
        return tree_sitter_toml();
    case LanguageId::Yaml:
        return tree_sitter_yaml();
    case LanguageId::Bash:
        return tree_sitter_bash();
    case LanguageId::Html:
        return tree_sitter_html();
    case LanguageId::Css:
        return tree_sitter_css();
    case LanguageId::C:
        return tree_sitter_c();
    case LanguageId::Cpp:
        return tree_sitter_cpp();
    case LanguageId::Swift:
        return tree_sitter_swift();
    case LanguageId::Java:
        return tree_sitter_java();
    case LanguageId::Zemlang:
        return tree_sitter_zemlang();
    // Plain Text and Diff never have a grammar.
    case LanguageId::PlainText:
    case LanguageId::Diff:
        return nullptr;
    }
    return nullptr;
}

// Where several texts are joined, the more specific one comes first so that it wins over the more
// general one on identical ranges. A new language needs a case here as well as in
// tree_sitter_language, because compile gives nothing when either is missing.
std::optional<std::string> highlight_query_text(LanguageId id)
{
    using Q = PublishedQuery;
    const auto javascript = joined({published_query(Q::Jsx), published_query(Q::JavaScript)}, "\n");
    const auto typescript = published_query(Q::TypeScript);
    switch (id) {
    case LanguageId::Rust:
        return published(Q::Rust);
    case LanguageId::Go:
        return published(Q::Go);
    case LanguageId::Ruby:
        return published(Q::Ruby);
    case LanguageId::Python:
        return published(Q::Python);
    // Both PHP variants share one text, but it is compiled separately against each variant's own
    // parser.
    case LanguageId::Php:
    case LanguageId::PhpOnly:
        return published(Q::Php);
    case LanguageId::JavaScript:
        return javascript;
    case LanguageId::TypeScript:
        // TypeScript's own patterns precede the JavaScript ones they refine. The JSX patterns are
        // added for Tsx only.
        return joined({typescript, published_query(Q::JavaScript)}, "\n");
    case LanguageId::Tsx:
        return joined({typescript, published_query(Q::Jsx), published_query(Q::JavaScript)}, "\n");
    case LanguageId::Markdown:
        return published(Q::Markdown);
    case LanguageId::MarkdownInline:
        return published(Q::MarkdownInline);
    case LanguageId::Json:
        return published(Q::Json);
    case LanguageId::Sql:
        // The prefix ends in a newline, so no separator is needed before the published text.
        return std::string(sql_prefix) + published(Q::Sql);
    case LanguageId::Toml:
        return published(Q::Toml);
    case LanguageId::Yaml:
        return published(Q::Yaml);
    case LanguageId::Bash:
        return published(Q::Bash);
    case LanguageId::Html:
        return published(Q::Html);
    case LanguageId::Css:
        return published(Q::Css);
    case LanguageId::C:
        return published(Q::C);
    // The C++ patterns come first and so win over the C patterns on nodes that both capture.
    case LanguageId::Cpp:
        return joined({published_query(Q::Cpp), published_query(Q::C)}, "\n");
    case LanguageId::Swift:
        return published(Q::Swift);
    case LanguageId::Java:
        return published(Q::Java);
    case LanguageId::Zemlang:
        return published(Q::Zemlang);
    case LanguageId::PlainText:
    case LanguageId::Diff:
        return std::nullopt;
    }
    return std::nullopt;
}

// Stops at the first problem, either in the query itself or in its predicates. Since the query is
// held by a QueryPtr, each early return frees it.
Result<Grammar> compile_query(LanguageId id, const TSLanguage* language, std::string_view query_text)
{
    std::uint32_t error_offset = 0;
    TSQueryError error = TSQueryErrorNone;
    QueryPtr query{ts_query_new(language, query_text.data(), static_cast<std::uint32_t>(query_text.size()),
                                &error_offset, &error)};
    if (!query)
        return fail(query_error_text(error, query_text, error_offset));
    auto predicates = TextPredicates::parse(*query);
    if (!predicates)
        return fail(predicates.error().message);
    Grammar grammar;
    grammar.id = id;
    // The keys are read before the query is moved into the grammar. Moving the pointer does not
    // move the query object, so views into its capture names stay valid.
    grammar.capture_keys = capture_keys_of(id, *query);
    grammar.query = std::move(query);
    grammar.predicates = std::move(*predicates);
    grammar.language = language;
    // collect_captures reads this flag to invert the capture order.
    grammar.zemlang = id == LanguageId::Zemlang;
    return grammar;
}

// Looks up the parser and the query text, then leaves the work to the overload that takes both. A
// missing one means the language has no highlighting, which is not an error.
std::optional<Grammar> compile(LanguageId id)
{
    const TSLanguage* language = tree_sitter_language(id);
    const auto query_text = highlight_query_text(id);
    if (!language || !query_text)
        return std::nullopt;
    return compile(id, language, *query_text);
}

std::optional<Grammar> compile(LanguageId id, const TSLanguage* language, std::string_view query_text)
{
    auto grammar = compile_query(id, language, query_text);
    if (!grammar) {
        log::target("orv::syntax")
            .error("failed to compile highlight query for {}: {}", debug_name(id), grammar.error().message);
        ts_language_delete(language);
        return std::nullopt;
    }
    // A Grammar owns its query through a unique_ptr and cannot be copied, so it has to be moved
    // out of the result.
    return std::move(*grammar);
}

}  // namespace orv::syntax
