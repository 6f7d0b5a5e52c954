/*
 * Keeps what a window knows of its repository together with the trust its git work needs: a
 * refresh adapts the trust and then replaces the summary, while grants and folder moves rewrite
 * the same scope.
 */
#include "workspace/git_side.h"

#include "workspace/normalize.h"

namespace orv::workspace {

namespace fs = std::filesystem;

RefreshChange GitSide::take_refresh(RefreshAnswer answer)
{
    if (answer.kind)
        m_state.code_host = answer.kind;
    // Compared before the new summary is moved in, when both are still at hand.
    const RefreshChange change{!same_summary(m_state.repo, answer.repo), !same_root(m_state.repo, answer.repo)};
    // Trust adapts while the old summary is still in place.
    reconcile_trust(answer.repo);
    m_state.repo = std::move(answer.repo);
    return change;
}

forge::Kind GitSide::forge_kind(const forge::Clis& clis) const
{
    if (clis.kind)
        return *clis.kind;
    if (m_state.code_host)
        return *m_state.code_host;
    const auto& repo = m_state.repo;
    return clis.guess(repo && repo->origin_url ? std::optional<std::string_view>(*repo->origin_url) : std::nullopt);
}

void GitSide::reconcile_trust(const std::optional<git::RepoInfo>& repo)
{
    // A withdrawn trust survives refreshes, even one that finds the formerly trusted repository
    // again.
    if (!repo || m_trust.withdrawn)
        return;
    if (m_trust.covers(repo->root))
        m_trust = {normalize(repo->root), false, true};
    else
        m_trust = {std::nullopt, true, false};
}

bool GitSide::grant_trust(const fs::path& root)
{
    if (!m_state.repo || !same_components(m_state.repo->root, root))
        return false;
    m_trust = {normalize(m_state.repo->root), false, true};
    return true;
}

void GitSide::relocate_trust(const std::function<std::optional<fs::path>(const fs::path&)>& map)
{
    if (!m_trust.root)
        return;
    m_trust.root = map(normalize(*m_trust.root));
    if (!m_trust.root) {
        m_trust.withdrawn = true;
        m_trust.exact = false;
    }
}

void GitSide::note_trust_pushed()
{
    const bool required = m_trust.withdrawn;
    // synced_trust holds the last pushed answer. After a push with trust it is true; a withdrawal
    // makes required true, the two match, and the value flips to false with a new generation.
    // Repeating the push changes nothing.
    if (!m_state.synced_trust || *m_state.synced_trust == required) {
        m_state.synced_trust = !required;
        ++m_state.trust_generation;
    }
}

bool GitSide::is_newest_gutter(framework::EntityId editor, std::uint64_t generation) const
{
    const auto found = m_state.gutter_generations.find(editor);
    // A forgotten editor has no entry, so its late answers are refused.
    return found != m_state.gutter_generations.end() && found->second == generation;
}

}  // namespace orv::workspace
