/*
 * Compares texts line by line and merges two changed versions of one base. Texts are cut into
 * lines that keep their breaks, a diff of those lines gives runs of change, and the runs become
 * hunks over base lines, byte edits or line ranges. The three-way merge walks the hunks of both
 * sides in base order, gathers overlapping ones into a group, and settles each group as one side's
 * change, an agreed change or a conflict block. Lines and hunks are views into the caller's texts,
 * which must outlive them.
 */
#include "text/merge.h"

#include <algorithm>

namespace orv::text::merge {

namespace {

std::string joined_lines(std::span<const std::string_view> lines)
{
    std::size_t size = 0;
    for (const auto line : lines)
        size += line.size();
    std::string out;
    out.reserve(size);
    for (const auto line : lines)
        out.append(line);
    return out;
}

void append_lines(std::span<const std::string_view> lines, std::size_t from, std::size_t to, std::string& out)
{
    for (std::size_t i = from; i < to; ++i)
        out.append(lines[i]);
}

// Tells whether a hunk belongs to the group over base lines [o, u). Ranges that only touch stay
// apart: [2, 4) and [4, 6) do not overlap, nor does an insertion at 4 with [2, 4). An insertion
// joins a range only strictly inside it, and another insertion only at the same line, where
// nothing says which text goes first.
bool overlaps(const Hunk& hunk, std::uint64_t o, std::uint64_t u)
{
    const bool hunk_empty = hunk.start == hunk.end;
    const bool group_empty = o == u;
    if (hunk_empty && group_empty)
        return hunk.start == o;
    if (hunk_empty)
        return o < hunk.start && hunk.start < u;
    if (group_empty)
        return hunk.start < o && o < hunk.end;
    return hunk.start < u && o < hunk.end;
}

// Empty text is left alone, so a side that deleted its lines adds no blank line to a conflict
// block.
void end_with_line_break(std::string& text)
{
    if (!text.empty() && text.back() != '\n')
        text.push_back('\n');
}

}  // namespace

std::vector<std::string_view> split_lines(std::string_view text)
{
    std::vector<std::string_view> lines;
    // Most texts have no CR at all; then one memchr per line finds each break.
    const bool has_cr = text.find('\r') != std::string_view::npos;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t at = has_cr ? find_line_break(text, start) : text.find('\n', start);
        if (at == std::string_view::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        // CR followed by LF is one break: "a\r\nb" gives "a\r\n" and "b", with no extra line for
        // the LF.
        if (text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n')
            ++at;
        lines.push_back(text.substr(start, at + 1 - start));
        start = at + 1;
    }
    return lines;
}

LineDiff diff_lines(std::string_view old_text, std::string_view new_text)
{
    LineDiff diff{split_lines(old_text), split_lines(new_text), {}};
    diff.ops = sequence_diff::diff_strings(diff.old_lines, diff.new_lines);
    return diff;
}

std::vector<Hunk> hunks(const LineDiff& diff)
{
    std::vector<Hunk> out;
    for (const auto& op : diff.ops) {
        if (op.kind == OpKind::Equal)
            continue;
        Hunk hunk;
        hunk.start = op.old_start;
        // An insertion removes nothing, so its range is empty and names the base line it goes in
        // front of.
        hunk.end = op.kind == OpKind::Insert ? op.old_start : op.old_start + op.old_length;
        if (op.kind != OpKind::Delete)
            hunk.replacement.assign(diff.new_lines.begin() + static_cast<std::ptrdiff_t>(op.new_start),
                                    diff.new_lines.begin() + static_cast<std::ptrdiff_t>(op.new_start + op.new_length));
        out.push_back(std::move(hunk));
    }
    return out;
}

void apply(std::span<const std::string_view> base_lines, std::uint64_t start, std::uint64_t end,
           std::span<const Hunk> hunks, std::string& out)
{
    std::uint64_t cursor = start;
    for (const auto& hunk : hunks) {
        append_lines(base_lines, cursor, hunk.start, out);
        for (const auto line : hunk.replacement)
            out.append(line);
        // Jumps over the base lines the hunk replaced; after an insertion no line is skipped,
        // since its end equals its start.
        cursor = hunk.end;
    }
    append_lines(base_lines, cursor, end, out);
}

MergeResult merge3(std::string_view base, std::string_view ours, std::string_view theirs)
{
    const auto base_lines = split_lines(base);
    // The diff dies with each call, but the hunks stay valid because their views point into the
    // texts given to merge3.
    auto side_hunks = [&](std::string_view side) {
        LineDiff diff{base_lines, split_lines(side), {}};
        diff.ops = sequence_diff::diff_strings(diff.old_lines, diff.new_lines);
        return hunks(diff);
    };
    const auto a = side_hunks(ours);
    const auto b = side_hunks(theirs);

    MergeResult result;
    result.text.reserve(std::max(ours.size(), theirs.size()));
    std::uint64_t position = 0;
    std::size_t ia = 0, ib = 0;
    while (ia < a.size() || ib < b.size()) {
        bool pick_a = ib >= b.size();
        // At equal starts an insertion goes before a replacement. With an insertion at 3 and a
        // change of [3, 5), taking the change first would move the position to 5 and put the
        // inserted lines after it. Of two insertions a is picked, and the overlap test then pulls
        // b in.
        if (ia < a.size() && ib < b.size()) {
            if (a[ia].start != b[ib].start)
                pick_a = a[ia].start < b[ib].start;
            else
                pick_a = !(b[ib].start == b[ib].end && a[ia].start != a[ia].end);
        }
        const std::size_t a_first = ia, b_first = ib;
        const Hunk& picked = pick_a ? a[ia++] : b[ib++];
        std::uint64_t o = picked.start, u = picked.end;
        // Taking a hunk can widen the group until it reaches one that was passed over, so both
        // sides are tried until neither adds any. From a's [2, 4), b's [3, 7) widens it to [2, 7),
        // which then takes in a's [6, 8) and ends as [2, 8).
        for (bool grew = true; grew;) {
            grew = false;
            for (; ia < a.size() && overlaps(a[ia], o, u); ++ia, grew = true) {
                o = std::min(o, a[ia].start);
                u = std::max(u, a[ia].end);
            }
            for (; ib < b.size() && overlaps(b[ib], o, u); ++ib, grew = true) {
                o = std::min(o, b[ib].start);
                u = std::max(u, b[ib].end);
            }
        }
        append_lines(base_lines, position, o, result.text);
        const auto group_a = std::span(a).subspan(a_first, ia - a_first);
        const auto group_b = std::span(b).subspan(b_first, ib - b_first);
        if (group_b.empty()) {
            apply(base_lines, o, u, group_a, result.text);
        } else if (group_a.empty()) {
            apply(base_lines, o, u, group_b, result.text);
            ++result.changes;
        } else {
            // Both versions cover the same [o, u), with base lines filling what a side left alone,
            // so they can be compared whole. Equal results go in once and count as neither a
            // change nor a conflict.
            std::string mine, disk;
            apply(base_lines, o, u, group_a, mine);
            apply(base_lines, o, u, group_b, disk);
            if (mine == disk) {
                result.text += mine;
            } else {
                // Each marker has to begin a line, but a text's last line may have no break.
                end_with_line_break(result.text);
                end_with_line_break(mine);
                end_with_line_break(disk);
                result.text.append(conflict_ours_marker).append("\n").append(mine);
                result.text.append(conflict_separator).append("\n").append(disk);
                result.text.append(conflict_theirs_marker).append("\n");
                ++result.conflicts;
            }
        }
        position = u;
    }
    append_lines(base_lines, position, base_lines.size(), result.text);
    return result;
}

std::vector<Edit> line_edits(std::string_view old_text, std::string_view new_text)
{
    const auto diff = diff_lines(old_text, new_text);
    std::vector<ByteOffset> starts{0};  // where each old line begins
    starts.reserve(diff.old_lines.size() + 1);
    for (const auto line : diff.old_lines)
        starts.push_back(starts.back() + line.size());
    std::vector<Edit> edits;
    for (const auto& op : diff.ops) {
        if (op.kind == OpKind::Equal)
            continue;
        const auto lines = std::span(diff.new_lines).subspan(op.new_start, op.new_length);
        const std::size_t end = op.kind == OpKind::Insert ? op.old_start : op.old_start + op.old_length;
        edits.push_back({joined_lines(lines), {starts[op.old_start], starts[end]}});
    }
    return edits;
}

std::vector<std::pair<std::uint64_t, std::uint64_t>> changed_line_ranges(std::string_view old_text,
                                                                         std::string_view new_text)
{
    const auto diff = diff_lines(old_text, new_text);
    const std::uint64_t n = diff.new_lines.size();
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
    for (const auto& op : diff.ops) {
        std::pair<std::uint64_t, std::uint64_t> range;
        if (op.kind == OpKind::Equal)
            continue;
        // A deletion has no new lines to show, so it marks the line that now stands in its place.
        // With 3 new lines, a deletion at 1 gives [1, 2), and one after the last line gives the
        // empty [3, 3). An empty new text still gives [0, 1).
        if (op.kind == OpKind::Delete)
            range = {op.new_start, std::min<std::uint64_t>(op.new_start + 1, std::max<std::uint64_t>(n, 1))};
        else
            range = {op.new_start, op.new_start + op.new_length};
        // Ranges that touch are joined as well: [1, 2) and [2, 4) become [1, 4).
        if (!ranges.empty() && range.first <= ranges.back().second)
            ranges.back().second = std::max(ranges.back().second, range.second);
        else
            ranges.push_back(range);
    }
    return ranges;
}

}  // namespace orv::text::merge
