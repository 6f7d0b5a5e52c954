// Opens one diff view over a repository in a real window, with the program's actions, keys and
// theme: `orv_diff_window [--staging | --next-commit] FOLDER`. The view starts trusted and shows the
// uncommitted changes unless a staging tab is asked for. Used under Xvfb.

#include <cstdio>
#include <cstring>

#include "actions.h"
#include "config.h"
#include "diff_view/diff_view.h"
#include "framework/platform/event_loop.h"
#include "framework/platform/qt_platform.h"
#include "framework/window.h"
#include "keymap.h"
#include "settings.h"
#include "support/embedded_assets.h"

namespace fw = orv::framework;
using namespace orv;
namespace diff_view = orv::diff_view;

int main(int argc, char** argv)
{
    diff_view::DiffSource source = diff_view::source::Uncommitted{};
    std::optional<std::filesystem::path> root;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--staging") == 0)
            source = diff_view::source::Staging{false};
        else if (std::strcmp(argv[i], "--next-commit") == 0)
            source = diff_view::source::Staging{true};
        else
            root = argv[i];
    }
    if (!root) {
        std::fputs("Usage: orv_diff_window [--staging | --next-commit] FOLDER\n", stderr);
        return 2;
    }
    fw::platform::EventLoop loop(argc, argv);
    fw::App app(loop.make_dispatcher(2));
    app.set_platform(fw::platform::make_qt_platform());
    app.platform()->set_asset_source(std::make_shared<orv::test::EmbeddedAssets>());
    app.set_key_platform(fw::KeyPlatform::Linux);
    actions::register_all(app.actions());
    for (const auto& problem : keymap::install(config::Config{}, app))
        std::fprintf(stderr, "%s\n", problem.c_str());
    app.set_global(settings::Settings(config::Config{}, std::nullopt, theme::Appearance::Dark));

    fw::WindowOptions options;
    options.title = "Orv diff";
    options.size = {1200, 700};
    std::optional<fw::Entity<diff_view::DiffView>> shown;
    app.open_window(options, [&](fw::Window& window, fw::App& a) {
        shown = diff_view::DiffView::with_trust(*root, source, true, window, a);
        window.focus(shown->read(a).focus_handle());
        return fw::AnyView(*shown);
    });
    // Print what the view holds as it changes, so a script can wait for the load.
    auto last = std::make_shared<std::string>();
    auto watch = app.observe(*shown, [entity = *shown, last](fw::App& a) {
        auto line = entity.read(a).debug_state().dump();
        if (line != *last) {
            *last = line;
            std::printf("%s\n", line.c_str());
            std::fflush(stdout);
        }
    });
    return loop.run();
}
