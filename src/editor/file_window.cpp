/*
 * Opens one editor window per given file and runs the event loop until it ends. Settings, actions,
 * keys and the highlighter source are installed on the app before any window opens, and the
 * platform comes before the settings because they take its appearance. Load problems go to stderr
 * without stopping the run.
 */
#include "editor/file_window.h"

#include <cstdio>
#include <thread>

#include "actions.h"
#include "config.h"
#include "editor/view.h"
#include "framework/platform/event_loop.h"
#include "framework/platform/qt_platform.h"
#include "framework/window.h"
#include "keymap.h"
#include "settings.h"
#include "syntax/cache/cache.h"
#include "syntax/language.h"

namespace orv::editor {

namespace fw = orv::framework;

namespace {

// The root view of a window: it holds the editor entity and draws it over the full size.
struct FileWindow {
    fw::Entity<Editor> editor;
    fw::Div render(fw::Window& window, fw::Context<FileWindow>& cx) const
    {
        return fw::div().size_full().child(render_editor(editor, window, cx.app()));
    }
};

theme::Appearance appearance_of(const fw::Platform& platform)
{
    return platform.appearance() == fw::Appearance::Dark ? theme::Appearance::Dark : theme::Appearance::Light;
}

} // namespace

int run_file_windows(int& argc, char** argv, const std::vector<std::filesystem::path>& paths,
                     const RecoveryNaming& recovery_naming)
{
    fw::platform::EventLoop loop(argc, argv);
    // Half the hardware threads but at least two: 16 give 8, and a reported 0 (unknown) gives 2.
    fw::App app(loop.make_dispatcher(std::max(2u, std::thread::hardware_concurrency() / 2)));
    app.set_platform(fw::platform::make_qt_platform());

    auto loaded = config::Config::load();
    if (loaded.message)
        std::fprintf(stderr, "%s\n", loaded.message->c_str());
    app.set_global(settings::Settings(loaded.config, loaded.message, appearance_of(*app.platform())));
    actions::register_all(app.actions());
    for (const auto& problem : keymap::install(loaded.config, app))
        std::fprintf(stderr, "%s\n", problem.c_str());
    app.set_global(HighlighterSource{make_syntax_highlighter});
    syntax::cache::warm_grammars(paths);

    std::size_t opened = 0;
    for (const auto& path : paths) {
        auto buffer = text::Buffer::from_file(path);
        if (!buffer) {
            std::fprintf(stderr, "%s\n", buffer.error().message.c_str());
            continue;
        }
        const auto language = syntax::language_for_path(path);
        fw::WindowOptions options;
        options.title = path.filename().string();
        // The callback captures the loop's locals by reference and moves the buffer out, so it
        // must run within this call and only once.
        app.open_window(options, [&](fw::Window& window, fw::App& a) {
            auto editor = a.new_entity<Editor>([&](fw::Context<Editor>& cx) {
                auto state = Editor::with_buffer(std::move(*buffer), language, EditorMode::full(), window, cx);
                state.set_recovery_identity(recovery_naming(path));
                state.set_focus_requested(true);
                return state;
            });
            return fw::AnyView(a.new_entity<FileWindow>([&](auto&) { return FileWindow{editor}; }));
        });
        ++opened;
    }
    // Without a window the loop would have nothing to show, so the run ends with an error code.
    if (opened == 0)
        return 1;
    return loop.run();
}

} // namespace orv::editor
