/*
 * Checks the two commands that grow and shrink selections along the syntax tree. Texts carry their
 * selections as marks: a bar is a caret, and guillemets enclose a range. open_parsed turns such a
 * text into an editor with a finished parse, run_parsed applies commands to it, and the result is
 * compared as marked text again. Two further tests cover growth after an edit and a language
 * without a tree.
 */
#include <gtest/gtest.h>

#include "editor/motion.h"
#include "editor/vertical.h"
#include "marked.h"
#include "syntax/highlighter/highlighter.h"

using namespace orv;
using namespace orv::editor;
using namespace orv::editor::test;
using syntax::LanguageId;

namespace {

// An editor whose highlighter parses synchronously, with its tree in step with the text.
void open_parsed(Harness& h, std::string_view marked, LanguageId language)
{
    // Has to be in place before h.open below, which builds the editor that will use this source.
    h.app.set_global(HighlighterSource{[](LanguageId id, std::uint64_t) {
        return wrap_highlighter(syntax::highlighter::Highlighter::new_blocking(id));
    }});
    const auto m = parse_marked(marked);
    h.open(text::Buffer(m.text), EditorMode::full(), language);
    h.update([](Editor& e, auto&) {
        // Parses slice by slice until update reports that it is done. The limit of 1000 keeps a
        // parse that never finishes from hanging the test.
        for (int i = 0; i < 1000 && !e.highlighter()->update(e.buffer_mut()); ++i) {
        }
    });
    // The last marked selection becomes the primary one. The size() - 1 needs at least one
    // selection, or it would wrap around.
    h.select(m.selections, m.selections.size() - 1);
}

std::string run_parsed(std::string_view marked, const std::vector<Command>& commands)
{
    Harness h;
    open_parsed(h, marked, LanguageId::Json);
    for (const auto& command : commands)
        h.update([&](Editor& e, auto& cx) { command(e, cx); });
    return marked_state(h);
}

const Command larger = action(&select_larger_syntax_node);
const Command smaller = action(&select_smaller_syntax_node);

}  // namespace

TEST(SyntaxNodeSelection, GrowAndShrinkOnAJsonTree)
{
    // Each command starts from the result of the one before. With carets in 1 and 22, the first
    // growth selects the two numbers and the second takes both to the same array, so one selection
    // is left. Shrinking the array picks its opening bracket, as punctuation counts as a child
    // too.
    const struct {
        const char* name;
        const char* before;
        std::vector<Command> commands;
        const char* after;
    } cases[] = {
        {"caret to its token", R"({"a": [1, 2|2]})", {larger}, R"({"a": [1, «22»]})"},
        {"then the array", R"({"a": [1, 2|2]})", {larger, larger}, R"({"a": «[1, 22]»})"},
        {"then the pair", R"({"a": [1, 2|2]})", {larger, larger, larger}, R"({«"a": [1, 22]»})"},
        {"the whole tree stays", R"(«{"a": 1}»)", {larger}, R"(«{"a": 1}»)"},
        {"several carets merge on a shared node", R"({"a": [|1, 2|2]})", {larger, larger}, R"({"a": «[1, 22]»})"},
        {"carets in different pairs stay apart", R"({"a": |1, "b": |2})", {larger}, R"({"a": «1», "b": «2»})"},
        {"shrink to the first child inside", R"({"a": «[1, 22]»})", {smaller}, R"({"a": «[»1, 22]})"},
        {"shrink a token to a caret", R"({"a": [1, «22»]})", {smaller}, R"({"a": [1, |22]})"},
        {"shrink keeps carets", R"({"a": [1|, «22»]})", {smaller}, R"({"a": [1|, |22]})"},
        {"shrink a pair to its key", R"({«"a": 1»})", {smaller}, R"({«"a"»: 1})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(run_parsed(c.before, c.commands), c.after) << c.name;
}

TEST(SyntaxNodeSelection, FollowsEditsToTheText)
{
    Harness h;
    open_parsed(h, R"({"a": «1»})", LanguageId::Json);
    h.update([](Editor& e, auto& cx) {
        // Replaces the selected 1 and leaves the caret after the bracket. Two moves left put it
        // before the 8, so the first growth takes 8 and the second the array, neither of which was
        // in the tree parsed at the start.
        e.insert("[7, 8]", cx);
        move_left(e, cx);
        move_left(e, cx);
        select_larger_syntax_node(e, cx);
        select_larger_syntax_node(e, cx);
    });
    EXPECT_EQ(marked_state(h), R"({"a": «[7, 8]»})");
}

TEST(SyntaxNodeSelection, WithoutATreeGrowingOnlyMovesAndShrinkingDoesNothing)
{
    Harness h;
    open_parsed(h, "«ab» cd", LanguageId::PlainText);
    h.update([](Editor& e, auto& cx) { select_larger_syntax_node(e, cx); });
    EXPECT_EQ(marked_state(h), "«ab» cd");
    EXPECT_EQ(h.event_names(), (std::vector<std::string>{"moved"}));
    // Growing has logged "moved" although the selection stayed the same. Without this clear, that
    // event would fail the check that shrinking emits nothing.
    h.events.clear();
    h.update([](Editor& e, auto& cx) { select_smaller_syntax_node(e, cx); });
    EXPECT_EQ(marked_state(h), "«ab» cd");
    EXPECT_TRUE(h.events.empty());
}
