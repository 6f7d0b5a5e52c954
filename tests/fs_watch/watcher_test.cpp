/*
 * Runs a real watcher against folders in a temporary directory and checks the events, errors and
 * watch counts that come out. The fixture hands the watcher a handler from its recorder, which
 * stores what arrives under a mutex and wakes the test thread. A test sets a watch, changes files,
 * then blocks until an expected event shows up. Since a missing event can't be waited for, checks
 * that something was not reported usually follow a marker file whose own event proves the earlier
 * ones are in.
 */
#include "fs_watch/watcher.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace orv::fs_watch {
namespace {

namespace fs = std::filesystem;

// A bound on every wait, not a timing expectation: waits end as soon as the events are there.
constexpr auto patience = std::chrono::seconds(30);

// Collects what the watcher's thread delivers. It can hold the thread inside the handler, which
// leaves the kernel queue to fill up.
class Recorder {
public:
    // The returned function keeps a pointer to this recorder, so the recorder has to outlive
    // whatever calls it.
    Handler handler()
    {
        return [this](Result<Event> event) {
            // A unique_lock because the wait below must give the mutex up while the thread is
            // parked. Otherwise the test thread could neither read the events nor call release().
            std::unique_lock lock(m_mutex);
            if (event)
                m_events.push_back(std::move(*event));
            else
                m_errors.push_back(event.error().message);
            m_changed.notify_all();
            // The event is stored before the hold is checked, so the one that parks the thread can
            // already be seen by the waiting methods.
            if (m_holding) {
                m_held = true;
                m_changed.notify_all();
                m_changed.wait(lock, [this] { return !m_holding; });
            }
        };
    }

    // Runs done under the lock, again after each wake-up, and returns false once patience runs
    // out. The mutex is not recursive, so done must use the vector it is given and not call
    // events() or another locking method. Events are never cleared, so one that arrived before the
    // call counts too.
    template <class Done>
    bool wait_until(Done done)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, patience, [&] { return done(m_events); });
    }

    bool wait_for(EventKind kind, const fs::path& path)
    {
        return wait_until([&](const std::vector<Event>& events) { return contains(events, kind, path); });
    }

    // Static and lock-free so that it can run inside a wait_until predicate as well as on a copy
    // from events(). A path matches at any position in the event, so a Rename is found by its old
    // or its new path.
    static bool contains(const std::vector<Event>& events, EventKind kind, const fs::path& path)
    {
        return std::any_of(events.begin(), events.end(), [&](const Event& event) {
            return event.kind == kind && std::find(event.paths.begin(), event.paths.end(), path) != event.paths.end();
        });
    }

    // Returns a copy, so a test can walk it while the handler goes on appending.
    std::vector<Event> events() const
    {
        const std::lock_guard lock(m_mutex);
        return m_events;
    }

    std::vector<std::string> errors() const
    {
        const std::lock_guard lock(m_mutex);
        return m_errors;
    }

    bool wait_for_error()
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, patience, [&] { return !m_errors.empty(); });
    }

    // Takes effect at the next delivery, not at once: something must still happen in a watched
    // folder to bring the thread into the handler. Clearing m_held keeps an earlier hold from
    // satisfying wait_until_held().
    void hold()
    {
        const std::lock_guard lock(m_mutex);
        m_holding = true;
        m_held = false;
    }

    bool wait_until_held()
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, patience, [&] { return m_held; });
    }

    void release()
    {
        const std::lock_guard lock(m_mutex);
        m_holding = false;
        m_changed.notify_all();
    }

private:
    // Guards all the fields below; mutable so that the const getters can lock it.
    mutable std::mutex m_mutex;
    // Shared by the test thread and the parked handler, which wait for different conditions, hence
    // notify_all and a predicate in each wait.
    std::condition_variable m_changed;
    std::vector<Event> m_events;
    std::vector<std::string> m_errors;
    bool m_holding = false;
    bool m_held = false;
};

// The temporary stream is closed at the end of the statement, so the close has already happened
// when this returns. An existing file is truncated first.
void write_file(const fs::path& path, std::string_view content = "x")
{
    std::ofstream(path, std::ios::binary) << content;
}

class WatcherTest : public ::testing::Test {
protected:
    // Starts with default options; a test that needs others calls start() again.
    void SetUp() override { start({}); }

    // Replaces the current watcher and its watches. The recorder stays the same, so events from
    // the previous watcher remain visible after a restart.
    void start(Options options)
    {
        m_watcher.reset();
        auto made = make_watcher(m_recorder.handler(), std::move(options));
        ASSERT_TRUE(made) << made.error().message;
        m_watcher = std::move(*made);
    }

    // Events of one watcher arrive in order: once a fresh file's write is reported, everything
    // done before it has been reported too.
    void settle(const fs::path& folder)
    {
        // The counter gives each marker a new name. With a repeated name the wait would be met by
        // the old marker's event and prove nothing.
        const auto marker = folder / ("settled-" + std::to_string(m_markers++));
        write_file(marker);
        ASSERT_TRUE(m_recorder.wait_for(EventKind::CloseWrite, marker)) << marker;
    }

    // Looks for the path in events of every kind, but only in those delivered so far. A false
    // result means something only after settle() or a wait for a later event.
    bool reported(const fs::path& path) const
    {
        const auto events = m_recorder.events();
        return std::any_of(events.begin(), events.end(), [&](const Event& event) {
            return std::find(event.paths.begin(), event.paths.end(), path) != event.paths.end();
        });
    }

    test::TempDir m_temp;
    const fs::path m_root = m_temp.path();
    // Declared before the watcher so that it is destroyed after it, as the watcher's handler
    // points into this object.
    Recorder m_recorder;
    std::unique_ptr<Watcher> m_watcher;
    int m_markers = 0;
};

TEST_F(WatcherTest, ChangesInsideNewNestedFoldersArriveWithAbsolutePaths)
{
    ASSERT_TRUE(m_watcher->watch(m_root, Recursion::Recursive));
    const auto deep = m_root / "a" / "b" / "c";
    fs::create_directories(deep);
    // A folder is watched before its creation is reported, so what follows cannot be missed.
    ASSERT_TRUE(m_recorder.wait_for(EventKind::Create, deep));

    const auto file = deep / "f.txt";
    const auto renamed = deep / "g.txt";
    write_file(file, "one");
    ASSERT_TRUE(m_recorder.wait_for(EventKind::CloseWrite, file));
    write_file(file, "two");
    fs::rename(file, renamed);
    fs::remove(renamed);
    // Waits for the last change made. A wait for the second CloseWrite of the file would return at
    // once, because the first one still matches.
    ASSERT_TRUE(m_recorder.wait_for(EventKind::Remove, renamed));

    const auto events = m_recorder.events();
    for (const auto& [kind, path] : {std::pair{EventKind::Create, m_root / "a"},
                                     {EventKind::Create, m_root / "a" / "b"},
                                     {EventKind::Create, file},
                                     {EventKind::Modify, file}})
        EXPECT_TRUE(Recorder::contains(events, kind, path)) << path;
    // Both names must come in a single event, old path first, since the comparison covers the
    // whole path list.
    EXPECT_TRUE(std::find(events.begin(), events.end(), Event{EventKind::Rename, {file, renamed}}) != events.end());
    for (const auto& event : events)
        for (const auto& path : event.paths)
            EXPECT_TRUE(path.is_absolute()) << path;
}

TEST_F(WatcherTest, WhatAFolderHeldBeforeItsWatchIsReportedAsCreated)
{
    ASSERT_TRUE(m_watcher->watch(m_root, Recursion::Recursive));
    // Made as fast as possible: most of it exists before the watcher sees the first folder.
    const auto file = m_temp.write("p/q/r/s/file.txt", "early");
    ASSERT_TRUE(m_recorder.wait_for(EventKind::Create, file));
    // The root plus p, q, r and s; the file itself takes no watch.
    EXPECT_EQ(m_watcher->watch_count(), 5U);

    // A folder moved in from outside is followed too.
    test::TempDir outside;
    const auto moved_file = outside.write("m/n/inner.txt", "moved");
    fs::rename(outside.path() / "m", m_root / "m");
    // The file was never created here, it only came along with the folder, yet it is expected as a
    // Create under the new path.
    ASSERT_TRUE(m_recorder.wait_for(EventKind::Create, m_root / "m" / "n" / "inner.txt"));
    write_file(m_root / "m" / "n" / "later.txt");
    EXPECT_TRUE(m_recorder.wait_for(EventKind::CloseWrite, m_root / "m" / "n" / "later.txt"));
    // The path it had outside the root must not leak into an event. The wait for later.txt above
    // makes sure the move has been handled.
    EXPECT_FALSE(reported(moved_file));
}

TEST_F(WatcherTest, RenamedFoldersReportUnderTheirNewPathAndFoldersMovedOutAreDropped)
{
    fs::create_directories(m_root / "old" / "sub");
    ASSERT_TRUE(m_watcher->watch(m_root, Recursion::Recursive));
    // The root, old and old/sub.
    EXPECT_EQ(m_watcher->watch_count(), 3U);

    fs::rename(m_root / "old", m_root / "new");
    ASSERT_TRUE(m_recorder.wait_until([&](const std::vector<Event>& events) {
        return std::find(events.begin(), events.end(), Event{EventKind::Rename, {m_root / "old", m_root / "new"}}) !=
               events.end();
    }));
    // The folder keeps its kernel watch through a rename, so this checks that the watcher's stored
    // path for the nested folder was updated as well.
    write_file(m_root / "new" / "sub" / "f");
    ASSERT_TRUE(m_recorder.wait_for(EventKind::CloseWrite, m_root / "new" / "sub" / "f"));

    // Renamed over an empty folder, whose own watch goes away.
    fs::create_directories(m_root / "empty");
    ASSERT_TRUE(m_recorder.wait_for(EventKind::Create, m_root / "empty"));
    // The system lets a folder replace another one only if the target is empty.
    fs::rename(m_root / "new", m_root / "empty");
    write_file(m_root / "empty" / "sub" / "g");
    ASSERT_TRUE(m_recorder.wait_for(EventKind::CloseWrite, m_root / "empty" / "sub" / "g"));
    // The root, empty and empty/sub: the moved pair counts under its new name and the replaced
    // folder no longer counts.
    EXPECT_EQ(m_watcher->watch_count(), 3U);

    test::TempDir outside;
    fs::rename(m_root / "empty", outside.path() / "gone");
    ASSERT_TRUE(m_recorder.wait_until([&](const std::vector<Event>& events) {
        // With the target outside every watch, the Rename carries the old path alone.
        return std::find(events.begin(), events.end(), Event{EventKind::Rename, {m_root / "empty"}}) != events.end();
    }));
    // If the watch on the moved folder were kept, this write would surface under its last known
    // path, which is what the check after settle() looks for.
    write_file(outside.path() / "gone" / "sub" / "after");
    settle(m_root);
    EXPECT_FALSE(reported(m_root / "empty" / "sub" / "after"));
    EXPECT_EQ(m_watcher->watch_count(), 1U);
}

TEST_F(WatcherTest, DeletedFoldersReleaseTheirWatches)
{
    const auto project = m_root / "project";
    const auto other = m_root / "other";
    fs::create_directories(project / "x" / "y");
    fs::create_directories(other);
    ASSERT_TRUE(m_watcher->watch(project, Recursion::Recursive));
    // A second, independent watch that outlives the project folder. The root is not watched in
    // this test, so the markers need this folder.
    ASSERT_TRUE(m_watcher->watch(other, Recursion::Direct));
    // Three for project, x and y, and one for other.
    EXPECT_EQ(m_watcher->watch_count(), 4U);

    fs::remove_all(project / "x");
    ASSERT_TRUE(m_recorder.wait_for(EventKind::Remove, project / "x"));
    settle(other);
    // Removing x also drops y, which leaves project and other.
    EXPECT_EQ(m_watcher->watch_count(), 2U);

    // A watched folder that disappears reports itself, since no watched parent does.
    fs::remove(project);
    ASSERT_TRUE(m_recorder.wait_for(EventKind::Remove, project));
    settle(other);
    EXPECT_EQ(m_watcher->watch_count(), 1U);
}

TEST_F(WatcherTest, ABurstOfAThousandFilesArrivesComplete)
{
    // Made before the watch starts, so that its own Create doesn't end up in the set of created
    // paths compared below.
    fs::create_directories(m_root / "burst");
    ASSERT_TRUE(m_watcher->watch(m_root, Recursion::Recursive));
    constexpr int files = 1000;
    std::set<fs::path> expected;
    for (int i = 0; i < files; ++i) {
        const auto path = m_root / "burst" / ("file-" + std::to_string(i) + ".txt");
        write_file(path, std::to_string(i));
        expected.insert(path);
    }
    const auto complete = [&](const std::vector<Event>& events) {
        std::set<fs::path> created, written;
        for (const auto& event : events) {
            if (event.kind == EventKind::Create)
                created.insert(event.paths.begin(), event.paths.end());
            if (event.kind == EventKind::CloseWrite)
                written.insert(event.paths.begin(), event.paths.end());
        }
        // Equality rejects missing paths and unexpected ones alike, while repeated events for a
        // path collapse in the sets. Events only accumulate, so one stray path would keep this
        // false until the wait times out.
        return created == expected && written == expected;
    };
    EXPECT_TRUE(m_recorder.wait_until(complete));
}

TEST_F(WatcherTest, AQueueOverflowYieldsARescanAndWatchesWhatWasMissed)
{
    std::size_t queue_limit = 0;
    std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> queue_limit;
    if (queue_limit == 0 || queue_limit > 200'000)
        GTEST_SKIP() << "the kernel queue is too large to fill in a test: " << queue_limit;

    ASSERT_TRUE(m_watcher->watch(m_root, Recursion::Recursive));
    m_recorder.hold();
    // One event is needed to bring the watcher's thread into the handler, where it stays until
    // release().
    write_file(m_root / "first");
    ASSERT_TRUE(m_recorder.wait_until_held());

    // While the handler is held, nothing reads the queue. Alternating files keeps the kernel from
    // merging repeats.
    const auto a = m_root / "a";
    const auto b = m_root / "b";
    // Opened directly rather than through a stream, so each one-byte write reaches the kernel as a
    // separate change instead of being gathered in a buffer.
    const int fd_a = ::open(a.c_str(), O_WRONLY | O_CREAT, 0600);
    const int fd_b = ::open(b.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd_a, 0);
    ASSERT_GE(fd_b, 0);
    // Two writes a round make twice as many changes as the queue can hold: a limit of 16384 gives
    // 32768.
    for (std::size_t i = 0; i < queue_limit; ++i) {
        ASSERT_EQ(::write(fd_a, "x", 1), 1);
        ASSERT_EQ(::write(fd_b, "x", 1), 1);
    }
    ::close(fd_a);
    ::close(fd_b);
    // A folder whose creation is lost in the overflow.
    fs::create_directories(m_root / "missed" / "deeper");
    // Only now, with the queue full and the new folders made, may the watcher read on.
    m_recorder.release();

    // The Rescan names the watched root, not the folder whose events were lost.
    ASSERT_TRUE(m_recorder.wait_until([&](const std::vector<Event>& events) {
        return std::find(events.begin(), events.end(), Event{EventKind::Rescan, {m_root}}) != events.end();
    }));
    // Written after the Rescan has arrived, so its event shows that the missed folders are being
    // watched by then.
    write_file(m_root / "missed" / "deeper" / "found");
    EXPECT_TRUE(m_recorder.wait_for(EventKind::CloseWrite, m_root / "missed" / "deeper" / "found"));
}

TEST_F(WatcherTest, ADirectWatchSeesOnlyTheFolderAndItsDirectEntries)
{
    fs::create_directories(m_root / "existing");
    ASSERT_TRUE(m_watcher->watch(m_root, Recursion::Direct));
    EXPECT_EQ(m_watcher->watch_count(), 1U);
    write_file(m_root / "existing" / "inside");
    // The outer folder is a direct entry and is expected as a Create; the one inside it is not.
    fs::create_directories(m_root / "made" / "deep");
    write_file(m_root / "made" / "deep" / "inside");
    write_file(m_root / "top");
    settle(m_root);
    EXPECT_TRUE(m_recorder.wait_for(EventKind::Create, m_root / "made"));
    EXPECT_TRUE(m_recorder.wait_for(EventKind::CloseWrite, m_root / "top"));
    EXPECT_FALSE(reported(m_root / "existing" / "inside"));
    EXPECT_FALSE(reported(m_root / "made" / "deep"));
    EXPECT_FALSE(reported(m_root / "made" / "deep" / "inside"));
    EXPECT_EQ(m_watcher->watch_count(), 1U);
}

TEST_F(WatcherTest, ReadsAndOpensNeverArrive)
{
    // Written before the watch begins, so the only later activity on it is reading.
    const auto file = m_temp.write("sub/read-me.txt", "content");
    ASSERT_TRUE(m_watcher->watch(m_root, Recursion::Recursive));
    for (int i = 0; i < 3; ++i) {
        std::ifstream in(file);
        std::string content;
        in >> content;
        // A bare open and close, without reading any data, besides the stream read above.
        const int fd = ::open(file.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        ::close(fd);
        // Listing opens and reads the folders themselves, which must stay as silent as reading the
        // file.
        for ([[maybe_unused]] const auto& entry : fs::recursive_directory_iterator(m_root)) {
        }
    }
    settle(m_root);
    EXPECT_FALSE(reported(file));
    EXPECT_FALSE(reported(m_root / "sub"));
}

TEST_F(WatcherTest, WatchesAreCountedAndReleased)
{
    fs::create_directories(m_root / "a" / "b");
    fs::create_directories(m_root / "c");
    fs::create_directories(m_root / "node_modules" / "pkg" / "lib");
    const auto inner = m_root / "a";

    ASSERT_TRUE(m_watcher->watch(m_root, Recursion::Recursive));
    // The root, a, a/b, c, node_modules, pkg and lib.
    EXPECT_EQ(m_watcher->watch_count(), 7U);
    // A direct watch of a folder that the recursive watch covers shares its kernel watch.
    ASSERT_TRUE(m_watcher->watch(inner, Recursion::Direct));
    EXPECT_EQ(m_watcher->watch_count(), 7U);
    EXPECT_EQ(*m_watcher->unwatch(m_root), Unwatched::Stopped);
    // The direct watch still needs the kernel watch on a, so that one survives. Its subfolder b
    // was covered only by the recursive watch and goes.
    EXPECT_EQ(m_watcher->watch_count(), 1U);
    write_file(inner / "still");
    EXPECT_TRUE(m_recorder.wait_for(EventKind::CloseWrite, inner / "still"));
    EXPECT_EQ(*m_watcher->unwatch(inner), Unwatched::Stopped);
    // Stopping a watch twice is a successful call with a different answer, not an error.
    EXPECT_EQ(*m_watcher->unwatch(inner), Unwatched::WasNotWatched);
    EXPECT_EQ(m_watcher->watch_count(), 0U);

    // Skipped folders cost no watch and report nothing from inside.
    start(Options{0, {"node_modules"}});
    ASSERT_TRUE(m_watcher->watch(m_root, Recursion::Recursive));
    // The root, a, a/b and c. The 0 passed as the first option doesn't act as a limit of zero,
    // since these four are accepted.
    EXPECT_EQ(m_watcher->watch_count(), 4U);
    write_file(m_root / "node_modules" / "pkg" / "index.js");
    fs::create_directories(m_root / "c" / "node_modules" / "x");
    // Made in c because that is where the last folder was created; once this marker is reported, a
    // watch wrongly added for the skipped folder would show in the count.
    settle(m_root / "c");
    EXPECT_FALSE(reported(m_root / "node_modules" / "pkg" / "index.js"));
    EXPECT_EQ(m_watcher->watch_count(), 4U);
}

TEST_F(WatcherTest, ATreeBeyondTheLimitIsRefusedWithAClearMessage)
{
    for (const auto* folder : {"a", "b", "c", "d"})
        fs::create_directories(m_root / folder);
    // The root and its four folders need five watches, two more than allowed.
    start(Options{3, {}});
    const auto refused = m_watcher->watch(m_root, Recursion::Recursive);
    ASSERT_FALSE(refused);
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(refused.error().message.rfind("Cannot watch " + m_root.string() + ": it needs more than 3 ", 0), 0U)
        << refused.error().message;
    EXPECT_NE(refused.error().message.find("fs.inotify.max_user_watches"), std::string::npos);
    EXPECT_EQ(m_watcher->watch_count(), 0U);  // nothing half-watched is kept

    // Within the limit the watch works; a folder that would exceed it later is reported.
    start(Options{6, {}});
    ASSERT_TRUE(m_watcher->watch(m_root, Recursion::Recursive));
    EXPECT_EQ(m_watcher->watch_count(), 5U);
    fs::create_directories(m_root / "e");
    fs::create_directories(m_root / "f");
    // Five watches are in use, e takes the sixth and f would be the seventh. The watch call has
    // long returned, so the failure comes through the handler.
    ASSERT_TRUE(m_recorder.wait_for_error());
    EXPECT_NE(m_recorder.errors().front().find("fs.inotify.max_user_watches"), std::string::npos);
    // The refused folder leaves the existing six watches in place.
    EXPECT_EQ(m_watcher->watch_count(), 6U);
}

TEST_F(WatcherTest, FoldersThatCannotBeWatchedAreRefused)
{
    // Each case pairs a folder with a part of the message expected for it, so the surrounding
    // wording can change freely.
    const struct {
        fs::path folder;
        std::string message;
    } cases[] = {
        {"relative/folder", "the path is not absolute"},
        {m_root / "missing", "No such file or directory"},
        {m_temp.write("file.txt", "x"), "Not a directory"},
    };
    for (const auto& c : cases) {
        const auto refused = m_watcher->watch(c.folder, Recursion::Recursive);
        ASSERT_FALSE(refused) << c.folder;
        EXPECT_NE(refused.error().message.find(c.message), std::string::npos) << refused.error().message;
    }
    EXPECT_EQ(m_watcher->watch_count(), 0U);
    // A path that was refused, and doesn't even exist, is answered as not watched rather than with
    // an error.
    EXPECT_EQ(*m_watcher->unwatch(m_root / "missing"), Unwatched::WasNotWatched);
}

}  // namespace
}  // namespace orv::fs_watch
