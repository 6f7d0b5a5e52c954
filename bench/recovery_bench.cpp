// Recovery snapshots are written on background threads. The first benchmark measures how long 100
// snapshots of 1 MB take to reach the disk, the second what of that is building the documents
// (the rest is the file system's); the third measures what the main thread pays to hand
// a capture over while those writes hold the write lock, which must stay at queue-push cost.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "recovery.h"

namespace recovery = orv::recovery;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t snapshot_bytes = 1 << 20;
constexpr int snapshot_count = 100;

class ScratchFolder {
public:
    ScratchFolder()
    {
        std::string pattern = (fs::temp_directory_path() / "orv-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            std::abort();
        m_path = pattern;
        ::setenv("ORV_RECOVERY_DIR", (m_path / "recovery").c_str(), 1);
    }
    ~ScratchFolder()
    {
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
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
    text.reserve(bytes + line.size());
    while (text.size() < bytes)
        text += line;
    text.resize(bytes);
    return text;
}

std::vector<recovery::Snapshot> make_snapshots()
{
    const auto text = source_text(snapshot_bytes);
    std::vector<recovery::Snapshot> snapshots;
    for (int i = 0; i < snapshot_count; ++i) {
        const fs::path path = "/project/src/file_" + std::to_string(i) + ".rs";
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
            const auto written = recovery::write_with_trace(snapshot, std::nullopt, recovery::take_ticket(), 0, {});
            if (!written)
                state.SkipWithError(written.error().message.c_str());
        }
    }
    state.SetBytesProcessed(state.iterations() * snapshot_count * static_cast<std::int64_t>(snapshot_bytes));
    state.counters["snapshots"] = snapshot_count;
}
BENCHMARK(BM_Write100SnapshotsOf1MB)->Unit(benchmark::kMillisecond)->UseRealTime();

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

// The hand-over of the main thread: take a ticket and a key, queue a shared capture for the
// background writer. It never touches the write lock.
struct Queue {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::pair<std::shared_ptr<const recovery::Snapshot>, recovery::Ticket>> jobs;
    bool stopping = false;
};

void BM_MainThreadHandOverDuringWrites(benchmark::State& state)
{
    const ScratchFolder folder;
    const auto snapshots = make_snapshots();
    std::vector<std::shared_ptr<const recovery::Snapshot>> shared;
    for (const auto& snapshot : snapshots)
        shared.push_back(std::make_shared<const recovery::Snapshot>(snapshot));
    const bool writing = state.range(0) != 0;

    Queue queue;
    std::atomic<int> written{0};
    std::thread writer([&] {
        for (;;) {
            std::unique_lock lock(queue.mutex);
            queue.ready.wait(lock, [&] { return queue.stopping || !queue.jobs.empty(); });
            if (queue.jobs.empty())
                return;
            auto job = std::move(queue.jobs.front());
            queue.jobs.pop_front();
            lock.unlock();
            if (recovery::write_with_trace(*job.first, std::nullopt, job.second, 0, {}))
                written.fetch_add(1, std::memory_order_relaxed);
        }
    });

    std::chrono::nanoseconds slowest{0};
    std::size_t next = 0;
    for (auto _ : state) {
        const auto started = std::chrono::steady_clock::now();
        const auto& capture = shared[next++ % shared.size()];
        const auto ticket = recovery::take_ticket();
        benchmark::DoNotOptimize(recovery::key_for(capture->path));
        {
            const std::lock_guard lock(queue.mutex);
            // Without writes the job is dropped at once, so only the hand-over itself is measured.
            if (writing && queue.jobs.size() < 4)
                queue.jobs.emplace_back(capture, ticket);
        }
        queue.ready.notify_one();
        slowest = std::max(slowest, std::chrono::steady_clock::now() - started);
    }
    {
        const std::lock_guard lock(queue.mutex);
        queue.stopping = true;
    }
    queue.ready.notify_one();
    writer.join();
    state.counters["slowest_us"] = std::chrono::duration<double, std::micro>(slowest).count();
    state.counters["snapshots_written"] = written.load();
}
BENCHMARK(BM_MainThreadHandOverDuringWrites)->Arg(0)->Arg(1)->Unit(benchmark::kNanosecond);

} // namespace
