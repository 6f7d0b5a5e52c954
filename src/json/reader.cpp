/*
 * Walks a JSON text from front to back with one shared position, m_at, checking the grammar as it
 * goes. Reads such as read_string and read_u64 first pass through at_value, which judges the
 * coming value by its first byte; a scan method then checks the remaining bytes and moves the
 * position past them. Objects and arrays stay open between calls, so the caller drives the loop:
 * begin, then next_key or next_element, then a read or skip of that value, until the loop method
 * returns false. The first fault stays in m_error and makes later reads fail, so failed() after a
 * loop tells a closing bracket from a fault.
 */
#include "json/reader.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "base/strings.h"
#include "base/utf8_text.h"

namespace orv::json {

namespace {

// JSON allows just these four bytes between tokens; std::isspace would also let through vertical
// tab and form feed.
bool is_white_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The first byte settles the kind but proves nothing about the rest: "nope" counts as Null here
// and is refused later by scan_word.
std::optional<Kind> kind_of(char c)
{
    switch (c) {
    case 'n':
        return Kind::Null;
    case 't':
    case 'f':
        return Kind::Boolean;
    case '"':
        return Kind::String;
    case '[':
        return Kind::Array;
    case '{':
        return Kind::Object;
    default:
        if (c == '-' || is_digit(c))
            return Kind::Number;
        return std::nullopt;
    }
}

// The names carry their article so that they fit straight into "expected {}, found {}".
std::string_view kind_name(Kind kind)
{
    switch (kind) {
    case Kind::Null:
        return "null";
    case Kind::Boolean:
        return "a boolean";
    case Kind::Number:
        return "a number";
    case Kind::String:
        return "a string";
    case Kind::Array:
        return "an array";
    case Kind::Object:
        return "an object";
    }
    return "a value";
}

// Expects a code point up to 0x10FFFF that is not a surrogate, which read_escape makes sure of.
// U+20AC takes the three-byte branch and becomes E2 82 AC.
void append_utf8(std::string& out, std::uint32_t code_point)
{
    if (code_point < 0x80) {
        out += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        out += static_cast<char>(0xC0 | (code_point >> 6));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        out += static_cast<char>(0xE0 | (code_point >> 12));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code_point >> 18));
        out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    }
}

bool is_high_surrogate(std::uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }

bool is_low_surrogate(std::uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

void Reader::skip_white_space()
{
    while (m_at < m_text.size() && is_white_space(m_text[m_at]))
        ++m_at;
}

// Leaves m_token alone, so a look ahead does not move the place that token_offset() reports.
std::optional<Kind> Reader::peek()
{
    if (failed())
        return std::nullopt;
    skip_white_space();
    if (m_at >= m_text.size())
        return std::nullopt;
    return kind_of(m_text[m_at]);
}

// Stops at the next value, which must be of the kind wanted; `wanted` names it for the message.
bool Reader::at_value(Kind kind, std::string_view wanted)
{
    if (failed())
        return false;
    skip_white_space();
    // Set before the checks, so it marks where the value begins whether or not the kind fits. The
    // position stays on that first byte for the scan method to take over.
    m_token = m_at;
    if (m_at >= m_text.size()) {
        fail(fmt::format("the text ends where {} should be", wanted), m_at);
        return false;
    }
    const auto found = kind_of(m_text[m_at]);
    if (found == kind)
        return true;
    if (found)
        fail(fmt::format("expected {}, found {}", wanted, kind_name(*found)), m_at);
    else
        fail(fmt::format("expected {}, found a character that begins no JSON value", wanted), m_at);
    return false;
}

bool Reader::read_string(std::string& out)
{
    // scan_string appends, so old content must go first. After a fault the string may hold the
    // part decoded so far.
    out.clear();
    return at_value(Kind::String, "a string") && scan_string(&out);
}

bool Reader::read_u32(std::uint32_t& out)
{
    const auto at = token_offset();
    std::uint64_t value = 0;
    if (!read_u64(value))
        return false;
    // Checked before the cast, which would turn 4294967296 into 0. On failure the caller's
    // variable keeps its value.
    if (value > std::numeric_limits<std::uint32_t>::max()) {
        fail(fmt::format("invalid value: integer `{}`, expected u32", value), at);
        return false;
    }
    out = static_cast<std::uint32_t>(value);
    return true;
}

bool Reader::read_u64(std::uint64_t& out)
{
    if (!at_value(Kind::Number, "an unsigned integer"))
        return false;
    const auto start = m_at;
    bool whole = false;
    if (!scan_number(whole))
        return false;
    const auto literal = m_text.substr(start, m_at - start);
    if (!whole) {
        // Digits can run on without limit, so the message shows at most 24 bytes. A scanned number
        // is pure ASCII, so the cut cannot split a character.
        const auto shown = literal.size() > 24 ? std::string(literal.substr(0, 24)) + "…" : std::string(literal);
        fail(fmt::format("expected an unsigned integer, found {}", shown), start);
        return false;
    }
    std::uint64_t value = 0;
    for (const char digit : literal) {
        const auto d = static_cast<std::uint64_t>(digit - '0');
        // Tests before multiplying, since unsigned overflow would wrap silently. With value
        // 1844674407370955161, a next digit 5 gives a limit of 1844674407370955161 and passes as
        // 2^64-1; a 6 lowers the limit to 1844674407370955160 and is refused.
        if (value > (UINT64_MAX - d) / 10) {
            fail("the number is larger than an unsigned 64-bit integer can hold", start);
            return false;
        }
        value = value * 10 + d;
    }
    out = value;
    return true;
}

bool Reader::read_bool(bool& out)
{
    if (!at_value(Kind::Boolean, "true or false"))
        return false;
    // The first letter picks the word that must follow. The variable is written before that check,
    // so "tru" sets it to true and still returns false.
    out = m_text[m_at] == 't';
    return scan_word(out ? "true" : "false");
}

bool Reader::read_null()
{
    // Any other kind leaves the position before the value, so the caller can go on to read it as
    // something else. A misspelt word such as "nul" does record a fault.
    if (peek() != Kind::Null)
        return false;
    m_token = m_at;
    return scan_word("null");
}

bool Reader::scan_word(std::string_view word)
{
    // Compares just the length of the word. In "nullx" the word passes and the x is caught by the
    // next step, be it next_in or finish.
    if (m_text.substr(m_at, word.size()) != word) {
        fail("unknown word: JSON has only true, false and null", m_at);
        return false;
    }
    m_at += word.size();
    return true;
}

// At a quote: reads past the closing quote, appending the decoded text to `out` when given.
bool Reader::scan_string(std::string* out)
{
    ++m_at;
    auto run = m_at;
    // Plain bytes are copied in whole runs, not one by one. A run ends at a backslash or at the
    // closing quote, neither of which belongs to the text.
    const auto flush = [&] {
        if (out != nullptr)
            out->append(m_text.data() + run, m_at - run);
    };
    while (m_at < m_text.size()) {
        // Unsigned, because with a signed char the bytes from 0x80 up would be negative and fall
        // into the control character test below.
        const auto c = static_cast<unsigned char>(m_text[m_at]);
        if (c == '"') {
            flush();
            ++m_at;
            return true;
        }
        if (c == '\\') {
            flush();
            if (!read_escape(out))
                return false;
            // The escape has appended its own decoded text, so the next run begins after it.
            run = m_at;
        } else if (c < 0x20) {
            fail("a control character must be escaped inside a string", m_at);
            return false;
        } else if (c < 0x80) {
            ++m_at;
        } else {
            const auto decoded = decode_utf8(m_text, m_at);
            if (!decoded.valid) {
                fail("a string holds bytes that are not UTF-8", m_at);
                return false;
            }
            m_at += decoded.length;
        }
    }
    fail("the text ends inside a string", m_at);
    return false;
}

// At a backslash: reads past the escape.
bool Reader::read_escape(std::string* out)
{
    const auto start = m_at;
    ++m_at;
    if (m_at >= m_text.size()) {
        fail("the text ends inside a string", m_at);
        return false;
    }
    const char c = m_text[m_at++];
    char plain = 0;
    switch (c) {
    case '"':
    case '\\':
    case '/':
        plain = c;
        break;
    case 'b':
        plain = '\b';
        break;
    case 'f':
        plain = '\f';
        break;
    case 'n':
        plain = '\n';
        break;
    case 'r':
        plain = '\r';
        break;
    case 't':
        plain = '\t';
        break;
    case 'u': {
        std::uint32_t unit = 0;
        if (!read_hex4(unit))
            return false;
        std::uint32_t code_point = unit;
        if (is_high_surrogate(unit)) {
            std::uint32_t low = 0;
            if (m_text.substr(m_at, 2) != "\\u") {
                fail("a \\u escape holds half of a surrogate pair", start);
                return false;
            }
            m_at += 2;
            if (!read_hex4(low))
                return false;
            if (!is_low_surrogate(low)) {
                fail("a \\u escape holds half of a surrogate pair", start);
                return false;
            }
            code_point = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        } else if (is_low_surrogate(unit)) {
            fail("a \\u escape holds half of a surrogate pair", start);
            return false;
        }
        if (out != nullptr)
            append_utf8(*out, code_point);
        return true;
    }
    default:
        fail("unknown escape in a string", start);
        return false;
    }
    if (out != nullptr)
        *out += plain;
    return true;
}

bool Reader::read_hex4(std::uint32_t& value)
{
    // Callers have just passed the backslash and the u, so two bytes back is where this escape
    // begins. For a bad second half, the fault therefore points at the second escape.
    const auto start = m_at - 2;
    value = 0;
    for (int i = 0; i < 4; ++i, ++m_at) {
        const int digit = m_at < m_text.size() ? hex_digit_value(m_text[m_at]) : -1;
        if (digit < 0) {
            fail("a \\u escape needs four hex digits", start);
            return false;
        }
        value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    return true;
}

// At a minus or a digit: reads past the number; `whole` tells whether it has no sign, fraction
// or exponent.
bool Reader::scan_number(bool& whole)
{
    const auto start = m_at;
    const auto digits = [&] {
        const auto from = m_at;
        while (m_at < m_text.size() && is_digit(m_text[m_at]))
            ++m_at;
        return m_at > from;
    };
    const auto malformed = [&] {
        fail("malformed number", start);
        return false;
    };
    whole = true;
    if (m_text[m_at] == '-') {
        // A sign alone makes the number not whole, so read_u64 refuses even -0, while skip_value
        // accepts it.
        whole = false;
        ++m_at;
    }
    const auto integer = m_at;
    if (!digits())
        return malformed();
    // A lone zero is fine, as in 0 or 0.5; 01 is not. Reading this byte is in range because
    // digits() has found at least one.
    if (m_text[integer] == '0' && m_at - integer > 1) {
        fail("a number must not start with a zero", start);
        return false;
    }
    if (m_at < m_text.size() && m_text[m_at] == '.') {
        whole = false;
        ++m_at;
        if (!digits())
            return malformed();
    }
    if (m_at < m_text.size() && (m_text[m_at] == 'e' || m_text[m_at] == 'E')) {
        whole = false;
        ++m_at;
        if (m_at < m_text.size() && (m_text[m_at] == '+' || m_text[m_at] == '-'))
            ++m_at;
        if (!digits())
            return malformed();
    }
    return true;
}

bool Reader::open()
{
    // Checked before the bracket is consumed: 256 containers may be open at once, and the next one
    // faults at its own bracket. This also bounds the recursion in skip_value.
    if (m_depth >= max_depth) {
        fail(fmt::format("the value nests deeper than {} levels", max_depth), m_at);
        return false;
    }
    ++m_depth;
    ++m_at;
    m_first = true;
    return true;
}

bool Reader::begin_object() { return at_value(Kind::Object, "an object") && open(); }

bool Reader::begin_array() { return at_value(Kind::Array, "an array") && open(); }

// True when another member or element follows (after its comma); false at the closing bracket,
// which it consumes, or on a fault.
bool Reader::next_in(char closing, std::string_view container)
{
    if (failed())
        return false;
    skip_white_space();
    if (m_at >= m_text.size()) {
        fail(fmt::format("the text ends inside {}", container), m_at);
        return false;
    }
    if (m_text[m_at] == closing) {
        // Moving the token to the bracket lets a caller report a missing member at the end of its
        // container.
        m_token = m_at;
        ++m_at;
        --m_depth;
        // The container was a value of the one around it, which has had a member now.
        m_first = false;
        return false;
    }
    // After the comma the next read must find a value or key, so the trailing comma in [1,] faults
    // there, at the bracket. In [,1] no comma is skipped, and the read faults on it.
    if (!m_first) {
        if (m_text[m_at] != ',') {
            fail(fmt::format("expected ',' or '{}' in {}", closing, container), m_at);
            return false;
        }
        ++m_at;
    }
    m_first = false;
    return true;
}

bool Reader::next_key(std::string_view& key)
{
    // The reader keeps a depth but no record of which brackets are open, so the caller must pair
    // next_key with begin_object and next_element with begin_array.
    if (!next_in('}', "an object"))
        return false;
    if (!at_value(Kind::String, "a member name in quotes"))
        return false;
    m_key.clear();
    if (!scan_string(&m_key))
        return false;
    skip_white_space();
    if (m_at >= m_text.size() || m_text[m_at] != ':') {
        fail("expected ':' after a member name", m_at);
        return false;
    }
    ++m_at;
    // The view points into m_key, which the next key overwrites. It holds decoded text, so a name
    // written with escapes still matches its plain spelling.
    key = m_key;
    return true;
}

bool Reader::next_element() { return next_in(']', "an array"); }

bool Reader::skip_value()
{
    const auto kind = peek();
    if (!kind) {
        // No kind means a fault, the end of the text or a stray byte. In each case at_value cannot
        // succeed, and it records the fitting message unless a fault is already there.
        at_value(Kind::Null, "a value");
        return false;
    }
    m_token = m_at;
    bool whole = false;
    std::string_view key;
    switch (*kind) {
    case Kind::Null:
        return scan_word("null");
    case Kind::Boolean:
        return scan_word(m_text[m_at] == 't' ? "true" : "false");
    case Kind::Number:
        return scan_number(whole);
    case Kind::String:
        return scan_string(nullptr);
    case Kind::Array:
        if (!begin_array())
            return false;
        while (next_element())
            if (!skip_value())
                return false;
        // The loop ends both at the closing bracket and on a fault; only failed() tells them
        // apart.
        return !failed();
    case Kind::Object:
        if (!begin_object())
            return false;
        while (next_key(key))
            if (!skip_value())
                return false;
        return !failed();
    }
    return false;
}

bool Reader::finish()
{
    if (failed())
        return false;
    // Reading a value does not look beyond it, so without this call the 2 in "1 2" would go
    // unnoticed.
    skip_white_space();
    if (m_at < m_text.size()) {
        fail("more text follows the value", m_at);
        return false;
    }
    return true;
}

void Reader::fail(std::string message, std::size_t offset)
{
    // Later faults are dropped, so callers up the chain may report their own without hiding the
    // cause. The offset is capped at the end of the text.
    if (!m_error)
        m_error = Fault{std::move(message), std::min(offset, m_text.size())};
}

Position Reader::position(std::size_t offset) const
{
    const auto before = m_text.substr(0, std::min(offset, m_text.size()));
    const auto line_start = before.rfind('\n');
    const auto lines = static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
    const auto column = line_start == std::string_view::npos ? before.size() : before.size() - line_start - 1;
    return {lines + 1, column + 1};
}

Error Reader::error() const
{
    if (!m_error)
        return Error{"no fault was found"};
    const auto where = position(m_error->offset);
    return Error{fmt::format("{} at line {} column {}", m_error->message, where.line, where.column)};
}

}  // namespace orv::json
