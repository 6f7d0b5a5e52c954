// The Zemlang case manifests the program carries, the extra manifest file, the generated family of
// method definitions, and the checks of painted spans against what a case asks.
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tree_sitter/api.h>

#include "files/io.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "syntax/grammar.h"
#include "syntax/highlight_support.h"
#include "zemlang_cases/zemlang_cases.h"

namespace {

using namespace orv::zemlang_cases;
using orv::syntax::HighlightSpan;
using orv::syntax::LanguageId;

// Compiled on the first call and kept for the rest of the run, so the tests share one grammar and
// the returned reference stays valid.
const orv::syntax::Grammar& zemlang()
{
    static const auto grammar = orv::syntax::compile(LanguageId::Zemlang);
    EXPECT_TRUE(grammar);
    return *grammar;
}

// Gives the tree as tree-sitter's nested text, in which broken places appear as ERROR or MISSING
// nodes that a test can search for.
std::string tree_text(std::string_view source)
{
    const auto tree = orv::test::parse(zemlang(), source);
    // ts_node_string allocates with malloc and leaves the freeing to the caller, hence the
    // deleter. The text is copied into a string before that happens.
    const std::unique_ptr<char, decltype(&free)> text{ts_node_string(ts_tree_root_node(tree.get())), &free};
    return text.get();
}

// A passing check becomes the empty string, so success and failure can both be tested by comparing
// text.
std::string message(const orv::Result<void>& result) { return result ? "" : result.error().message; }

}  // namespace

TEST(ZemlangCheckToken, FindsTheFirstWordBoundedOccurrence)
{
    // "values" at 0 does not count because the token is followed by another letter there. The
    // first whole word starts at byte 15, between the bars.
    const std::string_view block = "values.find { |value| value > 1 }\n";
    const struct {
        std::string_view source;
        std::string_view token;
        std::size_t start;  // where a span must lie for the check to pass
    } cases[] = {
        {block, "value", 15},
        // Tokens that begin and end with other characters are taken wherever they stand.
        {"a//b", "//", 1},
        {"x#{y}", "#{", 1},
        {"a>b", ">", 1},
        // Only the end of a token that begins with a quote is tested.
        {"x\"Hello", "\"Hello", 1},
        {"\"Hellothere \"Hello", "\"Hello", 12},
        // The character before and after is a whole character, not a byte.
        {"\xC3\xA9value value", "value", 8},
        {"value", "value", 0},
    };
    for (const auto& c : cases) {
        const std::vector<HighlightSpan> spans{{"variable.parameter", c.start, c.start + c.token.size()}};
        EXPECT_TRUE(check_token(c.source, spans, c.token, "variable.parameter", "case")) << c.source;
        // A span one byte to the left proves the occurrence was taken where expected.
        if (c.start > 0) {
            // The shifted span stops one byte short of the token's end, so the check fails and its
            // message names the position it looked at. Cases that start at 0 have no room for the
            // shift.
            const std::vector<HighlightSpan> early{{"variable.parameter", c.start - 1, c.start - 1 + c.token.size()}};
            EXPECT_NE(message(check_token(c.source, early, c.token, "variable.parameter", "case"))
                          .find(" at " + std::to_string(c.start) + " "),
                      std::string::npos)
                << c.source;
        }
    }
    // An occurrence inside a longer word is no occurrence, so the token is reported missing and
    // not as wrongly painted.
    EXPECT_EQ(message(check_token("values = 1\n", {}, "value", "variable", "inside words")),
              "inside words: missing token \"value\"");
    // The token is quoted in escaped form, which keeps a message on one line even when the token
    // has a tab or a line break.
    EXPECT_EQ(message(check_token("x = \"a\"", {}, "\"b\\\tc\n", "string", "escaped")),
              "escaped: missing token \"\\\"b\\\\\\tc\\n\"");
}

TEST(ZemlangCheckToken, OnlyTheFirstTakenOccurrenceIsChecked)
{
    // The token stands at 0 and at 10. The check settles on the first and fails there, although
    // the second is painted as asked.
    const std::string_view source = "a = 1\nb = a\n";
    // The later occurrence has the capture; the first does not.
    const std::vector<HighlightSpan> spans{{"variable", 10, 11}};
    EXPECT_EQ(message(check_token(source, spans, "a", "variable", "first")),
              "first: \"a\" at 0 expected variable, got [HighlightSpan { range: 10..11, key: \"variable\" }]");
}

TEST(ZemlangCheckToken, TheSpanMustCoverTheWholeOccurrenceWithTheExactKey)
{
    const std::string_view source = "def fee\nend\n";
    const struct {
        // Ranges are half open, so 0 to 3 is exactly "def". A single span may reach further than
        // the token but must cover it whole: two spans that meet inside it do not add up. A longer
        // key such as "keyword.function" does not stand for "keyword".
        std::vector<HighlightSpan> spans;
        bool passes;
    } cases[] = {
        {{{"keyword", 0, 3}}, true},
        {{{"keyword", 0, 8}}, true},
        {{{"keyword", 0, 2}}, false},
        {{{"keyword", 1, 3}}, false},
        {{{"keyword.function", 0, 3}}, false},
        {{{"keywor", 0, 3}}, false},
        {{{"comment", 0, 1}, {"keyword", 1, 3}}, false},
        {{}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(bool(check_token(source, c.spans, "def", "keyword", "n")), c.passes) << debug_spans(c.spans);
    EXPECT_EQ(message(check_token(source, {}, "def", "keyword", "n")), "n: \"def\" at 0 expected keyword, got []");
    // The message lists the spans it was given, including those elsewhere in the source, with
    // their keys escaped as strings.
    EXPECT_EQ(message(check_token(source, std::vector<HighlightSpan>{{"keyword", 0, 2}, {"a\"b", 4, 7}}, "def",
                                  "keyword", "n")),
              "n: \"def\" at 0 expected keyword, got [HighlightSpan { range: 0..2, key: \"keyword\" }, "
              "HighlightSpan { range: 4..7, key: \"a\\\"b\" }]");
}

TEST(ZemlangCheckToken, DebugFormOfStrings)
{
    const struct {
        std::string_view text;
        std::string_view shown;
    } cases[] = {
        {"", "\"\""},
        {"plain ▮ é", "\"plain ▮ é\""},
        {"\"q\" \\", "\"\\\"q\\\" \\\\\""},
        {"\n\r\t", "\"\\n\\r\\t\""},
        {std::string_view("a\0b", 3), "\"a\\0b\""},
        {"\x1b\x7f\xC2\x85", "\"\\u{1b}\\u{7f}\\u{85}\""},
        {"it's", "\"it's\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(debug_string(c.text), c.shown);
}

TEST(ZemlangGeneratedCases, FamilyOrderAndWrappings)
{
    const auto generated = generated_cases();
    // 32 methods times 17 types times 4 wrappings. The wrapping changes fastest and the method
    // slowest, so a place is method × 68 + type × 4 + wrapping. The last case is 31 × 68 + 16 × 4
    // + 3 = 2175.
    ASSERT_EQ(generated.size(), 2176u);
    const struct {
        std::size_t at;
        std::string_view method;
        std::string_view type;
    } shown[] = {{0, "method_0", "any"}, {32, "method_0", "int"}, {64, "method_0", "time"}, {96, "method_1", "float"}};
    for (const auto& c : shown) {
        const auto& g = generated[c.at];
        EXPECT_EQ(g.method, c.method);
        EXPECT_EQ(g.type_name, c.type);
        EXPECT_EQ(g.name,
                  "generated " + std::string(c.method) + " " + std::string(c.type) + " #" + std::to_string(c.at));
        EXPECT_TRUE(g.source.starts_with("def " + std::string(c.method) + "(value: ")) << g.source;
    }
    // The four wrappings in order: plain, in a class, in a module as a method on self, and
    // exported. Wrapping indents the first line of the definition and leaves the others as they
    // were.
    EXPECT_EQ(generated[0].source, "def method_0(value: any) -> any\n  puts value\nend\n");
    EXPECT_EQ(generated[1].source, "class Holder\n  def method_0(value: any) -> any\n  puts value\nend\nend\n");
    EXPECT_EQ(generated[2].source, "module Holder\n  def self.method_0(value: any) -> any\n  puts value\nend\nend\n");
    EXPECT_EQ(generated[3].source, "export def method_0(value: any) -> any\n  puts value\nend\n");
    EXPECT_EQ(generated[2175].name, "generated method_31 time #2175");
    EXPECT_EQ(generated[2175].source, "export def method_31(value: time) -> time\n  puts value\nend\n");
}

TEST(ZemlangGeneratedCases, EveryCasePassesItsChecksOnTheQuery)
{
    for (const auto& g : generated_cases()) {
        // Parsing is tested apart from painting, since a source with errors in its tree could
        // still get the expected spans.
        EXPECT_EQ(tree_text(g.source).find("ERROR"), std::string::npos) << g.name;
        const auto spans = orv::test::highlight(zemlang(), g.source);
        const auto checked = check_generated(g, spans);
        ASSERT_TRUE(checked) << checked.error().message;
        // One check each for the method name, the parameter type, the return type and the call to
        // puts. The count shows that none was skipped.
        EXPECT_EQ(*checked, 4u);
    }
}

TEST(ZemlangGeneratedCases, MessagesNameEachPlace)
{
    const auto generated = generated_cases();
    const auto& g = generated[0];  // def method_0(value: any) -> any
    // Offsets into "def method_0(value: any) -> any": the name fills 4 to 12, the types start at
    // 20 and 28, and puts follows at 34 after the line break and two spaces.
    const HighlightSpan method{"function.method", 4, 12};
    const HighlightSpan first{"type.builtin", 20, 23};
    const HighlightSpan second{"type.builtin", 28, 31};
    const HighlightSpan puts{"function.builtin", 34, 38};
    // Gives the message for a set of spans, or an empty string when they pass. The calls below
    // each leave out one span, so that each place is the one to fail.
    const auto failure = [&](std::vector<HighlightSpan> spans) {
        const auto checked = check_generated(g, spans);
        return checked ? std::string() : checked.error().message;
    };
    EXPECT_TRUE(check_generated(g, std::vector{method, first, second, puts}));
    EXPECT_EQ(failure({first, second, puts}),
              "generated method_0 any #0: \"method_0\" at 4 expected function.method, got " +
                  debug_spans(std::vector{first, second, puts}));
    // Both places hold the same type name, so the span at 28 must not satisfy the check at 20, nor
    // the other way round.
    EXPECT_EQ(failure({method, second, puts}), "generated method_0 any #0: any at 20 is not a builtin type: " +
                                                   debug_spans(std::vector{method, second, puts}));
    EXPECT_EQ(failure({method, first, puts}), "generated method_0 any #0: any at 28 is not a builtin type: " +
                                                  debug_spans(std::vector{method, first, puts}));
    EXPECT_EQ(failure({method, first, second}),
              "generated method_0 any #0: \"puts\" at 34 expected function.builtin, got " +
                  debug_spans(std::vector{method, first, second}));
    // In a module the method is found after "def self.".
    const auto& in_module = generated[2];
    // Skips the five characters of "self." to the start of the name, which is 25 here. The name is
    // 8 long, so its span runs to 33.
    const auto at = in_module.source.find("self.") + 5;
    const auto spans = orv::test::highlight(zemlang(), in_module.source);
    EXPECT_TRUE(check_generated(in_module, spans));
    EXPECT_TRUE(check_token(in_module.source, std::vector<HighlightSpan>{{"function.method", at, at + 8}}, "method_0",
                            "function.method", in_module.name));
}

TEST(ZemlangManifests, EmbeddedManifestsHoldTheirCasesAndParse)
{
    ASSERT_EQ(embedded().size(), 3u);
    const orv::test::ScopedEnv extra(cases_variable);
    // With the variable unset, cases() has just the embedded manifests to read, whatever the
    // surrounding environment holds.
    extra.unset();
    const auto all = cases();
    ASSERT_TRUE(all) << all.error().message;
    // Rebuilt from the manifests one at a time, to show that cases() joins them in their embedded
    // order without dropping or sorting anything.
    std::vector<HighlightCase> joined;
    for (const auto& manifest : embedded()) {
        auto read = read_manifest(manifest.text);
        ASSERT_TRUE(read) << manifest.context << ": " << read.error().message;
        joined.insert(joined.end(), read->highlights.begin(), read->highlights.end());
    }
    EXPECT_EQ(all->highlights, joined);
    ASSERT_EQ(all->newlines.size(), 11u);
    EXPECT_EQ(all->highlights.front().name, "typed shape alias");
    EXPECT_EQ(all->newlines.front(), (NewlineCase{"if body", "if ready▮", "if ready\n    ▮"}));
    EXPECT_EQ(all->newlines.back().name, "multiline string");
    std::size_t tokens = 0;
    // Counts the tokens of the first seven cases alone. Adding, removing or moving a case among
    // them means revisiting this total.
    for (std::size_t at = 0; at < 7; ++at)
        tokens += all->highlights[at].tokens.size();
    EXPECT_EQ(tokens, 29u);
    for (const auto& c : all->highlights) {
        const auto tree = tree_text(c.source);
        EXPECT_EQ(tree.find("ERROR"), std::string::npos) << c.name << "\n" << tree;
        // MISSING marks a token the parser put in by itself to go on. Such a tree may hold no
        // ERROR node, so both words are searched for.
        EXPECT_EQ(tree.find("MISSING"), std::string::npos) << c.name << "\n" << tree;
        const auto spans = orv::test::highlight(zemlang(), c.source);
        for (const auto& [token, capture] : c.tokens) {
            const auto checked = check_token(c.source, spans, token, capture, c.name);
            EXPECT_TRUE(checked) << checked.error().message;
        }
    }
}

TEST(ZemlangManifests, ReaderRefusesWhatTheRecordsDoNotHold)
{
    const struct {
        std::string_view text;
        std::string_view error;  // empty when read
    } cases[] = {
        {R"({})", ""},
        {R"({"highlights": [["n", "s", [["a", "b"]]]], "newlines": [["n", "a▮", "b▮"]]})", ""},
        {R"({"other": [1, {"x": 2}], "highlights": [{"name": "n", "source": "s", "extra": null}]})", ""},
        {R"({"highlights": [{"source": "s"}]})", "missing field `name` at line 1 column 31"},
        {R"({"newlines": [{"name": "n", "before": "a"}]})", "missing field `after` at line 1 column 42"},
        {"{\"highlights\": [],\n \"highlights\": []}", "duplicate field `highlights` at line 2 column 2"},
        {R"({"highlights": [{"name": "a", "name": "b", "source": ""}]})", "duplicate field `name` at line 1 column 31"},
        {R"({"highlights": [["n"]]})", "missing field `source` at line 1 column 21"},
        {R"({"highlights": [["n", "s", [], 4]]})", "a record holds at most 3 fields at line 1 column 32"},
        {R"({"highlights": [{"name": "n", "source": "s", "tokens": [["a"]]}]})",
         "a token is a text and a capture name at line 1 column 61"},
        {R"({"highlights": [{"name": "n", "source": 3}]})", "expected a string, found a number at line 1 column 41"},
        {R"({"highlights": []} x)", "more text follows the value at line 1 column 20"},
    };
    for (const auto& c : cases) {
        const auto read = read_manifest(c.text);
        EXPECT_EQ(read ? std::string() : read.error().message, c.error) << c.text;
    }
    // Shows that array values land in the same members as named ones would: name, source and
    // tokens, or name, before and after.
    const auto array_form =
        read_manifest(R"({"highlights": [["n", "s", [["a", "b"]]]], "newlines": [["m", "x", "y"]]})");
    ASSERT_TRUE(array_form);
    EXPECT_EQ(array_form->highlights.front(), (HighlightCase{"n", "s", {{"a", "b"}}}));
    EXPECT_EQ(array_form->newlines.front(), (NewlineCase{"m", "x", "y"}));
}

TEST(ZemlangManifests, ExtraFileJoinsAfterTheEmbeddedOnes)
{
    const orv::test::TempDir folder;
    const orv::test::ScopedEnv extra(cases_variable);
    extra.unset();
    const auto embedded_only = cases();
    ASSERT_TRUE(embedded_only);

    // The file has newlines and no highlights. The list it lacks must stay equal to the embedded
    // one, and its unknown "comment" field must do no harm.
    const auto newlines_only = folder.write(
        "newlines.json", R"({"comment": "skipped", "newlines": [{"name": "x", "before": "a▮", "after": "a\n▮"}]})");
    extra.set(newlines_only.string());
    const auto joined = cases();
    ASSERT_TRUE(joined) << joined.error().message;
    EXPECT_EQ(joined->highlights, embedded_only->highlights);
    ASSERT_EQ(joined->newlines.size(), embedded_only->newlines.size() + 1);
    EXPECT_EQ(joined->newlines.back(), (NewlineCase{"x", "a▮", "a\n▮"}));

    const auto both = folder.write("both.json", R"({"highlights": [{"name": "last", "source": "x = 1\n"}]})");
    // The variable is read again on each call to cases(), so the second file takes the place of
    // the first and does not add to it.
    extra.set(both.string());
    const auto with_highlight = cases();
    ASSERT_TRUE(with_highlight);
    // One more than the embedded count, not two, and in last place: this file holds highlights
    // alone.
    EXPECT_EQ(with_highlight->highlights.size(), embedded_only->highlights.size() + 1);
    EXPECT_EQ(with_highlight->highlights.back().name, "last");
    EXPECT_EQ(with_highlight->newlines, embedded_only->newlines);
}

TEST(ZemlangManifests, ExtraFileFailuresSayWhere)
{
    const orv::test::TempDir folder;
    const orv::test::ScopedEnv extra(cases_variable);
    const auto nameless = folder.write("nameless.json", "{\"highlights\": [\n  {\"source\": \"x\"}\n]}");
    extra.set(nameless.string());
    auto read = cases();
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message,
              "invalid Zemlang cases at " + nameless.string() + ": missing field `name` at line 2 column 17");
    // The chain starts with the outermost context, which names the file without the cause.
    EXPECT_EQ(read.error().chain.front(), "invalid Zemlang cases at " + nameless.string());

    extra.set((folder.path() / "absent.json").string());
    read = cases();
    ASSERT_FALSE(read);
    // A file that cannot be opened is reported with the system's text for the error, not as an
    // invalid manifest.
    EXPECT_EQ(read.error().message, orv::files::error_text(ENOENT));

    // The name holds a byte that is not UTF-8, and the lone bracket makes the reading fail so that
    // the name gets into an error. The path must still open as it is, while the message shows
    // U+FFFD for the byte.
    const auto bad_name = folder.write("bad\xFFname.json", "[");
    extra.set(bad_name.string());
    read = cases();
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().chain.front(), "invalid Zemlang cases at " + folder.path().string() + "/bad\uFFFDname.json");
}
