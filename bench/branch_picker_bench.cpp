// Opening the branch and worktree picker in a repository of 5,000 branches: from the action to
// the window's next frame with the picker drawn. The listing runs on the main thread, so its git
// process is part of the figure. The refs and objects are packed, as "git gc" leaves them in
// any repository that has grown this many branches.
#include <benchmark/benchmark.h>

#include <string>

#include "base/log.h"
#include "git/branches.h"
#include "support/git_fixture.h"
#include "workspace/branch_picker.h"
#include "workspace/git_host.h"
#include "workspace/picker/picker.h"

namespace ws = orv::workspace;
using orv::test::Repo;

namespace {

constexpr int branch_count = 5'000;

struct ManyBranches {
    orv::test::GitConfigScope config;
    Repo repo = Repo::init();
    bool made = false;

    ManyBranches()
    {
        repo.commit_file("a.txt", "one\n");
        const auto head = repo.head();
        std::string refs;
        for (int i = 0; i < branch_count; ++i)
            refs += "create refs/heads/topic/branch-" + std::to_string(i) + " " + head + "\n";
        const auto git = orv::test::real_program("git").string();
        made = orv::test::run_process({git, "update-ref", "--stdin"}, repo.root(), {}, refs).exit_code == 0 &&
               orv::test::run_process({git, "gc", "-q"}, repo.root()).exit_code == 0;
    }
};

ManyBranches& many_branches()
{
    static ManyBranches made;
    return made;
}

// The listing alone, for the share of git's for-each-ref in the figure below.
void BM_BranchListing(benchmark::State& state)
{
    auto& many = many_branches();
    std::size_t listed = 0;
    for (auto _ : state) {
        listed = orv::git::branches(many.repo.root()).size();
        benchmark::DoNotOptimize(listed);
    }
    if (listed != static_cast<std::size_t>(branch_count) + 1)
        state.SkipWithError("the listing missed branches");
}

void BM_OpenBranchPicker(benchmark::State& state)
{
    orv::log::target("orv::workspace").set_level(spdlog::level::off);
    auto& many = many_branches();
    if (!many.made) {
        state.SkipWithError("could not make the branches");
        return;
    }
    ws::test::GitWindow window(many.repo.root(), {many.repo.root(), false, true});
    std::size_t rows = 0;
    for (auto _ : state) {
        window.with([&](ws::Workspace& w, ws::WorkspaceCx& cx) { ws::toggle_branch_picker(w, *window.window, cx); });
        state.PauseTiming();
        const auto* modal = dynamic_cast<const ws::EntityModal<ws::picker::Picker>*>(window.state().modal().get());
        rows = modal ? modal->view().read(window.app).items().size() : 0;
        window.with([&](ws::Workspace& w, ws::WorkspaceCx& cx) { w.dismiss_modal(*window.window, cx); });
        state.ResumeTiming();
    }
    if (rows != static_cast<std::size_t>(branch_count) + 3)
        state.SkipWithError("the picker did not list every branch");
}

}  // namespace

BENCHMARK(BM_BranchListing)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
BENCHMARK(BM_OpenBranchPicker)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

BENCHMARK_MAIN();
