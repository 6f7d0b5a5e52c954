/*
 * Feeds JSON text to a pull reader and compares the full error message, line and column included,
 * or the values read. The syntax, position and nesting tables go through one helper that skips a
 * whole value and then asks for the end of the text. The other tests call the typed reads
 * themselves, in the order a record parser would: open an object or array, step to a key or
 * element, read its value, and finish. A reader carries its state from call to call and keeps its
 * first failure, so the tables build a fresh one for each case.
 */
#include "json/reader.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace orv::json {
namespace {

// The error of reading the text as one value of any kind, or "" when it reads.
std::string skipped(std::string_view text)
{
    Reader in(text);
    // Both calls are needed: for "[] x" the value itself skips without fault, and it is finish()
    // that finds the text after it. When skip_value() fails, finish() is not called and the
    // message is that of the value.
    if (in.skip_value() && in.finish())
        return "";
    return in.error().message;
}

// Wraps a 0 in the given number of levels: depth 2 with "[" and "]" gives "[[0]]". The 0 matters
// for objects, where the innermost opening {"a": still needs a value to be valid JSON.
std::string nested(std::size_t depth, std::string_view open, std::string_view close)
{
    std::string text;
    for (std::size_t i = 0; i < depth; ++i)
        text += open;
    text += "0";
    for (std::size_t i = 0; i < depth; ++i)
        text += close;
    return text;
}

TEST(JsonReader, StrictSyntax)
{
    const struct {
        // A view built from a plain literal stops at the first zero byte, so the case that holds
        // one passes its length of 3; without it the reader would see just "[".
        std::string_view text;
        std::string_view error;
    } cases[] = {
        {"  [ ]\n", ""},
        {R"({"a":[1,-2.5e+3,0.5E-1,true,false,null,"x"],"a":{},"":[[]]})", ""},
        {"0", ""},
        {"-0", ""},
        // Past the range of a double, but JSON all the same; no record reads such a number.
        {"3e461", ""},
        {"\"\"", ""},
        {"", "the text ends where a value should be at line 1 column 1"},
        {"  \n ", "the text ends where a value should be at line 2 column 2"},
        {"[] x", "more text follows the value at line 1 column 4"},
        {"{} {}", "more text follows the value at line 1 column 4"},
        {"[1, 2", "the text ends inside an array at line 1 column 6"},
        {R"({"a": )", "the text ends where a value should be at line 1 column 7"},
        {R"({"a)", "the text ends inside a string at line 1 column 4"},
        {R"("abc)", "the text ends inside a string at line 1 column 5"},
        {"[1,]", "expected a value, found a character that begins no JSON value at line 1 column 4"},
        {"[,1]", "expected a value, found a character that begins no JSON value at line 1 column 2"},
        {"[1 2]", "expected ',' or ']' in an array at line 1 column 4"},
        {"[1}", "expected ',' or ']' in an array at line 1 column 3"},
        {R"({"a" 1})", "expected ':' after a member name at line 1 column 6"},
        {R"({"a":1 "b":2})", "expected ',' or '}' in an object at line 1 column 8"},
        {R"({"a":1,})",
         "expected a member name in quotes, found a character that begins no JSON value at line 1 column 8"},
        {"{1:2}", "expected a member name in quotes, found a number at line 1 column 2"},
        {"01", "a number must not start with a zero at line 1 column 1"},
        {"-01", "a number must not start with a zero at line 1 column 1"},
        {"-", "malformed number at line 1 column 1"},
        {"[1.]", "malformed number at line 1 column 2"},
        {"1e+", "malformed number at line 1 column 1"},
        {".5", "expected a value, found a character that begins no JSON value at line 1 column 1"},
        {"+1", "expected a value, found a character that begins no JSON value at line 1 column 1"},
        {"nul", "unknown word: JSON has only true, false and null at line 1 column 1"},
        {"[truth]", "unknown word: JSON has only true, false and null at line 1 column 2"},
        {"True", "expected a value, found a character that begins no JSON value at line 1 column 1"},
        {"'a'", "expected a value, found a character that begins no JSON value at line 1 column 1"},
        {"\xEF\xBB\xBF[]", "expected a value, found a character that begins no JSON value at line 1 column 1"},
        {R"("\x")", "unknown escape in a string at line 1 column 2"},
        {R"("\u12")", "a \\u escape needs four hex digits at line 1 column 2"},
        {R"("ab\ud800")", "a \\u escape holds half of a surrogate pair at line 1 column 4"},
        {R"("\udc00")", "a \\u escape holds half of a surrogate pair at line 1 column 2"},
        {R"("\ud800\u0041")", "a \\u escape holds half of a surrogate pair at line 1 column 2"},
        {"\"a\tb\"", "a control character must be escaped inside a string at line 1 column 3"},
        {"\"a\nb\"", "a control character must be escaped inside a string at line 1 column 3"},
        {"\"\xFF\"", "a string holds bytes that are not UTF-8 at line 1 column 2"},
        {"\"\xC3\"", "a string holds bytes that are not UTF-8 at line 1 column 2"},
        {"\"\xED\xA0\x80\"", "a string holds bytes that are not UTF-8 at line 1 column 2"},
        {std::string_view("[\0]", 3),
         "expected a value, found a character that begins no JSON value at line 1 column 2"},
    };
    // EXPECT lets the loop go on after a mismatch, and the text streamed after it tells which case
    // failed.
    for (const auto& c : cases)
        EXPECT_EQ(skipped(c.text), c.error) << c.text;
}

// A line starts after "\n", so the "\r" of a Windows line end counts as a byte of the line it
// closes and shifts nothing on the next. Columns count bytes from 1: in ["é", x] the é fills
// columns 3 and 4, which puts x at 8, not 7. Text that ends in a newline ends at column 1 of the
// line after it.
TEST(JsonReader, PositionsCountLinesAndBytes)
{
    const struct {
        std::string_view text;
        std::string_view error;
    } cases[] = {
        {"[\n  1,\n  x\n]", "expected a value, found a character that begins no JSON value at line 3 column 3"},
        {"[\r\n  1,\r\n  x\r\n]", "expected a value, found a character that begins no JSON value at line 3 column 3"},
        {"[\"é\", x]", "expected a value, found a character that begins no JSON value at line 1 column 8"},
        {"{\n\"a\":\n\n  [1,\n   2\n", "the text ends inside an array at line 6 column 1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(skipped(c.text), c.error) << c.text;
}

TEST(JsonReader, StringsDecodeEscapes)
{
    const struct {
        std::string_view text;
        std::string_view decoded;
    } cases[] = {
        {R"("")", ""},
        {R"("plain text")", "plain text"},
        {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
        {R"("a\u0000b")", std::string_view("a\0b", 3)},
        {R"("\u00e9\u00E9")", "éé"},
        {R"("\u20ac")", "€"},
        {R"("\ud83d\ude00")", "😀"},
        {"\"é日本😀\"", "é日本😀"},
    };
    for (const auto& c : cases) {
        Reader in(c.text);
        // Starts with text in it so that the empty string case proves something: a reader that
        // appended, or left the string alone when there was nothing to decode, would leave these
        // words behind.
        std::string out = "left over";
        // ASSERT leaves the test at the first text that does not read, since comparing its output
        // would mean nothing.
        ASSERT_TRUE(in.read_string(out) && in.finish()) << c.text << ": " << in.error().message;
        EXPECT_EQ(out, c.decoded) << c.text;
    }
}

// The spelling decides, not the value: 1.0, 1e3 and -0 are whole numbers and are still refused.
// 18446744073709551615 is the largest that fits, and one more must be an error rather than wrap to
// 0. A long number is cut in the message: of the last case 24 characters are quoted, then an
// ellipsis.
TEST(JsonReader, UnsignedIntegers)
{
    const struct {
        std::string_view text;
        // Compared only when the read succeeds; in the rows that expect an error the 0 is a
        // filler.
        std::uint64_t value;
        std::string_view error;
    } cases[] = {
        {"0", 0, ""},
        {" 42 ", 42, ""},
        {"18446744073709551615", UINT64_MAX, ""},
        {"18446744073709551616", 0, "the number is larger than an unsigned 64-bit integer can hold at line 1 column 1"},
        {"99999999999999999999999", 0,
         "the number is larger than an unsigned 64-bit integer can hold at line 1 column 1"},
        {"-1", 0, "expected an unsigned integer, found -1 at line 1 column 1"},
        {"-0", 0, "expected an unsigned integer, found -0 at line 1 column 1"},
        {"1.5", 0, "expected an unsigned integer, found 1.5 at line 1 column 1"},
        {"1.0", 0, "expected an unsigned integer, found 1.0 at line 1 column 1"},
        {"1e3", 0, "expected an unsigned integer, found 1e3 at line 1 column 1"},
        {"\"3\"", 0, "expected an unsigned integer, found a string at line 1 column 1"},
        {"null", 0, "expected an unsigned integer, found null at line 1 column 1"},
        {"1234567890.1234567890123456789", 0,
         "expected an unsigned integer, found 1234567890.1234567890123… at line 1 column 1"},
    };
    for (const auto& c : cases) {
        Reader in(c.text);
        std::uint64_t value = 0;
        const bool read = in.read_u64(value) && in.finish();
        // On success an empty string stands in for the message, so a case that should fail but
        // reads shows up as a mismatch here.
        EXPECT_EQ(read ? "" : in.error().message, c.error) << c.text;
        if (read) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}

// The message pairs what the caller asked for with what the text holds, at the start of the value:
// "  null" is reported at column 3, past the blanks. Empty text has no kind to name and gets the
// wording for an early end instead.
TEST(JsonReader, AValueOfAnotherKindNamesBoth)
{
    const struct {
        std::string_view text;
        // A plain function pointer is enough because the lambdas capture nothing. Their local
        // results are dropped; the test looks at the returned bool and the error.
        bool (*read)(Reader&);
        std::string_view error;
    } cases[] = {
        {"5",
         [](Reader& in) {
             std::string s;
             return in.read_string(s);
         },
         "expected a string, found a number at line 1 column 1"},
        {"  null",
         [](Reader& in) {
             bool b = false;
             return in.read_bool(b);
         },
         "expected true or false, found null at line 1 column 3"},
        {"\"true\"",
         [](Reader& in) {
             bool b = false;
             return in.read_bool(b);
         },
         "expected true or false, found a string at line 1 column 1"},
        {"[]", [](Reader& in) { return in.begin_object(); }, "expected an object, found an array at line 1 column 1"},
        {"{}", [](Reader& in) { return in.begin_array(); }, "expected an array, found an object at line 1 column 1"},
        {"", [](Reader& in) { return in.begin_array(); }, "the text ends where an array should be at line 1 column 1"},
    };
    for (const auto& c : cases) {
        Reader in(c.text);
        EXPECT_FALSE(c.read(in)) << c.text;
        EXPECT_EQ(in.error().message, c.error) << c.text;
    }
}

// The limit itself reads and one level more does not. The fault lies at the opening bracket that
// goes too deep: column 257 for "[", and 256 * 5 + 1 = 1281 for {"a":, which takes five bytes a
// level. The last text never closes a bracket, yet the depth is reported, not the early end. The
// messages spell out 256, so a change of max_depth must change them too.
TEST(JsonReader, NestingIsBounded)
{
    const struct {
        // Owns its text, unlike the tables above: nested() returns a temporary, and a view of it
        // would dangle once the table is built.
        std::string text;
        std::string_view error;
    } cases[] = {
        {nested(max_depth, "[", "]"), ""},
        {nested(max_depth, R"({"a":)", "}"), ""},
        {nested(max_depth + 1, "[", "]"), "the value nests deeper than 256 levels at line 1 column 257"},
        {nested(100'000, "[", "]"), "the value nests deeper than 256 levels at line 1 column 257"},
        {nested(100'000, R"({"a":)", "}"), "the value nests deeper than 256 levels at line 1 column 1281"},
        {std::string(100'000, '['), "the value nests deeper than 256 levels at line 1 column 257"},
    };
    // The longest text here is 600,001 bytes, so a failure prints just its first 20.
    for (const auto& c : cases)
        EXPECT_EQ(skipped(c.text), c.error) << c.text.substr(0, 20);
}

TEST(JsonReader, PullsMembersInOrder)
{
    const std::string_view text =
        "{\n  \"na\\u006De\": \"x\",\n  \"list\": [1, null],\n  \"skip\": {\"deep\": [{}]}\n}";
    Reader in(text);
    // Peeking consumes nothing: begin_object() on the next line still finds the brace.
    ASSERT_EQ(in.peek(), Kind::Object);
    ASSERT_TRUE(in.begin_object());
    std::string_view key;
    ASSERT_TRUE(in.next_key(key));
    EXPECT_EQ(key, "name");
    EXPECT_EQ(in.position(in.token_offset()), (Position{2, 3}));
    std::string value;
    ASSERT_TRUE(in.read_string(value));
    EXPECT_EQ(value, "x");

    ASSERT_TRUE(in.next_key(key));
    EXPECT_EQ(key, "list");
    ASSERT_TRUE(in.begin_array());
    ASSERT_TRUE(in.next_element());
    // Asking for null where there is none is a question, not a fault: it returns false, records no
    // error and leaves the 1 for read_u64() below.
    EXPECT_FALSE(in.read_null());
    std::uint64_t number = 0;
    ASSERT_TRUE(in.read_u64(number));
    EXPECT_EQ(number, 1u);
    ASSERT_TRUE(in.next_element());
    EXPECT_EQ(in.peek(), Kind::Null);
    EXPECT_TRUE(in.read_null());
    EXPECT_FALSE(in.next_element());
    EXPECT_EQ(in.position(in.token_offset()), (Position{3, 19}));

    ASSERT_TRUE(in.next_key(key));
    EXPECT_EQ(key, "skip");
    // Skips the nested object whole, its inner levels included, so the next_key() that follows
    // meets the outer closing brace.
    ASSERT_TRUE(in.skip_value());
    EXPECT_FALSE(in.next_key(key));
    EXPECT_EQ(in.position(in.token_offset()), (Position{5, 1}));
    EXPECT_TRUE(in.finish());
    // next_key() returns false both at the end of an object and after a fault, so this is what
    // tells a complete read from a broken one.
    EXPECT_FALSE(in.failed());
}

// A caller can record a fault of its own, after which the reader refuses all the calls tried here.
// The stray x later in the text would be a second fault, and it must not replace the first
// message.
TEST(JsonReader, TheFirstFaultIsKept)
{
    Reader in(R"({"a": 1, "b": x})");
    ASSERT_TRUE(in.begin_object());
    std::string_view key;
    ASSERT_TRUE(in.next_key(key));
    // No value has been read since next_key(), so the token is still the key "a" and the fault
    // lands on column 2.
    in.fail("the caller's own fault", in.token_offset());
    std::uint64_t number = 0;
    // The next value is a 1 that would read well; it is the recorded fault that makes this false.
    EXPECT_FALSE(in.read_u64(number));
    EXPECT_FALSE(in.skip_value());
    EXPECT_FALSE(in.next_key(key));
    EXPECT_FALSE(in.finish());
    EXPECT_EQ(in.peek(), std::nullopt);
    EXPECT_EQ(in.error().message, "the caller's own fault at line 1 column 2");
}

}  // namespace
}  // namespace orv::json
