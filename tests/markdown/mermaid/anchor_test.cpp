#include "markdown/mermaid/anchor.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/strings.h"

namespace {

using orv::markdown::mermaid::mermaid_anchor_text;

TEST(MermaidAnchorText, ASourceThatDoesNotParseHasNone)
{
    EXPECT_FALSE(mermaid_anchor_text("", false, false));
    EXPECT_FALSE(mermaid_anchor_text("gantt\n  title x\n", false, false));
}

// One line per element, all the weight on the first; a label's line break stays inside its line.
TEST(MermaidAnchorText, AFlowchartIsOneLinePerElementWeighedAtItsTop)
{
    const auto anchor = mermaid_anchor_text(
        "flowchart LR\n  subgraph g [Group]\n    a[\"one<br>two\"] -->|go| b\n  end\n  b -.- c\n", false, false);
    ASSERT_TRUE(anchor);
    const auto lines = orv::split(anchor->text, '\n');
    ASSERT_EQ(lines.size(), 7u);  // the direction, three nodes, two edges and the group
    EXPECT_EQ(lines[0], "direction\tLR");
    EXPECT_TRUE(lines[1].starts_with("node\ta\tone\\ntwo\t")) << lines[1];
    EXPECT_TRUE(lines[4].starts_with("edge\ta\tb\t=go\t")) << lines[4];
    EXPECT_TRUE(lines[5].starts_with("edge\tb\tc\t\t")) << lines[5];
    EXPECT_EQ(lines[6], "subgraph\tg\tGroup\ta,b");
    EXPECT_EQ(anchor->weights, (std::vector<float>{1, 0, 0, 0, 0, 0, 0}));
    // Two charts that differ in one label differ in that line alone.
    const auto other = mermaid_anchor_text(
        "flowchart LR\n  subgraph g [Group]\n    a[\"one<br>two\"] -->|stop| b\n  end\n  b -.- c\n", false, false);
    const auto other_lines = orv::split(other->text, '\n');
    for (std::size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(lines[i] == other_lines[i], i != 4) << i;
}

TEST(MermaidAnchorText, PaddingsTellTheFirstAndTheLastBlock)
{
    const struct {
        bool first;
        bool last;
        float top;
        float bottom;
    } cases[] = {{false, false, 1, 23}, {true, false, 15, 23}, {false, true, 1, 143}, {true, true, 15, 143}};
    for (const auto& c : cases) {
        const auto anchor = mermaid_anchor_text("pie title Pets\n  \"Dogs\" : 3\n  \"Cats\" : 2.5\n", c.first, c.last);
        ASSERT_TRUE(anchor);
        EXPECT_EQ(anchor->text, "pie\t=Pets\t0\nslice\tDogs\t3\nslice\tCats\t2.5");
        EXPECT_EQ(anchor->weights, (std::vector<float>{1, 0, 0}));
        EXPECT_EQ(anchor->top_padding, c.top);
        EXPECT_EQ(anchor->bottom_padding, c.bottom);
    }
}

TEST(MermaidAnchorText, SequenceBandsAreWeighedByWhatTheyDraw)
{
    const struct {
        const char* source;
        std::vector<float> weights;
    } cases[] = {
        // No participants: the header alone, and no footer.
        {"sequenceDiagram\n  loop every day\n  end\n", {40, 0, 0}},
        // Title 93; a message 17 + 24, to itself 2 × 17 + 34; a note 17 + 28; a frame 26, its
        // divider 22, its end 20; an end without a frame 0; the footer 60 on the last.
        {"sequenceDiagram\n  title Talk\n  A->>B: hi\n  B->>B: one<br>two\n  Note over A: n\n"
         "  alt yes\n  else no\n  end\n  end\n",
         {93, 41, 68, 45, 26, 22, 20, 60}},
        // No title 68; a frame still open adds 8 to the footer.
        {"sequenceDiagram\n  A->>B: hi\n  loop forever\n", {68, 41, 26 + 68}},
        // A divider outside any frame weighs nothing; activations neither.
        {"sequenceDiagram\n  A->>B: hi\n  else stray\n  activate B\n", {68, 41, 0, 60}},
    };
    for (const auto& c : cases) {
        const auto anchor = mermaid_anchor_text(c.source, false, false);
        ASSERT_TRUE(anchor) << c.source;
        EXPECT_EQ(anchor->weights, c.weights) << c.source;
        EXPECT_EQ(orv::split(anchor->text, '\n').size(), c.weights.size()) << c.source;
        EXPECT_TRUE(anchor->text.starts_with("sequence\t")) << c.source;
    }
}

}  // namespace
