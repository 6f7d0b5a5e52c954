#pragma once
// The request records the review views read, in the shape of the GitHub client's JSON; GitLab
// merge requests are mapped onto them, so views never look at the kind of host.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orv::review::gh {

struct Author {
    std::string login;
    friend bool operator==(const Author&, const Author&) = default;
};

struct PrFile {
    std::string path;
    std::uint64_t additions = 0;
    std::uint64_t deletions = 0;
    friend bool operator==(const PrFile&, const PrFile&) = default;
};

struct StatusCheck {
    std::string name;
    std::string status;
    std::string conclusion;
    std::string link;
    std::string state;  // a commit status's; empty for a check run
    friend bool operator==(const StatusCheck&, const StatusCheck&) = default;
};

// One request in full.
struct PrDetail {
    std::uint64_t number = 0;
    std::string title;
    std::string body;  // the description, in Markdown
    Author author;
    std::string head_ref_name;
    std::string base_ref_name;
    std::string head_ref_oid;
    std::string base_ref_oid;
    std::string start_sha;
    std::string url;
    std::string review_decision;
    bool is_draft = false;
    std::vector<StatusCheck> status_check_rollup;
    std::vector<PrFile> files;
    std::uint64_t additions = 0;
    std::uint64_t deletions = 0;
    std::uint64_t changed_files = 0;
    friend bool operator==(const PrDetail&, const PrDetail&) = default;
};

// One inline review comment.
struct ReviewComment {
    std::uint64_t id = 0;
    std::string path;
    std::optional<std::uint64_t> line;
    std::optional<std::uint64_t> original_line;
    std::optional<std::string> side;  // "LEFT" or "RIGHT"
    std::optional<std::string> base_sha;
    std::optional<std::string> start_sha;
    std::optional<std::string> head_sha;
    Author author;
    std::string created_at;
    std::optional<std::uint64_t> in_reply_to_id;
    std::string thread_id;
    std::string body;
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

// A review that went up only partly: what stopped it and what the host took.
struct Partial {
    std::string error;
    std::vector<std::size_t> posted;  // indices of the drafts the host took
    bool summary_done = false;
    bool verdict_stands = false;
    friend bool operator==(const Partial&, const Partial&) = default;
};

// The checks of a request at a glance: the failing ones by name and link, in the order listed.
struct ChecksSummary {
    std::vector<std::pair<std::string, std::string>> failing;
    std::size_t passed = 0;
    std::size_t running = 0;
    friend bool operator==(const ChecksSummary&, const ChecksSummary&) = default;
};

// None for a request without checks, so that no line of zeros is shown.
std::optional<ChecksSummary> summarize_checks(const std::vector<StatusCheck>& checks);

}  // namespace orv::review::gh
