// Typing into a Markdown document with a split preview beside it: the editor's keystroke-to-frame
// with and without the preview, the background job of one keystroke (byte diff and parse), and
// the main thread's share once its result lands (the swap and the frame that shows it).
#include <benchmark/benchmark.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "config.h"
#include "editor/editor.h"
#include "editor/view.h"
#include "framework/test_app.h"
#include "framework/window.h"
#include "markdown/preview/preview.h"
#include "settings.h"

namespace fw = orv::framework;
namespace md = orv::markdown;
using orv::editor::Editor;

namespace {

std::string document(std::size_t bytes)
{
    std::string text;
    for (std::size_t i = 0; text.size() < bytes; ++i)
        text += "## Section " + std::to_string(i) + "\n\nSome *words* of section " + std::to_string(i) +
                " with `code`, a [link](https://example.com) and **bold** text that wraps.\n\n- item a\n- [ ] "
                "task b\n\n```cpp\nint f() { return " +
                std::to_string(i) + "; }\n```\n\n";
    return text;
}

struct Host {
    std::optional<fw::Entity<Editor>> editor;
    std::optional<fw::Entity<md::MarkdownPreview>> preview;
    fw::Div render(fw::Window& window, fw::Context<Host>& cx)
    {
        auto left = fw::div().w(fw::px(700)).h_full().flex_col();
        auto right = fw::div().w(fw::px(700)).h_full().flex_col();
        if (editor)
            std::move(left).child(orv::editor::render_editor(*editor, window, cx.app()));
        if (preview)
            std::move(right).child_view(*preview);
        return fw::div().size_full().flex_row().child(std::move(left)).child(std::move(right));
    }
};

struct Typing {
    fw::TestApp app;
    fw::Entity<Host> host;
    fw::Window* window = nullptr;
    fw::Entity<Editor> editor;

    Typing(std::size_t bytes, bool with_preview) : host(app.new_entity<Host>([](auto&) { return Host{}; }))
    {
        app.set_global(orv::settings::Settings(orv::config::Config{}, std::nullopt, orv::theme::Appearance::Dark));
        window = &app.open_test_window({1400, 900}, [this](fw::Window&, fw::App&) { return fw::AnyView(host); });
        editor = app.new_entity<Editor>([&](fw::Context<Editor>& cx) {
            return Editor::with_buffer(orv::text::Buffer(document(bytes)), orv::syntax::LanguageId::Markdown,
                                       orv::editor::EditorMode::full(), *window, cx);
        });
        std::optional<fw::Entity<md::MarkdownPreview>> preview;
        if (with_preview)
            preview = app.new_entity<md::MarkdownPreview>([&](md::MarkdownPreview::Cx& cx) {
                return md::MarkdownPreview::create(editor, std::nullopt, {}, *window, cx);
            });
        host.update(app, [&](Host& state, auto& cx) {
            state.editor = editor;
            state.preview = preview;
            cx.notify();
        });
        window->focus(editor.read(app).focus_handle());
        settle();
        app.test_dispatcher().hold_background(true);
    }
    void type()
    {
        editor.update(app, [](Editor& e, fw::Context<Editor>& cx) { e.insert("x", cx); });
    }
    // On a thread of their own, as the program's executor runs them: what a job allocates and
    // frees then leaves the main thread's heap as the program leaves it.
    void run_jobs()
    {
        auto& dispatcher = app.test_dispatcher();
        std::thread([&dispatcher] {
            while (dispatcher.queued_background() > 0)
                dispatcher.run_background_job(0);
        }).join();
    }
    void settle()
    {
        app.run_until_parked();
        run_jobs();
        app.advance_clock(md::parse_settle);
        app.run_until_parked();
    }
};

// One keystroke and the frame that shows it; the preview's job waits outside the timing.
void keystroke_to_frame(benchmark::State& state)
{
    Typing typing(static_cast<std::size_t>(state.range(0)) << 10, state.range(1) != 0);
    for (auto _ : state) {
        typing.type();
        typing.app.run_until_parked();
        state.PauseTiming();
        typing.run_jobs();
        typing.app.advance_clock(md::parse_settle);
        typing.app.run_until_parked();
        state.ResumeTiming();
    }
}

// The background job of one keystroke: the byte diff of the whole text and its parse.
void parse_job(benchmark::State& state)
{
    const auto old_text = std::make_shared<const std::string>(document(static_cast<std::size_t>(state.range(0)) << 10));
    const auto new_text = std::make_shared<const std::string>("x" + *old_text);
    const auto cache = std::make_shared<orv::markdown::HighlightCache>();
    (void)md::parse_job(old_text, new_text, cache, {});
    for (auto _ : state)
        benchmark::DoNotOptimize(md::parse_job(old_text, new_text, cache, {}));
}

// The main thread once a result lands: the swap into the list and the frame that draws it.
void applier(benchmark::State& state)
{
    Typing typing(static_cast<std::size_t>(state.range(0)) << 10, true);
    for (auto _ : state) {
        state.PauseTiming();
        typing.type();
        typing.app.run_until_parked();
        typing.run_jobs();
        typing.app.run_until_parked();
        state.ResumeTiming();
        typing.app.advance_clock(md::parse_settle);
        typing.app.run_until_parked();
    }
}

}  // namespace

BENCHMARK(keystroke_to_frame)->ArgsProduct({{100, 1024}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(parse_job)->Arg(100)->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK(applier)->Arg(100)->Arg(1024)->Unit(benchmark::kMillisecond);
