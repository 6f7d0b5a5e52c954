/*
 * Checks the workspace window from the outside: start-up and root switches, closing with unsaved
 * work, panes and focus, title and sidebar, toasts, modals and the requests it defers to the next
 * frame. A test builds a WorkspaceWindow, drives it by actions, input or direct calls, and
 * compares the recorded calls, the layout strings or the drawn bounds. Time moves when a test
 * advances the clock, and queued work has to be run before its effects are checked. Tables that
 * change a window build a new one for each row, except the sidebar drag, whose rows carry on from
 * one another.
 */
#include "workspace/workspace.h"

#include <spdlog/sinks/ringbuffer_sink.h>

#include <gtest/gtest.h>

#include "base/log.h"
#include "workspace/picker/picker.h"
#include "workspace/workspace_host.h"

namespace orv::workspace {
namespace {

namespace fw = orv::framework;
namespace act = orv::actions;
using namespace std::chrono_literals;
using test::Record;
using test::WindowSetup;
using test::WorkspaceWindow;
using Strings = std::vector<std::string>;

// The key is what tests compare afterwards, so it has to differ between the snapshots of one test.
recovery::Snapshot snapshot(std::string key)
{
    recovery::Snapshot s;
    s.key = std::move(key);
    s.text = "unsaved";
    return s;
}

// Catches what the window logs at error level under its target.
struct ErrorLog {
    // Keeps the newest 16 lines; earlier ones are overwritten, so a test that logs more would lose
    // the first.
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
    spdlog::logger& logger = orv::log::target("orv::workspace");
    ErrorLog()
    {
        logger.sinks().push_back(sink);
        // Lines below error level are dropped by the logger itself, so lines() can be compared
        // with an exact list.
        logger.set_level(spdlog::level::err);
    }
    // Removes the sink added last. Nothing may add another sink to this logger and leave it there
    // while the object lives, and nested objects have to go in reverse order.
    ~ErrorLog() { logger.sinks().pop_back(); }
    Strings lines() const
    {
        Strings out;
        for (const auto& line : sink->last_formatted()) {
            // Strips the formatter's prefix by cutting after the last "] ", so "[...] [error]
            // second" becomes "second". A tested message must not contain that pair itself, or its
            // beginning would be cut off too.
            const auto start = line.rfind("] ");
            auto text = start == std::string::npos ? line : line.substr(start + 2);
            // Removes the line ending the formatter adds, be it one character or two.
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
                text.pop_back();
            out.push_back(text);
        }
        return out;
    }
};

// ---- construction, root switch, closing ----

TEST(Workspace, ConstructionOrderAndRootSwitchKeepWhatTheyShould)
{
    // Seeded before the window exists, because the constructor already asks for the snapshots of
    // its root.
    auto record = std::make_shared<Record>();
    record->snapshots["/first"] = {snapshot("a")};
    record->snapshots["/second"] = {snapshot("b")};
    WorkspaceWindow w({.root = "/first"}, record);
    // Start-up loads the snapshots first and starts the watcher last. The steps that undo an
    // earlier root, such as reset_index and drop_fs_watcher, do not occur here.
    EXPECT_EQ(record->without_restores(),
              (Strings{"load_snapshots /first", "rebuild_index", "refresh_git", "start_fs_watcher"}));
    // Recovery is asked for once the window shows the workspace (and then at every frame).
    EXPECT_GE(record->count("restore_pending"), 1u);
    // Without an explicit scope, the root itself is the trusted folder.
    EXPECT_EQ(w.state().trust_scope(), (GitTrustScope{"/first", false, false}));
    EXPECT_EQ(w.state().sidebar_width(), 240);
    EXPECT_TRUE(w.state().sidebar_visible());

    w.fill(0, "AB");
    // A worktrees tab is open so that the switch has something to refresh: it accounts for the
    // "refresh_worktrees /second" entry below.
    w.add(0,
          pane::ItemView::create(pane::Item::of(pane::ItemKind::Worktrees, w.app.new_entity<test::TestView>([&](auto&) {
              return test::TestView{"trees", w.window->focus_handle(), {}};
          }))));
    w.with([](Workspace& ws, WorkspaceCx& cx) { ws.toast("kept", false, cx); });
    // Forgets the start-up calls, so the next comparison covers the root switch alone.
    record->calls.clear();
    w.with(
        [](Workspace& ws, WorkspaceCx& cx) { ws.set_project_root_with_trust_scope("/second", true, "/t", true, cx); });
    // The order carries meaning: trust is settled before anything is loaded for the new root, the
    // old repository is cleared before git is refreshed, and the old watcher is dropped before a
    // new one starts.
    EXPECT_EQ(
        record->without_restores(),
        (Strings{"sync_trust", "load_snapshots /second", "reset_index", "update_project_views", "clear_repository",
                 "refresh_worktrees /second", "rebuild_index", "refresh_git", "drop_fs_watcher", "start_fs_watcher"}));
    EXPECT_EQ(w.state().root(), std::filesystem::path("/second"));
    // The scope holds what the call passed, "/t", and is not derived from the new root "/second".
    EXPECT_EQ(w.state().trust_scope(), (GitTrustScope{"/t", true, true}));
    // The recording integrations restore nothing, so "a" from the first root is still waiting. The
    // switch has to append "b" behind it; replacing the list would lose unsaved text.
    ASSERT_EQ(w.state().pending_snapshots().size(), 2u);
    EXPECT_EQ(w.state().pending_snapshots()[0].key, "a");
    EXPECT_EQ(w.state().pending_snapshots()[1].key, "b");
    // Tabs and toasts belong to the window, not to the root, and survive the switch.
    EXPECT_EQ(w.tabs(0), "A B Worktrees*");
    EXPECT_EQ(w.toast_texts(), Strings{"kept"});
    // The cast holds because the services factory of the test window makes this type.
    const auto& tree = static_cast<const test::TestSidebarTree&>(*w.state().file_tree());
    EXPECT_EQ(tree.view.read(w.app).root, std::filesystem::path("/second"));

    // The repository poll runs every 5 s while the window lives, and never after.
    record->calls.clear();
    // One period gives one refresh. After the window is dropped, 30 s would bring six more if the
    // poll still ran, so the count staying at 1 shows that it ended with the window.
    w.app.advance_clock(5s);
    w.app.run_until_parked();
    EXPECT_EQ(record->count("refresh_git"), 1u);
    w.drop_window();
    w.app.advance_clock(30s);
    w.app.run_until_parked();
    EXPECT_EQ(record->count("refresh_git"), 1u);
}

// Each window goes through a different constructor, chosen by the fields set in its setup, and the
// resulting scopes are compared as whole values.
TEST(Workspace, TrustScopesOfTheConstructors)
{
    WorkspaceWindow no_root;
    EXPECT_EQ(no_root.state().trust_scope(), GitTrustScope{});
    EXPECT_EQ(no_root.state().root_name(), "No Folder");

    WorkspaceWindow given({.root = "/project", .snapshots = std::vector<recovery::Snapshot>{snapshot("x")}});
    EXPECT_EQ(given.state().pending_snapshots().size(), 1u);
    EXPECT_EQ(given.record->count("load_snapshots /project"), 0u);  // the given list is used
    EXPECT_EQ(given.state().trust_scope(), (GitTrustScope{"/project", false, false}));

    // Being untrusted leaves no trusted folder and sets the flag, but does not stop recovery: with
    // no list given, the snapshots are still loaded.
    WorkspaceWindow untrusted({.root = "/project", .untrusted = true});
    EXPECT_EQ(untrusted.state().trust_scope(), (GitTrustScope{std::nullopt, true, false}));
    EXPECT_EQ(untrusted.record->count("load_snapshots /project"), 1u);

    auto record = std::make_shared<Record>();
    // An explicit scope is taken over unchanged; the root is not filled in as a trusted folder.
    WorkspaceWindow withdrawn({.root = "/project", .trust = GitTrustScope{std::nullopt, true, false}}, record);
    EXPECT_EQ(withdrawn.state().trust_scope(), (GitTrustScope{std::nullopt, true, false}));
    // With no folder in the scope, even the window's own root is not covered.
    EXPECT_FALSE(withdrawn.state().trust_scope().covers("/project"));
    // A trusted folder covers the repository it lies in, not one nested below it.
    EXPECT_TRUE((GitTrustScope{"/p/sub", false, false}).covers("/p"));
    EXPECT_FALSE((GitTrustScope{"/p", false, false}).covers("/p/sub"));
    // The last flag does not widen the scope either: a nested repository stays uncovered with it
    // set.
    EXPECT_FALSE((GitTrustScope{"/p", false, true}).covers("/p/sub"));
    EXPECT_FALSE((GitTrustScope{"/p", false, false}).covers("/other"));
}

// Runs each case twice, once through the platform's close request and once through the action,
// because both ways out have to protect unsaved work alike.
TEST(Workspace, HotExitCloseTable)
{
    // RecoveredLoading is a tab that has no editor yet but stands for text recovered from an
    // earlier session.
    enum class Tab { Clean, Dirty, RecoveredLoading };
    const struct {
        std::string name;
        Tab tab;
        bool hot_exit;
        // Copied into the record as the answer to a flush: none, a success or an error.
        std::optional<Result<void>> flush;
        bool closes;
        // Compared only when the window stays open.
        Strings toasts;
    } cases[] = {
        {"clean closes", Tab::Clean, true, std::nullopt, true, {}},
        {"dirty with hot exit off",
         Tab::Dirty,
         false,
         Result<void>{},
         false,
         {"Unsaved changes; save or close them first"}},
        {"dirty before snapshots can be written",
         Tab::Dirty,
         true,
         std::nullopt,
         false,
         {"Unsaved changes; save or close them first"}},
        {"dirty with a failing flush",
         Tab::Dirty,
         true,
         Result<void>(tl::unexpected(Error{"disk full"})),
         false,
         {"Could not save recovery data: disk full. Save your changes before closing."}},
        {"dirty with a flush that works", Tab::Dirty, true, Result<void>{}, true, {}},
        {"a loading tab with a recovered snapshot is dirty",
         Tab::RecoveredLoading,
         false,
         std::nullopt,
         false,
         {"Unsaved changes; save or close them first"}},
    };
    for (const bool by_button : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name + (by_button ? " (close button)" : " (action)"));
            // Declared before the window, so it is still catching lines while the window is torn
            // down.
            const ErrorLog errors;
            config::Config config;
            config.hot_exit = c.hot_exit;
            WorkspaceWindow w({.config = config});
            w.record->flush_answer = c.flush;
            w.fill(0, "A");
            if (c.tab == Tab::Dirty) {
                // A single inserted letter makes the tab differ from its file, which is all that
                // "dirty" takes here.
                w.pane(0).read(w.app).items()[0].item.as_editor()->update(
                    w.app, [](editor::Editor& e, auto& cx) { e.insert("x", cx); });
            } else if (c.tab == Tab::RecoveredLoading) {
                // The tab has no editor to ask, so its facts must carry the news: a recovered
                // snapshot alone has to count as unsaved work.
                pane::ItemFacts facts;
                facts.loading_path = "/tmp/loading.txt";
                facts.recovered = pane::RecoveredSnapshot{"key", "owner"};
                auto view = w.app.new_entity<test::TestView>([&](auto&) {
                    return test::TestView{"loading", w.window->focus_handle(), facts};
                });
                w.add(0, pane::ItemView::create(pane::Item::of(pane::ItemKind::Loading, view)));
            }
            // Lets the edit or the new tab settle before the close is asked for, so that the
            // decision is made on the final state.
            w.app.run_until_parked();
            if (by_button)
                w.app.test_platform().windows().front()->request_close();
            else
                w.window->dispatch_action(act::workspace::CloseWindow{});
            w.app.run_until_parked();
            EXPECT_EQ(w.app.windows().empty(), c.closes);
            // A closed window has no toasts left to compare.
            if (c.closes)
                continue;
            EXPECT_EQ(w.toast_texts(), c.toasts);
            // True for the case where a flush was possible, failed, and hot exit was on. Two lines
            // are expected: one from the closing itself and one from the error toast, whose text
            // is logged as well.
            if (c.flush && !*c.flush && c.hot_exit) {
                EXPECT_EQ(errors.lines(), (Strings{"Could not save recovery data before closing: disk full",
                                                   "Could not save recovery data: disk full. Save your changes "
                                                   "before closing."}));
            }
        }
    }
}

// ---- pane layout ----

TEST(Workspace, LayoutPresetsMoveTabsIntoTheKeptPanes)
{
    {
        // Before the preset the panes are "A B*", "C D*" and "E*"; activating the first tab below
        // turns the first into "A* B".
        SCOPED_TRACE("Columns1 from three panes");
        WorkspaceWindow w;
        w.fill(0, "AB");
        w.split_right(2);
        w.fill(1, "CD");
        w.fill(2, "E");
        // Makes A active, so the result shows that moved tabs go in behind the active tab and not
        // at the end: C, D and E land between A and B.
        w.pane(0).update(w.app, [](Pane& p, Pane::Cx& cx) { p.activate(0, pane::Focus::No, cx); });
        w.act(act::pane::LayoutColumns1{});
        // In order after the kept pane's active tab; the last one moved is active and focused.
        EXPECT_EQ(w.layout(), Strings{"A C D E* B"});
        EXPECT_EQ(w.state().panes().size(), 1u);
        EXPECT_EQ(w.active(), 0u);
        // Index 3 is E, the last tab moved in.
        EXPECT_TRUE(w.window->is_focused(w.pane(0).read(w.app).items()[3].item.focus_handle(w.app)));
    }
    {
        SCOPED_TRACE("Columns2 from one pane");
        WorkspaceWindow w;
        w.fill(0, "A");
        // Going from one pane to two adds an empty pane on the right and leaves the left one
        // active.
        w.act(act::pane::LayoutColumns2{});
        EXPECT_EQ(w.layout(), (Strings{"A*", ""}));
        EXPECT_EQ(w.active(), 0u);
        // The centre has no axis while it holds a single pane, so this is asserted before the axis
        // is used.
        ASSERT_NE(w.state().center().as_axis(), nullptr);
        EXPECT_EQ(w.state().center().as_axis()->axis, split::Axis::Horizontal);
    }
    {
        SCOPED_TRACE("Grid from five panes, with a zoom and a moved divider");
        WorkspaceWindow w;
        // Four splits make five panes, filled below with one tab each from A to E; the fifth stays
        // active.
        w.split_right(4);
        for (std::size_t i = 0; i < 5; ++i)
            w.fill(i, std::string(1, static_cast<char>('A' + i)));
        // Zooms a pane and, in the next step, makes the dividers uneven, so the preset has old
        // state to clear.
        w.act(act::pane::ZoomPane{});
        *w.state().center().as_axis()->flexes = {3, 1, 1, 1, 1};
        w.act(act::pane::LayoutGrid{});
        // A grid keeps four panes. The tab of the fifth moves into the fourth behind D and becomes
        // active there.
        EXPECT_EQ(w.layout(), (Strings{"A*", "B*", "C*", "D E*"}));
        const auto& grid = *w.state().center().as_axis();
        // Two rows of two panes: the outer axis is vertical and each row is an axis of its own,
        // with even shares again instead of the 3 to 1 set above.
        EXPECT_EQ(grid.axis, split::Axis::Vertical);
        ASSERT_EQ(grid.members.size(), 2u);
        EXPECT_EQ(grid.members[0].as_axis()->members.size(), 2u);
        EXPECT_EQ(grid.members[1].as_axis()->members.size(), 2u);
        EXPECT_EQ(*grid.members[0].as_axis()->flexes, (std::vector<float>{1, 1}));
        EXPECT_FALSE(w.state().zoomed());
        EXPECT_EQ(w.active(), 0u);  // the fifth pane, active before, is gone
    }
}

TEST(Workspace, PreviousPaneNeverNamesAPaneThatIsGone)
{
    WorkspaceWindow w;
    w.split_right(2);  // three panes, the third active
    // Goes from the third pane to the second, which makes the third the previous one.
    w.act(act::pane::ActivatePreviousPane{});
    ASSERT_EQ(w.active(), 1u);
    // A handle and not an index, so the pane can still be recognised when the layout changes.
    const auto third = w.pane(2);
    EXPECT_EQ(w.state().previous_pane(), third);

    // Dropped by a preset.
    w.act(act::pane::LayoutColumns2{});
    // The preset keeps the first two panes. The remembered third is gone, and a handle left behind
    // would send a later step to a pane outside the layout.
    EXPECT_EQ(w.state().previous_pane(), std::nullopt);

    // Removed.
    w.act(act::pane::ActivateNextPane{});
    // From the second of two panes the next one wraps to the first, so the second becomes the
    // previous pane.
    ASSERT_EQ(w.active(), 0u);
    const auto second = w.pane(1);
    ASSERT_EQ(w.state().previous_pane(), second);
    // Removes the remembered pane directly, without a preset and while another pane is active.
    w.with([&](Workspace& ws, WorkspaceCx& cx) { ws.remove_pane(second, cx); });
    EXPECT_EQ(w.state().previous_pane(), std::nullopt);
}

TEST(Workspace, ClosingAndRemovingPanes)
{
    WorkspaceWindow w;
    w.fill(0, "AB");
    w.split_right(1);
    w.fill(1, "C");
    // Leaves an unsaved edit in C, the tab of the active pane.
    w.pane(1).read(w.app).items()[0].item.as_editor()->update(w.app,
                                                              [](editor::Editor& e, auto& cx) { e.insert("x", cx); });
    // Refused as a whole: the toast appears and both panes keep their tabs.
    w.act(act::pane::ClosePane{});
    EXPECT_EQ(w.toast_texts(), Strings{"Pane has unsaved changes"});
    EXPECT_EQ(w.layout(), (Strings{"A B*", "C*"}));

    // Moves to the pane whose tabs are clean, which may be closed although the other one still
    // holds unsaved text.
    w.act(act::pane::ActivatePreviousPane{});
    w.act(act::pane::ClosePane{});  // the first pane goes; the other becomes active and focused
    EXPECT_EQ(w.layout(), Strings{"C*"});
    EXPECT_TRUE(w.window->is_focused(w.pane(0).read(w.app).items()[0].item.focus_handle(w.app)));

    // The only pane keeps itself and closes its tabs.
    WorkspaceWindow only;
    only.fill(0, "AB");
    only.act(act::pane::ClosePane{});
    EXPECT_EQ(only.layout(), Strings{""});
    // Both tabs are remembered as closed, so they can be reopened in the pane that stayed.
    EXPECT_EQ(only.pane(0).read(only.app).closed().size(), 2u);

    // A pane emptied by its last tab's close goes while others remain; the zoomed one unzooms.
    WorkspaceWindow zoomed;
    zoomed.split_right(1);
    zoomed.fill(1, "Z");
    zoomed.act(act::pane::ZoomPane{});
    // Z was the pane's one tab, so closing it removes the pane. The zoom has to end with it, or
    // the window would be zoomed on a pane that no longer exists.
    zoomed.act(act::pane::CloseTab{});
    EXPECT_EQ(zoomed.panes().size(), 1u);
    EXPECT_FALSE(zoomed.state().zoomed());
}

// Keys reach the active pane's active tab once the focused view has left, whichever way it left.
TEST(Workspace, TheFocusGoesToTheActiveTabWhenTheFocusedViewLeaves)
{
    // One way for the focused view to disappear, with the name shown when its row fails.
    struct Row {
        std::string_view way;
        std::function<void(WorkspaceWindow&)> leave;
    };
    // Turns a string of keystrokes into a row's action. The strokes are kept as a view, which is
    // fine for the literals used here because they outlive the table.
    const auto keys = [](std::string_view strokes) {
        return [strokes](WorkspaceWindow& w) {
            w.app.simulate_keystrokes(*w.window, strokes);
            w.app.run_until_parked();
        };
    };
    // Tab elements are named by their item's id, which is known only once the window is filled, so
    // it is looked up when the row runs.
    const auto right_tab = [](WorkspaceWindow& w) { return std::to_string(w.pane(1).read(w.app).items().at(0).id); };
    const Row rows[] = {
        {"its only tab closed by its close button",
         [&](WorkspaceWindow& w) {
             w.app.simulate_click(*w.window, "close-" + right_tab(w));
             w.app.run_until_parked();
         }},
        {"its only tab closed by its key", keys("secondary-w")},
        {"its pane closed by its keys", keys("secondary-k w")},
        {"its only tab dragged into the other pane",
         [&](WorkspaceWindow& w) {
             // Drops the tab on the strip of the first pane, which is named by that pane's entity
             // id.
             w.app.simulate_drag(*w.window, "tab-" + right_tab(w),
                                 "tabs-" + std::to_string(static_cast<std::uint64_t>(w.pane(0).id())));
             w.app.run_until_parked();
         }},
        {"the sidebar hidden while it has the focus",
         [&](WorkspaceWindow& w) {
             keys("alt-0")(w);
             // A failed assertion here leaves this lambda only; the checks in the row loop still
             // run.
             ASSERT_TRUE(w.window->is_focused(w.state().file_tree()->focus_handle(w.app)));
             keys("secondary-b")(w);
         }},
        {"a modal dismissed by escape", keys("alt-g escape")},
        {"a modal dismissed by choosing", keys("alt-g 1 enter")},
        {"a loading tab replaced by its editor",
         [](WorkspaceWindow& w) {
             // The file is really written, so loading can finish and the loading tab can be
             // replaced by an editor, the moment this row is about.
             const auto path = w.dir.write("c", "c\n");
             w.with([&](Workspace& ws, WorkspaceCx& cx) {
                 ws.deferred().opens.push_back(path);
                 cx.notify();
             });
             ASSERT_EQ(w.tabs(1), "b c*");
         }},
    };
    // The entry the recording integrations write when the file finder is toggled.
    const auto finder = "toggle " + std::to_string(static_cast<int>(Toggle::FileFinder));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.way);
        // A new window per row: "a" in the first pane, and "b" in the second, active and focused.
        WorkspaceWindow w({.root = "/project"});
        w.fill(0, "a");
        w.split_right(1);
        w.fill(1, "b");
        row.leave(w);
        const auto editor = w.state().active_editor(w.app);
        ASSERT_TRUE(editor);
        EXPECT_TRUE(w.window->is_focused(editor->read(w.app).focus_handle()));
        // The caret stands at the start of the text, so typing "z" into "text\n" has to give
        // "ztext\n". If the focus were lost, the letter would reach no editor and the text would
        // stay as it was.
        const auto before = editor->read(w.app).buffer().text().to_string();
        w.app.simulate_keystrokes(*w.window, "z");
        w.app.run_until_parked();
        EXPECT_EQ(editor->read(w.app).buffer().text().to_string(), "z" + before);
        // The second check is a shortcut handled beyond the editor: it must arrive once, neither
        // lost nor doubled.
        w.record->calls.clear();
        w.app.simulate_keystrokes(*w.window, "secondary-p");
        w.app.run_until_parked();
        EXPECT_EQ(w.record->count(finder), 1u);
    }
}

// Closing the only pane fills the list of closed tabs in tab order, and reopening takes from its
// end, so C comes back first.
TEST(Workspace, ClosedTabsComeBackLastFirst)
{
    WorkspaceWindow w;
    w.fill(0, "ABC");
    w.act(act::pane::ClosePane{});
    Strings closed;
    for (const auto& path : w.pane(0).read(w.app).closed())
        closed.push_back(path.filename().string());
    EXPECT_EQ(closed, (Strings{"A", "B", "C"})) << "a closed pane closes its tabs from the first to the last";

    // Puts the focus into the emptied pane before the action is sent.
    w.pane(0).update(w.app, [](Pane& p, Pane::Cx& cx) { p.focus_active(cx); });
    w.act(act::pane::ReopenClosedTab{});
    EXPECT_EQ(w.layout(), Strings{"C*"});
    // Reopening takes the entry out, which leaves A and B for the next times.
    EXPECT_EQ(w.pane(0).read(w.app).closed().size(), 2u);

    WorkspaceWindow empty;
    empty.fill(0, "A");
    // A copy of the log so far. With nothing closed, the action must leave both the tabs and this
    // list as they are.
    const auto calls = empty.record->without_restores();
    empty.act(act::pane::ReopenClosedTab{});
    EXPECT_EQ(empty.layout(), Strings{"A*"});
    EXPECT_EQ(empty.record->without_restores(), calls);
}

TEST(Workspace, NewFileIsAnEmptyPlainTextTabMadeActive)
{
    WorkspaceWindow w;
    w.fill(0, "AB");
    // Makes A active, so that the new tab's place is telling: index 1, right behind A, and not the
    // end behind B.
    w.act(act::pane::ActivateTab1{});
    w.act(act::workspace::NewFile{});
    const auto& pane = w.pane(0).read(w.app);
    ASSERT_EQ(pane.items().size(), 3u);
    EXPECT_EQ(pane.active(), 1u);
    const auto editor = *pane.items()[1].item.as_editor();
    EXPECT_TRUE(editor.read(w.app).buffer().text().empty());
    // Without a path the buffer belongs to no file yet, and the language has to be plain text as
    // there is no name to go by.
    EXPECT_FALSE(editor.read(w.app).buffer().path());
    EXPECT_EQ(editor.read(w.app).language(), syntax::LanguageId::PlainText);
    // The status bar has to move to the new editor together with the tab.
    EXPECT_EQ(w.state().status_bar().read(w.app).editor(), editor);
    EXPECT_TRUE(w.window->is_focused(pane.items()[1].item.focus_handle(w.app)));
}

TEST(Workspace, ActivationByOrderAndByDirection)
{
    WorkspaceWindow w;
    w.act(act::pane::ActivatePreviousPane{});  // one pane: nothing
    EXPECT_EQ(w.active(), 0u);
    // The new pane on the right is active, which the wrap from the last pane to the first relies
    // on.
    w.split_right(1);
    w.act(act::pane::ActivateNextPane{});
    EXPECT_EQ(w.active(), 0u);  // from the last to the first
    w.act(act::pane::ActivatePreviousPane{});
    EXPECT_EQ(w.active(), 1u);
    w.act(act::pane::ActivatePreviousPane{});
    EXPECT_EQ(w.active(), 0u);

    // Side by side, both drawn.
    w.act(act::pane::ActivatePaneUp{});
    // Nothing lies above two panes that stand side by side, so the active pane stays.
    EXPECT_EQ(w.active(), 0u);
    w.act(act::pane::ActivatePaneRight{});
    EXPECT_EQ(w.active(), 1u);
    w.act(act::pane::ActivatePaneRight{});
    // Directions do not wrap, unlike the next and previous steps above.
    EXPECT_EQ(w.active(), 1u);
    w.act(act::pane::ActivatePaneLeft{});
    EXPECT_EQ(w.active(), 0u);

    // A pane made by a split and not drawn yet: from it, the next pane in order.
    w.with([](Workspace& ws, WorkspaceCx& cx) {
        // Both calls happen in one update, so no frame is drawn in between and the new pane has no
        // position to search from. The step falls back to layout order: from the new pane at index
        // 1 to the right one at index 2.
        ws.split(ws.active_pane(), SplitDirection::Down, cx);
        ws.activate_pane_in_direction(SplitDirection::Up, cx);
    });
    EXPECT_EQ(w.active(), 2u);  // layout order: top-left, new bottom-left, right -> the right one

    // A pane that is not drawn is no candidate: while the first is zoomed, nothing lies to its right.
    w.act(act::pane::ActivateNextPane{});
    // From index 2, the last of three, the next pane wraps to the first.
    ASSERT_EQ(w.active(), 0u);
    w.act(act::pane::ZoomPane{});
    w.act(act::pane::ActivatePaneRight{});
    w.act(act::pane::ActivatePaneDown{});
    EXPECT_EQ(w.active(), 0u);
    w.act(act::pane::ZoomPane{});
    // With the zoom gone the lower pane is drawn again, so the same step now finds it.
    w.act(act::pane::ActivatePaneDown{});
    EXPECT_EQ(w.active(), 1u);
}

// Moving a tab makes a second pane when there is none and removes the pane it empties, so the test
// goes from one pane to two and back.
TEST(Workspace, MoveTabToNextPaneAndZoom)
{
    WorkspaceWindow w;
    w.act(act::pane::MoveTabToNextPane{});  // an empty pane: no split either
    EXPECT_EQ(w.panes().size(), 1u);

    w.fill(0, "AB");
    // One pane with two tabs: the active B moves into a new pane on the right, and focus and
    // activity go with it.
    w.act(act::pane::MoveTabToNextPane{});
    EXPECT_EQ(w.layout(), (Strings{"A*", "B*"}));
    EXPECT_EQ(w.active(), 1u);
    ASSERT_NE(w.state().center().as_axis(), nullptr);
    EXPECT_EQ(w.state().center().as_axis()->axis, split::Axis::Horizontal);
    EXPECT_TRUE(w.window->is_focused(w.pane(1).read(w.app).items()[0].item.focus_handle(w.app)));

    // From the last pane it wraps to the first; the emptied pane goes.
    w.act(act::pane::MoveTabToNextPane{});
    EXPECT_EQ(w.layout(), Strings{"A B*"});
    EXPECT_EQ(w.active(), 0u);

    w.split_right(1);
    w.act(act::pane::ZoomPane{});
    EXPECT_EQ(w.state().zoomed(), w.pane(1));
    // The other pane stays in the layout but is not drawn while the zoom lasts.
    EXPECT_FALSE(w.window->shows_view(w.pane(0).id()));
    w.act(act::pane::ZoomPane{});
    EXPECT_FALSE(w.state().zoomed());
    EXPECT_TRUE(w.window->shows_view(w.pane(0).id()));
}

// ---- title bar, zoom, theme, sidebar ----

TEST(Workspace, TitleBarNamesTheRootAndTheActiveEditor)
{
    WorkspaceWindow none;
    EXPECT_EQ(none.state().root_name(), "No Folder");
    // The root directory has no last component to show, so its path is the name.
    WorkspaceWindow top({.root = "/"});
    EXPECT_EQ(top.state().root_name(), "/");
    WorkspaceWindow named({.root = "/home/someone/project"});
    EXPECT_EQ(named.state().root_name(), "project");
    // The platform draws the decorations: no room is kept at the left for window buttons.
    EXPECT_LT(named.window->element_bounds("root-name")->origin.x, 16);
    auto& platform_window = *named.app.test_platform().windows().front();
    named.app.simulate_click(*named.window, "title-bar", {}, 2);
    EXPECT_TRUE(platform_window.maximized());
    // Separates the next click in time from the double click before it.
    named.app.advance_clock(1s);
    named.app.simulate_click(*named.window, "title-bar");
    EXPECT_TRUE(platform_window.maximized());  // a single click does nothing

    EXPECT_EQ(named.state().active_editor_title(named.app), "");
    named.fill(0, "A");
    EXPECT_EQ(named.state().active_editor_title(named.app), "A");
    // The handle is copied out of the pane, so the edit below does not depend on a reference into
    // its list of tabs.
    const auto editor = *named.pane(0).read(named.app).items()[0].item.as_editor();
    editor.update(named.app, [](editor::Editor& e, auto& cx) { e.insert("x", cx); });
    named.app.run_until_parked();
    EXPECT_EQ(named.state().active_editor_title(named.app), "A \u2022");
}

// What desktops list the window by: the active file, the project, the program.
TEST(Workspace, WindowTitleNamesTheActiveFileAndTheProject)
{
    // A row gives a root, a file or neither, and may ask for a diff tab, which adds no name to the
    // title.
    const struct {
        std::optional<std::filesystem::path> root;
        std::optional<std::string> file;  // an editor tab over a file of that name
        bool diff = false;                // a diff view tab instead
        std::string_view title;
    } cases[] = {
        {std::nullopt, std::nullopt, false, "Orv"},
        {"/home/someone/orv", std::nullopt, false, "orv \u2014 Orv"},
        {std::nullopt, "rope.cpp", false, "rope.cpp \u2014 Orv"},
        {"/home/someone/orv", "rope.cpp", false, "rope.cpp \u2014 orv \u2014 Orv"},
        {"/", "rope.cpp", false, "rope.cpp \u2014 / \u2014 Orv"},
        {"/home/someone/orv", std::nullopt, true, "orv \u2014 Orv"},
        // Names that are not UTF-8 show with replacement characters.
        {"/home/someone/or\xffv", "ro\xfepe.cpp", false, "ro\ufffdpe.cpp \u2014 or\ufffdv \u2014 Orv"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.title));
        WorkspaceWindow w({.root = c.root});
        // The tab is opened over a real file of that name, so the row with invalid bytes needs a
        // file system that accepts them.
        if (c.file)
            w.add(0, w.editor_tab(*c.file));
        if (c.diff)
            w.add(0, w.diff_tab(false));
        // Read from the platform window, where the desktop gets it, and not from the workspace's
        // own state.
        EXPECT_EQ(w.app.test_platform().windows().front()->title(), c.title);
    }
}

TEST(Workspace, WindowTitleFollowsTheActiveTabItsNameAndItsUnsavedChanges)
{
    WorkspaceWindow w({.root = "/home/someone/orv"});
    // Asks the platform window anew each time, so no check sees an earlier title.
    const auto title = [&] { return w.app.test_platform().windows().front()->title(); };
    w.fill(0, "AB");
    EXPECT_EQ(title(), "B \u2014 orv \u2014 Orv");
    w.pane(0).update(w.app, [](Pane& p, Pane::Cx& cx) { p.activate(0, pane::Focus::Yes, cx); });
    w.app.run_until_parked();
    EXPECT_EQ(title(), "A \u2014 orv \u2014 Orv");
    const auto editor = *w.pane(0).read(w.app).items()[0].item.as_editor();
    editor.update(w.app, [](editor::Editor& e, auto& cx) { e.insert("x", cx); });
    w.app.run_until_parked();
    EXPECT_EQ(title(), "A \u2022 \u2014 orv \u2014 Orv");  // as the title bar marks it
    editor.update(w.app, [](editor::Editor& e, auto& cx) {
        // The override replaces the file name but not the mark for unsaved changes, which has to
        // stay behind it.
        e.set_title_override("A (trashed)");
        cx.notify();
    });
    w.app.run_until_parked();
    EXPECT_EQ(title(), "A (trashed) \u2022 \u2014 orv \u2014 Orv");
    // B has no changes, so the mark has to go together with the name.
    w.act(act::pane::NextTab{});
    EXPECT_EQ(title(), "B \u2014 orv \u2014 Orv");
}

TEST(Workspace, ZoomClampsAndShowsTheEditorSize)
{
    WorkspaceWindow w;
    // Thirteen steps in are one more than the range allows, so the zoom stops at 12.
    for (int i = 0; i < 13; ++i)
        w.act(act::app::ZoomIn{});
    EXPECT_EQ(w.app.global<settings::Settings>().zoom(), 12);
    EXPECT_EQ(w.toast_texts().back(), "Editor font 44px");
    w.act(act::app::ZoomReset{});
    EXPECT_EQ(w.toast_texts().back(), "Editor font 14px");

    config::Config small;
    // Smaller than the smallest size the editor shows: zooming out from 4 reports 5 px.
    small.font_size = 4;
    WorkspaceWindow tiny({.config = small});
    const auto generation = tiny.app.global<settings::Settings>().generation();
    tiny.act(act::app::ZoomOut{});
    EXPECT_EQ(tiny.toast_texts(), Strings{"Editor font 5px"});
    // The generation must grow, so that whoever compares it sees that the settings have changed.
    EXPECT_GT(tiny.app.global<settings::Settings>().generation(), generation);
    // With the step above this makes nine steps out, while the zoom stops at -6.
    for (int i = 0; i < 8; ++i)
        tiny.act(act::app::ZoomOut{});
    EXPECT_EQ(tiny.app.global<settings::Settings>().zoom(), -6);
}

TEST(Workspace, ThemeToggleTwice)
{
    WorkspaceWindow w;
    // The two toggles below go to light and back to dark, which holds only from a dark start.
    ASSERT_EQ(w.app.global<settings::Settings>().theme()->appearance, theme::Appearance::Dark);
    w.act(act::app::ToggleTheme{});
    EXPECT_EQ(w.app.global<settings::Settings>().theme()->name, theme::one_light().name);
    w.act(act::app::ToggleTheme{});
    EXPECT_EQ(w.app.global<settings::Settings>().theme()->name, theme::one_dark().name);
}

TEST(Workspace, SidebarGivesWayToADiffViewsFileList)
{
    WorkspaceWindow w;
    EXPECT_TRUE(w.window->element_bounds("sidebar"));
    // A diff tab with its file list open takes the sidebar's place, though the sidebar has not
    // been switched off.
    w.add(0, w.diff_tab(true));
    EXPECT_FALSE(w.state().repository_sidebar_visible(w.app));
    EXPECT_FALSE(w.window->element_bounds("sidebar"));

    w.act(act::workspace::ToggleSidebar{});  // the file list gives way
    // Read through the concrete type, because the test needs the list's state in the entity and
    // not just the tab's interface.
    const auto& diff = static_cast<const test::TestDiffTab&>(*as_diff_tab(w.pane(0).read(w.app).items()[0].item));
    EXPECT_FALSE(diff.view.read(w.app).file_list);
    EXPECT_TRUE(w.window->element_bounds("sidebar"));
    w.act(act::workspace::ToggleSidebar{});  // hides the sidebar; the list stays hidden
    EXPECT_FALSE(w.state().sidebar_visible());
    EXPECT_FALSE(diff.view.read(w.app).file_list);
    EXPECT_FALSE(w.window->element_bounds("sidebar"));

    // Focusing the sidebar shows it and moves the focus into the tree; a list already hidden
    // is left alone, so the view does not announce a layout change that did not happen.
    int diff_notified = 0;
    // The test view notifies on each request to hide its list, so a count of 0 shows that no such
    // request was made.
    auto watch = w.app.observe(diff.view, [&](fw::App&) { ++diff_notified; });
    w.act(act::workspace::FocusSidebar{});
    EXPECT_EQ(diff_notified, 0);
    EXPECT_TRUE(w.state().sidebar_visible());
    EXPECT_TRUE(w.window->is_focused(w.state().file_tree()->focus_handle(w.app)));
    // The active tab is a diff here, so the focus goes to its view, not to a text editor.
    w.act(act::workspace::FocusEditor{});
    EXPECT_TRUE(w.window->is_focused(diff.focus_handle(w.app)));
}

TEST(Workspace, SidebarDragClampsItsWidth)
{
    WorkspaceWindow w;
    const auto handle = *w.window->element_bounds("sidebar-resize");
    EXPECT_EQ(handle.size.width, 6);
    // 240 - 1 - 3 is 236; with its width of 6 the handle reaches from 236 to 242, across the
    // sidebar's edge at 240.
    EXPECT_EQ(handle.origin.x, 240 - 1 - 3);  // from the inside of the sidebar's border
    // The first drag ends left of the smallest width, 140, the second beyond the largest, 600, and
    // the third at an allowed width that is taken as it is.
    for (const auto& [to, width] : {std::pair{50.f, 140.f}, std::pair{900.f, 600.f}, std::pair{300.f, 300.f}}) {
        // Looked up in each round, because the handle stays where the drag before it left the
        // edge.
        const auto from = *w.window->element_bounds("sidebar-resize");
        const fw::Point start{from.origin.x + 1, from.origin.y + 100};
        w.app.simulate_mouse_move(*w.window, start);
        w.app.simulate_input(*w.window, fw::MouseDownEvent{start, fw::MouseButton::Left, {}, 1});
        // Two moves with the button held, the first halfway and the second to the target, so the
        // drag passes through a point on its way as a hand's would.
        w.app.simulate_mouse_move(*w.window, {(start.x + to) / 2, start.y}, fw::MouseButton::Left);
        w.app.simulate_mouse_move(*w.window, {to, start.y}, fw::MouseButton::Left);
        w.app.simulate_input(*w.window, fw::MouseUpEvent{{to, start.y}, fw::MouseButton::Left, {}, 1});
        w.app.run_until_parked();
        EXPECT_EQ(w.state().sidebar_width(), width) << to;
        // The width drawn has to agree with the width stored.
        EXPECT_EQ(w.window->element_bounds("sidebar")->size.width, width);
    }
}

// The handle straddles the sidebar's edge: a press on any part of it, over the sidebar or over
// the panes, starts a resize.
TEST(Workspace, EveryPartOfTheSidebarHandleTakesAPress)
{
    // Offsets into a handle of 6 px that starts at 236: 0 and 2 lie over the sidebar, 4 is its
    // edge at 240, and 5.5 is over the panes, just inside the handle's end.
    for (const float into : {0.f, 2.f, 4.f, 5.5f}) {
        WorkspaceWindow w;
        const auto handle = *w.window->element_bounds("sidebar-resize");
        // Makes sure that the handle does reach into both areas; otherwise the offsets would not
        // test what they are meant to.
        ASSERT_LT(handle.left(), w.window->element_bounds("sidebar")->right());
        ASSERT_GT(handle.right(), w.window->element_bounds("pane-area")->left());
        const fw::Point start{handle.left() + into, handle.top() + 100};
        const fw::Point to{300, start.y};
        w.app.simulate_mouse_move(*w.window, start);
        w.app.simulate_input(*w.window, fw::MouseDownEvent{start, fw::MouseButton::Left, {}, 1});
        w.app.simulate_mouse_move(*w.window, {start.x + 20, start.y}, fw::MouseButton::Left);
        w.app.simulate_mouse_move(*w.window, to, fw::MouseButton::Left);
        w.app.simulate_input(*w.window, fw::MouseUpEvent{to, fw::MouseButton::Left, {}, 1});
        w.app.run_until_parked();
        // The width follows the pointer's position, not the distance moved, so it is 300 for each
        // starting offset.
        EXPECT_EQ(w.state().sidebar_width(), 300) << into << " px into the handle";
    }
}

TEST(Workspace, DividerDragResizesPanes)
{
    // With the sidebar at 240 this leaves 1000 px for the two panes, so the drag has room to
    // shrink one of them.
    WorkspaceWindow w({.size = {1240, 600}});
    w.split_right(1);
    const auto before = *w.pane(0).read(w.app).bounds();
    // The divider is named by its axis id times 64, so an id of 2 gives "divider-128". Dropping it
    // on the root's name in the title bar pulls it far left of the smallest pane width.
    w.app.simulate_drag(*w.window, "divider-" + std::to_string(w.state().center().as_axis()->id * 64), "root-name");
    w.app.run_until_parked();
    const auto after = *w.pane(0).read(w.app).bounds();
    EXPECT_LT(after.size.width, before.size.width);
    // The pane stops at the minimum member size. Its measured width may be up to 2 px less,
    // because the bounds lie within the border.
    EXPECT_LE(after.size.width, split::min_member_size);
    EXPECT_GE(after.size.width, split::min_member_size - 2);  // inside the member's border
}

TEST(Workspace, StatusBarFollowsTheActiveEditor)
{
    WorkspaceWindow w;
    w.fill(0, "A");
    const auto editor = *w.pane(0).read(w.app).items()[0].item.as_editor();
    const auto& bar = w.state().status_bar();
    EXPECT_EQ(bar.read(w.app).editor(), editor);
    // A diff tab has no text editor, so the bar has to let go of the earlier one and not keep
    // showing its state.
    w.add(0, w.diff_tab(false));
    EXPECT_EQ(bar.read(w.app).editor(), std::nullopt);
    w.pane(0).update(w.app, [](Pane& p, Pane::Cx& cx) { p.activate(0, pane::Focus::Yes, cx); });
    w.app.run_until_parked();
    EXPECT_EQ(bar.read(w.app).editor(), editor);
    int notified = 0;
    auto watch = w.app.observe(bar, [&](fw::App&) { ++notified; });
    w.app.simulate_typing(*w.window, "y");
    // At least one notification: typing may change several things the bar follows, and the exact
    // number is not fixed.
    EXPECT_GE(notified, 1);
}

// ---- modal and toasts ----

TEST(Workspace, ToastsExpireByAge)
{
    // Declared before the window so that it catches the error toast; the two plain toasts must not
    // be logged.
    const ErrorLog errors;
    WorkspaceWindow w;
    w.with([](Workspace& ws, WorkspaceCx& cx) { ws.toast("first", false, cx); });
    w.app.advance_clock(1s);
    // Both are shown at 1 s, so they are due at 5 s, a second after "first".
    w.with([](Workspace& ws, WorkspaceCx& cx) {
        ws.toast("second", true, cx);
        ws.toast("third", false, cx);
    });
    EXPECT_EQ(w.toast_texts(), (Strings{"first", "second", "third"}));
    w.app.advance_clock(2900ms);  // 3.9 s after the first, which waits for its task at 4 s
    w.app.run_until_parked();
    EXPECT_EQ(w.toast_texts(), (Strings{"first", "second", "third"}));
    // Reaches 4.0 s, where the task of "first" runs. The others are 3 s old then and stay.
    w.app.advance_clock(100ms);
    w.app.run_until_parked();
    EXPECT_EQ(w.toast_texts(), (Strings{"second", "third"}));
    w.app.advance_clock(1s);
    w.app.run_until_parked();
    EXPECT_TRUE(w.toast_texts().empty());
    EXPECT_EQ(errors.lines(), Strings{"second"});
}

TEST(Workspace, AToastShownJustBeforeAnothersExpiryGoesWithIt)
{
    WorkspaceWindow w;
    w.with([](Workspace& ws, WorkspaceCx& cx) { ws.toast("early", false, cx); });
    w.app.advance_clock(50ms);  // 3.95 s before the first one's task runs
    w.with([](Workspace& ws, WorkspaceCx& cx) { ws.toast("late", false, cx); });
    // At 4.0 s the later toast is 3.95 s old. It goes with the first one's task instead of staying
    // for its last 50 ms.
    w.app.advance_clock(3950ms);
    w.app.run_until_parked();
    EXPECT_TRUE(w.toast_texts().empty());
}

TEST(Workspace, EachToastExpiresAtItsTimeWhateverTheTimerDoes)
{
    // Coarse platform timers fire up to 5 % early; late ones only delay the expiry.
    for (const double lead : {0.05, 0.0, -0.05}) {
        SCOPED_TRACE(lead);
        WorkspaceWindow w;
        w.app.test_dispatcher().set_timer_lead(lead);
        // How far a late timer runs over: 4 s times 0.05 is 200 ms for a lead of -0.05, and zero
        // for the other two leads.
        const auto late = std::chrono::duration_cast<fw::Clock::duration>(4s * std::max(0.0, -lead));
        w.with([](Workspace& ws, WorkspaceCx& cx) { ws.toast("first", false, cx); });
        w.app.advance_clock(1s);
        w.with([](Workspace& ws, WorkspaceCx& cx) { ws.toast("second", false, cx); });
        // Stands at 3.85 s. A timer 5 % early has fired at 3.8 s by now, and the first toast must
        // have survived it.
        w.app.advance_clock(2850ms);
        EXPECT_EQ(w.toast_texts(), (Strings{"first", "second"}));
        // Reaches 4.0 s, or 4.2 s with the late timer: the first toast is gone, and the second,
        // shown at 1 s, is still too young.
        w.app.advance_clock(150ms + late);
        EXPECT_EQ(w.toast_texts(), Strings{"second"});
        w.app.advance_clock(1s);
        EXPECT_TRUE(w.toast_texts().empty());
    }
}

TEST(Workspace, OnlyADoubleClickOnTheTitleBarAsksThePlatform)
{
    WorkspaceWindow w;
    // The test app opens its windows on the test platform, which is what makes the cast hold.
    const auto& platform = static_cast<const fw::platform::TestPlatformWindow&>(w.window->platform_window());
    const auto at = w.window->element_bounds("title-bar")->centre();
    // Sends the press and the release with the click count given, so a third click can be tested
    // without depending on timing.
    const auto click = [&](int count) {
        w.app.simulate_mouse_move(*w.window, at);
        w.app.simulate_input(*w.window, fw::MouseDownEvent{at, fw::MouseButton::Left, {}, count});
        w.app.simulate_input(*w.window, fw::MouseUpEvent{at, fw::MouseButton::Left, {}, count});
        w.app.run_until_parked();
    };
    click(1);
    EXPECT_FALSE(platform.maximized());
    click(2);
    EXPECT_TRUE(platform.maximized());
    // If the third click asked again, it would undo the maximising that the second one did.
    click(3);
    EXPECT_TRUE(platform.maximized());
}

TEST(Workspace, ToastsStackUpwardsFromTheBottomRight)
{
    WorkspaceWindow w;
    w.with([](Workspace& ws, WorkspaceCx& cx) {
        ws.toast("one error", true, cx);
        // A single word of 400 letters offers no place to break at a space, so it tests the width
        // limit on its hardest text.
        ws.toast(std::string(400, 'x'), true, cx);
        ws.toast("info", false, cx);
    });
    const auto first = *w.window->element_bounds("toast-0");
    const auto second = *w.window->element_bounds("toast-1");
    const auto last = *w.window->element_bounds("toast-2");
    EXPECT_LT(first.origin.y, second.origin.y);
    EXPECT_LT(second.origin.y, last.origin.y);
    // The newest toast lies lowest: its lower edge is 38 px above the bottom of the 600 px window
    // and its right edge 12 px from the side.
    EXPECT_EQ(last.origin.y + last.size.height, 600 - 38);
    EXPECT_EQ(last.origin.x + last.size.width, 1000 - 12);
    EXPECT_LE(second.size.width, 480);
}

// The baselines of the text painted on the card with that bounds: the glyph runs after its quad.
std::vector<float> baselines_on_card(const fw::Window& window, fw::Bounds card)
{
    std::vector<float> baselines;
    // Kept across layers, since text counts as the card's until another quad is met.
    bool on_card = false;
    for (const auto& layer : window.scene().layers()) {
        for (const auto& item : layer) {
            if (const auto* quad = std::get_if<fw::QuadPrimitive>(&item.primitive)) {
                // Each quad decides anew, so text on any other background is left out. The bounds
                // must match exactly, which is why callers pass the ones the window reports.
                on_card = quad->bounds == card;
            } else if (const auto* run = std::get_if<fw::GlyphRunPrimitive>(&item.primitive); run && on_card) {
                // A line may be painted in several runs with the same baseline; it is entered
                // once, so the number of entries is the number of lines.
                if (baselines.empty() || baselines.back() != run->origin.y)
                    baselines.push_back(run->origin.y);
            }
        }
    }
    return baselines;
}

TEST(Workspace, AToastCardIsAsTallAsItsWrappedText)
{
    // A count of 1 gives "Could not save"; each further one adds " the file". In a card 1, 10 and
    // 17 make one, two and three lines.
    const auto words = [](int count) {
        std::string text = "Could not save";
        for (int i = 1; i < count; ++i)
            text += " the file";
        return text;
    };
    WorkspaceWindow w;
    w.with([&](Workspace& ws, WorkspaceCx& cx) {
        ws.toast(words(1), true, cx);
        ws.toast(words(10), true, cx);
        ws.toast(words(17), false, cx);
    });
    const auto one = *w.window->element_bounds("toast-0");
    // The card with one line is the measure for the others: its height and the space below its
    // text.
    const auto one_line = baselines_on_card(*w.window, one);
    ASSERT_EQ(one_line.size(), 1u);
    for (std::size_t lines : {2u, 3u}) {
        SCOPED_TRACE(lines);
        // The second toast has two lines and the third has three, so the index is one less than
        // the number of lines.
        const auto card = *w.window->element_bounds("toast-" + std::to_string(lines - 1));
        const auto baselines = baselines_on_card(*w.window, card);
        ASSERT_EQ(baselines.size(), lines);
        // Measured from the painted text, so the test does not depend on a font's metrics.
        const float line_height = baselines[1] - baselines[0];
        // A card grows by one line height for each extra line: three lines are the short card plus
        // two line heights.
        EXPECT_FLOAT_EQ(card.size.height, one.size.height + static_cast<float>(lines - 1) * line_height);
        // The space below the last line equals that of the short card, so a tall card neither cuts
        // its text nor leaves a gap.
        EXPECT_FLOAT_EQ(card.bottom() - baselines.back(), one.bottom() - one_line.back());
    }
}

TEST(Workspace, OneModalAtATime)
{
    WorkspaceWindow w;
    w.fill(0, "A");
    // Makes a modal with a focus handle of its own, so the test can tell which of the two has the
    // focus.
    const auto make = [&](std::string name) {
        auto focus = w.window->focus_handle();
        return w.app.new_entity<test::TestModal>([&](auto&) { return test::TestModal{std::move(name), focus}; });
    };
    const auto first = make("a");
    const auto second = make("b");
    w.with([&](Workspace& ws, WorkspaceCx& cx) { ws.show_modal(modal_of(first), *w.window, cx); });
    EXPECT_TRUE(w.window->is_focused(first.read(w.app).query));
    // Shown while the first is still open: the window replaces it and moves the focus to the new
    // query.
    w.with([&](Workspace& ws, WorkspaceCx& cx) { ws.show_modal(modal_of(second), *w.window, cx); });
    EXPECT_TRUE(w.window->is_focused(second.read(w.app).query));

    // The replaced modal's dismissal no longer reaches the window.
    first.update(w.app, [](test::TestModal& m, auto& cx) { m.dismiss(cx); });
    w.app.run_until_parked();
    ASSERT_TRUE(w.state().modal());
    // Still the second modal. Had the first one's event got through, it would have closed a modal
    // it does not belong to.
    EXPECT_EQ(w.state().modal()->entity_id(), second.id());

    // A click inside does nothing; one on the backdrop dismisses and focuses the editor at once.
    w.app.simulate_click(*w.window, "picker-b");
    w.app.run_until_parked();
    EXPECT_TRUE(w.state().modal());
    w.app.simulate_click(*w.window, "modal-backdrop");
    w.app.run_until_parked();
    EXPECT_FALSE(w.state().modal());
    const auto editor_focus = w.pane(0).read(w.app).items()[0].item.focus_handle(w.app);
    EXPECT_TRUE(w.window->is_focused(editor_focus));

    // Its own dismissal: the active tab is focused at the next frame.
    w.with([&](Workspace& ws, WorkspaceCx& cx) { ws.show_modal(modal_of(second), *w.window, cx); });
    // The same modal is shown again after its dismissal by the backdrop, so the window has to
    // listen to it afresh.
    second.update(w.app, [](test::TestModal& m, auto& cx) { m.dismiss(cx); });
    w.app.run_until_parked();
    EXPECT_FALSE(w.state().modal());
    EXPECT_TRUE(w.window->is_focused(editor_focus));
}

TEST(Workspace, ThePickerIsAModal)
{
    WorkspaceWindow w;
    w.fill(0, "A");
    // Created inside the update, where a workspace context is at hand, and kept here so the test
    // can reach it afterwards.
    std::optional<fw::Entity<picker::Picker>> shown;
    w.with([&](Workspace& ws, WorkspaceCx& cx) {
        shown = cx.new_entity<picker::Picker>([&](picker::Picker::Cx& picker_cx) {
            return picker::Picker::create("Go to file", {}, {}, *w.window, picker_cx);
        });
        ws.show_modal(modal_of(*shown), *w.window, cx);
    });
    // The real picker, unlike the test modal, brings its own query field, which has to receive the
    // focus in the same way.
    EXPECT_TRUE(w.window->is_focused(shown->read(w.app).query_focus_handle(w.app)));
    EXPECT_TRUE(w.window->element_bounds("modal-backdrop"));
    shown->update(w.app, [](picker::Picker& p, picker::Picker::Cx& cx) { p.dismiss(cx); });
    w.app.run_until_parked();
    EXPECT_FALSE(w.state().modal());
    EXPECT_TRUE(w.window->is_focused(w.pane(0).read(w.app).items()[0].item.focus_handle(w.app)));
}

// ---- the deferred pass ----

TEST(Workspace, DeferredRequestsRunOnceInOrder)
{
    auto record = std::make_shared<Record>();
    // Set before the window opens: the request below needs a repository to be opened in.
    record->repository = "/repo";
    WorkspaceWindow w({.root = "/repo"}, record);
    w.fill(0, "E");
    record->calls.clear();
    // All requests are recorded in one update, so a single pass has to work through them and the
    // order seen is the order of the pass.
    w.with([](Workspace& ws, WorkspaceCx& cx) {
        auto& d = ws.deferred();
        d.opens = {"/repo/one", "/repo/two"};
        d.split_opens = {"/repo/three"};
        d.picker = PendingPicker::GoToLine;
        d.reload_config = true;
        d.request = forge::Request{std::nullopt, "host", "owner/name", 7, forge::Kind::GitHub};
        d.git_status = true;
        d.open_at = PendingOpenAt{"/repo/four", 3, std::nullopt};
        d.open_range = PendingOpenRange{"/repo/five", 2, 9};
        d.focus = true;
        cx.notify();
    });
    // The opens and the line picker leave no entry here; their effect is checked through the
    // layout and the cleared requests.
    EXPECT_EQ(record->without_restores(), (Strings{"reload_config", "diff_view /repo 7 trusted",
                                                   "toggle " + std::to_string(static_cast<int>(Toggle::GitStatus))}));
    const auto first = [&](std::string_view call) {
        return std::find(record->calls.begin(), record->calls.end(), call);
    };
    EXPECT_LT(first("restore_pending"), first("reload_config"));
    // The opens land as tabs in the order of the pass, the located ones with their targets.
    EXPECT_EQ(w.layout(), (Strings{"E one two*", "three Review four five*"}));
    // In the second pane, tabs 2 and 3 are "four" and "five". They are loading tabs, which hold
    // the target for the time when the text is there.
    const auto target_of = [&](std::size_t index) {
        return loading_of(w.pane(1).read(w.app).items()[index].item)->read(w.app).target();
    };
    EXPECT_EQ(target_of(2), OpenTarget(target::Line{3, std::nullopt}));
    EXPECT_EQ(target_of(3), OpenTarget(target::Range{2, 9}));
    // Each request has to be cleared once it has run, or the next frame would carry it out again.
    const auto& d = w.state().deferred();
    EXPECT_TRUE(d.opens.empty() && d.split_opens.empty() && !d.open_at && !d.open_range && !d.request);
    EXPECT_TRUE(d.picker == PendingPicker::None && !d.reload_config && !d.git_status && !d.focus);

    // A second link to the same request finds the open tab, in whichever pane.
    w.act(act::pane::ActivatePreviousPane{});
    record->calls.clear();
    w.with([](Workspace& ws, WorkspaceCx& cx) {
        // The remote differs from the first link's, but host, repository and number are the same,
        // so it counts as the same request.
        ws.deferred().request = forge::Request{"other remote", "host", "owner/name", 7, forge::Kind::GitHub};
        cx.notify();
    });
    EXPECT_EQ(record->count("diff_view /repo 7 trusted"), 0u);
    EXPECT_EQ(w.active(), 1u);

    // Nothing recorded: the pass costs one recovery call and nothing else.
    record->calls.clear();
    w.with([](Workspace&, WorkspaceCx& cx) { cx.notify(); });
    EXPECT_EQ(record->calls, Strings{"restore_pending"});

    // Withdrawn trust: the prompt and no view.
    w.with([](Workspace& ws, WorkspaceCx& cx) {
        // Keeps the root but withdraws the trust, with no folder left in the scope.
        ws.set_project_root_with_trust_scope("/repo", true, std::nullopt, false, cx);
        ws.deferred().request = forge::Request{std::nullopt, "host", "owner/name", 8, forge::Kind::GitHub};
        cx.notify();
    });
    EXPECT_EQ(record->count("prompt_for_git_trust 8"), 1u);
    // No view in either form: an untrusted repository is not opened with lesser rights, the user
    // is asked first.
    EXPECT_EQ(record->count("diff_view /repo 8 trusted") + record->count("diff_view /repo 8 untrusted"), 0u);

    // No repository: the link is dropped.
    record->repository.reset();
    record->calls.clear();
    w.with([](Workspace& ws, WorkspaceCx& cx) {
        ws.deferred().request = forge::Request{std::nullopt, "host", "owner/name", 9, forge::Kind::GitHub};
        cx.notify();
    });
    // Not even the trust prompt appears, although the trust is still withdrawn from the step
    // before.
    EXPECT_EQ(record->without_restores(), Strings{});
}

TEST(Workspace, LanguageButtonWithAModalOpenClosesIt)
{
    WorkspaceWindow w;
    w.fill(0, "A");
    auto focus = w.window->focus_handle();
    const auto modal = w.app.new_entity<test::TestModal>([&](auto&) { return test::TestModal{"goto", focus}; });
    w.with([&](Workspace& ws, WorkspaceCx& cx) { ws.show_modal(modal_of(modal), *w.window, cx); });
    w.record->calls.clear();
    w.with([](Workspace& ws, WorkspaceCx& cx) {
        ws.deferred().picker = PendingPicker::LanguagePicker;
        cx.notify();
    });
    // The first request closes the open modal and does no more, so the language button works as a
    // toggle. The second, with nothing open, brings up the picker.
    EXPECT_FALSE(w.state().modal());
    w.with([](Workspace& ws, WorkspaceCx& cx) {
        ws.deferred().picker = PendingPicker::LanguagePicker;
        cx.notify();
    });
    // Gives null for a modal of another type, which the assertion below reports before the pointer
    // is used.
    const auto* shown = dynamic_cast<const EntityModal<picker::Picker>*>(w.state().modal().get());
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->view().read(w.app).items().size(), 23u);
}

TEST(Workspace, MarkdownDefaultWaitsForItsEditorToBeFocused)
{
    auto record = std::make_shared<Record>();
    WorkspaceWindow w({}, record);
    w.fill(0, "AB");  // B active and focused
    // A is behind B and has not had the focus, so its mode must wait while that of B is applied.
    const auto a = *w.pane(0).read(w.app).items()[0].item.as_editor();
    const auto b = *w.pane(0).read(w.app).items()[1].item.as_editor();
    w.with([&](Workspace& ws, WorkspaceCx& cx) {
        // The modes are kept by the editor's id, so they hold for an editor wherever its tab
        // moves.
        ws.deferred().preview_modes[a.id()] = "split";
        ws.deferred().preview_modes[b.id()] = "reading";
        cx.notify();
    });
    EXPECT_EQ(record->count("enter_reading_view"), 1u);
    EXPECT_EQ(record->count("open_preview_for"), 0u);
    // A is closed before it is ever focused: nothing opens later.
    EXPECT_EQ(w.state().deferred().preview_modes.size(), 1u);
    // Closes A at index 0. Its waiting entry has to be removed with it, which the empty map shows.
    w.pane(0).update(w.app, [](Pane& p, Pane::Cx& cx) { p.close_item(0, cx); });
    w.app.run_until_parked();
    EXPECT_TRUE(w.state().deferred().preview_modes.empty());
    EXPECT_EQ(record->count("open_preview_for"), 0u);
}

TEST(Workspace, FileTreeRequestsOpenAtTheNextFrame)
{
    WorkspaceWindow w;
    w.record->calls.clear();
    const auto& tree = static_cast<const test::TestSidebarTree&>(*w.state().file_tree());
    // Emitted in one update, so all three are waiting when the next frame comes: two open as tabs
    // in the active pane and the third in a new split.
    tree.view.update(w.app, [](test::TestTree&, fw::Context<test::TestTree>& cx) {
        cx.emit(FileTreeEvent{tree_event::Open{"/x/first"}});
        cx.emit(FileTreeEvent{tree_event::Open{"/x/second"}});
        cx.emit(FileTreeEvent{tree_event::OpenInSplit{"/x/third"}});
    });
    w.app.run_until_parked();
    EXPECT_EQ(w.layout(), (Strings{"first second*", "third*"}));
    EXPECT_EQ(w.active(), 1u);
}

TEST(Workspace, AnEntryTheTreeCannotOpenIsToldAsAFileIs)
{
    WorkspaceWindow w;
    const auto& tree = static_cast<const test::TestSidebarTree&>(*w.state().file_tree());
    tree.view.update(w.app, [](test::TestTree&, fw::Context<test::TestTree>& cx) {
        // Carries the path and the reason; both have to be found in the toast's text.
        cx.emit(FileTreeEvent{tree_event::OpenFailed{"/x/up", "a link loop"}});
    });
    w.app.run_until_parked();
    ASSERT_EQ(w.state().toasts().size(), 1u);
    EXPECT_EQ(w.state().toasts()[0].text, "Could not open /x/up: a link loop");
    EXPECT_TRUE(w.state().toasts()[0].error);
    // The failed entry must leave no tab behind: the pane is still empty.
    EXPECT_EQ(w.layout(), Strings{""});
}

}  // namespace
}  // namespace orv::workspace
