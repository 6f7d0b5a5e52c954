/*
 * Checks what typed text, input-method composition and platform queries do to an editor. Table
 * cases write carets and selections into the text itself, load it, type a string and compare the
 * marked result. The handler tests call the object that make_input_handler builds over an editor;
 * its offsets count UTF-16 units while the buffer counts bytes, so expected values differ between
 * the two. A composition is remembered in the editor's view as marked_range and lasts from call to
 * call until a commit, an unmark or an undo ends it. The last test reaches the same handler
 * through a window's focus and events.
 */
#include <gtest/gtest.h>

#include "editor/element/element.h"
#include "editor/input.h"
#include "marked.h"

using namespace orv;
using namespace orv::editor;
using namespace orv::editor::test;
using framework::Utf16Range;
using syntax::LanguageId;

namespace {

// In before and after, | is a caret, «ab» a forward selection and »ab« a backward one, so one
// string holds both the text and its selections.
struct TypingCase {
    const char* name;
    const char* before;
    const char* typed;
    const char* after;
    // The last three members have defaults so that a row can stop early; the plain text row relies
    // on this one.
    LanguageId language = LanguageId::PlainText;
    EditorMode mode = EditorMode::full();
    config::Config config = {};
};

std::string typed_state(const TypingCase& c)
{
    // Starts empty because load_marked supplies the text together with the selections.
    Harness h("", c.mode, c.language, c.config);
    load_marked(h, c.before);
    // The whole string goes in as one call, which is why a row typing "()" sees it inserted
    // without any pairing.
    h.update([&](Editor& e, auto& cx) { type_text(e, c.typed, cx); });
    return marked_state(h);
}

// The handler of a harness's editor, as paint registers it.
std::shared_ptr<framework::InputHandler> handler_for(Harness& h, framework::Bounds bounds = {})
{
    // The bounds are the element's box in window coordinates. Only the geometry queries are tested
    // with them, so other tests take the empty default.
    return make_input_handler(h.editor, bounds, h.app);
}

}  // namespace

// With several carets one choice is made for all of them. In "a|)\nb|" the second caret has no
// closer to step over, so the ) is typed at both.
TEST(Typing, RuleTable)
{
    const auto json = LanguageId::Json;
    const auto markdown = LanguageId::Markdown;
    // A closer typed after nothing but indentation takes back one level: eight spaces and } become
    // four spaces and }. Three spaces are less than a level, so they stay.
    const TypingCase cases[] = {
        {"paren before a space pairs", "a| b", "(", "a(|) b", json},
        {"paren before a letter does not", "|b", "(", "(|b", json},
        {"paren at the end pairs", "ab|", "(", "ab(|)", json},
        {"paren before a closer pairs", "[|]", "(", "[(|)]", json},
        {"paren before a comma pairs", "|,", "(", "(|),", json},
        {"closer steps over its twin", "(|)", ")", "()|", json},
        {"step over at every caret", "(|)\n(|)", ")", "()|\n()|", json},
        {"one caret without a closer types at both", "a|)\nb|", ")", "a)|)\nb)|", json},
        {"quote after a letter", "a|", "\"", "a\"|", json},
        {"quote after a space at the end", "a |", "\"", "a \"|\"", json},
        {"quote after a space before a space", "a | b", "\"", "a \"|\" b", json},
        {"quote right after a quote", "\"\"|", "\"", "\"\"\"|", json},
        {"quote steps over a quote", "\"|\"", "\"", "\"\"|", json},
        {"quote at the text start", "|", "\"", "\"|\"", json},
        {"quote pairs before a quote that not every caret has", "|\"\n|", "\"", "\"|\"\"\n\"|\"", json},
        {"paren does not pair before a quote", "|\"", "(", "(|\"", json},
        {"quote after a non-ASCII letter", "\xC3\xA9|", "\"", "\xC3\xA9\"|", json},
        {"apostrophe after a letter in Rust", "don|", "'", "don'|", LanguageId::Rust},
        {"apostrophe is no pair in JSON", "|", "'", "'|", json},
        {"backtick pairs in TypeScript", "|", "`", "`|`", LanguageId::TypeScript},
        {"angle brackets pair in HTML", "|", "<", "<|>", LanguageId::Html},
        {"two carets pair at both", "|\n|", "[", "[|]\n[|]", json},
        {"asterisk at a caret never pairs", "a |", "*", "a *|", markdown},
        {"underscore at a caret never pairs", "|", "_", "_|", markdown},
        {"asterisk wraps a selected word", "a «word» b", "*", "a *«word»* b", markdown},
        {"wrapping keeps a backward selection backward", "»word«", "*", "*»word«*", markdown},
        {"quote is no pair in Markdown", "|", "\"", "\"|", markdown},
        {"wrap every selection, a caret gets the pair", "«ab» |", "(", "(«ab») (|)", json},
        {"touching selections both wrap", "«ab»«cd»", "(", "(«ab»)(«cd»)", json},
        {"closer drops one indent level", "        |", "}", "    }|", json},
        {"closer after three spaces is typed", "   |", "}", "   }|", json},
        {"closer after text is typed", "    x|", "]", "    x]|", json},
        {"closer drops a tab", "\t\t|", ")", "\t)|", json, EditorMode::full(), tabs_config()},
        {"closer drops the level on every line", "    |\n    |", "]", "]|\n]|", json},
        {"a selection keeps the indent rule off", "    »    «", "}", "    }|", json},
        {"single-line editor does not pair", "|", "(", "(|", json, EditorMode::single_line()},
        {"auto-height editor pairs", "|", "(", "(|)", json, EditorMode::auto_height(5)},
        {"longer text is inserted as it is", "|", "()", "()|", json},
        {"plain text pairs brackets", "|", "{", "{|}"},
    };
    // Each row gets a harness of its own, so no caret, text or setting carries over to the next.
    for (const auto& c : cases)
        EXPECT_EQ(typed_state(c), c.after) << c.name;
}

// A pair counts as typing although its closer was never typed, while wrapping is recorded as an
// edit of another kind, and a single undo takes both brackets away.
TEST(Typing, PairIsOneTypingStepAndWrapOneOrdinaryStep)
{
    Harness h("", EditorMode::full(), LanguageId::Json);
    load_marked(h, "«ab»");
    h.update([](Editor& e, auto& cx) { type_text(e, "[", cx); });
    EXPECT_EQ(h.text(), "[ab]");
    // Stops the test on a mismatch, because back() on an empty stack is undefined.
    ASSERT_EQ(h.read().buffer().undo_stack().size(), 1u);
    EXPECT_EQ(h.read().buffer().undo_stack().back().kind, text::UndoKind::Other);
    h.update([](Editor& e, auto& cx) { e.undo(cx); });
    EXPECT_EQ(h.text(), "ab");

    // Loading has to leave the undo stack empty, or the size of 1 expected below would count older
    // steps too.
    load_marked(h, "|");
    h.update([](Editor& e, auto& cx) { type_text(e, "(", cx); });
    ASSERT_EQ(h.read().buffer().undo_stack().size(), 1u);
    EXPECT_EQ(h.read().buffer().undo_stack().back().kind, text::UndoKind::Typing);
}

TEST(Typing, ReadOnlyEditorDropsTypedText)
{
    Harness h("ab");
    h.update([](Editor& e, auto&) { e.set_read_only(true); });
    auto input = handler_for(h);
    // Without a range, a commit goes to the composed text if there is some and otherwise to the
    // selection.
    input->replace_text_in_range(std::nullopt, "(", *h.window);
    EXPECT_EQ(h.text(), "ab");
    // Composition is a separate way in and must be refused as well. It may not leave a mark
    // either, since a later commit would then replace text that nobody composed.
    input->replace_and_mark_text_in_range(std::nullopt, "x", std::nullopt, *h.window);
    EXPECT_EQ(h.text(), "ab");
    EXPECT_FALSE(input->marked_range(*h.window));
}

TEST(InputHandler, Utf16OffsetsAroundAnAstralCharacter)
{
    Harness h("a\U0001F600b");  // bytes: a, four for the emoji, b
    const auto& buffer = h.read().buffer();
    // The text is 1 + 4 + 1 = 6 bytes but 1 + 2 + 1 = 4 UTF-16 units, so b starts at byte 5 and
    // unit 3.
    EXPECT_EQ(offset_to_utf16(buffer, buffer.text().size()), 4u);
    EXPECT_EQ(offset_to_utf16(buffer, 5), 3u);
    EXPECT_EQ(utf16_to_offset(buffer, 2), 1u);  // inside the pair: the emoji's start
    EXPECT_EQ(utf16_to_offset(buffer, 3), 5u);
    EXPECT_EQ(utf16_to_offset(buffer, 99), 6u);  // capped at the end

    auto input = handler_for(h);
    // Unit 2 lies between the halves of the surrogate pair, and half a pair has no UTF-8 form. The
    // start moves back to 1, and the second result reports the range really used.
    const auto emoji = input->text_for_range({2, 3}, *h.window);
    ASSERT_TRUE(emoji);
    EXPECT_EQ(emoji->first, "\U0001F600");
    EXPECT_EQ(emoji->second, (Utf16Range{1, 3}));
    // The end of 40 is capped at the text's 4 units, and the capped range is what comes back.
    const auto tail = input->text_for_range({3, 40}, *h.window);
    ASSERT_TRUE(tail);
    EXPECT_EQ(tail->first, "b");
    EXPECT_EQ(tail->second, (Utf16Range{3, 4}));

    h.select({caret(5)});
    auto selected = input->selected_range(*h.window);
    ASSERT_TRUE(selected);
    EXPECT_EQ(selected->first, (Utf16Range{3, 3}));
    EXPECT_FALSE(selected->second);

    // Selected from byte 6 back to byte 1. The range still comes out in ascending order, and the
    // flag alone carries the direction.
    h.select({range(6, 1)});
    selected = input->selected_range(*h.window);
    ASSERT_TRUE(selected);
    EXPECT_EQ(selected->first, (Utf16Range{1, 4}));
    EXPECT_TRUE(selected->second);
}

TEST(InputHandler, CommitWithRangeReplacesItAndIsNotTyping)
{
    Harness h("a\U0001F600b", EditorMode::full(), LanguageId::Json);
    auto input = handler_for(h);
    // Units 1 to 3 are the emoji, bytes 1 to 5 of the buffer.
    input->replace_text_in_range(Utf16Range{1, 3}, "(", *h.window);
    // A ranged commit skips the pairing rules.
    EXPECT_EQ(marked_state(h), "a(|b");
}

TEST(InputHandler, CompositionThenCommitReplacesExactlyTheComposition)
{
    Harness h("", EditorMode::full(), LanguageId::Json);
    load_marked(h, "x| y");
    auto input = handler_for(h);
    input->replace_and_mark_text_in_range(std::nullopt, "n", std::nullopt, *h.window);
    // Replaces the earlier composition instead of adding to it, so n turns into ni and not nni.
    input->replace_and_mark_text_in_range(std::nullopt, "ni", std::nullopt, *h.window);
    EXPECT_EQ(h.text(), "xni y");
    ASSERT_TRUE(input->marked_range(*h.window));
    // The x before it is unit 0, so the two letters take units 1 to 3.
    EXPECT_EQ(*input->marked_range(*h.window), (Utf16Range{1, 3}));
    EXPECT_EQ(marked_state(h), "xni| y");

    // A lone ( typed before that space would gain a closer; committed as part of this text it gets
    // none.
    input->replace_text_in_range(std::nullopt, "\xE4\xBD\xA0(", *h.window);
    EXPECT_EQ(marked_state(h), "x\xE4\xBD\xA0(| y");
    EXPECT_FALSE(input->marked_range(*h.window));
    // Looks at the stored mark too, not just at what the handler answers.
    EXPECT_FALSE(h.read().view().marked_range);
}

TEST(InputHandler, CompositionSelectionIsCountedWithinItsText)
{
    Harness h("ab");
    h.select({caret(1)});
    auto input = handler_for(h);
    // The selection counts units from the start of the composed text, not of the document. Unit 2
    // is just past the emoji, 4 bytes in, so z is selected as bytes 1 + 4 = 5 to 6.
    input->replace_and_mark_text_in_range(std::nullopt, "\U0001F600z", Utf16Range{2, 3}, *h.window);
    EXPECT_EQ(h.text(), "a\U0001F600zb");
    EXPECT_EQ(h.read().selections().primary(), range(5, 6));
    EXPECT_EQ(h.read().view().marked_range, (ByteRange{1, 6}));
    // An end past the text maps to its end.
    input->replace_and_mark_text_in_range(std::nullopt, "q", Utf16Range{0, 9}, *h.window);
    // The mark covered bytes 1 to 6, so neither the emoji nor z is left over.
    EXPECT_EQ(h.text(), "aqb");
    EXPECT_EQ(h.read().selections().primary(), range(1, 2));
}

TEST(InputHandler, EmptyCompositionRemovesItAndClearsTheMark)
{
    Harness h("ab");
    h.select({caret(1)});
    auto input = handler_for(h);
    input->replace_and_mark_text_in_range(std::nullopt, "xyz", std::nullopt, *h.window);
    EXPECT_EQ(h.text(), "axyzb");
    // Deletes the three composed bytes and returns the caret to 1. No empty range is kept as a
    // mark.
    input->replace_and_mark_text_in_range(std::nullopt, "", std::nullopt, *h.window);
    EXPECT_EQ(marked_state(h), "a|b");
    EXPECT_FALSE(input->marked_range(*h.window));
}

TEST(InputHandler, UnmarkAndOtherEditsForgetTheComposition)
{
    Harness h("ab");
    auto input = handler_for(h);
    // A fresh harness has its caret at 0, so the composition lands before ab.
    input->replace_and_mark_text_in_range(std::nullopt, "xy", std::nullopt, *h.window);
    // Only the mark is forgotten. The composed xy stays in the text and is still there in the
    // final state.
    input->unmark_text(*h.window);
    EXPECT_FALSE(input->marked_range(*h.window));

    // Undo takes the composed text away; a mark left behind would point past the text.
    input->replace_and_mark_text_in_range(std::nullopt, "long", std::nullopt, *h.window);
    ASSERT_TRUE(input->marked_range(*h.window));
    // One undo has to take away "long" but not the earlier xy, so the two compositions must be
    // separate undo steps.
    h.update([](Editor& e, auto& cx) { e.undo(cx); });
    EXPECT_FALSE(input->marked_range(*h.window));
    // A commit without a mark is plain typing at the caret again.
    input->replace_text_in_range(std::nullopt, "z", *h.window);
    EXPECT_EQ(marked_state(h), "xyz|ab");
}

TEST(InputHandler, BoundsAndIndexNeedALayout)
{
    Harness h("abc\ndef");
    auto input = handler_for(h, {{100, 50}, {300, 200}});
    // Positions exist only once rows have been laid out. Until then both queries answer nothing
    // rather than a made-up place.
    EXPECT_FALSE(input->bounds_for_range({2, 2}, *h.window));
    EXPECT_FALSE(input->character_index_for_point({120, 60}, *h.window));

    // One drawn row: line 0 at y 10 within the element.
    auto snapshot = std::make_shared<LayoutSnapshot>();
    // The row stands for the three bytes of "abc"; "def" gets no row, which the last check of this
    // test needs.
    RowLayout row;
    row.line = 0;
    row.end = 3;
    row.y = 10;
    snapshot->rows.push_back(row);
    snapshot->text_left = 30;
    snapshot->line_height = 20;
    // The handler was made before this point and still sees the snapshot, because it looks at the
    // editor anew for each query.
    h.update([&](Editor& e, auto&) {
        e.set_layout_snapshot(snapshot);
        e.view().scroll_x = 1;
    });
    // Without a view geometry an editor measures one unit of x per byte.
    const auto bounds = input->bounds_for_range({2, 3}, *h.window);
    // The left edge is the element's 100, the text's 30 and byte 2 less the scroll of 1, so 131;
    // the top is 50 + 10 = 60.
    ASSERT_TRUE(bounds);
    EXPECT_EQ(*bounds, (framework::Bounds{{100 + 30 + (2 - 1), 50 + 10}, {2, 20}}));
    // Line 1 was not drawn.
    EXPECT_FALSE(input->bounds_for_range({5, 5}, *h.window));
}

TEST(InputHandler, HandlerOutlivingItsEditorAnswersNothing)
{
    Harness h("ab");
    auto input = handler_for(h);
    // Lets go of the harness's handle. If the handler owned the editor, selected_range would still
    // answer.
    h.editor = {};
    EXPECT_FALSE(input->selected_range(*h.window));
    input->replace_text_in_range(std::nullopt, "x", *h.window);  // no crash, nothing to change
}

namespace {

// A view that shows nothing but registers the editor's handler for its focused element, the
// way the editor element does when it paints.
struct InputView {
    framework::Entity<Editor> editor;
    framework::Div render(framework::Window& window, framework::Context<InputView>& cx)
    {
        const auto& handle = editor.read(cx).focus_handle();
        // The handler is registered for the same focus handle that the div tracks, so that text
        // sent to the focused element finds this editor.
        window.handle_input(handle, make_input_handler(editor, {{0, 0}, {400, 300}}, cx.app()));
        return framework::div().id("editor").track_focus(handle).size_full();
    }
};

}  // namespace

TEST(InputHandler, TypingAndCompositionThroughTheWindow)
{
    Harness h("", EditorMode::full(), LanguageId::Json);
    auto view = h.app.new_entity<InputView>([&](auto&) { return InputView{h.editor}; });
    auto& window = h.app.open_test_window(
        {400, 300}, [view](framework::Window&, framework::App&) { return framework::AnyView(view); });
    window.focus(h.read().focus_handle());
    // Rendering is what registers the handler, so the view must have been drawn before any text is
    // sent.
    h.app.run_until_parked();

    // The characters arrive one by one: ( at the end of the text gains a closer, x goes between
    // the two, and the ) typed next steps over the closer.
    h.app.simulate_typing(window, "f(x");
    EXPECT_EQ(marked_state(h), "f(x|)");
    h.app.simulate_typing(window, ")");
    EXPECT_EQ(marked_state(h), "f(x)|");

    h.app.simulate_input(window, framework::ImeComposeEvent{"ni", std::nullopt, std::nullopt});
    EXPECT_EQ(h.text(), "f(x)ni");
    // The commit carries no range, so it takes the place of the composed ni.
    h.app.simulate_input(window, framework::ImeCommitEvent{"\xE4\xBD\xA0", std::nullopt});
    EXPECT_EQ(marked_state(h), "f(x)\xE4\xBD\xA0|");
    EXPECT_FALSE(h.read().view().marked_range);
}
