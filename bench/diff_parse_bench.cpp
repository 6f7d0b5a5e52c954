// Parsing speed of the unified diff model on `git log -p` of a generated repository whose
// history changes about 50,000 lines: additions, in-place edits (which get word changes),
// deletions and context. The goal is at least 200 MB/s.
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

void BM_GutterHunksOfLog(benchmark::State& state)
{
    const auto& text = log_text();
    for (auto _ : state)
        benchmark::DoNotOptimize(diff::gutter_hunks(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_GutterHunksOfLog)->Unit(benchmark::kMillisecond);

} // namespace
