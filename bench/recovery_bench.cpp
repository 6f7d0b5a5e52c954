// How long 100 recovery snapshots of 1 MB take to reach the disk, and what of that is building
// the documents (the rest is the file system's).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "recovery.h"

namespace recovery = orv::recovery;
namespace fs = std::filesystem;

namespace {

// 1 << 20 is 1,048,576, so a round of 100 snapshots counts as 104,857,600 bytes. The byte rates
// below use this size of the plain text; escaping makes the written documents longer than that.
constexpr std::size_t snapshot_bytes = 1 << 20;
constexpr int snapshot_count = 100;

// Gives a benchmark its own recovery folder for as long as the object lives. It has to exist
// before the first write, because the constructor is what points ORV_RECOVERY_DIR at the new
// folder.
class ScratchFolder {
public:
    ScratchFolder()
    {
        // mkdtemp replaces the six X's in place, so the pattern must be a writable string, and
        // m_path can only be taken from it after the call.
        std::string pattern = (fs::temp_directory_path() / "orv-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            std::abort();
        m_path = pattern;
        ::setenv("ORV_RECOVERY_DIR", (m_path / "recovery").c_str(), 1);
    }
    ~ScratchFolder()
    {
        // The overload taking an error code reports failure through it instead of throwing, which
        // matters in a destructor.
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    // A copy would delete the same folder a second time, possibly while the other object still
    // uses it.
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

private:
    fs::path m_path;
};

// Source-like text: lines of code with quotes and tabs, so that escaping has work to do.
std::string source_text(std::size_t bytes)
{
    const std::string line = "\tlet value = format!(\"{}\", items[index]); // a \"quoted\" comment\n";
    std::string text;
    // The loop can overshoot by almost one line, so the extra room avoids a reallocation at the
    // end.
    text.reserve(bytes + line.size());
    while (text.size() < bytes)
        text += line;
    // Cuts the overshoot to reach the exact size; the last line may therefore end in the middle.
    text.resize(bytes);
    return text;
}

std::vector<recovery::Snapshot> make_snapshots()
{
    const auto text = source_text(snapshot_bytes);
    std::vector<recovery::Snapshot> snapshots;
    for (int i = 0; i < snapshot_count; ++i) {
        const fs::path path = "/project/src/file_" + std::to_string(i) + ".rs";
        // The same text is given twice, as two separate fields, so a snapshot carries about 2 MB
        // although the rates count 1 MB.
        snapshots.push_back(recovery::Snapshot{recovery::key_for(path), recovery::new_owner(), path,
                                               fs::path("/project"), text, false, text});
    }
    return snapshots;
}

void BM_Write100SnapshotsOf1MB(benchmark::State& state)
{
    const ScratchFolder folder;
    const auto snapshots = make_snapshots();
    for (auto _ : state) {
        for (const auto& snapshot : snapshots) {
            // Each write takes a fresh ticket, also when later rounds write the same snapshots
            // again.
            const auto written = recovery::write_with_trace(snapshot, std::nullopt, recovery::take_ticket(), 0, {});
            if (!written)
                state.SkipWithError(written.error().message.c_str());
        }
    }
    state.SetBytesProcessed(state.iterations() * snapshot_count * static_cast<std::int64_t>(snapshot_bytes));
    state.counters["snapshots"] = snapshot_count;
}
// Real time is reported because waiting for the disk uses hardly any processor time.
BENCHMARK(BM_Write100SnapshotsOf1MB)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same snapshots written as one batch, the way a window flushes them when it closes.
void BM_Write100SnapshotsOf1MBAsOneBatch(benchmark::State& state)
{
    const ScratchFolder folder;
    std::vector<recovery::BatchWrite> writes;
    // The loop keeps the returned vector alive until it ends, and the non-const reference lets
    // each snapshot be moved out instead of copying its texts.
    for (auto& snapshot : make_snapshots())
        writes.push_back(recovery::BatchWrite{std::move(snapshot), std::nullopt, {}, 0, std::nullopt});
    for (auto _ : state) {
        // The batch is built once and reused, so only the tickets are renewed per round. This
        // happens inside the timed part, as in the one-by-one benchmark.
        for (auto& write : writes)
            write.ticket = recovery::take_ticket();
        const auto written = recovery::write_batch(writes);
        if (!written)
            state.SkipWithError(written.error().message.c_str());
    }
    state.SetBytesProcessed(state.iterations() * snapshot_count * static_cast<std::int64_t>(snapshot_bytes));
    state.counters["snapshots"] = snapshot_count;
}
BENCHMARK(BM_Write100SnapshotsOf1MBAsOneBatch)->Unit(benchmark::kMillisecond)->UseRealTime();

// Needs no scratch folder, since the documents are only built and dropped. Subtracting this time
// from that of the one-by-one writes leaves roughly the share of the file system.
void BM_Serialise100SnapshotsOf1MB(benchmark::State& state)
{
    const auto snapshots = make_snapshots();
    for (auto _ : state) {
        for (const auto& snapshot : snapshots)
            benchmark::DoNotOptimize(recovery::serialise(snapshot));
    }
    state.SetBytesProcessed(state.iterations() * snapshot_count * static_cast<std::int64_t>(snapshot_bytes));
}
BENCHMARK(BM_Serialise100SnapshotsOf1MB)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
