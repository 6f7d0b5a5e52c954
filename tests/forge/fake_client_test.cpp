// The scripted stand-in for the code hosts' clients that the client tests rely on.
#include <gtest/gtest.h>

#include "forge/tool.h"
#include "support/git_fixture.h"

using orv::test::GitTest;
using orv::test::ProcessRecorder;

class FakeClients : public GitTest {
protected:
    orv::test::ProcessResult call(const std::vector<std::string>& args, std::string_view input = {}) const
    {
        auto argv = args;
        argv.insert(argv.begin(), m_glab.executable().string());
        return orv::test::run_process(argv, m_dir.path(), {}, input);
    }

    orv::test::TempDir m_dir;
    ProcessRecorder m_recorder;
    orv::test::FakeClient m_glab{m_recorder, "glab"};
};

TEST_F(FakeClients, SequenceMovesOnPerCallAndRepeatsItsLast)
{
    // The answer holds what shell quoting would mangle.
    const std::string tricky = "{\"q\": \"it's $HOME `x` \\\\ \\\"\"}\n";
    m_glab.on({"api", "graphql", "-f", "query=*mergeRequest(iid*"}, {{.out = "first"}, {.out = tricky}})
        .on({"api", "graphql"}, {.out = "other query"})
        .on({"api", "projects/*"}, {{.out = "page 1"}, {.out = "page 2"}, {.out = "page 3"}});
    const struct {
        std::vector<std::string> args;
        std::string out;
    } calls[] = {
        {{"api", "graphql", "-f", "query={ mergeRequest(iid: $iid) { id } }", "-f", "iid=7"}, "first"},
        {{"api", "projects/a%2Fb/merge_requests"}, "page 1"},
        {{"api", "graphql", "-f", "query={ project { id } }"}, "other query"},
        {{"api", "graphql", "-f", "query={ mergeRequest(iid: $iid) { id } }"}, tricky},
        {{"api", "projects/a%2Fb/merge_requests", "--paginate"}, "page 2"},
        {{"api", "graphql", "-f", "query={ mergeRequest(iid: $iid) { id } }"}, tricky},
        {{"api", "projects/a%2Fb"}, "page 3"},
        {{"api", "projects/a%2Fb"}, "page 3"},
    };
    for (const auto& c : calls) {
        const auto ran = call(c.args);
        EXPECT_EQ(ran.exit_code, 0) << ran.err;
        EXPECT_EQ(ran.out, c.out) << c.args.back();
    }
    // The recorder's log stays as it was: every call, with its folder.
    ASSERT_EQ(m_glab.calls().size(), std::size(calls));
    EXPECT_EQ(m_glab.calls().at(1), (ProcessRecorder::Invocation{"glab", calls[1].args, m_dir.path()}));

    const auto unanswered = call({"mr", "list"});
    EXPECT_EQ(unanswered.exit_code, 97);
    EXPECT_EQ(unanswered.err, "fake glab: no answer for: mr list\n");
    EXPECT_EQ(call({"api"}).exit_code, 97);  // shorter than every pattern
}

TEST_F(FakeClients, InputOfEveryCallIsSaved)
{
    m_glab.on({}, {.out = "ok"});
    const std::string body(200 * 1024, 'b');  // more than a pipe holds
    call({"api", "--method", "POST", "notes"}, "{\"body\": \"it's\"}");
    call({"api", "notes"});
    call({"api", "--input", "-"}, body);
    EXPECT_EQ(m_glab.inputs(), (std::vector<std::string>{"{\"body\": \"it's\"}", "", body}));
}

TEST_F(FakeClients, EndlessAnswerStreamsUntilTheReaderStops)
{
    m_glab.on({"api"}, {.out = "diff --git a/x b/x\n", .endless = true});
    const orv::tool::Tool glab{m_glab.executable().string(), &orv::tool::GLAB};
    const auto prefix = glab.run_prefix(m_dir.path(), {"api", "diff"}, 8000);
    ASSERT_TRUE(prefix) << prefix.error().message;
    ASSERT_EQ(prefix->size(), 8000u);
    std::string expected;
    while (expected.size() < 8000)
        expected += "diff --git a/x b/x\n";
    EXPECT_EQ(*prefix, expected.substr(0, 8000));
}

TEST_F(FakeClients, ExitCodeComesWithItsStandardError)
{
    m_glab.on({"api"}, {{.out = "{}", .exit_code = 1, .err = "HTTP 404\nerror\n"}, {.exit_code = 4, .err = "denied"}});
    const auto first = call({"api", "projects"});
    EXPECT_EQ(first.exit_code, 1);
    EXPECT_EQ(first.out, "{}");
    EXPECT_EQ(first.err, "HTTP 404\nerror\n");
    const auto second = call({"api", "projects"});
    EXPECT_EQ(second.exit_code, 4);
    EXPECT_EQ(second.err, "denied");
    // Through the runner, as the code under test sees it.
    const orv::tool::Tool glab{m_glab.executable().string(), &orv::tool::GLAB};
    EXPECT_EQ(glab.run(m_dir.path(), {"api", "projects"}).error().message, "glab api: denied");
}
