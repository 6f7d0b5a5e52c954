// Grammar compilation per language, and the cost of turning a parse of a large Rust file into
// flat highlight spans.

#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <tree_sitter/api.h>

#include "syntax/captures.h"
#include "syntax/grammar.h"
#include "syntax/highlighter/layer.h"

namespace syntax = orv::syntax;
namespace hl = orv::syntax::highlighter;
using syntax::LanguageId;

namespace {

void compile_language(benchmark::State& state)
{
    // The benchmark argument is the numeric value of the enum, put there by
    // each_language_with_grammar.
    const auto id = static_cast<LanguageId>(state.range(0));
    state.SetLabel(std::string(syntax::debug_name(id)));
    for (auto _ : state) {
        // The grammar is let go at the end of the loop body, so that cost is part of the measured
        // time.
        auto grammar = syntax::compile(id);
        benchmark::DoNotOptimize(grammar);
    }
}

void each_language_with_grammar(benchmark::internal::Benchmark* bench)
{
    // This walk needs the enum values to run from 0 to language_count - 1 without gaps. A language
    // without a highlight query gets no argument, so compile_language never runs for it.
    for (std::size_t value = 0; value < syntax::language_count; ++value)
        if (syntax::highlight_query_text(static_cast<LanguageId>(value)))
            bench->Arg(static_cast<std::int64_t>(value));
}

// About 10,000 lines of ordinary Rust: items, comments, strings, macros and generics.
std::string rust_source(std::size_t lines)
{
    std::string text;
    std::size_t line_count = 0;
    // Blocks are added whole until the count reaches the request: 10,000 lines take 455 blocks of
    // 22, which makes 10,010.
    for (std::size_t block = 0; line_count < lines; ++block) {
        const auto n = std::to_string(block);
        const std::string chunk = "/// Documentation for item " + n +
                                  ".\n"
                                  "#[derive(Debug, Clone, PartialEq)]\n"
                                  "pub struct Item" +
                                  n +
                                  "<T: Clone> {\n"
                                  "    name: String,\n"
                                  "    values: Vec<T>,\n"
                                  "    count: usize, // running total\n"
                                  "}\n"
                                  "\n"
                                  "impl<T: Clone> Item" +
                                  n +
                                  "<T> {\n"
                                  "    pub fn new(name: &str) -> Self {\n"
                                  "        Self { name: name.to_string(), values: Vec::new(), count: 0 }\n"
                                  "    }\n"
                                  "\n"
                                  "    pub fn push(&mut self, value: T) -> Option<usize> {\n"
                                  "        if self.count > 1_000 { return None; }\n"
                                  "        self.values.push(value.clone());\n"
                                  "        self.count += 1;\n"
                                  "        println!(\"pushed {} into {}\\n\", self.count, self.name);\n"
                                  "        Some(self.count)\n"
                                  "    }\n"
                                  "}\n"
                                  "\n";
        text += chunk;
        // This is the number of newlines in the chunk above, blank lines included. It has to
        // change with the chunk, or the loop stops at a different length than the one asked for.
        line_count += 22;
    }
    return text;
}

// The whole text parsed at once.
hl::TreePtr parse(const TSLanguage* language, const std::string& text)
{
    // The parser is deleted on return; a tree-sitter tree does not depend on the parser that made
    // it, so the caller can keep the tree alone.
    const hl::ParserPtr parser{ts_parser_new()};
    ts_parser_set_language(parser.get(), language);
    return hl::TreePtr{
        ts_parser_parse_string(parser.get(), nullptr, text.data(), static_cast<std::uint32_t>(text.size()))};
}

void highlight_rust_file(benchmark::State& state)
{
    // Compiling and parsing happen before the loop, so only collecting captures and flattening
    // them is timed.
    const auto grammar = syntax::compile(LanguageId::Rust);
    const auto text = rust_source(10'000);
    const auto tree = parse(grammar->language, text);
    const TSNode root = ts_tree_root_node(tree.get());
    std::size_t spans = 0;
    for (auto _ : state) {
        // A new vector is needed for each pass because flatten takes it by move, so its growth
        // from empty is timed too.
        std::vector<syntax::CaptureSpan> captures;
        syntax::collect_captures_text(*grammar, root, 0, text.size(), 0, text, 0, captures);
        const auto flat = syntax::flatten(std::move(captures), 0, text.size());
        // Each pass works on the same input, so keeping the last count is enough for the counter
        // below.
        spans = flat.size();
        benchmark::DoNotOptimize(flat.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    // The product is the total for the run and kIsRate divides it by the time: 100 passes in 2
    // seconds give 500,000 lines/s.
    state.counters["lines/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 10'000, benchmark::Counter::kIsRate);
    state.counters["spans"] = static_cast<double>(spans);
}

// A screenful: what an editor asks for on each frame.
void highlight_rust_viewport(benchmark::State& state)
{
    const auto grammar = syntax::compile(LanguageId::Rust);
    const auto text = rust_source(10'000);
    const auto tree = parse(grammar->language, text);
    const TSNode root = ts_tree_root_node(tree.get());
    // The middle is a plain byte position and may fall inside a line. The tree covers the whole
    // file, while the captures are limited to these 2,400 bytes, so the result shows what a small
    // window costs in a large parse.
    const std::size_t start = text.size() / 2;
    const std::size_t end = start + 60 * 40;  // about 60 lines
    for (auto _ : state) {
        std::vector<syntax::CaptureSpan> captures;
        syntax::collect_captures_text(*grammar, root, start, end, 0, text, 0, captures);
        auto flat = syntax::flatten(std::move(captures), start, end);
        benchmark::DoNotOptimize(flat.data());
    }
}

}  // namespace

// The Apply function runs while the benchmark is being registered and adds one run per language.
BENCHMARK(compile_language)->Apply(each_language_with_grammar)->Unit(benchmark::kMillisecond);
BENCHMARK(highlight_rust_file)->Unit(benchmark::kMillisecond);
BENCHMARK(highlight_rust_viewport)->Unit(benchmark::kMicrosecond);
