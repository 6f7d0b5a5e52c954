// Staging a release of 200 MiB over loopback HTTPS: `Staged::prepare` (download, digest, the
// inspection of every entry, unpacking and both records' checks) beside the same work done by
// `curl -o`, `sha256sum` and `tar -xzf` run in turn, on the same tarball from the same server.
// Aims at 1.3 times the peer's time or less, and at a resident growth of at most 8 MiB during a
// prepare ("rss growth MiB": the highest resident size sampled while it ran, less the size
// before). curl is installed with apt-get when missing, through sudo when not root.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "peer.h"
#include "support/https_server.h"
#include "support/signing_keys.h"
#include "support/temp_dir.h"
#include "support/update_tarball.h"
#include "updater/install/unix/unix.h"

namespace fs = std::filesystem;
namespace release = orv::updater::release;
namespace test = orv::test;
using orv::updater::install::unix::Staged;

namespace {

// Both timed loops work from one fixture, built on first use: an installed 0.12, a server offering
// a tarball of 0.13, and the `Release` and `Source` that describe it. `stage_with_orv` hands these
// to `Staged::prepare` while a second thread samples memory; `stage_with_tools` fetches the same
// URL with the same authority through three processes. Each loop stops the clock to discard its
// result, so only the staging is compared. `main` looks for curl before it registers anything,
// because the peer is registered only when curl can be run.
constexpr std::uint64_t program_size = 200ull * 1024 * 1024;

// Made on the first call and kept for the whole process, so the installed tree, the offered tree
// and the public key written for `Source` all belong to one key.
const test::SigningKey& publisher()
{
    static const test::SigningKey key("Orv releases <releases@orv.test>");
    return key;
}

// The identifier comes from the installer's own code, so both records carry the one it uses; only
// the version differs between the two trees.
test::RecordFields record(std::string version)
{
    test::RecordFields fields;
    fields.identifier = std::string(orv::updater::install::unix::bundle_identifier());
    fields.version = std::move(version);
    return fields;
}

void write_file(const fs::path& path, std::string_view bytes, fs::perms mode)
{
    fs::create_directories(path.parent_path());
    // The stream is a temporary that closes at the end of this statement, so the bytes are on file
    // before the mode is changed.
    std::ofstream(path, std::ios::binary) << bytes;
    fs::permissions(path, mode);
}

// Bytes that do not compress, as a built program nearly does not.
void write_random(const fs::path& path, std::uint64_t size)
{
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    // A fixed seed gives the same program bytes on every run, which keeps runs comparable.
    std::mt19937_64 random(12345);
    // 128 * 1024 words of 8 bytes make a chunk of 1 MiB, so 200 MiB takes 200 writes. A size that
    // is not a multiple of 1 MiB would be rounded up to the next one.
    std::vector<std::uint64_t> chunk(128 * 1024);
    for (std::uint64_t written = 0; written < size; written += chunk.size() * 8) {
        for (auto& word : chunk)
            word = random();
        out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(chunk.size() * 8));
    }
    fs::permissions(path, fs::perms(0755));
}

// Members are built in the order declared, and the later ones need the earlier: the certificates
// are written under `temp`, and the server starts from `tls`. Destruction runs backwards, so the
// server goes before the folder does.
struct Fixture {
    test::TempDir temp;
    test::Certificates tls = test::make_certificates(temp.path() / "tls");
    test::HttpsServer server{tls, std::chrono::seconds(3600)};
    fs::path installed = temp.path() / "app/orv";
    release::Release offered;
    release::Source source;

    Fixture()
    {
        write_file(installed / "src/orv", "#!/bin/sh\necho 0.12\n", fs::perms(0755));
        test::seal(installed, record("0.12"), publisher());

        const auto tree = temp.path() / "tree";
        write_random(tree / "orv/src/orv", program_size);
        write_file(tree / "orv/share/readme.txt", "Orv, an editor.\n", fs::perms(0644));
        test::seal(tree / "orv", record("0.13"), publisher());
        {
            // The inner block ends the life of this local tarball, about 200 MiB, before a
            // benchmark takes its first memory reading.
            const auto bytes = test::tarball(test::entries_of(tree));
            server.serve({{"/orv.tar.gz", {.body = bytes}}});
            // Digest and size are computed from the very bytes given to the server, so the offer
            // matches the download.
            offered = release::Release{server.address() + "/orv.tar.gz", test::sha256_hex(bytes), bytes.size(), "",
                                       release::Version{0, 13}};
        }
        fs::remove_all(tree);
        source.feed = server.address();
        // The server's certificate was made for this run, so its authority has to be named to the
        // client; curl gets the same file through `--cacert`.
        source.authorities = tls.authority;
        source.signing_key = temp.write("keys/publisher.asc", publisher().armoured_public_key());
    }
};

// Both benchmarks call this before their loops, so the slow set-up happens once and outside the
// measured time.
Fixture& fixture()
{
    static Fixture made;
    return made;
}

std::uint64_t resident_bytes()
{
    std::ifstream statm("/proc/self/statm");
    std::uint64_t size = 0;
    std::uint64_t resident = 0;
    // The second field counts resident pages, not bytes: 25,600 pages of 4,096 bytes are 100 MiB.
    // If the file cannot be read, both values stay 0 and so does the result.
    statm >> size >> resident;
    return resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

// The highest resident size seen while it lives, sampled every millisecond.
class ResidentPeak {
public:
    // The thread starts sampling at once, so `m_sampler` must stay the last member: the flag and
    // the peak it uses are then initialised before it runs.
    ResidentPeak() : m_peak(resident_bytes()), m_sampler([this] { sample(); }) {}
    ~ResidentPeak() { stop(); }
    // The flag has to be set before the join, or the join would not return. A second call finds
    // nothing to join and just returns the peak, which lets the destructor follow an explicit
    // stop.
    std::uint64_t stop()
    {
        if (m_sampler.joinable()) {
            m_done = true;
            m_sampler.join();
        }
        return m_peak;
    }

private:
    void sample()
    {
        while (!m_done) {
            // The load and the store are separate steps, yet no update is lost, because after
            // construction this thread is the sole writer.
            m_peak = std::max<std::uint64_t>(m_peak, resident_bytes());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    std::atomic<bool> m_done = false;
    std::atomic<std::uint64_t> m_peak;
    std::thread m_sampler;
};

void stage_with_orv(benchmark::State& state)
{
    auto& f = fixture();
    double growth = 0;
    for (auto _ : state) {
        const auto before = resident_bytes();
        ResidentPeak peak;
        auto staged = Staged::prepare(f.offered, f.installed, f.source);
        // Sampling ends before the result is looked at, so neither the error path nor the clean-up
        // adds to the peak.
        const auto highest = peak.stop();
        if (!staged) {
            state.SkipWithError(staged.error().message.c_str());
            return;
        }
        state.PauseTiming();
        // Keeps the worst growth of all iterations, in MiB.
        growth = std::max(growth, static_cast<double>(highest - before) / (1024 * 1024));
        staged->reset();
        state.ResumeTiming();
    }
    state.counters["rss growth MiB"] = growth;
    // The tarball's compressed size counts as the work done, here and in the peer, so the two byte
    // rates can be compared.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.offered.size));
}

void stage_with_tools(benchmark::State& state)
{
    auto& f = fixture();
    const auto folder = f.installed.parent_path() / ".peer-update";
    const auto download = (folder / "download").string();
    for (auto _ : state) {
        fs::create_directories(folder / "unpacked");
        // The tools run one after another, and the chain ends at the first that fails.
        const bool done = orv::bench::run_peer({"curl", "-sS", "--fail", "--proto", "=https", "--cacert",
                                                f.tls.authority.string(), "-o", download, f.offered.url}) &&
                          orv::bench::run_peer({"sha256sum", download}) &&
                          orv::bench::run_peer({"tar", "-xzf", download, "-C", (folder / "unpacked").string()});
        state.PauseTiming();
        // Removed before `done` is checked, so a failed run leaves no folder behind and the next
        // iteration unpacks into an empty one.
        fs::remove_all(folder);
        state.ResumeTiming();
        if (!done) {
            state.SkipWithError("curl, sha256sum or tar failed");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.offered.size));
}

bool have_curl()
{
    if (orv::bench::on_path("curl"))
        return true;
    const std::string sudo = ::geteuid() == 0 ? "" : "sudo ";
    // The exit status is not used: the second `on_path` lookup decides whether curl can be run.
    std::system(
        (sudo + "apt-get update -qq && " + sudo + "apt-get install -y -qq --no-install-recommends curl >/dev/null")
            .c_str());
    return orv::bench::on_path("curl");
}

}  // namespace

int main(int argc, char** argv)
{
    const bool peer = have_curl();
    orv::bench::register_timed("stage/orv/200MiB", stage_with_orv);
    if (peer)
        orv::bench::register_timed("stage/tools/200MiB", stage_with_tools);
    else
        std::fprintf(stderr, "curl could not be installed; the peer is left out\n");
    orv::bench::run_with_ratios(argc, argv, "tools", peer);
    return 0;
}
