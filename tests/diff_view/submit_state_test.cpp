/*
 * Checks the bookkeeping around sending a review that may go up only in part. Each attempt runs
 * from start to finish_partly or finish_sent. A partial finish records the refs it was sent
 * against and whether the verdict stands, and request_moved later compares those refs with the
 * current ones.
 */
#include "diff_view/submit_state.h"

#include <gtest/gtest.h>

namespace orv::diff_view {
namespace {

const review::gh::Refs sent{"base1", "start1", "head1"};

TEST(SubmitState, APartlySentReviewSendsItsStandingVerdictOnlyOnce)
{
    SubmitState state;
    EXPECT_EQ(state.event_to_send("APPROVE"), "APPROVE");
    for (const bool verdict_stands : {false, true}) {
        state.start();
        EXPECT_TRUE(state.submitting());
        state.finish_partly(verdict_stands, sent);
        EXPECT_FALSE(state.submitting());
        EXPECT_EQ(state.sent_refs(), sent);
    }
    // A later attempt whose verdict did not go up still knows the first one's stands.
    state.start();
    state.finish_partly(false, sent);
    EXPECT_TRUE(state.verdict_up());
    // The verdict already stands, so the retry goes out as a plain comment, whatever event is
    // asked for.
    EXPECT_EQ(state.event_to_send("REQUEST_CHANGES"), "COMMENT");

    EXPECT_TRUE(state.toggle_panel());
    state.start();
    state.finish_sent();
    EXPECT_FALSE(state.submitting());
    EXPECT_FALSE(state.verdict_up());
    EXPECT_FALSE(state.panel_open());
    EXPECT_EQ(state.sent_refs(), std::nullopt);
    EXPECT_EQ(state.event_to_send("APPROVE"), "APPROVE");
}

TEST(SubmitState, ARequestThatMovedOnForgetsTheVerdictOnce)
{
    const struct {
        std::optional<review::gh::Refs> refs;
        bool moved;
    } cases[] = {
        {sent, false},
        {review::gh::Refs{"base1", "start1", "head2"}, true},
        {review::gh::Refs{"base2", "start1", "head1"}, true},
        {std::nullopt, true},
    };
    for (const auto& c : cases) {
        SubmitState state;
        EXPECT_FALSE(state.request_moved(c.refs));  // nothing went up yet
        (void)state.toggle_panel();
        state.start();
        state.finish_partly(true, sent);
        EXPECT_EQ(state.request_moved(c.refs), c.moved);
        EXPECT_EQ(state.verdict_up(), !c.moved);
        EXPECT_EQ(state.panel_open(), !c.moved);
        // The first call already dropped the verdict and closed the panel if the refs differed, so
        // a move is reported once, not at each refresh.
        EXPECT_FALSE(state.request_moved(c.refs));
    }
}

}  // namespace
}  // namespace orv::diff_view
