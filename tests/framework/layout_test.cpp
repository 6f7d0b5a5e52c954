/*
 * Builds small trees of styled boxes, runs the layout engine on them and compares the resulting
 * rectangles, written as "left,top widthxheight". Each test first fills in its styles, then
 * creates the leaves, then the parents that take the leaves' ids, and calls compute before it
 * reads any bounds. The expected numbers follow from the free space on the main axis and the
 * alignment on the cross axis. The last test covers engines that are lent out repeatedly and have
 * to come back empty.
 */
#include "framework/layout.h"

#include <cmath>
#include <deque>

#include <gtest/gtest.h>

using namespace orv::framework;

namespace {

// Builds a tree of styled boxes; leaves may have a fixed content size.
class Tree {
public:
    // The caller fills in the style through the returned reference. Tests hold several of these
    // while adding more, which a deque allows when growing at its end; a vector could move its
    // elements and leave the references dangling.
    Style& style() { return m_styles.emplace_back(); }
    LayoutId node(Style& style, std::vector<LayoutId> children) { return m_engine.add_node(style, children); }
    LayoutId leaf(Style& style, Size content)
    {
        // A width or height the engine has already settled wins over the content size. This is how
        // a leaf with 20 px of content can end up 80 px high when its row stretches it.
        return m_engine.add_leaf(style, [content](std::optional<float> w, std::optional<float> h, Size) {
            return Size{w.value_or(content.width), h.value_or(content.height)};
        });
    }
    LayoutEngine& engine() { return m_engine; }
    std::string box(LayoutId id) const
    {
        const auto b = m_engine.bounds(id);
        // Rounds to the nearest whole pixel, halves away from zero, so 37.5 is printed as 38.
        const auto n = [](float v) { return std::to_string(static_cast<int>(std::lround(v))); };
        return n(b.left()) + "," + n(b.top()) + " " + n(b.size.width) + "x" + n(b.size.height);
    }

private:
    std::deque<Style> m_styles;  // stable addresses
    LayoutEngine m_engine;
};

}  // namespace

TEST(FlexLayout, RowWithGapPaddingAndGrow)
{
    Tree t;
    auto& fixed = t.style();
    fixed.width = px(100);
    auto& grows = t.style();
    grows.flex_grow = 1;
    auto& grows_twice = t.style();
    grows_twice.flex_grow = 2;
    auto& row = t.style();
    row.direction = FlexDirection::Row;
    row.padding = {px(10), px(10), px(10), px(10)};
    row.column_gap = px(5);
    const auto a = t.leaf(fixed, {0, 20});
    const auto b = t.leaf(grows, {0, 20});
    const auto c = t.leaf(grows_twice, {0, 20});
    const auto root = t.node(row, {a, b, c});
    t.engine().compute(root, {400, 100});
    // 400 - 20 padding - 10 gaps - 100 fixed = 270 free, split 1:2.
    EXPECT_EQ(t.box(a), "10,10 100x80");
    // Each start adds the box before it and one gap: 10 + 100 + 5 = 115, then 115 + 90 + 5 = 210.
    // The height of 80 is the row's 100 less its padding.
    EXPECT_EQ(t.box(b), "115,10 90x80");
    EXPECT_EQ(t.box(c), "210,10 180x80");
}

TEST(FlexLayout, ShrinkByBasisAndMinimum)
{
    Tree t;
    auto& wide = t.style();
    wide.width = px(300);
    auto& narrow = t.style();
    narrow.width = px(100);
    auto& floor = t.style();
    floor.width = px(200);
    floor.min_width = px(180);
    auto& row = t.style();
    row.direction = FlexDirection::Row;
    const auto a = t.leaf(wide, {});
    const auto b = t.leaf(narrow, {});
    const auto c = t.leaf(floor, {});
    const auto root = t.node(row, {a, b, c});
    t.engine().compute(root, {480, 10});
    // Overflow of 120 shared by base size 300:100:200 would take the third below its minimum of
    // 180: it stops there and the first two share the remaining 100 as 3:1.
    EXPECT_EQ(t.box(a), "0,0 225x10");
    // The first two give up 75 and 25 px, so 225 + 75 + 180 fills the 480 px exactly.
    EXPECT_EQ(t.box(b), "225,0 75x10");
    EXPECT_EQ(t.box(c), "300,0 180x10");
}

TEST(FlexLayout, AlignAndJustify)
{
    // The two boxes leave 150 px free. SpaceAround puts 37.5 on both sides of each box, so the
    // second starts at 37.5 + 20 + 75 = 132.5, printed as 133. SpaceEvenly makes three gaps of 50.
    // On the cross axis Center gives (100 - 10) / 2 = 45, and Stretch replaces the content height
    // of 10 with 100.
    const struct {
        Justify justify;
        Align align;
        const char* first;
        const char* second;
    } cases[] = {
        {Justify::Start, Align::Start, "0,0 20x10", "20,0 30x10"},
        {Justify::End, Align::End, "150,90 20x10", "170,90 30x10"},
        {Justify::Center, Align::Center, "75,45 20x10", "95,45 30x10"},
        {Justify::SpaceBetween, Align::Stretch, "0,0 20x100", "170,0 30x100"},
        {Justify::SpaceAround, Align::Start, "38,0 20x10", "133,0 30x10"},
        {Justify::SpaceEvenly, Align::Start, "50,0 20x10", "120,0 30x10"},
    };
    for (const auto& c : cases) {
        Tree t;
        auto& first = t.style();
        first.width = px(20);
        auto& second = t.style();
        second.width = px(30);
        auto& row = t.style();
        row.direction = FlexDirection::Row;
        row.justify = c.justify;
        row.align_items = c.align;
        const auto a = t.leaf(first, {0, 10});
        const auto b = t.leaf(second, {0, 10});
        const auto root = t.node(row, {a, b});
        t.engine().compute(root, {200, 100});
        EXPECT_EQ(t.box(a), c.first) << static_cast<int>(c.justify);
        EXPECT_EQ(t.box(b), c.second) << static_cast<int>(c.justify);
    }
}

TEST(FlexLayout, ColumnSizesToContentAndFractions)
{
    Tree t;
    auto& label = t.style();
    auto& half = t.style();
    // The width depends on the parent, whose own width is still to be found from its content; the
    // height in rems does not, and 2 rems come to 32 px here.
    half.width = fraction(0.5f);
    half.height = rems(2);
    auto& column = t.style();
    column.row_gap = px(4);
    column.padding = {px(2), px(3), px(2), px(3)};
    column.align_items = Align::Start;
    auto& outer = t.style();
    outer.direction = FlexDirection::Row;
    outer.align_items = Align::Start;
    const auto text = t.leaf(label, {50, 12});
    const auto box = t.leaf(half, {});
    const auto inner = t.node(column, {text, box});
    const auto root = t.node(outer, {inner});
    t.engine().compute(root, {300, 300});
    // The column is as wide as its widest child plus padding; fractions then resolve against it.
    EXPECT_EQ(t.box(inner), "0,0 56x52");
    // The column measures 50 + 6 = 56 across and 2 + 12 + 4 + 32 + 2 = 52 down. The half is taken
    // of the 50 px inside the padding, which gives 25.
    EXPECT_EQ(t.box(text), "3,2 50x12");
    EXPECT_EQ(t.box(box), "3,18 25x32");
}

TEST(FlexLayout, AbsoluteChildrenAndMargins)
{
    Tree t;
    auto& pinned = t.style();
    pinned.position = Position::Absolute;
    pinned.inset.right = px(10);
    pinned.inset.bottom = px(5);
    pinned.width = px(40);
    pinned.height = px(20);
    auto& stretched = t.style();
    stretched.position = Position::Absolute;
    stretched.inset = {px(0), px(0), px(0), px(0)};
    auto& spaced = t.style();
    // The four sides run top, right, bottom, left: the 8 is the left margin.
    spaced.margin = {px(5), px(0), px(5), px(8)};
    spaced.height = px(10);
    auto& root_style = t.style();
    root_style.border = {1, 1, 1, 1};
    const auto a = t.leaf(pinned, {});
    const auto b = t.leaf(stretched, {});
    const auto c = t.leaf(spaced, {});
    const auto root = t.node(root_style, {a, b, c});
    t.engine().compute(root, {200, 100});
    // Insets count from the inside of the 1 px border: 200 - 1 - 10 - 40 = 149 and 100 - 1 - 5 -
    // 20 = 74.
    EXPECT_EQ(t.box(a), "149,74 40x20");
    // With no size of its own and all four insets at zero, the box fills the space inside the
    // border.
    EXPECT_EQ(t.box(b), "1,1 198x98");
    // The absolute children take no room in the flow, so the third child is placed as if it were
    // the first: 1 + 8 = 9 across and 1 + 5 = 6 down.
    EXPECT_EQ(t.box(c), "9,6 190x10");
}

TEST(FlexLayout, ScrollContainerKeepsChildrenAtFullSize)
{
    Tree t;
    std::vector<LayoutId> rows;
    for (int i = 0; i < 10; ++i) {
        auto& row = t.style();
        row.height = px(30);
        rows.push_back(t.leaf(row, {}));
    }
    auto& list = t.style();
    list.overflow_y = Overflow::Scroll;
    list.height = px(100);
    auto& root_style = t.style();
    const auto scroller = t.node(list, rows);
    const auto root = t.node(root_style, {scroller});
    t.engine().compute(root, {50, 500});
    // Ten rows of 30 px stand in a list of 100 px and are not shrunk to fit: the last starts at 9
    // * 30 = 270, outside the list's own box.
    EXPECT_EQ(t.box(rows[9]), "0,270 50x30");
    EXPECT_EQ(t.engine().content_size(scroller).height, 300);
}

TEST(FlexLayout, StretchRespectsCrossLimitsAndSmallGrowFactorsTakeTheirShare)
{
    Tree t;
    auto& capped = t.style();
    capped.max_width = px(40);
    auto& floored = t.style();
    floored.min_width = px(300);
    auto& half = t.style();
    half.flex_grow = 0.5f;
    auto& column = t.style();
    auto& row = t.style();
    row.direction = FlexDirection::Row;
    row.height = px(20);
    const auto a = t.leaf(capped, {0, 10});
    const auto b = t.leaf(floored, {0, 10});
    const auto stack = t.node(column, {a, b});
    const auto c = t.leaf(half, {0, 10});
    const auto line = t.node(row, {c});
    auto& root_style = t.style();
    const auto root = t.node(root_style, {stack, line});
    t.engine().compute(root, {200, 200});
    // Stretching would make both boxes 200 wide. The maximum cuts the first to 40, and the minimum
    // lets the second overflow its parent at 300.
    EXPECT_EQ(t.box(a), "0,0 40x10");
    EXPECT_EQ(t.box(b), "0,10 300x10");
    // A grow factor of one half takes half of the 200 px free space, not all of it.
    EXPECT_EQ(t.box(c), "0,20 100x20");
}

TEST(FlexLayout, WrappingRowBreaksWhereItemsNoLongerFit)
{
    Tree t;
    auto& input = t.style();  // grows from nothing, at least 160 wide
    input.flex_grow = 1;
    input.flex_basis = px(0);
    input.min_width = px(160);
    auto& fixed = t.style();
    fixed.width = px(70);
    fixed.flex_shrink = 0;
    auto& row = t.style();
    row.direction = FlexDirection::Row;
    row.wrap = FlexWrap::Wrap;
    row.align_items = Align::Center;
    row.column_gap = row.row_gap = px(8);
    const auto a = t.leaf(input, {0, 30});
    const auto b = t.leaf(fixed, {0, 20});
    const auto c = t.leaf(fixed, {0, 20});
    const auto wrapping = t.node(row, {a, b, c});
    auto& column = t.style();
    // The row sits in a column so that its height comes from its lines; as the root it would be
    // given the height passed to compute.
    const auto root = t.node(column, {wrapping});

    // Wide enough: one line, where the input takes what is left.
    t.engine().compute(root, {400, 600});
    // The line needs at least 160 + 70 + 70 + 16 = 316 px, which fits in 400. The input then grows
    // to 400 - 140 - 16 = 244, and the 20 px boxes are centred in the 30 px line, 5 px down.
    EXPECT_EQ(t.box(a), "0,0 244x30");
    EXPECT_EQ(t.box(b), "252,5 70x20");
    EXPECT_EQ(t.box(c), "330,5 70x20");
    EXPECT_EQ(t.box(wrapping), "0,0 400x30");

    // Narrow: what does not fit goes on to the next line; each line is laid out on its own.
    t.engine().compute(root, {250, 600});
    // Lines are broken by the input's minimum of 160 and not by its grown width: 160 + 8 + 70 =
    // 238 fits in 250, another 78 does not. Only then does the input grow, to 250 - 78 = 172. The
    // second line starts at 30 + 8 = 38, and the row ends at 58.
    EXPECT_EQ(t.box(a), "0,0 172x30");
    EXPECT_EQ(t.box(b), "180,5 70x20");
    EXPECT_EQ(t.box(c), "0,38 70x20");
    EXPECT_EQ(t.box(wrapping), "0,0 250x58");
}

TEST(FlexLayout, WrappedLinesAreJustifiedOneByOne)
{
    Tree t;
    auto& fixed = t.style();
    fixed.width = px(70);
    fixed.flex_shrink = 0;
    auto& row = t.style();
    row.direction = FlexDirection::Row;
    row.wrap = FlexWrap::Wrap;
    row.justify = Justify::SpaceBetween;
    const auto a = t.leaf(fixed, {0, 20});
    const auto b = t.leaf(fixed, {0, 20});
    const auto c = t.leaf(fixed, {0, 20});
    const auto wrapping = t.node(row, {a, b, c});
    auto& column = t.style();
    const auto root = t.node(column, {wrapping});
    // Two on the first line, spread to its ends; the last alone at the start of the second.
    t.engine().compute(root, {200, 600});
    EXPECT_EQ(t.box(a), "0,0 70x20");
    // Two boxes use 140 of 200 px, so the 60 px left over goes between them: 70 + 60 = 130. A
    // third would need 210.
    EXPECT_EQ(t.box(b), "130,0 70x20");
    EXPECT_EQ(t.box(c), "0,20 70x20");
}

TEST(FlexLayout, AWidthLimitedBoxIsAsTallAsItsTextWrappedAtTheLimit)
{
    // Text 250 wide on one line, in lines 10 high wherever it has to wrap.
    const auto text = [](Tree& t, Style& style) {
        // With no width given the text reports a single line of 250 by 10. At 100 px it needs
        // ceil(2.5) = 3 lines and is 30 high.
        return t.engine().add_leaf(style, [](std::optional<float> w, std::optional<float>, Size) {
            const float width = w.value_or(250.f);
            return Size{std::min(width, 250.f), 10 * std::ceil(250.f / width)};
        });
    };
    struct Case {
        const char* name;
        bool in_card;      // the limit is on a padded box around the text, not on the text
        bool in_absolute;  // the column is itself placed absolutely, sized by its content
        const char* limited;
        const char* text;
    };
    // The height must be measured at the limited width: at the full 200 px the text would take two
    // lines and come out 20 high. The card's limit of 110 leaves 100 for the text after padding,
    // and its height is 30 + 10 = 40. The absolute card starts at 200 - 10 - 110 = 80 and 200 - 10
    // - 40 = 150.
    const Case cases[] = {
        {"text in a column", false, false, "100,0 100x30", "100,0 100x30"},
        {"card in a column", true, false, "90,0 110x40", "95,5 100x30"},
        {"card in an absolute column", true, true, "80,150 110x40", "85,155 100x30"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Tree t;
        auto& text_style = t.style();
        auto& card = t.style();
        card.direction = FlexDirection::Row;
        card.padding = {px(5), px(5), px(5), px(5)};
        (c.in_card ? card : text_style).max_width = px(c.in_card ? 110 : 100);
        auto& column = t.style();
        column.align_items = Align::End;
        if (c.in_absolute) {
            column.position = Position::Absolute;
            column.inset.right = px(10);
            column.inset.bottom = px(10);
        }
        const auto leaf = text(t, text_style);
        const auto limited = c.in_card ? t.node(card, {leaf}) : leaf;
        const auto list = t.node(column, {limited});
        auto& root_style = t.style();
        root_style.align_items = Align::Start;
        // An absolute column needs a parent to be placed in; otherwise the column is the root
        // itself and takes the full 200 by 200.
        const auto root = c.in_absolute ? t.node(root_style, {list}) : list;
        t.engine().compute(root, {200, 200});
        EXPECT_EQ(t.box(limited), c.limited);
        EXPECT_EQ(t.box(leaf), c.text);
    }
}

TEST(FlexLayout, AnEngineLentAgainStartsEmptyAndLaysOutAsANewOne)
{
    // Declared ahead of the engines, so the styles handed to them outlive every use.
    std::deque<Style> styles;
    const auto lay_out = [&](LayoutEngine& engine) {
        auto& leaf = styles.emplace_back();
        leaf.width = rems(2);
        auto& row = styles.emplace_back();
        row.direction = FlexDirection::Row;
        const auto child = engine.add_leaf(leaf, {});
        const auto root = engine.add_node(row, {&child, 1});
        engine.compute(root, {300, 40});
        return engine.bounds(child);
    };
    Bounds first;
    {
        // The inner scope ends the first loan before the second begins.
        LentLayout lent;
        first = lay_out(*lent);
        // Leaves a changed rem size and a second tree behind, so the next borrower would notice
        // anything carried over. At 10 px per rem the leaf would be 20 wide instead of the width
        // measured first.
        lent->set_rem_size(10);
        (void)lay_out(*lent);
    }
    LentLayout again;
    EXPECT_EQ(again->node_count(), 0u);
    EXPECT_EQ(again->rem_size(), LayoutEngine().rem_size());
    const auto second = lay_out(*again);
    EXPECT_EQ(second.size.width, first.size.width);
    EXPECT_EQ(again->node_count(), 2u);
}
