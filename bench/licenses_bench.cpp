// The licences window: its first opening in a process (decompressing and parsing the embedded
// catalogue, grouping its projects, building the view and drawing the first frame), and one
// keystroke in its search field to the frame that shows the new list.
#include <benchmark/benchmark.h>

#include "actions.h"
#include "config.h"
#include "framework/test_app.h"
#include "framework/window.h"
#include "keymap.h"
#include "licenses/catalog.h"
#include "licenses/licenses.h"
#include "settings.h"
#include "support/embedded_assets.h"

namespace fw = orv::framework;
namespace licenses = orv::licenses;

namespace {

void install(fw::TestApp& app)
{
    app.test_platform().set_asset_source(std::make_shared<orv::test::EmbeddedAssets>());
    app.set_key_platform(fw::KeyPlatform::Linux);
    orv::actions::register_all(app.actions());
    orv::keymap::install({}, app);
    app.set_global(orv::settings::Settings(orv::config::Config{}, std::nullopt, orv::theme::Appearance::Dark));
}

// Each iteration pays what the first opening pays: the catalogue is read afresh.
void BM_LicensesFirstOpenToFrame(benchmark::State& state)
{
    fw::TestApp app;
    install(app);
    for (auto _ : state) {
        auto catalog = licenses::load_catalog(licenses::embedded_catalog());
        if (!catalog) {
            state.SkipWithError(catalog.error().message.c_str());
            return;
        }
        const auto projects = licenses::build_projects(*catalog);
        fw::WindowOptions options;
        options.size = {1000, 740};
        auto& window = app.open_window(options, [&](fw::Window& w, fw::App& a) {
            return fw::AnyView(a.new_entity<licenses::Licenses>([&](licenses::Licenses::Cx& cx) {
                return licenses::Licenses::create_over(*catalog, projects, w, cx);
            }));
        });
        window.draw();
        benchmark::DoNotOptimize(window.scene().size());
        state.PauseTiming();
        app.close_window(window.id());
        app.run_until_parked();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_LicensesFirstOpenToFrame)->Unit(benchmark::kMillisecond);

// Typing "t" then erasing it: every keystroke filters all projects and draws the frame.
void BM_LicensesSearchKeystrokeToFrame(benchmark::State& state)
{
    fw::TestApp app;
    install(app);
    const auto& catalog = licenses::catalog();
    const auto& projects = licenses::projects();
    fw::WindowOptions options;
    options.size = {1000, 740};
    auto& window = app.open_window(options, [&](fw::Window& w, fw::App& a) {
        return fw::AnyView(a.new_entity<licenses::Licenses>(
            [&](licenses::Licenses::Cx& cx) { return licenses::Licenses::create_over(catalog, projects, w, cx); }));
    });
    app.run_until_parked();
    bool typed = false;
    for (auto _ : state) {
        if (typed)
            app.simulate_keystrokes(window, "backspace");
        else
            app.simulate_typing(window, "t");
        typed = !typed;
        window.draw();
        benchmark::DoNotOptimize(window.scene().size());
    }
}
BENCHMARK(BM_LicensesSearchKeystrokeToFrame)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
