#include "diff_view/result_state.h"

#include <gtest/gtest.h>

namespace orv::diff_view {
namespace {

TEST(ResultState, ThePreviewFollowsTheActiveRowOnlyWhileTheResultIsRead)
{
    ResultState state;
    state.follow_active();
    EXPECT_FALSE(state.take_follow());
    state.toggle();
    EXPECT_TRUE(state.on());
    EXPECT_TRUE(state.take_follow());
    EXPECT_FALSE(state.take_follow());
    state.follow_active();
    EXPECT_TRUE(state.take_follow());
    state.toggle();
    EXPECT_FALSE(state.take_follow());
}

TEST(ResultState, OnlyTheUsersOwnCaretMovesCountOnce)
{
    ResultState state;
    EXPECT_TRUE(state.user_moved_caret(0));
    state.placed_caret(12);
    // The view's own placing is not the user's; a second report at the same place is.
    EXPECT_FALSE(state.user_moved_caret(12));
    EXPECT_TRUE(state.user_moved_caret(12));
    state.placed_caret(12);
    EXPECT_TRUE(state.user_moved_caret(40));
}

}  // namespace
}  // namespace orv::diff_view
