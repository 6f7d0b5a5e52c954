/*
 * Works out GitLab host names and sub-folders by running `glab config` in a repository and by
 * scanning the client's YAML files line by line. api_host joins both sources: config_files finds
 * the files, configured_hosts gathers names from them through hosts_of, and the names are then
 * asked one after another for their ssh_host. The cached lookups each own a static cache keyed by
 * the tool's path and the repository's git directory, because a repository can carry its own
 * client configuration. A failed call is not stored, so the next lookup asks again, and its
 * message passes through scrubbed before it is logged.
 */
#include "review/glab.h"

#include "base/strings.h"

#include <cstdlib>
#include <tuple>

#include "base/log.h"
#include "base/timed_cache.h"
#include "base/utf8_text.h"
#include "files/io.h"
#include "git/command.h"
#include "git/remote.h"
#include "regex/regex.h"

namespace orv::review::glab {

namespace {

using Key = std::tuple<std::string, std::string, std::string>;

std::string path_key(const tool::Tool& glab) { return glab.path.value_or(""); }

// Part of the cache keys. Folders inside one work tree share a git directory and so share answers;
// folders for which git names none share the empty key. Since git_dir is not cached, even a cache
// hit costs one run of git.
std::string git_dir_key(const std::filesystem::path& dir)
{
    const auto found = git_dir(dir);
    return found ? to_utf8_lossy(found->string()) : std::string();
}

// A key whose name says it holds a secret, its separator and the value. The key's word is
// possessive and skipped past on a failure, so the matching stays linear in the text.
const regex::Pattern& secret_pattern()
{
    // Group 1 is everything up to the value, so it can be kept while the value is replaced: in
    // `token: abc` the group is `token: ` and the value `abc`. The value ends at white space, a
    // quote or a comma.
    static const auto pattern = regex::Pattern::compile(
        R"(((?:token|password|secret)\w*+(*SKIP)["']?\s*[:=]\s*["']?)[^\s"',]++)", regex::Case::Insensitive);
    verify(pattern.has_value(), "the pattern of secrets in glab's errors");
    return *pattern;
}

// The client's errors go to the debug log without secrets: no credentials of URLs, and no value
// of a token, password or secret that the client may quote from its configuration. When the
// engine gives up, the text it did not get through is withheld rather than logged unscrubbed.
std::string scrubbed(const Error& error)
{
    auto text = git::remote::redact_credentials(error.message);
    // Converted before matching, because the ranges of the matches are offsets into this very
    // string and the copying below uses them on it.
    if (!is_valid_utf8(text))
        text = to_utf8_lossy(text);
    regex::Matcher matcher(secret_pattern());
    matcher.reset(text);
    std::string out;
    std::size_t copied = 0;
    while (const auto match = matcher.next()) {
        // Without group 1 the range is empty at the start of the match, so the whole match gives
        // way to the stars. With `token=abc, x` the loop writes `token=` and `***`, and the rest
        // `, x` follows after the loop.
        const auto key = matcher.group(1).value_or(regex::Range{match->start, match->start});
        out.append(text, copied, key.end - copied);
        out += "***";
        copied = match->end;
    }
    if (matcher.failed()) {
        out += "***";
        return out;
    }
    out.append(text, copied);
    return out;
}

spdlog::logger& logger() { return log::target("orv::review::glab"); }

bool is_file(const std::filesystem::path& path)
{
    // The overload with an error code does not throw, so a path that cannot be examined simply
    // counts as no file.
    std::error_code ignored;
    return std::filesystem::is_regular_file(path, ignored);
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }

std::string_view trim_end(std::string_view text)
{
    while (!text.empty() && is_blank(text.back()))
        text.remove_suffix(1);
    return text;
}

// Adds the names under the first top-level `hosts:` line to the list. This is no YAML parser; it
// goes by indentation alone. From `hosts:`, `  "Git.Local":`, `    token: x` it takes `git.local`:
// the first entry sets the indentation to 2, and the token line at 4 is passed over.
void hosts_of(std::string_view text, std::vector<std::string>& hosts)
{
    auto lines = split(text, '\n');
    for (auto& line : lines)
        if (line.ends_with('\r'))
            line.pop_back();
    auto line = lines.begin();
    // Only the end of the line is trimmed, so an indented `hosts:` that belongs to some other key
    // does not match.
    while (line != lines.end() && trim_end(*line) != "hosts:")
        ++line;
    if (line == lines.end())
        return;
    std::optional<std::size_t> indentation;
    for (++line; line != lines.end(); ++line) {
        std::size_t indent = 0;
        while (indent < line->size() && is_blank((*line)[indent]))
            ++indent;
        if (indent == line->size() || (*line)[indent] == '#')
            continue;
        // Text at the left margin begins the next top-level key, so the section is over. Blank
        // lines and comments were skipped before this test and do not end it.
        if (indent == 0)
            return;
        if (!indentation)
            indentation = indent;
        // Deeper lines are the settings of a host, and a line with a value after its colon is no
        // host entry. This test keeps tokens out of the list.
        if (indent != *indentation || !line->ends_with(':'))
            continue;
        auto name = std::string_view(*line).substr(indent, line->size() - indent - 1);
        while (!name.empty() && (name.front() == '"' || name.front() == '\''))
            name.remove_prefix(1);
        while (!name.empty() && (name.back() == '"' || name.back() == '\''))
            name.remove_suffix(1);
        // Lower-cased before the search, so that two spellings of a host in different files become
        // one entry at the place of the first.
        auto host = ascii_lower(name);
        if (std::find(hosts.begin(), hosts.end(), host) == hosts.end())
            hosts.push_back(std::move(host));
    }
}

// A folder named by the environment; empty or relative values name nothing, as they would be
// read from whatever folder the program happens to run in.
std::optional<std::filesystem::path> absolute_env_dir(const char* name)
{
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0' || *value != '/')
        return std::nullopt;
    return std::filesystem::path(value);
}

}  // namespace

std::optional<std::filesystem::path> git_dir(const std::filesystem::path& dir)
{
    const auto output = git::run(dir, {"rev-parse", "--absolute-git-dir"});
    if (!output)
        return std::nullopt;
    return std::filesystem::path(std::string(trim_white_space(*output)));
}

std::optional<std::string> default_host(const tool::Tool& glab, const std::filesystem::path& dir)
{
    // The cache holds optionals so that "no host configured" is remembered too: the outer optional
    // of a lookup says whether an answer is known, the inner one whether there is a host.
    static TimedCache<std::pair<std::string, std::string>, std::optional<std::string>> KNOWN;
    std::pair key{path_key(glab), git_dir_key(dir)};
    if (auto known = KNOWN.fresh(key))
        return *known;
    const auto output = glab.run(dir, {"config", "get", "host"});
    if (!output) {
        logger().debug("Could not read glab's host: {}", scrubbed(output.error()));
        return std::nullopt;
    }
    const auto trimmed = trim_white_space(*output);
    std::optional<std::string> answer;
    if (!trimmed.empty())
        answer = ascii_lower(trimmed);
    KNOWN.store(std::move(key), answer);
    return answer;
}

std::vector<std::filesystem::path> config_files(const tool::Tool& glab, const std::filesystem::path& dir)
{
    std::vector<std::filesystem::path> files;
    // Paths are compared as written, so a file reached by two different spellings is listed twice.
    // That costs a second read but no duplicate host, as hosts_of drops repeated names.
    const auto add = [&](const std::filesystem::path& path) {
        if (is_file(path) && std::find(files.begin(), files.end(), path) == files.end())
            files.push_back(path);
    };
    if (const auto own = git_dir(dir))
        add(*own / "glab-cli" / "config.yml");
    if (const auto printed = glab.run(dir, {"config", "path"})) {
        // The output is used only when it is an absolute path; a relative one would be looked up
        // from the program's own working folder.
        const std::filesystem::path path(std::string(trim_white_space(*printed)));
        if (path.is_absolute())
            add(path);
    }
    if (const auto folder = absolute_env_dir("GLAB_CONFIG_DIR"))
        add(*folder / "config.yml");
    if (const auto home = tool::home_dir()) {
        add(*home / ".config" / "glab-cli" / "config.yml");
        add(*home / "Library/Application Support" / "glab-cli" / "config.yml");
    }
    if (const char* dirs = std::getenv("XDG_CONFIG_DIRS")) {
        std::string_view rest(dirs);
        // Splits at colons and skips entries that are not absolute: `/a:b:/c` adds the files under
        // `/a` and `/c`. The break has to come before remove_prefix, because npos + 1 wraps to 0
        // and the loop would never advance.
        while (true) {
            const auto colon = rest.find(':');
            const auto entry = rest.substr(0, colon);
            if (entry.starts_with('/'))
                add(std::filesystem::path(std::string(entry)) / "glab-cli" / "config.yml");
            if (colon == std::string_view::npos)
                break;
            rest.remove_prefix(colon + 1);
        }
    } else {
        add("/etc/xdg/glab-cli/config.yml");
    }
    return files;
}

std::vector<std::string> configured_hosts(std::span<const std::filesystem::path> files)
{
    std::vector<std::string> hosts;
    // A file that cannot be read is passed over, and the others still give their hosts.
    for (const auto& file : files)
        if (const auto text = orv::files::read_all(file))
            hosts_of(to_utf8_lossy(*text), hosts);
    return hosts;
}

std::optional<std::string> api_host(const tool::Tool& glab, const std::filesystem::path& dir, std::string_view host)
{
    static TimedCache<Key, std::optional<std::string>> KNOWN;
    const auto lowered = ascii_lower(host);
    Key key{path_key(glab), git_dir_key(dir), lowered};
    if (auto known = KNOWN.fresh(key))
        return *known;

    const auto files = config_files(glab, dir);
    auto hosts = configured_hosts(files);
    bool incomplete = false;
    // The default host need not be listed in the files, so it joins the candidates, at the end and
    // only if it is new.
    if (const auto fallback = glab.run(dir, {"config", "get", "host"}); !fallback) {
        logger().debug("Could not read glab's default host: {}", scrubbed(fallback.error()));
        incomplete = true;
    } else if (auto name = ascii_lower(trim_white_space(*fallback));
               !name.empty() && std::find(hosts.begin(), hosts.end(), name) == hosts.end()) {
        hosts.push_back(std::move(name));
    }

    std::optional<std::string> answer;
    for (const auto& candidate : hosts) {
        // A candidate equal to the name asked about is already the web host and needs no
        // translation.
        if (candidate == lowered)
            continue;
        const auto ssh_host = glab.run(dir, {"config", "get", "ssh_host", "--host", candidate});
        if (!ssh_host) {
            logger().debug("Could not read glab's ssh_host for {}: {}", candidate, scrubbed(ssh_host.error()));
            incomplete = true;
            continue;
        }
        // With `git.local` configured to use the ssh host `ssh.git.local`, a question about
        // `ssh.git.local` is answered with `git.local`. The first match wins, so the order of the
        // files decides between two hosts that share an ssh host.
        if (ascii_lower(trim_white_space(*ssh_host)) == lowered) {
            answer = candidate;
            break;
        }
    }
    // After a failed call the result may lack a host or name a later one than a full pass would,
    // so it is returned but not remembered.
    if (!incomplete)
        KNOWN.store(std::move(key), answer);
    return answer;
}

std::optional<std::string> subfolder(const tool::Tool& glab, const std::filesystem::path& dir, std::string_view host)
{
    static TimedCache<Key, std::optional<std::string>> KNOWN;
    // The host goes into the key and the command as given, so two spellings of it are two entries.
    Key key{path_key(glab), git_dir_key(dir), std::string(host)};
    if (auto known = KNOWN.fresh(key))
        return *known;
    const auto output = glab.run(dir, {"config", "get", "subfolder", "--host", std::string(host)});
    if (!output) {
        logger().debug("Could not read glab's subfolder for {}: {}", host, scrubbed(output.error()));
        return std::nullopt;
    }
    auto folder = trim_white_space(*output);
    // Slashes inside stay: `/apps/gitlab/` becomes `apps/gitlab`, while a lone `/` becomes empty
    // and answers none.
    while (folder.starts_with('/'))
        folder.remove_prefix(1);
    while (folder.ends_with('/'))
        folder.remove_suffix(1);
    std::optional<std::string> answer;
    if (!folder.empty())
        answer = std::string(folder);
    KNOWN.store(std::move(key), answer);
    return answer;
}

}  // namespace orv::review::glab
