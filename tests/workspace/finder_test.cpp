/*
 * Tests the window's file finder and command palette, the project index that feeds the finder, the
 * key bindings tab and the installer of the terminal command. Finder opens a window over a
 * temporary folder, calls workspace methods on it and reads the rows from the open modal. Where
 * the order of background work matters, a test holds the background queue, checks what is waiting
 * and runs the jobs by hand before it drains the app.
 */
#include "workspace/finder.h"

#include <gtest/gtest.h>

#include "actions.h"
#include "framework/key_text.h"
#include "support/scoped_env.h"
#include "ui/icons.h"
#include "workspace/keymap_view/keymap_view.h"
#include "workspace/picker/picker.h"
#include "workspace/workspace_host.h"

namespace orv::workspace {
namespace {

namespace fw = orv::framework;
namespace act = orv::actions;
using test::WindowSetup;
using test::WorkspaceWindow;
using Files = std::vector<std::string>;

// A window over a project folder of its own, and what its picker shows.
struct Finder {
    // Declared before the window, whose initializer takes its path, and so also removed after the
    // window is gone.
    orv::test::TempDir project;
    WorkspaceWindow w{WindowSetup{.root = project.path()}};

    // Takes a pointer to a member, so that one helper can call any workspace command with this
    // signature.
    void run(void (Workspace::*toggle)(fw::Window&, WorkspaceCx&))
    {
        w.with([&](Workspace& state, WorkspaceCx& cx) { (state.*toggle)(*w.window, cx); });
    }
    const picker::Picker* shown() const
    {
        // The cast gives null both when no modal is open and when the open one is not a picker, so
        // callers can use this as a test for an open picker.
        const auto* modal = dynamic_cast<const EntityModal<picker::Picker>*>(w.state().modal().get());
        return modal ? &modal->view().read(w.app) : nullptr;
    }
    fw::Entity<picker::Picker> picker_entity() const
    {
        // Does not check the cast, so a picker has to be open when this is called. It returns the
        // entity for changes, where shown() gives a view for reading.
        return dynamic_cast<const EntityModal<picker::Picker>*>(w.state().modal().get())->view();
    }
    std::string placeholder() const { return shown()->query_editor().read(w.app).placeholder().value_or(""); }
    std::vector<std::string> labels() const
    {
        std::vector<std::string> out;
        for (const auto& item : shown()->items())
            out.push_back(item.label);
        return out;
    }
    void confirm(std::size_t row, picker::Split split)
    {
        // Steps the selection down as a user would, then confirms. The row must be a valid index
        // into the items, since the loop ends only when the selection has reached it.
        picker_entity().update(w.app, [&](picker::Picker& picker, picker::Picker::Cx& cx) {
            while (picker.selected() < row)
                picker.select_next(cx);
            picker.confirm(split, *w.window, cx);
        });
        w.app.run_until_parked();
    }
    void index(Files files, fw::Clock::duration age)
    {
        w.with([&](Workspace& state, WorkspaceCx& cx) {
            // The time stamp is taken from the dispatcher's clock and moved back by the age, so a
            // test decides how old the index is without waiting.
            state.set_project_index(
                {std::make_shared<const Files>(std::move(files)), cx.app().dispatcher().now() - age});
        });
    }
    void rebuild()
    {
        w.with([](Workspace& state, WorkspaceCx& cx) { state.rebuild_index(cx); });
    }
};

TEST(ProjectIndex, OnlyTheNewestOfTwoRebuildsIsInstalled)
{
    Finder f;
    f.project.write("first.txt", "");
    auto& dispatcher = f.w.app.test_dispatcher();
    // Keeps both walks in the queue, so the test can choose which of them finishes first.
    dispatcher.hold_background(true);
    f.rebuild();
    f.project.write("second.txt", "");
    f.rebuild();
    ASSERT_EQ(dispatcher.queued_background(), 2u);
    // Read after both rebuilds have been asked for; the results arriving later must not change it.
    const auto before = f.w.state().index_generation();
    dispatcher.run_background_job(1);  // the second walk finishes first
    f.w.app.run_until_parked();
    EXPECT_EQ(*f.w.state().project_index().files, (Files{"first.txt", "second.txt"}));
    // Makes the older walk find only first.txt. If its result were installed, the list would
    // differ from the one already there.
    std::filesystem::remove(f.project.path() / "second.txt");
    // The other job has left the queue, so the first and older walk is job 0 and finishes last.
    // Its result is out of date and must be dropped.
    dispatcher.run_background_job(0);
    dispatcher.hold_background(false);
    f.w.app.run_until_parked();
    EXPECT_EQ(*f.w.state().project_index().files, (Files{"first.txt", "second.txt"}));
    EXPECT_EQ(f.w.state().index_generation(), before);
}

// A tab that records the list it is handed.
struct SearchTab {
    fw::FocusHandle focus;
    pane::ItemFacts item_facts() const { return {}; }
    fw::FocusHandle focus_handle() const { return focus; }
    fw::Div render(fw::Window&, fw::Context<SearchTab>&) const { return fw::div().track_focus(focus); }
};
// Wraps the view as tab content and notes every project list it receives.
struct SearchContent final : pane::ItemContent {
    explicit SearchContent(fw::Entity<SearchTab> view) : view(std::move(view)) {}
    fw::EntityId entity_id() const override { return view.id(); }
    pane::ItemFacts facts(const fw::App&) const override { return {}; }
    fw::FocusHandle focus_handle(const fw::App& app) const override { return view.read(app).focus; }
    fw::AnyElement render() const override { return std::make_unique<fw::ViewElement>(fw::AnyView(view)); }
    void set_project(const std::filesystem::path& root, const std::shared_ptr<const std::vector<std::string>>& files,
                     fw::App&) const override
    {
        // Called through a const method, which is why the list of calls is mutable. Holding the
        // shared pointer also keeps the file list alive, so its address can be compared later.
        given.emplace_back(root, files);
    }
    fw::Entity<SearchTab> view;
    mutable std::vector<std::pair<std::filesystem::path, std::shared_ptr<const std::vector<std::string>>>> given;
};

TEST(ProjectIndex, ProjectViewsReceiveTheSharedListItself)
{
    Finder f;
    f.project.write("a.txt", "");
    auto focus = f.w.window->focus_handle();
    auto content =
        std::make_shared<SearchContent>(f.w.app.new_entity<SearchTab>([&](auto&) { return SearchTab{focus}; }));
    f.w.add(0, pane::ItemView::create(pane::Item::content(pane::ItemKind::ProjectSearch, content)));
    f.rebuild();
    // Must hold before the calls to back() below, which need at least one entry.
    ASSERT_FALSE(content->given.empty());
    EXPECT_EQ(content->given.back().first, f.project.path());
    // Compares addresses and not contents: the view shares the workspace's list, and a copy with
    // the same names would fail.
    EXPECT_EQ(content->given.back().second.get(), f.w.state().project_index().files.get());
    EXPECT_EQ(*content->given.back().second, (Files{"a.txt"}));
}

TEST(FileFinder, RebuildsAStaleIndexButShowsTheListItHas)
{
    Finder f;
    f.project.write("new.txt", "");
    // The listed file is not on disk and the one on disk is not listed, so the rows tell which
    // index they came from. Twelve seconds is old enough to count as stale.
    f.index({"old.txt"}, std::chrono::seconds(12));
    auto& dispatcher = f.w.app.test_dispatcher();
    dispatcher.hold_background(true);
    const auto generation = f.w.state().index_generation();
    f.run(&Workspace::toggle_file_finder);
    // The generation goes up when a walk is started, so this shows the rebuild was asked for
    // although it is still held in the queue.
    EXPECT_EQ(f.w.state().index_generation(), generation + 1);
    ASSERT_TRUE(f.shown());
    EXPECT_EQ(f.placeholder(), "Search files by name");
    EXPECT_EQ(f.labels(), (Files{"old.txt"}));
    dispatcher.hold_background(false);
    f.w.app.run_until_parked();
    EXPECT_EQ(f.labels(), (Files{"old.txt"})) << "an open finder keeps its rows";

    // The key again closes it; opened again the finder shows the new list and, fresh, walks nothing.
    f.run(&Workspace::toggle_file_finder);
    EXPECT_FALSE(f.shown());
    // Five seconds is still fresh, while the twelve above were not, so the limit lies between the
    // two.
    f.w.app.advance_clock(std::chrono::seconds(5));
    f.run(&Workspace::toggle_file_finder);
    // An unchanged generation means that opening the finder again started no further walk.
    EXPECT_EQ(f.w.state().index_generation(), generation + 1);
    EXPECT_EQ(f.labels(), (Files{"new.txt"}));
    EXPECT_EQ(f.shown()->items().front().icon, std::string(ui::icon_for_path("new.txt")));
}

TEST(FileFinder, WithoutAFolderOnlySaysSo)
{
    // Opened without a root, so there is no project to index and a message takes the place of the
    // picker.
    WorkspaceWindow w;
    w.with([&](Workspace& state, WorkspaceCx& cx) { state.toggle_file_finder(*w.window, cx); });
    EXPECT_FALSE(w.state().modal());
    EXPECT_EQ(w.toast_texts(), (std::vector<std::string>{"Open a folder to find files in"}));
}

TEST(FileFinder, ConfirmingSplitOpensTheFileInANewPane)
{
    Finder f;
    f.project.write("a.txt", "a\n");
    f.project.write("b.txt", "b\n");
    // The files were written after the window opened, so the index is built anew before the finder
    // reads it.
    f.rebuild();
    f.run(&Workspace::toggle_file_finder);
    // The rows are a.txt and b.txt, so row 1 is the second file.
    f.confirm(1, picker::Split::Yes);
    EXPECT_FALSE(f.shown());
    ASSERT_EQ(f.w.panes().size(), 2u);
    EXPECT_EQ(f.w.active(), 1u);
    // The first pane stays empty: the file goes into the new pane alone and that pane becomes the
    // active one.
    EXPECT_EQ(f.w.layout(), (std::vector<std::string>{"", "b.txt*"}));
}

TEST(CommandPalette, KeepsTheWindowsOwnCommands)
{
    // The namespace alone does not decide: app::ZoomIn is listed and app::DebugDump is not, and
    // the pane keeps ActivateLastTab but not the numbered ActivateTab3.
    const struct {
        const char* name;
        bool listed;
    } cases[] = {
        {"app::ZoomIn", true},
        {"editor::GoToLine", true},
        {"filetree::NewFileHere", true},
        {"pane::ActivateLastTab", true},
        {"review::AcceptHunk", true},
        {"workspace::ToggleFileFinder", true},
        {"pane::ActivateTab3", false},
        {"app::DebugDump", false},
        {"workspace::DebugDump", false},
        {"picker::Confirm", false},
        {"preview::Refresh", false},
        {"history::Next", false},
        {"licenses::Open", false},
        {"about::Show", false},
        {"application::Quit", false},
        {"workspace::ToggleGitStatus", true},
        {"workspace::MarkBaseline", true},
        {"workspace::ToggleFileHistory", true},
        {"workspace::ToggleReviewPanel", true},
        {"workspace::ToggleWorktrees", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(listed_in_palette(c.name), c.listed) << c.name;
}

TEST(CommandPalette, LabelsSplitTheTypeNameAtUpperCase)
{
    // The namespace becomes a prefix, which may be another word, as filetree gives Files. A space
    // goes before each further upper case letter but not before a digit, so LayoutColumns1 ends in
    // "Columns1". A few commands, such as AcceptHunk, have wording of their own that does not
    // follow from the name.
    const struct {
        const char* name;
        const char* label;
    } cases[] = {
        {"app::ZoomIn", "Orv: Zoom In"},
        {"editor::GoToLine", "Editor: Go To Line"},
        {"filetree::NewFileHere", "Files: New File Here"},
        {"pane::LayoutColumns1", "Pane: Layout Columns1"},
        {"pane::ActivateLastTab", "Pane: Activate Last Tab"},
        {"workspace::ToggleFileFinder", "Workspace: Toggle File Finder"},
        {"review::Next\u00C9tape", "Review: Next \u00C9tape"},  // Unicode upper case starts a word too
        {"workspace::InstallTerminalCommand", "Install orv Terminal Command"},
        {"review::AcceptHunk", "Review: Toggle Hunk Reviewed"},
        {"editor::PrettifyJson", "Editor: Prettify JSON"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(command_label(c.name), c.label) << c.name;
}

TEST(CommandPalette, ListsCommandsByNameWithTheirKeys)
{
    Finder f;
    f.run(&Workspace::toggle_command_palette);
    ASSERT_TRUE(f.shown());
    EXPECT_EQ(f.placeholder(), "Run a command");
    const auto& items = f.shown()->items();
    ASSERT_FALSE(items.empty());
    // Looks an item up by its action name, which the picker keeps as the detail, because labels
    // may be worded differently.
    const auto find = [&](std::string_view name) {
        return std::find_if(items.begin(), items.end(), [&](const auto& item) { return item.detail == name; });
    };
    // In the order of the action names, not of the labels.
    const auto zoom = find("app::ZoomIn");
    ASSERT_NE(zoom, items.end());
    EXPECT_EQ(zoom->label, "Orv: Zoom In");
    const auto first_editor =
        std::find_if(items.begin(), items.end(), [](const auto& item) { return item.detail->starts_with("editor::"); });
    EXPECT_LT(zoom, first_editor);
    // Covers the whole list, where the check before it compares two places only.
    EXPECT_TRUE(
        std::is_sorted(items.begin(), items.end(), [](const auto& a, const auto& b) { return *a.detail < *b.detail; }));
    EXPECT_EQ(find("pane::ActivateTab3"), items.end());
    EXPECT_EQ(find("app::DebugDump"), items.end());
    ASSERT_NE(find("pane::ActivateLastTab"), items.end());
    const auto theme = find("workspace::ToggleThemePicker");
    ASSERT_NE(theme, items.end());
    // The hint is optional, since a command need not have a key, so it is checked before it is
    // read.
    ASSERT_TRUE(theme->key_hint);
    EXPECT_EQ(fw::pretty_keys(*theme->key_hint, fw::KeyPlatform::Linux), "Ctrl+K Ctrl+T");
    for (const auto& item : items)
        EXPECT_TRUE(listed_in_palette(*item.detail)) << *item.detail;
}

TEST(CommandPalette, RunsTheCommandOnTheEditorFocusedBefore)
{
    Finder f;
    f.w.with([&](Workspace& state, WorkspaceCx& cx) {
        state.open_file_with(f.project.write("a.rs", "fn main() {}\n"), std::nullopt, std::nullopt, *f.w.window, cx);
    });
    // The editor is kept before the palette opens, so that the text can be read from the same one
    // after the command has run.
    const auto editor = *f.w.state().active_editor(f.w.app);
    f.run(&Workspace::toggle_command_palette);
    const auto& items = f.shown()->items();
    // The distance from the start is the row number. A command that is not found gives the size of
    // the list, which the next assertion catches before confirm would step towards a row that does
    // not exist.
    const auto row =
        static_cast<std::size_t>(std::find_if(items.begin(), items.end(),
                                              [](const auto& item) { return item.detail == "editor::ToggleComment"; }) -
                                 items.begin());
    ASSERT_LT(row, items.size());
    // Closes the palette, so the items taken from it above must not be used after this call.
    f.confirm(row, picker::Split::No);
    EXPECT_FALSE(f.shown());
    // The comment mark in the file shows that the command reached the editor and not the palette
    // that was open when it was chosen.
    EXPECT_EQ(editor.read(f.w.app).buffer().text().to_string(), "// fn main() {}\n");
}

TEST(KeyBindingsTab, EveryCallOpensAnotherTab)
{
    Finder f;
    f.run(&Workspace::show_keymap);
    f.run(&Workspace::show_keymap);
    const auto& pane = f.w.pane(0).read(f.w.app);
    ASSERT_EQ(pane.items().size(), 2u);
    EXPECT_EQ(pane.items()[0].item.kind(), pane::ItemKind::KeymapView);
    EXPECT_EQ(pane.items()[1].item.kind(), pane::ItemKind::KeymapView);
    EXPECT_EQ(pane.active(), 1u);
    // The focus has to follow the new tab, not stay with the first one of the same kind.
    EXPECT_EQ(f.w.window->focused(), pane.items()[1].item.focus_handle(f.w.app).id());
}

// The installer in a home folder of the test's own.
struct Installing : Finder {
    // The home folder comes before the variables that take its path. All of them are set after the
    // base has opened its window, which is early enough because the installer is run later.
    orv::test::TempDir home;
    orv::test::ScopedEnv home_env{"HOME", home.path().string()};
    orv::test::ScopedEnv shell{"SHELL", "/bin/bash"};
    orv::test::ScopedEnv config{"XDG_CONFIG_HOME", (home.path() / "config").string()};
    orv::test::ScopedEnv data{"XDG_DATA_HOME", (home.path() / "data").string()};
};

TEST(TerminalCommand, ReportsEachOutcome)
{
    {
        // Each outcome has a block of its own, so its window, home folder and variables are gone
        // before the next one starts.
        Installing i;
        i.run(&Workspace::install_terminal_command);
        EXPECT_EQ(i.w.toast_texts(),
                  (std::vector<std::string>{"Installed " + (i.home.path() / ".local/bin/orv").string() +
                                            ". Open a new terminal to use the orv command"}));
    }
    {
        Installing i;
        // With a plain file in the way, the folder .local/bin cannot be made and the installation
        // fails.
        i.home.write(".local", "a file where the folder goes");
        i.run(&Workspace::install_terminal_command);
        const auto texts = i.w.toast_texts();
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_TRUE(texts[0].starts_with("Cannot install terminal command: ")) << texts[0];
    }
    {
        Installing i;
        i.shell.unset();
        // With the queue held, a job that was started would stay in it and be counted, so a count
        // of zero shows that none was.
        i.w.app.test_dispatcher().hold_background(true);
        i.run(&Workspace::install_terminal_command);
        EXPECT_EQ(i.w.app.test_dispatcher().queued_background(), 0u) << "no installation runs";
        EXPECT_EQ(i.w.toast_texts(), (std::vector<std::string>{"SHELL is not set; configure your login shell first: "
                                                               "environment variable not found"}));
    }
}

TEST(TerminalCommand, AClosedWindowHearsNothing)
{
    Installing i;
    auto& dispatcher = i.w.app.test_dispatcher();
    dispatcher.hold_background(true);
    i.run(&Workspace::install_terminal_command);
    // The installation is waiting but has not run, so the window can be closed in between.
    ASSERT_EQ(dispatcher.queued_background(), 1u);
    // A weak handle does not keep the workspace alive, so it can tell afterwards whether something
    // else did.
    const auto weak = i.w.workspace->downgrade();
    i.w.drop_window();
    // The job runs with its window already gone; it must finish its work on disk and find nobody
    // to report to.
    dispatcher.run_background_job(0);
    dispatcher.hold_background(false);
    i.w.app.run_until_parked();
    // Fails to upgrade because the workspace is gone, so the waiting job did not hold on to it.
    EXPECT_FALSE(weak.upgrade());
    EXPECT_TRUE(std::filesystem::exists(i.home.path() / ".local/bin/orv"));
}

}  // namespace
}  // namespace orv::workspace
