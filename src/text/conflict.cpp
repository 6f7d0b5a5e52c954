#include "text/conflict.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "base/utf8_text.h"
#include "text/buffer.h"

namespace orv::text {

namespace {

constexpr std::size_t marker_chars = 8;
constexpr std::string_view end_marker = ">>>>>>> ";
constexpr std::string_view separator = "=======";

// The first 8 characters of the line that starts at `start` and ends (after its break) at `end`,
// its break included when the line is shorter.
std::string line_head(const Rope& text, ByteOffset start, ByteOffset end)
{
    std::string head;
    Chars chars(text, start, Chars::Direction::Forward);
    for (std::size_t count = 0; count < marker_chars; ++count) {
        const auto c = chars.next();
        if (!c || c->offset >= end)
            break;
        head += text.text_in(c->offset, c->offset + c->length);
    }
    return head;
}

enum class Marker : std::uint8_t { None, Start, Separator, End };

Marker marker_of(const Rope& text, ByteOffset start, ByteOffset end)
{
    const std::string head = line_head(text, start, end);
    if (head.size() >= marker_chars && head.starts_with(conflict_start_marker))
        return Marker::Start;
    if (trim_white_space_end(head) == separator)
        return Marker::Separator;
    if (head.size() >= marker_chars && head.starts_with(end_marker))
        return Marker::End;
    return Marker::None;
}

// Reads marker lines in text order. A start marker forgets everything before it, so a scan may
// begin at one (or where no block can be open) and end before another.
class BlockScan {
public:
    explicit BlockScan(std::vector<Conflict>& found) : m_found(found) {}
    void take(Marker marker, std::uint64_t index)
    {
        if (marker == Marker::Start) {
            m_inside = true;
            m_separator_seen = false;
            m_open.start = index;
        } else if (m_inside && marker == Marker::Separator) {
            m_separator_seen = true;
            m_open.separator = index;
        } else if (marker == Marker::End && m_inside && m_separator_seen) {
            m_open.end = index;
            m_found.push_back(m_open);
            m_inside = false;
            m_separator_seen = false;
        }
    }

private:
    std::vector<Conflict>& m_found;
    bool m_inside = false;
    bool m_separator_seen = false;
    Conflict m_open;
};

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
                               : delta.new_end_byte < rope.size()
                                   ? rope.byte_at(static_cast<std::size_t>(delta.new_end_byte))
                                   : '\n';
        bool plain = !may_start_marker(old_first);
        for (auto row = first_row; plain && row <= last_row; ++row) {
            const auto at = rope.line_start(row);
            plain = at >= rope.size() || !may_start_marker(rope.byte_at(at));
        }
        if (plain)
            return last_row == first_row ? ConflictImpact{}
                                         : ConflictImpact{Kind::Shift, first_row, last_row - first_row};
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

// The lines the pending changes touched, as rows of the text after them, and how many lines
// they added (fewer than none when they removed some).
struct ChangedRows {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    std::int64_t added = 0;
};

ChangedRows changed_rows(const std::vector<EditDelta>& deltas)
{
    ChangedRows rows{deltas.front().start_point.row, deltas.front().start_point.row, 0};
    for (const auto& delta : deltas) {
        // Each change is measured on the text the one before it left.
        const auto start = delta.start_point.row;
        const auto old_end = delta.old_end_point.row;
        const auto new_end = delta.new_end_point.row;
        const auto moved = static_cast<std::int64_t>(new_end) - static_cast<std::int64_t>(old_end);
        if (rows.last > old_end)
            rows.last = static_cast<std::uint64_t>(static_cast<std::int64_t>(rows.last) + moved);
        else if (rows.last >= start)
            rows.last = new_end;
        rows.first = std::min(rows.first, start);
        rows.last = std::max(rows.last, new_end);
        rows.added += moved;
    }
    return rows;
}

// Scans again only the blocks the changed lines can belong to: from the last start marker above
// them (before it the scan's state does not depend on them) to the first start marker below them
// (which forgets it again). Between the two, only the marker lines the text finds are read.
void rescan_changed(std::vector<Conflict>& conflicts, const Buffer& buffer)
{
    const auto& text = buffer.text();
    const auto rows = changed_rows(buffer.pending_deltas());
    struct Line {
        std::uint64_t index;
        Marker marker;
    };
    const auto line_at = [&](ByteOffset start) {
        const auto index = text.offset_to_point(start).row;
        return Line{index, marker_of(text, start, text.line_end(static_cast<std::size_t>(index)))};
    };
    std::uint64_t first = rows.first;
    for (auto at = text.previous_marker_line(text.line_start(static_cast<std::size_t>(first))); at;
         at = text.previous_marker_line(*at)) {
        if (const auto line = line_at(*at); line.marker == Marker::Start) {
            first = line.index;
            break;
        }
    }
    std::vector<Conflict> found;
    BlockScan scan(found);
    std::optional<std::uint64_t> next_start;
    for (auto at = text.next_marker_line(text.line_start(static_cast<std::size_t>(first))); at;
         at = text.next_marker_line(*at + 1)) {
        const auto line = line_at(*at);
        if (line.index > rows.last && line.marker == Marker::Start) {
            next_start = line.index;
            break;
        }
        scan.take(line.marker, line.index);
    }
    // The blocks before the scanned lines stay; those after it move with the added lines.
    const auto by_start = [](const Conflict& conflict, std::uint64_t row) { return conflict.start < row; };
    const auto kept_before = std::lower_bound(conflicts.begin(), conflicts.end(), first, by_start);
    const auto kept_after =
        next_start ? std::lower_bound(kept_before, conflicts.end(),
                                      static_cast<std::uint64_t>(static_cast<std::int64_t>(*next_start) - rows.added),
                                      by_start)
                   : conflicts.end();
    for (auto it = kept_after; it != conflicts.end(); ++it) {
        for (auto* line : {&it->start, &it->separator, &it->end})
            *line = static_cast<std::uint64_t>(static_cast<std::int64_t>(*line) + rows.added);
    }
    const auto at = conflicts.erase(kept_before, kept_after);
    conflicts.insert(at, found.begin(), found.end());
}

}  // namespace

std::vector<Conflict> scan_conflicts(const Buffer& buffer)
{
    if (!buffer.contains())
        return {};
    std::vector<Conflict> found;
    BlockScan scan(found);
    Lines lines(buffer.text(), 0, Lines::Direction::Forward);
    while (const auto line = lines.next())
        scan.take(marker_of(buffer.text(), line->start, line->end), line->index);
    return found;
}

void update_conflicts(std::vector<Conflict>& conflicts, const Buffer& buffer)
{
    const auto impact = conflict_impact(buffer);
    if (impact.kind == ConflictImpact::Kind::Rescan)
        rescan_changed(conflicts, buffer);
    else if (impact.kind == ConflictImpact::Kind::Shift)
        shift_conflicts(conflicts, impact.row, impact.rows);
}

}  // namespace orv::text
