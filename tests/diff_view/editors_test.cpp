/*
 * Drives the commit, comment, summary and result editors through a test window with the keymap
 * installed. A single box takes the place of the diff view: it carries the key context, counts the
 * two bound actions and records what each editor event amounts to. show() puts a freshly built
 * editor in that box, subscribes to its events and focuses it, so simulated keys travel the same
 * way from window to editor or box. The tests then compare the editor's own state, or the sum of
 * both routes by which a commit can arrive.
 */
#include "diff_view/editors.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "actions.h"
#include "config.h"
#include "editor/element/element.h"
#include "editor/view.h"
#include "framework/test_app.h"
#include "keymap.h"
#include "settings.h"
#include "syntax/highlighter/highlighter.h"

namespace orv::diff_view {
namespace {

namespace fw = framework;
using editors::CommitEffect;

// An editor under the key context its box in the diff view carries, counting what reaches the
// box: the actions bound there and the effects of the editor's events.
struct Box {
    std::string context = "CommitEditor";
    std::optional<editors::EditorEntity> field;
    int commit_actions = 0;
    std::vector<CommitEffect> effects;
    // Kept beside the field it watches; show() overwrites both together, so events of an earlier
    // editor are not mixed into the effects of the current one.
    fw::Subscription events;

    fw::Div render(fw::Window& window, fw::Context<Box>& cx)
    {
        // The first parameter is generic so that one handler serves both action types. It holds
        // the box weakly, because the element it is attached to is drawn by that same box.
        const auto count = [self = cx.weak_entity()](auto, fw::Window&, fw::App& app) {
            self.update(app, [](Box& box, auto&) { ++box.commit_actions; });
        };
        auto root = fw::div()
                        .id("box")
                        .key_context(context)
                        .w(fw::px(600))
                        .flex_col()
                        .on_action<actions::review::CommitStaged>(count)
                        .on_action<actions::review::SubmitComment>(count);
        // The window opens before a test has called show(), so the box must also render without an
        // editor.
        if (field)
            std::move(root).child(
                fw::div().id("field").flex_col().child(editor::EditorView{*field}.render(window, cx.app())));
        return root;
    }
};

// The app is declared first because the box's initializer already creates an entity in it.
struct EditorsTest : ::testing::Test {
    fw::TestApp app;
    fw::Entity<Box> box = app.new_entity<Box>([](auto&) { return Box{}; });
    fw::Window* window = nullptr;

    // The keymap is installed while config is still whole, since the settings take it over by move
    // afterwards. The window comes last, so its first frame finds keys and settings in place.
    EditorsTest()
    {
        app.set_key_platform(fw::KeyPlatform::Linux);
        actions::register_all(app.actions());
        config::Config config;
        keymap::install(config, app);
        app.set_global(settings::Settings(std::move(config), std::nullopt, theme::Appearance::Dark));
        window = &app.open_test_window({800, 600}, [this](fw::Window&, fw::App&) { return fw::AnyView(box); });
    }

    // Shows the editor `make` builds in the box, focused, and watches its events as the view does.
    editors::EditorEntity show(const std::function<editors::EditorEntity(fw::Window&, fw::AppContext&)>& make,
                               std::string context = "CommitEditor")
    {
        // Context, editor and subscription change in one update, so no frame pairs the new editor
        // with the old context.
        box.update(app, [&](Box& state, fw::Context<Box>& cx) {
            state.context = std::move(context);
            state.field = make(*window, cx);
            // Events without an effect are dropped here, which lets tests read front() and back()
            // as the first and last thing the view would react to.
            state.events = cx.subscribe(*state.field, [](Box& inner, const editor::EditorEvent& event, auto&) {
                if (const auto effect = editors::commit_effect(event); effect != CommitEffect::None)
                    inner.effects.push_back(effect);
            });
            cx.notify();
        });
        // Focus decides where simulated keys go. Running until parked lets the pending redraw
        // finish before the first key is sent.
        window->focus(box.read(app).field->read(app).focus_handle());
        app.run_until_parked();
        return *box.read(app).field;
    }
    std::string text_of(const editors::EditorEntity& field) { return field.read(app).buffer().text().to_string(); }
    void set_text(const editors::EditorEntity& field, const std::string& text)
    {
        // A single edit over the range from 0 to the current size replaces the whole text, without
        // depending on focus or caret.
        field.update(app, [&](editor::Editor& state, editor::Editor::Cx& cx) {
            state.apply_edits({text::Edit{text, {0, state.buffer().text().size()}}}, text::UndoKind::Typing, cx);
        });
        app.run_until_parked();
    }
    // Ctrl+Enter may arrive as an action on the box or as an event of the editor. Adding both
    // makes a key that is handled twice show up as 2.
    int commits() const
    {
        const auto& state = box.read(app);
        return state.commit_actions +
               static_cast<int>(std::count(state.effects.begin(), state.effects.end(), CommitEffect::Commit));
    }
};

TEST_F(EditorsTest, TheCommitMessageGrowsWithItsTextUpToSixLines)
{
    const auto field = show(editors::commit_editor);
    // Computes the height from mode and line count at 20 px a line. The expected values are the
    // visible lines times 20 plus a fixed 4, so three lines give 64.
    const auto height = [&] {
        const auto& state = field.read(app);
        return editor::element_height(state.mode(), 20, state.buffer().line_count());
    };
    EXPECT_EQ(height(), 20 + 4);  // empty, with its placeholder
    set_text(field, "one line");
    EXPECT_EQ(height(), 20 + 4);
    set_text(field, "a\nb\nc");
    EXPECT_EQ(height(), 3 * 20 + 4);
    std::string twenty;
    // The last line gets no newline; with one, the buffer would count 21 lines instead of 20.
    for (int i = 0; i < 20; ++i)
        twenty += "line " + std::to_string(i) + (i < 19 ? "\n" : "");
    set_text(field, twenty);
    // Twenty lines are cut to the bound of six: 6 * 20 + 4 = 124.
    EXPECT_EQ(height(), 6 * 20 + 4);
}

TEST_F(EditorsTest, EachEditorHasItsPlaceholderAndBound)
{
    struct Case {
        const char* what;
        std::function<editors::EditorEntity(fw::Window&, fw::AppContext&)> make;
        std::string placeholder;
        std::uint64_t lines;
    };
    // The number is the line bound that each editor must pass to its auto-height mode.
    const Case cases[] = {
        {"commit", editors::commit_editor, "Commit message…", 6},
        {"new comment", [](fw::Window& w, fw::AppContext& cx) { return editors::comment_editor(false, w, cx); },
         "Leave a comment…", 12},
        {"reply", [](fw::Window& w, fw::AppContext& cx) { return editors::comment_editor(true, w, cx); }, "Reply…", 12},
        {"summary", editors::summary_editor, "Review summary (optional)", 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto field = show(c.make);
        const auto& state = field.read(app);
        EXPECT_EQ(state.placeholder(), std::optional<std::string>(c.placeholder));
        EXPECT_EQ(state.mode(), editor::EditorMode::auto_height(c.lines));
        EXPECT_EQ(state.language(), syntax::LanguageId::PlainText);
        EXPECT_TRUE(text_of(field).empty());
        EXPECT_FALSE(state.read_only());
    }
}

TEST_F(EditorsTest, CommitKeysReachTheViewOnce)
{
    const auto field = show(editors::commit_editor);
    app.simulate_typing(*window, "Fix it");
    EXPECT_EQ(text_of(field), "Fix it");
    EXPECT_EQ(box.read(app).effects.front(), CommitEffect::ClearError);

    // Drops the effects left by typing, so that the entries checked next come from the keys alone.
    box.update(app, [](Box& state, auto&) { state.effects.clear(); });
    app.simulate_keystrokes(*window, "ctrl-enter");
    app.run_until_parked();
    // Zero would mean the key was lost, two that both the action and the editor's event fired.
    EXPECT_EQ(commits(), 1);
    EXPECT_EQ(text_of(field), "Fix it");  // no line was opened

    app.simulate_keystrokes(*window, "escape");
    app.run_until_parked();
    EXPECT_EQ(box.read(app).effects.back(), CommitEffect::CloseCommit);

    // The same key in a comment sends it once.
    const auto comment =
        show([](fw::Window& w, fw::AppContext& cx) { return editors::comment_editor(false, w, cx); }, "CommentEditor");
    // The second show() reuses the box, so the count from the first commit has to be reset as well
    // or commits() would add to it.
    box.update(app, [](Box& state, auto&) {
        state.effects.clear();
        state.commit_actions = 0;
    });
    app.simulate_typing(*window, "Looks good");
    app.simulate_keystrokes(*window, "ctrl-enter");
    app.run_until_parked();
    EXPECT_EQ(commits(), 1);
    EXPECT_EQ(text_of(comment), "Looks good");
}

TEST_F(EditorsTest, ALockedCommitMessageIgnoresTypingAndKeepsItsText)
{
    const auto field = show(editors::commit_editor);
    app.simulate_typing(*window, "Message");
    // What the view does while a commit runs, and after it failed.
    field.update(app, [](editor::Editor& state, auto&) { state.set_read_only(true); });
    app.simulate_typing(*window, " more");
    app.simulate_keystrokes(*window, "backspace");
    EXPECT_EQ(text_of(field), "Message");
    field.update(app, [](editor::Editor& state, auto&) { state.set_read_only(false); });
    // The caret has stayed behind the text through the locked phase, so the next character is
    // appended.
    app.simulate_typing(*window, "!");
    EXPECT_EQ(text_of(field), "Message!");
}

TEST_F(EditorsTest, CommentsAreHighlightedAsMarkdownOverPlainText)
{
    // Set before the editors are built, so that they are created with a source of highlighters
    // available.
    app.set_global(editor::HighlighterSource{[](syntax::LanguageId id, std::uint64_t) {
        return editor::wrap_highlighter(syntax::highlighter::Highlighter::new_blocking(id));
    }});
    for (const bool summary : {false, true}) {
        SCOPED_TRACE(summary ? "summary" : "comment");
        const auto field =
            summary ? show(editors::summary_editor, "ReviewPanel")
                    : show([](fw::Window& w, fw::AppContext& cx) { return editors::comment_editor(false, w, cx); },
                           "CommentEditor");
        const std::string text = "Use *this* one";
        set_text(field, text);
        field.update(app, [](editor::Editor& state, auto&) {
            auto* highlighter = state.highlighter();
            ASSERT_NE(highlighter, nullptr);
            // The bound turns a parse that never finishes into a failed expectation instead of a
            // hang. Injections are worked off only once the main parse is done.
            for (int i = 0; i < 1000 && !highlighter->update(state.buffer_mut()); ++i) {
            }
            while (highlighter->continue_injections()) {
            }
        });
        const auto& state = field.read(app);
        // The language still reads as plain text, so the markdown highlighting cannot be detected
        // from it; only the spans show it.
        EXPECT_EQ(state.language(), syntax::LanguageId::PlainText);
        const auto spans = state.highlighter()->highlights(0, text.size(), state.buffer());
        const auto emphasis =
            std::find_if(spans.begin(), spans.end(), [](const auto& span) { return span.key == "emphasis"; });
        ASSERT_NE(emphasis, spans.end());
        // The span covers bytes 5 to 9 of the text, the word without its asterisks.
        EXPECT_EQ(text.substr(emphasis->start, emphasis->end - emphasis->start), "this");
    }
}

TEST_F(EditorsTest, AResultEditorIsReadOnlyWithoutWrapAndOpensWhereAsked)
{
    editors::StartPosition start;
    start.top_line = 1;
    start.pixel_offset = 3;
    start.caret_line = 2;
    start.caret_column = 1;
    std::optional<editors::EditorEntity> made;
    box.update(app, [&](Box&, fw::Context<Box>& cx) {
        made = editors::result_editor(std::string("a\nbb\nccc\n"), syntax::LanguageId::Rust, start, *window, cx);
    });
    const auto& state = made->read(app);
    EXPECT_TRUE(state.read_only());
    EXPECT_FALSE(state.soft_wrap());
    EXPECT_EQ(state.mode(), editor::EditorMode::full());
    EXPECT_EQ(state.language(), syntax::LanguageId::Rust);
    EXPECT_EQ(state.selections().primary().head, ByteOffset{6});
    EXPECT_EQ(state.view().top_line, 1u);
    EXPECT_EQ(state.view().pixel_offset, 3);

    // Neither a text nor a start position is given; the editor must still be built, with an empty
    // buffer.
    box.update(app, [&](Box&, fw::Context<Box>& cx) {
        made = editors::result_editor(std::nullopt, syntax::LanguageId::Rust, std::nullopt, *window, cx);
    });
    EXPECT_TRUE(text_of(*made).empty());
}

}  // namespace
}  // namespace orv::diff_view
