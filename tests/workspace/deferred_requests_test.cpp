/*
 * Exercises DeferredRequests on its own, without a window: values are put straight into its
 * fields, and the take methods hand them out and clear them. One helper fills the store for both
 * the taking test and the relocation test. Preview modes are tested apart, because taking one also
 * depends on which editors are open and which has the focus.
 */
#include "workspace/deferred_requests.h"

#include <gtest/gtest.h>

using namespace orv::workspace;
namespace fs = std::filesystem;
using orv::framework::EntityId;

namespace {

// The repeated /p/b and the unsorted order would expose a queue that drops duplicates or sorts.
// /p/a stands in both queues but in neither located open, so a change to it must leave open_at and
// open_range alone. Preview modes stay empty.
DeferredRequests every_request()
{
    DeferredRequests d;
    d.opens = {"/p/b", "/p/a", "/p/b"};
    d.split_opens = {"/p/c", "/p/a"};
    d.open_at = PendingOpenAt{"/p/d", 3, 4};
    d.open_range = PendingOpenRange{"/p/e", 2, 9};
    d.request = orv::forge::Request{std::nullopt, "host", "owner/name", 7, orv::forge::Kind::GitHub};
    d.picker = PendingPicker::GoToLine;
    d.reload_config = true;
    d.git_status = true;
    d.focus = true;
    return d;
}

}  // namespace

TEST(DeferredRequests, EachRequestIsTakenOnceAndQueuesKeepTheirOrder)
{
    auto d = every_request();
    EXPECT_EQ(d.take_opens(), (std::vector<fs::path>{"/p/b", "/p/a", "/p/b"}));
    EXPECT_EQ(d.take_split_opens(), (std::vector<fs::path>{"/p/c", "/p/a"}));
    EXPECT_EQ(d.take_picker(), PendingPicker::GoToLine);
    EXPECT_TRUE(d.take_reload_config());
    ASSERT_TRUE(d.take_request());
    EXPECT_TRUE(d.take_git_status());
    // Kept in a local because taking clears the field: a second call to check the column would
    // find nothing.
    const auto at = d.take_open_at();
    ASSERT_TRUE(at);
    EXPECT_EQ(at->path, "/p/d");
    EXPECT_EQ(at->column, std::optional<std::uint64_t>(4));
    const auto range = d.take_open_range();
    ASSERT_TRUE(range);
    EXPECT_EQ(range->end, 9u);
    EXPECT_TRUE(d.take_focus());

    // A second render finds nothing left to do.
    EXPECT_TRUE(d.take_opens().empty());
    EXPECT_TRUE(d.take_split_opens().empty());
    EXPECT_EQ(d.take_picker(), PendingPicker::None);
    EXPECT_FALSE(d.take_reload_config());
    EXPECT_FALSE(d.take_request());
    EXPECT_FALSE(d.take_git_status());
    EXPECT_FALSE(d.take_open_at());
    EXPECT_FALSE(d.take_open_range());
    EXPECT_FALSE(d.take_focus());
}

TEST(DeferredRequests, APreviewModeWaitsForItsEditorAndGoesWithIt)
{
    const EntityId a{1}, b{2}, c{3};
    DeferredRequests d;
    d.preview_modes = {{a, "split"}, {b, "reading"}, {c, "split"}};
    const std::vector open{a, b, c};

    // Nothing focused, or a focused editor without a mode: every mode waits.
    EXPECT_FALSE(d.take_preview_mode(open, std::nullopt));
    EXPECT_FALSE(d.take_preview_mode(open, EntityId{9}));
    EXPECT_EQ(d.preview_modes.size(), 3u);

    EXPECT_EQ(d.take_preview_mode(open, b), std::optional<std::string>("reading"));
    EXPECT_FALSE(d.take_preview_mode(open, b));

    // A closed before it was ever focused: its mode is gone.
    const std::vector still_open{c};
    // Modes of editors missing from the list are dropped before the focused one is looked up, so
    // asking for A gives nothing although "split" was stored for it. B's mode was taken above,
    // which leaves only C's.
    EXPECT_FALSE(d.take_preview_mode(still_open, a));
    EXPECT_EQ(d.preview_modes.size(), 1u);
    EXPECT_EQ(d.take_preview_mode(still_open, c), std::optional<std::string>("split"));
    EXPECT_TRUE(d.preview_modes.empty());
}

TEST(DeferredRequests, QueuedPathsFollowAMoveAndTrashedOnesAreDropped)
{
    const struct {
        const char* name;
        const char* moved;
        // No target stands for a Trash. In the last two columns no value means that the located
        // open itself must be gone.
        std::optional<const char*> target;
        std::vector<fs::path> opens, split_opens;
        std::optional<fs::path> open_at, open_range;
    } cases[] = {
        {"a rename re-points what lies under it",
         "/p/a",
         "/p/z",
         {"/p/b", "/p/z", "/p/b"},
         {"/p/c", "/p/z"},
         "/p/d",
         "/p/e"},
        {"a Trash drops only what lies under it", "/p/a", std::nullopt, {"/p/b", "/p/b"}, {"/p/c"}, "/p/d", "/p/e"},
        {"a trashed folder drops the located opens", "/p", std::nullopt, {}, {}, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        auto d = every_request();
        const fs::path moved = c.moved;
        // The callback returns the path to keep, or nothing to drop the entry. With /p/a moved,
        // /p/b becomes "../b" and stays as it is, while /p/a becomes "." and turns into the target
        // itself; appending "." would give "/p/z/.", which does not equal "/p/z".
        d.relocate([&](const fs::path& path) -> std::optional<fs::path> {
            const auto rest = path.lexically_relative(moved);
            if (rest.empty() || *rest.begin() == "..")
                return path;
            if (!c.target)
                return std::nullopt;
            return rest == "." ? fs::path(*c.target) : fs::path(*c.target) / rest;
        });
        EXPECT_EQ(d.opens, c.opens) << c.name;
        EXPECT_EQ(d.split_opens, c.split_opens) << c.name;
        EXPECT_EQ(d.open_at ? std::optional(d.open_at->path) : std::nullopt, c.open_at) << c.name;
        EXPECT_EQ(d.open_range ? std::optional(d.open_range->path) : std::nullopt, c.open_range) << c.name;
        // What names no path stays as it was.
        EXPECT_TRUE(d.request && d.focus && d.picker == PendingPicker::GoToLine) << c.name;
    }
}
