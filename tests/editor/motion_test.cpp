#include <gtest/gtest.h>

#include "marked.h"

using namespace orv;
using namespace orv::editor;
using namespace orv::editor::test;

namespace {

struct MotionCase {
    const char* before;
    void (Editor::*command)(framework::Context<Editor>&);
    const char* after;
};

} // namespace

TEST(HorizontalMotion, CommandTable)
{
    const MotionCase cases[] = {
        {"ab«cdefg»h", &Editor::move_left, "ab|cdefgh"},
        {"ab»cdefg«h", &Editor::move_left, "ab|cdefgh"},
        {"ab«cdefg»h", &Editor::move_right, "abcdefg|h"},
        {"a|b", &Editor::move_left, "|ab"},
        {"a|\nb", &Editor::move_right, "a\n|b"},
        {"|ab", &Editor::select_left, "|ab"},
        {"ab|", &Editor::select_right, "ab|"},
        {"a|bc", &Editor::select_right, "a«b»c"},
        {"a«b»c", &Editor::select_left, "a|bc"},
        {"foo bar|", &Editor::move_to_previous_word_start, "foo |bar"},
        {"foo «bar»", &Editor::select_to_previous_word_start, "foo |bar"},
        {"|foo bar", &Editor::select_to_next_word_end, "«foo» bar"},
        {"|f|oo bar", &Editor::move_to_next_word_end, "foo| bar"},
        {"  a|b", &Editor::move_to_beginning_of_line, "  |ab"},
        {"  |ab", &Editor::move_to_beginning_of_line, "|  ab"},
        {"  ab|", &Editor::select_to_beginning_of_line, "  »ab«"},
        {"«a\nb\nc»c\nd", &Editor::move_to_end_of_line, "a\nb\ncc|\nd"},
        {"a|b\nc", &Editor::select_to_end_of_line, "a«b»\nc"},
        {"a\n\nb|", &Editor::move_to_previous_paragraph, "|a\n\nb"},
        {"a|\n\nb", &Editor::select_to_next_paragraph, "a«\n\nb»"},
        {"a|b|c", &Editor::move_to_beginning, "|abc"},
        {"a|b|c", &Editor::move_to_end, "abc|"},
        {"a|b|c|d", &Editor::select_to_beginning, "»abc«d"},
        {"a|bc", &Editor::select_to_end, "a«bc»"},
        {"a|b\ncd", &Editor::select_line, "«ab\n»cd"},
        {"«ab\n»cd\nef", &Editor::select_line, "«ab\ncd\n»ef"},
        {"ab\nc|d", &Editor::select_line, "ab\n«cd»"},
        {"ab\n«cd»", &Editor::select_line, "ab\n«cd»"},
        {"a|b\nc|d\n", &Editor::select_line, "«ab\n»«cd\n»"},
        {"a|b|c\nd", &Editor::select_line, "«abc\n»d"},
        {"foo  |  bar", &Editor::select_word, "foo«    »bar"},
        {"a\n|\nb", &Editor::select_word, "a\n|\nb"},
        {"«f»oo bar", &Editor::select_word, "«foo» bar"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(run_marked(c.before, action(c.command)), c.after) << c.before;
}

TEST(HorizontalMotion, MergedCaretsKeepThePrimaryAndDropGoals)
{
    Harness h("foo bar");
    h.select({{40.0, 0, 0}, {40.0, 1, 1}}, 1);
    h.update([](Editor& e, auto& cx) { e.move_to_next_word_end(cx); });
    ASSERT_EQ(h.read().selections().selections(), (std::vector<text::Selection>{caret(3)}));
    EXPECT_EQ(h.read().selections().primary_index(), 0u);
    EXPECT_EQ(h.event_names(), (std::vector<std::string>{"moved"}));
    EXPECT_TRUE(h.read().autoscroll_requested());
}

TEST(HorizontalMotion, SelectAllLeavesTheViewAlone)
{
    for (const auto* text : {"", "ab\ncd"}) {
        Harness h(text);
        h.update([](Editor& e, auto&) { e.set_autoscroll_requested(true); });
        const auto epoch = h.read().blink_epoch();
        h.update([](Editor& e, auto& cx) { e.select_all(cx); });
        EXPECT_EQ(marked_state(h), std::string(text).empty() ? "|" : "«ab\ncd»");
        EXPECT_FALSE(h.read().autoscroll_requested());
        EXPECT_EQ(h.read().blink_epoch(), epoch);
        EXPECT_EQ(h.event_names(), (std::vector<std::string>{"moved"}));
    }
}
