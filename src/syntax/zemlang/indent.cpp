/*
 * Judges a line by its first and last words to say whether it opens a block, and climbs a syntax
 * tree to say whether an offset lies within a literal. The two public functions share no state:
 * the header test reads text alone through the small helpers, and the literal test reads only the
 * tree.
 */
#include "syntax/zemlang/indent.h"

#include <unicode/uchar.h>

#include "base/utf8_text.h"

namespace orv::syntax::zemlang {

namespace {

std::string_view without_trailing_semicolons(std::string_view text)
{
    while (text.ends_with(';'))
        text.remove_suffix(1);
    return trim_white_space_end(text);
}

// The code point that ends just before `end`.
char32_t code_point_before(std::string_view text, std::size_t end)
{
    // `end` must be above zero, or the subtraction wraps; the caller ensures it by refusing lines
    // of three bytes or fewer.
    std::size_t start = end - 1;
    while (start > 0 && !is_char_boundary(text, start))
        --start;
    return decode_utf8(text, start).code_point;
}

char32_t first_code_point(std::string_view text) { return text.empty() ? 0 : decode_utf8(text, 0).code_point; }

bool is_word_code_point(char32_t c)
{
    const auto code_point = static_cast<UChar32>(c);
    const auto type = u_charType(code_point);
    return c == '_' || u_isUAlphabetic(code_point) || type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER ||
           type == U_OTHER_NUMBER;
}

struct Split {
    std::string_view word;
    std::string_view rest;
};

// The leading word and the text after the character that ended it.
Split split_first_word(std::string_view text)
{
    std::size_t at = 0;
    while (at < text.size()) {
        const auto c = decode_utf8(text, at);
        if (!is_word_code_point(c.code_point))
            break;
        at += c.length;
    }
    Split split{text.substr(0, at), {}};
    // The character that ended the word is dropped, whatever it is: "if(x)" splits into "if" and
    // "x)".
    if (at < text.size())
        split.rest = trim_white_space_start(text.substr(at + decode_utf8(text, at).length));
    return split;
}

bool any_of(std::string_view word, std::initializer_list<std::string_view> words)
{
    for (const auto candidate : words)
        if (word == candidate)
            return true;
    return false;
}

bool closes_on_its_own_line(std::string_view line)
{
    // "if x then y end" counts as closed because a space precedes the "end"; "x = append" does
    // not, as the code point before its last three bytes is "p".
    if (line.size() <= 3 || !line.ends_with("end"))
        return false;
    const auto before = code_point_before(line, line.size() - 3);
    return before == ';' || is_white_space(before);
}

}  // namespace

bool zemlang_block_header(std::string_view line)
{
    line = without_trailing_semicolons(line);
    if (closes_on_its_own_line(line))
        return false;
    const auto [word, rest] = split_first_word(line);
    if (any_of(word, {"if", "def", "for", "while", "begin", "elsif", "case", "else", "when", "rescue", "ensure"}))
        return true;
    if (word == "enum")
        return u_isUAlphabetic(static_cast<UChar32>(first_code_point(rest)));
    // The capital letter tells a definition from other uses: "class Foo" opens a block, while
    // "class << self" does not, because its rest starts with "<".
    if (word == "class" || word == "module")
        return u_isUUppercase(static_cast<UChar32>(first_code_point(rest)));
    if (any_of(word, {"public", "export", "private", "protected"})) {
        const auto words = split_white_space(rest);
        // The recursion goes one level deep at most, since `rest` must itself start with "def".
        return !words.empty() && words.front() == "def" && zemlang_block_header(rest);
    }
    return false;
}

bool zemlang_literal_before(const TSTree* tree, ByteOffset offset)
{
    if (!tree || offset == 0)
        return false;
    const auto end = static_cast<std::uint32_t>(offset);
    // Asks for the node over the byte before the offset, so a position right after a token still
    // finds that token.
    TSNode node = ts_node_descendant_for_byte_range(ts_tree_root_node(tree), end - 1, end);
    for (; !ts_node_is_null(node); node = ts_node_parent(node)) {
        const std::string_view kind = ts_node_type(node);
        const bool before_end = offset < ts_node_end_byte(node);
        if (kind == "regex" || kind == "string" || kind == "quoted_symbol") {
            // At the node's very end the closing delimiter has been passed, so the climb goes on
            // to see whether an outer literal holds the offset.
            if (before_end)
                return true;
        } else if (kind == "interpolation") {
            // Stops before the enclosing string is reached, so code in an interpolation is not
            // taken for literal text.
            if (before_end)
                return false;
        } else if (kind == "string_content" || kind == "escape_sequence") {
            // No end check here: content that stops exactly at the offset still has the closing
            // delimiter ahead of it.
            return true;
        }
    }
    return false;
}

}  // namespace orv::syntax::zemlang
