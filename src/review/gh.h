#pragma once
// The request records the review views read, in the shape of the GitHub client's JSON; GitLab
// merge requests are mapped onto them, so views never look at the kind of host.
//
// Reading an answer is strict: members are matched by exact name and unknown ones skipped, an
// absent member takes its empty value unless the record needs it, a member given twice fails,
// and a present member must have its JSON type (null only where a member is optional). Any fault
// fails the whole answer with the reader's message and the line and column of the fault.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/result.h"

namespace orv::review::gh {

struct Author {
    std::string login;  // required
    friend bool operator==(const Author&, const Author&) = default;
};

struct Label {
    std::string name;  // required
    std::string color;
    friend bool operator==(const Label&, const Label&) = default;
};

// One CI check. Check runs fill name, status, conclusion and details_url; commit statuses fill
// context, state and target_url.
struct StatusCheck {
    std::string name;
    std::string context;
    std::string state;
    std::string conclusion;
    std::string status;
    std::string details_url;
    std::string target_url;
    friend bool operator==(const StatusCheck&, const StatusCheck&) = default;
};

// One request of a list.
struct PrSummary {
    std::uint64_t number = 0;  // required
    std::string title;         // required
    Author author;
    std::string head_ref_name;
    std::string base_ref_name;
    std::string updated_at;
    bool is_draft = false;
    std::string review_decision;
    std::uint64_t additions = 0;
    std::uint64_t deletions = 0;
    std::uint64_t changed_files = 0;
    std::string url;
    std::string state;
    std::vector<Label> labels;
    std::vector<StatusCheck> status_check_rollup;
    friend bool operator==(const PrSummary&, const PrSummary&) = default;
};

struct PrFile {
    std::string path;  // required
    std::uint64_t additions = 0;
    std::uint64_t deletions = 0;
    friend bool operator==(const PrFile&, const PrFile&) = default;
};

// One submitted review.
struct ReviewSummary {
    Author author;
    std::string state;
    std::string body;
    std::string submitted_at;
    friend bool operator==(const ReviewSummary&, const ReviewSummary&) = default;
};

// One comment of the request's conversation.
struct IssueComment {
    Author author;
    std::string body;
    std::string created_at;
    friend bool operator==(const IssueComment&, const IssueComment&) = default;
};

// One request in full.
struct PrDetail {
    std::uint64_t number = 0;  // required
    std::string title;         // required
    std::string body;          // the description, in Markdown
    Author author;
    std::string head_ref_name;
    std::string base_ref_name;
    std::string head_ref_oid;
    std::string base_ref_oid;
    std::string start_sha;  // only GitLab's merge requests have one
    std::string url;
    std::string state;
    bool is_draft = false;
    std::string review_decision;
    std::vector<PrFile> files;
    std::vector<ReviewSummary> reviews;
    std::vector<IssueComment> comments;
    std::string mergeable;
    std::vector<StatusCheck> status_check_rollup;
    std::vector<Label> labels;
    std::uint64_t additions = 0;
    std::uint64_t deletions = 0;
    std::uint64_t changed_files = 0;
    std::string updated_at;
    friend bool operator==(const PrDetail&, const PrDetail&) = default;
};

namespace pr_refs {

// The head and base of a request at one moment, read again to see whether it moved while loading.
struct Refs {
    std::string head_ref_oid;
    std::string base_ref_oid;
    friend bool operator==(const Refs&, const Refs&) = default;
};

}  // namespace pr_refs

// One inline review comment, in the shape of the REST answer (its user is read into `author`).
struct ReviewComment {
    std::uint64_t id = 0;  // required
    std::string path;
    std::optional<std::uint64_t> line;
    std::optional<std::uint64_t> original_line;
    std::optional<std::uint64_t> start_line;
    std::optional<std::string> side;  // "LEFT" or "RIGHT"
    std::string body;
    Author author;
    std::string created_at;
    std::optional<std::uint64_t> in_reply_to_id;
    std::string diff_hunk;
    std::string html_url;
    std::string thread_id;  // the discussion on hosts that name them; empty from GitHub
    // The commits a GitLab note was placed against; never read from JSON.
    std::optional<std::string> base_sha;
    std::optional<std::string> start_sha;
    std::optional<std::string> head_sha;
    bool outdated = false;  // set by the diff view's load
    friend bool operator==(const ReviewComment&, const ReviewComment&) = default;
};
// A comment written in the diff view and not sent yet.
struct DraftComment {
    std::optional<std::uint64_t> other_line;
    std::optional<std::uint64_t> in_reply_to;
    std::string path;
    std::optional<std::string> old_path;
    std::string side;
    std::string body;
    std::uint64_t line = 0;
    friend bool operator==(const DraftComment&, const DraftComment&) = default;
};

// The base, start and head commit ids a review is made against.
struct Refs {
    std::string base;
    std::string start;
    std::string head;
    friend bool operator==(const Refs&, const Refs&) = default;
};

// A review to send: the revisions it was made against, the verdict, the summary and the drafts.
struct ReviewSubmission {
    Refs refs;
    std::string event;  // "APPROVE", "REQUEST_CHANGES" or "COMMENT", passed to the host as it is
    std::string body;
    std::vector<DraftComment> drafts;  // in the order they were written
    std::uint64_t number = 0;
    friend bool operator==(const ReviewSubmission&, const ReviewSubmission&) = default;
};

// A review that went up only partly: what stopped it and what the host took.
struct Partial {
    std::string error;
    std::vector<std::size_t> posted;  // indices of the drafts the host took
    bool summary_done = false;
    bool verdict_stands = false;
    friend bool operator==(const Partial&, const Partial&) = default;

    // A submission that stopped before the host took anything.
    static Partial from(Error error) { return Partial{std::move(error.message), {}, false, false}; }
};

// The checks of a request at a glance: the failing ones by name and link, in the order listed.
struct ChecksSummary {
    std::vector<std::pair<std::string, std::string>> failing;
    std::size_t passed = 0;
    std::size_t running = 0;
    friend bool operator==(const ChecksSummary&, const ChecksSummary&) = default;
};

// Whether an address from the host may go to the browser: "http://" or "https://" in any case.
bool is_web_address(std::string_view url);

// None for a request without checks, so that no line of zeros is shown.
std::optional<ChecksSummary> summarize_checks(const std::vector<StatusCheck>& checks);

// The short status of one request, for references to it in text and for the worktree rows.
struct PrBrief {
    std::string reference;  // "#" and the number ("!" for a GitLab merge request)
    std::string title;
    std::string state;
    std::string decision;
    std::uint64_t number = 0;
    bool draft = false;
    friend bool operator==(const PrBrief&, const PrBrief&) = default;
};

// Read leniently from the client's answer for one request: a member that is missing or of another
// type leaves its text empty, and only a JSON true makes a draft.
PrBrief brief(const nlohmann::json& request, std::uint64_t number);

// One record, or a list of them, from a whole answer. Defined for Author, Label, StatusCheck,
// PrSummary, PrFile, ReviewSummary, IssueComment, PrDetail, pr_refs::Refs and ReviewComment.
template <class Record>
[[nodiscard]] Result<Record> read(std::string_view json);
template <class Record>
[[nodiscard]] Result<std::vector<Record>> read_list(std::string_view json);

// The review comments of a request as the client prints them when it gathers every page: an array
// of pages, each an array of comments, joined in order. A flat array of comments is one page; an
// answer that is neither fails with the error of reading it as a flat array.
[[nodiscard]] Result<std::vector<ReviewComment>> read_comment_listing(std::string_view json);

}  // namespace orv::review::gh
