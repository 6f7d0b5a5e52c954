/*
 * Checks open requests in the forms they take on their way: JSON text written and read back, a
 * debug string, absolute paths, and batches that fit a size budget. The JSON tests are plain value
 * comparisons. The path tests share a fixture that moves the process into a temporary folder,
 * because relative paths and the folders-first order depend on the working directory and on what
 * exists on disk.
 */
#include "instance/open_request.h"

#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace orv::instance {
namespace {

TEST(OpenRequestJson, WritesTheCompactFormAndReadsItBack)
{
    struct Case {
        OpenRequest request;
        std::string json;
    };
    const Case cases[] = {
        {Paths{{"/a b", "/c\"d\\e"}}, R"({"Paths":["/a b","/c\"d\\e"]})"},
        {Documents{{}}, R"({"Documents":[]})"},
        {Documents{{"/x/é\n"}}, "{\"Documents\":[\"/x/é\\n\"]}"},
        // A name that is not UTF-8 travels as its bytes; the others stay text for any Orv to read.
        {Paths{{"/a", "/caf\xe9"}}, R"({"Paths":["/a","\u0000/caf%E9"]})"},
        {RestoreSession{"/s.json", 42}, R"({"RestoreSession":{"path":"/s.json","after":42}})"},
        {RestoreSession{"/s.json", std::nullopt}, R"({"RestoreSession":{"path":"/s.json","after":null}})"},
    };
    for (const auto& [request, json] : cases) {
        EXPECT_EQ(to_json(request).value(), json);
        EXPECT_EQ(parse_open_request(json).value(), request) << json;
    }
    const std::vector<OpenRequest> list{Paths{{"/a"}}, RestoreSession{"/s", 1}};
    const auto text = to_json(list).value();
    EXPECT_EQ(text, R"([{"Paths":["/a"]},{"RestoreSession":{"path":"/s","after":1}}])");
    EXPECT_EQ(parse_open_requests(text).value(), list);
}

TEST(OpenRequestJson, ReadsTheLenientFormsAndRejectsOthers)
{
    // Reading is wider than writing: spaces are allowed, a missing after reads as none, an unknown
    // key is skipped, and an array gives path and after in that order.
    const std::pair<std::string, OpenRequest> accepted[] = {
        {" { \"Paths\" : [ \"/a\" ] } ", Paths{{"/a"}}},
        {R"({"RestoreSession":{"path":"/s"}})", RestoreSession{"/s", std::nullopt}},
        {R"({"RestoreSession":{"extra":1,"path":"/s","after":7}})", RestoreSession{"/s", 7}},
        {R"({"RestoreSession":["/s",9]})", RestoreSession{"/s", 9}},
    };
    for (const auto& [json, request] : accepted)
        EXPECT_EQ(parse_open_request(json).value(), request) << json;
    // Keys are case-sensitive, one object holds one variant, path is required and after cannot be
    // negative. The last two fail on their escapes: %E is cut short and %G0 is not hexadecimal.
    for (const char* json :
         {R"({"paths":["/a"]})", R"("Paths")", R"({"Paths":["/a"],"Documents":[]})",
          R"({"RestoreSession":{"after":1}})", R"({"RestoreSession":{"path":"/s","after":-1}})", R"({"Paths":[1]})",
          R"({"Paths":[{}]})", R"({"Paths":["\u0000/caf%E"]})", R"({"Documents":["\u0000/%G0"]})"})
        EXPECT_FALSE(parse_open_request(json).has_value()) << json;
    // An update session is Orv's own file: its name is always text.
    EXPECT_EQ(to_json(OpenRequest(RestoreSession{"/bad\xff", std::nullopt})).error().message,
              "path contains invalid UTF-8 characters");
}

TEST(OpenRequestJson, DebugFormNamesTheVariant)
{
    EXPECT_EQ(OpenRequest(Paths{{"/a", "/b"}}).debug(), R"(Paths(["/a", "/b"]))");
    EXPECT_EQ(OpenRequest(RestoreSession{"/s", 5}).debug(), R"(RestoreSession { path: "/s", after: Some(5) })");
    EXPECT_EQ(OpenRequest(RestoreSession{"/s", std::nullopt}).debug(), R"(RestoreSession { path: "/s", after: None })");
}

class InFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_previous = std::filesystem::current_path();
        std::filesystem::current_path(m_folder.path());
        // Read back from the system rather than taken from m_folder, because the working directory
        // comes back with symbolic links resolved and the expected strings must match that
        // spelling.
        m_here = std::filesystem::current_path().string();
    }
    void TearDown() override { std::filesystem::current_path(m_previous); }

    test::TempDir m_folder;
    std::filesystem::path m_previous;
    std::string m_here;
};

TEST_F(InFolder, AbsoluteJoinsRelativePathsLexicallyAndKeepsAbsoluteOnes)
{
    // The join is textual: a dot, doubled slashes and a trailing slash go, but .. stays, since
    // folding it could lead elsewhere when a component is a symbolic link. A path that is already
    // absolute passes through byte for byte.
    const std::pair<std::string, std::string> cases[] = {
        {"src/./notes.txt", m_here + "/src/notes.txt"},
        {"../x", m_here + "/../x"},
        {"a//b/", m_here + "/a/b"},
        {"/a//b/../c", "/a//b/../c"},
    };
    for (const auto& [given, expected] : cases) {
        auto request = OpenRequest(Paths{{given}}).absolute();
        EXPECT_EQ(*request.value().path_list(), (std::vector<std::string>{expected})) << given;
    }
    auto restore = OpenRequest(RestoreSession{"s.json", 3}).absolute().value();
    EXPECT_EQ(restore, OpenRequest(RestoreSession{m_here + "/s.json", 3}));
    // One empty path fails the whole request, even next to a good one.
    EXPECT_EQ(OpenRequest(Paths{{"/ok", ""}}).absolute().error().message, "cannot make an empty path absolute");
}

TEST_F(InFolder, BatchesPutFoldersFirstAndSplitAtTheBudget)
{
    std::filesystem::create_directory("folder");
    const auto folder = m_here + "/folder";
    // The folder is given last and comes out first. A path that does not exist is kept and sorted
    // with the files.
    auto one = OpenRequest(Documents{{"/no/such/file", folder}}).batches().value();
    EXPECT_EQ(one, (std::vector<OpenRequest>{Documents{{folder, "/no/such/file"}}}));

    EXPECT_EQ(OpenRequest(Paths{}).batches().value(), (std::vector<OpenRequest>{Paths{}}));
    const OpenRequest restore = RestoreSession{"/s", 1};
    EXPECT_EQ(OpenRequest(restore).batches().value(), (std::vector<OpenRequest>{restore}));

    // A path's JSON form counts its two quotes.
    const std::string largest(batch_budget - 3, 'a');
    // Each path costs its length plus 3: two quotes and a separator. A path of batch_budget - 3
    // bytes therefore fills a batch exactly and leaves no room for /x, while the one a byte longer
    // below cannot fit even alone and is an error.
    auto alone = OpenRequest(Paths{{"/x", "/" + largest.substr(1)}}).batches().value();
    ASSERT_EQ(alone.size(), 2u);
    EXPECT_EQ(alone[1].path_list()->front().size(), batch_budget - 3);
    EXPECT_EQ(OpenRequest(Paths{{std::string(batch_budget - 2, 'a')}}).batches().error().message,
              "Path is too long to open");
    EXPECT_EQ(OpenRequest(Paths{{"/\xc3"}}).batches().value(), (std::vector<OpenRequest>{Paths{{"/\xc3"}}}));

    std::vector<std::string> many;
    for (int i = 0; i < 300; ++i)
        many.push_back("/" + std::to_string(i) + std::string(10'000, 'p'));
    // The 300 paths cost about 10,006 bytes each, some 3 MB together. They are not folders on
    // disk, so nothing moves forward and the joined batches must repeat the input order.
    const auto batches = OpenRequest(Paths{many}).batches().value();
    EXPECT_GT(batches.size(), 2u);
    std::vector<std::string> joined;
    for (const auto& batch : batches) {
        ASSERT_TRUE(batch.is_paths());
        std::size_t size = 0;
        for (const auto& path : *batch.path_list())
            size += path.size() + 3;
        EXPECT_LE(size, batch_budget);
        joined.insert(joined.end(), batch.path_list()->begin(), batch.path_list()->end());
    }
    EXPECT_EQ(joined, many);
}

}  // namespace
}  // namespace orv::instance
