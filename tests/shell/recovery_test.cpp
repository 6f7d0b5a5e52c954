/*
 * Runs the store for unsaved buffer texts against real files: naming, writing, removing, parsing
 * and loading snapshots. Fixture tests get a temporary folder through an environment variable;
 * put() plants files there directly, and names() and read() show what the store left behind.
 * Tickets, detached writers and claims outlive a single call, so the order of calls inside a test
 * matters. A write or removal takes effect by its ticket and not by when it runs, and loading
 * claims what it returns, so a second load no longer gets it.
 */
#include "recovery.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/json_name.h"
#include "base/utf8_text.h"
#include "diagnostics/trace.h"
#include "files/io.h"
#include "support/temp_dir.h"

namespace orv::recovery {
namespace {

namespace fs = std::filesystem;

// Every test gets its own recovery folder: claims and bookkeeping are per folder and never shrink.
class RecoveryTest : public ::testing::Test {
protected:
    // m_temp is initialised before this body runs, so folder() is usable. The recovery folder
    // isn't created here, which lets tests see the store create it. The variable belongs to the
    // whole process, so two of these tests can't run in parallel threads.
    RecoveryTest() { ::setenv("ORV_RECOVERY_DIR", folder().c_str(), 1); }
    ~RecoveryTest() override { ::unsetenv("ORV_RECOVERY_DIR"); }

    // Lies one level below the temporary directory, leaving room beside it for project trees and
    // links that aren't part of the store.
    fs::path folder() const { return m_temp.path() / "recovery"; }
    const fs::path& scratch() const { return m_temp.path(); }

    // Bypasses tickets, claims and name checks, so a test can plant old, broken or misnamed files.
    void put(const std::string& name, const std::string& json) const
    {
        fs::create_directories(folder());
        // The store refuses a folder that others can write to, and with a umask such as 002 a new
        // directory would be group-writable. Setting the mode keeps that refusal out of tests
        // about something else.
        fs::permissions(folder(), fs::perms::owner_all, fs::perm_options::replace);
        std::ofstream(folder() / name, std::ios::binary) << json;
    }

    // The file name is the caller's choice and may differ from the one file_for would give. The
    // snapshot's texts must be valid UTF-8, because the result is dereferenced unchecked.
    void put(const Snapshot& snapshot, const std::string& name) const { put(name, *serialise(snapshot)); }

    // Lists directories, links and temporary files too, so leftovers of a write show up in
    // comparisons. With the error_code overload a missing folder gives an empty set instead of an
    // exception.
    std::set<std::string> names() const
    {
        std::set<std::string> found;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(folder(), error))
            found.insert(entry.path().filename().string());
        return found;
    }

    std::string read(const std::string& name) const { return files::read_all(folder() / name).value_or(std::string()); }

private:
    test::TempDir m_temp;
};

// Without an owner the snapshot has the older form, whose file is named after the key alone.
Snapshot make(std::string key, std::optional<std::string> owner, std::optional<fs::path> path = std::nullopt,
              std::optional<fs::path> root = std::nullopt, std::string text = "unsaved")
{
    return Snapshot{std::move(key), std::move(owner), std::move(path), std::move(root), std::move(text), false, "base"};
}

// Takes a new ticket at each call, so successive calls apply in the order they are made. Tests
// about another order take their tickets themselves and call write_with_trace. The 0 and the empty
// value are the stream and revision put in the trace.
Result<void> write(const Snapshot& snapshot, std::optional<Writer> writer = std::nullopt)
{
    return write_with_trace(snapshot, writer, take_ticket(), 0, std::nullopt);
}

// Drops order and duplicates; tests that care about either look at the vectors themselves.
std::set<std::string> texts(const std::vector<Snapshot>& snapshots)
{
    std::set<std::string> found;
    for (const auto& snapshot : snapshots)
        found.insert(snapshot.text);
    return found;
}

// `info` starts zeroed, so a path that can't be examined yields mode 0, which no expectation
// accepts.
mode_t mode_of(const fs::path& path)
{
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 0777;
}

TEST(RecoveryKeys, PathKeysAreFnv1aOfTheLossyText)
{
    // The keys are 64-bit hashes in 16 lower-case hex digits. They become part of file names, so a
    // change in the hash or the padding would give names that no longer match files already on
    // disk.
    const struct {
        std::string path;
        std::string key;
    } cases[] = {
        {"a", "af63dc4c8601ec8c"},
        {"/tmp/a.txt", "424f3fb4184d0b01"},
        {"/p/164640", "0001520a4103f356"},  // below 2^52: the leading zeros stay
        {"/tmp/\xff", "3af2f06f472ed7ad"},  // the same as "/tmp/\uFFFD"
    };
    for (const auto& c : cases)
        EXPECT_EQ(key_for(fs::path(c.path)), c.key) << c.path;
    // Each maximal ill-formed part is one replacement character.
    const struct {
        std::string invalid, replaced;
    } lossy[] = {
        {"/x/\xe0\x80", "/x/\uFFFD\uFFFD"}, {"/x/\xe2\x82", "/x/\uFFFD"}, {"/x/\xed\xa0\x80", "/x/\uFFFD\uFFFD\uFFFD"},
        {"/x/\xf0\x9f\x98", "/x/\uFFFD"},   {"/x/\xc3\xa9", "/x/\u00e9"},
    };
    // What counts as one part follows UTF-8: E2 82 could start a valid character and becomes one
    // replacement, whereas 80 may not follow E0, so that pair becomes two. The surrogate ED A0 80
    // becomes three. Different ill-formed paths can thus share a key, and the exact path has to
    // come from the snapshot.
    for (const auto& c : lossy)
        EXPECT_EQ(key_for(fs::path(c.invalid)), key_for(fs::path(c.replaced))) << c.replaced;
}

// The counters are shared by the whole process and other tests may have advanced them, so only the
// step of 1 between two calls is checked, not a starting value.
TEST(RecoveryKeys, UntitledKeysAndOwnersCountUpWithinTheProcess)
{
    const auto pid = std::to_string(::getpid());
    const std::regex untitled("untitled-" + pid + "-([0-9]+)");
    // A match holds iterators into the string it was made from, so the keys and owners must be
    // named variables that live as long as the matches are read.
    std::smatch first, second;
    const auto a = key_for(std::nullopt);
    const auto b = key_for(std::nullopt);
    ASSERT_TRUE(std::regex_match(a, first, untitled)) << a;
    ASSERT_TRUE(std::regex_match(b, second, untitled)) << b;
    EXPECT_EQ(std::stoull(second[1]) - std::stoull(first[1]), 1U);

    // Process id, a hex part without leading zeros, and a decimal counter, as in "1-f-2".
    const std::regex owner(pid + "-([1-9a-f][0-9a-f]*)-([0-9]+)");
    const auto x = new_owner();
    const auto y = new_owner();
    ASSERT_TRUE(std::regex_match(x, first, owner)) << x;
    ASSERT_TRUE(std::regex_match(y, second, owner)) << y;
    EXPECT_EQ(first[1], second[1]);  // one process part for the whole process
    EXPECT_EQ(std::stoull(second[2]) - std::stoull(first[2]), 1U);
}

TEST_F(RecoveryTest, FileNamesAndOwnerIds)
{
    // Two dashes separate key and owner. A snapshot without an owner is filed under its key alone
    // but still has an owner id, "legacy-" plus the key, by which claims and removals address it.
    EXPECT_EQ(*file_for("abc", std::string_view("1-f-2")), folder() / "abc--1-f-2.json");
    EXPECT_EQ(*file_for("abc", std::nullopt), folder() / "abc.json");
    EXPECT_EQ(make("abc", "1-f-2").owner_id(), "1-f-2");
    EXPECT_EQ(make("abc", std::nullopt).owner_id(), "legacy-abc");

    // Names that could leave the folder or confuse it never become file names.
    const struct {
        std::string key;
        std::optional<std::string> owner;
    } refused[] = {{"", std::nullopt},    {"..", std::nullopt},   {".", std::nullopt},    {"a/b", std::nullopt},
                   {"a:b", std::nullopt}, {"a\\b", std::nullopt}, {"a\nb", std::nullopt}, {"a\x7f", std::nullopt},
                   {"abc", "../x"},       {"abc", "o/1"}};
    for (const auto& c : refused) {
        // The view points into the table's own string, which outlives the call. Key and owner are
        // both checked: "abc" is accepted by itself but refused together with "../x".
        const auto owner = c.owner ? std::optional<std::string_view>(*c.owner) : std::nullopt;
        EXPECT_FALSE(file_for(c.key, owner)) << c.key << " " << c.owner.value_or("-");
    }
}

TEST_F(RecoveryTest, TheFolderIsAbsoluteAndPrivate)
{
    // Relative values count as unset, so no snapshot ever lands below the current directory.
    ::setenv("ORV_RECOVERY_DIR", "relative/recovery", 1);
    ::setenv("XDG_STATE_HOME", (scratch() / "state").c_str(), 1);
    // The relative override is passed over and the next source is used, with "orv/recovery"
    // appended. Only the override names the recovery folder itself.
    EXPECT_EQ(*dir(), scratch() / "state" / "orv" / "recovery");
    ::setenv("XDG_STATE_HOME", "relative-state", 1);
    // Copied into a string, because the pointer getenv returns may become invalid once setenv
    // changes the variable. HOME has to be put back for the rest of the process.
    const std::string home = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "";
    ::setenv("HOME", scratch().c_str(), 1);
    EXPECT_EQ(*dir(), scratch() / ".local" / "state" / "orv" / "recovery");
    ::unsetenv("XDG_STATE_HOME");
    ::setenv("HOME", home.c_str(), 1);

    ::setenv("ORV_RECOVERY_DIR", (folder() / "deep" / "er").c_str(), 1);
    // None of the three directory levels exists yet, so the write has to create them all and each
    // must come out private. An ordinary mkdir under a umask of 022 would give 0755.
    ASSERT_TRUE(write(make("abc", "o-1-1")));
    EXPECT_EQ(mode_of(folder()), 0700U);
    EXPECT_EQ(mode_of(folder() / "deep" / "er"), 0700U);
    EXPECT_EQ(mode_of(folder() / "deep" / "er" / "abc--o-1-1.json"), 0600U);
}

TEST_F(RecoveryTest, AFolderOthersCanChangeIsRefused)
{
    ASSERT_TRUE(write(make("abc", "o-1-1")));
    // The first write made the folder with mode 0700; adding the two bits gives 0722. The store
    // must report that and not quietly set the mode back.
    fs::permissions(folder(), fs::perms::group_write | fs::perms::others_write, fs::perm_options::add);
    const auto refused = write(make("abc", "o-1-1", std::nullopt, std::nullopt, "newer"));
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message.find("can be changed by other users"), std::string::npos);
    // Loading fails with the same message instead of returning an empty list, so a caller can tell
    // a refused folder from one without snapshots.
    const auto loaded = load_for(std::nullopt);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().message, refused.error().message);
}

TEST_F(RecoveryTest, WritesCompactJsonThroughATemporaryFile)
{
    // Fills each field, and the text holds a quote, a newline, a tab and a non-ASCII letter. The
    // expected string thus pins field order, the absence of blanks, the short escapes, and that
    // non-ASCII characters are written as they are.
    const Snapshot snapshot{"k1", "o-1-1", fs::path("/p/é.txt"), fs::path("/p"), "a\"\n\u00e9\t", true, "b"};
    ASSERT_TRUE(write(snapshot));
    // Only the final name is left, so the temporary file has been moved and not copied.
    EXPECT_EQ(names(), std::set<std::string>{"k1--o-1-1.json"});
    EXPECT_EQ(read("k1--o-1-1.json"),
              "{\"key\":\"k1\",\"owner\":\"o-1-1\",\"path\":\"/p/\u00e9.txt\",\"project_root\":\"/p\","
              "\"text\":\"a\\\"\\n\u00e9\\t\",\"crlf\":true,\"base\":\"b\"}");
    EXPECT_EQ(*parse(read("k1--o-1-1.json")), snapshot);

    ASSERT_TRUE(write(make("k2", std::nullopt)));
    // Absent values are written as null; the fields don't disappear.
    EXPECT_EQ(read("k2.json"),
              "{\"key\":\"k2\",\"owner\":null,\"path\":null,\"project_root\":null,\"text\":\"unsaved\","
              "\"crlf\":false,\"base\":\"base\"}");
}

TEST_F(RecoveryTest, AnOwnedWriteRemovesOnlyALegacyFileOfTheSameOwner)
{
    // The owner stored inside the file decides, not its name. A file without an owner stays, since
    // its owner id is "legacy-abc" and not "o-1-1".
    const struct {
        std::optional<std::string> legacy_owner;
        bool legacy_stays;
    } cases[] = {{"o-1-1", false}, {"o-9-9", true}, {std::nullopt, true}};
    for (const auto& c : cases) {
        put(make("abc", c.legacy_owner), "abc.json");
        ASSERT_TRUE(write(make("abc", "o-1-1")));
        EXPECT_EQ(names().contains("abc.json"), c.legacy_stays) << c.legacy_owner.value_or("none");
        EXPECT_TRUE(names().contains("abc--o-1-1.json"));
        std::error_code ignored;
        fs::remove(folder() / "abc.json", ignored);
    }
}

TEST_F(RecoveryTest, APathThatIsNotUtf8IsKeptExactly)
{
    // JSON text must be UTF-8, so a path with other bytes is stored in a marked form: a leading
    // NUL, then the path with each such byte as a percent sign and two hex digits, 0xE9 becoming
    // %E9. A real path can't contain NUL, so the marker is never mistaken for part of one.
    const auto snapshot = make("abc", "o-1-1", fs::path("/p\xff/caf\xe9.txt"), fs::path("/p\xff"));
    ASSERT_TRUE(write(snapshot));
    const auto stored = read("abc--o-1-1.json");
    EXPECT_NE(stored.find(R"("path":"\u0000/p%FF/caf%E9.txt","project_root":"\u0000/p%FF")"), std::string::npos)
        << stored;
    EXPECT_EQ(parse(stored), snapshot);
    EXPECT_EQ(names(), std::set<std::string>{"abc--o-1-1.json"});
}

TEST_F(RecoveryTest, AStaleTemporaryFileOrLinkIsReplaced)
{
    put("elsewhere", "kept");
    // The temporary name is fixed, the final name plus ".tmp", so an interrupted write leaves a
    // file exactly where the next one needs to create its own.
    put("abc--o-1-1.json.tmp", "part of an interrupted write");
    ASSERT_TRUE(write(make("abc", "o-1-1", std::nullopt, std::nullopt, "first")));
    // The first write has freed the temporary name, so the link can take it. A write that opened
    // the link would put its text into "elsewhere"; the checks below show the link was replaced
    // and its target kept.
    fs::create_symlink(folder() / "elsewhere", folder() / "abc--o-1-1.json.tmp");
    ASSERT_TRUE(write(make("abc", "o-1-1", std::nullopt, std::nullopt, "second")));
    EXPECT_EQ(names(), (std::set<std::string>{"abc--o-1-1.json", "elsewhere"}));
    EXPECT_EQ(parse(read("abc--o-1-1.json"))->text, "second");
    EXPECT_EQ(read("elsewhere"), "kept");
    EXPECT_FALSE(fs::is_symlink(folder() / "abc--o-1-1.json"));
}

TEST_F(RecoveryTest, AWriteThatCannotBeMovedIntoPlaceLeavesNoTemporaryFile)
{
    // Planting a file first gives the folder its private mode, so the write gets past the folder
    // check and fails at the move.
    put("x", "");
    // A file can't be renamed over a directory, so this one blocks the final name.
    fs::create_directories(folder() / "abc--o-1-1.json" / "in the way");
    ASSERT_FALSE(write(make("abc", "o-1-1")));
    EXPECT_EQ(names(), (std::set<std::string>{"abc--o-1-1.json", "x"}));
}

TEST_F(RecoveryTest, ADetachedWriterNoLongerWritesOrRemoves)
{
    const Writer editor{7};
    ASSERT_TRUE(write(make("abc", "o-1-1", std::nullopt, std::nullopt, "kept"), editor));
    // Retires the pair of writer and owner id and hands the writer a new id to go on with. Neither
    // is retired alone, as the writes further down show.
    const auto fresh = detach_writer("o-1-1", editor);
    EXPECT_NE(fresh, "o-1-1");
    {
        // The retired pairs are reached through a held lock; the inner scope ends it before the
        // writes that follow.
        WriteLock lock;
        EXPECT_TRUE(lock.state().writer_retired(editor, "o-1-1"));
    }

    // Skipped writes succeed and leave the folder as it was.
    ASSERT_TRUE(write(make("abc", "o-1-1", std::nullopt, std::nullopt, "stale"), editor));
    // Carries the newest ticket, so only the retired pair can be the reason the file stays.
    remove_for_editor("abc", "o-1-1", editor, take_ticket());
    EXPECT_EQ(parse(read("abc--o-1-1.json"))->text, "kept");

    // The same owner id still works for another writer, and for its new owner id this editor writes.
    ASSERT_TRUE(write(make("abc", fresh), editor));
    ASSERT_TRUE(write(make("abc", "o-1-1", std::nullopt, std::nullopt, "other"), Writer{8}));
    EXPECT_EQ(parse(read("abc--o-1-1.json"))->text, "other");
    // Takes no writer, so retirement doesn't come into it and the file of the old owner id is
    // removed.
    remove_owned("abc", "o-1-1", take_ticket());
    EXPECT_EQ(names(), std::set<std::string>{"abc--" + fresh + ".json"});
}

TEST_F(RecoveryTest, SavedAsMovesTheOwnerToItsNewKey)
{
    // Four files, three of them of "o-1-1": its own under the old key, an older-style one under
    // the old key, and one under the new key. All three go, since the saved document needs none of
    // them; the file of "o-2-2" has nothing to do with this save.
    put(make("old", "o-1-1"), "old--o-1-1.json");
    put(make("old", "o-1-1"), "old.json");
    put(make("new", "o-1-1"), "new--o-1-1.json");
    put(make("new", "o-2-2"), "new--o-2-2.json");
    saved_as("old", "new", "o-1-1");
    EXPECT_EQ(names(), std::set<std::string>{"new--o-2-2.json"});

    // A capture made under the old key before the Save As arrives late: it is dropped.
    ASSERT_TRUE(write(make("old", "o-1-1")));
    // The late write took a fresh ticket, newer than the move, so ticket order alone would have
    // let it through. It is dropped because this owner has left the old key.
    EXPECT_EQ(names(), std::set<std::string>{"new--o-2-2.json"});
    ASSERT_TRUE(write(make("new", "o-1-1")));
    EXPECT_TRUE(names().contains("new--o-1-1.json"));
}

TEST_F(RecoveryTest, RemoveMatchingDeletesOnlyTheGivenOwner)
{
    // The asked owner is compared with the snapshot's owner id. A file without an owner therefore
    // answers to "legacy-abc" and not to the bare key "abc".
    const struct {
        std::optional<std::string> owner;
        std::string asked;
        bool deleted;
    } cases[] = {{"o-1-1", "o-1-1", true},
                 {"o-1-1", "o-2-2", false},
                 {std::nullopt, "legacy-abc", true},
                 {std::nullopt, "abc", false}};
    for (const auto& c : cases) {
        put(make("abc", c.owner), "abc.json");
        {
            // The function takes the lock as an argument, so the caller must already hold it.
            const WriteLock lock;
            remove_matching(lock, folder() / "abc.json", c.asked);
        }
        EXPECT_EQ(!names().contains("abc.json"), c.deleted) << c.asked;
    }
    // An unreadable file can't be matched with an owner, so it is kept. A missing file is passed
    // over without an error.
    put("abc.json", "not json");
    const WriteLock lock;
    remove_matching(lock, folder() / "abc.json", "legacy-abc");
    remove_matching(lock, folder() / "missing.json", "legacy-missing");
    EXPECT_TRUE(names().contains("abc.json"));
}

// Captures and removals are decided on the main thread but run on background threads in any
// order; whatever carries an older ticket than the last applied one must not reach the disk.
TEST_F(RecoveryTest, OperationsOfOneOwnerApplyInTicketOrder)
{
    const Writer editor{1};
    const auto snapshot = make("abc", "o-1-1", std::nullopt, std::nullopt, "captured before the save");

    // The capture was taken, then the buffer was saved; the removal runs first.
    const auto capture = take_ticket();
    const auto save = take_ticket();
    // There is nothing to delete yet, but the removal must still count as applied for this owner.
    // Otherwise the capture below, with its older ticket, would bring back text that has already
    // been saved.
    remove_for_editor("abc", "o-1-1", editor, save);
    // A write dropped for its ticket reports success, so the result says nothing about whether a
    // file was written; the folder has to be checked.
    ASSERT_TRUE(write_with_trace(snapshot, editor, capture, 0, std::nullopt));
    EXPECT_TRUE(names().empty());

    // Two captures that land out of order: the older text never replaces the newer one.
    const auto older = take_ticket();
    const auto newer = take_ticket();
    ASSERT_TRUE(write_with_trace(make("abc", "o-1-1", std::nullopt, std::nullopt, "newer"), editor, newer, 0, {}));
    ASSERT_TRUE(write_with_trace(make("abc", "o-1-1", std::nullopt, std::nullopt, "older"), editor, older, 0, {}));
    EXPECT_EQ(parse(read("abc--o-1-1.json"))->text, "newer");

    // A discard decided before a later capture does not delete that capture.
    const auto discard = take_ticket();
    const auto later = take_ticket();
    ASSERT_TRUE(write_with_trace(make("abc", "o-1-1", std::nullopt, std::nullopt, "later"), editor, later, 0, {}));
    // `discard` was taken before `later`, which has already been applied, so this removal does
    // nothing.
    remove_owned("abc", "o-1-1", discard);
    EXPECT_EQ(parse(read("abc--o-1-1.json"))->text, "later");

    // Tickets order one owner only.
    ASSERT_TRUE(write_with_trace(make("abc", "o-2-2"), editor, older, 0, {}));
    // `older` lies behind what "o-1-1" has applied, but nothing has been applied for "o-2-2", so
    // the write goes through.
    EXPECT_TRUE(names().contains("abc--o-2-2.json"));
}

// Fixes path and project root to nothing, for tests in which only key, owner and text matter.
Snapshot with_text(std::string key, std::string owner, std::string text)
{
    return make(std::move(key), std::move(owner), std::nullopt, std::nullopt, std::move(text));
}

// The writes of a batch run side by side; each file still ends whole, old or new, and the
// batch reports its first failure while the others are written.
TEST_F(RecoveryTest, ABatchThatFailsHalfWayLeavesEachFileOldOrNew)
{
    for (const auto* key : {"a", "b", "c"})
        ASSERT_TRUE(write(with_text(key, "o-1-1", std::string("old ") + key)));
    // The directory holds an entry and sits at the final name of "d", so that one write fails when
    // its file is moved into place.
    fs::create_directories(folder() / "d--o-1-1.json" / "in the way");
    std::vector<BatchWrite> batch;
    for (const auto* key : {"a", "d", "b", "e", "c", "f"})
        batch.push_back({with_text(key, "o-1-1", std::string("new ") + key), std::nullopt, take_ticket(), 0, {}});
    // Index 3 is "e" in the order a, d, b, e, c, f. Its text can't be written as JSON, which gives
    // the batch a second failure of another kind.
    batch[3].snapshot.text = "not UTF-8 \xff";

    const auto written = write_batch(batch);
    ASSERT_FALSE(written);
    // "d" and "e" both fail, and the one reported is the first by position in the batch, whichever
    // happened to fail first in time.
    EXPECT_NE(written.error().message.find("d--o-1-1.json"), std::string::npos) << written.error().message;
    const struct {
        const char* file;
        const char* text;
    } expected[] = {
        {"a--o-1-1.json", "new a"}, {"b--o-1-1.json", "new b"}, {"c--o-1-1.json", "new c"}, {"f--o-1-1.json", "new f"}};
    for (const auto& e : expected) {
        const auto stored = parse(read(e.file));
        ASSERT_TRUE(stored) << e.file;
        EXPECT_EQ(stored->text, e.text) << e.file;
    }
    // "e" leaves neither a file nor a temporary one, and "d" is still the directory planted above.
    EXPECT_EQ(names(), (std::set<std::string>{"a--o-1-1.json", "b--o-1-1.json", "c--o-1-1.json", "d--o-1-1.json",
                                              "f--o-1-1.json"}));
}

TEST_F(RecoveryTest, ABatchKeepsTheRulesOfSeparateWrites)
{
    const Writer editor{3};
    const auto older = take_ticket();
    const auto newer = take_ticket();
    // Applies the newer ticket before the batch starts, so the batch entry carrying `older` comes
    // too late.
    ASSERT_TRUE(write_with_trace(with_text("late", "o-1-1", "applied"), editor, newer, 0, {}));
    (void)detach_writer("o-2-2", editor);

    std::vector<BatchWrite> batch;
    // The same file is written again three entries further on. Although a batch runs its writes
    // side by side, the entry with the later ticket must be the one that remains.
    batch.push_back({with_text("twice", "o-1-2", "first"), editor, take_ticket(), 0, {}});
    batch.push_back({with_text("late", "o-1-1", "stale"), editor, older, 0, {}});
    batch.push_back({with_text("gone", "o-2-2", "retired"), editor, take_ticket(), 0, {}});
    batch.push_back({with_text("twice", "o-1-2", "second"), editor, take_ticket(), 0, {}});
    // An older ticket later in the batch is dropped as it would be on its own.
    const auto first = take_ticket();
    batch.push_back({with_text("order", "o-1-3", "newest"), editor, take_ticket(), 0, {}});
    batch.push_back({with_text("order", "o-1-3", "older"), editor, first, 0, {}});
    // Three entries are dropped: a stale ticket, a retired writer, and an older ticket behind a
    // newer one. As with separate writes, that doesn't make the batch fail.
    ASSERT_TRUE(write_batch(batch));

    EXPECT_EQ(parse(read("twice--o-1-2.json"))->text, "second");
    EXPECT_EQ(parse(read("late--o-1-1.json"))->text, "applied");
    EXPECT_EQ(parse(read("order--o-1-3.json"))->text, "newest");
    EXPECT_FALSE(names().contains("gone--o-2-2.json"));
}

TEST(RecoveryJson, ReadingIsStrictAboutFieldsButNotAboutExtras)
{
    // Holds the three required fields without braces, so a case can append further fields before
    // closing the object.
    const std::string base = R"("key":"k","text":"t","base":"b")";
    const struct {
        std::string json;
        // An empty string means that reading must fail but the wording isn't pinned, as for input
        // that isn't valid JSON at all.
        std::optional<std::string> error;  // nothing: readable
    } cases[] = {
        {"{" + base + "}", std::nullopt},
        {"{" + base + R"(,"extra":{"key":1,"key":2},"more":[1])" + "}", std::nullopt},
        {" {" + base + "} \n\t", std::nullopt},
        {R"({"base":"b","owner":null,"text":"t","crlf":null,"key":"k","path":null})", std::nullopt},
        {"{" + base + R"(,"key":"again")" + "}", "duplicate field `key`"},
        {"{" + base + R"(,"owner":"a","owner":null)" + "}", "duplicate field `owner`"},
        {R"({"key":"k","text":"t"})", "missing field `base`"},
        {R"({"text":"t","base":"b"})", "missing field `key`"},
        {R"({"key":"k","base":"b"})", "missing field `text`"},
        {"{" + base + R"(,"crlf":"yes")" + "}", "invalid type for field `crlf`: expected a boolean or null"},
        {"{" + base + R"(,"path":7)" + "}", "invalid type for field `path`: expected a string or null"},
        {R"({"key":1,"text":"t","base":"b"})", "invalid type for field `key`: expected a string"},
        {"{" + base + "} x", ""},
        {"[1]", "invalid type: expected a snapshot object"},
        {"", ""},
    };
    for (const auto& c : cases) {
        const auto parsed = parse(c.json);
        if (!c.error) {
            // Required fields must be present with the right type; the optional ones may be absent
            // or null. A field given twice is refused even when the second value is null, but that
            // applies to known fields only: the unknown "extra" may contain anything, including
            // its own duplicates.
            ASSERT_TRUE(parsed) << c.json << ": " << parsed.error().message;
            EXPECT_EQ(parsed->key, "k");
            EXPECT_EQ(parsed->text, "t");
            EXPECT_EQ(parsed->base, "b");
        } else {
            ASSERT_FALSE(parsed) << c.json;
            if (!c.error->empty()) {
                EXPECT_EQ(parsed.error().message, *c.error) << c.json;
            }
        }
    }
}

// The document as the JSON library writes it, which is how snapshot files were always written.
Result<std::string> library_dump(const Snapshot& snapshot)
{
    using Json = nlohmann::ordered_json;
    // json_name turns the path's native bytes into text JSON can hold, so a path that isn't UTF-8
    // doesn't make the dump fail.
    const auto path_json = [](const std::optional<fs::path>& path) {
        return path ? Json(json_name(path->native())) : Json(nullptr);
    };
    // ordered_json keeps the order of insertion, whereas the plain json type sorts its keys. The
    // assignments below are therefore the field order of the file.
    Json object;
    object["key"] = snapshot.key;
    object["owner"] = snapshot.owner ? Json(*snapshot.owner) : Json(nullptr);
    object["path"] = path_json(snapshot.path);
    object["project_root"] = path_json(snapshot.project_root);
    object["text"] = snapshot.text;
    object["crlf"] = snapshot.crlf ? Json(*snapshot.crlf) : Json(nullptr);
    object["base"] = snapshot.base;
    try {
        // An indent of -1 gives the compact form, `false` leaves non-ASCII characters unescaped,
        // and the strict handler throws on ill-formed UTF-8 instead of replacing it.
        return object.dump(-1, ' ', false, Json::error_handler_t::strict);
    } catch (const Json::exception&) {
        return fail("text contains invalid UTF-8 characters");
    }
}

// Every field that holds a text gets it in turn, so that each one goes through the escaping.
void expect_written_as_the_library_does(const std::string& text)
{
    // The third row uses the text as key and owner as well, although it would often be refused as
    // a file name; nothing here touches the disk. In the fourth row ill-formed text is a path and
    // has to succeed, while in the others it has to fail.
    const Snapshot snapshots[] = {
        {"k", "o-1-1", fs::path("/p/a.rs"), fs::path("/p"), text, true, "b"},
        {"k", std::nullopt, std::nullopt, std::nullopt, "t", false, text},
        {text, text, std::nullopt, std::nullopt, text, std::nullopt, text},
        {"k", "o-1-1", fs::path(text), fs::path(text), "t", false, "b"},
    };
    for (const auto& snapshot : snapshots) {
        const auto written = serialise(snapshot);
        const auto expected = library_dump(snapshot);
        // Checked before either result is dereferenced. A failed ASSERT leaves only this helper,
        // so the caller's loop goes on to the next text.
        ASSERT_EQ(written.has_value(), expected.has_value()) << ::testing::PrintToString(text);
        if (!expected) {
            EXPECT_EQ(written.error().message, expected.error().message);
            continue;
        }
        ASSERT_EQ(*written, *expected) << ::testing::PrintToString(text);
        EXPECT_EQ(parse(*written), snapshot);
    }
}

TEST(RecoveryJson, WritesExactlyWhatTheJsonLibraryWrites)
{
    std::string controls;
    for (char c = 0; c < 0x20; ++c)
        controls += c;
    std::string source;
    while (source.size() < 20'000)
        source += "\tlet value = format!(\"{}\\n\", items[index]); // a \"quoted\" comment \u00e9\r\n";
    std::vector<std::string> texts = {
        "",
        "plain ascii, with a / and 'single quotes'",
        "\"quoted\"",
        "back\\slash \\\\ and \\\"",
        controls,
        controls + controls + "tail",
        std::string("\0", 1),
        "\x7f",
        "line\r\nline\r\n",
        "\u00e9 \u4e2d\u6587 \U0001F600 \u2028",
        "\xff",
        "abc\x80",
        "ends in a lead byte \xc3",
        "\xc3(",
        "\xed\xa0\x80 surrogate",
        "\xc0\xaf overlong",
        "\xf4\x90\x80\x80 past the last code point",
        source,
        source + "\xfe",
        std::string(10'000, '\x01'),
    };
    for (char c = 0; c < 0x20; ++c)
        texts.push_back(std::string("word ") + c + "word");
    // Escapes and runs that start and end at every place within a word of eight bytes.
    for (std::size_t length = 0; length < 24; ++length) {
        // Lengths 0 to 23 with each position tried give 276 places, and two texts for each: a
        // quote with its two-character escape and \x01 with its six-character one.
        for (std::size_t at = 0; at < length; ++at) {
            std::string text(length, 'x');
            text[at] = '"';
            texts.push_back(text);
            text[at] = '\x01';
            texts.push_back(text);
        }
    }
    // Characters and ill-formed bytes across the blocks the escaping goes in.
    for (std::size_t at = 4090; at < 4100; ++at) {
        // Offsets run from 4090 to 4099, so a four-byte character starting at 4094 covers bytes
        // 4094 to 4097 and lies across offset 4096. The long tail makes sure the text goes on well
        // beyond that point.
        for (const std::string_view piece : {"\u00e9", "\u20ac", "\U0001F600", "\xe2\x82", "\x80", "\xff"})
            texts.push_back(std::string(at, 'x') + std::string(piece) + std::string(5000, 'y'));
    }
    // With a fixed seed the texts are the same in each run. The C++ standard fixes the output of
    // mt19937 but not that of the distribution classes, so plain remainders keep the texts equal
    // across standard libraries.
    std::mt19937 random(28);
    const std::string_view pieces[] = {"a",    "bcdefgh", "\"",     "\\",     "\n",         "\t",   "\x01",    "\x1f",
                                       "\x7f", "/",       "\u00e9", "\u20ac", "\U0001F600", "\xff", "\xe2\x82"};
    for (int i = 0; i < 1000; ++i) {
        std::string text;
        const auto count = random() % 40;
        for (std::uint32_t piece = 0; piece < count; ++piece) {
            // Ill-formed pieces are rare, so that most texts can be written.
            auto index = random() % std::size(pieces);
            // Relies on the two ill-formed pieces standing last in the array, so new pieces belong
            // before them. One draw in eight of theirs is kept and the rest become "a", which
            // makes an ill-formed piece come up about once in 60 draws (2/15 times 1/8).
            if (index >= std::size(pieces) - 2 && random() % 8 != 0)
                index = 0;
            text += pieces[index];
        }
        texts.push_back(text);
    }
    for (const auto& text : texts)
        expect_written_as_the_library_does(text);
}

TEST_F(RecoveryTest, LoadingSkipsWhatIsNotAValidSnapshot)
{
    // The files up to "slash" hold readable snapshots, so apart from "good" they are passed over
    // for their file name, key or owner and not for their content.
    put(make("good", "o-1-1", std::nullopt, std::nullopt, "good"), "good--o-1-1.json");
    put(make("tmp", "o-1-1", std::nullopt, std::nullopt, "tmp"), "tmp--o-1-1.json.tmp");
    put(make("dot", std::nullopt, std::nullopt, std::nullopt, "dot"), ".json");
    put(make("txt", std::nullopt, std::nullopt, std::nullopt, "txt"), "txt.txt");
    put(make("..", std::nullopt, std::nullopt, std::nullopt, "dots"), "dots.json");
    put(make("a:b", std::nullopt, std::nullopt, std::nullopt, "colon"), "colon.json");
    put(make("slash", "o/1", std::nullopt, std::nullopt, "slash"), "slash.json");
    put("broken.json", "{\"key\":");
    put("session.json", R"({"windows":[],"version":"1.0"})");
    fs::create_directories(folder() / "folder.json");
    fs::create_symlink(folder() / "good--o-1-1.json", folder() / "link--o-1-1.json");
    // Opening a named pipe for reading blocks until someone writes to it. The loader has to check
    // the file type first, or this test would hang.
    ASSERT_EQ(::mkfifo((folder() / "fifo.json").c_str(), 0600), 0);
    EXPECT_EQ(texts(load_for(std::nullopt).value()), std::set<std::string>{"good"});
}

TEST_F(RecoveryTest, LoadingTakesTheSnapshotsThatBelongToTheRoot)
{
    const auto project = scratch() / "project";
    const auto other = scratch() / "other";
    fs::create_directories(project / "src");
    fs::create_directories(other);
    fs::create_directory_symlink(project, scratch() / "link");
    std::ofstream(project / "c.rs") << "";  // only an existing path resolves through the link
    // A snapshot with a project root goes to the loader of that root, compared after links are
    // resolved. Without a root its path must lie below the loading root, and without either it
    // fits any root. "project inside the root" shows that the stored root comes first: the file
    // lies below `project` but isn't given to it.
    const struct {
        std::string text;
        std::optional<fs::path> path, root;
    } snapshots[] = {
        {"untitled, no project", std::nullopt, std::nullopt},
        {"untitled in project", std::nullopt, project},
        {"untitled in project via link", std::nullopt, scratch() / "link"},
        {"file in project", project / "src" / "a.rs", project},
        {"file below, no project", project / "src" / "b.rs", std::nullopt},
        {"file below via link, no project", scratch() / "link" / "c.rs", std::nullopt},
        {"file elsewhere, no project", other / "d.rs", std::nullopt},
        {"file in other project", other / "e.rs", other},
        {"project inside the root", project / "src" / "f.rs", project / "src"},
        {"path prefix is not a component", scratch() / "project-x" / "g.rs", std::nullopt},
    };
    int n = 0;
    for (const auto& s : snapshots) {
        const auto key = "k" + std::to_string(n++);
        put(make(key, "o-1-1", s.path, s.root, s.text), key + "--o-1-1.json");
    }
    // The order of the cases matters because each load claims what it returns. The second names
    // the same directory as the first and finds nothing left; the third has no root and gets only
    // files that no project took.
    const struct {
        std::optional<fs::path> root;
        std::set<std::string> expected;
    } cases[] = {
        {project,
         {"untitled, no project", "untitled in project", "untitled in project via link", "file in project",
          "file below, no project", "file below via link, no project"}},
        {scratch() / "link" / ".", {}},  // everything already claimed by the same root
        {std::nullopt, {"file elsewhere, no project", "path prefix is not a component"}},
        {other, {"file in other project"}},
        {project / "src", {"project inside the root"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(texts(load_for(c.root).value()), c.expected) << c.root.value_or("(none)");
}

TEST_F(RecoveryTest, LoadingForSeveralRootsGivesEachSnapshotToTheFirstThatTakesIt)
{
    const auto project = scratch() / "project";
    fs::create_directories(project / "src");
    const struct {
        std::string text;
        std::optional<fs::path> path, root;
    } snapshots[] = {
        {"no project", std::nullopt, std::nullopt},
        {"in project", std::nullopt, project},
        {"below src, no project", project / "src" / "a.rs", std::nullopt},
        {"project src", project / "src" / "b.rs", project / "src"},
    };
    int n = 0;
    for (const auto& s : snapshots) {
        const auto key = "k" + std::to_string(n++);
        put(make(key, "o-1-1", s.path, s.root, s.text), key + "--o-1-1.json");
    }
    // The result has one entry per root, in the order given; the repeated root keeps its place
    // with an empty entry. "below src, no project" would also fit `project`, but `project / "src"`
    // comes first and takes it.
    const auto loaded = load_for_each({project / "src", project, project, std::nullopt}).value();
    ASSERT_EQ(loaded.size(), 4u);
    // An untitled buffer of no project belongs to any root, so the first one takes it.
    EXPECT_EQ(texts(loaded[0]), (std::set<std::string>{"no project", "below src, no project", "project src"}));
    EXPECT_EQ(texts(loaded[1]), (std::set<std::string>{"in project"}));
    EXPECT_TRUE(loaded[2].empty());
    EXPECT_TRUE(loaded[3].empty());
    // Claims are recorded as in a single load; "k3" is the snapshot of the inner project.
    EXPECT_TRUE(is_claimed("k3", "o-1-1"));
}

TEST_F(RecoveryTest, LoadingClaimsWhatItReturns)
{
    put(make("k1", "o-1-1", std::nullopt, std::nullopt, "one"), "k1--o-1-1.json");
    put(make("k2", std::nullopt, std::nullopt, std::nullopt, "two"), "k2.json");
    EXPECT_FALSE(is_claimed("k1", "o-1-1"));
    // Both files stay in place between this load and the next, so the empty result further down is
    // due to the claims.
    EXPECT_EQ(texts(load_for(std::nullopt).value()), (std::set<std::string>{"one", "two"}));
    EXPECT_TRUE(is_claimed("k1", "o-1-1"));
    EXPECT_TRUE(is_claimed("k2", "legacy-k2"));
    // A claim covers key and owner together, so another owner of the same key is unaffected.
    EXPECT_FALSE(is_claimed("k2", "o-1-1"));
    EXPECT_TRUE(load_for(std::nullopt).value().empty());

    // A file claimed by hand (as file operations do) is never handed out either.
    put(make("k3", "o-1-1"), "k3--o-1-1.json");
    EXPECT_TRUE(claim(*file_for("k3", std::string_view("o-1-1"))));
    // The first claim of a file returns true and a repeated one false, so the result tells a
    // caller whether it was the one to get the file.
    EXPECT_FALSE(claim(*file_for("k3", std::string_view("o-1-1"))));
    EXPECT_TRUE(load_for(std::nullopt).value().empty());
}

TEST_F(RecoveryTest, ConcurrentLoadsNeverShareASnapshot)
{
    constexpr int files = 200;
    for (int i = 0; i < files; ++i)
        put(make("k" + std::to_string(i), "o-1-1", std::nullopt, std::nullopt, std::to_string(i)),
            "k" + std::to_string(i) + "--o-1-1.json");
    // Sized before the threads start, so the references they hold stay valid, and each thread
    // writes to its own element only.
    std::vector<std::vector<Snapshot>> results(8);
    std::vector<std::thread> threads;
    for (auto& result : results)
        threads.emplace_back([&result] { result = load_for(std::nullopt).value(); });
    for (auto& thread : threads)
        thread.join();
    // A multiset, because a plain set would hide a snapshot handed out twice. Total and distinct
    // counts are both needed: one loss and one double would still add up to 200.
    std::multiset<std::string> all;
    for (const auto& result : results)
        for (const auto& snapshot : result)
            all.insert(snapshot.text);
    EXPECT_EQ(all.size(), static_cast<std::size_t>(files));
    EXPECT_EQ(std::set<std::string>(all.begin(), all.end()).size(), static_cast<std::size_t>(files));
}

TEST_F(RecoveryTest, ACanonicalFileWinsOverItsLegacyFile)
{
    const struct {
        bool canonical_exists;
        std::string expected;
    } cases[] = {{true, "canonical"}, {false, "legacy"}};
    int n = 0;
    for (const auto& c : cases) {
        // Each case needs a key of its own, since the claim from the first would otherwise hide
        // the files of the second.
        const auto key = "k" + std::to_string(n++);
        put(make(key, std::nullopt, std::nullopt, std::nullopt, "legacy"), key + ".json");
        // For a snapshot without an owner the canonical name spells out the derived owner id:
        // "k0--legacy-k0.json" beside "k0.json". Both files stand for the same key and owner, so
        // only one may be returned.
        if (c.canonical_exists)
            put(make(key, std::nullopt, std::nullopt, std::nullopt, "canonical"), key + "--legacy-" + key + ".json");
        const auto loaded = load_for(std::nullopt).value();
        ASSERT_EQ(loaded.size(), 1U);
        EXPECT_EQ(loaded[0].text, c.expected);
        EXPECT_FALSE(loaded[0].owner);  // returned as read
    }
}

TEST_F(RecoveryTest, LoadedSnapshotsAreSortedUntitledFirstThenByPathComponents)
{
    // "-" sorts before "/", so as plain text "/p/a-b" would precede "/p/a/z". By components "a" is
    // compared with "a-b" and comes first, taking everything below it along.
    const std::optional<fs::path> paths[] = {"/p/a-b", "/p/a/z", std::nullopt, "/p/a", "/o", std::nullopt};
    int n = 0;
    for (const auto& path : paths) {
        const auto key = "k" + std::to_string(n++);
        put(make(key, "o-1-1", path, std::nullopt, path ? path->string() : "untitled " + key), key + "--o-1-1.json");
    }
    const auto loaded = load_for(std::nullopt).value();
    ASSERT_EQ(loaded.size(), 6U);
    // The two untitled snapshots must come first; their order among themselves isn't checked.
    EXPECT_FALSE(loaded[0].path);
    EXPECT_FALSE(loaded[1].path);
    std::vector<std::string> rest;
    for (std::size_t i = 2; i < loaded.size(); ++i)
        rest.push_back(loaded[i].text);
    // Component by component "/p/a/z" sorts before "/p/a-b", unlike a plain text comparison.
    EXPECT_EQ(rest, (std::vector<std::string>{"/o", "/p/a", "/p/a/z", "/p/a-b"}));
}

TEST_F(RecoveryTest, WritesAreTracedEvenWhenSkipped)
{
    namespace trace = diagnostics::trace;
    trace::install({}, trace::Clock::now());
    ASSERT_TRUE(write_with_trace(make("abc", "o-1-1"), Writer{1}, take_ticket(), 11, 3));
    // Retires the pair, so the next write is skipped; it still has to return success and leave a
    // span.
    static_cast<void>(detach_writer("o-1-1", Writer{1}));
    ASSERT_TRUE(write_with_trace(make("abc", "o-1-1"), Writer{1}, take_ticket(), 12, std::nullopt));
    const auto report = trace::finish();
    std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> spans;
    // Other stages may be recorded in the same trace, so only the events of this one are compared.
    for (const auto& event : report.events)
        if (event.stage == "recovery.write")
            spans.emplace_back(event.stream, event.revision);
    // Each pair is the stream and revision passed to write_with_trace, in call order. A missing
    // revision stays missing and doesn't turn into 0.
    EXPECT_EQ(spans,
              (std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>>{{11, 3}, {12, std::nullopt}}));
}

}  // namespace
}  // namespace orv::recovery
