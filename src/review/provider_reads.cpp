/*
 * Reads requests, diffs and comments by running the host's own command-line client and parsing
 * what it prints. The public calls branch on the provider's kind: GitHub work goes to `gh` with a
 * repository argument or an API path, while GitLab work first settles the project through
 * `gitlab_project` and then asks `glab`. Both sides end in the same `gh::` records, so callers
 * need no second code path. A failed step returns its error at once. State that outlives a call is
 * limited to the set of `gh` executables known to lack "--slurp", which sits behind a mutex
 * because calls may come from several threads.
 */
#include "review/provider_reads.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/strings.h"
#include "base/utf8_text.h"
#include "review/glab.h"
#include "review/glab_discussions.h"
#include "review/glab_patch.h"
#include "review/glab_requests.h"

namespace orv::review::provider {

using forge::Kind;
using forge::Provider;

namespace {

// Passed to "--json" as one comma-separated word; the pieces join without a gap, so a piece that
// is followed by another must end in a comma. `gh` prints the named fields and no others, so a
// field newly read from a listing has to be added here too.
constexpr std::string_view list_fields = "number,title,author,headRefName,baseRefName,updatedAt,isDraft,"
                                         "reviewDecision,additions,deletions,changedFiles,url,state,labels,"
                                         "statusCheckRollup";
// `headRefOid` and `baseRefOid` have to stay in this list: `review_on_github` compares them with a
// later read to tell whether the request moved.
constexpr std::string_view detail_fields =
    "number,title,body,author,headRefName,baseRefName,headRefOid,baseRefOid,url,state,isDraft,reviewDecision,"
    "files,reviews,comments,mergeable,statusCheckRollup,labels,additions,deletions,changedFiles,updatedAt";
constexpr int github_attempts = 3;
// Serves both as the page size asked for and as the test for the last page. GitHub gives at most
// 100 per page, so a larger number here would make a full first page look like the last one and
// cut the comments short.
constexpr std::size_t comments_per_page = 100;
// Bounds the paging by hand at 100 pages of 100. A request whose hundredth page is still full,
// 10,000 comments, ends in an error instead of a list that may be cut off.
constexpr int comment_pages = 100;

// Takes the first list by value, so nested calls build one argument list from temporaries and the
// caller's `base` or `host` stays unchanged for the next command.
std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more)
{
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// Asks for a single page in one GraphQL query and turns each node into the record that GitHub
// listings use.
Result<std::vector<gh::PrSummary>> list_on_gitlab(const Provider& provider, const std::filesystem::path& dir,
                                                  std::string_view state, unsigned limit)
{
    auto project = gitlab_project(provider, dir);
    if (!project)
        return tl::unexpected(project.error());
    // Translates the caller's word to GitLab's: "open" becomes "opened", "closed" and "merged"
    // pass as they are, and anything else leaves "all".
    std::string word = "all";
    if (state == "open")
        word = "opened";
    else if (state == "closed" || state == "merged")
        word = std::string(state);
    // A limit of 250 is sent as 100, and no further page is fetched after it.
    const std::array<glab::Variable, 3> variables{
        {{"path", project->path}, {"state", word}, {"first", std::uint64_t{std::min(limit, 100U)}}}};
    auto data = glab::graphql(provider.glab, dir, *project, glab::list_query(), variables);
    if (!data)
        return tl::unexpected(data.error());
    // A project that was not found shows up as a null inside an answer that itself succeeded, so
    // it needs a check apart from the one on `data`.
    const auto& found = glab::child(*data, "project");
    if (found.is_null())
        return fail(fmt::format("GitLab project {} was not found", project->path));
    std::vector<gh::PrSummary> rows;
    const auto& nodes = glab::child(glab::child(found, "mergeRequests"), "nodes");
    // A project without a readable node list counts as having no requests, not as a failure.
    if (!nodes.is_array())
        return rows;
    for (const auto& node : nodes) {
        // One node that cannot be read fails the whole listing, so the user never sees a list with
        // silent gaps.
        auto row = glab::summary(node);
        if (!row)
            return tl::unexpected(row.error());
        rows.push_back(std::move(*row));
    }
    return rows;
}

// The record and the diff come from separate commands, and a push can land between them. The
// commit ids are therefore read once more after the diff, and the pair is accepted when they
// match. Three attempts of three commands make nine runs of `gh` at most. A moved request is the
// one cause for another attempt; a failed command or unreadable answer returns at once.
Result<Review> review_on_github(const Provider& provider, const std::filesystem::path& dir, std::uint64_t number)
{
    const auto base = github_repo_args(provider);
    const auto id = std::to_string(number);
    for (int attempt = 0; attempt < github_attempts; ++attempt) {
        auto out = provider.gh.run(dir, with(with({"pr", "view"}, base), {id, "--json", std::string(detail_fields)}));
        if (!out)
            return tl::unexpected(out.error());
        auto detail = gh::read<gh::PrDetail>(*out);
        if (!detail)
            return tl::unexpected(detail.error());
        auto diff = provider.gh.run(dir, with(with({"pr", "diff"}, base), {id}));
        if (!diff)
            return tl::unexpected(diff.error());
        // Has to run after the diff. If the record says head A, a push makes it B and the diff
        // shows B, this read gives B, which differs from A, and the loop starts over.
        auto now = provider.gh.run(dir, with(with({"pr", "view"}, base), {id, "--json", "headRefOid,baseRefOid"}));
        if (!now)
            return tl::unexpected(now.error());
        const auto refs = gh::read<gh::pr_refs::Refs>(*now);
        if (!refs)
            return tl::unexpected(refs.error());
        // The base counts as much as the head, since a moved base can change the diff while the
        // head stays put.
        if (refs->head_ref_oid == detail->head_ref_oid && refs->base_ref_oid == detail->base_ref_oid)
            return Review{std::move(*detail), std::move(*diff)};
    }
    return fail("The pull request keeps changing. Try again in a moment");
}

// The gh executables that turned "--slurp" down; they stay without it while Orv runs.
class NoSlurp {
public:
    bool has(const std::string& executable)
    {
        const std::scoped_lock lock(m_mutex);
        return m_known.contains(executable);
    }
    void add(const std::string& executable)
    {
        const std::scoped_lock lock(m_mutex);
        m_known.insert(executable);
    }

private:
    std::mutex m_mutex;
    std::set<std::string> m_known;
};

// The function-local static is built once, on first use, even when several threads arrive
// together.
NoSlurp& no_slurp()
{
    static NoSlurp known;
    return known;
}

// An absent path and an empty one share the key "gh". Keying by executable means that another `gh`
// chosen in the settings gets its own try with "--slurp".
std::string executable_key(const tool::Tool& gh) { return gh.path && !gh.path->empty() ? *gh.path : "gh"; }

// A gh without "--slurp" pages by hand, each page a flat list.
Result<std::vector<gh::ReviewComment>> comments_by_page(const Provider& provider, const std::filesystem::path& dir,
                                                        const std::vector<std::string>& host, const std::string& path)
{
    std::vector<gh::ReviewComment> comments;
    for (int page = 1; page <= comment_pages; ++page) {
        // Appends with "&" because `path` already carries "?per_page="; a path without a query
        // would break here.
        auto out = provider.gh.run(dir, with(with({"api"}, host), {fmt::format("{}&page={}", path, page)}));
        if (!out)
            return tl::unexpected(out.error());
        auto listed = gh::read_list<gh::ReviewComment>(*out);
        if (!listed)
            return tl::unexpected(listed.error());
        // A short page ends the loop: 250 comments arrive as 100, 100 and 50. With exactly 200 the
        // second page is full, so a third, empty one is needed to find the end.
        const bool last = listed->size() < comments_per_page;
        comments.insert(comments.end(), std::make_move_iterator(listed->begin()),
                        std::make_move_iterator(listed->end()));
        if (last)
            return comments;
    }
    return fail("Too many pages of review comments to read through");
}

// Tries to fetch every page in one command and falls back to `comments_by_page` when this `gh`
// does not know the flag.
Result<std::vector<gh::ReviewComment>> comments_on_github(const Provider& provider, const std::filesystem::path& dir,
                                                          std::string_view repo, std::uint64_t number)
{
    // Must come before `path` is built, since `repo` is pasted into it unescaped.
    if (auto checked = check_github_repo(repo); !checked)
        return tl::unexpected(checked.error());
    std::vector<std::string> host;
    if (provider.host)
        host = {"--hostname", *provider.host};
    const auto path = fmt::format("repos/{}/pulls/{}/comments?per_page={}", repo, number, comments_per_page);
    const auto key = executable_key(provider.gh);
    if (!no_slurp().has(key)) {
        // "--slurp" wraps the pages in an outer array, which is why this answer goes to
        // `read_comment_listing` and not to the flat `read_list` used for single pages.
        auto out = provider.gh.run(dir, with(with({"api"}, host), {"--paginate", "--slurp", path}));
        if (out)
            return gh::read_comment_listing(*out);
        // Just the complaint about the flag leads to the fallback. Other errors, such as a failed
        // login, would only repeat there, so they go back to the caller.
        if (out.error().message.find("unknown flag: --slurp") == std::string::npos)
            return tl::unexpected(out.error());
        // Two threads may both get here for the same executable; the second insert changes
        // nothing, and both go on to page by hand.
        no_slurp().add(key);
    }
    return comments_by_page(provider, dir, host, path);
}

// Explicit ranges keep the test to ASCII whatever the locale. As path segments "." and ".." would
// climb to another endpoint, so they are refused although their characters are allowed.
bool github_name_part(std::string_view part)
{
    if (part.empty() || part == "." || part == "..")
        return false;
    return std::all_of(part.begin(), part.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
               c == '.';
    });
}

// A missing remote becomes empty text, so the prefix tests of `scheme` and `over_http` simply fail
// for it.
std::string lower_remote(const Provider& provider) { return ascii_lower(provider.remote.value_or("")); }

}  // namespace

std::vector<std::string> github_repo_args(const Provider& provider)
{
    if (!provider.path)
        return {};
    // With host "h" and path "team/app" this gives "-R" and "h/team/app".
    return {"-R", provider.host ? *provider.host + "/" + *provider.path : *provider.path};
}

// An ssh remote or none also yields "https", so this alone does not tell that the remote is a web
// address; `gitlab_project` asks `over_http` for that.
std::string scheme(const Provider& provider)
{
    const auto url = lower_remote(provider);
    return url.size() >= 7 && url.starts_with("http://") ? "http" : "https";
}

bool over_http(const Provider& provider)
{
    const auto url = lower_remote(provider);
    return url.starts_with("http://") || url.starts_with("https://");
}

Result<std::string> repo_name(const Provider& provider, const std::filesystem::path& dir)
{
    // A known path saves a run of the client; `load` in the request list sets it for that purpose.
    if (provider.path)
        return *provider.path;
    if (provider.kind == Kind::GitHub) {
        auto out = provider.gh.run(dir, {"repo", "view", "--json", "nameWithOwner", "--jq", ".nameWithOwner"});
        if (!out)
            return tl::unexpected(out.error());
        return std::string(trim_white_space(*out));
    }
    auto out = provider.glab.run(dir, {"repo", "view", "-F", "json"});
    if (!out)
        return tl::unexpected(out.error());
    nlohmann::json answer;
    // The parser throws on malformed text. The exception is turned into an error here, with its
    // words kept as the cause.
    try {
        answer = nlohmann::json::parse(trim_white_space(*out));
    } catch (const nlohmann::json::exception& error) {
        return fail("GitLab returned no project", Error{error.what()});
    }
    if (answer.is_object()) {
        const auto found = answer.find("path_with_namespace");
        // The type test has to come first: `get_ref` throws on a value that is not a string, and
        // this is outside the `try`.
        if (found != answer.end() && found->is_string() && !found->get_ref<const std::string&>().empty())
            return found->get<std::string>();
    }
    return fail("GitLab did not name the project");
}

Result<void> check_github_repo(std::string_view repo)
{
    // Splits at the first slash. "a/b/c" leaves "b/c" as the name, and the second slash is not an
    // allowed character, so deeper paths fail too.
    const auto slash = repo.find('/');
    if (slash == std::string_view::npos || !github_name_part(repo.substr(0, slash)) ||
        !github_name_part(repo.substr(slash + 1)))
        return fail(fmt::format("Not a GitHub repository: {}", repo));
    return {};
}

Result<std::vector<gh::PrSummary>> list_prs(const Provider& provider, const std::filesystem::path& dir,
                                            std::string_view state, unsigned limit)
{
    if (provider.kind == Kind::GitLab)
        return list_on_gitlab(provider, dir, state, limit);
    // Here the state and the limit reach `gh` as given, without the translation and the cap of the
    // GitLab branch.
    auto args =
        with(with({"pr", "list"}, github_repo_args(provider)),
             {"--state", std::string(state), "--limit", std::to_string(limit), "--json", std::string(list_fields)});
    auto out = provider.gh.run(dir, args);
    if (!out)
        return tl::unexpected(out.error());
    return gh::read_list<gh::PrSummary>(*out);
}

Result<Review> pr_review(const Provider& provider, const std::filesystem::path& dir, std::uint64_t number)
{
    if (provider.kind == Kind::GitHub)
        return review_on_github(provider, dir, number);
    auto project = gitlab_project(provider, dir);
    if (!project)
        return tl::unexpected(project.error());
    auto loaded = glab::load_request(provider.glab, dir, *project, number);
    if (!loaded)
        return tl::unexpected(loaded.error());
    return Review{std::move(loaded->detail), std::move(loaded->patch)};
}

Result<std::vector<gh::ReviewComment>> review_comments(const Provider& provider, const std::filesystem::path& dir,
                                                       std::string_view repo, std::uint64_t number)
{
    if (provider.kind == Kind::GitHub)
        return comments_on_github(provider, dir, repo, number);
    auto project = gitlab_project(provider, dir);
    if (!project)
        return tl::unexpected(project.error());
    auto threads = glab::discussions(provider.glab, dir, *project, number);
    if (!threads)
        return tl::unexpected(threads.error());
    std::vector<gh::ReviewComment> comments;
    // Flattens the threads in the order they came, so the notes of one thread stay next to each
    // other.
    for (const auto& thread : *threads) {
        auto notes = glab::thread_comments(thread);
        comments.insert(comments.end(), std::make_move_iterator(notes.begin()), std::make_move_iterator(notes.end()));
    }
    return comments;
}

Result<std::string> project_path(const Provider& provider, const std::filesystem::path& dir)
{
    if (provider.kind == Kind::GitHub)
        return repo_name(provider, dir);
    auto project = gitlab_project(provider, dir);
    if (!project)
        return tl::unexpected(project.error());
    return std::move(project->path);
}

// Settles three things in turn: the web scheme, the path, and whether that path starts with an
// installation's sub-folder that has to go.
Result<glab::Project> gitlab_project(const Provider& provider, const std::filesystem::path& dir)
{
    auto web_scheme = scheme(provider);
    // An ssh remote says nothing of the web scheme, so the client's setting is asked. A failed
    // command or any word but "http" and "https" keeps the default from `scheme`.
    if (!over_http(provider) && provider.host) {
        if (const auto answer = provider.glab.run(dir, {"config", "get", "api_protocol", "--host", *provider.host})) {
            auto word = ascii_lower(trim_white_space(*answer));
            if (word == "https" || word == "http")
                web_scheme = std::move(word);
        }
    }
    const bool linked = provider.pinned_repo.has_value();
    std::string path;
    // A linked project is taken as it stands: no name lookup, and no sub-folder removed below.
    if (linked) {
        path = *provider.pinned_repo;
    } else {
        auto name = repo_name(provider, dir);
        if (!name)
            return tl::unexpected(name.error());
        path = std::move(*name);
    }
    glab::Project project;
    project.path = path;
    if (provider.host) {
        project.repo = web_scheme + "://" + *provider.host + "/" + path;
        project.host = provider.host;
    }
    // The web path of an installation under a sub-folder carries it; the API path does not.
    if (!linked && over_http(provider) && provider.host && std::count(path.begin(), path.end(), '/') >= 2) {
        // Needs two slashes to be worth asking: "group/app" has no room for a sub-folder before
        // group and name. With folder "gitlab", the path "gitlab/group/app" loses its prefix and
        // becomes "group/app".
        if (const auto folder = glab::subfolder(provider.glab, dir, *provider.host)) {
            const auto prefix = *folder + "/";
            if (path.starts_with(prefix)) {
                const auto rest = std::string_view(path).substr(prefix.size());
                // What is left must still hold a group and a name. With folder "a/b" and path
                // "a/b/app" the rest is just "app", so the full path is kept.
                if (rest.find('/') != std::string_view::npos)
                    return project.at(rest);
            }
        }
    }
    return project;
}

// Goes the other way from `gitlab_project`. An http remote already shows the sub-folder in its
// path, but an ssh remote does not, so "group/app" becomes "gitlab/group/app" when the folder is
// "gitlab".
std::optional<std::string> web_repo(const Provider& provider, const std::filesystem::path& dir)
{
    if (!provider.path)
        return std::nullopt;
    if (provider.kind == Kind::GitHub || over_http(provider))
        return provider.path;
    if (!provider.host)
        return std::nullopt;
    if (const auto folder = glab::subfolder(provider.glab, dir, *provider.host))
        return *folder + "/" + *provider.path;
    return provider.path;
}

}  // namespace orv::review::provider
