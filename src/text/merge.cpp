#include "text/merge.h"

#include <algorithm>
#include <functional>
#include <optional>

namespace orv::text::merge {

namespace {

// Lines compare by hash first; the text decides only when the hashes agree.
struct Lines {
    std::span<const std::string_view> text;
    std::vector<std::size_t> hash;

    explicit Lines(std::span<const std::string_view> lines) : text(lines)
    {
        hash.reserve(lines.size());
        for (const auto line : lines)
            hash.push_back(std::hash<std::string_view>{}(line));
    }
    std::size_t size() const { return text.size(); }
};

bool same(const Lines& a, std::size_t i, const Lines& b, std::size_t j)
{
    return a.hash[i] == b.hash[j] && a.text[i] == b.text[j];
}

// How the diff compares lines: by 64-bit hash alone (fast; the result is checked afterwards)
// or by hash and text.
enum class Compare { HashOnly, Exact };

// Myers' O(ND) diff in linear space: find the middle snake, split there, recurse. Marks the
// lines of each side that are not part of the common subsequence.
class Myers {
public:
    Myers(const Lines& a, const Lines& b, Compare compare)
        : m_a(a), m_b(b), m_compare(compare), m_deleted(a.size(), false), m_inserted(b.size(), false)
    {
    }

    void run() { compare(0, m_a.size(), 0, m_b.size()); }
    const std::vector<bool>& deleted() const { return m_deleted; }
    const std::vector<bool>& inserted() const { return m_inserted; }

private:
    bool equal(std::size_t i, std::size_t j) const
    {
        return m_compare == Compare::HashOnly ? m_a.hash[i] == m_b.hash[j] : same(m_a, i, m_b, j);
    }

    void compare(std::size_t a_lo, std::size_t a_hi, std::size_t b_lo, std::size_t b_hi)
    {
        while (a_lo < a_hi && b_lo < b_hi && equal(a_lo, b_lo)) {
            ++a_lo;
            ++b_lo;
        }
        while (a_lo < a_hi && b_lo < b_hi && equal(a_hi - 1, b_hi - 1)) {
            --a_hi;
            --b_hi;
        }
        if (a_lo == a_hi || b_lo == b_hi) {
            mark(m_inserted, b_lo, b_hi);
            mark(m_deleted, a_lo, a_hi);
            return;
        }
        const auto split = middle_snake(a_lo, a_hi, b_lo, b_hi);
        if (!split) {
            // Nothing in common: every line of the box changed.
            mark(m_deleted, a_lo, a_hi);
            mark(m_inserted, b_lo, b_hi);
            return;
        }
        compare(a_lo, split->first, b_lo, split->second);
        compare(split->first, a_hi, split->second, b_hi);
    }

    static void mark(std::vector<bool>& flags, std::size_t from, std::size_t to)
    {
        std::fill(flags.begin() + static_cast<std::ptrdiff_t>(from), flags.begin() + static_cast<std::ptrdiff_t>(to),
                  true);
    }

    // A point (x, y) on a shortest edit path through the box, or nothing when the box has no
    // line in common.
    std::optional<std::pair<std::size_t, std::size_t>> middle_snake(std::size_t a_lo, std::size_t a_hi,
                                                                    std::size_t b_lo, std::size_t b_hi)
    {
        const auto n = static_cast<std::ptrdiff_t>(a_hi - a_lo);
        const auto m = static_cast<std::ptrdiff_t>(b_hi - b_lo);
        const std::ptrdiff_t max_d = (n + m + 1) / 2;
        const std::ptrdiff_t offset = max_d;
        const std::ptrdiff_t length = 2 * max_d + 2;
        // The arrays of the first, largest box serve every smaller one; a stamp per entry tells
        // which entries this search wrote, so no array is ever refilled.
        if (m_forward.size() < static_cast<std::size_t>(length)) {
            m_forward.assign(static_cast<std::size_t>(length), {});
            m_backward.assign(static_cast<std::size_t>(length), {});
        }
        const std::uint32_t generation = ++m_generation;
        V v1{m_forward, generation};
        V v2{m_backward, generation};
        v1.set(offset + 1, 0);
        v2.set(offset + 1, 0);
        const std::ptrdiff_t delta = n - m;
        const bool odd = delta % 2 != 0;
        std::ptrdiff_t k1_start = 0, k1_end = 0, k2_start = 0, k2_end = 0;
        auto at = [](const V& v, std::ptrdiff_t i) { return v.get(i); };
        auto a_eq_b = [&](std::ptrdiff_t x, std::ptrdiff_t y) {
            return equal(a_lo + static_cast<std::size_t>(x), b_lo + static_cast<std::size_t>(y));
        };
        for (std::ptrdiff_t d = 0; d < max_d; ++d) {
            for (std::ptrdiff_t k1 = -d + k1_start; k1 <= d - k1_end; k1 += 2) {
                const std::ptrdiff_t k1_offset = offset + k1;
                std::ptrdiff_t x1 = (k1 == -d || (k1 != d && at(v1, k1_offset - 1) < at(v1, k1_offset + 1)))
                                        ? at(v1, k1_offset + 1)
                                        : at(v1, k1_offset - 1) + 1;
                std::ptrdiff_t y1 = x1 - k1;
                while (x1 < n && y1 < m && a_eq_b(x1, y1)) {
                    ++x1;
                    ++y1;
                }
                v1.set(k1_offset, x1);
                if (x1 > n) {
                    k1_end += 2;
                } else if (y1 > m) {
                    k1_start += 2;
                } else if (odd) {
                    const std::ptrdiff_t k2_offset = offset + delta - k1;
                    if (k2_offset >= 0 && k2_offset < length && at(v2, k2_offset) != -1 && x1 >= n - at(v2, k2_offset))
                        return std::pair{a_lo + static_cast<std::size_t>(x1), b_lo + static_cast<std::size_t>(y1)};
                }
            }
            for (std::ptrdiff_t k2 = -d + k2_start; k2 <= d - k2_end; k2 += 2) {
                const std::ptrdiff_t k2_offset = offset + k2;
                std::ptrdiff_t x2 = (k2 == -d || (k2 != d && at(v2, k2_offset - 1) < at(v2, k2_offset + 1)))
                                        ? at(v2, k2_offset + 1)
                                        : at(v2, k2_offset - 1) + 1;
                std::ptrdiff_t y2 = x2 - k2;
                while (x2 < n && y2 < m && a_eq_b(n - x2 - 1, m - y2 - 1)) {
                    ++x2;
                    ++y2;
                }
                v2.set(k2_offset, x2);
                if (x2 > n) {
                    k2_end += 2;
                } else if (y2 > m) {
                    k2_start += 2;
                } else if (!odd) {
                    const std::ptrdiff_t k1_offset = offset + delta - k2;
                    if (k1_offset >= 0 && k1_offset < length && at(v1, k1_offset) != -1) {
                        const std::ptrdiff_t x1 = at(v1, k1_offset);
                        const std::ptrdiff_t y1 = offset + x1 - k1_offset;
                        if (x1 >= n - x2)
                            return std::pair{a_lo + static_cast<std::size_t>(x1), b_lo + static_cast<std::size_t>(y1)};
                    }
                }
            }
        }
        return std::nullopt;
    }

    const Lines& m_a;
    const Lines& m_b;
    Compare m_compare;
    std::vector<bool> m_deleted;
    std::vector<bool> m_inserted;
    struct Entry {
        std::ptrdiff_t x = -1;
        std::uint32_t stamp = 0;
    };
    struct V {
        std::vector<Entry>& entries;
        std::uint32_t generation;
        std::ptrdiff_t get(std::ptrdiff_t i) const
        {
            const Entry& e = entries[static_cast<std::size_t>(i)];
            return e.stamp == generation ? e.x : -1;
        }
        void set(std::ptrdiff_t i, std::ptrdiff_t x) const { entries[static_cast<std::size_t>(i)] = {x, generation}; }
    };
    std::vector<Entry> m_forward;
    std::vector<Entry> m_backward;
    std::uint32_t m_generation = 0;
};

// A run of changed lines on both sides: old [a, a + a_length) against new [b, b + b_length).
struct Block {
    std::size_t a = 0;
    std::size_t a_length = 0;
    std::size_t b = 0;
    std::size_t b_length = 0;
    std::size_t a_end() const { return a + a_length; }
    std::size_t b_end() const { return b + b_length; }
};

std::vector<Block> blocks_of(const std::vector<bool>& deleted, const std::vector<bool>& inserted)
{
    std::vector<Block> blocks;
    std::size_t i = 0, j = 0;
    while (i < deleted.size() || j < inserted.size()) {
        if (i < deleted.size() && j < inserted.size() && !deleted[i] && !inserted[j]) {
            ++i;
            ++j;
            continue;
        }
        Block block{i, 0, j, 0};
        while (i < deleted.size() && deleted[i])
            ++i;
        while (j < inserted.size() && inserted[j])
            ++j;
        block.a_length = i - block.a;
        block.b_length = j - block.b;
        blocks.push_back(block);
    }
    return blocks;
}

// Whether every line the diff keeps is equal to the line it is paired with.
bool pairs_equal(const std::vector<Block>& blocks, const Lines& a, const Lines& b)
{
    std::size_t i = 0, j = 0;
    auto check_until = [&](std::size_t a_to) {
        for (; i < a_to; ++i, ++j)
            if (a.text[i] != b.text[j])
                return false;
        return true;
    };
    for (const auto& block : blocks) {
        if (!check_until(block.a))
            return false;
        i = block.a_end();
        j = block.b_end();
    }
    return check_until(a.size());
}

// Whether a run of lines [start, end) can move `steps` lines down (positive) or up (negative)
// through equal lines and still leave the same text: the lines it passes repeat it.
bool can_slide(const Lines& lines, std::size_t start, std::size_t end, std::ptrdiff_t steps)
{
    if (start == end)
        return true;
    if (steps > 0) {
        for (std::ptrdiff_t i = 0; i < steps; ++i)
            if (!same(lines, start + static_cast<std::size_t>(i), lines, end + static_cast<std::size_t>(i)))
                return false;
        return true;
    }
    for (std::ptrdiff_t i = 1; i <= -steps; ++i)
        if (!same(lines, start - static_cast<std::size_t>(i), lines, end - static_cast<std::size_t>(i)))
            return false;
    return true;
}

Block joined(const Block& first, const Block& second, std::size_t a, std::size_t b)
{
    return {a, first.a_length + second.a_length, b, first.b_length + second.b_length};
}

// Slides change blocks along the equal lines between them so that neighbours join when the
// lines allow it: first downwards, then upwards.
void slide_blocks(std::vector<Block>& blocks, const Lines& a, const Lines& b)
{
    for (std::size_t i = 0; i + 1 < blocks.size();) {
        const Block& block = blocks[i];
        const auto gap = static_cast<std::ptrdiff_t>(blocks[i + 1].a - block.a_end());
        if (can_slide(a, block.a, block.a_end(), gap) && can_slide(b, block.b, block.b_end(), gap)) {
            const std::size_t shift = static_cast<std::size_t>(gap);
            blocks[i] = joined(block, blocks[i + 1], block.a + shift, block.b + shift);
            blocks.erase(blocks.begin() + static_cast<std::ptrdiff_t>(i) + 1);
        } else {
            ++i;
        }
    }
    for (std::size_t i = blocks.size(); i-- > 1;) {
        const Block& block = blocks[i];
        const auto gap = static_cast<std::ptrdiff_t>(block.a - blocks[i - 1].a_end());
        if (can_slide(a, block.a, block.a_end(), -gap) && can_slide(b, block.b, block.b_end(), -gap)) {
            const Block& previous = blocks[i - 1];
            blocks[i - 1] = joined(previous, block, previous.a, previous.b);
            blocks.erase(blocks.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
}

std::vector<DiffOp> ops_of(const std::vector<Block>& blocks, std::size_t a_size, std::size_t b_size)
{
    std::vector<DiffOp> ops;
    std::size_t i = 0, j = 0;
    auto equal_until = [&](std::size_t a_to, std::size_t b_to) {
        if (a_to > i)
            ops.push_back({OpKind::Equal, i, a_to - i, j, b_to - j});
        i = a_to;
        j = b_to;
    };
    for (const auto& block : blocks) {
        equal_until(block.a, block.b);
        const OpKind kind = block.a_length == 0   ? OpKind::Insert
                            : block.b_length == 0 ? OpKind::Delete
                                                  : OpKind::Replace;
        ops.push_back({kind, block.a, block.a_length, block.b, block.b_length});
        i = block.a_end();
        j = block.b_end();
    }
    equal_until(a_size, b_size);
    return ops;
}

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
        if (text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n')
            ++at;
        lines.push_back(text.substr(start, at + 1 - start));
        start = at + 1;
    }
    return lines;
}

namespace {

std::vector<DiffOp> diff_ops(const Lines& a, const Lines& b)
{
    Myers myers(a, b, Compare::HashOnly);
    myers.run();
    auto blocks = blocks_of(myers.deleted(), myers.inserted());
    if (!pairs_equal(blocks, a, b)) {
        // Two different lines shared a hash: diff again comparing the texts.
        Myers exact(a, b, Compare::Exact);
        exact.run();
        blocks = blocks_of(exact.deleted(), exact.inserted());
    }
    slide_blocks(blocks, a, b);
    return ops_of(blocks, a.size(), b.size());
}

}  // namespace

LineDiff diff_lines(std::string_view old_text, std::string_view new_text)
{
    LineDiff diff{split_lines(old_text), split_lines(new_text), {}};
    diff.ops = diff_ops(Lines(diff.old_lines), Lines(diff.new_lines));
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
        cursor = hunk.end;
    }
    append_lines(base_lines, cursor, end, out);
}

MergeResult merge3(std::string_view base, std::string_view ours, std::string_view theirs)
{
    const auto base_lines = split_lines(base);
    const Lines hashed_base(base_lines);
    auto side_hunks = [&](std::string_view side) {
        LineDiff diff{base_lines, split_lines(side), {}};
        diff.ops = diff_ops(hashed_base, Lines(diff.new_lines));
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
        if (ia < a.size() && ib < b.size()) {
            if (a[ia].start != b[ib].start)
                pick_a = a[ia].start < b[ib].start;
            else
                pick_a = !(b[ib].start == b[ib].end && a[ia].start != a[ia].end);
        }
        const std::size_t a_first = ia, b_first = ib;
        const Hunk& picked = pick_a ? a[ia++] : b[ib++];
        std::uint64_t o = picked.start, u = picked.end;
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
            std::string mine, disk;
            apply(base_lines, o, u, group_a, mine);
            apply(base_lines, o, u, group_b, disk);
            if (mine == disk) {
                result.text += mine;
            } else {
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
        if (op.kind == OpKind::Delete)
            range = {op.new_start, std::min<std::uint64_t>(op.new_start + 1, std::max<std::uint64_t>(n, 1))};
        else
            range = {op.new_start, op.new_start + op.new_length};
        if (!ranges.empty() && range.first <= ranges.back().second)
            ranges.back().second = std::max(ranges.back().second, range.second);
        else
            ranges.push_back(range);
    }
    return ranges;
}

}  // namespace orv::text::merge
