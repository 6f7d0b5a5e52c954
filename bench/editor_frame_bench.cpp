// An editor on screen: a keystroke to its finished frame (the edit, prepaint, paint and the
// raster of the window) in a highlighted 100,000-line Rust file, and one page of scrolling per
// frame. Reports the median and the 99th percentile of the frames.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "actions.h"
#include "config.h"
#include "editor/editor.h"
#include "editor/element/element.h"
#include "editor/vertical.h"
#include "editor/view.h"
#include "framework/test_app.h"
#include "framework/window.h"
#include "keymap.h"
#include "settings.h"
#include "syntax/cache/cache.h"

namespace fw = orv::framework;
using orv::editor::Editor;

namespace {

struct Root {
    fw::Entity<Editor> editor;
    fw::Div render(fw::Window& window, fw::Context<Root>& cx)
    {
        return fw::div().size_full().child(orv::editor::render_editor(editor, window, cx.app()));
    }
};

std::string rust_source(int line_count)
{
    static constexpr std::string_view unit[] = {
        "/// Applies the change to every matching record.",
        "pub fn apply_changes(records: &mut Vec<Record>, change: &Change) -> Result<usize, Error> {",
        "    let mut touched = 0usize;",
        "    for record in records.iter_mut().filter(|r| r.id % 7 == change.bucket) {",
        "        record.value = record.value.saturating_add(change.delta); // keep within range",
        "        touched += 1;",
        "    }",
        "    if touched == 0 { return Err(Error::new(\"nothing matched\")); }",
        "    Ok(touched)",
        "}",
    };
    std::string text;
    text.reserve(static_cast<std::size_t>(line_count) * 60);
    for (int i = 0; i < line_count; ++i) {
        text += unit[static_cast<std::size_t>(i) % std::size(unit)];
        text += '\n';
    }
    return text;
}

struct Fixture {
    fw::TestApp app;
    fw::Window* window = nullptr;
    fw::Entity<Editor> editor;

    Fixture()
    {
        app.set_global(orv::settings::Settings(orv::config::Config{}, std::nullopt, orv::theme::Appearance::Dark));
        orv::actions::register_all(app.actions());
        (void)orv::keymap::install(orv::config::Config{}, app);
        (void)orv::syntax::cache::grammar(orv::syntax::LanguageId::Rust);
        app.set_global(orv::editor::HighlighterSource{orv::editor::make_syntax_highlighter});
        fw::WindowOptions options;
        options.size = {1200, 800};
        // Not the test app's own opening: it draws until no window asks for a frame, and a
        // highlighter still parsing asks for every next one.
        window = &app.open_window(options, [this](fw::Window& w, fw::App& a) {
            editor = a.new_entity<Editor>([&](fw::Context<Editor>& cx) {
                auto state = Editor::with_buffer(orv::text::Buffer(rust_source(100'000)), orv::syntax::LanguageId::Rust,
                                                 orv::editor::EditorMode::full(), w, cx);
                state.set_focus_requested(true);
                return state;
            });
            return fw::AnyView(a.new_entity<Root>([this](auto&) { return Root{editor}; }));
        });
        jobs();
        window->draw();
        editor.update(app, [](Editor& e, Editor::Cx& cx) { go_to_line(e, 50'000, 0, cx); });
        settle();
    }

    // Until the whole file is parsed and highlighted, so frames measure steady typing.
    void settle()
    {
        // Drawn by hand: while the parse runs every frame asks for the next one.
        for (int i = 0; i < 3000; ++i) {
            jobs();
            window->draw();
            const auto* highlighter = editor.read(app).highlighter();
            if (highlighter && !highlighter->dirty() && highlighter->is_settled())
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    void jobs() { static_cast<fw::TestDispatcher&>(app.dispatcher()).run_until_parked(); }

    void key(std::string_view name, std::string_view character)
    {
        fw::Keystroke stroke;
        stroke.key = std::string(name);
        stroke.key_char = std::string(character);
        window->dispatch_input(fw::KeyDownEvent{stroke, false});
    }

    void frame()
    {
        jobs();
        window->draw();
        app.test_platform().rasterize(window->scene(), window->viewport_size(), 1);
    }
};

void report(benchmark::State& state, std::vector<double>& samples)
{
    std::sort(samples.begin(), samples.end());
    if (samples.empty())
        return;
    state.counters["median_ms"] = samples[samples.size() / 2];
    state.counters["p99_ms"] = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
}

// What the frames drew, so a figure cannot come from an empty or unhighlighted window.
void report_frame(benchmark::State& state, Fixture& f)
{
    const auto& editor = f.editor.read(f.app);
    const auto* highlighter = editor.highlighter();
    state.counters["rows"] = static_cast<double>(editor.layout_snapshot() ? editor.layout_snapshot()->rows.size() : 0);
    state.counters["primitives"] = static_cast<double>(f.window->scene().size());
    state.counters["settled"] = highlighter && highlighter->is_settled() ? 1 : 0;
}

template <class F>
void timed_frames(benchmark::State& state, F&& step)
{
    std::vector<double> samples;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        step();
        const auto elapsed = std::chrono::steady_clock::now() - start;
        samples.push_back(std::chrono::duration<double, std::milli>(elapsed).count());
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
    }
    report(state, samples);
}

} // namespace

static void BM_KeystrokeToFrame(benchmark::State& state)
{
    Fixture f;
    bool insert = true;
    timed_frames(state, [&] {
        if (insert)
            f.key("x", "x");
        else
            f.key("backspace", "");
        insert = !insert;
        f.frame();
    });
    report_frame(state, f);
}
BENCHMARK(BM_KeystrokeToFrame)->UseManualTime()->Iterations(400)->Unit(benchmark::kMillisecond);

static void BM_PageScrollPerFrame(benchmark::State& state)
{
    Fixture f;
    bool down = true;
    int pages = 0;
    timed_frames(state, [&] {
        f.editor.update(f.app, [&](Editor& e, Editor::Cx& cx) {
            if (down)
                scroll_page_down(e, cx);
            else
                scroll_page_up(e, cx);
        });
        if (++pages == 100) {
            pages = 0;
            down = !down;
        }
        f.frame();
    });
    report_frame(state, f);
}
BENCHMARK(BM_PageScrollPerFrame)->UseManualTime()->Iterations(400)->Unit(benchmark::kMillisecond);

