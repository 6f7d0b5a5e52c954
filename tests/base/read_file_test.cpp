#include "base/read_file.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace {

TEST(ReadFile, WholeFilesAndTheirFailures)
{
    const orv::test::TempDir dir;
    const std::string large(200'000, 'x');
    const auto text = dir.write("large.txt", large);
    const auto latin1 = dir.write("latin1.txt", "caf\xE9");

    EXPECT_EQ(orv::read_file(text), large);
    EXPECT_EQ(orv::read_utf8_file(text), large);
    EXPECT_EQ(orv::read_file(latin1), "caf\xE9");

    const auto not_utf8 = orv::read_utf8_file(latin1);
    ASSERT_FALSE(not_utf8);
    EXPECT_EQ(not_utf8.error().message, "stream did not contain valid UTF-8");

    const auto missing = orv::read_utf8_file(dir.path() / "missing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "No such file or directory");
    // A folder opens but cannot be read: an error, not an empty text.
    EXPECT_FALSE(orv::read_file(dir.path()));
}

} // namespace
