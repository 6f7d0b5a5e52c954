/*
 * Drives creating, renaming and trashing files through a workspace window and then checks the
 * disk, the tabs, the recovery snapshots and the toasts. The fixture points the recovery folder
 * and the Trash at temporary folders before it opens the window, so these variables must be set
 * first. Tests mostly go through request, which shows the modal, and confirm, which types and
 * presses Enter and lets queued work finish. Some call perform directly, to choose what was
 * prepared or to look at state before the next render uses it up.
 */
#include "workspace/file_operations/operations.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "editor/motion.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "workspace/fs_watching.h"
#include "workspace/loading/loading.h"
#include "workspace/normalize.h"
#include "workspace/picker/picker.h"
#include "workspace/workspace_host.h"

namespace orv::workspace::file_operations {
namespace {

namespace fs = std::filesystem;
namespace fw = orv::framework;
using test::WindowSetup;
using test::WorkspaceWindow;
using Strings = std::vector<std::string>;

// A file that cannot be opened reads as an empty string, so a comparison with the expected text
// fails instead of throwing.
std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, std::string_view text)
{
    // An output stream does not make folders, so the parents come first. The stream below is a
    // temporary, closed at the end of its statement, so the text is on disk when the caller goes
    // on.
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A project folder, a recovery folder and a Trash of the test's own, and windows on the project.
class FileOperations : public ::testing::Test {
protected:
    // The order of these members matters: they are built from top to bottom and destroyed in
    // reverse, so a folder exists before a variable names it and outlives the window that uses it.
    orv::test::TempDir project_dir;
    orv::test::TempDir recovery_dir;
    orv::test::ScopedEnv recovery_env{"ORV_RECOVERY_DIR", recovery_dir.path().string()};
    orv::test::TempDir data_dir;
    orv::test::ScopedEnv data_env{"XDG_DATA_HOME", data_dir.path().string()};
    // One level below the temporary folder, so the root itself can be renamed to a sibling and
    // another root can stand beside it. Normalized because the tests compare it with paths the
    // workspace reports.
    fs::path project = normalize(project_dir.path()) / "proj";
    std::unique_ptr<WorkspaceWindow> w;
    // Weak handles, so that this list does not keep a closed workspace alive.
    std::vector<fw::WeakEntity<Workspace>> windows;

    void SetUp() override
    {
        fs::create_directories(project);
        w = std::make_unique<WorkspaceWindow>(WindowSetup{.root = project});
        windows.push_back(w->workspace->downgrade());
        // Operations find the workspaces to update through this service. It reads the list at the
        // time of the call, so windows added later by second_window are included, and handles that
        // no longer upgrade are left out.
        w->app.global<WorkspaceServices>().workspaces = [this](const fw::App&) {
            std::vector<fw::Entity<Workspace>> out;
            for (const auto& weak : windows)
                if (auto strong = weak.upgrade())
                    out.push_back(std::move(*strong));
            return out;
        };
    }

    // A second window of the same program, on its own root.
    std::pair<fw::Window*, fw::Entity<Workspace>> second_window(const fs::path& root)
    {
        // The workspace can be built only inside the callback, where its window exists; this
        // optional carries it out. It joins the list after the window's first queued work has run.
        std::optional<fw::Entity<Workspace>> made;
        auto& window = w->app.open_test_window({800, 600}, [&](fw::Window& win, fw::App& app) {
            made = app.new_entity<Workspace>([&](WorkspaceCx& cx) { return Workspace::create(root, win, cx); });
            return fw::AnyView(*made);
        });
        w->app.run_until_parked();
        windows.push_back(made->downgrade());
        return {&window, *made};
    }

    // The path must open as an editor that becomes the active one, as the result is dereferenced
    // without a check.
    fw::Entity<editor::Editor> open(const fs::path& path)
    {
        w->with([&](Workspace& ws, WorkspaceCx& cx) {
            ws.open_file_with(path, std::nullopt, std::nullopt, *w->window, cx);
        });
        return *w->state().active_editor(w->app);
    }

    // Selecting everything first makes the insertion replace the old text. It serves file tabs and
    // the picker's query field alike.
    void type_into(const fw::Entity<editor::Editor>& editor, std::string_view text)
    {
        editor.update(w->app, [&](editor::Editor& e, editor::Editor::Cx& cx) {
            editor::select_all(e, cx);
            e.insert(text, cx);
        });
        w->app.run_until_parked();
    }

    // A tab that is still reading its file: its load never starts.
    fw::Entity<LoadingFile> loading_tab(const fs::path& path)
    {
        auto focus = w->window->focus_handle();
        auto loading = w->app.new_entity<LoadingFile>(
            [&](fw::Context<LoadingFile>&) { return LoadingFile(path, std::nullopt, std::nullopt, focus); });
        // The item is put into pane 0 by hand instead of by opening the path, so nothing begins
        // the read.
        w->add(0, pane::ItemView::create(pane::Item::of(pane::ItemKind::Loading, loading)));
        return loading;
    }

    // For a new file or folder the path is the folder to create it in; for a rename or the Trash
    // it is the item itself.
    void request(const fs::path& path, FileOperationKind kind)
    {
        w->with([&](Workspace& ws, WorkspaceCx& cx) {
            ws.show_file_operation({path, kind}, std::nullopt, *w->window, cx);
        });
    }

    std::optional<fw::Entity<picker::Picker>> picker() const
    {
        // The cast gives null both when no modal is shown and when the modal is of another kind,
        // so either case counts as no picker.
        const auto* modal = dynamic_cast<const EntityModal<picker::Picker>*>(w->state().modal().get());
        if (!modal)
            return std::nullopt;
        return modal->view();
    }

    // Needs an open picker, so tests assert picker() first wherever the modal might be gone.
    std::string query() const { return picker()->read(w->app).query(w->app); }
    // Whether the whole query is selected, so typing replaces it.
    bool query_selected() const
    {
        const auto& field = picker()->read(w->app).query_editor().read(w->app);
        const auto selection = field.selections().primary();
        return selection.start() == 0 && selection.end() == field.buffer().text().size();
    }

    // Types the name (replacing the query), moves down `down` rows and presses Enter.
    void confirm(std::optional<std::string> name, std::size_t down = 0)
    {
        // This handle keeps the picker alive for the whole call, as confirming can take the modal
        // out of the workspace.
        auto shown = picker();
        // A fatal failure here leaves just this helper; the calling test goes on to its next
        // check.
        ASSERT_TRUE(shown.has_value());
        // Without a name the query stays as the modal offered it, which is how a rename to the
        // same name is made and how the Trash choice is answered.
        if (name)
            type_into(shown->read(w->app).query_editor(), *name);
        shown->update(w->app, [&](picker::Picker& p, picker::Picker::Cx& cx) {
            // In the Trash modal 0 steps stay on Cancel and 1 step reaches Move to Trash.
            for (std::size_t i = 0; i < down; ++i)
                p.select_next(cx);
            p.confirm(picker::Split::No, *w->window, cx);
        });
        // The operation may finish after the picker's update returns, so its effects are checked
        // once nothing is left to run.
        w->app.run_until_parked();
    }

    Strings entries(const fs::path& folder) const
    {
        Strings out;
        for (const auto& entry : fs::directory_iterator(folder))
            out.push_back(entry.path().filename().string());
        // Directory iteration has no set order; sorting lets the result be compared with a written
        // list.
        std::sort(out.begin(), out.end());
        return out;
    }

    // Reads back the .json files of the recovery folder, leaving out those that do not parse.
    // Sorting by text gives tests fixed positions that do not depend on file names.
    std::vector<recovery::Snapshot> snapshots() const
    {
        std::vector<recovery::Snapshot> out;
        for (const auto& entry : fs::directory_iterator(recovery_dir.path()))
            if (entry.path().extension() == ".json")
                if (auto parsed = recovery::parse(read_file(entry.path())))
                    out.push_back(std::move(*parsed));
        std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.text < b.text; });
        return out;
    }

    // Builds the path without creating anything, so a test can also check that no Trash folder
    // appeared.
    fs::path trash_files() const { return data_dir.path() / "Trash" / "files"; }
};

TEST(FileOperationNames, RefusedNamesGetTheirTextsAndOthersAreKeptExactly)
{
    const fs::path folder = "/p/dir";
    struct Case {
        std::string name;
        std::optional<std::string> refusal;
    };
    // The length is needed: without it the string would end at the embedded zero and be just "a".
    const std::string nul("a\0b", 3);
    // Blank names, including one made of the wide space U+3000, the two special dot names, both
    // kinds of slash, a zero and line breaks are refused. Spaces around a name are kept, and three
    // dots are an ordinary name.
    const Case cases[] = {
        {"  ", std::string(one_name_text)},
        {"", std::string(one_name_text)},
        {"\u3000", std::string(one_name_text)},
        {".", std::string(one_name_text)},
        {"..", std::string(one_name_text)},
        {"a/b", std::string(one_name_text)},
        {"a\\b", std::string(one_name_text)},
        {nul, std::string(one_name_text)},
        {"a\nb", std::string(one_name_text)},
        {"a\rb", std::string(one_name_text)},
        {" a ", std::nullopt},
        {"...", std::nullopt},
        {"a.b", std::nullopt},
    };
    for (const auto kind : {FileOperationKind::NewFile, FileOperationKind::NewFolder}) {
        for (const auto& c : cases) {
            const auto target = target_for(kind, folder, c.name);
            if (c.refusal) {
                // This must be fatal, since the next line reads the error, which exists only on a
                // refusal.
                ASSERT_FALSE(target) << c.name;
                EXPECT_EQ(target.error().message, *c.refusal) << c.name;
            } else {
                ASSERT_TRUE(target) << c.name;
                // Comparing the native strings checks the exact text: " a " must give "/p/dir/ a "
                // with both spaces.
                EXPECT_EQ(target->native(), "/p/dir/" + c.name);
            }
        }
    }
    // A rename replaces the last component, so the new name lands in /p beside the old one. The
    // root has no such component and gets a refusal of its own.
    EXPECT_EQ(target_for(FileOperationKind::Rename, "/p/old", " a ")->native(), "/p/ a ");
    EXPECT_EQ(target_for(FileOperationKind::Rename, "/", "x").error().message, root_rename_text);

    // A name that is not UTF-8: its displayed form leaves it alone, a replacement character is refused.
    const fs::path odd = std::string("/p/bad\xFFname");
    // The byte 0xFF is displayed as U+FFFD. Sending the displayed form back unchanged gives the
    // original bytes; a different name containing U+FFFD is refused, because that character would
    // otherwise be written in place of a byte it merely displays.
    EXPECT_EQ(*target_for(FileOperationKind::Rename, odd, "bad\uFFFDname"), odd);
    EXPECT_EQ(target_for(FileOperationKind::Rename, odd, "x\uFFFD").error().message, undisplayable_name_text);
    EXPECT_EQ(target_for(FileOperationKind::Rename, odd, "good")->native(), "/p/good");
}

TEST_F(FileOperations, NamesAreCreatedExactlyAsTypedAndRefusalsComeBackInTheModal)
{
    request(project, FileOperationKind::NewFile);
    EXPECT_EQ(picker()->read(w->app).notice(), "New file: " + project.string());
    confirm(" a ");
    // The spaces around the name must survive on disk, not just in the query.
    EXPECT_EQ(entries(project), Strings{" a "});
    // The new file opens as a tab.
    EXPECT_EQ(w->state().active_editor(w->app)->read(w->app).buffer().path(), project / " a ");

    request(project, FileOperationKind::NewFolder);
    confirm("...");
    EXPECT_TRUE(fs::is_directory(project / "..."));

    request(project, FileOperationKind::NewFolder);
    confirm("  ");
    EXPECT_EQ(w->toast_texts().back(), "New folder failed: " + std::string(one_name_text));
    // Asserted because query() and the item check below dereference the picker.
    ASSERT_TRUE(picker());
    EXPECT_EQ(query(), "  ");
    EXPECT_EQ(picker()->read(w->app).items().at(0).detail, std::string(one_name_text));
    // The refused name left no entry behind; the two names are those of the earlier successful
    // steps.
    EXPECT_EQ(entries(project), (Strings{" a ", "..."}));
}

TEST_F(FileOperations, NothingIsOverwrittenAndTheModalReturnsWithTheTypedName)
{
    // Distinct contents show what happened: a rename that replaced this file would make it read
    // "old\n".
    write_file(project / "taken", "precious\n");
    write_file(project / "old.txt", "old\n");
    struct Case {
        fs::path path;
        FileOperationKind kind;
    };
    const Case cases[] = {
        {project, FileOperationKind::NewFile},
        {project, FileOperationKind::NewFolder},
        {project / "old.txt", FileOperationKind::Rename},
    };
    for (const auto& c : cases) {
        // The qualifier is needed, because the variable being declared already hides the function
        // of the same name in its own initializer.
        const auto label = std::string(file_operations::label(c.kind));
        request(c.path, c.kind);
        confirm("taken");
        EXPECT_EQ(w->toast_texts().back(), label + " failed: File exists") << label;
        EXPECT_EQ(read_file(project / "taken"), "precious\n") << label;
        ASSERT_TRUE(picker()) << label;
        EXPECT_EQ(query(), "taken") << label;
        // With the refused name selected, typing a new one replaces it at once.
        EXPECT_TRUE(query_selected()) << label;
        EXPECT_EQ(picker()->read(w->app).items().at(0).detail, "File exists") << label;
        // The failed operation brought its modal back, so it is closed before the next case opens
        // its own.
        w->with([&](Workspace& ws, WorkspaceCx& cx) { ws.dismiss_modal(*w->window, cx); });
    }
    EXPECT_EQ(read_file(project / "old.txt"), "old\n");

    // No missing parents are made.
    request(project / "missing", FileOperationKind::NewFolder);
    confirm("child");
    EXPECT_EQ(w->toast_texts().back(), "New folder failed: No such file or directory");
    EXPECT_FALSE(fs::exists(project / "missing"));
    w->with([&](Workspace& ws, WorkspaceCx& cx) { ws.dismiss_modal(*w->window, cx); });

    // Renaming to its own name touches nothing: the file keeps its inode and time.
    struct stat before {};
    ASSERT_EQ(::stat((project / "old.txt").c_str(), &before), 0);
    request(project / "old.txt", FileOperationKind::Rename);
    EXPECT_EQ(query(), "old.txt");
    EXPECT_TRUE(query_selected());
    // Remembers how many calls were recorded so far, so that an index rebuild made during setup or
    // the earlier steps is not counted against this rename.
    const auto calls = w->record->calls.size();
    confirm(std::nullopt);
    struct stat after {};
    ASSERT_EQ(::stat((project / "old.txt").c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);
    // The change time is compared as well as the inode: renaming away and back would keep the
    // inode but usually renew this time.
    EXPECT_EQ(before.st_ctim.tv_nsec, after.st_ctim.tv_nsec);
    const Strings later(w->record->calls.begin() + static_cast<std::ptrdiff_t>(calls), w->record->calls.end());
    // With nothing moved there is no reason to rebuild the index.
    EXPECT_EQ(std::count(later.begin(), later.end(), "rebuild_index"), 0);
    EXPECT_FALSE(picker());
}

TEST_F(FileOperations, ANameThatIsNotUtf8IsRenamedOnlyToACompleteName)
{
    // Needs a file system that accepts names as plain bytes, as is usual on Linux.
    const fs::path odd = project / std::string("bad\xFFname");
    write_file(odd, "x");
    request(odd, FileOperationKind::Rename);
    EXPECT_EQ(query(), "bad\uFFFDname");
    // The query is the displayed form of the present name, so this is a rename to itself: no error
    // and no change.
    confirm(std::nullopt);
    EXPECT_TRUE(fs::exists(odd));
    EXPECT_TRUE(w->toast_texts().empty());

    request(odd, FileOperationKind::Rename);
    // One added character makes this a new name, and the U+FFFD in it can no longer be mapped back
    // to the old byte.
    confirm("bad\uFFFDname2");
    EXPECT_EQ(w->toast_texts().back(), "Rename failed: " + std::string(undisplayable_name_text));
    EXPECT_TRUE(fs::exists(odd));
    w->with([&](Workspace& ws, WorkspaceCx& cx) { ws.dismiss_modal(*w->window, cx); });

    request(odd, FileOperationKind::Rename);
    // A name without the replacement character is complete, so the odd file can still be renamed.
    confirm("good");
    EXPECT_FALSE(fs::exists(odd));
    EXPECT_EQ(read_file(project / "good"), "x");
}

TEST_F(FileOperations, TrashTakesASymbolicLinkItselfAndEnterAloneCancels)
{
    write_file(project / "target.txt", "kept\n");
    fs::create_symlink(project / "target.txt", project / "link");

    request(project / "link", FileOperationKind::Trash);
    const auto& items = picker()->read(w->app).items();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].label, "Cancel");
    EXPECT_EQ(items[1].label, "Move to Trash");
    EXPECT_EQ(items[1].detail, "Open files will remain as unsaved drafts.");
    // Cancel is the first row, so Enter without moving down must leave both the link and the Trash
    // alone.
    confirm(std::nullopt);
    EXPECT_TRUE(fs::is_symlink(project / "link"));
    EXPECT_FALSE(fs::exists(trash_files()));

    request(project / "link", FileOperationKind::Trash);
    confirm(std::nullopt, 1);
    // is_symlink looks at the link itself, while exists would follow it to the target.
    EXPECT_FALSE(fs::is_symlink(project / "link"));
    EXPECT_TRUE(fs::is_symlink(trash_files() / "link"));
    // The Trash keeps a description in info beside the item in files, under the same name with
    // .trashinfo added.
    EXPECT_TRUE(fs::exists(data_dir.path() / "Trash" / "info" / "link.trashinfo"));
    EXPECT_EQ(read_file(project / "target.txt"), "kept\n");
}

// Covers three states of a tab: text that differs from the disk, text equal to the disk, and text
// not read yet. In the last case the file must be read before the folder moves away.
TEST_F(FileOperations, TrashKeepsDirtyCleanAndLoadingTextsAsDraftsInSnapshots)
{
    const auto folder = project / "folder";
    write_file(folder / "dirty.txt", "dirty on disk\n");
    write_file(folder / "clean.txt", "clean text\n");
    write_file(folder / "loading.txt", "loading text\n");
    const auto dirty = open(folder / "dirty.txt");
    type_into(dirty, "unsaved words\n");
    const auto clean = open(folder / "clean.txt");
    const auto loading = loading_tab(folder / "loading.txt");

    request(folder, FileOperationKind::Trash);
    confirm(std::nullopt, 1);

    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(fs::is_directory(trash_files() / "folder"));
    EXPECT_EQ(dirty.read(w->app).title(), "dirty.txt (trashed)");
    EXPECT_EQ(clean.read(w->app).title(), "clean.txt (trashed)");
    for (const auto& editor : {dirty, clean}) {
        // The clean tab counts as modified too, since its text no longer has a file at a path of
        // its own.
        EXPECT_TRUE(editor.read(w->app).buffer().modified());
        EXPECT_FALSE(editor.read(w->app).buffer().path().has_value());
        EXPECT_TRUE(editor.read(w->app).recovery_key().starts_with("untitled-"));
    }
    // The loading tab became an editor over the text read before the move.
    EXPECT_EQ(w->tabs(0), "dirty.txt (trashed) clean.txt (trashed) loading.txt (trashed)*");
    // The converted tab is the active one. In the tab line above the star goes with it and not
    // with unsaved text, as the other two drafts are modified as well and carry none.
    const auto drafted = *w->state().active_editor(w->app);
    EXPECT_EQ(drafted.read(w->app).buffer().text().to_string(), "loading text\n");
    EXPECT_TRUE(drafted.read(w->app).buffer().modified());
    (void)loading;

    // What a restart finds: one untitled, pathless snapshot per text, the old keys gone.
    const auto kept = snapshots();
    // Three texts give exactly three snapshots, so a leftover under the old key of dirty.txt would
    // show up here as a fourth.
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept[0].text, "clean text\n");
    EXPECT_EQ(kept[1].text, "loading text\n");
    EXPECT_EQ(kept[2].text, "unsaved words\n");
    for (const auto& snapshot : kept) {
        EXPECT_FALSE(snapshot.path.has_value());
        EXPECT_TRUE(snapshot.key.starts_with("untitled-"));
        // The draft has lost its path but keeps the project it belongs to.
        EXPECT_EQ(snapshot.project_root, project);
    }
    // The live editor and its snapshot must agree on the new key.
    EXPECT_EQ(kept[2].key, dirty.read(w->app).recovery_key());
}

TEST_F(FileOperations, AFileThatStartsLoadingDuringThePreparationStopsTheTrash)
{
    const auto folder = project / "folder";
    write_file(folder / "late.txt", "late\n");
    loading_tab(folder / "late.txt");
    auto& app = w->app;
    // The preparation found nothing to read: the tab came later.
    const auto outcome = perform({folder, FileOperationKind::Trash}, "", PreparedBuffers{}, app);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message, trash_race_text);
    EXPECT_TRUE(fs::exists(folder / "late.txt"));
    // The refusal leaves neither a moved file nor a snapshot behind.
    EXPECT_TRUE(snapshots().empty());
}

TEST_F(FileOperations, TheTrashPreparationRefusesAFifoInsteadOfWaitingOnIt)
{
    const auto folder = project / "folder";
    fs::create_directories(folder);
    // Opening a FIFO for reading normally blocks until something opens it for writing. Nothing
    // does so here, so a plain read would hang the test.
    ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);
    loading_tab(folder / "pipe");
    const auto paths = pending_trash_files({folder, FileOperationKind::Trash}, w->app);
    // The loading tab under the folder makes its file one that has to be read before the move; the
    // FIFO is therefore handed on to the reading step, which refuses it.
    ASSERT_EQ(paths.size(), 1u);
    const auto read = read_prepared(paths);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message, (folder / "pipe").string() + " is not a regular file");
}

TEST_F(FileOperations, AMoveThatFailsTakesTheNewSnapshotsBackAndChangesNoTab)
{
    const auto folder = project / "folder";
    write_file(folder / "dirty.txt", "on disk\n");
    write_file(folder / "clean.txt", "clean\n");
    const auto dirty = open(folder / "dirty.txt");
    type_into(dirty, "unsaved\n");
    const auto clean = open(folder / "clean.txt");
    const auto dirty_key = dirty.read(w->app).recovery_key();
    // Makes the move itself fail, a late step, so that what was written before it has to be
    // undone.
    w->app.test_platform().set_trash_refusal("the Trash is full");

    request(folder, FileOperationKind::Trash);
    confirm(std::nullopt, 1);

    EXPECT_EQ(w->toast_texts().back(), "Move to Trash failed: the Trash is full");
    ASSERT_TRUE(picker());
    EXPECT_TRUE(fs::exists(folder / "dirty.txt"));
    EXPECT_EQ(dirty.read(w->app).title(), "dirty.txt");
    // The editor keeps its old key, so its later snapshots still belong to the file that stayed.
    EXPECT_EQ(dirty.read(w->app).recovery_key(), dirty_key);
    EXPECT_EQ(clean.read(w->app).title(), "clean.txt");
    EXPECT_FALSE(clean.read(w->app).buffer().modified());
    // Only the rewritten old snapshot of the unsaved editor stays.
    const auto kept = snapshots();
    // The draft snapshot made for clean.txt must be gone: that text is still on disk and its
    // editor is unmodified.
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].key, dirty_key);
    EXPECT_EQ(kept[0].text, "unsaved\n");
}

TEST_F(FileOperations, ARenameRepointsEveryWindowItConcernsAndNoOther)
{
    const auto folder = project / "folder";
    write_file(folder / "a.txt", "a\n");
    write_file(folder / "b.txt", "b\n");
    const auto editor = open(folder / "a.txt");
    type_into(editor, "edited\n");
    // Opened second and so active, which makes b.txt the tab that is closed below, leaving a.txt
    // open.
    const auto b = open(folder / "b.txt");
    // A closed tab under the folder.
    w->with([&](Workspace& ws, WorkspaceCx& cx) {
        ws.active_pane().update(cx, [](Pane& p, Pane::Cx& pcx) { p.close_active(pcx); });
    });

    // Beside the project and outside the renamed folder, so this window must not change.
    const auto other_root = normalize(project_dir.path()) / "other";
    write_file(other_root / "x.txt", "x\n");
    auto [other_window, other] = second_window(other_root);
    const auto before = other.read(w->app).root();

    // This window's root is the very folder that is renamed.
    auto [third_window, third] = second_window(folder);
    (void)other_window;
    (void)third_window;

    request(folder, FileOperationKind::Rename);
    EXPECT_EQ(query(), "folder");
    confirm("renamed");

    const auto renamed = project / "renamed";
    EXPECT_TRUE(fs::exists(renamed / "a.txt"));
    EXPECT_EQ(editor.read(w->app).buffer().path(), renamed / "a.txt");
    // The recovery key is derived from the path, so the rename has to change it along with the
    // buffer's path.
    EXPECT_EQ(editor.read(w->app).recovery_key(), recovery::key_for(renamed / "a.txt"));
    EXPECT_EQ(editor.read(w->app).title(), "a.txt");
    // The list of closed tabs must follow too, or reopening b.txt would look for it in the old
    // folder.
    EXPECT_EQ(w->pane(0).read(w->app).closed(), std::vector<fs::path>{renamed / "b.txt"});
    // The unsaved text moved to the new key, the old key's file is gone.
    const auto kept = snapshots();
    // One snapshot is left; a second would mean that the old key's file was not removed.
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].path, renamed / "a.txt");
    EXPECT_EQ(kept[0].key, recovery::key_for(renamed / "a.txt"));
    // The window rooted inside the renamed folder follows it; the unrelated one stays.
    EXPECT_EQ(third.read(w->app).root(), renamed);
    EXPECT_EQ(other.read(w->app).root(), before);
    (void)b;
}

TEST_F(FileOperations, ARenamedFolderKeepsItsUnseenMarksAndItsFilesStillFollowTheDisk)
{
    using namespace std::chrono_literals;
    const auto folder = project / "folder";
    write_file(folder / "a.txt", "a\n");
    write_file(folder / "b.txt", "b\n");
    write_file(project / "front.txt", "front\n");
    const auto editor = open(folder / "a.txt");
    open(project / "front.txt");  // a.txt in the background, so its change is marked
    // This test needs real reports from the disk, so it starts the watcher itself.
    w->with([](Workspace& ws, WorkspaceCx& cx) { ws.start_fs_watcher(cx); });
    ASSERT_TRUE(w->state().watch_state().watcher);

    // Waits for the real watcher to report the path, then lets the window's flush apply it.
    const auto deliver = [&](const fs::path& file) {
        const auto& record = *w->state().watch_state().record;
        const auto arrived = [&] {
            // The watcher adds its reports to this record while the test waits, so the list is
            // read under the mutex. The state is reached through a const reference, hence the
            // cast. The lock is freed on return, before the sleep, so that a report can get in.
            const std::lock_guard lock(const_cast<std::mutex&>(record.mutex));
            return std::find(record.changes.paths.begin(), record.changes.paths.end(), file) !=
                   record.changes.paths.end();
        };
        const auto deadline = std::chrono::steady_clock::now() + 20s;  // only against a hang
        while (!arrived() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        EXPECT_TRUE(arrived()) << file;
        // The flush goes by the test's own clock, which the real waiting above does not move, so
        // the interval is added by hand.
        w->app.advance_clock(change_flush_interval);
        w->app.run_until_parked();
    };

    std::ofstream(folder / "b.txt", std::ios::binary | std::ios::trunc) << "b changed\n";
    deliver(folder / "b.txt");
    // The change marks the file and also the folder that contains it, hence two paths for one
    // write.
    ASSERT_EQ(w->state().disk_marks().changed_unseen, (std::set<fs::path>{folder, folder / "b.txt"}));

    request(folder, FileOperationKind::Rename);
    confirm("renamed");
    const auto renamed = project / "renamed";
    ASSERT_TRUE(fs::exists(renamed / "a.txt"));
    // The same marks under the new name: the rename neither clears them nor leaves the old paths
    // in the set.
    EXPECT_EQ(w->state().disk_marks().changed_unseen, (std::set<fs::path>{renamed, renamed / "b.txt"}));

    // The root's watch must now report the file under its new name.
    std::ofstream(renamed / "a.txt", std::ios::binary | std::ios::trunc) << "changed outside\n";
    deliver(renamed / "a.txt");
    EXPECT_EQ(editor.read(w->app).buffer().path(), renamed / "a.txt");
    // The editor had no unsaved text, so it takes the new contents from disk; the change still
    // counts as unseen because front.txt is the tab in front.
    EXPECT_EQ(editor.read(w->app).buffer().text().to_string(), "changed outside\n");
    EXPECT_TRUE(editor.read(w->app).unseen_disk_change());
    EXPECT_EQ(w->state().disk_marks().changed_unseen,
              (std::set<fs::path>{renamed, renamed / "a.txt", renamed / "b.txt"}));
}

TEST_F(FileOperations, QueuedOpensFollowARenameAndForgetATrash)
{
    const auto folder = project / "folder";
    write_file(folder / "a.txt", "a\n");
    write_file(project / "outside.txt", "o\n");
    // Fills three kinds of pending open with a path under the folder, and one list also with a
    // path outside it, which must come through both operations unchanged.
    const auto queue = [&] {
        // Queued as the tree's events leave them, before the next render performs them.
        w->workspace->update(w->app, [&](Workspace& ws, WorkspaceCx&) {
            ws.deferred().opens = {folder / "a.txt", project / "outside.txt"};
            ws.deferred().split_opens = {folder / "a.txt"};
            ws.deferred().open_at = PendingOpenAt{folder / "a.txt", 3, std::nullopt};
        });
    };
    queue();
    // perform is called directly and the queues are read at once, because letting the app run
    // would perform the opens and empty them.
    ASSERT_TRUE(perform({folder, FileOperationKind::Rename}, "moved", {}, w->app));
    const auto moved = project / "moved";
    const auto& deferred = w->state().deferred();
    EXPECT_EQ(deferred.opens, (std::vector<fs::path>{moved / "a.txt", project / "outside.txt"}));
    EXPECT_EQ(deferred.split_opens, std::vector<fs::path>{moved / "a.txt"});
    EXPECT_EQ(deferred.open_at->path, moved / "a.txt");
    // Lets the renamed opens be performed before the queues are filled again for the second half.
    w->app.run_until_parked();

    // The rename took the folder away, so it is made anew for the Trash to have something to move.
    fs::create_directories(folder);
    write_file(folder / "a.txt", "a\n");
    queue();
    ASSERT_TRUE(perform({folder, FileOperationKind::Trash}, "", {}, w->app));
    // Paths under the trashed folder are dropped, as opening them later would look for files that
    // are gone.
    EXPECT_EQ(w->state().deferred().opens, std::vector<fs::path>{project / "outside.txt"});
    EXPECT_TRUE(w->state().deferred().split_opens.empty());
    EXPECT_FALSE(w->state().deferred().open_at.has_value());
}

TEST_F(FileOperations, RenamingTheRootMovesTheRootTrustAndWatcher)
{
    w->with([&](Workspace& ws, WorkspaceCx& cx) { ws.set_trust_scope(GitTrustScope{project, false, true}, cx); });
    // The count before the rename is the base, as opening the window may already have asked for a
    // watcher.
    const auto starts = w->record->count("start_fs_watcher");
    request(project, FileOperationKind::Rename);
    confirm("proj2");
    // Built from the temporary folder, because project still holds the old path.
    const auto renamed = normalize(project_dir.path()) / "proj2";
    EXPECT_TRUE(fs::is_directory(renamed));
    EXPECT_EQ(w->state().root(), renamed);
    EXPECT_EQ(w->state().trust_scope().root, renamed);
    EXPECT_FALSE(w->state().trust_scope().withdrawn);
    // A watcher on the old path would not serve the new root, so exactly one more start is
    // expected.
    EXPECT_EQ(w->record->count("start_fs_watcher"), starts + 1);
}

TEST_F(FileOperations, TrashingTheRootMakesItsParentTheRootAndWithdrawsItsTrust)
{
    const auto folder = project / "inner";
    fs::create_directories(folder);
    auto [window, inner] = second_window(folder);
    (void)window;
    inner.update(w->app, [&](Workspace& ws, WorkspaceCx& cx) {
        ws.set_trust_scope(GitTrustScope{folder, false, true}, cx);
    });
    w->app.run_until_parked();
    // Confirms that the trust took hold first; otherwise the withdrawal checked below would prove
    // nothing.
    ASSERT_EQ(inner.read(w->app).trust_scope().root, folder);

    // Asked for in the first window, so the inner window must learn of it through the shared list
    // of workspaces.
    request(folder, FileOperationKind::Trash);
    confirm(std::nullopt, 1);
    EXPECT_FALSE(fs::exists(folder));
    // A window cannot stay on a folder that is gone, so its root moves up from inner to the
    // project.
    EXPECT_EQ(inner.read(w->app).root(), project);
    // Trust given to inner must not pass to the larger folder that has now become the root.
    EXPECT_TRUE(inner.read(w->app).trust_scope().withdrawn);
    EXPECT_FALSE(inner.read(w->app).trust_scope().exact);
    // The first window's root contains the trashed folder and still exists, so it stays as it was.
    EXPECT_EQ(w->state().root(), project);
}

}  // namespace
}  // namespace orv::workspace::file_operations
