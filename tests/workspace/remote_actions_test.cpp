#include "workspace/remote_actions.h"

#include <fstream>
#include <iterator>

#include <spdlog/sinks/ringbuffer_sink.h>

#include <gtest/gtest.h>

#include "base/log.h"
#include "support/git_fixture.h"
#include "workspace/git_host.h"
#include "workspace/picker/picker.h"

namespace fs = std::filesystem;
namespace fw = orv::framework;
using namespace orv::workspace;
using namespace orv::workspace::test;
using orv::test::GitTest;
using orv::test::ProcessRecorder;
using orv::test::Repo;

namespace {

std::vector<std::string> toast_texts(const GitWindow& w)
{
    std::vector<std::string> texts;
    for (const auto& toast : w.state().toasts())
        texts.push_back(toast.text);
    return texts;
}

bool has_toast(const GitWindow& w, std::string_view text)
{
    const auto texts = toast_texts(w);
    return std::ranges::find(texts, text) != texts.end();
}

const picker::Picker* chooser_of(const GitWindow& w)
{
    const auto* modal = dynamic_cast<const EntityModal<picker::Picker>*>(w.state().modal().get());
    return modal ? &modal->view().read(w.app) : nullptr;
}

void press(GitWindow& w, bool pull)
{
    w.with([&](Workspace& state, WorkspaceCx& cx) { push_or_pull(state, pull, *w.window, cx); });
}

// Runs the oldest held background job and applies what it leads to.
void finish_oldest(GitWindow& w)
{
    ASSERT_GT(w.app.test_dispatcher().queued_background(), 0u);
    w.app.test_dispatcher().run_background_job(0);
    w.app.run_until_parked();
}

bool started(const ProcessRecorder& recorder, std::string_view command)
{
    for (const auto& run : recorder.invocations("git"))
        if (std::ranges::find(run.args, command) != run.args.end())
            return true;
    return false;
}

// The error lines the window logs under its target.
struct ErrorLines {
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
    spdlog::logger& logger = orv::log::target("orv::workspace");
    ErrorLines()
    {
        logger.sinks().push_back(sink);
        logger.set_level(spdlog::level::warn);
    }
    ~ErrorLines() { logger.sinks().pop_back(); }
    std::string all() const
    {
        std::string text;
        for (const auto& line : sink->last_formatted())
            text += line;
        return text;
    }
};

}  // namespace

TEST(RemoteTexts, ProgressUsesTheDirectionWordAndAnEllipsis)
{
    EXPECT_EQ(remote_progress_text(false, "origin"), "Push: origin\u2026");
    EXPECT_EQ(remote_progress_text(true, "upstream"), "Pull: upstream\u2026");
}

TEST(RemoteRun, ASecondStartWhileOneRunsDoesNothingUntilAnAnswerEndsIt)
{
    RemoteRun run;
    EXPECT_FALSE(run.busy());
    EXPECT_TRUE(run.start());
    EXPECT_FALSE(run.start());
    EXPECT_TRUE(run.busy());
    run.finish();
    EXPECT_FALSE(run.busy());
    // The next press runs again, and a late second answer changes nothing.
    EXPECT_TRUE(run.start());
    run.finish();
    run.finish();
    EXPECT_TRUE(run.start());
}

class RemoteActions : public GitTest {
protected:
    RemoteActions()
    {
        m_repo.commit_file("a.txt", "one\n");
        m_origin = m_repo.make_origin();
    }
    GitWindow window() { return GitWindow(m_repo.root(), {m_repo.root(), false, true}); }

    Repo m_repo = Repo::init();
    Repo m_origin = Repo::init(Repo::Kind::Bare);
};

TEST_F(RemoteActions, OneRemotePushesWithProgressAndASecondPressDoesNothing)
{
    m_repo.commit_file("b.txt", "two\n");
    auto w = window();
    w.app.test_dispatcher().hold_background(true);
    press(w, false);
    ASSERT_EQ(w.app.test_dispatcher().queued_background(), 1u);
    press(w, false);  // while loading
    EXPECT_EQ(w.app.test_dispatcher().queued_background(), 1u);

    finish_oldest(w);
    EXPECT_EQ(chooser_of(w), nullptr);
    EXPECT_TRUE(has_toast(w, "Push: origin\u2026"));
    ASSERT_EQ(w.app.test_dispatcher().queued_background(), 1u);
    press(w, false);  // while running
    EXPECT_EQ(w.app.test_dispatcher().queued_background(), 1u);

    finish_oldest(w);
    EXPECT_FALSE(has_toast(w, "Push: origin\u2026"));
    EXPECT_TRUE(has_toast(w, "Push completed: origin"));
    EXPECT_EQ(m_origin.rev("main"), m_repo.head());
}

TEST_F(RemoteActions, ABranchWithoutUpstreamGetsOne)
{
    m_repo.git({"checkout", "-q", "-b", "topic"});
    m_repo.commit_file("t.txt", "topic\n");
    auto w = window();
    press(w, false);
    EXPECT_TRUE(has_toast(w, "Push completed: origin")) << testing::PrintToString(toast_texts(w));
    EXPECT_EQ(m_origin.rev("topic"), m_repo.head());
    EXPECT_EQ(m_repo.git({"config", "branch.topic.remote"}), "origin\n");
}

TEST_F(RemoteActions, TwoRemotesAskWhichInGitsOrderAndTheKeyClosesTheChooser)
{
    const auto second = Repo::init(Repo::Kind::Bare);
    m_repo.git({"remote", "add", "upstream", second.root().string()});
    m_repo.git({"push", "-q", "upstream", "main"});
    auto w = window();
    ProcessRecorder recorder;
    press(w, true);
    const auto* chooser = chooser_of(w);
    ASSERT_NE(chooser, nullptr);
    EXPECT_EQ(chooser->query_editor().read(w.app).placeholder(), "Pull: choose remote");
    ASSERT_EQ(chooser->items().size(), 2u);
    EXPECT_EQ(chooser->items()[0].label, "origin");
    EXPECT_EQ(chooser->items()[1].label, "upstream");
    for (const auto& row : chooser->items())
        EXPECT_EQ(row.detail, "Pull branch main");

    press(w, true);
    EXPECT_EQ(w.state().modal(), nullptr);
    EXPECT_FALSE(started(recorder, "pull"));

    press(w, true);
    chooser = chooser_of(w);
    ASSERT_NE(chooser, nullptr);
    auto* modal = dynamic_cast<const EntityModal<picker::Picker>*>(w.state().modal().get());
    modal->view().update(w.app, [&](picker::Picker& picker, picker::Picker::Cx& cx) {
        picker.select_next(cx);
        picker.confirm(picker::Split::No, *w.window, cx);
    });
    w.app.run_until_parked();
    EXPECT_TRUE(has_toast(w, "Pull completed: upstream")) << testing::PrintToString(toast_texts(w));
    EXPECT_EQ(w.record->reloads, 1);
}

TEST_F(RemoteActions, PullRefusesUnsavedTabsWhilePushRuns)
{
    auto w = window();
    const auto editor = w.open(m_repo.path("a.txt"));
    w.type(editor, "edit ");
    m_repo.commit_file("b.txt", "two\n");
    ProcessRecorder recorder;
    press(w, true);
    EXPECT_TRUE(has_toast(w, "Save your changes before pulling"));
    EXPECT_FALSE(started(recorder, "pull"));
    EXPECT_FALSE(started(recorder, "fetch"));
    EXPECT_FALSE(w.state().remote_run().busy());

    press(w, false);
    EXPECT_TRUE(has_toast(w, "Push completed: origin")) << testing::PrintToString(toast_texts(w));
    EXPECT_EQ(m_origin.rev("main"), m_repo.head());
}

TEST_F(RemoteActions, APullThatCannotFastForwardShowsGitsMessageAndReloadsAnyway)
{
    const auto base = m_repo.head();
    m_repo.git({"checkout", "-q", "-b", "side"});
    m_repo.commit_file("side.txt", "side\n");
    m_repo.git({"push", "-q", "origin", "side:main"});
    m_repo.git({"checkout", "-q", "main"});
    m_repo.git({"branch", "-q", "--set-upstream-to=origin/main"});
    m_repo.commit_file("mine.txt", "mine\n");
    ASSERT_NE(m_repo.head(), base);
    auto w = window();
    press(w, true);
    const auto texts = toast_texts(w);
    ASSERT_EQ(texts.size(), 1u) << testing::PrintToString(texts);
    EXPECT_TRUE(w.state().toasts().front().error);
    EXPECT_NE(texts.front().find("fast-forward"), std::string::npos) << texts.front();
    EXPECT_EQ(w.record->reloads, 1);
    // A failed run frees the next press as a successful one does.
    EXPECT_FALSE(w.state().remote_run().busy());
}

TEST_F(RemoteActions, ADetachedHeadIsRefusedAfterLoading)
{
    m_repo.git({"checkout", "-q", "--detach"});
    auto w = window();
    ProcessRecorder recorder;
    press(w, false);
    EXPECT_EQ(toast_texts(w), std::vector<std::string>{"Check out a branch before pushing or pulling"});
    EXPECT_EQ(w.state().modal(), nullptr);
    EXPECT_FALSE(started(recorder, "push"));
    EXPECT_FALSE(w.state().remote_run().busy());
}

TEST_F(RemoteActions, AWindowReRootedDuringAPushShowsNothingWhenItEnds)
{
    m_repo.commit_file("b.txt", "two\n");
    auto other = Repo::init();
    other.commit_file("o.txt", "other\n");
    auto w = window();
    w.app.test_dispatcher().hold_background(true);
    press(w, false);
    finish_oldest(w);
    ASSERT_TRUE(has_toast(w, "Push: origin\u2026"));
    w.with([&](Workspace& state, WorkspaceCx& cx) {
        state.set_project_root_with_trust_scope(other.root(), false, other.root(), true, cx);
    });
    // Everything the new root started runs first; the push ends last.
    while (w.app.test_dispatcher().queued_background() > 1) {
        w.app.test_dispatcher().run_background_job(1);
        w.app.run_until_parked();
    }
    ASSERT_EQ(w.state().repo()->root, other.root());
    finish_oldest(w);
    EXPECT_TRUE(toast_texts(w).empty()) << testing::PrintToString(toast_texts(w));
    EXPECT_EQ(w.app.test_dispatcher().queued_background(), 0u);
    EXPECT_EQ(w.record->reloads, 0);
    EXPECT_FALSE(w.state().remote_run().busy());
}

TEST_F(RemoteActions, CredentialsInTheRemoteNeverShow)
{
    m_repo.git({"remote", "set-url", "origin", "https://user:secret@127.0.0.1:9/x.git"});
    m_repo.commit_file("b.txt", "two\n");
    const ErrorLines log;
    ProcessRecorder recorder;
    auto w = window();
    press(w, false);
    auto texts = toast_texts(w);
    ASSERT_EQ(texts.size(), 1u) << testing::PrintToString(texts);
    EXPECT_TRUE(w.state().toasts().front().error);
    EXPECT_EQ(texts.front().find("secret"), std::string::npos) << texts.front();

    // A transport that prints the user information it was handed.
    recorder.fake("ssh", "echo \"ssh: connect to $* failed\" >&2\nexit 255\n");
    m_repo.git({"remote", "set-url", "origin", "ssh://deploy:secret@codehost/o/r.git"});
    press(w, false);
    texts = toast_texts(w);
    ASSERT_EQ(texts.size(), 2u) << testing::PrintToString(texts);
    EXPECT_NE(texts.back().find("deploy:***@codehost"), std::string::npos) << texts.back();
    EXPECT_EQ(texts.back().find("secret"), std::string::npos) << texts.back();
    EXPECT_NE(log.all().find("deploy:***@codehost"), std::string::npos) << log.all();
    EXPECT_EQ(log.all().find("secret"), std::string::npos) << log.all();
    // Nothing but the user's own configuration holds it.
    for (const auto& entry : fs::recursive_directory_iterator(m_repo.path(".git"))) {
        if (!entry.is_regular_file() || entry.path().filename() == "config")
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string content{std::istreambuf_iterator<char>(in), {}};
        EXPECT_EQ(content.find("secret"), std::string::npos) << entry.path();
    }
}
