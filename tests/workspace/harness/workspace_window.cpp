// Opens one workspace window over a folder, the files given after it as tabs of its first pane,
// and prints the window's toasts and pane count as they change. Used to drive the window with a
// real pointer and keyboard: `orv_workspace_window FOLDER a.cpp b.cpp`. Ctrl+Alt+T toggles the
// theme (the harness binds it; the program has no default key for it). With `--two-panes` first,
// the first file also opens in a second pane to the right, over the same buffer, once it is read.

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>

#include "actions.h"
#include "config.h"
#include "editor/editor.h"
#include "framework/platform/event_loop.h"
#include "framework/platform/qt_platform.h"
#include "framework/window.h"
#include "git/command.h"
#include "keymap.h"
#include "settings.h"
#include "support/embedded_assets.h"
#include "syntax/cache/cache.h"
#include "workspace/file_tree/file_tree.h"
#include "workspace/pane_host.h"
#include "workspace/workspace.h"

namespace fw = orv::framework;
using namespace orv;

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fputs("Usage: orv_workspace_window FOLDER [FILE...]\n", stderr);
        return 2;
    }
    const bool two_panes = argc > 2 && std::string_view(argv[1]) == "--two-panes";
    const int first_arg = two_panes ? 2 : 1;
    const std::filesystem::path root = argv[first_arg];
    std::vector<std::filesystem::path> paths(argv + first_arg + 1, argv + argc);
    fw::platform::EventLoop loop(argc, argv);
    fw::App app(loop.make_dispatcher(2));
    app.set_platform(fw::platform::make_qt_platform());
    app.platform()->set_asset_source(std::make_shared<orv::test::EmbeddedAssets>());
    config::Config config;
    config.keys["ctrl-alt-t"] = "app::ToggleTheme";
    workspace::test::install_app(app, config);
    workspace::WorkspaceServices services;
    services.file_tree = workspace::file_tree::make_sidebar_tree;
    app.set_global(std::move(services));
    app.set_global(editor::HighlighterSource{editor::make_syntax_highlighter});
    syntax::cache::warm_grammars(paths);

    fw::WindowOptions options;
    options.title = "Orv workspace";
    options.size = {1200, 700};
    std::optional<fw::Entity<workspace::Workspace>> shown;
    app.open_window(options, [&](fw::Window& w, fw::App& a) {
        shown = a.new_entity<workspace::Workspace>(
            [&](workspace::WorkspaceCx& cx) { return workspace::Workspace::create(root, w, cx); });
        return fw::AnyView(*shown);
    });
    // The files open as the window opens any file: a loading tab first, the text once it is read.
    shown->update(app, [&](workspace::Workspace& state, workspace::WorkspaceCx& cx) {
        state.deferred().opens = paths;
        cx.notify();
    });
    if (two_panes && !paths.empty()) {
        struct Side {
            static void wait(fw::Entity<workspace::Workspace> entity, std::filesystem::path path, fw::App& a)
            {
                a.timer(std::chrono::milliseconds(50))
                    .then(a,
                          [entity, path](fw::App& inner) {
                              const auto editor = entity.read(inner).active_editor(inner);
                              if (!editor) {
                                  wait(entity, path, inner);
                                  return;
                              }
                              entity.update(inner, [&](workspace::Workspace& state, workspace::WorkspaceCx& cx) {
                                  state.deferred().split_opens.push_back(path);
                                  cx.notify();
                              });
                          })
                    .detach();
            }
        };
        Side::wait(*shown, paths.front(), app);
    }
    // The tree's colours and dots as the window's git refresh and watcher would feed them, from
    // `git status` of the folder and the files named in ORV_HARNESS_UNSEEN (separated by ":").
    {
        workspace::GitStatusMap statuses;
        const auto canonical = std::filesystem::weakly_canonical(root);
        if (const auto out = git::run_read(canonical, {"status", "--porcelain=v1", "-z", "--untracked-files=all"})) {
            for (const auto record : git::nul_records(*out)) {
                if (record.size() < 4)
                    continue;
                const char letter = record[0] == '?' ? '?' : (record[1] != ' ' ? record[1] : record[0]);
                const auto path = canonical / std::string(record.substr(3));
                statuses[path] = letter;
                for (auto folder = path.parent_path(); folder != canonical && folder.has_relative_path();
                     folder = folder.parent_path())
                    statuses.emplace(folder, 'M');
            }
        }
        std::set<std::filesystem::path> unseen;
        if (const char* list = std::getenv("ORV_HARNESS_UNSEEN")) {
            std::string_view rest = list;
            while (!rest.empty()) {
                const auto end = rest.find(':');
                unseen.insert(canonical / std::string(rest.substr(0, end)));
                rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
            }
        }
        const auto& tree = shown->read(app).file_tree();
        tree->set_git_status(std::move(statuses), app);
        tree->set_changed_unseen(std::move(unseen), app);
    }
    // Print what changes, once per change.
    auto last = std::make_shared<std::string>();
    auto watch = app.observe(*shown, [entity = *shown, last](fw::App& a) {
        const auto& state = entity.read(a);
        std::string line = "panes " + std::to_string(state.center().panes().size()) + " sidebar " +
                           std::to_string(static_cast<int>(state.sidebar_width())) + " zoom " +
                           std::to_string(a.global<settings::Settings>().zoom()) + " theme " +
                           a.global<settings::Settings>().theme()->name;
        for (const auto& toast : state.toasts())
            line += " | " + toast.text;
        if (line != *last) {
            *last = line;
            std::printf("%s\n", line.c_str());
            std::fflush(stdout);
        }
    });
    return loop.run();
}
