/*
 * Checks how editor text reaches the disk through Save, Save All and Save As, and what happens
 * around it: error toasts, recovery records, the reload of the configuration and the reopening of
 * closed tabs. The tests drive a WorkspaceWindow, mostly through the Saving helper, by dispatching
 * actions as a user would. A save writes in a background job, and its result is applied to the tab
 * afterwards on the main thread. Tests that hold the background look at the state between these
 * two steps, then release the jobs and let the app settle. File content, buffer path, modified
 * flag, recovery identity and recorded calls are compared at each stage.
 */
#include "workspace/saving.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "actions.h"
#include "support/scoped_env.h"
#include "workspace/normalize.h"
#include "workspace/workspace_host.h"

namespace orv::workspace {
namespace {

namespace fw = orv::framework;
namespace act = orv::actions;
using test::WindowSetup;
using test::WorkspaceWindow;
using Editor = fw::Entity<editor::Editor>;

// Reads in binary so that the bytes are compared as they are. A file that cannot be opened reads
// as an empty string, which is why tests that expect no file ask exists() instead.
std::string disk(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

// Keeps only a reference to the window, so it is declared after the window and must not outlive
// it.
struct Saving {
    WorkspaceWindow& w;

    // Relies on the opened file becoming the active editor: the result is dereferenced without a
    // check, so use it only with a path that opens.
    Editor open(const std::filesystem::path& path)
    {
        w.with([&](Workspace& ws, WorkspaceCx& cx) {
            ws.open_file_with(path, std::nullopt, std::nullopt, *w.window, cx);
        });
        return *w.state().active_editor(w.app);
    }
    // Inserts at the cursor, which is at the start of a newly opened file: "more " typed into "#
    // notes\n" gives "more # notes\n". Later typing continues behind it. Settling afterwards lets
    // the edit reach a second editor of the same file before a test goes on.
    void type(const Editor& editor, std::string_view text)
    {
        editor.update(w.app, [&](editor::Editor& state, editor::Editor::Cx& cx) { state.insert(text, cx); });
        w.app.run_until_parked();
    }
    const editor::Editor& state(const Editor& editor) const { return editor.read(w.app); }
    bool modified(const Editor& editor) const { return state(editor).buffer().modified(); }
    // Waits for the write to land.
    std::optional<Error> save_as(const Editor& editor, const std::filesystem::path& path)
    {
        // Stays empty until the callback runs, which tells a write that never finished from one
        // that finished with an error.
        std::optional<Result<void>> outcome;
        w.with([&](Workspace& ws, WorkspaceCx& cx) {
            ws.save_editor_as(
                editor, path, [&](Workspace&, const Result<void>& saved, WorkspaceCx&) { outcome = saved; }, cx);
        });
        if (!outcome)
            return Error{"the write never landed"};
        // Success comes back as nullopt, so callers write EXPECT_FALSE for a save that worked and
        // EXPECT_TRUE for one that failed.
        return *outcome ? std::nullopt : std::optional<Error>(outcome->error());
    }
    // A tab of the given kind standing for the editor, as a Markdown preview does.
    void add_preview(const Editor& source, bool reading)
    {
        // The source ties the tab to its editor, and the reading flag decides whether Save on this
        // tab reaches that editor.
        pane::ItemFacts facts;
        facts.reading = reading;
        facts.source = source;
        auto view = w.app.new_entity<test::TestView>([&](auto&) {
            return test::TestView{"preview", w.window->focus_handle(), facts};
        });
        w.add(w.active(), pane::ItemView::create(pane::Item::of(pane::ItemKind::MarkdownPreview, view)));
    }
};

// A regular file that cannot be written, also for root: procfs refuses the bytes.
std::filesystem::path read_only_file(const orv::test::TempDir& dir)
{
    // Permission bits do not stop root from writing, so mode 0444 would make the failure tests
    // pass a write that should fail; hence the procfs file.
    if (::geteuid() == 0)
        return "/proc/version";
    const auto path = dir.write("locked.txt", "locked\n");
    ::chmod(path.c_str(), 0444);
    return path;
}

TEST(Save, FindsItsEditorOrAsksWhere)
{
    const orv::test::TempDir home;
    // Points HOME at a temporary folder, so that the fallback location is known and the real home
    // folder stays out of the test.
    const orv::test::ScopedEnv home_env("HOME", home.path().string());
    // An untitled editor asks for a path, in the root or, without one, in the home folder.
    for (const bool with_root : {true, false}) {
        const orv::test::TempDir root;
        WorkspaceWindow w(with_root ? WindowSetup{.root = root.path()} : WindowSetup{});
        Saving s{w};
        const auto editor = w.with([&](Workspace& ws, WorkspaceCx& cx) { return ws.new_file(*w.window, cx); });
        // The star marks the active tab, not unsaved text: it is there before anything is typed.
        EXPECT_EQ(w.tabs(0), "untitled*");
        s.type(editor, "draft");
        w.act(act::workspace::Save{});
        const auto& prompts = w.app.test_platform().new_path_prompts();
        // The prompt is left unanswered, so the draft has no file yet and must stay modified.
        ASSERT_EQ(prompts.size(), 1u);
        EXPECT_EQ(prompts[0], with_root ? root.path() : home.path());
        EXPECT_TRUE(s.modified(editor));
    }

    WorkspaceWindow w;
    Saving s{w};
    const auto path = w.dir.write("notes.md", "# notes\n");
    const auto editor = s.open(path);
    s.type(editor, "more ");
    // A split preview has nothing to save; a reading view saves the file it shows.
    s.add_preview(editor, false);
    // The preview just added is now the active tab, so this Save is aimed at it and not at the
    // editor behind it. The same goes for the reading view below.
    w.act(act::workspace::Save{});
    EXPECT_EQ(disk(path), "# notes\n");
    EXPECT_TRUE(s.modified(editor));
    s.add_preview(editor, true);
    w.act(act::workspace::Save{});
    EXPECT_EQ(disk(path), "more # notes\n");
    EXPECT_FALSE(s.modified(editor));
    EXPECT_TRUE(w.app.test_platform().new_path_prompts().empty());
}

TEST(Save, AFailureKeepsTheTextAndSaveAllReportsEveryOneInOneToast)
{
    WorkspaceWindow w;
    Saving s{w};
    const auto locked = read_only_file(w.dir);
    const auto locked_editor = s.open(locked);
    s.type(locked_editor, "edit ");
    // Opening and typing may have recorded calls; clearing them makes the counts below speak for
    // the save alone.
    w.record->calls.clear();
    w.act(act::workspace::Save{});
    ASSERT_EQ(w.toast_texts().size(), 1u);
    EXPECT_TRUE(w.toast_texts()[0].starts_with("Save failed: Could not write " + locked.string() + ": "))
        << w.toast_texts()[0];
    EXPECT_TRUE(s.modified(locked_editor));
    EXPECT_TRUE(s.state(locked_editor).buffer().text().to_string().starts_with("edit "));
    // A failed save must not run the follow-up that refreshes git.
    EXPECT_EQ(w.record->count("refresh_git"), 0u);

    // A file whose path became a folder fails too; a good file among them is still saved.
    const auto moved = w.dir.write("moved.txt", "moved\n");
    const auto moved_editor = s.open(moved);
    s.type(moved_editor, "x");
    // The file is opened first and replaced afterwards, so the editor holds a path that was valid
    // when it was read and is a folder by the time it is saved.
    std::filesystem::remove(moved);
    std::filesystem::create_directory(moved);
    const auto good = w.dir.write("good.txt", "good\n");
    const auto good_editor = s.open(good);
    s.type(good_editor, "y");
    // Save All passes over an editor without a path: it stays modified, adds no error to the toast
    // and opens no path prompt.
    const auto untitled = w.with([&](Workspace& ws, WorkspaceCx& cx) { return ws.new_file(*w.window, cx); });
    s.type(untitled, "z");
    w.with([&](Workspace& ws, WorkspaceCx& cx) { ws.save_all(*w.window, cx); });
    // The toast of the single Save above is still listed, so the one for Save All is at index 1.
    ASSERT_EQ(w.toast_texts().size(), 2u);
    const auto all = w.toast_texts()[1];
    // The errors are joined with "; " in the order of the tabs, so the locked file comes first and
    // the moved one starts two characters after the separator.
    const auto separator = all.find("; ");
    ASSERT_NE(separator, std::string::npos) << all;
    EXPECT_TRUE(all.starts_with("Could not write " + locked.string())) << all;
    EXPECT_TRUE(all.substr(separator + 2).starts_with("The path is no longer a file")) << all;
    EXPECT_EQ(disk(good), "ygood\n");
    EXPECT_FALSE(s.modified(good_editor));
    EXPECT_TRUE(s.modified(locked_editor) && s.modified(moved_editor) && s.modified(untitled));
    EXPECT_TRUE(w.app.test_platform().new_path_prompts().empty());
    // The good file was written, yet the refresh count is still zero: a failure among the files
    // keeps the follow-up from running for the whole batch.
    EXPECT_EQ(w.record->count("refresh_git"), 0u);
}

TEST(Save, SaveAllWritesInTheBackgroundAndReportsWhenTheLastWriteLands)
{
    WorkspaceWindow w;
    Saving s{w};
    const auto first = w.dir.write("first.txt", "first\n");
    const auto second = w.dir.write("second.txt", "second\n");
    const auto first_editor = s.open(first);
    const auto second_editor = s.open(second);
    s.type(first_editor, "a");
    s.type(second_editor, "b");
    w.record->calls.clear();
    w.act(act::workspace::SaveAll{});
    // The background is not held here, so the writes have landed by the time act returns.
    EXPECT_EQ(disk(first), "afirst\n");
    EXPECT_EQ(disk(second), "bsecond\n");
    EXPECT_TRUE(w.toast_texts().empty());
    // The follow-up of a save runs once, for all of them.
    EXPECT_EQ(w.record->count("refresh_git"), 1u);

    s.type(first_editor, "c");
    s.type(second_editor, "d");
    // Added as the third file, so that the held batch mixes two writes that succeed with one that
    // fails.
    const auto locked = read_only_file(w.dir);
    const auto locked_editor = s.open(locked);
    s.type(locked_editor, "e");
    w.record->calls.clear();
    auto& dispatcher = w.app.test_dispatcher();
    dispatcher.hold_background(true);
    w.act(act::workspace::SaveAll{});
    // The main thread is back before any file is written, and nothing is reported yet.
    EXPECT_EQ(disk(first), "afirst\n");
    EXPECT_EQ(disk(second), "bsecond\n");
    EXPECT_TRUE(w.toast_texts().empty());
    EXPECT_TRUE(s.modified(first_editor) && s.modified(second_editor));
    // Three files are waiting to be written. The check is a lower bound because other background
    // work may be queued as well.
    ASSERT_GE(dispatcher.queued_background(), 3u);

    // The writes land out of order; the one toast still waits for the last of them.
    dispatcher.run_background_job(dispatcher.queued_background() - 1);
    w.app.run_until_parked();
    EXPECT_TRUE(w.toast_texts().empty());
    dispatcher.hold_background(false);
    w.app.run_until_parked();
    EXPECT_EQ(disk(first), "acfirst\n");
    EXPECT_EQ(disk(second), "bdsecond\n");
    EXPECT_FALSE(s.modified(first_editor) || s.modified(second_editor));
    EXPECT_TRUE(s.modified(locked_editor));
    ASSERT_EQ(w.toast_texts().size(), 1u);
    EXPECT_TRUE(w.toast_texts()[0].starts_with("Could not write " + locked.string())) << w.toast_texts()[0];
    // Two of the three writes succeeded, but the failed one still holds back the follow-up.
    EXPECT_EQ(w.record->count("refresh_git"), 0u);
}

TEST(SaveAs, ThroughThePanelMovesTheFileItsTitleAndLanguage)
{
    WorkspaceWindow w;
    Saving s{w};
    // Buffers hold normalized paths, so the expected ones are built from a normalized folder too.
    const auto folder = normalize(w.dir.path());
    const auto path = w.dir.write("main.txt", "fn main() {}\n");
    const auto editor = s.open(path);
    // Gives the tab a title that differs from its file name. A successful Save As has to drop it,
    // as the tab title "main.rs" shows further down.
    editor.update(w.app, [](editor::Editor& state, auto&) { state.set_title_override("main.txt (trashed)"); });
    const auto key = s.state(editor).recovery_key();
    // The answer has to be in place before the action is dispatched, because the panel takes it
    // while the action runs.
    w.app.test_platform().answer_new_path_prompt(folder / "main.rs");
    w.record->calls.clear();
    w.act(act::workspace::SaveAs{});
    // For an editor that has a file, the panel starts in that file's folder.
    EXPECT_EQ(w.app.test_platform().new_path_prompts(),
              std::vector<std::filesystem::path>{normalize(path).parent_path()});
    EXPECT_EQ(disk(folder / "main.rs"), "fn main() {}\n");
    EXPECT_EQ(s.state(editor).buffer().path(), folder / "main.rs");
    EXPECT_EQ(w.tabs(0), "main.rs*");
    // The text is the same as before; only the new extension turns plain text into Rust.
    EXPECT_EQ(s.state(editor).language(), syntax::LanguageId::Rust);
    // The recovery key follows from the path, so moving the file changes it.
    EXPECT_EQ(s.state(editor).recovery_key(), recovery::key_for(folder / "main.rs"));
    EXPECT_NE(s.state(editor).recovery_key(), key);
    EXPECT_EQ(w.record->count("refresh_git"), 1u);

    // A cancelled panel changes nothing and shows nothing.
    w.app.test_platform().answer_new_path_prompt(std::nullopt);
    w.act(act::workspace::SaveAs{});
    EXPECT_EQ(s.state(editor).buffer().path(), folder / "main.rs");
    EXPECT_TRUE(w.toast_texts().empty());
}

TEST(SaveAs, WritesInTheBackgroundAndMovesTheTabOnlyOnceTheWriteLands)
{
    struct Case {
        const char* name;
        bool untitled;
    };
    for (const auto& c : {Case{"a file", false}, Case{"an untitled tab", true}}) {
        SCOPED_TRACE(c.name);
        WorkspaceWindow w;
        Saving s{w};
        const auto folder = normalize(w.dir.path());
        const auto editor = c.untitled
                                ? w.with([&](Workspace& ws, WorkspaceCx& cx) { return ws.new_file(*w.window, cx); })
                                : s.open(w.dir.write("main.txt", "fn main() {}\n"));
        // Gives the untitled tab the same text the file has on disk, so both cases expect the same
        // bytes at the destination.
        if (c.untitled)
            s.type(editor, "fn main() {}\n");
        const auto old_path = s.state(editor).buffer().path();
        // Key and owner together name the recovery record. Both must hold still until the write
        // has landed, or unsaved text would be filed under a path the tab has not moved to.
        const auto identity = std::pair{s.state(editor).recovery_key(), s.state(editor).recovery_owner()};
        const auto destination = folder / "main.rs";
        auto& dispatcher = w.app.test_dispatcher();
        dispatcher.hold_background(true);
        w.app.test_platform().answer_new_path_prompt(destination);
        w.record->calls.clear();
        w.act(act::workspace::SaveAs{});
        // The main thread is back before the file is written; the tab has not moved yet.
        EXPECT_FALSE(std::filesystem::exists(destination));
        EXPECT_EQ(s.state(editor).buffer().path(), old_path);
        EXPECT_EQ(std::pair(s.state(editor).recovery_key(), s.state(editor).recovery_owner()), identity);
        EXPECT_EQ(s.state(editor).language(), syntax::LanguageId::PlainText);
        EXPECT_EQ(w.record->count("refresh_git"), 0u);
        ASSERT_EQ(dispatcher.queued_background(), 1u);

        // Typed while the file is written: on the tab, not in the file, so the tab stays unsaved.
        s.type(editor, "x();\n");
        // Taken from the buffer because the cursor differs between the cases: at the start of the
        // opened file, but behind the typed text in the untitled tab.
        const auto typed = s.state(editor).buffer().text().to_string();
        dispatcher.hold_background(false);
        w.app.run_until_parked();
        EXPECT_EQ(disk(destination), "fn main() {}\n");
        EXPECT_EQ(s.state(editor).buffer().text().to_string(), typed);
        EXPECT_EQ(s.state(editor).buffer().path(), destination);
        EXPECT_TRUE(s.modified(editor));
        EXPECT_EQ(w.tabs(0), "main.rs*");
        EXPECT_EQ(s.state(editor).recovery_key(), recovery::key_for(destination));
        EXPECT_EQ(s.state(editor).language(), syntax::LanguageId::Rust);
        EXPECT_TRUE(w.toast_texts().empty());
        EXPECT_EQ(w.record->count("refresh_git"), 1u);

        // The next save writes what was typed, to the new file.
        w.act(act::workspace::Save{});
        EXPECT_EQ(disk(destination), typed);
        EXPECT_FALSE(s.modified(editor));
        // An untitled tab had no earlier file. Otherwise the old file must still hold its first
        // content, as Save As moves the tab and leaves the file alone.
        if (old_path) {
            EXPECT_EQ(disk(*old_path), "fn main() {}\n");
        }
    }
}

TEST(SaveAs, AFailedWriteLeavesTheTabWhereItWasAndNamesTheFile)
{
    WorkspaceWindow w;
    Saving s{w};
    const auto path = normalize(w.dir.write("a.txt", "a\n"));
    const auto editor = s.open(path);
    s.type(editor, "b");
    // This title must survive, in contrast to a Save As that succeeds: after a failure the tab
    // keeps its path, title, language and recovery identity.
    editor.update(w.app, [](editor::Editor& state, auto&) { state.set_title_override("a.txt (trashed)"); });
    const auto identity = std::pair{s.state(editor).recovery_key(), s.state(editor).recovery_owner()};
    const auto locked = read_only_file(w.dir);
    auto& dispatcher = w.app.test_dispatcher();
    dispatcher.hold_background(true);
    w.app.test_platform().answer_new_path_prompt(locked);
    w.record->calls.clear();
    w.act(act::workspace::SaveAs{});
    EXPECT_TRUE(w.toast_texts().empty());  // nothing is known before the write has run
    dispatcher.hold_background(false);
    w.app.run_until_parked();
    ASSERT_EQ(w.toast_texts().size(), 1u);
    EXPECT_TRUE(w.toast_texts()[0].starts_with("Save failed: Could not write " + normalize(locked).string() + ": "))
        << w.toast_texts()[0];
    EXPECT_EQ(s.state(editor).buffer().path(), path);
    EXPECT_EQ(std::pair(s.state(editor).recovery_key(), s.state(editor).recovery_owner()), identity);
    EXPECT_EQ(s.state(editor).title(), "a.txt (trashed)");
    EXPECT_EQ(s.state(editor).language(), syntax::LanguageId::PlainText);
    EXPECT_TRUE(s.modified(editor));
    EXPECT_EQ(disk(path), "a\n");
    EXPECT_EQ(w.record->count("refresh_git"), 0u);
}

// One write at a time: a save or another Save As asked for meanwhile follows it, in order.
TEST(SaveAs, ASaveOrSaveAsAskedForWhileItIsWrittenFollowsIt)
{
    WorkspaceWindow w;
    Saving s{w};
    const auto folder = normalize(w.dir.path());
    const auto editor = s.open(w.dir.write("a.txt", "a\n"));
    auto& dispatcher = w.app.test_dispatcher();
    // Stays held to the end of the test. The loop below runs the jobs by hand, so each step
    // between two writes can be looked at.
    dispatcher.hold_background(true);
    w.app.test_platform().answer_new_path_prompt(folder / "b.txt");
    w.act(act::workspace::SaveAs{});
    s.type(editor, "1");
    w.act(act::workspace::Save{});
    s.type(editor, "2");
    w.app.test_platform().answer_new_path_prompt(folder / "c.txt");
    w.act(act::workspace::SaveAs{});
    EXPECT_FALSE(std::filesystem::exists(folder / "b.txt"));

    // One job at a time, whatever else waits with them: the Save writes the file the tab moved
    // to, and only then does the second Save As write.
    while (dispatcher.queued_background() > 0) {
        // Settling after each job lets its result be applied, which may queue the next write; the
        // loop condition then reads the queue again.
        dispatcher.run_background_job(0);
        w.app.run_until_parked();
        EXPECT_EQ(disk(folder / "a.txt"), "a\n");
        // Once c.txt exists, the Save before it must have finished, so b.txt already holds its
        // final text.
        if (std::filesystem::exists(folder / "c.txt")) {
            EXPECT_EQ(disk(folder / "b.txt"), "12a\n");
        }
    }
    // The first Save As was asked for with "a\n" in the editor and the Save with "1a\n". The Save
    // takes the text as it stands when its turn comes, after "2" was typed, and so writes "12a\n".
    EXPECT_EQ(disk(folder / "b.txt"), "12a\n");
    EXPECT_EQ(disk(folder / "c.txt"), "12a\n");
    EXPECT_EQ(s.state(editor).buffer().path(), folder / "c.txt");
    EXPECT_EQ(s.state(editor).recovery_key(), recovery::key_for(folder / "c.txt"));
    EXPECT_FALSE(s.modified(editor));
    EXPECT_EQ(disk(folder / "a.txt"), "a\n");
    EXPECT_TRUE(w.toast_texts().empty());
}

TEST(SaveAs, AFileNotThereYetGetsTheKeyALaterOpenGives)
{
    WorkspaceWindow w;
    Saving s{w};
    const auto real = normalize(w.dir.path()) / "real";
    std::filesystem::create_directories(real);
    std::filesystem::create_directory_symlink(real, w.dir.path() / "link");
    const auto editor = s.open(w.dir.write("a.txt", "a\n"));
    // new.txt does not exist when the path is chosen, so it cannot be resolved as a whole, yet the
    // link in its folder still has to be. The expected key is worked out after the write, when the
    // file is there, as a later open would do.
    EXPECT_FALSE(s.save_as(editor, w.dir.path() / "link" / "new.txt"));
    EXPECT_EQ(s.state(editor).buffer().path(), real / "new.txt");
    EXPECT_EQ(s.state(editor).recovery_key(), recovery::key_for(normalize(real / "new.txt")));
}

TEST(SaveAs, OntoItsOwnFileEvenThroughALinkIsAPlainSave)
{
    WorkspaceWindow w;
    Saving s{w};
    const auto path = normalize(w.dir.write("a.txt", "a\n"));
    std::filesystem::create_symlink(path, w.dir.path() / "link.txt");
    const auto editor = s.open(path);
    s.type(editor, "b");
    const auto identity = std::pair{s.state(editor).recovery_key(), s.state(editor).recovery_owner()};
    // The text starts as "ba\n", and each round adds a "c" behind the cursor: "bca\n" through the
    // plain path, then "bcca\n" through the link.
    for (const auto& chosen : {path, w.dir.path() / "link.txt"}) {
        s.type(editor, "c");
        EXPECT_FALSE(s.save_as(editor, chosen));
        EXPECT_FALSE(s.modified(editor));
        EXPECT_EQ(s.state(editor).buffer().path(), path);
        EXPECT_EQ(std::pair(s.state(editor).recovery_key(), s.state(editor).recovery_owner()), identity);
    }
    EXPECT_EQ(disk(path), "bcca\n");
    // The write has to go through to the target; replacing the link with a regular file would
    // leave two separate files.
    EXPECT_TRUE(std::filesystem::is_symlink(w.dir.path() / "link.txt"));
}

TEST(SaveAs, ASharedFileLeavesItsSnapshotWithTheSiblingFirst)
{
    const orv::test::TempDir recovery_dir;
    // Sends the recovery records to a temporary folder, where the test can find and read them.
    const orv::test::ScopedEnv env("ORV_RECOVERY_DIR", recovery_dir.path().string());
    WorkspaceWindow w;
    Saving s{w};
    const auto path = normalize(w.dir.write("a.txt", "a\n"));
    const auto first = s.open(path);
    w.split_right(1);
    const auto second = s.open(path);
    // The second pane gets an editor of its own for the same file, but the two share one recovery
    // owner and therefore one record.
    ASSERT_NE(first, second);
    const auto owner = s.state(first).recovery_owner();
    ASSERT_EQ(s.state(second).recovery_owner(), owner);
    s.type(first, "one ");
    s.type(second, "two ");

    // The snapshot cannot be written: nothing is saved and nothing moves.
    {
        // A folder cannot be created below a regular file, so the recovery location is unusable
        // for the length of this block. The snapshot comes before the write, which is why b.txt
        // must not exist after the failure.
        const auto blocker = w.dir.write("blocker", "");
        const orv::test::ScopedEnv blocked("ORV_RECOVERY_DIR", (blocker / "recovery").string());
        EXPECT_TRUE(s.save_as(second, w.dir.path() / "b.txt"));
        EXPECT_FALSE(std::filesystem::exists(w.dir.path() / "b.txt"));
        EXPECT_EQ(s.state(second).buffer().path(), path);
        EXPECT_EQ(s.state(second).recovery_owner(), owner);
        EXPECT_TRUE(s.modified(second));
    }

    EXPECT_FALSE(s.save_as(second, w.dir.path() / "b.txt"));
    // Each tab's typing was mirrored into the other, so both hold the same text.
    EXPECT_EQ(disk(w.dir.path() / "b.txt"), "one two a\n");
    // The first pane's text waits in the old record, which the moved editor no longer writes.
    const auto record = recovery::file_for(recovery::key_for(path), owner);
    ASSERT_TRUE(record);
    const auto kept = recovery::parse(disk(*record));
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->text, "one two a\n");
    // The moved editor takes a new owner, so its later snapshots cannot overwrite the record the
    // first editor depends on.
    EXPECT_NE(s.state(second).recovery_owner(), owner);
    EXPECT_EQ(s.state(first).recovery_owner(), owner);
    EXPECT_EQ(s.state(first).buffer().path(), path);
}

// ---- the configuration file and closed tabs ----

TEST(ConfigFile, SavingItAsksTheNextFrameToReloadAndAThemeFileDoesNot)
{
    const orv::test::TempDir config_dir;
    const orv::test::ScopedEnv env("ORV_CONFIG_DIR", config_dir.path().string());
    WorkspaceWindow w;
    Saving s{w};
    // The configuration folder starts empty; opening the configuration creates config.toml and
    // makes it the active editor.
    w.act(act::app::OpenConfig{});
    const auto config = config_dir.path() / "config.toml";
    ASSERT_TRUE(std::filesystem::exists(config));
    const auto editor = *w.state().active_editor(w.app);
    EXPECT_EQ(s.state(editor).buffer().path(), normalize(config));
    s.type(editor, "# mine\n");
    w.record->calls.clear();
    w.act(act::workspace::Save{});
    EXPECT_EQ(w.record->count("reload_config"), 1u);
    // The request has already been used up by the frame that followed the save, so the flag is
    // down again while the recorded call remains.
    EXPECT_FALSE(w.state().deferred().reload_config);

    const auto theme = s.open(config_dir.write("themes/mine.toml", "name = \"mine\"\n"));
    s.type(theme, "# ");
    w.record->calls.clear();
    w.act(act::workspace::Save{});
    // Shows that the theme file went through a normal, successful save, so the missing reload is
    // not the result of a failed write.
    EXPECT_EQ(w.record->count("refresh_git"), 1u);
    EXPECT_EQ(w.record->count("reload_config"), 0u);
}

// The editor holds the canonical path; a configuration folder reached through a link still counts.
TEST(ConfigFile, SavingItThroughALinkedFolderAsksToReload)
{
    const orv::test::TempDir dir;
    const auto real = dir.path() / "real";
    std::filesystem::create_directories(real);
    const auto link = dir.path() / "link";
    std::filesystem::create_directory_symlink(real, link);
    const orv::test::ScopedEnv env("ORV_CONFIG_DIR", link.string());
    WorkspaceWindow w;
    Saving s{w};
    w.act(act::app::OpenConfig{});
    const auto editor = *w.state().active_editor(w.app);
    // The buffer path runs through the real folder while ORV_CONFIG_DIR names the link. Comparing
    // the two as plain text would miss the match, and no reload would be asked for.
    EXPECT_EQ(s.state(editor).buffer().path(), normalize(real / "config.toml"));
    s.type(editor, "# mine\n");
    w.record->calls.clear();
    w.act(act::workspace::Save{});
    EXPECT_EQ(w.record->count("reload_config"), 1u);
}

TEST(ConfigFile, AFolderThatCannotBeMadeOpensNothing)
{
    const orv::test::TempDir dir;
    // A regular file stands where a parent folder is needed, so creating the configuration folder
    // below it fails for any user, root included.
    const auto blocker = dir.write("file", "");
    const orv::test::ScopedEnv env("ORV_CONFIG_DIR", (blocker / "orv").string());
    WorkspaceWindow w;
    w.act(act::app::OpenConfig{});
    ASSERT_EQ(w.toast_texts().size(), 1u);
    EXPECT_TRUE(w.toast_texts()[0].starts_with("Could not create config: ")) << w.toast_texts()[0];
    // An empty string means the pane has no tabs at all.
    EXPECT_EQ(w.tabs(0), "");
}

TEST(ReopenClosed, BringsBackTheLastClosedFilesNewestFirst)
{
    WorkspaceWindow w;
    Saving s{w};
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
        s.open(w.dir.write(name, "x\n"));
    // Closes c.txt and then b.txt, from the right, so that index 1 still means b.txt after the
    // first close. Reopening goes the other way: b.txt, the last one closed, comes back first.
    w.pane(0).update(w.app, [](Pane& pane, Pane::Cx& cx) {
        (void)pane.close_item(2, cx);
        (void)pane.close_item(1, cx);
    });
    w.app.run_until_parked();
    EXPECT_EQ(w.tabs(0), "a.txt*");
    w.act(act::pane::ReopenClosedTab{});
    EXPECT_EQ(w.tabs(0), "a.txt b.txt*");
    w.act(act::pane::ReopenClosedTab{});
    EXPECT_EQ(w.tabs(0), "a.txt b.txt c.txt*");
    // Both closed files are back, so a further request finds nothing to reopen and must leave the
    // tabs as they are.
    w.act(act::pane::ReopenClosedTab{});
    EXPECT_EQ(w.tabs(0), "a.txt b.txt c.txt*");
}

}  // namespace
}  // namespace orv::workspace
