// Remote URLs taken apart, the code-host kind told from them without running anything, and the
// client settings.
#include <gtest/gtest.h>

#include "forge/forge.h"

namespace forge = orv::forge;
using forge::Kind;
using forge::Remote;

TEST(ParseRemote, HostedAddresses)
{
    const struct {
        std::string_view text;
        std::optional<Remote> expected;
    } cases[] = {
        {"git@codehost:owner/name.git", Remote{"codehost", "owner/name", "git", true}},
        {"https://codehost/owner/name", Remote{"codehost", "owner/name", std::nullopt, false}},
        {"  https://codehost/owner/name\n", Remote{"codehost", "owner/name", std::nullopt, false}},
        {"https://deploy@codehost:8443/group/sub/project.git/",
         Remote{"codehost:8443", "group/sub/project", "deploy", false}},
        {"https://deploy:secret@codehost/group/project", Remote{"codehost", "group/project", "deploy", false}},
        {"ssh://git@codehost:2222/group/project.git", Remote{"codehost", "group/project", "git", true}},
        {"ssh://codehost:x22/o/n", Remote{"codehost:x22", "o/n", std::nullopt, true}},
        {"ssh://host:/o/r", Remote{"host:", "o/r", std::nullopt, true}},
        {"git+ssh://codehost/o/n", Remote{"codehost", "o/n", std::nullopt, true}},
        {"SSH+GIT://codehost/o/n", Remote{"codehost", "o/n", std::nullopt, true}},
        {"git://codehost/owner/name", Remote{"codehost", "owner/name", std::nullopt, false}},
        {"git://codehost:9418/owner/name", Remote{"codehost", "owner/name", std::nullopt, false}},
        {"GIT@CodeHost:Owner/Name.GIT", Remote{"codehost", "Owner/Name.GIT", "GIT", true}},
        {"git@codehost:/owner/name", Remote{"codehost", "owner/name", "git", true}},
        {"git@codehost:owner/name/.git", Remote{"codehost", "owner/name", "git", true}},
        {"git@codehost:owner/name.git.git", Remote{"codehost", "owner/name.git", "git", true}},
        {"git@[::1]:owner/name", Remote{"[::1]", "owner/name", "git", true}},
        {"ssh://git@[::1]:2222/o/n", Remote{"[::1]", "o/n", "git", true}},
        {"ssh://[::1]/o/r", Remote{"[::1]", "o/r", std::nullopt, true}},
        {"ssh://a@b:c@codehost/o/n", Remote{"codehost", "o/n", "a@b", true}},
        {"ssh://@codehost/o/n", Remote{"codehost", "o/n", std::nullopt, true}},
        {"codehost:owner/name", Remote{"codehost", "owner/name", std::nullopt, true}},
        {"https://codehost//owner/name", std::nullopt},  // the path starts with "/"
        {"https://codehost/owner", std::nullopt},
        {"git@codehost:name", std::nullopt},
        {"https://codehost", std::nullopt},
        {"https://codehost/", std::nullopt},
        {"/srv/repos/name.git", std::nullopt},
        {"./name:x/y", std::nullopt},
        {"C:\\repos\\name", std::nullopt},
        {"file:///srv/repos/name.git", std::nullopt},  // empty host
        {"git@[::1]owner/name", std::nullopt},
        {"git@[::1", std::nullopt},
        {"git@[::1]", std::nullopt},
        {"", std::nullopt},
        {"https://codehost/.git", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(forge::parse_remote(c.text), c.expected) << c.text;
}

TEST(KindOfHost, GitHubWinsOverGitLab)
{
    const struct {
        std::string_view host;
        std::optional<Kind> kind;
    } cases[] = {
        {"github.com", Kind::GitHub},
        {"GitHub.Example.com", Kind::GitHub},
        {"gitlab.example.com", Kind::GitLab},
        {"github-gitlab-mirror", Kind::GitHub},
        {"gitlab-github-mirror", Kind::GitHub},
        {"codehost", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(forge::kind_from_host(c.host), c.kind) << c.host;
}

TEST(QuickGuess, PinnedKindThenHostThenGitHub)
{
    const struct {
        std::optional<Kind> pinned;
        std::optional<std::string_view> remote;
        Kind expected;
    } cases[] = {
        {std::nullopt, std::nullopt, Kind::GitHub},
        {std::nullopt, "not a remote", Kind::GitHub},
        {std::nullopt, "git@gitlab.example.com:g/p.git", Kind::GitLab},
        {std::nullopt, "https://codehost/o/n", Kind::GitHub},
        {Kind::GitLab, "https://codehost/o/n", Kind::GitLab},
        {Kind::GitLab, std::nullopt, Kind::GitLab},
        {Kind::GitHub, "git@gitlab.example.com:g/p.git", Kind::GitHub},
    };
    for (const auto& c : cases) {
        forge::Clis clis;
        clis.kind = c.pinned;
        EXPECT_EQ(clis.guess(c.remote), c.expected) << c.remote.value_or("(none)");
    }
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
