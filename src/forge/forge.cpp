#include "forge/forge.h"

#include "base/strings.h"
#include "base/utf8_text.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include <fmt/format.h>

#include "git/command.h"
#include "git/repository.h"
#include "process/process.h"
#include "review/glab.h"

namespace orv::forge {

namespace {

std::atomic<ClockSource> clock_source{nullptr};

bool equal_ignoring_case(std::string_view a, std::string_view b) { return ascii_lower(a) == ascii_lower(b); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The path's tail as hosts take it: no slashes at the end and one ".git" less.
std::string trimmed_path(std::string_view path)
{
    while (path.ends_with('/'))
        path.remove_suffix(1);
    if (path.size() >= 4 && path.ends_with(".git"))
        path.remove_suffix(4);
    while (path.ends_with('/'))
        path.remove_suffix(1);
    return std::string(path);
}

std::optional<std::string> user_of(std::string_view user_text)
{
    const auto at = user_text.rfind('@');
    if (at == std::string_view::npos)
        return std::nullopt;
    auto user = user_text.substr(0, at);
    user = user.substr(0, user.find(':'));
    if (user.empty())
        return std::nullopt;
    return std::string(user);
}

std::string_view after_last_at(std::string_view text)
{
    const auto at = text.rfind('@');
    return at == std::string_view::npos ? text : text.substr(at + 1);
}

struct Parts {
    std::string_view host;
    std::string_view path;
    std::string_view user_text;
    bool ssh = false;
};

std::optional<Parts> url_parts(std::string_view text, std::size_t marker)
{
    const auto scheme = ascii_lower(text.substr(0, marker));
    Parts parts;
    parts.ssh = scheme == "ssh" || scheme == "git+ssh" || scheme == "ssh+git";
    const bool http = scheme == "http" || scheme == "https";
    const auto rest = text.substr(marker + 3);
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos)
        return std::nullopt;
    const auto authority = rest.substr(0, slash);
    parts.path = rest.substr(slash + 1);
    const auto host_port = after_last_at(authority);
    parts.host = host_port;
    const auto colon = host_port.rfind(':');
    if (!http && colon != std::string_view::npos && colon + 1 < host_port.size()) {
        const auto port = host_port.substr(colon + 1);
        if (std::all_of(port.begin(), port.end(), is_digit))
            parts.host = host_port.substr(0, colon);
    }
    parts.user_text = authority;
    return parts;
}

std::optional<Parts> scp_parts(std::string_view text)
{
    std::size_t separator = std::string_view::npos;
    const auto bracket = text.find('[');
    const auto first_colon = text.find(':');
    if (bracket != std::string_view::npos && !(first_colon != std::string_view::npos && first_colon < bracket)) {
        const auto close = text.find(']', bracket);
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':')
            return std::nullopt;
        separator = close + 1;
    } else {
        separator = first_colon;
        if (separator == std::string_view::npos)
            return std::nullopt;
    }
    const auto left = text.substr(0, separator);
    if (left.find('/') != std::string_view::npos || left.find('\\') != std::string_view::npos)
        return std::nullopt; // a local path
    Parts parts;
    parts.host = after_last_at(left);
    parts.ssh = true;
    auto path = text.substr(separator + 1);
    while (path.starts_with('/'))
        path.remove_prefix(1);
    parts.path = path;
    parts.user_text = left;
    return parts;
}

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
        const bool three_parts = first_slash != std::string_view::npos &&
                                 rest.find('/', first_slash + 1) != std::string_view::npos;
        // An empty first part names no host; the public host is the client's own default then.
        if (!rest.empty() && three_parts && first_slash > 0)
            return ascii_lower(rest.substr(0, first_slash));
    }
    return std::string(github_host);
}

std::string public_service_host(std::string host)
{
    if (host == github_ssh_over_https_host)
        return std::string(github_host);
    if (host == gitlab_alternative_ssh_host)
        return std::string(gitlab_host);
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
    if (!is_plain_name(host, "[]:"))
        return false;
    return !user || user->empty() || is_plain_name(*user, "");
}

std::optional<std::string> ssh_command_text(const std::filesystem::path& dir)
{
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
    if (const auto command = ssh_command_text(dir)) {
        process = git::command::command(dir);
        process.arg("-c").arg("alias.orv-ssh=!" + *command).arg("orv-ssh");
    } else {
        const char* program = std::getenv("GIT_SSH");
        process.program = program != nullptr && *program != '\0' ? program : "ssh";
        process.dir = dir;
    }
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

std::optional<std::string> bracketed(std::optional<std::string> host)
{
    if (host && host->find(':') != std::string::npos && !host->starts_with('['))
        return "[" + *host + "]";
    return host;
}

} // namespace

void set_cache_clock(ClockSource source) { clock_source.store(source); }

CacheClock::time_point cache_now()
{
    const auto source = clock_source.load();
    return source != nullptr ? source() : CacheClock::now();
}

std::optional<Remote> parse_remote(std::string_view text)
{
    text = trim_white_space(text);
    const auto marker = text.find("://");
    const auto parts = marker != std::string_view::npos ? url_parts(text, marker) : scp_parts(text);
    if (!parts)
        return std::nullopt;
    Remote remote;
    remote.path = trimmed_path(parts->path);
    if (remote.path.empty() || parts->host.empty() || remote.path.find('/') == std::string::npos ||
        remote.path.starts_with('/'))
        return std::nullopt;
    remote.host = ascii_lower(parts->host);
    remote.user = user_of(parts->user_text);
    remote.ssh = parts->ssh;
    return remote;
}

std::optional<Kind> kind_from_host(std::string_view host)
{
    const auto lowered = ascii_lower(host);
    if (lowered.find("github") != std::string::npos)
        return Kind::GitHub;
    if (lowered.find("gitlab") != std::string::npos)
        return Kind::GitLab;
    return std::nullopt;
}

std::optional<Kind> pinned_kind(const std::optional<std::string>& code_host)
{
    if (!code_host)
        return std::nullopt;
    const auto value = ascii_lower(trim_white_space(*code_host));
    if (value == "github")
        return Kind::GitHub;
    if (value == "gitlab")
        return Kind::GitLab;
    return std::nullopt;
}

Clis clis_from(const config::Config& config)
{
    return Clis{tool::Tool{config.gh_path, &tool::GH}, tool::Tool{config.glab_path, &tool::GLAB},
                pinned_kind(config.code_host)};
}

Kind Clis::guess(std::optional<std::string_view> remote) const
{
    if (kind)
        return *kind;
    if (!remote)
        return Kind::GitHub;
    const auto parsed = parse_remote(*remote);
    if (!parsed)
        return Kind::GitHub;
    return kind_from_host(parsed->host).value_or(Kind::GitHub);
}

std::optional<std::string> ssh_hostname(std::string_view host, const std::optional<std::string>& user,
                                        const std::filesystem::path& dir)
{
    static TimedCache<std::string, std::optional<std::string>> KNOWN;
    auto key = fmt::format("{}@{} in {}", user.value_or(""), host, dir.string());
    if (auto known = KNOWN.fresh(key))
        return bracketed(std::move(*known));
    std::optional<std::string> answer;
    if (probe_allowed(host, user))
        answer = probe(host, user, dir);
    KNOWN.store(std::move(key), answer);
    return bracketed(std::move(answer));
}

Provider Clis::for_remote_in(std::optional<std::string_view> remote, const std::filesystem::path& dir) const
{
    const auto parsed = remote ? parse_remote(*remote) : std::nullopt;
    std::optional<std::string> host;
    Kind found = kind.value_or(Kind::GitHub);
    if (parsed) {
        host = parsed->host;
        bool known_to_gitlab_client = false;
        if (parsed->ssh) {
            if (auto real = ssh_hostname(parsed->host, parsed->user, dir))
                host = std::move(*real);
            host = public_service_host(std::move(*host));
            const bool may_be_gitlab = !kind || *kind == Kind::GitLab;
            if (may_be_gitlab && kind_from_host(*host) != Kind::GitHub) {
                auto api = review::glab::api_host(glab, dir, parsed->host);
                if (!api && !equal_ignoring_case(*host, parsed->host))
                    api = review::glab::api_host(glab, dir, *host);
                if (api) {
                    host = std::move(*api);
                    known_to_gitlab_client = true;
                }
            }
        }
        if (const auto from_host = kind_from_host(*host))
            found = kind.value_or(*from_host);
        else
            found = kind.value_or(known_to_gitlab_client ? Kind::GitLab : Kind::GitHub);
    } else if (found == Kind::GitHub) {
        host = github_default_host();
    } else {
        host = review::glab::default_host(glab, dir);
    }

    Provider provider;
    if (parsed)
        provider.path = parsed->path;
    if (remote)
        provider.remote = std::string(trim_white_space(*remote));
    provider.host = std::move(host);
    provider.gh = gh;
    provider.glab = glab;
    provider.kind = found;
    return provider;
}

Provider Clis::pinned(const Request& request, const std::filesystem::path& dir) const
{
    if (!request.host) {
        auto provider = for_remote_in(request.remote ? std::optional<std::string_view>(*request.remote) : std::nullopt, dir);
        provider.kind = request.kind;
        provider.pinned_repo = request.repo;
        if (request.kind == Kind::GitHub && !provider.path)
            provider.path = request.repo;
        return provider;
    }
    Provider provider;
    const auto parsed = request.remote ? parse_remote(*request.remote) : std::nullopt;
    if (parsed)
        provider.path = parsed->path;
    else if (request.kind == Kind::GitHub)
        provider.path = request.repo;
    provider.pinned_repo = request.repo;
    provider.remote = request.remote;
    provider.host = request.host;
    provider.gh = gh;
    provider.glab = glab;
    provider.kind = request.kind;
    return provider;
}

Provider Clis::resolve(const std::filesystem::path& dir) const
{
    std::optional<std::string> remote;
    if (const auto top = git::toplevel(dir)) {
        if (auto url = git::run(*top, {"remote", "get-url", "origin"}))
            remote = std::move(*url);
    }
    return for_remote_in(remote ? std::optional<std::string_view>(*remote) : std::nullopt, dir);
}

} // namespace orv::forge
