/*
 * Checks reading a whole file into a string, as raw bytes and as verified UTF-8, and the error
 * texts for paths that cannot be read. Each test builds its files in a temporary folder, and the
 * second one also covers how symbolic links are followed or refused.
 */
#include "base/read_file.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/fifo.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

TEST(ReadFile, WholeFilesAndTheirFailures)
{
    const orv::test::TempDir dir;
    const std::string large(200'000, 'x');
    const auto text = dir.write("large.txt", large);
    const auto latin1 = dir.write("latin1.txt", "caf\xE9");

    EXPECT_EQ(orv::read_file(text), large);
    EXPECT_EQ(orv::read_utf8_file(text), large);
    EXPECT_EQ(orv::read_file(latin1), "caf\xE9");

    // read_file accepted the same bytes just above, so this error comes from the UTF-8 check and
    // not from the reading.
    const auto not_utf8 = orv::read_utf8_file(latin1);
    ASSERT_FALSE(not_utf8);
    EXPECT_EQ(not_utf8.error().message, "stream did not contain valid UTF-8");

    const auto missing = orv::read_utf8_file(dir.path() / "missing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "No such file or directory");
    // A folder opens but cannot be read: an error, not an empty text.
    EXPECT_FALSE(orv::read_file(dir.path()));
}

TEST(ReadFile, RefusesAllButRegularFilesWithoutWaiting)
{
    const orv::test::TempDir dir;
    const auto fifo = dir.path() / "fifo";
    // Opening a FIFO for reading normally blocks until a writer opens it, so the reads that must
    // be refused go through read_without_waiting.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_symlink(fifo, dir.path() / "to-fifo");
    fs::create_directory(dir.path() / "folder");
    const auto real = dir.write("real.txt", "text");
    fs::create_symlink(real, dir.path() / "to-real");
    // With Links::Refuse the link itself is what counts: to-real is refused although its target is
    // a regular file, and with the same message as a FIFO.
    const struct {
        fs::path path;
        orv::Links links;
        std::string_view message;
    } refused[] = {
        {fifo, orv::Links::Follow, "not a regular file"},
        {dir.path() / "to-fifo", orv::Links::Follow, "not a regular file"},
        {"/dev/null", orv::Links::Follow, "not a regular file"},
        {dir.path() / "folder", orv::Links::Follow, "Is a directory"},
        {fifo, orv::Links::Refuse, "not a regular file"},
        {dir.path() / "to-fifo", orv::Links::Refuse, "not a regular file"},
        {dir.path() / "to-real", orv::Links::Refuse, "not a regular file"},
    };
    for (const auto& c : refused) {
        const auto read = orv::test::read_without_waiting(fifo, [&] { return orv::read_file(c.path, c.links); });
        ASSERT_FALSE(read) << c.path;
        EXPECT_EQ(read.error().message, c.message) << c.path;
    }
    // Without a Links argument read_file follows the link to real.txt.
    EXPECT_EQ(orv::read_file(dir.path() / "to-real"), "text");
    EXPECT_EQ(orv::read_file(real, orv::Links::Refuse), "text");
}

} // namespace
