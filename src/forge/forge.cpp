/*
 * Turns the text of a Git remote into host, path and user, and settles which kind of code host it
 * belongs to. parse_remote picks one of two splitters by the presence of "://"; both hand back
 * Parts, views into the caller's text, which it then trims, checks and copies into a Remote.
 * Clis::guess puts a pinned kind first, then the parsed host, and falls back to GitHub, so even a
 * text that cannot be parsed gets an answer.
 */
#include "forge/forge.h"

#include "base/strings.h"
#include "base/utf8_text.h"

#include <algorithm>

namespace orv::forge {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The path's tail as hosts take it: no slashes at the end and one ".git" less.
std::string trimmed_path(std::string_view path)
{
    // Slashes go both before and after the suffix: "owner/name.git/" must lose its slash for
    // ".git" to be seen, and "owner/.git" would otherwise end as "owner/". It ends as "owner",
    // which parse_remote refuses for want of a slash.
    while (path.ends_with('/'))
        path.remove_suffix(1);
    if (path.size() >= 4 && path.ends_with(".git"))
        path.remove_suffix(4);
    while (path.ends_with('/'))
        path.remove_suffix(1);
    return std::string(path);
}

// Gives the name before any password: "me:pw@host" yields "me". Cutting at the last "@" keeps an
// "@" inside the password out of the host; without an "@", or with an empty name, there is no
// user.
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
    // A bracket counts only when no colon comes before it, so "host:a/b[1]" still splits at its
    // first colon. For "git@[::1]:a/b" the separator is the colon right after "]", not one inside
    // the address.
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
        return std::nullopt;  // a local path
    Parts parts;
    parts.host = after_last_at(left);
    parts.ssh = true;
    auto path = text.substr(separator + 1);
    // Makes "host:/a/b" the same as "host:a/b"; parse_remote would refuse the leading slash.
    while (path.starts_with('/'))
        path.remove_prefix(1);
    parts.path = path;
    parts.user_text = left;
    return parts;
}

}  // namespace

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

}  // namespace orv::forge
