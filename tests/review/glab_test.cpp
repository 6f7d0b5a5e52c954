// What the GitLab client tells about its hosts, over a fake glab program.
#include "review/glab.h"

#include <fstream>

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include "base/log.h"
#include "review/code_host_fixture.h"

namespace glab = orv::review::glab;
using orv::test::Resolution;
using orv::test::TempDir;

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
    EXPECT_EQ(m_recorder.invocations("glab").size(), 3u);  // path, host, ssh_host of code-web.example
}

// The scrubber must hold for any length of output: the long token once overflowed the stack,
// and the repeated key name once took time quadratic in the text.
TEST_F(Resolution, GitLabErrorsAreLoggedWithoutSecrets)
{
    const std::string long_token(200'000, 'x');
    // Long, but within the 64 KiB of standard error that a failure keeps, so the secret after it
    // still reaches the scrubber.
    std::string repeated_key;
    for (int i = 0; i < 13'000; ++i)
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
    EXPECT_EQ(m_recorder.invocations("glab").size(), 4u);  // the failure is asked twice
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
    m_env.set("XDG_CONFIG_DIRS",
              "relative:" + (elsewhere.path() / "missing").string() + ":" + (elsewhere.path() / "xdg").string());
    const auto home_file = std::filesystem::path(std::getenv("HOME")) / ".config/glab-cli/config.yml";
    const auto files = glab::config_files(m_clis.glab, m_repo.root());
    EXPECT_EQ(files,
              (std::vector<std::filesystem::path>{*own / "glab-cli" / "config.yml", printed, custom, home_file, xdg}));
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
        {"git_protocol: ssh\nhosts:   \n    \"Quoted.Example\":\n        api_host: x\n\n    'other':\nnext: 1\n  "
         "after:\n",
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
    const std::vector<std::filesystem::path> several{dir.write("a.yml", "hosts:\n  one:\n  two:\n"),
                                                     dir.path() / "missing.yml",
                                                     dir.write("b.yml", "hosts:\n  TWO:\n  three:\n")};
    EXPECT_EQ(glab::configured_hosts(several), (std::vector<std::string>{"one", "two", "three"}));
}
