/*
 * Looks up commits and requests by running git and the code hosts' clients, and turns the outcome
 * into the label, icon, word and colour of a chip. `resolve_all` picks a base branch once, then
 * passes commits to `commit_status` and requests, through a provider resolved on demand, to
 * `request_status`, which branches to GitHub or GitLab. Both hosts' answers go through
 * `from_brief` and so end in one shape, while failed lookups end as `Missing`. `ref_look` runs no
 * process and works from a reference, an optional status and a theme; an absent status is not the
 * same as `Missing` and gives a chip without a word.
 */
#include "markdown/tasks/tasks.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/strings.h"
#include "base/utf8_text.h"
#include "git/command.h"
#include "git/repository.h"
#include "review/gh.h"
#include "review/glab_api.h"
#include "review/glab_requests.h"
#include "review/provider.h"

namespace orv::markdown {
namespace {

namespace fs = std::filesystem;
using forge::Kind;

constexpr std::string_view gitlab_fields =
    "iid title state draft approvalsRequired approvalsLeft approvedBy { nodes { username } } reviewers { nodes { "
    "username mergeRequestInteraction { reviewState } } } detailedMergeStatus sourceProject { fullPath }";

// Whatever makes `run_read` return no value counts as a no, so callers cannot tell a negative
// answer from a command that failed.
bool succeeds(const fs::path& root, const std::vector<std::string>& args)
{
    return git::run_read(root, args).has_value();
}

// Only a hexadecimal hash may reach git's command line: anything else could read as an option.
bool is_hash(std::string_view text)
{
    // `all_of` is true for an empty range, so empty text has to be turned away separately.
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return hex_digit_value(c) >= 0; });
}

// The first name that resolves to a commit wins. With a default branch `trunk` the order is
// origin/trunk, trunk, origin/main, origin/master, main, master, so a remote-tracking branch is
// preferred to the local one.
std::optional<std::string> base_branch(const fs::path& root)
{
    const auto named = git::default_branch(root);
    const std::array<std::string, 6> candidates = {"origin/" + named, named,  "origin/main",
                                                   "origin/master",   "main", "master"};
    for (const auto& candidate : candidates) {
        // A name from the repository's own refs that reads as an option is no branch to try.
        if (candidate.empty() || candidate.starts_with('-'))
            continue;
        // The suffix makes git peel a tag to its commit and fail on a name that leads to none.
        if (succeeds(root, {"rev-parse", "--verify", "-q", candidate + "^{commit}"}))
            return candidate;
    }
    // With no base, `commit_status` leaves `merged` false.
    return std::nullopt;
}

TaskStatus from_brief(const review::gh::PrBrief& brief)
{
    // The words must match exactly: any state but these two, an empty one included, becomes Open.
    const auto state = brief.state == "MERGED"   ? PrState::Merged
                       : brief.state == "CLOSED" ? PrState::Closed
                                                 : PrState::Open;
    return {TaskStatus::Request{brief.title, brief.decision, brief.draft, state}};
}

TaskStatus github_status(const fs::path& root, std::uint64_t number, const forge::Provider& provider)
{
    std::vector<std::string> args{"pr", "view"};
    // Host `h` and path `o/r` give `-R h/o/r`, no host gives `-R o/r`; without a path the option
    // is left out and gh works out the repository itself.
    if (provider.path) {
        args.emplace_back("-R");
        args.push_back(provider.host ? *provider.host + "/" + *provider.path : *provider.path);
    }
    args.insert(args.end(), {std::to_string(number), "--json", "number,title,state,reviewDecision,isDraft"});
    const auto out = provider.gh.run(root, args);
    if (!out)
        return {TaskStatus::Missing{}};
    // The last argument turns exceptions off, so malformed output comes back as a discarded value
    // to test.
    const auto answer = nlohmann::json::parse(*out, nullptr, false);
    // An answer that is not one request's record names no request.
    if (answer.is_discarded() || !answer.is_object())
        return {TaskStatus::Missing{}};
    return from_brief(review::gh::brief(answer, number));
}

TaskStatus gitlab_status(const fs::path& root, std::uint64_t number, const forge::Provider& provider)
{
    const auto project = review::provider::gitlab_project(provider, root);
    if (!project)
        return {TaskStatus::Missing{}};
    // Path and number travel as GraphQL variables instead of being spliced in, so their characters
    // cannot change the query.
    const auto query = "query($path: ID!, $iid: String!) { project(fullPath: $path) { mergeRequest(iid: $iid) { " +
                       std::string(gitlab_fields) + " } } }";
    const std::array<review::glab::Variable, 2> variables = {
        review::glab::Variable{"path", project->path},
        review::glab::Variable{"iid", std::to_string(number)},
    };
    const auto data = review::glab::graphql(provider.glab, root, *project, query, variables);
    if (!data || !data->is_object())
        return {TaskStatus::Missing{}};
    // GraphQL may answer null at either level, so each one is checked to be an object before the
    // next is looked up in it.
    const auto found = data->find("project");
    if (found == data->end() || !found->is_object())
        return {TaskStatus::Missing{}};
    const auto request = found->find("mergeRequest");
    if (request == found->end() || !request->is_object())
        return {TaskStatus::Missing{}};
    const auto brief = review::glab::brief(*request);
    if (!brief)
        return {TaskStatus::Missing{}};
    return from_brief(*brief);
}

// The location's path: what follows the host, "/o/r" and "https://host/o/r" alike.
std::string_view location_path(std::string_view location)
{
    if (const auto scheme = location.find("://"); scheme != std::string_view::npos)
        location.remove_prefix(scheme + 3);
    // With the scheme gone, the first slash ends the host: `host/o/r` and `/o/r` both give `o/r`.
    // Text without a slash gives an empty path.
    const auto slash = location.find('/');
    return slash == std::string_view::npos ? std::string_view{} : location.substr(slash + 1);
}

std::string label_of(const TaskRef& reference, const std::optional<TaskStatus>& status)
{
    switch (reference.kind) {
    case TaskRef::Kind::Commit:
        if (status) {
            if (const auto* commit = std::get_if<TaskStatus::Commit>(&status->value))
                return commit->short_hash;
        }
        // Without a known abbreviation the first seven characters serve; `substr` clamps, so a
        // shorter text shows whole.
        return reference.text.substr(0, 7);
    case TaskRef::Kind::Pr:
        return std::string("#").append(std::to_string(reference.number));
    case TaskRef::Kind::Mr:
        return std::string("!").append(std::to_string(reference.number));
    case TaskRef::Kind::PrAt:
        return std::string(location_path(reference.text)) + "#" + std::to_string(reference.number);
    case TaskRef::Kind::MrAt:
        return std::string(location_path(reference.text)) + "!" + std::to_string(reference.number);
    }
    return {};
}

// A look chosen before any theme is applied: `color` points to a member of `Theme`, and `ref_look`
// reads the actual colour through it.
struct Look {
    std::string_view icon;
    std::optional<std::string_view> word;
    theme::Hsla theme::Theme::*color;
};

Look commit_look(const std::optional<TaskStatus>& status)
{
    constexpr std::string_view commit_icon = "git-commit-vertical";
    if (!status)
        return {commit_icon, std::nullopt, &theme::Theme::text_muted};
    const auto* commit = std::get_if<TaskStatus::Commit>(&status->value);
    if (commit == nullptr)
        return {commit_icon, "not found", &theme::Theme::text_muted};
    // Tested before `on_head` because both can hold: a commit in the base branch reads as merged
    // even when HEAD contains it too.
    if (commit->merged)
        return {"git-merge", "merged", &theme::Theme::success};
    if (commit->on_head)
        return {commit_icon, "on branch", &theme::Theme::accent};
    return {commit_icon, "unmerged", &theme::Theme::warning};
}

Look request_look(const std::optional<TaskStatus>& status)
{
    constexpr std::string_view request_icon = "git-pull-request";
    if (!status)
        return {request_icon, std::nullopt, &theme::Theme::text_muted};
    const auto* request = std::get_if<TaskStatus::Request>(&status->value);
    if (request == nullptr)
        return {request_icon, "not found", &theme::Theme::text_muted};
    // The order decides which word wins: final states, then draft, then the review decision. An
    // approved draft that is still open reads "draft".
    if (request->state == PrState::Merged)
        return {"git-merge", "merged", &theme::Theme::success};
    if (request->state == PrState::Closed)
        return {request_icon, "closed", &theme::Theme::error};
    if (request->draft)
        return {request_icon, "draft", &theme::Theme::text_muted};
    if (request->decision == "CHANGES_REQUESTED")
        return {request_icon, "changes requested", &theme::Theme::warning};
    if (request->decision == "APPROVED")
        return {request_icon, "approved", &theme::Theme::success};
    return {request_icon, "open", &theme::Theme::accent};
}

}  // namespace

StatusMap resolve_all(const std::filesystem::path& root, std::span<const TaskRef> refs, const forge::Clis& clis)
{
    const auto base = base_branch(root);
    std::optional<forge::Provider> provider;
    // The returned reference points into `provider`, which is set once and then stays put, so
    // later requests share it.
    const auto client = [&]() -> const forge::Provider& {
        if (!provider)
            provider = review::provider::resolve(clis, root);
        return *provider;
    };
    StatusMap statuses;
    for (const auto& reference : refs) {
        switch (reference.kind) {
        case TaskRef::Kind::Commit:
            // A reference listed twice is looked up twice, and the later status replaces the
            // earlier.
            statuses.insert_or_assign(reference, commit_status(root, reference.text, base));
            break;
        case TaskRef::Kind::Pr:
        case TaskRef::Kind::Mr:
            statuses.insert_or_assign(
                reference, request_status(root, reference.number, client(), reference.kind == TaskRef::Kind::Mr));
            break;
        case TaskRef::Kind::PrAt:
        case TaskRef::Kind::MrAt: {
            const auto& located = client();
            const auto repo = review::provider::web_repo(located, root);
            // The lookup goes by number alone, so without this test request 12 of another
            // repository would show the state of this one's 12.
            if (reference.names(located.host, repo))
                statuses.insert_or_assign(
                    reference, request_status(root, reference.number, located, reference.kind == TaskRef::Kind::MrAt));
            break;
        }
        }
    }
    return statuses;
}

TaskStatus commit_status(const std::filesystem::path& root, const std::string& hash,
                         const std::optional<std::string>& base)
{
    if (!is_hash(hash))
        return {TaskStatus::Missing{}};
    // Fields are split at the byte 0x1f, so spaces and punctuation in a subject are not taken for
    // a boundary.
    const auto out = git::run_read(root, {"log", "-1", "--format=%h%x1f%s%x1f%cr", hash + "^{commit}"});
    if (!out)
        return {TaskStatus::Missing{}};
    auto text = std::string_view(*out);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' || text.back() == '\r'))
        text.remove_suffix(1);
    const auto parts = split_views(text, '\x1f');
    if (parts.size() < 3)
        return {TaskStatus::Missing{}};
    TaskStatus::Commit commit;
    commit.short_hash = std::string(parts[0]);
    commit.subject = std::string(parts[1]);
    // Git answers through the exit status and counts a commit as its own ancestor, so HEAD itself
    // is on HEAD.
    commit.on_head = succeeds(root, {"merge-base", "--is-ancestor", hash, "HEAD"});
    commit.merged = base && succeeds(root, {"merge-base", "--is-ancestor", hash, *base});
    return {commit};
}

TaskStatus request_status(const std::filesystem::path& root, std::uint64_t number, const forge::Provider& provider,
                          bool gitlab)
{
    // Checked before a client runs, so `#12` in a GitLab repository starts no child process.
    if (provider.kind != (gitlab ? Kind::GitLab : Kind::GitHub))
        return {TaskStatus::Missing{}};
    return gitlab ? gitlab_status(root, number, provider) : github_status(root, number, provider);
}

RefLook ref_look(const TaskRef& reference, const std::optional<TaskStatus>& status, const theme::Theme& theme)
{
    RefLook look;
    look.label = label_of(reference, status);
    if (status) {
        if (const auto* commit = std::get_if<TaskStatus::Commit>(&status->value))
            look.title = commit->subject;
        else if (const auto* request = std::get_if<TaskStatus::Request>(&status->value))
            look.title = request->title;
    }
    const auto chosen = reference.is_request() ? request_look(status) : commit_look(status);
    look.icon = std::string(chosen.icon);
    if (chosen.word)
        look.word = std::string(*chosen.word);
    look.color = theme.*chosen.color;
    return look;
}

}  // namespace orv::markdown
