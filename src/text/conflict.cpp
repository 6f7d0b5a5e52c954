#include "text/conflict.h"

#include <algorithm>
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

// What the pending changes do to the scan's result.
struct ConflictImpact {
    enum class Kind : std::uint8_t { None, Shift, Rescan };
    Kind kind = Kind::None;
    std::uint64_t row = 0;   // Shift: blocks on lines after this one move down
    std::uint64_t rows = 0;  // by this many lines
};

bool may_start_marker(char first) { return first == '<' || first == '=' || first == '>'; }

// A change that keeps its row leaves the line's scan result alone when it starts after the first 8
// characters, or after a first byte that no marker begins with (characters before a change are
// never touched by a change that starts later on the line, so the final text tells).
bool keeps_line_head(const Rope& rope, const EditDelta& delta)
{
    const auto row = static_cast<std::size_t>(delta.start_point.row);
    if (delta.old_end_point.row != row || delta.new_end_point.row != row)
        return false;
    const auto start = rope.line_start(row);
    const auto head = rope.text_in(start, std::min(rope.line_end(row), start + 4 * marker_chars));
    if (delta.start_point.column >= 1 && !may_start_marker(head.front()))
        return true;
    std::size_t characters = 0;
    std::size_t head_bytes = 0;
    while (head_bytes < head.size() && characters < marker_chars) {
        head_bytes += utf8_sequence_length(static_cast<unsigned char>(head[head_bytes]));
        ++characters;
    }
    return characters == marker_chars && delta.start_point.column >= head_bytes;
}

ConflictImpact conflict_impact(const Buffer& buffer)
{
    using Kind = ConflictImpact::Kind;
    const auto& rope = buffer.text();
    const auto& deltas = buffer.pending_deltas();
    // One insertion (typing, Enter, a paste): the line it went into is known before and after.
    if (deltas.size() == 1 && deltas.front().old_end_byte == deltas.front().start_byte) {
        const auto& delta = deltas.front();
        const auto first_row = static_cast<std::size_t>(delta.start_point.row);
        const auto last_row = static_cast<std::size_t>(delta.new_end_point.row);
        const auto line_start = rope.line_start(first_row);
        // The line as it was: the new text before the insertion and after it.
        const auto old_first = delta.start_byte > line_start ? rope.byte_at(line_start)
                               : delta.new_end_byte < rope.size() ? rope.byte_at(static_cast<std::size_t>(delta.new_end_byte))
                                                                  : '\n';
        bool plain = !may_start_marker(old_first);
        for (auto row = first_row; plain && row <= last_row; ++row) {
            const auto at = rope.line_start(row);
            plain = at >= rope.size() || !may_start_marker(rope.byte_at(at));
        }
        if (plain)
            return last_row == first_row ? ConflictImpact{} : ConflictImpact{Kind::Shift, first_row, last_row - first_row};
    }
    for (const auto& delta : deltas) {
        if (!keeps_line_head(rope, delta))
            return {Kind::Rescan};
    }
    return {};
}

// Blocks on lines after the row move down by that many lines.
void shift_conflicts(std::vector<Conflict>& conflicts, std::uint64_t after_row, std::uint64_t rows)
{
    for (auto& conflict : conflicts) {
        for (auto* line : {&conflict.start, &conflict.separator, &conflict.end}) {
            if (*line > after_row)
                *line += rows;
        }
    }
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

void update_conflicts(std::vector<Conflict>& conflicts, const Buffer& buffer)
{
    const auto impact = conflict_impact(buffer);
    if (impact.kind == ConflictImpact::Kind::Rescan)
        conflicts = scan_conflicts(buffer);
    else if (impact.kind == ConflictImpact::Kind::Shift)
        shift_conflicts(conflicts, impact.row, impact.rows);
}

} // namespace orv::text
