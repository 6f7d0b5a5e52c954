/*
 * Drives an editor through its undo, redo and cancel calls and checks the text, the selections and
 * the order of the events it sends. The harness collects events as they come, so tests that look
 * at a single step clear the list first. Undo tests that type several times also stop the buffer's
 * clock before the first edit, since grouping depends on the time between edits. The cancel tests
 * call it repeatedly, because each call undoes one layer of state and the owner is told once
 * nothing is left to undo.
 */
#include <chrono>

#include <gtest/gtest.h>

#include "framework/platform/test_platform.h"
#include "support.h"

using namespace orv;
using namespace orv::editor;
using namespace orv::editor::test;
using namespace std::chrono_literals;
using text::Selection;

namespace {

// Undo grouping reads the buffer's clock: keep it still so quick typing groups.
void freeze_clock(Harness& h)
{
    // Returns the same instant on each call, so no time passes between edits and a slow test run
    // can't split a group.
    h.update([](Editor& e, auto&) { e.buffer_mut().set_clock([] { return text::Buffer::Instant{} + 1h; }); });
}

std::vector<Selection> selections_of(const Harness& h) { return h.read().selections().selections(); }

}  // namespace

// Three inserts make one step: a single undo takes out "xyz" and puts the caret back at 1, and a
// single redo leaves it at 4, after the restored letters.
TEST(UndoRedo, QuickTypingIsOneStepWithCaretsRestored)
{
    Harness h("ab");
    freeze_clock(h);
    h.select({caret(1)});
    for (const char* letter : {"x", "y", "z"})
        h.update([&](Editor& e, auto& cx) { e.insert(letter, cx); });
    EXPECT_EQ(h.text(), "axyzb");
    h.events.clear();
    h.update([](Editor& e, auto& cx) { e.undo(cx); });
    EXPECT_EQ(h.text(), "ab");
    EXPECT_EQ(selections_of(h), (std::vector<Selection>{caret(1)}));
    EXPECT_EQ(h.event_names(), (std::vector<std::string>{"edits", "changed", "moved"}));
    h.update([](Editor& e, auto& cx) { e.redo(cx); });
    EXPECT_EQ(h.text(), "axyzb");
    EXPECT_EQ(selections_of(h), (std::vector<Selection>{caret(4)}));
}

TEST(UndoRedo, MultiCaretTypingComesBackWithTheLastCaretPrimary)
{
    Harness h("one\ntwo\n");
    freeze_clock(h);
    // The first caret is made primary on purpose. Undo and redo don't bring that choice back: both
    // leave the last caret, index 1, as primary.
    h.select({caret(0), caret(4)}, 0);
    h.update([](Editor& e, auto& cx) { e.insert("-", cx); });
    EXPECT_EQ(h.text(), "-one\n-two\n");
    h.update([](Editor& e, auto& cx) { e.undo(cx); });
    EXPECT_EQ(selections_of(h), (std::vector<Selection>{caret(0), caret(4)}));
    EXPECT_EQ(h.read().selections().primary_index(), 1u);
    h.update([](Editor& e, auto& cx) { e.redo(cx); });
    // The second caret moves by two, from 4 to 6, because the dash on the first line shifts it as
    // well as its own.
    EXPECT_EQ(selections_of(h), (std::vector<Selection>{caret(1), caret(6)}));
    EXPECT_EQ(h.read().selections().primary_index(), 1u);
}

TEST(UndoRedo, ReplacedWordComesBackSelectedForward)
{
    Harness h("say word here");
    // The head is at 4, before the anchor at 8. Undo restores the same span of "word" but not its
    // direction, so the head comes back at 8.
    h.select({range(8, 4)});  // backward
    h.update([](Editor& e, auto& cx) { e.insert("w", cx); });
    h.update([](Editor& e, auto& cx) { e.undo(cx); });
    EXPECT_EQ(h.text(), "say word here");
    EXPECT_EQ(selections_of(h), (std::vector<Selection>{range(4, 8)}));
}

// An undo or redo with nothing to do must send no events either, or listeners would react to a
// change that never happened.
TEST(UndoRedo, EmptyHistoriesDoNothing)
{
    Harness h("abc");
    h.update([](Editor& e, auto& cx) {
        e.undo(cx);
        e.redo(cx);
    });
    EXPECT_TRUE(h.events.empty());
    EXPECT_EQ(h.text(), "abc");
}

TEST(UndoRedo, NewEditAfterUndoClearsRedoAndStartsAFreshStep)
{
    Harness h("");
    freeze_clock(h);
    h.update([](Editor& e, auto& cx) { e.insert("a", cx); });
    h.update([](Editor& e, auto& cx) { e.insert("b", cx); });
    h.update([](Editor& e, auto& cx) { e.undo(cx); });
    // Still within the grouping interval, yet the typing after an undo is a step of its own.
    h.update([](Editor& e, auto& cx) { e.insert("c", cx); });
    h.update([](Editor& e, auto& cx) { e.insert("d", cx); });
    EXPECT_EQ(h.text(), "cd");
    EXPECT_TRUE(h.read().buffer().redo_stack().empty());
    h.update([](Editor& e, auto& cx) { e.redo(cx); });
    EXPECT_EQ(h.text(), "cd");
    // One undo removes both "c" and "d", which shows that they grouped with each other.
    h.update([](Editor& e, auto& cx) { e.undo(cx); });
    EXPECT_EQ(h.text(), "");
}

TEST(Cancel, LadderFromCaretsToTheOwner)
{
    Harness h("alpha beta gamma");
    // The second argument makes the range the primary selection. Cancel first drops the two carets
    // around it, then collapses it to its head at 8, and the third call changes nothing and sends
    // "cancel".
    h.select({caret(1), range(6, 8), caret(12)}, 1);
    h.update([](Editor& e, auto& cx) { e.cancel(cx); });
    EXPECT_EQ(selections_of(h), (std::vector<Selection>{range(6, 8)}));
    EXPECT_EQ(h.event_names(), (std::vector<std::string>{"moved"}));
    h.events.clear();
    h.update([](Editor& e, auto& cx) { e.cancel(cx); });
    EXPECT_EQ(selections_of(h), (std::vector<Selection>{caret(8)}));
    h.events.clear();
    h.update([](Editor& e, auto& cx) { e.cancel(cx); });
    EXPECT_EQ(h.event_names(), (std::vector<std::string>{"cancel"}));
    EXPECT_EQ(selections_of(h), (std::vector<Selection>{caret(8)}));
}

TEST(Cancel, BackwardRangeCollapsesToItsHeadAndKeepsPrimaryGoal)
{
    Harness h("alpha beta");
    h.select({range(9, 2)});
    h.update([](Editor& e, auto& cx) { e.cancel(cx); });
    EXPECT_EQ(selections_of(h), (std::vector<Selection>{caret(2)}));

    // The first member of each selection differs, so the result shows that 7.0 came from the
    // primary one. Its index goes from 1 to 0 because it is now alone in the list.
    h.select({Selection{3.5, 1, 1}, Selection{7.0, 6, 6}}, 1);
    h.update([](Editor& e, auto& cx) { e.cancel(cx); });
    EXPECT_EQ(selections_of(h), (std::vector<Selection>{Selection{7.0, 6, 6}}));
    EXPECT_EQ(h.read().selections().primary_index(), 0u);
}

TEST(Cancel, FindBarClosesBeforeSelectionsCollapse)
{
    Harness h("alpha beta");
    // Two carets give cancel something to collapse, so the test can tell which layer goes first:
    // closing the bar leaves both in place and sends no event, and the second call reduces them to
    // one.
    h.select({caret(1), caret(4)});
    h.update([](Editor& e, auto&) {
        e.set_find_bar_open(true);
        e.search().current = 2;
    });
    h.update([](Editor& e, auto& cx) { e.cancel(cx); });
    EXPECT_FALSE(h.read().find_bar_open());
    EXPECT_FALSE(h.read().search().current.has_value());
    EXPECT_EQ(selections_of(h).size(), 2u);
    EXPECT_TRUE(h.events.empty());
    h.update([](Editor& e, auto& cx) { e.cancel(cx); });
    EXPECT_EQ(selections_of(h).size(), 1u);
}

// A single-line editor skips the ladder: even with a range selected, the first cancel goes to the
// owner and the selection stays, so the field's host can act on one press.
TEST(Cancel, SingleLineEditorOnlyTellsItsOwner)
{
    Harness h("query", EditorMode::single_line());
    h.select({range(0, 3)});
    h.update([](Editor& e, auto& cx) { e.cancel(cx); });
    EXPECT_EQ(h.event_names(), (std::vector<std::string>{"cancel"}));
    EXPECT_EQ(selections_of(h), (std::vector<Selection>{range(0, 3)}));
}

TEST(CharacterPalette, AskedOfTheWindow)
{
    Harness h("abc");
    h.update([&](Editor& e, auto&) { e.show_character_palette(*h.window); });
    // The cast is to a reference, so a window from another platform throws here instead of giving
    // a null pointer.
    auto& platform_window = dynamic_cast<framework::platform::TestPlatformWindow&>(h.window->platform_window());
    EXPECT_EQ(platform_window.palette_requests(), 1);
    EXPECT_EQ(h.text(), "abc");
}
