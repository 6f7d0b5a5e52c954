/*
 * Compares two Markdown texts block by block and draws ranges of the result. The first tests feed
 * text pairs to block_diff and compare the list of operations, whose ranges index blocks in the
 * old and new documents. One test checks the word keys of blocks on their own. The rest draw
 * through the shared fixture and inspect the recorded elements, first for a range of blocks and
 * then for a short comment text.
 */
#include "markdown/diff/diff.h"

#include <gtest/gtest.h>

#include "markdown/render/fixture.h"

namespace orv::markdown {
namespace {

using Kind = BlockOp::Kind;

// Ranges are half-open: {1, 2} is block 1 alone, and {2, 2} is an empty spot before block 2, as an
// insertion has on its old side.
BlockOp op(Kind kind, std::pair<std::size_t, std::size_t> old_range, std::pair<std::size_t, std::size_t> new_range)
{
    return {kind, old_range, new_range};
}

TEST(BlockDiff, BlocksCompareByTheWordsOfTheirSourceLines)
{
    struct Case {
        std::string name;
        std::string old_text;
        std::string new_text;
        std::vector<BlockOp> ops;
    };
    // The operations run in order and cover both documents. Removing "b" from a, b, c gives Delete
    // {1, 2} against the empty {1, 1}, and from there "c" is block 2 in the old text but block 1
    // in the new. Changed line breaks or indents leave a block Equal because its words are the
    // same.
    const std::vector<Case> cases{
        {"a re-wrapped paragraph",
         "one two three\nfour\n",
         "one two\nthree   four\n",
         {op(Kind::Equal, {0, 1}, {0, 1})}},
        {"a re-indented item", "- a\n  b\n\npara\n", "- a\n      b\n\npara\n", {op(Kind::Equal, {0, 2}, {0, 2})}},
        {"one word changed in the second of three",
         "first\n\nsecond word\n\nthird\n",
         "first\n\nsecond other\n\nthird\n",
         {op(Kind::Equal, {0, 1}, {0, 1}), op(Kind::Replace, {1, 2}, {1, 2}), op(Kind::Equal, {2, 3}, {2, 3})}},
        {"a block appended",
         "a\n\nb\n",
         "a\n\nb\n\n# c\n",
         {op(Kind::Equal, {0, 2}, {0, 2}), op(Kind::Insert, {2, 2}, {2, 3})}},
        {"a block removed",
         "a\n\nb\n\nc\n",
         "a\n\nc\n",
         {op(Kind::Equal, {0, 1}, {0, 1}), op(Kind::Delete, {1, 2}, {1, 1}), op(Kind::Equal, {2, 3}, {1, 2})}},
        {"an empty old text", "", "# a\n\nb\n", {op(Kind::Insert, {0, 0}, {0, 2})}},
        {"a last line without a newline", "a\n\nb", "a\n\nb\n", {op(Kind::Equal, {0, 2}, {0, 2})}},
        {"two empty texts", "", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto diff = block_diff(c.old_text, c.new_text, std::make_shared<HighlightCache>());
        EXPECT_EQ(diff.ops, c.ops);
    }
}

TEST(BlockDiff, AWholesaleChangeOfManyBlocksIsOneReplacementOfExactRanges)
{
    std::string old_text, new_text;
    for (int i = 0; i < 5000; ++i) {
        // The blank line makes each entry a paragraph of its own, so 5000 entries are 5000 blocks.
        old_text += "old " + std::to_string(i) + "\n\n";
        new_text += "new " + std::to_string(i) + "\n\n";
    }
    const std::string common = "same start\n\n";
    const auto diff = block_diff(common + old_text, common + new_text, std::make_shared<HighlightCache>());
    // The shared first block is index 0, so the replacement runs from 1 to 1 + 5000 = 5001 on both
    // sides, as one operation rather than thousands.
    EXPECT_EQ(diff.ops,
              (std::vector<BlockOp>{op(Kind::Equal, {0, 1}, {0, 1}), op(Kind::Replace, {1, 5001}, {1, 5001})}));
    EXPECT_EQ(diff.old_doc.blocks.size(), 5001u);
}

TEST(BlockKeys, WordsJoinedBySingleSpacesAndEmptyPastTheText)
{
    Doc doc;
    // Each pair is a first and last line, both included and counted from 0: {0, 1} takes both
    // lines. {1, 9} is cut at the end of the text, and {7, 8} lies wholly past it. The no-break
    // space separates words like any other white space.
    doc.lines = {{0, 1}, {1, 9}, {7, 8}};
    EXPECT_EQ(block_keys("  a\u00a0 b\n\tc  d", doc), (std::vector<std::string>{"a b c d", "c d", ""}));
}

TEST(RenderDocRange, OnlyTheBlocksThereAreAndNothingForAnEmptyRange)
{
    const auto diff = block_diff("", "a\n\nb\n\nc\n", std::make_shared<HighlightCache>());
    struct Case {
        std::size_t start, end, count;
    };
    // The text has three blocks, so {1, 10} is cut to blocks 1 and 2, while {5, 9} starts past the
    // end and draws nothing.
    for (const auto& c : std::vector<Case>{{0, 3, 3}, {1, 10, 2}, {2, 2, 0}, {5, 9, 0}}) {
        SCOPED_TRACE(c.start);
        std::size_t count = 0;
        test::Drawn drawn([&](framework::Window& window) {
            auto elements = render_doc_range(diff.new_doc, c.start, c.end, "row", window);
            // Assigned rather than added up, so drawing again would not change the count.
            count = elements.size();
            return elements;
        });
        EXPECT_EQ(count, c.count);
        if (c.count > 0) {
            // The first block of the range is drawn as the first.
            EXPECT_NE(drawn.record("block-" + std::to_string(2 * c.start) + "@row/" + std::to_string(c.start)),
                      nullptr);
        }
    }
}

TEST(RenderMarkdownText, AReferenceInACommentIsLinkColouredWithoutAChipAndInert)
{
    test::Drawn drawn([](framework::Window& window) {
        std::vector<framework::AnyElement> out;
        out.push_back(render_markdown_text("fixes #12 now\n\n```rust\nfn x() {}\n```\n", "comment-1", window));
        return out;
    });
    const framework::ElementRecord* text = nullptr;
    for (const auto& record : drawn.window->elements())
        if (record.kind == "text" && record.text.starts_with("fixes"))
            text = &record;
    ASSERT_NE(text, nullptr);
    // The sentence is one text record, so the reference has no element of its own.
    EXPECT_EQ(text->text, "fixes #12 now");
    const auto style = review_style(*drawn.window, "comment-1");
    const auto colours = drawn.glyph_colors(text->bounds);
    // Looks for the accent colour among the glyphs of that text; it need not be the colour of the
    // whole sentence.
    EXPECT_NE(std::find(colours.begin(), colours.end(), color_of(style.theme->text_accent)), colours.end());
    EXPECT_NE(drawn.record("code-text-2@comment-1/1"), nullptr);
    // A press on the reference reaches nothing: no preview, and a request is no web link.
    drawn.press_and_release({text->bounds.left() + 50, text->bounds.centre().y},
                            {text->bounds.left() + 50, text->bounds.centre().y});
    EXPECT_TRUE(drawn.app.test_platform().opened_urls().empty());
}

}  // namespace
}  // namespace orv::markdown
