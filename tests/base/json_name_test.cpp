/*
 * Checks the mapping between arbitrary byte strings and the valid UTF-8 text stored for them in
 * JSON. A table fixes the stored form and reads it back, seeded random names make the same round
 * trip, and malformed escapes have to be refused.
 */
#include "base/json_name.h"

#include <random>

#include <gtest/gtest.h>

#include "base/utf8_text.h"

using namespace orv;

TEST(JsonName, Utf8NamesStayAsTheyAreAndOthersAreEscaped)
{
    using namespace std::string_literals;
    // A leading NUL marks an escaped name, in which ill-formed bytes and percent signs become %
    // and two hex digits. A name that itself starts with NUL needs the mark too, or it would be
    // read back as an escaped one.
    const struct {
        std::string name;
        std::string stored;
    } cases[] = {
        {"", ""},
        {"src/a.txt", "src/a.txt"},
        {"50% caf\xC3\xA9 \"q\"\t.txt", "50% caf\xC3\xA9 \"q\"\t.txt"},
        {"caf\xE9.txt", "\0caf%E9.txt"s},
        {"\xFF", "\0%FF"s},
        {"100%\xC3\xA9\xC3", "\0"s + "100%25\xC3\xA9%C3"},
        {"\xED\xA0\x80", "\0%ED%A0%80"s},
        {"\0lead"s, "\0\0lead"s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.name));
        const auto stored = json_name(c.name);
        EXPECT_EQ(stored, c.stored);
        EXPECT_TRUE(is_valid_utf8(stored));
        EXPECT_EQ(name_from_json(stored), c.name);
    }
}

TEST(JsonName, EveryByteStringReadsBackAsItself)
{
    std::mt19937 random(12);
    for (int i = 0; i < 2000; ++i) {
        std::string name(random() % 12, '\0');
        // The many percent signs produce names that already look like escapes.
        for (auto& byte : name)
            byte = static_cast<char>(random() % 4 == 0 ? '%' : random() % 256);
        const auto stored = json_name(name);
        ASSERT_TRUE(is_valid_utf8(stored)) << testing::PrintToString(name);
        ASSERT_EQ(name_from_json(stored), name) << testing::PrintToString(name);
    }
}

TEST(JsonName, ABrokenEscapeIsAnError)
{
    using namespace std::string_literals;
    for (const auto& stored : {"\0%"s, "\0%F"s, "\0%GG"s, "\0a%4"s})
        EXPECT_FALSE(name_from_json(stored)) << testing::PrintToString(stored);
}
