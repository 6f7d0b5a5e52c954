#pragma once
// The current state of the requests and commits a document names, found through git and the code
// hosts' clients, and the look of a reference's chip.
//
// `resolve_all`, `commit_status` and `request_status` run child processes one after another on
// the calling thread and wait for them: call them off the main thread. Only a decimal request
// number and a hexadecimal commit hash of the document ever reach a command line.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <variant>

#include "forge/forge.h"
#include "markdown/task_ref.h"
#include "theme.h"

namespace orv::markdown {

enum class PrState : std::uint8_t { Open, Merged, Closed };

struct TaskStatus {
    struct Commit {
        std::string short_hash;  // git's abbreviated hash
        std::string subject;
        bool on_head = false;  // HEAD or an ancestor of it
        bool merged = false;   // the base branch's tip or an ancestor of it
        friend bool operator==(const Commit&, const Commit&) = default;
    };
    struct Request {
        std::string title;
        std::string decision;  // in GitHub's words: "APPROVED", "CHANGES_REQUESTED", ... or empty
        bool draft = false;
        PrState state = PrState::Open;
        friend bool operator==(const Request&, const Request&) = default;
    };
    // The lookup failed or found nothing.
    struct Missing {
        friend bool operator==(const Missing&, const Missing&) = default;
    };

    std::variant<Commit, Request, Missing> value;
    friend bool operator==(const TaskStatus&, const TaskStatus&) = default;
};

using StatusMap = std::unordered_map<TaskRef, TaskStatus>;

// Every reference's status, except located requests of another repository, which get no entry.
// The code-host client is resolved once, and only when a request is among the references: its
// resolution may run what the repository's configuration names, so pass requests for trusted
// repositories only.
[[nodiscard]] StatusMap resolve_all(const std::filesystem::path& root, std::span<const TaskRef> refs,
                                    const forge::Clis& clis);

[[nodiscard]] TaskStatus commit_status(const std::filesystem::path& root, const std::string& hash,
                                       const std::optional<std::string>& base);

// `gitlab`: a merge request is meant; a provider of the other kind gives `Missing`.
[[nodiscard]] TaskStatus request_status(const std::filesystem::path& root, std::uint64_t number,
                                        const forge::Provider& provider, bool gitlab);

// How a reference's chip looks.
struct RefLook {
    std::string label;
    std::optional<std::string> title;
    std::string icon;  // a name of the embedded icon set
    std::optional<std::string> word;
    theme::Hsla color;
    friend bool operator==(const RefLook&, const RefLook&) = default;
};

// Pure and cheap: called while rendering.
[[nodiscard]] RefLook ref_look(const TaskRef& reference, const std::optional<TaskStatus>& status,
                               const theme::Theme& theme);

}  // namespace orv::markdown
