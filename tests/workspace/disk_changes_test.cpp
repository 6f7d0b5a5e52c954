/*
 * Covers how a window takes in files that changed on disk: open editors get the new text, and what
 * the user has not looked at yet is marked on the editor and in the file tree. The tests open tabs
 * over real files, change those directly and hand the paths to apply_disk_changes themselves. The
 * window's set of unseen paths and the tree's copy of it have to agree after marking and after
 * unmarking. Other tests cover changes that must not be marked, and open files that disappear.
 */
#include "workspace/disk_changes.h"

#include <fstream>

#include <gtest/gtest.h>

#include "workspace/workspace_host.h"

namespace orv::workspace {
namespace {

namespace fs = std::filesystem;
namespace fw = orv::framework;
using namespace std::chrono_literals;
using test::WorkspaceWindow;
using Strings = std::vector<std::string>;
using Paths = std::set<fs::path>;
using Lines = std::vector<editor::LineRange>;

void overwrite(const fs::path& file, std::string_view text)
{
    // The stream is a temporary, so the file is flushed and closed at the end of the statement,
    // before anything reads it.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

// A window on a real project folder with tabs over its files, the last one in front.
struct Project {
    WorkspaceWindow w;
    // Built from w, which therefore has to be declared first.
    fs::path root = w.dir.path() / "project";

    Project()
    {
        // The folder has to exist before it becomes the project root.
        fs::create_directories(root);
        w.with([&](Workspace& ws, WorkspaceCx& cx) {
            ws.set_project_root_with_trust_scope(root, false, root, false, cx);
        });
    }
    fw::Entity<editor::Editor> open(const std::string& relative, std::string_view text, std::size_t pane = 0)
    {
        // file_editor works from the window's temporary folder, so the project folder is put in
        // front of the relative path.
        auto editor = w.file_editor("project/" + relative, text);
        w.add(pane, pane::ItemView::create(pane::Item::editor(editor)));
        return editor;
    }
    void apply(std::vector<fs::path> batch)
    {
        w.with([&](Workspace& ws, WorkspaceCx& cx) { ws.apply_disk_changes(std::move(batch), {}, cx); });
    }
    void look()
    {
        w.with([](Workspace& ws, WorkspaceCx& cx) { ws.mark_active_looked_at(cx); });
    }
    const Paths& unseen() const { return w.state().disk_marks().changed_unseen; }
    Paths tree_copy() const
    {
        // Casting to a reference throws if the window has another kind of tree, so a wrong setup
        // fails at once.
        const auto& tree = dynamic_cast<const test::TestSidebarTree&>(*w.state().file_tree());
        return tree.view.read(w.app).unseen;
    }
    std::string text(const fw::Entity<editor::Editor>& editor) const
    {
        return editor.read(w.app).buffer().text().to_string();
    }
};

TEST(DiskChanges, AnEditToABackgroundTabMergesAndMarksTheFileAndItsFoldersUntilLookedAt)
{
    Project p;
    const auto deep = p.open("sub/deep/f.txt", "one\ntwo\nthree\n");
    const auto other = p.open("sub/g.txt", "g\n");
    const auto front = p.open("front.txt", "front\n");
    overwrite(p.root / "sub/deep/f.txt", "one\nTWO\nthree\n");
    overwrite(p.root / "sub/g.txt", "G\n");
    // f.txt is named twice in the batch; the repetition must not change the result.
    p.apply({p.root / "sub/deep/f.txt", p.root / "sub/g.txt", p.root / "sub/deep/f.txt"});

    EXPECT_EQ(p.text(deep), "one\nTWO\nthree\n");
    const auto& state = deep.read(p.w.app);
    EXPECT_TRUE(state.unseen_disk_change());
    // Lines count from zero with the end left out, so {1, 2} is the second line alone.
    EXPECT_EQ(state.unseen_disk_lines(), (Lines{{1, 2}}));
    EXPECT_EQ(state.disk_changes(), (Lines{{1, 2}}));  // copied: still the flash bars and the tab's dot
    // The folders above a changed file are marked too, up to but not including the project root.
    const Paths marked{p.root / "sub", p.root / "sub/deep", p.root / "sub/deep/f.txt", p.root / "sub/g.txt"};
    EXPECT_EQ(p.unseen(), marked);
    EXPECT_EQ(p.tree_copy(), marked);

    // Bringing f.txt forward unmarks it; its folder goes, the folder that still holds g.txt stays.
    p.w.pane(0).update(p.w.app, [](Pane& pane, Pane::Cx& cx) { pane.activate(0, pane::Focus::Yes, cx); });
    p.look();
    EXPECT_FALSE(deep.read(p.w.app).unseen_disk_change());
    // Looking at the file clears the unseen flag but keeps the lines, so the editor can still tell
    // which ones changed.
    EXPECT_EQ(deep.read(p.w.app).unseen_disk_lines(), (Lines{{1, 2}}));
    EXPECT_EQ(p.unseen(), (Paths{p.root / "sub", p.root / "sub/g.txt"}));
    EXPECT_EQ(p.tree_copy(), p.unseen());
    (void)other;
    (void)front;
}

TEST(DiskChanges, TheFileInFrontIsMarkedOnlyWhileAnotherApplicationIsActive)
{
    for (const bool active : {true, false}) {
        SCOPED_TRACE(active ? "application active" : "another application in front");
        Project p;
        const auto front = p.open("front.txt", "a\n");
        // The tab is in front in both rounds and only the application's state differs. The text is
        // taken over either way; just the marks depend on it.
        p.w.app.test_platform().windows().front()->set_active(active);
        overwrite(p.root / "front.txt", "b\n");
        p.apply({p.root / "front.txt"});
        EXPECT_EQ(p.text(front), "b\n");
        EXPECT_EQ(front.read(p.w.app).unseen_disk_change(), !active);
        EXPECT_EQ(p.unseen(), active ? Paths{} : Paths{p.root / "front.txt"});
    }
}

TEST(DiskChanges, AFileOutsideTheRootMarksItsEditorButNotTheTree)
{
    Project p;
    auto outside = p.w.file_editor("elsewhere/x.txt", "x\n");
    p.w.add(0, pane::ItemView::create(pane::Item::editor(outside)));
    p.open("front.txt", "front\n");
    overwrite(p.w.dir.path() / "elsewhere/x.txt", "y\n");
    fs::remove(p.root / "front.txt");  // a deleted file in the batch is skipped
    p.apply({p.w.dir.path() / "elsewhere/x.txt", p.root / "front.txt"});
    EXPECT_TRUE(outside.read(p.w.app).unseen_disk_change());
    // Neither path may enter the set: x.txt lies outside the root and front.txt no longer exists.
    // Unlike reload_open_files below, a batch raises no toast for the deleted file.
    EXPECT_EQ(p.unseen(), Paths{});
    EXPECT_EQ(p.w.toast_texts(), Strings{});
}

TEST(DiskChanges, AChangeWithinThreeWholeSecondsOfTheWindowsOwnSaveIsNotMarked)
{
    Project p;
    const auto saved = p.open("saved.txt", "a\n");
    p.open("front.txt", "front\n");
    saved.update(p.w.app, [](editor::Editor& e, editor::Editor::Cx& cx) {
        e.insert("x", cx);
        // A failed assertion leaves only this lambda, so the test would carry on after it.
        ASSERT_TRUE(e.save(cx));
    });
    // What the window's handler of the save records.
    p.w.with(
        [&](Workspace& ws, WorkspaceCx& cx) { ws.recent_saves()[p.root / "saved.txt"] = cx.app().dispatcher().now(); });
    p.apply({p.root / "saved.txt"});
    overwrite(p.root / "saved.txt", "changed elsewhere\n");
    // The age of the save counts in whole seconds: 2999 ms is still 2 and suppresses the mark,
    // though the new text is merged. One more millisecond makes 3, so the change is marked and the
    // record of the save is dropped. The window counts from the save itself: applying a batch in
    // between must not renew it.
    p.w.app.advance_clock(2999ms);
    p.apply({p.root / "saved.txt"});
    EXPECT_EQ(p.text(saved), "changed elsewhere\n");
    EXPECT_FALSE(saved.read(p.w.app).unseen_disk_change());
    EXPECT_EQ(p.unseen(), Paths{});

    overwrite(p.root / "saved.txt", "and again\n");
    p.w.app.advance_clock(1ms);
    p.apply({p.root / "saved.txt"});
    EXPECT_TRUE(saved.read(p.w.app).unseen_disk_change());
    EXPECT_EQ(p.unseen(), Paths{p.root / "saved.txt"});
    EXPECT_TRUE(p.w.state().recent_saves().empty());
}

TEST(DiskChanges, ReloadingOpenFilesNamesEachEditorWhoseFileWentAway)
{
    Project p;
    p.open("gone.txt", "gone\n", 0);
    p.open("folder.txt", "folder\n", 0);
    p.w.split_right(1);
    p.open("gone.txt", "gone\n", 1);
    p.open("kept.txt", "kept\n", 1);
    fs::remove(p.root / "gone.txt");
    fs::remove(p.root / "folder.txt");
    // A folder now stands at the path of the open file, which must give a different message from a
    // deletion.
    fs::create_directories(p.root / "folder.txt");
    // Taken after the setup, because opening the project may already have rebuilt the tree. The
    // reload must add exactly one rebuild, however many files are gone.
    const auto rebuilds =
        dynamic_cast<const test::TestSidebarTree&>(*p.w.state().file_tree()).view.read(p.w.app).rebuilds;
    p.w.with([](Workspace& ws, WorkspaceCx& cx) { ws.reload_open_files(cx); });
    const auto gone = (p.root / "gone.txt").string();
    // One toast per editor, pane by pane and tab by tab: gone.txt is open in both panes and is
    // therefore named twice, with folder.txt in between. The untouched kept.txt gives none.
    EXPECT_EQ(p.w.toast_texts(),
              (Strings{gone + " was deleted on disk. Unsaved contents retained; saving will recreate it",
                       (p.root / "folder.txt").string() +
                           " is no longer a file. Unsaved contents retained; use Save As to keep them elsewhere",
                       gone + " was deleted on disk. Unsaved contents retained; saving will recreate it"}));
    EXPECT_EQ(dynamic_cast<const test::TestSidebarTree&>(*p.w.state().file_tree()).view.read(p.w.app).rebuilds,
              rebuilds + 1);
    EXPECT_EQ(p.unseen(), Paths{});
}

TEST(DiskChanges, AnEmptyBatchStillRefreshesEverythingAndMarksNothing)
{
    Project p;
    // Setting up the project may already have refreshed git, so the check compares with this count
    // and not with zero.
    const auto before = p.w.record->count("refresh_git");
    p.apply({});
    EXPECT_EQ(p.w.record->count("refresh_git"), before + 1);
    EXPECT_EQ(p.unseen(), Paths{});
}

}  // namespace
}  // namespace orv::workspace
