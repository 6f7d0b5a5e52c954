// A merge request of 2,000 files and 200,000 changed lines as GitLab describes it (one file diff
// per file, hunks only), written as a git patch, parsed as the load checks it (line kinds
// only) and its hunk counts checked, against "git apply --numstat" reading the same patch text
// in the same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>
#include <unistd.h>

#include "git/diff.h"
#include "peer.h"
#include "review/glab_patch.h"

namespace glab = orv::review::glab;

namespace {

constexpr std::size_t file_count = 2'000;
constexpr std::size_t hunks_per_file = 10;
constexpr std::size_t changes_per_hunk = 5;  // deleted and as many added: 100 changed lines a file

// One file's diff text: hunks of three context lines, the deleted lines, the added ones and three
// context lines more, spread through the file.
std::string file_text(std::size_t file)
{
    std::string text;
    for (std::size_t hunk = 0; hunk < hunks_per_file; ++hunk) {
        const auto start = 1 + hunk * 40;
        const auto length = 6 + changes_per_hunk;
        text += fmt::format("@@ -{0},{1} +{0},{1} @@ fn section_{2}()\n", start, length, hunk);
        for (std::size_t i = 0; i < 3; ++i)
            text += fmt::format("     let context_{} = compute(file_{}, {});\n", i, file, hunk);
        for (std::size_t i = 0; i < changes_per_hunk; ++i)
            text += fmt::format("-    let value_{} = old_call(\"{}\", {}, {});\n", i, file, hunk, i * 7);
        for (std::size_t i = 0; i < changes_per_hunk; ++i)
            text += fmt::format("+    let value_{} = new_call(\"{}\", {}, {}).unwrap_or_default();\n", i, file, hunk,
                                i * 7);
        for (std::size_t i = 3; i < 6; ++i)
            text += fmt::format("     let context_{} = compute(file_{}, {});\n", i, file, hunk);
    }
    return text;
}

const glab::Json::array_t& diffs()
{
    static const glab::Json::array_t made = [] {
        glab::Json::array_t files;
        files.reserve(file_count);
        for (std::size_t file = 0; file < file_count; ++file) {
            const auto path = fmt::format("src/module_{}/file_{}.rs", file % 50, file);
            files.push_back({{"old_path", path},
                             {"new_path", path},
                             {"a_mode", "100644"},
                             {"b_mode", "100644"},
                             {"new_file", false},
                             {"renamed_file", false},
                             {"deleted_file", false},
                             {"diff", file_text(file)}});
        }
        return files;
    }();
    return made;
}

const std::string& patch_text()
{
    static const std::string made = glab::unified_patch(diffs(), {}).value_or(std::string());
    return made;
}

// The patch on disk for the peer, which reads it on its standard input.
const std::string& patch_file()
{
    static const std::string path = [] {
        const auto file = std::filesystem::temp_directory_path() / fmt::format("orv-mr-patch-{}.patch", ::getpid());
        std::ofstream(file, std::ios::binary) << patch_text();
        return file.string();
    }();
    return path;
}

void orv_patch(benchmark::State& state)
{
    for (auto _ : state) {
        const auto patch = glab::unified_patch(diffs(), {});
        if (!patch) {
            state.SkipWithError(patch.error().message.c_str());
            break;
        }
        const auto files = orv::git::diff::parse_unified(*patch, orv::git::diff::LineDetail::KindsOnly);
        if (files.size() != file_count || !orv::git::diff::counts_match(files)) {
            state.SkipWithError("the patch did not read back");
            break;
        }
        benchmark::DoNotOptimize(files);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * patch_text().size()));
}

void git_numstat(benchmark::State& state)
{
    const auto dir = std::filesystem::temp_directory_path().string();
    for (auto _ : state) {
        const auto out = orv::bench::run_peer({"git", "apply", "--numstat"}, patch_file(), dir);
        if (!out || *out == 0) {
            state.SkipWithError("git apply --numstat failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * patch_text().size()));
}

}  // namespace

int main(int argc, char** argv)
{
    std::size_t changed = 0;
    for (const auto& file : orv::git::diff::parse_unified(patch_text()))
        for (const auto& hunk : file.hunks)
            for (const auto& line : hunk.lines)
                changed += line.kind != orv::git::diff::LineKind::Context ? 1 : 0;
    std::fprintf(stderr, "patch: %zu files, %zu changed lines, %zu bytes\n", diffs().size(), changed,
                 patch_text().size());
    const bool git = orv::bench::on_path("git");
    orv::bench::register_timed("patch/orv/2000-files-200000-lines", orv_patch);
    if (git)
        orv::bench::register_timed("patch/git/2000-files-200000-lines", git_numstat);
    orv::bench::run_with_ratios(argc, argv, "git", git);
    std::filesystem::remove(patch_file());
    benchmark::Shutdown();
}
