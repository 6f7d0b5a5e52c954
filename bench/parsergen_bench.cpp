// How long the parser-table generator takes for a grammar of some 300 symbols, and how fast the
// parser it writes reads a sample of that language.

#include <fstream>
#include <sstream>
#include <string>

#include <benchmark/benchmark.h>
#include <tree_sitter/api.h>

#include "render.h"

// Measures the generator and a generated parser separately: the first benchmark turns the
// grammar's JSON into parser source in memory, the second runs the parser linked in through this C
// function. Both read their input files before the timed loop, so disk access is not counted.
extern "C" const TSLanguage* tree_sitter_large(void);

namespace {

std::string read(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void BM_GenerateLargeGrammar(benchmark::State& state)
{
    const std::string json = read(ORV_BENCH_GRAMMAR_JSON);
    for (auto _ : state) {
        auto output = orv::parsergen::generate_from_json(json);
        if (!output) {
            state.SkipWithError(output.error().message.c_str());
            return;
        }
        benchmark::DoNotOptimize(output->parser_c.data());
    }
}
BENCHMARK(BM_GenerateLargeGrammar)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ParseLargeSample(benchmark::State& state)
{
    std::string text;
    const std::string sample = read(ORV_BENCH_SAMPLE);
    // Appends whole copies, so the text may pass 256 KiB: a 100 KiB sample gives 300 KiB.
    while (text.size() < 256 * 1024)
        text += sample;
    TSParser* parser = ts_parser_new();
    ts_parser_set_language(parser, tree_sitter_large());
    for (auto _ : state) {
        // No old tree is passed, so each iteration is a full parse, not an incremental one.
        TSTree* tree = ts_parser_parse_string(parser, nullptr, text.data(), static_cast<uint32_t>(text.size()));
        if (ts_node_has_error(ts_tree_root_node(tree)))
            state.SkipWithError("the sample does not parse cleanly");
        ts_tree_delete(tree);
    }
    ts_parser_delete(parser);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseLargeSample)->Unit(benchmark::kMillisecond);

}  // namespace
