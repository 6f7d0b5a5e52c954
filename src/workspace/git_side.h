#pragma once
// The window's side of its repository: what the newest refresh found, the trust its git work runs
// under, and the counters that keep late answers from acting. It
// needs no window; the Workspace wires it to the views that show the repository.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <utility>

#include "forge/forge.h"
#include "framework/app.h"
#include "git/repo_info.h"
#include "workspace/integrations.h"
#include "workspace/repository_state.h"

namespace orv::workspace {

// What applying a refresh changed, for the views that follow the repository.
struct RefreshChange {
    bool summary_changed = false;  // head, branch or counts
    bool root_changed = false;     // another repository, or one appeared or went
};

class GitSide {
public:
    explicit GitSide(GitTrustScope trust) : m_trust(std::move(trust)) {}

    const GitTrustScope& trust() const { return m_trust; }
    void set_trust(GitTrustScope trust) { m_trust = std::move(trust); }
    const RepositoryState& state() const { return m_state; }
    const std::optional<git::RepoInfo>& repo() const { return m_state.repo; }

    // ---- refreshes ----
    // The generation of a refresh started now; only the newest is applied.
    std::uint64_t start_refresh() { return ++m_state.git_generation; }
    bool is_newest_refresh(std::uint64_t generation) const { return generation == m_state.git_generation; }
    // Takes what a refresh found: the code host when it found one, the trust reconciled with the
    // repository, then the summary.
    RefreshChange take_refresh(RefreshAnswer answer);
    // After the folder holding the repository moved: no repository until the next refresh.
    void forget_repository() { m_state.repo.reset(); }
    // The code host: pinned by the settings, else the last found, else guessed from the origin.
    forge::Kind forge_kind(const forge::Clis& clis) const;

    // ---- trust ----
    // Narrows a trusted folder to the repository a refresh found, or withdraws the trust when
    // that repository is not covered.
    void reconcile_trust(const std::optional<git::RepoInfo>& repo);
    // Trusts exactly the repository at `root`; false, trusting nothing, when the repository is
    // no longer the one at `root`.
    bool grant_trust(const std::filesystem::path& root);
    // The trusted folder follows a move; one that no longer maps anywhere withdraws the trust.
    void relocate_trust(const std::function<std::optional<std::filesystem::path>(const std::filesystem::path&)>& map);
    // Called as the trust is pushed to the views: counts the first push and every flip.
    void note_trust_pushed();

    // ---- diff gutters ----
    // The generation of a gutter refresh scheduled now for the editor.
    std::uint64_t schedule_gutter(framework::EntityId editor) { return ++m_state.gutter_generations[editor]; }
    bool is_newest_gutter(framework::EntityId editor, std::uint64_t generation) const;
    void forget_gutter(framework::EntityId editor) { m_state.gutter_generations.erase(editor); }

    // ---- git changes ----
    // Set by a baseline mark or clear that succeeded; the next render shows the git changes again.
    bool git_status_refresh_pending() const { return m_git_status_refresh_pending; }
    void request_git_status_refresh() { m_git_status_refresh_pending = true; }
    bool take_git_status_refresh() { return std::exchange(m_git_status_refresh_pending, false); }

private:
    GitTrustScope m_trust;
    RepositoryState m_state;
    bool m_git_status_refresh_pending = false;
};

}  // namespace orv::workspace
