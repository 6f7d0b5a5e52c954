/*
 * Works out which forge, host and project path a repository belongs to and packs them into a
 * Provider with both client tools. resolve reads the origin remote and hands it to for_remote_in,
 * which parses it, sees through ssh host aliases and settles the kind. pinned takes the same route
 * for a request without a host and skips the lookups for one that names it. Without a remote that
 * parses, the host comes from the defaults of the GitHub or GitLab client. ssh_hostname caches its
 * answers, since finding one can cost a process run.
 */
#include "review/provider.h"

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/strings.h"
#include "base/timed_cache.h"
#include "base/utf8_text.h"
#include "git/command.h"
#include "git/repository.h"
#include "process/process.h"
#include "review/glab.h"

namespace orv::review::provider {

using forge::Kind;
using forge::Provider;

namespace {

bool equal_ignoring_case(std::string_view a, std::string_view b) { return ascii_lower(a) == ascii_lower(b); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A value taken from the environment, absent when unset or not valid UTF-8.
std::optional<std::string> utf8_env(const char* name)
{
    const char* value = std::getenv(name);
    if (value == nullptr)
        return std::nullopt;
    const std::string_view raw(value);
    if (!is_valid_utf8(raw))
        return std::nullopt;
    return std::string(raw);
}

// The host the GitHub client addresses by itself.
std::string github_default_host()
{
    if (const auto host = utf8_env("GH_HOST")) {
        const auto trimmed = trim_white_space(*host);
        if (!trimmed.empty())
            return ascii_lower(trimmed);
    }
    if (const auto repo = utf8_env("GH_REPO")) {
        auto rest = trim_white_space(*repo);
        if (const auto scheme = rest.find("://"); scheme != std::string_view::npos)
            rest = rest.substr(scheme + 3);
        const auto first_slash = rest.find('/');
        // Only the three-part form names a host: "host/team/app" gives "host", while "team/app"
        // falls through to the public default.
        const bool three_parts =
            first_slash != std::string_view::npos && rest.find('/', first_slash + 1) != std::string_view::npos;
        // An empty first part names no host; the public host is the client's own default then.
        if (!rest.empty() && three_parts && first_slash > 0)
            return ascii_lower(rest.substr(0, first_slash));
    }
    return std::string(forge::github_host);
}

std::string public_service_host(std::string host)
{
    if (host == forge::github_ssh_over_https_host)
        return std::string(forge::github_host);
    if (host == forge::gitlab_alternative_ssh_host)
        return std::string(forge::gitlab_host);
    return host;
}

// Host and user names handed to ssh must be plain names, so that nothing taken from a
// repository's configuration can read as an option or as anything but a name.
bool is_plain_name(std::string_view text, std::string_view extra)
{
    if (text.empty() || text.front() == '-')
        return false;
    return std::all_of(text.begin(), text.end(), [&](char c) {
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c);
        return alnum || c == '.' || c == '-' || c == '_' || extra.find(c) != std::string_view::npos;
    });
}

bool probe_allowed(std::string_view host, const std::optional<std::string>& user)
{
    // Brackets and colons are let through for hosts so that numeric IPv6 addresses pass; a user
    // name gets no such extras.
    if (!is_plain_name(host, "[]:"))
        return false;
    return !user || user->empty() || is_plain_name(*user, "");
}

std::optional<std::string> ssh_command_text(const std::filesystem::path& dir)
{
    // The environment variable wins over the configuration, as it does in git itself. A blank
    // value counts as unset here, so the next source is tried.
    if (const char* command = std::getenv("GIT_SSH_COMMAND")) {
        const auto text = to_utf8_lossy(command);
        const auto trimmed = trim_white_space(text);
        if (!trimmed.empty())
            return std::string(trimmed);
    }
    if (const auto configured = git::run(dir, {"config", "--get", "core.sshCommand"})) {
        const auto trimmed = trim_white_space(*configured);
        if (!trimmed.empty())
            return std::string(trimmed);
    }
    return std::nullopt;
}

std::optional<std::string> probe(std::string_view host, const std::optional<std::string>& user,
                                 const std::filesystem::path& dir)
{
    process::Process process;
    // A configured command may carry arguments of its own, so it needs a shell. An alias that
    // starts with "!" makes git pass it to one and append the arguments added below: "ssh -F
    // other" with host "work" runs as "ssh -F other -G work". GIT_SSH names a single program
    // instead and is started directly.
    if (const auto command = ssh_command_text(dir)) {
        process = git::command::command(dir);
        process.arg("-c").arg("alias.orv-ssh=!" + *command).arg("orv-ssh");
    } else {
        const char* program = std::getenv("GIT_SSH");
        process.program = program != nullptr && *program != '\0' ? program : "ssh";
        process.dir = dir;
    }
    // With -G, ssh prints the settings it would use for the host and exits without connecting.
    process.arg("-G");
    if (user)
        process.arg("-l").arg(*user);
    process.arg(std::string(host));
    // The read deadline keeps an ssh wrapper that waits for something from stalling a refresh.
    const auto run = process::output_within(std::move(process), std::nullopt, git::command::read_deadline);
    if (!run || run->ending != process::Ending::Finished || !run->output.status.success())
        return std::nullopt;
    // Trimming takes a carriage return before the line break with it.
    for (const auto& line : split(to_utf8_lossy(run->output.out), '\n')) {
        if (line.starts_with("hostname ")) {
            const auto answer = trim_white_space(std::string_view(line).substr(9));
            if (answer.empty())
                return std::nullopt;
            return ascii_lower(answer);
        }
    }
    return std::nullopt;
}

// Puts an IPv6 address into the form used in URLs: "::1" becomes "[::1]". Names without a colon
// and addresses already in brackets pass unchanged.
std::optional<std::string> bracketed(std::optional<std::string> host)
{
    if (host && host->find(':') != std::string::npos && !host->starts_with('['))
        return "[" + *host + "]";
    return host;
}

}  // namespace

std::optional<std::string> ssh_hostname(std::string_view host, const std::optional<std::string>& user,
                                        const std::filesystem::path& dir)
{
    // One cache serves all calls in the process. Refused and failed lookups are stored too, so an
    // unresolvable host does not start a new process on each call while its entry is fresh.
    static TimedCache<std::string, std::optional<std::string>> KNOWN;
    auto key = fmt::format("{}@{} in {}", user.value_or(""), host, dir.string());
    // The outer optional says whether there is a fresh entry; the inner one is the stored answer,
    // which may itself be empty.
    if (auto known = KNOWN.fresh(key))
        return bracketed(std::move(*known));
    std::optional<std::string> answer;
    if (probe_allowed(host, user))
        answer = probe(host, user, dir);
    KNOWN.store(std::move(key), answer);
    return bracketed(std::move(answer));
}

Provider for_remote_in(const forge::Clis& clis, std::optional<std::string_view> remote,
                       const std::filesystem::path& dir)
{
    const auto& kind = clis.kind;
    const auto parsed = remote ? forge::parse_remote(*remote) : std::nullopt;
    std::optional<std::string> host;
    Kind found = kind.value_or(Kind::GitHub);
    if (parsed) {
        host = parsed->host;
        bool known_to_gitlab_client = false;
        if (parsed->ssh) {
            // When ssh gives no answer, the host stays as the remote spells it.
            if (auto real = ssh_hostname(parsed->host, parsed->user, dir))
                host = std::move(*real);
            host = public_service_host(std::move(*host));
            const bool may_be_gitlab = !kind || *kind == Kind::GitLab;
            if (may_be_gitlab && forge::kind_from_host(*host) != Kind::GitHub) {
                // The GitLab client is asked under the remote's own spelling first, then under the
                // resolved name if that differs. For a remote host "work" that ssh resolves to
                // "code.internal", both are tried in that order, and the first answer becomes the
                // host.
                auto api = glab::api_host(clis.glab, dir, parsed->host);
                if (!api && !equal_ignoring_case(*host, parsed->host))
                    api = glab::api_host(clis.glab, dir, *host);
                if (api) {
                    host = std::move(*api);
                    known_to_gitlab_client = true;
                }
            }
        }
        // A kind set in `clis` comes first, then a host recognised by name, then the GitLab
        // client's answer, and GitHub is the last resort. That client is asked only for ssh
        // remotes, so an unrecognised host in any other remote counts as GitHub unless a kind is
        // set.
        if (const auto from_host = forge::kind_from_host(*host))
            found = kind.value_or(*from_host);
        else
            found = kind.value_or(known_to_gitlab_client ? Kind::GitLab : Kind::GitHub);
    } else if (found == Kind::GitHub) {
        host = github_default_host();
    } else {
        host = glab::default_host(clis.glab, dir);
    }

    Provider provider;
    if (parsed)
        provider.path = parsed->path;
    if (remote)
        provider.remote = std::string(trim_white_space(*remote));
    provider.host = std::move(host);
    provider.gh = clis.gh;
    provider.glab = clis.glab;
    provider.kind = found;
    return provider;
}

Provider pinned(const forge::Clis& clis, const forge::Request& request, const std::filesystem::path& dir)
{
    if (!request.host) {
        auto provider =
            for_remote_in(clis, request.remote ? std::optional<std::string_view>(*request.remote) : std::nullopt, dir);
        provider.kind = request.kind;
        provider.pinned_repo = request.repo;
        // Only GitHub falls back to the requested repository as its path; for GitLab the request's
        // value goes into pinned_repo alone.
        if (request.kind == Kind::GitHub && !provider.path)
            provider.path = request.repo;
        return provider;
    }
    // A request that names its host is taken as it stands: no ssh, environment or client lookup
    // runs, and the remote is parsed just for its path.
    Provider provider;
    const auto parsed = request.remote ? forge::parse_remote(*request.remote) : std::nullopt;
    if (parsed)
        provider.path = parsed->path;
    else if (request.kind == Kind::GitHub)
        provider.path = request.repo;
    provider.pinned_repo = request.repo;
    provider.remote = request.remote;
    provider.host = request.host;
    provider.gh = clis.gh;
    provider.glab = clis.glab;
    provider.kind = request.kind;
    return provider;
}

Provider resolve(const forge::Clis& clis, const std::filesystem::path& dir)
{
    std::optional<std::string> remote;
    // Outside a repository, or without an "origin" remote, `remote` stays empty and for_remote_in
    // uses a client's default host.
    if (const auto top = git::toplevel(dir)) {
        if (auto url = git::run(*top, {"remote", "get-url", "origin"}))
            remote = std::move(*url);
    }
    return for_remote_in(clis, remote ? std::optional<std::string_view>(*remote) : std::nullopt, dir);
}

}  // namespace orv::review::provider
