/*
 * Turns hexadecimal colour text into a Color, giving nullopt for anything malformed.
 */
#include "framework/geometry.h"

namespace orv::framework {

std::optional<Color> Color::parse(std::string_view text)
{
    if (text.empty() || text.front() != '#')
        return std::nullopt;
    text.remove_prefix(1);
    std::uint32_t value = 0;
    for (const char c : text) {
        int digit = -1;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        if (digit < 0)
            return std::nullopt;
        // More than eight digits wrap around harmlessly here, since the length switch below
        // rejects them.
        value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    switch (text.size()) {
    case 3: {
        const auto r = (value >> 8) & 0xf, g = (value >> 4) & 0xf, b = value & 0xf;
        // Multiplying by 17 doubles a hex digit, so "#f80" gives 255, 136 and 0, the same as
        // "#ff8800".
        return rgb((r * 17) << 16 | (g * 17) << 8 | b * 17);
    }
    case 6:
        return rgb(value);
    case 8:
        return rgba(value);
    default:
        return std::nullopt;
    }
}

}  // namespace orv::framework
