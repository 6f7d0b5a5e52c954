#include "files/regular_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "support/temp_dir.h"

namespace orv::files {
namespace {

namespace fs = std::filesystem;

TEST(ReadRegularFile, ReadsUpToTheCapInclusive)
{
    const test::TempDir dir;
    const auto path = dir.write("f.txt", std::string(100, 'x'));
    std::string buffer = "stale";
    EXPECT_EQ(read_regular_file(path, 100, buffer), ReadOutcome::Read);
    EXPECT_EQ(buffer, std::string(100, 'x'));
    EXPECT_EQ(read_regular_file(path, 99, buffer), ReadOutcome::TooLarge);
    EXPECT_TRUE(buffer.empty());
    EXPECT_EQ(read_regular_file(dir.write("empty", ""), 10, buffer), ReadOutcome::Read);
    EXPECT_TRUE(buffer.empty());
}

TEST(ReadRegularFile, RefusesEverythingButRegularFiles)
{
    const test::TempDir dir;
    const auto fifo = dir.path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_symlink(fifo, dir.path() / "to-fifo");
    fs::create_symlink("/dev/zero", dir.path() / "to-zero");
    fs::create_symlink(dir.path() / "missing", dir.path() / "dangling");
    fs::create_directory(dir.path() / "folder");
    fs::create_symlink(dir.write("real.txt", "text"), dir.path() / "to-real");
    std::string buffer;
    for (const auto* name : {"fifo", "to-fifo", "to-zero", "dangling", "folder", "missing"})
        EXPECT_EQ(read_regular_file(dir.path() / name, 1 << 20, buffer), ReadOutcome::NotRegular) << name;
    EXPECT_EQ(read_regular_file(dir.path() / "to-real", 1 << 20, buffer), ReadOutcome::Read);
    EXPECT_EQ(buffer, "text");
}

TEST(ReadRegularFile, UnreadableFileIsReported)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "permissions do not apply to root";
    const test::TempDir dir;
    const auto path = dir.write("secret", "x");
    fs::permissions(path, fs::perms::none);
    std::string buffer;
    EXPECT_EQ(read_regular_file(path, 10, buffer), ReadOutcome::Unreadable);
}

} // namespace
} // namespace orv::files
