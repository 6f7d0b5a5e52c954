/*
 * Checks build_index and walk against real folder trees: which paths they list, in what order, and
 * where a listing stops. The tests write files into a temporary tree, through Project or, for the
 * nested repository, a git fixture, and compare the returned relative paths with an exact list or
 * count. Cases for pruned names, ignore rules, links, undecodable names and the cap go through
 * build_index. The threading cases call walk with an explicit thread count, take the list of one
 * thread as the reference and demand the same list from more threads.
 */
#include "workspace/project/project.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "support/git_fixture.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace orv::workspace::project {
namespace {

namespace fs = std::filesystem;
using Paths = std::vector<std::string>;

// A project below a folder of its own, so that the folder above can hold ignore files, with no
// global excludes of the user's.
struct Project {
    // Must stay the first member: home, xdg and root are initialised from dir.path(), and members
    // are initialised in the order of declaration.
    orv::test::TempDir dir;
    orv::test::ScopedEnv home{"HOME", dir.path().string()};
    orv::test::ScopedEnv xdg{"XDG_CONFIG_HOME", (dir.path() / "config").string()};
    fs::path root = dir.path() / "above" / "root";

    // Creates "above" and "root" in one go. Tests that call create_directory or create_symlink
    // directly below root rely on it, as those calls make no missing parents.
    Project() { fs::create_directories(root); }
    void write(const std::string& relative, std::string_view text = "x") const { dir.write(root / relative, text); }
    Paths index() const { return build_index(root); }
};

TEST(BuildIndex, ListsFilesRelativeAndSortedByBytes)
{
    Project project;
    for (const auto* name : {"src/main.rs", ".github/workflows/ci.yml", ".env"})
        project.write(name);
    EXPECT_EQ(project.index(), (Paths{".env", ".github/workflows/ci.yml", "src/main.rs"}));

    Project sorting;
    for (const auto* name : {"a.md", "B.md", "file2", "file10"})
        sorting.write(name);
    // Byte order puts 'B' (0x42) before 'a' (0x61), and "file10" before "file2" because '1' is
    // less than '2'; neither case folding nor number-aware sorting applies.
    EXPECT_EQ(sorting.index(), (Paths{"B.md", "a.md", "file10", "file2"}));
}

TEST(BuildIndex, PrunesBuildAndDependencyFoldersAtAnyDepth)
{
    Project project;
    for (const auto* name : {"packages/web/node_modules/x/index.js", "target/debug/app", ".git/HEAD", "target",
                             "sub/.git", "Target/readme.md", "node_modules.txt", "keep.rs"})
        project.write(name);
    // Names are matched whole and by case, so "Target" and "node_modules.txt" stay. A plain file
    // named .git, as in sub/.git, is left out just like a folder of that name.
    EXPECT_EQ(project.index(), (Paths{"Target/readme.md", "keep.rs", "node_modules.txt"}));
}

TEST(BuildIndex, HonoursIgnoreFilesOfTheRootAndAboveOutsideGit)
{
    Project project;
    project.write(".gitignore", "*.log\n");
    // This rule sits one level above the indexed root, yet it must still drop secret/key inside
    // it. The file holding the rule is outside the root and so is not listed, unlike the root's
    // own .gitignore.
    project.dir.write(project.root.parent_path() / ".gitignore", "secret/\n");
    for (const auto* name : {"app.log", "secret/key", "main.c"})
        project.write(name);
    EXPECT_EQ(project.index(), (Paths{".gitignore", "main.c"}));
}

TEST(BuildIndex, LeavesOutLinksAndWhatTheyLeadTo)
{
    Project project;
    project.write("real/file.txt");
    fs::create_symlink(project.root / "real" / "file.txt", project.root / "link.txt");
    fs::create_symlink(project.root / "real", project.root / "linked");
    // The file is listed once, by its real path: neither link.txt nor anything reached through
    // linked/ adds an entry.
    EXPECT_EQ(project.index(), (Paths{"real/file.txt"}));
}

TEST(BuildIndex, WritesInvalidUtf8AsReplacementCharacters)
{
    Project project;
    const auto name = (project.root / "bad\xff.txt").string();
    // The byte 0xFF can never occur in valid UTF-8. A file system that refuses such names fails
    // the assertion on fd, before the index is taken.
    const int fd = ::open(name.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
    // EF BF BD is U+FFFD in UTF-8, so the single bad byte becomes three bytes in the listed path.
    EXPECT_EQ(project.index(), (Paths{"bad\xEF\xBF\xBD.txt"}));
}

TEST(BuildIndex, StopsAfterTheCapIsPassed)
{
    Project project;
    // 250 folders of 1,000 empty files each.
    for (int folder = 0; folder < 250; ++folder) {
        const auto path = project.root / ("d" + std::to_string(folder));
        fs::create_directory(path);
        for (int file = 0; file < 1000; ++file) {
            // Each descriptor is closed at once; 250,000 left open would run into the usual limit
            // per process.
            const int fd = ::open((path / std::to_string(file)).c_str(), O_CREAT | O_WRONLY, 0644);
            ASSERT_GE(fd, 0);
            ::close(fd);
        }
    }
    // Of the 250,000 files, the list holds one more than the cap of 200,000; the extra entry shows
    // that the cap was passed.
    EXPECT_EQ(project.index().size(), 200'001u);
}

TEST(BuildIndex, HonoursTheExcludeFilesOfTheRepositoryAndOfOneNestedInIt)
{
    const orv::test::GitConfigScope config;
    const auto repo = orv::test::Repo::init();
    repo.git({"init", "-q", "nested"});
    repo.write(".git/info/exclude", "*.secret\n").write("nested/.git/info/exclude", "*.log\n");
    for (const auto* name : {"a.secret", "b.txt", "nested/x.log", "nested/y.txt", "nested/z.secret"})
        repo.write(name, "x");
    // The outer exclude drops a.secret but does not reach into the nested repository, so
    // nested/z.secret stays, while the nested exclude drops nested/x.log.
    EXPECT_EQ(build_index(repo.root()), (Paths{"b.txt", "nested/y.txt", "nested/z.secret"}));
}

// A tree of nested folders with ignore files at several depths, some of which exclude whole
// folders, name files by pattern or take an exclusion back.
void write_nested_tree(const Project& project)
{
    project.write(".gitignore", "*.log\nbuild/\n");
    project.write(".ignore", "scratch*\n");
    for (int a = 0; a < 6; ++a) {
        const auto top = "a" + std::to_string(a) + "/";
        // Overrides the root's *.log for keep.log below this folder only; run.log stays excluded.
        project.write(top + ".gitignore", "*.tmp\n!keep.log\n");
        for (int b = 0; b < 5; ++b) {
            const auto middle = top + "b" + std::to_string(b) + "/";
            if (b == 2)
                project.write(middle + ".ignore", "deep/\n*.md\n");
            for (int c = 0; c < 4; ++c) {
                const auto bottom = middle + "c" + std::to_string(c) + "/";
                for (const auto* name : {"main.rs", "notes.md", "run.log", "keep.log", "x.tmp", "scratch.txt"})
                    project.write(bottom + name);
                project.write(bottom + "deep/inner.rs");
                project.write(bottom + "build/out.o");
            }
        }
    }
}

TEST(BuildIndex, WalksOnSeveralThreadsToTheListOfOneThread)
{
    Project project;
    write_nested_tree(project);
    const auto alone = walk(project.root, {.threads = 1, .limit = index_limit});
    ASSERT_FALSE(alone.stopped);
    // Per bottom folder: main.rs, keep.log and deep/inner.rs, and notes.md where no .ignore
    // excludes it; the ignore files themselves.
    EXPECT_EQ(alone.files.size(), 6u * 5u * 4u * 4u - 6u * 4u * 2u + 2u + 6u + 6u);
    // The sum is 480 - 48 + 2 + 6 + 6 = 446: each of the 24 bottom folders under a b2 loses both
    // notes.md and deep/inner.rs.
    EXPECT_EQ(alone.files, project.index());
    for (const auto* absent : {"a0/b0/c0/run.log", "a0/b0/c0/x.tmp", "a0/b0/c0/scratch.txt", "a0/b0/c0/build/out.o",
                               "a0/b2/c0/notes.md", "a0/b2/c0/deep/inner.rs"})
        EXPECT_FALSE(std::ranges::binary_search(alone.files, std::string(absent))) << absent;
    for (const auto* present : {"a0/b0/c0/keep.log", "a0/b0/c0/notes.md", "a0/b0/c0/deep/inner.rs", "a0/b2/.ignore"})
        EXPECT_TRUE(std::ranges::binary_search(alone.files, std::string(present))) << present;

    // Under a cap the threads keep exactly the files that one thread keeps before it stops.
    struct Case {
        std::size_t threads;
        std::size_t limit;
    };
    // With 446 files, limit 0 keeps one file and limit 9 keeps ten, both stopped. The last case,
    // limit 445, keeps all 446 and still reports stopped, because the limit was passed;
    // index_limit is not reached, so those walks end unstopped.
    for (const auto [threads, limit] : {Case{2, index_limit}, Case{8, index_limit}, Case{4, 0}, Case{4, 9},
                                        Case{3, 150}, Case{8, 300}, Case{16, alone.files.size() - 1}}) {
        SCOPED_TRACE(testing::Message() << threads << " threads, limit " << limit);
        const auto expected = walk(project.root, {.threads = 1, .limit = limit});
        const auto walked = walk(project.root, {.threads = threads, .limit = limit});
        EXPECT_EQ(walked.files, expected.files);
        EXPECT_EQ(walked.stopped, expected.stopped);
        EXPECT_EQ(walked.stopped, limit < alone.files.size());
        EXPECT_EQ(walked.files.size(), std::min(limit + 1, alone.files.size()));
    }
}

TEST(BuildIndex, SortsALongListOnSeveralThreadsAsOnOne)
{
    Project project;
    // Long enough to be sorted in runs that are merged, with names that sort apart from the
    // order in which they are listed.
    for (int folder = 0; folder < 3; ++folder) {
        const auto path = project.root / ("d" + std::to_string(folder));
        fs::create_directory(path);
        for (int file = 0; file < 4000; ++file) {
            // 7919 shares no factor with 4000, so every number from 0 to 3999 comes up once and no
            // name serves as both file and folder. File 1 gives "3919" and file 2 gives "3838/x".
            const auto name = std::to_string((file * 7919) % 4000) + (file % 2 ? "" : "/x");
            // For names ending in "/x" this makes the numbered folder, without which open would
            // fail; for the others the parent already exists and nothing happens.
            fs::create_directories((path / name).parent_path());
            const int fd = ::open((path / name).c_str(), O_CREAT | O_WRONLY, 0644);
            ASSERT_GE(fd, 0);
            ::close(fd);
        }
    }
    const auto alone = walk(project.root, {.threads = 1});
    ASSERT_EQ(alone.files.size(), 12'000u);
    EXPECT_TRUE(std::ranges::is_sorted(alone.files));
    for (const std::size_t threads : {2, 3, 8})
        EXPECT_EQ(walk(project.root, {.threads = threads}).files, alone.files) << threads << " threads";
}

}  // namespace
}  // namespace orv::workspace::project
