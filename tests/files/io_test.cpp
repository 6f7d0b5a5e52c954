#include "files/io.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <thread>

#include <gtest/gtest.h>

#include "support/fifo.h"
#include "support/temp_dir.h"

namespace orv::files {
namespace {

namespace fs = std::filesystem;

// Bytes no two of whose pages are alike, so a lost or repeated piece shows.
std::string numbered_bytes(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(i % 251);
    return bytes;
}

TEST(ReadAll, WholeFilesAndTheirFailures)
{
    const test::TempDir dir;
    const std::string large(200'000, 'x');
    const auto text = dir.write("large.txt", large);
    const auto latin1 = dir.write("latin1.txt", "caf\xE9");

    EXPECT_EQ(read_all(text), large);
    EXPECT_EQ(read_all_utf8(text), large);
    EXPECT_EQ(read_all(latin1), "caf\xE9");

    const auto not_utf8 = read_all_utf8(latin1);
    ASSERT_FALSE(not_utf8);
    EXPECT_EQ(not_utf8.error().message, "stream did not contain valid UTF-8");

    const auto missing = read_all_utf8(dir.path() / "missing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "No such file or directory");
    // A folder opens but cannot be read: an error, not an empty text.
    EXPECT_FALSE(read_all(dir.path()));
}

TEST(ReadAll, RefusesAllButRegularFilesWithoutWaiting)
{
    const test::TempDir dir;
    const auto fifo = dir.path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_symlink(fifo, dir.path() / "to-fifo");
    fs::create_directory(dir.path() / "folder");
    const auto real = dir.write("real.txt", "text");
    fs::create_symlink(real, dir.path() / "to-real");
    const struct {
        fs::path path;
        Links links;
        std::string_view message;
    } refused[] = {
        {fifo, Links::Follow, "not a regular file"},
        {dir.path() / "to-fifo", Links::Follow, "not a regular file"},
        {"/dev/null", Links::Follow, "not a regular file"},
        {dir.path() / "folder", Links::Follow, "Is a directory"},
        {fifo, Links::Refuse, "not a regular file"},
        {dir.path() / "to-fifo", Links::Refuse, "not a regular file"},
        {dir.path() / "to-real", Links::Refuse, "not a regular file"},
    };
    for (const auto& c : refused) {
        const auto read = test::read_without_waiting(fifo, [&] { return read_all(c.path, c.links); });
        ASSERT_FALSE(read) << c.path;
        EXPECT_EQ(read.error().message, c.message) << c.path;
    }
    EXPECT_EQ(read_all(dir.path() / "to-real"), "text");
    EXPECT_EQ(read_all(real, Links::Refuse), "text");
}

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

TEST(WriteAll, WhatBecomesOfAFileAlreadyThere)
{
    const test::TempDir dir;
    const struct {
        Existing existing;
        std::string_view left;  // what the file holds afterwards
        int error;
    } cases[] = {
        {Existing::Truncate, "new", 0},
        {Existing::Refuse, "old", EEXIST},
        {Existing::Append, "oldnew", 0},
    };
    for (const auto& c : cases) {
        const auto path = dir.write("file", "old");
        const auto written = write_all(path, "new", {.existing = c.existing});
        EXPECT_EQ(written ? 0 : written.error().error, c.error) << static_cast<int>(c.existing);
        if (!written) {
            EXPECT_EQ(written.error().step, WriteFailure::Step::Open);
        }
        EXPECT_EQ(read_all(path), c.left) << static_cast<int>(c.existing);
    }
    EXPECT_TRUE(write_all(dir.path() / "fresh", "new", {.existing = Existing::Refuse}));
    EXPECT_EQ(read_all(dir.path() / "fresh"), "new");
}

TEST(WriteAll, PrivateFilesAreTheUsersAlone)
{
    const test::TempDir dir;
    const mode_t umask = ::umask(0);
    ::umask(umask);
    const struct {
        Mode mode;
        mode_t expected;
    } cases[] = {{Mode::Private, 0600}, {Mode::Standard, 0666 & ~umask}};
    for (const auto& c : cases) {
        const auto path = dir.path() / ("file" + std::to_string(c.expected));
        ASSERT_TRUE(write_all(path, "secret", {.mode = c.mode, .sync = Sync::Yes}));
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, c.expected);
        EXPECT_EQ(read_all(path), "secret");
    }
}

TEST(WriteAll, ARefusedLinkLeavesItsTargetAlone)
{
    const test::TempDir dir;
    const auto target = dir.write("target", "old");
    fs::create_symlink(target, dir.path() / "link");
    const auto refused = write_all(dir.path() / "link", "new", {.links = Links::Refuse});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().error, ELOOP);
    EXPECT_EQ(read_all(target), "old");
    ASSERT_TRUE(write_all(dir.path() / "link", "new"));
    EXPECT_EQ(read_all(target), "new");
}

TEST(WriteAll, AFailureNamesThePathAndTheSystemsReason)
{
    const test::TempDir dir;
    const auto nowhere = dir.path() / "missing" / "file";
    const auto unopened = write_all(nowhere, "bytes");
    ASSERT_FALSE(unopened);
    EXPECT_EQ(unopened.error().step, WriteFailure::Step::Open);
    EXPECT_EQ(unopened.error().message(), nowhere.string() + ": No such file or directory");

    // Opens, then every write fails.
    const auto full = write_all("/dev/full", "bytes");
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error().step, WriteFailure::Step::Write);
    EXPECT_EQ(full.error().message(), "/dev/full: No space left on device");

    EXPECT_EQ(error_text("Could not go on", EACCES), "Could not go on: Permission denied");
}

TEST(WriteAll, EveryByteReachesAnOpenDescriptor)
{
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const UniqueFd read_end(ends[0]);
    UniqueFd write_end(ends[1]);
    const std::string bytes(1000, 'x');
    EXPECT_EQ(write_all(write_end.get(), bytes), 0);
    write_end.reset();
    std::string got;
    char chunk[4096];
    ssize_t n = 0;
    while ((n = ::read(read_end.get(), chunk, sizeof chunk)) > 0)
        got.append(chunk, static_cast<std::size_t>(n));
    EXPECT_EQ(got, bytes);
    EXPECT_EQ(write_all(read_end.get(), bytes), EBADF);
}

TEST(WriteAll, GoesOnAfterShortWritesAndInterruptions)
{
    // A handler without SA_RESTART: a write blocked on a full pipe then returns what it had
    // written so far, or fails with EINTR when it had written nothing.
    struct sigaction interrupt {};
    interrupt.sa_handler = [](int) {};
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGUSR1, &interrupt, &previous), 0);
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const UniqueFd read_end(ends[0]);
    UniqueFd write_end(ends[1]);
    ::fcntl(write_end.get(), F_SETPIPE_SZ, 4096);
    const std::string bytes = numbered_bytes(1 << 20);

    // The reader takes little at a time and interrupts the writer after every piece.
    const pthread_t writer = ::pthread_self();
    std::atomic<bool> writing = true;
    std::string got;
    std::thread reader([&] {
        char chunk[1024];
        ssize_t n = 0;
        while ((n = ::read(read_end.get(), chunk, sizeof chunk)) > 0) {
            got.append(chunk, static_cast<std::size_t>(n));
            if (writing)
                ::pthread_kill(writer, SIGUSR1);
        }
    });
    const auto written = write_all_counted(write_end.get(), bytes);
    writing = false;
    write_end.reset();
    reader.join();
    ::sigaction(SIGUSR1, &previous, nullptr);

    EXPECT_EQ(written.error, 0);
    EXPECT_EQ(written.bytes, bytes.size());
    EXPECT_EQ(got.size(), bytes.size());
    EXPECT_TRUE(got == bytes);
}

TEST(WriteAll, ACountedWriteTellsHowFarItGotBeforeFailing)
{
    // A full pipe nobody reads takes its capacity and then refuses the rest.
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_NONBLOCK), 0);
    const UniqueFd read_end(ends[0]);
    const UniqueFd write_end(ends[1]);
    const int capacity = ::fcntl(write_end.get(), F_GETPIPE_SZ);
    ASSERT_GT(capacity, 0);
    const std::string bytes = numbered_bytes(static_cast<std::size_t>(capacity) * 2);

    const auto written = write_all_counted(write_end.get(), bytes);
    EXPECT_EQ(written.error, EAGAIN);
    EXPECT_EQ(written.bytes, static_cast<std::size_t>(capacity));
    EXPECT_EQ(write_all(write_end.get(), bytes), EAGAIN);

    const auto unwritable = write_all_counted(read_end.get(), bytes);
    EXPECT_EQ(unwritable.error, EBADF);
    EXPECT_EQ(unwritable.bytes, 0u);
}

}  // namespace
}  // namespace orv::files
