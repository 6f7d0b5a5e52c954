// Finding every match of the find bar's query in a 100 MB text, literal and regular expression,
// against ripgrep counting the same matches in the same text written to a file, in the same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "editor/editor.h"
#include "peer.h"

namespace fs = std::filesystem;

namespace {

struct Case {
    const char* name;
    const char* query;
    bool regex;
};
const Case cases[] = {
    {"literal", "needle_value", false},
    {"regex", "needle_\\w+", true},
};

struct Fixture {
    std::string text;
    fs::path file;

    Fixture()
    {
        const std::string lines[] = {
            "    let total = items.iter().map(|item| item.weight * factor).sum();\n",
            "    // The cache keeps the last answer so that repeated questions stay cheap.\n",
            "    if (count > limit) { return Status::Overflow; }\n",
            "    const auto needle_value = lookup(table, key);\n",
        };
        constexpr std::size_t size = 100 * 1024 * 1024;
        text.reserve(size + 128);
        for (std::size_t i = 0; text.size() < size; ++i)
            text += lines[i % 97 == 0 ? 3 : i % 3];
        file = fs::temp_directory_path() / "orv_find_bench.txt";
        std::ofstream(file, std::ios::binary) << text;
    }
    ~Fixture() { fs::remove(file); }
};

Fixture& fixture()
{
    static Fixture instance;
    return instance;
}

void orv_find(benchmark::State& state, Case c)
{
    const auto& f = fixture();
    orv::editor::MatchList result;
    for (auto _ : state) {
        result = orv::editor::compute_matches(f.text, c.query, {true, false, c.regex}, SIZE_MAX);
        benchmark::DoNotOptimize(result.matches.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.text.size()));
    state.counters["matches"] = static_cast<double>(result.matches.size());
}

void rg_find(benchmark::State& state, Case c)
{
    const auto& f = fixture();
    const std::vector<std::string> args{"rg", "-c", c.regex ? "-e" : "-F", c.query, f.file.string()};
    for (auto _ : state) {
        if (!orv::bench::run_peer(args)) {
            state.SkipWithError("rg failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.text.size()));
}

} // namespace

int main(int argc, char** argv)
{
    fixture();
    const bool with_rg = orv::bench::on_path("rg");
    for (const auto& c : cases) {
        orv::bench::register_timed(std::string("find/orv/") + c.name, orv_find, c);
        if (with_rg)
            orv::bench::register_timed(std::string("find/rg/") + c.name, rg_find, c);
    }
    orv::bench::run_with_ratios(argc, argv, "rg", with_rg);
    benchmark::Shutdown();
}
