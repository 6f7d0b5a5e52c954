#pragma once
// The code host of a request review as the running program reaches it: the provider's reads,
// its review submission and its checkout, through the `gh` or `glab` client it names.

#include <memory>

#include "diff_view/load.h"
#include "forge/forge.h"

namespace orv::diff_view {

class ProviderHost final : public RequestHost {
public:
    explicit ProviderHost(forge::Provider provider) : m_provider(std::move(provider)) {}

    [[nodiscard]] Result<std::string> project_path(const std::filesystem::path& folder) const override;
    [[nodiscard]] Result<std::pair<review::gh::PrDetail, std::string>> pr_review(const std::filesystem::path& folder,
                                                                                 std::uint64_t number) const override;
    [[nodiscard]] Result<std::string> repo_name(const std::filesystem::path& folder) const override;
    [[nodiscard]] Result<std::vector<review::gh::ReviewComment>>
    review_comments(const std::filesystem::path& folder, const std::string& repo, std::uint64_t number) const override;
    [[nodiscard]] Result<void> checkout_pr(const std::filesystem::path& folder, std::uint64_t number) const override;
    [[nodiscard]] tl::expected<void, review::gh::Partial>
    submit_review(const std::filesystem::path& folder, const std::string& repo,
                  const review::gh::ReviewSubmission& review,
                  const std::vector<review::gh::ReviewComment>& comments) const override;

private:
    forge::Provider m_provider;
};

// Every resolved client reaches its host through the provider.
RequestHosts provider_hosts();

}  // namespace orv::diff_view
