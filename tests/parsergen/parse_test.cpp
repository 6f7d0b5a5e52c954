// Parsers generated from the test grammars, loaded in the real runtime.

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <tree_sitter/api.h>

extern "C" {
const TSLanguage* tree_sitter_calc(void);
const TSLanguage* tree_sitter_keywords(void);
const TSLanguage* tree_sitter_lines(void);
const TSLanguage* tree_sitter_conflicts(void);
const TSLanguage* tree_sitter_shapes(void);
}

namespace {

// The four names are compared in turn, and everything else gets the shapes language.
const TSLanguage* language(std::string_view name)
{
    if (name == "calc")
        return tree_sitter_calc();
    if (name == "keywords")
        return tree_sitter_keywords();
    if (name == "lines")
        return tree_sitter_lines();
    if (name == "conflicts")
        return tree_sitter_conflicts();
    return tree_sitter_shapes();
}

struct ParserDeleter {
    void operator()(TSParser* parser) const { ts_parser_delete(parser); }
};
struct TreeDeleter {
    void operator()(TSTree* tree) const { ts_tree_delete(tree); }
};
using Parser = std::unique_ptr<TSParser, ParserDeleter>;
using Tree = std::unique_ptr<TSTree, TreeDeleter>;

// Setting the language fails when the runtime does not support the table layout of the generated
// parser. The check records this as a test failure but still returns the parser.
Parser parser_for(std::string_view name)
{
    Parser parser(ts_parser_new());
    EXPECT_TRUE(ts_parser_set_language(parser.get(), language(name)));
    return parser;
}

// The runtime allocates the text with malloc, so it is copied into a string and then freed here.
std::string sexp(TSNode node)
{
    char* text = ts_node_string(node);
    std::string result = text;
    std::free(text);
    return result;
}

// Without `old` the text is parsed from scratch. With it, unchanged nodes may be reused, so `old`
// must first have been passed through ts_tree_edit for each change that leads to `text`.
Tree parse(TSParser* parser, std::string_view text, const TSTree* old = nullptr)
{
    return Tree(ts_parser_parse_string(parser, old, text.data(), static_cast<uint32_t>(text.size())));
}

// The result is a string because the nodes point into the tree, which is deleted on return.
std::string parse_sexp(std::string_view name, std::string_view text)
{
    auto parser = parser_for(name);
    auto tree = parse(parser.get(), text);
    return sexp(ts_tree_root_node(tree.get()));
}

// `expected` is the form ts_node_string prints: named nodes with their field names. Anonymous
// tokens such as operators do not appear, except where one is reported as MISSING.
struct ParseCase {
    const char* language;
    const char* input;
    const char* expected;
};

// GoogleTest finds this by argument-dependent lookup and uses it to show the case; without it, a
// failure would print the raw bytes of the struct.
void PrintTo(const ParseCase& c, std::ostream* out) { *out << c.language << ": " << c.input; }

class ParsesTo : public testing::TestWithParam<ParseCase> {};

TEST_P(ParsesTo, ExpectedTree)
{
    const auto& c = GetParam();
    EXPECT_EQ(parse_sexp(c.language, c.input), c.expected);
}

// The nesting shows which operator binds first. In "1 + 2 * 3" the product is the right operand of
// the sum; "a - b - c" groups to the left and "2 ^ 3 ^ 4" to the right. In "-x ^ 2" the minus
// takes `x` before the power does, so the unary node is the left operand.
INSTANTIATE_TEST_SUITE_P(
    Precedence, ParsesTo,
    testing::Values(ParseCase{"calc", "1 + 2 * 3;",
                              "(program (binary left: (number) right: (binary left: (number) right: (number))))"},
                    ParseCase{
                        "calc", "a - b - c;",
                        "(program (binary left: (binary left: (identifier) right: (identifier)) right: (identifier)))"},
                    ParseCase{"calc", "2 ^ 3 ^ 4;",
                              "(program (binary left: (number) right: (binary left: (number) right: (number))))"},
                    ParseCase{"calc", "-x ^ 2;", "(program (binary left: (unary (identifier)) right: (number)))"},
                    ParseCase{"calc", "(1 + 2) * 3; # done\n",
                              "(program (binary left: (parenthesized (binary left: (number) right: (number))) "
                              "right: (number)) (comment))"},
                    ParseCase{"calc", "", "(program)"}));

// "iffy" begins with the keyword "if" but must come out as one identifier. The last input is a
// name with two-byte UTF-8 letters; the `t` between them is no hexadecimal digit, so it ends the
// escape before it.
INSTANTIATE_TEST_SUITE_P(
    Keywords, ParsesTo,
    testing::Values(
        ParseCase{"keywords", "let iffy = 3", "(program (let name: (identifier) value: (number)))"},
        ParseCase{"keywords", "if x then foo(true) else bar() end",
                  "(program (if condition: (identifier) (call function: (identifier) (true)) "
                  "(call function: (identifier))))"},
        // Where no keyword can stand, a keyword's word is the word token.
        ParseCase{"keywords", "let end = @end", "(program (let name: (identifier) value: (end_marker (identifier))))"},
        ParseCase{"keywords", "let \xC3\xA9t\xC3\xA9 = 1", "(program (let name: (identifier) value: (number)))"}));

// The scanner decides all of these. The comment and the group are nodes among the words of a
// command, the "( ;" in the heredoc's body yields no tokens of its own, and the last command of
// the second and third inputs is ended by the end of input.
INSTANTIATE_TEST_SUITE_P(
    ExternalScanner, ParsesTo,
    testing::Values(ParseCase{"lines", "echo a b\nls {- c -} (x y)\n",
                              "(program (command name: (word) (word) (word)) "
                              "(command name: (word) (block_comment) (group (word) (word))))"},
                    // A line break ends a command only where one can end: blank lines are white space.
                    ParseCase{"lines", "a\n\n  b c; d",
                              "(program (command name: (word)) "
                              "(command name: (word) (word)) (command name: (word)))"},
                    ParseCase{"lines", "cat <<EOF\ntext ( ;\nEOF\nlast",
                              "(program (command name: (word) (heredoc)) (command name: (word)))"}));

// "a * b;" can be read as a product or as a declaration of `b` with a starred type, and the
// declaration has to win. With a second factor, or a sum in front, the expected tree is an
// expression statement.
INSTANTIATE_TEST_SUITE_P(
    DynamicPrecedence, ParsesTo,
    testing::Values(
        ParseCase{"conflicts", "a * b;", "(program (declaration type: (type (identifier)) name: (identifier)))"},
        ParseCase{"conflicts", "a * b * c;",
                  "(program (expression_statement (product (product (identifier) (identifier)) (identifier))))"},
        ParseCase{"conflicts", "a + b * c;",
                  "(program (expression_statement (sum (identifier) (product (identifier) (identifier)))))"},
        ParseCase{"conflicts", "a ** b;", "(program (declaration type: (type (identifier)) name: (identifier)))"}));

// The same kind of word gets different node names by position: `key` before a colon, `reference`
// as a value, `identifier` as the function of a call. The doubled backslash puts a backslash and
// an `n` into the input, which gives the `escape` node.
INSTANTIATE_TEST_SUITE_P(
    FieldsAndAliases, ParsesTo,
    testing::Values(ParseCase{"shapes", "a: 1, b: [1, x]",
                              "(document (pair key: (key) value: (number)) "
                              "(pair key: (key) value: (list item: (number) item: (reference))))"},
                    // Fields of a hidden rule belong to the visible node around it.
                    ParseCase{"shapes", "f(1, \"s\\n\", 5%)",
                              "(document (call function: (identifier) argument: (number) "
                              "argument: (string (text) (escape)) argument: (percentage (number))))"},
                    ParseCase{"shapes", "@1..5", "(document (range low: (number) (upper (number))))"},
                    ParseCase{"shapes", "", "(document)"}));

// Broken input still gives a tree, with the error where it is.
INSTANTIATE_TEST_SUITE_P(
    Recovery, ParsesTo,
    testing::Values(ParseCase{"calc", "1 +;", "(program (binary left: (number) right: (MISSING number)))"},
                    ParseCase{"calc", "(1;", "(program (parenthesized (number) (MISSING \")\")))"},
                    ParseCase{"calc", "1 2;", "(program (ERROR (number)) (number))"},
                    ParseCase{"keywords", "if x then", "(program (if condition: (identifier) (MISSING \"end\")))"},
                    ParseCase{"shapes", "a: 5 %", "(document (pair key: (key) value: (number)) (ERROR))"}));

// Eight inputs go through five languages, 40 parses in all. The texts are invalid in each of them,
// so every tree must report an error, even where the input resembles another grammar's syntax.
TEST(GeneratedParser, SurvivesGarbage)
{
    const std::string inputs[] = {std::string(200, '('),
                                  ";;;;))))",
                                  "\xFF\xFE\x00\x01 let let let",
                                  "if if if then end end )",
                                  "{- never closed",
                                  "<<EOF\nno end",
                                  "\"unterminated",
                                  std::string("a: [") + std::string(500, '[')};
    for (const char* name : {"calc", "keywords", "lines", "conflicts", "shapes"})
        for (const auto& input : inputs) {
            // A new parser for each input keeps one bad parse from influencing the next.
            auto parser = parser_for(name);
            auto tree = parse(parser.get(), input);
            // This must stop the test, since the root of a null tree is read on the next line.
            ASSERT_NE(tree, nullptr) << name;
            const TSNode root = ts_tree_root_node(tree.get());
            // The flag on the root covers the whole tree: an ERROR or MISSING node at any depth
            // sets it.
            EXPECT_TRUE(ts_node_has_error(root)) << name << ": " << input;
            // Tokens made up by recovery have no width, so the root may not reach past the input.
            EXPECT_EQ(ts_node_end_byte(root) <= input.size(), true);
        }
}

// `start` and `removed` count bytes in the text as the preceding edits of the same case left it,
// not in the original text.
struct Edit {
    uint32_t start;
    uint32_t removed;
    const char* inserted;
};

struct EditCase {
    const char* language;
    const char* text;
    std::vector<Edit> edits;
};

// Rows and columns start at 0, and columns count bytes, as the runtime expects. A line break at
// `offset` itself is not counted yet: in "1 + 2 * 3;\nfoo", offset 10 gives row 0, column 10, and
// offset 11 gives row 1, column 0. `offset` must not exceed the length of the text.
TSPoint point_at(std::string_view text, uint32_t offset)
{
    TSPoint point{0, 0};
    for (uint32_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++point.row;
            point.column = 0;
        } else {
            ++point.column;
        }
    }
    return point;
}

void PrintTo(const EditCase& c, std::ostream* out) { *out << c.language << ": " << c.text; }

class Reparse : public testing::TestWithParam<EditCase> {};

// A parse from scratch serves as the reference: after each edit, the incremental parse must print
// the same tree. This needs no expected trees, and it also works while an edit leaves the text
// broken.
TEST_P(Reparse, MatchesFreshParse)
{
    const auto& c = GetParam();
    auto parser = parser_for(c.language);
    std::string text = c.text;
    auto tree = parse(parser.get(), text);
    for (const auto& edit : c.edits) {
        // Both versions are needed below: the start and the old end are located in `text`, the new
        // end in `next`.
        std::string next = text;
        next.replace(edit.start, edit.removed, edit.inserted);
        const uint32_t new_end = edit.start + static_cast<uint32_t>(std::string_view(edit.inserted).size());
        const TSInputEdit input_edit{edit.start,
                                     edit.start + edit.removed,
                                     new_end,
                                     point_at(text, edit.start),
                                     point_at(text, edit.start + edit.removed),
                                     point_at(next, new_end)};
        // This shifts the old tree's positions and marks the changed range. Without it the reparse
        // would reuse nodes at places where the new text holds something else.
        ts_tree_edit(tree.get(), &input_edit);
        auto reparsed = parse(parser.get(), next, tree.get());
        auto fresh = parse(parser.get(), next);
        // The printed trees compare structure, node names and fields, but not byte positions.
        EXPECT_EQ(sexp(ts_tree_root_node(reparsed.get())), sexp(ts_tree_root_node(fresh.get())))
            << c.language << " after edit at " << edit.start << ": " << next;
        // The next edit builds on the incremental tree and not on the fresh one, so a wrong reuse
        // can also show up in later steps.
        tree = std::move(reparsed);
        text = std::move(next);
    }
}

// In the calc case the first edit turns "2" into "(4 - 5)", which moves the line break from offset
// 10 to 16. The second edit removes six bytes there, "\nfoo -", and so joins the two lines. The
// last one deletes the "^" of the text inserted before it and leaves "x  y;", which is broken on
// purpose. Changing an offset or a length therefore shifts what the later edits of that case hit.
INSTANTIATE_TEST_SUITE_P(
    Edits, Reparse,
    testing::Values(
        EditCase{"calc", "1 + 2 * 3;\nfoo - bar;\n", {{4, 1, "(4 - 5)"}, {16, 6, ""}, {0, 0, "x ^ y;"}, {2, 1, ""}}},
        EditCase{"keywords",
                 "if x then foo() end let y = 2",
                 {{10, 0, "let z = 1 "}, {3, 1, "iffy"}, {0, 2, "let"}, {0, 0, "if a then "}}},
        EditCase{"lines", "echo a\nls (x)\n", {{7, 0, "cat <<EOF\nbody\nEOF\n"}, {5, 0, " {- c -}"}, {0, 0, "\n\n"}}},
        EditCase{"conflicts", "a * b;\nc + d;\n", {{2, 0, "*"}, {7, 0, "x * "}, {0, 1, "q + r"}}},
        EditCase{"shapes", "a: 1, f(2)", {{3, 1, "[1, 2%]"}, {0, 0, "@1..2 "}, {10, 0, "\"x\""}}}));

}  // namespace
