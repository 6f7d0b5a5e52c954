/*
 * Checks how a window turns file system events into batches of changes, and which folders it asks
 * to have watched as its root and open files change. Apart from the filter test and the last one,
 * the tests put a fake watcher factory in the app, start the watcher, call the captured handler
 * themselves and move the test clock on until the flush is due. The factory has to be installed
 * before the start, because the handler is captured when the factory runs. One FakeWatches is
 * shared by the factory, its watchers and the test. The last test uses a real watcher and waits in
 * real time.
 */
#include "workspace/fs_watching.h"

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "workspace/normalize.h"
#include "workspace/workspace_host.h"

namespace orv::workspace {
namespace {

namespace fs = std::filesystem;
namespace fw = orv::framework;
using namespace std::chrono_literals;
using test::WorkspaceWindow;
using Strings = std::vector<std::string>;

// A watcher that records what it is asked and lets the test deliver events.
struct FakeWatches {
    // Tests compare this whole list, so order counts, and refused or pointless requests are listed
    // too.
    Strings calls;
    // Empty until the factory runs, and overwritten each time it runs again.
    fs_watch::Handler handler;
    fs_watch::Options options;
    // Folders watched now, not a history: unwatch takes an entry out again.
    std::vector<fs::path> watched;
    // Set by install_fake_watcher before a watcher exists, since watch dereferences it.
    const fw::Dispatcher* dispatcher = nullptr;
    std::vector<fs::path> refused;  // folders that cannot be watched at all
};

// Keeps no state of its own. Watchers made by the same factory write to the same FakeWatches, so
// the call list and watch_count cover all of them together.
class FakeWatcher final : public fs_watch::Watcher {
public:
    explicit FakeWatcher(std::shared_ptr<FakeWatches> state) : m_state(std::move(state)) {}
    Result<void> watch(const fs::path& folder, fs_watch::Recursion recursion) override
    {
        const bool recursive = recursion == fs_watch::Recursion::Recursive;
        // Taken at the time of the call, so the text tells which thread asked. A recursive watch
        // of /p from a background task is listed as "watch /p (background)", a direct one from the
        // main thread as "watch direct /p".
        const bool main = m_state->dispatcher->is_main_thread();
        m_state->calls.push_back((recursive ? "watch " : "watch direct ") + folder.string() +
                                 (main ? "" : " (background)"));
        // The request is already listed at this point, so a refused folder shows up in calls but
        // never in watched.
        if (std::find(m_state->refused.begin(), m_state->refused.end(), folder) != m_state->refused.end())
            return fail("Cannot watch " + folder.string() + ": No such file or directory");
        m_state->watched.push_back(folder);
        return {};
    }
    Result<fs_watch::Unwatched> unwatch(const fs::path& folder) override
    {
        m_state->calls.push_back("unwatch " + folder.string());
        const auto found = std::find(m_state->watched.begin(), m_state->watched.end(), folder);
        if (found == m_state->watched.end())
            return fs_watch::Unwatched::WasNotWatched;
        m_state->watched.erase(found);
        return fs_watch::Unwatched::Stopped;
    }
    std::size_t watch_count() const override { return m_state->watched.size(); }

private:
    std::shared_ptr<FakeWatches> m_state;
};

// The returned state is the object the factory captures, so its handler and options fill in later,
// when the window creates its watcher.
std::shared_ptr<FakeWatches> install_fake_watcher(fw::App& app)
{
    auto state = std::make_shared<FakeWatches>();
    state->dispatcher = &app.dispatcher();
    app.set_global(WatcherFactory{
        [state](fs_watch::Handler handler, fs_watch::Options options) -> Result<std::unique_ptr<fs_watch::Watcher>> {
            state->handler = std::move(handler);
            state->options = std::move(options);
            return std::make_unique<FakeWatcher>(state);
        }});
    return state;
}

fs_watch::Event modify(std::vector<fs::path> paths) { return {fs_watch::EventKind::Modify, std::move(paths)}; }

void start_watcher(WorkspaceWindow& w)
{
    w.with([](Workspace& ws, WorkspaceCx& cx) { ws.start_fs_watcher(cx); });
}

// ---- the handler's filter ----

TEST(FileWatching, TheHandlerKeepsEventsWithAPathOutsideSkippedFoldersBelowTheirBase)
{
    // A path is judged by the folder names below its base, which is the root or one of the outside
    // folders, and names must match exactly. One path that passes keeps the whole event, including
    // its skipped paths. The test creates no files here, so /p/target is dropped on its name
    // alone, whether file or folder.
    const struct {
        std::string name;
        fs::path root;
        std::vector<fs::path> outside;
        std::optional<fs_watch::Event> event;  // none: an error delivered
        // The paths the record must hold afterwards, in order. When empty, the event was dropped
        // and pending must stay false.
        std::vector<fs::path> appended;
    } cases[] = {
        {"only the index inside .git: dropped", "/p", {}, modify({"/p/.git/index"}), {}},
        {"a rename into node_modules: both paths",
         "/p",
         {},
         fs_watch::Event{fs_watch::EventKind::Rename, {"/p/a.js", "/p/node_modules/a.js"}},
         {"/p/a.js", "/p/node_modules/a.js"}},
        {"Target is not target", "/p", {}, modify({"/p/Target/x"}), {"/p/Target/x"}},
        {"targets and .github are not skipped",
         "/p",
         {},
         modify({"/p/targets/x", "/p/.github/y"}),
         {"/p/targets/x", "/p/.github/y"}},
        {"a file named target at the top", "/p", {}, modify({"/p/target"}), {}},
        {"a root below a folder named target",
         "/w/target/app",
         {},
         modify({"/w/target/app/src/main.rs"}),
         {"/w/target/app/src/main.rs"}},
        {"its own target folder still is skipped", "/w/target/app", {}, modify({"/w/target/app/target/x.o"}), {}},
        {"an outside folder below target",
         "/p",
         {"/o/target/lib"},
         modify({"/o/target/lib/f.txt"}),
         {"/o/target/lib/f.txt"}},
        {"an event without paths", "/p", {}, modify({}), {}},
        {"an error", "/p", {}, std::nullopt, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new record for each case, so that paths or a raised pending flag cannot carry over.
        WatchRecord record;
        record.root = c.root;
        record.outside = c.outside;
        const Result<fs_watch::Event> delivered =
            c.event ? Result<fs_watch::Event>(*c.event) : Result<fs_watch::Event>(fail("watch failed"));
        collect_event(delivered, record);
        EXPECT_EQ(record.changes.paths, c.appended);
        EXPECT_EQ(record.pending.load(), !c.appended.empty());
    }
}

TEST(FileWatching, TheLoadingCursorHandsEachPathOutOnceAndTheFlushTakesAll)
{
    WorkspaceWindow w({.root = "/project"});
    const auto watches = install_fake_watcher(w.app);
    start_watcher(w);
    // Stops here if the factory never ran, before an empty handler is called.
    ASSERT_TRUE(watches->handler);
    for (const auto* name : {"/project/1", "/project/2", "/project/3"})
        watches->handler(modify({name}));
    EXPECT_EQ(w.with([](Workspace& ws, WorkspaceCx&) { return ws.loading_changes(); }),
              (std::vector<fs::path>{"/project/1", "/project/2", "/project/3"}));
    watches->handler(modify({"/project/4"}));
    EXPECT_EQ(w.with([](Workspace& ws, WorkspaceCx&) { return ws.loading_changes(); }),
              (std::vector<fs::path>{"/project/4"}));
    EXPECT_EQ(w.with([](Workspace& ws, WorkspaceCx&) { return ws.loading_changes(); }), std::vector<fs::path>{});

    // Handing paths to the loader removes nothing: all four are still in the record for the flush.
    const auto& record = *w.state().watch_state().record;
    EXPECT_EQ(record.changes.paths.size(), 4u);
    // Starting up may already have rebuilt the index, so the test compares against the count so
    // far rather than zero.
    const auto applied = w.record->count("rebuild_index");
    w.app.advance_clock(change_flush_interval);
    EXPECT_EQ(w.record->count("rebuild_index"), applied + 1);
    EXPECT_TRUE(record.changes.paths.empty());
    // The cursor must go back together with the emptied list. Left at 4, it would point past the
    // start of the next batch.
    EXPECT_EQ(record.changes.loading_seen, 0u);
}

TEST(FileWatching, ABurstBecomesOneBatchAndSkippedFoldersNeverWakeTheWindow)
{
    WorkspaceWindow w;
    const auto root = w.dir.path() / "project";
    fs::create_directories(root);
    w.with([&](Workspace& ws, WorkspaceCx& cx) { ws.set_project_root_with_trust_scope(root, false, root, false, cx); });
    const auto watches = install_fake_watcher(w.app);
    start_watcher(w);
    // The root is watched in the background, recursively, without the skipped folders, within half the limit.
    EXPECT_EQ(watches->calls, Strings{"watch " + root.string() + " (background)"});
    EXPECT_EQ(watches->options.skipped_folders, (Strings{".git", "node_modules", "target"}));
    EXPECT_EQ(watches->options.max_watches, window_watch_budget());

    std::vector<fs::path> files;
    for (int i = 0; i < 1000; ++i)
        files.push_back(w.dir.write("project/f" + std::to_string(i) + ".txt", "x"));
    const auto applied = w.record->count("rebuild_index");
    // A thousand separate events with one path each, delivered without moving the clock in
    // between.
    for (int i = 0; i < 1000; ++i)
        watches->handler(modify({files[static_cast<std::size_t>(i)]}));
    // Nothing may be applied after 300 ms and exactly one batch after 700 ms in total, so the test
    // relies on change_flush_interval lying between the two.
    w.app.advance_clock(300ms);
    EXPECT_EQ(w.record->count("rebuild_index"), applied);
    w.app.advance_clock(400ms);
    EXPECT_EQ(w.record->count("rebuild_index"), applied + 1);
    // Every file of the burst reached the one batch.
    EXPECT_EQ(w.state().disk_marks().changed_unseen.size(), 1000u);

    watches->handler(modify({root / ".git" / "index"}));
    watches->handler(modify({root / "node_modules" / "x" / "y.js"}));
    // Three intervals leave time for a late flush; the unchanged count shows that none was caused
    // by the skipped paths.
    w.app.advance_clock(change_flush_interval * 3);
    EXPECT_EQ(w.record->count("rebuild_index"), applied + 1);
}

TEST(FileWatching, FoldersOutsideTheRootAreWatchedOnceWhileTheirFilesAreOpen)
{
    WorkspaceWindow w;
    const auto root = w.dir.path() / "project";
    w.dir.write("project/inside.txt", "in");
    w.with([&](Workspace& ws, WorkspaceCx& cx) { ws.set_project_root_with_trust_scope(root, false, root, false, cx); });
    const auto watches = install_fake_watcher(w.app);
    start_watcher(w);
    const auto reconcile = [&] { w.with([](Workspace& ws, WorkspaceCx& cx) { ws.reconcile_file_watches(cx); }); };
    // Drops the root's own watch from the list, so the comparisons below see only what reconciling
    // asks for.
    watches->calls.clear();

    w.fill(0, "ab");  // a and b lie in the temporary folder, outside the root
    // This file is covered by the recursive watch of the root and must not add a folder.
    w.add(0, pane::ItemView::create(pane::Item::editor(w.file_editor("project/inside.txt"))));
    reconcile();
    // Two open files in one folder lead to a single watch. The missing "(background)" shows that
    // it was requested on the main thread.
    EXPECT_EQ(watches->calls, Strings{"watch direct " + normalize(w.dir.path()).string()});
    watches->calls.clear();

    // The next tab moves up to index 0, so the two closes take a and then b. After the first one b
    // still needs the folder, and only the second ends the watch.
    w.pane(0).update(w.app, [](Pane& p, Pane::Cx& cx) { (void)p.close_item(0, cx); });
    reconcile();
    EXPECT_EQ(watches->calls, Strings{});
    w.pane(0).update(w.app, [](Pane& p, Pane::Cx& cx) { (void)p.close_item(0, cx); });
    reconcile();
    EXPECT_EQ(watches->calls, Strings{"unwatch " + normalize(w.dir.path()).string()});
}

TEST(FileWatching, AWindowWithoutARootWatchesTheFolderOfEveryOpenFile)
{
    WorkspaceWindow w;
    const auto watches = install_fake_watcher(w.app);
    start_watcher(w);
    w.add(0, pane::ItemView::create(pane::Item::editor(w.file_editor("one/a.txt"))));
    w.add(0, pane::ItemView::create(pane::Item::editor(w.file_editor("two/b.txt"))));
    w.with([](Workspace& ws, WorkspaceCx& cx) { ws.reconcile_file_watches(cx); });
    const auto base = normalize(w.dir.path());
    // The list was not cleared after the start, so this also shows that starting without a root
    // requests no watch.
    EXPECT_EQ(watches->calls,
              (Strings{"watch direct " + (base / "one").string(), "watch direct " + (base / "two").string()}));
}

TEST(FileWatching, ARootThatCannotBeWatchedLeavesThePreviousWatcherRunning)
{
    WorkspaceWindow w;
    const auto first = w.dir.path() / "first";
    const auto missing = w.dir.path() / "missing";
    fs::create_directories(first);
    const auto watches = install_fake_watcher(w.app);
    // Makes the fake fail for this folder, so the second start below cannot watch its root.
    watches->refused = {missing};
    const auto switch_to = [&](const fs::path& root) {
        w.with([&](Workspace& ws, WorkspaceCx& cx) {
            ws.set_project_root_with_trust_scope(root, false, root, false, cx);
            ws.start_fs_watcher(cx);
        });
    };
    switch_to(first);
    const auto watcher = w.state().watch_state().watcher;
    const auto generation = w.state().watch_state().watch_generation;
    // Copied now, because the second start runs the factory again and overwrites the handler in
    // the shared state.
    const auto first_handler = watches->handler;
    switch_to(missing);
    // The same watcher and generation show that a new watcher takes over only once its root could
    // be watched.
    EXPECT_EQ(w.state().watch_state().watcher, watcher);
    EXPECT_EQ(w.state().watch_state().watch_generation, generation);
    // This failure stays silent, unlike the exceeded budget in the last test, which is told in a
    // toast.
    EXPECT_EQ(w.toast_texts(), Strings{});

    // The running watcher's changes still arrive.
    const auto applied = w.record->count("rebuild_index");
    first_handler(modify({first / "a.txt"}));
    w.app.advance_clock(change_flush_interval);
    EXPECT_EQ(w.record->count("rebuild_index"), applied + 1);
}

TEST(FileWatching, AClosedWindowsFlushTaskEndsWithoutTouchingIt)
{
    WorkspaceWindow w({.root = "/project"});
    const auto watches = install_fake_watcher(w.app);
    start_watcher(w);
    // Leaves a change waiting for its flush when the window goes away.
    watches->handler(modify({"/project/a"}));
    w.drop_window();
    // Counted after the drop, so calls made while closing are not held against the flush task.
    const auto calls = w.record->calls.size();
    w.app.advance_clock(change_flush_interval * 2);
    EXPECT_EQ(w.record->calls.size(), calls);
}

// ---- a tree larger than the watch budget, on a real watcher ----

TEST(FileWatching, ATreeBeyondTheBudgetIsToldOnceAndOpenFilesStillFollowTheDisk)
{
    WorkspaceWindow w;
    const auto root = w.dir.path() / "project";
    // With the project folder itself and a, this makes six folders, twice the limit of three set
    // below.
    for (const auto* folder : {"a/deep", "b", "c", "d"})
        fs::create_directories(root / folder);
    const auto file = w.dir.write("project/a/deep/f.txt", "before\n");
    w.app.set_global(WatcherFactory{[](fs_watch::Handler handler, fs_watch::Options options) {
        // Replaces only the limit; the handler and the other options stay as the window passed
        // them.
        options.max_watches = 3;
        return fs_watch::make_watcher(std::move(handler), std::move(options));
    }});
    const auto editor = w.file_editor("project/a/deep/f.txt", "before\n");
    w.add(0, pane::ItemView::create(pane::Item::editor(editor)));
    // Starts twice on the same root, so that a repeated message would show up as a second toast.
    for (int start = 0; start < 2; ++start) {
        w.with([&](Workspace& ws, WorkspaceCx& cx) {
            ws.set_project_root_with_trust_scope(root, false, root, false, cx);
            ws.start_fs_watcher(cx);
        });
    }
    // Must hold before front is called, which is undefined on an empty list.
    ASSERT_EQ(w.state().toasts().size(), 1u);
    const auto& toast = w.state().toasts().front();
    EXPECT_FALSE(toast.error);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test;
    // the rest of the text is left open.
    EXPECT_EQ(toast.text.rfind("Cannot watch " + root.string() + ": it needs more than 3 ", 0), 0u) << toast.text;
    EXPECT_NE(toast.text.find("fs.inotify.max_user_watches"), std::string::npos);

    w.with([](Workspace& ws, WorkspaceCx& cx) { ws.reconcile_file_watches(cx); });
    // The file lies inside the root, but the root's watch failed, so its folder gets a watch of
    // its own.
    EXPECT_EQ(w.state().watch_state().watched_dirs, std::vector<fs::path>{normalize(root / "a" / "deep")});
    // The temporary stream closes at the end of the statement, so the new text is written out
    // before the wait begins.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << "after\n";
    const auto& record = *w.state().watch_state().record;
    // Real time, because the events come from the operating system and advancing the test clock
    // cannot produce them.
    const auto deadline = std::chrono::steady_clock::now() + 20s;  // only against a hang
    const auto arrived = [&] {
        // The real watcher may add paths from another thread, so the list is read under the lock.
        // The cast is needed because the record is reached through a const state.
        const std::lock_guard lock(const_cast<std::mutex&>(record.mutex));
        return std::find(record.changes.paths.begin(), record.changes.paths.end(), file) != record.changes.paths.end();
    };
    while (!arrived() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(arrived());
    // The wait did not move the test clock, so the recorded change is applied to the editor only
    // now.
    w.app.advance_clock(change_flush_interval);
    EXPECT_EQ(editor.read(w.app).buffer().text().to_string(), "after\n");
}

}  // namespace
}  // namespace orv::workspace
