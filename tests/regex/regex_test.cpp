#include "regex/regex.h"

#include <gtest/gtest.h>

#include <random>
#include <span>
#include <string>
#include <vector>

namespace orv::regex {
namespace {

std::vector<Range> rest_of(Matcher& matcher)
{
    std::vector<Range> ranges;
    while (const auto range = matcher.next())
        ranges.push_back(*range);
    return ranges;
}

std::vector<Range> all_matches(std::string_view pattern, std::string_view subject, Case mode = Case::Sensitive)
{
    const auto compiled = Pattern::compile(pattern, mode);
    EXPECT_TRUE(compiled.has_value()) << pattern;
    Matcher matcher(*compiled);
    matcher.reset(subject);
    auto ranges = rest_of(matcher);
    EXPECT_FALSE(matcher.failed());
    return ranges;
}

// Up to `most - 1` letters of the alphabet, at random.
std::string random_text(std::span<const std::string> alphabet, std::size_t most, std::mt19937& random)
{
    std::string text;
    const auto length = random() % most;
    for (std::size_t i = 0; i < length; ++i)
        text += alphabet[random() % alphabet.size()];
    return text;
}

// The text read in pieces of one to five characters, each copied so that none outlives its turn.
auto pieces_of(const std::string& text, std::size_t& at, std::string& piece, std::mt19937& random)
{
    return [&text, &at, &piece, &random]() -> std::optional<std::string_view> {
        if (at == text.size())
            return std::nullopt;
        auto end = at;
        for (auto chars = 1 + random() % 5; chars > 0 && end < text.size(); --chars) {
            ++end;
            while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
                ++end;
        }
        piece = text.substr(at, end - at);
        at = end;
        return piece;
    };
}

TEST(Regex, WalksNonOverlappingMatchesIncludingEmptyOnes)
{
    const struct {
        std::string pattern;
        std::string subject;
        std::vector<Range> ranges;
    } cases[] = {
        {"a", "banana", {{1, 2}, {3, 4}, {5, 6}}},
        {"aa", "aaaaa", {{0, 2}, {2, 4}}},
        {"x*", "axxb", {{0, 0}, {1, 3}, {3, 3}, {4, 4}}},
        {"", "é", {{0, 0}, {2, 2}}},           // an empty match never splits a character
        {"^fn", "fn a\nfn b", {{0, 2}}},       // the caret anchors at the subject's start only
        {"b$", "ab\n", {}},                    // the dollar anchors at the very end only
        {"a.b", "a\nb", {}},                   // the dot stops at a line feed
        {"\\w+", "été 12", {{0, 5}, {6, 8}}},  // word characters are Unicode
    };
    for (const auto& c : cases)
        EXPECT_EQ(all_matches(c.pattern, c.subject), c.ranges) << c.pattern << " in " << c.subject;
}

// Read piece by piece through a small window, a text gives the matches it gives whole: partial
// matches, lookbehinds and anchors across every joint.
TEST(Regex, PiecesMatchLikeTheWholeText)
{
    const char* const patterns[] = {
        "a",     "ab", "a*",    "",       "\\bab\\b", "\\Bb",     "(?<=a)b", "(?<!b)a+", "(?<=é)\\w", "(?<=ab\\n)a",
        "a$",    "^a", "\\z",   "(?=b)",  "[^\\n]*",  "a.*b",     "\\w+",    "\\Ga",     "a|\\Gb",    "(a|ab)(c|bcd)",
        "\\s+$", "é+", "a\\Kb", "b(?!a)", "ß",        "(?:ab)+c",
    };
    const std::string alphabet[] = {"a", "b", "c", "d", " ", "\n", "é", "ß", "SS"};
    std::mt19937 random(7);
    for (int round = 0; round < 200; ++round) {
        const auto text = random_text(alphabet, 40, random);
        const std::size_t window = 1 + random() % 6;
        for (const auto mode : {Case::Sensitive, Case::Insensitive}) {
            for (const char* source : patterns) {
                const auto pattern = Pattern::compile(source, mode);
                ASSERT_TRUE(pattern.has_value()) << source;
                Matcher matcher(*pattern);
                matcher.reset(text);
                const auto whole = rest_of(matcher);

                std::size_t at = 0;
                std::string piece;
                matcher.reset(pieces_of(text, at, piece, random), window);
                const auto read = rest_of(matcher);
                EXPECT_FALSE(matcher.failed());
                EXPECT_EQ(read, whole) << source << " in \"" << text << "\", window " << window;
            }
        }
    }
}

// A literal read in pieces with its reach known is matched without partial matching; what it
// gives must not differ, with joints inside matches, characters whose case partner has another
// UTF-8 length (K and the Kelvin sign, s and the long s), whole-word bounds and a walk started
// past the text's first bytes.
TEST(Regex, LiteralWithItsReachMatchesLikeTheWholeText)
{
    const std::string literals[] = {"k", "kk", "sk", "s k", "a\n", "\u212a", "éa", "aéa"};
    const std::string alphabet[] = {"a", "k", "K", "\u212a", "s", "S", "\u017f", "é", "É", " ", "\n", "-"};
    std::mt19937 random(11);
    for (int round = 0; round < 150; ++round) {
        const auto text = random_text(alphabet, 60, random);
        const std::size_t window = 1 + random() % 8;
        // A character boundary to start the walk at.
        std::size_t start = text.empty() ? 0 : random() % text.size();
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
            --start;
        for (const auto mode : {Case::Sensitive, Case::Insensitive}) {
            for (const auto& literal : literals) {
                for (const bool whole_word : {false, true}) {
                    const auto escaped = escape(literal);
                    const auto pattern = Pattern::compile(whole_word ? "\\b(?:" + escaped + ")\\b" : escaped, mode);
                    ASSERT_TRUE(pattern.has_value()) << literal;
                    Matcher matcher(*pattern);
                    matcher.reset(text);
                    matcher.start_at(start);
                    const auto whole = rest_of(matcher);

                    std::size_t at = 0;
                    std::string piece;
                    matcher.reset(pieces_of(text, at, piece, random), window, literal_reach(literal));
                    matcher.start_at(start);
                    const auto read = rest_of(matcher);
                    EXPECT_FALSE(matcher.failed());
                    EXPECT_EQ(read, whole) << literal << (whole_word ? " as a word" : "") << " in \"" << text
                                           << "\" from " << start << ", window " << window;
                }
            }
        }
    }
}

TEST(Regex, CaseFoldingIsUnicodeAware)
{
    EXPECT_EQ(all_matches("straße", "STRASSE Straße", Case::Insensitive).size(), 1u);
    EXPECT_EQ(all_matches("élan", "ÉLAN", Case::Insensitive).size(), 1u);
    EXPECT_TRUE(all_matches("élan", "ÉLAN", Case::Sensitive).empty());
}

TEST(Regex, EscapeMakesEveryCharacterLiteral)
{
    const std::string tricky = "a.c(*)+?[]{}|^$\\E\\Q#- é";
    EXPECT_EQ(all_matches(escape(tricky), "xx" + tricky), (std::vector<Range>{{2, 2 + tricky.size()}}));
    EXPECT_TRUE(all_matches(escape("a.c"), "abc").empty());
    const std::string with_nul("a\0b", 3);
    EXPECT_EQ(all_matches(escape(with_nul), with_nul).size(), 1u);
}

TEST(Regex, NamedGroupsAndCompileErrors)
{
    const auto pattern = Pattern::compile("(?P<word>[a-z]+)(?::(?P<num>\\d+))?", Case::Sensitive);
    ASSERT_TRUE(pattern.has_value());
    const auto word = pattern->group("word");
    const auto num = pattern->group("num");
    ASSERT_TRUE(word && num);
    EXPECT_FALSE(pattern->group("other").has_value());
    Matcher matcher(*pattern);
    matcher.reset("ab:12 cd");
    ASSERT_TRUE(matcher.next());
    EXPECT_EQ(matcher.group(*num), (Range{3, 5}));
    ASSERT_TRUE(matcher.next());
    EXPECT_EQ(matcher.group(*word), (Range{6, 8}));
    EXPECT_FALSE(matcher.group(*num).has_value());

    const auto broken = Pattern::compile("(", Case::Sensitive);
    ASSERT_FALSE(broken.has_value());
    EXPECT_NE(broken.error().message.find("missing closing parenthesis"), std::string::npos) << broken.error().message;
}

TEST(Regex, CatastrophicPatternGivesUpInsteadOfStalling)
{
    const auto pattern = Pattern::compile("(a+)+$", Case::Sensitive);
    ASSERT_TRUE(pattern.has_value());
    Matcher matcher(*pattern);
    const std::string subject = std::string(64, 'a') + "b";
    matcher.reset(subject);
    EXPECT_FALSE(matcher.next().has_value());
    EXPECT_TRUE(matcher.failed());
}

}  // namespace
}  // namespace orv::regex
