// Highlighting latency: a keystroke in a large Rust file until the visible rows have their new
// spans, against a parse of the whole file from scratch; and the first full highlight of a very
// large file on the parse worker.

#include <benchmark/benchmark.h>

#include <string>
#include <thread>

#include "../tests/syntax/sources.h"
#include "syntax/highlighter/highlighter.h"
#include "text/buffer.h"

namespace {

namespace hl = orv::syntax::highlighter;
namespace text = orv::text;
using orv::ByteRange;
using orv::syntax::LanguageId;

// Height of the simulated window in rows. A caller of visible_spans must leave at least this many
// rows below its first line; rows 0, 5,000 and the middle of the generated texts all do.
constexpr std::size_t visible_rows = 60;

// Repeats the sample source from its start until the text holds exactly `lines` newlines, so it
// ends right after a newline, often part way through a copy. The sample must contain a newline, or
// the outer loop would never finish.
std::string rust_lines(std::size_t lines)
{
    std::string source;
    std::size_t count = 0;
    while (count < lines) {
        for (const char c : orv::test::rust_source) {
            source += c;
            // The count rises only on a newline, because && skips the increment for other
            // characters. The break leaves only the inner loop; the outer condition then fails as
            // well.
            if (c == '\n' && ++count == lines)
                break;
        }
    }
    return source;
}

// Drives the highlighter until update returns true and continue_injections returns false in the
// same pass. The || asks for injections only once update has succeeded. With a worker, the loop
// yields between passes so that the other thread can get the core.
void settle(hl::Highlighter& highlighter, text::Buffer& buffer)
{
    while (!highlighter.update(buffer) || highlighter.continue_injections())
        if (highlighter.worker())
            std::this_thread::yield();
}

std::size_t visible_spans(const hl::Highlighter& highlighter, const text::Buffer& buffer, std::size_t first_line)
{
    const auto start = buffer.line_start(first_line);
    const auto end = buffer.line_start(first_line + visible_rows);
    return highlighter.highlights(start, end, buffer).size();
}

// Types into an identifier in the middle line, then takes it back, one keystroke per iteration.
void keystroke(benchmark::State& state, hl::Highlighter highlighter)
{
    text::Buffer buffer(rust_lines(10'000));
    // The first full parse is finished here, before timing, so the loop measures only updates
    // after an edit.
    settle(highlighter, buffer);
    const std::size_t middle = buffer.text().size() / 2;
    // Adding 2 puts the edit inside the word, so "count" becomes "coxunt" and is still one
    // identifier. The sample must contain "count" past the middle, since the search result is used
    // unchecked.
    const std::size_t at = buffer.text().to_string().find("count", middle) + 2;
    // Centres the window on the edited row: row 5,000 gives a first line of 4,970. The subtraction
    // is unsigned, so the row must be at least 30.
    const std::size_t first_line = static_cast<std::size_t>(buffer.offset_to_point(at).row) - visible_rows / 2;
    bool inserted = false;
    for (auto _ : state) {
        // An empty range inserts the x and a one-byte range at the same offset removes it.
        // Alternating them keeps `at` valid and the text from growing over many iterations.
        const ByteRange range = inserted ? ByteRange{at, at + 1} : ByteRange{at, at};
        buffer.edit({text::Edit{inserted ? "" : "x", range}}, std::span(&range, 1), text::UndoKind::Typing);
        inserted = !inserted;
        // Settling inside the timed part charges the whole reparse to the keystroke that caused
        // it, and the next edit starts from finished highlights.
        settle(highlighter, buffer);
        benchmark::DoNotOptimize(visible_spans(highlighter, buffer, first_line));
    }
    // After an odd number of iterations the x is still in the text, so this can be one byte more
    // than the generated source.
    state.counters["bytes"] = static_cast<double>(buffer.text().size());
    state.counters["worker"] = highlighter.worker() ? 1 : 0;
}

void BM_KeystrokeInTenThousandLines(benchmark::State& state) { keystroke(state, hl::Highlighter(LanguageId::Rust)); }

void BM_KeystrokeInTenThousandLinesCallingThread(benchmark::State& state)
{
    keystroke(state, hl::Highlighter::new_blocking(LanguageId::Rust));
}

void BM_FreshParseOfTenThousandLines(benchmark::State& state)
{
    const text::Rope rope(rust_lines(10'000));
    const auto grammar = orv::syntax::cache::grammar(LanguageId::Rust);
    for (auto _ : state) {
        // A new layer for each iteration has no earlier tree to reuse, which keeps every parse a
        // full one.
        auto layer = hl::Layer::create(*grammar);
        benchmark::DoNotOptimize(layer->parse(rope, hl::Clock::time_point::max()));
    }
    state.counters["bytes"] = static_cast<double>(rope.size());
}

// The parse alone: one keystroke replayed into the tree and reparsed, against the fresh parse.
void BM_IncrementalParseOfTenThousandLines(benchmark::State& state)
{
    text::Buffer buffer(rust_lines(10'000));
    const auto grammar = orv::syntax::cache::grammar(LanguageId::Rust);
    auto layer = hl::Layer::create(*grammar);
    // Builds the tree that the loop then edits; the latest possible deadline keeps time from
    // cutting the parse short.
    layer->parse(buffer.text(), hl::Clock::time_point::max());
    const std::size_t at = buffer.text().to_string().find("count", buffer.text().size() / 2) + 2;
    bool inserted = false;
    for (auto _ : state) {
        const ByteRange range = inserted ? ByteRange{at, at + 1} : ByteRange{at, at};
        buffer.edit({text::Edit{inserted ? "" : "x", range}}, std::span(&range, 1), text::UndoKind::Typing);
        inserted = !inserted;
        // The deltas go into the layer before the parse, so that its old tree lines up with the
        // new text and unchanged parts can be reused.
        for (const auto& delta : buffer.take_pending_deltas())
            layer->apply_edit(delta);
        benchmark::DoNotOptimize(layer->parse(buffer.text(), hl::Clock::time_point::max()));
    }
}

void BM_VisibleSpansOfTenThousandLines(benchmark::State& state)
{
    text::Buffer buffer(rust_lines(10'000));
    auto highlighter = hl::Highlighter::new_blocking(LanguageId::Rust);
    // Parsing is finished before the loop, which then times the span query alone.
    settle(highlighter, buffer);
    for (auto _ : state)
        benchmark::DoNotOptimize(visible_spans(highlighter, buffer, 5'000));
}

void BM_FirstHighlightOfHundredThousandLines(benchmark::State& state)
{
    const std::string source = rust_lines(100'000);
    orv::syntax::cache::grammar(LanguageId::Rust);  // compiled once, as after start-up warm-up
    for (auto _ : state) {
        state.PauseTiming();
        // Copying the source into a buffer is kept out of the timing; creating the highlighter,
        // parsing and the span query are inside it, as is destroying both objects at the end of
        // the iteration.
        text::Buffer buffer(source);
        state.ResumeTiming();
        hl::Highlighter highlighter(LanguageId::Rust);
        settle(highlighter, buffer);
        benchmark::DoNotOptimize(visible_spans(highlighter, buffer, 0));
        if (!highlighter.worker())
            state.SkipWithError("the text was not parsed on the worker");
    }
    state.counters["bytes"] = static_cast<double>(source.size());
}

}  // namespace

BENCHMARK(BM_KeystrokeInTenThousandLines)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KeystrokeInTenThousandLinesCallingThread)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FreshParseOfTenThousandLines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IncrementalParseOfTenThousandLines)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VisibleSpansOfTenThousandLines)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FirstHighlightOfHundredThousandLines)->Unit(benchmark::kMillisecond)->Iterations(3);
