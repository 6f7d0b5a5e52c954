/*
 * Sends reviews and checks out request branches, picking the GitHub or GitLab way by the
 * provider's kind. On GitHub a review is posted first as one JSON body and the replies follow one
 * by one, with a `Partial` recording the drafts that got through. On GitLab the project is
 * resolved, reply targets are matched to their threads, and `glab::submit_review` does the rest. A
 * checkout for either host ends in `checkout_guarded`, which runs the client while the worktree is
 * held.
 */
#include "review/provider_writes.h"

#include <string>
#include <utility>

#include <fmt/format.h>

#include "git/repository.h"
#include "review/glab_submit.h"
#include "review/provider_reads.h"

namespace orv::review::provider {

using forge::Kind;
using forge::Provider;

namespace {

using glab::compact;
using glab::Json;

// "--input -" makes `gh` read the body from standard input, so whoever uses these arguments must
// also hand `run` the JSON. Long comment text thus stays off the command line.
std::vector<std::string> post(const Provider& provider, std::string path)
{
    std::vector<std::string> args{"api"};
    if (provider.host)
        args.insert(args.end(), {"--hostname", *provider.host});
    args.insert(args.end(), {"-X", "POST", std::move(path), "--input", "-"});
    return args;
}

// `news` holds positions in `review.drafts` and is not range-checked, so it has to be built from
// the same review.
Json review_object(const gh::ReviewSubmission& review, const std::vector<std::size_t>& news)
{
    auto comments = Json::array();
    for (const auto index : news) {
        const auto& draft = review.drafts[index];
        Json comment;
        comment["path"] = draft.path;
        comment["line"] = draft.line;
        comment["side"] = draft.side;
        comment["body"] = draft.body;
        comments.push_back(std::move(comment));
    }
    Json object;
    // Ties the line comments to the commit that was reviewed, so that their line numbers still fit
    // if the branch has moved on.
    object["commit_id"] = review.refs.head;
    object["event"] = review.event;
    object["body"] = review.body;
    object["comments"] = std::move(comments);
    return object;
}

tl::expected<void, gh::Partial> submit_on_github(const Provider& provider, const std::filesystem::path& dir,
                                                 std::string_view repo, const gh::ReviewSubmission& review)
{
    // Positions, not copies, because the `Partial` reports drafts by position. New, reply, new
    // gives {0, 2}.
    std::vector<std::size_t> news;
    for (std::size_t i = 0; i < review.drafts.size(); ++i)
        if (!review.drafts[i].in_reply_to)
            news.push_back(i);
    // GitHub refuses a comment review that has neither text nor line comments, so with replies
    // alone the review call is skipped. An approval without text is still sent, since its event is
    // not "COMMENT".
    const bool only_replies = review.event == "COMMENT" && review.body.empty() && news.empty();
    if (only_replies && review.drafts.empty())
        return tl::unexpected(gh::Partial::from(Error{"Write a comment or leave a note on a line first"}));
    // The repository goes into API paths: a name of another shape could address another endpoint.
    if (auto checked = check_github_repo(repo); !checked)
        return tl::unexpected(gh::Partial::from(std::move(checked.error())));

    const auto pulls = fmt::format("repos/{}/pulls/{}", repo, review.number);
    if (!only_replies) {
        const auto sent =
            provider.gh.run(dir, post(provider, pulls + "/reviews"), compact(review_object(review, news)));
        if (!sent)
            return tl::unexpected(gh::Partial::from(sent.error()));
    }
    // `news` can be moved away now because `review_object` has already read it. From here on these
    // drafts count as posted: if drafts 0 and 2 were new and reply 1 succeeds, the list reads {0,
    // 2, 1}.
    gh::Partial progress{"review did not finish", std::move(news), true, review.event != "COMMENT"};
    for (std::size_t i = 0; i < review.drafts.size(); ++i) {
        const auto& draft = review.drafts[i];
        if (!draft.in_reply_to)
            continue;
        Json reply;
        reply["body"] = draft.body;
        const auto sent = provider.gh.run(
            dir, post(provider, fmt::format("{}/comments/{}/replies", pulls, *draft.in_reply_to)), compact(reply));
        // The first failed reply ends the submission; later replies are not tried and stay out of
        // `posted`.
        if (!sent) {
            progress.error = sent.error().message;
            return tl::unexpected(std::move(progress));
        }
        progress.posted.push_back(i);
    }
    return {};
}

tl::expected<void, gh::Partial> submit_on_gitlab(const Provider& provider, const std::filesystem::path& dir,
                                                 const gh::ReviewSubmission& review,
                                                 const std::vector<gh::ReviewComment>& comments)
{
    // Replies name a comment, while GitLab needs its discussion, hence this map from one to the
    // other. If an id occurs twice, the later comment wins.
    glab::Threads threads;
    for (const auto& comment : comments)
        threads.insert_or_assign(comment.id, comment.thread_id);
    const auto project = gitlab_project(provider, dir);
    if (!project)
        return tl::unexpected(gh::Partial::from(project.error()));
    return glab::submit_review(provider.glab, dir, *project, review, threads);
}

// Runs the client while the worktree's guard is held; the guard goes on every path.
Result<void> checkout_guarded(const tool::Tool& client, const std::filesystem::path& dir,
                              const std::vector<std::string>& args)
{
    // Without the guard the client is not started at all. The named variable keeps it held until
    // the function returns, after the client has finished.
    const auto guard = git::WorktreeOperation::acquire(dir);
    if (!guard)
        return tl::unexpected(guard.error());
    const auto out = client.run(dir, args);
    if (!out)
        return tl::unexpected(out.error());
    return {};
}

}  // namespace

tl::expected<void, gh::Partial> submit_review(const Provider& provider, const std::filesystem::path& dir,
                                              std::string_view repo, const gh::ReviewSubmission& review,
                                              const std::vector<gh::ReviewComment>& comments)
{
    if (provider.kind == Kind::GitHub)
        return submit_on_github(provider, dir, repo, review);
    return submit_on_gitlab(provider, dir, review, comments);
}

Result<void> checkout_pr(const Provider& provider, const std::filesystem::path& dir, std::uint64_t number)
{
    const auto id = std::to_string(number);
    if (provider.kind == Kind::GitHub) {
        std::vector<std::string> args{"pr", "checkout"};
        for (auto& arg : github_repo_args(provider))
            args.push_back(std::move(arg));
        args.push_back(id);
        return checkout_guarded(provider.gh, dir, args);
    }
    // The lookup may run `glab` several times, so it is done before the guard is taken and does
    // not lengthen the time the worktree is held.
    const auto project = gitlab_project(provider, dir);
    if (!project)
        return tl::unexpected(project.error());
    std::vector<std::string> args{"mr", "checkout", id};
    for (auto& arg : project->repo_args())
        args.push_back(std::move(arg));
    return checkout_guarded(provider.glab, dir, args);
}

}  // namespace orv::review::provider
