/*
 * Exercises how a highlighter finds stretches of another language inside a document, gives each
 * its own parse layer and merges the resulting spans with those of the host language. Most tests
 * fill a buffer, wait for the highlighter to settle, then read injections() and highlights(),
 * because neither can be relied on before settling. Two tests go without a highlighter: one passes
 * edits straight to adjust_injections, the other compares hash_text results. The helpers below
 * flatten injections into comparable values or look one up by its text.
 */
#include "syntax/highlighter/injection.h"

#include <memory>

#include <gtest/gtest.h>

#include "syntax/highlight_support.h"
#include "syntax/highlighter/highlighter.h"
#include "syntax/highlighter_support.h"
#include "syntax/sources.h"

namespace syntax = orv::syntax;
namespace hl = orv::syntax::highlighter;
namespace cache = orv::syntax::cache;
namespace text = orv::text;
using orv::test::replace;
using orv::test::settle;
using syntax::LanguageId;

namespace {

// A flat copy of an injection that owns its text, so expected lists can be written as literals and
// compared with ==. The stream operator lets a failed gtest comparison print the language and text
// instead of raw bytes.
struct Region {
    LanguageId language;
    std::string text;
    friend bool operator==(const Region&, const Region&) = default;
    friend std::ostream& operator<<(std::ostream& out, const Region& region)
    {
        return out << syntax::debug_name(region.language) << ": " << region.text;
    }
};

// Lists the top-level injections in the highlighter's order and does not descend into children.
// Markdown inline regions are skipped by default, as they would crowd the expected lists.
std::vector<Region> regions_of(const hl::Highlighter& highlighter, const text::Buffer& buffer,
                               LanguageId skip = LanguageId::MarkdownInline)
{
    std::vector<Region> regions;
    for (const auto& injection : highlighter.injections()) {
        // The stored text must equal the buffer's bytes in the same range, so stale offsets show
        // up in each test that calls this helper. EXPECT is needed here because ASSERT can't be
        // used in a function that returns a value.
        EXPECT_EQ(injection.text(), buffer.text_in(injection.start(), injection.end()));
        if (injection.language() != skip)
            regions.push_back({injection.language(), std::string(injection.text())});
    }
    return regions;
}

// Returns the first top-level match, or null if there is none. The pointer refers to the
// highlighter's own list, so look it up again after an edit. Inline Markdown is excluded because
// it could hold the same words.
const hl::Injection* injection_holding(const hl::Highlighter& highlighter, std::string_view needle)
{
    for (const auto& injection : highlighter.injections())
        if (injection.text().find(needle) != std::string_view::npos &&
            injection.language() != LanguageId::MarkdownInline)
            return &injection;
    return nullptr;
}

// Reuses each byte offset as the second half of a pair that starts with zero, which fits a text on
// a single line.
text::EditDelta delta(std::uint64_t start, std::uint64_t old_end, std::uint64_t new_end)
{
    return {start, old_end, new_end, {0, start}, {0, old_end}, {0, new_end}};
}

}  // namespace

TEST(Injections, MarkdownRegions)
{
    text::Buffer buffer(orv::test::markdown_source);
    hl::Highlighter highlighter(LanguageId::Markdown);
    ASSERT_TRUE(settle(highlighter, buffer));
    EXPECT_TRUE(highlighter.is_settled());
    // Vector equality also checks document order. Front matter keeps its --- lines in the region,
    // unlike fenced code.
    const std::vector<Region> expected{
        {LanguageId::Yaml, "---\ntitle: Release notes\ntags: [editor, syntax]\n---\n"},
        // The info string's first word names the language; the fences are not part of it.
        {LanguageId::Rust, "fn main() {\n    let answer = 42;\n    println!(\"{answer}\");\n}\n"},
        {LanguageId::Python, "def greet(name: str) -> str:\n    return f\"hello {name}\"\n"},
        {LanguageId::Html, "<div class=\"note\">An HTML block.</div>\n\n"},
        // A block without an info string gets nothing; PHP without an opening tag is bare code.
        {LanguageId::PhpOnly, "echo strlen(\"abc\");\n"},
    };
    EXPECT_EQ(regions_of(highlighter, buffer), expected);
    // regions_of leaves inline regions out, so they are counted here. A lower bound is enough,
    // since their exact number depends on the sample's prose.
    const auto inline_count =
        std::count_if(highlighter.injections().begin(), highlighter.injections().end(),
                      [](const hl::Injection& i) { return i.language() == LanguageId::MarkdownInline; });
    EXPECT_GE(inline_count, 5);

    const std::string source(orv::test::markdown_source);
    // One call over the whole host document must return spans from the Rust, Python, PHP and YAML
    // layers together.
    const auto spans = highlighter.highlights(0, source.size(), buffer);
    EXPECT_EQ(orv::test::key_at(spans, source, "let answer"), "keyword");
    EXPECT_EQ(orv::test::key_at(spans, source, "def greet"), "keyword");
    EXPECT_EQ(orv::test::key_at(spans, source, "strlen"), "function");
    EXPECT_EQ(orv::test::key_at(spans, source, "[editor"), "punctuation.bracket");
}

TEST(Injections, PlusFrontMatterIsToml)
{
    text::Buffer buffer(orv::test::toml_front_matter);
    hl::Highlighter highlighter(LanguageId::Markdown);
    ASSERT_TRUE(settle(highlighter, buffer));
    const auto regions = regions_of(highlighter, buffer);
    ASSERT_FALSE(regions.empty());
    // The outer parentheses keep the preprocessor from splitting the braced list at its comma into
    // extra macro arguments.
    EXPECT_EQ(regions[0], (Region{LanguageId::Toml, "+++\ntitle = \"Plus fenced\"\ndraft = false\n+++\n"}));
    const std::string source(orv::test::toml_front_matter);
    EXPECT_EQ(orv::test::key_at(highlighter.highlights(0, source.size(), buffer), source, "\"Plus"), "string");
}

TEST(Injections, PhpTextBecomesHtml)
{
    text::Buffer buffer(orv::test::php_source);
    hl::Highlighter highlighter(LanguageId::Php);
    ASSERT_TRUE(settle(highlighter, buffer));
    const auto regions = regions_of(highlighter, buffer);
    ASSERT_GE(regions.size(), 5u);
    for (const auto& region : regions)
        EXPECT_EQ(region.language, LanguageId::Html);
    // The region stops right after the opening title tag, so an HTML region need not hold balanced
    // elements.
    EXPECT_EQ(regions[0].text, "<!DOCTYPE html>\n<html>\n<head><title>");
    // Injections must be sorted and must not overlap. One may start exactly where the previous one
    // ends.
    for (std::size_t i = 1; i < highlighter.injections().size(); ++i)
        EXPECT_LE(highlighter.injections()[i - 1].end(), highlighter.injections()[i].start());
    const std::string source(orv::test::php_source);
    const auto spans = highlighter.highlights(0, source.size(), buffer);
    EXPECT_EQ(orv::test::key_at(spans, source, "head>"), "tag");
    EXPECT_EQ(orv::test::key_at(spans, source, "function total"), "keyword");
}

TEST(Injections, PhpBlockInMarkdownHasHtmlChildren)
{
    // This block has an opening PHP tag, so the region becomes Php with HTML children instead of
    // the PhpOnly used for bare code.
    const std::string source = "# Page\n\n```php\n<p>Hello</p>\n<?php echo $name; ?>\n<b>bye</b>\n```\n";
    text::Buffer buffer(source);
    hl::Highlighter highlighter(LanguageId::Markdown);
    ASSERT_TRUE(settle(highlighter, buffer));
    const auto* php = injection_holding(highlighter, "echo");
    ASSERT_NE(php, nullptr);
    EXPECT_EQ(php->language(), LanguageId::Php);
    // The echo tag splits the block's text in two: one HTML child before it and one after it.
    ASSERT_EQ(php->children().size(), 2u);
    EXPECT_EQ(php->children()[0].text(), "<p>Hello</p>\n");
    EXPECT_EQ(php->children()[0].language(), LanguageId::Html);
    EXPECT_TRUE(highlighter.is_settled());
    // Offsets of a child are inside its parent's text; its spans land at buffer offsets.
    const auto spans = highlighter.highlights(0, source.size(), buffer);
    EXPECT_EQ(orv::test::key_at(spans, source, "p>Hello"), "tag");
    EXPECT_EQ(orv::test::key_at(spans, source, "b>bye"), "tag");
    EXPECT_EQ(orv::test::key_at(spans, source, "echo"), "keyword");
}

TEST(Injections, TypingInOneBlockKeepsTheOthersTrees)
{
    text::Buffer buffer(orv::test::markdown_source);
    hl::Highlighter highlighter(LanguageId::Markdown);
    ASSERT_TRUE(settle(highlighter, buffer));
    const auto* rust = injection_holding(highlighter, "let answer");
    const auto* python = injection_holding(highlighter, "def greet");
    const auto* yaml = injection_holding(highlighter, "title:");
    ASSERT_TRUE(rust && python && yaml);
    // Tree addresses serve as identity: an unchanged address after the edit means the block was
    // not parsed again.
    const TSTree* python_tree = python->layer()->tree();
    const TSTree* yaml_tree = yaml->layer()->tree();
    // A copy holds the old root, so a new tree cannot reuse its address and look unchanged.
    const std::unique_ptr<TSTree, decltype(&ts_tree_delete)> old_rust(ts_tree_copy(rust->layer()->tree()),
                                                                      ts_tree_delete);
    const auto python_start = python->start();

    const auto at = std::string(orv::test::markdown_source).find("42");
    // Two bytes become three, so everything after the Rust block moves by one byte. That is the +
    // 1 expected for the Python start below.
    replace(buffer, at, at + 2, "420");
    ASSERT_TRUE(settle(highlighter, buffer));

    // Settling may rebuild the list, so the earlier pointers are replaced before use.
    rust = injection_holding(highlighter, "let answer = 420");
    python = injection_holding(highlighter, "def greet");
    yaml = injection_holding(highlighter, "title:");
    ASSERT_TRUE(rust && python && yaml);
    EXPECT_EQ(python->layer()->tree(), python_tree);
    EXPECT_EQ(yaml->layer()->tree(), yaml_tree);
    EXPECT_NE(ts_tree_root_node(rust->layer()->tree()).id, ts_tree_root_node(old_rust.get()).id);
    EXPECT_EQ(python->start(), python_start + 1);
    // Reusing trees must not change the result: the spans have to match those of a highlighter
    // that parses the edited text from scratch.
    EXPECT_EQ(highlighter.highlights(0, buffer.text().size(), buffer),
              orv::test::fresh_spans(LanguageId::Markdown, buffer.text().to_string()));
}

TEST(Injections, EditsMoveOrDropInjections)
{
    // The loader returns no grammar for any language, so the cases depend on offsets alone.
    const cache::Cache none([](LanguageId) { return std::optional<syntax::Grammar>{}; });
    // A surviving injection moves by new_end minus old_end. For delta(0, 2, 5) that is 3, so [10,
    // 20) becomes [13, 23); for delta(0, 5, 0) it is -5, giving [5, 15). A missing range means the
    // injection must be dropped.
    const struct {
        text::EditDelta edit;
        std::optional<std::pair<std::size_t, std::size_t>> range;  // of the injection [10, 20)
    } cases[] = {
        {delta(0, 2, 5), std::pair{13, 23}},     // insertion before moves both bounds
        {delta(0, 5, 0), std::pair{5, 15}},      // deletion before
        {delta(25, 30, 26), std::pair{10, 20}},  // after: unchanged
        {delta(5, 10, 5), std::nullopt},         // ends exactly at the start: touches
        {delta(20, 20, 25), std::nullopt},       // starts exactly at the end: touches
        {delta(12, 14, 18), std::nullopt},       // inside
        {delta(0, 30, 1), std::nullopt},         // around
    };
    for (const auto& c : cases) {
        // adjust_injections changes the list in place, so each case starts with a new one.
        std::vector<hl::Injection> injections;
        injections.emplace_back(10, 20, LanguageId::Rust, "0123456789", hl::GrammarFetch::Poll, none);
        hl::adjust_injections(injections, std::span(&c.edit, 1));
        if (!c.range) {
            EXPECT_TRUE(injections.empty()) << c.edit.start_byte << ".." << c.edit.old_end_byte;
            continue;
        }
        ASSERT_EQ(injections.size(), 1u);
        EXPECT_EQ(std::pair(injections[0].start(), injections[0].end()), *c.range)
            << c.edit.start_byte << ".." << c.edit.old_end_byte;
    }
}

TEST(Injections, LanguageWithoutGrammarCountsAsReady)
{
    // The third fence has no info string and yields no region at all, whereas "text" and "diff"
    // yield regions without spans.
    text::Buffer buffer("Intro\n\n```text\nplain\n```\n\n```diff\n-a\n+b\n```\n\n```\nnothing\n```\n");
    hl::Highlighter highlighter(LanguageId::Markdown);
    ASSERT_TRUE(settle(highlighter, buffer));
    // "text" and "diff" name languages without grammars: they produce no spans but do not
    // keep the document from settling.
    EXPECT_TRUE(highlighter.is_settled());
    const auto regions = regions_of(highlighter, buffer);
    EXPECT_EQ(regions, (std::vector<Region>{{LanguageId::PlainText, "plain\n"}, {LanguageId::Diff, "-a\n+b\n"}}));
}

TEST(Injections, HashIsStableAndTextSensitive)
{
    EXPECT_EQ(hl::hash_text("fn main() {}"), hl::hash_text("fn main() {}"));
    EXPECT_NE(hl::hash_text("fn main() {}"), hl::hash_text("fn main() {} "));
    // The explicit length matters: built from the literal alone, the view would stop at the NUL
    // and be empty, making both sides equal.
    EXPECT_NE(hl::hash_text(""), hl::hash_text(std::string_view("\0", 1)));
}
