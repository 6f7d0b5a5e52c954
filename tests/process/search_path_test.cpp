/*
 * Checks that `extended_search_path` keeps an inherited search path as it is and appends only the
 * extra folders it lacks.
 */
#include "process/search_path.h"

#include <gtest/gtest.h>

namespace process = orv::process;

TEST(SearchPath, ExtraFoldersAreAppendedOnlyWhenMissing)
{
    // "/usr/local/bin/" and "/usr/local//bin" count as "/usr/local/bin" but keep their spelling.
    // "/usr/local/binx" does not count, so whole folders are compared, not prefixes.
    const struct {
        std::optional<std::string_view> inherited;
        std::string_view expected;
    } cases[] = {
        {std::nullopt, "/usr/bin:/bin:/usr/sbin:/sbin:/opt/homebrew/bin:/usr/local/bin:/opt/local/bin"},
        {"/usr/local/bin/:/usr/bin", "/usr/local/bin/:/usr/bin:/opt/homebrew/bin:/opt/local/bin"},
        {"/usr/local//bin:/opt/homebrew/bin/", "/usr/local//bin:/opt/homebrew/bin/:/opt/local/bin"},
        {"/opt/local/bin:/opt/homebrew/bin:/usr/local/bin", "/opt/local/bin:/opt/homebrew/bin:/usr/local/bin"},
        {"/usr/local/binx", "/usr/local/binx:/opt/homebrew/bin:/usr/local/bin:/opt/local/bin"},
        {"", ":/opt/homebrew/bin:/usr/local/bin:/opt/local/bin"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(process::extended_search_path(c.inherited), c.expected) << c.inherited.value_or("(unset)");
}
