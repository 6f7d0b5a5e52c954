/*
 * Checks how errors gather context on their way up, that verify stops the process with its message
 * and place, and how SPDLOG_LEVEL sets the log levels. The log tests change process-wide state, so
 * each does its work in a child process and reports through the exit code.
 */
#include "base/result.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "base/log.h"

namespace {

orv::Result<int> parse_digit(char c)
{
    if (c < '0' || c > '9')
        return orv::fail(std::string("'") + c + "' is not a digit");
    // The check above leaves '0' to '9', so '7' gives 55 - 48 = 7.
    return c - '0';
}

}  // namespace

TEST(Result, ContextIsPrefixedOnTheWayUp)
{
    EXPECT_EQ(*orv::with_context(parse_digit('7'), "reading the count"), 7);
    const auto failed = orv::with_context(parse_digit('x'), "reading the count");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "reading the count: 'x' is not a digit");
}

TEST(Result, CausesStayApartBelowTheJoinedMessage)
{
    const auto plain = parse_digit('x');
    EXPECT_EQ(plain.error().outermost(), "'x' is not a digit");

    // A fail with a cause puts its text in front of the cause's chain, and with_context adds one
    // more entry on top. The message joins the chain with colons, outermost first.
    const orv::Result<int> caused = orv::fail("Invalid count", plain.error());
    const auto outer = orv::with_context(orv::Result<int>(orv::fail("Reading the file", caused.error())), "Checking");
    EXPECT_EQ(outer.error().message, "Checking: Reading the file: Invalid count: 'x' is not a digit");
    EXPECT_EQ(outer.error().outermost(), "Checking");
    EXPECT_EQ(outer.error().chain,
              (std::vector<std::string>{"Checking", "Reading the file", "Invalid count", "'x' is not a digit"}));
    EXPECT_EQ(caused.error().outermost(), "Invalid count");
}

TEST(Result, VerifyStopsWithWhatAndWhere)
{
    // The pattern wants this file's name after the message, so verify has to report the place of
    // its caller.
    EXPECT_DEATH(orv::verify(false, "inverted range"), "internal error: inverted range .*result_test.cpp");
}

TEST(Log, DefaultFilterIsWarn)
{
    EXPECT_EXIT(
        {
            ::unsetenv("SPDLOG_LEVEL");
            orv::log::init();
            const bool ok = orv::log::target("orv::workspace").level() == spdlog::level::warn;
            std::exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(Log, EnvironmentSetsLevelsPerTarget)
{
    // The entry without a target covers the others: orv::text gets error, while orv::git has its
    // own debug.
    EXPECT_EXIT(
        {
            ::setenv("SPDLOG_LEVEL", "error,orv::git=debug", 1);
            orv::log::init();
            const bool ok = orv::log::target("orv::git").level() == spdlog::level::debug &&
                            orv::log::target("orv::text").level() == spdlog::level::err;
            std::exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}
