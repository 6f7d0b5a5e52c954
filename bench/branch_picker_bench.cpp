// Opening the branch and worktree picker in a repository of 5,000 branches: from the action to
// the window's next frame with the picker drawn. The listing runs on the main thread, so its git
// process is part of the figure.
#include <benchmark/benchmark.h>

#include <string>

#include "base/log.h"
#include "support/git_fixture.h"
#include "workspace/git_host.h"
#include "workspace/picker/picker.h"

namespace ws = orv::workspace;
using orv::test::Repo;

namespace {

constexpr int branch_count = 5'000;

void BM_OpenBranchPicker(benchmark::State& state)
{
    orv::log::target("orv::workspace").set_level(spdlog::level::off);
    orv::test::GitConfigScope config;
    const Repo repo = Repo::init();
    repo.commit_file("a.txt", "one\n");
    const auto head = repo.head();
    std::string refs;
    for (int i = 0; i < branch_count; ++i)
        refs += "create refs/heads/topic/branch-" + std::to_string(i) + " " + head + "\n";
    const auto made = orv::test::run_process({orv::test::real_program("git").string(), "update-ref", "--stdin"},
                                             repo.root(), {}, refs);
    if (made.exit_code != 0) {
        state.SkipWithError("could not make the branches");
        return;
    }
    ws::test::GitWindow window(repo.root(), {repo.root(), false, true});
    std::size_t rows = 0;
    for (auto _ : state) {
        window.with([&](ws::Workspace& w, ws::WorkspaceCx& cx) { w.toggle_branch_picker_action(*window.window, cx); });
        state.PauseTiming();
        const auto* modal = dynamic_cast<const ws::EntityModal<ws::picker::Picker>*>(window.state().modal().get());
        rows = modal ? modal->view().read(window.app).items().size() : 0;
        window.with([&](ws::Workspace& w, ws::WorkspaceCx& cx) { w.dismiss_modal(*window.window, cx); });
        state.ResumeTiming();
    }
    if (rows != static_cast<std::size_t>(branch_count) + 3)
        state.SkipWithError("the picker did not list every branch");
}

} // namespace

BENCHMARK(BM_OpenBranchPicker)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

BENCHMARK_MAIN();
