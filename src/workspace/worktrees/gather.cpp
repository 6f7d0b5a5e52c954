/*
 * Builds one row per worktree of a git repository, with its branch, head, change count, distance
 * from upstream, last commit and open pull or merge request. `gather` lists the worktrees, fills
 * the rows one after another through `row_of`, then sets the current marks by index. Within a row
 * the local git reads run together, and the code host is asked only after them, if it may be asked
 * at all. A read or host lookup that fails leaves its part of the row unset; `gather` itself fails
 * only when there is no repository or no worktree.
 */
#include "workspace/worktrees/gather.h"

#include <nlohmann/json.hpp>

#include "base/strings.h"
#include "base/utf8_text.h"
#include "files/paths.h"
#include "git/command.h"
#include "git/repo_info.h"
#include "git/repository.h"
#include "git/status.h"
#include "review/glab_requests.h"
#include "review/provider.h"

namespace orv::workspace::worktrees {

namespace {

namespace glab = review::glab;
using review::gh::PrBrief;

// Equal bytes, or the same components: a doubled or trailing "/" does not tell paths apart.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b)
{
    return a.native() == b.native() || files::components_of(a) == files::components_of(b);
}

// The member `name` of an object, or null when the value is no object or lacks it.
const glab::Json* member(const glab::Json& value, std::string_view name)
{
    if (!value.is_object())
        return nullptr;
    const auto found = value.find(name);
    // The pointer aims into `value`, so the parsed document must outlive it.
    return found == value.end() ? nullptr : &*found;
}

// The worktree may ask the code host only when it shares the repository's object store and the
// user trusts the repository: another repository's worktree is not covered by that trust.
bool may_ask_host(const std::filesystem::path& worktree, const std::optional<std::filesystem::path>& common,
                  bool trusted)
{
    if (!trusted || !common)
        return false;
    // A linked worktree has a git directory of its own, so it is the common directories behind
    // them that are compared.
    const auto git_dir = git::repository_git_dir(worktree);
    return git_dir && same_path(git::common_git_dir(*git_dir), *common);
}

void read_last_commit(const std::filesystem::path& dir, WorktreeInfo& row)
{
    // The format prints the relative commit date, then the subject: "3 days ago" on the first
    // line, "Fix parser" on the second. `--no-show-signature` overrides a user setting that would
    // print signature lines as well and shift those positions.
    const auto output = git::run_read(dir, {"log", "-1", "--no-show-signature", "--format=%cr%n%s"});
    if (!output)
        return;
    auto lines = line_texts(*output);
    if (!lines.empty())
        row.age = std::move(lines[0]);
    if (lines.size() > 1)
        row.subject = std::move(lines[1]);
}

std::optional<PrBrief> request_of(const forge::Provider& provider, const std::filesystem::path& dir,
                                  const std::string& branch)
{
    if (provider.kind == forge::Kind::GitHub)
        return github_request(provider, dir, branch);
    // A host that cannot name the project or answer for the branch leaves the row without one.
    const auto project = review::provider::gitlab_project(provider, dir);
    if (!project)
        return std::nullopt;
    // There are two layers here: an error, or a successful answer holding no request. Both end as
    // a row without a request.
    auto found = gitlab_request(provider.glab, dir, *project, branch, review::glab::BRIEF_FIELDS, review::glab::brief);
    return found ? std::move(*found) : std::nullopt;
}

WorktreeInfo row_of(const git::Worktree& entry, const std::optional<std::filesystem::path>& common,
                    const forge::Clis& clis, bool trusted)
{
    // Stays empty when the host may not be asked, which also skips the request lookup below.
    std::optional<forge::Provider> provider;
    if (may_ask_host(entry.path, common, trusted))
        provider = review::provider::resolve(clis, entry.path);

    WorktreeInfo row;
    row.path = entry.path;
    row.name = worktree_name(entry.path);
    row.head = entry.head_id;
    row.branch = entry.branch;
    // The three reads are independent: each waits on a git of its own.
    git::command::at_once({
        [&] { row.changes = git::changed_count(entry.path); },
        [&] {
            // The left count is commits only the upstream has, the right one commits only HEAD
            // has: 2 and 5 mean 2 behind and 5 ahead. Without an upstream git fails and both
            // fields keep their initial values.
            const auto counts =
                git::run_read(entry.path, {"rev-list", "--left-right", "--count", "@{upstream}...HEAD"});
            if (!counts)
                return;
            const auto parsed = git::parse_upstream_counts(*counts);
            row.behind = parsed.behind;
            row.ahead = parsed.ahead;
        },
        [&] { read_last_commit(entry.path, row); },
    });
    // A detached worktree has no branch to look up.
    if (provider && entry.branch)
        row.request = request_of(*provider, entry.path, *entry.branch);
    row.main = entry.main;
    return row;
}

}  // namespace

// Returns one flag per entry, in the same order. An entry matches by resolved path, or by git's
// own current mark when the wanted folder is the top level.
std::vector<bool> current_flags(const std::vector<git::Worktree>& entries, const std::filesystem::path& toplevel,
                                const std::filesystem::path& current)
{
    const auto wanted = git::canonical_or_self(current);
    const auto top = git::canonical_or_self(toplevel);
    std::vector<bool> flags;
    std::size_t marked = 0;
    for (const auto& entry : entries) {
        const bool is_current =
            same_path(git::canonical_or_self(entry.path), wanted) || (entry.current && same_path(top, wanted));
        flags.push_back(is_current);
        marked += is_current ? 1 : 0;
    }
    // Example: top level and wanted folder are both /w/a. Row /w/a matches by path and row /w/b
    // carries git's mark, so two are marked; the stricter pass keeps only /w/a.
    if (marked > 1) {
        // The top level stood in for a worktree reached some other way: keep only the rows that
        // are the folder itself.
        for (std::size_t i = 0; i < entries.size(); ++i) {
            std::error_code error;
            // The error-code overload does not throw for a worktree whose folder is gone; that row
            // simply counts as not current.
            const auto resolved = std::filesystem::canonical(entries[i].path, error);
            flags[i] = !error && same_path(resolved, wanted);
        }
    }
    return flags;
}

Result<std::vector<WorktreeInfo>> gather(const std::filesystem::path& source, const std::filesystem::path& current,
                                         const forge::Clis& clis, bool trusted)
{
    const auto top = git::toplevel(source);
    if (!top)
        return fail("not a git repository");
    const auto entries = git::worktrees(*top);
    if (entries.empty())
        return fail("no worktrees found");
    // Left empty when no git directory is found, and then `may_ask_host` refuses every row.
    std::optional<std::filesystem::path> common;
    if (const auto git_dir = git::repository_git_dir(*top))
        common = git::common_git_dir(*git_dir);

    std::vector<WorktreeInfo> rows;
    rows.reserve(entries.size());
    for (const auto& entry : entries)
        rows.push_back(row_of(entry, common, clis, trusted));
    // Rows and flags both follow the order of `entries`, so one index serves both.
    const auto flags = current_flags(entries, *top, current);
    for (std::size_t i = 0; i < rows.size(); ++i)
        rows[i].current = flags[i];
    return rows;
}

std::string worktree_name(const std::filesystem::path& path)
{
    // Skipping empty parts makes "/src/app/" give "app", since a trailing slash yields an empty
    // last part. Paths with no usable last name, such as "/" or "../..", are shown whole.
    std::optional<std::filesystem::path> last;
    for (const auto& part : path) {
        if (part.empty() || part == ".")
            continue;
        last = part;
    }
    if (!last || *last == ".." || *last == path.root_directory() || *last == path.root_name())
        return to_utf8_lossy(path.native());
    return to_utf8_lossy(last->native());
}

std::vector<std::string> github_list_args(const forge::Provider& provider, const std::string& branch)
{
    std::vector<std::string> args{"pr", "list"};
    // Without a path, `gh` works out the repository from the folder it runs in.
    if (provider.path) {
        args.emplace_back("-R");
        args.push_back(provider.host ? *provider.host + "/" + *provider.path : *provider.path);
    }
    // A fork's request from a branch of the same name is listed too; twenty leaves room to find
    // the repository's own among them.
    args.insert(args.end(), {"--head", branch, "--state", "open", "--limit", "20", "--json",
                             "number,title,state,reviewDecision,isDraft,isCrossRepository"});
    return args;
}

std::optional<PrBrief> github_request(const forge::Provider& provider, const std::filesystem::path& dir,
                                      const std::string& branch)
{
    const auto output = provider.gh.run(dir, github_list_args(provider, branch), std::nullopt, host_deadline);
    if (!output)
        return std::nullopt;
    // With exceptions turned off, malformed output becomes a discarded value, tested next.
    const auto list = nlohmann::json::parse(*output, nullptr, false);
    if (list.is_discarded() || !list.is_array())
        return std::nullopt;
    for (const auto& request : list) {
        if (!request.is_object())
            return std::nullopt;
        const auto fork = request.find("isCrossRepository");
        // A missing or non-boolean flag is treated like a fork's request and passed over.
        if (fork == request.end() || *fork != false)
            continue;
        const auto number = request.find("number");
        // A request of the repository's own without a usable number ends the search; later entries
        // are not tried.
        if (number == request.end() || !number->is_number_unsigned())
            return std::nullopt;
        return review::gh::brief(request, number->get<std::uint64_t>());
    }
    return std::nullopt;
}

// Distinguishes three outcomes: a request, an empty optional when the branch has none, and an
// error when the answer could not be settled. Pages are read in turn until a request whose source
// is this project turns up.
Result<std::optional<PrBrief>> gitlab_request(const tool::Tool& glab, const std::filesystem::path& dir,
                                              const glab::Project& project, const std::string& branch,
                                              std::string_view fields, const NodeBrief& brief)
{
    const auto query = review::glab::branch_query(fields);
    // Both sides are lowercased before comparing, so "Group/App" and "group/app" are the same
    // project.
    const auto own_path = ascii_lower(project.path);
    std::optional<std::string> after;
    for (std::size_t page = 0; page < max_request_pages; ++page) {
        std::vector<glab::Variable> variables{{"path", project.path}, {"branch", branch}};
        // The first query carries no cursor; later ones continue from the previous page's end.
        if (after)
            variables.push_back({"after", *after});
        const auto data = glab::graphql(glab, dir, project, query, variables, host_deadline);
        if (!data)
            return tl::unexpected(data.error());
        const auto* found = member(*data, "project");
        if (!found || found->is_null())
            return fail("GitLab did not find the project");
        const auto* requests = member(*found, "mergeRequests");
        if (const auto* nodes = requests ? member(*requests, "nodes") : nullptr; nodes && nodes->is_array()) {
            for (const auto& node : *nodes) {
                const auto* source = member(node, "sourceProject");
                const auto* path = source ? member(*source, "fullPath") : nullptr;
                // A request whose source project is null or lacks a path cannot be shown to be the
                // project's own, so it is skipped.
                if (!path || !path->is_string() || ascii_lower(path->get<std::string>()) != own_path)
                    continue;
                auto made = brief(node);
                if (!made)
                    return tl::unexpected(made.error());
                return std::optional(std::move(*made));
            }
        }
        const auto* info = requests ? member(*requests, "pageInfo") : nullptr;
        const auto* more = info ? member(*info, "hasNextPage") : nullptr;
        // Absent page information counts as the last page, so the answer is "no request" rather
        // than an error.
        if (!more || *more != true)
            return std::optional<PrBrief>();
        // Without a new cursor the next round would ask for the same page again.
        const auto* cursor = member(*info, "endCursor");
        if (!cursor || !cursor->is_string())
            return fail("GitLab gave no cursor for the next page of merge requests");
        after = cursor->get<std::string>();
    }
    // Reached when every permitted page had another after it. A match could still lie further on,
    // so this is an error and not an empty result.
    return fail("GitLab lists too many merge requests for this branch");
}

}  // namespace orv::workspace::worktrees
