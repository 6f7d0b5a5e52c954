// Typing one character through the editor's whole edit pipeline (buffer edit, undo record,
// events, highlighter hand-off, caret blink, conflict rescan) in a 100,000-line file.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include "config.h"
#include "editor/editor.h"
#include "framework/test_app.h"
#include "framework/window.h"
#include "settings.h"

namespace fw = orv::framework;
using orv::editor::Editor;

namespace {

struct Blank {
    fw::Div render(fw::Window&, fw::Context<Blank>&) { return fw::div().size_full(); }
};

std::string lines(bool with_marker)
{
    std::string text;
    text.reserve(5'000'000);
    for (int i = 0; i < 100'000; ++i) {
        if (with_marker && i == 50'000)
            text += "<<<<<<< yours (unsaved)\nours\n=======\ntheirs\n>>>>>>> disk\n";
        text += "    let value = compute(input, options)?; // line " + std::to_string(i) + "\n";
    }
    return text;
}

// A typist's rhythm for undo grouping: 150 ms between keys, a pause after every 20.
orv::text::Buffer::Clock typist_clock()
{
    auto now = std::make_shared<orv::text::Buffer::Instant>();
    auto keys = std::make_shared<int>(0);
    return [now, keys] {
        *now += std::chrono::milliseconds(++*keys % 20 == 0 ? 1000 : 150);
        return *now;
    };
}

void type_characters(benchmark::State& state, bool with_marker)
{
    fw::TestApp app;
    orv::config::Config config;
    config.cursor_blink = state.range(0) != 0;
    app.set_global(orv::settings::Settings(config, std::nullopt, orv::theme::Appearance::Dark));
    auto blank = app.new_entity<Blank>([](auto&) { return Blank{}; });
    auto& window = app.open_test_window({800, 600}, [blank](fw::Window&, fw::App&) { return fw::AnyView(blank); });
    auto editor = app.new_entity<Editor>([&](fw::Context<Editor>& cx) {
        return Editor::with_buffer(orv::text::Buffer(lines(with_marker)), orv::syntax::LanguageId::PlainText,
                                   orv::editor::EditorMode::full(), window, cx);
    });
    window.focus(editor.read(app).focus_handle());
    editor.update(app, [&](Editor& e, fw::Context<Editor>& cx) {
        e.buffer_mut().set_clock(typist_clock());
        e.select({{std::nullopt, 2'000'000, 2'000'000}}, 0, cx);
    });
    for (auto _ : state) {
        editor.update(app, [](Editor& e, fw::Context<Editor>& cx) { e.insert("x", cx); });
        // Virtual time moves with the keys, so the restarted blink timers fall due and retire.
        app.advance_clock(std::chrono::milliseconds(150));
    }
    state.counters["conflict scan"] = editor.read(app).may_have_conflicts() ? 1 : 0;
}

// Keys at a line start once a marker was seen: a plain letter and a line break (which moves the
// blocks below), then a marker character, which makes the whole text be scanned again.
void BM_TypeAtLineStartWithConflictMarker(benchmark::State& state)
{
    const std::string typed = state.range(0) == 0 ? "x" : state.range(0) == 1 ? "\n" : "<";
    fw::TestApp app;
    app.set_global(orv::settings::Settings(orv::config::Config{}, std::nullopt, orv::theme::Appearance::Dark));
    auto blank = app.new_entity<Blank>([](auto&) { return Blank{}; });
    auto& window = app.open_test_window({800, 600}, [blank](fw::Window&, fw::App&) { return fw::AnyView(blank); });
    auto editor = app.new_entity<Editor>([&](fw::Context<Editor>& cx) {
        return Editor::with_buffer(orv::text::Buffer(lines(true)), orv::syntax::LanguageId::PlainText,
                                   orv::editor::EditorMode::full(), window, cx);
    });
    editor.update(app, [](Editor& e, fw::Context<Editor>&) { e.buffer_mut().set_clock(typist_clock()); });
    for (auto _ : state) {
        editor.update(app, [&](Editor& e, fw::Context<Editor>& cx) {
            const auto start = e.buffer().line_start(40'000);
            e.select({{std::nullopt, start, start}}, 0, cx);
            e.insert(typed, cx);
        });
        app.advance_clock(std::chrono::milliseconds(150));
    }
}

void BM_TypeCharacter(benchmark::State& state) { type_characters(state, false); }
void BM_TypeCharacterWithConflictMarker(benchmark::State& state) { type_characters(state, true); }

}  // namespace

BENCHMARK(BM_TypeCharacter)->ArgName("blink")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TypeCharacterWithConflictMarker)->ArgName("blink")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TypeAtLineStartWithConflictMarker)
    ->ArgName("letter_break_marker")
    ->DenseRange(0, 2)
    ->Unit(benchmark::kMicrosecond);
