#include <gtest/gtest.h>

#include "marked.h"

using namespace orv;
using namespace orv::editor;
using namespace orv::editor::test;
using syntax::LanguageId;

namespace {

config::Config tabs_config()
{
    config::Config c;
    c.indent = config::Indent::Tabs;
    return c;
}

struct DeletionCase {
    const char* name;
    const char* before;
    void (Editor::*command)(framework::Context<Editor>&);
    const char* after;
    LanguageId language = LanguageId::PlainText;
    config::Config config = {};
};

} // namespace

TEST(Deletion, CommandTable)
{
    const DeletionCase cases[] = {
        {"backspace one grapheme", "ab|c", &Editor::backspace, "a|c"},
        {"backspace joins lines", "a\n|b", &Editor::backspace, "a|b"},
        {"backspace a selection", "«ab»c", &Editor::backspace, "|c"},
        {"backspace a combining cluster", "e\xCC\x81|x", &Editor::backspace, "|x"},
        {"bracket pair", "(|)", &Editor::backspace, "|"},
        {"mismatched pair", "(|]", &Editor::backspace, "|]"},
        {"quote pair in Rust", "\"|\"", &Editor::backspace, "|", LanguageId::Rust},
        {"single quotes outside set A", "'|'", &Editor::backspace, "|'"},
        {"quotes in Markdown", "\"|\"", &Editor::backspace, "|\"", LanguageId::Markdown},
        {"asterisks in Markdown", "*|*", &Editor::backspace, "|", LanguageId::Markdown},
        {"soft tab from 6", "      |x", &Editor::backspace, "    |x"},
        {"soft tab from 4", "    |x", &Editor::backspace, "|x"},
        {"soft tab mid indentation", "  |  x", &Editor::backspace, "|  x"},
        {"tab then spaces", "\t  |x", &Editor::backspace, "\t |x"},
        {"tabs setting", "    |x", &Editor::backspace, "   |x", LanguageId::PlainText, tabs_config()},
        {"three carets, one each", "x|\nx|\nx|", &Editor::backspace, "|\n|\n|"},
        {"adjacent carets merge", "abcdefg|h|", &Editor::backspace, "abcdef|"},
        {"delete forward", "a|bc", &Editor::delete_forward, "a|c"},
        {"delete joins next line", "a|\nb", &Editor::delete_forward, "a|b"},
        {"delete at end", "ab|", &Editor::delete_forward, "ab|"},
        {"previous word start", "foo bar|", &Editor::delete_to_previous_word_start, "foo |"},
        {"previous word start, selection", "f«oo b»ar", &Editor::delete_to_previous_word_start, "f|ar"},
        {"next word end", "|foo bar", &Editor::delete_to_next_word_end, "| bar"},
        {"beginning of line after text", "    foo|", &Editor::delete_to_beginning_of_line, "    |"},
        {"beginning of line at indent end", "    |foo", &Editor::delete_to_beginning_of_line, "|foo"},
        {"beginning of line at line start", "a\n|    foo", &Editor::delete_to_beginning_of_line, "a\n|    foo"},
        {"beginning of line from the head only", "a«bc»d", &Editor::delete_to_beginning_of_line, "|d"},
        {"end of line", "a|bc\nd", &Editor::delete_to_end_of_line, "a|\nd"},
        {"end of line at its end joins", "abc|\nd", &Editor::delete_to_end_of_line, "abc|d"},
        {"end of line across a backward selection", "a»bc«d\ne", &Editor::delete_to_end_of_line, "a|\ne"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(run_marked(c.before, action(c.command), c.language, c.config), c.after) << c.name;
}

TEST(Deletion, OverlappingCaretDeletionsMergeIntoTheirUnion)
{
    Harness h;
    load_marked(h, "hello wo|rl|d");
    h.update([](Editor& e, auto& cx) { e.delete_to_previous_word_start(cx); });
    // Both carets reach back to 6; the union [6, 10) goes as one deletion.
    EXPECT_EQ(marked_state(h), "hello |d");
    EXPECT_EQ(h.read().buffer().undo_stack().size(), 1u);
    h.update([](Editor& e, auto& cx) { e.undo(cx); });
    EXPECT_EQ(h.text(), "hello world");
}

TEST(Deletion, NothingToDeleteMakesNoStepAndNoEvent)
{
    for (const auto& [marked, command] : {std::pair{"|ab", &Editor::backspace}, std::pair{"ab|", &Editor::delete_forward}}) {
        Harness h;
        load_marked(h, marked);
        h.update([&](Editor& e, auto& cx) { (e.*command)(cx); });
        EXPECT_TRUE(h.read().buffer().undo_stack().empty()) << marked;
        EXPECT_TRUE(h.events.empty()) << marked;
    }
}

TEST(Deletion, QuickBackspacesGroupButWordDeletionsStandAlone)
{
    Harness h;
    load_marked(h, "one two three|");
    h.update([](Editor& e, auto& cx) {
        e.backspace(cx);
        e.backspace(cx);
    });
    EXPECT_EQ(h.read().buffer().undo_stack().size(), 1u);
    h.update([](Editor& e, auto& cx) {
        e.delete_to_previous_word_start(cx);
        e.delete_to_previous_word_start(cx);
    });
    EXPECT_EQ(h.text(), "one ");
    EXPECT_EQ(h.read().buffer().undo_stack().size(), 3u);
}

TEST(Deletion, PrimaryFollowsItsCaret)
{
    Harness h;
    auto m = parse_marked("a|b\nc|d\ne|f");
    h.open(text::Buffer(m.text));
    h.select(m.selections, 1);
    h.update([](Editor& e, auto& cx) { e.backspace(cx); });
    EXPECT_EQ(marked_state(h), "|b\n|d\n|f");
    EXPECT_EQ(h.read().selections().primary_index(), 1u);
}
