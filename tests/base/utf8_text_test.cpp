/*
 * Checks the UTF-8 helpers: validation, lossy conversion to U+FFFD, trimming and splitting at
 * Unicode white space, and the test for a single character. Input is mostly written as hex
 * escapes, so that ill-formed sequences reach the functions byte for byte.
 */
#include "base/utf8_text.h"

#include <gtest/gtest.h>

using namespace orv;

TEST(Utf8Text, ValidityRejectsEveryIllFormedSequence)
{
    const struct {
        std::string_view bytes;
        bool valid;
    } cases[] = {
        {"", true},
        {"plain", true},
        {"h\xC3\xA9llo \xE6\x97\xA5 \xF0\x9F\x98\x80", true},
        {"\xC3", false},              // cut short
        {"\x80", false},              // stray continuation byte
        {"\xC0\xAF", false},          // overlong "/"
        {"\xED\xA0\x80", false},      // surrogate
        {"\xF4\x90\x80\x80", false},  // beyond U+10FFFF
        {"\xFF", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
}

TEST(Utf8Text, AnIllFormedByteInALongAsciiRunIsFoundWhereverItIs)
{
    // The bad byte moves through each position of a 200-byte text, so a check that takes ASCII
    // several bytes at a time is tried at every offset within its step. At 199 the bad byte is the
    // last one, with nothing after it.
    for (std::size_t at = 0; at < 200; ++at) {
        for (const std::string_view bad : {"\xff", "\x80", "\xc3"}) {
            const auto text = std::string(at, 'a') + std::string(bad) + std::string(199 - at, 'b');
            EXPECT_FALSE(is_valid_utf8(text)) << at;
            EXPECT_EQ(to_utf8_lossy(text), std::string(at, 'a') + "\uFFFD" + std::string(199 - at, 'b')) << at;
        }
        // The counterpart with a valid two-byte character: leaving the ASCII run must not by
        // itself make the text ill-formed.
        const auto valid = std::string(at, 'a') + "\u00e9" + std::string(199 - at, 'b');
        EXPECT_TRUE(is_valid_utf8(valid)) << at;
    }
}

TEST(Utf8Text, LossyConversionReplacesEachBadByte)
{
    // The literals are split because a hex escape takes in as many hex digits as follow, and b is
    // one. Both bad bytes stand alone here; a cut sequence of several bytes becomes a single
    // U+FFFD, as the table further down shows.
    EXPECT_EQ(to_utf8_lossy("a\xFF"
                            "b\xC3"),
              "a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD");
    EXPECT_EQ(to_utf8_lossy("\xC3\xA9"), "\xC3\xA9");
}

TEST(Utf8Text, TrimsUnicodeWhiteSpaceNotOtherCharacters)
{
    // U+3000 ideographic space and U+00A0 no-break space are white space; U+200B is not.
    EXPECT_EQ(trim_white_space("\xE3\x80\x80 \t gitlab\xC2\xA0\n"), "gitlab");
    EXPECT_EQ(trim_white_space("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");
    EXPECT_EQ(trim_white_space_start("  a b "), "a b ");
    // The trailing character is U+2028, the line separator, which counts as white space. The space
    // between a and b stays.
    EXPECT_EQ(trim_white_space_end("  a b \xE2\x80\xA8"), "  a b");
    EXPECT_EQ(trim_white_space(" \t "), "");
}

TEST(Utf8Text, SplitsAtRunsOfUnicodeWhiteSpace)
{
    using Pieces = std::vector<std::string_view>;
    // A run of white space separates once, so the two spaces leave no empty piece between the
    // names.
    EXPECT_EQ(split_white_space("secondary-k  secondary-t"), (Pieces{"secondary-k", "secondary-t"}));
    EXPECT_EQ(split_white_space("\u3000a\u00a0\tb\n"), (Pieces{"a", "b"}));
    // A byte that is not valid UTF-8 counts as part of a piece and is neither dropped nor
    // replaced.
    EXPECT_EQ(split_white_space("caf\u00e9 \xff"), (Pieces{"caf\u00e9", "\xff"}));
    EXPECT_TRUE(split_white_space(" \u2028 ").empty());
}

TEST(LossyUtf8, InvalidSequencesBecomeReplacementCharacters)
{
    // The number of replacements depends on how far the bytes could have begun a valid character.
    // E2 82 could, so the pair gives one U+FFFD; ED cannot be followed by A0, so ED A0 80 gives
    // three.
    const struct {
        std::string_view bytes;
        std::string_view text;
    } cases[] = {
        {"plain\n", "plain\n"},
        {"\xE2\x82\xAC", "\xE2\x82\xAC"},  // a whole euro sign
        {"a\xFF"
         "b",
         "a\uFFFD"
         "b"},                   // a byte that never starts a sequence
        {"\xE2\x82", "\uFFFD"},  // a cut sequence is one replacement
        {"\xE2\x82x", "\uFFFDx"},
        {"\xF0\x80\x80", "\uFFFD\uFFFD\uFFFD"},  // overlong lead
        {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},  // a surrogate
        {"\xC0\xAF", "\uFFFD\uFFFD"},
        {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},  // the last code point
    };
    for (const auto& c : cases)
        EXPECT_EQ(orv::to_utf8_lossy(c.bytes), c.text);
}

TEST(Trim, UnicodeWhiteSpaceAtBothEnds)
{
    EXPECT_EQ(orv::trim_white_space(" \t\n a b \r\n"), "a b");
    EXPECT_EQ(orv::trim_white_space("\u00A0x\u3000"), "x");
    EXPECT_EQ(orv::trim_white_space("\xC3\xA9"), "\xC3\xA9");
    EXPECT_EQ(orv::trim_white_space(""), "");
}

TEST(Utf8Text, SingleCharacterDetection)
{
    // What counts is one well-formed code point, whatever its length: one byte for a, two for é,
    // four for the emoji.
    EXPECT_TRUE(is_single_character("a"));
    EXPECT_TRUE(is_single_character("\xC3\xA9"));
    EXPECT_TRUE(is_single_character("\xF0\x9F\x98\x80"));
    EXPECT_FALSE(is_single_character(""));
    EXPECT_FALSE(is_single_character("ab"));
    EXPECT_FALSE(is_single_character("e\xCC\x81"));  // a letter and a combining mark: two scalars
    EXPECT_FALSE(is_single_character("\xC3"));       // a lead byte without its continuation
    EXPECT_FALSE(is_single_character("\xC3\x28"));   // a lead byte before an ASCII byte: two
}
