// The two questions Newline asks when it indents Zemlang text.
#include <memory>
#include <string_view>

#include <gtest/gtest.h>
#include <tree_sitter/api.h>

#include "highlight_support.h"
#include "syntax/zemlang/indent.h"

// Tests two functions that work from different input. zemlang_block_header sees just one line of
// text and says whether it opens a block, while zemlang_literal_before takes a syntax tree and a
// byte offset and says whether the text just before that offset belongs to a literal. Only the
// second needs the parse helper.
extern "C" const TSLanguage* tree_sitter_zemlang();

namespace {

using orv::syntax::zemlang::zemlang_block_header;
using orv::syntax::zemlang::zemlang_literal_before;

// The tree stays valid after the parser is released on return, because it holds its own references
// to its nodes.
orv::test::TreePtr parse(std::string_view text)
{
    const std::unique_ptr<TSParser, orv::test::ParserDeleter> parser{ts_parser_new()};
    EXPECT_TRUE(ts_parser_set_language(parser.get(), tree_sitter_zemlang()));
    return orv::test::TreePtr{
        ts_parser_parse_string(parser.get(), nullptr, text.data(), static_cast<std::uint32_t>(text.size()))};
}

}  // namespace

TEST(ZemlangIndent, BlockHeaders)
{
    // Words count only as whole words: "x = legend" and "ifx" do not open a block, while
    // "if(ready)" does. A final "end" closes the line even with semicolons after it, as in "def
    // foo; end;". "module" needs a capitalised name, including "É", but "enum" also takes a
    // lower-case one.
    const struct {
        std::string_view line;
        bool opens;
    } cases[] = {
        {"def foo", true},
        {"def foo; end", false},
        {"def foo; end;", false},
        {"def foo;end", false},
        {"def foo end ;;", false},
        {"x = legend", false},
        {"private def run", true},
        {"export def run(x: int) -> int", true},
        {"protected  def run", true},
        {"public def run; end", false},
        {"private attr", false},
        {"private", false},
        {"module foo", false},
        {"module Foo", true},
        {"module Émile", true},
        {"class Foo < Base", true},
        {"class << self", false},
        {"enum Status", true},
        {"enum status", true},
        {"enum 1", false},
        {"enum", false},
        {"if ready", true},
        {"if(ready)", true},
        {"while x < 10", true},
        {"for a in list", true},
        {"begin", true},
        {"elsif other", true},
        {"else", true},
        {"case kind", true},
        {"when 1", true},
        {"rescue Error => e", true},
        {"ensure", true},
        {"end", false},
        {"define x", false},
        {"ifx", false},
        {"", false},
        {"; ;", false},
        {"  ", false},
        {"{ |x|", false},
        {"if ready\u3000", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(zemlang_block_header(c.line), c.opens) << "\"" << c.line << "\"";
}

TEST(ZemlangIndent, LiteralsBeforeAnOffset)
{
    constexpr std::string_view text = "x = \"ab #{y + 1} cd\" + :'q' + /re/ + z\n";
    const auto tree = parse(text);
    ASSERT_TRUE(tree);
    // Gives the offset of the first match plus delta. For example, at("cd\"", 2) is 19, just
    // before the closing quote, and at("cd\"", 3) is 20, just after it, where the answer changes.
    const auto at = [&](std::string_view needle, std::size_t delta = 0) { return text.find(needle) + delta; };
    const struct {
        std::size_t offset;
        bool inside;
    } cases[] = {
        {0, false},
        {at("x", 1), false},
        {at("\"ab", 1), true},  // just after the opening quote
        {at("ab", 1), true},    // inside the plain text
        {at("#{"), true},       // text before the interpolation
        {at("y", 1), false},    // code inside the interpolation
        {at("+ 1", 1), false},
        {at(" cd", 2), true},
        {at("cd\"", 2), true},   // before the closing quote
        {at("cd\"", 3), false},  // just after the closing quote: the string has ended
        {at("'q", 1), true},     // quoted symbol
        {at("/re", 2), true},    // regular expression
        {at("/re/", 4), false},
        {at("z", 1), false},
        {text.size(), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(zemlang_literal_before(tree.get(), c.offset), c.inside) << "offset " << c.offset;
    // Without a tree the answer is false, so a caller may ask before anything has been parsed.
    EXPECT_FALSE(zemlang_literal_before(nullptr, 3));
}
