/*
 * Converts between raw byte names and text that JSON can hold. json_name passes plain UTF-8
 * through and escapes the rest behind a leading NUL; name_from_json looks at that NUL to decide
 * whether there is anything to undo, so both must agree on the marker.
 */
#include "base/json_name.h"

#include "base/strings.h"
#include "base/utf8_text.h"

namespace orv {

namespace {

constexpr char marker = '\0';
constexpr std::string_view hex_digits = "0123456789ABCDEF";

void append_escaped(std::string& out, unsigned char byte)
{
    out.push_back('%');
    out.push_back(hex_digits[byte >> 4]);
    out.push_back(hex_digits[byte & 0xF]);
}

}  // namespace

std::string json_name(std::string_view bytes)
{
    // A UTF-8 text that starts with a NUL is no path, but it is escaped all the same, so that
    // every byte string reads back as itself.
    if (is_valid_utf8(bytes) && !bytes.starts_with(marker))
        return std::string(bytes);
    std::string out(1, marker);
    out.reserve(bytes.size() + bytes.size() / 4 + 1);
    for (std::size_t at = 0; at < bytes.size();) {
        const auto character = decode_utf8(bytes, at);
        if (!character.valid) {
            for (std::size_t i = 0; i < character.length; ++i)
                append_escaped(out, static_cast<unsigned char>(bytes[at + i]));
        } else if (bytes[at] == '%') {
            // A literal "%" is escaped too, or a name holding "%41" would read back as "A"; it is
            // stored as "%2541".
            append_escaped(out, '%');
        } else {
            out.append(bytes.substr(at, character.length));
        }
        at += character.length;
    }
    return out;
}

Result<std::string> name_from_json(std::string_view text)
{
    if (!text.starts_with(marker))
        return std::string(text);
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 1; at < text.size(); ++at) {
        if (text[at] != '%') {
            out.push_back(text[at]);
            continue;
        }
        // Both digits must lie inside the text before either is read, so a closing "%4" fails.
        // "%E9" gives 14 * 16 + 9 = 233.
        const int high = at + 2 < text.size() ? hex_digit_value(text[at + 1]) : -1;
        const int low = high >= 0 ? hex_digit_value(text[at + 2]) : -1;
        if (low < 0)
            return fail("a stored name has a \"%\" without two hex digits after it");
        out.push_back(static_cast<char>(high * 16 + low));
        at += 2;
    }
    return out;
}

}  // namespace orv
