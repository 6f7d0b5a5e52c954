#include "program_integrations.h"

#include <gtest/gtest.h>

#include "application/app_fixture.h"
#include "application/start_env.h"
#include "support/git_fixture.h"
#include "workspace/picker/picker.h"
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

// A program window on a repository, with the program's own integrations.
class ProgramIntegrations : public testing::Test {
protected:
    void open()
    {
        ws::WorkspaceServices services;
        services.integrations = [] { return std::make_unique<orv::ProgramIntegrations>(); };
        fixture.app.set_global(std::move(services));
        const auto opened = orv::open_workspace_window(repo.root(), {}, fixture.app);
        ASSERT_TRUE(opened.has_value()) << opened.error().message;
        fixture.app.run_until_parked();
        window = fixture.app.window(*opened);
        ASSERT_NE(window, nullptr);
        workspace = orv::workspace_of(*opened, fixture.app);
        ASSERT_TRUE(workspace.has_value());
    }

    const orv::test::GitConfigScope git_config;
    const orv::test::StartFolders folders;
    const Repo repo = Repo::init();
    orv::test::AppFixture fixture;
    orv::framework::Window* window = nullptr;
    std::optional<orv::framework::Entity<ws::Workspace>> workspace;
};

} // namespace

// The program's windows reach push and the branch picker through their keys.
TEST_F(ProgramIntegrations, TheKeysPushAndOpenTheBranchPicker)
{
    repo.commit_file("a.txt", "one\n");
    const auto origin = repo.make_origin();
    repo.commit_file("b.txt", "two\n");

    ASSERT_NO_FATAL_FAILURE(open());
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
TEST_F(ProgramIntegrations, TheKeysOpenProjectSearchAndLocationsAndRevealTheFile)
{
    repo.commit_file("src/lib.rs", "fn parse_config() {}\n");

    ASSERT_NO_FATAL_FAILURE(open());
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
