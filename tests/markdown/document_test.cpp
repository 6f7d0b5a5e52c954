/*
 * Checks how document blocks compare: a changed line, run flag or reference deep inside a list
 * makes two blocks unequal, while a copy stays equal and shares its highlight list by pointer.
 */
#include "markdown/document.h"

#include <gtest/gtest.h>

namespace orv::markdown {
namespace {

SharedSpans spans(std::initializer_list<syntax::HighlightSpan> list) { return std::make_shared<const SpanList>(list); }

TEST(Document, EqualityDescendsAndCountsLines)
{
    InlineRun run;
    run.text = "x";
    ListItem item;
    item.blocks.push_back({Paragraph{{run}, 3}});
    item.task_refs.push_back(TaskRef::Pr(1));
    const Block list{List{{item}, 1, false, 3}};

    auto moved = list;
    std::get<List>(moved.value).line = 4;
    EXPECT_NE(moved, list);

    auto deeper = list;
    std::get<Paragraph>(std::get<List>(deeper.value).items[0].blocks[0].value).runs[0].bold = true;
    EXPECT_NE(deeper, list);

    // Both references carry the number 1, so only their kind can make the lists differ.
    auto other_ref = list;
    std::get<List>(other_ref.value).items[0].task_refs[0] = TaskRef::Mr(1);
    EXPECT_NE(other_ref, list);

    EXPECT_NE((Block{Rule{3}}), (Block{Html{"", 3}}));
    EXPECT_EQ(list, Block(list));
}

TEST(Document, CopiesShareSpanListsWhichCompareByIdentityOrContent)
{
    const syntax::HighlightSpan keyword{"keyword", 0, 2};
    const auto shared = spans({keyword});
    const Doc doc{{{Code{"fn", "rust", shared, 0}}}, {{0, 2}}, std::nullopt};
    const auto copy = doc;
    EXPECT_EQ(std::get<Code>(copy.blocks[0].value).highlights.get(), shared.get());
    EXPECT_EQ(copy, doc);

    EXPECT_TRUE(same_spans(spans({keyword}), spans({keyword})));
    // A null span list equals an empty one, but not one that holds spans.
    EXPECT_TRUE(same_spans(spans({}), nullptr));
    EXPECT_FALSE(same_spans(spans({keyword}), spans({{"string", 0, 2}})));
    EXPECT_FALSE(same_spans(spans({keyword}), nullptr));
    EXPECT_NE((Block{Code{"fn", "rust", spans({keyword}), 0}}), (Block{Code{"fn", "rust", spans({}), 0}}));
}

}  // namespace
}  // namespace orv::markdown
