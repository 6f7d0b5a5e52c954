// Parsing speed of the unified diff model on `git log -p` of a generated repository whose
// history changes about 50,000 lines: additions, in-place edits (which get word changes),
// deletions and context; and on the diff of a minified file of one 195 KB line, edited in one
// word or rebuilt. The goal is at least 200 MB/s for each.
#include <random>

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include "git/diff.h"
#include "support/git_fixture.h"

namespace diff = orv::git::diff;

namespace {

constexpr int file_count = 10;
constexpr int lines_per_file = 2500;

std::string code_line(int file, int line, std::string_view operand)
{
    return fmt::format("    let value_{}_{} = compute(alpha_{}, {} + {}); // step {}\n", file, line, line % 97, operand,
                       line * 7, line);
}

std::string file_text(int file, int first, int last, int edit_every, int extra)
{
    std::string text;
    for (int line = first; line < last; ++line)
        text += code_line(file, line, edit_every > 0 && line % edit_every == 0 ? "gamma" : "beta");
    for (int line = 0; line < extra; ++line)
        text += fmt::format("    append_{}({});\n", line, file);
    return text;
}

// The history: the files appear, every tenth line is edited, a block of half the files is
// deleted, and every file grows at its end.
std::string generated_log()
{
    const orv::test::GitConfigScope config;
    const auto repo = orv::test::Repo::init();
    const auto name = [](int file) { return fmt::format("src/module_{}.rs", file); };
    for (int file = 0; file < file_count; ++file)
        repo.write(name(file), file_text(file, 0, lines_per_file, 0, 0));
    repo.commit("add the modules");
    for (int file = 0; file < file_count; ++file)
        repo.write(name(file), file_text(file, 0, lines_per_file, 10, 0));
    repo.commit("edit every tenth line");
    for (int file = 0; file < file_count / 2; ++file)
        repo.write(name(file), file_text(file, 0, 500, 10, 0) + file_text(file, 1000, lines_per_file, 10, 0));
    repo.commit("delete a block");
    for (int file = 0; file < file_count; ++file) {
        const auto kept = file < file_count / 2 ? file_text(file, 0, 500, 10, 0) + file_text(file, 1000, lines_per_file, 10, 0)
                                                : file_text(file, 0, lines_per_file, 10, 0);
        repo.write(name(file), kept + file_text(file, 0, 0, 0, 300));
    }
    repo.commit("grow");
    return repo.git({"log", "-p", "--no-color"});
}

const std::string& log_text()
{
    static const std::string text = generated_log();
    return text;
}

std::size_t body_lines(const std::vector<diff::FileDiff>& files)
{
    std::size_t lines = 0;
    for (const auto& file : files)
        for (const auto& hunk : file.hunks)
            lines += hunk.lines.size();
    return lines;
}

void BM_ParseUnifiedLog(benchmark::State& state)
{
    const auto& text = log_text();
    std::size_t lines = 0;
    for (auto _ : state) {
        auto files = diff::parse_unified(text);
        lines = body_lines(files);
        benchmark::DoNotOptimize(files);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["diff_lines"] = static_cast<double>(lines);
    state.counters["input_MiB"] = static_cast<double>(text.size()) / (1024.0 * 1024.0);
}
BENCHMARK(BM_ParseUnifiedLog)->Unit(benchmark::kMillisecond);

// A minified script on one line, made of pseudo-random statements; a rebuild (another seed)
// shares its words and marks but in other places.
std::string minified_line(std::uint32_t seed)
{
    std::mt19937 random(seed);
    std::string text;
    while (text.size() < 195'000) {
        const auto a = random() % 500;
        const auto b = random() % 100;
        switch (random() % 4) {
        case 0: text += fmt::format("function f{}(a,b){{return a*{}+b}}", a, b); break;
        case 1: text += fmt::format("var v{}=f{}({},\"s{}\");", a, b, a, b); break;
        case 2: text += fmt::format("if(v{}>{})v{}++;", a, b, b); break;
        default: text += fmt::format("this.k{}=new C{}(v{});", a, b, a); break;
        }
    }
    return text + "\n";
}

// The diff of the one-line file: one word edited, or the whole line rebuilt.
std::string minified_diff(bool rebuilt)
{
    const orv::test::GitConfigScope config;
    const auto repo = orv::test::Repo::init();
    const auto original = minified_line(1);
    repo.commit_file("dist/app.min.js", original, "build");
    auto edited = rebuilt ? minified_line(2) : original;
    if (!rebuilt)
        edited[edited.find("function f", edited.size() / 2) + 9] = 'g';
    repo.write("dist/app.min.js", edited);
    return repo.git({"diff", "--no-color"});
}

void BM_ParseMinifiedLine(benchmark::State& state)
{
    static const std::string edited = minified_diff(false);
    static const std::string rebuilt = minified_diff(true);
    const auto& text = state.range(0) == 0 ? edited : rebuilt;
    for (auto _ : state)
        benchmark::DoNotOptimize(diff::parse_unified(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.SetLabel(state.range(0) == 0 ? "one word edited" : "rebuilt");
}
BENCHMARK(BM_ParseMinifiedLine)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_GutterHunksOfLog(benchmark::State& state)
{
    const auto& text = log_text();
    for (auto _ : state)
        benchmark::DoNotOptimize(diff::gutter_hunks(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_GutterHunksOfLog)->Unit(benchmark::kMillisecond);

} // namespace
