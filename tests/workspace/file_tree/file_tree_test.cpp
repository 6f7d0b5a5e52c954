/*
 * Drives a file tree through a headless app window and checks its rows, selection, events and
 * drawn elements against folders made on disk. TreeHost creates the tree inside a window and
 * records its events and notifications. Tests change it through run(), simulated input or the
 * sidebar interface, then read the state back. Listings are cached, so a test must create its
 * files before the tree first lists their folder, or ask for a refresh. Row numbers shift whenever
 * a folder opens or closes, so they are looked up by name just before use.
 */
#include "workspace/file_tree/file_tree.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "framework/test_app.h"
#include "settings.h"
#include "support/git_fixture.h"
#include "support/temp_dir.h"
#include "ui/icons.h"
#include "workspace/element_records.h"
#include "workspace/pane_host.h"

namespace orv::workspace::file_tree {
namespace {

namespace fs = std::filesystem;
namespace fw = orv::framework;

// A tree in a real window of the headless App, with the events it sent.
class TreeHost {
public:
    // The app is set up with the config before the window opens, because the tree is created while
    // the window is being built. A root of nullopt gives a tree with no folder open.
    explicit TreeHost(std::optional<fs::path> root, config::Config config = {})
    {
        test::install_app(app, std::move(config));
        // The callback fills the tree member as a side effect, so the member can be used only once
        // this call has returned. The two subscriptions below therefore come after it, and
        // anything sent during creation is not recorded.
        window = &app.open_test_window({300, 400}, [&](fw::Window& w, fw::App& a) {
            tree = a.new_entity<FileTree>([&](FileTree::Cx& cx) { return FileTree::create(root, w, cx); });
            return fw::AnyView(tree);
        });
        // Both callbacks capture this, so the host has to stay at one address for as long as the
        // subscriptions live.
        events_subscription =
            app.subscribe(tree, [this](const FileTreeEvent& event, fw::App&) { events.push_back(event); });
        notify_subscription = app.observe(tree, [this](fw::App&) { ++repaints; });
    }

    template <class F>
    void run(F f)
    {
        // Changes the tree inside an update, then drains the app's queue, so that events,
        // notifications and follow-up work have arrived before the caller's next check.
        tree.update(app, [&](FileTree& state, FileTree::Cx& cx) { f(state, cx); });
        app.run_until_parked();
    }
    const FileTree& state() const { return tree.read(app); }

    // Each row as its indented name, "/" after a folder, "+" after an expanded one.
    std::vector<std::string> outline() const
    {
        // Two spaces stand for one level of depth: an expanded folder b at depth 1 gives "  b/+"
        // and a file below it at depth 2 gives "    c.txt". The ignored flag is not shown.
        std::vector<std::string> lines;
        for (const auto& row : state().rows())
            lines.push_back(std::string(row.depth * 2, ' ') + row.entry.name + (row.entry.is_dir ? "/" : "") +
                            (row.is_expanded ? "+" : ""));
        return lines;
    }
    std::optional<fs::path> selected_path() const
    {
        // The selection is an index into rows(), so the test for none must come before it is used
        // as a subscript.
        if (!state().selected())
            return std::nullopt;
        return state().rows()[*state().selected()].entry.path;
    }
    void select(const fs::path& path)
    {
        // Selects by revealing, which also opens the folders above the path. A failed assertion
        // here ends this helper and not the test that called it.
        run([&](FileTree& t, FileTree::Cx& cx) { t.reveal(path, cx); });
        ASSERT_EQ(selected_path(), path);
    }
    std::size_t row(const std::string& name) const
    {
        // Returns the first visible row with that name, so a name shown under two open folders
        // finds the upper one. A missing name records a failure and yields 0, which lets the test
        // run on with the wrong row. The number is stale after the next expand or collapse.
        const auto& rows = state().rows();
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (rows[i].entry.name == name)
                return i;
        ADD_FAILURE() << "no row " << name;
        return 0;
    }
    void toggle(const std::string& name)
    {
        // The index is worked out before the update starts and handed in, since toggling changes
        // the rows it refers to.
        const auto index = row(name);
        run([&](FileTree& t, FileTree::Cx& cx) { t.toggle(index, cx); });
    }
    bool frame_has_text(std::string_view text) const
    {
        // Compares the whole text of an element, so a part of a longer text does not count as
        // found.
        return std::any_of(window->elements().begin(), window->elements().end(),
                           [&](const fw::ElementRecord& record) { return record.text == text; });
    }

    // Members are destroyed in reverse order, so the app declared first outlives the entity handle
    // and the subscriptions taken from it.
    fw::TestApp app;
    fw::Window* window = nullptr;
    fw::Entity<FileTree> tree;
    std::vector<FileTreeEvent> events;
    int repaints = 0;
    fw::Subscription events_subscription;
    fw::Subscription notify_subscription;
};

std::vector<std::string> names_of(const std::vector<DirEntry>& entries)
{
    // Writes an entry as its name with "/" for a folder and " (ignored)" for an ignored one, so
    // one vector comparison covers order, kind and flag together.
    std::vector<std::string> names;
    for (const auto& entry : entries)
        names.push_back(entry.name + (entry.is_dir ? "/" : "") + (entry.ignored ? " (ignored)" : ""));
    return names;
}

// ---- listing one folder ----

class FileTreeListing : public orv::test::GitTest {};

TEST_F(FileTreeListing, ListsOneLevelWithIgnoredEntriesFlaggedAndSorted)
{
    const auto repo = orv::test::Repo::init();
    // One pattern matches a folder and the other matches files at any depth, which is why
    // src/x.log must come out flagged although the pattern stands in the root.
    repo.write(".gitignore", "target/\n*.log\n");
    repo.write(".env", "").write(".github/workflows/ci.yml", "").write("target/debug/out", "");
    repo.write("Zoo/z", "").write("A", "").write("a.md", "").write("b.txt", "").write("README", "").write("readme", "");
    repo.write("src/x.log", "").write("src/y.txt", "");
    // The link leads to a folder, so it is expected among the folders as "link/" and sorted by its
    // own name.
    repo.symlink("src", "link");
    // The byte 0xff cannot occur in valid UTF-8. The shown name gets U+FFFD in its place, while
    // the path must keep the raw byte or the file could not be found again.
    repo.write(std::string("bad\xff.txt"), "");

    // Listing works with no root set, so the tree itself shows nothing and list_dir is tested
    // alone.
    TreeHost host(std::nullopt);
    // The host hands out a const view, and list_dir is not a const method, so the cast reaches the
    // tree directly without an update around each call.
    auto& tree = const_cast<FileTree&>(host.state());
    // Folders come before files, and letter case does not decide the order: Zoo/ follows target/
    // and A stands before a.md. README and readme differ only in case, and the upper case one goes
    // first.
    EXPECT_EQ(names_of(tree.list_dir(repo.root())),
              (std::vector<std::string>{".github/", "link/", "src/", "target/ (ignored)", "Zoo/", ".env", ".gitignore",
                                        "A", "a.md", "b.txt", "bad\uFFFD.txt", "README", "readme"}));
    // A subfolder listed on its own still obeys the root's patterns.
    EXPECT_EQ(names_of(tree.list_dir(repo.path("src"))), (std::vector<std::string>{"x.log (ignored)", "y.txt"}));
    // Index 10 is the eleventh name in the list above, after five folders and the files .env,
    // .gitignore, A, a.md and b.txt.
    const auto bad = tree.list_dir(repo.root())[10];
    EXPECT_EQ(bad.path, repo.root() / std::string("bad\xff.txt"));

    // Listed once, read never again until a refresh: the deleted folder gives the same answer.
    fs::remove_all(repo.path("src"));
    // The path ends in a separator here, unlike the first time it was listed. It must still find
    // the kept listing, since the folder is no longer on disk to be read.
    EXPECT_EQ(names_of(tree.list_dir(repo.path("src") / "")), (std::vector<std::string>{"x.log (ignored)", "y.txt"}));
    host.run([](FileTree& t, FileTree::Cx& cx) { t.refresh(cx); });
    // The refresh dropped the kept listing, so the folder is read again and its absence gives an
    // empty result.
    EXPECT_TRUE(tree.list_dir(repo.path("src")).empty());
}

TEST_F(FileTreeListing, AFolderThatCannotBeReadListsEmpty)
{
    orv::test::TempDir dir;
    dir.write("locked/secret", "");
    TreeHost host(std::nullopt);
    auto& tree = const_cast<FileTree&>(host.state());
    // Nothing throws and nothing is reported to the caller: a path that does not exist gives the
    // same empty vector as an empty folder.
    EXPECT_TRUE(tree.list_dir(dir.path() / "missing").empty());
    EXPECT_TRUE(tree.list_dir(dir.path() / "locked" / "secret").empty());  // a file, not a folder
    // Permission bits do not stop root from reading a folder, so this check has a meaning only for
    // other users.
    if (::geteuid() != 0) {
        fs::permissions(dir.path() / "locked", fs::perms::none);
        // The folder itself has not been listed before this point, so the answer comes from the
        // failed read and not from a kept listing.
        EXPECT_TRUE(tree.list_dir(dir.path() / "locked").empty());
        // The permissions are given back so that the temporary folder can be removed with its
        // contents afterwards.
        fs::permissions(dir.path() / "locked", fs::perms::owner_all);
    }
}

// ---- the tree's rules ----

class FileTreeRules : public orv::test::GitTest {
protected:
    FileTreeRules()
    {
        // Builds the tree the tests below count on: a/ holds b/ with c.txt and d.txt, an empty
        // folder and e.txt. Next to it are the ignored target/, .gitignore and top.txt, which
        // makes four rows while all is closed.
        m_repo.write(".gitignore", "target/\n");
        m_repo.write("a/b/c.txt", "").write("a/b/d.txt", "").write("a/e.txt", "").write("a/empty/.keep", "");
        m_repo.write("top.txt", "").write("target/out/x.bin", "");
        // The file was written only to bring its folder into being; removing it leaves a folder
        // that can be expanded but has no children.
        fs::remove(m_repo.path("a/empty/.keep"));
    }
    fs::path root() const { return m_repo.root(); }
    // The initializer runs before the constructor body, so the repository exists when the body
    // writes into it.
    orv::test::Repo m_repo = orv::test::Repo::init();
};

TEST_F(FileTreeRules, ExpansionSurvivesACollapseOfTheFolderAbove)
{
    TreeHost host(root());
    EXPECT_EQ(host.outline(), (std::vector<std::string>{"a/", "target/", ".gitignore", "top.txt"}));
    host.toggle("a");
    host.toggle("b");
    // Closing a hides b but leaves b in the set of expanded folders. That is why opening a again,
    // two steps on, shows c.txt and d.txt without another toggle of b.
    host.toggle("a");
    EXPECT_EQ(host.outline(), (std::vector<std::string>{"a/", "target/", ".gitignore", "top.txt"}));
    host.toggle("a");
    EXPECT_EQ(host.outline(), (std::vector<std::string>{"a/+", "  b/+", "    c.txt", "    d.txt", "  empty/", "  e.txt",
                                                        "target/", ".gitignore", "top.txt"}));
}

TEST_F(FileTreeRules, CollapseAndExpandAtTheTopAndDeeper)
{
    TreeHost host(root());
    // A file under the root has no parent row: nothing changes.
    host.select(root() / "top.txt");
    // Collapse on a file goes to the row of its folder. The root has no row of its own, so for
    // top.txt there is nowhere to go and the selection stays.
    host.run([](FileTree& t, FileTree::Cx& cx) { t.collapse(cx); });
    EXPECT_EQ(host.selected_path(), root() / "top.txt");
    // Deeper, the file's folder is selected.
    host.select(root() / "a" / "b" / "c.txt");
    host.run([](FileTree& t, FileTree::Cx& cx) { t.collapse(cx); });
    EXPECT_EQ(host.selected_path(), root() / "a" / "b");
    // On an expanded folder Collapse closes it.
    host.run([](FileTree& t, FileTree::Cx& cx) { t.collapse(cx); });
    // The row is still there but closed, which tells this second collapse from the first one,
    // where only the selection moved.
    EXPECT_FALSE(host.state().rows()[host.row("b")].is_expanded);
    // Expand opens a closed folder, then steps into it.
    host.run([](FileTree& t, FileTree::Cx& cx) { t.expand(cx); });
    EXPECT_TRUE(host.state().rows()[host.row("b")].is_expanded);
    // The same command is given twice on b: the first call opened it, and this one finds it open
    // and moves to its first child.
    host.run([](FileTree& t, FileTree::Cx& cx) { t.expand(cx); });
    EXPECT_EQ(host.selected_path(), root() / "a" / "b" / "c.txt");
    // On a file Expand does nothing; on an expanded empty folder it moves to the next sibling.
    host.run([](FileTree& t, FileTree::Cx& cx) { t.expand(cx); });
    EXPECT_EQ(host.selected_path(), root() / "a" / "b" / "c.txt");
    // Revealing a folder selects it and opens its parents, but leaves the folder itself closed, so
    // the next expand opens it and the one after that moves on.
    host.select(root() / "a" / "empty");
    host.run([](FileTree& t, FileTree::Cx& cx) { t.expand(cx); });
    // Selecting the row above left a scroll request behind. It is cleared here so that the check
    // below sees only what the last expand asked for.
    host.state().scroll_handle()->reveal_item.reset();
    host.run([](FileTree& t, FileTree::Cx& cx) { t.expand(cx); });
    EXPECT_EQ(host.selected_path(), root() / "a" / "e.txt");
    EXPECT_FALSE(host.state().scroll_handle()->reveal_item.has_value());  // no scroll asked
    // Collapse All keeps only the root open.
    host.run([](FileTree& t, FileTree::Cx& cx) { t.collapse_all(cx); });
    EXPECT_EQ(host.outline(), (std::vector<std::string>{"a/", "target/", ".gitignore", "top.txt"}));
}

TEST_F(FileTreeRules, TheSelectionStopsAtBothEnds)
{
    TreeHost host(root());
    // With nothing selected, a step in either direction has to begin somewhere; stepping back
    // lands on the first row.
    host.run([](FileTree& t, FileTree::Cx& cx) { t.select_previous(cx); });
    EXPECT_EQ(host.state().selected(), 0u);
    host.run([](FileTree& t, FileTree::Cx& cx) { t.select_previous(cx); });
    EXPECT_EQ(host.state().selected(), 0u);
    // Four rows are visible and the first is selected, so three steps reach the last one and the
    // other three must leave the selection there.
    for (int i = 0; i < 6; ++i)
        host.run([](FileTree& t, FileTree::Cx& cx) { t.select_next(cx); });
    EXPECT_EQ(host.state().selected(), host.state().rows().size() - 1);
}

TEST_F(FileTreeRules, FileOperationsTargetTheSelectionOrItsFolder)
{
    struct Case {
        std::optional<fs::path> selected;  // relative to the root
        FileOperationKind kind;
        std::optional<fs::path> target;  // relative; "." is the root; none: no event
    };
    // New files and folders go into a selected folder, or into the folder that holds a selected
    // file. Rename and trash take the selected entry itself. With no selection the first two fall
    // back to the root, and the last two have no target and send no event.
    const Case cases[] = {
        {"top.txt", FileOperationKind::NewFile, "."},
        {"top.txt", FileOperationKind::NewFolder, "."},
        {"a", FileOperationKind::NewFile, "a"},
        {"a/e.txt", FileOperationKind::NewFolder, "a"},
        {"a/e.txt", FileOperationKind::Rename, "a/e.txt"},
        {"a", FileOperationKind::Trash, "a"},
        {std::nullopt, FileOperationKind::NewFile, "."},
        {std::nullopt, FileOperationKind::NewFolder, "."},
        {std::nullopt, FileOperationKind::Rename, std::nullopt},
        {std::nullopt, FileOperationKind::Trash, std::nullopt},
    };
    for (const auto& c : cases) {
        // A new host for every case keeps the selection, expanded folders and events of one case
        // out of the next.
        TreeHost host(root());
        if (c.selected)
            host.select(root() / *c.selected);
        host.run([&](FileTree& t, FileTree::Cx& cx) { t.request_operation(c.kind, cx); });
        const auto label = std::string(operation_name(c.kind)) + " on " + c.selected.value_or("nothing").string();
        if (!c.target) {
            EXPECT_TRUE(host.events.empty()) << label;
            continue;
        }
        // Exactly one event also proves that selecting the row beforehand sent none.
        ASSERT_EQ(host.events.size(), 1u) << label;
        // Gives null when the event is of another kind, so the assertion after it must stand
        // before the fields are read.
        const auto* sent = std::get_if<tree_event::FileOperation>(&host.events[0]);
        ASSERT_NE(sent, nullptr) << label;
        // Paths are compared by their parts and not by what they lead to: root / "." would differ
        // from root, so the dot is turned into the plain root.
        EXPECT_EQ(sent->path, *c.target == "." ? root() : root() / *c.target) << label;
        EXPECT_EQ(sent->operation, operation_name(c.kind)) << label;
    }
    // Without a root nothing is sent at all.
    TreeHost empty(std::nullopt);
    empty.run([](FileTree& t, FileTree::Cx& cx) { t.request_operation(FileOperationKind::NewFile, cx); });
    EXPECT_TRUE(empty.events.empty());
}

TEST_F(FileTreeRules, RevealOutsideTheRootOrOfTheRootChangesNothing)
{
    TreeHost host(root());
    const auto before = host.outline();
    // Counted after the window has opened, so that only notifications caused by the two reveals
    // can make a difference.
    const int repaints = host.repaints;
    // A sibling of the root shares its parent but lies outside it. Revealing the root itself has
    // no row to select either.
    host.run([&](FileTree& t, FileTree::Cx& cx) { t.reveal(root().parent_path() / "elsewhere.txt", cx); });
    host.run([&](FileTree& t, FileTree::Cx& cx) { t.reveal(root(), cx); });
    EXPECT_EQ(host.outline(), before);
    EXPECT_EQ(host.repaints, repaints);
    EXPECT_FALSE(host.state().selected());

    // Inside an ignored folder: the folder opens, dimmed, and the file is selected.
    host.run([&](FileTree& t, FileTree::Cx& cx) { t.reveal(root() / "target" / "out" / "x.bin", cx); });
    // Two closed folders lie above this file, so both must have been opened for the row to exist.
    EXPECT_EQ(host.selected_path(), root() / "target" / "out" / "x.bin");
    EXPECT_TRUE(host.state().rows()[host.row("target")].entry.ignored);
    EXPECT_TRUE(host.state().rows()[host.row("target")].is_expanded);
    // Reveal asks for the row to be centred.
    EXPECT_EQ(host.state().scroll_handle()->reveal_strategy, fw::ScrollState::Reveal::Center);
}

TEST_F(FileTreeRules, ARenameKeepsTheSelectionAndATrashDropsIt)
{
    TreeHost host(root());
    // Selecting c.txt expands a and a/b, which puts both into the expanded set that the rename
    // must carry over.
    host.select(root() / "a" / "b" / "c.txt");
    // The disk is changed first, since relocate only tells the tree about a move that has already
    // happened.
    fs::rename(root() / "a", root() / "renamed");
    host.run([&](FileTree& t, FileTree::Cx& cx) { t.relocate(root() / "a", root() / "renamed", cx); });
    EXPECT_EQ(host.selected_path(), root() / "renamed" / "b" / "c.txt");
    // The path below the renamed folder is rewritten too: a/b becomes renamed/b, while the old a
    // must be gone from the set.
    EXPECT_TRUE(host.state().expanded().contains(root() / "renamed" / "b"));
    EXPECT_FALSE(host.state().expanded().contains(root() / "a"));

    host.select(root() / "renamed");
    fs::remove_all(root() / "renamed");
    // No new path means the entry is gone. The selection on it is dropped, and so are the expanded
    // folders beneath it, although they were not named in the call.
    host.run([&](FileTree& t, FileTree::Cx& cx) { t.relocate(root() / "renamed", std::nullopt, cx); });
    EXPECT_FALSE(host.state().selected());
    EXPECT_FALSE(host.state().expanded().contains(root() / "renamed" / "b"));
}

TEST_F(FileTreeRules, ColoursAndTheUnseenDot)
{
    const settings::Settings settings({}, std::nullopt, theme::Appearance::Dark);
    const auto& theme = *settings.theme();
    // Builds a file row at depth 0 with a fixed path, so that only the ignored flag and the status
    // letter vary between cases.
    const auto row = [&](bool ignored) { return Row{DirEntry{"f", "/p/f", false, ignored}, 0, false}; };
    struct Case {
        std::optional<char> letter;
        bool ignored;
        const theme::Hsla& colour;
    };
    // Being ignored wins over a status letter, as the first case shows. Untracked and added files
    // share one colour, and a letter without a colour of its own, such as R, falls back to plain
    // text like no letter at all.
    const Case cases[] = {{'M', true, theme.ignored},   {'?', false, theme.created},      {'A', false, theme.created},
                          {'M', false, theme.modified}, {'D', false, theme.deleted},      {'U', false, theme.conflict},
                          {'R', false, theme.text},     {std::nullopt, false, theme.text}};
    for (const auto& c : cases) {
        // A case without a letter leaves the map empty, which tests a path that has no status.
        GitStatusMap statuses;
        if (c.letter)
            statuses["/p/f"] = *c.letter;
        EXPECT_EQ(row_colour(row(c.ignored), statuses, theme), c.colour) << c.letter.value_or('-') << c.ignored;
    }

    TreeHost host(root());
    host.run([&](FileTree& t, FileTree::Cx& cx) { t.set_unseen_changes({root() / "top.txt"}, cx); });
    // The dot's element id carries the row number, so its presence shows both that it is drawn and
    // on which row.
    EXPECT_TRUE(host.window->element_bounds("file-tree-unseen-" + std::to_string(host.row("top.txt"))).has_value());
    EXPECT_FALSE(host.window->element_bounds("file-tree-unseen-" + std::to_string(host.row("a"))).has_value());
}

TEST_F(FileTreeRules, CopiesPathsAndRevealsInTheFileManager)
{
    TreeHost host(root());
    // With nothing selected both commands must do nothing at all, so the clipboard and the list of
    // revealed paths stay empty.
    host.run([](FileTree& t, FileTree::Cx& cx) { t.copy_path(cx); });
    host.run([](FileTree& t, FileTree::Cx& cx) { t.reveal_in_file_manager(cx); });
    EXPECT_FALSE(host.app.test_platform().read_from_clipboard().has_value());
    EXPECT_TRUE(host.app.test_platform().revealed_paths().empty());

    host.select(root() / "a" / "e.txt");
    // The keys below are bound for the tree, so it needs the focus before they are sent.
    host.window->focus(host.state().focus_handle());
    host.app.simulate_keystrokes(*host.window, "ctrl-alt-c");
    // This key copies the path relative to the root; the next one copies the full path of the same
    // entry.
    EXPECT_EQ(host.app.test_platform().read_from_clipboard()->text, "a/e.txt");
    host.app.simulate_keystrokes(*host.window, "ctrl-c");
    EXPECT_EQ(host.app.test_platform().read_from_clipboard()->text, (root() / "a" / "e.txt").string());
    host.app.simulate_keystrokes(*host.window, "ctrl-alt-r");
    EXPECT_EQ(host.app.test_platform().revealed_paths(), std::vector<fs::path>{root() / "a" / "e.txt"});
}

TEST_F(FileTreeRules, MouseAndKeysOpenFilesAndFolders)
{
    // The link is made before the host, because the root is listed once when the tree opens.
    m_repo.symlink(root() / "a", "link-to-a");
    TreeHost host(root());
    host.app.simulate_click(*host.window, "file-tree-row-" + std::to_string(host.row("a")));
    EXPECT_TRUE(host.state().rows()[host.row("a")].is_expanded);
    // The click has also moved the focus to the tree, which the Enter key further down relies on.
    EXPECT_TRUE(host.window->is_focused(host.state().focus_handle()));

    // Opening a has pushed this row down by the number of its children, so the row is looked up
    // again for each click.
    host.app.simulate_click(*host.window, "file-tree-row-" + std::to_string(host.row("top.txt")));
    fw::Modifiers ctrl;
    ctrl.control = true;
    host.app.simulate_click(*host.window, "file-tree-row-" + std::to_string(host.row("e.txt")), ctrl);
    // Three clicks have been made but only two were on files; opening the folder sends no event.
    ASSERT_EQ(host.events.size(), 2u);
    EXPECT_EQ(std::get<tree_event::Open>(host.events[0]).path, root() / "top.txt");
    EXPECT_EQ(std::get<tree_event::OpenInSplit>(host.events[1]).path, root() / "a" / "e.txt");

    // A link to a folder opens and closes like the folder, and never asks the window to open it:
    // the folder would become the project root.
    host.app.simulate_click(*host.window, "file-tree-row-" + std::to_string(host.row("link-to-a")));
    EXPECT_TRUE(host.state().rows()[host.row("link-to-a")].is_expanded);
    // The click left the link selected, so Enter acts on it and closes it again.
    host.app.simulate_keystrokes(*host.window, "enter");
    EXPECT_FALSE(host.state().rows()[host.row("link-to-a")].is_expanded);
    EXPECT_EQ(host.events.size(), 2u);

    // The arrow keys walk and open; Enter opens the selected file.
    host.select(root() / "a");
    host.app.simulate_keystrokes(*host.window, "left");
    EXPECT_FALSE(host.state().rows()[host.row("a")].is_expanded);
    // From the closed a the four presses open a, step to b, open b and step to c.txt. None of them
    // opens a file, so the event count stays at two.
    host.app.simulate_keystrokes(*host.window, "right right right right");
    EXPECT_EQ(host.selected_path(), root() / "a" / "b" / "c.txt");
    ASSERT_EQ(host.events.size(), 2u);
    host.app.simulate_keystrokes(*host.window, "enter");
    ASSERT_EQ(host.events.size(), 3u);
    EXPECT_EQ(std::get<tree_event::Open>(host.events[2]).path, root() / "a" / "b" / "c.txt");
}

// Links as a user meets them, clicked and opened with Enter in a real folder.
TEST(FileTreeView, LinksToFoldersOpenAndLoopsSaySo)
{
    // The second folder lies outside the project, so a link to it tests a target that is not below
    // the root.
    orv::test::TempDir dir, elsewhere;
    dir.write("real/inner.txt", "");
    dir.write(std::string("t a\xfe rget/x.txt"), "");
    elsewhere.write("far.txt", "");
    const auto root = dir.path();
    // A relative target is resolved from the folder holding the link: "real" here is root/real,
    // and ".." inside real leads to the root, which makes it a loop.
    fs::create_symlink("real", root / "to-real");
    fs::create_symlink(std::string("t a\xfe rget"), root / std::string("sp ace\xff"));
    fs::create_symlink(elsewhere.path(), root / "outside");
    fs::create_symlink("..", root / "real" / "up");
    // The two links point at each other, so following either one never arrives at a file or
    // folder.
    fs::create_symlink("circle-b", root / "circle-a");
    fs::create_symlink("circle-a", root / "circle-b");
    fs::create_symlink("missing", root / "dangling");
    TreeHost host(root);
    // Looks the row up at every call, because each click below may move the rows.
    const auto row_id = [&](const std::string& name) { return "file-tree-row-" + std::to_string(host.row(name)); };
    const auto icons_of = [&](const std::string& name) {
        std::vector<std::string> icons;
        for (const auto& record : test::records_inside(*host.window, row_id(name))) {
            if (record.kind == "svg")
                icons.push_back(record.text);
        }
        return icons;
    };
    // A closed folder is drawn with a chevron first and the folder icon second; the order matters
    // in the comparison.
    const auto folder_icons = [](std::string_view folder) {
        return std::vector<std::string>{"icons/" + std::string(ui::icon_stem("chevron-right")) + ".svg",
                                        "icons/" + std::string(ui::icon_stem(folder)) + ".svg"};
    };

    // Links that lead to a folder sort among the folders, and those that cannot be followed are
    // listed as files at the end.
    EXPECT_EQ(host.outline(), (std::vector<std::string>{"outside/", "real/", "sp ace\uFFFD/", "t a\uFFFD rget/",
                                                        "to-real/", "circle-a", "circle-b", "dangling"}));
    for (const auto* link : {"outside", "sp ace\uFFFD", "to-real"})
        EXPECT_EQ(icons_of(link), folder_icons("folder")) << link;

    // A click or Enter lists what the link leads to, under the link's own path.
    host.app.simulate_click(*host.window, row_id("to-real"));
    // The open link shows up and inner.txt, with the folder first. The first press of down is on
    // up and the second on inner.txt, which Enter opens.
    host.app.simulate_keystrokes(*host.window, "down down enter");
    ASSERT_EQ(host.events.size(), 1u);
    EXPECT_EQ(std::get<tree_event::Open>(host.events[0]).path, root / "to-real" / "inner.txt");
    // Closes the link again, so that its own rows named up and inner.txt do not mix with those of
    // real when names are looked up or loops are counted.
    host.app.simulate_click(*host.window, row_id("to-real"));
    host.app.simulate_click(*host.window, row_id("sp ace\uFFFD"));
    host.app.simulate_click(*host.window, row_id("x.txt"));
    ASSERT_EQ(host.events.size(), 2u);
    // The shown name has U+FFFD, but the event must carry the raw byte of the link's name and not
    // the name of its target.
    EXPECT_EQ(std::get<tree_event::Open>(host.events[1]).path, root / std::string("sp ace\xff") / "x.txt");
    // Outside the project it lists the same, and what opens is reached through the link.
    host.app.simulate_click(*host.window, row_id("outside"));
    host.app.simulate_click(*host.window, row_id("far.txt"));
    ASSERT_EQ(host.events.size(), 3u);
    EXPECT_EQ(std::get<tree_event::Open>(host.events[2]).path, root / "outside" / "far.txt");

    // A link back to a folder above it is shown for what it is and does not open.
    host.app.simulate_click(*host.window, row_id("real"));
    // The loop has the folder icon but no chevron, since there is nothing to open.
    EXPECT_EQ(icons_of("up"), std::vector<std::string>{"icons/" + std::string(ui::icon_stem("folder")) + ".svg"});
    host.app.simulate_click(*host.window, row_id("up"));
    // Both keys try to open the same row again, so with the click before them they send three
    // failures, on top of the three files opened so far.
    host.app.simulate_keystrokes(*host.window, "enter right");
    EXPECT_FALSE(host.state().rows()[host.row("up")].is_expanded);
    ASSERT_EQ(host.events.size(), 6u);
    for (std::size_t i = 3; i < 6; ++i) {
        const auto* failed = std::get_if<tree_event::OpenFailed>(&host.events[i]);
        ASSERT_TRUE(failed) << i;
        EXPECT_EQ(failed->path, root / "real" / "up");
        EXPECT_NE(failed->why.find("link loop"), std::string::npos) << failed->why;
    }
    // Links that lead nowhere stay files: opening them tells the system's reason, as for any file.
    for (const auto* name : {"circle-a", "dangling"}) {
        // The click sends an ordinary open event for the link's own path; the tree does not stop
        // it.
        host.app.simulate_click(*host.window, row_id(name));
        ASSERT_TRUE(std::holds_alternative<tree_event::Open>(host.events.back())) << name;
        EXPECT_EQ(std::get<tree_event::Open>(host.events.back()).path, root / name);
    }
    const auto& rows = host.state().rows();
    // Counted over visible rows, with real open and to-real closed. A dangling link fails for
    // another reason and must not carry the flag.
    const auto loops = std::count_if(rows.begin(), rows.end(), [](const Row& row) { return row.entry.link_loop; });
    EXPECT_EQ(loops, 3) << "up and the two links of the circle";
    EXPECT_FALSE(rows[host.row("dangling")].entry.link_loop);
    EXPECT_TRUE(host.frame_has_text("link loop"));
}

TEST(FileTreeView, ARightClickSelectsWithoutTakingFocus)
{
    orv::test::TempDir dir;
    dir.write("f.txt", "");
    TreeHost host(dir.path());
    const auto bounds = *host.window->element_bounds("file-tree-row-0");
    // Sends only the press of the right button, in the middle of the one row there is.
    host.app.simulate_input(*host.window, fw::MouseDownEvent{bounds.centre(), fw::MouseButton::Right, {}, 1});
    host.app.run_until_parked();
    EXPECT_EQ(host.state().selected(), 0u);
    EXPECT_FALSE(host.window->is_focused(host.state().focus_handle()));
    EXPECT_TRUE(host.events.empty());
}

// The hint names the key of Open Folder, as the user's key map binds it; Open's key picks files.
TEST(FileTreeView, WithoutAFolderItSaysHowToOpenOne)
{
    // The first case uses the default binding and the second a key the user has given the same
    // action. The third binds a different action, which must leave the hint as it was.
    const struct {
        std::map<std::string, std::string> keys;
        std::string_view hint;
    } cases[] = {
        {{}, "Ctrl+K Ctrl+O to open one"},
        {{{"ctrl-alt-o", "workspace::OpenFolder"}}, "Ctrl+Alt+O to open one"},
        {{{"ctrl-shift-o", "workspace::Open"}}, "Ctrl+K Ctrl+O to open one"},
    };
    for (const auto& c : cases) {
        config::Config config;
        config.keys = c.keys;
        TreeHost host(std::nullopt, config);
        EXPECT_TRUE(host.frame_has_text("No folder open"));
        EXPECT_TRUE(host.frame_has_text(c.hint)) << c.hint;
        EXPECT_TRUE(host.state().rows().empty());
    }
}

// A text size below 6 px is raised to 6, as in every other view.
TEST(FileTreeView, TheTextIsNeverSmallerThanSixPixels)
{
    // Opens a window at the given size and measures one known text, so sizes are compared with
    // each other and not with fixed pixel values.
    const auto height_of_empty_text = [](float ui_font_size) {
        config::Config config;
        config.ui_font_size = ui_font_size;
        TreeHost host(std::nullopt, config);
        for (const auto& record : host.window->elements())
            if (record.text == "No folder open")
                return record.bounds.size.height;
        // Both sizes would return 0 and compare equal if the text were missing, so the failure has
        // to be recorded here.
        ADD_FAILURE() << "no text";
        return 0.f;
    };
    EXPECT_EQ(height_of_empty_text(1), height_of_empty_text(6));
    // Shows that the setting does reach the text; without it the equal heights above could come
    // from a size that is ignored.
    EXPECT_LT(height_of_empty_text(6), height_of_empty_text(12));
}

TEST(FileTreeView, TheTitleIsTheRootsNameInCapitals)
{
    orv::test::TempDir dir;
    fs::create_directories(dir.path() / "straße");
    TreeHost host(dir.path() / "straße");
    // The capital form of ß is two letters, so six letters become seven. Converting one character
    // at a time could not give this.
    EXPECT_TRUE(host.frame_has_text("STRASSE"));
}

// What the window calls on its sidebar reaches the tree.
TEST(FileTreeSidebar, TheWindowsCallsReachTheTree)
{
    // A bare view that draws the sidebar's tree as its child, because the sidebar interface is not
    // itself a view the window can hold.
    struct Panel {
        std::shared_ptr<const SidebarTree> tree;
        fw::Div render(fw::Window&, fw::Context<Panel>&) const { return fw::div().size_full().child(tree->render()); }
    };
    orv::test::TempDir dir;
    // The temporary folder may be reached through a link, so the real path is taken once and used
    // for both the root and all later calls.
    const auto root = fs::canonical(dir.path());
    dir.write("a/b.txt", "");
    fw::TestApp app;
    test::install_app(app);
    std::shared_ptr<const SidebarTree> sidebar;
    auto& window = app.open_test_window({300, 400}, [&](fw::Window& w, fw::App& a) {
        // The sidebar is kept in the outer variable as well, so the test can call it after the
        // window has been built.
        sidebar = make_sidebar_tree(root, w, a);
        return fw::AnyView(a.new_entity<Panel>([&](auto&) { return Panel{sidebar}; }));
    });
    // Only the folder a is in the root and it is closed, so there is a row 0 and no row 1.
    EXPECT_TRUE(window.element_bounds("file-tree-row-0").has_value());
    EXPECT_FALSE(window.element_bounds("file-tree-row-1").has_value());

    sidebar->reveal(root / "a" / "b.txt", app);
    app.run_until_parked();
    // Revealing the file has opened a, which puts b.txt on row 1.
    EXPECT_TRUE(window.element_bounds("file-tree-row-1").has_value());

    sidebar->set_changed_unseen({root / "a" / "b.txt"}, app);
    app.run_until_parked();
    EXPECT_TRUE(window.element_bounds("file-tree-unseen-1").has_value());

    dir.write("c.txt", "");
    app.run_until_parked();
    EXPECT_FALSE(window.element_bounds("file-tree-row-2").has_value());  // listings are kept
    // Rebuilding reads the folders again while a stays open, so c.txt appears after a and b.txt as
    // row 2.
    sidebar->rebuild(app);
    app.run_until_parked();
    EXPECT_TRUE(window.element_bounds("file-tree-row-2").has_value());

    fs::rename(root / "a", root / "z");
    // The unseen file was given under its old path a/b.txt, so the move has to rewrite that path
    // too for the dot to stay on row 1.
    sidebar->relocate(root / "a", root / "z", app);
    app.run_until_parked();
    // The renamed folder's file keeps its place under it, and its dot.
    EXPECT_TRUE(window.element_bounds("file-tree-unseen-1").has_value());
}

}  // namespace
}  // namespace orv::workspace::file_tree
