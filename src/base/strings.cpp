/*
 * Cuts text into pieces and rewrites single bytes, without regard to locale or encoding. The
 * functions that return views point into the caller's text, which has to outlive them; the others
 * return strings of their own.
 */
#include "base/strings.h"

namespace orv {

std::vector<std::string_view> split_views(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const auto end = text.find(separator, start);
        // Without a further separator the rest of the text is the last piece, so an empty text
        // gives one empty piece.
        parts.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos)
            return parts;
        start = end + 1;
    }
}

std::vector<std::string> split(std::string_view text, char separator)
{
    const auto views = split_views(text, separator);
    return {views.begin(), views.end()};
}

std::vector<std::string_view> terminated_records(std::string_view text, char terminator, Empties empties)
{
    std::vector<std::string_view> records;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find(terminator, start);
        if (end == std::string_view::npos)
            end = text.size();
        if (end > start || empties == Empties::Keep)
            records.push_back(text.substr(start, end - start));
        // After an unterminated last record this is one past the size, which still ends the loop.
        start = end + 1;
    }
    return records;
}

std::vector<std::string> line_texts(std::string_view text)
{
    std::vector<std::string> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        // A last line without "\n" is kept as it is, even a "\r" at its end.
        if (end == std::string_view::npos) {
            lines.emplace_back(text);
            break;
        }
        auto line = text.substr(0, end);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        lines.emplace_back(line);
        text.remove_prefix(end + 1);
    }
    return lines;
}

std::string crlf_to_lf(std::string text)
{
    std::size_t out = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        // The write position never passes the read position, so no unread byte is overwritten.
        text[out++] = text[i];
    }
    text.resize(out);
    return text;
}

std::string ascii_lower(std::string_view text)
{
    std::string out(text);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

int hex_digit_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace orv
