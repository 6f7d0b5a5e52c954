// Opens one workspace window over a folder in a repository, with the window's own repository
// code: the status bar follows the repository, typing in a file of it updates the gutter, and
// `--prompt` shows the trust prompt for a push once the first refresh is in. The window starts
// untrusted with `--untrusted`. Used under Xvfb: `orv_git_window [--untrusted] [--prompt] FOLDER FILE...`.

#include <cstdio>
#include <cstring>

#include "config.h"
#include "editor/editor.h"
#include "framework/platform/event_loop.h"
#include "framework/platform/qt_platform.h"
#include "framework/window.h"
#include "settings.h"
#include "support/embedded_assets.h"
#include "syntax/cache/cache.h"
#include "workspace/pane_host.h"
#include "workspace/workspace.h"

namespace fw = orv::framework;
using namespace orv;
using workspace::Workspace;
using workspace::WorkspaceCx;

namespace {

// Integrations that leave the repository rows to the window and follow each editor's edits.
class HarnessIntegrations final : public workspace::Integrations {
public:
    Result<std::vector<recovery::Snapshot>> load_snapshots(const std::optional<std::filesystem::path>&) override
    {
        return {};
    }
    void restore_pending(Workspace&, fw::Window&, WorkspaceCx&) override {}
    // No flush is attempted here, so the answer is an empty optional and not a successful Result.
    std::optional<Result<void>> flush_snapshots(Workspace&, WorkspaceCx&) override { return std::nullopt; }
    void rebuild_index(Workspace&, WorkspaceCx&) override {}
    void reset_index(Workspace&, WorkspaceCx&) override {}
    void update_project_views(Workspace&, WorkspaceCx&) override {}
    void clear_repository(Workspace&, WorkspaceCx&) override {}
    // No root is reported from here; the one printed by main comes from the workspace's own
    // state.repo().
    std::optional<std::filesystem::path> repository_root() const override { return std::nullopt; }
    void reload_open_files(Workspace&, WorkspaceCx&) override {}
    void refresh_worktrees(const workspace::pane::Item&, const std::filesystem::path&, WorkspaceCx&) override {}
    void start_fs_watcher(Workspace&, WorkspaceCx&) override {}
    void drop_fs_watcher(Workspace&, WorkspaceCx&) override {}
    void reconcile_file_watches(Workspace&, WorkspaceCx&) override {}
    std::vector<std::filesystem::path> loading_changes(Workspace&) override { return {}; }
    // Ties an editor to the workspace: each edit asks the workspace for a gutter refresh of that
    // same editor. The lambda keeps its own copy of the entity handle, because the parameter is
    // gone by the time an event arrives.
    void watch_editor(Workspace&, const fw::Entity<editor::Editor>& editor, WorkspaceCx& cx) override
    {
        m_watches.push_back(
            cx.subscribe(editor, [editor](Workspace& state, const editor::EditorEvent& event, WorkspaceCx& inner) {
                // Other editor events are ignored, as the gutter needs refreshing only when the
                // text changes.
                if (std::holds_alternative<editor::event::Changed>(event))
                    state.schedule_gutter_refresh(editor, inner);
            }));
    }
    void mark_active_looked_at(Workspace&, WorkspaceCx&) override {}
    void reload_config(Workspace&, fw::Window&, WorkspaceCx&) override {}
    // Stands in for the real toggles by showing a toast with the enum's number: value 3 gives
    // "Toggle 3 ran". The toast then shows up in the line main prints, where a script can see that
    // the key or button arrived.
    void toggle(workspace::Toggle which, Workspace& state, fw::Window&, WorkspaceCx& cx) override
    {
        state.toast("Toggle " + std::to_string(static_cast<int>(which)) + " ran", false, cx);
    }
    void open_preview_for(Workspace&, const fw::Entity<editor::Editor>&, fw::Window&, WorkspaceCx&) override {}
    void enter_reading_view(Workspace&, const fw::Entity<editor::Editor>&, fw::Window&, WorkspaceCx&) override {}

private:
    // Holds one subscription for each call of watch_editor. Entries are not removed one by one;
    // they go when this object is destroyed.
    std::vector<fw::Subscription> m_watches;
};

}  // namespace

int main(int argc, char** argv)
{
    bool untrusted = false;
    bool prompt = false;
    std::vector<std::filesystem::path> args;
    // The two flags may stand anywhere. What remains keeps its order: the first argument is the
    // folder, the others are files to open.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--untrusted") == 0)
            untrusted = true;
        else if (std::strcmp(argv[i], "--prompt") == 0)
            prompt = true;
        else
            args.emplace_back(argv[i]);
    }
    if (args.empty()) {
        std::fputs("Usage: orv_git_window [--untrusted] [--prompt] FOLDER [FILE...]\n", stderr);
        return 2;
    }
    const auto root = args.front();
    // args has at least one entry here, so begin() + 1 is valid; with a folder alone the list is
    // empty and no file is opened.
    std::vector<std::filesystem::path> paths(args.begin() + 1, args.end());
    fw::platform::EventLoop loop(argc, argv);
    fw::App app(loop.make_dispatcher(2));
    app.set_platform(fw::platform::make_qt_platform());
    app.platform()->set_asset_source(std::make_shared<orv::test::EmbeddedAssets>());
    workspace::test::install_app(app, config::Config{});
    app.set_global(editor::HighlighterSource{editor::make_syntax_highlighter});
    syntax::cache::warm_grammars(paths);
    workspace::WorkspaceServices services;
    // A factory rather than an object: each call makes a new HarnessIntegrations with its own
    // subscriptions. It is set before open_window, so it is in place when the workspace is built.
    services.integrations = [] { return std::make_unique<HarnessIntegrations>(); };
    app.set_global(std::move(services));

    fw::WindowOptions options;
    options.title = "Orv repository";
    options.size = {1200, 700};
    std::optional<fw::Entity<Workspace>> shown;
    // Set inside the open_window callback. The observer below captures the pointer by value, so it
    // must be registered after that, or it would keep the null.
    fw::Window* window = nullptr;
    app.open_window(options, [&](fw::Window& w, fw::App& a) {
        window = &w;
        shown = a.new_entity<Workspace>([&](WorkspaceCx& cx) {
            // The snapshot list is empty, so the workspace starts with nothing to recover.
            return Workspace::with_recovery(root, std::vector<recovery::Snapshot>{}, untrusted, w, cx);
        });
        return fw::AnyView(*shown);
    });
    // The files are queued on the workspace and the notification makes it take them up, so they
    // open by the window's own path and not by a shortcut of this program.
    shown->update(app, [&](Workspace& state, WorkspaceCx& cx) {
        state.deferred().opens = paths;
        cx.notify();
    });
    // Print the repository state as it changes.
    auto last = std::make_shared<std::string>();
    // Builds one status line, such as "repo /tmp/r main changes 2 trust folder". With no branch,
    // the head stands in parentheses in its place; before a repository is known the line begins
    // "repo none". Withdrawn trust is tested first and so hides an exact one. The text of each
    // toast follows after " | ".
    auto watch = app.observe(*shown, [entity = *shown, last, prompt, window, asked = false](fw::App& a) mutable {
        const auto& state = entity.read(a);
        const auto& repo = state.repo();
        const auto trust = state.trust_scope();
        std::string line = "repo " +
                           (repo ? repo->root.string() + " " + repo->branch.value_or("(" + repo->head + ")") +
                                       " changes " + std::to_string(repo->changes.size())
                                 : std::string("none")) +
                           " trust " +
                           (trust.withdrawn ? "withdrawn"
                            : trust.exact   ? "exact"
                                            : "folder");
        for (const auto& toast : state.toasts())
            line += " | " + toast.text;
        if (line != *last) {
            *last = line;
            std::printf("%s\n", line.c_str());
            std::fflush(stdout);
        }
        // The prompt needs the repository root, so it waits for the first notification that has
        // one. `asked` is set before the task is spawned, because showing the prompt can notify
        // this observer again.
        if (prompt && !asked && repo) {
            asked = true;
            // The update is left to a task, since this callback still holds references into the
            // workspace it would change. The root is copied for the same reason: `repo` need not
            // be valid by the time the task runs.
            a.spawn([entity, root = repo->root, window](fw::App& inner) {
                 entity.update(inner, [&](Workspace& w, WorkspaceCx& cx) {
                     w.prompt_for_git_trust(root, {workspace::PendingGitAction::Push}, *window, cx);
                 });
             }).detach();
        }
    });
    return loop.run();
}
