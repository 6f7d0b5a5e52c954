/*
 * Checks moved_path on a table: a path under the moved item gets its new place, a path outside it
 * comes back unchanged, and a path that went to the Trash gives nothing.
 */
#include "workspace/file_operations/file_operations.h"

#include <gtest/gtest.h>

namespace orv::workspace::file_operations {
namespace {

TEST(MovedPath, RenamesFollowWholeComponentsAndTrashLeavesNothing)
{
    using Path = std::filesystem::path;
    struct Case {
        Path path;
        Path moved;
        std::optional<Path> target;
        std::optional<Path> expected;
    };
    // /p/ab begins with the text /p/a but is another component, so it stays; /p//a/ must match
    // like /p/a.
    const Case cases[] = {
        {"/p/a/b.txt", "/p/a", Path("/p/c"), Path("/p/c/b.txt")},
        {"/p/a", "/p/a", Path("/p/c"), Path("/p/c")},
        {"/p/ab", "/p/a", Path("/p/c"), Path("/p/ab")},
        {"/p/a/b.txt", "/p/a", std::nullopt, std::nullopt},
        {"/p/a/deep/er/x", "/p//a/", Path("/q"), Path("/q/deep/er/x")},
        {"/p/other", "/p/a", std::nullopt, Path("/p/other")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(moved_path(c.path, c.moved, c.target), c.expected) << c.path << " moved " << c.moved;
}

}  // namespace
}  // namespace orv::workspace::file_operations
