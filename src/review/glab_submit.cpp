/*
 * Puts a finished review on a GitLab merge request in separate calls: line notes and replies
 * first, then the summary note, then the approval or the request for changes. The first stage that
 * fails ends the run, and `submit_review` hands back a `gh::Partial` telling what had gone up by
 * then. The request's revisions are compared with the reviewed ones before the notes and on both
 * sides of the summary and the verdict. A summary or new verdict not confirmed by the second look
 * is withdrawn if possible. `my_states` finds what the user already holds, so that it is not put
 * up twice and its loss can be reported.
 */
#include "review/glab_submit.h"

#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/log.h"
#include "base/utf8_text.h"

namespace orv::review::glab {

namespace {

constexpr std::string_view empty_review = "Write a comment or leave a note on a line first";
constexpr std::string_view changed_request = "The merge request changed since you opened it. Refresh and review again";
// Not shown to the user: `my_states` looks for this text inside an error to recognise a server
// without that field. It has to match the server's wording, so it must not be reworded like the
// messages around it.
constexpr std::string_view old_server = "Field 'changeRequesters' doesn't exist";
constexpr std::string_view unknown_user = "Could not tell who you are on GitLab, so no review state was changed";
constexpr std::string_view unread_state = "Could not read your review state, so none was changed";

spdlog::logger& logger() { return log::target("orv::review::glab"); }

// The project's own arguments go between "api" and those of the single call. `rest` is taken by
// value so that its strings can be moved.
std::vector<std::string> api(const Project& project, std::vector<std::string> rest)
{
    std::vector<std::string> args{"api"};
    for (auto& arg : project.api())
        args.push_back(std::move(arg));
    for (auto& arg : rest)
        args.push_back(std::move(arg));
    return args;
}

std::string merge_request_path(const Project& project, std::uint64_t iid)
{
    return fmt::format("{}/merge_requests/{}", rest_project(project), iid);
}

std::string drafts_path(const Project& project, std::uint64_t iid)
{
    return merge_request_path(project, iid) + "/draft_notes";
}

// All three must match. A request with the same head but another base or start shows a different
// diff, and counts as moved.
bool same(const DiffRefs& now, const gh::Refs& expected)
{
    return now.base == expected.base && now.start == expected.start && now.head == expected.head;
}

// Whether the merge request still shows the reviewed revisions.
Result<bool> unchanged(const tool::Tool& glab, const std::filesystem::path& dir, const Project& project,
                       std::uint64_t iid, const gh::Refs& expected)
{
    // Read afresh from GitLab on each call. The result keeps three cases apart: an error means the
    // revisions could not be read, false that they moved, true that they hold. `post_summary` and
    // `held_or_undone` word their failures by that difference.
    const auto now = refs(glab, dir, project, iid);
    if (!now)
        return tl::unexpected(now.error());
    return same(*now, expected);
}

// The same, with moved revisions as the error of the stage about to start.
Result<void> still_unchanged(const tool::Tool& glab, const std::filesystem::path& dir, const Project& project,
                             std::uint64_t iid, const gh::Refs& expected)
{
    const auto now = unchanged(glab, dir, project, iid, expected);
    if (!now)
        return tl::unexpected(now.error());
    if (!*now)
        return fail(std::string(changed_request));
    return {};
}

Result<Json> answer_of(std::string_view out)
{
    // The parser throws on text that is not JSON; the callers work with `Result`, so the exception
    // is turned into an error here.
    try {
        return Json::parse(trim_white_space(out));
    } catch (const Json::exception& problem) {
        return fail(problem.what());
    }
}

Json thread_note(const gh::DraftComment& draft, const gh::Refs& refs)
{
    const bool left = draft.side == "LEFT";
    Json position;
    position["base_sha"] = refs.base;
    position["start_sha"] = refs.start;
    position["head_sha"] = refs.head;
    position["position_type"] = "text";
    // Without an old path of its own, the file goes by the same path on both sides.
    position["old_path"] = draft.old_path.value_or(draft.path);
    position["new_path"] = draft.path;
    position[left ? "old_line" : "new_line"] = draft.line;
    if (draft.other_line)
        position[left ? "new_line" : "old_line"] = *draft.other_line;
    Json note;
    note["note"] = draft.body;
    note["position"] = std::move(position);
    return note;
}

// A reply carries no position: the discussion it joins already has its place in the diff.
Json reply_note(const gh::DraftComment& draft, const std::string& discussion)
{
    Json note;
    note["note"] = draft.body;
    note["in_reply_to_discussion_id"] = discussion;
    return note;
}

// Creates one draft note and publishes it; a note that cannot be published is deleted again.
Result<void> post_draft(const tool::Tool& glab, const std::filesystem::path& dir, const Project& project,
                        std::uint64_t iid, const Json& note)
{
    const auto drafts = drafts_path(project, iid);
    // The note goes in through standard input ("--input -"), so its text needs no quoting and does
    // not count towards the length of the command line.
    const auto created =
        run(glab, dir, api(project, {"-X", "POST", drafts, "-H", "Content-Type: application/json", "--input", "-"}),
            compact(note));
    if (!created)
        return tl::unexpected(created.error());
    const auto answer = answer_of(*created);
    if (!answer)
        return fail("GitLab returned no pending note", answer.error());
    const auto id = number_of(*answer, "id");
    // The id is part of both the publish and the delete path, so nothing further can be done with
    // the note without it.
    if (!id)
        return fail("GitLab did not name the pending note");
    const auto note_path = fmt::format("{}/{}", drafts, *id);
    // Publishes this one note by its id, which leaves other pending notes of the user as they are.
    auto published = run(glab, dir, api(project, {"-X", "PUT", note_path + "/publish"}));
    if (published)
        return {};
    // A note left pending would stay among the user's drafts, and a second try would add another
    // beside it. The error returned is the one from publishing; a failed deletion is added to it
    // as context and does not replace it.
    const auto deleted = run(glab, dir, api(project, {"-X", "DELETE", note_path}));
    Result<void> failed = tl::unexpected(std::move(published.error()));
    if (!deleted)
        return with_context(std::move(failed),
                            fmt::format("and the pending note could not be deleted: {}", deleted.error().message));
    return failed;
}

Result<void> post_comments(const tool::Tool& glab, const std::filesystem::path& dir, const Project& project,
                           const gh::ReviewSubmission& review, const Threads& threads, gh::Partial& progress)
{
    // No read-back between drafts: each one carries the revisions in its position.
    for (std::size_t i = 0; i < review.drafts.size(); ++i) {
        const auto& draft = review.drafts[i];
        Json note;
        if (draft.in_reply_to) {
            // Each thread is looked up when its draft's turn comes, so earlier drafts may be up
            // already when one is found missing. `progress` names them.
            const auto found = threads.find(*draft.in_reply_to);
            if (found == threads.end())
                return fail("The thread to reply to is gone. Refresh and try again");
            note = reply_note(draft, found->second);
        } else {
            note = thread_note(draft, review.refs);
        }
        if (auto posted = post_draft(glab, dir, project, review.number, note); !posted)
            return posted;
        // Records the position in `review.drafts`, not GitLab's id, and only after the note is
        // published. If the second of three drafts fails, `posted` holds just 0, and the caller
        // can tell which ones remain.
        progress.posted.push_back(i);
    }
    return {};
}

// Takes down a summary note that went up against moved revisions; the reason when it cannot.
std::optional<Error> take_down_summary(const tool::Tool& glab, const std::filesystem::path& dir, const Project& project,
                                       std::uint64_t iid, std::string_view posted)
{
    // An empty optional means success here, the reverse of a `Result`. An answer that cannot be
    // parsed and one without an id end in the same message, since either way there is no note to
    // delete.
    const auto answer = answer_of(posted);
    const auto id = answer ? number_of(*answer, "id") : std::nullopt;
    if (!id)
        return Error{"GitLab did not say which note the summary became"};
    const auto deleted = run(
        glab, dir, api(project, {"-X", "DELETE", fmt::format("{}/notes/{}", merge_request_path(project, iid), *id)}));
    if (!deleted)
        return deleted.error();
    return std::nullopt;
}

// Unlike a line note, the summary names no revisions, so GitLab cannot tie it to the reviewed
// diff. The revisions are therefore read before and after it goes up.
Result<void> post_summary(const tool::Tool& glab, const std::filesystem::path& dir, const Project& project,
                          const gh::ReviewSubmission& review)
{
    if (auto before = still_unchanged(glab, dir, project, review.number, review.refs); !before)
        return before;
    Json summary;
    summary["body"] = review.body;
    const auto posted = run(glab, dir,
                            api(project, {"-X", "POST", merge_request_path(project, review.number) + "/notes", "-H",
                                          "Content-Type: application/json", "--input", "-"}),
                            compact(summary));
    if (!posted)
        return tl::unexpected(posted.error());
    const auto after = unchanged(glab, dir, project, review.number, review.refs);
    if (after && *after)
        return {};
    // Reached when the revisions moved and also when they could not be read: a summary that cannot
    // be confirmed does not stay up. `after` then holds false in the first case and an error in
    // the second, which picks the message below.
    const auto not_taken_down = take_down_summary(glab, dir, project, review.number, *posted);
    Result<void> failed =
        after ? fail(std::string(changed_request))
              : fail("The merge request could not be read back after the summary went up", after.error());
    if (not_taken_down)
        return with_context(std::move(failed),
                            fmt::format("and the summary could not be taken down: {}", not_taken_down->message));
    return failed;
}

// `ended` names a request for changes the user held, because the approval replaces it and
// withdrawing the approval does not bring it back. The verb and noun are fitted into the sentences
// of `held_or_undone`.
Undo approval(bool requested_before)
{
    return {undo_approval, "approving", "approval",
            requested_before ? std::optional<std::string_view>("request for changes") : std::nullopt};
}

Undo request(bool approved_before)
{
    return {undo_request, "requesting changes", "request",
            approved_before ? std::optional<std::string_view>("approval") : std::nullopt};
}

Result<void> post_verdict(const tool::Tool& glab, const std::filesystem::path& dir, const Project& project,
                          const gh::ReviewSubmission& review, gh::Partial& progress)
{
    const bool approving = review.event == "APPROVE";
    // Other events, such as "COMMENT", carry no verdict, and the review ends here as a success.
    if (!approving && review.event != "REQUEST_CHANGES")
        return {};
    if (auto before = still_unchanged(glab, dir, project, review.number, review.refs); !before)
        return before;
    const auto states = my_states(glab, dir, project, review.number);
    if (!states)
        return tl::unexpected(states.error());
    // The wanted state already stands, so nothing is sent, and `verdict_stands` stays false
    // because this run put up no verdict. The revisions are read again since they may have moved
    // while the states were being fetched.
    if (approving ? states->approved : states->requested) {
        if (auto again = still_unchanged(glab, dir, project, review.number, review.refs); !again)
            return again;
        logger().info(approving ? "the merge request was already approved; nothing more to put up"
                                : "changes were already requested; nothing more to put up");
        return {};
    }
    // The approval passes the reviewed head along, so GitLab refuses it if the head has moved. The
    // request for changes has no such guard, and neither call covers base and start, so both go on
    // to `held_or_undone`.
    if (approving) {
        if (auto approved = approve(glab, dir, project, review.number, review.refs.head); !approved)
            return approved;
        return held_or_undone(glab, dir, project, review.number, progress, review.refs, approval(states->requested));
    }
    if (auto requested = review_state(glab, dir, project, review.number, "mergeRequestRequestChanges"); !requested)
        return requested;
    return held_or_undone(glab, dir, project, review.number, progress, review.refs, request(states->approved));
}

}  // namespace

// Notes go up before the summary and the verdict last, so that a verdict is not given while part
// of the review is still missing. `progress` is filled along the way and stays valid when a stage
// fails.
Result<void> submit_review_from(const tool::Tool& glab, const std::filesystem::path& dir, const Project& project,
                                const gh::ReviewSubmission& review, const Threads& threads, gh::Partial& progress)
{
    // Only a plain comment needs some content; an approval or a request for changes may come
    // without text or notes.
    if (review.event == "COMMENT" && review.body.empty() && review.drafts.empty())
        return fail(std::string(empty_review));
    if (auto start = still_unchanged(glab, dir, project, review.number, review.refs); !start)
        return start;
    if (auto comments = post_comments(glab, dir, project, review, threads, progress); !comments)
        return comments;
    if (!review.body.empty()) {
        if (auto summary = post_summary(glab, dir, project, review); !summary)
            return summary;
    }
    // Also set when there was no summary text: it means that no summary is still owed. A verdict
    // that fails later leaves it true.
    progress.summary_done = true;
    return post_verdict(glab, dir, project, review, progress);
}

tl::expected<void, gh::Partial> submit_review(const tool::Tool& glab, const std::filesystem::path& dir,
                                              const Project& project, const gh::ReviewSubmission& review,
                                              const Threads& threads)
{
    // The first text is a placeholder; the message of the failing stage replaces it before the
    // record is returned.
    gh::Partial progress{"review did not finish", {}, false, false};
    auto done = submit_review_from(glab, dir, project, review, threads, progress);
    if (done)
        return {};
    progress.error = std::move(done.error().message);
    return tl::unexpected(std::move(progress));
}

Result<void> approve(const tool::Tool& glab, const std::filesystem::path& dir, const Project& project,
                     std::uint64_t iid, std::string_view head)
{
    std::vector<std::string> args{"mr", "approve", std::to_string(iid)};
    for (auto& arg : project.repo_args())
        args.push_back(std::move(arg));
    // With "--sha" GitLab accepts the approval only while this is still the head of the merge
    // request.
    args.insert(args.end(), {"--sha", std::string(head)});
    const auto out = run(glab, dir, args);
    if (!out)
        return tl::unexpected(out.error());
    return {};
}

Result<void> undo_approval(const tool::Tool& glab, const std::filesystem::path& dir, const Project& project,
                           std::uint64_t iid)
{
    const auto out = run(glab, dir, api(project, {"-X", "POST", merge_request_path(project, iid) + "/unapprove"}));
    if (!out)
        return tl::unexpected(out.error());
    return {};
}

Result<void> undo_request(const tool::Tool& glab, const std::filesystem::path& dir, const Project& project,
                          std::uint64_t iid)
{
    return review_state(glab, dir, project, iid, "mergeRequestDestroyRequestedChanges");
}

// Tells whether the user `glab` is signed in as has approved the merge request or asked for
// changes on it. The two are read from separate lists, and a list that cannot be read is an error,
// not a "no", because `post_verdict` acts on the answer.
Result<OwnStates> my_states(const tool::Tool& glab, const std::filesystem::path& dir, const Project& project,
                            std::uint64_t iid)
{
    // Why the user could not be told apart helps nobody: the message says what was not done.
    std::string user;
    if (const auto who = run(glab, dir, api(project, {"user"})))
        if (const auto answer = answer_of(*who))
            user = text(*answer, "username");
    // A failed call, an unreadable answer and a missing name all end here. Going on with an empty
    // name would be wrong: `is_user` would then match a listed entry that has no username.
    if (user.empty())
        return fail(std::string(unknown_user));
    const auto is_user = [&user](const Json& node) { return text(node, "username") == user; };

    OwnStates states;
    const auto approved = page_through(glab, dir, project, iid, "approvedBy", "username", is_user);
    if (!approved)
        return fail(std::string(unread_state), approved.error());
    states.approved = *approved;

    const auto requested = page_through(glab, dir, project, iid, "changeRequesters", "username", is_user);
    if (requested && *requested) {
        states.requested = true;
        return states;
    }
    // Just the error for the unknown field lets the search go on; any other error stops it. A
    // server that knows the field but does not list the user goes on as well.
    if (!requested && requested.error().message.find(old_server) == std::string::npos)
        return fail(std::string(unread_state), requested.error());

    // The second source: the user must be among the reviewers with the state "REQUESTED_CHANGES".
    // Being a reviewer alone is not enough.
    const auto reviewing = page_through(
        glab, dir, project, iid, "reviewers", "username mergeRequestInteraction { reviewState }",
        [&is_user](const Json& node) {
            return is_user(node) && text(child(node, "mergeRequestInteraction"), "reviewState") == "REQUESTED_CHANGES";
        });
    if (!reviewing)
        return fail(std::string(unread_state), reviewing.error());
    states.requested = *reviewing;
    return states;
}

Result<void> held_or_undone(const tool::Tool& glab, const std::filesystem::path& dir, const Project& project,
                            std::uint64_t iid, gh::Partial& progress, const gh::Refs& expected, const Undo& undo)
{
    // Set before the revisions are read back, because the verdict is up by now. It is cleared only
    // once a withdrawal has succeeded, so if that fails the caller still learns that the verdict
    // may stand.
    progress.verdict_stands = true;
    const auto now = unchanged(glab, dir, project, iid, expected);
    if (now && *now)
        return {};
    // Revisions that cannot be read are treated like moved ones: a verdict that cannot be
    // confirmed is withdrawn.
    const auto withdrawn = undo.withdraw(glab, dir, project, iid);
    if (!withdrawn)
        return fail(fmt::format("The merge request changed while {}, and the {} could not be withdrawn; it may still "
                                "stand on the changed request",
                                undo.verb, undo.noun),
                    withdrawn.error());
    progress.verdict_stands = false;
    const auto suffix =
        undo.ended ? fmt::format(", and the {} you held before, which it had ended, is not put back", *undo.ended)
                   : std::string();
    if (!now)
        return fail(fmt::format("The merge request could not be read back after {}, so the {} was withdrawn{}",
                                undo.verb, undo.noun, suffix),
                    now.error());
    // For an approval that ended an earlier request for changes this reads: "The merge request
    // changed while approving. The approval was withdrawn, and the request for changes you held
    // before, which it had ended, is not put back; refresh and review again".
    return fail(fmt::format("The merge request changed while {}. The {} was withdrawn{}; refresh and review again",
                            undo.verb, undo.noun, suffix));
}

}  // namespace orv::review::glab
