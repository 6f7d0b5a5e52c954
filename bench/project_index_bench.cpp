// The project file index and the file finder against their peers in the same run: listing a
// generated tree of 199,000 files (ORV_BENCH_FILES, within the index's cap) with ignore files at
// two depths, as a process that prints the index against `rg --files` with the same ignore rules,
// each at its own default thread count, and filtering the finder's rows of 100,000 of those paths
// per keystroke against `fzf --filter` over the same list. Before timing, the two listings are
// compared; a difference stops the run. The walk in process ("walk/orv") has no peer. The peers
// are named "peer" in the results: rg for the index, fzf for the finder.
// Also, in a window's file finder over those 100,000 paths, one typed character to the drawn frame
// of the filtered list ("Keystroke").
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "actions.h"
#include "base/log.h"
#include "config.h"
#include "framework/test_app.h"
#include "framework/window.h"
#include "keymap.h"
#include "peer.h"
#include "program_app.h"
#include "settings.h"
#include "support/embedded_assets.h"
#include "ui/icons.h"
#include "workspace/picker/filter.h"
#include "workspace/picker/picker.h"
#include "workspace/project/project.h"
#include "workspace/workspace.h"

namespace fs = std::filesystem;
namespace fw = orv::framework;
namespace ws = orv::workspace;
namespace picker = orv::workspace::picker;
namespace project = orv::workspace::project;

namespace {

std::size_t file_count()
{
    const char* count = std::getenv("ORV_BENCH_FILES");
    const auto parsed = count != nullptr ? std::strtoull(count, nullptr, 10) : 0;
    return parsed > 0 ? static_cast<std::size_t>(parsed) : 199'000;
}
constexpr std::size_t finder_paths = 100'000;
const char* const queries[] = {"s", "src", "mod", "main", "srcmod12"};

// A tree shaped like a source project: 50 packages of 10 modules of folders of files, with a
// .gitignore at the top and one in each package, and files and build folders that they exclude.
struct Tree {
    fs::path root = fs::temp_directory_path() / ("orv-index-bench-" + std::to_string(::getpid()));
    std::string listing = (root.string() + ".txt");
    std::vector<std::string> files;

    Tree()
    {
        fs::create_directories(root);
        std::ofstream(root / ".gitignore") << "*.o\nbuild/\n";
        const auto total = file_count();
        for (std::size_t n = 0; n < total; ++n) {
            const auto folder = root / ("pkg" + std::to_string(n % 50)) / ("src" + std::to_string(n / 50 % 10)) /
                                ("mod" + std::to_string(n / 500 % 50));
            if (n < 500 * 50)
                fs::create_directories(folder);
            touch(folder / ("file" + std::to_string(n) + (n % 3 ? ".rs" : ".md")));
            if (n % 100 == 0)
                touch(folder / ("file" + std::to_string(n) + ".o"));
            if (n % 100 == 1)
                touch(folder / ("file" + std::to_string(n) + ".tmp"));
        }
        for (int package = 0; package < 50; ++package) {
            const auto top = root / ("pkg" + std::to_string(package));
            std::ofstream(top / ".gitignore") << "*.tmp\n";
            fs::create_directories(top / "build" / "out");
            for (int n = 0; n < 20; ++n)
                touch(top / "build" / "out" / ("obj" + std::to_string(n)));
        }
        files = project::build_index(root);
        std::ofstream out(listing);
        for (std::size_t i = 0; i < files.size() && i < finder_paths; ++i)
            out << files[i] << '\n';
    }
    static void touch(const fs::path& path)
    {
        const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0644);
        if (fd >= 0)
            ::close(fd);
    }
    ~Tree()
    {
        std::error_code ignored;
        fs::remove_all(root, ignored);
        fs::remove(listing, ignored);
    }
};

Tree& tree()
{
    static Tree instance;
    return instance;
}

std::vector<std::string> orv_list_args() { return {ORV_BENCH_INDEX_LIST, tree().root.string()}; }
// ripgrep honours .gitignore files outside a repository only when asked, as the index does.
const std::vector<std::string> rg_list_args = {"rg", "--files", "--hidden", "--no-require-git"};

// The index walk in process.
void orv_walk(benchmark::State& state)
{
    std::size_t count = 0;
    for (auto _ : state)
        count = project::build_index(tree().root).size();
    state.counters["files"] = static_cast<double>(count);
}

void list_files(benchmark::State& state, const std::vector<std::string>& args)
{
    for (auto _ : state)
        if (!orv::bench::run_peer(args, {}, tree().root.string()))
            state.SkipWithError("the listing failed");
    state.counters["files"] = static_cast<double>(tree().files.size());
}

// Both list every file of the tree, the same files: the index's cap cuts neither.
bool same_listing()
{
    const auto& files = tree().files;
    if (files.size() > project::index_limit) {
        std::printf("index: the tree passes the index's cap of %zu files; rg would list more\n",
                    project::index_limit + 1);
        return false;
    }
    const auto listed = [](const std::vector<std::string>& args) {
        std::vector<std::string> lines;
        std::istringstream out(orv::bench::run_peer_output(args, {}, tree().root.string()).value_or(""));
        for (std::string line; std::getline(out, line);)
            lines.push_back(line);
        std::ranges::sort(lines);
        return lines;
    };
    const auto orv = listed(orv_list_args());
    const auto rg = listed(rg_list_args);
    if (orv == files && rg == files) {
        std::printf("index: rg and orv list the same %zu files\n", files.size());
        return true;
    }
    std::printf("index: orv lists %zu files, rg %zu, the index %zu\n", orv.size(), rg.size(), files.size());
    return false;
}

// The rows the finder makes when it opens, filtered for one keystroke's query.
void orv_finder(benchmark::State& state, const char* query)
{
    static const auto rows = [] {
        std::vector<picker::PickerItem> made;
        const auto& files = tree().files;
        for (std::size_t i = 0; i < files.size() && i < finder_paths; ++i)
            made.push_back(picker::PickerItem{files[i], {}, {}, std::string(orv::ui::icon_for_path(files[i]))});
        return made;
    }();
    std::size_t matched = 0;
    for (auto _ : state) {
        const auto matches = picker::filter_items(rows, query);
        matched = matches.size();
        benchmark::DoNotOptimize(matches.data());
    }
    state.counters["matches"] = static_cast<double>(matched);
}

void fzf_finder(benchmark::State& state, const char* query)
{
    for (auto _ : state)
        if (!orv::bench::run_peer({"fzf", "--filter", query}, tree().listing))
            state.SkipWithError("fzf failed");
}

// A window over the tree with the finder open on the first 100,000 paths and the query but its
// last character typed; each iteration types that character and draws and rasterises the frame,
// then takes it back untimed.
void orv_finder_keystroke(benchmark::State& state, const char* query)
{
    orv::log::target("orv::workspace").set_level(spdlog::level::off);
    fw::TestApp app;
    app.set_key_platform(fw::KeyPlatform::Linux);
    orv::bench::install_program(app, orv::bench::Highlighting::No);
    std::optional<fw::Entity<ws::Workspace>> workspace;
    fw::WindowOptions options;
    options.size = {1600, 900};
    auto& window = app.open_window(options, [&](fw::Window& w, fw::App& a) {
        workspace =
            a.new_entity<ws::Workspace>([&](ws::WorkspaceCx& cx) { return ws::Workspace::create(tree().root, w, cx); });
        return fw::AnyView(*workspace);
    });
    const auto frame = [&] {
        app.run_until_parked();
        orv::bench::draw_frame(app, window);
    };
    frame();
    const auto& files = tree().files;
    auto listed = std::make_shared<const std::vector<std::string>>(
        files.begin(), files.begin() + static_cast<std::ptrdiff_t>(std::min(files.size(), finder_paths)));
    // Fresh, so that opening the finder does not walk the tree again.
    workspace->update(app, [&](ws::Workspace& w, ws::WorkspaceCx& cx) {
        w.set_project_index({listed, cx.app().dispatcher().now()});
        w.toggle_file_finder(window, cx);
    });
    frame();
    const auto* modal = dynamic_cast<const ws::EntityModal<picker::Picker>*>(workspace->read(app).modal().get());
    if (modal == nullptr) {
        state.SkipWithError("the finder did not open");
        return;
    }
    const auto finder = modal->view();
    const auto key = [&](std::string name, bool typed) {
        fw::Keystroke stroke;
        stroke.key = name;
        if (typed)
            stroke.key_char = name;
        window.dispatch_input(fw::KeyDownEvent{stroke, false});
    };
    const std::string full(query);
    for (std::size_t i = 0; i + 1 < full.size(); ++i)
        key(std::string(1, full[i]), true);
    frame();
    const auto expected = picker::filter_items(finder.read(app).items(), full);
    for (auto _ : state) {
        key(full.substr(full.size() - 1), true);
        frame();
        state.PauseTiming();
        if (finder.read(app).query(app) != full || finder.read(app).matches() != expected || window.needs_draw())
            state.SkipWithError("the frame does not show the filtered list");
        key("backspace", false);
        frame();
        state.ResumeTiming();
    }
    state.counters["matches"] = static_cast<double>(expected.size());
}

}  // namespace

int main(int argc, char** argv)
{
    tree();
    const bool with_rg = orv::bench::on_path("rg");
    const bool with_fzf = orv::bench::on_path("fzf");
    if (with_rg && !same_listing())
        return 1;
    orv::bench::register_timed(
        "walk/orv/tree", [](benchmark::State& s, int) { orv_walk(s); }, 0);
    orv::bench::register_timed(
        "index/orv/tree", [](benchmark::State& s, int) { list_files(s, orv_list_args()); }, 0);
    if (with_rg)
        orv::bench::register_timed(
            "index/peer/tree", [](benchmark::State& s, int) { list_files(s, rg_list_args); }, 0);
    for (const char* query : queries) {
        orv::bench::register_timed(std::string("finder/orv/") + query, orv_finder, query);
        if (with_fzf)
            orv::bench::register_timed(std::string("finder/peer/") + query, fzf_finder, query);
    }
    for (const char* query : {"s", "src", "main"})
        orv::bench::register_timed(std::string("Keystroke/orv/") + query, orv_finder_keystroke, query);
    // Both peers go by one name, so that each group prints its ratio.
    orv::bench::run_with_ratios(argc, argv, "peer", with_rg || with_fzf);
    benchmark::Shutdown();
}
