/*
 * Checks the worktree list view in a test app, from gathering rows to drawing them, and the
 * functions that give the status, hint, marks, title and detail their text. The fixture hands the
 * view a gathering that answers from memory, so a test sets the rows or error first and then
 * opens, refreshes or moves the view. Jobs can be held and run one by one, which makes the time
 * between a request and its result visible. Events the view emits are written down as strings.
 * Keys and the pointer need a view made the root of its own focused window.
 */
#include "workspace/worktrees/view.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "actions.h"
#include "config.h"
#include "framework/test_app.h"
#include "keymap.h"
#include "settings.h"
#include "workspace/worktrees/rows.h"

namespace orv::workspace::worktrees {
namespace {

namespace fs = std::filesystem;
namespace fw = orv::framework;
using Events = std::vector<std::string>;

WorktreeInfo row(fs::path path, std::string branch = "main", bool current = false)
{
    WorktreeInfo info;
    // The name is taken from the path before the next line moves the path away.
    info.name = worktree_name(path);
    info.path = std::move(path);
    info.branch = std::move(branch);
    // Zero means known and unchanged, which gives no mark. An unset value is a different state and
    // shows as "changes unknown".
    info.changes = 0;
    info.current = current;
    return info;
}

// The number 7 and the title are fixed, so expected texts can spell out "#7" and "Make it faster".
// A test varies the decision and the draft flag.
review::gh::PrBrief request(std::string decision, bool draft = false)
{
    return review::gh::PrBrief{"#7", "Make it faster", "OPEN", std::move(decision), 7, draft};
}

// Answers the view's gatherings from memory, with what is set when each one runs.
struct Answers {
    std::vector<WorktreeInfo> rows;
    // While set, it wins over the rows, and each gathering that runs fails with this message until
    // a test resets it.
    std::optional<std::string> error;
    std::vector<std::string> asked;  // "source current trusted|untrusted" per gathering

    // The returned function keeps a pointer to this object and reads it when a job runs, not when
    // it is queued. Rows set just before a held job is run are therefore the ones it returns. The
    // object must outlive the views that hold the function.
    Gather gather()
    {
        return [this](const fs::path& source, const fs::path& current, const forge::Clis&,
                      bool trusted) -> Result<std::vector<WorktreeInfo>> {
            // Noted before the error is looked at, so failed gatherings are recorded too.
            asked.push_back(source.string() + " " + current.string() + (trusted ? " trusted" : " untrusted"));
            if (error)
                return fail(*error);
            return rows;
        };
    }
};

// An empty root for the window that open() passes to its views, so those views have a window
// without being drawn in it.
struct BlankView {
    fw::Div render(fw::Window&, fw::Context<BlankView>&) { return fw::div(); }
};

class Worktrees : public ::testing::Test {
protected:
    // Settings, platform, actions and keymap are in place before a window is opened. The platform
    // is fixed so that bindings and the hint text do not depend on the machine running the tests.
    Worktrees()
    {
        m_app.set_global(settings::Settings(config::Config{}, std::nullopt, theme::Appearance::Dark));
        m_app.set_key_platform(fw::KeyPlatform::Linux);
        orv::actions::register_all(m_app.actions());
        EXPECT_TRUE(keymap::install({}, m_app).empty());
        auto blank = m_app.new_entity<BlankView>([](auto&) { return BlankView{}; });
        m_window = &m_app.open_test_window({1000, 700}, [&](fw::Window&, fw::App&) { return fw::AnyView(blank); });
    }

    // A view that is not drawn.
    fw::Entity<WorktreeView> open(bool trusted = true)
    {
        auto view = WorktreeView::create("/p/repo/sub", "/p/repo", trusted, *m_window, m_app, answers.gather());
        // Replaces the subscription of the view opened before, so a loop over cases records the
        // newest view.
        m_subscription = record(view);
        // Lets the first gathering land before the test goes on. After hold(true) it stays queued
        // instead, and the view comes back without rows.
        m_app.run_until_parked();
        return view;
    }
    // A view drawn as the root of a window of its own and focused, for the pointer and the keys.
    fw::Entity<WorktreeView> shown()
    {
        // The view needs the window it is the root of, so it is made inside the callback and
        // carried out through this optional. It is filled by the time open_test_window returns.
        std::optional<fw::Entity<WorktreeView>> made;
        m_shown = &m_app.open_test_window({1000, 700}, [&](fw::Window& window, fw::App& app) {
            made = WorktreeView::create("/p/repo/sub", "/p/repo", true, window, app, answers.gather());
            return fw::AnyView(*made);
        });
        m_subscription = record(*made);
        // Keystrokes go to the focused element, so without this the view's bindings would not be
        // reached.
        m_shown->focus(made->read(m_app).focus_handle());
        m_app.run_until_parked();
        return *made;
    }
    // Turns events into short strings that a test can compare as a list, in the order they came.
    // The caller has to keep the returned subscription for as long as it wants events.
    fw::Subscription record(const fw::Entity<WorktreeView>& view)
    {
        return m_app.subscribe(view, [this](const WorktreeEvent& event, fw::App&) {
            if (const auto* to = std::get_if<worktree_event::Switch>(&event))
                events.push_back("switch " + to->path.string());
            else if (const auto* away = std::get_if<worktree_event::OpenInNewWindow>(&event))
                events.push_back("new window " + away->path.string());
            else
                events.push_back("new worktree");
        });
    }
    // Runs the change inside the entity's update and then lets the app settle. Jobs under
    // hold(true) stay queued, so a test can look at the state before their result arrives.
    template <class F>
    void update(const fw::Entity<WorktreeView>& view, F f)
    {
        view.update(m_app, [&](WorktreeView& state, WorktreeView::Cx& cx) { f(state, cx); });
        m_app.run_until_parked();
    }
    void refresh(const fw::Entity<WorktreeView>& view)
    {
        update(view, [](WorktreeView& state, WorktreeView::Cx& cx) { state.refresh(cx); });
    }
    // Steps downward from the present selection, so it does nothing when that is already at or
    // past the index. The index must be that of an existing row, or the loop has no end.
    void select(const fw::Entity<WorktreeView>& view, std::size_t index)
    {
        update(view, [&](WorktreeView& state, WorktreeView::Cx& cx) {
            while (state.selected() < index)
                state.select_next(cx);
        });
    }
    const WorktreeView& read(const fw::Entity<WorktreeView>& view) const { return view.read(m_app); }
    // Joins the view's three values through status_text, which has its own test further down.
    std::string status(const fw::Entity<WorktreeView>& view) const
    {
        const auto& state = read(view);
        return status_text(state.rows().size(), state.loading(), state.error());
    }
    void hold(bool held) { m_app.test_dispatcher().hold_background(held); }
    std::size_t queued() { return m_app.test_dispatcher().queued_background(); }
    // The index counts the jobs still waiting: once job 0 has run, the next one becomes 0. The app
    // then settles, so the result has been delivered on return.
    void run_job(std::size_t index)
    {
        m_app.test_dispatcher().run_background_job(index);
        m_app.run_until_parked();
    }
    // Works on the window that shown() opened, and the element must be drawn there, since its
    // bounds are used unchecked. A double press is one down and up pair carrying a click count of
    // 2, not two pairs.
    void press(const std::string& id, int clicks, fw::Modifiers modifiers = {})
    {
        const auto at = m_shown->element_bounds(id)->centre();
        m_app.simulate_mouse_move(*m_shown, at);
        m_app.simulate_input(*m_shown, fw::MouseDownEvent{at, fw::MouseButton::Left, modifiers, clicks});
        m_app.simulate_input(*m_shown, fw::MouseUpEvent{at, fw::MouseButton::Left, modifiers, clicks});
        m_app.run_until_parked();
    }

    // Declared before the app, so it is destroyed after it: gatherings the app still holds point
    // here.
    Answers answers;
    Events events;
    fw::TestApp m_app;
    fw::Window* m_window = nullptr;
    fw::Window* m_shown = nullptr;
    fw::Subscription m_subscription;
};

// After a refresh the selection is found again by path, not by index. With /r/b selected at 1 and
// two rows put in front, it moves to 3. If the path is gone, the row marked current is taken, and
// failing that row 0.
TEST_F(Worktrees, TheSelectionFollowsItsWorktreeThenTheCurrentOneThenTheFirst)
{
    struct Case {
        const char* name;
        std::vector<WorktreeInfo> before;
        std::size_t selected;
        std::vector<WorktreeInfo> after;
        std::size_t expected;
    };
    // The doubled separator counts as the same worktree because std::filesystem compares paths by
    // element. "/r//b" and "/r/b" are equal though their strings differ.
    const std::vector<Case> cases{
        {"rows added before it",
         {row("/r/a"), row("/r/b")},
         1,
         {row("/r/x"), row("/r/y"), row("/r/a"), row("/r/b")},
         3},
        {"the same path spelled with a doubled separator",
         {row("/r/a"), row("/r/b")},
         1,
         {row("/r//b"), row("/r/a")},
         0},
        {"gone: the current one", {row("/r/a"), row("/r/b")}, 1, {row("/r/a"), row("/r/c"), row("/r/d", "d", true)}, 2},
        {"gone and none current: the first", {row("/r/a"), row("/r/b")}, 1, {row("/r/c"), row("/r/d")}, 0},
        {"nothing selected before: the current one", {}, 0, {row("/r/a"), row("/r/b", "b", true)}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set before open(), whose first gathering reads it. The later assignment is what
        // refresh() then finds.
        answers.rows = c.before;
        const auto view = open();
        select(view, c.selected);
        answers.rows = c.after;
        refresh(view);
        EXPECT_EQ(read(view).rows(), c.after);
        EXPECT_EQ(read(view).selected(), c.expected);
    }
}

TEST_F(Worktrees, AFailedRefreshKeepsTheRowsAndTheSelectionAndShowsItsMessage)
{
    answers.rows = {row("/r/a"), row("/r/b")};
    const auto view = open();
    select(view, 1);
    answers.error = "not a git repository";
    refresh(view);
    EXPECT_EQ(read(view).rows().size(), 2u);
    EXPECT_EQ(read(view).selected(), 1u);
    EXPECT_FALSE(read(view).loading());
    EXPECT_EQ(status(view), "not a git repository");

    // The next gathering that succeeds clears the message, and the status goes back to counting
    // rows.
    answers.error.reset();
    refresh(view);
    EXPECT_EQ(read(view).error(), std::nullopt);
    EXPECT_EQ(status(view), "2 worktrees");
}

TEST_F(Worktrees, OnlyTheNewestRefreshLandsAndLoadingWaitsForIt)
{
    // Held before the view is opened, so that its first gathering waits in the queue beside the
    // one from refresh(). The second does not replace the first there, hence two jobs.
    hold(true);
    const auto view = open();
    refresh(view);
    ASSERT_EQ(queued(), 2u);
    EXPECT_EQ(status(view), "Loading…");

    // The older gathering ends first with rows that are already out of date.
    answers.rows = {row("/r/old")};
    run_job(0);
    EXPECT_TRUE(read(view).rows().empty());
    EXPECT_TRUE(read(view).loading());
    EXPECT_EQ(status(view), "Loading…");

    answers.rows = {row("/r/a"), row("/r/b")};
    // The overtaken job has left the queue, so index 0 is now the newer gathering, and its end
    // also ends the loading state.
    run_job(0);
    EXPECT_EQ(read(view).rows().size(), 2u);
    EXPECT_FALSE(read(view).loading());

    // A refresh with rows shown keeps their count while it runs; a result overtaken by a newer
    // refresh changes nothing even when it ends last.
    refresh(view);
    refresh(view);
    EXPECT_EQ(status(view), "2 worktrees");
    answers.rows = {row("/r/a")};
    // Index 1 is the later of the two refreshes. Its single row must survive the older job, which
    // ends afterwards with an empty list.
    run_job(1);
    EXPECT_EQ(status(view), "1 worktree");
    answers.rows = {};
    run_job(0);
    EXPECT_EQ(status(view), "1 worktree");
}

// With no rows, loading comes before an error left from an earlier try. With rows, the count stays
// while loading. The error is shown once loading has ended, even if there are rows, and a count of
// one takes the singular.
TEST(WorktreesStatus, CountsItsRowsOrSaysWhatItWaitsFor)
{
    const std::optional<std::string> none;
    const std::optional<std::string> failed = "no worktrees found";
    EXPECT_EQ(status_text(0, true, none), "Loading…");
    EXPECT_EQ(status_text(0, true, failed), "Loading…");
    EXPECT_EQ(status_text(2, true, none), "2 worktrees");
    EXPECT_EQ(status_text(1, false, none), "1 worktree");
    EXPECT_EQ(status_text(0, false, none), "0 worktrees");
    EXPECT_EQ(status_text(3, false, failed), "no worktrees found");
}

TEST_F(Worktrees, WithdrawnTrustDropsEveryRequestAtOnceAndGrantedTrustOnlyGathers)
{
    auto a = row("/r/a");
    a.request = request("APPROVED");
    auto b = row("/r/b");
    b.request = request("");
    answers.rows = {a, b};
    const auto view = open(true);
    // Held after the opening gathering has landed, so the queue counts just what set_trusted asks
    // for.
    hold(true);

    update(view, [](WorktreeView& state, WorktreeView::Cx& cx) { state.set_trusted(true, cx); });
    EXPECT_EQ(queued(), 0u) << "an unchanged flag does nothing";

    update(view, [](WorktreeView& state, WorktreeView::Cx& cx) { state.set_trusted(false, cx); });
    // Checked while the new gathering is still queued: the requests go with the change of the flag
    // itself and do not wait for fresh rows.
    for (const auto& shown : read(view).rows())
        EXPECT_EQ(shown.request, std::nullopt);
    EXPECT_EQ(queued(), 1u);
    run_job(0);
    EXPECT_EQ(answers.asked.back(), "/p/repo/sub /p/repo untrusted");

    // One row instead of two, so the old list and the gathered one can be told apart by size.
    answers.rows = {b};
    update(view, [](WorktreeView& state, WorktreeView::Cx& cx) { state.set_trusted(true, cx); });
    EXPECT_EQ(read(view).rows().size(), 2u) << "granting trust keeps the rows until the gathering ends";
    run_job(0);
    EXPECT_EQ(answers.asked.back(), "/p/repo/sub /p/repo trusted");
    EXPECT_EQ(read(view).rows(), std::vector<WorktreeInfo>{b});
}

TEST_F(Worktrees, MovesOfItsFoldersAreFollowed)
{
    struct Case {
        const char* name;
        fs::path moved;
        std::optional<fs::path> target;
        fs::path source;
        fs::path current;
        bool gathers;
    };
    // A rename swaps the leading folders: with /p moved to /q, /p/repo/sub becomes /q/repo/sub.
    // Without a target the folder is gone, and paths at or below it fall back to its parent, so
    // trashing /p/repo leaves both at /p. Matching goes by whole path elements, so /p/rep does not
    // touch /p/repo.
    const std::vector<Case> cases{
        {"a parent of both renamed", "/p", fs::path("/q"), "/q/repo/sub", "/q/repo", true},
        {"the current folder trashed", "/p/repo", std::nullopt, "/p", "/p", true},
        {"the source folder trashed", "/p/repo/sub", std::nullopt, "/p/repo", "/p/repo", true},
        {"a rename elsewhere", "/elsewhere", fs::path("/moved"), "/p/repo/sub", "/p/repo", false},
        {"a sibling whose name starts the same", "/p/rep", fs::path("/p/x"), "/p/repo/sub", "/p/repo", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        answers.rows = {row("/p/repo"), row("/p/repo2")};
        const auto view = open();
        // Moves off row 0, so that a selection reset by the move differs from one left alone.
        select(view, 1);
        // Shows the state between the move and the gathering's end: an affected view has already
        // dropped its rows and put the selection back to 0.
        hold(true);
        update(view, [&](WorktreeView& state, WorktreeView::Cx& cx) { state.relocate_source(c.moved, c.target, cx); });
        EXPECT_EQ(read(view).source(), c.source);
        EXPECT_EQ(read(view).current(), c.current);
        EXPECT_EQ(queued(), c.gathers ? 1u : 0u);
        EXPECT_EQ(read(view).rows().empty(), c.gathers);
        EXPECT_EQ(read(view).selected(), c.gathers ? 0u : 1u);
        // Releases the waiting job and lets the next case's open() gather at once. With jobs still
        // held that view would have no rows, and select() would not finish.
        hold(false);
        m_app.run_until_parked();
        if (c.gathers) {
            EXPECT_EQ(answers.asked.back(), c.source.string() + " " + c.current.string() + " trusted");
        }
    }
}

TEST_F(Worktrees, TheWindowsNewRootBecomesTheCurrentPathThroughTheTab)
{
    answers.rows = {row("/p/repo", "main", true)};
    const auto view = open();
    const auto tab = tab_of(view, nullptr, m_app);
    // The tab holds its content behind a general type. The cast reaches the interface through
    // which the window's root is passed on and read back.
    const auto* worktrees = dynamic_cast<const RepositoryWorktrees*>(tab.item.view_content());
    ASSERT_NE(worktrees, nullptr);
    worktrees->set_current("/p/other", m_app);
    m_app.run_until_parked();
    EXPECT_EQ(read(view).current(), "/p/other");
    // The current path alone has changed. The source folder stays what the view was opened with.
    EXPECT_EQ(answers.asked.back(), "/p/repo/sub /p/other trusted");
    EXPECT_EQ(worktrees->repository(m_app), "/p/other");
}

TEST_F(Worktrees, KeysWalkTheRowsWithoutWrappingAndConfirm)
{
    answers.rows = {row("/r/a"), row("/r/b"), row("/r/c")};
    const auto view = shown();
    m_app.simulate_keystrokes(*m_shown, "up");
    EXPECT_EQ(read(view).selected(), 0u);
    // Two presses reach the last of the three rows, and the remaining keys leave the selection
    // there.
    m_app.simulate_keystrokes(*m_shown, "down down down ctrl-n");
    EXPECT_EQ(read(view).selected(), 2u);
    m_app.simulate_keystrokes(*m_shown, "up");
    EXPECT_EQ(read(view).selected(), 1u);
    m_app.simulate_keystrokes(*m_shown, "enter ctrl-enter");
    m_app.run_until_parked();
    EXPECT_EQ(events, (Events{"switch /r/b", "new window /r/b"}));

    // Held so that the gathering asked for by the key stays in the queue and can be counted.
    hold(true);
    m_app.simulate_keystrokes(*m_shown, "r");
    EXPECT_EQ(queued(), 1u);
}

TEST_F(Worktrees, WithoutRowsTheKeysDoNothing)
{
    // The answers hold no rows by default, so the gathering succeeds with an empty list and there
    // is nothing to select or confirm.
    const auto view = shown();
    m_app.simulate_keystrokes(*m_shown, "down up enter ctrl-enter");
    m_app.run_until_parked();
    EXPECT_EQ(read(view).selected(), 0u);
    EXPECT_TRUE(events.empty());
}

TEST_F(Worktrees, APressSelectsAndADoublePressOrCtrlActs)
{
    struct Case {
        const char* name;
        int clicks;
        bool ctrl;
        Events expected;
    };
    // The modifier is weighed before the click count: a Ctrl double press gives one new window
    // event and no switch.
    const std::vector<Case> cases{
        {"a single press only selects", 1, false, {}},
        {"a double press switches", 2, false, {"switch /r/b"}},
        {"a Ctrl-press opens a new window", 1, true, {"new window /r/b"}},
        {"a Ctrl double press opens a new window only", 2, true, {"new window /r/b"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        answers.rows = {row("/r/a"), row("/r/b")};
        // The list belongs to the fixture and would otherwise carry events over from the case
        // before.
        events.clear();
        const auto view = shown();
        fw::Modifiers modifiers;
        modifiers.control = c.ctrl;
        // Rows are drawn under their index as id, so "1" is /r/b.
        press("1", c.clicks, modifiers);
        EXPECT_EQ(read(view).selected(), 1u);
        EXPECT_TRUE(m_shown->is_focused(read(view).focus_handle()));
        EXPECT_EQ(events, c.expected);
    }
}

TEST_F(Worktrees, TheHeaderButtonsAskForANewWorktreeAndGatherAgain)
{
    answers.rows = {row("/r/a")};
    // The handle can be dropped here because the window keeps the view as its root.
    shown();
    press("new-worktree", 1);
    EXPECT_EQ(events, Events{"new worktree"});
    const auto before = answers.asked.size();
    press("refresh", 1);
    EXPECT_EQ(answers.asked.size(), before + 1);
}

TEST_F(Worktrees, TheLoopGathersEveryTenSecondsUntilTheViewIsGone)
{
    // Held jobs pile up, so the queue length tells how many gatherings were started: one on
    // opening and one more at 10 and at 20 seconds.
    hold(true);
    // Kept in an optional so that the handle can be let go below. The view comes from open()
    // because a window with it as root would keep it alive.
    auto view = std::optional(open());
    EXPECT_EQ(queued(), 1u);
    m_app.advance_clock(std::chrono::seconds(9));
    EXPECT_EQ(queued(), 1u);
    // The first gathering is still running: the loop does not wait for it.
    m_app.advance_clock(std::chrono::seconds(1));
    EXPECT_EQ(queued(), 2u);
    m_app.advance_clock(std::chrono::seconds(10));
    EXPECT_EQ(queued(), 3u);

    view.reset();
    m_app.advance_clock(std::chrono::seconds(30));
    EXPECT_EQ(queued(), 3u);
}

TEST_F(Worktrees, TheHintNamesTheInstalledKeys)
{
    // An empty config leaves the default bindings, and the text follows from those and the
    // platform passed in.
    EXPECT_EQ(hint_text(config::Config{}, fw::KeyPlatform::Linux),
              "Enter switch this window · Ctrl+Enter open in a new window · r refresh");
}

TEST_F(Worktrees, OnlyTheVisibleRowsAreBuiltAndEachKeepsItsHeight)
{
    // Far more rows than a window 700 high can show, which forces the list to build a part of
    // them.
    for (int i = 0; i < 500; ++i)
        answers.rows.push_back(row("/r/w" + std::to_string(i)));
    // A branch of 300 characters and a path that is not UTF-8 are the contents likeliest to
    // stretch or break a row. Both rows must keep the fixed height, and the long one must not grow
    // wider than the window.
    answers.rows[0].branch = std::string(300, 'b');
    answers.rows[1].path = "/r/\xff\xfe";
    shown();
    const auto first = m_shown->element_bounds("0");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size.height, row_height);
    EXPECT_LE(first->size.width, 1000.f);
    EXPECT_EQ(m_shown->element_bounds("1")->size.height, row_height);
    // Rows that were not built have no bounds. Row 40 lies a little way past the visible ones, so
    // it also limits how many extra rows may be built.
    EXPECT_FALSE(m_shown->element_bounds("40"));
    EXPECT_FALSE(m_shown->element_bounds("499"));
}

TEST(WorktreeRows, MarksAndTextsFollowTheRowsState)
{
    const theme::Theme theme = *settings::Settings(config::Config{}, std::nullopt, theme::Appearance::Dark).theme();
    struct Case {
        const char* name;
        WorktreeInfo info;
        std::vector<Mark> marks;
        std::string title;
        std::string detail;
    };
    auto detached = row("/r/d");
    detached.branch.reset();
    // Without a branch the title falls back to the head commit in parentheses.
    detached.head = "0123456789abcdef";
    auto unknown = row("/r/u");
    unknown.changes.reset();
    auto changed = row("/r/c");
    changed.changes = 4;
    changed.age = "2 days ago";
    changed.subject = "Fix it";
    auto ahead = row("/r/a");
    // The count behind is left at its default and still shows, as "↓0", since one mark carries
    // both numbers.
    ahead.ahead = 2;
    auto draft = row("/r/p");
    // Draft wins over the decision, so this one must not read as approved. In the detail the
    // request's title takes the place of the commit subject.
    draft.request = request("APPROVED", true);
    draft.age = "today";
    draft.subject = "Commit subject";
    auto undecided = row("/r/q");
    // An undecided request shows its number alone. No age is set on the row, yet its place is kept
    // once there is a request, which leaves two separators with nothing between them.
    undecided.request = request("");
    auto both = row("/r/m", "main", true);
    both.main = true;
    // The byte cannot be shown as text, so the detail carries the replacement character U+FFFD in
    // its place.
    auto odd = row("/r/\xff");
    // Decisions are matched exactly, capitals included: "approved" is treated like an undecided
    // request.
    const auto with_decision = [&](const char* decision) {
        auto made = row("/r/x");
        made.request = request(decision);
        return made;
    };
    const std::vector<Case> cases{
        {"detached", detached, {}, "(0123456789abcdef)", "/r/d"},
        {"changes unknown", unknown, {{"changes unknown", theme.text_muted}}, "main", "/r/u"},
        {"changed, with its last commit",
         changed,
         {{"● 4 changed", theme.modified}},
         "main",
         "2 days ago · Fix it · /r/c"},
        {"ahead", ahead, {{"↑2 ↓0", theme.text_muted}}, "main", "/r/a"},
        {"a draft that is approved",
         draft,
         {{"#7 · Draft", theme.text_muted}},
         "main",
         "Make it faster · today · /r/p"},
        {"an empty decision", undecided, {{"#7", theme.info}}, "main", "Make it faster ·  · /r/q"},
        {"changes requested",
         with_decision("CHANGES_REQUESTED"),
         {{"#7 · Changes requested", theme.error}},
         "main",
         "Make it faster ·  · /r/x"},
        {"review required",
         with_decision("REVIEW_REQUIRED"),
         {{"#7 · Review required", theme.warning}},
         "main",
         "Make it faster ·  · /r/x"},
        {"approved", with_decision("APPROVED"), {{"#7 · Approved", theme.success}}, "main", "Make it faster ·  · /r/x"},
        {"a decision in lower case",
         with_decision("approved"),
         {{"#7", theme.info}},
         "main",
         "Make it faster ·  · /r/x"},
        {"current and main", both, {{"current", theme.text_accent}, {"main", theme.text_muted}}, "main", "/r/m"},
        {"a path that is not UTF-8", odd, {}, "main", "/r/\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(marks_of(c.info, theme), c.marks);
        EXPECT_EQ(title_of(c.info), c.title);
        EXPECT_EQ(detail_of(c.info), c.detail);
    }
}

TEST(WorktreeRows, TheSelectedRowIsMarkedBrighterWhileTheViewHasFocus)
{
    const theme::Theme theme = *settings::Settings(config::Config{}, std::nullopt, theme::Appearance::Dark).theme();
    // Focus changes the shade of a selected row and has no effect on the others, which get no
    // background of their own here.
    EXPECT_EQ(background_of(true, true, theme), theme.element_selected);
    EXPECT_EQ(background_of(true, false, theme), theme.element_hover);
    EXPECT_EQ(background_of(false, true, theme), std::nullopt);
}

}  // namespace
}  // namespace orv::workspace::worktrees
