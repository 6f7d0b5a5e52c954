// The editor's display goals: soft-wrapping a 1,000,000-line file at 100 columns, and the display
// position of the caret on a 10 MB single-line file.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "editor/display/display.h"
#include "editor/display/line_columns.h"
#include "editor/display/measurer.h"
#include "editor/wrap.h"
#include "text/buffer.h"

namespace display = orv::editor::display;
namespace editor = orv::editor;
namespace text = orv::text;

namespace {

constexpr float cell = 8;
constexpr std::size_t tab_size = 4;

// A million code-like lines from empty to about 240 columns, about one in five wider than 100.
const text::Buffer& million_lines()
{
    static const text::Buffer buffer = [] {
        std::mt19937 random(3);
        const std::string_view words[] = {"let", "value", "=", "compute(input,", "options)?;", "//",     "résumé",
                                          "if",  "count", ">", "limit",          "{",          "return", "Err(error);",
                                          "}",   "\t"};
        std::string out;
        out.reserve(90'000'000);
        for (int line = 0; line < 1'000'000; ++line) {
            const int length = std::uniform_int_distribution<int>(0, 3)(random) == 0
                                   ? std::uniform_int_distribution<int>(90, 240)(random)
                                   : std::uniform_int_distribution<int>(0, 90)(random);
            out.append("    ");
            std::size_t start = out.size();
            while (static_cast<int>(out.size() - start) < length) {
                out.append(words[std::uniform_int_distribution<std::size_t>(0, std::size(words) - 1)(random)]);
                out.push_back(' ');
            }
            out.push_back('\n');
        }
        return text::Buffer(out);
    }();
    return buffer;
}

// Rows of every line through the editor's row cache, on one thread, from an empty cache.
void BM_SoftWrapMillionLines(benchmark::State& state)
{
    const auto& buffer = million_lines();
    const auto measurer = display::Measurer::with_cell_width(cell);
    display::LineColumns columns;
    editor::SoftWrap wrap(editor::SoftWrap::Switch::On);
    wrap.update_wrap_width(100 * cell);
    const editor::WrapContext context{buffer, tab_size, measurer, columns};
    std::size_t rows = 0;
    for (auto _ : state) {
        wrap.clear_cache();
        rows = 0;
        for (std::size_t line = 0; line < buffer.line_count(); ++line)
            rows += wrap.rows_for_line(context, line).size();
        benchmark::DoNotOptimize(rows);
    }
    state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_SoftWrapMillionLines)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same breaks computed off the main thread: a rope snapshot split among worker threads.
void BM_SoftWrapMillionLinesWorkers(benchmark::State& state)
{
    const auto& buffer = million_lines();
    const text::Rope snapshot = buffer.text().fork();
    const auto widths = display::CharWidths::uniform(cell);
    const auto workers = static_cast<std::size_t>(state.range(0));
    std::size_t rows = 0;
    for (auto _ : state) {
        std::vector<std::size_t> counts(workers, 0);
        std::vector<std::thread> threads;
        const std::size_t lines = snapshot.line_count();
        for (std::size_t w = 0; w < workers; ++w) {
            threads.emplace_back([&, w] {
                const std::size_t first = lines * w / workers, last = lines * (w + 1) / workers;
                std::size_t count = 0;
                text::Lines walk(snapshot, first, text::Lines::Direction::Forward);
                for (std::size_t line = first; line < last; ++line) {
                    const auto at = walk.next();
                    const std::string line_text = snapshot.text_in(at->start, at->content_end);
                    if (line_text.find('\t') == std::string::npos) {
                        count += 1 + editor::wrap_breaks(line_text, widths, 100 * cell).size();
                    } else {
                        const auto shown = display::DisplayText::build(line_text, tab_size, 0);
                        count += 1 + editor::wrap_breaks(shown.text, widths, 100 * cell).size();
                    }
                }
                counts[w] = count;
            });
        }
        for (auto& thread : threads)
            thread.join();
        rows = 0;
        for (const auto count : counts)
            rows += count;
        benchmark::DoNotOptimize(rows);
    }
    state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_SoftWrapMillionLinesWorkers)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->Iterations(3);

// Hands the row cache's fill jobs to one background thread and brings the slices back, as the
// editor's executor does: the main thread asks for a job and takes in the slice it returns.
class FillWorker {
public:
    FillWorker() : m_thread([this](std::stop_token stop) { run(stop); }) {}
    ~FillWorker()
    {
        m_thread.request_stop();
        m_wake.notify_all();
    }

    void give(editor::WrapJob job)
    {
        const std::lock_guard lock(m_mutex);
        m_job = std::move(job);
        m_wake.notify_all();
    }
    std::optional<editor::WrapSlice> take()
    {
        const std::lock_guard lock(m_mutex);
        return std::exchange(m_done, std::nullopt);
    }
    std::optional<editor::WrapSlice> wait()
    {
        std::unique_lock lock(m_mutex);
        m_wake.wait(lock, [&] { return m_done.has_value(); });
        return std::exchange(m_done, std::nullopt);
    }

private:
    void run(std::stop_token stop)
    {
        for (;;) {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [&] { return stop.stop_requested() || m_job.has_value(); });
            if (stop.stop_requested())
                return;
            const auto job = std::move(*m_job);
            m_job.reset();
            lock.unlock();
            auto slice = editor::wrap_slice(job);
            lock.lock();
            m_done = std::move(slice);
            m_wake.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::optional<editor::WrapJob> m_job;
    std::optional<editor::WrapSlice> m_done;
    std::jthread m_thread;
};

// The whole row cache filled in background slices, from an empty cache until the last slice is
// taken in: the wall time, most of it off the main thread.
void BM_SoftWrapMillionLinesBackgroundFill(benchmark::State& state)
{
    const auto& buffer = million_lines();
    const auto measurer = display::Measurer::with_cell_width(cell);
    display::LineColumns columns;
    editor::SoftWrap wrap(editor::SoftWrap::Switch::On);
    wrap.update_wrap_width(100 * cell);
    const editor::WrapContext context{buffer, tab_size, measurer, columns};
    FillWorker worker;
    for (auto _ : state) {
        wrap.clear_cache();
        while (auto job = wrap.next_fill_job(context)) {
            worker.give(std::move(*job));
            wrap.absorb(std::move(*worker.wait()));
        }
        benchmark::DoNotOptimize(wrap.cache().size());
    }
    state.counters["lines"] = static_cast<double>(wrap.cache().size());
}
BENCHMARK(BM_SoftWrapMillionLinesBackgroundFill)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The main thread's cost of emptying a filled row cache, as after every edit.
void BM_SoftWrapClearFilledCache(benchmark::State& state)
{
    const auto& buffer = million_lines();
    const auto measurer = display::Measurer::with_cell_width(cell);
    display::LineColumns columns;
    editor::SoftWrap wrap(editor::SoftWrap::Switch::On);
    wrap.update_wrap_width(100 * cell);
    const editor::WrapContext context{buffer, tab_size, measurer, columns};
    for (auto _ : state) {
        state.PauseTiming();
        while (auto job = wrap.next_fill_job(context))
            wrap.absorb(editor::wrap_slice(*job));
        state.ResumeTiming();
        wrap.clear_cache();
    }
}
BENCHMARK(BM_SoftWrapClearFilledCache)->Unit(benchmark::kMillisecond)->Iterations(3);

// One frame on the main thread while the fill runs: take in a slice that has landed and hand out
// the next, then the rows of the 60 lines on screen as the view scrolls down by 3 lines a frame.
void BM_SoftWrapFrameDuringFill(benchmark::State& state)
{
    const auto& buffer = million_lines();
    const auto measurer = display::Measurer::with_cell_width(cell);
    display::LineColumns columns;
    editor::SoftWrap wrap(editor::SoftWrap::Switch::On);
    wrap.update_wrap_width(100 * cell);
    const editor::WrapContext context{buffer, tab_size, measurer, columns};
    FillWorker worker;
    worker.give(*wrap.next_fill_job(context));
    std::size_t top = 0;
    double slowest = 0;
    for (auto _ : state) {
        const auto started = std::chrono::steady_clock::now();
        if (auto slice = worker.take()) {
            wrap.absorb(std::move(*slice));
            auto job = wrap.next_fill_job(context);
            if (!job) {
                wrap.clear_cache();  // filled: start over, so every frame runs beside a fill
                job = wrap.next_fill_job(context);
            }
            worker.give(std::move(*job));
        }
        std::size_t rows = 0;
        for (std::size_t line = top; line < top + 60; ++line)
            rows += wrap.rows_for_line(context, line).size();
        benchmark::DoNotOptimize(rows);
        top = (top + 3) % (buffer.line_count() - 60);
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - started;
        slowest = std::max(slowest, took.count());
    }
    state.counters["slowest_ms"] = slowest;
}
BENCHMARK(BM_SoftWrapFrameDuringFill)->Unit(benchmark::kMicrosecond);

const text::Buffer& ten_megabyte_line()
{
    static const text::Buffer buffer = [] {
        std::string out;
        out.reserve(10'500'000);
        std::mt19937 random(5);
        while (out.size() < 10'000'000) {
            out.append("{\"key\":\"value\",\"n\":");
            out.append(std::to_string(random()));
            out.append(",\"s\":\"caf\u00e9\"},");
        }
        return text::Buffer(out);
    }();
    return buffer;
}

// The first caret position on the line: one walk that leaves checkpoints behind.
void BM_CaretPositionTenMegabyteLineFirst(benchmark::State& state)
{
    const auto& buffer = ten_megabyte_line();
    const auto measurer = display::Measurer::with_cell_width(cell);
    editor::SoftWrap wrap;
    for (auto _ : state) {
        display::LineColumns columns;
        const editor::WrapContext context{buffer, tab_size, measurer, columns};
        benchmark::DoNotOptimize(wrap.display_position(context, buffer.text().size() - 7));
    }
}
BENCHMARK(BM_CaretPositionTenMegabyteLineFirst)->Unit(benchmark::kMillisecond);

// The first caret position once the line's index, built on a background thread after the line
// was first shown, has been taken in: the main thread's cost is taking it in and the query.
void BM_CaretPositionTenMegabyteLineFirstIndexed(benchmark::State& state)
{
    const auto& buffer = ten_megabyte_line();
    const auto measurer = display::Measurer::with_cell_width(cell);
    editor::SoftWrap wrap;
    const auto index = display::LineColumns::index_line(buffer.fork(), 0, tab_size);
    for (auto _ : state) {
        state.PauseTiming();
        auto landed = index;
        display::LineColumns columns;
        state.ResumeTiming();
        columns.adopt(buffer, std::move(landed));
        const editor::WrapContext context{buffer, tab_size, measurer, columns};
        benchmark::DoNotOptimize(wrap.display_position(context, buffer.text().size() - 7));
    }
}
BENCHMARK(BM_CaretPositionTenMegabyteLineFirstIndexed)->Unit(benchmark::kMillisecond);

// Later caret positions anywhere on the line, as the caret moves.
void BM_CaretPositionTenMegabyteLine(benchmark::State& state)
{
    const auto& buffer = ten_megabyte_line();
    const auto measurer = display::Measurer::with_cell_width(cell);
    display::LineColumns columns;
    editor::SoftWrap wrap;
    const editor::WrapContext context{buffer, tab_size, measurer, columns};
    wrap.display_position(context, buffer.text().size());
    std::mt19937 random(9);
    std::uniform_int_distribution<std::size_t> offsets(0, buffer.text().size());
    for (auto _ : state)
        benchmark::DoNotOptimize(wrap.display_position(context, offsets(random)));
}
BENCHMARK(BM_CaretPositionTenMegabyteLine)->Unit(benchmark::kMicrosecond);

}  // namespace
