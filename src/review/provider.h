#pragma once
// Resolving the code-host client of a repository: the host its remote really names (through
// the user's ssh configuration and the GitLab client's hosts) and the kind of code host.
//
// These functions may run `git`, `ssh` and `glab` on the calling thread and may run a command
// named by the repository's own configuration: call them for trusted repositories only.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "forge/forge.h"
#include "review/glab_api.h"
#include "review/provider_reads.h"

namespace orv::review::provider {

// Resolves the client of a remote (or of the clients' defaults without one), consulting ssh and
// the GitLab client's configuration for ssh remotes.
forge::Provider for_remote_in(const forge::Clis& clis, std::optional<std::string_view> remote,
                              const std::filesystem::path& dir);
// The client of a request link, of the link's kind.
forge::Provider pinned(const forge::Clis& clis, const forge::Request& request, const std::filesystem::path& dir);
// The client of the repository's "origin" remote.
forge::Provider resolve(const forge::Clis& clis, const std::filesystem::path& dir);

// The host that the user's ssh configuration really connects to for `host` ("ssh -G"),
// lower-cased, an address with ":" in brackets. None when the host or user are not plain names
// or the probe fails. Answers are cached for a minute, failures included.
std::optional<std::string> ssh_hostname(std::string_view host, const std::optional<std::string>& user,
                                        const std::filesystem::path& dir);

}  // namespace orv::review::provider
