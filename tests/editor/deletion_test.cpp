/*
 * Checks the editor's deletion commands by running them on marked-up text and comparing the
 * marked-up result. In the markup | is a caret, « the fixed end of a selection and » its head, so
 * a»bc«d is a backward selection. A table covers what a single command does to text and carets;
 * the tests after it drive a Harness directly, since they also look at undo steps, events and the
 * primary selection.
 */
#include <gtest/gtest.h>

#include "editor/deletion.h"
#include "marked.h"

using namespace orv;
using namespace orv::editor;
using namespace orv::editor::test;
using syntax::LanguageId;

namespace {

struct DeletionCase {
    const char* name;
    const char* before;
    // A plain function pointer, so rows can name free commands such as &backspace but not lambdas
    // that capture.
    void (*command)(Editor&, framework::Context<Editor>&);
    const char* after;
    // Rows that stop after the expected text get plain text and a default config.
    LanguageId language = LanguageId::PlainText;
    config::Config config = {};
};

}  // namespace

TEST(Deletion, CommandTable)
{
    // The soft tab rows show backspace in leading spaces going back to the previous multiple of 4:
    // column 6 to 4, 4 to 0, 2 to 0. In "abcdefg|h|" the carets at 7 and 8 remove [6, 7) and [7,
    // 8), and both land on 6 as one caret.
    const DeletionCase cases[] = {
        {"backspace one grapheme", "ab|c", &backspace, "a|c"},
        {"backspace joins lines", "a\n|b", &backspace, "a|b"},
        {"backspace a selection", "«ab»c", &backspace, "|c"},
        {"backspace a combining cluster", "e\xCC\x81|x", &backspace, "|x"},
        {"bracket pair", "(|)", &backspace, "|"},
        {"mismatched pair", "(|]", &backspace, "|]"},
        {"quote pair in Rust", "\"|\"", &backspace, "|", LanguageId::Rust},
        {"single quotes outside set A", "'|'", &backspace, "|'"},
        {"quotes in Markdown", "\"|\"", &backspace, "|\"", LanguageId::Markdown},
        {"asterisks in Markdown", "*|*", &backspace, "|", LanguageId::Markdown},
        {"soft tab from 6", "      |x", &backspace, "    |x"},
        {"soft tab from 4", "    |x", &backspace, "|x"},
        {"soft tab mid indentation", "  |  x", &backspace, "|  x"},
        {"tab then spaces", "\t  |x", &backspace, "\t |x"},
        {"tabs setting", "    |x", &backspace, "   |x", LanguageId::PlainText, tabs_config()},
        {"three carets, one each", "x|\nx|\nx|", &backspace, "|\n|\n|"},
        {"adjacent carets merge", "abcdefg|h|", &backspace, "abcdef|"},
        {"delete forward", "a|bc", &delete_forward, "a|c"},
        {"delete joins next line", "a|\nb", &delete_forward, "a|b"},
        {"delete at end", "ab|", &delete_forward, "ab|"},
        {"previous word start", "foo bar|", &delete_to_previous_word_start, "foo |"},
        {"previous word start, selection", "f«oo b»ar", &delete_to_previous_word_start, "f|ar"},
        {"next word end", "|foo bar", &delete_to_next_word_end, "| bar"},
        {"beginning of line after text", "    foo|", &delete_to_beginning_of_line, "    |"},
        {"beginning of line at indent end", "    |foo", &delete_to_beginning_of_line, "|foo"},
        {"beginning of line at line start", "a\n|    foo", &delete_to_beginning_of_line, "a\n|    foo"},
        {"beginning of line from the head only", "a«bc»d", &delete_to_beginning_of_line, "|d"},
        {"end of line", "a|bc\nd", &delete_to_end_of_line, "a|\nd"},
        {"end of line at its end joins", "abc|\nd", &delete_to_end_of_line, "abc|d"},
        {"end of line across a backward selection", "a»bc«d\ne", &delete_to_end_of_line, "a|\ne"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(run_marked(c.before, action(c.command), c.language, c.config), c.after) << c.name;
}

TEST(Deletion, OverlappingCaretDeletionsMergeIntoTheirUnion)
{
    Harness h;
    // Carets at 8 and 10 give the ranges [6, 8) and [6, 10), which overlap.
    load_marked(h, "hello wo|rl|d");
    h.update([](Editor& e, auto& cx) { delete_to_previous_word_start(e, cx); });
    // Both carets reach back to 6; the union [6, 10) goes as one deletion.
    EXPECT_EQ(marked_state(h), "hello |d");
    EXPECT_EQ(h.read().buffer().undo_stack().size(), 1u);
    // A single undo must bring back the whole union.
    h.update([](Editor& e, auto& cx) { e.undo(cx); });
    EXPECT_EQ(h.text(), "hello world");
}

TEST(Deletion, NothingToDeleteMakesNoStepAndNoEvent)
{
    for (const auto& [marked, command] : {std::pair{"|ab", &backspace}, std::pair{"ab|", &delete_forward}}) {
        // A fresh harness for each pair keeps one command's events and undo steps out of the
        // other's checks.
        Harness h;
        load_marked(h, marked);
        h.update([&](Editor& e, auto& cx) { command(e, cx); });
        EXPECT_TRUE(h.read().buffer().undo_stack().empty()) << marked;
        EXPECT_TRUE(h.events.empty()) << marked;
    }
}

TEST(Deletion, QuickBackspacesGroupButWordDeletionsStandAlone)
{
    Harness h;
    load_marked(h, "one two three|");
    h.update([](Editor& e, auto& cx) {
        backspace(e, cx);
        backspace(e, cx);
    });
    EXPECT_EQ(h.read().buffer().undo_stack().size(), 1u);
    h.update([](Editor& e, auto& cx) {
        delete_to_previous_word_start(e, cx);
        delete_to_previous_word_start(e, cx);
    });
    // The backspaces leave "one two thr"; the word deletions then take "thr" and "two ".
    EXPECT_EQ(h.text(), "one ");
    // One grouped step for the backspaces plus one for each word deletion.
    EXPECT_EQ(h.read().buffer().undo_stack().size(), 3u);
}

TEST(Deletion, PrimaryFollowsItsCaret)
{
    Harness h;
    auto m = parse_marked("a|b\nc|d\ne|f");
    h.open(text::Buffer(m.text));
    // Index 1 makes the middle caret primary, so a reset to the first or last would show.
    h.select(m.selections, 1);
    h.update([](Editor& e, auto& cx) { backspace(e, cx); });
    EXPECT_EQ(marked_state(h), "|b\n|d\n|f");
    // Checked apart because the marked text shows all carets alike.
    EXPECT_EQ(h.read().selections().primary_index(), 1u);
}
