/*
 * Runs whole program windows with ProgramIntegrations attached and steers them by simulated keys,
 * typing and clicks, so that the route from a key or menu entry to its effect is what gets
 * checked. ProgramWindow prepares the files or the repository, registers the services, opens the
 * window and drains the application's queue. Its input helpers drain again after each step, which
 * lets a test read modals, panes and toasts at once. The services are registered before the window
 * opens, and that order has to stay. The last two tests take the same steps by hand.
 */
#include "program_integrations.h"

#include <gtest/gtest.h>

#include "application/app_fixture.h"
#include "application/start_env.h"
#include "menus/menus.h"
#include "support/git_fixture.h"
#include "workspace/file_tree/file_tree.h"
#include "workspace/picker/picker.h"
#include "workspace/trace_view/trace_view.h"
#include "workspace/workspace.h"
#include "workspace_window.h"

namespace fw = orv::framework;
namespace ws = orv::workspace;
using orv::test::Repo;

namespace {

bool has_toast(const ws::Workspace& state, std::string_view text)
{
    for (const auto& toast : state.toasts())
        if (toast.text == text)
            return true;
    return false;
}

// A program window driven by keys and clicks alone: over a repository holding a.txt and b.txt,
// with a.txt open, or over a folder of files.
struct ProgramWindow {
    // Members are built in this order and destroyed in reverse, so the git settings and start
    // folders are in place before the repository and the application exist and outlast both.
    orv::test::GitConfigScope git_config;
    orv::test::StartFolders folders;
    std::optional<Repo> repo;
    orv::test::AppFixture fixture;
    fw::App& app = fixture.app;
    // Stays null when the file constructor fails to open its window, which is why its tests check
    // it before sending keys.
    fw::Window* window = nullptr;
    std::optional<fw::Entity<ws::Workspace>> workspace;

    explicit ProgramWindow(ws::GitTrustScope trust = {})
    {
        repo = Repo::init();
        repo->commit_file("a.txt", "one\n");
        repo->commit_file("b.txt", "two\n");
        // A scope that is already withdrawn goes through unchanged, as with {nullopt, true, false}
        // from the untrusted row below. Any other scope passed in is replaced by the default for
        // the new repository's root, so its contents do not matter.
        if (!trust.withdrawn)
            trust = orv::default_trust(repo->root());
        ws::WorkspaceServices services;
        services.integrations = [] { return std::make_unique<orv::ProgramIntegrations>(); };
        services.menus = [](fw::App& a) { return orv::menus::build(a); };
        services.file_tree = ws::file_tree::make_sidebar_tree;
        app.set_global(std::move(services));
        const auto opened =
            orv::open_workspace_window_with_focus(repo->root(), {repo->path("a.txt")}, std::nullopt, trust, true, app);
        EXPECT_TRUE(opened.has_value()) << opened.error().message;
        fixture.app.run_until_parked();
        window = app.window(*opened);
        workspace = orv::workspace_of(*opened, app);
    }

    using Files = std::vector<std::string>;
    explicit ProgramWindow(const Files& files)
    {
        for (const auto& name : files)
            fixture.file(name, "one\ntwo\nthree\n");
        ws::WorkspaceServices services;
        services.integrations = [] { return std::make_unique<orv::ProgramIntegrations>(); };
        app.set_global(std::move(services));
        // The root is made canonical so that paths built from it later compare equal even if the
        // fixture's folder is reached through a link.
        const auto opened = orv::open_workspace_window(std::filesystem::canonical(fixture.root()), {}, app);
        EXPECT_TRUE(opened.has_value()) << opened.error().message;
        // ASSERT macros do not compile in a constructor, so the failure is recorded above and the
        // early return leaves window and workspace unset.
        if (!opened)
            return;
        fixture.app.run_until_parked();
        window = app.window(*opened);
        workspace = orv::workspace_of(*opened, app);
    }

    const ws::Workspace& state() const { return workspace->read(app); }
    void keys(std::string_view strokes)
    {
        fixture.app.simulate_keystrokes(*window, strokes);
        fixture.app.run_until_parked();
    }
    void type(std::string_view text)
    {
        fixture.app.simulate_typing(*window, text);
        fixture.app.run_until_parked();
    }
    void click(std::string_view id)
    {
        fixture.app.simulate_click(*window, id);
        fixture.app.run_until_parked();
    }
    // The command of the palette that this label names, chosen by typing it.
    void palette(std::string_view label)
    {
        keys("secondary-shift-p");
        type(label);
        keys("enter");
    }
    const ws::picker::Picker* picker() const
    {
        // The cast gives null both when no modal is open and when the open one is not a picker.
        // The returned pointer borrows the view's state and must not be used once the modal has
        // closed.
        const auto* modal = dynamic_cast<const ws::EntityModal<ws::picker::Picker>*>(state().modal().get());
        return modal ? &modal->view().read(app) : nullptr;
    }
    // The label of the row Enter would confirm.
    std::string chosen() const
    {
        // selected() is a position in the filtered matches, not in the items: with row 0 chosen
        // and matches[0].item_index equal to 7, the label comes from items()[7]. No match gives an
        // empty string. picker() must not be null here.
        const auto& matches = picker()->matches();
        const auto row = picker()->selected();
        return row < matches.size() ? picker()->items()[matches[row].item_index].label : std::string();
    }
    std::string text_of(const fw::Entity<orv::editor::Editor>& editor) const
    {
        return editor.read(app).buffer().text().to_string();
    }
    // "a.txt* | b.txt*": each pane's tabs in layout order, the active tab starred.
    std::string layout() const
    {
        std::string out;
        for (const auto& pane : state().panes()) {
            const auto& shown = pane.read(app);
            out += out.empty() ? "" : " | ";
            // Tabs of one pane are parted by a space, as in "a.txt b.txt*". A first pane without
            // tabs adds nothing, and no bar follows it because the text is still empty.
            for (std::size_t i = 0; i < shown.items().size(); ++i)
                out += (i ? " " : "") + shown.items()[i].item.title(app) + (i == shown.active() ? "*" : "");
        }
        return out;
    }
};

}  // namespace

// Whichever way it opens, a modal takes the keys, and gives them back to the editor when it closes.
TEST(ProgramIntegrations, EveryModalTakesTheKeysAndGivesThemBack)
{
    struct Row {
        std::string_view way;
        std::string_view placeholder;  // the start of the modal's placeholder
        std::function<void(ProgramWindow&)> open;
        bool untrusted = false;
    };
    // The label is captured as a view, which works because the rows pass literals; a temporary
    // string would be gone by the time the row runs.
    const auto from_palette = [](std::string_view label) { return [label](ProgramWindow& w) { w.palette(label); }; };
    const Row rows[] = {
        {"the file finder from the palette", "Search files by name", from_palette("Workspace: Toggle File Finder")},
        {"the palette from the palette", "Run a command", from_palette("Workspace: Toggle Command Palette")},
        {"the theme picker from the palette", "Theme", from_palette("Workspace: Toggle Theme Picker")},
        {"the branch picker from the palette", "Switch branch or worktree",
         from_palette("Workspace: Toggle Branch Picker")},
        {"go to line from the palette", "Go to line", from_palette("Editor: Go To Line")},
        {"the trust prompt from the palette", "Trust repository", from_palette("Workspace: Toggle Git Status"), true},
        {"the remote chooser from the palette", "Push: choose remote",
         [](ProgramWindow& w) {
             const auto origin = w.repo->make_origin();
             // A second remote beside origin leaves the target open, so Push has to ask instead of
             // going ahead.
             w.repo->git({"remote", "add", "second", origin.root().string()});
             w.palette("Workspace: Push");
         }},
        {"the language picker from the status bar", "Select language", [](ProgramWindow& w) { w.click("language"); }},
        {"the name prompt from the file tree", "", [](ProgramWindow& w) { w.keys("alt-0 secondary-n"); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.way);
        ProgramWindow w(row.untrusted ? ws::GitTrustScope{std::nullopt, true, false} : ws::GitTrustScope{});
        const auto editor = w.state().active_editor(w.app);
        ASSERT_TRUE(editor);
        row.open(w);
        const auto* picker = w.picker();
        ASSERT_NE(picker, nullptr);
        EXPECT_TRUE(picker->query_editor().read(w.app).placeholder().value_or("").starts_with(row.placeholder));
        EXPECT_TRUE(w.window->is_focused(picker->query_focus_handle(w.app)));
        w.type("q");
        EXPECT_EQ(w.text_of(picker->query_editor()), "q");
        EXPECT_EQ(w.text_of(*editor), "one\n");

        w.keys("escape");
        EXPECT_EQ(w.state().modal(), nullptr);
        EXPECT_TRUE(w.window->is_focused(editor->read(w.app).focus_handle()));
        // The caret is still at the start of the file, so the letter turns "one" into "wone"; a q
        // that had strayed into the editor would show up as well.
        w.type("w");
        EXPECT_EQ(w.text_of(*editor), "wone\n");
    }
}

// A split run by its key, from the palette or from the menu leaves the new pane active: the file
// chosen next opens there.
TEST(ProgramIntegrations, ASplitFromAnywhereSendsTheNextFileToTheNewPane)
{
    struct Row {
        std::string_view way;
        std::function<void(ProgramWindow&)> split;
    };
    const Row rows[] = {
        {"its key", [](ProgramWindow& w) { w.keys("secondary-\\"); }},
        {"the palette", [](ProgramWindow& w) { w.palette("Pane: Split Right"); }},
        {"the menu",
         [](ProgramWindow& w) {
             // The entry is found by its action's name, and its position is used only to build the
             // click ids, so rearranging the menus does not break the row. Entries without an
             // action are skipped. The title is clicked first to open the menu that holds the
             // entry.
             const auto& menus = w.state().menu_bar().menus();
             for (std::size_t m = 0; m < menus.size(); ++m) {
                 for (std::size_t i = 0; i < menus[m].items.size(); ++i) {
                     const auto& action = menus[m].items[i].action;
                     if (action && action->name() == "pane::SplitRight") {
                         w.click("menu-title-" + std::to_string(m));
                         w.click("menu-entry-" + std::to_string(m) + "-" + std::to_string(i));
                         return;
                     }
                 }
             }
             // FAIL leaves only this lambda. The test itself stops at the pane count that follows.
             FAIL() << "no menu entry splits";
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.way);
        ProgramWindow w;
        ASSERT_EQ(w.layout(), "a.txt*");
        row.split(w);
        ASSERT_EQ(w.state().panes().size(), 2u);
        w.keys("secondary-p");
        w.type("b.txt");
        w.keys("enter");
        EXPECT_EQ(w.layout(), "a.txt* | b.txt*");
        EXPECT_EQ(w.state().active_pane(), w.state().panes().back());
    }
}

// The program's windows reach push and the branch picker through their keys.
// A whole word of a command's name, or its start, ranks that command above commands that only
// share its letters, and Enter runs it.
TEST(ProgramIntegrations, ThePaletteRanksTheCommandAQueryNamesFirst)
{
    ProgramWindow w(ProgramWindow::Files{"notes.txt"});
    ASSERT_NE(w.window, nullptr);
    // The query stage is the sharpest case: Unstage File contains the same letters in a row, but
    // only in Stage File do they form a whole word. The query unst shows the other rule, the start
    // of a word.
    const struct {
        const char* query;
        const char* first;
    } cases[] = {
        {"push", "Workspace: Push"}, {"pull", "Workspace: Pull"},        {"save", "Workspace: Save"},
        {"split", "Pane: Split Up"}, {"theme", "Orv: Toggle Theme"},     {"stage", "Review: Stage File"},
        {"open", "Workspace: Open"}, {"diff", "Editor: Next Diff Hunk"}, {"unst", "Review: Unstage File"},
    };
    for (const auto& c : cases) {
        w.keys("ctrl-shift-p");
        ASSERT_NE(w.picker(), nullptr) << c.query;
        w.type(c.query);
        EXPECT_EQ(w.chosen(), c.first) << c.query;
        w.keys("escape");
    }
    w.keys("ctrl-shift-p");
    w.type("push");
    w.keys("enter");
    EXPECT_EQ(w.picker(), nullptr);
    // The folder is no repository, so this message shows that Enter ran Push and did not merely
    // close the palette.
    EXPECT_TRUE(has_toast(w.state(), "Not a git repository"));
}

// A query that is a whole file name, with folders before it or not, ranks that file first.
TEST(ProgramIntegrations, TheFinderRanksAWholeFileNameFirst)
{
    // The list holds near misses: branch_picker.h also ends in picker.h, and picker_bench.cpp and
    // picker_test.cpp share most of picker.cpp.
    ProgramWindow w(ProgramWindow::Files{"README.md", "bench/picker_bench.cpp", "src/main.rs", "src/remote/mod.rs",
                                         "src/workspace/branch_picker.h", "src/workspace/picker/picker.cpp",
                                         "src/workspace/picker/picker.h", "tests/workspace/picker/picker_test.cpp"});
    ASSERT_NE(w.window, nullptr);
    // The query readme finds README.md without regard to case. The query rm is no file name, only
    // letters found in order in both README.md and src/main.rs, and the latter has to rank first.
    const struct {
        const char* query;
        const char* first;
    } cases[] = {
        {"picker.h", "src/workspace/picker/picker.h"},
        {"picker.cpp", "src/workspace/picker/picker.cpp"},
        {"picker/picker.h", "src/workspace/picker/picker.h"},
        {"main.rs", "src/main.rs"},
        {"mod.rs", "src/remote/mod.rs"},
        {"readme", "README.md"},
        {"rm", "src/main.rs"},
    };
    for (const auto& c : cases) {
        w.keys("ctrl-p");
        ASSERT_NE(w.picker(), nullptr) << c.query;
        w.type(c.query);
        EXPECT_EQ(w.chosen(), c.first) << c.query;
        w.keys("escape");
    }
}

// Home and End pick the list's ends in the palette and the finder; the query keeps its caret.
TEST(ProgramIntegrations, HomeAndEndSelectThePickersFirstAndLastRow)
{
    ProgramWindow w(ProgramWindow::Files{"alpha.txt", "beta.txt", "gamma.txt"});
    ASSERT_NE(w.window, nullptr);
    for (const auto* opener : {"ctrl-shift-p", "ctrl-p"}) {
        SCOPED_TRACE(opener);
        w.keys(opener);
        ASSERT_NE(w.picker(), nullptr);
        w.type("a");
        const auto rows = w.picker()->matches().size();
        // The names alpha, beta and gamma each contain an a, which gives the finder its three
        // rows. With a single row the first and last would be the same and the checks would prove
        // nothing.
        ASSERT_GE(rows, 3u);
        w.keys("end");
        EXPECT_EQ(w.picker()->selected(), rows - 1);
        w.keys("home");
        EXPECT_EQ(w.picker()->selected(), 0u);
        w.keys("end");
        EXPECT_EQ(w.picker()->selected(), rows - 1);
        // The query becoming "al" and not "l" shows that the list keys left the typed text in
        // place and unselected.
        w.type("l");
        EXPECT_EQ(w.picker()->query(w.fixture.app), "al");
        w.keys("escape");
    }
}

// Opened on a pasted trace, Locations is walked with the keys its hint names, and its text stays.
TEST(ProgramIntegrations, TheLocationsHintNamesTheKeysThatWalkItsList)
{
    ProgramWindow w(ProgramWindow::Files{"src/a.rs", "src/b.rs"});
    ASSERT_NE(w.window, nullptr);
    const std::string trace = "error at src/a.rs:2:3\n  then src/b.rs:1";
    // The clipboard must be filled before the key, because the view takes its text from there when
    // it opens.
    w.fixture.app.test_platform().write_to_clipboard({trace, std::nullopt});
    w.keys("ctrl-shift-j");
    w.fixture.app.advance_clock(std::chrono::milliseconds(60));
    w.fixture.app.run_until_parked();
    const auto* tab = w.state().active_pane().read(w.fixture.app).active_item();
    ASSERT_NE(tab, nullptr);
    const auto* content = dynamic_cast<const ws::trace_view::TraceViewContent*>(tab->item.view_content());
    ASSERT_NE(content, nullptr);
    const auto view = content->view();
    const auto& locations = view.read(w.fixture.app);
    ASSERT_EQ(locations.locations().size(), 2u);
    EXPECT_EQ(ws::trace_view::hint_text({}, orv::framework::KeyPlatform::Linux),
              "Ctrl+Enter jump to the first hit · Down to the list · Up Down Enter walk it · Esc back to the editor");

    // Down goes through the input's lines into the list, then walks it; Enter opens the hit.
    w.keys("down");
    // The pasted trace has two lines: the first Down only moves to the second of them, and the
    // next one leaves the input.
    EXPECT_TRUE(w.window->is_focused(locations.input_focus_handle(w.fixture.app)));
    w.keys("down");
    EXPECT_TRUE(w.window->is_focused(locations.focus_handle()));
    // Positions count rows and not hits. The two hits sit at 1 and 3, and 0 and 2 are stepped
    // over.
    EXPECT_EQ(locations.selected(), 1u);
    w.keys("down");
    EXPECT_EQ(locations.selected(), 3u);
    w.keys("up");
    EXPECT_EQ(locations.selected(), 1u);
    EXPECT_EQ(locations.text(w.fixture.app), trace);
    w.keys("enter");
    const auto editor = w.state().active_editor(w.fixture.app);
    ASSERT_TRUE(editor.has_value());
    EXPECT_EQ(editor->read(w.fixture.app).buffer().path(), std::filesystem::canonical(w.fixture.root()) / "src/a.rs");
    EXPECT_EQ(editor->read(w.fixture.app).selections().primary().head, 4u + 2u);
}

// The program's windows reach push and the branch picker through their keys.
TEST(ProgramIntegrations, TheKeysPushAndOpenTheBranchPicker)
{
    const orv::test::GitConfigScope git_config;
    const orv::test::StartFolders folders;
    const auto repo = Repo::init();
    repo.commit_file("a.txt", "one\n");
    const auto origin = repo.make_origin();
    // This commit is made after origin, so main has something to push and the comparison at the
    // end means more than two equal starting points.
    repo.commit_file("b.txt", "two\n");

    orv::test::AppFixture fixture;
    ws::WorkspaceServices services;
    services.integrations = [] { return std::make_unique<orv::ProgramIntegrations>(); };
    fixture.app.set_global(std::move(services));
    const auto opened = orv::open_workspace_window(repo.root(), {}, fixture.app);
    ASSERT_TRUE(opened.has_value()) << opened.error().message;
    fixture.app.run_until_parked();
    auto* window = fixture.app.window(*opened);
    ASSERT_NE(window, nullptr);
    const auto workspace = orv::workspace_of(*opened, fixture.app);
    ASSERT_TRUE(workspace.has_value());
    ASSERT_TRUE(workspace->read(fixture.app).repo().has_value());

    fixture.app.simulate_keystrokes(*window, "secondary-shift-b");
    fixture.app.run_until_parked();
    const auto* modal =
        dynamic_cast<const ws::EntityModal<ws::picker::Picker>*>(workspace->read(fixture.app).modal().get());
    ASSERT_NE(modal, nullptr);
    EXPECT_EQ(modal->view().read(fixture.app).query_editor().read(fixture.app).placeholder(),
              "Switch branch or worktree");
    fixture.app.simulate_keystrokes(*window, "secondary-shift-b");
    fixture.app.run_until_parked();
    EXPECT_EQ(workspace->read(fixture.app).modal(), nullptr);

    fixture.app.simulate_keystrokes(*window, "secondary-alt-up");
    fixture.app.run_until_parked();
    EXPECT_TRUE(has_toast(workspace->read(fixture.app), "Push completed: origin"));
    // The toast is only a message; comparing the branch in origin with the local head shows that
    // the commit arrived.
    EXPECT_EQ(origin.rev("main"), repo.head());
}

// The program's windows open project search and locations, and reveal the active file, through
// their keys.
TEST(ProgramIntegrations, TheKeysOpenProjectSearchAndLocationsAndRevealTheFile)
{
    const orv::test::GitConfigScope git_config;
    const orv::test::StartFolders folders;
    const auto repo = Repo::init();
    repo.commit_file("src/lib.rs", "fn parse_config() {}\n");

    orv::test::AppFixture fixture;
    ws::WorkspaceServices services;
    services.integrations = [] { return std::make_unique<orv::ProgramIntegrations>(); };
    fixture.app.set_global(std::move(services));
    const auto opened = orv::open_workspace_window(repo.root(), {}, fixture.app);
    ASSERT_TRUE(opened.has_value()) << opened.error().message;
    fixture.app.run_until_parked();
    auto* window = fixture.app.window(*opened);
    ASSERT_NE(window, nullptr);
    const auto workspace = orv::workspace_of(*opened, fixture.app);
    ASSERT_TRUE(workspace.has_value());
    const auto active_kind = [&] {
        const auto* tab = workspace->read(fixture.app).active_pane().read(fixture.app).active_item();
        return tab ? std::optional(tab->item.kind()) : std::nullopt;
    };

    fixture.app.simulate_keystrokes(*window, "secondary-shift-f");
    fixture.app.run_until_parked();
    ASSERT_EQ(active_kind(), ws::pane::ItemKind::ProjectSearch);
    fixture.app.simulate_typing(*window, "parse_config");
    // The hits need the test clock to move on before Enter has one to open.
    fixture.app.advance_clock(std::chrono::milliseconds(60));
    fixture.app.run_until_parked();
    fixture.app.simulate_keystrokes(*window, "enter");
    fixture.app.run_until_parked();
    const auto editor = workspace->read(fixture.app).active_editor(fixture.app);
    ASSERT_TRUE(editor.has_value());
    EXPECT_EQ(editor->read(fixture.app).buffer().path(), repo.root() / "src/lib.rs");

    // The sidebar is hidden first, so that its being visible below is the key's doing. The
    // condition matters because the call is a toggle and would show a hidden sidebar.
    workspace->update(fixture.app, [](ws::Workspace& state, ws::WorkspaceCx& cx) {
        if (state.sidebar_visible())
            state.toggle_sidebar_visibility(cx);
    });
    fixture.app.simulate_keystrokes(*window, "secondary-shift-e");
    fixture.app.run_until_parked();
    EXPECT_TRUE(workspace->read(fixture.app).sidebar_visible());
    EXPECT_TRUE(window->is_focused(workspace->read(fixture.app).file_tree()->focus_handle(fixture.app)));

    // The focus is in the file tree now, so this also shows that the key works from there and not
    // only from an editor.
    fixture.app.simulate_keystrokes(*window, "secondary-shift-j");
    fixture.app.run_until_parked();
    EXPECT_EQ(active_kind(), ws::pane::ItemKind::Locations);
}
