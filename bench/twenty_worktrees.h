#pragma once
// A repository of 20 worktrees without a code host, each linked one a commit ahead of the main
// branch, with files as old as those of a repository in use and indexes that know them, so that
// no status has to look into racily clean files again.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/git_fixture.h"

namespace orv::bench {

inline constexpr std::size_t worktree_count = 20;

inline void age_files(const std::filesystem::path& root)
{
    const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
    for (auto it = std::filesystem::recursive_directory_iterator(root); it != decltype(it)(); ++it) {
        if (it->path().filename() == ".git") {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file())
            std::filesystem::last_write_time(it->path(), old);
    }
}

struct WorktreeRepo {
    test::GitConfigScope config;
    test::Repo repo = test::Repo::init();
    std::vector<test::Repo> linked;

    WorktreeRepo()
    {
        for (int i = 0; i < 30; ++i)
            repo.write("src/file-" + std::to_string(i) + ".txt", "line " + std::to_string(i) + "\n");
        repo.commit("files");
        for (std::size_t i = 1; i < worktree_count; ++i) {
            linked.push_back(repo.add_worktree("topic-" + std::to_string(i)));
            linked.back().commit_file("topic.txt", "topic\n", "topic " + std::to_string(i));
        }
        age_files(repo.root());
        for (const auto& worktree : linked)
            age_files(worktree.root());
        repo.git({"status", "--porcelain"});
        for (const auto& worktree : linked)
            worktree.git({"status", "--porcelain"});
    }
};

}  // namespace orv::bench
