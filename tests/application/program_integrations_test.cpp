#include "program_integrations.h"

#include <gtest/gtest.h>

#include "application/app_fixture.h"
#include "application/start_env.h"
#include "support/git_fixture.h"
#include "workspace/picker/picker.h"
#include "workspace/trace_view/trace_view.h"
#include "workspace/workspace.h"
#include "workspace_window.h"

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

// A program window over a folder of files, driven by its keys.
struct ProgramWindow {
    explicit ProgramWindow(const std::vector<std::string>& files)
    {
        for (const auto& name : files)
            fixture.file(name, "one\ntwo\nthree\n");
        ws::WorkspaceServices services;
        services.integrations = [] { return std::make_unique<orv::ProgramIntegrations>(); };
        fixture.app.set_global(std::move(services));
        const auto opened = orv::open_workspace_window(std::filesystem::canonical(fixture.root()), {}, fixture.app);
        if (!opened)
            return;
        fixture.app.run_until_parked();
        window = fixture.app.window(*opened);
        workspace = orv::workspace_of(*opened, fixture.app);
    }
    const ws::Workspace& state() const { return workspace->read(fixture.app); }
    void keys(std::string_view keystrokes)
    {
        fixture.app.simulate_keystrokes(*window, keystrokes);
        fixture.app.run_until_parked();
    }
    void type(std::string_view text)
    {
        fixture.app.simulate_typing(*window, text);
        fixture.app.run_until_parked();
    }
    const ws::picker::Picker* picker() const
    {
        const auto* modal = dynamic_cast<const ws::EntityModal<ws::picker::Picker>*>(state().modal().get());
        return modal ? &modal->view().read(fixture.app) : nullptr;
    }
    // The label of the row Enter would confirm.
    std::string chosen() const
    {
        const auto& matches = picker()->matches();
        const auto row = picker()->selected();
        return row < matches.size() ? picker()->items()[matches[row].item_index].label : std::string();
    }

    orv::test::StartFolders folders;
    orv::test::AppFixture fixture;
    orv::framework::Window* window = nullptr;
    std::optional<orv::framework::Entity<ws::Workspace>> workspace;
};

} // namespace

// A whole word of a command's name, or its start, ranks that command above commands that only
// share its letters, and Enter runs it.
TEST(ProgramIntegrations, ThePaletteRanksTheCommandAQueryNamesFirst)
{
    ProgramWindow w({"notes.txt"});
    ASSERT_NE(w.window, nullptr);
    const struct {
        const char* query;
        const char* first;
    } cases[] = {
        {"push", "Workspace: Push"},    {"pull", "Workspace: Pull"},        {"save", "Workspace: Save"},
        {"split", "Pane: Split Up"},    {"theme", "Orv: Toggle Theme"},     {"stage", "Review: Stage File"},
        {"open", "Workspace: Open"},    {"diff", "Editor: Next Diff Hunk"}, {"unst", "Review: Unstage File"},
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
    EXPECT_TRUE(has_toast(w.state(), "Not a git repository"));
}

// A query that is a whole file name, with folders before it or not, ranks that file first.
TEST(ProgramIntegrations, TheFinderRanksAWholeFileNameFirst)
{
    ProgramWindow w({"README.md", "bench/picker_bench.cpp", "src/main.rs", "src/remote/mod.rs",
                     "src/workspace/branch_picker.h", "src/workspace/picker/picker.cpp",
                     "src/workspace/picker/picker.h", "tests/workspace/picker/picker_test.cpp"});
    ASSERT_NE(w.window, nullptr);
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
    ProgramWindow w({"alpha.txt", "beta.txt", "gamma.txt"});
    ASSERT_NE(w.window, nullptr);
    for (const auto* opener : {"ctrl-shift-p", "ctrl-p"}) {
        SCOPED_TRACE(opener);
        w.keys(opener);
        ASSERT_NE(w.picker(), nullptr);
        w.type("a");
        const auto rows = w.picker()->matches().size();
        ASSERT_GE(rows, 3u);
        w.keys("end");
        EXPECT_EQ(w.picker()->selected(), rows - 1);
        w.keys("home");
        EXPECT_EQ(w.picker()->selected(), 0u);
        w.keys("end");
        EXPECT_EQ(w.picker()->selected(), rows - 1);
        w.type("l");
        EXPECT_EQ(w.picker()->query(w.fixture.app), "al");
        w.keys("escape");
    }
}

// Opened on a pasted trace, Locations is walked with the keys its hint names, and its text stays.
TEST(ProgramIntegrations, TheLocationsHintNamesTheKeysThatWalkItsList)
{
    ProgramWindow w({"src/a.rs", "src/b.rs"});
    ASSERT_NE(w.window, nullptr);
    const std::string trace = "error at src/a.rs:2:3\n  then src/b.rs:1";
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
    EXPECT_TRUE(w.window->is_focused(locations.input_focus_handle(w.fixture.app)));
    w.keys("down");
    EXPECT_TRUE(w.window->is_focused(locations.focus_handle()));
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
    fixture.app.advance_clock(std::chrono::milliseconds(60));
    fixture.app.run_until_parked();
    fixture.app.simulate_keystrokes(*window, "enter");
    fixture.app.run_until_parked();
    const auto editor = workspace->read(fixture.app).active_editor(fixture.app);
    ASSERT_TRUE(editor.has_value());
    EXPECT_EQ(editor->read(fixture.app).buffer().path(), repo.root() / "src/lib.rs");

    workspace->update(fixture.app, [](ws::Workspace& state, ws::WorkspaceCx& cx) {
        if (state.sidebar_visible())
            state.toggle_sidebar_visibility(cx);
    });
    fixture.app.simulate_keystrokes(*window, "secondary-shift-e");
    fixture.app.run_until_parked();
    EXPECT_TRUE(workspace->read(fixture.app).sidebar_visible());
    EXPECT_TRUE(window->is_focused(workspace->read(fixture.app).file_tree()->focus_handle(fixture.app)));

    fixture.app.simulate_keystrokes(*window, "secondary-shift-j");
    fixture.app.run_until_parked();
    EXPECT_EQ(active_kind(), ws::pane::ItemKind::Locations);
}
