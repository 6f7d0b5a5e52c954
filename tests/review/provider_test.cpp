// Resolving a repository's code-host client over fake ssh and glab programs.
#include "review/provider.h"

#include <atomic>

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include "base/log.h"
#include "base/timed_cache.h"
#include "review/code_host_fixture.h"
#include "review/glab.h"

namespace forge = orv::forge;
namespace glab = orv::review::glab;
namespace review = orv::review;
using forge::Kind;
using forge::Provider;
using orv::test::Resolution;
using orv::test::TempDir;

namespace {

std::atomic<long> clock_seconds{0};
// Time stands still at a fixed base until a test stores another number of seconds, so cache ages
// are exact and need no sleeping.
orv::CacheClock::time_point test_clock()
{
    return orv::CacheClock::time_point(std::chrono::hours(1000) + std::chrono::seconds(clock_seconds.load()));
}

}  // namespace

TEST_F(Resolution, HttpsRemoteStartsNoProcess)
{
    // The trailing newline is what a command's output would carry; the expected remote has lost
    // it.
    const auto provider = resolve("https://codehost/owner/name\n");
    // The values are positional: path, pinned repository, remote, host, the two clients, kind.
    // Swapping two neighbours of the same type would still compile.
    EXPECT_EQ(provider, (Provider{"owner/name", std::nullopt, "https://codehost/owner/name", "codehost", m_clis.gh,
                                  m_clis.glab, Kind::GitHub}));
    EXPECT_TRUE(m_recorder.invocations().empty());
}

TEST_F(Resolution, SshRemotesAskSshAndTheGitLabClient)
{
    // The alias is resolved through ssh first, then the public ssh-only hosts are mapped to their
    // web hosts: ssh.github.com to github.com, altssh.gitlab.com to gitlab.com. A pinned kind
    // overrides detection, which is why code.example turns into code-web.example only when it is
    // treated as GitLab. If ssh gives no usable name, the host stays as written, and an IPv6
    // address comes back in brackets.
    const struct {
        std::string_view remote;
        std::optional<Kind> pinned;
        std::string_view host;
        Kind kind;
    } cases[] = {
        {"git@codealias:group/project.git", std::nullopt, "gitlab.internal.example", Kind::GitLab},
        {"git@ssh.github.com:owner/name.git", std::nullopt, "github.com", Kind::GitHub},
        {"ssh://git@altssh.gitlab.com:443/group/project.git", std::nullopt, "gitlab.com", Kind::GitLab},
        {"git@code.example:group/project.git", std::nullopt, "code-web.example", Kind::GitLab},
        {"git@code.example:group/project.git", Kind::GitHub, "code.example", Kind::GitHub},
        {"git@listed.example:owner/name.git", std::nullopt, "listed.example", Kind::GitHub},
        {"git@broken:owner/name.git", std::nullopt, "broken", Kind::GitHub},
        {"git@empty:owner/name.git", Kind::GitLab, "empty", Kind::GitLab},
        {"git@v6alias:owner/name.git", Kind::GitHub, "[::1]", Kind::GitHub},
    };
    for (const auto& c : cases) {
        const auto provider = resolve(c.remote, c.pinned);
        EXPECT_EQ(provider.host, c.host) << c.remote;
        EXPECT_EQ(provider.kind, c.kind) << c.remote;
        // Resolving the host leaves the remote text alone, alias included.
        EXPECT_EQ(provider.remote, c.remote);
    }
    const auto ssh = m_recorder.invocations("ssh");
    ASSERT_FALSE(ssh.empty());
    // ssh -G prints the effective configuration without connecting. The user goes along because
    // ssh settings can depend on it.
    EXPECT_EQ(ssh.front().args, (std::vector<std::string>{"-G", "-l", "git", "codealias"}));
    // The directory matters because the command is run for a particular repository.
    EXPECT_EQ(ssh.front().dir, m_repo.root());
}

TEST_F(Resolution, UnsafeHostOrUserStartsNoProcess)
{
    // A leading dash would make ssh read the name as an option, so such hosts and users are
    // refused before a process starts. Blanks, a semicolon, an empty host and non-ASCII bytes are
    // refused as well.
    const struct {
        std::string_view host;
        std::optional<std::string> user;
    } cases[] = {
        {"-oProxyCommand=touch", std::nullopt},
        {"codehost", "-oProxyCommand=touch"},
        {"code;host", std::nullopt},
        {"code host", std::nullopt},
        {"codehost", "us er"},
        {"", std::nullopt},
        {"h\xc3\xa9ste", std::nullopt},
    };
    for (const auto& c : cases) {
        // The second attempt shows that asking again gives the same refusal and not some
        // remembered answer.
        for (int attempt = 0; attempt < 2; ++attempt)
            EXPECT_EQ(review::provider::ssh_hostname(c.host, c.user, m_repo.root()), std::nullopt) << c.host;
    }
    // Through a whole resolution, too.
    const auto provider = resolve("ssh://-oProxyCommand=x/owner/name", Kind::GitHub);
    // The refused name is still reported as the host, in lower case; it is merely not handed to
    // ssh.
    EXPECT_EQ(provider.host, "-oproxycommand=x");
    // Must precede the next call, which does run ssh.
    EXPECT_TRUE(m_recorder.invocations().empty());
    // An empty user name passes the check and is handed on as it is.
    EXPECT_EQ(review::provider::ssh_hostname("plain.example", std::string(), m_repo.root()), "plain.example");
    EXPECT_EQ(m_recorder.invocations("ssh").at(0).args, (std::vector<std::string>{"-G", "-l", "", "plain.example"}));
}

// The command is looked for in GIT_SSH_COMMAND, then core.sshCommand, then GIT_SSH. Each source is
// removed before the next is tried, so a result can only come from the one just set.
TEST_F(Resolution, SshCommandComesFromGitSettingsFirst)
{
    // The empty loop leaves the final argument in $last, so the printed name shows which host was
    // passed: "one" gives "via-one".
    m_recorder.fake("myssh", "for last; do :; done\necho \"hostname via-$last\"\n");
    m_env.set("GIT_SSH_COMMAND", " myssh --flag ");
    EXPECT_EQ(review::provider::ssh_hostname("one", std::nullopt, m_repo.root()), "via-one");
    m_env.unset("GIT_SSH_COMMAND");
    m_repo.git({"config", "core.sshCommand", "myssh --configured"});
    EXPECT_EQ(review::provider::ssh_hostname("two", std::nullopt, m_repo.root()), "via-two");
    m_repo.git({"config", "--unset", "core.sshCommand"});
    // GIT_SSH names a program and not a shell command line, so it is run directly and doesn't show
    // up among the git alias runs below.
    m_env.set("GIT_SSH", (m_recorder.bin() / "myssh").string());
    EXPECT_EQ(review::provider::ssh_hostname("three", "me", m_repo.root()), "via-three");

    const auto alias_runs = [&] {
        std::vector<std::vector<std::string>> runs;
        // Other git runs, such as those that change or read the configuration, are skipped by
        // keeping only those that begin with -c.
        for (const auto& run : m_recorder.invocations("git"))
            if (run.args.size() > 2 && run.args[0] == "-c")
                runs.push_back(run.args);
        return runs;
    }();
    // An alias starting with "!" is run by git through a shell, with the remaining arguments
    // appended. That lets a configured command carry its own options. The blanks around the
    // environment value are gone.
    EXPECT_EQ(alias_runs, (std::vector<std::vector<std::string>>{
                              {"-c", "alias.orv-ssh=!myssh --flag", "orv-ssh", "-G", "one"},
                              {"-c", "alias.orv-ssh=!myssh --configured", "orv-ssh", "-G", "two"},
                          }));
    std::vector<std::vector<std::string>> direct;
    for (const auto& run : m_recorder.invocations("myssh"))
        direct.push_back(run.args);
    // Seen from the program's side: the shell has split the option off as an argument of its own,
    // and -l appears only where a user was given.
    EXPECT_EQ(direct, (std::vector<std::vector<std::string>>{
                          {"--flag", "-G", "one"}, {"--configured", "-G", "two"}, {"-G", "-l", "me", "three"}}));
    EXPECT_TRUE(m_recorder.invocations("ssh").empty());
}

TEST_F(Resolution, WithoutRemoteGitHubHostComesFromItsEnvironment)
{
    // GH_HOST wins over GH_REPO and is trimmed and lowercased; a blank one counts as unset.
    // GH_REPO gives a host only in its host/owner/name or URL form, so "owner/name" leaves
    // github.com. A value that isn't valid UTF-8 is passed over in the same way.
    const struct {
        std::optional<std::string> gh_host;
        std::optional<std::string> gh_repo;
        std::string_view host;
    } cases[] = {
        {std::nullopt, std::nullopt, "github.com"},
        {" Enterprise.Example ", "codehost/owner/name", "enterprise.example"},
        {"  ", "codehost/owner/name", "codehost"},
        {std::nullopt, "codehost/owner/name", "codehost"},
        {std::nullopt, " https://CodeHost/owner/name ", "codehost"},
        {std::nullopt, "owner/name", "github.com"},
        {std::nullopt, "   ", "github.com"},
        {std::nullopt, "/owner/name", "github.com"},  // names no host
        {"bad\xff", std::nullopt, "github.com"},
    };
    for (const auto& c : cases) {
        // Both variables are set or removed in every round, or a value from the previous case
        // would leak into this one.
        c.gh_host ? m_env.set("GH_HOST", *c.gh_host) : m_env.unset("GH_HOST");
        c.gh_repo ? m_env.set("GH_REPO", *c.gh_repo) : m_env.unset("GH_REPO");
        const auto provider = review::provider::for_remote_in(m_clis, std::nullopt, m_repo.root());
        EXPECT_EQ(provider.host, c.host) << c.gh_host.value_or("-") << " " << c.gh_repo.value_or("-");
        EXPECT_EQ(provider.kind, Kind::GitHub);
        // Only the host is taken from GH_REPO; the repository it names doesn't become the path.
        EXPECT_EQ(provider.path, std::nullopt);
        EXPECT_EQ(provider.remote, std::nullopt);
    }
    // A text that is no remote is kept, and the host is the client's default.
    const auto unparsed = review::provider::for_remote_in(m_clis, " /srv/repo.git ", m_repo.root());
    // The surrounding blanks are trimmed, but no path or host is read out of a plain file path.
    EXPECT_EQ(unparsed.remote, "/srv/repo.git");
    EXPECT_EQ(unparsed.host, "github.com");
    EXPECT_TRUE(m_recorder.invocations().empty());
}

TEST_F(Resolution, WithoutRemoteGitLabHostIsTheClientsDefault)
{
    m_recorder.fake("glab", "echo ' Code.Example '\n");
    // A copy, so that changing the kind and the client path leaves the fixture's own settings as
    // they were.
    auto clis = m_clis;
    clis.kind = Kind::GitLab;
    EXPECT_EQ(review::provider::for_remote_in(clis, std::nullopt, m_repo.root()).host, "code.example");
    EXPECT_EQ(m_recorder.invocations("glab").at(0).args, (std::vector<std::string>{"config", "get", "host"}));

    // Another configured client is another cache entry.
    m_recorder.fake("glab-quiet", "exit 0\n");
    clis.glab.path = (m_recorder.bin() / "glab-quiet").string();
    const auto quiet = review::provider::for_remote_in(clis, std::nullopt, m_repo.root());
    // A client that succeeds but prints nothing leaves the host unset; there is no default to fall
    // back on as there is for GitHub.
    EXPECT_EQ(quiet.host, std::nullopt);
    EXPECT_EQ(quiet.kind, Kind::GitLab);

    // Failures are not kept: the next resolution asks again.
    m_recorder.fake("glab-failing", "echo 'yaml: line 3: token: glpat-SECRET' >&2; exit 1\n");
    clis.glab.path = (m_recorder.bin() / "glab-failing").string();
    // Room for 8 lines is more than the two expected, so an extra message would show up in the
    // count instead of pushing one out.
    const auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(8);
    auto& logger = orv::log::target("orv::review::glab");
    logger.sinks().push_back(sink);
    // Lets messages down to debug level through to the sink.
    logger.set_level(spdlog::level::debug);
    EXPECT_EQ(review::provider::for_remote_in(clis, std::nullopt, m_repo.root()).host, std::nullopt);
    EXPECT_EQ(review::provider::for_remote_in(clis, std::nullopt, m_repo.root()).host, std::nullopt);
    // Two resolutions and two runs: the failure was not cached.
    EXPECT_EQ(m_recorder.invocations("glab-failing").size(), 2u);
    const auto logged = sink->last_formatted();
    ASSERT_EQ(logged.size(), 2u);
    for (const auto& line : logged) {
        // The client's complaint is kept for the log, but the value after "token:" has to be
        // masked.
        EXPECT_NE(line.find("Could not read glab's host: glab config: yaml: line 3: token: ***"), std::string::npos)
            << line;
        EXPECT_EQ(line.find("glpat-SECRET"), std::string::npos) << line;
    }
}

TEST_F(Resolution, AnswersAreKeptForAMinute)
{
    // The clock is replaced for the whole process and put back at the end of the test. The checks
    // in between are EXPECTs, which don't leave the function; a failing ASSERT would skip the
    // reset and leave later tests with a frozen clock.
    orv::set_cache_clock(&test_clock);
    // Clears the record first, so the returned list holds just the programs started by this one
    // resolution; an empty list means that the answer came from the cache. The result itself must
    // be the same either way.
    const auto run = [&] {
        m_recorder.clear();
        const auto provider = resolve("git@mirror:owner/name.git");
        EXPECT_EQ(provider.host, "github.internal.example");
        EXPECT_EQ(provider.kind, Kind::GitHub);
        return programs();
    };
    m_recorder.fake("ssh", "echo 'hostname github.internal.example'\n");
    EXPECT_EQ(run(), (std::vector<std::string>{"git", "ssh"}));  // core.sshCommand, then ssh
    EXPECT_EQ(run(), std::vector<std::string>{});
    // The answer was stored at second 0. At an age of 59 seconds it is still used, and at exactly
    // 60 it has expired.
    clock_seconds = 59;
    EXPECT_EQ(run(), std::vector<std::string>{});
    clock_seconds = 60;
    EXPECT_EQ(run(), (std::vector<std::string>{"git", "ssh"}));

    // A complete GitLab lookup is kept; one with a failed query is asked again.
    m_recorder.clear();
    EXPECT_EQ(glab::api_host(m_clis.glab, m_repo.root(), "code.example"), "code-web.example");
    // The host is compared without regard to case, so this spelling finds the entry stored by the
    // line above.
    EXPECT_EQ(glab::api_host(m_clis.glab, m_repo.root(), "CODE.EXAMPLE"), "code-web.example");
    EXPECT_EQ(m_recorder.invocations("glab").size(), 3u);
    // The pattern must equal the whole argument list joined by blanks, so only the query for the
    // default host fails; the others succeed with empty output. One failed query is enough to keep
    // the lookup out of the cache.
    m_recorder.fake("glab", "case \"$*\" in \"config get host\") exit 1 ;; esac\nexit 0\n");
    m_recorder.clear();
    EXPECT_EQ(glab::api_host(m_clis.glab, m_repo.root(), "other.example"), std::nullopt);
    EXPECT_EQ(glab::api_host(m_clis.glab, m_repo.root(), "other.example"), std::nullopt);
    EXPECT_EQ(m_recorder.invocations("glab").size(), 8u);  // path, host, two ssh_host, twice
    // Null brings back the normal clock.
    orv::set_cache_clock(nullptr);
}

TEST_F(Resolution, ProviderForADirectoryUsesOrigin)
{
    const auto sub = m_repo.path("deep/dir");
    // The directory has to exist because git is run inside it; the remote is then found from the
    // enclosing repository.
    std::filesystem::create_directories(sub);
    const auto without = review::provider::resolve(m_clis, sub);
    EXPECT_EQ(without.remote, std::nullopt);
    EXPECT_EQ(without.host, "github.com");

    m_repo.git({"remote", "add", "origin", "https://codehost/owner/name.git"});
    // Same directory as before, so a missing origin must not have been remembered. The path drops
    // the ".git" ending while the remote keeps it.
    const auto provider = review::provider::resolve(m_clis, sub);
    EXPECT_EQ(provider, (Provider{"owner/name", std::nullopt, "https://codehost/owner/name.git", "codehost", m_clis.gh,
                                  m_clis.glab, Kind::GitHub}));
    // A directory outside a repository isn't an error; it gives a provider without a remote.
    const TempDir outside;
    EXPECT_EQ(review::provider::resolve(m_clis, outside.path()).remote, std::nullopt);
}

TEST_F(Resolution, ProviderForARequestLink)
{
    // A request holds remote, host, repository, number and kind, in that order. The link's host
    // wins over the remote's, and the remote's over the default. The path comes from the remote if
    // that can be parsed. Otherwise GitHub takes the link's repository as path, while GitLab
    // leaves the path empty and keeps the project only as pinned.
    const struct {
        forge::Request request;
        Provider expected;
    } cases[] = {
        {{"https://codehost/o/n", std::nullopt, "x/y", 7, Kind::GitLab},
         {"o/n", "x/y", "https://codehost/o/n", "codehost", m_clis.gh, m_clis.glab, Kind::GitLab}},
        {{std::nullopt, std::nullopt, "x/y", 7, Kind::GitHub},
         {"x/y", "x/y", std::nullopt, "github.com", m_clis.gh, m_clis.glab, Kind::GitHub}},
        {{"not a remote", "links.example", "x/y", 7, Kind::GitHub},
         {"x/y", "x/y", "not a remote", "links.example", m_clis.gh, m_clis.glab, Kind::GitHub}},
        {{"not a remote", "links.example", "g/p", 7, Kind::GitLab},
         {std::nullopt, "g/p", "not a remote", "links.example", m_clis.gh, m_clis.glab, Kind::GitLab}},
        {{"git@code.example:o/n", "links.example", std::nullopt, 7, Kind::GitLab},
         {"o/n", std::nullopt, "git@code.example:o/n", "links.example", m_clis.gh, m_clis.glab, Kind::GitLab}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(review::provider::pinned(m_clis, c.request, m_repo.root()), c.expected)
            << c.request.remote.value_or("(none)");
    EXPECT_TRUE(m_recorder.invocations().empty());  // a link with a host runs nothing
}

namespace {

// Fixture for turning a provider into a GitLab project, with glab as its only fake; the gh
// settings keep their defaults. Unlike a full resolution, the tests set path, remote and host by
// hand, so combinations such as a path without a host can be tried.
class ProjectOfProvider : public orv::test::GitTest {
protected:
    Provider gitlab(std::optional<std::string> path, std::optional<std::string> remote,
                    std::optional<std::string> host) const
    {
        Provider provider;
        provider.kind = Kind::GitLab;
        provider.path = std::move(path);
        provider.remote = std::move(remote);
        provider.host = std::move(host);
        provider.glab = {m_glab.executable().string(), &orv::tool::GLAB};
        return provider;
    }

    orv::test::Repo m_repo = orv::test::Repo::init();
    // Declared ahead of the fake, which receives it while being constructed.
    orv::test::ProcessRecorder m_recorder;
    orv::test::FakeClient m_glab{m_recorder, "glab"};
};

TEST_F(ProjectOfProvider, GitLabProjectPathHostAndSubfolder)
{
    using orv::test::Answer;
    // The slashes around the folder and the newline must be stripped before it is compared with
    // the start of a path.
    m_glab.on({"config", "get", "subfolder", "--host", "sub.example"}, Answer{"/sub/\n"});
    m_glab.on({"config", "get", "api_protocol", "--host", "ssh.example"}, Answer{" HTTP\n"});
    // Used up in order by the last three cases, the ones without path, remote and host. Moving one
    // of them changes which answer it gets.
    m_glab.on({"repo", "view"}, std::vector<Answer>{{R"({"path_with_namespace":"g/q"})"}, {"{}"}, {"not json"}});
    struct Case {
        const char* name;
        Provider provider;
        std::string expected;
    };
    auto linked = gitlab("o/n", "https://sub.example/sub/o/n.git", "sub.example");
    // Begins with the host's subfolder on purpose: a linked project keeps that part, while a path
    // read from a web remote loses it.
    linked.pinned_repo = "sub/x/y";
    // Over HTTPS the remote's path includes the subfolder, so "sub/group/app" becomes "group/app".
    // An ssh remote has no web scheme, and there the client's " HTTP" setting gives "http".
    const std::vector<Case> cases = {
        {"a web path under the host's subfolder",
         gitlab("sub/group/app", "https://sub.example/sub/group/app.git", "sub.example"),
         "group/app https://sub.example/group/app sub.example"},
        {"one slash asks for no subfolder", gitlab("sub/app", "https://one.example/sub/app.git", "one.example"),
         "sub/app https://one.example/sub/app one.example"},
        {"over ssh the client's protocol names the scheme",
         gitlab("group/app", "git@ssh.example:group/app.git", "ssh.example"),
         "group/app http://ssh.example/group/app ssh.example"},
        {"the linked project is taken as it is", linked, "sub/x/y https://sub.example/sub/x/y sub.example"},
        {"the client names the project", gitlab(std::nullopt, std::nullopt, std::nullopt), "g/q - -"},
        {"an answer without the name", gitlab(std::nullopt, std::nullopt, std::nullopt),
         "GitLab did not name the project"},
        {"an answer that is not JSON", gitlab(std::nullopt, std::nullopt, std::nullopt), "GitLab returned no project"},
    };
    for (const auto& c : cases) {
        const auto project = review::provider::gitlab_project(c.provider, m_repo.root());
        // A dash stands for a missing repository address or host. On failure only the top message
        // is compared, without its causes.
        const auto shown = project
                               ? project->path + " " + project->repo.value_or("-") + " " + project->host.value_or("-")
                               : std::string(project.error().outermost());
        EXPECT_EQ(shown, c.expected) << c.name;
        // The reader's complaint stays below the message, for the log.
        if (!project && c.expected == "GitLab returned no project") {
            // The full text must exceed the top message by more than two characters, the room a
            // separator would take, so some of the cause has to be there.
            EXPECT_GT(project.error().message.size(), c.expected.size() + 2) << project.error().message;
        }
    }
    // Removing a folder from "sub/app" would leave no group in front of the project, so the
    // question is pointless. The size test protects the two index reads from shorter calls.
    for (const auto& call : m_glab.calls())
        EXPECT_FALSE(call.args.size() > 4 && call.args[2] == "subfolder" && call.args[4] == "one.example");
}

// The reverse of the lookup above: the result is the path as it appears on the web, so a subfolder
// is added where the remote lacks it.
TEST_F(ProjectOfProvider, WebRepoCarriesTheSubfolderOverSsh)
{
    m_glab.on({"config", "get", "subfolder", "--host", "sub.example"}, orv::test::Answer{"sub\n"});
    // Built with the GitLab helper and then switched to GitHub, on a host that has a subfolder, to
    // show that GitHub paths are left alone.
    auto github = gitlab("o/n", std::nullopt, "sub.example");
    github.kind = Kind::GitHub;
    // No path or no host gives no result. An HTTPS path already holds the subfolder and must not
    // get it twice. Over ssh "group/app" turns into "sub/group/app", but stays as it is on a host
    // without a subfolder.
    const struct {
        Provider provider;
        std::optional<std::string> expected;
    } cases[] = {
        {gitlab(std::nullopt, "git@sub.example:group/app.git", "sub.example"), std::nullopt},
        {github, "o/n"},
        {gitlab("sub/group/app", "https://sub.example/sub/group/app.git", "sub.example"), "sub/group/app"},
        {gitlab("group/app", "git@nohost.example:group/app.git", std::nullopt), std::nullopt},
        {gitlab("group/app", "git@sub.example:group/app.git", "sub.example"), "sub/group/app"},
        {gitlab("group/app", "git@plain.example:group/app.git", "plain.example"), "group/app"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(review::provider::web_repo(c.provider, m_repo.root()), c.expected) << c.provider.remote.value_or("");
}

}  // namespace
