#include "text/conflict.h"

#include <gtest/gtest.h>

#include "text/buffer.h"

namespace orv::text {
namespace {

TEST(Conflicts, ScanFindsCompleteBlocks)
{
    const struct {
        std::string_view name;
        std::string_view text;
        std::vector<Conflict> expected;
    } cases[] = {
        {"as written", "a\n<<<<<<< yours (unsaved)\nb\n=======\nc\n>>>>>>> disk\nd\n", {{1, 3, 5}}},
        {"separator with a trailing blank", "<<<<<<< x\n======= \n>>>>>>> y\n", {{0, 1, 2}}},
        {"separator at the text end", "<<<<<<< x\n=======", {}},
        {"eight equals signs", "<<<<<<< x\n========\n>>>>>>> y\n", {}},
        {"start marker without its blank", "<<<<<<<\n=======\n>>>>>>> y\n", {}},
        {"end marker without its blank", "<<<<<<< x\n=======\n>>>>>>>\n", {}},
        {"end before the separator waits", "<<<<<<< x\n>>>>>>> y\n=======\n>>>>>>> z\n", {{0, 2, 3}}},
        {"a second start restarts", "<<<<<<< a\n=======\n<<<<<<< b\n=======\n>>>>>>> c\n", {{2, 3, 4}}},
        {"a later separator wins", "<<<<<<< a\n=======\nx\n=======\n>>>>>>> c\n", {{0, 3, 4}}},
        {"unfinished block", "<<<<<<< a\n=======\nx\n", {}},
        {"two blocks", "<<<<<<< a\n=======\n>>>>>>> b\n<<<<<<< c\n=======\n>>>>>>> d\n", {{0, 1, 2}, {3, 4, 5}}},
        {"end marker outside a block", ">>>>>>> a\n<<<<<<< b\n=======\n>>>>>>> c\n", {{1, 2, 3}}},
        {"separator ending in a wide space", "<<<<<<< a\n=======\u3000\n>>>>>>> c\n", {{0, 1, 2}}},
        {"lone CR breaks lines", "<<<<<<< a\r=======\r>>>>>>> c\r", {{0, 1, 2}}},
        {"no marker at all", "=======\n>>>>>>> c\n", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(scan_conflicts(Buffer(c.text)), c.expected) << c.name;
}

TEST(Conflicts, ListFollowsEdits)
{
    Buffer buffer("<<<<<<< a\nmine\n");
    EXPECT_TRUE(buffer.contains());
    EXPECT_TRUE(scan_conflicts(buffer).empty());
    const std::size_t end = buffer.text().size();
    buffer.edit({{"=======\ndisk\n>>>>>>> b\n", {end, end}}}, {}, UndoKind::Other);
    EXPECT_EQ(scan_conflicts(buffer), (std::vector<Conflict>{{0, 2, 4}}));
    buffer.set_text("resolved\n", {});
    EXPECT_TRUE(scan_conflicts(buffer).empty());
}

} // namespace
} // namespace orv::text
