// The history tab in a window: renaming or trashing its repository's folder in the file tree.

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "editor/motion.h"
#include "support/git_fixture.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "workspace/history/history_view.h"
#include "workspace/normalize.h"
#include "workspace/picker/picker.h"
#include "workspace/workspace_host.h"

namespace orv::workspace::history {
namespace {

namespace fs = std::filesystem;
namespace fw = orv::framework;

// Builds a real repository with one commit and opens its history tab in a window, so that the test
// can drive the same rename the file tree asks for. SetUp prepares the folder before the window,
// operate() runs a file operation to its end, and logs tells which roots the history was read
// from.
class HistoryTab : public orv::test::GitTest {
protected:
    // Members are built in this order and torn down in reverse: each folder exists before the
    // variable that names it, and the window goes before both.
    orv::test::TempDir project_dir;
    orv::test::TempDir recovery_dir;
    orv::test::ScopedEnv recovery_env{"ORV_RECOVERY_DIR", recovery_dir.path().string()};
    orv::test::TempDir data_dir;
    orv::test::ScopedEnv data_env{"XDG_DATA_HOME", data_dir.path().string()};
    // Normalized here, so that it can be compared directly with the root the view reports.
    fs::path project = normalize(project_dir.path()) / "proj";
    fs::path repo = project / "repo";
    std::unique_ptr<test::WorkspaceWindow> w;

    void SetUp() override
    {
        fs::create_directories(repo);
        ASSERT_EQ(orv::test::run_process({"git", "init", "-q"}, repo).exit_code, 0);
        std::ofstream(repo / "a.txt") << "a\n";
        ASSERT_EQ(orv::test::run_process({"git", "add", "a.txt"}, repo).exit_code, 0);
        ASSERT_EQ(orv::test::run_process({"git", "commit", "-q", "-m", "add a"}, repo).exit_code, 0);
        w = std::make_unique<test::WorkspaceWindow>(test::WindowSetup{.root = project});
        auto& services = w->app.global<WorkspaceServices>();
        // Whoever asks this service for the open workspaces gets this window's workspace and no
        // other.
        services.workspaces = [this](const fw::App&) { return std::vector<fw::Entity<Workspace>>{*w->workspace}; };
        auto reads = git_reads();
        // The capture copies the real reader before the assignment replaces it. Calling reads.log
        // inside the lambda instead would make it call itself.
        reads.log = [this, log = reads.log](const fs::path& root, const std::string& path) {
            logs.push_back(root);
            return log(root, path);
        };
        view = HistoryView::create(repo, "a.txt", *w->window, w->app, std::move(reads));
        w->add(0, tab_of(view));
    }

    // Renames or trashes `path` through the window's file operation, as the file tree asks.
    void operate(const fs::path& path, file_operations::FileOperationKind kind, std::optional<std::string> name)
    {
        w->with([&](Workspace& ws, WorkspaceCx& cx) {
            ws.show_file_operation({path, kind}, std::nullopt, *w->window, cx);
        });
        const auto* modal = dynamic_cast<const EntityModal<picker::Picker>*>(w->state().modal().get());
        ASSERT_NE(modal, nullptr);
        const auto shown = modal->view();
        // Without a name the picker keeps the query it opened with. With one, selecting everything
        // first makes the insert replace that query rather than add to it.
        if (name) {
            shown.read(w->app).query_editor().update(w->app, [&](editor::Editor& e, editor::Editor::Cx& cx) {
                editor::select_all(e, cx);
                e.insert(*name, cx);
            });
            // The picker must settle on the typed name before it is confirmed.
            w->app.run_until_parked();
        }
        shown.update(w->app,
                     [&](picker::Picker& p, picker::Picker::Cx& cx) { p.confirm(picker::Split::No, *w->window, cx); });
        w->app.run_until_parked();
    }

    fw::Entity<HistoryView> view;
    std::vector<fs::path> logs;
};

TEST_F(HistoryTab, RenamingTheRepositoryFolderMakesTheTabFollowAndReload)
{
    // Creating the view read the log once, from the first root. The rename must add exactly one
    // more read.
    ASSERT_EQ(logs, std::vector<fs::path>{repo});
    ASSERT_EQ(view.read(w->app).entries().size(), 1u);
    operate(repo, file_operations::FileOperationKind::Rename, "moved");
    const auto moved = project / "moved";
    ASSERT_TRUE(fs::is_directory(moved));
    EXPECT_EQ(view.read(w->app).root(), moved);
    EXPECT_EQ(logs, (std::vector<fs::path>{repo, moved}));
    EXPECT_EQ(view.read(w->app).entries().size(), 1u);
    EXPECT_EQ(view.read(w->app).error(), std::nullopt);
    // The diff view keeps a root of its own, which has to move along with the tab's.
    EXPECT_EQ(view.read(w->app).diff().read(w->app).root(), moved);

    // A rename elsewhere in the project leaves it alone.
    fs::create_directories(project / "other");
    operate(project / "other", file_operations::FileOperationKind::Rename, "elsewhere");
    EXPECT_EQ(logs.size(), 2u);
}

}  // namespace
}  // namespace orv::workspace::history
