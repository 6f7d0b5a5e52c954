// Project search over the files of a large real tree, against ripgrep walking the same folders
// itself at the same thread count, with the same size cap and per-file hit cap, in the same run.
// The tree is ORV_BENCH_TREE (default /usr) restricted to the folders in ORV_BENCH_DIRS (default
// "include share"). Before timing, the hits per file of both are compared; a difference stops
// the run, as the two would not be doing the same work.
//
// The view cases ("view/...") time the project search tab in a window from the end of its pause
// to its results drawn and rasterised, against ripgrep searching the same folders with the same
// pattern, limits and thread count as in the search cases.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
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
#include "workspace/project_search/project_search.h"
#include "workspace/project_search/search.h"

namespace fs = std::filesystem;
namespace search = orv::workspace::project_search;
namespace fw = orv::framework;

namespace {

struct Case {
    const char* name;
    const char* query;
    bool regex;
    bool ignore_case = false;
};
// ripgrep matches line by line, so the regex keeps within a line to do the same work as Orv's
// whole-file matching.
const Case cases[] = {
    {"literal", "GNU General Public License", false},
    {"regex", "struct[ \\t]+\\w+[ \\t]*\\{", true},
    {"literal_any_case", "GNU General Public License", false, true},
};

search::QueryOptions options(const Case& c) { return {.case_sensitive = !c.ignore_case, .regex = c.regex}; }

struct Fixture {
    fs::path root;
    std::vector<std::string> dirs;
    std::vector<std::string> files;  // what ripgrep walks: regular files, no symbolic links

    Fixture()
    {
        const char* tree = std::getenv("ORV_BENCH_TREE");
        const char* names = std::getenv("ORV_BENCH_DIRS");
        root = tree != nullptr ? tree : "/usr";
        std::istringstream list(names != nullptr ? names : "include share");
        for (std::string dir; list >> dir;) {
            dirs.push_back(dir);
            std::error_code error;
            auto it =
                fs::recursive_directory_iterator(root / dir, fs::directory_options::skip_permission_denied, error);
            for (; !error && it != fs::recursive_directory_iterator(); it.increment(error))
                if (it->is_regular_file(error) && !it->is_symlink(error))
                    files.push_back(fs::relative(it->path(), root).string());
        }
        std::sort(files.begin(), files.end());
    }
};

Fixture& fixture()
{
    static Fixture instance;
    return instance;
}

std::vector<std::string> rg_args(const Case& c, std::vector<std::string> extra = {})
{
    std::vector<std::string> args{"rg",
                                  "--no-ignore",
                                  "--hidden",
                                  "--max-filesize",
                                  std::to_string(search::max_file_bytes / (1024 * 1024)) + "M",
                                  "--max-count",
                                  std::to_string(search::max_hits_per_file),
                                  "-j",
                                  std::to_string(search::worker_count())};
    args.insert(args.end(), extra.begin(), extra.end());
    if (c.ignore_case)
        args.push_back("-i");
    args.insert(args.end(), {c.regex ? "-e" : "-F", c.query, "--"});
    args.insert(args.end(), fixture().dirs.begin(), fixture().dirs.end());
    return args;
}

std::string quoted(const std::string& arg)
{
    std::string out = "'";
    for (const char ch : arg)
        out += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    return out + "'";
}

// Hits per file as ripgrep counts them.
std::map<std::string, std::size_t> rg_counts(const Case& c)
{
    std::string command = "cd " + quoted(fixture().root.string());
    for (const auto& arg : rg_args(c, {"--count-matches", "--no-messages"}))
        command.append(arg == "rg" ? " && rg" : std::string(" ").append(quoted(arg)));
    std::map<std::string, std::size_t> counts;
    FILE* out = ::popen(command.c_str(), "r");
    if (out == nullptr)
        return counts;
    char line[8192];
    while (std::fgets(line, sizeof line, out) != nullptr) {
        std::string text(line);
        const auto colon = text.rfind(':');
        if (colon != std::string::npos)
            counts[text.substr(0, colon)] = std::stoul(text.substr(colon + 1));
    }
    ::pclose(out);
    return counts;
}

// Orv keeps the first hits in path order, so the files it lists fully (all but its last one) and
// every file ripgrep lists before that last one must agree, each capped as Orv caps a file.
bool same_hits(const Case& c)
{
    const auto& f = fixture();
    const auto results = search::search(f.root, f.files, c.query, options(c));
    std::map<std::string, std::size_t> orv;
    for (const auto& match : results.matches)
        ++orv[match.relative_path];
    auto rg = rg_counts(c);
    for (auto& [file, count] : rg)
        count = std::min(count, search::max_hits_per_file);
    if (results.truncated && !orv.empty()) {
        const auto last = std::prev(orv.end())->first;
        orv.erase(last);
        rg.erase(rg.lower_bound(last), rg.end());
    }
    if (orv == rg) {
        std::printf("%s: hits per file agree with rg over %zu files\n", c.name, orv.size());
        return true;
    }
    std::size_t shown = 0;
    for (const auto& [file, count] : rg)
        if (const auto it = orv.find(file); (it == orv.end() || it->second != count) && shown++ < 10)
            std::printf("%s: %s: rg %zu, orv %zu\n", c.name, file.c_str(), count, it == orv.end() ? 0 : it->second);
    for (const auto& [file, count] : orv)
        if (!rg.contains(file) && shown++ < 10)
            std::printf("%s: %s: rg 0, orv %zu\n", c.name, file.c_str(), count);
    return false;
}

void orv_search(benchmark::State& state, Case c)
{
    const auto& f = fixture();
    search::Results results;
    for (auto _ : state) {
        results = search::search(f.root, f.files, c.query, options(c));
        benchmark::DoNotOptimize(results.matches.data());
    }
    state.counters["files"] = static_cast<double>(f.files.size());
    state.counters["hits"] = static_cast<double>(results.matches.size());
    state.counters["threads"] = static_cast<double>(search::worker_count());
}

// Runs rg with the arguments in the fixture's folder, counting what it prints.
void time_rg(benchmark::State& state, const std::vector<std::string>& args)
{
    std::size_t bytes = 0;
    for (auto _ : state) {
        const auto out = orv::bench::run_peer(args, {}, fixture().root.string());
        if (!out) {
            state.SkipWithError("rg failed");
            break;
        }
        bytes = *out;
    }
    state.counters["output_bytes"] = static_cast<double>(bytes);
}

void rg_search(benchmark::State& state, Case c)
{
    const auto args = rg_args(c);
    time_rg(state, args);
}

// Shows the search tab filling a window.
struct Host {
    std::optional<fw::Entity<search::ProjectSearch>> view;
    fw::Div render(fw::Window&, fw::Context<Host>&)
    {
        auto shown = fw::div().size_full();
        if (view)
            std::move(shown).child_view(*view);
        return shown;
    }
};

// Each iteration types the query over itself untimed, which schedules a search; the timed part
// ends the pause, runs the search, applies it and draws and rasterises the frame.
void orv_view(benchmark::State& state, Case c)
{
    orv::log::target("orv::workspace").set_level(spdlog::level::off);
    fw::TestApp app;
    app.set_key_platform(fw::KeyPlatform::Linux);
    orv::bench::install_program(app, orv::bench::Highlighting::No);
    auto host = app.new_entity<Host>([](auto&) { return Host{}; });
    fw::WindowOptions options;
    options.size = {1600, 900};
    auto& window = app.open_window(options, [&](fw::Window&, fw::App&) { return fw::AnyView(host); });
    const auto frame = [&] {
        app.run_until_parked();
        orv::bench::draw_frame(app, window);
    };
    const auto files = std::make_shared<const std::vector<std::string>>(fixture().files);
    host.update(app, [&](Host& shown, fw::Context<Host>& cx) {
        shown.view = cx.new_entity<search::ProjectSearch>([&](search::ProjectSearch::Cx& vcx) {
            return search::ProjectSearch::create(fixture().root, files, window, vcx);
        });
        cx.notify();
    });
    const auto view = *host.read(app).view;
    view.update(app, [&](search::ProjectSearch& s, search::ProjectSearch::Cx& cx) {
        if (c.regex)
            s.toggle_option(search::Option::Regex, cx);
        if (!c.ignore_case)
            s.toggle_option(search::Option::CaseSensitive, cx);
    });
    frame();
    const auto type_query = [&] {
        view.read(app).query_editor().update(app, [&](orv::editor::Editor& field, auto& cx) {
            const auto size = field.buffer().text().size();
            field.select({orv::text::Selection{std::nullopt, 0, size}}, 0, cx);
            field.insert(c.query, cx);
        });
        frame();
    };
    std::size_t hits = 0;
    for (auto _ : state) {
        state.PauseTiming();
        type_query();
        if (!view.read(app).searching())
            state.SkipWithError("typing scheduled no search");
        state.ResumeTiming();
        app.advance_clock(search::search_pause);
        frame();
        state.PauseTiming();
        hits = view.read(app).results().matches.size();
        if (view.read(app).searching() || hits == 0 || window.needs_draw())
            state.SkipWithError("the frame does not show the results");
        state.ResumeTiming();
    }
    state.counters["hits"] = static_cast<double>(hits);
    state.counters["files"] = static_cast<double>(files->size());
    state.counters["threads"] = static_cast<double>(search::worker_count());
}

}  // namespace

int main(int argc, char** argv)
{
    fixture();
    const bool with_rg = orv::bench::on_path("rg");
    for (const auto& c : cases) {
        if (with_rg && !same_hits(c))
            return 1;
        orv::bench::register_timed(std::string("search/orv/") + c.name, orv_search, c);
        if (with_rg)
            orv::bench::register_timed(std::string("search/rg/") + c.name, rg_search, c);
    }
    for (const auto& c : cases) {
        if (c.ignore_case)
            continue;
        orv::bench::register_timed(std::string("view/orv/") + c.name, orv_view, c);
        if (with_rg)
            orv::bench::register_timed(std::string("view/rg/") + c.name, rg_search, c);
    }
    orv::bench::run_with_ratios(argc, argv, "rg", with_rg);
    benchmark::Shutdown();
}
