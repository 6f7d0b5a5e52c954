// The result view of a diff view in a window: following the active row, holding the preview key
// for the old text, the ends of that preview, the caret's way back to the rows, and reloads.

#include <gtest/gtest.h>

#include "actions.h"
#include "diff_view/diff_view.h"
#include "diff_view/drawn.h"
#include "diff_view/view_fixture.h"
#include "editor/editor.h"
#include "keymap.h"
#include "settings.h"
#include "support/embedded_assets.h"

namespace orv::diff_view {
namespace {

namespace fw = orv::framework;
using Mode = result::ResultPreview::Mode;

// Puts a diff view of one changed file, a.txt, in a window and drives it with simulated keys. A
// test calls show() first, since the keys go to whatever has the focus in that window, then reads
// the state back through preview(), place() and toolbar(). The helpers that act run the app until
// it is parked, so the expectation that follows sees the finished result.
class ResultView : public DiffViewTest {
protected:
    ResultView()
    {
        m_app.test_platform().set_asset_source(std::make_shared<test::EmbeddedAssets>());
        // The actions are registered before the keymap is installed because the keymap binds keys
        // to them; without both, press("d") would have nothing to start.
        actions::register_all(m_app.actions());
        m_app.set_global(settings::Settings(config::Config{}, std::nullopt, theme::Appearance::Dark));
        (void)keymap::install(config::Config{}, m_app);
        // 100 lines; three lines added after line 30, line 70 replaced.
        std::string old_text, new_text;
        for (int i = 0; i < 100; ++i) {
            old_text += "line " + std::to_string(i) + "\n";
            new_text += i == 70 ? "seventy\n" : "line " + std::to_string(i) + "\n";
            if (i == 30)
                new_text += "added 1\nadded 2\nadded 3\n";
        }
        // Committing the old text and only writing the new one leaves both hunks as uncommitted
        // changes, neither of them staged.
        m_repo.commit_file("a.txt", old_text);
        m_repo.write("a.txt", new_text);
    }

    // Opens the view, lets its load finish and gives it the focus, in that order. The view must be
    // the window's root before it can take keys, and the second run lets the effects of the focus
    // settle.
    fw::Entity<DiffView> show(DiffSource source = source::Uncommitted{})
    {
        auto view = open(m_repo.root(), std::move(source));
        m_window->set_root(fw::AnyView(view));
        m_app.run_until_parked();
        m_window->focus(read(view).focus_handle());
        m_app.run_until_parked();
        return view;
    }
    // Throws when the view has no preview, so that a test fails with a message instead of reading
    // an empty optional. Tests ask for it again after an action, because the view may have changed
    // its mode, replaced its editors or dropped it.
    const result::ResultPreview& preview(const fw::Entity<DiffView>& view) const
    {
        const auto& shown = read(view).result_preview();
        if (!shown)
            throw std::runtime_error("no result preview");
        return *shown;
    }
    result::Place place(const fw::Entity<editor::Editor>& editor) const { return result::place_of(editor.read(m_app)); }
    // Sets the caret and the scroll position as a user would leave them. Only the line, column and
    // top line of the place are used.
    void put(const fw::Entity<editor::Editor>& editor, result::Place at)
    {
        editor.update(m_app, [&](editor::Editor& state, editor::Editor::Cx& cx) {
            const auto offset = state.buffer().point_to_offset(at.line, at.column);
            // Both ends of the selection are the same offset, which makes it a bare caret.
            state.select({text::Selection{std::nullopt, offset, offset}}, 0, cx);
            state.view().top_line = at.top_line;
            // A pending autoscroll could move the view to show the caret and so replace the top
            // line just set.
            state.set_autoscroll_requested(false);
        });
        m_app.run_until_parked();
    }
    // Sends key downs without letting go, so a test can look at the view while the key is still
    // held; release() sends the other half.
    void press(std::string_view keys)
    {
        m_app.simulate_keystrokes(*m_window, keys);
        m_app.run_until_parked();
    }
    // With repeat set, the release is marked as part of the keyboard's auto-repeat, which must not
    // count as letting go.
    void release(std::string_view keys, bool repeat = false)
    {
        m_app.simulate_key_releases(*m_window, keys, repeat);
        m_app.run_until_parked();
    }
    void activate(std::size_t row_index, const fw::Entity<DiffView>& view)
    {
        set_active(view, row_index);
        m_app.run_until_parked();
    }
    // Finds the toolbar's title by its start, the file name and a separator, among the elements of
    // the window. Gives an empty string when no such text is drawn, which then fails the
    // comparison in the test.
    std::string toolbar() const
    {
        for (const auto& record : m_window->elements()) {
            if (record.kind == "text" && record.text.starts_with("a.txt · "))
                return record.text;
        }
        return {};
    }
};

// Goes from a file header to a row inside a hunk and checks where the result editor lands. The row
// picked is an unchanged one, so the target must come from its hunk and not from the row's own
// line.
TEST_F(ResultView, FollowsTheActiveRowToTheFirstAddedLineOfItsHunk)
{
    const auto view = show();
    ASSERT_TRUE(read(view).loaded()->texts_computed);
    press("d");
    ASSERT_TRUE(read(view).read_result());
    // A file header: the file from its first line, the result editor taking the keys.
    EXPECT_EQ(place(preview(view).result_editor).line, 0u);
    EXPECT_TRUE(m_window->is_focused(preview(view).result_editor.read(m_app).focus_handle()));
    EXPECT_EQ(toolbar(), "a.txt · Result · hold B for before");
    // The ranges are half open and count new lines from 0: {31, 34} covers the three added lines
    // and {73, 74} the replaced one.
    EXPECT_EQ(preview(view).result_editor.read(m_app).diff_hunks(),
              (std::vector<DiffHunk>{{31, 34, DiffHunk::Kind::Added}, {73, 74, DiffHunk::Kind::Modified}}));

    // A line row of the second hunk: its first added line (new line 74), fourth from the top.
    const auto line = row_with_text(view, "line 69");
    ASSERT_TRUE(line);
    activate(*line, view);
    const auto at = place(preview(view).result_editor);
    EXPECT_EQ(at.line, 73u);
    // Three lines stay visible above the target: 73 - 3 = 70.
    EXPECT_EQ(at.top_line, 70u);

    // Toggling off and on again reuses the editors of the same file.
    const auto editor_id = preview(view).result_editor.id();
    // The first press hides the result and the second shows it again; the same id proves that the
    // editor was kept and not built anew.
    press("d");
    EXPECT_FALSE(read(view).read_result());
    press("d");
    EXPECT_EQ(preview(view).result_editor.id(), editor_id);
}

// The preview starts on key down and ends on key up. If the caret did not move in the old text,
// the result gets back exactly the place it had; if it did, the new place is mapped to the new
// text.
TEST_F(ResultView, HoldingBShowsTheOldTextAndLettingGoGivesTheResultBack)
{
    const auto view = show();
    press("d");
    const auto added = row_with_text(view, "added 2");
    ASSERT_TRUE(added);
    activate(*added, view);

    auto before_place = place(preview(view).result_editor);
    ASSERT_EQ(before_place.line, 31u);  // "added 1"
    before_place.column = 3;
    before_place.top_line = 20;
    // A column and a top line that following the hunk would not give, so that their return shows
    // the place was really restored.
    put(preview(view).result_editor, before_place);
    const auto saved = place(preview(view).result_editor);

    press("b");
    ASSERT_EQ(preview(view).mode, Mode::Before);
    EXPECT_EQ(preview(view).key, "b");
    EXPECT_EQ(read(view).key_context(m_app), "DiffView editing preview");
    EXPECT_EQ(toolbar(), "a.txt · Before · release to return");
    // The old text where the addition goes: old line 31, the one after the insertion.
    const auto old_place = place(preview(view).before_editor);
    EXPECT_EQ(old_place.line, 31u);
    EXPECT_EQ(old_place.column, 3u);
    EXPECT_EQ(old_place.top_line, 20u);
    EXPECT_TRUE(m_window->is_focused(preview(view).before_editor.read(m_app).focus_handle()));

    // Auto-repeat of the held key, and another key let go, are not the release.
    m_app.simulate_input(*m_window, fw::KeyDownEvent{*fw::Keystroke::parse("b"), true});
    release("b", true);
    release("x");
    ASSERT_EQ(preview(view).mode, Mode::Before);
    release("b");
    ASSERT_EQ(preview(view).mode, Mode::Result);
    // The whole place is compared here, not only line, column and top line.
    EXPECT_EQ(place(preview(view).result_editor), saved);
    EXPECT_TRUE(m_window->is_focused(preview(view).result_editor.read(m_app).focus_handle()));

    // Moving in the old text, then letting go: the mapped line of the new text.
    press("b");
    put(preview(view).before_editor, {60, 2, 55, 0, 0, 0});
    release("b");
    const auto back = place(preview(view).result_editor);
    EXPECT_EQ(back.line, 63u);
    EXPECT_EQ(back.column, 2u);
    EXPECT_EQ(back.top_line, 58u);

    // Escape ends it too.
    press("b");
    ASSERT_EQ(preview(view).mode, Mode::Before);
    press("escape");
    EXPECT_EQ(preview(view).mode, Mode::Result);
    EXPECT_TRUE(m_window->is_focused(preview(view).result_editor.read(m_app).focus_handle()));
}

// The key's release may go elsewhere once the window or the focus is lost, so either loss must end
// the preview by itself. It must not pull the focus back while doing so.
TEST_F(ResultView, LeavingTheWindowOrTheViewEndsThePreviewWithoutRefocus)
{
    const auto view = show();
    press("d");
    press("b");
    ASSERT_EQ(preview(view).mode, Mode::Before);
    // Taken while the old text shows, as the handle is needed for a check made after the preview
    // has ended.
    const auto before_focus = preview(view).before_editor.read(m_app).focus_handle();
    auto blank = m_app.new_entity<BlankView>([](auto&) { return BlankView{}; });
    auto& other = m_app.open_test_window({400, 300}, [&](fw::Window&, fw::App&) { return fw::AnyView(blank); });
    other.activate();
    m_app.run_until_parked();
    EXPECT_EQ(preview(view).mode, Mode::Result);
    EXPECT_FALSE(m_window->is_focused(before_focus));
    // Back in the window, the keys reach the view again.
    m_window->activate();
    m_app.run_until_parked();
    EXPECT_TRUE(m_window->is_focused(preview(view).result_editor.read(m_app).focus_handle()));
    press("d");
    EXPECT_FALSE(read(view).read_result());
    press("d");

    press("b");
    ASSERT_EQ(preview(view).mode, Mode::Before);
    // Here the window stays active and only the focus goes. The mode returns to the result, but
    // the window must be left with nothing focused.
    m_window->blur();
    m_app.run_until_parked();
    EXPECT_EQ(preview(view).mode, Mode::Result);
    EXPECT_FALSE(m_window->focused().has_value());
}

// Runs the same steps for three sources: the buttons drawn, marking and reopening the hunk, a
// click during the preview, then the real click. Each case acts on the second hunk, so its check
// can also tell that the first was left alone.
TEST_F(ResultView, TheToolbarCarriesTheActiveHunksButtons)
{
    const auto changed = m_repo.read("a.txt");
    // Reads the index afresh on each call. With no context lines in the output, a diff holds just
    // the changed lines, and an empty string means nothing is staged.
    const auto staged = [&] { return m_repo.git({"diff", "--cached", "-U0"}); };
    const struct {
        std::string_view name;
        DiffSource source;
        bool staged_first;
        std::string_view revert, stage;  // the labels drawn, "(none)" for a button not shown
        std::string_view pressed;
        std::function<void()> check;
    } cases[] = {
        {"uncommitted", source::Uncommitted{}, false, "Revert", "(none)", "revert",
         [&] { EXPECT_EQ(m_repo.read("a.txt").find("seventy"), std::string::npos); }},
        {"unstaged", source::Staging{false}, false, "(none)", "Stage hunk", "stage-hunk",
         [&] {
             EXPECT_NE(staged().find("+seventy"), std::string::npos);
             EXPECT_EQ(staged().find("+added 1"), std::string::npos);
         }},
        {"next commit", source::Staging{true}, true, "(none)", "Unstage hunk", "stage-hunk",
         [&] {
             EXPECT_EQ(staged().find("+seventy"), std::string::npos);
             EXPECT_NE(staged().find("+added 1"), std::string::npos);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Undoes the case before: a revert changes the file and the stage buttons change the
        // index, so both are put back before the view is opened.
        m_repo.write("a.txt", changed);
        m_repo.git({"reset", "-q"});
        if (c.staged_first)
            m_repo.git({"add", "a.txt"});
        const auto view = show(c.source);
        press("d");
        // On the file's header there is no hunk to act on.
        EXPECT_EQ(drawn_in(*m_window, "accept"), "(none)");

        activate(*row_of<row::HunkHeader>(view, 0, 1), view);
        EXPECT_EQ(drawn_in(*m_window, "accept"), "Mark reviewed");
        EXPECT_EQ(drawn_in(*m_window, "revert"), c.revert);
        EXPECT_EQ(drawn_in(*m_window, "stage-hunk"), c.stage);
        const auto result_focus = preview(view).result_editor.read(m_app).focus_handle();

        m_app.simulate_click(*m_window, "accept");
        m_app.run_until_parked();
        EXPECT_EQ(read(view).review_progress().progress().hunks.size(), 1u);
        EXPECT_EQ(drawn_in(*m_window, "accept"), "Reopen");
        EXPECT_TRUE(m_window->is_focused(result_focus));
        m_app.simulate_click(*m_window, "accept");
        m_app.run_until_parked();
        EXPECT_TRUE(read(view).review_progress().progress().hunks.empty());
        // The options menu gives the focus back to the result as well.
        press(",");
        ASSERT_TRUE(read(view).options_open());
        press("escape");
        EXPECT_FALSE(read(view).options_open());
        EXPECT_TRUE(m_window->is_focused(result_focus));

        // Not while the old text shows.
        press("b");
        // Clicks the place of a button that must do nothing during the preview. The file and the
        // index are then checked to be as before; the index is empty unless the case staged the
        // file first.
        m_app.simulate_click(*m_window, std::string(c.pressed));
        m_app.run_until_parked();
        release("b");
        EXPECT_EQ(m_repo.read("a.txt"), changed);
        EXPECT_EQ(staged().empty(), !c.staged_first);

        m_app.simulate_click(*m_window, std::string(c.pressed));
        m_app.run_until_parked();
        c.check();
        EXPECT_FALSE(read(view).index_busy());
    }
}

// The reverse of following the active row: moving the caret in the result picks the row in the
// diff. A caret outside both hunks falls back to the file's header.
TEST_F(ResultView, TheCaretInTheResultMakesItsHunkOrTheFileActive)
{
    const auto view = show();
    press("d");
    const auto file_header = row_of<row::FileHeader>(view, 0);
    const auto second = row_of<row::HunkHeader>(view, 0, 1);
    ASSERT_TRUE(file_header && second);
    put(preview(view).result_editor, {73, 0, 60, 0, 0, 0});
    EXPECT_EQ(read(view).active_row(), *second);
    put(preview(view).result_editor, {50, 0, 40, 0, 0, 0});  // between the two hunks
    EXPECT_EQ(read(view).active_row(), *file_header);
}

TEST_F(ResultView, ABinaryFileHasNoPreview)
{
    const auto text = m_repo.read("a.txt");
    // The length is passed because the text starts with a zero byte, at which a plain string
    // literal would end. That byte also makes git treat the file as binary.
    m_repo.commit_file("b.bin", std::string("\0\1\2\3", 4));
    // The extra line makes a.txt differ from the last commit whether or not the commit of b.bin
    // took its earlier changes along, so it stays first in the diff.
    m_repo.write("b.bin", std::string("\0\1\2\4", 4)).write("a.txt", text + "more\n");
    const auto view = show();
    press("d");
    ASSERT_TRUE(preview(view).path == "a.txt");
    const auto binary = row_of<row::FileHeader>(view, 1);
    ASSERT_TRUE(binary);
    ASSERT_TRUE(read(view).loaded()->files[1].binary);
    activate(*binary, view);
    EXPECT_FALSE(read(view).result_preview().has_value());
    EXPECT_EQ(m_window->dump_layout("review-result-none").substr(0, 22), "div#review-result-none");
    bool said = false;
    for (const auto& record : m_window->elements())
        said = said || record.text == "Full-file preview unavailable. Use the diff to review this change.";
    EXPECT_TRUE(said);
    // With no editor to take the keys, the focus must return to the view itself, or its keys would
    // stop working.
    EXPECT_TRUE(m_window->is_focused(read(view).focus_handle()));
}

// A reload with the same text keeps the editor, one with a new text replaces it and maps the
// place. The last part runs two background jobs in the wrong order to show that results of an
// older load are discarded.
TEST_F(ResultView, AReloadKeepsThePlaceAndLateSymbolsAreDropped)
{
    const auto view = show();
    press("d");
    put(preview(view).result_editor, {40, 1, 30, 0, 0, 0});
    const auto editor_id = preview(view).result_editor.id();
    refresh(view);
    EXPECT_EQ(preview(view).result_editor.id(), editor_id);
    EXPECT_EQ(place(preview(view).result_editor).line, 40u);

    // Two lines inserted at the top: a new editor, the place carried down with the text.
    auto text = m_repo.read("a.txt");
    m_repo.write("a.txt", "top 1\ntop 2\n" + text);
    refresh(view);
    EXPECT_NE(preview(view).result_editor.id(), editor_id);
    const auto moved = place(preview(view).result_editor);
    // The two lines at the top move everything down: 40 + 2 = 42 and 30 + 2 = 32.
    EXPECT_EQ(moved.line, 42u);
    EXPECT_EQ(moved.top_line, 32u);
    EXPECT_EQ(moved.column, 1u);

    // Symbols computed for the load before a reload do not land on the new one.
    auto& dispatcher = m_app.test_dispatcher();
    // Holding the jobs lets the test choose their order. The symbols are queued first as job 0 and
    // the reload second as job 1.
    dispatcher.hold_background(true);
    update(view,
           [](DiffView& state, DiffView::Cx& cx) { state.enrich_symbols(state.loaded(), state.generation(), cx); });
    update(view, [](DiffView& state, DiffView::Cx& cx) { state.refresh(cx); });
    ASSERT_EQ(dispatcher.queued_background(), 2u);
    // Running job 1 first leaves the symbols job at index 0, now belonging to a load that has been
    // replaced.
    dispatcher.run_background_job(1);  // the reload
    m_app.run_until_parked();
    ASSERT_FALSE(read(view).loading());
    ASSERT_FALSE(read(view).loaded()->texts_computed);
    dispatcher.run_background_job(0);  // the late symbols
    m_app.run_until_parked();
    EXPECT_FALSE(read(view).loaded()->texts_computed);
    // The held work of the new load may run now, and its own texts are computed after all.
    dispatcher.hold_background(false);
    m_app.run_until_parked();
    EXPECT_TRUE(read(view).loaded()->texts_computed);
}

}  // namespace
}  // namespace orv::diff_view
