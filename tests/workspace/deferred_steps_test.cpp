#include <gtest/gtest.h>

#include "actions.h"
#include "workspace/normalize.h"
#include "workspace/workspace_host.h"

namespace orv::workspace {
namespace {

namespace fw = orv::framework;
namespace act = orv::actions;
using test::WorkspaceWindow;

TEST(DeferredSteps, APaletteCommandReachesTheEditorActiveBeforeThePalette)
{
    WorkspaceWindow w;
    const auto path = w.dir.write("main.rs", "let x = 1;\n");
    w.with([&](Workspace& ws, WorkspaceCx& cx) { ws.open_file_with(path, std::nullopt, std::nullopt, *w.window, cx); });
    const auto editor = *w.state().active_editor(w.app);
    auto focus = w.window->focus_handle();
    const auto palette = w.app.new_entity<test::TestModal>([&](auto&) { return test::TestModal{"palette", focus}; });
    w.with([&](Workspace& ws, WorkspaceCx& cx) { ws.show_modal(modal_of(palette), *w.window, cx); });
    ASSERT_FALSE(w.window->is_focused(editor.read(w.app).focus_handle()));
    // The palette closes itself and leaves its command, within one update.
    palette.update(w.app, [&](test::TestModal& modal, fw::Context<test::TestModal>& cx) {
        modal.dismiss(cx);
        w.workspace->update(
            cx, [](Workspace& ws, WorkspaceCx& inner) { ws.run_palette_action(act::editor::ToggleComment{}, inner); });
    });
    w.app.run_until_parked();
    EXPECT_EQ(editor.read(w.app).buffer().text().to_string(), "// let x = 1;\n");
    EXPECT_TRUE(w.window->is_focused(editor.read(w.app).focus_handle()));
}

TEST(DeferredSteps, AWorktreeOpensInANewWindowByItsNormalPath)
{
    WorkspaceWindow w;
    const auto real = normalize(w.dir.path()) / "tree";
    std::filesystem::create_directories(real);
    std::filesystem::create_directory_symlink(real, w.dir.path() / "link");
    w.record->calls.clear();
    w.with([&](Workspace& ws, WorkspaceCx& cx) {
        ws.open_worktree_in_new_window(w.dir.path() / "link", cx);
        // Not inside the update that asked.
        EXPECT_EQ(w.record->count("open_workspace_window_with_focus " + real.string()), 0u);
    });
    EXPECT_EQ(w.record->count("open_workspace_window_with_focus " + real.string()), 1u);
}

}  // namespace
}  // namespace orv::workspace
