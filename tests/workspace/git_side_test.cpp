/*
 * Checks how GitSide keeps its trust scope, its repository and its code host in step as refreshes
 * arrive. The first test feeds an old and then a new repository through take_refresh and compares
 * the trust, the stored repository and the two change flags with a table. The second sends one
 * GitSide through several refreshes, so its later expectations build on what earlier refreshes
 * left behind. The repositories are plain structs filled in by hand.
 */
#include "workspace/git_side.h"

#include <gtest/gtest.h>

using namespace orv::workspace;
using orv::forge::Kind;
using orv::git::RepoInfo;

namespace {

// The defaults let two calls differ only in what a case is about: repo_at("/w/repo") and
// repo_at("/w/repo", "def5678") share root and branch but not the head.
std::optional<RepoInfo> repo_at(const char* root, const char* head = "abc1234", const char* branch = "main")
{
    RepoInfo repo;
    repo.root = root;
    repo.head = head;
    repo.branch = branch;
    return repo;
}

const GitTrustScope needing_trust{std::nullopt, true, false};

}  // namespace

TEST(GitSide, ARefreshReconcilesTheTrustWithTheRepositoryItFound)
{
    const struct {
        const char* name;
        GitTrustScope before;
        std::optional<RepoInfo> old_repo, found;
        GitTrustScope after;
        RefreshChange change;
    } cases[] = {
        {"a trusted folder narrows to its repository",
         {"/w/repo/docs", false, false},
         std::nullopt,
         repo_at("/w/repo"),
         {"/w/repo", false, true},
         {true, true}},
        {"a repository nested below the trusted folder withdraws it",
         {"/w/repo", false, false},
         repo_at("/w/repo"),
         repo_at("/w/repo/sub"),
         needing_trust,
         {false, true}},
        {"withdrawn trust stays withdrawn over a repository it named",
         {"/w/repo", true, false},
         std::nullopt,
         repo_at("/w/repo"),
         {"/w/repo", true, false},
         {true, true}},
        {"no repository leaves the trust as it was",
         {"/w/repo", false, false},
         repo_at("/w/repo"),
         std::nullopt,
         {"/w/repo", false, false},
         {true, true}},
        {"a new head in the same repository",
         {"/w/repo", false, true},
         repo_at("/w/repo"),
         repo_at("/w/repo", "def5678"),
         {"/w/repo", false, true},
         {true, false}},
        {"the same summary under the same root by components",
         {"/w/repo", false, true},
         repo_at("/w/repo"),
         repo_at("/w//repo/"),
         {"/w/repo", false, true},
         {false, false}},
    };
    for (const auto& c : cases) {
        GitSide side(c.before);
        // This refresh only plants the old repository. It can rewrite the trust as well, so the
        // starting scope is set again before the refresh whose result is measured.
        side.take_refresh({c.old_repo, std::nullopt});
        side.set_trust(c.before);
        const auto change = side.take_refresh({c.found, std::nullopt});
        EXPECT_EQ(side.trust(), c.after) << c.name;
        EXPECT_EQ(change.summary_changed, c.change.summary_changed) << c.name;
        EXPECT_EQ(change.root_changed, c.change.root_changed) << c.name;
        // The repository found last is stored even when neither flag is set, as with "/w//repo/".
        EXPECT_EQ(side.repo(), c.found) << c.name;
    }
}

TEST(GitSide, TheCodeHostIsPinnedElseTheLastFoundElseGuessedFromTheOrigin)
{
    const orv::forge::Clis unpinned;
    orv::forge::Clis pinned;
    pinned.kind = Kind::GitHub;
    // With no refresh yet there is neither a found kind nor an origin, and the answer falls back
    // to GitHub.
    GitSide side({"/w/repo", false, true});
    EXPECT_EQ(side.forge_kind(unpinned), Kind::GitHub);

    auto gitlab_origin = repo_at("/w/repo");
    gitlab_origin->origin_url = "git@gitlab.com:group/project.git";
    side.take_refresh({gitlab_origin, std::nullopt});
    EXPECT_EQ(side.forge_kind(unpinned), Kind::GitLab);

    // Found once, the kind outlives refreshes that find none, whatever the origin now says.
    auto github_origin = repo_at("/w/repo");
    github_origin->origin_url = "git@github.com:group/project.git";
    // The found GitLab contradicts the github.com origin, so the GitLab expected below has to come
    // from the remembered kind.
    side.take_refresh({github_origin, Kind::GitLab});
    side.take_refresh({github_origin, std::nullopt});
    side.take_refresh({std::nullopt, std::nullopt});
    EXPECT_EQ(side.forge_kind(unpinned), Kind::GitLab);
    EXPECT_EQ(side.forge_kind(pinned), Kind::GitHub);
}
