#pragma once
// Sending one review of a GitLab merge request: the line comments and replies as draft notes
// published one by one, an optional summary note, and an optional approval or request for
// changes.
//
// Nothing may stay on the host against revisions the user did not review: before each stage the
// merge request's revisions are read back and compared with the reviewed ones, and a summary or
// a verdict that went up while the merge request moved is taken down again. The progress record
// tells the caller exactly what stands on the host, whether the submission succeeded or not.
//
// Every call runs `glab` synchronously on the calling thread, in the given folder, one process
// after another; call them off the main thread.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "base/result.h"
#include "forge/tool.h"
#include "review/gh.h"
#include "review/glab_api.h"

namespace orv::review::glab {

// A comment's id to the id of the discussion that holds it: where a reply goes.
using Threads = std::map<std::uint64_t, std::string>;

// The signed-in user's own verdict on a merge request.
struct OwnStates {
    bool approved = false;   // among the approvers
    bool requested = false;  // currently requests changes
    friend bool operator==(const OwnStates&, const OwnStates&) = default;
};

// How a verdict that went up against moved revisions is taken back, and how the messages name it.
struct Undo {
    std::function<Result<void>(const tool::Tool&, const std::filesystem::path&, const Project&, std::uint64_t)>
        withdraw;
    std::string_view verb;  // "approving"
    std::string_view noun;  // "approval"
    // What GitLab ended when the verdict went up, when the user held it; withdrawing does not
    // bring it back, so the message says so.
    std::optional<std::string_view> ended;
};

// The whole submission, filling `progress` as each draft, the summary and the verdict go up; the
// error that stopped it.
[[nodiscard]] Result<void> submit_review_from(const tool::Tool& glab, const std::filesystem::path& dir,
                                              const Project& project, const gh::ReviewSubmission& review,
                                              const Threads& threads, gh::Partial& progress);

// The submission with a progress record of its own: success, or what went up and what stopped it.
[[nodiscard]] tl::expected<void, gh::Partial> submit_review(const tool::Tool& glab, const std::filesystem::path& dir,
                                                            const Project& project, const gh::ReviewSubmission& review,
                                                            const Threads& threads);

// Approves the merge request at the reviewed head; GitLab refuses when the head is another.
[[nodiscard]] Result<void> approve(const tool::Tool& glab, const std::filesystem::path& dir, const Project& project,
                                   std::uint64_t iid, std::string_view head);
[[nodiscard]] Result<void> undo_approval(const tool::Tool& glab, const std::filesystem::path& dir,
                                         const Project& project, std::uint64_t iid);
[[nodiscard]] Result<void> undo_request(const tool::Tool& glab, const std::filesystem::path& dir,
                                        const Project& project, std::uint64_t iid);

// The signed-in user's verdict. Servers that know no "changeRequesters" are asked through the
// reviewers' states instead.
[[nodiscard]] Result<OwnStates> my_states(const tool::Tool& glab, const std::filesystem::path& dir,
                                          const Project& project, std::uint64_t iid);

// Keeps a verdict that just went up when the revisions are still the reviewed ones, or withdraws
// it; `progress.verdict_stands` says whether it is on the host afterwards.
[[nodiscard]] Result<void> held_or_undone(const tool::Tool& glab, const std::filesystem::path& dir,
                                          const Project& project, std::uint64_t iid, gh::Partial& progress,
                                          const gh::Refs& expected, const Undo& undo);

}  // namespace orv::review::glab
