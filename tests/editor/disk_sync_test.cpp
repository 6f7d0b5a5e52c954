#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "editor/conflicts.h"
#include "support.h"
#include "support/temp_dir.h"

using namespace orv;
using namespace orv::editor;
using namespace orv::editor::test;
using text::Selection;
using Kind = DiskSync::Kind;

namespace {

std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// An editor over a real file in a temporary folder.
struct FileHarness : Harness {
    orv::test::TempDir dir;
    std::filesystem::path path;

    explicit FileHarness(std::string_view content, std::string_view name = "doc.txt", config::Config config = {})
        : Harness("", EditorMode::full(), syntax::LanguageId::PlainText, std::move(config))
    {
        // Messages that name keys read the same whatever the host.
        app.set_key_platform(framework::KeyPlatform::Linux);
        path = dir.write(name, content);
        open(*text::Buffer::from_file(path), EditorMode::full(), syntax::language_for_path(path));
    }
    void disk(std::string_view content) const { std::ofstream(path, std::ios::binary | std::ios::trunc) << content; }
    DiskSync sync()
    {
        return update([](Editor& e, auto& cx) { return e.sync_with_disk(cx); });
    }
    Result<void> save()
    {
        return update([](Editor& e, auto& cx) { return e.save(cx); });
    }
    void type_at(std::uint64_t offset, std::string_view text)
    {
        select({caret(offset)});
        update([&](Editor& e, auto& cx) { e.insert(text, cx); });
        events.clear();
    }
    bool modified() const { return read().buffer().modified(); }
};

const std::string base_text = "alpha\nbeta\ngamma\ndelta\n";

}  // namespace

TEST(DiskSync, CleanBufferReloadsAsOneUndoableStep)
{
    FileHarness h(base_text);
    h.select({caret(3), caret(20)});
    // A clock still running for earlier changes must not cut the new ones short.
    h.update([&](Editor& e, auto&) { e.view().flash_start = h.app.now(); });
    h.disk("alpha\nBETA\n");
    EXPECT_EQ(h.sync(), (DiskSync{Kind::Reloaded, 0}));
    EXPECT_EQ(h.text(), "alpha\nBETA\n");
    EXPECT_FALSE(h.modified());
    EXPECT_EQ(h.read().disk_changes(), (std::vector<LineRange>{{1, 2}}));
    EXPECT_TRUE(h.read().view().flash_check);
    EXPECT_FALSE(h.read().view().flash_start);
    // Carets keep their offsets, clamped to the new length.
    EXPECT_EQ(h.read().selections().selections(), (std::vector<Selection>{caret(3), caret(11)}));
    EXPECT_EQ(h.event_names(), (std::vector<std::string>{"edits", "changed", "moved"}));
    // Taken already: nothing more to take.
    EXPECT_EQ(h.sync(), (DiskSync{Kind::Unchanged, 0}));
    h.update([](Editor& e, auto& cx) { e.undo(cx); });
    EXPECT_EQ(h.text(), base_text);
    EXPECT_TRUE(h.modified());
}

// Offsets kept from the old text may fall inside a character of the new one; typing there would
// split it and the save would write invalid UTF-8.
TEST(DiskSync, ReloadPutsCaretsOnCharacterBoundaries)
{
    FileHarness h("abcd\n");
    h.select({caret(2)});
    h.disk("€!\n");
    EXPECT_EQ(h.sync(), (DiskSync{Kind::Reloaded, 0}));
    EXPECT_EQ(h.read().selections().selections(), (std::vector<Selection>{caret(0)}));
    h.update([](Editor& e, auto& cx) { e.insert("x", cx); });
    ASSERT_TRUE(h.save());
    EXPECT_EQ(read_file(h.path), "x€!\n");

    // A selection keeps its direction; both ends move back to the start of their character.
    FileHarness selected("abcdefgh\n");
    selected.select({range(5, 2)});
    selected.disk("€€€\n");
    EXPECT_EQ(selected.sync(), (DiskSync{Kind::Reloaded, 0}));
    EXPECT_EQ(selected.read().selections().selections(), (std::vector<Selection>{range(3, 0)}));
}

TEST(DiskSync, EditedBufferMergesChangesMadeElsewhere)
{
    FileHarness h(base_text);
    h.type_at(0, "my ");  // "my alpha"
    h.disk("alpha\nbeta\ngamma\nDELTA\n");
    EXPECT_EQ(h.sync(), (DiskSync{Kind::Merged, 1}));
    EXPECT_EQ(h.text(), "my alpha\nbeta\ngamma\nDELTA\n");
    EXPECT_TRUE(h.modified());
    EXPECT_EQ(h.read().buffer().saved_text().to_string(), "alpha\nbeta\ngamma\nDELTA\n");
    EXPECT_EQ(h.read().disk_changes(), (std::vector<LineRange>{{3, 4}}));
    EXPECT_TRUE(h.read().view().flash_check);
    EXPECT_EQ(h.read().selections().primary().head, 3u);
    EXPECT_EQ(h.event_names(), (std::vector<std::string>{"edits", "changed", "moved", "merged", "disk"}));
    // The base moved to the disk text: the same disk state is not merged twice.
    EXPECT_EQ(h.sync(), (DiskSync{Kind::Unchanged, 0}));
    ASSERT_TRUE(h.save());
    EXPECT_EQ(read_file(h.path), "my alpha\nbeta\ngamma\nDELTA\n");
    EXPECT_FALSE(h.modified());
}

TEST(DiskSync, DeletedFileKeepsTheBufferAndSavingRecreatesIt)
{
    FileHarness h(base_text);
    std::filesystem::remove(h.path);
    EXPECT_EQ(h.sync(), (DiskSync{Kind::Missing, 0}));
    EXPECT_EQ(h.text(), base_text);
    EXPECT_TRUE(h.modified());
    EXPECT_EQ(h.event_names(), (std::vector<std::string>{"changed", "disk"}));
    ASSERT_TRUE(h.save());
    EXPECT_EQ(read_file(h.path), base_text);
    EXPECT_FALSE(h.modified());
    EXPECT_EQ(h.event_names().back(), "disk");
}

TEST(DiskSync, FileReplacedByAFolderNeedsSaveAs)
{
    FileHarness h(base_text);
    std::filesystem::remove(h.path);
    std::filesystem::create_directory(h.path);
    EXPECT_EQ(h.sync(), (DiskSync{Kind::Missing, 0}));
    const auto saved = h.save();
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message, "The path is no longer a file. Use Save As to keep these contents elsewhere");
    EXPECT_TRUE(h.modified());

    const auto elsewhere = h.dir.path() / "new" / "folder" / "copy.txt";
    ASSERT_TRUE(
        h.update([&](Editor& e, auto& cx) { return e.write_to_path(elsewhere, syntax::LanguageId::PlainText, cx); }));
    EXPECT_EQ(read_file(elsewhere), base_text);
    EXPECT_EQ(h.read().buffer().path(), elsewhere);
    EXPECT_EQ(h.read().title(), "copy.txt");
}

TEST(DiskSync, FileReplacedByAFifoCountsAsGoneWithoutWaitingForAWriter)
{
    FileHarness h(base_text);
    std::filesystem::remove(h.path);
    ASSERT_EQ(::mkfifo(h.path.c_str(), 0600), 0);
    EXPECT_EQ(h.sync(), (DiskSync{Kind::Missing, 0}));
    EXPECT_EQ(h.text(), base_text);
    EXPECT_TRUE(h.modified());
}

TEST(DiskSync, RewrittenWithTheBufferTextBecomesClean)
{
    FileHarness h(base_text);
    h.type_at(0, "x");
    const auto undo_steps = h.read().buffer().undo_stack().size();
    h.disk("x" + base_text);
    EXPECT_EQ(h.sync(), (DiskSync{Kind::Unchanged, 0}));
    EXPECT_FALSE(h.modified());
    EXPECT_EQ(h.read().buffer().undo_stack().size(), undo_steps);
    EXPECT_EQ(h.event_names(), (std::vector<std::string>{"disk"}));
}

TEST(DiskSync, ConflictsRefuseTheSaveUntilResolved)
{
    FileHarness h(base_text);
    h.type_at(8, "ETA");  // "beETAta"
    h.disk("alpha\nbeta from disk\ngamma\ndelta\n");
    auto saved = h.save();
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message, "1 conflict with changes on disk; resolve, then save");
    EXPECT_EQ(h.text(),
              "alpha\n<<<<<<< yours (unsaved)\nbeETAta\n=======\nbeta from disk\n>>>>>>> disk\ngamma\ndelta\n");
    EXPECT_EQ(h.read().conflicts().size(), 1u);
    EXPECT_EQ(std::get<event::MergedWithDisk>(h.events.at(h.events.size() - 2)).conflicts, 1u);
    saved = h.save();
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message, "1 unresolved conflict; Ctrl+Alt+M jumps to the next");
    EXPECT_EQ(read_file(h.path), "alpha\nbeta from disk\ngamma\ndelta\n");

    h.update([](Editor& e, auto& cx) { resolve_conflict(e, Side::Ours, cx); });
    EXPECT_EQ(h.text(), "alpha\nbeETAta\ngamma\ndelta\n");
    ASSERT_TRUE(h.save());
    EXPECT_EQ(read_file(h.path), "alpha\nbeETAta\ngamma\ndelta\n");
}

TEST(DiskSync, TwoConflictsAreCountedInThePlural)
{
    FileHarness h("a\nb\nc\nd\ne\n");
    h.select({caret(2), caret(6)});
    h.update([](Editor& e, auto& cx) { e.insert("1", cx); });
    h.disk("a\nb2\nc\nd2\ne\n");
    const auto saved = h.save();
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message, "2 conflicts with changes on disk; resolve, then save");
    EXPECT_EQ(h.save().error().message, "2 unresolved conflicts; Ctrl+Alt+M jumps to the next");
}

TEST(DiskSync, TheUnresolvedConflictMessageNamesTheKeyOfThePlatformAndKeyMap)
{
    using framework::KeyPlatform;
    const struct {
        KeyPlatform platform;
        std::map<std::string, std::string> keys;
        std::string_view hint;
    } cases[] = {
        {KeyPlatform::Linux, {}, "Ctrl+Alt+M jumps to the next"},
        {KeyPlatform::MacOS, {}, "\u2318\u2325M jumps to the next"},
        // A key of the user's own for the action is the one named.
        {KeyPlatform::Linux, {{"Editor: alt-n", "editor::NextConflict"}}, "Alt+N jumps to the next"},
        {KeyPlatform::MacOS, {{"alt-n", "editor::NextConflict"}}, "\u2325N jumps to the next"},
    };
    for (const auto& c : cases) {
        config::Config config;
        config.keys = c.keys;
        FileHarness h(base_text, "doc.txt", config);
        h.app.set_key_platform(c.platform);
        h.type_at(8, "ETA");
        h.disk("alpha\nbeta from disk\ngamma\ndelta\n");
        ASSERT_FALSE(h.save());
        const auto saved = h.save();
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error().message, "1 unresolved conflict; " + std::string(c.hint));
    }
}

TEST(Saving, UntitledEditorHasNoPath)
{
    Harness h("text");
    const auto saved = h.update([](Editor& e, auto& cx) { return e.save(cx); });
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message, "no path");
}

TEST(Saving, ExistingModeIsKeptAndNewFilesFollowTheUmask)
{
    FileHarness h("old\n");
    ::chmod(h.path.c_str(), 0640);
    h.type_at(0, "new ");
    ASSERT_TRUE(h.save());
    struct stat info {};
    ASSERT_EQ(::stat(h.path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(h.event_names(), (std::vector<std::string>{"saved", "disk"}));

    const auto mask = ::umask(022);
    const auto fresh = h.dir.path() / "fresh.txt";
    ASSERT_TRUE(
        h.update([&](Editor& e, auto& cx) { return e.write_to_path(fresh, syntax::LanguageId::PlainText, cx); }));
    ::umask(mask);
    ASSERT_EQ(::stat(fresh.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
}

// A save writes the text, where bytes that are not UTF-8 stand as U+FFFD: in place it would
// destroy bytes the user never saw, so it is refused while the file holds such bytes.
TEST(Saving, AFileThatIsNotUtf8IsNotOverwritten)
{
    const std::string latin1 = "caf\xE9\nend\n";
    FileHarness h(latin1);
    h.type_at(7, "new ");  // the start of the second line, after the U+FFFD
    const auto refused = h.save();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, invalid_utf8_text(h.path));
    EXPECT_NE(refused.error().message.find(h.path.string()), std::string::npos);
    EXPECT_EQ(read_file(h.path), latin1);
    EXPECT_TRUE(h.modified());

    // Once the file on disk is UTF-8, the save goes through as for any file.
    h.disk("caf\xC3\xA9\nend\n");
    const auto saved = h.save();
    ASSERT_TRUE(saved) << saved.error().message;
    EXPECT_EQ(read_file(h.path), "caf\xC3\xA9\nnew end\n");

    // A file that turns invalid on disk is refused again, and Save As to another file writes.
    h.disk(latin1);
    h.sync();
    h.type_at(0, "more ");
    EXPECT_FALSE(h.save());
    const auto copy = h.dir.path() / "copy.txt";
    ASSERT_TRUE(
        h.update([&](Editor& e, auto& cx) { return e.write_to_path(copy, syntax::LanguageId::PlainText, cx); }));
    EXPECT_EQ(read_file(copy), "more caf\uFFFD\nend\n");
    EXPECT_EQ(read_file(h.path), latin1);
    EXPECT_FALSE(h.read().buffer().invalid_utf8());
}

TEST(Saving, AFileThatIsNotUtf8AndThenRemovedCanBeSavedAgain)
{
    FileHarness h("caf\xE9\n");
    std::filesystem::remove(h.path);
    h.sync();
    // No bytes are left to protect: the save puts the file back.
    const auto saved = h.save();
    ASSERT_TRUE(saved) << saved.error().message;
    EXPECT_EQ(read_file(h.path), "caf\uFFFD\n");
}

TEST(Saving, CleanUpEditsAreWrittenAndThenApplied)
{
    struct Case {
        const char* name;
        std::string text;
        std::string file_name;
        bool trim;
        bool final_newline;
        std::string written;
    };
    const std::vector<Case> cases = {
        {"trailing blanks and a final break", "a  \n\t\nb \t", "a.txt", true, true, "a\n\nb\n"},
        {"a last line of blanks", "x\n  ", "a.txt", true, true, "x\n\n"},
        {"Markdown keeps its trailing blanks", "a  \nb", "a.md", true, true, "a  \nb\n"},
        {"both off", "a  \nb", "a.txt", false, false, "a  \nb"},
        {"an empty text gets no break", "", "a.txt", true, true, ""},
        {"line breaks are written as they were read", "a \r\nb\r\n", "a.txt", true, true, "a\r\nb\r\n"},
    };
    for (const auto& c : cases) {
        config::Config config;
        config.trim_trailing_whitespace_on_save = c.trim;
        config.ensure_final_newline_on_save = c.final_newline;
        FileHarness h(c.text, c.file_name, config);
        h.select({caret(h.read().buffer().text().size())});
        ASSERT_TRUE(h.save()) << c.name;
        EXPECT_EQ(read_file(h.path), c.written) << c.name;
        EXPECT_EQ(h.read().buffer().text_for_save(), c.written) << c.name;
        EXPECT_FALSE(h.modified()) << c.name;
        EXPECT_LE(h.read().selections().primary().head, h.read().buffer().text().size()) << c.name;
    }
}

// A save that fails part-way leaves a truncated file. That is Orv's own broken write: the next
// sync must not merge it in as a change made elsewhere (which would delete the lost lines).
TEST(Saving, FailedWriteNeverLosesLines)
{
    FileHarness h(base_text);
    h.type_at(0, "long new first line ");
    struct rlimit before {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = before;
    small.rlim_cur = 10;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const auto saved = h.save();
    ::setrlimit(RLIMIT_FSIZE, &before);
    ::signal(SIGXFSZ, old_handler);

    ASSERT_FALSE(saved);
    EXPECT_NE(saved.error().message.find(h.path.string()), std::string::npos);
    EXPECT_EQ(read_file(h.path).size(), 10u);
    const std::string expected = "long new first line " + base_text;
    EXPECT_EQ(h.text(), expected);
    EXPECT_TRUE(h.modified());
    EXPECT_EQ(h.sync(), (DiskSync{Kind::Unchanged, 0}));
    EXPECT_EQ(h.text(), expected);
    EXPECT_TRUE(h.modified());
    // Even with the edit undone, the broken file is not taken in as the text.
    h.update([](Editor& e, auto& cx) { e.undo(cx); });
    EXPECT_EQ(h.sync(), (DiskSync{Kind::Unchanged, 0}));
    EXPECT_EQ(h.text(), base_text);
    EXPECT_TRUE(h.modified());

    ASSERT_TRUE(h.save());
    EXPECT_EQ(read_file(h.path), base_text);
    EXPECT_FALSE(h.modified());
    // Once the file is whole again, later changes elsewhere are taken in as usual.
    h.disk("other\n");
    EXPECT_EQ(h.sync(), (DiskSync{Kind::Reloaded, 0}));
}

TEST(Snapshots, RestoreUntitledAndWithChangesOnDisk)
{
    Harness h;
    const auto result = h.update([](Editor& e, auto& cx) {
        return e.restore_snapshot({{"untitled-1-1", "legacy-untitled-1-1"}, std::nullopt, "draft", std::nullopt, ""},
                                  cx);
    });
    EXPECT_EQ(result, (DiskSync{Kind::Unchanged, 0}));
    EXPECT_EQ(h.text(), "draft");
    EXPECT_TRUE(h.read().buffer().modified());
    EXPECT_EQ(h.read().recovery_key(), "untitled-1-1");
    EXPECT_EQ(h.read().recovery_owner(), "legacy-untitled-1-1");
    EXPECT_EQ(h.read().title(), "untitled");

    orv::test::TempDir dir;
    const auto path = dir.write("notes.md", "one\ntwo\nthree changed on disk\n");
    const auto merged = h.update([&](Editor& e, auto& cx) {
        return e.restore_snapshot({{"k", "owner-7"}, path, "one edited\ntwo\nthree\n", true, "one\ntwo\nthree\n"}, cx);
    });
    EXPECT_EQ(merged, (DiskSync{Kind::Merged, 1}));
    EXPECT_EQ(h.text(), "one edited\ntwo\nthree changed on disk\n");
    EXPECT_EQ(h.read().recovery_owner(), "owner-7");
    EXPECT_TRUE(h.read().buffer().crlf());
    EXPECT_EQ(h.read().language(), syntax::LanguageId::Markdown);
    EXPECT_EQ(h.read().selections().selections(), (std::vector<Selection>{caret(0)}));
}

// An edit that empties the text of an empty editor changes nothing in the buffer, yet the
// snapshot's text is not what the file held: it stays unsaved and the disk text is not taken.
TEST(Snapshots, RestoringAnEmptiedFileKeepsItEmpty)
{
    orv::test::TempDir dir;
    const auto path = dir.write("notes.txt", "old\n");
    Harness h;
    const auto result = h.update([&](Editor& e, auto& cx) {
        return e.restore_snapshot({{"k", "owner-1"}, path, "", std::nullopt, "old\n"}, cx);
    });
    EXPECT_EQ(result, (DiskSync{Kind::Unchanged, 0}));
    EXPECT_EQ(h.text(), "");
    EXPECT_TRUE(h.read().buffer().modified());
    EXPECT_EQ(h.update([](Editor& e, auto& cx) { return e.sync_with_disk(cx); }), (DiskSync{Kind::Unchanged, 0}));
    EXPECT_EQ(h.text(), "");
    ASSERT_TRUE(h.update([](Editor& e, auto& cx) { return e.save(cx); }));
    EXPECT_EQ(read_file(path), "");
    EXPECT_FALSE(h.read().buffer().modified());
}

namespace {

std::string block(std::string_view ours, std::string_view theirs)
{
    return "<<<<<<< yours (unsaved)\n" + std::string(ours) + "=======\n" + std::string(theirs) + ">>>>>>> disk\n";
}

std::uint64_t caret_line(const Harness& h)
{
    return h.read().buffer().offset_to_point(h.read().selections().primary().head).row;
}

}  // namespace

TEST(ConflictCommands, NextWrapsAndPreviousReachesEarlierBlocks)
{
    // Blocks start on lines 1, 7 and 13.
    Harness h("top\n" + block("a\n", "b\n") + "mid\n" + block("c\n", "d\n") + "low\n" + block("", "f\n"));
    ASSERT_EQ(h.read().conflicts().size(), 3u);
    const auto jump = [&](Direction d) {
        h.update([d](Editor& e, auto& cx) { jump_conflict(e, d, cx); });
        return caret_line(h);
    };
    EXPECT_EQ(jump(Direction::Forward), 2u);
    EXPECT_EQ(jump(Direction::Forward), 8u);
    EXPECT_EQ(jump(Direction::Forward), 14u);   // an empty yours side: the separator line
    EXPECT_EQ(jump(Direction::Forward), 2u);    // wraps to the first
    EXPECT_EQ(jump(Direction::Backward), 14u);  // wraps to the last
    EXPECT_EQ(jump(Direction::Backward), 8u);
    EXPECT_EQ(jump(Direction::Backward), 2u);
    EXPECT_EQ(h.event_names().back(), "moved");
}

TEST(ConflictCommands, AcceptingASideReplacesTheBlock)
{
    struct Case {
        const char* name;
        std::string conflict;
        Side side;
        std::string after;
    };
    const std::vector<Case> cases = {
        {"ours", block("mine\n", "disk\n"), Side::Ours, "x\nmine\ny"},
        {"theirs", block("mine\n", "disk\n"), Side::Theirs, "x\ndisk\ny"},
        {"an empty disk side removes the block", block("mine\n", ""), Side::Theirs, "x\ny"},
        {"the base section is no side", "<<<<<<< HEAD\nmine\n||||||| base\nold\n=======\ndisk\n>>>>>>> theirs\n",
         Side::Ours, "x\nmine\ny"},
        {"the base section is not theirs either",
         "<<<<<<< HEAD\nmine\n||||||| base\nold\n=======\ndisk\n>>>>>>> theirs\n", Side::Theirs, "x\ndisk\ny"},
        {"a bare base marker", "<<<<<<< HEAD\nmine\n|||||||\nold\n=======\ndisk\n>>>>>>> theirs\n", Side::Ours,
         "x\nmine\ny"},
        {"a run of eight pipes is no base marker", "<<<<<<< HEAD\nmine\n||||||||\n=======\ndisk\n>>>>>>> theirs\n",
         Side::Ours, "x\nmine\n||||||||\ny"},
        // The merge never writes a base section: every line of a block of its own is the user's.
        {"seven pipes in a merged block are the user's", block("mine\n||||||| also mine\n|||||||\n", "disk\n"),
         Side::Ours, "x\nmine\n||||||| also mine\n|||||||\ny"},
    };
    for (const auto& c : cases) {
        Harness h("x\n" + c.conflict + "y");
        h.select({caret(4)});
        h.update([&](Editor& e, auto& cx) { resolve_conflict(e, c.side, cx); });
        EXPECT_EQ(h.text(), c.after) << c.name;
        EXPECT_TRUE(h.read().conflicts().empty()) << c.name;
        EXPECT_EQ(h.read().selections().selections(), (std::vector<Selection>{caret(2)})) << c.name;
        h.update([](Editor& e, auto& cx) { e.undo(cx); });
        EXPECT_EQ(h.read().conflicts().size(), 1u) << c.name;
    }

    // Outside any block nothing happens.
    Harness h("x\n" + block("a\n", "b\n"));
    h.select({caret(0)});
    h.update([](Editor& e, auto& cx) { resolve_conflict(e, Side::Ours, cx); });
    EXPECT_TRUE(h.events.empty());
    EXPECT_EQ(h.read().conflicts().size(), 1u);
}

TEST(DiskSync, UnseenLinesStaySortedAndMergedAsRangesArrive)
{
    using Lines = std::vector<LineRange>;
    const struct {
        std::string name;
        std::vector<Lines> added;
        Lines unseen;
    } cases[] = {
        {"one batch", {{{4, 6}, {1, 2}}}, {{1, 2}, {4, 6}}},
        {"touching ranges join", {{{1, 3}}, {{3, 5}}}, {{1, 5}}},
        {"overlapping and contained ranges join", {{{2, 8}}, {{3, 4}, {7, 10}}}, {{2, 10}}},
        {"a gap keeps them apart", {{{1, 2}}, {{3, 4}}}, {{1, 2}, {3, 4}}},
        {"an empty range at a deletion", {{{5, 5}}, {{0, 1}}}, {{0, 1}, {5, 5}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h("");
        EXPECT_FALSE(h.read().unseen_disk_change());
        for (const auto& ranges : c.added)
            h.update([&](Editor& e, auto&) { e.add_unseen_disk_lines(ranges); });
        EXPECT_EQ(h.read().unseen_disk_lines(), c.unseen);
        EXPECT_TRUE(h.read().unseen_disk_change());
    }
}

namespace {

constexpr std::int64_t second_ns = 1'000'000'000;

std::int64_t modified_ns(const std::filesystem::path& path) { return files::stamp_of(path)->modified_ns; }

void set_modified_ns(const std::filesystem::path& path, std::int64_t ns)
{
    const timespec times[2] = {{0, UTIME_OMIT},
                               {static_cast<time_t>(ns / second_ns), static_cast<long>(ns % second_ns)}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// The file's bytes replaced in place, its size kept, and then its modification time set.
void rewrite_with_time(const std::filesystem::path& path, std::string_view content, std::int64_t ns)
{
    std::ofstream(path, std::ios::binary | std::ios::in | std::ios::out) << content;
    set_modified_ns(path, ns);
}

const std::string same_size_text = "alpha\nBETA\ngamma\ndelta\n";

}  // namespace

// The disk is looked at by the file's stamp first. Cases whose stamp cannot be trusted are read;
// one that can be is not, which shows as a same-size rewrite that keeps the old time going unseen.
TEST(DiskStamps, AFileIsReadUnlessItsStampIsUnchangedAndOlderThanTheRead)
{
    const std::int64_t hour_ago = files::file_clock_now_ns() - 3600 * second_ns;
    const std::int64_t in_an_hour = files::file_clock_now_ns() + 3600 * second_ns;
    struct Case {
        const char* name;
        std::int64_t before;  // the file's time when the editor reads it
        std::int64_t after;   // its time after the rewrite
        Kind kind;
    };
    const std::vector<Case> cases = {
        {"an unchanged stamp older than the read is trusted", hour_ago, hour_ago, Kind::Unchanged},
        {"a newer time is read", hour_ago, hour_ago + second_ns, Kind::Reloaded},
        {"an older time is read", hour_ago, hour_ago - second_ns, Kind::Reloaded},
        {"a time not older than the read is read again", in_an_hour, in_an_hour, Kind::Reloaded},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        orv::test::TempDir dir;
        const auto path = dir.write("doc.txt", base_text);
        set_modified_ns(path, c.before);
        Harness h;
        h.open(*text::Buffer::from_file(path), EditorMode::full(), syntax::LanguageId::PlainText);
        rewrite_with_time(path, same_size_text, c.after);
        EXPECT_EQ(h.update([](Editor& e, auto& cx) { return e.sync_with_disk(cx); }), (DiskSync{c.kind, 0}));
        EXPECT_EQ(h.text(), c.kind == Kind::Unchanged ? base_text : same_size_text);
    }
}

TEST(DiskStamps, ARacyReadIsReadOnceMoreAndThenTrusted)
{
    FileHarness h(base_text);
    const std::int64_t in_an_hour = files::file_clock_now_ns() + 3600 * second_ns;
    set_modified_ns(h.path, in_an_hour);
    EXPECT_EQ(h.sync(), (DiskSync{Kind::Unchanged, 0}));  // read: the time moved
    rewrite_with_time(h.path, same_size_text, in_an_hour);
    EXPECT_EQ(h.sync(), (DiskSync{Kind::Reloaded, 0}));
    EXPECT_EQ(h.text(), same_size_text);

    // Once read with a time older than the read, the stamp alone answers.
    const std::int64_t hour_ago = files::file_clock_now_ns() - 3600 * second_ns;
    set_modified_ns(h.path, hour_ago);
    EXPECT_EQ(h.sync(), (DiskSync{Kind::Unchanged, 0}));
    rewrite_with_time(h.path, base_text, hour_ago);
    EXPECT_EQ(h.sync(), (DiskSync{Kind::Unchanged, 0}));
    EXPECT_EQ(h.text(), same_size_text);
}

// Our own write is a read of the file too; another program writing within its clock tick keeps
// the time, so the next sync reads.
TEST(DiskStamps, ARewriteInTheClockTickOfOurSaveIsRead)
{
    FileHarness h(base_text);
    h.type_at(0, "x");
    ASSERT_TRUE(h.save());
    const auto saved_time = modified_ns(h.path);
    const std::string other = "Xalpha\nbeta\ngamma\nDELTA\n";
    rewrite_with_time(h.path, other, saved_time);
    EXPECT_EQ(h.sync(), (DiskSync{Kind::Reloaded, 0}));
    EXPECT_EQ(h.text(), other);
}

namespace {

// A file harness whose background jobs wait until the test runs them.
struct HeldFileHarness : FileHarness {
    explicit HeldFileHarness(std::string_view content) : FileHarness(content)
    {
        app.test_dispatcher().hold_background(true);
    }
    void start_read(bool unseen = false)
    {
        update([unseen](Editor& e, auto& cx) { e.sync_with_disk_in_background(unseen, cx); });
    }
    std::size_t queued() { return app.test_dispatcher().queued_background(); }
    // Runs the oldest background job; what it hands back waits for run_until_parked.
    void run_read() { app.test_dispatcher().run_background_job(0); }
};

}  // namespace

TEST(BackgroundDiskSync, AReadLandsAsTheSameReloadOrMergeAsASync)
{
    HeldFileHarness h(base_text);
    h.disk("alpha\nBETA\ngamma\ndelta\nepsilon\n");
    h.start_read(true);
    EXPECT_TRUE(h.read().disk_read_in_flight());
    EXPECT_EQ(h.text(), base_text);  // nothing taken in before the read lands
    h.run_read();
    h.app.run_until_parked();
    EXPECT_FALSE(h.read().disk_read_in_flight());
    EXPECT_EQ(h.text(), "alpha\nBETA\ngamma\ndelta\nepsilon\n");
    EXPECT_FALSE(h.modified());
    EXPECT_EQ(h.read().disk_changes(), (std::vector<LineRange>{{1, 2}, {4, 5}}));
    EXPECT_EQ(h.read().unseen_disk_lines(), (std::vector<LineRange>{{1, 2}, {4, 5}}));

    // Read once more with a time older than the read; unchanged since, it is not read at all.
    set_modified_ns(h.path, files::file_clock_now_ns() - 3600 * second_ns);
    h.start_read();
    h.run_read();
    h.app.run_until_parked();
    h.start_read();
    EXPECT_EQ(h.queued(), 0u);
    EXPECT_FALSE(h.read().disk_read_in_flight());
    EXPECT_EQ(h.read().unseen_disk_lines(), (std::vector<LineRange>{{1, 2}, {4, 5}}));
}

TEST(BackgroundDiskSync, AnEditTypedWhileTheFileIsReadIsMergedNotLost)
{
    HeldFileHarness h(base_text);
    h.disk("alpha\nbeta\ngamma\nDELTA\n");
    h.start_read();
    h.run_read();
    h.type_at(0, "x");
    h.app.run_until_parked();
    EXPECT_EQ(h.text(), "xalpha\nbeta\ngamma\nDELTA\n");
    EXPECT_TRUE(h.modified());
}

TEST(BackgroundDiskSync, AChangeOnDiskAfterTheReadIsReadAgainBeforeAnythingLands)
{
    HeldFileHarness h(base_text);
    h.disk("alpha\nBETA\ngamma\ndelta\n");
    h.start_read();
    h.run_read();
    h.disk("alpha\nbeta\ngamma\ndelta\nnewest\n");
    h.app.run_until_parked();
    EXPECT_EQ(h.text(), base_text);  // the older bytes are dropped
    ASSERT_EQ(h.queued(), 1u);
    h.run_read();
    h.app.run_until_parked();
    EXPECT_EQ(h.text(), "alpha\nbeta\ngamma\ndelta\nnewest\n");
}

TEST(BackgroundDiskSync, AReadOvertakenByASyncOrASaveIsDropped)
{
    struct Case {
        const char* name;
        std::function<void(HeldFileHarness&)> overtake;
        std::string text;
        bool modified;
    };
    const std::vector<Case> cases = {
        {"a sync",
         [](HeldFileHarness& h) {
             EXPECT_EQ(h.sync(), (DiskSync{Kind::Reloaded, 0}));
         },
         "alpha\nBETA\ngamma\ndelta\n", false},
        {"a save",
         [](HeldFileHarness& h) {
             h.type_at(0, "x");
             ASSERT_TRUE(h.save());
         },
         "xalpha\nBETA\ngamma\ndelta\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HeldFileHarness h(base_text);
        h.disk("alpha\nBETA\ngamma\ndelta\n");
        h.start_read();
        h.run_read();
        c.overtake(h);
        h.app.run_until_parked();
        EXPECT_FALSE(h.read().disk_read_in_flight());
        EXPECT_EQ(h.queued(), 0u);  // dropped, not read again
        EXPECT_EQ(h.text(), c.text);
        EXPECT_EQ(h.modified(), c.modified);
        EXPECT_EQ(read_file(h.path), c.text);
    }
}

namespace {

// A save written in the background, with what it said once it landed.
struct SaveRun {
    std::optional<Result<void>> outcome;
    bool settled_at_once = false;

    void start(HeldFileHarness& h)
    {
        auto settled = h.update([this](Editor& e, auto& cx) {
            return e.save_in_background([this](Editor&, Result<void> saved, auto&) { outcome = std::move(saved); }, cx);
        });
        settled_at_once = settled.has_value();
        if (settled)
            outcome = std::move(*settled);
    }
};

}  // namespace

TEST(BackgroundSave, AnEditTypedWhileTheFileIsWrittenKeepsTheTabUnsaved)
{
    HeldFileHarness h(base_text);
    h.type_at(0, "x");
    SaveRun first;
    first.start(h);
    ASSERT_FALSE(first.settled_at_once);
    EXPECT_TRUE(h.read().save_in_flight());
    EXPECT_TRUE(h.modified());  // nothing is written yet
    h.type_at(1, "y");
    h.run_read();
    h.app.run_until_parked();
    ASSERT_TRUE(first.outcome && *first.outcome);
    EXPECT_EQ(read_file(h.path), "x" + base_text);
    EXPECT_EQ(h.text(), "xy" + base_text);
    EXPECT_TRUE(h.modified());

    SaveRun second;
    second.start(h);
    h.run_read();
    h.app.run_until_parked();
    ASSERT_TRUE(second.outcome && *second.outcome);
    EXPECT_EQ(read_file(h.path), "xy" + base_text);
    EXPECT_FALSE(h.modified());
}

TEST(BackgroundSave, AFailedWriteNamesTheFileAndLeavesTheTabUnsaved)
{
    HeldFileHarness h(base_text);
    h.type_at(0, "long new first line ");
    SaveRun run;
    run.start(h);
    struct rlimit before {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = before;
    small.rlim_cur = 10;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    h.run_read();
    ::setrlimit(RLIMIT_FSIZE, &before);
    ::signal(SIGXFSZ, old_handler);
    h.app.run_until_parked();

    ASSERT_TRUE(run.outcome);
    ASSERT_FALSE(*run.outcome);
    EXPECT_NE(run.outcome->error().message.find(h.path.string()), std::string::npos);
    EXPECT_EQ(h.text(), "long new first line " + base_text);
    EXPECT_TRUE(h.modified());
    EXPECT_FALSE(h.read().save_in_flight());
    // What the broken write left is ours, not a change to take in.
    h.app.test_dispatcher().hold_background(false);
    EXPECT_EQ(h.sync(), (DiskSync{Kind::Unchanged, 0}));
    EXPECT_EQ(h.text(), "long new first line " + base_text);
}

TEST(BackgroundSave, ASaveAskedForWhileOneIsWrittenFollowsIt)
{
    HeldFileHarness h(base_text);
    h.type_at(0, "x");
    SaveRun first;
    first.start(h);
    h.type_at(1, "y");
    SaveRun second;
    second.start(h);
    ASSERT_FALSE(second.settled_at_once);
    EXPECT_EQ(h.queued(), 1u);  // one write at a time
    h.run_read();
    h.app.run_until_parked();
    ASSERT_TRUE(first.outcome && *first.outcome);
    EXPECT_FALSE(second.outcome);
    EXPECT_EQ(read_file(h.path), "x" + base_text);
    ASSERT_EQ(h.queued(), 1u);
    h.run_read();
    h.app.run_until_parked();
    ASSERT_TRUE(second.outcome && *second.outcome);
    EXPECT_EQ(read_file(h.path), "xy" + base_text);
    EXPECT_FALSE(h.modified());
}

// Our own write is no change made elsewhere: a look at the disk meanwhile waits for it to land.
TEST(BackgroundSave, ALookAtTheDiskWhileTheFileIsWrittenWaitsForTheWrite)
{
    HeldFileHarness h(base_text);
    h.type_at(0, "x");
    SaveRun run;
    run.start(h);
    h.start_read();
    EXPECT_EQ(h.queued(), 1u);  // the write alone
    EXPECT_EQ(h.sync(), (DiskSync{Kind::Unchanged, 0}));
    h.run_read();
    h.app.run_until_parked();
    ASSERT_TRUE(run.outcome && *run.outcome);
    EXPECT_FALSE(h.modified());
    EXPECT_EQ(h.text(), "x" + base_text);
}

// A file changed elsewhere since it was last read is taken in before anything is written, as a
// save always did: merged and written, or refused over a conflict with the file left alone.
TEST(BackgroundSave, AChangeOnDiskSinceTheLastReadIsTakenInFirst)
{
    struct Case {
        const char* name;
        std::uint64_t at;
        std::string typed;
        std::string disk;
        std::optional<std::string> error;
        std::string file;
    };
    const std::vector<Case> cases = {
        {"a clean merge is written", 0, "x", "alpha\nbeta\ngamma\nDELTA\n", std::nullopt,
         "xalpha\nbeta\ngamma\nDELTA\n"},
        {"a conflict refuses the save", 8, "ETA", "alpha\nbeta from disk\ngamma\ndelta\n",
         "1 conflict with changes on disk; resolve, then save", "alpha\nbeta from disk\ngamma\ndelta\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HeldFileHarness h(base_text);
        h.type_at(c.at, c.typed);
        h.disk(c.disk);
        SaveRun run;
        run.start(h);
        h.run_read();
        h.app.run_until_parked();
        ASSERT_TRUE(run.outcome);
        if (c.error) {
            ASSERT_FALSE(*run.outcome);
            EXPECT_EQ(run.outcome->error().message, *c.error);
            EXPECT_TRUE(h.modified());
        } else {
            EXPECT_TRUE(*run.outcome);
            EXPECT_FALSE(h.modified());
        }
        EXPECT_EQ(read_file(h.path), c.file);
    }
}
