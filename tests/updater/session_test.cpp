/*
 * Covers how the restore option is read from an argument list: the value after its first
 * occurrence wins, even when that value looks like an option itself, and an option with nothing
 * after it is an error.
 */
#include "updater/session.h"

#include <gtest/gtest.h>

namespace orv::updater::session {
namespace {

TEST(RequestedPath, TakesTheValueOfTheFirstOption)
{
    struct Case {
        std::vector<std::string> arguments;
        std::optional<std::filesystem::path> path;
    };
    const Case cases[] = {
        {{}, std::nullopt},
        {{"a", "b"}, std::nullopt},
        {{"--restore-update-session", "/s.json", "--restore-update-session", "/t.json"}, "/s.json"},
        {{"a", "--restore-update-session", "--foreground"}, "--foreground"},
    };
    for (const auto& c : cases) {
        const auto path = requested_path(c.arguments);
        // Success is separate from presence: without the option the call still succeeds and holds
        // an empty optional.
        ASSERT_TRUE(path.has_value());
        EXPECT_EQ(*path, c.path);
    }
}

TEST(RequestedPath, AFinalOptionLacksItsPath)
{
    const auto path = requested_path({"a", "--restore-update-session"});
    ASSERT_FALSE(path.has_value());
    EXPECT_EQ(path.error().message, "Missing update session path");
}

}  // namespace
}  // namespace orv::updater::session
