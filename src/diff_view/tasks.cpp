/*
 * Carries out the view's git and code-host operations as free functions that take what they need
 * and hand back a result or an error. Staging and committing go through the snapshot held by the
 * load, while `revert` and `undo` take the worktree guard themselves, compare the checkout with
 * the recorded one and only then apply a patch. `revert` returns the record that `undo` later
 * takes. `submit` sends a review and returns it with the refs, event and load it was written for.
 */
#include "diff_view/tasks.h"

#include <fmt/format.h>

#include "base/utf8_text.h"
#include "git/repository.h"
#include "git/staging.h"
#include "review/provider.h"

namespace orv::diff_view::tasks {

Result<git::undo::Undo> stage(const std::filesystem::path& root, const Loaded& loaded, bool next_commit,
                              std::size_t file, std::optional<std::size_t> hunk)
{
    if (!loaded.snapshot)
        return fail("Refresh before staging");
    return loaded.snapshot->apply(root, next_commit ? git::staging::List::Staged : git::staging::List::Unstaged, file,
                                  hunk);
}

Result<std::string> commit(const std::filesystem::path& root, const Loaded& loaded, const std::string& message)
{
    if (!loaded.snapshot)
        return fail("Stage changes before committing");
    return loaded.snapshot->commit(root, message);
}

Result<git::undo::Undo> revert(const std::filesystem::path& root, const std::string& patch, const std::string& path,
                               const git::undo::Checkout& loaded)
{
    // Held until the function returns, so that the check, the record and the patch all fall within
    // one worktree operation.
    const auto guard = git::WorktreeOperation::acquire(root);
    if (!guard)
        return tl::unexpected(guard.error());
    if (auto same = loaded.check(root); !same)
        return tl::unexpected(same.error());
    // Taken now, after the check: the record must match the HEAD the undo will see.
    auto record = git::undo::Undo::create(root, patch, git::undo::Direction::Reverse, git::undo::Target::WorkTree,
                                          fmt::format("Reverted a hunk in {}", path));
    if (auto applied = git::undo::apply(root, patch, git::undo::Direction::Reverse, git::undo::Target::WorkTree);
        !applied)
        return tl::unexpected(applied.error());
    return record;
}

Result<void> undo(const std::filesystem::path& root, const git::undo::Undo& record)
{
    const auto guard = git::WorktreeOperation::acquire(root);
    if (!guard)
        return tl::unexpected(guard.error());
    // Nothing is applied when the checkout no longer matches the one in the record; the error of
    // the check goes back as it is.
    if (auto same = record.checkout.check(root); !same)
        return same;
    auto applied = git::undo::apply(root, record.patch,
                                    record.reverse ? git::undo::Direction::Reverse : git::undo::Direction::Forward,
                                    record.cached ? git::undo::Target::Index : git::undo::Target::WorkTree);
    return with_context(std::move(applied), undo_not_applied);
}

std::string commit_notice(std::string_view report)
{
    // Without an LF `find` gives npos and the whole report is taken. "Fix a\r\n1 file changed"
    // gives "Fix a", as the CR left at the end is cut off next.
    const auto line = report.substr(0, report.find('\n'));
    const auto text = line.ends_with('\r') ? line.substr(0, line.size() - 1) : line;
    // The report comes trimmed; an empty one still gets a toast with something in it.
    return text.empty() ? std::string("Changes committed") : std::string(text);
}

Submitted submit(Submission submission, const RequestHosts& hosts)
{
    // The refs, event and load are filled in before anything can fail, so a failed submission also
    // tells which review it was.
    Submitted done{{}, submission.review.refs, submission.review.event, submission.loaded};
    const auto& request = submission.request;
    const forge::Request link{request.remote, request.host, request.project, request.number, request.kind};
    const auto host = hosts ? hosts(review::provider::pinned(submission.clis, link, submission.root)) : nullptr;
    if (!host) {
        // A missing host is reported in the same error type as a failed submission, so callers
        // handle one kind of outcome.
        done.outcome = tl::unexpected(review::gh::Partial::from(Error{std::string(no_request_host)}));
        return done;
    }
    submission.review.body = std::string(trim_white_space(submission.review.body));
    const std::vector<review::gh::ReviewComment> none;
    // Without a load there are no comments to pass along, and the host gets the empty list.
    done.outcome = host->submit_review(submission.root, submission.repo, submission.review,
                                       submission.loaded ? submission.loaded->comments : none);
    return done;
}

}  // namespace orv::diff_view::tasks
