#include "editor/display/display.h"

#include <gtest/gtest.h>

using namespace orv::editor::display;

TEST(DisplayWidth, Placeholder) { EXPECT_EQ(width("ab", 4), 2u); }
