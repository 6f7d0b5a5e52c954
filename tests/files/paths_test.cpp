#include "files/paths.h"

#include <gtest/gtest.h>

namespace orv::files {
namespace {

using Parts = std::vector<std::filesystem::path>;

TEST(Components, DoubledAndTrailingSeparatorsAndDotsDoNotCount)
{
    const struct {
        const char* path;
        Parts parts;         // components_of
        Parts without_dots;  // components_without_dots
    } cases[] = {
        {"", {}, {}},
        {"a/b", {"a", "b"}, {"a", "b"}},
        {"a//b/", {"a", "b"}, {"a", "b"}},
        {"/a/./b", {"/", "a", ".", "b"}, {"/", "a", "b"}},
        {"./a/.", {".", "a", "."}, {"a"}},
        {"a/../b", {"a", "..", "b"}, {"a", "..", "b"}},
        {"a/.b", {"a", ".b"}, {"a", ".b"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(components_of(c.path), c.parts) << c.path;
        EXPECT_EQ(components_without_dots(c.path), c.without_dots) << c.path;
    }
}

}  // namespace
}  // namespace orv::files
