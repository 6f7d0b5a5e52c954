#include "workspace/project_search/prefilter.h"

#include <gtest/gtest.h>

#include "regex/regex.h"

namespace orv::workspace::project_search {
namespace {

std::string utf8(char32_t c)
{
    std::string out;
    if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    }
    out += static_cast<char>(0x80 | (c & 0x3F));
    return out;
}

// Ignoring case, the prefilter looks for ASCII letters by their ASCII forms alone, save K and S:
// the regex engine must match no other letter with anything outside ASCII.
TEST(Prefilter, OnlyKAndSHaveCasePartnersOutsideAscii)
{
    std::string everything;
    for (char32_t c = 0x80; c <= 0x10FFFF; ++c)
        if (c < 0xD800 || c > 0xDFFF)
            everything += utf8(c);
    for (char letter = 'a'; letter <= 'z'; ++letter) {
        const auto pattern = regex::Pattern::compile(std::string(1, letter), regex::Case::Insensitive);
        ASSERT_TRUE(pattern);
        regex::Matcher matcher(*pattern);
        matcher.reset(everything);
        std::vector<std::string> partners;
        while (const auto hit = matcher.next())
            partners.push_back(everything.substr(hit->start, hit->end - hit->start));
        const auto expected = letter == 'k'   ? std::vector<std::string>{"\u212A"}
                              : letter == 's' ? std::vector<std::string>{"\u017F"}
                                              : std::vector<std::string>{};
        EXPECT_EQ(partners, expected) << letter;
    }
}

TEST(Prefilter, LooksForTheLongestStretchThatRawBytesMustHold)
{
    const struct {
        std::string_view literal;
        Folding folding;
        std::string_view file;
        bool may_match;
    } cases[] = {
        {"needle", Folding::None, "a needle", true},
        {"needle", Folding::None, "a Needle", false},
        {"needle", Folding::Ascii, "a NEEDLE", true},
        {"needle", Folding::None, "needl", false},
        // The longest stretch without a line feed is enough, wherever the line ends stand.
        {"ab\nlonger", Folding::None, "ab\r\nlonger", true},
        {"ab\nlonger", Folding::None, "ab\r\nshorter", false},
        // Ignoring case, K and S may stand for characters outside ASCII, so they cut the stretch.
        {"kilo", Folding::Ascii, "\u212Ailo", true},
        {"kilo", Folding::Ascii, "kil", false},
    };
    for (const auto& c : cases) {
        const auto filter = Prefilter::make(c.literal, c.folding);
        ASSERT_TRUE(filter) << c.literal;
        EXPECT_EQ(filter->may_match(c.file), c.may_match) << c.literal << " in " << c.file;
    }
    for (const std::string_view none : {"", "\n", "k", "sk", "\u00E9", "\uFFFD"})
        EXPECT_FALSE(Prefilter::make(none, Folding::Ascii)) << none;
}

}  // namespace
}  // namespace orv::workspace::project_search
