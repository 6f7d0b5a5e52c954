// The status bar's render (the element tree it builds, position text included) while the active
// editor holds 1,000 carets on a 100 MB file of one line, the primary caret at the far end.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "actions.h"
#include "config.h"
#include "editor/editor.h"
#include "framework/test_app.h"
#include "framework/window.h"
#include "settings.h"
#include "support/embedded_assets.h"
#include "workspace/status_bar/status_bar.h"

namespace fw = orv::framework;
using orv::workspace::status_bar::StatusBar;

namespace {

constexpr std::size_t text_bytes = 100 * 1024 * 1024;
constexpr std::size_t caret_count = 1000;

// Members are destroyed in reverse order, so the handle in `bar` goes before the `app` it came
// from.
struct Fixture {
    fw::TestApp app;
    fw::Window* window = nullptr;
    fw::Entity<StatusBar> bar;

    Fixture()
    {
        app.test_platform().set_asset_source(std::make_shared<orv::test::EmbeddedAssets>());
        app.set_global(orv::settings::Settings(orv::config::Config{}, std::nullopt, orv::theme::Appearance::Dark));
        orv::actions::register_all(app.actions());
        fw::WindowOptions options;
        options.size = {1200, 800};
        // `bar` is filled in while the window is built; the editor below needs `*window`, so it
        // can only be made once this call has returned.
        window = &app.open_window(options, [this](fw::Window&, fw::App& a) {
            bar = a.new_entity<StatusBar>([](auto&) { return StatusBar{}; });
            return fw::AnyView(bar);
        });
        std::string line;
        line.reserve(text_bytes);
        while (line.size() < text_bytes)
            line += "héllo wörld, ";  // multi-byte characters, so columns differ from bytes
        auto editor = app.new_entity<orv::editor::Editor>([&](fw::Context<orv::editor::Editor>& cx) {
            return orv::editor::Editor::with_buffer(orv::text::Buffer(line), orv::syntax::LanguageId::PlainText,
                                                    orv::editor::EditorMode::full(), *window, cx);
        });
        std::vector<orv::text::Selection> carets;
        const auto step = line.size() / caret_count;
        for (std::size_t i = 0; i < caret_count; ++i) {
            // Spreads the carets evenly in ascending order: the text ends up 104,857,605 bytes
            // long, so the step is 104,857, the first caret is at 104,856 and the last at
            // 104,856,999. Being last, index `caret_count - 1` is the far end, which makes it the
            // primary.
            const auto at = (i + 1) * step - 1;
            carets.push_back({std::nullopt, at, at});
        }
        editor.update(app,
                      [&](orv::editor::Editor& e, auto&) { e.set_selections(std::move(carets), caret_count - 1); });
        bar.update(app, [&](StatusBar& b, StatusBar::Cx& cx) { b.set_editor(editor, cx); });
        // Runs the work queued by the setup now, so that it does not fall into the timed loop.
        static_cast<fw::TestDispatcher&>(app.dispatcher()).run_until_parked();
    }
};

}  // namespace

static void BM_StatusBarRender(benchmark::State& state)
{
    Fixture f;
    const auto& editor = f.bar.read(f.app).editor()->read(f.app);
    const auto text = orv::workspace::status_bar::position_text(editor.buffer().text(), editor.selections());
    // Proves that all the carets survived and that the text is still one line; the count is
    // spelled out here, so it has to change along with `caret_count`. After an error the loop
    // below runs no iterations.
    if (text.find(" · 1000 cursors") == std::string::npos || editor.buffer().text().line_count() != 1)
        state.SkipWithError(("not the fixture meant: " + text).c_str());
    state.SetLabel(text);
    for (auto _ : state) {
        // Calls the render directly, without drawing the window, so the time covers building and
        // destroying the element tree.
        f.bar.update(f.app, [&](StatusBar& b, StatusBar::Cx& cx) {
            auto element = b.render(*f.window, cx);
            benchmark::DoNotOptimize(element);
        });
    }
}
BENCHMARK(BM_StatusBarRender)->Unit(benchmark::kMicrosecond);
