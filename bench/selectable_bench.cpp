// Selecting in the rendered preview: rebuilding the joined text of a large document (after every
// parse and every change of reference statuses), and one frame of a drag whose selection spans
// hundreds of blocks.
#include <benchmark/benchmark.h>

#include <memory>
#include <optional>
#include <string>

#include "config.h"
#include "editor/editor.h"
#include "framework/test_app.h"
#include "framework/window.h"
#include "markdown/parse.h"
#include "markdown/preview/preview.h"
#include "markdown/selectable/selectable.h"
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
                " with `code`, a [link](https://example.com), #" + std::to_string(i % 90 + 1) +
                " and **bold** text that wraps.\n\n- item a\n- [ ] task b\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n"
                "```cpp\nint f() { return " +
                std::to_string(i) + "; }\n```\n\n";
    return text;
}

// The joined text of a 1 MiB document, with a status for each of its references.
void rebuild_selection_content(benchmark::State& state)
{
    const auto doc = md::parse_with_roots(document(1 << 20), std::make_shared<md::HighlightCache>(), {});
    md::StatusMap statuses;
    for (std::uint64_t n = 1; n <= 90; ++n)
        statuses.insert_or_assign(md::TaskRef::Pr(n),
                                  md::TaskStatus{md::TaskStatus::Request{"title", "", false, md::PrState::Open}});
    for (auto _ : state)
        benchmark::DoNotOptimize(md::build_selection_content(doc, &statuses, std::nullopt));
}

struct Host {
    std::optional<fw::Entity<md::MarkdownPreview>> preview;
    fw::Div render(fw::Window&, fw::Context<Host>&)
    {
        auto column = fw::div().w(fw::px(900)).h_full().flex_col();
        if (preview)
            std::move(column).child_view(*preview);
        return fw::div().size_full().flex_row().child(std::move(column));
    }
};

// A selection from the first of 600 paragraphs to one near the end: each iteration moves the
// held pointer to another character and draws the frame that shows the new head.
void drag_frame(benchmark::State& state)
{
    fw::TestApp app;
    app.set_global(orv::settings::Settings(orv::config::Config{}, std::nullopt, orv::theme::Appearance::Dark));
    auto host = app.new_entity<Host>([](auto&) { return Host{}; });
    auto& window = app.open_test_window({900, 800}, [&](fw::Window&, fw::App&) { return fw::AnyView(host); });
    std::string text;
    for (int i = 0; i < 600; ++i)
        text += "Paragraph " + std::to_string(i) + " with a few words to select across.\n\n";
    auto editor = app.new_entity<Editor>([&](fw::Context<Editor>& cx) {
        return Editor::with_buffer(orv::text::Buffer(text), orv::syntax::LanguageId::Markdown,
                                   orv::editor::EditorMode::full(), window, cx);
    });
    auto preview = app.new_entity<md::MarkdownPreview>(
        [&](md::MarkdownPreview::Cx& cx) { return md::MarkdownPreview::create(editor, std::nullopt, {}, window, cx); });
    host.update(app, [&](Host& h, auto& cx) {
        h.preview = preview;
        cx.notify();
    });
    const auto settle = [&] {
        app.run_until_parked();
        app.advance_clock(md::parse_settle);
        app.run_until_parked();
    };
    settle();
    // The selection starts in the first paragraph; the view then scrolls to the end.
    preview.update(app, [](md::MarkdownPreview& p, md::MarkdownPreview::Cx& cx) {
        const auto& first = std::get<md::Paragraph>(p.doc()->blocks.front().value).runs;
        const auto [start, end] = p.selection_content()->ranges.at({0, &first});
        p.begin_selection(p.selection_content()->text, start, end, 3, 1, false, cx);
        p.scroll_by(1e7f, cx);
    });
    settle();
    // The last paragraph in sight.
    const auto& shown = preview.read(app);
    std::shared_ptr<fw::RichTextLayout> layout;
    for (auto i = shown.doc()->blocks.size(); i-- > 0 && !layout;) {
        const auto& runs = std::get<md::Paragraph>(shown.doc()->blocks[i].value).runs;
        if (const auto found = shown.text_layouts()->find({0, &runs}); found != shown.text_layouts()->end())
            layout = found->second.layout;
    }
    if (!layout) {
        state.SkipWithError("no paragraph in sight");
        return;
    }
    const auto at = [&](std::size_t index) {
        const auto point = *layout->position_of(index);
        return fw::Point{point.x, point.y + layout->line_height() / 2};
    };
    fw::Modifiers shift;
    shift.shift = true;
    // A shifted press keeps the anchor in the first paragraph and holds the button.
    app.simulate_input(window, fw::MouseDownEvent{at(2), fw::MouseButton::Left, shift, 1});
    app.run_until_parked();
    std::size_t index = 0;
    for (auto _ : state) {
        index = (index + 7) % 40;
        app.simulate_mouse_move(window, at(index), fw::MouseButton::Left);
        app.run_until_parked();
    }
    state.counters["selected"] = static_cast<double>(preview.read(app).selection()->range().second);
}

}  // namespace

BENCHMARK(rebuild_selection_content)->Unit(benchmark::kMillisecond);
BENCHMARK(drag_frame)->Unit(benchmark::kMillisecond);
