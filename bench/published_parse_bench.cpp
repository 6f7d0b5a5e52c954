// Parses one sample file with one language: built twice, once with a published grammar's own
// parser.c and once with the parser Orv's generator writes from the same grammar.js.

#include <fstream>
#include <sstream>
#include <string>

#include <benchmark/benchmark.h>
#include <tree_sitter/api.h>

extern "C" const TSLanguage* ORV_BENCH_LANGUAGE(void);

namespace {

void BM_ParseSample(benchmark::State& state)
{
    std::ifstream in(ORV_BENCH_SAMPLE, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string text = buffer.str();
    TSParser* parser = ts_parser_new();
    ts_parser_set_language(parser, ORV_BENCH_LANGUAGE());
    for (auto _ : state) {
        TSTree* tree = ts_parser_parse_string(parser, nullptr, text.data(), static_cast<uint32_t>(text.size()));
        benchmark::DoNotOptimize(tree);
        ts_tree_delete(tree);
    }
    ts_parser_delete(parser);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseSample)->Unit(benchmark::kMillisecond);

}  // namespace
