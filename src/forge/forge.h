#pragma once
// Where a repository's pull or merge requests live: the parsed remote URL, the kind of code host
// (GitHub or GitLab), the resolved client (host, repository path, configured executables) and
// the client settings. Nothing here runs a process; review/provider.h resolves the client.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "config.h"
#include "forge/tool.h"

namespace orv::forge {

enum class Kind { GitHub, GitLab };

// The host names of the public services.
inline constexpr std::string_view github_host = "github.com";
inline constexpr std::string_view github_ssh_over_https_host = "ssh.github.com";
inline constexpr std::string_view gitlab_host = "gitlab.com";
inline constexpr std::string_view gitlab_alternative_ssh_host = "altssh.gitlab.com";

// A remote URL taken apart.
struct Remote {
    std::string host;  // ASCII lower case; http(s) keep ":port"; brackets kept
    std::string path;  // owner/name or group/sub/project, without ".git" and slashes at the ends
    std::optional<std::string> user;
    bool ssh = false;  // scp-like addresses and ssh URLs

    friend bool operator==(const Remote&, const Remote&) = default;
};

// None when the text is not the address of a hosted repository (a local path, for instance).
std::optional<Remote> parse_remote(std::string_view text);

// GitHub when the host contains "github", else GitLab when it contains "gitlab".
std::optional<Kind> kind_from_host(std::string_view host);

// A link to one pull or merge request.
struct Request {
    std::optional<std::string> remote;
    std::optional<std::string> host;
    std::optional<std::string> repo;
    std::uint64_t number = 0;
    Kind kind = Kind::GitHub;

    friend bool operator==(const Request&, const Request&) = default;
};

// A resolved code-host client.
struct Provider {
    std::optional<std::string> path;         // repository path from the remote URL
    std::optional<std::string> pinned_repo;  // repository named by a request link
    std::optional<std::string> remote;       // the remote URL it was resolved from
    std::optional<std::string> host;         // web and API host for the client
    tool::Tool gh;
    tool::Tool glab;
    Kind kind = Kind::GitHub;

    friend bool operator==(const Provider&, const Provider&) = default;
};

// The code-host client settings.
struct Clis {
    tool::Tool gh{std::nullopt, &tool::GH};
    tool::Tool glab{std::nullopt, &tool::GLAB};
    std::optional<Kind> kind;  // pinned by the configuration

    // The kind of a remote without running anything.
    Kind guess(std::optional<std::string_view> remote) const;

    friend bool operator==(const Clis&, const Clis&) = default;
};

// "github" or "gitlab" after trimming and lower-casing ASCII letters; anything else pins nothing.
std::optional<Kind> pinned_kind(const std::optional<std::string>& code_host);
// The clients named by the configuration, with the code host it pins.
Clis clis_from(const config::Config& config);

}  // namespace orv::forge
