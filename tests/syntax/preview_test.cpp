#include "syntax/highlighter/preview.h"

#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "highlight_support.h"
#include "syntax/cache/cache.h"
#include "syntax/highlighter/highlighter.h"
#include "syntax/highlighter_support.h"

namespace syntax = orv::syntax;
using orv::test::replace;
using orv::test::wait_until;
using syntax::HighlightSpan;
using syntax::LanguageId;
using syntax::highlighter::Highlighter;
using syntax::highlighter::json_preview_bytes;
using syntax::highlighter::JsonPreview;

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

// The colours a parse of the whole document gives the bytes up to `end`.
std::vector<HighlightSpan> parsed_spans(const std::string& document, std::size_t end)
{
    const auto grammar = json_grammar();
    const auto whole = orv::test::parse(*grammar, document);
    std::vector<syntax::CaptureSpan> captures;
    syntax::collect_captures_text(*grammar, ts_tree_root_node(whole.get()), 0, end, 0, document, 0, captures);
    return syntax::flatten(std::move(captures), 0, end);
}

std::vector<HighlightSpan> all_spans(const Highlighter& highlighter, const orv::text::Buffer& buffer)
{
    return highlighter.highlights(0, buffer.text().size(), buffer);
}

}  // namespace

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

TEST(JsonPreviewInHighlighter, ColoursALargeArrayUntilTheWorkersTreeArrives)
{
    const Document document = large_array();
    const std::size_t covered = document.covered();
    const auto expected = parsed_spans(document.text, covered);
    ASSERT_FALSE(expected.empty());
    orv::text::Buffer buffer(document.text);
    Highlighter highlighter(LanguageId::Json);  // the grammar is compiled: the main layer exists at once
    ASSERT_TRUE(highlighter.main().has_value());

    // Frame by frame until the preview's tree is complete. The worker parses the whole
    // megabyte meanwhile, the preview only its first 16 KiB.
    std::uint64_t version = highlighter.version();
    for (int frame = 0;; ++frame) {
        ASSERT_LT(frame, 100'000) << "the preview parse never completes";
        highlighter.update(buffer);
        ASSERT_NE(highlighter.worker(), nullptr);
        // The worker parses on a thread of its own; on a starved machine it may still finish
        // first, and then there is nothing left for the preview to show.
        if (highlighter.main()->tree() != nullptr)
            GTEST_SKIP() << "the worker's tree arrived before the preview completed on this run";
        ASSERT_TRUE(highlighter.json_preview().has_value());
        const JsonPreview& preview = *highlighter.json_preview();
        EXPECT_EQ(highlighter.json_preview_generation(), highlighter.generation());
        EXPECT_EQ(preview.limit(), covered);
        if (!preview.has_tree()) {
            EXPECT_EQ(highlighter.version(), version);
            EXPECT_TRUE(all_spans(highlighter, buffer).empty());
            continue;
        }
        EXPECT_EQ(highlighter.version(), version + 1) << "completing the preview moves the version";
        break;
    }
    EXPECT_EQ(all_spans(highlighter, buffer), expected);
    EXPECT_TRUE(highlighter.highlights(covered, covered + 1'000, buffer).empty());

    // The worker's result waits in its mailbox; until the next update collects it, the
    // preview keeps answering.
    ASSERT_TRUE(wait_until([&] { return highlighter.worker()->has_result(); }));
    EXPECT_EQ(all_spans(highlighter, buffer), expected);
    const std::uint64_t before_install = highlighter.version();
    EXPECT_TRUE(highlighter.update(buffer));
    ASSERT_NE(highlighter.main()->tree(), nullptr);
    EXPECT_FALSE(highlighter.json_preview().has_value()) << "the full tree replaces the preview";
    EXPECT_EQ(highlighter.version(), before_install + 1);
    EXPECT_EQ(highlighter.highlights(0, covered, buffer), expected);
    EXPECT_FALSE(highlighter.highlights(covered, covered + 1'000, buffer).empty()) << "colours past the preview";

    // With a tree to edit, an edit builds no preview.
    replace(buffer, 1, 1, " ");
    // The worker's reparse of one byte may already be back, so either answer of update is right.
    highlighter.update(buffer);
    EXPECT_FALSE(highlighter.json_preview().has_value());
    EXPECT_EQ(highlighter.json_preview_generation(), std::nullopt);
}

TEST(JsonPreviewInHighlighter, EachEditBatchDropsThePreviewAndBuildsAtMostOne)
{
    // The first 16 KiB end inside a string: no cut, no preview, until an element is put in front.
    std::string document = "[\"" + std::string(20'000, 'x') + "\"";
    while (document.size() < 1'000'000)
        document += ", 12345";
    document += "]";
    // Both grammars compiled first, so that every update below reaches the worker path.
    json_grammar();
    ASSERT_TRUE(syntax::cache::grammar(LanguageId::JavaScript).has_value());
    orv::text::Buffer buffer(document);
    Highlighter highlighter(LanguageId::Json);
    ASSERT_TRUE(highlighter.main().has_value());

    // Each update below follows an edit, so a worker result collected in it answers an older
    // text and is never installed: the main layer stays without a tree.
    const auto expect_state = [&](std::optional<std::string_view> preview_text, std::string_view when) {
        EXPECT_EQ(highlighter.main()->tree(), nullptr) << when;
        EXPECT_NE(highlighter.worker(), nullptr) << when;
        EXPECT_EQ(highlighter.json_preview_generation(), highlighter.generation()) << when;
        ASSERT_EQ(highlighter.json_preview().has_value(), preview_text.has_value()) << when;
        if (preview_text) {
            EXPECT_EQ(highlighter.json_preview()->text(), *preview_text) << when;
        }
    };

    highlighter.update(buffer);
    expect_state(std::nullopt, "a build that yields nothing is recorded for its generation");
    const std::uint64_t first = highlighter.generation();

    replace(buffer, 1, 1, "1, ");
    highlighter.update(buffer);
    EXPECT_EQ(highlighter.generation(), first + 1);
    expect_state("[1]", "the edit batch gets its own attempt");

    replace(buffer, 1, 1, "2, ");
    highlighter.update(buffer);
    expect_state("[2, 1]", "the edit drops the old preview and builds one of the new text");

    replace(buffer, 1, 7, "");
    highlighter.update(buffer);
    expect_state(std::nullopt, "the old preview does not survive a failed build");

    replace(buffer, 1, 1, "3, ");
    highlighter.update(buffer);
    expect_state("[3]", "back to a text with a cut");

    // A new language drops the preview and forgets its generation; none for a language
    // other than JSON, even on the worker.
    highlighter.set_language(LanguageId::JavaScript);
    EXPECT_FALSE(highlighter.json_preview().has_value());
    EXPECT_EQ(highlighter.json_preview_generation(), std::nullopt);
    highlighter.update(buffer);
    EXPECT_NE(highlighter.worker(), nullptr);
    EXPECT_FALSE(highlighter.json_preview().has_value());
    EXPECT_EQ(highlighter.json_preview_generation(), std::nullopt);

    highlighter.set_language(LanguageId::Json);
    highlighter.update(buffer);
    expect_state("[3]", "back to JSON");
}

TEST(JsonPreviewInHighlighter, NoneOffTheWorkerOrForOtherLanguages)
{
    const std::string large = large_array().text;
    std::string small;
    for (int i = 0; small.size() < 200'000; ++i)
        small += (i == 0 ? "[" : ",") + std::to_string(i);
    small += "]";
    const struct {
        std::string_view name;
        LanguageId language;
        const std::string& document;
        bool blocking;
        bool worker;
    } cases[] = {
        {"JSON small enough for the calling thread", LanguageId::Json, small, false, false},
        {"a highlighter that never uses a worker", LanguageId::Json, large, true, false},
        {"another language on the worker", LanguageId::JavaScript, large, false, true},
    };
    for (const auto& c : cases) {
        orv::text::Buffer buffer(c.document);
        Highlighter highlighter = c.blocking ? Highlighter::new_blocking(c.language) : Highlighter(c.language);
        const bool settled = wait_until([&] {
            const bool done = highlighter.update(buffer);
            EXPECT_FALSE(highlighter.json_preview().has_value()) << c.name;
            EXPECT_EQ(highlighter.json_preview_generation(), std::nullopt) << c.name;
            return done;
        });
        ASSERT_TRUE(settled) << c.name;
        EXPECT_EQ(highlighter.worker() != nullptr, c.worker) << c.name;
        EXPECT_FALSE(all_spans(highlighter, buffer).empty()) << c.name;
    }
}
