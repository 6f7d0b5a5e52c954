#include "git/history.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/utf8_text.h"
#include "support/git_fixture.h"

namespace git = orv::git;
namespace fs = std::filesystem;
using orv::test::GitTest;
using orv::test::Repo;

namespace {

std::string record(const std::vector<std::string>& fields, const std::vector<std::string>& names = {})
{
    std::string out = "\x1e";
    for (std::size_t i = 0; i < fields.size(); ++i)
        out += (i ? "\x1f" : "") + fields[i];
    out += "\n\n";
    for (const auto& name : names)
        out += name + "\n";
    return out;
}

std::vector<std::string> subjects(const std::vector<git::HistoryEntry>& entries)
{
    std::vector<std::string> out;
    for (const auto& entry : entries)
        out.push_back(entry.subject);
    return out;
}

std::vector<std::string> paths(const std::vector<git::HistoryEntry>& entries)
{
    std::vector<std::string> out;
    for (const auto& entry : entries)
        out.push_back(entry.path);
    return out;
}

}  // namespace

TEST(HistoryLog, RecordsBecomeEntriesInOrder)
{
    const std::vector<std::string> first{"h1", "s1", "2 days ago", "Ann", "one"};
    struct Case {
        const char* name;
        std::string output;
        std::vector<git::HistoryEntry> expected;
    };
    const std::vector<Case> cases{
        {"a unit separator in the subject cuts it",
         record({"h1", "s1", "2 days ago", "Ann", "fix", "rest of the subject"}, {"a.txt"}),
         {{"h1", "s1", "2 days ago", "Ann", "fix", "a.txt"}}},
        {"a record with fewer than five fields is skipped",
         record({"h0", "s0", "now", "Bo"}, {"x.txt"}) + record(first, {"a.txt"}),
         {{"h1", "s1", "2 days ago", "Ann", "one", "a.txt"}}},
        {"the path is the first name line that is not blank",
         "\x1eh1\x1fs1\x1f"
         "2 days ago\x1f"
         "Ann\x1fone\n\n   \n  old/a.txt  \nnew.txt\n",
         {{"h1", "s1", "2 days ago", "Ann", "one", "old/a.txt"}}},
        {"without a name line the path asked for stands",
         record(first),
         {{"h1", "s1", "2 days ago", "Ann", "one", "asked.txt"}}},
        {"carriage returns before line feeds go",
         "\x1eh1\x1fs1\x1f"
         "2 days ago\x1f"
         "Ann\x1fone\r\n\r\na.txt\r\n",
         {{"h1", "s1", "2 days ago", "Ann", "one", "a.txt"}}},
        {"a quoted name is unescaped",
         record(first, {"\"tab\\there\\303\""}),
         {{"h1", "s1", "2 days ago", "Ann", "one", "tab\there\xc3"}}},
        {"text before the first record is no entry",
         "noise\n" + record(first, {"a.txt"}),
         {{"h1", "s1", "2 days ago", "Ann", "one", "a.txt"}}},
        {"nothing", "", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(git::parse_history(c.output, "asked.txt"), c.expected) << c.name;
}

TEST(HistoryLog, ARecordSeparatorInsideASubjectStaysInIt)
{
    const auto output = record({"h2", "s2", "now", "Ann", "odd \x1e subject"}, {"b.txt"}) +
                        record({"h1", "s1", "then", "Ann", "plain"}, {"a.txt"});
    const auto entries = git::parse_history(output, "b.txt");
    EXPECT_EQ(subjects(entries), (std::vector<std::string>{"odd \x1e subject", "plain"}));
    EXPECT_EQ(paths(entries), (std::vector<std::string>{"b.txt", "a.txt"}));
}

class FileHistory : public GitTest {
protected:
    Repo repo = Repo::init();
};

TEST_F(FileHistory, ARenameIsFollowedAndOlderEntriesCarryTheOldPath)
{
    repo.commit_file("old.txt", "one\n", "add");
    repo.commit_file("old.txt", "one\ntwo\n", "grow");
    repo.git({"mv", "old.txt", "new.txt"});
    repo.commit("rename");
    repo.commit_file("new.txt", "one\ntwo\nthree\n", "grow again");
    repo.commit_file("other.txt", "x\n", "unrelated");

    const auto entries = git::file_history(repo.root(), "new.txt");
    ASSERT_TRUE(entries) << entries.error().message;
    EXPECT_EQ(subjects(*entries), (std::vector<std::string>{"grow again", "rename", "grow", "add"}));
    EXPECT_EQ(paths(*entries), (std::vector<std::string>{"new.txt", "new.txt", "old.txt", "old.txt"}));
    EXPECT_EQ((*entries)[0].hash, repo.rev("HEAD~1"));
    EXPECT_EQ((*entries)[0].short_hash, repo.rev("HEAD~1").substr(0, (*entries)[0].short_hash.size()));
    EXPECT_EQ((*entries)[0].author, "Orv Test");
    // The commit of the rename finds its old text under the old name in the commit before it.
    EXPECT_EQ(git::show_rev_sandboxed(repo.root(), (*entries)[2].hash, (*entries)[2].path), "one\ntwo\n");
    EXPECT_EQ(git::show_rev_sandboxed(repo.root(), (*entries)[1].hash, (*entries)[1].path), "one\ntwo\n");
    EXPECT_EQ(git::show_rev_sandboxed(repo.root(), (*entries)[3].hash, "new.txt"), std::nullopt);
}

TEST_F(FileHistory, AwkwardNamesSurviveTheLogAndTheTexts)
{
    for (const std::string name : {"- a file with spaces.txt", "bad \xff\xfe name.txt", "tab\there.txt", "star*.txt"}) {
        repo.commit_file(name, "first\n", "add");
        repo.commit_file(name, "second\n", "change");
        const auto entries = git::file_history(repo.root(), name);
        ASSERT_TRUE(entries) << entries.error().message;
        ASSERT_EQ(entries->size(), 2u) << name;
        EXPECT_EQ(paths(*entries), (std::vector<std::string>{name, name}));
        EXPECT_EQ(git::show_rev_sandboxed(repo.root(), (*entries)[1].hash, (*entries)[1].path), "first\n") << name;
    }
    // A pattern-like name asks for that file only.
    repo.commit_file("starry.txt", "x\n", "look-alike");
    const auto star = git::file_history(repo.root(), "star*.txt");
    ASSERT_TRUE(star);
    EXPECT_EQ(star->size(), 2u);
}

TEST_F(FileHistory, HugeAndOddSubjectsKeepTheirEntries)
{
    const std::string huge(100 * 1024, 'x');
    repo.commit_file("a.txt", "1\n", "before");
    repo.commit_file("a.txt", "2\n", huge);
    repo.commit_file("a.txt", "3\n", "odd \x1e subject");
    const auto entries = git::file_history(repo.root(), "a.txt");
    ASSERT_TRUE(entries) << entries.error().message;
    EXPECT_EQ(subjects(*entries), (std::vector<std::string>{"odd \x1e subject", huge, "before"}));
    EXPECT_EQ(paths(*entries), (std::vector<std::string>{"a.txt", "a.txt", "a.txt"}));
}

TEST_F(FileHistory, AFailingLogNamesTheCommand)
{
    const auto outside = orv::test::TempDir();
    const auto entries = git::file_history(outside.path(), "a.txt");
    ASSERT_FALSE(entries);
    EXPECT_NE(entries.error().message.find("git log"), std::string::npos) << entries.error().message;
}

TEST_F(FileHistory, AFileWithoutCommitsHasNoEntries)
{
    repo.commit_file("a.txt", "1\n", "first");
    const auto entries = git::file_history(repo.root(), "never.txt");
    ASSERT_TRUE(entries) << entries.error().message;
    EXPECT_TRUE(entries->empty());
}

// A repository that asks for signatures to be shown, with a signature program that leaves a
// mark: reading the history must not start it.
TEST_F(FileHistory, TheLogStartsNoSignatureProgram)
{
    repo.commit_file("a.txt", "1\n", "first");
    const orv::test::TempDir scratch;
    const auto marker = scratch.path() / "gpg-ran";
    const auto script = scratch.path() / "fake-gpg";
    {
        std::ofstream out(script);
        out << "#!/bin/sh\ntouch '" << marker.string() << "'\nexit 1\n";
    }
    fs::permissions(script, fs::perms::owner_all);
    // A commit that carries a signature header, so that showing signatures has one to check.
    auto object = repo.git({"cat-file", "commit", "HEAD"});
    const auto committer_end = object.find('\n', object.find("committer "));
    object.insert(committer_end + 1,
                  "gpgsig -----BEGIN PGP SIGNATURE-----\n \n iQEzBAABCAAdFiEE\n -----END PGP SIGNATURE-----\n");
    const auto made =
        orv::test::run_process({"git", "hash-object", "-t", "commit", "-w", "--stdin"}, repo.root(), {}, object);
    ASSERT_EQ(made.exit_code, 0) << made.err;
    repo.git({"update-ref", "refs/heads/main", std::string(orv::trim_white_space(made.out))});
    repo.git({"config", "log.showSignature", "true"});
    repo.git({"config", "gpg.program", script.string()});

    // The set-up does reach the program through a plain log.
    repo.try_git({"log", "-1", "--", "a.txt"});
    ASSERT_TRUE(fs::exists(marker));
    fs::remove(marker);

    const auto entries = git::file_history(repo.root(), "a.txt");
    ASSERT_TRUE(entries) << entries.error().message;
    EXPECT_EQ(entries->size(), 1u);
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_EQ(git::show_rev_sandboxed(repo.root(), (*entries)[0].hash, "a.txt"), "1\n");
    EXPECT_FALSE(fs::exists(marker));
}
