/*
 * Drives the view's layout switches through sequences of calls and checks which ones move
 * together. Showing the symbol list also opens the side pane, while hiding either one leaves the
 * other's flag alone. follow_source sets only the Markdown flag from the source and keeps the
 * unified setting.
 */
#include "diff_view/layout_toggles.h"

#include <gtest/gtest.h>

namespace orv::diff_view {
namespace {

TEST(LayoutToggles, TheSymbolListBringsBackTheSidePaneThatKeepsIt)
{
    LayoutToggles layout;
    EXPECT_TRUE(layout.side_pane());
    EXPECT_FALSE(layout.symbols());
    layout.hide_side_pane();
    layout.toggle_symbols();
    EXPECT_TRUE(layout.side_pane());
    EXPECT_TRUE(layout.symbols());
    // Closing the pane keeps the symbol list for its next opening; leaving the list keeps the pane.
    layout.toggle_side_pane();
    EXPECT_FALSE(layout.side_pane());
    EXPECT_TRUE(layout.symbols());
    layout.toggle_side_pane();
    layout.toggle_symbols();
    EXPECT_TRUE(layout.side_pane());
    EXPECT_FALSE(layout.symbols());
}

TEST(LayoutToggles, MarkdownIsRenderedOnEverySourceButTheStagingTabs)
{
    const struct {
        DiffSource source;
        bool rendered;
    } cases[] = {
        {source::Request{}, true}, {source::Uncommitted{}, true},   {source::SinceBaseline{}, true},
        {source::Texts{}, true},   {source::Staging{false}, false}, {source::Staging{true}, false},
    };
    for (const auto& c : cases) {
        // Both starting values are tried because follow_source has to overwrite the flag, not just
        // leave a fitting one. Staging{true}, for example, must end at false even when it starts
        // from true.
        for (const bool before : {false, true}) {
            LayoutToggles layout;
            layout.set_rendered_markdown(before);
            layout.set_unified(true);
            layout.follow_source(c.source);
            EXPECT_EQ(layout.rendered_markdown(), c.rendered) << c.source.index() << " from " << before;
            EXPECT_TRUE(layout.unified()) << c.source.index();
        }
    }
}

}  // namespace
}  // namespace orv::diff_view
