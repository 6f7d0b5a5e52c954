#pragma once
// Where a repository's pull or merge requests live: the parsed remote URL, the kind of code host
// (GitHub or GitLab), and the resolved client (host, repository path, configured executables).
//
// `parse_remote`, `kind_from_host` and `Clis::guess` are pure and run no process. The other
// resolution functions may run `git`, `ssh` and `glab` on the calling thread and may run a
// command named by the repository's own configuration: call them for trusted repositories only.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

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
    std::string host; // ASCII lower case; http(s) keep ":port"; brackets kept
    std::string path; // owner/name or group/sub/project, without ".git" and slashes at the ends
    std::optional<std::string> user;
    bool ssh = false; // scp-like addresses and ssh URLs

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
    std::optional<std::string> path;        // repository path from the remote URL
    std::optional<std::string> pinned_repo; // repository named by a request link
    std::optional<std::string> remote;      // the remote URL it was resolved from
    std::optional<std::string> host;        // web and API host for the client
    tool::Tool gh;
    tool::Tool glab;
    Kind kind = Kind::GitHub;

    friend bool operator==(const Provider&, const Provider&) = default;
};

// The code-host client settings.
struct Clis {
    tool::Tool gh{std::nullopt, &tool::GH};
    tool::Tool glab{std::nullopt, &tool::GLAB};
    std::optional<Kind> kind; // pinned by the configuration

    // The kind of a remote without running anything.
    Kind guess(std::optional<std::string_view> remote) const;

    // Resolves the client of a remote (or of the client's defaults without one), consulting
    // ssh and the GitLab client's configuration for ssh remotes.
    Provider for_remote_in(std::optional<std::string_view> remote, const std::filesystem::path& dir) const;
    // The client of a request link, of the link's kind.
    Provider pinned(const Request& request, const std::filesystem::path& dir) const;
    // The client of the repository's "origin" remote.
    Provider resolve(const std::filesystem::path& dir) const;

    friend bool operator==(const Clis&, const Clis&) = default;
};

// "github" or "gitlab" after trimming and lower-casing ASCII letters; anything else pins nothing.
std::optional<Kind> pinned_kind(const std::optional<std::string>& code_host);
// The clients named by the configuration, with the code host it pins.
Clis clis_from(const config::Config& config);

// The host that the user's ssh configuration really connects to for `host` ("ssh -G"),
// lower-cased, an address with ":" in brackets. None when the host or user are not plain names
// or the probe fails. Answers are cached for a minute, failures included.
std::optional<std::string> ssh_hostname(std::string_view host, const std::optional<std::string>& user,
                                        const std::filesystem::path& dir);

// ---- the caches of the resolution --------------------------------------------------------

using CacheClock = std::chrono::steady_clock;
inline constexpr std::chrono::seconds cache_lifetime{60};

// The clock the caches read. Tests replace it to move time on; nullptr restores the
// monotonic clock.
using ClockSource = CacheClock::time_point (*)();
void set_cache_clock(ClockSource source);
CacheClock::time_point cache_now();

// A process-wide map whose entries answer for `cache_lifetime` after they were stored. Stale
// entries are replaced, never removed. The mutex is held only while looking up or storing.
template <class Key, class Value>
class TimedCache {
public:
    std::optional<Value> fresh(const Key& key) const
    {
        const std::lock_guard lock(m_mutex);
        const auto found = m_entries.find(key);
        if (found == m_entries.end() || cache_now() - found->second.first >= cache_lifetime)
            return std::nullopt;
        return found->second.second;
    }

    void store(Key key, Value value)
    {
        const auto now = cache_now();
        const std::lock_guard lock(m_mutex);
        m_entries.insert_or_assign(std::move(key), std::pair{now, std::move(value)});
    }

private:
    mutable std::mutex m_mutex;
    std::map<Key, std::pair<CacheClock::time_point, Value>> m_entries;
};

} // namespace orv::forge
