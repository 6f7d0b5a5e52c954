#include "syntax/highlighter/preview.h"

#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "highlight_support.h"
#include "syntax/cache/cache.h"

namespace syntax = orv::syntax;
using syntax::HighlightSpan;
using syntax::LanguageId;
using syntax::highlighter::JsonPreview;
using syntax::highlighter::json_preview_bytes;

namespace {

syntax::GrammarHandle json_grammar()
{
    auto grammar = syntax::cache::grammar(LanguageId::Json);
    orv::verify(grammar.has_value(), "the JSON grammar compiles");
    return *grammar;
}

std::optional<JsonPreview> preview_of(std::string_view document)
{
    return JsonPreview::create(orv::text::Buffer{document}, json_grammar());
}

// Advances until the tree is complete; the slices are short, so this may take several calls.
void complete(JsonPreview& preview)
{
    int calls = 0;
    while (!preview.advance())
        ASSERT_LT(++calls, 100'000) << "the preview parse never completes";
    EXPECT_TRUE(preview.has_tree());
    EXPECT_FALSE(preview.advance()) << "only the completing call returns true";
}

// A document built element by element, remembering where each one ends.
struct Document {
    std::string text;
    std::vector<std::size_t> element_ends;

    // The largest element end that the first 16,384 bytes still hold: the cut falls on the
    // comma after it, or just after its closing bracket when the prefix ends there.
    std::size_t covered() const
    {
        std::size_t best = 0;
        for (const std::size_t end : element_ends)
            if (end <= json_preview_bytes)
                best = end;
        return best;
    }
};

// About a megabyte: an array of objects whose strings hold commas and brackets, which must
// not count as structure.
Document large_array()
{
    Document document{"[\n"};
    for (int i = 0; document.text.size() < 1'000'000; ++i) {
        if (i > 0)
            document.text += ",\n";
        document.text += "  {\"name\": \"item, [" + std::to_string(i) + "]\"}";
        document.element_ends.push_back(document.text.size());
    }
    document.text += "\n]\n";
    return document;
}

} // namespace

TEST(JsonPreviewCut, Cases)
{
    const std::string deep_128 = std::string(128, '[') + "1,2";
    const struct {
        std::string_view name;
        std::string prefix;
        std::optional<std::size_t> limit;
        std::string text;
    } cases[] = {
        {"open array cut at the last comma", "[1,2,3", 4, "[1,2]"},
        {"complete value cut after its bracket", R"({"a":[1,2]})", 11, R"({"a":[1,2]})"},
        {"commas in strings are no structure", R"([{"a":1},{"b":"x,y)", 8, R"([{"a":1}])"},
        {"escaped quote stays in the string", R"(["a\"b",)", 7, R"(["a\"b"])"},
        {"innermost bracket closes first", R"({"a":[{"b":1,)", 12, R"({"a":[{"b":1}]})"},
        {"lines of objects", "{\"a\":1}\n{\"b\":2}\n{\"c\":", 15, "{\"a\":1}\n{\"b\":2}"},
        {"starts inside a string", "\"no end in sight", std::nullopt, ""},
        {"no element complete", R"({"key": "value")", std::nullopt, ""},
        {"comment before any cut", "// settings\n{\"a\": 1, \"b\": 2}", std::nullopt, ""},
        {"comment after a cut", "{\"a\": 1, // note\n\"b\": 2}", 7, "{\"a\": 1}"},
        {"mismatched bracket stops the scan", "[1,2},3,4", 2, "[1]"},
        {"128 levels are allowed", deep_128, 129, std::string(128, '[') + "1" + std::string(128, ']')},
        {"129 levels stop the scan", std::string(129, '[') + "1,2", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        const auto cut = syntax::highlighter::cut_json_prefix(c.prefix);
        ASSERT_EQ(cut.has_value(), c.limit.has_value()) << c.name;
        if (!cut)
            continue;
        EXPECT_EQ(cut->limit, *c.limit) << c.name;
        EXPECT_EQ(cut->text, c.text) << c.name;
    }
}

TEST(JsonPreviewCut, SequenceOfValues)
{
    const struct {
        std::string_view text;
        bool accepted;
    } cases[] = {
        {"{\"a\":1}\n{\"b\":[2]}", true},
        {" 1 2.5e3 \"x\" [3] null ", true},
        {"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]", true},
        {"{\"a\":1}{\"b\":2}", false},
        {"{\"a\":}", false},
        {"[1,]", false},
        {"01", false},
        {"1[2]", false},
        {"[1]]", false},
        {"{\"a\":1", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(syntax::highlighter::is_json_sequence(c.text), c.accepted) << c.text;
}

TEST(JsonPreview, LargeArrayIsCoveredUpToTheLastCommaOfTheFirst16KiB)
{
    const Document document = large_array();
    const std::size_t covered = document.covered();
    ASSERT_GT(covered, json_preview_bytes - 100);

    auto preview = preview_of(document.text);
    ASSERT_TRUE(preview.has_value());
    EXPECT_EQ(preview->limit(), covered);
    EXPECT_EQ(document.text[covered], ',');
    EXPECT_EQ(preview->text(), document.text.substr(0, covered) + "]");

    EXPECT_TRUE(preview->highlights(0, document.text.size()).empty()) << "no colours before the tree";
    complete(*preview);

    // The covered part is coloured exactly as a parse of the whole document colours it.
    const auto grammar = json_grammar();
    const auto whole = orv::test::parse(*grammar, document.text);
    std::vector<syntax::CaptureSpan> captures;
    syntax::collect_captures_text(*grammar, ts_tree_root_node(whole.get()), 0, covered, 0, document.text, 0, captures);
    const auto expected = syntax::flatten(std::move(captures), 0, covered);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(preview->highlights(0, document.text.size()), expected);
}

TEST(JsonPreview, HighlightsAreClippedAtTheLimit)
{
    const Document document = large_array();
    auto preview = preview_of(document.text);
    ASSERT_TRUE(preview.has_value());
    complete(*preview);
    const std::size_t limit = preview->limit();

    EXPECT_TRUE(preview->highlights(limit, limit + 500).empty());
    EXPECT_TRUE(preview->highlights(limit + 10, limit + 20).empty());
    EXPECT_TRUE(preview->highlights(limit - 10, limit - 20).empty()) << "a reversed range is empty";

    const auto crossing = preview->highlights(limit - 40, limit + 500);
    ASSERT_FALSE(crossing.empty());
    EXPECT_GE(crossing.front().start, limit - 40);
    EXPECT_LE(crossing.back().end, limit);
    // The synthesized closing bracket is never shown.
    for (const auto& span : preview->highlights(0, preview->text().size()))
        EXPECT_LE(span.end, limit);
}

TEST(JsonPreview, CutInsideALongString)
{
    std::string document = "{\"short\": [1, 2], \"long\": \"";
    const std::size_t comma = document.find(", \"long\"");
    document += std::string(20'000, 'x') + "\"}";
    auto preview = preview_of(document);
    ASSERT_TRUE(preview.has_value());
    EXPECT_EQ(preview->limit(), comma);
    EXPECT_EQ(preview->text(), "{\"short\": [1, 2]}");
    complete(*preview);
    EXPECT_EQ(orv::test::key_at(preview->highlights(0, document.size()), document, "\"short\""),
              orv::test::key_at(orv::test::highlight(*json_grammar(), document), document, "\"short\""));
}

TEST(JsonPreview, JsonLinesReadAsASequenceOfObjects)
{
    Document document;
    for (int i = 0; document.text.size() < 40'000; ++i) {
        document.text += "{\"n\": " + std::to_string(i) + ", \"tag\": \"x\"}";
        document.element_ends.push_back(document.text.size());
        document.text += "\n";
    }
    auto preview = preview_of(document.text);
    ASSERT_TRUE(preview.has_value());
    // The last cut may be a comma inside the object cut by the prefix's end.
    const std::size_t last_object = document.covered();
    EXPECT_GE(preview->limit(), last_object);
    EXPECT_LT(preview->limit(), last_object + 20);
    complete(*preview);
    EXPECT_FALSE(preview->highlights(0, last_object).empty());
}

TEST(JsonPreview, NoPreview)
{
    const struct {
        std::string_view name;
        std::string document;
    } cases[] = {
        {"comment first", "// settings\n{\"a\": 1, \"b\": 2}\n"},
        {"huge string first", "\"" + std::string(20'000, 'x') + "\""},
        {"too deep", std::string(200, '[') + "1,2" + std::string(200, ']')},
        {"cut does not read back as JSON", "[1, 2, nope, 3]"},
        {"empty", ""},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(preview_of(c.document).has_value()) << c.name;
    EXPECT_FALSE(JsonPreview::create(orv::text::Buffer{"[1,2]"}, nullptr).has_value()) << "no grammar";
}
