#pragma once
// What the code-host client reads, the same for both hosts: the requests of a repository, one
// request with its diff, its inline review comments, and the names of the repository, the
// GitLab project and the web addresses. GitLab's answers come back as GitHub-shaped records.
//
// Every call is blocking: it runs `gh` or `glab` in `dir` on the calling thread, through
// `tool::Tool::run`, whose errors pass on unchanged. Call them off the main thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "forge/forge.h"
#include "review/gh.h"
#include "review/glab_api.h"

namespace orv::review::provider {

// One request ready for review: its record and its diff as unified diff text.
struct Review {
    gh::PrDetail detail;
    std::string diff;
};

// The requests in the state named by `state` ("open", "closed", "merged"; any other word asks
// for all), at most `limit` of them (at most 100 on GitLab), in the host's order.
[[nodiscard]] Result<std::vector<gh::PrSummary>>
list_prs(const forge::Provider& provider, const std::filesystem::path& dir, std::string_view state, unsigned limit);

// The request with its diff. A request that moves while it is read is read again, at most three
// times on GitHub; then it fails with "The pull request keeps changing. Try again in a moment".
[[nodiscard]] Result<Review> pr_review(const forge::Provider& provider, const std::filesystem::path& dir,
                                       std::uint64_t number);

// The request's inline review comments over every page. On GitHub `repo` is owner "/" name and
// fails with "Not a GitHub repository: ..." before anything runs when it is not one; GitLab
// does not read it.
[[nodiscard]] Result<std::vector<gh::ReviewComment>> review_comments(const forge::Provider& provider,
                                                                     const std::filesystem::path& dir,
                                                                     std::string_view repo, std::uint64_t number);

// The repository as the host names it: the provider's own when known, else the client's answer.
[[nodiscard]] Result<std::string> repo_name(const forge::Provider& provider, const std::filesystem::path& dir);

// The repository as the host's API names it: `repo_name` on GitHub, the project's path on GitLab.
[[nodiscard]] Result<std::string> project_path(const forge::Provider& provider, const std::filesystem::path& dir);

// "-R" and the repository as gh takes it (after the host when known), or nothing when the
// provider knows no repository: then gh asks the folder.
[[nodiscard]] std::vector<std::string> github_repo_args(const forge::Provider& provider);

// The GitLab project of the repository: its full path (the linked project, or the client's own
// answer) and the host to ask, without the sub-folder an installation's web paths carry. May run
// `glab` in `dir`.
[[nodiscard]] Result<glab::Project> gitlab_project(const forge::Provider& provider, const std::filesystem::path& dir);

// "http" for a remote URL that begins with "http://" (ASCII case ignored), else "https".
[[nodiscard]] std::string scheme(const forge::Provider& provider);
// Whether the remote URL begins with "http://" or "https://", ASCII case ignored.
[[nodiscard]] bool over_http(const forge::Provider& provider);

// The repository's path as the host's web addresses show it (with the sub-folder of a GitLab
// installation), or none when the provider knows no repository. May run `glab` in `dir`.
[[nodiscard]] std::optional<std::string> web_repo(const forge::Provider& provider, const std::filesystem::path& dir);

// Owner and name joined by one "/", of ASCII letters, digits, "-", "_" and ".", neither "." nor
// "..": the only repository text that may go into a GitHub API path. Fails with
// "Not a GitHub repository: ..." otherwise.
[[nodiscard]] Result<void> check_github_repo(std::string_view repo);

}  // namespace orv::review::provider
