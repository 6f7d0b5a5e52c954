/*
 * Forwards the calls of a request host, together with the one provider it stores, to the functions
 * of review::provider.
 */
#include "diff_view/provider_host.h"

#include "review/provider_reads.h"
#include "review/provider_writes.h"

namespace orv::diff_view {

namespace provider = review::provider;

Result<std::string> ProviderHost::project_path(const std::filesystem::path& folder) const
{
    return provider::project_path(m_provider, folder);
}

Result<std::pair<review::gh::PrDetail, std::string>> ProviderHost::pr_review(const std::filesystem::path& folder,
                                                                             std::uint64_t number) const
{
    auto review = provider::pr_review(m_provider, folder, number);
    // The review is a local, so its error, or its detail and diff, can be moved out. The pair
    // holds the detail first and the diff second.
    if (!review)
        return tl::unexpected(std::move(review.error()));
    return std::pair{std::move(review->detail), std::move(review->diff)};
}

Result<std::string> ProviderHost::repo_name(const std::filesystem::path& folder) const
{
    return provider::repo_name(m_provider, folder);
}

Result<std::vector<review::gh::ReviewComment>>
ProviderHost::review_comments(const std::filesystem::path& folder, const std::string& repo, std::uint64_t number) const
{
    return provider::review_comments(m_provider, folder, repo, number);
}

Result<void> ProviderHost::checkout_pr(const std::filesystem::path& folder, std::uint64_t number) const
{
    return provider::checkout_pr(m_provider, folder, number);
}

// A failure comes back as a Partial and not as the error of the Result calls, and it is passed on
// unchanged for the caller to inspect.
tl::expected<void, review::gh::Partial>
ProviderHost::submit_review(const std::filesystem::path& folder, const std::string& repo,
                            const review::gh::ReviewSubmission& review,
                            const std::vector<review::gh::ReviewComment>& comments) const
{
    return provider::submit_review(m_provider, folder, repo, review, comments);
}

RequestHosts provider_hosts()
{
    // A call of the factory makes a new host with its own copy of the provider, shared as const.
    return [](const forge::Provider& resolved) -> std::shared_ptr<const RequestHost> {
        return std::make_shared<const ProviderHost>(resolved);
    };
}

}  // namespace orv::diff_view
