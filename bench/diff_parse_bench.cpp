// Parsing speed of the unified diff model on `git log -p` of a generated repository whose
// history changes about 50,000 lines: additions, in-place edits (which get word changes),
// deletions and context; on the diff of a minified file of one 195 KB line, edited in one word or
// rebuilt; and on line pairs made to cost the word diff most: unrelated lines of single marks, and
// long lines with many scattered edits. The goal is at least 200 MB/s for each.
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
        const auto kept = file < file_count / 2
                              ? file_text(file, 0, 500, 10, 0) + file_text(file, 1000, lines_per_file, 10, 0)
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
        case 0:
            text += fmt::format("function f{}(a,b){{return a*{}+b}}", a, b);
            break;
        case 1:
            text += fmt::format("var v{}=f{}({},\"s{}\");", a, b, a, b);
            break;
        case 2:
            text += fmt::format("if(v{}>{})v{}++;", a, b, b);
            break;
        default:
            text += fmt::format("this.k{}=new C{}(v{});", a, b, a);
            break;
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

// One hunk that pairs each old line with its new line.
std::string paired_lines_diff(const std::vector<std::pair<std::string, std::string>>& pairs)
{
    std::string text = fmt::format("diff --git a/f b/f\n--- a/f\n+++ b/f\n@@ -1,{0} +1,{0} @@\n", pairs.size());
    for (const auto& pair : pairs)
        text += "-" + pair.first + "\n";
    for (const auto& pair : pairs)
        text += "+" + pair.second + "\n";
    return text;
}

constexpr std::size_t paired_diff_size = 1 << 20;

// Lines of marks drawn at random, each a token of its own: the two lines of a pair have little in
// common, and the word diff searches as far as it may.
std::string unrelated_marks_diff(std::size_t length)
{
    constexpr std::string_view marks = "!#$%&()*+,-./:;<=>?@[]^{|}~";
    std::mt19937 random(7);
    const auto line = [&] {
        std::string text;
        for (std::size_t i = 0; i < length; ++i)
            text += marks[random() % marks.size()];
        return text;
    };
    std::vector<std::pair<std::string, std::string>> pairs;
    for (std::size_t bytes = 0; bytes < paired_diff_size; bytes += 2 * length + 2)
        pairs.emplace_back(line(), line());
    return paired_lines_diff(pairs);
}

void BM_ParseUnrelatedMarks(benchmark::State& state)
{
    const auto text = unrelated_marks_diff(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(diff::parse_unified(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.SetLabel(fmt::format("lines of {} bytes", state.range(0)));
}
BENCHMARK(BM_ParseUnrelatedMarks)->Arg(16)->Arg(32)->Arg(128)->Arg(512)->Arg(2048)->Unit(benchmark::kMicrosecond);

// Lines of 2,000 bytes, each pair differing in `edits` words or numbers spread evenly: a paragraph,
// or a data row "0,0,0,…" whose repeats give the word diff long runs on many diagonals.
std::string scattered_edits_diff(bool repetitive, std::size_t edits)
{
    constexpr std::size_t length = 2000;
    constexpr std::string_view words[] = {"the",  "review",    "shows",   "each", "changed", "word", "of", "a",
                                          "long", "paragraph", "written", "on",   "one",     "line", "in", "Markdown"};
    std::mt19937 random(11);
    std::vector<std::pair<std::string, std::string>> pairs;
    for (std::size_t bytes = 0; bytes < paired_diff_size; bytes += 2 * length + 2) {
        std::vector<std::string> tokens;
        std::size_t size = 0;
        while (size < length) {
            tokens.emplace_back(repetitive ? std::string_view("0") : words[random() % std::size(words)]);
            tokens.emplace_back(repetitive ? "," : " ");
            size += tokens[tokens.size() - 2].size() + 1;
        }
        auto edited = tokens;
        for (std::size_t i = 0; i < edits; ++i)
            edited[(2 * i + 1) * (tokens.size() / 2 / edits) & ~std::size_t{1}] = repetitive ? "1" : "edited";
        const auto join = [](const std::vector<std::string>& parts) {
            std::string text;
            for (const auto& part : parts)
                text += part;
            return text;
        };
        pairs.emplace_back(join(tokens), join(edited));
    }
    return paired_lines_diff(pairs);
}

void BM_ParseScatteredEdits(benchmark::State& state)
{
    const bool repetitive = state.range(0) != 0;
    const auto edits = static_cast<std::size_t>(state.range(1));
    const auto text = scattered_edits_diff(repetitive, edits);
    std::size_t marked = 0;
    for (auto _ : state) {
        auto files = diff::parse_unified(text);
        marked = files.at(0).hunks.at(0).lines.at(0).changes.size();
        benchmark::DoNotOptimize(files);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["ranges_per_line"] = static_cast<double>(marked);
    state.SetLabel(fmt::format("{}, {} replaced", repetitive ? "data row" : "paragraph", edits));
}
BENCHMARK(BM_ParseScatteredEdits)->ArgsProduct({{0, 1}, {1, 8, 12, 32}})->Unit(benchmark::kMicrosecond);

void BM_GutterHunksOfLog(benchmark::State& state)
{
    const auto& text = log_text();
    for (auto _ : state)
        benchmark::DoNotOptimize(diff::gutter_hunks(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_GutterHunksOfLog)->Unit(benchmark::kMillisecond);

}  // namespace
