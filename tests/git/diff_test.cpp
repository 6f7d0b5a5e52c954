#include "git/diff.h"

#include <gtest/gtest.h>

TEST(Smoke, Builds) { EXPECT_TRUE(orv::git::diff::parse_unified("").empty()); }
