#include "base/utf8_text.h"

#include <cstdint>
#include <optional>

namespace orv {
namespace {

struct Decoded {
    char32_t code_point;
    std::size_t length;
};

// Decodes one well-formed sequence at the start of `bytes` (no overlong forms, no surrogates).
std::optional<Decoded> decode(std::string_view bytes)
{
    if (bytes.empty())
        return std::nullopt;
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
    const auto lead = byte(0);
    if (lead < 0x80)
        return Decoded{lead, 1};
    std::size_t length = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, value = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, value = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, value = lead & 0x07, minimum = 0x10000;
    } else {
        return std::nullopt;
    }
    if (bytes.size() < length)
        return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80)
            return std::nullopt;
        value = (value << 6) | (byte(i) & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return std::nullopt;
    return Decoded{value, length};
}

// The start of the last code point of `text`, which must be valid UTF-8 up to its end.
std::size_t last_code_point_start(std::string_view text)
{
    std::size_t start = text.size() - 1;
    while (start > 0 && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80)
        --start;
    return start;
}

} // namespace

bool is_valid_utf8(std::string_view bytes)
{
    while (!bytes.empty()) {
        const auto decoded = decode(bytes);
        if (!decoded)
            return false;
        bytes.remove_prefix(decoded->length);
    }
    return true;
}

std::string to_utf8_lossy(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        if (const auto decoded = decode(bytes)) {
            out.append(bytes.substr(0, decoded->length));
            bytes.remove_prefix(decoded->length);
        } else {
            out.append("\xEF\xBF\xBD");
            bytes.remove_prefix(1);
        }
    }
    return out;
}

bool is_white_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

std::string_view trim_white_space_start(std::string_view text)
{
    while (const auto decoded = decode(text)) {
        if (!is_white_space(decoded->code_point))
            break;
        text.remove_prefix(decoded->length);
    }
    return text;
}

std::string_view trim_white_space_end(std::string_view text)
{
    while (!text.empty()) {
        const auto start = last_code_point_start(text);
        const auto decoded = decode(text.substr(start));
        if (!decoded || !is_white_space(decoded->code_point))
            break;
        text.remove_suffix(text.size() - start);
    }
    return text;
}

std::string_view trim_white_space(std::string_view text)
{
    return trim_white_space_end(trim_white_space_start(text));
}

std::vector<std::string_view> split_white_space(std::string_view text)
{
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        const auto decoded = decode(text.substr(at));
        // An ill-formed byte is not white space: it stays inside its piece.
        const std::size_t length = decoded ? decoded->length : 1;
        if (decoded && is_white_space(decoded->code_point)) {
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

} // namespace orv
