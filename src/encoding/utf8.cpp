/*
 * Validates and repairs UTF-8 with one decoder. A scan finds the first ill-formed byte, skipping
 * eight ASCII bytes at a time; validation compares that offset with the size, and repair copies
 * the prefix before it and goes on from there sequence by sequence. Both rest on sequence_length:
 * a nonzero result is the step over good bytes, and on zero `consumed` is the step over bad ones,
 * at least 1, so the repair loop advances either way.
 */
#include "encoding/utf8.h"

#include <cstdint>
#include <cstring>

namespace orv::encoding {
namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

// Length of the well-formed sequence at the offset, or 0 when it is ill-formed; `consumed`
// then holds the length of the maximal ill-formed subpart to replace.
std::size_t sequence_length(std::string_view text, std::size_t at, std::size_t& consumed)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    consumed = 1;
    std::size_t length = 0;
    // The second byte's range narrows after four leads: E0 needs A0 or more and F0 needs 90 or
    // more, which rules out overlongs, ED allows at most 9F, which rules out surrogates, and F4 at
    // most 8F.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;
        if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (at + i >= text.size())
            return 0;
        const unsigned char next = byte(at + i);
        const unsigned char lo = i == 1 ? low : 0x80;
        const unsigned char hi = i == 1 ? high : 0xBF;
        if (next < lo || next > hi)
            return 0;
        // E2 82 41 fails at the third byte with consumed at 2, so one replacement covers E2 82 and
        // 41 is read again as a lead.
        consumed = i + 1;
    }
    return length;
}

// Offset of the first ill-formed byte, or the text's size.
std::size_t first_invalid(std::string_view text)
{
    std::size_t at = 0;
    while (at < text.size()) {
        if (at + 8 <= text.size()) {
            std::uint64_t word = 0;
            std::memcpy(&word, text.data() + at, 8);
            // A clear high bit in all eight bytes means ASCII, whatever the machine's byte order.
            if ((word & 0x8080808080808080ULL) == 0) {
                at += 8;
                continue;
            }
        }
        std::size_t consumed = 0;
        const auto length = sequence_length(text, at, consumed);
        if (length == 0)
            return at;
        at += length;
    }
    return text.size();
}

} // namespace

bool is_valid_utf8(std::string_view bytes) { return first_invalid(bytes) == bytes.size(); }

std::string to_valid_utf8(std::string bytes)
{
    std::size_t at = first_invalid(bytes);
    if (at == bytes.size())
        return bytes;
    const std::string_view text = bytes;
    std::string repaired(text.substr(0, at));
    repaired.reserve(text.size() + 16);
    while (at < text.size()) {
        std::size_t consumed = 0;
        const auto length = sequence_length(text, at, consumed);
        if (length == 0) {
            // A truncated but otherwise valid prefix counts as one ill-formed subpart.
            repaired += replacement;
            at += consumed;
            continue;
        }
        repaired.append(text.substr(at, length));
        at += length;
    }
    return repaired;
}

} // namespace orv::encoding
