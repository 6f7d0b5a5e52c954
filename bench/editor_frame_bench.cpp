// An editor on screen: a keystroke to the first frame that paints its re-highlighted rows (the
// edit, the highlighter taking it in — on the parse worker for a large file — and every frame the
// window draws until then, each with prepaint, paint and the raster) in a highlighted Rust file,
// and one page of scrolling per frame. Reports the median and the 99th percentile.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "actions.h"
#include "config.h"
#include "editor/editor.h"
#include "editor/element/element.h"
#include "editor/element/paint_hooks.h"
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
    // What the last paint drew: the buffer revision and the highlighter's version.
    std::uint64_t painted_revision = 0;
    std::uint64_t painted_highlight = 0;

    // What the frames since the last reset rasterised, in device pixels.
    std::int64_t raster_pixels = 0;
    std::int64_t raster_rows = 0;
    int raster_frames = 0;
    int full_repaints = 0;

    explicit Fixture(int line_count, fw::Size size = {1200, 800})
    {
        app.set_global(orv::settings::Settings(orv::config::Config{}, std::nullopt, orv::theme::Appearance::Dark));
        orv::actions::register_all(app.actions());
        (void)orv::keymap::install(orv::config::Config{}, app);
        (void)orv::syntax::cache::grammar(orv::syntax::LanguageId::Rust);
        app.set_global(orv::editor::HighlighterSource{orv::editor::make_syntax_highlighter});
        app.set_global(orv::editor::DiagnosticsPaintHook{[this](float, fw::EntityId, std::uint64_t revision,
                                                                std::uint64_t highlight_version, bool,
                                                                const orv::editor::LayoutSnapshot&) {
            painted_revision = revision;
            painted_highlight = highlight_version;
        }});
        fw::WindowOptions options;
        options.size = size;
        // Not the test app's own opening: it draws until no window asks for a frame, and a
        // highlighter still parsing asks for every next one.
        window = &app.open_window(options, [this, line_count](fw::Window& w, fw::App& a) {
            editor = a.new_entity<Editor>([&](fw::Context<Editor>& cx) {
                auto state = Editor::with_buffer(orv::text::Buffer(rust_source(line_count)),
                                                 orv::syntax::LanguageId::Rust, orv::editor::EditorMode::full(), w, cx);
                state.set_focus_requested(true);
                return state;
            });
            return fw::AnyView(a.new_entity<Root>([this](auto&) { return Root{editor}; }));
        });
        jobs();
        window->draw();
        editor.update(app, [line_count](Editor& e, Editor::Cx& cx) {
            go_to_line(e, static_cast<std::uint64_t>(line_count / 2), 0, cx);
        });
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

    // Types an "x" and takes it back by turns, so the text stays the same size however long it runs.
    void type_or_erase(bool& insert)
    {
        if (insert)
            key("x", "x");
        else
            key("backspace", "");
        insert = !insert;
    }

    void frame()
    {
        jobs();
        window->draw();
        app.test_platform().rasterize(window->scene(), window->viewport_size(), 1);
        const auto& damage = app.test_platform().last_raster();
        raster_pixels += damage.pixels;
        raster_rows += damage.rows;
        ++raster_frames;
        full_repaints += damage.full ? 1 : 0;
    }

    // As the program does after a keystroke: a frame, and while the highlighter has not taken the
    // edit in (the parse worker's tree has not come back), the next frame that asks for it. False
    // when the last frame did not paint this revision with spans newer than the keystroke's.
    bool frames_until_highlighted(std::uint64_t highlight_before, int& frames)
    {
        const auto revision = editor.read(app).buffer().version();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        do {
            frame();
            ++frames;
        } while (editor.read(app).highlighter()->dirty() && std::chrono::steady_clock::now() < deadline);
        return painted_revision == revision && painted_highlight > highlight_before &&
               !editor.read(app).highlighter()->dirty();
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

}  // namespace

// The argument is the file's line count: 1,000 lines parse on the main thread, 100,000 on the worker.
static void BM_KeystrokeToFrame(benchmark::State& state)
{
    Fixture f(static_cast<int>(state.range(0)));
    bool insert = true;
    int frames = 0;
    int keystrokes = 0;
    int stale = 0;
    timed_frames(state, [&] {
        const auto highlight_before = f.editor.read(f.app).highlighter()->version();
        f.type_or_erase(insert);
        ++keystrokes;
        if (!f.frames_until_highlighted(highlight_before, frames))
            ++stale;
    });
    if (stale > 0)
        state.SkipWithError("a keystroke's frame did not paint its re-highlighted rows");
    report_frame(state, f);
    state.counters["frames_per_key"] = keystrokes ? static_cast<double>(frames) / keystrokes : 0;
}
BENCHMARK(BM_KeystrokeToFrame)
    ->Arg(1'000)
    ->Arg(100'000)
    ->UseManualTime()
    ->Iterations(400)
    ->Unit(benchmark::kMillisecond);

// Keystrokes at a typist's pace in a 100,000-line file, with frames drawn only when the window
// asks for one, one frame slot of 16 ms at a time: the frames a keystroke costs (its own and any
// that follow it until the parse worker's tree is in), whether its own frame already showed the
// typed line in colour, and the main thread's time per keystroke (the key, the jobs and the frames),
// also split into the key with its own frame and what follows it (the worker's tree coming in).
static void BM_KeystrokeFramesAtFrameRate(benchmark::State& state)
{
    constexpr auto slot = std::chrono::milliseconds(16);
    constexpr int slots_per_key = 8;
    Fixture f(100'000);
    bool insert = true;
    int frames = 0;
    int keystrokes = 0;
    int uncoloured = 0;
    int unsettled = 0;
    std::vector<double> samples;
    std::vector<double> own_frame_samples;
    std::vector<double> after_samples;
    for (auto _ : state) {
        const auto line = f.editor.read(f.app)
                              .buffer()
                              .offset_to_point(f.editor.read(f.app).selections().selections().front().head)
                              .row;
        const auto coloured_spans = [&] {
            const auto& editor = f.editor.read(f.app);
            const auto& buffer = editor.buffer();
            return editor.highlighter()
                ->highlights(buffer.line_start(line), buffer.line_start(line + 1), buffer)
                .size();
        };
        const auto spans_before = coloured_spans();
        std::chrono::steady_clock::duration main_thread{};
        std::chrono::steady_clock::duration own_frame{};
        auto began = std::chrono::steady_clock::now();
        f.type_or_erase(insert);
        ++keystrokes;
        const auto revision = f.editor.read(f.app).buffer().version();
        main_thread += std::chrono::steady_clock::now() - began;
        bool first = true;
        for (int s = 0; s < slots_per_key; ++s) {
            const auto slot_start = std::chrono::steady_clock::now();
            f.jobs();
            if (f.window->needs_draw()) {
                f.window->draw();
                ++frames;
                if (first && (f.painted_revision != revision || coloured_spans() != spans_before))
                    ++uncoloured;
                if (first)
                    own_frame = main_thread + (std::chrono::steady_clock::now() - slot_start);
                first = false;
            }
            main_thread += std::chrono::steady_clock::now() - slot_start;
            std::this_thread::sleep_until(slot_start + slot);
        }
        if (first)
            ++uncoloured;
        if (f.editor.read(f.app).highlighter()->dirty())
            ++unsettled;
        const double ms = std::chrono::duration<double, std::milli>(main_thread).count();
        samples.push_back(ms);
        const double own_ms = std::chrono::duration<double, std::milli>(own_frame).count();
        own_frame_samples.push_back(own_ms);
        after_samples.push_back(ms - own_ms);
        state.SetIterationTime(ms / 1000.0);
    }
    report(state, samples);
    if (!samples.empty()) {
        std::sort(own_frame_samples.begin(), own_frame_samples.end());
        std::sort(after_samples.begin(), after_samples.end());
        state.counters["own_frame_median_ms"] = own_frame_samples[own_frame_samples.size() / 2];
        state.counters["after_median_ms"] = after_samples[after_samples.size() / 2];
    }
    report_frame(state, f);
    state.counters["frames_per_key"] = keystrokes ? static_cast<double>(frames) / keystrokes : 0;
    state.counters["uncoloured_first_frames"] = uncoloured;
    state.counters["unsettled_keys"] = unsettled;
}
BENCHMARK(BM_KeystrokeFramesAtFrameRate)->UseManualTime()->Iterations(100)->Unit(benchmark::kMillisecond);

static void BM_PageScrollPerFrame(benchmark::State& state)
{
    Fixture f(100'000);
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

// One keystroke in the one editor of a 1,600 x 1,000 window, and the frames until its row is
// re-highlighted: the time per frame, and how much of the window those frames rasterised (the
// typed row alone, when only it changed).
static void BM_KeystrokeDamagedRows(benchmark::State& state)
{
    Fixture f(1'000, {1600, 1000});
    f.frame();
    f.raster_pixels = f.raster_rows = 0;
    f.raster_frames = f.full_repaints = 0;
    bool insert = true;
    int keystrokes = 0;
    int stale = 0;
    timed_frames(state, [&] {
        const auto highlight_before = f.editor.read(f.app).highlighter()->version();
        f.type_or_erase(insert);
        ++keystrokes;
        int frames = 0;
        if (!f.frames_until_highlighted(highlight_before, frames))
            ++stale;
    });
    if (stale > 0)
        state.SkipWithError("a keystroke's frame did not paint its re-highlighted rows");
    report_frame(state, f);
    const double frames = std::max(1, f.raster_frames);
    state.counters["frames_per_key"] = keystrokes ? f.raster_frames / static_cast<double>(keystrokes) : 0;
    state.counters["raster_px_per_frame"] = static_cast<double>(f.raster_pixels) / frames;
    state.counters["raster_rows_per_frame"] = static_cast<double>(f.raster_rows) / frames;
    state.counters["window_px"] = 1600.0 * 1000.0;
    state.counters["full_repaints"] = f.full_repaints;
}
BENCHMARK(BM_KeystrokeDamagedRows)->UseManualTime()->Iterations(400)->Unit(benchmark::kMillisecond);
