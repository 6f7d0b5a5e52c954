/*
 * Runs a list of 10,000 items of uneven height inside a test window and checks which items are
 * built, where they land and how the scroll position behaves. The view records each item it builds
 * and each one clicked; the tests change the shared ListState, ask for a frame, let the app settle
 * and then read the bounds back by element id. Heights are estimated until an item has been
 * measured, and several tests exist for that difference. The last one checks the height index
 * alone against a plain vector.
 */
#include "framework/list.h"

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "framework/test_app.h"

namespace orv::framework {
namespace {

// Items 20, 30 and 40 px high in turn: three items take 90 px.
float height_of(std::size_t item) { return 20.f + 10.f * static_cast<float>(item % 3); }

struct Rows {
    ListHandle state = std::make_shared<ListState>(10'000, ListAlignment::Top, 100);
    std::vector<std::size_t> built;
    std::vector<std::size_t> clicked;
    Div render(Window&, Context<Rows>& cx)
    {
        // The item builder and the click handlers hold a raw this, so the view has to be alive
        // whenever they run.
        return div().id("root").size_full().child(
            list("rows", state, [this, self = cx.weak_entity()](std::size_t item, Window&, App&) {
                built.push_back(item);
                return into_any(
                    div()
                        .id("item-" + std::to_string(item))
                        .h(px(height_of(item)))
                        .on_click([this, item](const ClickEvent&, Window&, App&) { clicked.push_back(item); }));
            }).size_full());
    }
};

struct ListFixture : ::testing::Test {
    // Members are initialised in this order: the view needs the app, and the window draws the
    // view.
    TestApp app;
    Entity<Rows> view = app.new_entity<Rows>([](auto&) { return Rows{}; });
    Window& window = app.open_test_window({200, 300}, [this](Window&, App&) { return AnyView(view); });

    // Returns the items built by the next frame only: the record is cleared in the same update
    // that requests the frame, and the app must settle before it is read.
    std::vector<std::size_t> redraw()
    {
        view.update(app, [](Rows& rows, Context<Rows>& cx) {
            rows.built.clear();
            cx.notify();
        });
        app.run_until_parked();
        return view.read(app).built;
    }
    ListState& state() { return *view.read(app).state; }
    // The item must be in the current frame, since its bounds are dereferenced unchecked; shown()
    // is the test for that.
    float top_of(std::size_t item) { return window.element_bounds("item-" + std::to_string(item))->top(); }
    bool shown(std::size_t item) { return window.element_bounds("item-" + std::to_string(item)).has_value(); }
};

TEST_F(ListFixture, BuildsTheItemsInViewAndMeasuresTheOverdrawOnce)
{
    // The first frame showed items 0..10 (320 px) and measured 11..13 to fill the 100 px below.
    EXPECT_EQ(top_of(10), 290);
    EXPECT_FALSE(shown(11));
    // Items 11, 12 and 13 add 40 + 20 + 30 = 90 px to the 320 shown. After item 12 the total is
    // 380, short of the 400 wanted, so item 13 is measured too, and 14 is not.
    for (std::size_t item = 0; item < 14; ++item)
        EXPECT_TRUE(state().heights().measured(item)) << item;
    EXPECT_FALSE(state().heights().measured(14));

    // Heights are known now: a later frame builds only what it shows.
    std::vector<std::size_t> in_view(11);
    std::iota(in_view.begin(), in_view.end(), 0);
    EXPECT_EQ(redraw(), in_view);

    // The items take clicks like any element.
    app.simulate_click(window, "item-4");
    EXPECT_EQ(view.read(app).clicked, std::vector<std::size_t>{4});
}

TEST_F(ListFixture, TheWheelScrollsByPixelsAndStopsAtBothEnds)
{
    app.simulate_scroll(window, "rows", {0, -45});
    app.run_until_parked();
    // Of the 45 px, item 0 uses up 20, which leaves 25 px into item 1.
    EXPECT_EQ(state().scroll_top(), (ListOffset{1, 25}));
    EXPECT_EQ(top_of(1), -25);
    EXPECT_FALSE(shown(0));

    // Far past the end: the last item rests on the viewport's bottom, whatever the estimates said.
    for (int i = 0; i < 40; ++i) {
        // Repeated because the heights of items not yet seen are estimates, so one jump need not
        // land on the true end. Each settled frame measures the items it reaches.
        app.simulate_scroll(window, "rows", {0, -100'000});
        app.run_until_parked();
    }
    EXPECT_TRUE(shown(9999));
    EXPECT_EQ(window.element_bounds("item-9999")->bottom(), 300);
    const auto at_end = state().scroll_top();
    app.simulate_scroll(window, "rows", {0, -50});
    app.run_until_parked();
    // The position itself must stop at the end. If it ran on unseen, scrolling back would first
    // have to undo the excess.
    EXPECT_EQ(state().scroll_top(), at_end);

    for (int i = 0; i < 40; ++i) {
        app.simulate_scroll(window, "rows", {0, 100'000});
        app.run_until_parked();
    }
    EXPECT_EQ(state().scroll_top(), (ListOffset{0, 0}));
    EXPECT_EQ(top_of(0), 0);
}

TEST_F(ListFixture, RevealingAnItemScrollsOnlyAsFarAsItNeeds)
{
    const auto reveal = [&](std::size_t item) {
        view.update(app, [&](Rows& rows, Context<Rows>& cx) {
            rows.state->reveal_item(item);
            cx.notify();
        });
        app.run_until_parked();
    };
    reveal(500);  // below: it ends at the viewport's bottom
    EXPECT_EQ(window.element_bounds("item-500")->bottom(), 300);
    const auto placed = state().scroll_top();
    // Items 497 to 500 take 40 + 20 + 30 + 40 = 130 px, so 497 is still fully inside the 300 px
    // viewport.
    reveal(497);  // in view: nothing moves
    EXPECT_EQ(state().scroll_top(), placed);
    reveal(20);  // above: it becomes the top
    EXPECT_EQ(state().scroll_top(), (ListOffset{20, 0}));
    EXPECT_EQ(top_of(20), 0);
}

TEST_F(ListFixture, ReplacedItemsAreMeasuredAgainAndTheTopFollowsThem)
{
    view.update(app, [&](Rows& rows, Context<Rows>& cx) {
        rows.state->scroll_to({30, 5});
        cx.notify();
    });
    app.run_until_parked();
    EXPECT_EQ(top_of(30), -5);
    view.update(app, [&](Rows& rows, Context<Rows>&) { rows.state->splice(0, 10, 10); });
    // The splice swaps ten items for ten, so the indexes after them do not move; only the replaced
    // ones lose their measured heights. No frame is requested in between, as drawing could measure
    // items again.
    EXPECT_FALSE(state().heights().measured(5));
    EXPECT_TRUE(state().heights().measured(31));
    EXPECT_EQ(state().scroll_top(), (ListOffset{30, 5}));
}

TEST_F(ListFixture, AnOffsetIntoAnUnmeasuredTopItemIsKeptOnceTheItemIsMeasured)
{
    // Item 2 is 40 px high, far above the 24 px estimate of an item not measured yet.
    view.update(app, [&](Rows& rows, Context<Rows>& cx) {
        // The first frame had measured item 2, and the reset discards that height. Limiting the
        // offset of 30 to the estimate of 24 before measuring would lose the position.
        rows.state->reset(10'000);
        rows.state->scroll_to({2, 30});
        cx.notify();
    });
    app.run_until_parked();
    EXPECT_EQ(state().scroll_top(), (ListOffset{2, 30}));
    EXPECT_EQ(top_of(2), -30);
}

TEST_F(ListFixture, TheBoundsOfTheItemsLaidOutAreKeptUntilTheItemsAreReplaced)
{
    view.update(app, [&](Rows& rows, Context<Rows>& cx) {
        rows.state->scroll_to({30, 5});
        cx.notify();
    });
    app.run_until_parked();
    const auto bounds = state().item_bounds(31);
    ASSERT_TRUE(bounds);
    EXPECT_EQ(bounds->top(), window.element_bounds("item-31")->top());
    EXPECT_EQ(bounds->size.height, height_of(31));
    // Item 300 has not been laid out in any frame, so there are no bounds to return.
    EXPECT_FALSE(state().item_bounds(300));
    view.update(app, [&](Rows& rows, Context<Rows>&) { rows.state->splice(0, 10, 10); });
    // Item 31 keeps its index and lies outside the replaced range, yet its bounds are dropped:
    // they describe a layout made before the change.
    EXPECT_FALSE(state().item_bounds(31));
}

TEST(ItemHeights, OffsetsAndLookupsAgreeWithAPlainSumThroughEdits)
{
    // The fixed seed repeats the same edits on every run.
    std::mt19937 random(7);
    ItemHeights heights(300, 10);
    std::vector<float> plain(300, 10);
    for (int step = 0; step < 400; ++step) {
        // Every 50th step is a splice, eight in all. Each removes at most 19 of the 300 starting
        // items, so the vector cannot become empty and the modulo below never divides by zero.
        if (step % 50 == 49) {
            const std::size_t start = random() % plain.size();
            // The range and the inserted count may both be empty. New items start at 10, the
            // estimate the index was created with.
            const std::size_t end = std::min(plain.size(), start + random() % 20);
            const std::size_t count = random() % 30;
            heights.splice(start, end, count);
            plain.erase(plain.begin() + static_cast<long>(start), plain.begin() + static_cast<long>(end));
            plain.insert(plain.begin() + static_cast<long>(start), count, 10.f);
        } else {
            const std::size_t item = random() % plain.size();
            // Heights are whole numbers, so the sums are exact and can be compared for equality.
            const float height = static_cast<float>(random() % 4 * 15);  // zero heights too
            heights.set(item, height);
            plain[item] = height;
        }
    }
    ASSERT_EQ(heights.size(), plain.size());
    double top = 0;
    for (std::size_t item = 0; item < plain.size(); ++item) {
        EXPECT_EQ(heights.top(item), top) << item;
        // An item of zero height covers no pixel and shares its top with the next item, so no
        // offset can be expected to find it.
        if (plain[item] > 0) {
            EXPECT_EQ(heights.item_at(top), item) << item;
            EXPECT_EQ(heights.item_at(top + plain[item] - 0.5), item) << item;
        }
        top += plain[item];
    }
    EXPECT_EQ(heights.total(), top);
    // An offset beyond the end gives the last item, and an empty index answers 0 for any lookup,
    // though no such item exists.
    EXPECT_EQ(heights.item_at(top + 100), plain.size() - 1);
    EXPECT_EQ(ItemHeights().item_at(5), 0u);
}

}  // namespace
}  // namespace orv::framework
