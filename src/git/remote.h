#pragma once
// Push and pull of the current branch, prepared from what the window shows and carried out only
// while the repository still looks the same, plus the redaction of credentials written into
// remote URLs.
//
// Pull only fast-forwards; push sets the upstream when the branch has none. Both run git as the
// user configured it (credentials in force, no deadline), with standard input on the null device
// and no controlling terminal, so a credential or host-key prompt cannot hang them.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace orv::git::remote {

enum class Direction { Push, Pull };

// Everything the window needs to offer a push or pull of the current branch.
struct Request {
    std::string branch;                 // short name of the current branch
    std::vector<std::string> remotes;   // in git's order
    std::string head;                   // commit id of HEAD
    std::optional<std::string> remote;  // "branch.<name>.remote"
    std::optional<std::string> merge;   // "branch.<name>.merge"

    [[nodiscard]] static Result<Request> load(const std::filesystem::path& dir);

    // Pushes or pulls the branch to or from `remote`, one of `remotes`. Refuses when the branch,
    // HEAD or the remote changed since this request was loaded. Holds the worktree's guard.
    [[nodiscard]] Result<void> execute(const std::filesystem::path& dir, Direction direction,
                                       const std::string& remote) const;

    friend bool operator==(const Request&, const Request&) = default;
};

// The text with the password (or, for http and https, a user name that may be a token) of every
// URL's user information replaced by "***".
std::string redact_credentials(std::string_view text);

}  // namespace orv::git::remote
