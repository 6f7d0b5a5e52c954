/*
 * Checks how git::has_filtered_files decides whether a work tree has tracked files with a filter
 * attribute, and when it may reuse an earlier answer. Tests run real git against temporary
 * repositories, change attribute files, configuration or environment, then compare both the answer
 * and the git processes a ProcessRecorder saw. An empty record means the cache answered; a
 * check-attr run means attributes were really examined. Expiry and eviction are driven by a
 * hand-moved clock shared by all the tests here. Setup often runs git too, so the recorder has to
 * be created or cleared after setup and before the call being judged.
 */
#include "git/filter_attributes.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <optional>

#include <gtest/gtest.h>

#include "support/git_fixture.h"

namespace git = orv::git;
using orv::test::GitTest;
using orv::test::ProcessRecorder;
using orv::test::Repo;
using orv::test::TempDir;

namespace {

// A clock the test moves by hand.
std::chrono::steady_clock::time_point fake_now = std::chrono::steady_clock::now();
// The time carries over from one test to the next in the same process, so tests may rely only on
// the steps they add, not on a starting value.
std::chrono::steady_clock::time_point read_fake_clock() { return fake_now; }

// Turns an error into an exception, which gtest reports as a failure with git's message, so
// callers can use the plain bool inside EXPECT_TRUE or EXPECT_FALSE.
bool answer(const std::filesystem::path& worktree)
{
    const auto result = git::has_filtered_files(worktree);
    if (!result)
        throw std::runtime_error(result.error().message);
    return *result;
}

// Looks at every argument rather than just the first, so options placed before the subcommand
// don't hide it. An equal argument elsewhere on the command line would match as well.
bool ran(const ProcessRecorder& recorder, std::string_view subcommand)
{
    const auto runs = recorder.invocations("git");
    return std::any_of(runs.begin(), runs.end(), [&](const auto& run) {
        return std::find(run.args.begin(), run.args.end(), subcommand) != run.args.end();
    });
}

}  // namespace

class FilterAttributes : public GitTest {
protected:
    FilterAttributes()
    {
        git::set_filter_cache_clock(read_fake_clock);
        // Makes "sub" a tracked folder and gives the "*.bin" patterns used below a file to match.
        // No attribute file is committed, so the starting answer is false.
        m_repo.commit_file("sub/file.bin", "data", "first");
    }
    // Takes the fake clock out again, so tests outside this fixture don't run with it.
    ~FilterAttributes() override { git::set_filter_cache_clock(nullptr); }

    Repo m_repo = Repo::init();
};

TEST_F(FilterAttributes, AttributeValuesThatCountAsFiltering)
{
    const struct {
        std::string path;
        std::string lines;
        bool filtered;
    } cases[] = {
        {".gitattributes", "", false},
        {"sub/.gitattributes", "*.bin filter=lfs\n", true},
        {".gitattributes", "* filter\n", true},
        {".gitattributes", "* -filter\n", false},
        {".gitattributes", "* !filter\n", false},
        {"sub/.gitattributes", "*.txt filter=lfs\n", false},
        {".git/info/attributes", "*.bin filter=x\n", true},
    };
    // Calls the scan directly instead of has_filtered_files, so no cached answer can leak between
    // cases. A bare "filter" sets the attribute and counts, while "-filter" unsets it and
    // "!filter" returns it to unspecified, and neither counts. The "*.txt" case names a filter but
    // matches no tracked file.
    for (const auto& c : cases) {
        m_repo.write(c.path, c.lines);
        const auto scan = git::scan_filtered_files(m_repo.root());
        ASSERT_TRUE(scan) << scan.error().message;
        EXPECT_EQ(scan->uses_filters, c.filtered) << c.path << ": " << c.lines;
        m_repo.remove(c.path);
    }
}

// Each case adds one source of attributes, asks, and takes the source away again. "checked" says
// whether check-attr had to run and "filtered" what the answer was; they differ for attr.tree,
// where a source exists but yields no filter.
TEST_F(FilterAttributes, AttributesAreCheckedOnlyWhenASourceOfThemExists)
{
    const auto home = m_git_config.home();
    const TempDir elsewhere;
    // Held outside the lambdas because an override has to outlast make() and stay in force until
    // undo() resets it.
    std::optional<orv::test::EnvOverride> env;
    const std::string lines = "*.bin filter=lfs\n";
    const struct {
        std::string source;
        std::function<void()> make;
        std::function<void()> undo;
        bool checked;
        bool filtered;
    } cases[] = {
        {"none", [] {}, [] {}, false, false},
        {"a folder holding no tracked file", [&] { m_repo.write("new/.gitattributes", lines); },
         [&] { m_repo.remove("new/.gitattributes"); }, false, false},
        {"the top level", [&] { m_repo.write(".gitattributes", lines); }, [&] { m_repo.remove(".gitattributes"); },
         true, true},
        {"a tracked folder", [&] { m_repo.write("sub/.gitattributes", lines); },
         [&] { m_repo.remove("sub/.gitattributes"); }, true, true},
        {"the index alone",
         [&] {
             // Staged and then deleted from disk, so only the index still holds the file. Git
             // falls back to the index when a work tree attribute file is missing, so the filter
             // still applies.
             m_repo.write("sub/.gitattributes", lines);
             m_repo.git({"add", "sub/.gitattributes"});
             m_repo.remove("sub/.gitattributes");
         },
         [&] {
             // With --cached only the index entry is dropped; make() has already deleted the file
             // on disk.
             m_repo.git({"rm", "-q", "--cached", "sub/.gitattributes"});
         },
         true, true},
        {"the repository's info", [&] { m_repo.write(".git/info/attributes", lines); },
         [&] { m_repo.remove(".git/info/attributes"); }, true, true},
        {"core.attributesFile",
         [&] {
             m_repo.git({"config", "core.attributesFile", "~/custom-attributes"});
             std::ofstream(home / "custom-attributes") << lines;
         },
         [&] {
             m_repo.git({"config", "--unset", "core.attributesFile"});
             std::filesystem::remove(home / "custom-attributes");
         },
         true, true},
        {"XDG_CONFIG_HOME",
         [&] {
             env.emplace().set("XDG_CONFIG_HOME", elsewhere.path().string());
             elsewhere.write("git/attributes", lines);
         },
         [&] {
             env.reset();
             std::filesystem::remove(elsewhere.path() / "git/attributes");
         },
         true, true},
        {"the home's configuration folder",
         [&] {
             // Git uses the home's .config folder only while XDG_CONFIG_HOME is unset or empty, so
             // a value inherited from the environment would hide this source.
             env.emplace().unset("XDG_CONFIG_HOME");
             std::filesystem::create_directories(home / ".config/git");
             std::ofstream(home / ".config/git/attributes") << lines;
         },
         [&] {
             env.reset();
             std::filesystem::remove(home / ".config/git/attributes");
         },
         true, true},
        // A git that reads attributes from a tree says so in its configuration.
        {"attr.tree",
         [&] {
             // HEAD holds only sub/file.bin and no attribute file, so check-attr has to run but
             // finds no filter.
             m_repo.git({"config", "attr.tree", "HEAD"});
         },
         [&] {
             m_repo.git({"config", "--unset", "attr.tree"});
         },
         true, false},
    };
    const ProcessRecorder recorder;
    for (const auto& c : cases) {
        c.make();
        // Forces a fresh computation for each case, so the result doesn't depend on which changes
        // the cache would notice by itself.
        git::invalidate_status_cache(m_repo.root());
        // make() may have run git itself, and those runs must not count.
        recorder.clear();
        const auto result = git::has_filtered_files(m_repo.root());
        ASSERT_TRUE(result) << c.source << ": " << result.error().message;
        EXPECT_EQ(ran(recorder, "check-attr"), c.checked) << c.source;
        EXPECT_EQ(*result, c.filtered) << c.source;
        c.undo();
    }
}

// Folder "a" holds no file directly, yet it is expected because attributes there apply to
// a/b/c.txt. The comparison is exact, so the order of the list and the absence of duplicates are
// checked too.
TEST_F(FilterAttributes, ScanStampsTheAttributeFileOfEveryTrackedFolder)
{
    m_repo.commit_file("a/b/c.txt", "c", "deep");
    const auto scan = git::scan_filtered_files(m_repo.root());
    ASSERT_TRUE(scan);
    std::vector<std::filesystem::path> paths;
    for (const auto& file : scan->attribute_files)
        paths.push_back(file.path);
    const auto root = m_repo.root();
    EXPECT_EQ(paths, (std::vector<std::filesystem::path>{root / ".gitattributes", root / "a/.gitattributes",
                                                         root / "a/b/.gitattributes", root / "sub/.gitattributes"}));
    // None of the four files exists, so each is listed with an empty stamp. Keeping absent files
    // in the list is what lets their later creation be noticed.
    EXPECT_TRUE(std::all_of(scan->attribute_files.begin(), scan->attribute_files.end(),
                            [](const auto& file) { return !file.stamp; }));
}

TEST_F(FilterAttributes, EmptyRepositoryAnswersWithoutCheckingAttributes)
{
    const auto empty = Repo::init();
    const ProcessRecorder recorder;
    EXPECT_FALSE(answer(empty.root()));
    // Listing the tracked files is enough here: with none there is nothing to check attributes
    // for.
    EXPECT_TRUE(ran(recorder, "ls-files"));
    EXPECT_FALSE(ran(recorder, "check-attr"));
}

TEST_F(FilterAttributes, CachedAnswerStartsNoProcessUntilAWatchedFileChanges)
{
    const ProcessRecorder recorder;
    EXPECT_FALSE(answer(m_repo.root()));
    recorder.clear();
    EXPECT_FALSE(answer(m_repo.root()));
    EXPECT_EQ(recorder.invocations().size(), 0u);

    // The attribute file of a tracked folder goes from absent to present.
    m_repo.write("sub/.gitattributes", "*.bin filter=lfs\n");
    EXPECT_TRUE(answer(m_repo.root()));
    EXPECT_TRUE(ran(recorder, "check-attr"));

    // A change to the repository's configuration is seen too.
    m_repo.remove("sub/.gitattributes");
    // Going from present back to absent must be noticed as well, or the answer would stay true.
    EXPECT_FALSE(answer(m_repo.root()));
    recorder.clear();
    m_repo.git({"config", "core.attributesFile", "extra-attributes"});
    m_repo.write("extra-attributes", "* filter=x\n");
    EXPECT_TRUE(answer(m_repo.root()));
    // Drops the runs made by the config command and the recomputation, so the next check sees only
    // the repeated question.
    recorder.clear();
    EXPECT_TRUE(answer(m_repo.root()));
    EXPECT_EQ(recorder.invocations().size(), 0u);
}

TEST_F(FilterAttributes, AnswersExpireAfterFiveMinutes)
{
    const ProcessRecorder recorder;
    EXPECT_FALSE(answer(m_repo.root()));
    const struct {
        std::chrono::seconds step;
        bool recomputed;
    } steps[] = {{std::chrono::seconds(299), false},
                 {std::chrono::seconds(-1000), false},
                 {std::chrono::seconds(1000 + 2), true},
                 {std::chrono::seconds(1), false}};
    // Relative to the first answer the clock reads 299, -701, 301 and 302 seconds. The entry
    // survives at 299 and when the clock runs backwards, and is recomputed at 301. That stores a
    // new entry one second old at the last step, so no process runs.
    for (const auto& step : steps) {
        recorder.clear();
        fake_now += step.step;
        EXPECT_FALSE(answer(m_repo.root()));
        EXPECT_EQ(!recorder.invocations().empty(), step.recomputed) << step.step.count();
    }
}

TEST_F(FilterAttributes, TheOldestOfThirtyTwoEntriesIsEvicted)
{
    std::vector<Repo> repos;
    for (std::size_t i = 0; i < git::filter_cache_capacity; ++i) {
        repos.push_back(Repo::init());
        // Gives every entry its own time, so which one is oldest is never a tie. The whole test
        // moves the clock by far less than five minutes, so no entry expires on the way.
        fake_now += std::chrono::seconds(1);
        EXPECT_FALSE(answer(repos.back().root()));
    }
    const ProcessRecorder recorder;
    // Computing an entry already cached again evicts nothing.
    repos.front().write(".gitattributes", "");
    // The new attribute file makes the first repository's entry stale. Recomputing stores it with
    // a later time, which leaves repos[1] as the oldest.
    fake_now += std::chrono::seconds(1);
    EXPECT_FALSE(answer(repos.front().root()));
    recorder.clear();
    for (const auto& repo : repos)
        EXPECT_FALSE(answer(repo.root()));
    EXPECT_EQ(recorder.invocations().size(), 0u);

    // A 33rd work tree evicts the one stored longest ago: repos[1] now.
    fake_now += std::chrono::seconds(1);
    EXPECT_FALSE(answer(m_repo.root()));
    recorder.clear();
    EXPECT_FALSE(answer(repos[2].root()));
    EXPECT_FALSE(answer(repos.front().root()));
    EXPECT_EQ(recorder.invocations().size(), 0u);
    // Has to be asked last: recomputing repos[1] puts it back into the full cache, which pushes
    // out another entry and would spoil the two checks above.
    EXPECT_FALSE(answer(repos[1].root()));
    EXPECT_FALSE(recorder.invocations().empty());
}

TEST_F(FilterAttributes, InvalidationByParentOrByAFileInside)
{
    const auto other = Repo::init();
    other.commit_file("x", "x");
    EXPECT_FALSE(answer(m_repo.root()));
    EXPECT_FALSE(answer(other.root()));
    const ProcessRecorder recorder;
    const struct {
        std::filesystem::path invalidated;
        std::filesystem::path recomputed;
        std::filesystem::path kept;
    } cases[] = {
        {m_repo.path("sub/.gitattributes"), m_repo.root(), other.root()},
        {other.root().parent_path(), other.root(), m_repo.root()},
        {m_repo.root() / "sub" / ".." / "sub", m_repo.root(), other.root()},
    };
    for (const auto& c : cases) {
        git::invalidate_status_cache(c.invalidated);
        recorder.clear();
        // The kept entry is asked first, while the record is still empty. Asking for the other one
        // then refills the cache, so both are cached again when the next case starts.
        EXPECT_FALSE(answer(c.kept));
        EXPECT_EQ(recorder.invocations().size(), 0u) << c.invalidated;
        EXPECT_FALSE(answer(c.recomputed));
        EXPECT_FALSE(recorder.invocations().empty()) << c.invalidated;
    }
}

TEST_F(FilterAttributes, AWorkTreeWithoutGitDirectoryIsNeverCached)
{
    // A subfolder has no ".git" of its own, yet git answers there.
    const ProcessRecorder recorder;
    EXPECT_FALSE(answer(m_repo.path("sub")));
    recorder.clear();
    EXPECT_FALSE(answer(m_repo.path("sub")));
    EXPECT_TRUE(ran(recorder, "ls-files"));
}

TEST_F(FilterAttributes, LoadedConfigurationFilesFollowIncludes)
{
    m_repo.write(".git/more/extra.inc", "[core]\n\tautocrlf = false\n");
    // Git resolves a relative include against the folder of the file that names it, here .git,
    // hence the expected .git/more/extra.inc.
    m_repo.git({"config", "include.path", "more/extra.inc"});
    // The condition "gitdir:/" matches any absolute repository path. The test does not create the
    // included file, yet it must still be listed.
    m_repo.git({"config", "includeIf.gitdir:/.path", "/nowhere/absolute.inc"});
    const auto files = git::loaded_git_config_files(m_repo.root());
    ASSERT_TRUE(files) << files.error().message;
    const auto has = [&](const std::filesystem::path& path) {
        return std::find(files->begin(), files->end(), path) != files->end();
    };
    EXPECT_TRUE(has(m_repo.path(".git/config")));
    EXPECT_TRUE(has(m_repo.path(".git/more/extra.inc")));
    EXPECT_TRUE(has("/nowhere/absolute.inc"));
    EXPECT_TRUE(has(m_git_config.global_config()));
    EXPECT_TRUE(std::is_sorted(files->begin(), files->end()));

    // Editing the included file invalidates a cached answer.
    EXPECT_FALSE(answer(m_repo.root()));
    const ProcessRecorder recorder;
    m_repo.write(".git/more/extra.inc", "[core]\n\tattributesFile = /dev/null\n");
    // The answer stays false because /dev/null holds no patterns, so only the check-attr run shows
    // that the edit was noticed.
    EXPECT_FALSE(answer(m_repo.root()));
    EXPECT_TRUE(ran(recorder, "check-attr"));
}

TEST(FilterAttributeHelpers, OriginPathsAndStamps)
{
    const TempDir dir;
    // The temporary folder may itself be reached through a symbolic link; the canonical form gives
    // the expected paths a fixed spelling.
    const auto base = std::filesystem::canonical(dir.path());
    const struct {
        std::string origin;
        std::optional<std::filesystem::path> expected;
    } cases[] = {
        {"file:.git/config", base / ".git/config"},
        {"file:/etc/gitconfig", "/etc/gitconfig"},
        {"command line:", std::nullopt},
        {"standard input:", std::nullopt},
        {"blob:abc123", std::nullopt},
    };
    // Only "file:" origins name a path. Relative ones are joined to the base and absolute ones
    // kept as they are; other origins give nullopt.
    for (const auto& c : cases)
        EXPECT_EQ(git::config_origin_path(base, c.origin), c.expected) << c.origin;

    EXPECT_EQ(git::metadata_stamp(base / "missing"), std::nullopt);
    const auto file = dir.write("f", "abc");
    const auto stamp = git::metadata_stamp(file);
    ASSERT_TRUE(stamp);
    EXPECT_EQ(stamp->size, 3u);
    EXPECT_TRUE(stamp->modified);
    std::filesystem::create_symlink(file, base / "link");
    // The stamp describes the link's target, so an edit behind a symbolic link changes it too.
    EXPECT_EQ(git::metadata_stamp(base / "link"), stamp);
    // Growing the file from 3 to 4 bytes makes the stamps differ by size, even if both writes fall
    // within one tick of the file system's clock.
    dir.write("f", "abcd");
    EXPECT_NE(git::metadata_stamp(file), stamp);
}

TEST_F(FilterAttributes, FailuresCarryGitsReason)
{
    // An attribute file for check-attr to read, and an include only git can expand.
    m_repo.write(".gitattributes", "");
    m_repo.git({"config", "include.path", "~root/more.inc"});
    const ProcessRecorder recorder;
    const struct {
        std::string match;
        std::string script;
        std::string message;
    } cases[] = {
        {"--list", "echo broken >&2; exit 2", "could not inspect Git config origins: broken"},
        {"--list", "printf 'file:x\\0'; exit 0", "unexpected Git config origin output"},
        {"orv.path", "echo bad >&2; exit 2", "could not inspect Git config includes: bad"},
        {"ls-files", "echo gone >&2; exit 128", "git ls-files: gone"},
        {"check-attr", "echo nope >&2; exit 1", "git check-attr: nope"},
        // Reads its input first: a git that exits 0 without reading it all fails on the pipe.
        {"check-attr", "cat >/dev/null; printf 'a\\0filter\\0'; exit 0", "unexpected git check-attr output"},
    };
    const auto real = orv::test::real_program("git").string();
    for (const auto& c : cases) {
        // The fake fails only when one argument equals the match; the spaces around $* let the
        // first and last arguments match as whole words too. Each script exits by itself, and any
        // other command goes on to the real git, so the steps before the broken one succeed.
        recorder.fake("git", "case \" $* \" in *\" " + c.match + " \"*) " + c.script + " ;; esac\nexec '" + real +
                                 "' \"$@\"\n");
        // No invalidation is needed between cases, since a failed attempt leaves nothing in the
        // cache. A stored answer would keep the next fake from being reached.
        const auto result = git::has_filtered_files(m_repo.root());
        ASSERT_FALSE(result) << c.match;
        // The expected text has no line break although echo writes one, so git's error output must
        // arrive trimmed.
        EXPECT_EQ(result.error().message, c.message);
    }
    // No error was cached.
    recorder.fake("git", "exec '" + real + "' \"$@\"\n");
    // With git working again the empty attribute file gives false. A remembered error would make
    // answer() throw here.
    EXPECT_FALSE(answer(m_repo.root()));
}
