/*
 * Checks character classes and caret motions against tables of expected results. Each motion row
 * holds a text, a starting offset and the offset the motion must return; the loop builds a Buffer
 * from the text and calls the motion through a plain function pointer. Offsets count UTF-8 bytes,
 * not characters. A last test walks one very long line forward and checks each step by going back.
 */
#include "text/movement.h"

#include <gtest/gtest.h>

#include "text/buffer.h"

namespace orv::text::movement {
namespace {

// Classes reach beyond ASCII: a superscript two and a Roman numeral are words, a no-break space is
// whitespace. Punctuation also takes in the bell character, an emoji and a combining accent
// standing alone.
TEST(Movement, CharClasses)
{
    const struct {
        char32_t c;
        CharClass cls;
    } cases[] = {
        {U'a', CharClass::Word},
        {U'Z', CharClass::Word},
        {U'é', CharClass::Word},
        {U'ж', CharClass::Word},
        {U'7', CharClass::Word},
        {U'_', CharClass::Word},
        {U'²', CharClass::Word},
        {U'日', CharClass::Word},
        {U'Ⅻ', CharClass::Word},
        {U'.', CharClass::Punctuation},
        {U'-', CharClass::Punctuation},
        {U'(', CharClass::Punctuation},
        {U'$', CharClass::Punctuation},
        {U'\a', CharClass::Punctuation},
        {U'😀', CharClass::Punctuation},
        {U'\u0301', CharClass::Punctuation},
        {U'\t', CharClass::Whitespace},
        {U' ', CharClass::Whitespace},
        {U'\u00A0', CharClass::Whitespace},
        {U'\u2003', CharClass::Whitespace},
        {U'\u3000', CharClass::Whitespace},
        {U'\r', CharClass::Whitespace},
    };
    for (const auto& c : cases)
        EXPECT_EQ(char_class(c.c), c.cls) << static_cast<std::uint32_t>(c.c);
}

using Motion = std::size_t (*)(const Buffer&, std::size_t);

struct MotionCase {
    std::string_view name;
    Motion motion;
    // Only a view, so a std::string it points into must outlive the table.
    std::string_view text;
    // Counted in bytes, like the result: in "日本語 x" the first word ends at 9, three characters of
    // three bytes each.
    std::size_t from;
    std::size_t to;
};

// These wrappers split the pair from word_range so that each end fits the Motion signature. An
// offset touching the end of a word picks that word, not the blank after it: in "café x" offset 5
// gives 0 and 5.
std::size_t word_start(const Buffer& b, std::size_t at) { return word_range(b, at).first; }
std::size_t word_end(const Buffer& b, std::size_t at) { return word_range(b, at).second; }

TEST(Movement, Motions)
{
    // Two regional indicators of four bytes each form one cluster of eight, so flags_text has
    // boundaries at 1, 9 and 17.
    const std::string flag = "\U0001F1E9\U0001F1EA";
    // Three emoji of four bytes and two joiners of three make 18 bytes, so the cluster in
    // family_text runs from 1 to 19.
    const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
    const std::string flags_text = "x" + flag + flag;
    const std::string family_text = "a" + family + "b";
    // Several motions depend on where they start. Home toggles between indent and line start: in "
    // foo" 6 gives 4, 4 gives 0 and 0 gives 4. Word ends stop on both sides of a line feed: in
    // "foo  \nbar" 3 gives 5, 5 gives 6 and 6 gives 9. next_paragraph from 0 in "a\n\nb\n\nc"
    // passes the empty line at 2 and lands on the one at 5; from 3 it finds no further one and
    // goes to the text end, 7.
    const MotionCase cases[] = {
        {"word at start", word_start, "foo bar", 0, 0},
        {"word at start end", word_end, "foo bar", 0, 3},
        {"word inside", word_end, "foo bar", 2, 3},
        {"word after", word_start, "foo bar", 3, 0},
        {"second word", word_start, "foo bar", 4, 4},
        {"second word end", word_end, "foo bar", 4, 7},
        {"word at text end", word_start, "foo bar", 7, 4},
        {"blank run", word_start, "foo   bar", 4, 3},
        {"blank run end", word_end, "foo   bar", 4, 6},
        {"punctuation run", word_start, "foo.bar", 3, 3},
        {"punctuation run end", word_end, "foo.bar", 3, 4},
        {"two-byte previous", word_start, "café x", 5, 0},
        {"two-byte previous end", word_end, "café x", 5, 5},
        {"empty line", word_end, "a\n\nb", 2, 2},
        {"empty text", word_end, "", 0, 0},
        {"leading blank at 0", word_end, " a", 0, 0},
        {"indent of a later line", word_start, "a\n  b", 2, 2},
        {"indent of a later line end", word_end, "a\n  b", 2, 4},
        {"no crossing a line feed", word_start, "ab\ncd", 3, 3},
        {"ideographs are words", word_end, "日本語 x", 0, 9},
        {"nbsp is a blank", word_end, "a\u00A0b", 0, 1},
        {"next end over blanks", next_word_end, "foo  bar", 0, 3},
        {"next end again", next_word_end, "foo  bar", 3, 8},
        {"next end punct 1", next_word_end, "foo.bar", 0, 3},
        {"next end punct 2", next_word_end, "foo.bar", 3, 4},
        {"next end punct 3", next_word_end, "foo.bar", 4, 7},
        {"next end stops before LF", next_word_end, "foo  \nbar", 3, 5},
        {"next end crosses LF", next_word_end, "foo  \nbar", 5, 6},
        {"next end next line", next_word_end, "foo  \nbar", 6, 9},
        {"next end at text end", next_word_end, "ab", 2, 2},
        {"lone CR is a blank", next_word_end, "a\rb", 1, 3},
        {"previous start to line end", previous_word_start, "foo  \nbar", 6, 5},
        {"previous start over blanks", previous_word_start, "foo  \nbar", 5, 0},
        {"previous start in word", previous_word_start, "foo bar", 6, 4},
        {"previous start at 0", previous_word_start, "foo", 0, 0},
        {"previous start stops at LF", previous_word_start, "ab\n  cd", 5, 3},
        {"left over combining mark", left, "e\u0301x", 3, 0},
        {"right over combining mark", right, "e\u0301x", 0, 3},
        {"right over a flag", right, flags_text, 1, 9},
        {"left over a flag", left, flags_text, 9, 1},
        {"left over the second flag", left, flags_text, 17, 9},
        {"right over ZWJ family", right, family_text, 1, 19},
        {"left over ZWJ family", left, family_text, 19, 1},
        {"right over CJK", right, "日本", 0, 3},
        {"left at line start", left, "ab\ncd", 3, 2},
        {"right at line end", right, "ab\ncd", 2, 3},
        {"left at 0", left, "ab", 0, 0},
        {"right at text end", right, "ab", 2, 2},
        {"right over a lone CR", right, "a\rb", 1, 2},
        {"left after a lone CR", left, "a\rb", 2, 1},
        {"right at the last line end", right, "ab\n", 2, 3},
        {"home to indent", line_beginning, "    foo", 6, 4},
        {"home from indent", line_beginning, "    foo", 4, 0},
        {"home from start", line_beginning, "    foo", 0, 4},
        {"home inside indent", line_beginning, "    foo", 2, 0},
        {"home on empty line", line_beginning, "a\n\nb", 2, 2},
        {"home unindented", line_beginning, "ab\ncd", 4, 3},
        {"home on blanks only", line_beginning, "x\n   ", 2, 5},
        {"home on blanks back", line_beginning, "x\n   ", 5, 2},
        {"end of line", line_end, "ab\ncd\n", 3, 5},
        {"end of last line", line_end, "ab\ncd", 3, 5},
        {"paragraph from a", next_paragraph, "a\n\nb\n\nc", 0, 5},
        {"paragraph from gap", next_paragraph, "a\n\nb\n\nc", 2, 5},
        {"paragraph from b", next_paragraph, "a\n\nb\n\nc", 3, 7},
        {"paragraph none", next_paragraph, "a\n\nb", 0, 4},
        {"paragraph on last line", next_paragraph, "a\nb", 2, 3},
        {"blank line separates nothing", next_paragraph, "a\n  \nb\n\nc", 0, 7},
        {"paragraph to empty last line", next_paragraph, "a\n\nb\n", 0, 5},
        {"back from c", previous_paragraph, "a\n\nb\n\nc", 6, 2},
        {"back from b", previous_paragraph, "a\n\nb\n\nc", 4, 0},
        {"back from gap", previous_paragraph, "a\n\nb\n\nc", 2, 0},
        {"back from first line", previous_paragraph, "a\nb", 1, 0},
    };
    for (const auto& c : cases) {
        const Buffer buffer(c.text);
        EXPECT_EQ(c.motion(buffer, c.from), c.to) << c.name;
    }
}

TEST(Movement, StepsStayWithinLongLines)
{
    // A line far longer than any window: every step lands on the next cluster.
    std::string text;
    // Each round adds two clusters of three bytes, 日 and the accented e, for 18,000 bytes without
    // a line break.
    for (int i = 0; i < 3000; ++i)
        text += "日e\u0301";
    const Buffer buffer(text);
    std::size_t at = 0, steps = 0;
    while (at < text.size()) {
        const std::size_t next = right(buffer, at);
        ASSERT_EQ(left(buffer, next), at);
        at = next;
        ++steps;
    }
    // Two clusters for each of the 3000 rounds. The round trip alone would still pass if both
    // directions jumped over the same boundary; the count would then fall short.
    EXPECT_EQ(steps, 6000u);
}

}  // namespace
}  // namespace orv::text::movement
