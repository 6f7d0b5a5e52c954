// Filtering a long list of real paths, against `fzf --filter` over the same list in the same run.
// Only like is set against like: the peer's whole process (read the listing, filter, print every
// match best first) against ours doing the same work (bench_fuzzy_filter, the finder's filter over
// the rows the finder builds); the in-memory cases, what the finder does per keystroke, are shown
// apart and have no peer. The list is a listing of the files of the machine's own folders
// (ORV_BENCH_ROOT, default /) relative to that folder, as the finder shows them, repeated when it
// is shorter than the finder's 200,000 files (ORV_BENCH_ITEMS).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "peer.h"
#include "workspace/picker/filter.h"
#include "workspace/picker/highlighted_label.h"

namespace fs = std::filesystem;
namespace picker = orv::workspace::picker;

namespace {

// ORV_BENCH_ITEMS sets another length of the list.
std::size_t item_count()
{
    const char* count = std::getenv("ORV_BENCH_ITEMS");
    const auto parsed = count != nullptr ? std::strtoull(count, nullptr, 10) : 0;
    return parsed > 0 ? static_cast<std::size_t>(parsed) : 200'000;
}
const char* const queries[] = {"a",      "us",      "lib",      "util",    "share",
                               "python", "include", "localbin", "stdio.h", "sslcontext"};

std::vector<std::string> list_paths(const fs::path& root)
{
    std::vector<std::string> paths;
    std::error_code error;
    auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, error);
    for (; !error && it != fs::recursive_directory_iterator() && paths.size() < item_count(); it.increment(error)) {
        const auto& path = it->path();
        if (path == "/proc" || path == "/sys" || path == "/dev") {
            it.disable_recursion_pending();
            continue;
        }
        std::error_code ignored;
        if (it->is_regular_file(ignored))
            paths.push_back(path.lexically_relative(root).string());
    }
    for (std::size_t i = 0; !paths.empty() && paths.size() < item_count(); ++i)
        paths.push_back(paths[i]);
    return paths;
}

struct Fixture {
    std::vector<std::string> labels;
    std::vector<picker::PickerItem> items;
    std::string listing = (fs::temp_directory_path() / "orv-fuzzy-bench.txt").string();

    Fixture()
    {
        const char* root = std::getenv("ORV_BENCH_ROOT");
        labels = list_paths(root != nullptr ? root : "/");
        std::ofstream out(listing);
        for (const auto& label : labels) {
            items.push_back(picker::PickerItem{label, {}, {}, {}, {}, {}, false});
            out << label << '\n';
        }
    }
};

Fixture& fixture()
{
    static Fixture instance;
    return instance;
}

// The finder's filter per keystroke: over the index's paths, each row a label alone.
void in_memory(benchmark::State& state, const char* query)
{
    const auto& labels = fixture().labels;
    std::size_t matched = 0;
    for (auto _ : state) {
        const auto matches = picker::filter_labels(labels, query);
        matched = matches.size();
        benchmark::DoNotOptimize(matches.data());
    }
    state.counters["items"] = static_cast<double>(labels.size());
    state.counters["matches"] = static_cast<double>(matched);
}

// The other pickers' filter, over rows made in full.
void in_memory_items(benchmark::State& state, const char* query)
{
    const auto& items = fixture().items;
    for (auto _ : state) {
        const auto matches = picker::filter_items(items, query);
        benchmark::DoNotOptimize(matches.data());
    }
}

// Styling the label of every match, as a list that builds all its rows up front would.
void all_rows(benchmark::State& state, const char* query)
{
    const auto& items = fixture().items;
    const auto matches = picker::filter_items(items, query);
    for (auto _ : state) {
        std::vector<picker::StyledLabel> rows;
        rows.reserve(matches.size());
        for (const auto& match : matches)
            rows.push_back(picker::highlighted_label(items[match.item_index].label, match.positions));
        benchmark::DoNotOptimize(rows.data());
    }
    state.counters["rows"] = static_cast<double>(matches.size());
}

// Styling only a screenful of rows, as the picker's list does.
void shown_rows(benchmark::State& state, const char* query)
{
    const auto& items = fixture().items;
    const auto matches = picker::filter_items(items, query);
    for (auto _ : state) {
        const auto rows = picker::highlighted_labels(items, matches, 0, 14);
        benchmark::DoNotOptimize(rows.data());
    }
}

// Each side as a whole process over the listing on its standard input, every match printed.
void process(benchmark::State& state, std::vector<std::string> command)
{
    std::size_t printed = 0;
    for (auto _ : state) {
        const auto bytes = orv::bench::run_peer(command, fixture().listing);
        if (!bytes) {
            state.SkipWithError((command.front() + " failed").c_str());
            return;
        }
        printed = *bytes;
    }
    state.counters["printed_bytes"] = static_cast<double>(printed);
}

}  // namespace

int main(int argc, char** argv)
{
    fixture();
    const bool with_fzf = orv::bench::on_path("fzf");
    if (!with_fzf)
        std::fprintf(stderr, "fzf is not on PATH: the comparison with it is skipped\n");
    for (const char* query : queries) {
        const std::string name = std::to_string(std::string(query).size()) + "-" + query;
        orv::bench::register_timed("fuzzy/orv/" + name, process, std::vector<std::string>{ORV_FILTER_PROGRAM, query});
        if (with_fzf)
            orv::bench::register_timed("fuzzy/fzf/" + name, process,
                                       std::vector<std::string>{"fzf", "--filter", query});
        orv::bench::register_timed("fuzzy/in_memory/" + name, in_memory, query);
        orv::bench::register_timed("fuzzy/in_memory_items/" + name, in_memory_items, query);
        orv::bench::register_timed("fuzzy/rows_all/" + name, all_rows, query);
        orv::bench::register_timed("fuzzy/rows_shown/" + name, shown_rows, query);
    }
    orv::bench::run_with_ratios(argc, argv, "fzf", with_fzf);
    std::remove(fixture().listing.c_str());
    benchmark::Shutdown();
}
