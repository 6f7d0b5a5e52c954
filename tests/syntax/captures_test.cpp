/*
 * Checks how query captures become highlight spans. rust_grammar compiles a small query for one
 * case, painted and orv::test::highlight parse a text with it and collect its captures, and
 * flatten turns captures that may nest or overlap into ordered spans that do not. The spans are
 * mostly compared as strings made by show and painted. One test gives flatten hand-made captures
 * without a parser; the others cover predicates, offsets, precedence and two layers over one text.
 */
#include "syntax/captures.h"

#include <gtest/gtest.h>

#include "highlight_support.h"

namespace syntax = orv::syntax;
using syntax::CaptureSpan;
using syntax::HighlightSpan;
using syntax::LanguageId;

namespace {

// Renders each span as its start, end and key, so a key k from 5 to 8 becomes "5-8 k; " and no
// spans give an empty string. The end is exclusive.
std::string show(const std::vector<HighlightSpan>& spans)
{
    std::string text;
    for (const auto& span : spans)
        text += std::to_string(span.start) + "-" + std::to_string(span.end) + " " + std::string(span.key) + "; ";
    return text;
}

// Compiles the query of one case by itself, without the published Rust query, so a span in the
// result can only come from the captures the test wrote.
syntax::Grammar rust_grammar(std::string_view query)
{
    auto grammar = syntax::compile_query(LanguageId::Rust, syntax::tree_sitter_language(LanguageId::Rust), query);
    orv::verify(grammar.has_value(), grammar ? "" : grammar.error().message);
    return std::move(*grammar);
}

// The texts of the painted spans, in order, separated by blanks; a span that starts a line
// shows as that line's 0-based number in angle brackets.
std::string painted(const syntax::Grammar& grammar, std::string_view text)
{
    std::string result;
    for (const auto& span : orv::test::highlight(grammar, text)) {
        if (!result.empty())
            result += ' ';
        if (span.start == 0 || text[span.start - 1] == '\n')
            result += "<" + std::to_string(std::count(text.begin(), text.begin() + span.start, '\n')) + ">";
        else
            result += text.substr(span.start, span.end - span.start);
    }
    return result;
}

}  // namespace

TEST(Flatten, Cases)
{
    // The values in a capture are key, start, end, order and depth; those left out keep their
    // defaults. In the overhang case b runs from 8 to 12 but a ends at 10, so b paints 8-10 and
    // bytes 10 to 12 stay unpainted. The next case adds c from 11 to 13, which begins after a has
    // ended and is therefore painted in full.
    const struct {
        std::string_view name;
        std::vector<CaptureSpan> spans;
        std::size_t start, end;
        std::string_view expected;
    } cases[] = {
        {"inner paints over outer",
         {{"string", 0, 10}, {"string.escape", 3, 5}},
         0,
         10,
         "0-3 string; 3-5 string.escape; 5-10 string; "},
        {"overhang is cut at the enclosing end", {{"a", 0, 10}, {"b", 8, 12}}, 0, 20, "0-8 a; 8-10 b; "},
        {"after an overhang", {{"a", 0, 10}, {"b", 8, 12}, {"c", 11, 13}}, 0, 20, "0-8 a; 8-10 b; 11-13 c; "},
        {"three levels", {{"a", 0, 20}, {"b", 2, 10}, {"c", 4, 6}}, 0, 20, "0-2 a; 2-4 b; 4-6 c; 6-10 b; 10-20 a; "},
        {"input order does not matter",
         {{"c", 4, 6}, {"a", 0, 20}, {"b", 2, 10}},
         0,
         20,
         "0-2 a; 2-4 b; 4-6 c; 6-10 b; 10-20 a; "},
        {"identical ranges: smaller order wins", {{"late", 0, 5, 1}, {"early", 0, 5, 0}}, 0, 5, "0-5 early; "},
        {"identical ranges: deeper layer wins",
         {{"main", 0, 5, 0, 0}, {"injected", 0, 5, 9, 1}},
         0,
         5,
         "0-5 injected; "},
        {"adjacent equal keys merge", {{"k", 0, 4}, {"k", 4, 9}}, 0, 9, "0-9 k; "},
        {"a gap keeps them apart", {{"k", 0, 4}, {"k", 5, 9}}, 0, 9, "0-4 k; 5-9 k; "},
        {"inner with the outer key merges", {{"k", 0, 10}, {"k", 3, 5}}, 0, 10, "0-10 k; "},
        {"clipped to the range", {{"k", 0, 10}}, 5, 8, "5-8 k; "},
        {"clipping cuts an outer span around an inner one", {{"a", 0, 10}, {"b", 2, 4}}, 3, 20, "3-4 b; 4-10 a; "},
        {"outside the range", {{"k", 0, 3}, {"k", 12, 14}}, 5, 10, ""},
        {"empty spans vanish", {{"e", 4, 4}, {"k", 4, 6}}, 0, 10, "4-6 k; "},
        {"nothing", {}, 0, 10, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(show(syntax::flatten(c.spans, c.start, c.end)), c.expected) << c.name;
}

TEST(Captures, Predicates)
{
    // The identifiers of the usual text are foo, bar, baz and foo in that order, and the expected
    // string lists those that pass. The backslash in the word-character pattern is doubled because
    // the query language removes one level of escaping, and its text has letters of two bytes that
    // must count as word characters. For a run of comments, #not-eq? "// a" rejects the run a, b
    // since one node equals it, and accepts c, d.
    const struct {
        std::string_view query;
        std::string_view text;
        std::string_view expected;
    } cases[] = {
        {R"(((identifier) @k (#eq? @k "foo")))", "let foo = bar; let baz = foo;", "foo foo"},
        {R"(((identifier) @k (#not-eq? @k "foo")))", "let foo = bar; let baz = foo;", "bar baz"},
        {R"(((identifier) @k (#match? @k "^ba")))", "let foo = bar; let baz = foo;", "bar baz"},
        {R"(((identifier) @k (#not-match? @k "z$")))", "let foo = bar; let baz = foo;", "foo bar foo"},
        {R"(((identifier) @k (#match? @k "^\\w+$")))", "let \xC3\xBCn\xC3\xAF = a_1;", "\xC3\xBCn\xC3\xAF a_1"},
        {R"(((identifier) @k (#any-of? @k "bar" "baz")))", "let foo = bar; let baz = foo;", "bar baz"},
        {R"(((identifier) @k (#not-any-of? @k "bar" "baz")))", "let foo = bar; let baz = foo;", "foo foo"},
        {R"((let_declaration pattern: (identifier) @a value: (identifier) @b (#eq? @a @b)))",
         "let foo = foo; let x = y;", "foo foo"},
        {R"((let_declaration pattern: (identifier) @a value: (identifier) @b (#not-eq? @a @b)))",
         "let foo = foo; let x = y;", "x y"},
        // Quantified captures (runs of comments): the plain form needs every node, the any-
        // form one node.
        {R"(((line_comment)+ @c (#eq? @c "// b")))", "// a\n// b\nfn f() {}\n// b\n// b\n", "<3> <4>"},
        {R"(((line_comment)+ @c (#any-eq? @c "// b")))", "// a\n// b\nfn f() {}\n// c\n// d\n", "<0> <1>"},
        {R"(((line_comment)+ @c (#any-match? @c "d$")))", "// a\n// b\nfn f() {}\n// c\n// d\n", "<3> <4>"},
        {R"(((line_comment)+ @c (#any-not-match? @c "a$")))", "// a\n// a\nfn f() {}\n// a\n// d\n", "<3> <4>"},
        {R"(((line_comment)+ @c (#not-eq? @c "// a")))", "// a\n// b\nfn f() {}\n// c\n// d\n", "<3> <4>"},
        // Predicates that are not ours and directives filter nothing.
        {R"(((identifier) @k (#lua-match? @k "^zzz") (#set! priority 90)))", "let foo = bar;", "foo bar"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(painted(rust_grammar(c.query), c.text), c.expected) << c.query;
}

TEST(Captures, OffsetDepthAndOrder)
{
    const auto grammar = rust_grammar("(identifier) @variable (integer_literal) @number");
    constexpr std::string_view text = "let a = 1; let b = 2;";
    const auto tree = orv::test::parse(grammar, text);
    // The list already holds a span, which must survive: captures are appended, and their order
    // goes on from the list's length.
    std::vector<CaptureSpan> spans{{"existing", 0, 1}};
    // Only the captures inside the range, shifted into buffer offsets.
    syntax::collect_captures_text(grammar, ts_tree_root_node(tree.get()), 11, text.size(), 100, text, 2, spans);
    ASSERT_EQ(spans.size(), 3u);
    EXPECT_EQ(spans[1].key, "variable");
    // The range starts at byte 11, the second let, so a and 1 are left out. b is at byte 15 of the
    // text and the shift is 100, hence 115 to 116.
    EXPECT_EQ(spans[1].start, 100u + text.find('b'));
    EXPECT_EQ(spans[1].end, 101u + text.find('b'));
    EXPECT_EQ(spans[1].depth, 2);
    EXPECT_EQ(spans[1].order, 1u);  // the number of spans before it in the list
    EXPECT_EQ(spans[2].key, "number");
    EXPECT_EQ(spans[2].order, 2u);
}

TEST(Captures, PrecedenceOnTheSameNode)
{
    auto grammar = rust_grammar("(identifier) @first (identifier) @second");
    EXPECT_EQ(orv::test::highlight(grammar, "let a = 1;").front().key, "first");
    // Zemlang's query is ordered the other way round: its last capture wins.
    grammar.zemlang = true;
    EXPECT_EQ(orv::test::highlight(grammar, "let a = 1;").front().key, "second");
}

TEST(Captures, UnpaintedCapturesHideNothing)
{
    // Captures are numbered by first appearance, so @spell has index 0, and it has no key. Were it
    // collected, it would come before @variable on the same node and win; @none would likewise
    // cover the rest of the declaration.
    const auto grammar = rust_grammar("(identifier) @spell (identifier) @variable (let_declaration) @none");
    EXPECT_FALSE(grammar.capture_keys[0]);
    constexpr std::string_view text = "let a = b;";
    const auto spans = orv::test::highlight(grammar, text);
    EXPECT_EQ(show(spans), "4-5 variable; 8-9 variable; ");
}

TEST(Captures, LayersCombine)
{
    // A main layer and an injected layer over the same bytes: the injection's key wins.
    const auto main = rust_grammar("(string_literal) @string");
    const auto injected = rust_grammar("(identifier) @variable");
    constexpr std::string_view text = R"(let s = "abc";)";
    constexpr std::string_view inner = "let abc = 1;";
    const auto main_tree = orv::test::parse(main, text);
    const auto inner_tree = orv::test::parse(injected, inner);
    // Both layers append to this one list, and their depths, 0 for the main text and 1 for the
    // injected one, tell them apart. The string covers bytes 8 to 13, so it shows on both sides of
    // the injected name at 9 to 12.
    std::vector<CaptureSpan> spans;
    syntax::collect_captures_text(main, ts_tree_root_node(main_tree.get()), 0, text.size(), 0, text, 0, spans);
    // The injected text "abc" sits at byte 9 of the buffer and at byte 4 of its own text.
    syntax::collect_captures_text(injected, ts_tree_root_node(inner_tree.get()), 0, inner.size(), 5, inner, 1, spans);
    EXPECT_EQ(show(syntax::flatten(std::move(spans), 0, text.size())), "8-9 string; 9-12 variable; 12-13 string; ");
}
