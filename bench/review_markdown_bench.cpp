// Markdown in the review view: the block diff of two versions of a 100 KiB document (1 MiB
// reported beside it), aimed at 40 ms; one frame of a thread of 20 comments, each with a code
// block, aimed at 8 ms; one frame with the rendered body of a changed 300-block file, aimed at
// 16 ms. Input past what people write is reported too: one frame of a comment of 1 MiB with 500
// code blocks, of a table of 5,000 columns and of a list of 50,000 items.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <set>
#include <string>
#include <unordered_set>

#include "config.h"
#include "diff_view/markdown/markdown.h"
#include "diff_view/render.h"
#include "diff_view/rows.h"
#include "framework/test_app.h"
#include "settings.h"

namespace fw = orv::framework;
namespace diff_view = orv::diff_view;
using namespace orv;

namespace {

// Headings, paragraphs, lists and code blocks, one block each, until the text has `bytes` or
// `blocks` (0: no bound); every 20th paragraph says "changed" in the second version, which also
// gains a paragraph at the end.
std::pair<std::string, std::string> two_versions(std::size_t bytes, int blocks)
{
    std::string old_text, new_text;
    for (int i = 0; (bytes == 0 || old_text.size() < bytes) && (blocks == 0 || i < blocks); ++i) {
        std::string block;
        switch (i % 6) {
        case 0:
            block = "## Section " + std::to_string(i) + "\n\n";
            break;
        case 3:
            block = "- point " + std::to_string(i) + " with a few words\n- and another one\n\n";
            break;
        case 5:
            block = "```cpp\nint value_" + std::to_string(i) + " = " + std::to_string(i) + ";\n```\n\n";
            break;
        default:
            block = "Paragraph " + std::to_string(i) +
                    " says *something* with `code` and a [link](https://a.example) "
                    "over a line or two of words, wrapped at the usual width of a file.\n\n";
        }
        old_text += block;
        if (i % 6 != 0 && i % 6 != 3 && i % 6 != 5 && i % 20 == 1)
            block.insert(block.find(' '), " changed");
        new_text += block;
    }
    new_text += "A paragraph added at the end.\n";
    return {old_text, new_text};
}

void BM_BlockDiff(benchmark::State& state)
{
    const auto [old_text, new_text] = two_versions(static_cast<std::size_t>(state.range(0)) * 1024, 0);
    const auto bodies = diff_view::markdown_bodies();
    std::size_t ops = 0;
    for (auto _ : state) {
        const auto diff = bodies->block_diff(old_text, new_text);
        ops = diff->ops().size();
        benchmark::DoNotOptimize(diff.get());
    }
    state.counters["ops"] = static_cast<double>(ops);
}
BENCHMARK(BM_BlockDiff)->Arg(100)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime();

struct Rows {
    diff_view::RowStyle style;
    std::shared_ptr<const std::vector<diff_view::Row>> rows;
    fw::Div render(fw::Window& window, fw::Context<Rows>&)
    {
        auto root = fw::div().flex_col().size_full().overflow_hidden();
        diff_view::RowState state;
        state.rows = rows;
        for (std::size_t i = 0; i < rows->size(); ++i)
            std::move(root).child(diff_view::render_row((*rows)[i], i, style, state, window));
        return root;
    }
};

// Frames of the rows of a load, as the diff view draws them: each iteration redraws the window.
void frames(benchmark::State& state, std::shared_ptr<const diff_view::Loaded> loaded)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    fw::TestApp app;
    app.set_global(settings::Settings(config::Config{}, std::nullopt, theme::Appearance::Dark));
    const std::unordered_set<std::string> reviewed;
    const std::set<std::string> collapsed;
    diff_view::RowInputs inputs;
    inputs.reviewed_hunks = &reviewed;
    inputs.collapsed_files = &collapsed;
    inputs.rendered_markdown = true;
    inputs.markdown_renders = true;
    auto rows = std::make_shared<const std::vector<diff_view::Row>>(diff_view::build_rows(loaded.get(), inputs));
    auto shown = app.new_entity<Rows>([&](auto&) {
        Rows made;
        made.style.theme = app.global<settings::Settings>().theme();
        made.style.loaded = loaded;
        made.style.markdown = diff_view::markdown_bodies();
        made.style.rendered_diffs = std::make_shared<diff_view::RenderedDiffs>(loaded);
        made.style.rendered_key = "m";
        made.rows = rows;
        return made;
    });
    auto& window = app.open_test_window({1200, 1000}, [&](fw::Window&, fw::App&) { return fw::AnyView(shown); });
    app.run_until_parked();
    for (auto _ : state) {
        shown.update(app, [](Rows&, fw::Context<Rows>& cx) { cx.notify(); });
        window.draw();
    }
    state.counters["rows"] = static_cast<double>(rows->size());
    state.counters["elements"] = static_cast<double>(window.elements().size());
}

void BM_FrameOfAThreadOf20CommentsWithCode(benchmark::State& state)
{
    auto loaded = std::make_shared<diff_view::Loaded>();
    for (std::uint64_t i = 1; i <= 20; ++i) {
        review::gh::ReviewComment comment;
        comment.id = i;
        comment.author.login = "reviewer";
        comment.thread_id = "one";
        comment.body = "Comment " + std::to_string(i) + " asks about **this** and shows:\n\n```cpp\nauto value_" +
                       std::to_string(i) + " = compute(" + std::to_string(i) + ");\nreturn value_" + std::to_string(i) +
                       ";\n```\n";
        loaded->comments.push_back(std::move(comment));
    }
    frames(state, loaded);
}
BENCHMARK(BM_FrameOfAThreadOf20CommentsWithCode)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FrameWithTheRenderedBodyOfA300BlockFile(benchmark::State& state)
{
    const auto [old_text, new_text] = two_versions(0, 300);
    auto loaded = std::make_shared<diff_view::Loaded>();
    loaded->files = git::diff::parse_unified("diff --git a/README.md b/README.md\n"
                                             "--- a/README.md\n"
                                             "+++ b/README.md\n"
                                             "@@ -1 +1 @@\n"
                                             "-old\n"
                                             "+new\n");
    loaded->texts[0] = diff_view::FileTexts{old_text, new_text};
    frames(state, loaded);
}
BENCHMARK(BM_FrameWithTheRenderedBodyOfA300BlockFile)->Unit(benchmark::kMillisecond)->UseRealTime();

// Input far past what people write, as one comment.
void BM_FrameOfAnOutsizeComment(benchmark::State& state)
{
    std::string text;
    switch (state.range(0)) {
    case 0:
        for (int i = 0; text.size() < 1024 * 1024; ++i)
            text += i < 500 ? "```rust\nfn block_" + std::to_string(i) + "() {}\n```\n\n"
                            : std::string("Words after the code blocks, said again and again. ");
        state.SetLabel("1 MiB, 500 code blocks");
        break;
    case 1: {
        std::string rule = "|", cells = "|";
        text = "|";
        for (int c = 0; c < 5000; ++c) {
            text += " h" + std::to_string(c) + " |";
            rule += "---|";
            cells += " c" + std::to_string(c) + " |";
        }
        text += "\n" + rule + "\n" + cells + "\n";
        state.SetLabel("table of 5,000 columns");
        break;
    }
    default:
        for (int i = 0; i < 50000; ++i)
            text += "- item " + std::to_string(i) + "\n";
        state.SetLabel("list of 50,000 items");
    }
    auto loaded = std::make_shared<diff_view::Loaded>();
    review::gh::ReviewComment comment;
    comment.id = 1;
    comment.author.login = "reviewer";
    comment.body = std::move(text);
    loaded->comments.push_back(std::move(comment));
    frames(state, loaded);
}
BENCHMARK(BM_FrameOfAnOutsizeComment)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
