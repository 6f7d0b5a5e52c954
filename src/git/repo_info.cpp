/*
 * Gathers a repository summary by running git reads in sequence and filling one `RepoInfo`. The
 * top level is found first, since every later read runs there, and it is the one read whose
 * failure ends the work; the others leave their field at its default.
 */
#include "git/repo_info.h"

#include <charconv>

#include "base/utf8_text.h"
#include "git/command.h"

namespace orv::git {

namespace {

std::optional<std::string> trimmed_read(const std::filesystem::path& dir, const std::vector<std::string>& args)
{
    auto output = run_read(dir, args);
    if (!output)
        return std::nullopt;
    return std::string(trim_white_space(*output));
}

// The whole piece must be a number: "+3" gives 3, while "3x" stops before its end, "-1" has no
// digit to start with and an overflowing value reports an error, so all three are refused.
std::optional<std::uint64_t> parse_count(std::string_view piece)
{
    if (piece.starts_with('+'))
        piece.remove_prefix(1);
    if (piece.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    if (error != std::errc{} || end != piece.data() + piece.size())
        return std::nullopt;
    return value;
}

}  // namespace

// The left side of the range is the upstream, so "2\t5" means 2 behind and 5 ahead.
UpstreamCounts parse_upstream_counts(std::string_view output)
{
    const auto pieces = split_white_space(output);
    if (pieces.size() < 2)
        return {};
    const auto behind = parse_count(pieces[0]);
    const auto ahead = parse_count(pieces[1]);
    if (!behind || !ahead)
        return {};
    return {*behind, *ahead};
}

std::optional<RepoInfo> read_repo_info(const std::filesystem::path& project_root)
{
    auto root = toplevel(project_root);
    if (!root)
        return std::nullopt;
    RepoInfo info;
    info.root = std::move(*root);
    const auto& dir = info.root;
    info.head = trimmed_read(dir, {"rev-parse", "--short", "HEAD"}).value_or("");
    if (auto branch = trimmed_read(dir, {"symbolic-ref", "--short", "-q", "HEAD"}); branch && !branch->empty())
        info.branch = std::move(*branch);
    info.detached = !info.branch;
    if (const auto counts = run_read(dir, {"rev-list", "--left-right", "--count", "@{upstream}...HEAD"})) {
        const auto parsed = parse_upstream_counts(*counts);
        info.behind = parsed.behind;
        info.ahead = parsed.ahead;
    }
    // `status_known` is set only once the output has parsed, which separates a work tree without
    // changes from one whose status could not be read.
    if (const auto status = run_status(dir); status && *status) {
        if (auto entries = parse_status(**status)) {
            info.changes = std::move(*entries);
            info.status_known = true;
        }
    }
    info.worktrees = worktrees(dir);
    info.origin_url = trimmed_read(dir, {"remote", "get-url", "origin"});
    return info;
}

}  // namespace orv::git
