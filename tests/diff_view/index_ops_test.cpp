/*
 * Exercises how index tasks, undo records, staging counts and commit editor requests share one
 * IndexOps, with a fresh object in each test. hold returns a token that release needs to free the
 * index, and forget_repository makes earlier tokens powerless. That call also clears the undo
 * records and staging counts but leaves the commit area open, which leave_staging closes.
 */
#include "diff_view/index_ops.h"

#include <gtest/gtest.h>

namespace orv::diff_view {
namespace {

git::undo::Undo undo_on(std::string head, std::string label)
{
    git::undo::Undo undo;
    undo.label = std::move(label);
    undo.checkout.head = std::move(head);
    return undo;
}

TEST(IndexOps, EveryEndOfTheHoldingTaskFreesTheIndex)
{
    // A task ends once, however it ends: done, failed, or after trust or its load went away.
    IndexOps ops;
    const auto task = ops.hold();
    EXPECT_TRUE(ops.busy());
    EXPECT_TRUE(ops.release(task));
    EXPECT_FALSE(ops.busy());
}

TEST(IndexOps, ATaskOfAnotherRepositoryNeitherHoldsNorFreesTheIndex)
{
    IndexOps ops;
    const auto old_task = ops.hold();
    ops.forget_repository();
    EXPECT_FALSE(ops.busy());
    const auto new_task = ops.hold();
    // The old token is refused and leaves the hold alone. Otherwise a late task of the previous
    // repository would free the index while new_task still uses it.
    EXPECT_FALSE(ops.release(old_task));
    EXPECT_TRUE(ops.busy());
    EXPECT_TRUE(ops.release(new_task));
    EXPECT_FALSE(ops.busy());
    // Ending after the repository changed with no newer task still leaves the index free.
    const auto late = ops.hold();
    ops.forget_repository();
    EXPECT_FALSE(ops.release(late));
    EXPECT_FALSE(ops.busy());
}

TEST(IndexOps, UndoRecordsKeepToTheirCheckoutAndRepository)
{
    IndexOps ops;
    ops.record_undo(undo_on("aaa", "Staged a"));
    ops.record_undo(undo_on("bbb", "Staged b"));
    ops.record_undo(undo_on("aaa", "Staged c"));
    git::undo::Checkout checkout;
    checkout.head = "aaa";
    // Drops the "bbb" record and keeps both "aaa" records in the order they were made, so two
    // remain and "Staged c" is the last.
    ops.keep_undo_of(checkout);
    ASSERT_EQ(ops.undo_records().size(), 2u);
    EXPECT_EQ(ops.undo_records().back().label, "Staged c");
    ops.forget_repository();
    EXPECT_TRUE(ops.undo_records().empty());
}

TEST(IndexOps, CountsAndTheCommitAreaStayOnTheStagingTabsOfOneRepository)
{
    IndexOps ops;
    EXPECT_EQ(ops.staging_counts(), std::nullopt);
    ops.set_staging_counts(3, 1);
    ops.set_commit_area_open(true);
    ops.forget_repository();
    EXPECT_EQ(ops.staging_counts(), std::nullopt);
    EXPECT_TRUE(ops.commit_area_open());
    ops.set_staging_counts(2, 0);
    EXPECT_EQ(ops.staging_counts(), (std::pair<std::size_t, std::size_t>{2, 0}));
    ops.leave_staging();
    EXPECT_EQ(ops.staging_counts(), std::nullopt);
    EXPECT_FALSE(ops.commit_area_open());
}

TEST(IndexOps, TheCommitEditorsRequestsAreTakenOnce)
{
    IndexOps ops;
    EXPECT_FALSE(ops.take_commit_request());
    ops.request_commit();
    // The second request must not replace the first. Both stay pending, and taking the commit
    // request leaves the close request in place.
    ops.request_close_commit();
    EXPECT_TRUE(ops.close_commit_requested());
    EXPECT_TRUE(ops.take_commit_request());
    EXPECT_FALSE(ops.take_commit_request());
    EXPECT_TRUE(ops.take_close_commit_request());
    EXPECT_FALSE(ops.close_commit_requested());
}

}  // namespace
}  // namespace orv::diff_view
