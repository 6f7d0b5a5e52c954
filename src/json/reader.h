#pragma once
// A strict JSON pull reader for records whose shape is fixed: the caller asks for the value it
// expects next, and the reader consumes it or stops at the first fault with a plain message and
// the line and column where it lies. It builds no tree, so a fault in a large answer is found
// without holding the answer twice, and it knows nothing of the records read through it.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/result.h"

namespace orv::json {

// 1-based; a column counts bytes, so it points into the text whatever it holds.
struct Position {
    std::size_t line = 1;
    std::size_t column = 1;
    friend bool operator==(const Position&, const Position&) = default;
};

enum class Kind { Null, Boolean, Number, String, Array, Object };

// Real answers nest a few levels; a hostile one must not exhaust the stack.
constexpr std::size_t max_depth = 256;

class Reader {
public:
    // The text must outlive the reader.
    explicit Reader(std::string_view text) : m_text(text) {}
    explicit Reader(const char* text) : m_text(text) {}
    explicit Reader(std::string&&) = delete;

    // The kind of the next value, from its first byte; none at the end of the text, after a fault
    // or before a byte that begins no value. Consumes only white space.
    [[nodiscard]] std::optional<Kind> peek();

    // Each reads one whole value of its kind. On any other value, or a malformed one, the reader
    // fails and they return false; so do they once the reader has failed.
    bool read_string(std::string& out);
    // A whole number from 0 to 2^64-1 written without fraction or exponent.
    bool read_u64(std::uint64_t& out);
    // The same, from 0 to 2^32-1.
    bool read_u32(std::uint32_t& out);
    bool read_bool(bool& out);
    // Consumes a `null` when one comes next: true then, false (without a fault) for anything else.
    bool read_null();

    // Opens an object; then each next_key gives one member name, after which the caller reads or
    // skips its value. next_key is false at the closing brace (or after a fault); the key stays
    // valid until the next call that reads a key or a string.
    bool begin_object();
    bool next_key(std::string_view& key);
    // Opens an array; each next_element true means an element follows for the caller to read.
    bool begin_array();
    bool next_element();

    // Reads past one value of any kind, checking it as strictly as the readers above.
    bool skip_value();
    // Only white space may follow the value.
    bool finish();

    // Records a fault found by the caller at a byte offset; the first fault is the one kept.
    void fail(std::string message, std::size_t offset);
    [[nodiscard]] bool failed() const { return m_error.has_value(); }
    // Where the last token the reader consumed began: a key, a value or a closing bracket.
    [[nodiscard]] std::size_t token_offset() const { return m_token; }
    [[nodiscard]] Position position(std::size_t offset) const;
    // The first fault: its message followed by " at line {} column {}".
    [[nodiscard]] Error error() const;

private:
    struct Fault {
        std::string message;
        std::size_t offset = 0;
    };

    void skip_white_space();
    bool at_value(Kind kind, std::string_view wanted);
    bool scan_string(std::string* out);
    bool read_escape(std::string* out);
    bool read_hex4(std::uint32_t& value);
    bool scan_number(bool& whole);
    bool scan_word(std::string_view word);
    bool open();
    bool next_in(char closing, std::string_view container);

    std::string_view m_text;
    std::size_t m_at = 0;
    std::size_t m_token = 0;
    std::size_t m_depth = 0;
    // Whether the container just opened has had no member yet, so no comma may come first.
    bool m_first = false;
    std::string m_key;
    std::optional<Fault> m_error;
};

// A record read from its object, or from an array of its values in order; `optional_tail`
// values at the end of the array may be left out. An object may also leave out the fields whose
// bit is set in `optional_keys` (bit i for keys[i]); they keep the record's own value.
template <class Record, std::size_t count>
struct Fields {
    std::string_view keys[count];
    bool (*read[count])(Reader&, Record&);
    std::size_t optional_tail = 0;
    std::uint64_t optional_keys = 0;

    constexpr bool optional_at(std::size_t at) const
    {
        return at + optional_tail >= count || (at < 64 && ((optional_keys >> at) & 1U) != 0);
    }
    // The fewest elements the array form may hold: every field after them is optional.
    constexpr std::size_t required_elements() const
    {
        std::size_t least = count;
        while (least > 0 && optional_at(least - 1))
            --least;
        return least;
    }
};

// A repeated or missing field (outside the optional tail) is a fault; unknown fields are skipped.
template <class Record, std::size_t count>
bool read_record(Reader& in, Record& record, const Fields<Record, count>& fields)
{
    if (in.peek() == Kind::Array) {
        if (!in.begin_array())
            return false;
        std::size_t at = 0;
        while (in.next_element()) {
            if (at == count) {
                in.fail(fmt::format("invalid length: expected at most {} elements", count), in.token_offset());
                return false;
            }
            if (!fields.read[at](in, record))
                return false;
            ++at;
        }
        if (!in.failed() && at < fields.required_elements())
            in.fail(fmt::format("invalid length {}, expected {} elements", at, fields.required_elements()),
                    in.token_offset());
        return !in.failed();
    }
    if (!in.begin_object())
        return false;
    bool seen[count] = {};
    std::string_view key;
    while (in.next_key(key)) {
        const auto* found = std::find(std::begin(fields.keys), std::end(fields.keys), key);
        if (found == std::end(fields.keys)) {
            if (!in.skip_value())
                return false;
            continue;
        }
        const auto at = static_cast<std::size_t>(found - std::begin(fields.keys));
        if (seen[at]) {
            in.fail(fmt::format("duplicate field `{}`", fields.keys[at]), in.token_offset());
            return false;
        }
        seen[at] = true;
        if (!fields.read[at](in, record))
            return false;
    }
    if (in.failed())
        return false;
    for (std::size_t at = 0; at < count; ++at)
        if (!seen[at] && !fields.optional_at(at)) {
            in.fail(fmt::format("missing field `{}`", fields.keys[at]), in.token_offset());
            return false;
        }
    return true;
}

}  // namespace orv::json
