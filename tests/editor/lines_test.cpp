/*
 * Runs the line commands on small marked texts and compares the resulting text and selections with
 * the expected ones. Most cases are table rows that go through run_marked, which loads the marks
 * as selections, runs the command and renders the outcome as marked text again. The later tests
 * drive a Harness by hand to check what rendered text can't show: events, undo steps, Handled
 * results and line ranges.
 */
#include <gtest/gtest.h>

#include "editor/lines.h"
#include "marked.h"

using namespace orv;
using namespace orv::editor;
using namespace orv::editor::test;
using syntax::LanguageId;

namespace {

struct LineCase {
    const char* name;
    const char* before;
    Command command;
    const char* after;
    LanguageId language = LanguageId::PlainText;
};

const Command indent = action(&indent_lines);
const Command outdent = action(&outdent_lines);
// The wrapper throws the return value away. tab returns a Handled value, so the tests that check
// it call tab directly.
const Command tab_key = action(&tab);
const Command up = action(&move_line_up);
const Command down = action(&move_line_down);
const Command duplicate = action(&duplicate_line);
const Command join = action(&join_lines);
const Command remove_line = action(&delete_line);
const Command comment = action(&toggle_comment);

}  // namespace

TEST(LineOperations, CommandTable)
{
    // Stops are four columns apart: "abcde" ends at column 5 and gets three spaces to reach 8,
    // while text already at column 8 gets a full four. Comment tokens go in at the smallest
    // indentation of the non-empty lines, so with indents of 2 and 4 both land at column 2 and the
    // deeper line keeps its two extra spaces behind the token. The mixed row shows that one
    // uncommented line is enough to make the command add tokens instead of removing them.
    const LineCase cases[] = {
        {"indent skips empty lines", "«a\n\nb»", indent, "«    a\n\n    b»"},
        {"indent a line of spaces", "|  ", indent, "    |  "},
        {"outdent to the previous stop", "|      a\n    b\n  \tc\n\td", outdent, "|    a\n    b\n  \tc\n\td"},
        {"outdent every selected line", "«      a\n    b\n  \tc\n\td»", outdent, "«    a\nb\n\tc\nd»"},
        {"outdent short indentation", "  |a", outdent, "|a"},
        {"tab to the next stop", "abcde|", tab_key, "abcde   |"},
        {"tab at a stop", "abcdefgh|", tab_key, "abcdefgh    |"},
        {"tab after a tab", "\tab|", tab_key, "\tab  |"},
        {"tab over a selection in a line", "a«bc»d", tab_key, "a   |d"},
        {"tab over a whole line indents it", "«ab\n»cd", tab_key, "«    ab\n»cd"},
        {"move up", "a\nb|c\nd", up, "b|c\na\nd"},
        {"move up keeps the caret at the end", "a\nbc|", up, "bc|\na"},
        {"move up on the first line", "a|\nb", up, "a|\nb"},
        {"move down", "a|b\nc\nd", down, "c\na|b\nd"},
        {"move down on the last line", "a\nb|", down, "a\nb|"},
        {"move down keeps no final newline", "«a\nb»\nc", down, "c\n«a\nb»"},
        {"move down keeps a final newline", "a|\nb\n", down, "b\na|\n"},
        {"move two blocks", "a|\nb\nc|\nd", down, "b\na|\nd\nc|"},
        {"duplicate the caret's line", "a|bc", duplicate, "abc\na|bc"},
        {"duplicate a selection", "«ab»c", duplicate, "«abab»c"},
        {"two carets duplicate twice", "a|b|", duplicate, "ab\nab\na|b|"},
        {"join over indentation", "fo|o\n    bar", join, "fo|o bar"},
        {"join over an empty line", "foo|\n\nbar", join, "foo|\nbar"},
        {"join a line of spaces", "a|\n    \nb", join, "a| \nb"},
        {"join keeps trailing spaces", "a  |\nb", join, "a  | b"},
        {"join a block", "«a\nb\nc»\nd", join, "«a b c»\nd"},
        {"join the last line", "a\nb|", join, "a\nb|"},
        {"delete the middle line", "a\nb|\nc", remove_line, "a\n|c"},
        {"delete the last line", "a\nb|", remove_line, "|a"},
        {"delete the only line", "ab|", remove_line, "|"},
        {"delete lands at indentation", "a|\n  b", remove_line, "  |b"},
        {"delete a selected block", "«a\nb\n»c", remove_line, "|c"},
        {"comment at the least indentation", "«  a\n\n    b»", comment, "«  // a\n\n  //   b»", LanguageId::Rust},
        {"uncomment restores", "«  // a\n\n  //   b»", comment, "«  a\n\n    b»", LanguageId::Rust},
        {"uncomment without a space", "//x|\n// y|", comment, "x|\ny|", LanguageId::Rust},
        {"uncomment keeps a second space", "//  x|", comment, " x|", LanguageId::Rust},
        {"mixed block comments both", "// a|\nb|", comment, "// // a|\n// b|", LanguageId::Rust},
        {"hash token", "«x\ny»", comment, "«# x\n# y»", LanguageId::Python},
        {"dash token", "x|", comment, "-- x|", LanguageId::Sql},
        {"blank block left alone", "  |", comment, "  |", LanguageId::Rust},
        {"no-break space before the token", "\xC2\xA0// x|", comment, "\xC2\xA0// x|", LanguageId::Rust},
    };
    for (const auto& c : cases)
        EXPECT_EQ(run_marked(c.before, c.command, c.language), c.after) << c.name;
}

TEST(LineOperations, LanguagesWithoutALineTokenChangeNothing)
{
    for (const auto language : {LanguageId::PlainText, LanguageId::Markdown, LanguageId::Html, LanguageId::Css,
                                LanguageId::Diff, LanguageId::PhpOnly}) {
        Harness h("", EditorMode::full(), language);
        // load_marked reopens the harness with the mode and language it already has, so the
        // language chosen above still applies.
        load_marked(h, "a|");
        h.update([](Editor& e, auto& cx) { toggle_comment(e, cx); });
        EXPECT_EQ(marked_state(h), "a|");
        EXPECT_TRUE(h.events.empty());
    }
}

TEST(LineOperations, EachCommandIsOneStepAndReadOnlyDropsIt)
{
    const Command commands[] = {indent, outdent, tab_key, up, down, duplicate, join, remove_line, comment};
    for (std::size_t i = 0; i < std::size(commands); ++i) {
        Harness h("", EditorMode::full(), LanguageId::Rust);
        load_marked(h, "    x\n    a|\n    b|\n    c");
        h.update([&](Editor& e, auto& cx) { commands[i](e, cx); });
        // The edits at both carets have to share one undo step. load_marked opened a new buffer,
        // so the step counted here is the command's.
        EXPECT_EQ(h.read().buffer().undo_stack().size(), 1u) << i;

        Harness ro("", EditorMode::full(), LanguageId::Rust);
        load_marked(ro, "    x\n    a|\n    b|\n    c");
        ro.update([&](Editor& e, auto& cx) {
            // Read-only goes on after loading, so the marked text is in place before the command
            // is refused.
            e.set_read_only(true);
            commands[i](e, cx);
        });
        EXPECT_EQ(marked_state(ro), "    x\n    a|\n    b|\n    c") << i;
    }
}

TEST(LineOperations, TabAndBacktabPassOnInSingleLineFields)
{
    Harness h("ab", EditorMode::single_line());
    h.update([](Editor& e, auto& cx) {
        EXPECT_EQ(tab(e, cx), Handled::Propagate);
        EXPECT_EQ(backtab(e, cx), Handled::Propagate);
    });
    EXPECT_EQ(h.text(), "ab");
}

TEST(LineOperations, TabInsertionGroupsWithTyping)
{
    Harness h;
    h.update([](Editor& e, auto& cx) {
        // "a" ends at column 1, so the tab adds three spaces to reach column 4, and both edits
        // must end up in one undo entry.
        e.insert("a", cx);
        EXPECT_EQ(tab(e, cx), Handled::Yes);
    });
    EXPECT_EQ(h.text(), "a   ");
    EXPECT_EQ(h.read().buffer().undo_stack().size(), 1u);
}

TEST(LineOperations, SelectedLinesMergeAdjacentBlocks)
{
    Harness h;
    load_marked(h, "a|\nb|\n«c\n»d\n\ne|");
    EXPECT_EQ(selected_lines(h.read()), (std::vector<LineRange>{{0, 3}, {5, 6}}));
}
