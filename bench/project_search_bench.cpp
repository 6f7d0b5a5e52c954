// Project search over an explicit list of the files of a large real tree, against ripgrep given
// the same list at the same thread count, in the same run. The tree is ORV_BENCH_TREE (default
// /usr) restricted to the folders in ORV_BENCH_DIRS (default "include share").
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <vector>

#include "peer.h"
#include "workspace/project_search/search.h"

namespace fs = std::filesystem;
namespace search = orv::workspace::project_search;

namespace {

struct Case {
    const char* name;
    const char* query;
    bool regex;
};
const Case cases[] = {
    {"literal", "GNU General Public License", false},
    {"regex", "struct\\s+\\w+\\s*\\{", true},
};

struct Fixture {
    fs::path root;
    std::vector<std::string> files;

    Fixture()
    {
        const char* tree = std::getenv("ORV_BENCH_TREE");
        const char* dirs = std::getenv("ORV_BENCH_DIRS");
        root = tree != nullptr ? tree : "/usr";
        std::istringstream names(dirs != nullptr ? dirs : "include share");
        for (std::string dir; names >> dir;) {
            std::error_code error;
            auto it = fs::recursive_directory_iterator(root / dir, fs::directory_options::skip_permission_denied, error);
            for (; !error && it != fs::recursive_directory_iterator(); it.increment(error))
                if (it->is_regular_file(error) && !it->is_symlink(error))
                    files.push_back(fs::relative(it->path(), root).string());
        }
        std::sort(files.begin(), files.end());
        // The explicit list must fit on ripgrep's command line, whose room grows with the stack limit.
        const rlimit stack{RLIM_INFINITY, RLIM_INFINITY};
        ::setrlimit(RLIMIT_STACK, &stack);
    }
};

Fixture& fixture()
{
    static Fixture instance;
    return instance;
}

void orv_search(benchmark::State& state, Case c)
{
    const auto& f = fixture();
    search::Results results;
    for (auto _ : state) {
        results = search::search(f.root, f.files, c.query, {.case_sensitive = true, .regex = c.regex});
        benchmark::DoNotOptimize(results.matches.data());
    }
    state.counters["files"] = static_cast<double>(f.files.size());
    state.counters["hits"] = static_cast<double>(results.matches.size());
    state.counters["threads"] = static_cast<double>(search::worker_count());
}

void rg_search(benchmark::State& state, Case c)
{
    const auto& f = fixture();
    std::vector<std::string> args{"rg", "--no-ignore", "--hidden", "-j", std::to_string(search::worker_count()),
                                  c.regex ? "-e" : "-F", c.query, "--"};
    args.insert(args.end(), f.files.begin(), f.files.end());
    std::size_t bytes = 0;
    for (auto _ : state) {
        const auto out = orv::bench::run_peer(args, {}, f.root.string());
        if (!out) {
            state.SkipWithError("rg failed");
            break;
        }
        bytes = *out;
    }
    state.counters["output_bytes"] = static_cast<double>(bytes);
}

} // namespace

int main(int argc, char** argv)
{
    fixture();
    const bool with_rg = orv::bench::on_path("rg");
    for (const auto& c : cases) {
        orv::bench::register_timed(std::string("search/orv/") + c.name, orv_search, c);
        if (with_rg)
            orv::bench::register_timed(std::string("search/rg/") + c.name, rg_search, c);
    }
    orv::bench::run_with_ratios(argc, argv, "rg", with_rg);
    benchmark::Shutdown();
}
