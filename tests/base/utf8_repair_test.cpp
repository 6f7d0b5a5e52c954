#include "base/utf8_text.h"

#include <gtest/gtest.h>

namespace orv {
namespace {

TEST(Utf8, ReplacesEachMaximalIllFormedSubpart)
{
    const std::string fffd = "\xEF\xBF\xBD";
    const struct {
        std::string bytes;
        std::string valid;
    } cases[] = {
        {"", ""},
        {"plain ascii text longer than eight", "plain ascii text longer than eight"},
        {"h\xC3\xA9llo \xF0\x9F\x98\x80", "h\xC3\xA9llo \xF0\x9F\x98\x80"},
        {"a\xFF"
         "b",
         "a" + fffd + "b"},
        {"\xE2\x82"
         "A",
         fffd + "A"},                                     // truncated sequence: one replacement
        {"\xC0\xAF", fffd + fffd},                        // overlong lead byte is never valid
        {"\xED\xA0\x80", fffd + fffd + fffd},             // surrogates are refused
        {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // past U+10FFFF
        {"abcdefgh\xE2\x82", "abcdefgh" + fffd},          // cut at the end of the text
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_valid_utf8(c.bytes), c.bytes == c.valid) << c.bytes;
        EXPECT_EQ(to_valid_utf8(c.bytes), c.valid) << c.bytes;
    }
}

}  // namespace
}  // namespace orv
