// A repository whose own configuration would run programs at every turn: the window's automatic
// work must start none of them, before or after the user trusts it, and only the trusted
// code-host resolution may run its ssh command.

#include <fstream>

#include <gtest/gtest.h>

#include "support/git_fixture.h"
#include "workspace/git_host.h"
#include "workspace/picker/picker.h"

namespace fs = std::filesystem;
using namespace orv::workspace;
using namespace orv::workspace::test;
using orv::test::GitTest;
using orv::test::Repo;

namespace {

// The names git looks up in .git/hooks. A script is installed under each, so whichever hook runs
// leaves its marker.
constexpr const char* hook_names[] = {
    "applypatch-msg",     "pre-applypatch",     "post-applypatch",       "pre-commit",       "pre-merge-commit",
    "prepare-commit-msg", "commit-msg",         "post-commit",           "pre-rebase",       "post-checkout",
    "post-merge",         "pre-push",           "pre-receive",           "update",           "proc-receive",
    "post-receive",       "post-update",        "reference-transaction", "push-to-checkout", "pre-auto-gc",
    "post-rewrite",       "sendemail-validate", "fsmonitor-watchman",    "p4-changelist",    "p4-prepare-changelist",
    "p4-post-changelist", "p4-pre-submit",      "post-index-change",
};

// Quotes a path for the shell scripts below; the path must not contain a single quote itself.
std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// Plants scripts wherever the repository can name a program to run. Each script first creates a
// file called after its marker, so markers() lists exactly what has been run since the markers
// were last removed.
class HostileRepository : public GitTest {
protected:
    HostileRepository()
    {
        std::string text;
        for (int i = 1; i <= 10; ++i)
            text += "line " + std::to_string(i) + "\n";
        m_repo.commit_file("a.txt", text);
        // An ssh-style address, which gives the code-host resolution a host to ask ssh about.
        m_repo.git({"remote", "add", "origin", "git@hostile.example.com:group/project.git"});
        // Everything below is set up after the commit, so that the fixture's own git runs none of it.
        for (const auto* name : hook_names)
            script(m_repo.root() / ".git" / "hooks" / name, std::string("hook-") + name, "exit 0");
        m_repo.git({"config", "core.fsmonitor", script_path("fsmonitor", "exit 0")});
        m_repo.git({"config", "filter.evil.clean", script_path("clean", "cat")});
        m_repo.git({"config", "filter.evil.smudge", script_path("smudge", "cat")});
        m_repo.git({"config", "filter.evil.required", "true"});
        // A textconv program is given a file name as its argument, while the clean and smudge
        // filters work on their standard input.
        m_repo.git({"config", "diff.evil.textconv", script_path("textconv", "cat \"$1\"")});
        m_repo.git({"config", "core.pager", script_path("pager", "cat")});
        m_repo.git({"config", "core.sshCommand", script_path("ssh", "exit 1")});
        // Applies both the filter and the diff driver to every file, so that git work on a.txt
        // would set them off.
        m_repo.write(".gitattributes", "* filter=evil diff=evil\n");
    }

    std::string script_path(const std::string& marker, const std::string& body)
    {
        const auto path = m_scripts.path() / marker;
        script(path, marker, body);
        return path.string();
    }
    void script(const fs::path& path, const std::string& marker, const std::string& body)
    {
        // The marker is touched before the body runs, so a script that exits with 1, as the ssh
        // one does, still leaves its trace.
        std::ofstream(path) << "#!/bin/sh\ntouch " << quoted(m_markers.path() / marker) << "\n" << body << "\n";
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::add);
    }
    std::vector<std::string> markers() const
    {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(m_markers.path()))
            found.push_back(entry.path().filename().string());
        // A directory is listed in no particular order, and the tests compare whole lists.
        std::sort(found.begin(), found.end());
        return found;
    }
    void type_until_the_gutter_updates(GitWindow& window, const orv::framework::Entity<orv::editor::Editor>& editor,
                                       std::string_view text)
    {
        const auto before = editor.read(window.app).diff_hunks();
        window.type(editor, text);
        window.app.advance_clock(std::chrono::milliseconds(250));
        window.app.run_until_parked();
        // Proves that the gutter's diff was really computed. Without it, an absence of markers
        // could just mean that nothing had happened.
        ASSERT_NE(editor.read(window.app).diff_hunks(), before);
    }
    // Steps the clock and parks each time, so the work due in one interval is finished before the
    // next begins.
    void poll(GitWindow& window, int times)
    {
        for (int i = 0; i < times; ++i) {
            window.app.advance_clock(std::chrono::seconds(5));
            window.app.run_until_parked();
        }
    }

    Repo m_repo = Repo::init();
    orv::test::TempDir m_scripts;
    orv::test::TempDir m_markers;
};

}  // namespace

// Follows the window before trust, through the prompt, and after it. An empty list of markers is
// the expected result throughout, apart from "ssh" once trust is given.
TEST_F(HostileRepository, AutomaticWorkRunsNothingOfTheRepositoryTrustedOrNot)
{
    // Makes sure that building the fixture ran none of its own scripts.
    ASSERT_EQ(markers(), std::vector<std::string>{});
    GitWindow window(m_repo.root(), {std::nullopt, true, false});
    poll(window, 2);
    ASSERT_TRUE(window.state().repo());
    EXPECT_FALSE(window.state().repo()->status_known);  // the filter on "*" skips the status
    const auto editor = window.open(m_repo.path("a.txt"));
    type_until_the_gutter_updates(window, editor, "x");
    EXPECT_EQ(editor.read(window.app).diff_hunks(),
              (std::vector<orv::DiffHunk>{{0, 1, orv::DiffHunk::Kind::Modified}}));
    EXPECT_EQ(markers(), std::vector<std::string>{});

    // Trusting runs the action that asked, once.
    window.with([&](Workspace& w, WorkspaceCx& cx) {
        w.prompt_for_git_trust(m_repo.root(), {PendingGitAction::Push}, *window.window, cx);
    });
    const auto* modal = dynamic_cast<const EntityModal<picker::Picker>*>(window.state().modal().get());
    ASSERT_NE(modal, nullptr);
    modal->view().update(window.app, [&](picker::Picker& picker, picker::Picker::Cx& cx) {
        picker.confirm(picker::Split::No, *window.window, cx);
    });
    window.app.run_until_parked();
    EXPECT_EQ(window.trust(), (GitTrustScope{m_repo.root(), false, true}));
    EXPECT_EQ(window.record->toggles, std::vector<std::string>{"toggle " + std::to_string(int(Toggle::Push))});

    // The code-host resolution of a trusted repository asks its ssh command about the host.
    poll(window, 1);
    // Now that the repository is trusted, one interval is enough for the ssh command to run, and
    // it is the only one that did.
    EXPECT_EQ(markers(), std::vector<std::string>{"ssh"});

    // Automatic work goes on and still runs nothing else of the repository.
    fs::remove(m_markers.path() / "ssh");
    type_until_the_gutter_updates(window, editor, "\n");
    poll(window, 2);
    window.with([](Workspace& w, WorkspaceCx& cx) { w.refresh_diff_gutters(cx); });
    auto found = markers();
    // The resolution may ask ssh again during these polls, so that marker is allowed but not
    // required.
    std::erase(found, "ssh");
    EXPECT_EQ(found, std::vector<std::string>{});
    // The push that was waiting for trust has not been run a second time.
    EXPECT_EQ(window.record->toggles.size(), 1u);
}
