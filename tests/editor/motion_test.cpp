/*
 * Checks caret motions, their selecting variants and the word, line and select-all commands. The
 * table sends each command through run_marked and compares marked texts. Two further tests use a
 * Harness directly for state that marks don't show: the primary index, events, the scroll request
 * and the blink epoch.
 */
#include <gtest/gtest.h>

#include "editor/motion.h"
#include "marked.h"

using namespace orv;
using namespace orv::editor;
using namespace orv::editor::test;

namespace {

struct MotionCase {
    // Doubles as the label of a failing row, since the table has no names.
    const char* before;
    void (*command)(Editor&, framework::Context<Editor>&);
    const char* after;
};

}  // namespace

TEST(HorizontalMotion, CommandTable)
{
    // Selections that come to overlap or coincide merge: in "|f|oo bar" both carets reach offset 3
    // and one is left. Selections that only touch stay apart, as in "«ab\n»«cd\n»". A head that
    // returns to its anchor leaves a plain caret.
    const MotionCase cases[] = {
        {"ab«cdefg»h", &move_left, "ab|cdefgh"},
        {"ab»cdefg«h", &move_left, "ab|cdefgh"},
        {"ab«cdefg»h", &move_right, "abcdefg|h"},
        {"a|b", &move_left, "|ab"},
        {"a|\nb", &move_right, "a\n|b"},
        {"|ab", &select_left, "|ab"},
        {"ab|", &select_right, "ab|"},
        {"a|bc", &select_right, "a«b»c"},
        {"a«b»c", &select_left, "a|bc"},
        {"foo bar|", &move_to_previous_word_start, "foo |bar"},
        {"foo «bar»", &select_to_previous_word_start, "foo |bar"},
        {"|foo bar", &select_to_next_word_end, "«foo» bar"},
        {"|f|oo bar", &move_to_next_word_end, "foo| bar"},
        {"  a|b", &move_to_beginning_of_line, "  |ab"},
        {"  |ab", &move_to_beginning_of_line, "|  ab"},
        {"  ab|", &select_to_beginning_of_line, "  »ab«"},
        {"«a\nb\nc»c\nd", &move_to_end_of_line, "a\nb\ncc|\nd"},
        {"a|b\nc", &select_to_end_of_line, "a«b»\nc"},
        {"a\n\nb|", &move_to_previous_paragraph, "|a\n\nb"},
        {"a|\n\nb", &select_to_next_paragraph, "a«\n\nb»"},
        {"a|b|c", &move_to_beginning, "|abc"},
        {"a|b|c", &move_to_end, "abc|"},
        {"a|b|c|d", &select_to_beginning, "»abc«d"},
        {"a|bc", &select_to_end, "a«bc»"},
        {"a|b\ncd", &select_line, "«ab\n»cd"},
        {"«ab\n»cd\nef", &select_line, "«ab\ncd\n»ef"},
        {"ab\nc|d", &select_line, "ab\n«cd»"},
        {"ab\n«cd»", &select_line, "ab\n«cd»"},
        {"a|b\nc|d\n", &select_line, "«ab\n»«cd\n»"},
        {"a|b|c\nd", &select_line, "«abc\n»d"},
        {"foo  |  bar", &select_word, "foo«    »bar"},
        {"a\n|\nb", &select_word, "a\n|\nb"},
        {"«f»oo bar", &select_word, "«foo» bar"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(run_marked(c.before, action(c.command)), c.after) << c.before;
}

TEST(HorizontalMotion, MergedCaretsKeepThePrimaryAndDropGoals)
{
    Harness h("foo bar");
    // The carets at 0 and 1 both move to 3 and become one. The primary was index 1, which no
    // longer exists afterwards, so it has to turn into 0.
    h.select({{40.0, 0, 0}, {40.0, 1, 1}}, 1);
    h.update([](Editor& e, auto& cx) { move_to_next_word_end(e, cx); });
    ASSERT_EQ(h.read().selections().selections(), (std::vector<text::Selection>{caret(3)}));
    EXPECT_EQ(h.read().selections().primary_index(), 0u);
    EXPECT_EQ(h.event_names(), (std::vector<std::string>{"moved"}));
    EXPECT_TRUE(h.read().autoscroll_requested());
}

TEST(HorizontalMotion, SelectAllLeavesTheViewAlone)
{
    for (const auto* text : {"", "ab\ncd"}) {
        Harness h(text);
        // The request is raised first, so the check below proves that select_all withdraws it and
        // doesn't merely refrain from asking.
        h.update([](Editor& e, auto&) { e.set_autoscroll_requested(true); });
        const auto epoch = h.read().blink_epoch();
        h.update([](Editor& e, auto& cx) { select_all(e, cx); });
        EXPECT_EQ(marked_state(h), std::string(text).empty() ? "|" : "«ab\ncd»");
        EXPECT_FALSE(h.read().autoscroll_requested());
        EXPECT_EQ(h.read().blink_epoch(), epoch);
        EXPECT_EQ(h.event_names(), (std::vector<std::string>{"moved"}));
    }
}
