/*
 * Lists a repository's branches and switches a worktree to one of them. branches() asks git for
 * tab-separated rows and passes the text to parse_branches(), which runs no git itself and keeps
 * the rows in git's order. Each row carries its full ref beside the short name, and switch_to()
 * reads that ref to choose between git's switch command, run under the worktree's guard, and
 * checkout().
 */
#include "git/branches.h"

#include <fmt/format.h>

#include "git/command.h"
#include "git/repository.h"

namespace orv::git {

namespace {

constexpr std::string_view heads_prefix = "refs/heads/";
constexpr std::string_view remotes_prefix = "refs/remotes/";

// Adjacent separators yield an empty part, so later columns keep their positions: "a\t\tb" gives
// "a", "" and "b". The parts are views into `text`, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const auto end = text.find(separator, start);
        if (end == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

}  // namespace

std::vector<Branch> parse_branches(std::string_view output)
{
    std::vector<Branch> listed;
    for (auto line : split(output, '\n')) {
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        const auto fields = split(line, '\t');
        // The newline that ends the output leaves one last empty line, which splits into a single
        // field and is dropped here.
        if (fields.size() < 2)
            continue;
        Branch branch;
        branch.ref = std::string(fields[0]);
        auto name = fields[0];
        const bool local_ref = name.starts_with(heads_prefix);
        if (local_ref)
            name.remove_prefix(heads_prefix.size());
        else if (name.starts_with(remotes_prefix))
            name.remove_prefix(remotes_prefix.size());
        if (name.empty())
            continue;
        // The remote's default-branch pointer.
        if (!local_ref && name.size() >= 5 && name.ends_with("/HEAD"))
            continue;
        branch.name = std::string(name);
        branch.remote = !local_ref && ((name.size() >= 7 && name.starts_with("origin/")) ||
                                       (name.size() >= 9 && name.starts_with("upstream/")));
        branch.current = fields[1] == "*";
        if (fields.size() > 2 && !fields[2].empty())
            branch.upstream = std::string(fields[2]);
        if (fields.size() >= 4)
            branch.last_commit = fmt::format("{} · {}", fields[3], fields.size() > 4 ? fields[4] : std::string_view());
        listed.push_back(std::move(branch));
    }
    return listed;
}

std::vector<Branch> branches(const std::filesystem::path& dir)
{
    const auto output = run_read(
        dir, {"for-each-ref", "--sort=-committerdate", std::string(branch_format), "refs/heads", "refs/remotes"});
    if (!output)
        return {};
    return parse_branches(*output);
}

Result<void> switch_to(const std::filesystem::path& dir, const Branch& branch)
{
    // The remote flag is set for origin and upstream alone, so the ref is tested too:
    // refs/remotes/fork/main has remote false and still goes to checkout().
    if (branch.remote || !branch.ref.starts_with(heads_prefix))
        return checkout(dir, branch.name);
    // Held until the function returns, so the whole switch runs under it.
    const auto guard = WorktreeOperation::acquire(dir);
    if (!guard)
        return tl::unexpected(guard.error());
    // "switch" takes branches only: a tag of the same name is refused rather than detached at,
    // and no path is ever restored.
    const auto switched = run(dir, {"switch", "--no-guess", "--end-of-options", branch.name});
    if (!switched)
        return tl::unexpected(switched.error());
    return {};
}

}  // namespace orv::git
