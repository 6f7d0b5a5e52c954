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

} // namespace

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
