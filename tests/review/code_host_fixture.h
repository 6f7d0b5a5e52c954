#pragma once
// A repository whose code-host client is resolved over fake ssh and glab programs.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "forge/forge.h"
#include "review/provider.h"
#include "support/git_fixture.h"

namespace orv::test {

// An ssh that answers "-G" for a few aliases, and a glab whose configuration links the ssh
// host "code.example" to the web host "code-web.example".
inline constexpr std::string_view fake_ssh = R"(for last; do :; done
case "$last" in
  codealias) echo "user git"; echo "hostname Gitlab.Internal.Example" ;;
  ssh.github.com) echo "hostname ssh.github.com" ;;
  v6alias) echo "hostname ::1" ;;
  broken) exit 255 ;;
  empty) echo "hostname " ;;
  *) echo "port 22"; echo "hostname $last" ;;
esac
)";

inline constexpr std::string_view fake_glab = R"(case "$*" in
  "config get host") exit 0 ;;
  "config get ssh_host --host code-web.example") echo " CODE.example " ;;
  "config get ssh_host --host "*) exit 0 ;;
  *) echo "unknown: $*" >&2; exit 1 ;;
esac
)";

inline constexpr std::string_view glab_config = "git_protocol: ssh\n"
                                                "hosts:\n"
                                                "  code-web.example:\n"
                                                "    token: glpat-not-for-logs\n"
                                                "  listed.example:\n"
                                                "    api_protocol: https\n";

// Writes a file below the home folder that the git fixture made for this test.
inline void write_home(const std::filesystem::path& relative, std::string_view content)
{
    const auto path = std::filesystem::path(std::getenv("HOME")) / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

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

    forge::Provider resolve(std::string_view remote, std::optional<forge::Kind> pinned = std::nullopt) const
    {
        auto clis = m_clis;
        clis.kind = pinned;
        return review::provider::for_remote_in(clis, remote, m_repo.root());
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

}  // namespace orv::test
