/*
 * Checks how glab API calls are put together and how their answers are read, with a fake client
 * standing in for the real program. The fixture queues answers on the fake, calls the library
 * through a Tool that points at the fake's executable, then compares both the result and the
 * recorded argument lists. Tests that count runs clear the shared recorder first where a loop
 * would otherwise add up the runs of earlier cases. The later tests need no process: they cover
 * project paths, percent-encoding and the lenient reading of JSON members.
 */
#include "review/glab_api.h"

#include <limits>

#include <gtest/gtest.h>

#include "support/git_fixture.h"

namespace glab = orv::review::glab;
using glab::Json;
using orv::test::Answer;
using orv::test::FakeClient;
using orv::test::GitTest;
using orv::test::ProcessRecorder;
using orv::test::TempDir;

namespace {

using Args = std::vector<std::string>;

// The exact argument page_through must build for the connection approvedBy and the field username.
// The literals join into one string, so a single changed space in the library's query breaks the
// comparison.
const std::string page_query = "query=query($path: ID!, $iid: String!, $after: String) { project(fullPath: $path) { "
                               "mergeRequest(iid: $iid) { approvedBy(first: 100, after: $after) { pageInfo { "
                               "hasNextPage endCursor } nodes { username } } } } }";

// One page of the approvers' connection.
std::string approvers_page(const std::vector<std::string>& names, const std::string& page_info)
{
    // The names go through Json and come out escaped, while page_info is pasted in as raw text.
    // That lets a test hand over page information with members missing or of the wrong type.
    Json nodes = Json::array();
    for (const auto& name : names)
        nodes.push_back({{"username", name}});
    // The five closing braces end approvedBy, mergeRequest, project, data and the outer object, in
    // that order.
    return R"({"data": {"project": {"mergeRequest": {"approvedBy": {"pageInfo": )" + page_info + R"(, "nodes": )" +
           nodes.dump() + "}}}}}";
}

// The cursor is pasted in without escaping, so it must hold no quote or backslash.
std::string next_page(const std::string& cursor)
{
    return R"({"hasNextPage": true, "endCursor": ")" + cursor + R"("})";
}

// It still carries a cursor, so a walk that went on whenever a cursor is present, whatever
// hasNextPage says, would ask once too often.
const std::string last_page = R"({"hasNextPage": false, "endCursor": "end"})";

}  // namespace

// Members are built in the order they are declared, and here that order matters: m_fake takes
// m_recorder, and m_glab takes the path of m_fake's executable.
class GlabApi : public GitTest {
protected:
    // The arguments of every run of the fake client.
    std::vector<Args> runs() const
    {
        std::vector<Args> found;
        for (const auto& call : m_fake.calls())
            found.push_back(call.args);
        return found;
    }

    // Walks the approvers of merge request 7. The default visitor answers false for each node,
    // which means "go on", so the walk runs until the pages end or an error comes up.
    orv::Result<bool> approvers(const std::function<bool(const Json&)>& visit = [](const Json&) { return false; })
    {
        return glab::page_through(m_glab, m_dir.path(), m_project, 7, "approvedBy", "username", visit);
    }

    TempDir m_dir;
    ProcessRecorder m_recorder;
    FakeClient m_fake{m_recorder, "glab"};
    // Named the way the settings name it, so the search path plays no part.
    orv::tool::Tool m_glab{m_fake.executable().string(), &orv::tool::GLAB};
    // With no host set, the command lines expected from this project have no --hostname pair.
    glab::Project m_project{"group/app", std::nullopt, std::nullopt};
};

// Text variables go out with -f and integers with -F, in the order given, after the query. A host
// adds its pair between "api" and "graphql".
TEST_F(GlabApi, GraphqlCommandLines)
{
    // An empty argument list matches whatever the client is run with, so this one answer serves
    // all the cases.
    m_fake.on({}, {.out = R"({"data": {}})"});
    // The newline, the quotes and $HOME must arrive untouched inside one argument; splitting or
    // expanding the text anywhere on the way would show up here.
    const std::string query = "query($path: ID!) { project(fullPath: $path) { name } }\n# it's \"$HOME\"";
    // An empty text variable is still passed, as "after=". The value ~std::uint64_t{0} is
    // 18446744073709551615 and must be printed unsigned, not as -1.
    const struct {
        std::optional<std::string> host;
        std::vector<glab::Variable> variables;
        Args expected;
    } cases[] = {
        {std::nullopt, {}, {"api", "graphql", "-f", "query=" + query}},
        {"gitlab.example", {}, {"api", "--hostname", "gitlab.example", "graphql", "-f", "query=" + query}},
        {std::nullopt,
         {{"path", "group/app"}, {"first", std::uint64_t{100}}, {"after", ""}, {"big", ~std::uint64_t{0}}},
         {"api", "graphql", "-f", "query=" + query, "-f", "path=group/app", "-F", "first=100", "-f", "after=", "-F",
          "big=18446744073709551615"}},
        {"h",
         {{"state", "opened"}},
         {"api", "--hostname", "h", "graphql", "-f", "query=" + query, "-f", "state=opened"}},
    };
    for (const auto& c : cases) {
        // Without this the count of calls below would grow with each case instead of staying at
        // one.
        m_recorder.clear();
        // The repo address is set on purpose: no expected argument list contains it, so graphql
        // must leave it out.
        const glab::Project project{"group/app", c.host, "https://h/group/app"};
        const auto data = glab::graphql(m_glab, m_dir.path(), project, query, c.variables);
        ASSERT_TRUE(data) << data.error().message;
        ASSERT_EQ(m_fake.calls().size(), 1u);
        EXPECT_EQ(m_fake.calls().front().args, c.expected) << c.host.value_or("(no host)");
        EXPECT_EQ(m_fake.calls().front().dir, m_dir.path());
    }
    // The inputs outlast the clearing of the recorder, so there is one empty entry for each case,
    // four in all.
    EXPECT_EQ(m_fake.inputs(), (std::vector<std::string>(std::size(cases))));  // no standard input
}

// A non-empty list of errors wins over any data beside it, and only its first entry is reported.
// If that entry has no text message, the error falls back to "request failed".
TEST_F(GlabApi, GraphqlAnswers)
{
    // An empty errors list, or errors that are no list, does not fail the call. Valid JSON without
    // usable data, such as [1, 2] or {"other": 1}, succeeds with null. For a run that fails, the
    // error carries the HTTP line from the error output, not the bare "error" before it.
    const struct {
        Answer answer;
        std::string expected;  // the data as JSON text, or the error
        bool ok;
    } cases[] = {
        {{.out = R"({"errors": [{"message": "boom"}], "data": {"x": 1}})"}, "GitLab: boom", false},
        {{.out = R"({"errors": [{"message": "first"}, {"message": "second"}]})"}, "GitLab: first", false},
        {{.out = R"({"errors": [{}], "data": {"x": 1}})"}, "GitLab: request failed", false},
        {{.out = R"({"errors": ["plain"]})"}, "GitLab: request failed", false},
        {{.out = R"({"errors": [{"message": 5}]})"}, "GitLab: request failed", false},
        {{.out = R"({"errors": [], "data": {"x": 1}})"}, R"({"x":1})", true},
        {{.out = R"({"errors": {"message": "not a list"}, "data": 2})"}, "2", true},
        {{.out = "null"}, "null", true},
        {{.out = "[1, 2]"}, "null", true},
        {{.out = R"({"data": null})"}, "null", true},
        {{.out = R"({"other": 1})"}, "null", true},
        {{.out = " \n\t{\"data\": {\"z\": 1, \"a\": 2.5, \"m\": -3}}\n\n"}, R"({"z":1,"a":2.5,"m":-3})", true},
        {{.exit_code = 1, .err = "error\nHTTP 401: 401 Unauthorized\n"}, "glab api: HTTP 401: 401 Unauthorized", false},
    };
    for (const auto& c : cases) {
        // A new fake for each case, so no answer is left over from the one before. It shares the
        // recorder and the name with m_fake, and m_glab still reaches it.
        FakeClient fake(m_recorder, "glab");
        fake.on({}, c.answer);
        const auto data = glab::graphql(m_glab, m_dir.path(), m_project, "{ x }", {});
        // This has to be an ASSERT: the next line reads either the value or the error according to
        // c.ok, and would read the wrong side if the two disagreed.
        ASSERT_EQ(data.has_value(), c.ok) << c.answer.out << (data ? data->dump() : data.error().message);
        EXPECT_EQ(c.ok ? data->dump() : data.error().message, c.expected) << c.answer.out;
    }

    // Member order is kept; integers stay apart from fractions.
    FakeClient fake(m_recorder, "glab");
    fake.on({}, {.out = R"({"data": {"z": 1, "a": 2.5, "big": 18446744073709551615}})"});
    const auto data = glab::graphql(m_glab, m_dir.path(), m_project, "{ x }", {});
    ASSERT_TRUE(data) << data.error().message;
    // Keys kept in sorted order would put "a" first.
    EXPECT_EQ(data->begin().key(), "z");
    EXPECT_TRUE(data->at("z").is_number_integer());
    EXPECT_TRUE(data->at("a").is_number_float());
    // The largest 64-bit value survives only as an integer; passing through a double would round
    // it up to 2^64.
    EXPECT_EQ(data->at("big").get<std::uint64_t>(), std::numeric_limits<std::uint64_t>::max());
}

// Output that cannot be parsed is an error, unlike the text "null", which is valid JSON and
// succeeds. Empty output counts as unparsable too.
TEST_F(GlabApi, TextThatIsNotJsonSaysSoWithTheParseError)
{
    // The last text starts with a complete object, so the parser has to insist that nothing
    // follows it.
    for (const std::string out : {"not json", "", "{\"data\": ", "{\"data\": 1} trailing"}) {
        FakeClient fake(m_recorder, "glab");
        fake.on({}, {.out = out});
        const auto data = glab::graphql(m_glab, m_dir.path(), m_project, "{ x }", {});
        ASSERT_FALSE(data) << out;
        EXPECT_TRUE(data.error().message.starts_with("GitLab returned no JSON: ")) << data.error().message;
        EXPECT_NE(data.error().message.find("parse error"), std::string::npos) << data.error().message;
    }
}

// Follows three pages and checks each request. The cursor of one answer becomes the "after"
// variable of the next request, and nodes reach the visitor in page order.
TEST_F(GlabApi, PagingAsksForTheNextPageWithTheCursor)
{
    // Several answers under one rule are handed out one per run, in this order. The second page
    // promises more but has an empty cursor, which must still lead to a third request.
    m_fake.on({"api", "graphql"}, {{.out = approvers_page({"ann", "bo"}, next_page("c1"))},
                                   {.out = approvers_page({"cy"}, next_page(""))},
                                   {.out = approvers_page({}, last_page)}});
    std::vector<std::string> seen;
    const auto stopped = approvers([&](const Json& node) {
        seen.push_back(glab::text(node, "username"));
        return false;
    });
    ASSERT_TRUE(stopped) << stopped.error().message;
    // False means the visitor never asked to stop; true is kept for a walk it ended itself.
    EXPECT_FALSE(*stopped);
    EXPECT_EQ(seen, (std::vector<std::string>{"ann", "bo", "cy"}));
    // The first request leaves "after" out altogether instead of sending it empty. That is why the
    // third request, with "after=", differs from it.
    const Args first{"api", "graphql", "-f", page_query, "-f", "path=group/app", "-f", "iid=7"};
    auto second = first;
    second.insert(second.end(), {"-f", "after=c1"});
    auto third = first;
    third.insert(third.end(), {"-f", "after="});  // an empty cursor is still a cursor
    EXPECT_EQ(runs(), (std::vector<Args>{first, second, third}));
}

// The visitor's true ends the walk at once: "bo" on the same page is not visited, and the promised
// next page is not requested.
TEST_F(GlabApi, PagingStopsAtTheVisitorsAnswer)
{
    m_fake.on({"api", "graphql"}, {.out = approvers_page({"ann", "bo"}, next_page("c1"))});
    int visited = 0;
    const auto stopped = approvers([&](const Json&) { return ++visited == 1; });
    ASSERT_TRUE(stopped) << stopped.error().message;
    EXPECT_TRUE(*stopped);
    EXPECT_EQ(visited, 1);
    EXPECT_EQ(runs().size(), 1u);
}

// Fifty pages are the limit. Reaching it is fine if the fiftieth page is the last, and an error if
// that page promises more, so a caller never takes a cut-off list for a whole one.
TEST_F(GlabApi, PagingReadsFiftyPagesAtMost)
{
    for (const bool more_after_fiftieth : {true, false}) {
        FakeClient fake(m_recorder, "glab");
        m_recorder.clear();
        std::vector<Answer> pages;
        // Makes pages 1 to 49, each pointing to the next with its own number as the cursor. The
        // fiftieth is added after the loop because its ending depends on the case.
        for (int page = 1; page < 50; ++page)
            pages.push_back({.out = approvers_page({"u" + std::to_string(page)}, next_page(std::to_string(page)))});
        pages.push_back({.out = approvers_page({"u50"}, more_after_fiftieth ? next_page("50") : last_page)});
        fake.on({"api", "graphql"}, pages);
        int visited = 0;
        // Would answer true only at a 51st node, so the visitor cannot be what ends the walk.
        const auto stopped = approvers([&](const Json&) { return ++visited > 50; });
        EXPECT_EQ(fake.calls().size(), 50u);  // never a 51st request
        // The nodes of the fiftieth page are visited even when the walk then fails, so a visitor
        // may have acted before the error is returned.
        EXPECT_EQ(visited, 50);
        if (more_after_fiftieth) {
            ASSERT_FALSE(stopped);
            EXPECT_EQ(stopped.error().message, "Too many pages of approvedBy to read through");
        } else {
            ASSERT_TRUE(stopped) << stopped.error().message;
            EXPECT_FALSE(*stopped);
        }
    }
}

// Each level of the answer has its own error, so the message tells whether the project, the merge
// request or the connection was absent.
TEST_F(GlabApi, PagingFailsOnWhatGitLabLeftOut)
{
    // Only null or a missing member counts as not found. A project of 3 passes that check, but
    // reading mergeRequest from it gives null, so the error names the merge request. In the same
    // way a mergeRequest of "x" fails one step later, at approvedBy. A hasNextPage of "true" as
    // text is not true, so that walk ends normally, and nodes that are no list are read as no
    // nodes.
    const struct {
        std::string out;
        std::string expected;  // the error, or "" for a walk that ends with false
    } cases[] = {
        {"null", "GitLab project group/app was not found"},
        {"[1]", "GitLab project group/app was not found"},
        {R"({"data": null})", "GitLab project group/app was not found"},
        {R"({"data": {"project": null}})", "GitLab project group/app was not found"},
        {R"({"data": {}})", "GitLab project group/app was not found"},
        {R"({"data": {"project": 3}})", "Merge request !7 was not found"},
        {R"({"data": {"project": {"mergeRequest": null}}})", "Merge request !7 was not found"},
        {R"({"data": {"project": {"mergeRequest": "x"}}})", "GitLab did not answer about approvedBy"},
        {R"({"data": {"project": {"mergeRequest": {"approvedBy": null}}}})", "GitLab did not answer about approvedBy"},
        {R"({"data": {"project": {"mergeRequest": {}}}})", "GitLab did not answer about approvedBy"},
        {approvers_page({"a"}, R"({"hasNextPage": true})"), "GitLab gave a page of approvedBy with no way to the next"},
        {approvers_page({"a"}, R"({"hasNextPage": true, "endCursor": null})"),
         "GitLab gave a page of approvedBy with no way to the next"},
        {approvers_page({"a"}, R"({"hasNextPage": "true", "endCursor": "c"})"), ""},
        {approvers_page({"a"}, R"({})"), ""},
        {R"({"data": {"project": {"mergeRequest": {"approvedBy": {"nodes": 4}}}}})", ""},
        {R"({"errors": [{"message": "Field 'approvedBy' doesn't exist"}]})",
         "GitLab: Field 'approvedBy' doesn't exist"},
    };
    for (const auto& c : cases) {
        FakeClient fake(m_recorder, "glab");
        fake.on({}, {.out = c.out});
        const auto walked = approvers();
        if (c.expected.empty()) {
            ASSERT_TRUE(walked) << c.out << ": " << walked.error().message;
            EXPECT_FALSE(*walked);
        } else {
            ASSERT_FALSE(walked) << c.out;
            EXPECT_EQ(walked.error().message, c.expected) << c.out;
        }
    }
}

// The mutation reports refusals in its own errors list, as plain texts, while failures of the
// whole request come as objects at the top level. Both end up as "GitLab: " and the first message.
TEST_F(GlabApi, ReviewStateRunsTheMutation)
{
    // An entry that is an object instead of text does not fail the call, and neither does a null
    // payload, null data or a payload under another name.
    const struct {
        std::string out;
        std::string expected;  // the error, or "" for success
    } cases[] = {
        {R"({"data": {"mergeRequestRequestChanges": {"errors": ["x"]}}})", "GitLab: x"},
        {R"({"data": {"mergeRequestRequestChanges": {"errors": ["x", "y"]}}})", "GitLab: x"},
        {R"({"data": {"mergeRequestRequestChanges": {"errors": []}}})", ""},
        {R"({"data": {"mergeRequestRequestChanges": {"errors": [{"message": "m"}]}}})", ""},
        {R"({"data": {"mergeRequestRequestChanges": null}})", ""},
        {R"({"data": {"other": {"errors": ["x"]}}})", ""},
        {R"({"data": null})", ""},
        {"null", ""},
        {R"({"errors": [{"message": "not allowed"}]})", "GitLab: not allowed"},
    };
    for (const auto& c : cases) {
        FakeClient fake(m_recorder, "glab");
        m_recorder.clear();
        fake.on({}, {.out = c.out});
        // The mutation's name goes into the query text, and it is also the member under which the
        // answer's errors are looked up.
        const auto done = glab::review_state(m_glab, m_dir.path(), m_project, 7, "mergeRequestRequestChanges");
        // Success is turned into an empty string, so one comparison covers both outcomes.
        EXPECT_EQ(done ? std::string() : done.error().message, c.expected) << c.out;
        ASSERT_EQ(fake.calls().size(), 1u);
        EXPECT_EQ(fake.calls().front().args,
                  (Args{"api", "graphql", "-f",
                        "query=mutation($path: ID!, $iid: String!) { mergeRequestRequestChanges(input: { "
                        "projectPath: $path, iid: $iid }) { errors } }",
                        "-f", "path=group/app", "-f", "iid=7"}));
    }
}

// The head is required; the base and the start are not, and read as "" when they are missing or
// not text.
TEST_F(GlabApi, RefsNeedTheHead)
{
    const auto request = [](const std::string& diff_refs) {
        return R"({"data": {"project": {"mergeRequest": {"diffRefs": )" + diff_refs + "}}}}";
    };
    // The expected values are listed as base, start, head, while the query asks for base, head,
    // start. With b1, s1 and h1 all different, a mix-up of two of them would show.
    const struct {
        std::string out;
        glab::DiffRefs expected;
        std::string error;
    } cases[] = {
        {request(R"({"baseSha": "b1", "headSha": "h1", "startSha": "s1"})"), {"b1", "s1", "h1"}, ""},
        {request(R"({"headSha": "h1", "baseSha": 4})"), {"", "", "h1"}, ""},
        {request(R"({"baseSha": "b1", "headSha": "", "startSha": "s1"})"),
         {},
         "GitLab did not name the merge request head"},
        {request(R"({"baseSha": "b1", "headSha": null, "startSha": "s1"})"),
         {},
         "GitLab did not name the merge request head"},
        {request("null"), {}, "GitLab did not name the merge request head"},
        {R"({"data": {"project": {"mergeRequest": 1}}})", {}, "GitLab did not name the merge request head"},
        {R"({"data": {"project": {"mergeRequest": null}}})", {}, "Merge request !7 was not found"},
        {R"({"data": {"project": null}})", {}, "GitLab project group/app was not found"},
        {"[]", {}, "GitLab project group/app was not found"},
    };
    for (const auto& c : cases) {
        FakeClient fake(m_recorder, "glab");
        m_recorder.clear();
        fake.on({}, {.out = c.out});
        const auto found = glab::refs(m_glab, m_dir.path(), m_project, 7);
        if (c.error.empty()) {
            ASSERT_TRUE(found) << c.out << ": " << found.error().message;
            EXPECT_EQ(*found, c.expected) << c.out;
        } else {
            ASSERT_FALSE(found) << c.out;
            EXPECT_EQ(found.error().message, c.error) << c.out;
        }
        // Failing cases are counted as well: an incomplete answer must not lead to a second
        // request.
        ASSERT_EQ(fake.calls().size(), 1u);
        EXPECT_EQ(fake.calls().front().args,
                  (Args{"api", "graphql", "-f",
                        "query=query($path: ID!, $iid: String!) { project(fullPath: $path) { mergeRequest(iid: "
                        "$iid) { diffRefs { baseSha headSha startSha } } } }",
                        "-f", "path=group/app", "-f", "iid=7"}));
    }
}

// run adds nothing to the arguments and does not read the output as JSON; it returns the text as
// printed.
TEST_F(GlabApi, PlainRunsPassArgumentsAndInputAsTheyAre)
{
    // Both rules fit the POST, and the more specific one has to answer it. The second run fits
    // only {"api"} and fails.
    m_fake.on({"api", "--method", "POST"}, {.out = R"({"id": 12})"})
        .on({"api"}, {.exit_code = 1, .err = "404 Not Found\n"});
    const Args post{"api", "--method", "POST", "projects/group%2Fapp/merge_requests/7/notes", "--input", "-"};
    // Quotes, backticks and $HOME would change if the body ever went through a shell.
    const std::string body = "{\"body\": \"it's `fine` $HOME\"}";
    const auto out = glab::run(m_glab, m_dir.path(), post, body);
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_EQ(*out, R"({"id": 12})");
    const auto missing = glab::run(m_glab, m_dir.path(), {"api", "projects/x"});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "glab api: 404 Not Found");
    EXPECT_EQ(runs(), (std::vector<Args>{post, {"api", "projects/x"}}));
    // A run without a body is recorded with empty input, so the two entries line up with the two
    // runs.
    EXPECT_EQ(m_fake.inputs(), (std::vector<std::string>{body, ""}));
}

// Moving replaces the path and swaps the old path at the end of the repo for the new one: with
// "sub/group/app" cut off and "group/app" added, the address keeps its host part. The host stays
// as it was, and a missing repo stays missing.
TEST(GlabProject, MovesToAnotherPath)
{
    const struct {
        glab::Project project;
        std::string new_path;
        glab::Project expected;
    } cases[] = {
        {{"sub/group/app", "gitlab.example", "https://gitlab.example/sub/group/app"},
         "group/app",
         {"group/app", "gitlab.example", "https://gitlab.example/group/app"}},
        {{"sub/group/app", std::nullopt, "https://gitlab.example/elsewhere"},
         "group/app",
         {"group/app", std::nullopt, "https://gitlab.example/elsewheregroup/app"}},
        {{"sub/group/app", "h", std::nullopt}, "group/app", {"group/app", "h", std::nullopt}},
        {{"a/b", std::nullopt, "a/b"}, "c/d", {"c/d", std::nullopt, "c/d"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.project.at(c.new_path), c.expected) << c.project.repo.value_or("(no repo)");
}

// Each group is a flag with its value or nothing at all, so callers can append it without leaving
// a flag that has no value.
TEST(GlabProject, ArgumentGroupsAreTwoOrNone)
{
    const glab::Project full{"group/app", "gitlab.example", "https://gitlab.example/group/app"};
    EXPECT_EQ(full.api(), (Args{"--hostname", "gitlab.example"}));
    EXPECT_EQ(full.repo_args(), (Args{"-R", "https://gitlab.example/group/app"}));
    const glab::Project bare{"group/app", std::nullopt, std::nullopt};
    EXPECT_TRUE(bare.api().empty());
    EXPECT_TRUE(bare.repo_args().empty());
}

// Letters, digits and "-._~" stay; each other byte becomes "%" and two uppercase hex digits. The
// work is done byte by byte, so a two-byte UTF-8 character gives two groups, %C3%A9.
TEST(GlabEncoding, SegmentsKeepOnlyUnreservedBytes)
{
    // The \xFF case needs bytes treated as unsigned, or it would not come out as %FF. With "&" and
    // "=" encoded, a branch name cannot add a parameter to a query string.
    const struct {
        std::string_view bytes;
        std::string_view expected;
    } cases[] = {
        {"AZaz09-._~", "AZaz09-._~"},
        {"a b", "a%20b"},
        {"src/main.cpp", "src%2Fmain.cpp"},
        {"\xC3\xA9", "%C3%A9"},
        {"?#%&=+", "%3F%23%25%26%3D%2B"},
        {"\x01\x7F\xFF", "%01%7F%FF"},
        {"0123456789abcdef0123456789abcdef01234567", "0123456789abcdef0123456789abcdef01234567"},
        {"main&private_token=x", "main%26private_token%3Dx"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(glab::encode_segment(c.bytes), c.expected) << c.bytes;
}

// The whole project path becomes one segment, slashes included, so "../../users" cannot climb out
// of "projects/".
TEST(GlabEncoding, RestPathsNameTheProjectAsOneSegment)
{
    // A "%" already in the path is encoded again, so "%2F" becomes "%252F" and is not taken for a
    // slash. A path that is just "." or ".." has its dots encoded too, since plain encoding would
    // leave them as they are.
    const struct {
        std::string path;
        std::string expected;
    } cases[] = {
        {"group/a?x=1#y", "projects/group%2Fa%3Fx%3D1%23y"},
        {"group/a&b%2F..", "projects/group%2Fa%26b%252F.."},
        {"../../users", "projects/..%2F..%2Fusers"},
        {"..", "projects/%2E%2E"},
        {".", "projects/%2E"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(glab::rest_project({c.path, std::nullopt, std::nullopt}), c.expected) << c.path;

    // A valid GitLab path reads as its slashes turned into %2F, and nothing else changed.
    for (const std::string path : {"group/app", "Group_1/sub-group/my.app", "a/b/c/d/e", "x9/Y-_.z"}) {
        std::string slashes;
        for (const char c : path)
            slashes += c == '/' ? std::string("%2F") : std::string(1, c);
        EXPECT_EQ(glab::rest_project({path, std::nullopt, std::nullopt}), "projects/" + slashes) << path;
    }
}

// number_of takes a non-negative integer, or decimal text with an optional plus sign, and gives
// nothing for the rest. Fractions are refused even when whole, as with 42.0.
TEST(GlabMembers, NumbersAndTexts)
{
    // "over" and "over_n" are one above the largest 64-bit value and must give nothing instead of
    // wrapping round to 0.
    const auto object = Json::parse(R"({"t42": "42", "plus": "+42", "n42": 42, "neg": "-1", "x": "4x",
        "sign": "+", "minus": "-", "empty": "", "frac": 42.5, "whole": 42.0, "neg_n": -1, "space": " 42",
        "max": "18446744073709551615", "over": "18446744073709551616", "over_n": 18446744073709551616,
        "max_n": 18446744073709551615, "yes": true, "none": null, "list": [1]})");
    const struct {
        std::string_view name;
        std::optional<std::uint64_t> expected;
    } cases[] = {
        {"t42", 42},
        {"plus", 42},
        {"n42", 42},
        {"neg", std::nullopt},
        {"x", std::nullopt},
        {"sign", std::nullopt},
        {"minus", std::nullopt},
        {"empty", std::nullopt},
        {"frac", std::nullopt},
        {"whole", std::nullopt},
        {"neg_n", std::nullopt},
        {"space", std::nullopt},
        {"max", std::numeric_limits<std::uint64_t>::max()},
        {"max_n", std::numeric_limits<std::uint64_t>::max()},
        {"over", std::nullopt},
        {"over_n", std::nullopt},
        {"yes", std::nullopt},
        {"none", std::nullopt},
        {"list", std::nullopt},
        {"missing", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(glab::number_of(object, c.name), c.expected) << c.name;
    // A value that is no object has no members, so neither an index into a list nor a bare "42"
    // yields a number.
    EXPECT_EQ(glab::number_of(Json::array({42}), "0"), std::nullopt);
    EXPECT_EQ(glab::number_of(Json("42"), "iid"), std::nullopt);

    EXPECT_EQ(glab::text(object, "t42"), "42");
    EXPECT_EQ(glab::text(object, "empty"), "");
    // Missing members and those of another type read as "", so a caller cannot tell them from text
    // that is really empty.
    for (const std::string_view name : {"n42", "none", "yes", "list", "missing"})
        EXPECT_EQ(glab::text(object, name), "") << name;
    EXPECT_EQ(glab::text(Json("text"), "title"), "");
}

// child gives null where there is nothing to read, so calls can be nested without a check at each
// level.
TEST(GlabMembers, ChildrenAndFlags)
{
    const auto object = Json::parse(R"({"yes": true, "no": false, "text": "true", "one": 1, "none": null,
        "inner": {"yes": true}})");
    EXPECT_EQ(glab::child(object, "inner"), Json::parse(R"({"yes": true})"));
    EXPECT_TRUE(glab::is_true(glab::child(object, "inner"), "yes"));
    // A path through what is missing or no object reads on as null.
    for (const auto& path :
         {glab::child(glab::child(object, "missing"), "yes"), glab::child(glab::child(object, "one"), "yes"),
          glab::child(Json::array({1}), "0"), glab::child(object, "none")})
        EXPECT_TRUE(path.is_null()) << path;

    EXPECT_TRUE(glab::is_true(object, "yes"));
    // Only the JSON value true counts; the text "true" and the number 1 do not.
    for (const std::string_view name : {"no", "text", "one", "none", "inner", "missing"})
        EXPECT_FALSE(glab::is_true(object, name)) << name;
}
