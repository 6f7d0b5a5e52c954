/*
 * Drives the controls of a diff view with simulated mouse and key input in a test window, against
 * real git repositories. A ControlsHost draws the controls around one DiffView and redraws when
 * that view notifies; left presses that get past a control end in its counter. Tests of a view
 * call open() first, which puts the view into the host and runs the queued work, then send input
 * and compare the view's state, the drawn text or the actions noted in m_ran. Holding the test
 * dispatcher's background work freezes a load, a commit or a submission halfway, so the state in
 * between can be checked too.
 */
#include "diff_view/controls.h"

#include <gtest/gtest.h>

#include "actions.h"
#include "diff_view/diff_view.h"
#include "diff_view/request_host.h"
#include "diff_view/staging_view.h"
#include "editor/view.h"
#include "framework/test_app.h"
#include "keymap.h"
#include "settings.h"
#include "support/git_fixture.h"
#include "ui/icons.h"

namespace orv::diff_view {
namespace {

namespace fw = orv::framework;
namespace review_actions = actions::review;

// Draws the controls of one diff view the way its frame places them, inside an element that
// counts the presses that get past them.
// The review a panel belongs to, answered by the test.
struct FakeReview final : controls::ReviewPanelHost {
    // The panel reads these plain fields when it is drawn. Setting one tells nobody, so a test has
    // to notify the host afterwards to get a frame with the new value.
    std::size_t pending = 0;
    bool sending = false;
    // Verdicts as they were passed in, and "toggle" for the panel's close button, in the order of
    // arrival.
    std::vector<std::string> calls;

    std::size_t pending_drafts(fw::App&) const override { return pending; }
    bool submitting(fw::App&) const override { return sending; }
    void submit_review(std::string_view verdict, fw::Window&, fw::App&) override { calls.emplace_back(verdict); }
    void toggle_review_panel(fw::Window&, fw::App&) override { calls.emplace_back("toggle"); }
};

// Draws one of three things: the panel alone once review is set, else the controls of view, else
// the bare root. A test that sets review therefore needs no diff view and no open().
struct ControlsHost {
    std::optional<fw::Entity<DiffView>> view;
    std::shared_ptr<FakeReview> review;
    // Holds the observation of the current view. A second open() assigns a new subscription here,
    // so the host follows the new view.
    fw::Subscription watch;
    // Shared because the press listener outlives the render() call that makes it. Each frame's
    // listener adds to the same counter, so presses add up over redraws.
    std::shared_ptr<int> outer_presses = std::make_shared<int>(0);

    fw::Div render(fw::Window& window, fw::Context<ControlsHost>& cx)
    {
        // Listens to the left button only, so a right press is not counted. A left press counts
        // when the control under it lets it travel on to its ancestors, which makes a count of 0
        // the proof that the controls stopped it.
        auto root = fw::div().id("host").size_full().flex_col().on_mouse_down(
            fw::MouseButton::Left,
            [presses = outer_presses](const fw::MouseDownEvent&, fw::Window&, fw::App&) { ++*presses; });
        if (review) {
            const auto& theme = *cx.global<settings::Settings>().theme();
            // A plain box 40 pixels high takes the place of the summary editor, as the panel
            // accepts whatever element it is given.
            return std::move(root).child(
                controls::review_panel(review, fw::into_any(fw::div().id("summary").h(fw::px(40))), theme, cx.app()));
        }
        if (!view)
            return root;
        const auto& state = view->read(cx.app());
        const auto& theme = *cx.global<settings::Settings>().theme();
        // The focus handle and the "DiffView" key context make this element the place where the
        // view's key bindings apply. Of the three action buttons, "refresh" is enabled,
        // "undo-change" is always drawn disabled, and "unknown" carries an action name that is not
        // registered; the tests reach them by these ids.
        auto body = fw::div()
                        .id("view")
                        .track_focus(state.focus_handle())
                        .key_context("DiffView")
                        .size_full()
                        .flex_col()
                        .child(fw::div().flex_row().children(staging_view::tab_controls(state, theme, *view)))
                        .child(fw::div()
                                   .id("buttons")
                                   .flex_row()
                                   .child(controls::action_button("refresh", "Refresh",
                                                                  std::string(review_actions::Refresh::action_name),
                                                                  true, theme, *view))
                                   .child(controls::action_button("undo-change", "Undo",
                                                                  std::string(review_actions::UndoChange::action_name),
                                                                  false, theme, *view))
                                   .child(controls::action_button("unknown", "Unknown", "review::NoSuchThing", true,
                                                                  theme, *view))
                                   .child(controls::options_button(state.options_open(), theme, *view))
                                   .child(staging_view::open_commit(state, theme, *view)));
        // child() adds to body in place, so the returned value can be dropped and body used again
        // below. The editor is checked along with the flag because render_editor() is handed that
        // very editor.
        if (state.commit_area_open() && state.commit_editor())
            std::move(body).child(
                fw::div()
                    .id("commit-box")
                    .flex_col()
                    .child(staging_view::close_commit(state, theme, *view))
                    .child(
                        fw::div().h(fw::px(60)).child(editor::render_editor(state.commit_editor(), window, cx.app())))
                    .child(staging_view::commit_staged(state, theme, *view, cx.app())));
        if (state.options_open())
            std::move(body).child(controls::options_menu(state, theme, *view, cx.app()));
        // The number of drafts and the submitting flag are read while drawing and handed to the
        // panel's host as values. The view has to notify for a later change of either to show up
        // in the panel.
        if (state.submit_state().panel_open() && state.summary_editor())
            std::move(body).child(controls::review_panel(
                controls::panel_host(*view, state.comments().drafts().size(), state.submit_state().submitting()),
                editor::render_editor(state.summary_editor(), window, cx.app()), theme, cx.app()));
        return std::move(root).child(std::move(body));
    }
};

class Controls : public test::GitTest {
protected:
    // The Linux key platform fixes the names of keys, so the tooltip test can expect "Ctrl+Z" on
    // every machine. The settings have to be in place before a view or a review is drawn, since
    // render() takes the theme from them.
    Controls()
    {
        m_app.set_key_platform(fw::KeyPlatform::Linux);
        m_app.set_global(settings::Settings(config::Config{}, std::nullopt, theme::Appearance::Dark));
        actions::register_all(m_app.actions());
        EXPECT_TRUE(keymap::install(config::Config{}, m_app).empty());
        m_host = m_app.new_entity<ControlsHost>([](auto&) { return ControlsHost{}; });
        // m_host is assigned before this call because the callback hands it out as the root of the
        // window.
        m_window = &m_app.open_test_window({800, 600}, [this](fw::Window&, fw::App&) { return fw::AnyView(m_host); });
        // The handler of the view's actions, in place of the view's own: it notes what reached it
        // and whether the menu was still open then.
        m_app.on_action<review_actions::Refresh>([this](const review_actions::Refresh&, fw::App&) {
            // The suffix turns a matter of order into text: a plain "Refresh" in m_ran means the
            // menu had closed before the action ran. read() needs a view, so the action must not
            // fire before open().
            m_ran.push_back(std::string("Refresh") + (read().options_open() ? " (menu open)" : ""));
        });
        m_app.on_action<review_actions::ToggleLayout>(
            [this](const review_actions::ToggleLayout&, fw::App&) { m_ran.push_back("ToggleLayout"); });
    }

    // May be called again within a test, which replaces the view and the host's subscription. The
    // load has finished on return unless the test holds background work; then the view is still
    // waiting for it. The literal true grants trust, without which the view would not run git at
    // all.
    void open(DiffSource source, LoadHooks hooks = {})
    {
        m_view = DiffView::with_trust(m_repo.root(), std::move(source), true, *m_window, m_app, std::move(hooks));
        m_host.update(m_app, [&](ControlsHost& host, fw::Context<ControlsHost>& cx) {
            host.view = m_view;
            // The host's frame is built from the state of another entity. Without this observation
            // a change in the view would leave the old controls on screen, and clicks would meet
            // outdated elements.
            host.watch = cx.observe(*m_view, [](ControlsHost&, fw::Context<ControlsHost>& inner) { inner.notify(); });
            cx.notify();
        });
        m_app.run_until_parked();
    }
    const DiffView& read() const { return m_view->read(m_app); }
    template <class F>
    void update(F f)
    {
        // The queued work runs after the change has been applied in full, so the caller's next
        // check sees its effects, except for background work that is being held.
        m_view->update(m_app, [&](DiffView& state, DiffView::Cx& cx) { f(state, cx); });
        m_app.run_until_parked();
    }
    // The text drawn inside the element with this id.
    std::string text_of(std::string_view id) const
    {
        // The records are in drawing order with their depth, so the descendants of an element are
        // the records that follow it and lie deeper. With the element at depth 2 and then depths
        // 3, 4, 3, 2, the first three are taken and the last ends the walk. Their texts are joined
        // without a separator and the element's own text is left out. The first element with the
        // id wins; a missing one yields "(no id)" with its name, which makes the failed comparison
        // readable.
        const auto& records = m_window->elements();
        for (std::size_t i = 0; i < records.size(); ++i) {
            if (records[i].id != id)
                continue;
            std::string text;
            for (std::size_t j = i + 1; j < records.size() && records[j].depth > records[i].depth; ++j)
                text += records[j].text;
            return text;
        }
        return "(no " + std::string(id) + ")";
    }
    bool shown(std::string_view id) const { return m_window->element_bounds(id).has_value(); }
    int outer_presses() const { return *m_host.read(m_app).outer_presses; }
    // Taken from the view's state and not from the drawn rows, so it works whether or not the menu
    // is open.
    std::vector<std::string> option_labels() const
    {
        std::vector<std::string> labels;
        for (const auto& entry : read().options())
            labels.push_back(entry.label);
        return labels;
    }
    void key(std::string_view keys) { m_app.simulate_keystrokes(*m_window, keys); }

    // Declared ahead of the entity handles below, so it is destroyed after them and they are
    // released while the app still exists.
    fw::TestApp m_app;
    fw::Entity<ControlsHost> m_host;
    fw::Window* m_window = nullptr;
    std::optional<fw::Entity<DiffView>> m_view;
    std::vector<std::string> m_ran;
    test::Repo m_repo = test::Repo::init();
};

TEST_F(Controls, SourceTabsNameTheirSideAndCount)
{
    m_repo.commit_file("a.txt", "a\n");
    m_repo.commit_file("b.txt", "b\n");
    m_repo.write("a.txt", "a2\n").write("b.txt", "b2\n");
    m_repo.git({"add", "a.txt", "b.txt"});

    // Before the first load there are no counts; the counts of 0 show too.
    m_app.test_dispatcher().hold_background(true);
    // With background work held, open() returns while the load is still queued, so the tabs are
    // drawn without numbers. Both files were staged after their last edit, which gives 0 unstaged
    // and 2 staged once the load has run.
    open(source::Staging{true});
    EXPECT_EQ(text_of("unstaged-tab"), "Unstaged");
    EXPECT_EQ(text_of("staged-tab"), "Next commit");
    m_app.test_dispatcher().hold_background(false);
    m_app.run_until_parked();
    EXPECT_EQ(text_of("review-all"), "All changes");
    EXPECT_EQ(text_of("unstaged-tab"), "Unstaged (0)");
    EXPECT_EQ(text_of("staged-tab"), "Next commit (2)");

    // "Since baseline" once the repository has a baseline and the view shows the changes since it.
    m_repo.git({"update-ref", "refs/orv/baseline", "HEAD"});
    // The ref was written without telling the view. The press itself leads to the baseline being
    // found: the same tab picks SinceBaseline here, but Uncommitted in a repository that has none.
    m_app.simulate_click(*m_window, "review-all");
    EXPECT_EQ(read().source(), DiffSource(source::SinceBaseline{}));
    EXPECT_EQ(text_of("review-all"), "Since baseline");
    EXPECT_TRUE(m_window->is_focused(read().focus_handle()));
    EXPECT_EQ(outer_presses(), 0);
}

TEST_F(Controls, TabsSwitchSidesButNotToTheShownOne)
{
    m_repo.commit_file("a.txt", "a\n");
    m_repo.write("a.txt", "a2\n");
    open(source::Staging{false});
    // The generation rises when the view starts a new load, so an equal number after the press
    // proves that none was started.
    const auto generation = read().generation();
    m_app.simulate_click(*m_window, "unstaged-tab");
    EXPECT_EQ(read().generation(), generation);  // no reload
    EXPECT_FALSE(m_window->is_focused(read().focus_handle()));

    m_app.simulate_click(*m_window, "staged-tab");
    EXPECT_EQ(read().source(), DiffSource(source::Staging{true}));
    EXPECT_GT(read().generation(), generation);
    EXPECT_TRUE(m_window->is_focused(read().focus_handle()));

    // Without a baseline the review tab shows everything uncommitted.
    m_app.simulate_click(*m_window, "review-all");
    EXPECT_EQ(read().source(), DiffSource(source::Uncommitted{}));
    EXPECT_EQ(outer_presses(), 0);
}

TEST_F(Controls, DisabledControlsAreFaintAndSwallowPresses)
{
    m_repo.commit_file("a.txt", "a\n");
    m_repo.write("a.txt", "a2\n");
    open(source::Staging{false});
    update([](DiffView& state, DiffView::Cx& cx) {
        // set_index_busy() gets no context and so cannot announce the change through one; the
        // notify() that follows makes the host draw the disabled controls before the clicks.
        state.set_index_busy(true);
        cx.notify();
    });
    const auto generation = read().generation();
    // Three of these are disabled by the busy index, while "undo-change" is drawn disabled
    // regardless. The outer count of 0 below shows that a disabled control still stops the press,
    // so it cannot fall through to what lies behind.
    for (const auto* id : {"review-all", "unstaged-tab", "staged-tab", "undo-change"})
        m_app.simulate_click(*m_window, id);
    EXPECT_EQ(read().source(), DiffSource(source::Staging{false}));
    EXPECT_EQ(read().generation(), generation);
    EXPECT_EQ(outer_presses(), 0);
    EXPECT_TRUE(m_ran.empty());

    const auto& theme = *m_app.global<settings::Settings>().theme();
    // The elements are built without being drawn, to look at their style directly. The two kinds
    // fade differently: a staging control lowers the opacity of the whole element to 0.4, an
    // action button halves only the alpha of its text colour, so 1.0 becomes 0.5. The cursor is
    // set only while enabled.
    for (const bool enabled : {true, false}) {
        auto control = staging_view::control("c", "C", enabled, false, theme, *m_view, nullptr);
        EXPECT_FLOAT_EQ(control.style().opacity, enabled ? 1.f : 0.4f);
        EXPECT_EQ(control.interactivity().cursor.has_value(), enabled);
        auto button = controls::action_button("b", "B", "review::Refresh", enabled, theme, *m_view);
        EXPECT_FLOAT_EQ(button.style().text.color->a, ui::to_color(theme.text_muted).a * (enabled ? 1.f : 0.5f));
        EXPECT_EQ(button.interactivity().cursor.has_value(), enabled);
    }
}

TEST_F(Controls, ActionButtonsRunTheirActionOnTheNextTurn)
{
    m_repo.commit_file("a.txt", "a\n");
    open(source::Uncommitted{});
    const auto at = m_window->element_bounds("refresh")->centre();
    m_app.simulate_mouse_move(*m_window, at);
    // Sends the bare press to the window. simulate_click() also lets deferred work run, as the
    // checks right after it in other tests show, so it could not tell an action run inside the
    // press from one run afterwards.
    m_window->dispatch_input(fw::MouseDownEvent{at, fw::MouseButton::Left, {}, 1});
    EXPECT_TRUE(m_ran.empty());  // not inside the press
    m_app.run_until_parked();
    EXPECT_EQ(m_ran, std::vector<std::string>{"Refresh"});
    EXPECT_TRUE(m_window->is_focused(read().focus_handle()));
    EXPECT_EQ(outer_presses(), 0);

    // A name the registry does not know: the menu still closes and the view takes the focus.
    update([this](DiffView& state, DiffView::Cx& cx) { state.set_options_open(true, *m_window, cx); });
    m_app.simulate_click(*m_window, "unknown");
    EXPECT_EQ(m_ran, std::vector<std::string>{"Refresh"});
    EXPECT_FALSE(read().options_open());
    EXPECT_TRUE(m_window->is_focused(read().focus_handle()));
}

TEST_F(Controls, ActionButtonTooltipsNameTheBoundKey)
{
    m_repo.commit_file("a.txt", "a\n");
    open(source::Uncommitted{});
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases{
        {"undo-change", {"Undo", "Ctrl+Z"}},
        {"refresh", {"Refresh", "R"}},
        {"unknown", {"Unknown"}},  // no key: the label alone
    };
    for (const auto& [id, tip] : cases) {
        // Moves the pointer into the far corner of the 800 by 600 window first, so that each round
        // starts with a fresh entry into the button. The tooltip appears after a delay, hence the
        // second on the clock.
        m_app.simulate_mouse_move(*m_window, {790, 590});
        m_app.simulate_mouse_move(*m_window, m_window->element_bounds(id)->centre());
        m_app.advance_clock(std::chrono::seconds(1));
        std::vector<std::string> texts;
        for (const auto& record : m_window->elements()) {
            if (record.kind == "text")
                texts.push_back(record.text);
        }
        ASSERT_GE(texts.size(), tip.size());
        // The tooltip is drawn last, so its texts are the final ones in the records. For
        // "undo-change" the last two must be "Undo" and "Ctrl+Z"; for "unknown" the last one must
        // be the label, which a key printed behind it would break. The check above keeps the start
        // of the range inside the vector.
        EXPECT_EQ(std::vector<std::string>(texts.end() - static_cast<long>(tip.size()), texts.end()), tip) << id;
    }
}

TEST_F(Controls, OptionsMenuFromTheKeyboard)
{
    m_repo.commit_file("a.txt", "a\n");
    m_repo.write("a.txt", "b\n");
    open(source::Uncommitted{});
    m_app.simulate_click(*m_window, "review-options");
    ASSERT_TRUE(read().options_open());
    EXPECT_TRUE(m_window->is_focused(read().menu_focus_handle()));
    // This source with no Markdown change has 8 entries, so last is 7. The menu opens at 0, "up"
    // wraps round to 7 and "down" wraps back to 0.
    const auto last = read().options().size() - 1;

    key("up");
    EXPECT_EQ(read().options_selection(), last);
    key("down");
    EXPECT_EQ(read().options_selection(), 0u);
    key("end");
    EXPECT_EQ(read().options_selection(), last);
    key("home");
    EXPECT_EQ(read().options_selection(), 0u);
    // A key the menu does not know passes on: "t" is bound to the layout in the diff, not here.
    key("x");
    EXPECT_TRUE(read().options_open());

    key("escape");
    EXPECT_FALSE(read().options_open());
    EXPECT_TRUE(m_window->is_focused(read().focus_handle()));

    // "space" on "Refresh" closes the menu before the refresh runs.
    m_app.simulate_click(*m_window, "review-options");
    const auto labels = option_labels();
    // The position is looked up by label, so the test survives entries being added before it. Here
    // it is 5, and five "down" presses reach it only because the reopened menu starts at entry 0.
    const auto refresh = std::find(labels.begin(), labels.end(), "Refresh") - labels.begin();
    for (long i = 0; i < refresh; ++i)
        key("down");
    key("space");
    EXPECT_FALSE(read().options_open());
    EXPECT_EQ(m_ran, std::vector<std::string>{"Refresh"});
    EXPECT_TRUE(m_window->is_focused(read().focus_handle()));
}

TEST_F(Controls, ASelectionPastTheEntriesRunsNothing)
{
    m_repo.commit_file("README.md", "# A\n");
    m_repo.write("README.md", "# B\n");
    open(source::Uncommitted{});
    m_app.simulate_click(*m_window, "review-options");
    key("end");
    // The changed README.md adds a ninth entry, so the last index is 8.
    ASSERT_EQ(read().options_selection(), 8u);  // "Export notes", after "Rendered Markdown"

    // The Markdown change goes away while the menu is open: one entry fewer.
    m_repo.write("README.md", "# A\n");
    // Restoring the file leaves 8 entries with indices 0 to 7, while the selection stays at 8 and
    // is not clamped. "enter" then finds no entry, runs nothing and leaves the menu open; "up"
    // goes from 8 to 7, which is valid again.
    update([](DiffView& state, DiffView::Cx& cx) { state.refresh(cx); });
    ASSERT_EQ(read().options().size(), 8u);
    ASSERT_TRUE(read().options_open());
    EXPECT_EQ(read().options_selection(), 8u);
    key("enter");
    EXPECT_TRUE(m_ran.empty());
    EXPECT_TRUE(read().options_open());
    key("up");
    EXPECT_EQ(read().options()[read().options_selection()].label, "Export notes");
}

TEST_F(Controls, OptionsMenuWithThePointer)
{
    m_repo.commit_file("a.txt", "a\n");
    m_repo.write("a.txt", "b\n");
    open(source::Uncommitted{});

    // "View…" twice: open, then closed; the press outside closes it and the deferred toggle
    // does not open it again.
    m_app.simulate_click(*m_window, "review-options");
    EXPECT_TRUE(read().options_open());
    m_app.simulate_click(*m_window, "review-options");
    EXPECT_FALSE(read().options_open());
    EXPECT_FALSE(shown("review-options-menu"));

    // A right press anywhere outside closes it.
    m_app.simulate_click(*m_window, "review-options");
    // The root counts left presses only, so this one does not disturb the check of the outer count
    // at the end.
    m_app.simulate_input(*m_window, fw::MouseDownEvent{{700, 500}, fw::MouseButton::Right, {}, 1});
    EXPECT_FALSE(read().options_open());
    EXPECT_TRUE(m_window->is_focused(read().focus_handle()));

    // Moving over a row highlights it; a press runs its action after closing the menu.
    m_app.simulate_click(*m_window, "review-options");
    const auto row = *m_window->element_bounds("review-option-2");
    m_app.simulate_mouse_move(*m_window, row.centre());
    // The pointer moves the same selection as the arrow keys, so there is one highlighted row
    // whichever was used last.
    EXPECT_EQ(read().options_selection(), 2u);
    // Moving on within the same row does not redraw the view.
    int redraws = 0;
    // Counts the notifications of the view, which are what makes the host redraw. The pointer is
    // already on row 2, so a move of 20 pixels to the right selects nothing new and must not
    // notify.
    auto counted = m_app.observe(*m_view, [&](fw::App&) { ++redraws; });
    m_app.simulate_mouse_move(*m_window, {row.centre().x + 20, row.centre().y});
    EXPECT_EQ(redraws, 0);
    counted.reset();
    // Three texts run together by text_of(): the tick of an option that is on, the label, and the
    // key bound to it.
    EXPECT_EQ(text_of("review-option-0"), "✓Split diffT");
    m_app.simulate_click(*m_window, "review-option-0");
    EXPECT_EQ(m_ran, std::vector<std::string>{"ToggleLayout"});
    EXPECT_FALSE(read().options_open());
    EXPECT_EQ(outer_presses(), 0);
}

TEST_F(Controls, OptionEntriesFollowTheSourceAndTheFiles)
{
    m_repo.commit_file("a.txt", "a\n");
    m_repo.commit_file("README.md", "# A\n");
    m_repo.write("a.txt", "b\n");
    const std::vector<std::string> always{"Split diff", "File list", "Symbols"};
    const std::vector<std::string> rest{"Expand files", "Collapse files", "Refresh"};
    // Takes the first and last list by value, so always and rest stay as they are for the next
    // case. The third case below joins 3 + 1 + 3 + 2 labels, with the Markdown entry between the
    // two fixed groups.
    const auto joined = [](std::vector<std::string> a, const std::vector<std::string>& b,
                           std::vector<std::string> tail = {}) {
        a.insert(a.end(), b.begin(), b.end());
        a.insert(a.end(), tail.begin(), tail.end());
        return a;
    };
    struct Case {
        DiffSource source;
        bool markdown_changed;
        std::vector<std::string> labels;
    };
    // The Markdown case has to come last: README.md is not restored after it is changed, so the
    // extra entry would show up in later cases as well.
    const std::vector<Case> cases{
        {source::Uncommitted{}, false, joined(always, rest, {"Mark baseline", "Export notes"})},
        {source::Staging{false}, false, joined(always, rest)},
        {source::Uncommitted{}, true,
         joined(joined(always, {"Rendered Markdown"}), rest, {"Mark baseline", "Export notes"})},
    };
    for (const auto& c : cases) {
        if (c.markdown_changed)
            m_repo.write("README.md", "# B\n");
        open(c.source);
        EXPECT_EQ(option_labels(), c.labels) << c.markdown_changed;
    }
}

TEST_F(Controls, ReviewPanelCountsNotesAndSendsTheVerdicts)
{
    auto review = std::make_shared<FakeReview>();
    // The fields of the fake are changed without a notification, so the host is told to redraw
    // here. Setting host.review again with the same pointer does no harm.
    const auto show = [&] {
        m_host.update(m_app, [&](ControlsHost& host, fw::Context<ControlsHost>& cx) {
            host.review = review;
            cx.notify();
        });
        m_app.run_until_parked();
    };
    for (const auto& [pending, text] : std::vector<std::pair<std::size_t, std::string>>{
             {0, "0 pending comments"}, {1, "1 pending comment"}, {2, "2 pending comments"}}) {
        review->pending = pending;
        show();
        EXPECT_EQ(text_of("review-pending"), text);
    }
    EXPECT_FALSE(shown("review-submitting"));
    for (const auto* id : {"approve", "changes", "comment", "close-review"})
        m_app.simulate_click(*m_window, id);
    EXPECT_EQ(review->calls, (std::vector<std::string>{"APPROVE", "REQUEST_CHANGES", "COMMENT", "toggle"}));
    // The verdict buttons do not stop the press.
    EXPECT_EQ(outer_presses(), 4);

    // While a review is being sent the verdicts are faint and ignore presses.
    review->calls.clear();
    review->sending = true;
    show();
    EXPECT_EQ(text_of("review-submitting"), "Submitting…");
    for (const auto* id : {"approve", "changes", "comment"})
        m_app.simulate_click(*m_window, id);
    EXPECT_TRUE(review->calls.empty());
    const auto& theme = *m_app.global<settings::Settings>().theme();
    for (const bool disabled : {false, true}) {
        // Built directly from its arguments, since the faintness depends on the disabled flag
        // alone and needs no frame.
        auto button = controls::verdict_button("approve", "Approve", theme.success, "APPROVE", disabled, review);
        EXPECT_FLOAT_EQ(button.style().opacity, disabled ? 0.5f : 1.f);
    }
}

TEST_F(Controls, CommitBoxControlsWhileACommitRuns)
{
    m_repo.commit_file("a.txt", "a\n");
    m_repo.write("a.txt", "a2\n");
    m_repo.git({"add", "a.txt"});
    open(source::Staging{true});
    const auto head = m_repo.head();
    const auto& theme = *m_app.global<settings::Settings>().theme();
    // Builds the commit or the close control anew from the view's present state and looks at its
    // opacity, so the answer does not depend on what was drawn last.
    const auto faint = [&](bool commit) {
        auto control = commit ? staging_view::commit_staged(read(), theme, *m_view, m_app)
                              : staging_view::close_commit(read(), theme, *m_view);
        return control.style().opacity < 1;
    };
    m_app.simulate_click(*m_window, "open-commit");
    ASSERT_TRUE(read().commit_area_open());
    ASSERT_TRUE(m_window->is_focused(read().commit_editor().read(m_app).focus_handle()));

    // Only blanks and line breaks: nothing to commit with.
    m_app.simulate_typing(*m_window, "  ");
    // The message now holds two blanks and a line break. A file is staged, so the blank message is
    // the only thing that keeps the commit disabled.
    key("shift-enter");
    EXPECT_TRUE(faint(true));
    m_app.simulate_click(*m_window, "commit-staged");
    EXPECT_EQ(m_repo.head(), head);
    EXPECT_FALSE(read().index_busy());

    m_app.simulate_typing(*m_window, "Fix");
    EXPECT_FALSE(faint(true));
    EXPECT_FALSE(faint(false));
    // Keeps the commit queued, so the view stays busy through the checks that follow. Presses on
    // both controls must then change nothing: the box stays open and no second commit begins.
    m_app.test_dispatcher().hold_background(true);
    m_app.simulate_click(*m_window, "commit-staged");
    ASSERT_TRUE(read().index_busy());
    EXPECT_EQ(text_of("commit-staged"), "Committing…");
    EXPECT_TRUE(faint(true));
    EXPECT_TRUE(faint(false));
    m_app.simulate_click(*m_window, "close-commit");
    m_app.simulate_click(*m_window, "commit-staged");
    EXPECT_TRUE(read().commit_area_open());
    EXPECT_EQ(outer_presses(), 0);

    m_app.test_dispatcher().hold_background(false);
    m_app.run_until_parked();
    EXPECT_NE(m_repo.head(), head);
    // The box stays open after the commit, with the label back to normal, so the test can go on
    // typing into the same editor.
    EXPECT_EQ(text_of("commit-staged"), "Commit staged");
    EXPECT_EQ(text_of("staged-tab"), "Next commit (0)");

    // Nothing staged: a message alone does not enable the commit.
    m_app.simulate_typing(*m_window, "More");
    EXPECT_TRUE(faint(true));
    m_app.simulate_click(*m_window, "commit-staged");
    EXPECT_FALSE(read().index_busy());
    m_app.simulate_click(*m_window, "close-commit");
    EXPECT_FALSE(read().commit_area_open());
    EXPECT_TRUE(m_window->is_focused(read().focus_handle()));
}

TEST_F(Controls, TheViewsReviewPanelSendsItsVerdictOnce)
{
    m_repo.commit_file("a.txt", "keep\nold\n");
    auto host = std::make_shared<test::TestRequestHost>();
    host->review = [] {
        return Result<std::pair<review::gh::PrDetail, std::string>>(
            std::pair{test::one_line_detail(), std::string(test::one_line_patch)});
    };
    // The request names its host, project and number itself, and the hooks lead the load to the
    // host object above instead of a real service.
    open(source::Request{std::nullopt, "code.example", "owner/repo", 12, forge::Kind::GitHub},
         LoadHooks{test::hosts_of(host), {}});
    ASSERT_FALSE(read().error());
    update([this](DiffView& state, DiffView::Cx& cx) { state.toggle_review(*m_window, cx); });
    ASSERT_TRUE(shown("review-panel"));
    EXPECT_EQ(text_of("review-pending"), "0 pending comments");
    EXPECT_TRUE(m_window->is_focused(read().summary_editor().read(m_app).focus_handle()));

    // Keeps the submission queued. The press on "changes" must be ignored meanwhile, so one job is
    // waiting afterwards; two would mean that both verdicts go out.
    m_app.test_dispatcher().hold_background(true);
    m_app.simulate_click(*m_window, "approve");
    EXPECT_TRUE(read().submit_state().submitting());
    EXPECT_EQ(text_of("review-submitting"), "Submitting…");
    m_app.simulate_click(*m_window, "changes");
    EXPECT_EQ(m_app.test_dispatcher().queued_background(), 1u);
    m_app.test_dispatcher().hold_background(false);
    m_app.run_until_parked();
    EXPECT_FALSE(read().submit_state().submitting());
    EXPECT_FALSE(read().submit_state().panel_open());  // sent: the panel closed

    update([this](DiffView& state, DiffView::Cx& cx) { state.toggle_review(*m_window, cx); });
    m_app.simulate_click(*m_window, "close-review");
    EXPECT_FALSE(read().submit_state().panel_open());
    EXPECT_TRUE(m_window->is_focused(read().focus_handle()));
}

}  // namespace
}  // namespace orv::diff_view
