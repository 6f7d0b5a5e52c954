/*
 * Checks toml_read::parse on texts that nest very deeply. A dotted key of more than 64 parts must
 * give an error with its position, while dots in strings, quoted keys, comments and numbers must
 * not be counted as parts. The two tests hold the limit from both sides: 65 parts are refused in
 * the first, 64 are accepted in the second.
 */
#include "toml_read.h"

#include <gtest/gtest.h>

using namespace orv;

namespace {

// "a.a.a" of `parts` parts, joined by `dot`.
std::string dotted(std::size_t parts, std::string_view part = "a", std::string_view dot = ".")
{
    // At least one part comes back, even for a count of 0.
    std::string key(part);
    for (std::size_t i = 1; i < parts; ++i)
        key.append(dot).append(part);
    return key;
}

std::string repeated(std::string_view piece, std::size_t count)
{
    std::string out;
    for (std::size_t i = 0; i < count; ++i)
        out += piece;
    return out;
}

constexpr std::size_t huge = 100'000;
constexpr std::string_view too_many_parts = "more than 64 parts in a dotted key";

}  // namespace

TEST(TomlRead, KeysOfTooManyPartsAreRefusedBeforeTheParserSeesThem)
{
    // The column is that of the key's first character and counts characters, not bytes: in the
    // case with "üü" the key starts at column 16, where bytes would give 18.
    const struct {
        std::string text;
        std::string_view problem;
        std::string_view where;
    } cases[] = {
        {"[" + dotted(huge) + "]\n", too_many_parts, " at line 1, column 2"},
        {"x = 1\n\n[[" + dotted(huge) + "]]\n", too_many_parts, " at line 3, column 3"},
        {"x = 1\n" + dotted(huge) + " = 1\n", too_many_parts, " at line 2, column 1"},
        {"x = {y = \"üü\", " + dotted(huge) + " = 1}\n", too_many_parts, " at line 1, column 16"},
        {dotted(huge, "\"a\"") + " = 1\n", too_many_parts, " at line 1, column 1"},
        {"  " + dotted(65, "a", " . ") + " = 1\n", too_many_parts, " at line 1, column 3"},
        {"[" + dotted(65, "'a'") + "]\n", too_many_parts, " at line 1, column 2"},
        // Lines inside a multi-line string are counted.
        {"s = \"\"\"\n.\n\"\"\"\n" + dotted(65) + " = 1\n", too_many_parts, " at line 4, column 1"},
        // Nested arrays and inline tables stop at the parser's own depth limit.
        {"a = " + repeated("[", huge) + repeated("]", huge) + "\n", "nested value depth", " at line 1, column "},
        {"a = " + repeated("{b=", huge) + "1" + repeated("}", huge) + "\n", "nested value depth",
         " at line 1, column "},
    };
    for (const auto& c : cases) {
        const auto document = toml_read::parse(c.text);
        // The text can be hundreds of thousands of characters long, so only its start is printed.
        ASSERT_FALSE(document) << c.text.substr(0, 80);
        const auto& message = document.error().message;
        EXPECT_NE(message.find(c.problem), std::string::npos) << message;
        EXPECT_NE(message.find(c.where), std::string::npos) << message;
    }
}

TEST(TomlRead, DotsInStringsQuotedKeysAndCommentsAreNotKeyParts)
{
    const auto many = dotted(200);
    const struct {
        std::string text;
        std::string_view key;  // a key of the root table the document must hold
    } cases[] = {
        {"[" + dotted(64) + "]\nb = 1\n", "a"},
        {dotted(64, "a", " . ") + " = 1\n", "a"},
        {"\"" + many + "\" = 1\n", many},
        {"'" + many + "' = 1\n", many},
        {"site.\"" + many + "\".x = true\n", "site"},
        {"s = \"" + many + "\"\n", "s"},
        {"s = '" + many + "'\n", "s"},
        {"s = \"\\\" " + many + "\"\n", "s"},
        {"s = [\"\\\\\", \"" + many + "\"]\n", "s"},
        {"s = ['C:\\', '" + many + "']\n", "s"},
        {"# " + many + "\nx = 1 # [" + many + "]\n", "x"},
        {"s = \"\"\"\n" + many + "\n[" + many + "]\n\"\" " + many + " \\\n\"\"\"\n", "s"},
        {"s = '''\n[[" + many + "]]\n'' " + many + "\n'''\n", "s"},
        // Up to two quotes before the closing three are the string's.
        {"s = [\"\"\"a\"\"\"\", \"" + many + "\"]\nt = ['''b'''', '" + many + "']\n", "t"},
        {"x = { \"" + many + "\" = 1, y = \"" + many + "\" }\r\n", "x"},
        {"f = [1.5, 2e-3, -0.5]\nd = 1979-05-27 07:32:00.999999-07:00\n", "d"},
    };
    for (const auto& c : cases) {
        const auto document = toml_read::parse(c.text);
        ASSERT_TRUE(document) << c.text << ": " << document.error().message;
        EXPECT_TRUE(document->contains(c.key)) << c.text;
    }
}
