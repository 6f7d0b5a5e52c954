#pragma once
// GitLab merge requests as the request records the views read: the fields asked of GitLab, the
// queries that ask for them, and the rules that put GitLab's words into GitHub's (states, review
// decisions, pipeline jobs as checks, mergeability, approvals as reviews).
//
// A node is read leniently, unlike the strict GitHub reader: a member that is missing, null or
// of another type gives its empty value. Only a node without a number fails.

#include <string>
#include <string_view>

#include "base/result.h"
#include "review/gh.h"
#include "review/glab_api.h"

namespace orv::review::glab {

// The fields of a merge request for the list and the detail records.
inline constexpr std::string_view REQUEST_FIELDS =
    "iid title webUrl state draft updatedAt author { username } sourceBranch targetBranch approvalsRequired "
    "approvalsLeft approvedBy { nodes { username } } reviewers { nodes { username mergeRequestInteraction { "
    "reviewState } } } labels { nodes { title color } } diffStatsSummary { additions deletions fileCount } "
    "headPipeline { status path jobs(first: 100) { nodes { name status webPath allowFailure } } } "
    "detailedMergeStatus conflicts";

// The fields of a merge request for its short status.
inline constexpr std::string_view BRIEF_FIELDS =
    "iid title state draft approvalsRequired approvalsLeft approvedBy { nodes { username } } reviewers { nodes { "
    "username mergeRequestInteraction { reviewState } } } detailedMergeStatus sourceProject { fullPath }";

// The project's merge requests, newest update first; variables "path", "state" (text), "first"
// (integer).
[[nodiscard]] std::string_view list_query();
// One merge request with its description and diff references; variables "path", "iid".
[[nodiscard]] std::string_view request_query();
// The short status of one merge request; variables "path", "iid".
[[nodiscard]] std::string_view brief_query();
// The open merge requests of a source branch, a page at a time; variables "path", "branch", "after".
[[nodiscard]] std::string_view branch_query();
// The same over other fields of each merge request.
[[nodiscard]] std::string branch_query(std::string_view fields);

// A job or pipeline in the words of GitHub's checks.
struct JobStatus {
    std::string conclusion;
    std::string status;
    friend bool operator==(const JobStatus&, const JobStatus&) = default;
};

enum class AllowFailure { No, Yes };

// Fails with "GitLab returned a merge request without a number" when the node has no usable iid.
[[nodiscard]] Result<gh::PrSummary> summary(const Json& node);
// The same failure as `summary`.
[[nodiscard]] Result<gh::PrBrief> brief(const Json& node);
// The summary and the members only the query for one request fills: description, diff
// references, mergeability, files and approvals as reviews.
[[nodiscard]] Result<gh::PrDetail> detail(const Json& node);

// "CHANGES_REQUESTED", "APPROVED", "REVIEW_REQUIRED" or empty text.
[[nodiscard]] std::string decision(const Json& node);
// "MERGED", "CLOSED" or "OPEN", ASCII case ignored.
[[nodiscard]] std::string state_name(std::string_view state);
[[nodiscard]] JobStatus job_status(std::string_view status, AllowFailure allow_failure);

}  // namespace orv::review::glab
