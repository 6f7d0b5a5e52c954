#pragma once
// The repository state of a window: the summary of its last applied refresh, the counters that
// keep older answers and older gutter jobs from being applied, and the pure steps of a refresh
// (the query, the status bar's summary, the file tree's status map). The window's GitSide holds
// the state; the refresh itself and its application are Workspace operations, defined in
// repository_state.cpp.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <unordered_map>

#include "forge/forge.h"
#include "framework/app.h"
#include "git/repo_info.h"
#include "workspace/integrations.h"
#include "workspace/sidebar_tree.h"
#include "workspace/status_bar/status_bar.h"

namespace orv::workspace {

struct RepositoryState {
    std::optional<git::RepoInfo> repo;     // absent until a refresh finds a repository
    std::uint64_t git_generation = 0;      // of the newest refresh started
    std::optional<forge::Kind> code_host;  // the kind of the last refresh that found one
    // Editor -> the newest delayed gutter refresh scheduled for it; missing reads as 0.
    std::unordered_map<framework::EntityId, std::uint64_t> gutter_generations;
    // The trusted state last pushed to the views: none before the first push.
    std::optional<bool> synced_trust;
    // Moves at the first push and at every flip of the pushed state.
    std::uint64_t trust_generation = 0;
};

// What one refresh found: no repository, or its summary, and the code-host kind it computed.
struct RefreshAnswer {
    std::optional<git::RepoInfo> repo;
    std::optional<forge::Kind> kind;
};

// The query of a refresh, on a background thread over copies. The code-host client is resolved
// (which may run ssh and glab under the repository's configuration) only when `trust` covers
// the repository; otherwise the kind comes from the origin URL alone.
RefreshAnswer query_repository(const std::optional<std::filesystem::path>& project_root, const forge::Clis& clis,
                               const GitTrustScope& trust);

// The status bar's part of a summary; the state of no repository without one.
status_bar::GitSummary git_summary(const std::optional<git::RepoInfo>& repo, std::optional<forge::Kind> kind);

// Changed files by absolute path, and their folders below the project root marked "M" unless
// they have an entry already. Paths are compared normalised, so a root reached through a
// symbolic link still marks its folders; keys are under the repository's canonical root.
GitStatusMap status_map(const std::optional<git::RepoInfo>& repo,
                        const std::optional<std::filesystem::path>& project_root);

// Whether `path` is `prefix` or lies inside it, component by component, as given.
bool starts_with_components(const std::filesystem::path& path, const std::filesystem::path& prefix);
// Equal byte for byte or component by component, as given.
bool same_components(const std::filesystem::path& a, const std::filesystem::path& b);

// Same head, branch and counts (both absent counts as the same).
bool same_summary(const std::optional<git::RepoInfo>& a, const std::optional<git::RepoInfo>& b);
// Roots equal byte for byte or by components; both absent counts as the same.
bool same_root(const std::optional<git::RepoInfo>& a, const std::optional<git::RepoInfo>& b);

}  // namespace orv::workspace
