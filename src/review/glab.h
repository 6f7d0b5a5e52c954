#pragma once
// What the GitLab client knows about its hosts: its default host, the web host behind an ssh
// host name, and a host's sub-folder. Every answer of `glab` is kept for a minute; failures are
// logged at debug level and answer none.
//
// The client's configuration files are read only for the host names of their "hosts:" section;
// nothing else of them (tokens in particular) is kept, logged or returned.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "forge/tool.h"

namespace orv::review::glab {

// The absolute git directory of `dir`, or none. Not cached.
std::optional<std::filesystem::path> git_dir(const std::filesystem::path& dir);

// The client's default host ("config get host"), lower-cased.
std::optional<std::string> default_host(const tool::Tool& glab, const std::filesystem::path& dir);

// The configured GitLab host whose "ssh_host" is `host`.
std::optional<std::string> api_host(const tool::Tool& glab, const std::filesystem::path& dir, std::string_view host);

// The sub-folder the client has configured for a host, without slashes at its ends.
std::optional<std::string> subfolder(const tool::Tool& glab, const std::filesystem::path& dir, std::string_view host);

// The host names listed in the "hosts:" section of the files, lower-cased, each once, in order.
std::vector<std::string> configured_hosts(std::span<const std::filesystem::path> files);

// The client's configuration files for `dir`, existing files only, the repository's own first.
std::vector<std::filesystem::path> config_files(const tool::Tool& glab, const std::filesystem::path& dir);

}  // namespace orv::review::glab
