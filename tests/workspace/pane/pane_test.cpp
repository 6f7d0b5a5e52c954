/*
 * Drives Pane by direct calls, by dispatched actions and by drop_tab, then compares the tabs and
 * the logged events. The text from w.tabs lists the tabs in order with "*" after the active one,
 * and each log entry starts with the index of the pane that sent it. take_log also empties the
 * log, so a second call shows only what came after the first. Pane indexes shift when the window
 * drops an emptied pane, so index 0 can mean another pane later in the same test.
 */
#include "workspace/pane/pane.h"

#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "actions.h"
#include "recovery.h"
#include "support/scoped_env.h"
#include "workspace/pane_host.h"

namespace orv::workspace::pane {
namespace {

using namespace std::chrono_literals;
using test::PaneWindow;

using Log = std::vector<std::string>;

TEST(Pane, IndexRules)
{
    // Each letter in tabs is one file tab, and closed lists the files the pane remembers as
    // closed. Closing a tab before the active one keeps the same tab active: with C active at 2 in
    // "ABC", closing 0 leaves C active at 1. Taking a tab keeps the index instead: with B active
    // at 1, taking 0 leaves "B C*". Taken tabs are not remembered as closed.
    const struct {
        std::string_view name;
        std::string_view tabs;
        std::size_t active;
        std::function<void(PaneWindow&, Pane&, Pane::Cx&)> run;
        std::string expected;
        std::vector<std::string> closed;
    } cases[] = {
        {"close before the active tab", "ABC", 2, [](auto&, Pane& p, auto& cx) { p.close_item(0, cx); }, "B C*", {"A"}},
        {"close the active middle tab", "ABC", 1, [](auto&, Pane& p, auto& cx) { p.close_item(1, cx); }, "A C*", {"B"}},
        {"close the active last tab", "ABC", 2, [](auto&, Pane& p, auto& cx) { p.close_item(2, cx); }, "A B*", {"C"}},
        {"close after the active tab", "ABC", 0, [](auto&, Pane& p, auto& cx) { p.close_item(2, cx); }, "A* B", {"C"}},
        {"close the last tab", "A", 0, [](auto&, Pane& p, auto& cx) { p.close_item(0, cx); }, "", {"A"}},
        {"close out of range",
         "AB",
         0,
         [](auto&, Pane& p, auto& cx) { EXPECT_FALSE(p.close_item(2, cx)); },
         "A* B",
         {}},
        {"take before the active tab keeps the index",
         "ABC",
         1,
         [](auto&, Pane& p, auto& cx) { EXPECT_TRUE(p.take_item(0, cx)); },
         "B C*",
         {}},
        {"take the active last tab", "ABC", 2, [](auto&, Pane& p, auto& cx) { p.take_item(2, cx); }, "A B*", {}},
        {"insert beyond the end appends",
         "AB",
         0,
         [](PaneWindow& w, Pane& p, auto& cx) { p.insert_item(w.editor_tab("N"), 9, Focus::Yes, cx); },
         "A B N*",
         {}},
        {"insert at an index",
         "AB",
         0,
         [](PaneWindow& w, Pane& p, auto& cx) { p.insert_item(w.editor_tab("N"), 1, Focus::Yes, cx); },
         "A N* B",
         {}},
        {"add goes after the active tab",
         "AB",
         0,
         [](PaneWindow& w, Pane& p, auto& cx) { p.add_item(w.editor_tab("N"), Focus::Yes, cx); },
         "A N* B",
         {}},
        {"add of an entity already shown activates its tab",
         "AB",
         1,
         [](PaneWindow& w, Pane& p, auto& cx) {
             // A new ItemView around the editor already in the first tab. add_item must compare
             // the entity and not the tab, or a second A would appear.
             p.add_item(ItemView::create(Item::editor(*p.items()[0].item.as_editor())), Focus::Yes, cx);
             (void)w;
         },
         "A* B",
         {}},
        {"an untitled tab pushes nothing",
         "A",
         0,
         [](PaneWindow& w, Pane& p, auto& cx) {
             // Without an index the tab goes to the end, here index 1, which is the one closed
             // next. It has no path, so the closed list stays empty.
             p.insert_item(w.untitled_tab(), std::nullopt, Focus::Yes, cx);
             p.close_item(1, cx);
         },
         "A*",
         {}},
        {"a file open twice is pushed for each close",
         "AB",
         0,
         [](PaneWindow& w, Pane& p, auto& cx) {
             // Unlike add_item, insert_item accepts an entity that is already shown, so the tabs
             // become A B A. Index 2 is closed before 0 so that both indexes still mean the two A
             // tabs.
             p.insert_item(ItemView::create(Item::editor(*p.items()[0].item.as_editor())), std::nullopt, Focus::Yes,
                           cx);
             p.close_item(2, cx);
             p.close_item(0, cx);
             (void)w;
         },
         "B*",
         {"A", "A"}},
    };
    for (const auto& c : cases) {
        PaneWindow w(1);
        w.fill(0, c.tabs, c.active);
        w.with_pane(0, [&](Pane& p, Pane::Cx& cx) { c.run(w, p, cx); });
        EXPECT_EQ(w.tabs(0), c.expected) << c.name;
        std::vector<std::string> closed;
        // The list holds full paths inside the temporary folder, so only the file names can be
        // compared with the table.
        for (const auto& path : w.pane(0).read(w.app).closed())
            closed.push_back(path.filename().string());
        EXPECT_EQ(closed, c.closed) << c.name;
        // Every tab that remains is the one with focus when it is active.
        if (const auto* active = w.pane(0).read(w.app).active_item()) {
            // Skipped for the row that closes its only tab, where active_item returns null.
            EXPECT_TRUE(w.focused(active->item)) << c.name;
        }
    }
}

TEST(Pane, ClosingTheOnlyTabEmptiesThePaneBeforeReportingTheChange)
{
    PaneWindow w(2);
    w.fill(0, "A", 0);
    w.fill(1, "B", 0);
    w.with_pane(0, [](Pane& p, auto& cx) { p.close_item(0, cx); });
    EXPECT_EQ(w.take_log(), (Log{"0 Empty"})) << "the window drops an emptied pane that is not its last at once";
    EXPECT_EQ(w.pane_count(), 1u);
    // The pane with B took index 0 when the first one went. It is the last pane, so the window
    // keeps it and ItemsChanged follows Empty.
    w.with_pane(0, [](Pane& p, auto& cx) { p.close_item(0, cx); });
    EXPECT_EQ(w.take_log(), (Log{"0 Empty", "0 ItemsChanged"}));
    EXPECT_EQ(w.pane_count(), 1u);
    // An empty pane also reports 0, so active() is an index into items() only while there are
    // tabs.
    EXPECT_EQ(w.pane(0).read(w.app).active(), 0u);
}

TEST(Pane, ClosingTheFocusedLastTabFocusesThePane)
{
    PaneWindow w(1);
    w.fill(0, "A", 0);
    // The focus must start on the tab, or the check at the end would not show that closing moved
    // it to the pane.
    ASSERT_TRUE(w.focused(w.pane(0).read(w.app).items()[0].item));
    w.with_pane(0, [](Pane& p, auto& cx) { p.close_item(0, cx); });
    EXPECT_TRUE(w.window->is_focused(w.pane(0).read(w.app).focus_handle()));
}

TEST(Pane, ItemIndexForPathFindsFilesOnly)
{
    PaneWindow w(1);
    w.fill(0, "AB", 0);
    const auto b = w.editor_at(0, 1);
    // This split preview shows B and the diff view below is titled "B", yet neither may answer for
    // the file.
    w.add(0, ItemView::create(Item::of(ItemKind::MarkdownPreview, w.test_view("split", {.source = b}))));
    w.add(0, ItemView::create(Item::of(ItemKind::DiffView, w.test_view("diff", {.diff_title = "B"}))));
    const auto& p = w.pane(0).read(w.app);
    const auto dir = w.dir.path();
    EXPECT_EQ(p.item_index_for_path(dir / "B", w.app), 1u);
    // A trailing or doubled slash still names the same file, so the lookup cannot compare raw
    // strings.
    EXPECT_EQ(p.item_index_for_path(dir / "B/", w.app), 1u);
    EXPECT_EQ(p.item_index_for_path(std::filesystem::path(dir.string() + "//B"), w.app), 1u);
    EXPECT_EQ(p.item_index_for_path(dir / "C", w.app), std::nullopt);

    // In this window C has an editor but no editor tab, so only previews could answer for it. The
    // tabs end up as split preview 0, reading view 1 and loading tab 2, and the lookup must pass
    // over 0 to return 1.
    PaneWindow other(1);
    const auto c = other.file_editor("C");
    other.add(0, ItemView::create(Item::of(ItemKind::MarkdownPreview, other.test_view("s", {.source = c}))));
    EXPECT_EQ(other.pane(0).read(other.app).item_index_for_path(other.dir.path() / "C", other.app), std::nullopt)
        << "a split preview stands for no file";
    other.add(
        0, ItemView::create(Item::of(ItemKind::MarkdownPreview, other.test_view("r", {.reading = true, .source = c}))));
    other.add(0, ItemView::create(
                     Item::of(ItemKind::Loading, other.test_view("l", {.loading_path = other.dir.path() / "L"}))));
    EXPECT_EQ(other.pane(0).read(other.app).item_index_for_path(other.dir.path() / "C", other.app), 1u);
    EXPECT_EQ(other.pane(0).read(other.app).item_index_for_path(other.dir.path() / "L", other.app), 2u);
}

TEST(Pane, ReplaceViewKeepsPlaceAndFocus)
{
    PaneWindow w(1);
    const auto loading = w.test_view("l", {.loading_path = w.dir.path() / "A"});
    auto placeholder = ItemView::create(Item::of(ItemKind::Loading, loading));
    // Saved before the move below, because replace_view finds the tab by its id.
    const auto placeholder_id = placeholder.id;
    w.add(0, std::move(placeholder));
    w.fill(0, "B", 0);
    EXPECT_TRUE(w.focused(w.pane(0).read(w.app).items()[0].item));
    auto editor = w.editor_tab("A");
    // Only the view at index 0 changes, so the active index stays valid while the focus has to
    // pass from the placeholder to the new editor.
    w.with_pane(0, [&](Pane& p, auto& cx) { p.replace_view(placeholder_id, std::move(editor), cx); });
    EXPECT_EQ(w.tabs(0), "A* B");
    EXPECT_TRUE(w.focused(w.pane(0).read(w.app).items()[0].item)) << "the new view takes the focus it had";
    EXPECT_EQ(w.take_log(), (Log{"0 ItemsChanged", "0 ActiveItemChanged"}));
    // An id that no tab has changes nothing, as when a placeholder was closed before its file
    // finished loading.
    w.with_pane(0, [&](Pane& p, auto& cx) { p.replace_view(999'999, w.editor_tab("Z"), cx); });
    EXPECT_EQ(w.tabs(0), "A* B");
}

TEST(Pane, EditorChangesRedrawTheTabBar)
{
    PaneWindow w(1);
    w.fill(0, "A", 0);
    w.dirty(w.editor_at(0, 0));
    const auto log = w.take_log();
    // Other events may be logged for the same edit, so this looks for one entry and does not
    // compare the whole log.
    EXPECT_NE(std::find(log.begin(), log.end(), "0 ItemsChanged"), log.end());
}

// ---- commands, through the key context "Pane" ----

void run(PaneWindow& w, const framework::Action& action)
{
    // No pane is named here: the focus decides which one receives the action, so a test with two
    // panes must set it first. Waiting until the app is parked lets the effects settle before
    // anything is checked.
    w.window->dispatch_action(action);
    w.app.run_until_parked();
}

TEST(PaneCommands, ActivateAndCycle)
{
    // NextTab and PreviousTab wrap around at the ends. A numbered command beyond the tabs does
    // nothing, and ActivateTab9 is no shortcut for the last tab: with eight tabs the active one
    // stays, with nine it picks index 8.
    const struct {
        std::string_view tabs;
        std::size_t active;
        std::function<void(PaneWindow&)> run;
        std::string expected;
    } cases[] = {
        {"ABC", 2, [](PaneWindow& w) { run(w, actions::pane::NextTab{}); }, "A* B C"},
        {"ABC", 0, [](PaneWindow& w) { run(w, actions::pane::PreviousTab{}); }, "A B C*"},
        {"A", 0, [](PaneWindow& w) { run(w, actions::pane::NextTab{}); }, "A*"},
        {"A", 0, [](PaneWindow& w) { run(w, actions::pane::PreviousTab{}); }, "A*"},
        {"AB", 0, [](PaneWindow& w) { run(w, actions::pane::ActivateTab3{}); }, "A* B"},
        {"ABCDEFGH", 0, [](PaneWindow& w) { run(w, actions::pane::ActivateTab9{}); }, "A* B C D E F G H"},
        {"ABCDEFGHI", 0, [](PaneWindow& w) { run(w, actions::pane::ActivateTab9{}); }, "A B C D E F G H I*"},
        {"ABC", 0, [](PaneWindow& w) { run(w, actions::pane::ActivateLastTab{}); }, "A B C*"},
        {"ABC", 0, [](PaneWindow& w) { run(w, actions::pane::ActivateTab2{}); }, "A B* C"},
    };
    for (const auto& c : cases) {
        PaneWindow w(1);
        w.fill(0, c.tabs, c.active);
        c.run(w);
        EXPECT_EQ(w.tabs(0), c.expected) << c.tabs;
        EXPECT_TRUE(w.focused(w.pane(0).read(w.app).active_item()->item)) << c.tabs;
    }

    // On an empty pane the commands do nothing.
    PaneWindow w(1);
    // There is no tab to hold the focus, so the pane itself must have it for the actions to
    // arrive.
    w.window->focus(w.pane(0).read(w.app).focus_handle());
    for (const auto& action : std::vector<std::function<void()>>{
             [&] { run(w, actions::pane::NextTab{}); }, [&] { run(w, actions::pane::PreviousTab{}); },
             [&] { run(w, actions::pane::ActivateLastTab{}); }, [&] { run(w, actions::pane::ActivateTab1{}); },
             [&] { run(w, actions::pane::CloseTab{}); }, [&] { run(w, actions::pane::CloseOtherTabs{}); }})
        action();
    EXPECT_EQ(w.tabs(0), "");
    EXPECT_EQ(w.take_log(), Log{});
}

TEST(PaneCommands, CloseAllInOneOfTwoPanesRemovesIt)
{
    PaneWindow w(2);
    w.fill(0, "AB", 0);
    w.fill(1, "C", 0);
    // The second pane was filled last, so the focus is put into the first one explicitly before
    // the command is sent.
    w.with_pane(0, [](Pane& p, auto& cx) { p.focus_active(cx); });
    run(w, actions::pane::CloseAllTabs{});
    EXPECT_EQ(w.pane_count(), 1u);
    EXPECT_EQ(w.tabs(0), "C*");
}

TEST(PaneCommands, CloseOtherAndAllTabsLeaveDirtyTabs)
{
    // With all set the row runs CloseAllTabs, otherwise CloseOtherTabs, which also keeps the
    // active tab when it is clean. For "ABCD" with C active and A and D dirty, only B goes. For
    // "ABC" with C active and B dirty, CloseAllTabs closes C too and B becomes active.
    const struct {
        std::string_view tabs;
        std::size_t active;
        std::string_view dirty;
        bool all;
        std::string expected;
    } cases[] = {
        {"ABCD", 2, "B", false, "B C*"}, {"ABCD", 2, "", false, "C*"},   {"ABCD", 2, "AD", false, "A C* D"},
        {"ABC", 2, "AC", false, "A C*"}, {"ABC", 1, "B", false, "B*"},   {"ABC", 1, "", true, ""},
        {"ABC", 2, "B", true, "B*"},     {"ABC", 0, "AC", true, "A* C"},
    };
    for (const auto& c : cases) {
        PaneWindow w(1);
        w.fill(0, c.tabs, c.active);
        // Editors are looked up by position, so the letter is turned into its index: D in "ABCD"
        // is 3. This must happen before the command moves the tabs.
        for (const char name : c.dirty)
            w.dirty(w.editor_at(0, c.tabs.find(name)));
        if (c.all)
            run(w, actions::pane::CloseAllTabs{});
        else
            run(w, actions::pane::CloseOtherTabs{});
        EXPECT_EQ(w.tabs(0), c.expected) << c.tabs << " dirty " << c.dirty;
        const auto log = w.take_log();
        // These commands pass over dirty tabs silently, while CloseTab warns about them.
        EXPECT_EQ(
            std::count_if(log.begin(), log.end(), [](const auto& e) { return e.find("Warning") != std::string::npos; }),
            0);
        if (const auto* active = w.pane(0).read(w.app).active_item(); active && !c.all) {
            EXPECT_TRUE(w.focused(active->item)) << c.tabs;
        }
    }
}

TEST(PaneCommands, SplitsAskTheWindow)
{
    PaneWindow w(1);
    w.fill(0, "A", 0);
    // The pane only reports the wish to split. The second pane exists once the window has handled
    // that event.
    run(w, actions::pane::SplitDown{});
    EXPECT_EQ(w.take_log(), (Log{"0 Split 3"}));
    EXPECT_EQ(w.pane_count(), 2u);
}

// ---- the two-step close ----

struct RecoveryFolder {
    // Must stay above env, whose initializer reads dir.path(). Members are destroyed in reverse
    // order, so env goes before the folder does.
    orv::test::TempDir dir;
    orv::test::ScopedEnv env{"ORV_RECOVERY_DIR", dir.path().string()};

    void write(const std::string& key, const std::string& owner) const
    {
        recovery::WriteLock lock;
        recovery::Snapshot snapshot;
        snapshot.key = key;
        snapshot.owner = owner;
        snapshot.text = "unsaved";
        // A failed ASSERT returns from write alone, so the test is marked as failed but its body
        // runs on.
        ASSERT_TRUE(recovery::write_snapshot(lock, snapshot));
    }
    bool has(const std::string& key, const std::string& owner) const
    {
        return std::filesystem::exists(*recovery::file_for(key, owner));
    }
};

TEST(PaneClose, SecondCloseWithinSixSecondsDiscards)
{
    // Declared before the window so that the recovery variable is set for as long as the window
    // lives.
    const RecoveryFolder folder;
    PaneWindow w(1);
    w.fill(0, "AB", 0);
    w.dirty(w.editor_at(0, 0));
    // The key and owner have to match those of the editor in tab A, or the discard would leave
    // this file in place.
    folder.write("key-owner-A", "owner-A");
    // Making an editor dirty logs ItemsChanged, which would otherwise precede the warning in the
    // exact comparison below.
    w.clear_log();

    run(w, actions::pane::CloseTab{});
    EXPECT_EQ(w.take_log(), (Log{"0 DirtyCloseWarning A unsaved"}));
    EXPECT_EQ(w.tabs(0), "A* B");
    // Moves the clock of the app, so the test does not really wait.
    w.app.advance_clock(3s);
    run(w, actions::pane::CloseTab{});
    EXPECT_EQ(w.tabs(0), "B*");
    EXPECT_FALSE(folder.has("key-owner-A", "owner-A"));
    // The pending close must go with the tab, so that no old warning is left to count for a later
    // request.
    EXPECT_FALSE(w.pane(0).read(w.app).pending_close());
}

TEST(PaneClose, WarningsExpireAndMove)
{
    PaneWindow w(1);
    w.fill(0, "AB", 0);
    w.dirty(w.editor_at(0, 0));
    w.dirty(w.editor_at(0, 1));
    w.clear_log();
    // Goes through request_close_item, the call that warns first, and can aim at a tab that is not
    // active.
    const auto close = [&](std::size_t index) {
        w.with_pane(0, [&](Pane& p, auto& cx) { p.request_close_item(index, cx); });
    };

    close(0);
    // Six seconds exactly is already too late, so the second request warns again and starts a new
    // period, as does the third after seven.
    w.app.advance_clock(6s);
    close(0);
    w.app.advance_clock(7s);
    close(0);
    EXPECT_EQ(w.take_log(),
              (Log{"0 DirtyCloseWarning A unsaved", "0 DirtyCloseWarning A unsaved", "0 DirtyCloseWarning A unsaved"}));
    // The warning for A would still hold at 5.9 s. The request for B in between takes its place,
    // so A must be warned about afresh.
    w.app.advance_clock(5900ms);
    close(1);
    close(0);
    EXPECT_EQ(w.take_log(), (Log{"0 DirtyCloseWarning B unsaved", "0 DirtyCloseWarning A unsaved"}))
        << "a warning for B replaces the one for A";
    EXPECT_EQ(w.tabs(0), "A* B");
    w.app.advance_clock(5900ms);
    close(0);
    EXPECT_EQ(w.tabs(0), "B*") << "5.9 s is 5 whole seconds";
}

TEST(PaneClose, LoadingTabWarnsOfRecoveredChangesAndDiscardsTheSnapshot)
{
    const RecoveryFolder folder;
    folder.write("loaded", "snap-owner");
    PaneWindow w(1);
    // No editor exists yet, so the key and owner in the recovered snapshot are all that tells the
    // pane which file to delete. The warning says "recovered" here and not "unsaved".
    const auto loading = w.test_view(
        "l", {.loading_path = w.dir.path() / "big.log", .recovered = RecoveredSnapshot{"loaded", "snap-owner"}});
    w.add(0, ItemView::create(Item::of(ItemKind::Loading, loading)));
    w.clear_log();
    run(w, actions::pane::CloseTab{});
    EXPECT_EQ(w.take_log(), (Log{"0 DirtyCloseWarning big.log recovered"}));
    run(w, actions::pane::CloseTab{});
    EXPECT_EQ(w.tabs(0), "");
    EXPECT_FALSE(folder.has("loaded", "snap-owner"));
}

TEST(PaneClose, SharedSnapshotStaysWhileAnotherTabOfTheOwnerIsOpen)
{
    const RecoveryFolder folder;
    PaneWindow w(2);
    // Two tabs of one file in the first pane and a third in the second: one owner, one snapshot.
    w.add(0, w.editor_tab("A", "shared"));
    w.add(0, w.editor_tab("A", "shared"));
    w.add(1, w.editor_tab("A", "shared"));
    w.fill(1, "B", 0);
    folder.write("key-shared", "shared");
    // Both tabs must be dirty, because discard below counts on one CloseTab to warn and a second
    // to close.
    for (std::size_t i = 0; i < 2; ++i)
        w.dirty(w.editor_at(0, i));

    // The argument has no effect: both actions go to the active tab of whichever pane has the
    // focus.
    const auto discard = [&](std::size_t pane) {
        run(w, actions::pane::CloseTab{});
        run(w, actions::pane::CloseTab{});
        (void)pane;
    };
    w.with_pane(0, [](Pane& p, auto& cx) { p.focus_active(cx); });
    discard(0);
    EXPECT_EQ(w.tabs(0), "A*");
    EXPECT_TRUE(folder.has("key-shared", "shared")) << "the other tab in this pane shares it";
    discard(0);
    EXPECT_EQ(w.pane_count(), 1u);
    EXPECT_TRUE(folder.has("key-shared", "shared")) << "a tab in another pane shares it";

    // The emptied first pane is gone, so index 0 is now the former second pane with tabs A and B.
    // Its A has not been dirty until here.
    w.dirty(w.editor_at(0, 0));
    // Activating with focus makes sure that CloseTab reaches A and not B.
    w.with_pane(0, [](Pane& p, auto& cx) { p.activate(0, Focus::Yes, cx); });
    discard(0);
    EXPECT_FALSE(folder.has("key-shared", "shared")) << "the last tab of the owner takes it along";
}

// ---- dropping tabs ----

TEST(PaneDrop, WithinOnePane)
{
    // The target index counts the tabs before the dragged one is removed. A dragged from 0 onto 2
    // lands in front of C, which is index 1 once A has left its place. No target means the end,
    // and a tab dropped on itself stays but becomes active.
    const struct {
        std::size_t dragged;
        std::optional<std::size_t> onto;
        std::string expected;
    } cases[] = {
        {0, 2, "B A* C D"},
        {0, std::nullopt, "B C D A*"},
        {3, 1, "A D* B C"},
        {1, 1, "A B* C D"},
    };
    for (const auto& c : cases) {
        PaneWindow w(1);
        w.fill(0, "ABCD", 0);
        const auto& p = w.pane(0).read(w.app);
        // The drag carries a weak handle to its source pane and the id of the tab, not its index,
        // which could change during the drag.
        const DraggedTab dragged{nullptr, w.pane(0).downgrade(), p.items()[c.dragged].id, std::nullopt};
        drop_tab(w.pane(0), c.onto, dragged, w.app);
        w.app.run_until_parked();
        EXPECT_EQ(w.tabs(0), c.expected) << c.dragged;
    }
}

TEST(PaneDrop, ANewActiveTabIsAnActivationWithoutFocus)
{
    PaneWindow w(1);
    w.fill(0, "ABC", 0);
    // Taken before the drop, since C becomes active by it while the focus must stay where it was.
    const auto focused_before = w.window->focused();
    const DraggedTab dragged{nullptr, w.pane(0).downgrade(), w.pane(0).read(w.app).items()[2].id, std::nullopt};
    drop_tab(w.pane(0), 0, dragged, w.app);
    w.app.run_until_parked();
    EXPECT_EQ(w.tabs(0), "C* A B");
    EXPECT_EQ(w.take_log(), (Log{"0 ActiveItemChanged", "0 ItemsChanged"}));
    EXPECT_EQ(w.window->focused(), focused_before);

    // Moving the tab that already is active is no activation.
    const DraggedTab active{nullptr, w.pane(0).downgrade(), w.pane(0).read(w.app).items()[0].id, std::nullopt};
    drop_tab(w.pane(0), std::nullopt, active, w.app);
    w.app.run_until_parked();
    EXPECT_EQ(w.tabs(0), "A B C*");
    EXPECT_EQ(w.take_log(), (Log{"0 ItemsChanged"}));
}

TEST(PaneDrop, AcrossPanes)
{
    PaneWindow w(2);
    w.fill(0, "A", 0);
    w.fill(1, "BC", 0);
    const auto moved_id = w.pane(0).read(w.app).items()[0].id;
    const DraggedTab dragged{nullptr, w.pane(0).downgrade(), moved_id, std::nullopt};
    // The drop moves the only tab out of pane 0. Nothing is removed from the target, so index 1
    // needs no correction and A lands between B and C.
    drop_tab(w.pane(1), 1, dragged, w.app);
    w.app.run_until_parked();
    EXPECT_EQ(w.take_log(), (Log{"0 Empty", "0 ActiveItemChanged", "0 ItemsChanged", "0 Focused"}))
        << "the emptied source pane goes at once; the target, now first, takes the tab and asks for the focus";
    EXPECT_EQ(w.pane_count(), 1u);
    EXPECT_EQ(w.tabs(0), "B A* C");
    EXPECT_EQ(w.pane(0).read(w.app).items()[1].id, moved_id) << "a moved tab keeps its id";
    EXPECT_TRUE(w.focused(w.pane(0).read(w.app).items()[1].item));

    // A tab closed in the meantime drops nothing.
    drop_tab(w.pane(0), std::nullopt, DraggedTab{nullptr, w.pane(0).downgrade(), 999'999, std::nullopt}, w.app);
    EXPECT_EQ(w.tabs(0), "B A* C");
}

}  // namespace
}  // namespace orv::workspace::pane
