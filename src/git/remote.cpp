/*
 * Loads what a push or pull of the current branch needs, carries it out after checking that the
 * repository still matches, and strips credentials from the error text. `Request::load` takes a
 * snapshot through git; `Request::execute` claims the worktree, loads a second snapshot to compare
 * with the first, and then builds the git command. Errors of that command pass through two stages:
 * URLs are redacted by their shape, then the secrets found in the remote's configured URLs are
 * replaced wherever else they occur.
 */
#include "git/remote.h"

#include "base/strings.h"
#include "base/utf8_text.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "git/command.h"
#include "git/repository.h"

namespace orv::git::remote {

namespace {

constexpr std::string_view heads_prefix = "refs/heads/";

// An unset key, a failed git call and a blank value all come back as absent, so callers need not
// tell them apart.
std::optional<std::string> config_value(const std::filesystem::path& dir, const std::string& key)
{
    const auto value = run(dir, {"config", "--get", key});
    if (!value)
        return std::nullopt;
    const auto trimmed = trim_white_space(*value);
    if (trimmed.empty())
        return std::nullopt;
    return std::string(trimmed);
}

std::vector<std::string> lines(std::string_view text)
{
    const auto records = terminated_records(text, '\n', Empties::Keep);
    return {records.begin(), records.end()};
}

bool contains(const std::vector<std::string>& names, const std::string& name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

bool is_scheme_char(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '-' || c == '.';
}

// Where the authority of a URL ends inside a message: at the path, at white space or at the
// quote that git and the clients put around URLs.
bool ends_authority(char c)
{
    return c == '/' || c == '\'' || c == '"' || c == '`' || c == '<' || c == '>' ||
           std::isspace(static_cast<unsigned char>(c)) != 0;
}

// The secrets written into URLs: passwords, and user names over http that may be tokens.
std::vector<std::string> secrets_of(std::string_view url)
{
    const auto marker = url.find("://");
    if (marker == std::string_view::npos)
        return {};
    const auto scheme = ascii_lower(url.substr(0, marker));
    auto authority = url.substr(marker + 3);
    authority = authority.substr(0, authority.find('/'));
    const auto at = authority.rfind('@');
    if (at == std::string_view::npos)
        return {};
    const auto user_info = authority.substr(0, at);
    const auto colon = user_info.find(':');
    if (colon != std::string_view::npos && colon + 1 < user_info.size())
        return {std::string(user_info.substr(colon + 1))};
    if (colon == std::string_view::npos && (scheme == "http" || scheme == "https") && !user_info.empty())
        return {std::string(user_info)};
    return {};
}

// Git hands the user information of a URL to its transports as it is, and they may print it
// without the URL around it: replace every secret of the remote's URLs wherever it appears.
std::string redact_remote_secrets(const std::filesystem::path& dir, const std::string& remote, std::string text)
{
    text = redact_credentials(text);
    for (const auto* key : {"url", "pushurl"}) {
        // A remote may have several URLs under one key, hence "--get-all"; a key that is unset
        // makes git fail and is passed over.
        const auto urls = run(dir, {"config", "--get-all", fmt::format("remote.{}.{}", remote, key)});
        if (!urls)
            continue;
        for (const auto& url : lines(*urls)) {
            for (const auto& secret : secrets_of(trim_white_space(url))) {
                if (secret.size() < 3)
                    continue;  // too short to find without mangling the rest of the message
                std::size_t at = 0;
                while ((at = text.find(secret, at)) != std::string::npos) {
                    text.replace(at, secret.size(), "***");
                    // Stepping past the three asterisks guarantees progress: a secret that itself
                    // occurs in the replacement would otherwise be found again without end.
                    at += 3;
                }
            }
        }
    }
    return text;
}

}  // namespace

std::string redact_credentials(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    std::size_t search = 0;
    while (true) {
        const auto marker = text.find("://", search);
        if (marker == std::string_view::npos)
            break;
        auto scheme_start = marker;
        while (scheme_start > 0 && is_scheme_char(text[scheme_start - 1]))
            --scheme_start;
        const auto scheme = ascii_lower(text.substr(scheme_start, marker - scheme_start));
        const auto authority_start = marker + 3;
        auto authority_end = authority_start;
        while (authority_end < text.size() && !ends_authority(text[authority_end]))
            ++authority_end;
        // The search moves on before any `continue`, so each pass advances. It resumes at the end
        // of the authority, so a second URL inside the path is still found.
        search = authority_end;
        const auto authority = text.substr(authority_start, authority_end - authority_start);
        const auto at = authority.rfind('@');
        // Skipping a URL leaves `copied` alone; its text goes out unchanged with the next stretch
        // or the final append.
        if (at == std::string_view::npos)
            continue;
        const auto user_info = authority.substr(0, at);
        const auto colon = user_info.find(':');
        std::string replacement;
        if (colon != std::string_view::npos)
            replacement = std::string(user_info.substr(0, colon)) + ":***";
        else if (scheme == "http" || scheme == "https")
            replacement = "***";  // a lone user name over http is often a token
        else
            continue;
        out.append(text.substr(copied, authority_start - copied));
        out += replacement;
        copied = authority_start + at;
    }
    out.append(text.substr(copied));
    return out;
}

Result<Request> Request::load(const std::filesystem::path& dir)
{
    Request request;
    // This fails on a detached HEAD. A branch without commits passes here and is caught by the
    // "rev-parse" below, which is why the two cases get different messages.
    const auto branch = run(dir, {"symbolic-ref", "--quiet", "--short", "HEAD"});
    if (!branch)
        return fail("Check out a branch before pushing or pulling");
    request.branch = std::string(trim_white_space(*branch));

    const auto head = run(dir, {"rev-parse", "--verify", "HEAD"});
    if (!head)
        return fail("Create a commit before pushing or pulling");
    request.head = std::string(trim_white_space(*head));

    const auto remotes = run(dir, {"remote"});
    if (!remotes)
        return tl::unexpected(Error{redact_credentials(remotes.error().message)});
    request.remotes = lines(*remotes);
    if (request.remotes.empty())
        return fail("No remotes configured for this repository");

    request.remote = config_value(dir, fmt::format("branch.{}.remote", request.branch));
    request.merge = config_value(dir, fmt::format("branch.{}.merge", request.branch));
    return request;
}

Result<void> Request::execute(const std::filesystem::path& dir, Direction direction, const std::string& remote) const
{
    // Claimed before the second load and held until return, so no other holder of the guard in
    // this process can move the branch between the check and the git command.
    const auto guard = WorktreeOperation::acquire(dir);
    if (!guard)
        return tl::unexpected(guard.error());
    if (!contains(remotes, remote))
        return fail("Unknown remote");

    const auto fresh = load(dir);
    if (!fresh)
        return tl::unexpected(fresh.error());
    if (fresh->branch != branch || fresh->head != head)
        return fail("The current branch changed. Try again");
    if (!contains(fresh->remotes, remote))
        return fail("Remote was removed. Try again");

    // The configured upstream applies only to the remote it belongs to. With branch "topic"
    // tracking "refs/heads/main" on "origin", a push to "origin" sends topic to main, while a push
    // to another remote uses "refs/heads/topic" on both sides.
    const bool tracks_chosen = this->remote == remote && merge.has_value();
    const auto upstream = tracks_chosen ? *merge : std::string(heads_prefix) + branch;
    // "branch.<name>.merge" can hold any ref, such as a tag; those are refused before a command is
    // built.
    if (!upstream.starts_with(heads_prefix))
        return fail("Upstream is not a branch");

    std::vector<std::string> args;
    if (direction == Direction::Pull) {
        // The flags override the user's pull settings: diverged histories fail instead of being
        // merged or rebased, and local edits are not stashed.
        args = {"pull", "--ff-only", "--no-rebase", "--no-autostash", "--", remote, upstream};
    } else {
        args = {"push"};
        // Tracking is written only when it is incomplete, so pushing to a second remote leaves an
        // existing upstream as it was.
        if (!this->remote || !merge)
            args.emplace_back("--set-upstream");
        args.insert(args.end(), {"--", remote, fmt::format("refs/heads/{}:{}", branch, upstream)});
    }
    const auto result = run(dir, args);
    if (!result)
        return tl::unexpected(Error{redact_remote_secrets(dir, remote, result.error().message)});
    return {};
}

}  // namespace orv::git::remote
