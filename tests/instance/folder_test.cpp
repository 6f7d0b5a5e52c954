/*
 * Checks how the runtime folder is chosen and vetted, how an inherited lock descriptor is taken
 * off a command line, and how the lock file is opened, locked and read as a lease. The folder
 * tests share a fixture that builds a home inside a temporary folder and passes both in as facts.
 * The lock tests work on real descriptors and compare what the kernel reports with what the
 * library returns.
 */
#include "instance/folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace orv::instance {
namespace {

namespace fs = std::filesystem;

// Uses lstat, so a symbolic link reports its own mode and not its target's. If the call fails, the
// zeroed struct gives 0, which matches none of the modes expected here.
mode_t mode_of(const fs::path& path)
{
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info.st_mode & 07777;
}

class RuntimeFolder : public ::testing::Test {
protected:
    RuntimeFacts facts() const { return {m_dir.path() / "home", m_dir.path()}; }
    void SetUp() override { fs::create_directory(m_dir.path() / "home"); }
    test::TempDir m_dir;
};

TEST_F(RuntimeFolder, SpellingsOfOneFolderMeetAndOtherFoldersDoNot)
{
    const auto root = m_dir.path();
    fs::create_directories(root / "x");
    const auto plain = runtime_dir(root / "cfg", root / "rec", facts()).value();
    EXPECT_EQ(plain.parent_path(), root / "home" / ".orv-runtime");
    EXPECT_EQ(plain.filename().string().size(), 16u);
    EXPECT_EQ(mode_of(plain), 0700);
    EXPECT_EQ(mode_of(plain.parent_path()), 0700);
    EXPECT_TRUE(fs::is_directory(root / "cfg")) << "a missing configuration folder is created";

    // The working directory belongs to the whole process. It is put back before the result is
    // unwrapped, so a failed lookup cannot leave later tests running inside x.
    const auto previous = fs::current_path();
    fs::current_path(root / "x");
    const auto relative = runtime_dir("../cfg", root / "x/../rec", facts());
    fs::current_path(previous);
    EXPECT_EQ(relative.value(), plain);
    EXPECT_EQ(runtime_dir(root / "x/../cfg/", root / "rec", facts()).value(), plain);
    EXPECT_NE(runtime_dir(root / "other", root / "rec", facts()).value(), plain);
}

TEST_F(RuntimeFolder, FoldersThatAreNotPrivateAreReportedNotRepaired)
{
    const auto base = m_dir.path() / "home" / ".orv-runtime";
    const auto runtime = runtime_dir(m_dir.path() / "c", m_dir.path() / "r", facts()).value();
    ::chmod(runtime.c_str(), 0755);
    EXPECT_EQ(runtime_dir(m_dir.path() / "c", m_dir.path() / "r", facts()).error().message,
              "Orv runtime directory must be private to the current user");
    EXPECT_EQ(mode_of(runtime), 0755);

    // The link's target is still a private 0700 folder, while the runtime folder inside it is
    // still 0755. Getting a different message here shows that the link itself is refused, before
    // the loose mode further down counts.
    fs::rename(base, m_dir.path() / "elsewhere");
    fs::create_directory_symlink(m_dir.path() / "elsewhere", base);
    EXPECT_EQ(runtime_dir(m_dir.path() / "c", m_dir.path() / "r", facts()).error().message,
              "Invalid Orv runtime directory");
}

TEST_F(RuntimeFolder, WithoutHomeOnlyAPrivateTemporaryFolderServes)
{
    const auto temp = m_dir.path() / "tmp";
    fs::create_directory(temp);
    ::chmod(temp.c_str(), 0777);
    // The facts hold a path, not a mode, so one object serves both calls and the chmod between
    // them decides the outcome.
    const RuntimeFacts shared{std::nullopt, temp};
    EXPECT_EQ(runtime_dir(m_dir.path() / "c", m_dir.path() / "r", shared).error().message,
              "Could not find the user home directory, and the runtime directory is shared");
    ::chmod(temp.c_str(), 0700);
    EXPECT_EQ(runtime_dir(m_dir.path() / "c", m_dir.path() / "r", shared).value().parent_path(), temp / "orv-runtime");
}

TEST_F(RuntimeFolder, SocketPathMustStayUnderTheLimit)
{
    // home + "/.orv-runtime/" + 16 digits + "/sock" adds 35 bytes to the home folder.
    for (const std::size_t size : {socket_path_limit - 1, socket_path_limit}) {
        const auto base = m_dir.path().string() + "/h" + std::to_string(size);
        // Pads the home to exactly size - 35 bytes. The subtraction is unsigned, so the temporary
        // folder's path has to be short enough to leave room; otherwise the count would wrap to a
        // huge number.
        const std::string home = base + std::string(size - 35 - base.size(), 'h');
        fs::create_directories(home);
        const auto result = runtime_dir(m_dir.path() / "c", m_dir.path() / "r", {home, m_dir.path()});
        if (size < socket_path_limit) {
            EXPECT_EQ((result.value() / "sock").string().size(), size);
        } else {
            ASSERT_FALSE(result);
            EXPECT_TRUE(result.error().message.starts_with("Runtime path is too long for a socket: " + home));
        }
    }
}

TEST(LockFd, TakesOnlyAWellFormedOpenDescriptor)
{
    const int open_fd = ::open("/dev/null", O_RDONLY);
    const int closed_fd = ::dup(open_fd);
    ::close(closed_fd);
    // A value that parses as an integer takes the option and itself off the list, even when no
    // open descriptor stands behind it: -3 is removed but not found. Text that does not parse,
    // such as 99999999999 or a doubled sign, leaves the four arguments as they were.
    struct Case {
        std::string value;
        bool removed;
        bool found;
    };
    const Case cases[] = {
        {"abc", false, false},
        {"+", false, false},
        {"", false, false},
        {"99999999999", false, false},
        {std::to_string(closed_fd), true, false},
        {"-3", true, false},
        {"+" + std::to_string(open_fd), true, true},
        {"--" + std::to_string(open_fd), false, false},
        {"+-3", false, false},
        {"+-", false, false},
        {"-", false, false},
    };
    for (const auto& [value, removed, found] : cases) {
        std::vector<std::string> arguments{"a", "--lock-fd", value, "b"};
        const auto fd = take_lock_fd(arguments);
        EXPECT_EQ(fd.has_value(), found) << value;
        EXPECT_EQ(arguments.size(), removed ? 2u : 4u) << value;
    }
    // The descriptor was opened without O_CLOEXEC, so the flag can only come from take_lock_fd.
    EXPECT_EQ(::fcntl(open_fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    std::vector<std::string> last{"--lock-fd"};
    EXPECT_FALSE(take_lock_fd(last));
    EXPECT_EQ(last.size(), 1u);
    ::close(open_fd);
}

TEST(LockFile, AHandedDescriptorOfAnotherFileIsReplaced)
{
    test::TempDir dir;
    const auto runtime = dir.path() / "rt";
    const int other = ::open(dir.write("other", "").c_str(), O_RDWR);
    auto lock = open_lock(runtime, other).value();
    // Left alone, this descriptor would answer 0, as it was opened without close-on-exec. A closed
    // one answers -1, and a number reused for a close-on-exec descriptor answers 1, so both pass.
    EXPECT_NE(::fcntl(other, F_GETFD), 0) << "the foreign descriptor is closed";
    struct stat held {};
    struct stat file {};
    ::fstat(lock.get(), &held);
    ::stat(lock_path(runtime).c_str(), &file);
    EXPECT_EQ(held.st_ino, file.st_ino);
    EXPECT_EQ(mode_of(lock_path(runtime)), 0600);

    const int again = ::open(lock_path(runtime).c_str(), O_RDWR);
    auto handed = open_lock(runtime, again).value();
    EXPECT_EQ(handed.get(), again);
    // The two descriptors come from separate opens of one file, so they compete for the lock even
    // inside one process. That the first attempt succeeds also shows that open_lock leaves the
    // file unlocked.
    EXPECT_EQ(try_lock(handed.get()).value(), LockAttempt::Held);
    EXPECT_EQ(try_lock(lock.get()).value(), LockAttempt::Busy);

    const auto shared = dir.path() / "shared";
    fs::create_directory(shared);
    ::chmod(shared.c_str(), 0755);
    EXPECT_EQ(open_lock(shared, std::nullopt).error().message,
              "Orv runtime directory must be private to the current user");
}

TEST(LockFile, OnlyALeaseShortlyAheadDelays)
{
    test::TempDir dir;
    const auto runtime = dir.path();
    auto lock = open_lock(runtime, std::nullopt).value();
    // The lease is the lock file's modification time: 10 s ahead is active, 30 s ahead is too far
    // to count, and a time already past has run out.
    const std::pair<long, bool> cases[] = {{10'000, true}, {30'000, false}, {-1'000, false}};
    for (const auto& [ahead_ms, active] : cases) {
        ASSERT_TRUE(set_modified(lock.get(), wall_after(milliseconds(ahead_ms))));
        EXPECT_EQ(lease_active(runtime), active) << ahead_ms;
    }
}

}  // namespace
}  // namespace orv::instance
