#include "workspace/project/project.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace orv::workspace::project {
namespace {

namespace fs = std::filesystem;
using Paths = std::vector<std::string>;

// A project below a folder of its own, so that the folder above can hold ignore files, with no
// global excludes of the user's.
struct Project {
    orv::test::TempDir dir;
    orv::test::ScopedEnv home{"HOME", dir.path().string()};
    orv::test::ScopedEnv xdg{"XDG_CONFIG_HOME", (dir.path() / "config").string()};
    fs::path root = dir.path() / "above" / "root";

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
    EXPECT_EQ(sorting.index(), (Paths{"B.md", "a.md", "file10", "file2"}));
}

TEST(BuildIndex, PrunesBuildAndDependencyFoldersAtAnyDepth)
{
    Project project;
    for (const auto* name : {"packages/web/node_modules/x/index.js", "target/debug/app", ".git/HEAD", "target",
                             "sub/.git", "Target/readme.md", "node_modules.txt", "keep.rs"})
        project.write(name);
    EXPECT_EQ(project.index(), (Paths{"Target/readme.md", "keep.rs", "node_modules.txt"}));
}

TEST(BuildIndex, HonoursIgnoreFilesOfTheRootAndAboveOutsideGit)
{
    Project project;
    project.write(".gitignore", "*.log\n");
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
    EXPECT_EQ(project.index(), (Paths{"real/file.txt"}));
}

TEST(BuildIndex, WritesInvalidUtf8AsReplacementCharacters)
{
    Project project;
    const auto name = (project.root / "bad\xff.txt").string();
    const int fd = ::open(name.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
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
            const int fd = ::open((path / std::to_string(file)).c_str(), O_CREAT | O_WRONLY, 0644);
            ASSERT_GE(fd, 0);
            ::close(fd);
        }
    }
    EXPECT_EQ(project.index().size(), 200'001u);
}

}  // namespace
}  // namespace orv::workspace::project
