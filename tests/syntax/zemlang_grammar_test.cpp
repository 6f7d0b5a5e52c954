// The Zemlang grammar: its language record, a corpus of every node shape with the tree each one
// must give (kept in a data file), and its highlight query.
#include <algorithm>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <tree_sitter/api.h>

#include "highlight_support.h"
#include "syntax/grammar.h"
#include "syntax/language.h"

// Checks the Zemlang parser and its highlight query through the tree-sitter C API and the
// project's own syntax functions. The grammar tests read the language's tables directly, or turn
// source text into a printed tree with tree_text and compare that string with an expected one. The
// expected trees come from two places: corpus loads pairs of samples from a JSON file, and a short
// table in the code holds snippets where spacing changes the meaning. The last two tests go
// through orv::syntax::compile instead, first looking at the query's text and capture names, then
// at the theme key a given piece of source receives. The tests share no state, so they can run in
// any order.
extern "C" const TSLanguage* tree_sitter_zemlang();

namespace {

using orv::syntax::LanguageId;

// Both views point at string literals in the test's table, so nothing here owns text. The tree is
// written exactly as ts_node_string prints it, with single spaces and field names such as
// "condition: " in front of the child they label.
struct Case {
    std::string_view source;
    std::string_view tree;
};

// The corpus is kept in the data file the visible test run carries as one of its manifests:
// each sample with the tree it must give, then its twin with comments after its lines.
struct Sample {
    std::string name;
    std::string source;
    // Empty for a commented twin, whose expected tree is derived from the plain sample before it.
    std::string tree;
};

// Reads the samples in file order, which CorpusOfNodeShapes depends on because it pairs neighbours
// by index. A file that cannot be parsed, or an entry without a name or source, throws, and
// GoogleTest reports that as a failure of the calling test.
std::vector<Sample> corpus()
{
    std::ifstream file(ORV_ZEMLANG_CORPUS);
    const auto json = nlohmann::json::parse(file);
    std::vector<Sample> out;
    // The name and source are required, so at() throws without them. The tree is optional: value()
    // gives an empty string when the key is absent, and the corpus test later checks that twins
    // have exactly that.
    for (const auto& sample : json.at("highlights"))
        out.push_back({sample.at("name"), sample.at("source"), sample.value("tree", "")});
    return out;
}

// Takes the tree by value and edits its own copy. The search text includes the space before the
// node, so "(program (identifier) (comment))" becomes "(program (identifier))" with no stray gap
// that would upset a string comparison. A block_comment node does not match and stays in the tree.
std::string without_comments(std::string tree)
{
    for (auto found = tree.find(" (comment)"); found != std::string::npos; found = tree.find(" (comment)"))
        tree.erase(found, std::string_view(" (comment)").size());
    return tree;
}

// Parses the source from scratch with a new parser and returns the root node in S-expression form.
// That form shows named nodes and field names but not plain tokens or source text, so two snippets
// with different operators can give the same string: "9 // 2" prints as a binary with two
// integers, without its operator.
std::string tree_text(std::string_view source)
{
    const std::unique_ptr<TSParser, orv::test::ParserDeleter> parser{ts_parser_new()};
    // The language has to be set before parsing. The call returns false if the library does not
    // accept the language's ABI version, which would otherwise show up only as a missing tree.
    EXPECT_TRUE(ts_parser_set_language(parser.get(), tree_sitter_zemlang()));
    // The null argument means there is no earlier tree to reuse, so this is a full parse. The
    // length is passed explicitly because a string_view need not end in a null byte.
    const orv::test::TreePtr tree{
        ts_parser_parse_string(parser.get(), nullptr, source.data(), static_cast<std::uint32_t>(source.size()))};
    // ts_node_string allocates the text with malloc and hands it to the caller, hence free as the
    // deleter. It also returns the string built from the whole root node, so the tree must still
    // be alive at this point.
    const std::unique_ptr<char, decltype(&free)> text{ts_node_string(ts_tree_root_node(tree.get())), &free};
    // The return value is a std::string copied from the buffer before the unique_ptr releases it.
    return text.get();
}

}  // namespace

TEST(ZemlangGrammar, LanguageRecord)
{
    const TSLanguage* language = tree_sitter_zemlang();
    // The ABI version goes with the name check below it, since the language name is part of the
    // metadata that arrived with ABI 15.
    EXPECT_EQ(ts_language_abi_version(language), 15u);
    EXPECT_STREQ(ts_language_name(language), "zemlang");
    // The order matters as well as the names, because the position in this list gives the field
    // id. A new field has to go in its alphabetical place, which moves the ids of the fields after
    // it.
    const std::vector<std::string_view> fields{"arguments", "binding",  "body",      "condition", "function", "handler",
                                               "iterable",  "key",      "keyword",   "left",      "member",   "method",
                                               "module",    "name",     "receiver",  "right",     "subject",  "target",
                                               "value",     "variable", "visibility"};
    // An assertion rather than an expectation, since the loop must not ask for ids beyond the
    // table: the library returns null for those. Field id 0 means "no field", so index 0,
    // "arguments", is compared with id 1 and index 20, "visibility", with id 21.
    ASSERT_EQ(ts_language_field_count(language), fields.size());
    for (std::size_t i = 0; i < fields.size(); ++i)
        EXPECT_EQ(ts_language_field_name_for_id(language, static_cast<TSFieldId>(i + 1)), fields[i]);
}

TEST(ZemlangGrammar, NodeKindsKeywordsAndAliases)
{
    const TSLanguage* language = tree_sitter_zemlang();
    // Looks a name up in the symbol table. The named flag separates a node kind from a token with
    // the same spelling: "class" must exist both as a named node and as a plain keyword, and the
    // two loops below ask for each separately.
    const auto has = [language](std::string_view name, bool named) {
        // Symbol 0 is the end-of-input symbol, and the library also returns it when nothing
        // matches, so a result other than 0 means the name was found.
        return ts_language_symbol_for_name(language, name.data(), static_cast<std::uint32_t>(name.size()), named) != 0;
    };
    for (const std::string_view kind : {"program",
                                        "class",
                                        "class_body",
                                        "module",
                                        "module_body",
                                        "enum",
                                        "enum_member",
                                        "type_alias",
                                        "method",
                                        "export_method",
                                        "self_method_name",
                                        "setter_name",
                                        "operator_name",
                                        "method_name",
                                        "alias",
                                        "alias_method",
                                        "property_declaration",
                                        "getter_declaration",
                                        "setter_declaration",
                                        "accessor_name",
                                        "visibility_directive",
                                        "class_variable_assignment",
                                        "require",
                                        "directive_comment",
                                        "parameters",
                                        "bare_parameters",
                                        "typed_parameter",
                                        "ivar_parameter",
                                        "splat_parameter",
                                        "double_splat_parameter",
                                        "block_parameter",
                                        "keyword_separator",
                                        "block_type",
                                        "return_type",
                                        "type_annotation",
                                        "type_name",
                                        "type_arguments",
                                        "qualified_type_name",
                                        "type_shape",
                                        "type_shape_field",
                                        "type_tuple",
                                        "type_literal",
                                        "assignment",
                                        "compound_assignment",
                                        "typed_assignment",
                                        "destructuring_assignment",
                                        "destructured_target",
                                        "splat_target",
                                        "parenthesized_target",
                                        "return",
                                        "break",
                                        "next",
                                        "raise",
                                        "yield",
                                        "if",
                                        "elsif",
                                        "else",
                                        "case",
                                        "when",
                                        "while",
                                        "for",
                                        "begin",
                                        "rescue",
                                        "ensure",
                                        "modifier",
                                        "rescue_modifier",
                                        "binary",
                                        "unary",
                                        "ternary",
                                        "beginless_range",
                                        "endless_range",
                                        "scope_resolution",
                                        "scoped_constant",
                                        "member_access",
                                        "subscript",
                                        "call",
                                        "computed_call",
                                        "command_call",
                                        "command_arguments",
                                        "argument_list",
                                        "keyword_argument",
                                        "splat_argument",
                                        "double_splat_argument",
                                        "block",
                                        "block_parameters",
                                        "destructured_parameter",
                                        "parenthesized",
                                        "array",
                                        "hash",
                                        "hash_entry",
                                        "string",
                                        "interpolation",
                                        "symbol",
                                        "nil",
                                        "self",
                                        "identifier",
                                        "constant",
                                        "integer",
                                        "float",
                                        "string_content",
                                        "escape_sequence",
                                        "quoted_symbol",
                                        "instance_variable",
                                        "class_variable",
                                        "true",
                                        "false",
                                        "retry",
                                        "comment",
                                        "regex",
                                        "block_comment"})
        EXPECT_TRUE(has(kind, true)) << kind;
    // Some of these, such as "module", "public", "alias" and "rescue", are recognised by the
    // external scanner, but they still need their entry as unnamed tokens under the written word,
    // so that queries can match them by that text.
    for (const std::string_view keyword :
         {"def",          "end",      "private", "self",   "export", "type",   "nil",    "class",     "enum",
          "alias_method", "property", "getter",  "setter", "return", "break",  "next",   "raise",     "yield",
          "require",      "as",       "if",      "then",   "elsif",  "else",   "case",   "when",      "while",
          "for",          "in",       "begin",   "rescue", "ensure", "module", "public", "protected", "alias"})
        EXPECT_TRUE(has(keyword, false)) << keyword;
    // The words the grammar leaves to ordinary names.
    for (const std::string_view word : {"unless", "until", "do", "and"})
        EXPECT_FALSE(has(word, false)) << word;
}

TEST(ZemlangGrammar, CorpusOfNodeShapes)
{
    const auto samples = corpus();
    // The 118 entries are 59 pairs. Stopping here on a wrong count keeps a missing or added sample
    // from shifting the pairs and failing later comparisons for an unrelated reason. Samples are
    // added two at a time, and this number rises with them.
    ASSERT_EQ(samples.size(), 118u);
    const std::string_view twin = " + trailing comments";
    for (std::size_t at = 0; at < samples.size(); ++at) {
        const auto& sample = samples[at];
        const auto tree = tree_text(sample.source);
        // The printed tree holds node kinds and not source text, so "ERROR" can only come from a
        // part the parser could not fit in, and "MISSING" from a token it inserted to recover. A
        // word in the sample itself cannot set these off.
        EXPECT_EQ(tree.find("ERROR"), std::string::npos) << sample.name << "\n" << tree;
        EXPECT_EQ(tree.find("MISSING"), std::string::npos) << sample.name << "\n" << tree;
        // Even positions hold the plain samples and are compared with their stored tree. Odd
        // positions hold the twins, so at - 1 below is at least 0 and refers to the plain sample
        // of the same pair.
        if (at % 2 == 0) {
            EXPECT_EQ(tree, sample.tree) << sample.name;
            continue;
        }
        // A comment after a line changes nothing but the comment nodes it adds.
        const auto& plain = samples[at - 1];
        // Confirms that the two neighbours really belong together before their trees are compared.
        EXPECT_EQ(sample.name, plain.name + std::string(twin));
        EXPECT_TRUE(sample.tree.empty()) << sample.name;
        // The plain tree is stripped too, because a plain sample may contain comments of its own.
        // Without that, its own comment nodes would count as a difference.
        EXPECT_EQ(without_comments(tree), without_comments(plain.tree)) << sample.name << "\n" << sample.source;
        // Stripping hides whether the added comments were parsed at all. A longer tree than the
        // plain one shows that they did become nodes.
        EXPECT_GT(tree.size(), plain.tree.size()) << sample.name;
    }
}

TEST(ZemlangGrammar, WhiteSpaceDecidesTheTree)
{
    // Many rows differ from another reading by a space, a line break or one character. "foo *args"
    // is a call with a splat, while "foo *= 2" is a compound assignment; "foo //" passes an empty
    // regex, while "9 // 2" is a binary operation. "module = 3" keeps module as a plain name, and
    // "x.if?" reads a keyword with a suffix as a method name after the dot.
    const Case cases[] = {
        // A modifier keyword on the next line starts a statement of its own.
        {"foo\nif ready\n  go\nend", "(program (identifier) (if condition: (identifier) (identifier)))"},
        // A bracket or parenthesis on the next line starts a new statement too.
        {"foo\n[1].each", "(program (identifier) (member_access (array (integer)) (identifier)))"},
        {"foo\n(1)", "(program (identifier) (parenthesized (integer)))"},
        {"a ?b : c", "(program (ternary (identifier) (identifier) (identifier)))"},
        {"x = //", "(program (assignment (identifier) (regex)))"},
        {"foo //", "(program (command_call method: (identifier) arguments: (command_arguments (regex))))"},
        {"score = 9 // 2", "(program (assignment (identifier) (binary (integer) (integer))))"},
        {"foo *args",
         "(program (command_call method: (identifier) arguments: (command_arguments (splat_argument (identifier)))))"},
        {"foo *= 2", "(program (compound_assignment (identifier) (integer)))"},
        {"module = 3", "(program (assignment (identifier) (integer)))"},
        {"x.if?", "(program (member_access (identifier) (method_name)))"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tree_text(c.source), c.tree) << c.source;
}

TEST(ZemlangGrammar, HighlightQueryCompilesWithItsCaptures)
{
    const auto grammar = orv::syntax::compile(LanguageId::Zemlang);
    // Stops the test before grammar is dereferenced if compiling fails.
    ASSERT_TRUE(grammar);
    EXPECT_TRUE(grammar->zemlang);
    const auto text = orv::syntax::highlight_query_text(LanguageId::Zemlang);
    ASSERT_TRUE(text);
    // The length and the ending together show that the text arrived whole, for instance that its
    // last pattern was not cut off. An edit to the query that changes its length needs this number
    // changed as well.
    EXPECT_EQ(text->size(), 9184u);
    EXPECT_TRUE(text->ends_with("\\\\??$\"))\n"));
    std::set<std::string> names;
    // Capture ids run from 0 to the count minus one. Collecting the names in a set leaves out the
    // order in which the query first mentions them.
    for (std::uint32_t i = 0; i < ts_query_capture_count(grammar->query.get()); ++i) {
        std::uint32_t length = 0;
        // The name comes back with its length in an output argument, and the string is built from
        // both.
        const char* name = ts_query_capture_name_for_id(grammar->query.get(), i, &length);
        names.emplace(name, length);
    }
    // Equality works in both directions: a capture dropped from the query fails, and so does a new
    // one that is not listed here.
    const std::set<std::string> expected{"comment",
                                         "constant",
                                         "constant.builtin",
                                         "function.builtin",
                                         "function.call",
                                         "function.method",
                                         "keyword",
                                         "module.builtin",
                                         "number",
                                         "operator",
                                         "property",
                                         "punctuation.bracket",
                                         "punctuation.delimiter",
                                         "punctuation.special",
                                         "string",
                                         "string.escape",
                                         "string.regexp",
                                         "string.special.symbol",
                                         "type",
                                         "type.builtin",
                                         "type.definition",
                                         "variable",
                                         "variable.builtin",
                                         "variable.parameter"};
    EXPECT_EQ(names, expected);
}

TEST(ZemlangGrammar, HighlightKeys)
{
    const auto grammar = orv::syntax::compile(LanguageId::Zemlang);
    ASSERT_TRUE(grammar);
    // Turns the capture named in a row into the theme key it maps to, so the table can speak in
    // capture names while the comparison is made on keys. Two captures that share a key cannot be
    // told apart here. A capture without a key becomes an empty string.
    const auto key = [](std::string_view capture) {
        return std::string(orv::syntax::theme_key_for_capture(LanguageId::Zemlang, capture).value_or(""));
    };
    // The needle marks the place in the text to look at, so it has to be specific enough. "value|"
    // includes the bar because plain "value" also occurs at the start of "values". Several rows
    // pin a word whose role depends on context, such as "if", which is a parameter name in
    // "foo(if: true)".
    const struct {
        std::string_view text;
        std::string_view needle;
        std::string_view capture;
    } cases[] = {
        {"values.find { |value| value > 1 }", "find", "function.call"},
        {"values.find { |value| value > 1 }", "value|", "variable.parameter"},
        {"values.find { |value| value > 1 }", ">", "operator"},
        {"values.find { |value| value > 1 }", "}", "punctuation.bracket"},
        {"values.find { |value| value > 1 }", "1", "number"},
        {"unless = true", "unless", "variable"},
        {"and = 3", "and", "variable"},
        {"def run\nend", "run", "function.method"},
        {"def run\nend", "end", "keyword"},
        {"class Invoice\nend", "Invoice", "type"},
        {"module Billing\nend", "module", "keyword"},
        {"puts \"a #{b} c\"", "puts", "function.builtin"},
        {"puts \"a #{b} c\"", "#{", "punctuation.special"},
        {"puts \"a #{b} c\"", "a ", "string"},
        {"x = /ab/", "/ab/", "string.regexp"},
        {"x = :ok", ":ok", "string.special.symbol"},
        {"x = nil", "nil", "constant.builtin"},
        {"# zem: 0.1.0", "#", "comment"},
        {"type Entry = { id: string }", "Entry", "type.definition"},
        {"type Entry = { id: string }", "string", "type.builtin"},
        {"JSON.parse(text)", "JSON", "module.builtin"},
        {"foo(if: true)", "if", "variable.parameter"},
        {"values.empty?", "empty", "function.method"},
        {"name = require(\"path\", as: \"Alias\")", "Alias", "type"},
    };
    for (const auto& c : cases) {
        const auto spans = orv::test::highlight(*grammar, c.text);
        // On a mismatch the message lists the spans for the whole text, which shows what was
        // coloured instead.
        EXPECT_EQ(orv::test::key_at(spans, c.text, c.needle), key(c.capture))
            << c.text << " at " << c.needle << ": " << orv::test::describe(spans, c.text);
    }
}
