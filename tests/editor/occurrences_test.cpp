// Occurrence selection: adding the next, previous or every occurrence of the primary
// selection's text, whole words only when a whole word is selected, with one wrap-around.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "editor/occurrences.h"
#include "support.h"

namespace orv::editor {
namespace {

using test::caret;
using test::Harness;
using test::range;
using text::Selection;

enum class Op { Next, Skip, Previous, All };

void run(Harness& h, Op op)
{
    h.update([&](Editor& e, auto& cx) {
        switch (op) {
        case Op::Next:
            select_next(e, cx);
            break;
        case Op::Skip:
            skip_select_next(e, cx);
            break;
        case Op::Previous:
            select_previous(e, cx);
            break;
        case Op::All:
            select_all_matches(e, cx);
            break;
        }
    });
}

// `primary` and `primary_after` are indices into `before` and `after`. Selections are kept in text
// order, so the index depends on where the new primary lands: a match added by wrapping back to
// offset 0 gets index 0, not 1.
struct Case {
    const char* name;
    std::string text;
    std::vector<Selection> before;
    std::uint64_t primary;
    Op op;
    std::vector<Selection> after;
    std::uint64_t primary_after;
};

TEST(Occurrences, Table)
{
    // Offsets are bytes. In "foo foobar foo" the words start at 0, 4 and 11: a selected `foo` is a
    // whole word and goes on to 11, while a selected `fo` is not and matches at 4. In "ab ab ab",
    // Skip drops the primary 3..5, adds 6..8 and leaves 0..2 as it was.
    const std::vector<Case> cases = {
        {"caret selects the word", "foo bar foo", {caret(1)}, 0, Op::Next, {range(0, 3)}, 0},
        {"adds the next as primary", "foo bar foo", {range(0, 3)}, 0, Op::Next, {range(0, 3), range(8, 11)}, 1},
        {"whole word skips foobar", "foo foobar foo", {range(0, 3)}, 0, Op::Next, {range(0, 3), range(11, 14)}, 1},
        {"part of a word finds it inside words",
         "foo foobar foo",
         {range(0, 2)},
         0,
         Op::Next,
         {range(0, 2), range(4, 6)},
         1},
        {"wraps to the first", "ab ab ab", {range(6, 8)}, 0, Op::Next, {range(0, 2), range(6, 8)}, 0},
        {"case-sensitive", "Foo foo FOO", {range(0, 3)}, 0, Op::Next, {range(0, 3)}, 0},
        {"skip drops the primary and adds the next",
         "ab ab ab",
         {range(0, 2), range(3, 5)},
         1,
         Op::Skip,
         {range(0, 2), range(6, 8)},
         1},
        {"skip with one selection selects next", "ab ab", {range(0, 2)}, 0, Op::Skip, {range(0, 2), range(3, 5)}, 1},
        {"previous with carets selects words", "foo foo", {caret(5)}, 0, Op::Previous, {range(4, 7)}, 0},
        {"previous adds the one before", "ab ab ab", {range(6, 8)}, 0, Op::Previous, {range(3, 5), range(6, 8)}, 0},
        {"previous wraps to the end", "ab ab ab", {range(0, 2)}, 0, Op::Previous, {range(0, 2), range(6, 8)}, 1},
        {"all whole words, primary kept",
         "foo foobar foo",
         {range(11, 14)},
         0,
         Op::All,
         {range(0, 3), range(11, 14)},
         1},
        {"all from a caret", "a_b x a_b", {caret(8)}, 0, Op::All, {range(0, 3), range(6, 9)}, 1},
    };
    for (const auto& c : cases) {
        Harness h(c.text);
        h.select(c.before, c.primary);
        run(h, c.op);
        EXPECT_EQ(h.read().selections().selections(), c.after) << c.name;
        EXPECT_EQ(h.read().selections().primary_index(), c.primary_after) << c.name;
    }
}

// The second search does not start from the new primary at 0..2, which would find the free 3..5;
// it goes on from the selection furthest down.
TEST(Occurrences, WrapStopsAtTheFirstSelectedOccurrence)
{
    Harness h("ab ab ab");
    h.select({range(6, 8)});
    run(h, Op::Next);  // wraps and adds the first
    // Cleared so that the check below sees the second run alone.
    h.events.clear();
    run(h, Op::Next);  // wraps again onto the first selected one: stops, though the second is free
    EXPECT_EQ(h.read().selections().selections(), (std::vector<Selection>{range(0, 2), range(6, 8)}));
    EXPECT_TRUE(h.events.empty());
}

// Both occurrences are selected, so once the primary 3..5 is dropped the only other one, 0..2, is
// selected already. The dropped one is not taken up again, and losing it is still reported as a
// move.
TEST(Occurrences, SkipEmitsEvenWhenNothingIsAdded)
{
    Harness h("ab ab");
    h.select({range(0, 2), range(3, 5)}, 1);
    run(h, Op::Skip);
    EXPECT_EQ(h.read().selections().selections(), (std::vector<Selection>{range(0, 2)}));
    EXPECT_EQ(h.event_names(), (std::vector<std::string>{"moved"}));
}

// The é takes two bytes, 3 and 4, so the second `ab` is 5..7 and the third 8..10. Because é is a
// letter, the second one is part of a word and the whole-word search passes it over. An empty
// needle finds nothing.
TEST(Occurrences, WholeWordTestUsesUnicodeLetters)
{
    Harness h("ab éab ab");
    EXPECT_EQ(find_occurrence(h.read(), "ab", 1, WholeWord::Yes), (ByteRange{8, 10}));
    EXPECT_EQ(find_occurrence(h.read(), "ab", 1, WholeWord::No), (ByteRange{5, 7}));
    EXPECT_EQ(find_occurrence(h.read(), "", 0, WholeWord::No), std::nullopt);
    EXPECT_EQ(find_occurrence(h.read(), "zz", 0, WholeWord::No), std::nullopt);
}

TEST(Occurrences, SelectAllKeepsTheScrollAndMakesEverySelection)
{
    std::string text;
    for (int i = 0; i < 50'000; ++i)
        text += "ab\n";
    Harness h(text);
    h.select({range(0, 2)});
    // Turned off first, so a request seen at the end could only come from the command.
    h.update([](Editor& e, auto&) { e.set_autoscroll_requested(false); });
    run(h, Op::All);
    EXPECT_EQ(h.read().selections().selections().size(), 50'000u);
    EXPECT_FALSE(h.read().autoscroll_requested());
    EXPECT_EQ(h.event_names(), (std::vector<std::string>{"moved"}));
}

}  // namespace
}  // namespace orv::editor
