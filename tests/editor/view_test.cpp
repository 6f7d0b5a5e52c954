// The editor view: typography, which actions it takes in each mode and in which phase, what a
// single-line field leaves to the view around it, and where the find bar may appear.

#include <typeindex>

#include <gtest/gtest.h>

#include "editor/view.h"
#include "view_host.h"

namespace orv::editor {
namespace {

namespace fw = orv::framework;
namespace act = orv::actions::editor;
using test::ViewHarness;

TEST(EditorView, TypographyRoundsSizeThenLineHeight)
{
    // The expected sizes fit a factor of 1.1 for each zoom step: 14 at zoom 2 is 16.94, rounded to
    // 17, and at zoom -1 it is 12.7, rounded to 13. The line height is taken from the rounded
    // size: 17 times 1.5 is 25.5 and gives 26, while 16.94 times 1.5 would give 25. The size has a
    // floor of 6, and the line is at least as tall as the text, so a factor of 0.5 still gives 14.
    struct Case {
        float font_size;
        std::int32_t zoom;
        float line_height;
        float text_size;
        float line_px;
    };
    for (const auto& c :
         {Case{4, 0, 1.0f, 6, 6}, Case{14, 2, 1.5f, 17, 26}, Case{14, -1, 1.2f, 13, 16}, Case{14, 0, 0.5f, 14, 14}}) {
        const auto typography = view_typography(c.font_size, c.zoom, c.line_height);
        EXPECT_EQ(typography.text_size, c.text_size) << c.font_size << " zoom " << c.zoom;
        EXPECT_EQ(typography.line_height, c.line_px) << c.font_size << " zoom " << c.zoom;
    }
}

TEST(EditorView, RootCarriesContextFocusAndTypography)
{
    config::Config config;
    config.font_size = 14;
    config.line_height = 1.5f;
    ViewHarness h("text", EditorMode::full(), config);
    // Together with the size 14 and the factor 1.5 this gives 17 and 26, as in the typography
    // cases.
    h.app.global<settings::Settings>().set_zoom(2);
    auto element = render_editor(h.editor, *h.window, h.app);
    auto* root = dynamic_cast<fw::Div*>(element.get());
    ASSERT_NE(root, nullptr);
    const auto& style = root->style();
    EXPECT_EQ(style.text.size, fw::px(17));
    ASSERT_TRUE(style.text.line_height);
    // The style keeps the line height as a multiple of the text size. 26 / 17 is not exact in
    // floating point, so the product is rounded before it is compared.
    EXPECT_EQ(std::round(*style.text.line_height * 17), 26);
    ASSERT_TRUE(style.text.families);
    EXPECT_EQ(style.text.families->front(), config.font_family);
    EXPECT_EQ(style.width, fw::fraction(1));
    EXPECT_EQ(style.height, fw::fraction(1));
    // A minimum of zero lets a flex item become smaller than its content, so a long text does not
    // push the editor beyond its parent.
    EXPECT_EQ(style.min_height, fw::px(0));
    EXPECT_EQ(style.overflow_x, fw::Overflow::Hidden);
    EXPECT_EQ(style.overflow_y, fw::Overflow::Hidden);
    EXPECT_EQ(style.direction, fw::FlexDirection::Column);
    const auto& interactivity = root->interactivity();
    ASSERT_TRUE(interactivity.key_context);
    EXPECT_TRUE(interactivity.key_context->contains("Editor"));
    EXPECT_EQ(interactivity.focus, h.read().focus_handle());
}

// Full editors take 85 actions, input fields the first 81; all in the bubble phase, in order.
TEST(EditorView, HandlersPerModeInTableOrder)
{
    struct Case {
        EditorMode mode;
        std::size_t count;
    };
    for (const auto& c :
         {Case{EditorMode::full(), 85}, Case{EditorMode::single_line(), 81}, Case{EditorMode::auto_height(5), 81}}) {
        ViewHarness h("text", c.mode);
        auto element = render_editor(h.editor, *h.window, h.app);
        const auto& actions = dynamic_cast<fw::Div&>(*element).interactivity().actions;
        // Stops the test on a wrong count, since the fixed indexes below would otherwise read past
        // the end.
        ASSERT_EQ(actions.size(), c.count);
        for (const auto& listener : actions)
            EXPECT_EQ(listener.phase, fw::DispatchPhase::Bubble);
        // These positions pin the order of the table. Index 80 is the last action shared by all
        // three modes, and the four after it, ending with ReplaceAll, are added for full editors.
        // An action inserted into the shared part shifts these indexes and both counts.
        EXPECT_EQ(actions.front().type, std::type_index(typeid(act::MoveLeft)));
        EXPECT_EQ(actions[69].type, std::type_index(typeid(act::Cancel)));
        EXPECT_EQ(actions[80].type, std::type_index(typeid(act::PreviousDiffHunk)));
        if (c.count == 85) {
            EXPECT_EQ(actions.back().type, std::type_index(typeid(act::ReplaceAll)));
        }
    }
}

TEST(EditorView, KeystrokesRunTheEditorsOperations)
{
    ViewHarness h("one\ntwo\nthree", EditorMode::full());
    // Offset 4 is the start of "two", so down goes to 8, the start of "three", and two extending
    // steps put the head at 10.
    h.select(4, 4);
    h.keys("down");
    EXPECT_EQ(h.read().selections().primary().head, 8u);
    h.keys("shift-right shift-right");
    EXPECT_EQ(h.read().selections().primary().anchor, 8u);
    EXPECT_EQ(h.read().selections().primary().head, 10u);
    h.keys("backspace");
    EXPECT_EQ(h.read().buffer().text().to_string(), "one\ntwo\nree");
    h.keys("secondary-z");
    EXPECT_EQ(h.read().buffer().text().to_string(), "one\ntwo\nthree");
    h.keys("tab");
    // Checks that the tab changed the text and left the first line alone, without fixing how wide
    // the indent is.
    EXPECT_EQ(h.read().buffer().text().to_string().substr(0, 4), "one\n");
    EXPECT_NE(h.read().buffer().text().to_string(), "one\ntwo\nthree");
    EXPECT_TRUE(h.host_log().empty());  // the code editor consumed every one of them
}

TEST(EditorView, SingleLineFieldPassesVerticalAndTabKeysOn)
{
    ViewHarness h("query", EditorMode::single_line());
    h.select(2, 2);
    // Through the keys: the field declines, and the owner's bindings of the same keystrokes run.
    h.keys("up tab shift-tab down");
    // Up and tab: the owner handles the declined actions themselves. Shift-tab and down: it
    // does not, so its own bindings of those keys run.
    EXPECT_EQ(h.host_log(),
              (std::vector<std::string>{"host move-up", "host tab", "host select-previous", "host select-next"}));
    // Dispatched by name: the actions themselves reach the enclosing handler.
    EXPECT_TRUE(h.window->dispatch_action(act::MoveUp{}));
    EXPECT_TRUE(h.window->dispatch_action(act::Tab{}));
    EXPECT_EQ(h.host_log().back(), "host tab");
    EXPECT_EQ(h.read().buffer().text().to_string(), "query");
    // Declined keys have no side effect in the field: its text and caret are as they were.
    EXPECT_EQ(h.read().selections().primary().head, 2u);

    // A full editor keeps them.
    ViewHarness full("a\nb", EditorMode::full());
    full.select(2, 2);
    EXPECT_TRUE(full.window->dispatch_action(act::MoveUp{}));
    // Offset 2 is the start of "b", so up goes to 0. The host has a handler for this action too,
    // and its empty log shows that the editor kept it.
    EXPECT_EQ(full.read().selections().primary().head, 0u);
    EXPECT_TRUE(full.host_log().empty());
}

TEST(EditorView, SingleLineEnterEmitsEnterAndCancelEmitsCancel)
{
    ViewHarness h("query", EditorMode::single_line());
    // Declared before the subscription, whose callback holds a reference to it, and so destroyed
    // after it.
    std::vector<std::string> seen;
    auto subscription = h.app.subscribe(h.editor, [&](const EditorEvent& e, fw::App&) {
        if (std::holds_alternative<event::Enter>(e))
            seen.push_back("enter");
        if (std::holds_alternative<event::Cancel>(e))
            seen.push_back("cancel");
    });
    h.keys("enter escape");
    EXPECT_EQ(seen, (std::vector<std::string>{"enter", "cancel"}));
    // Enter becomes an event for the owner here and puts no line break into the text.
    EXPECT_EQ(h.read().buffer().text().to_string(), "query");
}

// A bounded input breaks lines on Enter; the line-below keystroke is its owner's confirmation.
TEST(EditorView, BoundedInputConfirmsOnNewlineBelowAndBreaksLinesOnEnter)
{
    ViewHarness h("ab", EditorMode::auto_height(8));
    h.select(1, 1);
    std::vector<std::string> seen;
    auto subscription = h.app.subscribe(h.editor, [&](const EditorEvent& e, fw::App&) {
        if (std::holds_alternative<event::Enter>(e))
            seen.push_back("enter");
    });
    // Emits the event and leaves the text alone, although the same keystroke could break a line in
    // this mode.
    h.keys("secondary-enter");
    EXPECT_EQ(seen, (std::vector<std::string>{"enter"}));
    EXPECT_EQ(h.read().buffer().text().to_string(), "ab");
    h.keys("enter");
    // Still the one event from before: plain Enter splits "ab" at the caret and does not confirm.
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_EQ(h.read().buffer().text().to_string(), "a\nb");
}

TEST(EditorView, InputFieldsNeverOpenOrShowTheFindBar)
{
    // Both kinds of input field are covered, because both can be focused inside a view that has
    // its own search.
    for (const auto mode : {EditorMode::single_line(), EditorMode::auto_height(4)}) {
        ViewHarness h("needle", mode);
        // Selects the whole word, which a full editor would be able to take as its query, so the
        // field has every reason to open a bar if it could.
        h.select(0, 6);
        h.keys("secondary-f");
        EXPECT_FALSE(h.read().find_bar_open());
        // The query editor is made when a bar is opened, so its absence shows that the request was
        // turned down early and not merely hidden.
        EXPECT_FALSE(h.read().search().query_editor);
        EXPECT_EQ(h.host_log(), (std::vector<std::string>{"host find"}));  // left to the owner

        // Even with the flag set from outside, no bar is drawn.
        h.update([](Editor& e, auto& cx) {
            e.set_find_bar_open(true);
            cx.notify();
        });
        h.app.run_until_parked();
        // These ids have to match those the find bar gives its buttons. With other ids the checks
        // would pass even if a bar were drawn.
        EXPECT_FALSE(h.shows("close"));
        EXPECT_FALSE(h.shows("Aa"));
    }
}

TEST(EditorView, FindNextInAFieldWithoutASearchGoesOutwards)
{
    ViewHarness h("abc", EditorMode::single_line());
    // Nothing around the field takes it: not handled.
    EXPECT_FALSE(h.window->dispatch_action(act::FindNext{}));
    // A field given a query of its own steps through it.
    h.update([](Editor& e, auto&) {
        e.search().query = "b";
        // Marks the matches as not belonging to the current text, so the next step has to search
        // for the new query before it can move.
        e.search().searched_version = stale_search_version;
    });
    EXPECT_TRUE(h.window->dispatch_action(act::FindNext{}));
    // The "b" in "abc" is the range from 1 to 2, so the match is selected and not just reached by
    // the caret.
    EXPECT_EQ(h.read().selections().primary().start(), 1u);
    EXPECT_EQ(h.read().selections().primary().end(), 2u);
}

TEST(EditorView, FullOnlyActionsBubbleFromAFieldToTheCodeEditor)
{
    ViewHarness h("foo foo", EditorMode::full());
    // The selected word becomes the query, which is why the query field is found to hold "foo"
    // below.
    h.select(0, 3);
    h.keys("secondary-alt-f");  // Replace: bar with both fields, focus in the replace field
    // Copies the handle out of the editor's search state, so it can be used after that state
    // changes.
    const auto replace_field = *h.read().search().replace_editor;
    replace_field.update(h.app, [](Editor& f, auto& cx) { f.insert("bar", cx); });
    h.app.run_until_parked();

    const auto query_field = *h.read().search().query_editor;
    h.focus(query_field);
    h.keys("secondary-enter");
    // An input field has no handler for the replace actions, so this one bubbles to the code
    // editor around it. The selected "foo" at 0 to 3 becomes "bar", and the next match, 4 to 7, is
    // selected ready for another replacement.
    EXPECT_EQ(h.read().buffer().text().to_string(), "bar foo");
    EXPECT_EQ(h.read().selections().primary().start(), 4u);
    EXPECT_EQ(h.read().selections().primary().end(), 7u);
    EXPECT_EQ(query_field.read(h.app).buffer().text().to_string(), "foo");  // no line break typed there

    h.focus(replace_field);
    h.keys("secondary-alt-enter");
    // Replace-all takes the same way out of the replace field and changes the one "foo" that is
    // left.
    EXPECT_EQ(h.read().buffer().text().to_string(), "bar bar");
    // The host has a replace-next handler of its own, so an empty log shows that the code editor
    // took the action before it got that far.
    EXPECT_TRUE(h.host_log().empty());
}

TEST(EditorView, CharacterPaletteIsTheWindowsRequest)
{
    ViewHarness h("x", EditorMode::full());
    // The action counts as handled, but it asks the window for something and must not type into
    // the text.
    EXPECT_TRUE(h.window->dispatch_action(act::ShowCharacterPalette{}));
    EXPECT_EQ(h.read().buffer().text().to_string(), "x");
}

TEST(EditorView, PrettifyJsonOnlyInFullEditors)
{
    ViewHarness full("[1,2]", EditorMode::full());
    EXPECT_TRUE(full.window->dispatch_action(act::PrettifyJson{}));
    EXPECT_EQ(full.read().buffer().text().to_string(), "[\n    1,\n    2\n]");
    // One undo brings back the whole text, so the formatting is recorded as a single step.
    full.keys("secondary-z");
    EXPECT_EQ(full.read().buffer().text().to_string(), "[1,2]");

    std::vector<std::string> statuses;
    auto subscription = full.app.subscribe(full.editor, [&](const EditorEvent& e, fw::App&) {
        if (const auto* status = std::get_if<event::Status>(&e))
            statuses.push_back(status->message);
    });
    // The added letter makes the text invalid JSON, so the next attempt has to report a status.
    full.update([](Editor& e, auto& cx) { e.insert("x", cx); });
    full.window->dispatch_action(act::PrettifyJson{});
    full.app.run_until_parked();
    // Exactly one message, and a stop here if there is none, because the next line reads the first
    // entry.
    ASSERT_EQ(statuses.size(), 1u);
    // Compares the fixed start of the message, so the reason that follows may change without
    // breaking the test.
    EXPECT_TRUE(statuses[0].starts_with("Could not prettify JSON: "));

    ViewHarness field("[1,2]", EditorMode::single_line());
    // The action is sent to the field anyway; what counts is that valid JSON in it stays as typed.
    field.window->dispatch_action(act::PrettifyJson{});
    EXPECT_EQ(field.read().buffer().text().to_string(), "[1,2]");
}

}  // namespace
}  // namespace orv::editor
