#pragma once
// GitLab's API as the client `glab` offers it through its "api" command: GraphQL queries and
// mutations, cursor paging over one connection of a merge request, plain runs for REST calls,
// the project they address, and readers of the members of GitLab's answers.
//
// Every operation runs `glab` synchronously on the calling thread, in the given folder, through
// `tool::Tool::run`, whose errors (a client that cannot start, a failed exit) pass on unchanged.
// Nothing is cached or retried, and separate threads may call at the same time.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "forge/tool.h"

namespace orv::review::glab {

// GitLab's answers keep their member order, and integers stay apart from fractions.
using Json = nlohmann::ordered_json;

// The GitLab project that a request belongs to.
struct Project {
    std::string path;                 // the full path: group, subgroups and name joined by "/"
    std::optional<std::string> host;  // the API host to address; absent: glab's default host
    std::optional<std::string> repo;  // the repository reference of commands that take "-R"

    // The same project under another full path; a reference that ends with the old path has
    // it replaced, any other gets the new path appended.
    [[nodiscard]] Project at(std::string_view new_path) const;
    // "--hostname" and the host, or nothing.
    [[nodiscard]] std::vector<std::string> api() const;
    // "-R" and the reference, or nothing. (Named apart from the member it reads.)
    [[nodiscard]] std::vector<std::string> repo_args() const;

    friend bool operator==(const Project&, const Project&) = default;
};

// One variable of a GraphQL request: text goes as "-f", an integer as "-F".
struct Variable {
    std::string name;
    std::variant<std::string, std::uint64_t> value;
};

// The commit ids of a merge request's current diff.
struct DiffRefs {
    std::string base;
    std::string start;
    std::string head;
    friend bool operator==(const DiffRefs&, const DiffRefs&) = default;
};

// The answer's `data`, JSON null when it has none; fails with "GitLab: " and the first error's
// message when the answer lists errors, and with "GitLab returned no JSON" when it is not JSON.
// A caller that must not wait long on the host gives a shorter `deadline` than the client's own.
[[nodiscard]] Result<Json> graphql(const tool::Tool& glab, const std::filesystem::path& dir, const Project& project,
                                   std::string_view query, std::span<const Variable> variables,
                                   std::chrono::milliseconds deadline = tool::run_deadline);

// Walks the nodes of the merge request's connection `connection`, a hundred to a page and at
// most 50 pages, asking for `fields` of each node. True when `visit` answered true (nothing
// further is visited or fetched), false when every page was seen.
[[nodiscard]] Result<bool> page_through(const tool::Tool& glab, const std::filesystem::path& dir,
                                        const Project& project, std::uint64_t iid, std::string_view connection,
                                        std::string_view fields, const std::function<bool(const Json&)>& visit);

// Runs the merge request mutation `mutation`; the first error it reports fails as "GitLab: ...".
[[nodiscard]] Result<void> review_state(const tool::Tool& glab, const std::filesystem::path& dir,
                                        const Project& project, std::uint64_t iid, std::string_view mutation);

// The merge request's diff references; fails when GitLab names no head.
[[nodiscard]] Result<DiffRefs> refs(const tool::Tool& glab, const std::filesystem::path& dir, const Project& project,
                                    std::uint64_t iid);

// glab with `args` as they are, `input` on its standard input when given: its standard output.
[[nodiscard]] Result<std::string> run(const tool::Tool& glab, const std::filesystem::path& dir,
                                      const std::vector<std::string>& args,
                                      std::optional<std::string_view> input = std::nullopt);

// One path segment of a URL: ASCII letters, digits, "-", ".", "_" and "~" stay, every other
// byte becomes "%" and two uppercase hex digits ("/" too).
[[nodiscard]] std::string encode_segment(std::string_view bytes);

// How REST paths name the project: "projects/" and its full path as one segment, so that
// nothing in a path can change the endpoint. A commit id in a "ref=" parameter is a segment too.
[[nodiscard]] std::string rest_project(const Project& project);

// A request body as the clients take it on standard input: compact JSON in member order, a
// byte that is not UTF-8 replaced by U+FFFD rather than failing the whole body.
[[nodiscard]] std::string compact(const Json& value);

// The variables "path" and "iid" of a query about one merge request.
[[nodiscard]] std::vector<Variable> merge_request_variables(const Project& project, std::uint64_t iid);
// The merge request object of an answer of the form { project { mergeRequest { ... } } }; fails
// with "GitLab project ... was not found" or "Merge request !... was not found" when either is
// missing or null.
[[nodiscard]] Result<const Json*> merge_request_in(const Json& data, const Project& project, std::uint64_t iid);

// Text of decimal digits after an optional "+" that fits 64 bits; none otherwise.
[[nodiscard]] std::optional<std::uint64_t> decimal(std::string_view digits);

// A member that is a non-negative JSON integer, or text of decimal digits after an optional "+"
// that fits 64 bits; none otherwise.
[[nodiscard]] std::optional<std::uint64_t> number_of(const Json& value, std::string_view name);
// A member's text; empty when the value is not an object or the member is missing or not text.
[[nodiscard]] std::string text(const Json& value, std::string_view name);
// A member itself; JSON null when the value is not an object or lacks it, so that paths into an
// answer read on without checks.
[[nodiscard]] const Json& child(const Json& value, std::string_view name);
// True only for a member that is the JSON value true; text "true" is not.
[[nodiscard]] bool is_true(const Json& value, std::string_view name);

}  // namespace orv::review::glab
