/*
 * Lets a test script the answers of a code host and look afterwards at what was asked of it. The
 * overrides ignore their path and number arguments and forward to a std::function member, so a
 * test changes an answer by assigning that member before the code under test runs. hosts_of wraps
 * one such host as the factory that the view takes. The sample patch and the sample detail
 * describe the same one-line change, so review can return them as a pair.
 */
#pragma once
// A code host for diff view tests: each call answers what the test put in, and counts itself.

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "diff_view/load.h"

namespace orv::test {

struct TestRequestHost final : diff_view::RequestHost {
    std::function<Result<std::string>()> project = [] { return Result<std::string>(std::string("owner/repo")); };
    // Has no default, unlike the other answers: calling pr_review before a test assigns it throws
    // std::bad_function_call.
    std::function<Result<std::pair<review::gh::PrDetail, std::string>>()> review;
    std::function<Result<std::string>()> repo = [] { return Result<std::string>(std::string("repo")); };
    std::function<Result<std::vector<review::gh::ReviewComment>>()> comments = [] {
        return Result<std::vector<review::gh::ReviewComment>>(std::vector<review::gh::ReviewComment>{});
    };
    std::function<Result<void>()> checkout = [] { return Result<void>(); };
    std::function<tl::expected<void, review::gh::Partial>()> submit = [] {
        return tl::expected<void, review::gh::Partial>();
    };
    // Mutable because checkout_pr is const, and atomic so that one thread may count while another
    // reads.
    mutable std::atomic<int> checkouts{0};
    mutable std::vector<review::gh::ReviewSubmission> submitted;  // one submission at a time

    Result<std::string> project_path(const std::filesystem::path&) const override { return project(); }
    Result<std::pair<review::gh::PrDetail, std::string>> pr_review(const std::filesystem::path&,
                                                                   std::uint64_t) const override
    {
        return review();
    }
    Result<std::string> repo_name(const std::filesystem::path&) const override { return repo(); }
    Result<std::vector<review::gh::ReviewComment>> review_comments(const std::filesystem::path&, const std::string&,
                                                                   std::uint64_t) const override
    {
        return comments();
    }
    Result<void> checkout_pr(const std::filesystem::path&, std::uint64_t) const override
    {
        // Counted before the answer is produced, so a checkout that the test makes fail counts
        // too.
        ++checkouts;
        return checkout();
    }
    tl::expected<void, review::gh::Partial> submit_review(const std::filesystem::path&, const std::string&,
                                                          const review::gh::ReviewSubmission& review,
                                                          const std::vector<review::gh::ReviewComment>&) const override
    {
        // Recorded before submit runs, so a submission that ends in a Partial error is kept as
        // well.
        submitted.push_back(review);
        return submit();
    }
};

// Every provider gets the same host, and the captured pointer keeps it alive as long as the
// returned function.
inline diff_view::RequestHosts hosts_of(std::shared_ptr<const TestRequestHost> host)
{
    return [host = std::move(host)](const forge::Provider&) { return host; };
}

// "a.txt" changed by one line, as a host's patch prints it.
inline constexpr std::string_view one_line_patch = "diff --git a/a.txt b/a.txt\n"
                                                   "index 1111111..2222222 100644\n"
                                                   "--- a/a.txt\n"
                                                   "+++ b/a.txt\n"
                                                   "@@ -1,2 +1,2 @@\n"
                                                   " keep\n"
                                                   "-old\n"
                                                   "+new\n";

// The counts must agree with one_line_patch: one file, one line added, one deleted.
inline review::gh::PrDetail one_line_detail()
{
    review::gh::PrDetail detail;
    detail.number = 12;
    detail.title = "Fix login";
    detail.base_ref_oid = "base1";
    detail.start_sha = "start1";
    detail.head_ref_oid = "head1";
    detail.files = {{"a.txt", 1, 1}};
    detail.additions = 1;
    detail.deletions = 1;
    detail.changed_files = 1;
    return detail;
}

}  // namespace orv::test
