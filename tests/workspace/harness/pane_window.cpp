// Opens one window holding two panes side by side, the files given on the command line shared
// out between them as editor tabs, and prints every pane event on standard output. Used to drive
// the tab bar and the divider with a real pointer: `orv_pane_window a.cpp b.cpp c.cpp`.

#include <cstdio>
#include <thread>

#include "actions.h"
#include "config.h"
#include "editor/editor.h"
#include "framework/platform/event_loop.h"
#include "framework/platform/qt_platform.h"
#include "framework/window.h"
#include "keymap.h"
#include "recovery.h"
#include "settings.h"
#include "support/embedded_assets.h"
#include "syntax/cache/cache.h"
#include "syntax/language.h"
#include "workspace/pane_host.h"

namespace fw = orv::framework;
using namespace orv;

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fputs("Usage: orv_pane_window FILE...\n", stderr);
        return 2;
    }
    // The check above leaves at least one file, so the first pane has something to show unless the
    // file can't be read.
    std::vector<std::filesystem::path> paths(argv + 1, argv + argc);
    fw::platform::EventLoop loop(argc, argv);
    fw::App app(loop.make_dispatcher(2));
    app.set_platform(fw::platform::make_qt_platform());
    app.platform()->set_asset_source(std::make_shared<orv::test::EmbeddedAssets>());
    workspace::test::install_app(app);
    app.set_global(editor::HighlighterSource{editor::make_syntax_highlighter});
    syntax::cache::warm_grammars(paths);

    fw::WindowOptions options;
    options.title = "Orv panes";
    options.size = {1200, 700};
    // The host is made before the window because it is the window's root view. The panes need the
    // window itself, so they are added only after open_window has returned.
    auto host = app.new_entity<workspace::test::Host>([](auto&) { return workspace::test::Host{}; });
    auto& window = app.open_window(options, [&](fw::Window&, fw::App&) { return fw::AnyView(host); });
    host.update(app, [&](workspace::test::Host& state, fw::Context<workspace::test::Host>& cx) {
        std::vector<fw::Entity<workspace::pane::Pane>> panes{state.new_pane(window, cx), state.new_pane(window, cx)};
        state.root = workspace::split::Member::axis_of(workspace::split::Axis::Horizontal, panes);
        for (std::size_t i = 0; i < paths.size(); ++i) {
            // A file that can't be read is reported and skipped, and the others still open. Its
            // index still counts, so a failure does not move later files to the other pane.
            auto buffer = text::Buffer::from_file(paths[i]);
            if (!buffer) {
                std::fprintf(stderr, "%s\n", buffer.error().message.c_str());
                continue;
            }
            auto editor = workspace::test::open_editor(app, window, std::move(*buffer),
                                                       syntax::language_for_path(paths[i]), recovery::new_owner());
            // The first half, rounded up, goes to the first pane. With 3 files (3 + 1) / 2 is 2,
            // so files 0 and 1 go there and file 2 to the second; a single file leaves the second
            // pane empty.
            panes[i < (paths.size() + 1) / 2 ? 0 : 1].update(app, [&](workspace::pane::Pane& pane, auto& pane_cx) {
                pane.add_item(workspace::pane::ItemView::create(workspace::pane::Item::editor(editor)),
                              workspace::pane::Focus::Yes, pane_cx);
            });
        }
        cx.notify();
    });
    // Print the log as it grows.
    auto printed = std::make_shared<std::size_t>(0);
    // Prints only what was added since the last call: with 4 entries printed and 6 in the log, it
    // prints entries 4 and 5 and stops. The count starts at 0, so events logged during the setup
    // above are printed at the first notification. This relies on the log only growing.
    auto watch = app.observe(host, [host, printed](fw::App& a) {
        const auto& log = host.read(a).log;
        for (; *printed < log.size(); ++*printed)
            std::printf("%s\n", log[*printed].c_str());
        std::fflush(stdout);
    });
    return loop.run();
}
