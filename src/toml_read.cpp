#include "toml_read.h"

#include <array>
#include <charconv>

#include "base/utf8_text.h"

namespace orv::toml_read {

namespace {

// toml++ follows a dotted key or table header part by part recursively: tens of thousands of parts
// overflow the stack. Real files use a handful.
constexpr std::size_t max_key_parts = 64;

struct Cursor {
    std::string_view text;
    std::size_t at = 0;
    std::size_t line = 1;
    std::size_t line_start = 0;

    bool done() const { return at >= text.size(); }
    char peek(std::size_t ahead = 0) const { return at + ahead < text.size() ? text[at + ahead] : '\0'; }
    void advance()
    {
        if (text[at] == '\n') {
            ++line;
            line_start = at + 1;
        }
        ++at;
    }
};

// Moves past the string that opens at the cursor. A single-line string left open stops at the end
// of its line, so the parser reports it.
void skip_string(Cursor& cursor)
{
    const char quote = cursor.peek();
    const bool basic = quote == '"';
    const bool multi_line = cursor.peek(1) == quote && cursor.peek(2) == quote;
    cursor.at += multi_line ? 3 : 1;
    while (!cursor.done()) {
        const char c = cursor.peek();
        if (c == '\n' && !multi_line)
            return;
        if (c == '\\' && basic) {
            cursor.advance();
            if (!cursor.done() && (multi_line || cursor.peek() != '\n'))
                cursor.advance();
        } else if (c == quote) {
            // Up to two quotes before the closing three belong to the string.
            std::size_t quotes = 1;
            while (multi_line && cursor.peek(quotes) == quote)
                ++quotes;
            cursor.at += quotes;
            if (!multi_line || quotes >= 3)
                return;
        } else {
            cursor.advance();
        }
    }
}

// A run is what lies between TOML's structural characters outside strings and comments: a key, a
// header's name or a value. A value holds at most one dot outside its strings, so counting the dots
// of runs needs no grammar.
Result<void> check_key_parts(std::string_view text)
{
    Cursor cursor{text};
    std::size_t parts = 0;  // of the run under the cursor; 0 between runs
    Cursor start;
    while (!cursor.done()) {
        const char c = cursor.peek();
        switch (c) {
        case ' ':
        case '\t':
        case '\r':
            cursor.advance();
            continue;
        case '\n':
        case '=':
        case ',':
        case '[':
        case ']':
        case '{':
        case '}':
            parts = 0;
            cursor.advance();
            continue;
        case '#':
            parts = 0;
            while (!cursor.done() && cursor.peek() != '\n')
                cursor.advance();
            continue;
        default:
            break;
        }
        if (parts == 0) {
            parts = 1;
            start = cursor;
        }
        if (c == '.' && ++parts > max_key_parts) {
            // Columns count characters, as the parser's do.
            std::size_t column = 1;
            for (auto at = start.line_start; at < start.at; ++at)
                column += is_char_boundary(text, at) ? 1 : 0;
            const toml::source_position where{static_cast<toml::source_index>(start.line),
                                              static_cast<toml::source_index>(column)};
            return fail("Error while parsing key: more than " + std::to_string(max_key_parts) +
                        " parts in a dotted key" + position(toml::source_region{where, where, {}}));
        }
        if (c == '"' || c == '\'')
            skip_string(cursor);
        else
            cursor.advance();
    }
    return {};
}

}  // namespace

Result<toml::table> parse(std::string_view text)
{
    if (auto checked = check_key_parts(text); !checked)
        return fail(checked.error().message);
    try {
        return toml::parse(text);
    } catch (const toml::parse_error& error) {
        return fail(std::string(error.description()) + position(error.source()));
    }
}

std::string_view type_name(const toml::node& node)
{
    switch (node.type()) {
    case toml::node_type::table:
        return "a table";
    case toml::node_type::array:
        return "an array";
    case toml::node_type::string:
        return "a string";
    case toml::node_type::integer:
        return "an integer";
    case toml::node_type::floating_point:
        return "a float";
    case toml::node_type::boolean:
        return "a boolean";
    case toml::node_type::date:
        return "a date";
    case toml::node_type::time:
        return "a time";
    case toml::node_type::date_time:
        return "a date-time";
    case toml::node_type::none:
        break;
    }
    return "nothing";
}

std::string position(const toml::source_region& source)
{
    if (source.begin.line == 0)
        return {};
    return " at line " + std::to_string(source.begin.line) + ", column " + std::to_string(source.begin.column);
}

std::string wrong_type(std::string_view key, std::string_view expected, const toml::node& found)
{
    return "invalid type for `" + std::string(key) + "`: expected " + std::string(expected) + ", found " +
           std::string(type_name(found)) + position(found.source());
}

std::string out_of_range(std::string_view key, std::string_view expected, const toml::node& found)
{
    std::string value;
    if (const auto* integer = found.as_integer()) {
        value = std::to_string(integer->get());
    } else if (const auto* real = found.as_floating_point()) {
        // The shortest text that reads back as the value: "0.1", not "0.10000000000000001".
        std::array<char, 32> digits{};
        const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), real->get()).ptr;
        value.assign(digits.data(), end);
    } else {
        value = type_name(found);
    }
    return "invalid value for `" + std::string(key) + "`: expected " + std::string(expected) + ", found " + value +
           position(found.source());
}

}  // namespace orv::toml_read
