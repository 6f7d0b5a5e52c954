/*
 * Supplies test cases for Zemlang highlighting and newlines and checks highlight spans against
 * expected tokens. JSON manifests, three embedded and optionally one named by an environment
 * variable, are parsed through field tables into a single Manifest; further cases are generated
 * from templates. The checks take spans that the caller has computed, find a token in the source
 * and demand a span with the expected key over it, quoting both in their errors. While parsing,
 * the helpers share one Reader that holds the error: they only return false, and read_manifest
 * fetches it at the end.
 */
#include "zemlang_cases/zemlang_cases.h"

#include <array>
#include <cstdlib>

#include <fmt/format.h>
#include <unicode/uchar.h>

#include "base/utf8_text.h"
#include "files/io.h"
#include "json/reader.h"

namespace orv::zemlang_cases {

namespace {

using json::Reader;

// ---- reading ----

bool read_value(Reader& in, std::string& out) { return in.read_string(out); }

// Accepts an array of exactly two strings, such as ["puts", "function.builtin"]; a shorter or
// longer one is refused.
bool read_value(Reader& in, std::pair<std::string, std::string>& out)
{
    if (!in.begin_array())
        return false;
    for (auto* part : {&out.first, &out.second}) {
        if (!in.next_element()) {
            // next_element also returns false once the reader has failed, and that earlier error
            // must not be replaced by this one.
            if (!in.failed())
                in.fail("a token is a text and a capture name", in.token_offset());
            return false;
        }
        if (!in.read_string(*part))
            return false;
    }
    if (in.next_element()) {
        in.fail("a token is a text and a capture name", in.token_offset());
        return false;
    }
    return !in.failed();
}

// Declared ahead of the templates that call read_value: ordinary lookup in a template sees only
// what stands above it, and argument-dependent lookup does not search this unnamed namespace for
// the overloads.
template <class T>
bool read_value(Reader& in, std::vector<T>& out);
bool read_value(Reader& in, HighlightCase& out);
bool read_value(Reader& in, NewlineCase& out);

template <class T>
bool read_value(Reader& in, std::vector<T>& out)
{
    out.clear();
    if (!in.begin_array())
        return false;
    // Each element is read in place into a fresh entry, so a failure leaves a partly read one at
    // the end of the list. read_manifest then returns the error and no manifest.
    while (in.next_element())
        if (!read_value(in, out.emplace_back()))
            return false;
    return !in.failed();
}

template <class Record>
struct Field {
    // The key is matched byte for byte against object keys and also named in the error messages.
    std::string_view key;
    // A plain function pointer, so that rows for members of different types share one type and fit
    // into one array.
    bool (*read)(Reader&, Record&);
    bool required;
};

// The member pointer is a template argument, so the lambda captures nothing and can convert to the
// function pointer in Field. The member's type selects the read_value overload.
template <auto member, class Record>
constexpr Field<Record> field(std::string_view key, bool required)
{
    return {key, [](Reader& in, Record& record) { return read_value(in, record.*member); }, required};
}

// A record is an object read by its field names, unknown ones skipped, or an array of its fields
// in the table's order; either way a field given twice or a required one left out is refused.
template <class Record, std::size_t count>
bool read_record(Reader& in, Record& record, const std::array<Field<Record>, count>& fields)
{
    std::array<bool, count> seen{};
    // Reports the first required field not seen, in table order. Both callers test in.failed()
    // first, so this error cannot replace an earlier one.
    const auto missing = [&] {
        for (std::size_t at = 0; at < count; ++at)
            if (fields[at].required && !seen[at]) {
                in.fail(fmt::format("missing field `{}`", fields[at].key), in.token_offset());
                return true;
            }
        return false;
    };
    if (in.peek() == json::Kind::Array) {
        in.begin_array();
        std::size_t at = 0;
        while (in.next_element()) {
            if (at == count) {
                // The surplus value is read past first, and the error about the count is set only
                // if that succeeds, so a malformed value keeps the reader's own error.
                if (in.skip_value())
                    in.fail(fmt::format("a record holds at most {} fields", count), in.token_offset());
                return false;
            }
            if (!fields[at].read(in, record))
                return false;
            // Position is the table index here: ["a", "x = 1"] fills name and source of a
            // highlight case and leaves the optional tokens as they were.
            seen[at++] = true;
        }
        return !in.failed() && !missing();
    }
    if (!in.begin_object())
        return false;
    std::string_view key;
    while (in.next_key(key)) {
        std::size_t at = 0;
        while (at < count && fields[at].key != key)
            ++at;
        if (at == count) {
            // The value of an unknown key has to be consumed before next_key can go on to the next
            // one.
            if (!in.skip_value())
                return false;
            continue;
        }
        if (seen[at]) {
            in.fail(fmt::format("duplicate field `{}`", fields[at].key), in.token_offset());
            return false;
        }
        seen[at] = true;
        if (!fields[at].read(in, record))
            return false;
    }
    return !in.failed() && !missing();
}

// The order of the rows is part of the format, because array records are read by position; a row
// put in the middle would shift those after it. The optional field stands last so that an array
// can leave it out.
constexpr std::array highlight_fields{
    field<&HighlightCase::name, HighlightCase>("name", true),
    field<&HighlightCase::source, HighlightCase>("source", true),
    field<&HighlightCase::tokens, HighlightCase>("tokens", false),
};
constexpr std::array newline_fields{
    field<&NewlineCase::name, NewlineCase>("name", true),
    field<&NewlineCase::before, NewlineCase>("before", true),
    field<&NewlineCase::after, NewlineCase>("after", true),
};
// Both lists are optional, so {} and [] each read as an empty manifest.
constexpr std::array manifest_fields{
    field<&Manifest::highlights, Manifest>("highlights", false),
    field<&Manifest::newlines, Manifest>("newlines", false),
};

bool read_value(Reader& in, HighlightCase& out) { return read_record(in, out, highlight_fields); }

bool read_value(Reader& in, NewlineCase& out) { return read_record(in, out, newline_fields); }

template <class T>
void append(std::vector<T>& to, std::vector<T>& from)
{
    // The elements are moved, so `from` keeps its size but its entries should not be read
    // afterwards.
    to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

// ---- checking ----

bool is_word(char32_t c)
{
    // Unicode counts the underscore as neither alphabetic nor a number, yet it joins names such as
    // enum_type into one word.
    if (c == U'_')
        return true;
    const auto code_point = static_cast<UChar32>(c);
    if (u_hasBinaryProperty(code_point, UCHAR_ALPHABETIC))
        return true;
    const auto type = u_charType(code_point);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// The character that ends just before `offset`.
char32_t char_before(std::string_view text, std::size_t offset)
{
    // offset must be at least 1, since 0 would wrap around. For a two-byte é that ends at offset
    // 2, start moves from 1, inside the character, to 0. The walk stops at four bytes, the longest
    // UTF-8 sequence.
    auto start = offset - 1;
    while (start > 0 && offset - start < 4 && !is_char_boundary(text, start))
        --start;
    return decode_utf8(text.substr(0, offset), start).code_point;
}

// The text must not be empty; check_token tests for that before it calls.
char32_t last_char(std::string_view text) { return char_before(text, text.size()); }

// The span may be wider than the range but must hold it alone: two adjoining spans that cover it
// together do not count. The key has to match in full, so "function" does not satisfy
// "function.method".
bool covers(const syntax::HighlightSpan& span, std::string_view key, std::size_t start, std::size_t end)
{
    return span.key == key && span.start <= start && span.end >= end;
}

}  // namespace

Result<Manifest> read_manifest(std::string_view text)
{
    Reader in(text);
    Manifest manifest;
    if (!read_record(in, manifest, manifest_fields) || !in.finish())
        return tl::unexpected(in.error());
    return manifest;
}

std::span<const Embedded> embedded()
{
    // Static because the returned span refers to the array after the call. cases() relies on the
    // bundled cases being the first entry, as it takes newline cases from that one alone.
    static const std::array<Embedded, 3> manifests{{
        {manifest_texts()[0], "bundled Zemlang cases are invalid"},
        {manifest_texts()[1], "Zemlang corpus samples are invalid"},
        {manifest_texts()[2], "Zemlang Rust corpus samples are invalid"},
    }};
    return manifests;
}

Result<Manifest> cases()
{
    Manifest out;
    for (std::size_t at = 0; at < embedded().size(); ++at) {
        auto manifest = read_manifest(embedded()[at].text);
        if (!manifest)
            return fail(std::string(embedded()[at].context), manifest.error());
        append(out.highlights, manifest->highlights);
        // The corpora hold highlight cases only.
        if (at == 0)
            append(out.newlines, manifest->newlines);
    }
    // With the variable unset the embedded cases are the whole result. If it is set, a file that
    // cannot be read or parsed fails the call rather than being skipped.
    const char* path = std::getenv(cases_variable);
    if (path == nullptr)
        return out;
    auto bytes = files::read_all(path);
    if (!bytes)
        return tl::unexpected(bytes.error());
    auto extra = read_manifest(*bytes);
    if (!extra)
        return fail(fmt::format("invalid Zemlang cases at {}", to_utf8_lossy(path)), extra.error());
    append(out.highlights, extra->highlights);
    append(out.newlines, extra->newlines);
    return out;
}

// Combines 32 method numbers with 17 types and 4 surroundings, 2176 cases in all: the bare method,
// one in a class, one in a module as a self method and one exported.
std::vector<GeneratedCase> generated_cases()
{
    static constexpr std::string_view types[] = {
        "any",        "bool",  "comparable", "duration", "enum_type", "enum_value", "error",  "float", "int",
        "match_data", "money", "number",     "range",    "regex",     "string",     "symbol", "time",
    };
    std::vector<GeneratedCase> out;
    out.reserve(32 * std::size(types) * 4);
    for (int number = 0; number < 32; ++number) {
        const auto method = fmt::format("method_{}", number);
        for (const auto type : types) {
            const auto base = fmt::format("def {}(value: {}) -> {}\n  puts value\nend\n", method, type, type);
            auto in_module = base;
            // base begins with "def ", so the match is at offset 0 and the four characters
            // replaced are the keyword with its blank.
            in_module.replace(in_module.find("def "), 4, "def self.");
            const std::string sources[] = {
                base,
                fmt::format("class Holder\n  {}end\n", base),
                fmt::format("module Holder\n  {}end\n", in_module),
                fmt::format("export {}", base),
            };
            // out.size() is read before the new case is added, so the numbers in the names run
            // from #0 to #2175 and keep them distinct.
            for (const auto& source : sources)
                out.push_back({fmt::format("generated {} {} #{}", method, type, out.size()), source, method, type});
        }
    }
    return out;
}

// Finds the first occurrence of the token that stands as a word of its own and checks that one
// alone. In "print int" the int at 2 is refused because r comes before it, and the one at 6 is
// taken.
Result<void> check_token(std::string_view source, Spans spans, std::string_view token, std::string_view capture,
                         std::string_view name)
{
    // An end of the token that is not a word character needs no boundary, so "->" is found in
    // "a->b" although letters touch it on both sides.
    const bool open_start = token.empty() || !is_word(decode_utf8(token, 0).code_point);
    const bool open_end = token.empty() || !is_word(last_char(token));
    std::optional<std::size_t> taken;
    for (std::size_t from = 0; from <= source.size();) {
        const auto start = source.find(token, from);
        if (start == std::string_view::npos)
            break;
        const auto end = start + token.size();
        // The tests for the start and end of the source come first, because char_before needs a
        // character to step back to and decode_utf8 one to read.
        const bool starts = open_start || start == 0 || !is_word(char_before(source, start));
        const bool ends = open_end || end == source.size() || !is_word(decode_utf8(source, end).code_point);
        if (starts && ends) {
            taken = start;
            break;
        }
        from = token.empty() ? end + 1 : end;
    }
    if (!taken)
        return fail(fmt::format("{}: missing token {}", name, debug_string(token)));
    const auto start = *taken;
    for (const auto& span : spans)
        if (covers(span, capture, start, start + token.size()))
            return {};
    return fail(
        fmt::format("{}: {} at {} expected {}, got {}", name, debug_string(token), start, capture, debug_spans(spans)));
}

// Returns the number of checks passed, 4 for the method name, the two types and puts; the first
// that fails ends the run with its error.
Result<std::uint64_t> check_generated(const GeneratedCase& generated, Spans spans)
{
    const std::string_view source = generated.source;
    if (auto checked = check_token(source, spans, generated.method, "function.method", generated.name); !checked)
        return tl::unexpected(checked.error());
    const auto n = generated.type_name.size();
    const auto builtin_at = [&](std::size_t at) -> Result<void> {
        for (const auto& span : spans)
            if (covers(span, "type.builtin", at, at + n))
                return {};
        return fail(fmt::format("{}: {} at {} is not a builtin type: {}", generated.name, generated.type_name, at,
                                debug_spans(spans)));
    };
    // The type name stands twice and check_token would reach only the first, so each place is
    // found by the text before it. In "def method_0(value: any) -> any" the offsets are 18 + 2 =
    // 20 and 25 + 3 = 28.
    for (const std::string_view after : {": ", "-> "}) {
        const auto found = source.find(after);
        if (found == std::string_view::npos)
            return fail(fmt::format("{}: no {} in the source", generated.name, debug_string(after)));
        if (auto checked = builtin_at(found + after.size()); !checked)
            return tl::unexpected(checked.error());
    }
    if (auto checked = check_token(source, spans, "puts", "function.builtin", generated.name); !checked)
        return tl::unexpected(checked.error());
    return 4;
}

std::string debug_string(std::string_view text)
{
    std::string out = "\"";
    for (std::size_t at = 0; at < text.size();) {
        const auto c = decode_utf8(text, at);
        switch (c.code_point) {
        case U'"':
            out += "\\\"";
            break;
        case U'\\':
            out += "\\\\";
            break;
        case U'\n':
            out += "\\n";
            break;
        case U'\r':
            out += "\\r";
            break;
        case U'\t':
            out += "\\t";
            break;
        case U'\0':
            out += "\\0";
            break;
        default:
            // 0x7F to 0x9F are the delete character and the second block of Unicode controls, as
            // invisible in a message as those below 0x20.
            if (c.code_point < 0x20 || (c.code_point >= 0x7F && c.code_point <= 0x9F))
                out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c.code_point));
            else if (!c.valid)
                out += "\xEF\xBF\xBD";
            else
                out.append(text.substr(at, c.length));
        }
        at += c.length;
    }
    return out + "\"";
}

std::string debug_spans(Spans spans)
{
    std::string out = "[";
    for (const auto& span : spans) {
        // Before the first span the text is just the opening bracket, so a size above 1 means that
        // a separator is due.
        if (out.size() > 1)
            out += ", ";
        out += fmt::format("HighlightSpan {{ range: {}..{}, key: {} }}", span.start, span.end, debug_string(span.key));
    }
    return out + "]";
}

}  // namespace orv::zemlang_cases
