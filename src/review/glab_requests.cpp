/*
 * Turns GitLab's GraphQL answers about merge requests into the GitHub-shaped records of `gh`, and
 * builds the query texts that ask for them. `summary` reads the fields that the list and detail
 * queries share; `detail` runs it first, moves its strings into the larger record and adds what
 * the query for one request brings. `brief` reads a smaller field set but shares the number check,
 * `decision` and `state_name` with `summary`. Job and pipeline words go through `job_status`
 * inside `checks`. Fixed query texts and one empty array are built on first use and kept; the
 * conversions hold no other state.
 */
#include "review/glab_requests.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/strings.h"

namespace orv::review::glab {

namespace {

// GitLab lists at most this many jobs of a pipeline, as the fields ask.
constexpr std::size_t listed_jobs = 100;

// The elements of value.name.nodes, or none.
const Json& nodes(const Json& value, std::string_view name)
{
    // Static because a reference to it is returned: a local array would be gone when the caller
    // loops over it. A result that was found points into `value`, so that must outlive the loop.
    static const Json none = Json::array();
    const auto& found = child(child(value, name), "nodes");
    return found.is_array() ? found : none;
}

// A missing number reads as 0, the same as a real 0. `decision` leans on this when GitLab gives no
// `approvalsLeft`.
std::uint64_t count(const Json& value, std::string_view name) { return number_of(value, name).value_or(0); }

Result<std::uint64_t> request_number(const Json& node)
{
    const auto number = number_of(node, "iid");
    if (!number || *number == 0)
        return fail("GitLab returned a merge request without a number");
    return *number;
}

// Shared by `decision` and `reviews`, so both agree on which reviewers asked for changes. A
// reviewer without an interaction record gives empty text and does not count.
bool requested_changes(const Json& reviewer)
{
    return text(child(reviewer, "mergeRequestInteraction"), "reviewState") == "REQUESTED_CHANGES";
}

// The scheme and host of a merge request's web address, to which GitLab's web paths are relative.
std::string web_base(std::string url)
{
    std::size_t from = 0;
    if (const auto scheme = url.find("://"); scheme != std::string::npos)
        from = scheme + 3;
    if (const auto path = url.find('/', from); path != std::string::npos)
        url.resize(path);
    return url;
}

// A failed job that may fail is "neutral" by now and does not count here. A cancelled one counts
// even if it may fail, since `job_status` ignores the allowance for it.
bool failed(const JobStatus& status) { return status.conclusion == "failure" || status.conclusion == "cancelled"; }

std::vector<gh::StatusCheck> checks(const Json& node)
{
    const auto& pipeline = child(node, "headPipeline");
    if (!pipeline.is_object())
        return {};
    const auto base = web_base(text(node, "webUrl"));
    const auto& jobs = nodes(pipeline, "jobs");
    const auto listed = std::min(jobs.size(), listed_jobs);

    std::vector<gh::StatusCheck> found;
    found.reserve(listed + 1);
    bool a_job_failed = false;
    for (std::size_t i = 0; i < listed; ++i) {
        const auto& job = jobs[i];
        auto status =
            job_status(text(job, "status"), is_true(job, "allowFailure") ? AllowFailure::Yes : AllowFailure::No);
        // Read before the next statement moves the strings out of `status`.
        a_job_failed = a_job_failed || failed(status);
        found.push_back({.name = text(job, "name"),
                         .conclusion = std::move(status.conclusion),
                         .status = std::move(status.status),
                         .details_url = base + text(job, "webPath")});
    }

    // The pipeline shows as a check of its own only where its jobs cannot tell its outcome: there
    // are none, some may be missing from the list, or none of them shows why it failed.
    auto overall = job_status(text(pipeline, "status"), AllowFailure::No);
    // For example, a failed pipeline whose jobs are one success and one allowed failure lists
    // "success" and "neutral", so the "Pipeline" entry is added to show the failure. Exactly 100
    // jobs also add it, because a full page cannot be told from a cut one.
    if (listed == 0 || jobs.size() >= listed_jobs || (failed(overall) && !a_job_failed))
        found.push_back({.name = "Pipeline",
                         .conclusion = std::move(overall.conclusion),
                         .status = std::move(overall.status),
                         .details_url = base + text(pipeline, "path")});
    return found;
}

std::vector<gh::Label> labels(const Json& node)
{
    std::vector<gh::Label> found;
    for (const auto& label : nodes(node, "labels"))
        found.push_back({text(label, "title"), text(label, "color")});
    return found;
}

// `request_query` asks for both `diffRefs` and `diffHeadSha` so that the second can stand in when
// the first holds no head. With neither, the head is empty text.
std::string head_of(const Json& node)
{
    auto head = text(child(node, "diffRefs"), "headSha");
    return head.empty() ? text(node, "diffHeadSha") : head;
}

// "MERGEABLE" is tested first and so wins over the `conflicts` flag. Another reason that blocks
// the merge, or a missing status, gives "UNKNOWN" unless that flag is set.
std::string mergeable(const Json& node)
{
    const auto status = text(node, "detailedMergeStatus");
    if (status == "MERGEABLE")
        return "MERGEABLE";
    if (status == "CONFLICT" || is_true(node, "conflicts"))
        return "CONFLICTING";
    return "UNKNOWN";
}

std::vector<gh::PrFile> files(const Json& node)
{
    std::vector<gh::PrFile> found;
    // `diffStats` is a plain array without a `nodes` level, so the `nodes` helper does not fit it.
    const auto& stats = child(node, "diffStats");
    if (!stats.is_array())
        return found;
    for (const auto& file : stats)
        found.push_back({text(file, "path"), count(file, "additions"), count(file, "deletions")});
    return found;
}

// Approvals come first, then requests for changes. Someone in both lists gets two entries.
std::vector<gh::ReviewSummary> reviews(const Json& node)
{
    std::vector<gh::ReviewSummary> found;
    for (const auto& approver : nodes(node, "approvedBy"))
        found.push_back({.author = {text(approver, "username")}, .state = "APPROVED"});
    for (const auto& reviewer : nodes(node, "reviewers"))
        if (requested_changes(reviewer))
            found.push_back({.author = {text(reviewer, "username")}, .state = "CHANGES_REQUESTED"});
    return found;
}

}  // namespace

std::string_view list_query()
{
    // Doubled braces are fmt's way to write one literal brace; the lone pair takes the fields. The
    // string is static because the view returned points into it.
    static const std::string query =
        fmt::format("query($path: ID!, $state: MergeRequestState, $first: Int!) {{ project(fullPath: $path) {{ "
                    "mergeRequests(state: $state, first: $first, sort: UPDATED_DESC) {{ nodes {{ {} }} }} }} }}",
                    REQUEST_FIELDS);
    return query;
}

std::string_view request_query()
{
    // `$iid` is declared as a String, so the variable must be sent as text, "7" and not 7.
    static const std::string query =
        fmt::format("query($path: ID!, $iid: String!) {{ project(fullPath: $path) {{ mergeRequest(iid: $iid) {{ "
                    "{} description diffHeadSha diffRefs {{ baseSha headSha startSha }} diffStats {{ path "
                    "additions deletions }} }} }} }}",
                    REQUEST_FIELDS);
    return query;
}

std::string_view brief_query()
{
    static const std::string query = fmt::format(
        "query($path: ID!, $iid: String!) {{ project(fullPath: $path) {{ mergeRequest(iid: $iid) {{ {} }} }} }}",
        BRIEF_FIELDS);
    return query;
}

// Built anew for each call because the fields vary. `$after` may be null, which asks for the first
// page; for the next one it takes `endCursor`, as long as `hasNextPage` is true.
std::string branch_query(std::string_view fields)
{
    return fmt::format("query($path: ID!, $branch: String!, $after: String) {{ project(fullPath: $path) {{ "
                       "mergeRequests(sourceBranches: [$branch], state: opened, first: 100, after: $after) {{ "
                       "pageInfo {{ hasNextPage endCursor }} nodes {{ {} }} }} }} }}",
                       fields);
}

std::string_view branch_query()
{
    static const std::string query = branch_query(BRIEF_FIELDS);
    return query;
}

Result<gh::PrSummary> summary(const Json& node)
{
    const auto number = request_number(node);
    if (!number)
        return tl::unexpected(number.error());
    const auto& stats = child(node, "diffStatsSummary");
    return gh::PrSummary{
        .number = *number,
        .title = text(node, "title"),
        .author = {text(child(node, "author"), "username")},
        .head_ref_name = text(node, "sourceBranch"),
        .base_ref_name = text(node, "targetBranch"),
        .updated_at = text(node, "updatedAt"),
        .is_draft = is_true(node, "draft"),
        .review_decision = decision(node),
        .additions = count(stats, "additions"),
        .deletions = count(stats, "deletions"),
        .changed_files = count(stats, "fileCount"),
        .url = text(node, "webUrl"),
        .state = state_name(text(node, "state")),
        .labels = labels(node),
        .status_check_rollup = checks(node),
    };
}

Result<gh::PrBrief> brief(const Json& node)
{
    const auto number = request_number(node);
    if (!number)
        return tl::unexpected(number.error());
    return gh::PrBrief{
        .reference = fmt::format("!{}", *number),
        .title = text(node, "title"),
        .state = state_name(text(node, "state")),
        .decision = decision(node),
        .number = *number,
        .draft = is_true(node, "draft"),
    };
}

Result<gh::PrDetail> detail(const Json& node)
{
    auto found = summary(node);
    if (!found)
        return tl::unexpected(found.error());
    auto& listed = *found;
    const auto& refs = child(node, "diffRefs");
    // Strings are moved out of `listed`, so each of its members may be used just once here and
    // `listed` is not to be read afterwards.
    return gh::PrDetail{
        .number = listed.number,
        .title = std::move(listed.title),
        .body = text(node, "description"),
        .author = std::move(listed.author),
        .head_ref_name = std::move(listed.head_ref_name),
        .base_ref_name = std::move(listed.base_ref_name),
        .head_ref_oid = head_of(node),
        .base_ref_oid = text(refs, "baseSha"),
        .start_sha = text(refs, "startSha"),
        .url = std::move(listed.url),
        .state = std::move(listed.state),
        .is_draft = listed.is_draft,
        .review_decision = std::move(listed.review_decision),
        .files = files(node),
        .reviews = reviews(node),
        .comments = {},
        .mergeable = mergeable(node),
        .status_check_rollup = std::move(listed.status_check_rollup),
        .labels = std::move(listed.labels),
        .additions = listed.additions,
        .deletions = listed.deletions,
        .changed_files = listed.changed_files,
        .updated_at = std::move(listed.updated_at),
    };
}

// The order of the tests decides: a request for changes beats approvals, and approval needs at
// least one approver and none left to give. With two required and one given, `approvalsLeft` is 1
// and the answer is "REVIEW_REQUIRED"; with none required and none given it is empty.
std::string decision(const Json& node)
{
    if (!node.is_object())
        return {};
    if (text(node, "detailedMergeStatus") == "REQUESTED_CHANGES")
        return "CHANGES_REQUESTED";
    const auto& reviewers = nodes(node, "reviewers");
    if (std::any_of(reviewers.begin(), reviewers.end(), requested_changes))
        return "CHANGES_REQUESTED";
    if (!nodes(node, "approvedBy").empty() && count(node, "approvalsLeft") == 0)
        return "APPROVED";
    if (count(node, "approvalsRequired") > 0)
        return "REVIEW_REQUIRED";
    return {};
}

std::string state_name(std::string_view state)
{
    const auto lower = ascii_lower(state);
    if (lower == "merged")
        return "MERGED";
    if (lower == "closed")
        return "CLOSED";
    // Whatever is neither merged nor closed counts as open, "locked" and empty text included.
    return "OPEN";
}

JobStatus job_status(std::string_view status, AllowFailure allow_failure)
{
    const auto word = ascii_lower(status);
    const bool may_fail = allow_failure == AllowFailure::Yes;
    if (word == "success")
        return {"success", "completed"};
    if (word == "failed")
        return {may_fail ? "neutral" : "failure", "completed"};
    if (word == "skipped")
        return {"skipped", "completed"};
    // GitHub spells the word with two l's, and `failed` compares with that spelling.
    if (word == "canceled" || word == "canceling")
        return {"cancelled", "completed"};
    // A manual job that may fail does not hold up its pipeline, so it reads as skipped; one that
    // may not fail is still waited for and reads as queued.
    if (word == "manual" || word == "scheduled")
        return may_fail ? JobStatus{"skipped", "completed"} : JobStatus{"", "queued"};
    // Running, pending and unknown words end here, with no conclusion yet.
    return {"", "in_progress"};
}

}  // namespace orv::review::glab
