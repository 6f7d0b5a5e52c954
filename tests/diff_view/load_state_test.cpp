/*
 * Checks the generation counter that tells a current load from a stale one. start returns a
 * generation, and finish succeeds only for the newest one that was neither dropped nor superseded.
 */
#include "diff_view/load_state.h"

#include <gtest/gtest.h>

namespace orv::diff_view {
namespace {

TEST(LoadState, OnlyTheNewestLoadFinishes)
{
    LoadState state;
    const auto first = state.start();
    const auto second = state.start();
    // A stale finish must report false and leave the loading flag set, since the second load is
    // still running.
    EXPECT_FALSE(state.finish(first));
    EXPECT_TRUE(state.loading());
    EXPECT_TRUE(state.finish(second));
    EXPECT_FALSE(state.loading());
}

TEST(LoadState, ALoadLeftBehindIsStale)
{
    const struct {
        const char* name;
        void (*leave)(LoadState&);
        bool still_loading;
    } cases[] = {
        {"dropped", [](LoadState& s) { s.drop(); }, false},
        // An index task makes the load in flight stale but leaves the flag to the load's caller.
        {"superseded", [](LoadState& s) { s.supersede(); }, true},
    };
    for (const auto& c : cases) {
        LoadState state;
        const auto generation = state.start();
        c.leave(state);
        EXPECT_FALSE(state.finish(generation)) << c.name;
        EXPECT_EQ(state.loading(), c.still_loading) << c.name;
    }
}

TEST(LoadState, ANewLoadClearsTheErrorAndKeepsTheLastLoad)
{
    LoadState state;
    state.set_loaded(std::make_shared<Loaded>());
    // Waiting leaves a message in error while the earlier load stays available. start then clears
    // that message but not the loaded data, which goes only with forget_loaded.
    state.wait_for("The repository is not trusted yet");
    ASSERT_TRUE(state.error());
    const auto generation = state.start();
    EXPECT_FALSE(state.error());
    EXPECT_TRUE(state.loaded());
    EXPECT_TRUE(state.finish(generation));
    state.forget_loaded();
    EXPECT_FALSE(state.loaded());
}

}  // namespace
}  // namespace orv::diff_view
