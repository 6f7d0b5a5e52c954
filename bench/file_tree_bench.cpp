// The sidebar tree's listing on the UI thread, which must fit in a frame: one folder of 10,000
// entries under a 40-pattern .gitignore, and a refresh of 20 expanded folders of this source tree.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "framework/test_app.h"
#include "support/temp_dir.h"
#include "workspace/file_tree/file_tree.h"
#include "workspace/pane_host.h"

namespace {

namespace fs = std::filesystem;
namespace fw = orv::framework;
using orv::workspace::file_tree::FileTree;

struct Host {
    explicit Host(const fs::path& root)
    {
        orv::workspace::test::install_app(app);
        app.open_test_window({300, 800}, [&](fw::Window& w, fw::App& a) {
            tree = a.new_entity<FileTree>([&](FileTree::Cx& cx) { return FileTree::create(root, w, cx); });
            return fw::AnyView(tree);
        });
    }
    template <class F>
    auto run(F f)
    {
        return tree.update(app, [&](FileTree& state, FileTree::Cx& cx) { return f(state, cx); });
    }
    fw::TestApp app;
    fw::Entity<FileTree> tree;
};

// 10,000 files and folders of a build output's kinds, some of which the patterns exclude.
const orv::test::TempDir& big_folder()
{
    static const auto* dir = [] {
        auto* made = new orv::test::TempDir;
        std::string rules;
        const char* kinds[] = {"o", "d", "log", "tmp", "cache", "map", "bak", "swp"};
        for (int i = 0; i < 40; ++i)
            rules += i % 4 == 0   ? "*." + std::string(kinds[i % 8]) + "\n"
                     : i % 4 == 1 ? "/gen_" + std::to_string(i) + "_*\n"
                     : i % 4 == 2 ? "**/tmp" + std::to_string(i) + "/\n"
                                  : "!keep_" + std::to_string(i) + ".log\n";
        made->write("project/.gitignore", rules);
        const auto folder = made->path() / "project" / "many";
        fs::create_directories(folder);
        for (int i = 0; i < 10'000; ++i) {
            const auto name = "entry_" + std::to_string(i) + "." + kinds[i % 8];
            if (i % 20 == 0)
                fs::create_directory(folder / ("dir_" + std::to_string(i)));
            else
                std::ofstream(folder / name) << "";
        }
        return made;
    }();
    return *dir;
}

// The listing itself: the excludes file is looked up by a refresh before the clock runs.
void BM_ListDirTenThousand(benchmark::State& state)
{
    const auto root = big_folder().path() / "project";
    Host host(root);
    for (auto _ : state) {
        state.PauseTiming();
        host.run([](FileTree& tree, FileTree::Cx& cx) { tree.refresh(cx); });
        state.ResumeTiming();
        auto entries = host.run([&](FileTree& tree, FileTree::Cx&) { return tree.list_dir(root / "many"); });
        benchmark::DoNotOptimize(entries);
    }
}
BENCHMARK(BM_ListDirTenThousand)->Unit(benchmark::kMillisecond);

// What the first expansion after a refresh pays: the excludes lookup (one git run) as well.
void BM_ListDirTenThousandAfterClear(benchmark::State& state)
{
    const auto root = big_folder().path() / "project" / "many";
    Host host(root);
    for (auto _ : state)
        host.run([](FileTree& tree, FileTree::Cx& cx) { tree.refresh(cx); });
}
BENCHMARK(BM_ListDirTenThousandAfterClear)->Unit(benchmark::kMillisecond);

// A refresh of this source tree with 20 folders expanded: every one is listed again.
void BM_RefreshTwentyExpandedFolders(benchmark::State& state)
{
    const fs::path root = ORV_SOURCE_DIR;
    std::vector<fs::path> folders;
    for (const auto* top : {"src", "tests", "bench"}) {
        if (folders.size() < 20)
            folders.push_back(root / top);
        for (const auto& entry : fs::directory_iterator(root / top))
            if (entry.is_directory() && folders.size() < 20)
                folders.push_back(entry.path());
    }
    Host host(root);
    for (const auto& folder : folders)
        host.run([&](FileTree& tree, FileTree::Cx& cx) { tree.reveal(folder / "x", cx); });
    const auto rows = host.run([](FileTree& tree, FileTree::Cx&) { return tree.rows().size(); });
    state.counters["folders"] = static_cast<double>(folders.size());
    state.counters["rows"] = static_cast<double>(rows);
    for (auto _ : state)
        host.run([](FileTree& tree, FileTree::Cx& cx) { tree.refresh(cx); });
}
BENCHMARK(BM_RefreshTwentyExpandedFolders)->Unit(benchmark::kMillisecond);

}  // namespace
