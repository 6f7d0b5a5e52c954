/*
 * Decodes, checks and repairs UTF-8, and trims or splits text at Unicode white space.
 * decode_utf8() defines what is well formed and how long an ill-formed part is; first_invalid()
 * takes shortcuts for common text and leaves the other cases to it. Both repair functions copy the
 * valid prefix and let append_repaired() alternate between replacements and valid runs. The
 * trimming and splitting functions return views into the caller's text.
 */
#include "base/utf8_text.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orv {
namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

// The start of the last code point of `text`.
std::size_t last_code_point_start(std::string_view text)
{
    // The text must not be empty, or the subtraction wraps around. A text of continuation bytes
    // alone gives 0.
    std::size_t start = text.size() - 1;
    while (start > 0 && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80)
        --start;
    return start;
}

// Offset of the first ill-formed byte, or the text's size. Runs of ASCII go 64 bytes at a time,
// then sixteen, and the common two- and three-byte forms are checked without a full decode.
std::size_t first_invalid(std::string_view text)
{
    const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::size_t n = text.size();
    constexpr std::uint64_t high_bits = 0x8080808080808080ULL;
    auto continuation = [&](std::size_t at) { return (p[at] & 0xC0) == 0x80; };
    std::size_t i = 0;
    const auto ascii_block = [&](std::size_t at) {
#if defined(__SSE2__)
        const auto lanes = [&](std::size_t from) {
            return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at + from));
        };
        const auto any = _mm_or_si128(_mm_or_si128(lanes(0), lanes(16)), _mm_or_si128(lanes(32), lanes(48)));
        // The mask gathers the top bit of each of the sixteen bytes; ASCII bytes have it clear.
        return _mm_movemask_epi8(any) == 0;
#else
        std::uint64_t words[8];
        // Copying avoids a misaligned read, since the offset can be any number.
        std::memcpy(words, p + at, sizeof words);
        const auto any = (words[0] | words[1]) | (words[2] | words[3]) | (words[4] | words[5]) | (words[6] | words[7]);
        return (any & high_bits) == 0;
#endif
    };
    while (i < n) {
        while (i + 64 <= n && ascii_block(i))
            i += 64;
        if (i + 16 <= n) {
            std::uint64_t a = 0, b = 0;
            std::memcpy(&a, p + i, 8);
            std::memcpy(&b, p + i + 8, 8);
            if (((a | b) & high_bits) == 0) {
                i += 16;
                continue;
            }
        }
        // The next sixteen bytes are not all ASCII, or fewer remain: take one character, then try
        // the blocks again.
        const std::uint8_t lead = p[i];
        if (lead < 0x80) {
            ++i;
        } else if (lead >= 0xC2 && lead <= 0xDF && i + 1 < n && continuation(i + 1)) {
            i += 2;
        } else if (lead >= 0xE1 && lead <= 0xEC && i + 2 < n && continuation(i + 1) && continuation(i + 2)) {
            i += 3;  // the common three-byte leads, which need no range check of the second byte
        } else {
            // What is left are the leads E0, ED to EF and F0 to F4, truncated sequences and
            // ill-formed bytes.
            const auto decoded = decode_utf8(text, i);
            if (!decoded.valid)
                return i;
            i += decoded.length;
        }
    }
    return n;
}

// Repairs the text from `at`, an ill-formed byte on: one replacement per ill-formed subpart, and
// each valid run between them copied whole.
void append_repaired(std::string& out, std::string_view text, std::size_t at)
{
    while (at < text.size()) {
        out.append(replacement);
        // The length is at least 1 even for an ill-formed part, so the loop moves on. For 61 E2 82
        // 7A the repair starts at 1, replaces the two bytes E2 82 and then copies 7A.
        at += decode_utf8(text, at).length;
        const auto valid = first_invalid(text.substr(at));
        out.append(text.substr(at, valid));
        at += valid;
    }
}

}  // namespace

// The offset must lie inside the text, because the lead byte is read without a check.
Utf8Char decode_utf8(std::string_view text, std::size_t at)
{
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t lead = byte(at);
    if (lead < 0x80)
        return {lead, 1, true};
    std::size_t length = 0;
    char32_t value = 0;
    // The ranges of the second byte exclude overlong forms, surrogates and values past U+10FFFF.
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        // E0 followed by 80 to 9F would encode a value below U+0800, and ED followed by A0 to BF a
        // surrogate.
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        // F0 followed by 80 to 8F would stay below U+10000, and F4 followed by 90 or more would
        // pass U+10FFFF.
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        // Continuation bytes, C0, C1 and F5 to FF begin no sequence, so each is an ill-formed part
        // of its own.
        return {0xFFFD, 1, false};
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (at + i >= text.size())
            return {0xFFFD, i, false};
        const std::uint8_t next = byte(at + i);
        // The byte that does not fit is left out of the length, since it may begin the next
        // character.
        if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF))
            return {0xFFFD, i, false};
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        value = (value << 6) | (next & 0x3F);
    }
    return {value, length, true};
}

bool is_valid_utf8(std::string_view bytes) { return first_invalid(bytes) == bytes.size(); }

std::string to_utf8_lossy(std::string_view bytes)
{
    const auto at = first_invalid(bytes);
    std::string out(bytes.substr(0, at));
    if (at < bytes.size()) {
        // A replacement takes three bytes and may stand for a single one, so the result can
        // outgrow the input.
        out.reserve(bytes.size() + 16);
        append_repaired(out, bytes, at);
    }
    return out;
}

std::string to_valid_utf8(std::string bytes)
{
    const auto at = first_invalid(bytes);
    if (at == bytes.size())
        return bytes;
    // The prefix is copied rather than moved, because append_repaired() still reads the original
    // bytes.
    std::string out(std::string_view(bytes).substr(0, at));
    out.reserve(bytes.size() + 16);
    append_repaired(out, bytes, at);
    return out;
}

// Judges by the high bits alone: a result above 1 does not promise that the following bytes exist
// or are well formed.
std::size_t utf8_sequence_length(unsigned char lead)
{
    if (lead < 0x80)
        return 1;
    if ((lead & 0xE0) == 0xC0)
        return 2;
    if ((lead & 0xF0) == 0xE0)
        return 3;
    if ((lead & 0xF8) == 0xF0)
        return 4;
    return 1;
}

bool is_single_character(std::string_view text)
{
    if (text.empty())
        return false;
    const auto first = decode_utf8(text, 0);
    // A letter followed by a combining accent is two scalar values and gives false.
    return first.valid && first.length == text.size();
}

bool is_white_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_white_space_start(std::string_view text)
{
    while (!text.empty()) {
        const auto decoded = decode_utf8(text, 0);
        if (!decoded.valid || !is_white_space(decoded.code_point))
            break;
        text.remove_prefix(decoded.length);
    }
    return text;
}

std::string_view trim_white_space_end(std::string_view text)
{
    while (!text.empty()) {
        const auto start = last_code_point_start(text);
        const auto decoded = decode_utf8(text, start);
        // Stepping back over continuation bytes can pass stray ones: for 20 80 the start is the
        // blank, but it decodes to one byte of two. The stray byte is not white space, so trimming
        // stops there.
        if (!decoded.valid || decoded.length != text.size() - start || !is_white_space(decoded.code_point))
            break;
        text.remove_suffix(text.size() - start);
    }
    return text;
}

std::string_view trim_white_space(std::string_view text) { return trim_white_space_end(trim_white_space_start(text)); }

std::vector<std::string_view> split_white_space(std::string_view text)
{
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        const auto decoded = decode_utf8(text, at);
        // An ill-formed sequence is not white space: it stays inside its piece.
        const std::size_t length = decoded.length;
        if (decoded.valid && is_white_space(decoded.code_point)) {
            // Inside a run of white space the two offsets are equal, which keeps empty pieces out:
            // "a  b" gives "a" and "b".
            if (at > start)
                pieces.push_back(text.substr(start, at - start));
            start = at + length;
        }
        at += length;
    }
    if (text.size() > start)
        pieces.push_back(text.substr(start));
    return pieces;
}

}  // namespace orv
