#include "git/remote.h"

#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "base/utf8_text.h"
#include "git/command.h"
#include "git/repository.h"
#include "support/git_fixture.h"

namespace git = orv::git;
using git::remote::Direction;
using git::remote::Request;
using orv::test::GitTest;
using orv::test::ProcessRecorder;
using orv::test::Repo;

namespace {

std::string trimmed(const std::string& text) { return std::string(orv::trim_white_space(text)); }

// The git runs that pushed or pulled, as the recorder saw them.
std::vector<std::vector<std::string>> transfers(const ProcessRecorder& recorder)
{
    std::vector<std::vector<std::string>> found;
    for (const auto& run : recorder.invocations("git"))
        if (!run.args.empty() && (run.args.front() == "push" || run.args.front() == "pull"))
            found.push_back(run.args);
    return found;
}

}  // namespace

class RemoteRequest : public GitTest {
protected:
    void SetUp() override
    {
        m_repo.commit_file("a.txt", "a\n", "first");
        m_origin = m_repo.make_origin();
    }

    Request load() const
    {
        auto request = Request::load(m_repo.root());
        if (!request)
            throw std::runtime_error(request.error().message);
        return *request;
    }

    // Another clone of origin that has pushed a commit of its own to origin's main.
    Repo pushed_elsewhere() const
    {
        auto other = Repo::init();
        other.git({"remote", "add", "origin", m_origin->root().string()});
        other.git({"fetch", "-q", "origin"});
        other.git({"checkout", "-q", "-B", "main", "origin/main"});
        other.commit_file("c.txt", "c\n", "theirs");
        other.git({"push", "-q", "origin", "main"});
        return other;
    }

    Repo m_repo = Repo::init();
    std::optional<Repo> m_origin;
};

TEST_F(RemoteRequest, LoadReadsBranchHeadRemotesAndUpstream)
{
    m_repo.git({"config", "branch.main.remote", " origin "});
    m_repo.git({"config", "branch.main.merge", ""});  // empty counts as absent
    const auto second = Repo::init(Repo::Kind::Bare);
    m_repo.git({"remote", "add", "backup", second.root().string()});

    const auto request = load();
    EXPECT_EQ(request.branch, "main");
    EXPECT_EQ(request.head, m_repo.head());
    EXPECT_EQ(request.remotes, (std::vector<std::string>{"backup", "origin"}));
    EXPECT_EQ(request.remote, "origin");
    EXPECT_EQ(request.merge, std::nullopt);
}

TEST_F(RemoteRequest, LoadRefusesWhatCannotBePushed)
{
    const auto detached = m_repo.add_detached_worktree();
    EXPECT_EQ(Request::load(detached.root()).error().message, "Check out a branch before pushing or pulling");

    const auto empty = Repo::init();
    EXPECT_EQ(Request::load(empty.root()).error().message, "Create a commit before pushing or pulling");

    empty.commit_file("a.txt", "a\n");
    EXPECT_EQ(Request::load(empty.root()).error().message, "No remotes configured for this repository");
}

TEST_F(RemoteRequest, PushArgumentsFollowTheUpstream)
{
    const auto second = Repo::init(Repo::Kind::Bare);
    m_repo.git({"remote", "add", "backup", second.root().string()});
    m_repo.git({"checkout", "-q", "-b", "feature"});
    m_repo.commit_file("b.txt", "b\n", "feature work");

    const struct {
        std::string_view name;
        bool upstream_main;  // branch.feature.* point at origin's main
        std::string remote;
        std::vector<std::string> args;
        const Repo* target;
        std::string target_ref;
    } cases[] = {
        {"configured upstream",
         true,
         "origin",
         {"push", "--", "origin", "refs/heads/feature:refs/heads/main"},
         &*m_origin,
         "main"},
        {"no upstream",
         false,
         "origin",
         {"push", "--set-upstream", "--", "origin", "refs/heads/feature:refs/heads/feature"},
         &*m_origin,
         "feature"},
        {"second remote",
         true,
         "backup",
         {"push", "--", "backup", "refs/heads/feature:refs/heads/feature"},
         &second,
         "feature"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_repo.try_git({"config", "--unset", "branch.feature.remote"});
        m_repo.try_git({"config", "--unset", "branch.feature.merge"});
        m_origin->try_git({"update-ref", "-d", "refs/heads/feature"});
        if (c.upstream_main) {
            m_repo.git({"config", "branch.feature.remote", "origin"});
            m_repo.git({"config", "branch.feature.merge", "refs/heads/main"});
        }
        const auto request = load();
        const ProcessRecorder recorder;
        const auto pushed = request.execute(m_repo.root(), Direction::Push, c.remote);
        ASSERT_TRUE(pushed) << pushed.error().message;
        EXPECT_EQ(transfers(recorder), (std::vector<std::vector<std::string>>{c.args}));
        EXPECT_EQ(c.target->rev(c.target_ref), m_repo.head());
    }
    // The push without an upstream recorded one.
    EXPECT_EQ(trimmed(m_repo.git({"config", "branch.feature.remote"})), "origin");
}

TEST_F(RemoteRequest, ExecuteRefusesWhatChangedSinceLoading)
{
    const auto check = [&](const Request& request, const std::string& remote, std::string_view message) {
        const ProcessRecorder recorder;
        for (const auto direction : {Direction::Push, Direction::Pull}) {
            const auto result = request.execute(m_repo.root(), direction, remote);
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().message, message);
        }
        EXPECT_TRUE(transfers(recorder).empty());
    };

    check(load(), "upstream", "Unknown remote");

    auto stale = load();
    m_repo.commit_file("a.txt", "changed\n", "between load and execute");
    check(stale, "origin", "The current branch changed. Try again");

    stale = load();
    m_repo.git({"checkout", "-q", "-b", "other"});
    check(stale, "origin", "The current branch changed. Try again");
    m_repo.git({"checkout", "-q", "main"});

    m_repo.git({"config", "branch.main.remote", "origin"});
    m_repo.git({"config", "branch.main.merge", "refs/tags/v1"});
    check(load(), "origin", "Upstream is not a branch");

    stale = load();
    m_repo.git({"remote", "remove", "origin"});
    m_repo.git({"remote", "add", "elsewhere", m_origin->root().string()});
    check(stale, "origin", "Remote was removed. Try again");
}

TEST_F(RemoteRequest, ExecuteHoldsTheWorktreeGuard)
{
    const auto request = load();
    const auto held = git::WorktreeOperation::acquire(m_repo.root());
    ASSERT_TRUE(held);
    const auto result = request.execute(m_repo.root(), Direction::Push, "origin");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "Another Git operation is running in this worktree. Try again when it finishes");
}

TEST_F(RemoteRequest, PullOnlyFastForwards)
{
    m_repo.git({"branch", "--set-upstream-to", "origin/main"});
    // Someone else pushes to origin.
    const auto other = pushed_elsewhere();

    const ProcessRecorder recorder;
    const auto pulled = load().execute(m_repo.root(), Direction::Pull, "origin");
    ASSERT_TRUE(pulled) << pulled.error().message;
    EXPECT_EQ(m_repo.head(), other.head());
    EXPECT_EQ(transfers(recorder),
              (std::vector<std::vector<std::string>>{
                  {"pull", "--ff-only", "--no-rebase", "--no-autostash", "--", "origin", "refs/heads/main"}}));

    // Both sides move on: git's own refusal comes back, and nothing is merged.
    other.commit_file("c.txt", "c2\n", "theirs again");
    other.git({"push", "-q", "origin", "main"});
    const auto ours = m_repo.commit_file("a.txt", "ours\n", "ours");
    const auto diverged = load().execute(m_repo.root(), Direction::Pull, "origin");
    ASSERT_FALSE(diverged);
    EXPECT_TRUE(diverged.error().message.starts_with(
        "git pull --ff-only --no-rebase --no-autostash -- origin refs/heads/main: "))
        << diverged.error().message;
    EXPECT_NE(diverged.error().message.find("fast-forward"), std::string::npos) << diverged.error().message;
    EXPECT_EQ(m_repo.head(), ours);
}

TEST_F(RemoteRequest, RejectedPushReportsGit)
{
    const auto other = pushed_elsewhere();
    m_repo.git({"config", "branch.main.remote", "origin"});
    m_repo.git({"config", "branch.main.merge", "refs/heads/main"});
    m_repo.commit_file("a.txt", "ours\n", "ours");

    const auto result = load().execute(m_repo.root(), Direction::Push, "origin");
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().message.starts_with("git push -- origin refs/heads/main:refs/heads/main: "))
        << result.error().message;
    EXPECT_NE(result.error().message.find("rejected"), std::string::npos) << result.error().message;
}

// Over ssh, with a fake ssh that serves the local bare repository: the transport runs in a
// session of its own without a terminal, and a password in the URL never reaches the message.
TEST_F(RemoteRequest, SshTransportHasNoTerminalAndSecretsAreRedacted)
{
    const ProcessRecorder recorder;
    const auto seen = m_repo.path("ssh-seen");
    recorder.fake("ssh", "cut -d' ' -f6 /proc/$$/stat > " + seen.string() +
                             "\nif (: </dev/tty) 2>/dev/null; then echo tty >> " + seen.string() +
                             "; else echo no-tty >> " + seen.string() +
                             "; fi\n"
                             "for last; do :; done\n"
                             "exec sh -c \"$last\"\n");
    m_repo.git({"remote", "set-url", "origin", "ssh://localhost" + m_origin->root().string()});
    m_repo.commit_file("a.txt", "over ssh\n", "over ssh");

    const auto pushed = load().execute(m_repo.root(), Direction::Push, "origin");
    ASSERT_TRUE(pushed) << pushed.error().message;
    EXPECT_EQ(m_origin->rev("main"), m_repo.head());
    std::ifstream stream(seen);
    std::string session;
    std::string terminal;
    stream >> session >> terminal;
    EXPECT_NE(std::stol(session), static_cast<long>(::getsid(0)));
    EXPECT_EQ(terminal, "no-tty");

    // A transport that prints the user information it was handed.
    recorder.fake("ssh", "echo \"ssh: connect to $* failed\" >&2\nexit 255\n");
    m_repo.git({"remote", "set-url", "origin", "ssh://deploy:s3cret-token@codehost/o/r.git"});
    const auto failed = load().execute(m_repo.root(), Direction::Push, "origin");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message.find("s3cret-token"), std::string::npos) << failed.error().message;
    EXPECT_NE(failed.error().message.find("deploy:***@codehost"), std::string::npos) << failed.error().message;
}

TEST(RedactCredentials, UserInformationOfUrls)
{
    const struct {
        std::string_view text;
        std::string_view expected;
    } cases[] = {
        {"fatal: unable to access 'https://user:tok3n@host/o/r.git/': 403",
         "fatal: unable to access 'https://user:***@host/o/r.git/': 403"},
        {"https://ghp_abc123@host/o/r", "https://***@host/o/r"},
        {"HTTP://x:y@host", "HTTP://x:***@host"},
        {"two: https://a:b@h/x and http://c:d@h2/y", "two: https://a:***@h/x and http://c:***@h2/y"},
        {"ssh://git@host/o/r keeps a plain user", "ssh://git@host/o/r keeps a plain user"},
        {"ssh://git:pw@host/o/r", "ssh://git:***@host/o/r"},
        {"https://a:b@c@host/o", "https://a:***@host/o"},
        {"no url here: user@host", "no url here: user@host"},
        {"https://host/o/r", "https://host/o/r"},
        {"https://u:p@host", "https://u:***@host"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(git::remote::redact_credentials(c.text), c.expected) << c.text;
}
