// Rendered Markdown: one frame of a 5,000-block document showing one page of it (building,
// laying out and painting the blocks of that page, a new page each frame, as scrolling does),
// and wrapping one 20 KB paragraph of mixed runs at a window's width.
#include <benchmark/benchmark.h>

#include <string>

#include "framework/test_app.h"
#include "markdown/parse.h"
#include "markdown/render/render.h"

using namespace orv;
using namespace orv::framework;

namespace {

markdown::Style bench_style()
{
    markdown::Style style;
    style.text_font = {"DejaVu Sans", {}, {}, 400, settings::FontStyle::Upright};
    style.code_font = {"DejaVu Sans Mono", {}, {}, 400, settings::FontStyle::Upright};
    style.theme = std::make_shared<const theme::Theme>(theme::one_dark());
    style.statuses = std::make_shared<const markdown::StatusMap>();
    style.visual_layouts = std::make_shared<markdown::VisualLayouts>();
    style.scope = "bench";
    return style;
}

// 5,000 top-level blocks: headings, paragraphs of mixed runs, quotes, callouts, rules and footnotes.
std::string long_document()
{
    std::string text;
    for (int i = 0; i < 5000; ++i) {
        switch (i % 10) {
        case 0:
            text += "## Section " + std::to_string(i) + "\n\n";
            break;
        case 3:
            text += "> A quoted remark about **item " + std::to_string(i) + "** and its `value`.\n\n";
            break;
        case 6:
            text += "> [!note]\n> A note with a [link](https://example.com/" + std::to_string(i) + ").\n\n";
            break;
        case 9:
            text += "---\n\n";
            break;
        default:
            text += "Paragraph " + std::to_string(i) +
                    " has *emphasis*, **strong words**, `inline code`, ==a mark==, a #tag and a "
                    "[link to somewhere](https://example.com/page) that runs long enough to wrap over two "
                    "or three lines of the window at its usual width.\n\n";
        }
    }
    return text;
}

struct Page {
    const markdown::Doc* doc = nullptr;
    const markdown::Style* style = nullptr;
    std::size_t first = 0;
    std::size_t count = 0;
    Div render(Window& window, Context<Page>&)
    {
        std::vector<AnyElement> blocks;
        blocks.reserve(count);
        for (std::size_t i = first; i < first + count && i < doc->blocks.size(); ++i)
            blocks.push_back(markdown::render_block_at(doc->blocks[i], *style, std::to_string(i), 0, i == 0, window));
        return div().size_full().padding(px(24)).text_size(px(16)).flex_col().overflow_hidden().children(
            std::move(blocks));
    }
};

}  // namespace

static void BM_PageOfA5000BlockDocument(benchmark::State& state)
{
    const auto doc = markdown::parse_with_roots(long_document(), std::make_shared<markdown::HighlightCache>(), {});
    const auto style = bench_style();
    // About what a 1,000-pixel window shows of it.
    constexpr std::size_t per_page = 24;
    TestApp app;
    auto page = app.new_entity<Page>([&](auto&) { return Page{&doc, &style, 0, per_page}; });
    auto& window = app.open_test_window({900, 1000}, [&](Window&, App&) { return AnyView(page); });
    std::size_t first = 0;
    for (auto _ : state) {
        first = (first + per_page) % (doc.blocks.size() - per_page);
        page.update(app, [&](Page& p, Context<Page>& cx) {
            p.first = first;
            cx.notify();
        });
        window.draw();
    }
    state.counters["blocks"] = static_cast<double>(doc.blocks.size());
    state.counters["elements"] = static_cast<double>(window.elements().size());
}
BENCHMARK(BM_PageOfA5000BlockDocument)->Unit(benchmark::kMillisecond);

// Both for a paragraph wrapped before at that width, as in every frame after its first, and for
// a new paragraph each time (its first word changed), which pays the whole layout.
static void BM_WrapA20KiBParagraphOfMixedRuns(benchmark::State& state)
{
    const bool shaped = state.range(0) != 0;
    const auto style = bench_style();
    markdown::Runs runs;
    std::size_t size = 0;
    for (int i = 0; size < 20 * 1024; ++i) {
        markdown::InlineRun run{.text = "words of run " + std::to_string(i) + " in a long paragraph "};
        run.bold = i % 4 == 1;
        run.italic = i % 4 == 2;
        run.code = i % 4 == 3;
        size += run.text.size();
        runs.push_back(std::move(run));
    }
    const auto pieces = markdown::inline_text(runs, style, style.theme->text, false, false);
    std::vector<TextRun> shaping;
    for (const auto& run : pieces.runs)
        shaping.push_back({run.length, run.font, run.color, {}, {}});
    TestApp app;
    auto& texts = app.test_platform().text_system();
    auto text = pieces.text;
    unsigned edit = 0;
    for (auto _ : state) {
        // Another first word, of as many letters: a text not wrapped before.
        for (std::size_t i = 0, n = ++edit; !shaped && i < 5; ++i, n /= 26)
            text[i] = static_cast<char>('a' + n % 26);
        benchmark::DoNotOptimize(texts.wrap_runs(text, 16, shaping, 820));
    }
    state.counters["bytes"] = static_cast<double>(pieces.text.size());
    state.counters["rows"] = static_cast<double>(texts.wrap_runs(pieces.text, 16, shaping, 820).size() + 1);
}
BENCHMARK(BM_WrapA20KiBParagraphOfMixedRuns)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
