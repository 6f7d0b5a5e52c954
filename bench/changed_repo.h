#pragma once
// A repository of generated Python files whose every line is replaced since HEAD, made once per
// benchmark program: the uncommitted change that the diff benchmarks load.
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "git/repository.h"
#include "support/git_fixture.h"

namespace orv::bench {

// `git diff` of the change, timed beside what reads it, as each diff benchmark's yardstick.
inline void time_git_diff(benchmark::State& state, const std::filesystem::path& root)
{
    for (auto _ : state) {
        auto text = git::unified_diff(root, "HEAD", std::nullopt, 3);
        if (!text) {
            state.SkipWithError(text.error().message.c_str());
            return;
        }
        benchmark::DoNotOptimize(text);
    }
}

inline std::string changed_file_name(int i) { return fmt::format("pkg_{:02}/module_{:04}.py", i / 100, i); }

template <int Files, int LinesPerFile>
const orv::test::Repo& changed_repo()
{
    static const orv::test::GitConfigScope scope;
    static const auto made = [] {
        const auto body = [](int file, std::string_view word) {
            std::string text;
            for (int line = 0; line < LinesPerFile; ++line)
                text += fmt::format("value_{}_{} = {}(\"{}\")\n", file, line, word, line);
            return text;
        };
        auto repo = orv::test::Repo::init();
        for (int i = 0; i < Files; ++i)
            repo.write(changed_file_name(i), body(i, "before"));
        // Past a whole second, so git's racy-timestamp check sees the rewrites as changes.
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        repo.commit("files");
        for (int i = 0; i < Files; ++i)
            repo.write(changed_file_name(i), body(i, "after"));
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        repo.git({"status", "--porcelain"});
        return repo;
    }();
    return made;
}

}  // namespace orv::bench
