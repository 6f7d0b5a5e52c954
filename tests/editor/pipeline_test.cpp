#include <gtest/gtest.h>

#include "support.h"

using namespace orv;
using namespace orv::editor;
using namespace orv::editor::test;
using text::Edit;
using text::Selection;

TEST(EditPipeline, Smoke)
{
    Harness h("abc");
    h.update([](Editor& e, auto& cx) { e.insert("x", cx); });
    EXPECT_EQ(h.text(), "xabc");
}
