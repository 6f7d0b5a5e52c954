#pragma once
// A headless App set up as the program sets up its own: the embedded assets, the default
// settings in the dark appearance, every action and the default key map, and, for benchmarks
// that show code, the syntax highlighter.

#include <memory>
#include <optional>

#include "actions.h"
#include "config.h"
#include "editor/editor.h"
#include "framework/test_app.h"
#include "framework/window.h"
#include "keymap.h"
#include "settings.h"
#include "support/embedded_assets.h"

namespace orv::bench {

enum class Highlighting { No, Yes };

inline void install_program(framework::TestApp& app, Highlighting highlighting)
{
    app.test_platform().set_asset_source(std::make_shared<test::EmbeddedAssets>());
    app.set_global(settings::Settings(config::Config{}, std::nullopt, theme::Appearance::Dark));
    actions::register_all(app.actions());
    (void)keymap::install(config::Config{}, app);
    if (highlighting == Highlighting::Yes)
        app.set_global(editor::HighlighterSource{editor::make_syntax_highlighter});
}

// Draws the window and rasterizes its scene, as a frame on screen.
inline void draw_frame(framework::TestApp& app, framework::Window& window)
{
    window.draw();
    app.test_platform().rasterize(window.scene(), window.viewport_size(), 1);
}

// Whether the editor's text is parsed and highlighted, or has no highlighter to wait for.
inline bool highlighted(const editor::Editor& editor)
{
    const auto* highlighter = editor.highlighter();
    return !highlighter || (!highlighter->dirty() && highlighter->is_settled());
}

}  // namespace orv::bench
