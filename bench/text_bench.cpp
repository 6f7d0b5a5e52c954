// The text model's speed goals: loading, one-character edits with their undo record, position
// conversions and the three-way merge.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>

#include "text/buffer.h"
#include "text/merge.h"

namespace text = orv::text;

namespace {

// About 100 MB of code-like UTF-8 lines with some accented and wide characters.
const std::string& big_text()
{
    // The text is built on the first call and then shared, so callers touch it before their timed
    // loop.
    static const std::string text = [] {
        std::string out;
        // The loop passes 100,000,000 by less than one line, so the reserve covers the whole text
        // and the string never reallocates.
        out.reserve(101'000'000);
        // A fixed seed gives the same text in every run, which keeps results comparable.
        std::mt19937 random(1);
        const std::string_view lines[] = {
            "    let value = compute(input, options)?; // résumé\n",
            "fn main() {\n",
            "    println!(\"日本語のテキスト {}\", count);\n",
            "}\n",
            "\n",
            "        if index > limit { return Err(Error::TooLarge); }\n",
        };
        while (out.size() < 100'000'000)
            out += lines[random() % std::size(lines)];
        return out;
    }();
    return text;
}

// The process id keeps two runs at the same time from sharing a file. The name is computed afresh
// on each call, so main can remove the file without calling big_file, which would create it.
std::filesystem::path big_file_path()
{
    return std::filesystem::temp_directory_path() / ("orv-bench-" + std::to_string(::getpid()) + ".txt");
}

const std::filesystem::path& big_file()
{
    static const std::filesystem::path path = [] {
        auto p = big_file_path();
        // The temporary stream is closed at the end of this statement, so the content is flushed
        // before anyone gets the path.
        std::ofstream(p, std::ios::binary) << big_text();
        return p;
    }();
    return path;
}

std::size_t resident_bytes()
{
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0, resident = 0;
    // The second field of statm is the resident size in pages; the first is read only to get past
    // it. If the file cannot be opened, both stay 0 and so does the result.
    statm >> pages >> resident;
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

void BM_LoadFile(benchmark::State& state)
{
    const auto& path = big_file();
    const auto size = std::filesystem::file_size(path);
    for (auto _ : state) {
        // Left alone, the buffer would be destroyed at the end of the loop body, after the timer
        // is running again; hence the assignment below.
        auto buffer = text::Buffer::from_file(path);
        benchmark::DoNotOptimize(buffer);
        state.PauseTiming();
        buffer = orv::fail("done");  // drop the text outside the timed part
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

// Resident memory that a loaded buffer adds, per byte of the file; measured once, first.
void BM_LoadFileResident(benchmark::State& state)
{
    const auto& path = big_file();
    const auto size = std::filesystem::file_size(path);
    double ratio = 0;
    for (auto _ : state) {
        const std::size_t before = resident_bytes();
        const auto buffer = text::Buffer::from_file(path);
        // A growth of 250 MB for a 100 MB file gives 2.5.
        ratio = static_cast<double>(resident_bytes() - before) / static_cast<double>(size);
        benchmark::DoNotOptimize(buffer);
    }
    state.counters["resident_per_file_byte"] = ratio;
}
// Registration order is run order. Memory that an earlier load freed but the allocator kept would
// be reused without raising the resident size, so this comes before BM_LoadFile and runs for a
// single iteration.
BENCHMARK(BM_LoadFileResident)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_LoadFile)->Unit(benchmark::kMillisecond)->Iterations(5);

// Plain ASCII, so that every random offset is a character boundary.
const std::string& ascii_text()
{
    static const std::string text = [] {
        std::string out;
        out.reserve(101'000'000);
        while (out.size() < 100'000'000)
            out += "    let value = compute(input, options)?; // a comment\n";
        return out;
    }();
    return text;
}

void BM_InsertCharWithUndo(benchmark::State& state)
{
    // A freshly loaded buffer: its saved text shares every node, so an edit at a new place
    // copies its path, as after opening a file.
    text::Buffer buffer(ascii_text());
    std::uint64_t seed = 0x9E3779B97F4A7C15ULL;
    std::size_t i = 0;
    for (auto _ : state) {
        // These three steps are a xorshift generator, cheap enough to sit inside the timed loop.
        // Its state must not start at 0, since 0 would only ever produce 0.
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        // The size is read each time because every insert adds a byte. The inserted character is
        // ASCII too, so any offset remains a character boundary.
        const std::size_t at = seed % buffer.text().size();
        benchmark::DoNotOptimize(buffer.edit({{"x", {at, at}}}, {}, text::UndoKind::Other));
        if (++i % 1024 == 0) {  // the editor and the highlighter drain these after each edit
            state.PauseTiming();
            buffer.take_new_edits();
            buffer.take_pending_deltas();
            state.ResumeTiming();
        }
    }
}
BENCHMARK(BM_InsertCharWithUndo)->Unit(benchmark::kMicrosecond);

const text::Buffer& million_lines()
{
    static const text::Buffer buffer = [] {
        std::string out;
        std::mt19937 random(3);
        for (int i = 0; i < 1'000'000; ++i)
            out += std::string(random() % 60, 'a') + "\n";
        return text::Buffer(out);
    }();
    return buffer;
}

void BM_OffsetToPoint(benchmark::State& state)
{
    const auto& buffer = million_lines();
    std::mt19937_64 random(4);
    // The offsets are drawn before the loop to keep the generator out of the time, and the loop
    // then cycles through them.
    std::vector<std::size_t> offsets;
    for (int i = 0; i < 8192; ++i)
        offsets.push_back(random() % buffer.text().size());
    std::size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(buffer.offset_to_point(offsets[i++ % offsets.size()]));
}
BENCHMARK(BM_OffsetToPoint);

void BM_PointToOffset(benchmark::State& state)
{
    const auto& buffer = million_lines();
    std::mt19937_64 random(5);
    std::vector<std::pair<std::size_t, std::size_t>> points;
    // Columns run from 0 to 39 while lines can be shorter, so some points lie past the end of
    // their line.
    for (int i = 0; i < 8192; ++i)
        points.emplace_back(random() % buffer.line_count(), random() % 40);
    std::size_t i = 0;
    for (auto _ : state) {
        const auto& [line, column] = points[i++ % points.size()];
        benchmark::DoNotOptimize(buffer.point_to_offset(line, column));
    }
}
BENCHMARK(BM_PointToOffset);

// A 100,000-line base and two sides with 1,000 scattered line changes each.
struct MergeInput {
    std::string base, ours, theirs;
};

const MergeInput& merge_input()
{
    static const MergeInput input = [] {
        std::mt19937 random(6);
        std::vector<std::string> lines;
        for (int i = 0; i < 100'000; ++i)
            lines.push_back("line " + std::to_string(i) + " of the file " + std::to_string(random() % 1000) + "\n");
        // Both sides start from the same lines but draw from one shared generator, so their
        // changes land in different places. Swapping the two calls below would change both inputs.
        auto side = [&](const std::string& tag) {
            std::vector<std::string> copy = lines;
            for (int change = 0; change < 1000; ++change) {
                const std::size_t at = random() % copy.size();
                // The 1,000 changes split into 334 replacements, 333 insertions and 333 removals,
                // so each side ends with 100,000 lines again. Positions are drawn from the current
                // copy, so a later change may hit a line that an earlier one touched.
                switch (change % 3) {
                case 0:
                    copy[at] = tag + " changed " + std::to_string(change) + "\n";
                    break;
                case 1:
                    copy.insert(copy.begin() + static_cast<std::ptrdiff_t>(at), tag + " added\n");
                    break;
                default:
                    copy.erase(copy.begin() + static_cast<std::ptrdiff_t>(at));
                    break;
                }
            }
            std::string out;
            for (const auto& line : copy)
                out += line;
            return out;
        };
        MergeInput made;
        for (const auto& line : lines)
            made.base += line;
        made.ours = side("ours");
        made.theirs = side("theirs");
        return made;
    }();
    return input;
}

void BM_Merge3(benchmark::State& state)
{
    const auto& input = merge_input();
    for (auto _ : state)
        benchmark::DoNotOptimize(text::merge::merge3(input.base, input.ours, input.theirs));
}
BENCHMARK(BM_Merge3)->Unit(benchmark::kMillisecond);

}  // namespace

// A main of its own is needed to delete the big file once all benchmarks are done.
int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    // With the error code, neither a failed removal nor an absent file, as when a filter left out
    // the load benchmarks, ends the run with an exception.
    std::filesystem::remove(big_file_path(), ignored);
    return 0;
}
