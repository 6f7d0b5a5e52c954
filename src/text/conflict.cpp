#include "text/conflict.h"

#include <string>
#include <string_view>

#include "base/utf8_text.h"
#include "text/buffer.h"

namespace orv::text {

namespace {

constexpr std::size_t marker_chars = 8;
constexpr std::string_view end_marker = ">>>>>>> ";
constexpr std::string_view separator = "=======";

// The first 8 characters of a line, its break included when the line is shorter.
std::string line_head(const Rope& text, const Lines::Line& line)
{
    std::string head;
    Chars chars(text, line.start, Chars::Direction::Forward);
    for (std::size_t count = 0; count < marker_chars; ++count) {
        const auto c = chars.next();
        if (!c || c->offset >= line.end)
            break;
        head += text.text_in(c->offset, c->offset + c->length);
    }
    return head;
}

} // namespace

std::vector<Conflict> scan_conflicts(const Buffer& buffer)
{
    if (!buffer.contains())
        return {};
    std::vector<Conflict> found;
    bool inside = false;
    bool separator_seen = false;
    Conflict open;
    Lines lines(buffer.text(), 0, Lines::Direction::Forward);
    while (const auto line = lines.next()) {
        const std::string head = line_head(buffer.text(), *line);
        const std::uint64_t index = line->index;
        if (head.size() >= marker_chars && head.starts_with(conflict_start_marker)) {
            inside = true;
            separator_seen = false;
            open.start = index;
        } else if (inside && trim_white_space_end(head) == separator) {
            separator_seen = true;
            open.separator = index;
        } else if (head.size() >= marker_chars && head.starts_with(end_marker) && inside && separator_seen) {
            open.end = index;
            found.push_back(open);
            inside = false;
            separator_seen = false;
        }
    }
    return found;
}

} // namespace orv::text
