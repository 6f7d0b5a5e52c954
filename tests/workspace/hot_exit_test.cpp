/*
 * Checks how unsaved text survives the end of a session: the delayed snapshot after typing, the
 * flush when a window closes, and the reopening of snapshots at the next start. Tests point
 * ORV_RECOVERY_DIR at a folder of their own and move the app's clock by hand, so the delay passes
 * without waiting. They then read the snapshot files back from disk and compare them with the
 * state of the tabs. The rule behind most of them is that an unsaved buffer has one snapshot with
 * its latest text and a clean buffer has none.
 */
#include "workspace/hot_exit.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <spdlog/sinks/ringbuffer_sink.h>

#include <gtest/gtest.h>

#include "base/log.h"
#include "files/io.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "workspace/loading/loading.h"
#include "workspace/normalize.h"
#include "workspace/workspace_host.h"

namespace orv::workspace {
namespace {

namespace fs = std::filesystem;
namespace fw = orv::framework;
namespace act = orv::actions;
using namespace std::chrono_literals;
using test::WindowSetup;
using test::WorkspaceWindow;
using Strings = std::vector<std::string>;

// A recovery folder of the test's own.
struct RecoveryFolder {
    // Declared before env, which takes its path, and removed after the variable has been put back.
    orv::test::TempDir dir;
    orv::test::ScopedEnv env{"ORV_RECOVERY_DIR", dir.path().string()};

    // Reads the folder afresh on each call, in no fixed order. Other files than .json, and
    // snapshots that do not parse, are left out.
    std::vector<recovery::Snapshot> snapshots() const
    {
        std::vector<recovery::Snapshot> out;
        for (const auto& entry : fs::directory_iterator(dir.path())) {
            if (entry.path().extension() != ".json")
                continue;
            std::ifstream in(entry.path(), std::ios::binary);
            const std::string json((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (auto parsed = recovery::parse(json))
                out.push_back(std::move(*parsed));
        }
        return out;
    }
    std::vector<std::string> texts() const
    {
        std::vector<std::string> out;
        for (const auto& snapshot : snapshots())
            out.push_back(snapshot.text);
        // Sorted, because the folder is listed in no fixed order and tests compare the whole list.
        std::sort(out.begin(), out.end());
        return out;
    }
};

// The error lines the window logs under its target.
struct ErrorLines {
    // Holds the last 64 lines only, so count() cannot see further back than that.
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
    // The logger is shared and outlives this object, so the sink has to be taken off again at the
    // end.
    spdlog::logger& logger = orv::log::target("orv::workspace");
    ErrorLines()
    {
        logger.sinks().push_back(sink);
        logger.set_level(spdlog::level::warn);
    }
    // Removes the last sink, which is the one added above as long as sinks added later are removed
    // first.
    ~ErrorLines() { logger.sinks().pop_back(); }
    // Counts the lines that contain the text, not how often it occurs in them.
    std::size_t count(std::string_view text) const
    {
        std::size_t n = 0;
        for (const auto& line : sink->last_formatted())
            n += line.find(text) != std::string::npos ? 1 : 0;
        return n;
    }
};

// An editor tab over a file of the window's folder, under the file's own recovery key.
fw::Entity<editor::Editor> open_tab(WorkspaceWindow& w, const std::string& name, std::string_view text,
                                    std::size_t pane = 0, std::optional<std::string> owner = std::nullopt)
{
    // The key follows from the file's path. Without a given owner the tab gets a new one; two tabs
    // given the same file and owner share one snapshot, which the flush test uses.
    auto editor = w.file_editor(name, text);
    editor.update(w.app, [&](editor::Editor& e, editor::Editor::Cx&) {
        e.set_recovery_identity({recovery::key_for(e.buffer().path()), owner.value_or(recovery::new_owner())});
    });
    w.add(pane, pane::ItemView::create(pane::Item::editor(editor)));
    return editor;
}

// Typing as the window's handler of an editor's change sees it.
void type(WorkspaceWindow& w, const fw::Entity<editor::Editor>& editor, std::string_view text)
{
    // The text goes in at the cursor, which is at the start of a newly opened tab: "first " typed
    // into "saved\n" gives "first saved\n". The snapshot is scheduled after the change, when the
    // buffer is already unsaved.
    editor.update(w.app, [&](editor::Editor& e, editor::Editor::Cx& cx) { e.insert(text, cx); });
    w.with([&](Workspace& ws, WorkspaceCx& cx) { ws.schedule_snapshot(editor, cx); });
}

// ---- the debounced snapshot ----

TEST(HotExit, TenSecondsOfTypingWriteOneSnapshotOneAndAHalfSecondsAfterTheLastKey)
{
    const RecoveryFolder recovery;
    WorkspaceWindow w;
    const auto editor = open_tab(w, "a.txt", "");
    // Each key comes 100 ms after the last and starts the delay of 1.5 s again, so nothing is
    // written during the whole 10 s.
    for (int key = 0; key < 100; ++key) {
        type(w, editor, "x");
        w.app.advance_clock(100ms);
        ASSERT_EQ(recovery.snapshots().size(), 0u) << "after key " << key;
    }
    // The loop has already let 100 ms pass since the last key. With 1399 ms more the total is
    // 1499, one short of the delay; the next millisecond completes it.
    w.app.advance_clock(1399ms);
    EXPECT_EQ(recovery.snapshots().size(), 0u);
    w.app.advance_clock(1ms);
    const auto written = recovery.snapshots();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].text, std::string(100, 'x'));
    EXPECT_EQ(written[0].key, editor.read(w.app).recovery_key());
    EXPECT_EQ(written[0].owner, editor.read(w.app).recovery_owner());
    // The base is the text the file had when it was opened, here an empty one.
    EXPECT_EQ(written[0].base, "");
}

// The save has two things to undo: the snapshot already on disk from the first typing, and the one
// still waiting from the second.
TEST(HotExit, ASaveWithinTheDelayLeavesNoSnapshot)
{
    const RecoveryFolder recovery;
    WorkspaceWindow w;
    const auto editor = open_tab(w, "a.txt", "saved\n");
    type(w, editor, "first ");
    w.app.advance_clock(2s);
    ASSERT_EQ(recovery.texts(), Strings{"first saved\n"});
    type(w, editor, "second ");
    // Only a third of the delay, so the second snapshot is still pending when the save happens.
    w.app.advance_clock(500ms);
    editor.update(w.app, [](editor::Editor& e, editor::Editor::Cx& cx) { ASSERT_TRUE(e.save(cx)); });
    // Long enough for the pending snapshot to come due; it must find the buffer clean and write
    // nothing.
    w.app.advance_clock(2s);
    EXPECT_EQ(recovery.texts(), Strings{});
}

TEST(HotExit, AFileNameThatIsNotUtf8IsKeptForRecovery)
{
    const RecoveryFolder recovery;
    WorkspaceWindow w;
    // The byte E9 followed by a dot is not valid UTF-8. The path goes through a JSON file and must
    // come back byte for byte.
    const auto editor = open_tab(w, "caf\xE9.txt", "saved\n");
    type(w, editor, "unsaved ");
    w.app.advance_clock(2s);
    const auto written = recovery.snapshots();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].path, editor.read(w.app).buffer().path());
    EXPECT_EQ(written[0].text, "unsaved saved\n");
    EXPECT_EQ(w.toast_texts(), Strings{});
}

// Every failure is logged, but the user is told only at the first of a row. A write that succeeds
// ends the row, so the next failure is told again.
TEST(HotExit, AFailingWriteIsToldOnceUntilAWriteSucceedsAgain)
{
    const RecoveryFolder recovery;
    const orv::test::TempDir elsewhere;
    // A plain file, so no folder can be made beneath it and each write to blocker/recovery fails.
    const auto blocker = elsewhere.write("blocker", "a file where the recovery folder should be");
    const ErrorLines lines;
    WorkspaceWindow w;
    const auto editor = open_tab(w, "a.txt", "");
    // Switches the variable directly between the blocked folder and the good one. The ScopedEnv
    // inside recovery still puts back the original value at the end.
    const auto fail_next = [&](bool fail) {
        ::setenv("ORV_RECOVERY_DIR", (fail ? blocker / "recovery" : recovery.dir.path()).c_str(), 1);
    };
    const std::string told = "Unsaved changes are not being kept for recovery: ";
    // Fail, fail, succeed, fail: three failures are logged, and the message appears for the first
    // and the fourth write. The second is silent as it follows a failure.
    for (const bool fail : {true, true, false, true}) {
        fail_next(fail);
        type(w, editor, "x");
        w.app.advance_clock(1600ms);
    }
    EXPECT_EQ(lines.count("recovery snapshot failed: "), 3u);
    EXPECT_EQ(lines.count(told), 2u);
    // The third write reached the good folder with three keys typed. The fourth failed elsewhere
    // and left that snapshot alone.
    EXPECT_EQ(recovery.texts(), Strings{"xxx"});
}

// Every way an unsaved buffer turns clean takes its snapshot with it: a snapshot left behind
// would bring the clean file back as unsaved at the next start.
TEST(HotExit, ABufferThatBecomesCleanDropsItsSnapshot)
{
    using Step = std::function<void(WorkspaceWindow&, const fw::Entity<editor::Editor>&, const fs::path&)>;
    // Dated well before any read, so that no read of it counts as racy and is repeated by chance.
    const auto disk = [](const fs::path& file, std::string_view text) {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
        fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::minutes(10));
    };
    const auto reload = [](WorkspaceWindow& w) {
        w.with([](Workspace& ws, WorkspaceCx& cx) { ws.reload_open_files(cx); });
    };
    // What the window's handler of the editor's change does, and its delay.
    const auto snapshot_after_change = [](WorkspaceWindow& w, const fw::Entity<editor::Editor>& editor) {
        // The 1600 ms are just past the delay of 1.5 s, so a snapshot that is due has been written
        // on return.
        w.with([&](Workspace& ws, WorkspaceCx& cx) { ws.schedule_snapshot(editor, cx); });
        w.app.advance_clock(1600ms);
    };
    // Built anew for each case, so that no snapshot is carried over. The helper below looks
    // through the optional when called and so finds the current folder.
    std::optional<RecoveryFolder> recovery;
    const auto recovery_texts = [&] { return recovery->texts(); };
    const struct {
        std::string name;
        Step make_clean;
    } cases[] = {
        {"saved", [](WorkspaceWindow& w, const auto&,
                     const fs::path&) { w.with([&](Workspace& ws, WorkspaceCx& cx) { ws.save(*w.window, cx); }); }},
        {"the file on disk takes the buffer's text",
         [&](WorkspaceWindow& w, const auto&, const fs::path& file) {
             // Exactly the buffer's text after the x was typed, so the reload finds nothing left
             // to save.
             disk(file, "xone\n");
             reload(w);
         }},
        {"undone, then the file changes on disk and is read twice",
         [&](WorkspaceWindow& w, const auto& editor, const fs::path& file) {
             // The text is back to what the disk holds, yet the buffer still counts as unsaved,
             // which the snapshot of "one\n" confirms.
             editor.update(w.app, [](editor::Editor& e, editor::Editor::Cx& cx) { e.undo(cx); });
             snapshot_after_change(w, editor);
             ASSERT_EQ(recovery_texts(), Strings{"one\n"});  // unsaved by its version
             disk(file, "two\n");
             reload(w);  // merged into the buffer, which stays unsaved
             snapshot_after_change(w, editor);
             ASSERT_EQ(recovery_texts(), Strings{"two\n"});
             reload(w);  // the same text as on disk: clean
         }},
        {"closed and confirmed",
         [](WorkspaceWindow& w, const auto&, const fs::path&) {
             // The first request on an unsaved tab leaves it open and the second confirms, so
             // closing takes two.
             for (int press = 0; press < 2; ++press)
                 w.pane(0).update(w.app, [](Pane& p, Pane::Cx& cx) { p.request_close_item(0, cx); });
             w.app.run_until_parked();
             ASSERT_TRUE(w.pane(0).read(w.app).items().empty());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        recovery.emplace();
        const orv::test::TempDir project;
        const auto file = project.write("a.txt", "one\n");
        WorkspaceWindow w({.root = project.path()});
        w.with([&](Workspace& ws, WorkspaceCx& cx) {
            ws.open_file_with(file, std::nullopt, std::nullopt, *w.window, cx);
        });
        const auto editor = *w.pane(0).read(w.app).items().at(0).item.as_editor();
        type(w, editor, "x");
        w.app.advance_clock(1600ms);
        // Sets the starting point of each case: a snapshot exists before the buffer is made clean,
        // so its absence afterwards means something.
        ASSERT_EQ(recovery_texts(), Strings{"xone\n"});

        c.make_clean(w, editor, file);
        // The last case closes the tab, which leaves no open buffer to ask.
        if (!w.pane(0).read(w.app).items().empty()) {
            ASSERT_FALSE(editor.read(w.app).buffer().modified());
        }
        // The snapshot must be gone at once, without the clock moving. The second look, after
        // another delay, catches a late write that would bring it back.
        EXPECT_EQ(recovery_texts(), Strings{});
        w.app.advance_clock(1600ms);
        EXPECT_EQ(recovery_texts(), Strings{});
    }
}

// ---- flush ----

TEST(HotExit, AFlushWritesEachBufferOnceAndWritesALoadingTabsSnapshotAgain)
{
    const RecoveryFolder recovery;
    WorkspaceWindow w;
    // This tab and the second one have the same file and owner but different edits, so they
    // compete for one snapshot.
    const auto first = open_tab(w, "shared.txt", "base\n", 0, "owner-shared");
    w.split_right(1);
    const auto second = open_tab(w, "shared.txt", "base\n", 1, "owner-shared");
    const auto clean = open_tab(w, "clean.txt", "clean\n", 1, "owner-clean");
    // Inserted without type(), so no snapshot is scheduled and whatever is found on disk comes
    // from the flush.
    first.update(w.app, [](editor::Editor& e, editor::Editor::Cx& cx) { e.insert("first ", cx); });
    second.update(w.app, [](editor::Editor& e, editor::Editor::Cx& cx) { e.insert("second ", cx); });

    // Two loading tabs with snapshots: one of a file still being read, one for the clean editor's owner.
    const auto loading_path = w.dir.write("loading.txt", "on disk\n");
    recovery::Snapshot waiting;
    waiting.key = recovery::key_for(loading_path);
    waiting.owner = "owner-loading";
    waiting.path = loading_path;
    waiting.text = "kept while loading\n";
    waiting.base = "on disk\n";
    waiting.crlf = false;
    // The same snapshot under the identity of the clean editor, but over another file. That owner
    // has a buffer with nothing unsaved, so the flush is not to write this one.
    auto shadow = waiting;
    shadow.key = clean.read(w.app).recovery_key();
    shadow.owner = "owner-clean";
    shadow.path = w.dir.path() / "clean-copy.txt";
    w.dir.write("clean-copy.txt", "clean\n");
    // Keeps both files from being read, so the two tabs are still loading when the flush comes.
    w.app.test_dispatcher().hold_background(true);
    w.with([&](Workspace& ws, WorkspaceCx& cx) {
        ws.open_file_with(loading_path, std::nullopt, waiting, *w.window, cx);
        ws.open_file_with(*shadow.path, std::nullopt, shadow, *w.window, cx);
    });

    const auto flushed = w.with([](Workspace& ws, WorkspaceCx& cx) { return ws.flush_snapshots(cx); });
    ASSERT_TRUE(flushed) << flushed.error().message;
    const auto written = recovery.snapshots();
    // One for the shared buffer and one for loading.txt. The second shared tab and the clean owner
    // add nothing.
    ASSERT_EQ(written.size(), 2u);
    // The files are listed in no fixed order, so the key decides which of the two is the loading
    // tab's.
    const auto& [loading, shared] =
        written[0].key == waiting.key ? std::tie(written[0], written[1]) : std::tie(written[1], written[0]);
    // Nothing has been read from disk for this tab, so the snapshot it was opened with is written
    // back unchanged.
    EXPECT_EQ(loading, waiting);
    EXPECT_EQ(shared.text, "first base\n");  // the first tab of the buffer, once
    w.app.test_dispatcher().hold_background(false);
}

// The window may close only when its unsaved text is in the recovery folder. If the flush fails,
// or hot exit is off, it stays open and gives the reason in one message.
TEST(HotExit, ClosingAWindowWithUnsavedChanges)
{
    const struct {
        std::string name;
        bool hot_exit;
        bool blocked;
        bool closes;
    } cases[] = {
        {"flushed and closed", true, false, true},
        {"a failing flush keeps the window", true, true, false},
        {"hot exit off keeps the window", false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RecoveryFolder recovery;
        const orv::test::TempDir elsewhere;
        const auto blocker = elsewhere.write("blocker", "");
        config::Config config;
        config.hot_exit = c.hot_exit;
        WorkspaceWindow w({.config = config, .standalone = true});
        const auto editor = open_tab(w, "a.txt", "text\n");
        // No snapshot is scheduled here, so the one found after closing was written by the close
        // itself.
        editor.update(w.app, [](editor::Editor& e, editor::Editor::Cx& cx) { e.insert("unsaved ", cx); });
        // Set once the tab is open, so that only the flush meets the blocked folder.
        if (c.blocked)
            recovery.env.set((blocker / "recovery").string());
        w.window->dispatch_action(act::workspace::CloseWindow{});
        w.app.run_until_parked();
        EXPECT_EQ(w.app.windows().empty(), c.closes);
        if (c.closes) {
            EXPECT_EQ(recovery.texts(), Strings{"unsaved text\n"});
            // The window is gone, so there are no messages of its own to read.
            continue;
        }
        const auto toasts = w.toast_texts();
        ASSERT_EQ(toasts.size(), 1u);
        if (!c.hot_exit) {
            EXPECT_EQ(toasts[0], "Unsaved changes; save or close them first");
        } else {
            // The cause in the middle depends on the system, so only the fixed beginning and end
            // are compared.
            EXPECT_TRUE(toasts[0].starts_with("Could not save recovery data: ")) << toasts[0];
            EXPECT_TRUE(toasts[0].ends_with(". Save your changes before closing.")) << toasts[0];
        }
    }
}

// ---- restore ----

recovery::Snapshot kept(std::optional<fs::path> path, std::string text, std::string owner)
{
    // A snapshot as an earlier session would have left it. Without a path it belongs to an
    // untitled buffer. The key has to be taken before the path is moved into the snapshot.
    recovery::Snapshot s;
    s.key = recovery::key_for(path);
    s.owner = std::move(owner);
    s.path = std::move(path);
    s.text = std::move(text);
    s.base = "base\n";
    s.crlf = false;
    return s;
}

// An untitled buffer, a file that is gone and a file still there each come back as an unsaved tab
// with the snapshot's text. The second half offers snapshots of a file that is already open.
TEST(HotExit, RestoringOpensEachSnapshotWhereItBelongs)
{
    const RecoveryFolder recovery;
    const orv::test::TempDir folder;
    const auto existing = folder.write("existing.txt", "base\n");
    // Never created, so the tab has to open from the snapshot alone and still keep this path.
    const auto deleted = folder.path() / "deleted.txt";
    WorkspaceWindow w(
        {.snapshots = std::vector{kept(std::nullopt, "untitled text", "o1"), kept(deleted, "deleted text\n", "o2"),
                                  kept(existing, "existing text\n", "o3")},
         .standalone = true});
    // Keyed by text, which differs for each snapshot, so the comparison does not depend on the
    // order of the tabs.
    std::map<std::string, std::pair<std::optional<fs::path>, bool>> tabs;  // text -> path, unsaved
    for (const auto& tab : w.pane(0).read(w.app).items()) {
        const auto& state = tab.item.as_editor()->read(w.app);
        tabs[state.buffer().text().to_string()] = {state.buffer().path(), state.buffer().modified()};
    }
    EXPECT_EQ(tabs, (std::map<std::string, std::pair<std::optional<fs::path>, bool>>{
                        {"untitled text", {std::nullopt, true}},
                        {"deleted text\n", {deleted, true}},
                        {"existing text\n", {normalize(existing), true}},
                    }));
    EXPECT_EQ(w.toast_texts(), Strings{"Reopening 3 unsaved buffers from the last session"});
    // Restoring uses up the pending list; anything left in it would be reopened again.
    EXPECT_TRUE(w.state().pending_snapshots().empty());

    // The file's owner already open here: dropped. Another owner of it: a window of its own.
    const auto owner = w.pane(0).read(w.app).items().back().item.as_editor()->read(w.app).recovery_owner();
    w.with([&](Workspace& ws, WorkspaceCx& cx) {
        // Both are for the file in the last tab. The first has that tab's owner and is dropped;
        // the second has owner o9, and its text must not be lost, so it goes to another window.
        ws.pending_snapshots() = {kept(existing, "same owner\n", owner), kept(existing, "other owner\n", "o9")};
        ws.restore_pending(*w.window, cx);
    });
    EXPECT_EQ(w.pane(0).read(w.app).items().size(), 3u);
    ASSERT_EQ(w.record->recovery_windows.size(), 1u);
    EXPECT_EQ(w.record->recovery_windows[0], std::vector{kept(existing, "other owner\n", "o9")});
    // Neither snapshot became a tab here, so no second message is added to the first.
    EXPECT_EQ(w.toast_texts(), Strings{"Reopening 3 unsaved buffers from the last session"});
}

// The snapshot was taken over "one\n" and holds "two\n", which is by now the text on disk. There
// is nothing unsaved to bring back, so the tab opens clean and the snapshot goes.
TEST(HotExit, ASnapshotReopenedOverAFileThatAlreadyHoldsItsTextIsDropped)
{
    const RecoveryFolder recovery;
    const orv::test::TempDir project;
    const auto file = project.write("a.txt", "two\n");
    auto stale = kept(file, "two\n", "o1");
    stale.base = "one\n";
    // Written to the folder as well as handed over below, because the test is about the file being
    // removed.
    ASSERT_TRUE(recovery::write_with_trace(stale, std::nullopt, recovery::take_ticket(), 0, std::nullopt));
    ASSERT_EQ(recovery.texts(), Strings{"two\n"});
    WorkspaceWindow w({.root = project.path()});
    w.with([&](Workspace& ws, WorkspaceCx& cx) {
        ws.pending_snapshots() = {stale};
        ws.restore_pending(*w.window, cx);
    });
    const auto editor = *w.pane(0).read(w.app).items().at(0).item.as_editor();
    ASSERT_FALSE(editor.read(w.app).buffer().modified());
    EXPECT_EQ(recovery.texts(), Strings{});
}

// A recovery folder that cannot be trusted or read gives nothing back: the window names the
// folder and what is wrong with it, and the snapshots stay in it untouched.
TEST(HotExit, ARecoveryFolderThatCannotBeUsedIsNamedInTheWindowAndKeepsItsSnapshots)
{
    const struct {
        std::string name;
        std::function<bool(const fs::path&)> spoil;  // false: this user cannot make the case
        std::string why;
    } cases[] = {
        {"unreadable", [](const fs::path& folder) { return ::chmod(folder.c_str(), 0) == 0; },
         "cannot be read (mode 000)"},
        {"owned by another user", [](const fs::path& folder) { return ::chown(folder.c_str(), 65534, 65534) == 0; },
         "belongs to another user"},
        {"open to others", [](const fs::path& folder) { return ::chmod(folder.c_str(), 0777) == 0; },
         "can be changed by other users"},
        {"a plain file",
         [](const fs::path& folder) {
             fs::remove_all(folder);
             std::ofstream(folder) << "not a folder";
             return true;
         },
         "is not a folder"},
    };
    std::vector<std::string> not_made;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const orv::test::TempDir base;
        const auto folder = base.path() / "recovery";
        const orv::test::ScopedEnv env{"ORV_RECOVERY_DIR", folder.string()};
        // Writing the snapshot also creates the recovery folder, which each case then spoils in
        // its own way.
        ASSERT_TRUE(recovery::write_with_trace(kept(std::nullopt, "unsaved", "o1"), std::nullopt,
                                               recovery::take_ticket(), 0, std::nullopt));
        // Taken before the folder is spoiled, to compare the bytes once the window has been
        // opened.
        std::vector<std::pair<fs::path, std::string>> kept_files;
        for (const auto& entry : fs::directory_iterator(folder))
            kept_files.emplace_back(entry.path(), *files::read_all(entry.path(), files::Links::Refuse));
        // Some cases need rights that not every user has, such as giving the folder to another
        // user. They are noted and passed over, and the remaining ones still run.
        if (!c.spoil(folder)) {
            not_made.push_back(c.name);
            continue;
        }
        // In the plain file case the snapshots were removed by the test itself, so the file put in
        // their place is what has to stay untouched.
        if (fs::is_regular_file(folder))
            kept_files = {{folder, *files::read_all(folder, files::Links::Refuse)}};

        WorkspaceWindow w({.standalone = true});
        const auto toasts = w.toast_texts();
        ASSERT_EQ(toasts.size(), 1u);
        EXPECT_NE(toasts[0].find("The recovery folder " + folder.string() + " " + c.why), std::string::npos)
            << toasts[0];
        EXPECT_TRUE(toasts[0].starts_with("Unsaved buffers were not reopened and stay in their snapshots: "))
            << toasts[0];
        EXPECT_TRUE(w.pane(0).read(w.app).items().empty());

        ::chmod(folder.c_str(), 0700);
        // The folder's mode is restored first, since the test could not look into one of mode 000
        // either. A file that cannot be read compares as "(gone)" and fails with its name.
        for (const auto& [file, bytes] : kept_files)
            EXPECT_EQ(files::read_all(file, files::Links::Refuse).value_or("(gone)"), bytes) << file;
    }
    // Reported after the loop, so that a case this user cannot make does not hide a failure in
    // another. Only the first such case is named.
    if (!not_made.empty())
        GTEST_SKIP() << "this user cannot make the folder " << not_made.front();
}

TEST(HotExit, TheReopeningMessageCountsTheBuffers)
{
    const RecoveryFolder recovery;
    // One buffer takes the singular, and none gives no message at all.
    for (const auto& [count, toasts] : std::vector<std::pair<std::size_t, Strings>>{
             {1, {"Reopening 1 unsaved buffer from the last session"}}, {0, {}}}) {
        std::vector<recovery::Snapshot> snapshots;
        for (std::size_t i = 0; i < count; ++i)
            snapshots.push_back(kept(std::nullopt, "text", "o" + std::to_string(i)));
        WorkspaceWindow w({.snapshots = snapshots, .standalone = true});
        EXPECT_EQ(w.toast_texts(), toasts);
    }
}

// ---- release notes ----

TEST(HotExit, ReleaseNotesOpenAsAReadOnlyPreviewAfterTheRestoredBuffers)
{
    const RecoveryFolder recovery;
    WorkspaceWindow w;
    std::optional<fw::Entity<editor::Editor>> source;
    std::optional<GitTrustScope> trust_given;
    // Stands in for the preview service and keeps the editor and trust it is given, so the test
    // can examine the notes without drawing Markdown.
    w.app.global<WorkspaceServices>().preview =
        [&](const fw::Entity<editor::Editor>& editor, const std::optional<fs::path>& root, const GitTrustScope& trust,
            bool reading, PreviewEvents, fw::Window& window, fw::AppContext& cx) -> Result<pane::ItemView> {
        EXPECT_FALSE(reading);
        source = editor;
        trust_given = trust;
        EXPECT_EQ(root, std::nullopt);
        auto view = cx.new_entity<test::TestView>([&](auto&) {
            return test::TestView{"preview", window.focus_handle(), {.source = editor}};
        });
        return pane::ItemView::create(pane::Item::of(pane::ItemKind::MarkdownPreview, view));
    };
    w.with([&](Workspace& ws, WorkspaceCx& cx) {
        // Left pending on purpose: opening the notes has to restore it first, which puts it at
        // index 0 and the notes after it.
        ws.pending_snapshots() = {kept(std::nullopt, "restored", "o1")};
        ws.open_release_notes("0.13", "# What is new\n", *w.window, cx);
    });
    ASSERT_TRUE(source);
    // The notes are previewed with the window's own trust, not with one of their own.
    EXPECT_EQ(trust_given, w.state().trust_scope());
    const auto& notes = source->read(w.app);
    EXPECT_EQ(notes.title(), "Orv 0.13 release notes");
    EXPECT_EQ(notes.language(), syntax::LanguageId::Markdown);
    EXPECT_EQ(notes.buffer().path(), std::nullopt);
    // The insert must have no effect, which is how the buffer shows that it is read-only.
    source->update(w.app, [](editor::Editor& e, editor::Editor::Cx& cx) { e.insert("typed", cx); });
    EXPECT_EQ(source->read(w.app).buffer().text().to_string(), "# What is new\n");

    const auto& pane = w.pane(0).read(w.app);
    ASSERT_EQ(pane.items().size(), 2u);
    EXPECT_EQ(pane.items()[0].item.as_editor()->read(w.app).buffer().text().to_string(), "restored");
    EXPECT_EQ(pane.items()[1].item.kind(), pane::ItemKind::MarkdownPreview);
    // The notes are the tab in front, although the restored buffer was opened before them.
    EXPECT_EQ(pane.active(), 1u);
    EXPECT_EQ(w.toast_texts(), Strings{"Reopening 1 unsaved buffer from the last session"});
}

// A save still being written leaves the tab unsaved, so a flush on the way out keeps its text.
TEST(HotExit, AFlushWhileASaveIsBeingWrittenKeepsTheText)
{
    RecoveryFolder recovery;
    WorkspaceWindow w;
    const auto editor = open_tab(w, "notes.txt", "one\n");
    type(w, editor, "two ");
    // Holds the save's write in the queue, which leaves the tab between asking for the save and
    // having it on disk.
    w.app.test_dispatcher().hold_background(true);
    w.act(act::workspace::Save{});
    EXPECT_TRUE(editor.read(w.app).save_in_flight());
    EXPECT_TRUE(editor.read(w.app).buffer().modified());
    // The file does not have the text yet, so the flush must not treat the save as done. If the
    // program ended here, the snapshot would be the only copy.
    ASSERT_TRUE(w.with([](Workspace& ws, WorkspaceCx& cx) { return ws.flush_snapshots(cx); }));
    EXPECT_EQ(recovery.texts(), (Strings{"two one\n"}));

    w.app.test_dispatcher().hold_background(false);
    w.app.run_until_parked();
    // Only the finished write makes the buffer clean, and with that the flushed snapshot has to go
    // as well.
    EXPECT_FALSE(editor.read(w.app).buffer().modified());
    w.app.advance_clock(2s);  // the snapshot scheduled by the typing finds the buffer clean
    EXPECT_TRUE(recovery.texts().empty());
    EXPECT_TRUE(w.toast_texts().empty());
}

}  // namespace
}  // namespace orv::workspace
