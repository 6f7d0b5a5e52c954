/*
 * Checks the compiled highlight queries of the supported languages: that they build against their
 * Tree-sitter languages, paint a small sample as expected, and are joined from the published texts
 * in the right order. compile gives the Grammar for an id, orv::test::highlight paints a text with
 * it, and key_at reads the key at one place. Further tests hold the sizes of the embedded texts,
 * the precedence of the SQL patterns added in front, and the messages for queries that do not
 * compile.
 */
#include "syntax/grammar.h"

#include <gtest/gtest.h>

#include "highlight_support.h"
#include "syntax/published_queries.h"

namespace syntax = orv::syntax;
using syntax::LanguageId;
using syntax::PublishedQuery;

namespace {

// key_at looks only at the first byte of the needle's first occurrence, so the needle must not
// turn up earlier in the text than the place meant.
struct Sample {
    LanguageId language;
    std::string_view text;
    std::string_view needle;
    std::string_view key;
};

// One sample per language with a grammar: its combined query must compile against its
// grammar, and painting a small text must give the expected key at one place.
constexpr Sample samples[] = {
    {LanguageId::Rust, "fn main() { let x = 1; }", "fn", "keyword"},
    {LanguageId::Go, "package main\nfunc f() {}\n", "func", "keyword"},
    {LanguageId::Ruby, "def f\n  1\nend\n", "def", "keyword"},
    {LanguageId::Python, "def f():\n    return 1\n", "return", "keyword"},
    {LanguageId::Php, "<?php echo 1; ?>", "echo", "keyword"},
    {LanguageId::PhpOnly, "echo 1;", "echo", "keyword"},
    {LanguageId::JavaScript, "const x = 1;", "const", "keyword"},
    {LanguageId::TypeScript, "let x: number = 1;", "number", "type.builtin"},
    {LanguageId::Tsx, "const a = <div/>;", "div", "tag"},
    {LanguageId::Markdown, "# Title\n", "#", "punctuation.special"},
    {LanguageId::MarkdownInline, "a **bold** b", "bold", "emphasis.strong"},
    {LanguageId::Json, "{\"a\": 1}", "\"a\"", "property"},
    {LanguageId::Sql, "SELECT 1, TRUE, count(x) FROM t;", "count", "function.call"},
    {LanguageId::Toml, "a = 1\n", "1", "number"},
    {LanguageId::Yaml, "a: 1\n", "1", "number"},
    {LanguageId::Bash, "echo hi # note\n", "# note", "comment"},
    {LanguageId::Html, "<div></div>", "div", "tag"},
    {LanguageId::Css, "a { color: red; }", "color", "property"},
    {LanguageId::C, "int main(void) { return 0; }", "return", "keyword"},
    {LanguageId::Cpp, "class A {};", "class", "keyword"},
    {LanguageId::Swift, "let x = 1", "let", "keyword"},
    {LanguageId::Java, "class A {}", "class", "keyword"},
    {LanguageId::Zemlang, "def run\nend\n", "def", "keyword"},
};

}  // namespace

TEST(Grammar, EveryLanguageCompilesAndPaints)
{
    // Counts the languages that have a sample, to be compared with the size of the sample table at
    // the end. The search takes the first sample of a language, so a second one for the same
    // language would make the table longer than the count.
    std::size_t with_grammar = 0;
    for (std::size_t value = 0; value < syntax::language_count; ++value) {
        const auto id = static_cast<LanguageId>(value);
        const auto grammar = syntax::compile(id);
        const auto sample =
            std::find_if(std::begin(samples), std::end(samples), [id](const Sample& s) { return s.language == id; });
        if (sample == std::end(samples)) {
            EXPECT_FALSE(grammar) << syntax::debug_name(id) << " has a grammar but no sample";
            continue;
        }
        ++with_grammar;
        ASSERT_TRUE(grammar) << syntax::debug_name(id);
        EXPECT_EQ(grammar->id, id);
        EXPECT_EQ(grammar->zemlang, id == LanguageId::Zemlang);
        // A parser refuses a language whose ABI version its Tree-sitter library does not support;
        // highlight would then give no spans, and the cause would be hard to see from the missing
        // key alone.
        const auto abi = ts_language_abi_version(grammar->language);
        EXPECT_GE(abi, 13u) << syntax::debug_name(id);
        EXPECT_LE(abi, 15u) << syntax::debug_name(id);
        // Keys are looked up by the capture index of the query, so the list needs an entry for
        // each capture, even one that paints nothing.
        EXPECT_EQ(grammar->capture_keys.size(), ts_query_capture_count(grammar->query.get()));
        const auto spans = orv::test::highlight(*grammar, sample->text);
        EXPECT_EQ(orv::test::key_at(spans, sample->text, sample->needle), sample->key)
            << syntax::debug_name(id) << ": " << orv::test::describe(spans, sample->text);
    }
    EXPECT_EQ(with_grammar, std::size(samples));
}

TEST(Grammar, LanguagesWithoutGrammar)
{
    for (const auto id : {LanguageId::PlainText, LanguageId::Diff}) {
        EXPECT_FALSE(syntax::compile(id)) << syntax::debug_name(id);
        EXPECT_FALSE(syntax::highlight_query_text(id)) << syntax::debug_name(id);
    }
    EXPECT_FALSE(syntax::compile(static_cast<LanguageId>(25)));
}

TEST(Grammar, CombinedQueryTexts)
{
    // Order matters in the joined text: outside Zemlang, when two patterns capture the same node,
    // the earlier one wins. So the text of the more specific language stands before the one it
    // builds on, as C++ before C. Returning std::string lets the parts be joined with +.
    const auto q = [](PublishedQuery query) { return std::string(syntax::published_query(query)); };
    const auto js = q(PublishedQuery::Jsx) + "\n" + q(PublishedQuery::JavaScript);
    EXPECT_EQ(syntax::highlight_query_text(LanguageId::JavaScript), js);
    EXPECT_EQ(syntax::highlight_query_text(LanguageId::TypeScript),
              q(PublishedQuery::TypeScript) + "\n" + q(PublishedQuery::JavaScript));
    EXPECT_EQ(syntax::highlight_query_text(LanguageId::Tsx),
              q(PublishedQuery::TypeScript) + "\n" + q(PublishedQuery::Jsx) + "\n" + q(PublishedQuery::JavaScript));
    EXPECT_EQ(syntax::highlight_query_text(LanguageId::Cpp), q(PublishedQuery::Cpp) + "\n" + q(PublishedQuery::C));
    EXPECT_EQ(syntax::highlight_query_text(LanguageId::PhpOnly), q(PublishedQuery::Php));
    EXPECT_EQ(syntax::highlight_query_text(LanguageId::Php), q(PublishedQuery::Php));
    const auto sql = syntax::highlight_query_text(LanguageId::Sql);
    ASSERT_TRUE(sql);
    EXPECT_TRUE(sql->ends_with(q(PublishedQuery::Sql)));
    EXPECT_TRUE(sql->starts_with(";"));
    // Both PHP variants share one query text but parse with different languages: the PhpOnly
    // sample has no opening tag, which the Php sample starts with. compile must pair the text with
    // the language of its own id.
    EXPECT_NE(syntax::tree_sitter_language(LanguageId::PhpOnly), syntax::tree_sitter_language(LanguageId::Php));
    EXPECT_EQ(syntax::compile(LanguageId::PhpOnly)->language, syntax::tree_sitter_language(LanguageId::PhpOnly));
}

// The embedded texts are the published files, byte for byte; their sizes pin the versions.
TEST(Grammar, PublishedQuerySizes)
{
    const struct {
        PublishedQuery query;
        std::size_t bytes;
    } cases[] = {
        {PublishedQuery::Rust, 3527},       {PublishedQuery::Go, 1421},
        {PublishedQuery::Ruby, 2377},       {PublishedQuery::Python, 1957},
        {PublishedQuery::Php, 3207},        {PublishedQuery::Jsx, 437},
        {PublishedQuery::JavaScript, 2739}, {PublishedQuery::TypeScript, 515},
        {PublishedQuery::Markdown, 806},    {PublishedQuery::MarkdownInline, 658},
        {PublishedQuery::Json, 172},        {PublishedQuery::Sql, 7775},
        {PublishedQuery::Toml, 501},        {PublishedQuery::Yaml, 962},
        {PublishedQuery::Bash, 577},        {PublishedQuery::Html, 197},
        {PublishedQuery::Css, 1144},        {PublishedQuery::C, 1432},
        {PublishedQuery::Cpp, 939},         {PublishedQuery::Swift, 4929},
        {PublishedQuery::Java, 2064},       {PublishedQuery::Zemlang, 9184},
    };
    // A published query added without a size here fails at this line. A changed text needs its
    // byte count changed in the table.
    ASSERT_EQ(std::size(cases), syntax::published_query_count);
    for (const auto& c : cases)
        EXPECT_EQ(syntax::published_query(c.query).size(), c.bytes) << static_cast<int>(c.query);
}

TEST(Grammar, SqlOwnPatternsWinOverPublishedOnes)
{
    // Orv's own patterns stand ahead of the published ones in the joined text, so on the same node
    // they have the smaller order and their key wins.
    const auto grammar = syntax::compile(LanguageId::Sql);
    ASSERT_TRUE(grammar);
    constexpr std::string_view text = "SELECT -1.5, .5, TRUE, NULL, 'x', count(x) FROM t;";
    const auto spans = orv::test::highlight(*grammar, text);
    const auto context = orv::test::describe(spans, text);
    // The grammar reads the sign as an operator; the published query's Lua-style number
    // patterns match nothing under PCRE2, so these spans come from Orv's own pattern.
    EXPECT_EQ(orv::test::key_at(spans, text, "1.5"), "number") << context;
    EXPECT_EQ(orv::test::key_at(spans, text, ".5"), "number") << context;
    EXPECT_EQ(orv::test::key_at(spans, text, "TRUE"), "constant.builtin") << context;
    EXPECT_EQ(orv::test::key_at(spans, text, "NULL"), "constant.builtin") << context;
    EXPECT_EQ(orv::test::key_at(spans, text, "'x'"), "string") << context;
    EXPECT_EQ(orv::test::key_at(spans, text, "count"), "function.call") << context;
}

TEST(Grammar, QueryErrorsNameTheProblem)
{
    const auto* rust = syntax::tree_sitter_language(LanguageId::Rust);
    const struct {
        std::string_view query;
        std::string_view message;
    } cases[] = {
        {"(function_item\n  (no_such_node) @x)", "invalid node type \"no_such_node\" at line 2, column 4"},
        {"(function_item name: @x", "invalid syntax at line 1"},
        {"(function_item nope: (identifier) @x)", "invalid field name \"nope\""},
        {"((identifier) @x (#eq? @y \"a\"))", "invalid capture name \"y\""},
        {"((identifier) @x (#eq? @x))", "wrong number of arguments to #eq? predicate: expected 2, got 1"},
        {"((identifier) @x (#match? @x \"(\"))", "invalid regular expression \"(\""},
    };
    for (const auto& c : cases) {
        const auto grammar = syntax::compile_query(LanguageId::Rust, rust, c.query);
        // Predicates are checked while compiling: a wrong argument count or a bad regular
        // expression fails here, not at the first match.
        ASSERT_FALSE(grammar) << c.query;
        EXPECT_NE(grammar.error().message.find(c.message), std::string::npos) << grammar.error().message;
    }
}
