// Resolving a repository's code-host client over fake ssh and glab programs.
#include <atomic>
#include <fstream>

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include "base/log.h"
#include "forge/forge.h"
#include "review/glab.h"
#include "support/git_fixture.h"

namespace forge = orv::forge;
namespace glab = orv::review::glab;
using forge::Kind;
using forge::Provider;
using orv::test::EnvOverride;
using orv::test::GitTest;
using orv::test::ProcessRecorder;
using orv::test::Repo;
using orv::test::TempDir;

namespace {

std::atomic<long> clock_seconds{0};
forge::CacheClock::time_point test_clock()
{
    return forge::CacheClock::time_point(std::chrono::hours(1000) + std::chrono::seconds(clock_seconds.load()));
}

// An ssh that answers "-G" for a few aliases, and a glab whose configuration links the ssh
// host "code.example" to the web host "code-web.example".
constexpr std::string_view fake_ssh = R"(for last; do :; done
case "$last" in
  codealias) echo "user git"; echo "hostname Gitlab.Internal.Example" ;;
  ssh.github.com) echo "hostname ssh.github.com" ;;
  v6alias) echo "hostname ::1" ;;
  broken) exit 255 ;;
  empty) echo "hostname " ;;
  *) echo "port 22"; echo "hostname $last" ;;
esac
)";

constexpr std::string_view fake_glab = R"(case "$*" in
  "config get host") exit 0 ;;
  "config get ssh_host --host code-web.example") echo " CODE.example " ;;
  "config get ssh_host --host "*) exit 0 ;;
  *) echo "unknown: $*" >&2; exit 1 ;;
esac
)";

constexpr std::string_view glab_config = "git_protocol: ssh\n"
                                         "hosts:\n"
                                         "  code-web.example:\n"
                                         "    token: glpat-not-for-logs\n"
                                         "  listed.example:\n"
                                         "    api_protocol: https\n";

// Writes a file below the home folder that the git fixture made for this test.
void write_home(const std::filesystem::path& relative, std::string_view content)
{
    const auto path = std::filesystem::path(std::getenv("HOME")) / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

} // namespace

class Resolution : public GitTest {
protected:
    Resolution()
    {
        m_recorder.fake("ssh", fake_ssh);
        m_recorder.fake("glab", fake_glab);
        write_home(".config/glab-cli/config.yml", glab_config);
        m_env.unset("GH_HOST");
        m_env.unset("GH_REPO");
        m_env.unset("GIT_SSH_COMMAND");
        m_env.unset("GIT_SSH");
        m_env.unset("GLAB_CONFIG_DIR");
        m_env.set("XDG_CONFIG_DIRS", "/nonexistent");
    }

    Provider resolve(std::string_view remote, std::optional<Kind> pinned = std::nullopt) const
    {
        auto clis = m_clis;
        clis.kind = pinned;
        return clis.for_remote_in(remote, m_repo.root());
    }

    std::vector<std::string> programs() const
    {
        std::vector<std::string> names;
        for (const auto& run : m_recorder.invocations())
            names.push_back(run.program);
        return names;
    }

    Repo m_repo = Repo::init();
    forge::Clis m_clis;
    ProcessRecorder m_recorder;
    EnvOverride m_env;
};

TEST_F(Resolution, HttpsRemoteStartsNoProcess)
{
    const auto provider = resolve("https://codehost/owner/name\n");
    EXPECT_EQ(provider, (Provider{"owner/name", std::nullopt, "https://codehost/owner/name", "codehost", m_clis.gh,
                                  m_clis.glab, Kind::GitHub}));
    EXPECT_TRUE(m_recorder.invocations().empty());
}

TEST_F(Resolution, SshRemotesAskSshAndTheGitLabClient)
{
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
        EXPECT_EQ(provider.remote, c.remote);
    }
    const auto ssh = m_recorder.invocations("ssh");
    ASSERT_FALSE(ssh.empty());
    EXPECT_EQ(ssh.front().args, (std::vector<std::string>{"-G", "-l", "git", "codealias"}));
    EXPECT_EQ(ssh.front().dir, m_repo.root());
}

TEST_F(Resolution, GitLabLookupAsksEachConfiguredHostOnce)
{
    m_recorder.clear();
    EXPECT_EQ(glab::api_host(m_clis.glab, m_repo.root(), "Code.Example"), "code-web.example");
    std::vector<std::vector<std::string>> asked;
    for (const auto& run : m_recorder.invocations("glab"))
        asked.push_back(run.args);
    EXPECT_EQ(asked, (std::vector<std::vector<std::string>>{
                         {"config", "path"},
                         {"config", "get", "host"},
                         {"config", "get", "ssh_host", "--host", "code-web.example"},
                     }));

    // A host that is itself configured is skipped; nothing else names it.
    m_recorder.clear();
    EXPECT_EQ(glab::api_host(m_clis.glab, m_repo.root(), "listed.example"), std::nullopt);
    EXPECT_EQ(m_recorder.invocations("glab").size(), 3u); // path, host, ssh_host of code-web.example
}

TEST_F(Resolution, UnsafeHostOrUserStartsNoProcess)
{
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
        for (int attempt = 0; attempt < 2; ++attempt)
            EXPECT_EQ(forge::ssh_hostname(c.host, c.user, m_repo.root()), std::nullopt) << c.host;
    }
    // Through a whole resolution, too.
    const auto provider = resolve("ssh://-oProxyCommand=x/owner/name", Kind::GitHub);
    EXPECT_EQ(provider.host, "-oproxycommand=x");
    EXPECT_TRUE(m_recorder.invocations().empty());
    // An empty user name passes the check and is handed on as it is.
    EXPECT_EQ(forge::ssh_hostname("plain.example", std::string(), m_repo.root()), "plain.example");
    EXPECT_EQ(m_recorder.invocations("ssh").at(0).args, (std::vector<std::string>{"-G", "-l", "", "plain.example"}));
}

TEST_F(Resolution, SshCommandComesFromGitSettingsFirst)
{
    m_recorder.fake("myssh", "for last; do :; done\necho \"hostname via-$last\"\n");
    m_env.set("GIT_SSH_COMMAND", " myssh --flag ");
    EXPECT_EQ(forge::ssh_hostname("one", std::nullopt, m_repo.root()), "via-one");
    m_env.unset("GIT_SSH_COMMAND");
    m_repo.git({"config", "core.sshCommand", "myssh --configured"});
    EXPECT_EQ(forge::ssh_hostname("two", std::nullopt, m_repo.root()), "via-two");
    m_repo.git({"config", "--unset", "core.sshCommand"});
    m_env.set("GIT_SSH", (m_recorder.bin() / "myssh").string());
    EXPECT_EQ(forge::ssh_hostname("three", "me", m_repo.root()), "via-three");

    const auto alias_runs = [&] {
        std::vector<std::vector<std::string>> runs;
        for (const auto& run : m_recorder.invocations("git"))
            if (run.args.size() > 2 && run.args[0] == "-c")
                runs.push_back(run.args);
        return runs;
    }();
    EXPECT_EQ(alias_runs, (std::vector<std::vector<std::string>>{
                              {"-c", "alias.orv-ssh=!myssh --flag", "orv-ssh", "-G", "one"},
                              {"-c", "alias.orv-ssh=!myssh --configured", "orv-ssh", "-G", "two"},
                          }));
    std::vector<std::vector<std::string>> direct;
    for (const auto& run : m_recorder.invocations("myssh"))
        direct.push_back(run.args);
    EXPECT_EQ(direct, (std::vector<std::vector<std::string>>{
                          {"--flag", "-G", "one"}, {"--configured", "-G", "two"}, {"-G", "-l", "me", "three"}}));
    EXPECT_TRUE(m_recorder.invocations("ssh").empty());
}

TEST_F(Resolution, WithoutRemoteGitHubHostComesFromItsEnvironment)
{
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
        {std::nullopt, "/owner/name", "github.com"}, // names no host
        {"bad\xff", std::nullopt, "github.com"},
    };
    for (const auto& c : cases) {
        c.gh_host ? m_env.set("GH_HOST", *c.gh_host) : m_env.unset("GH_HOST");
        c.gh_repo ? m_env.set("GH_REPO", *c.gh_repo) : m_env.unset("GH_REPO");
        const auto provider = m_clis.for_remote_in(std::nullopt, m_repo.root());
        EXPECT_EQ(provider.host, c.host) << c.gh_host.value_or("-") << " " << c.gh_repo.value_or("-");
        EXPECT_EQ(provider.kind, Kind::GitHub);
        EXPECT_EQ(provider.path, std::nullopt);
        EXPECT_EQ(provider.remote, std::nullopt);
    }
    // A text that is no remote is kept, and the host is the client's default.
    const auto unparsed = m_clis.for_remote_in(" /srv/repo.git ", m_repo.root());
    EXPECT_EQ(unparsed.remote, "/srv/repo.git");
    EXPECT_EQ(unparsed.host, "github.com");
    EXPECT_TRUE(m_recorder.invocations().empty());
}

TEST_F(Resolution, WithoutRemoteGitLabHostIsTheClientsDefault)
{
    m_recorder.fake("glab", "echo ' Code.Example '\n");
    auto clis = m_clis;
    clis.kind = Kind::GitLab;
    EXPECT_EQ(clis.for_remote_in(std::nullopt, m_repo.root()).host, "code.example");
    EXPECT_EQ(m_recorder.invocations("glab").at(0).args, (std::vector<std::string>{"config", "get", "host"}));

    // Another configured client is another cache entry.
    m_recorder.fake("glab-quiet", "exit 0\n");
    clis.glab.path = (m_recorder.bin() / "glab-quiet").string();
    const auto quiet = clis.for_remote_in(std::nullopt, m_repo.root());
    EXPECT_EQ(quiet.host, std::nullopt);
    EXPECT_EQ(quiet.kind, Kind::GitLab);

    // Failures are not kept: the next resolution asks again.
    m_recorder.fake("glab-failing", "echo 'yaml: line 3: token: glpat-SECRET' >&2; exit 1\n");
    clis.glab.path = (m_recorder.bin() / "glab-failing").string();
    const auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(8);
    auto& logger = orv::log::target("orv::review::glab");
    logger.sinks().push_back(sink);
    logger.set_level(spdlog::level::debug);
    EXPECT_EQ(clis.for_remote_in(std::nullopt, m_repo.root()).host, std::nullopt);
    EXPECT_EQ(clis.for_remote_in(std::nullopt, m_repo.root()).host, std::nullopt);
    EXPECT_EQ(m_recorder.invocations("glab-failing").size(), 2u);
    const auto logged = sink->last_formatted();
    ASSERT_EQ(logged.size(), 2u);
    for (const auto& line : logged) {
        EXPECT_NE(line.find("Could not read glab's host: glab config: yaml: line 3: token: ***"), std::string::npos)
            << line;
        EXPECT_EQ(line.find("glpat-SECRET"), std::string::npos) << line;
    }
}

// The scrubber must hold for any length of output: the long token once overflowed the stack,
// and the repeated key name once took time quadratic in the text.
TEST_F(Resolution, GitLabErrorsAreLoggedWithoutSecrets)
{
    const std::string long_token(200'000, 'x');
    std::string repeated_key;
    for (int i = 0; i < 40'000; ++i)
        repeated_key += "token";
    const struct {
        std::string err;
        std::string logged;
    } cases[] = {
        {"yaml: token: " + long_token, "yaml: token: ***"},
        {repeated_key + ": glpat-SECRET", repeated_key + ": ***"},
        {"password=\"glpat-SECRET\" for https://me:glpat-SECRET@host/x", "password=\"***\" for https://me:***@host/x"},
        {"API_Secret_Key: 'glpat-SECRET', TOKEN = glpat-SECRET next", "API_Secret_Key: '***', TOKEN = *** next"},
        {"token: (none)", "token: ***"},
        {"a token is missing", "a token is missing"},
    };
    // Only this sink, so the long lines stay out of the test's own output.
    const auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(1);
    auto& logger = orv::log::target("orv::review::glab");
    const auto sinks = logger.sinks();
    const auto level = logger.level();
    logger.sinks() = {sink};
    logger.set_level(spdlog::level::debug);
    for (const auto& c : cases) {
        m_recorder.fake("glab", "cat >&2 <<'END'\n" + c.err + "\nEND\nexit 1\n");
        EXPECT_EQ(glab::default_host(m_clis.glab, m_repo.root()), std::nullopt);
        const auto logged = sink->last_formatted();
        ASSERT_EQ(logged.size(), 1u);
        const auto& line = logged.front();
        const auto expected = "Could not read glab's host: glab config: " + c.logged;
        EXPECT_NE(line.find(expected), std::string::npos) << line.substr(0, 200);
        EXPECT_EQ(line.find("glpat-SECRET"), std::string::npos) << line.substr(0, 200);
        EXPECT_EQ(line.find("xxx"), std::string::npos) << line.substr(0, 200);
    }
    logger.sinks() = sinks;
    logger.set_level(level);
}

TEST_F(Resolution, AnswersAreKeptForAMinute)
{
    forge::set_cache_clock(&test_clock);
    const auto run = [&] {
        m_recorder.clear();
        const auto provider = resolve("git@mirror:owner/name.git");
        EXPECT_EQ(provider.host, "github.internal.example");
        EXPECT_EQ(provider.kind, Kind::GitHub);
        return programs();
    };
    m_recorder.fake("ssh", "echo 'hostname github.internal.example'\n");
    EXPECT_EQ(run(), (std::vector<std::string>{"git", "ssh"})); // core.sshCommand, then ssh
    EXPECT_EQ(run(), std::vector<std::string>{});
    clock_seconds = 59;
    EXPECT_EQ(run(), std::vector<std::string>{});
    clock_seconds = 60;
    EXPECT_EQ(run(), (std::vector<std::string>{"git", "ssh"}));

    // A complete GitLab lookup is kept; one with a failed query is asked again.
    m_recorder.clear();
    EXPECT_EQ(glab::api_host(m_clis.glab, m_repo.root(), "code.example"), "code-web.example");
    EXPECT_EQ(glab::api_host(m_clis.glab, m_repo.root(), "CODE.EXAMPLE"), "code-web.example");
    EXPECT_EQ(m_recorder.invocations("glab").size(), 3u);
    m_recorder.fake("glab", "case \"$*\" in \"config get host\") exit 1 ;; esac\nexit 0\n");
    m_recorder.clear();
    EXPECT_EQ(glab::api_host(m_clis.glab, m_repo.root(), "other.example"), std::nullopt);
    EXPECT_EQ(glab::api_host(m_clis.glab, m_repo.root(), "other.example"), std::nullopt);
    EXPECT_EQ(m_recorder.invocations("glab").size(), 8u); // path, host, two ssh_host, twice
    forge::set_cache_clock(nullptr);
}

TEST_F(Resolution, SubfolderOfAHost)
{
    m_recorder.fake("glab", R"(case "$*" in
  "config get subfolder --host codehost") echo " /gitlab/ " ;;
  "config get subfolder --host failing") exit 1 ;;
  *) exit 0 ;;
esac
)");
    EXPECT_EQ(glab::subfolder(m_clis.glab, m_repo.root(), "codehost"), "gitlab");
    EXPECT_EQ(glab::subfolder(m_clis.glab, m_repo.root(), "plain"), std::nullopt);
    EXPECT_EQ(glab::subfolder(m_clis.glab, m_repo.root(), "failing"), std::nullopt);
    EXPECT_EQ(glab::subfolder(m_clis.glab, m_repo.root(), "failing"), std::nullopt);
    EXPECT_EQ(glab::subfolder(m_clis.glab, m_repo.root(), "codehost"), "gitlab");
    EXPECT_EQ(m_recorder.invocations("glab").size(), 4u); // the failure is asked twice
}

TEST_F(Resolution, ConfigurationFilesInOrder)
{
    const auto own = glab::git_dir(m_repo.root());
    ASSERT_TRUE(own);
    EXPECT_EQ(*own, m_repo.root() / ".git");
    const TempDir elsewhere;
    EXPECT_EQ(glab::git_dir(elsewhere.path()), std::nullopt);

    std::filesystem::create_directories(*own / "glab-cli");
    std::ofstream(*own / "glab-cli" / "config.yml") << "hosts:\n  own.example:\n";
    const auto printed = elsewhere.write("printed/config.yml", "hosts:\n  printed.example:\n");
    const auto custom = elsewhere.write("custom/config.yml", "hosts:\n  custom.example:\n");
    const auto xdg = elsewhere.write("xdg/glab-cli/config.yml", "hosts:\n  xdg.example:\n");
    m_recorder.fake("glab", "echo '" + printed.string() + "'\n");
    m_env.set("GLAB_CONFIG_DIR", custom.parent_path().string());
    m_env.set("XDG_CONFIG_DIRS", "relative:" + (elsewhere.path() / "missing").string() + ":" +
                                     (elsewhere.path() / "xdg").string());
    const auto home_file = std::filesystem::path(std::getenv("HOME")) / ".config/glab-cli/config.yml";
    const auto files = glab::config_files(m_clis.glab, m_repo.root());
    EXPECT_EQ(files, (std::vector<std::filesystem::path>{*own / "glab-cli" / "config.yml", printed, custom,
                                                         home_file, xdg}));
    EXPECT_EQ(glab::configured_hosts(files),
              (std::vector<std::string>{"own.example", "printed.example", "custom.example", "code-web.example",
                                        "listed.example", "xdg.example"}));
}

TEST(ConfiguredHosts, HostsSectionRule)
{
    const TempDir dir;
    const struct {
        std::string_view content;
        std::vector<std::string> hosts;
    } cases[] = {
        {"hosts:\n  codehost:\n    token: x\n  # comment\n", {"codehost"}},
        {"git_protocol: ssh\nhosts:   \n    \"Quoted.Example\":\n        api_host: x\n\n    'other':\nnext: 1\n  after:\n",
         {"quoted.example", "other"}},
        {"hosts:\r\n  crlf.example:\r\n", {"crlf.example"}},
        {"hosts:\n  # a comment first\n  first:\n    nested:\n  second: value\n  third:\n", {"first", "third"}},
        {"hosts:\n  first: value\n  second:\n", {"second"}},
        {" hosts:\n  indented:\n", {}},
        {"hosts: {}\n  x:\n", {}},
        {"nothing: here\n", {}},
    };
    for (const auto& c : cases) {
        const auto file = dir.write("config.yml", c.content);
        const std::vector<std::filesystem::path> files{file};
        EXPECT_EQ(glab::configured_hosts(files), c.hosts) << c.content;
    }
    const std::vector<std::filesystem::path> several{
        dir.write("a.yml", "hosts:\n  one:\n  two:\n"), dir.path() / "missing.yml",
        dir.write("b.yml", "hosts:\n  TWO:\n  three:\n")};
    EXPECT_EQ(glab::configured_hosts(several), (std::vector<std::string>{"one", "two", "three"}));
}

TEST_F(Resolution, ProviderForADirectoryUsesOrigin)
{
    const auto sub = m_repo.path("deep/dir");
    std::filesystem::create_directories(sub);
    const auto without = m_clis.resolve(sub);
    EXPECT_EQ(without.remote, std::nullopt);
    EXPECT_EQ(without.host, "github.com");

    m_repo.git({"remote", "add", "origin", "https://codehost/owner/name.git"});
    const auto provider = m_clis.resolve(sub);
    EXPECT_EQ(provider, (Provider{"owner/name", std::nullopt, "https://codehost/owner/name.git", "codehost",
                                  m_clis.gh, m_clis.glab, Kind::GitHub}));
    const TempDir outside;
    EXPECT_EQ(m_clis.resolve(outside.path()).remote, std::nullopt);
}

TEST_F(Resolution, ProviderForARequestLink)
{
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
        EXPECT_EQ(m_clis.pinned(c.request, m_repo.root()), c.expected) << c.request.remote.value_or("(none)");
    EXPECT_TRUE(m_recorder.invocations().empty()); // a link with a host runs nothing
}

TEST(ForgeClis, ToolPathsAndThePinnedCodeHost)
{
    const struct {
        std::optional<std::string> code_host;
        std::optional<forge::Kind> kind;
    } cases[] = {
        {std::nullopt, std::nullopt},
        {"github", forge::Kind::GitHub},
        {"  GitHub \t", forge::Kind::GitHub},
        {"\xE3\x80\x80GITLAB", forge::Kind::GitLab},
        {"gitlab.example.com", std::nullopt},
        {"", std::nullopt},
        {"git hub", std::nullopt},
    };
    for (const auto& c : cases) {
        orv::config::Config config;
        config.code_host = c.code_host;
        config.gh_path = "";
        config.glab_path = "~/bin/glab";
        const auto clis = forge::clis_from(config);
        EXPECT_EQ(clis.kind, c.kind) << c.code_host.value_or("(absent)");
        EXPECT_EQ(clis.gh.path, std::optional<std::string>("")) << "an empty path is kept as set";
        EXPECT_EQ(clis.glab.path, std::optional<std::string>("~/bin/glab"));
        EXPECT_EQ(clis.gh.spec, &orv::tool::GH);
        EXPECT_EQ(clis.glab.spec, &orv::tool::GLAB);
    }
    EXPECT_FALSE(forge::clis_from(orv::config::Config{}).gh.path);
}

TEST(ForgeClis, ToolDescriptions)
{
    const auto environment = [](const orv::tool::Spec& spec) {
        std::vector<std::string> pairs;
        for (const auto& [name, value] : spec.env)
            pairs.push_back(std::string(name) + "=" + std::string(value));
        return pairs;
    };
    EXPECT_EQ(orv::tool::GH.program, "gh");
    EXPECT_EQ(orv::tool::GH.name, "GitHub CLI");
    EXPECT_EQ(orv::tool::GH.setting, "gh-path");
    EXPECT_EQ(environment(orv::tool::GH), (std::vector<std::string>{"GH_PROMPT_DISABLED=1", "NO_COLOR=1"}));
    EXPECT_EQ(orv::tool::GLAB.program, "glab");
    EXPECT_EQ(orv::tool::GLAB.name, "GitLab CLI");
    EXPECT_EQ(orv::tool::GLAB.setting, "glab-path");
    EXPECT_EQ(environment(orv::tool::GLAB),
              (std::vector<std::string>{"GLAB_NO_PROMPT=1", "NO_COLOR=1", "GLAB_CHECK_UPDATE=false"}));
}
