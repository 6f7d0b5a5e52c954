// Filtering a long list of real paths per keystroke, against `fzf --filter` over the same list in
// the same run: once over rows already in memory (what the picker does per keystroke), once
// including reading the listing and making the rows (what the peer's process does). The list is a
// listing of the machine's own folders (ORV_BENCH_ROOT, default /), repeated when it is shorter
// than 500,000 lines (ORV_BENCH_ITEMS).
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
    return parsed > 0 ? static_cast<std::size_t>(parsed) : 500'000;
}
const char* const queries[] = {"a", "us", "lib", "util", "share", "python", "include", "localbin"};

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
        paths.push_back(path.string());
    }
    for (std::size_t i = 0; !paths.empty() && paths.size() < item_count(); ++i)
        paths.push_back(paths[i]);
    return paths;
}

struct Fixture {
    std::shared_ptr<const std::vector<picker::PickerItem>> items;
    std::string listing = (fs::temp_directory_path() / "orv-fuzzy-bench.txt").string();

    Fixture()
    {
        const char* root = std::getenv("ORV_BENCH_ROOT");
        const auto paths = list_paths(root != nullptr ? root : "/");
        auto list = std::make_shared<std::vector<picker::PickerItem>>();
        std::ofstream out(listing);
        for (const auto& path : paths) {
            list->push_back(picker::PickerItem{path, {}, {}, {}, {}, {}, false});
            out << path << '\n';
        }
        items = std::move(list);
    }
};

Fixture& fixture()
{
    static Fixture instance;
    return instance;
}

void orv_filter(benchmark::State& state, const char* query)
{
    const auto& items = *fixture().items;
    std::size_t matched = 0;
    for (auto _ : state) {
        const auto matches = picker::filter_items(items, query);
        matched = matches.size();
        benchmark::DoNotOptimize(matches.data());
    }
    state.counters["items"] = static_cast<double>(items.size());
    state.counters["matches"] = static_cast<double>(matched);
}

// Styling the label of every match, as a list that builds all its rows up front would (named
// apart from the orv cases, which are set against the peer).
void all_rows(benchmark::State& state, const char* query)
{
    const auto& items = *fixture().items;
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
    const auto& items = *fixture().items;
    const auto matches = picker::filter_items(items, query);
    for (auto _ : state) {
        const auto rows = picker::highlighted_labels(items, matches, 0, 14);
        benchmark::DoNotOptimize(rows.data());
    }
}

// What `fzf --filter` does too: read the listing, make the rows, filter them.
void orv_load_and_filter(benchmark::State& state, const char* query)
{
    for (auto _ : state) {
        // Read in one piece, as Orv reads files; a character at a time cost more than the filter.
        std::ifstream in(fixture().listing, std::ios::binary | std::ios::ate);
        std::string listing(static_cast<std::size_t>(in.tellg()), '\0');
        in.seekg(0);
        in.read(listing.data(), static_cast<std::streamsize>(listing.size()));
        std::vector<picker::PickerItem> items;
        items.reserve(item_count());
        for (std::size_t at = 0; at < listing.size();) {
            const auto feed = std::min(listing.find('\n', at), listing.size());
            items.push_back(picker::PickerItem{listing.substr(at, feed - at), {}, {}, {}, {}, {}, false});
            at = feed + 1;
        }
        const auto matches = picker::filter_items(items, query);
        benchmark::DoNotOptimize(matches.data());
    }
}

void fzf_filter(benchmark::State& state, const char* query)
{
    for (auto _ : state)
        if (!orv::bench::run_peer({"fzf", "--filter", query}, fixture().listing))
            state.SkipWithError("fzf failed");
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
        orv::bench::register_timed("fuzzy/orv/" + name, orv_filter, query);
        orv::bench::register_timed("fuzzy/orv_with_load/" + name, orv_load_and_filter, query);
        orv::bench::register_timed("fuzzy/rows_all/" + name, all_rows, query);
        orv::bench::register_timed("fuzzy/rows_shown/" + name, shown_rows, query);
        if (with_fzf)
            orv::bench::register_timed("fuzzy/fzf/" + name, fzf_filter, query);
    }
    orv::bench::run_with_ratios(argc, argv, "fzf", with_fzf);
    std::remove(fixture().listing.c_str());
    benchmark::Shutdown();
}
