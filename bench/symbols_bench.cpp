// Symbol paths for every definition of a 10,000-line file, asked as the diff view asks: the
// whole line that holds the place, against one parse of the file.

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <tree_sitter/api.h>

#include "base/offset.h"
#include "syntax/grammar.h"
#include "syntax/highlighter/layer.h"
#include "syntax/symbols/symbols.h"

namespace syntax = orv::syntax;
namespace hl = orv::syntax::highlighter;
using syntax::LanguageId;

namespace {

// Modules of types with inherent and trait impls, each method a few lines deep in blocks.
std::string rust_source(std::size_t lines)
{
    std::string text;
    std::size_t line_count = 0;
    const auto line = [&](const std::string& content) {
        text += content;
        text += '\n';
        ++line_count;
    };
    // Whole modules are written, so the text runs past the requested length rather than stopping
    // inside a module. A module takes 52 lines (3 to open, 6 methods of 7, 7 for the trait impl
    // and the closing braces), so a request for 10,000 stops after 193 modules with 10,036 lines.
    for (std::size_t module = 0; line_count < lines; ++module) {
        const std::string m = std::to_string(module);
        line("pub mod shapes_" + m + " {");
        line("    pub struct Point" + m + " { x: i64, y: i64 }");
        line("    impl Point" + m + " {");
        for (int method = 0; method < 6; ++method) {
            line("        pub fn method_" + std::to_string(method) + "(&self, scale: i64) -> i64 {");
            line("            let mut total = self.x * scale;");
            line("            for step in 0..scale {");
            line("                if step % 2 == 0 { total += self.y; } else { total -= step; }");
            line("            }");
            line("            total");
            line("        }");
        }
        line("    }");
        line("    impl std::fmt::Display for Point" + m + " {");
        line("        fn fmt(&self, f: &mut std::fmt::Formatter) -> std::fmt::Result {");
        line("            write!(f, \"({}, {})\", self.x, self.y)");
        line("        }");
        line("    }");
        line("}");
    }
    return text;
}

// The line of every labelled node, in document order.
void definition_lines(TSNode node, const std::string& source, std::vector<orv::ByteRange>& lines)
{
    if (syntax::symbols::definition_label(node, source, LanguageId::Rust)) {
        const std::size_t at = ts_node_start_byte(node);
        // On the first line rfind finds no newline, hence the separate 0; elsewhere the 1 steps
        // over the newline that ends the line before. The range stops short of its own newline,
        // which is there to be found because rust_source ends every line with one. Two labelled
        // nodes that begin on one line push the same range twice.
        const std::size_t start = source.rfind('\n', at) == std::string::npos ? 0 : source.rfind('\n', at) + 1;
        lines.push_back({start, source.find('\n', at)});
    }
    // Labelled nodes are descended into as well, which is how methods inside a module and an impl
    // are reached.
    for (std::uint32_t i = 0; i < ts_node_child_count(node); ++i)
        definition_lines(ts_node_child(node, i), source, lines);
}

void every_definition_path(benchmark::State& state)
{
    const std::string source = rust_source(10'000);
    const hl::ParserPtr parser{ts_parser_new()};
    ts_parser_set_language(parser.get(), syntax::tree_sitter_language(LanguageId::Rust));
    const hl::TreePtr tree{
        ts_parser_parse_string(parser.get(), nullptr, source.data(), static_cast<std::uint32_t>(source.size()))};
    // A TSNode only points into its tree and carries byte offsets, so the tree and the source must
    // both stay alive and unchanged through the loop.
    const TSNode root = ts_tree_root_node(tree.get());
    std::vector<orv::ByteRange> lines;
    definition_lines(root, source, lines);

    for (auto _ : state) {
        for (const auto& line : lines) {
            auto path = syntax::symbols::symbol_path(root, source, LanguageId::Rust, line.start, line.end);
            benchmark::DoNotOptimize(path);
        }
    }
    state.counters["definitions"] = static_cast<double>(lines.size());
    // The library multiplies this by the iterations and divides by the time: 2,000 definitions at
    // 10 ms a pass would show as 200,000 paths/s.
    state.counters["paths/s"] =
        benchmark::Counter(static_cast<double>(lines.size()), benchmark::Counter::kIsIterationInvariantRate);
    state.SetLabel(std::to_string(std::count(source.begin(), source.end(), '\n')) + " lines");
}

}  // namespace

BENCHMARK(every_definition_path)->Unit(benchmark::kMillisecond);
