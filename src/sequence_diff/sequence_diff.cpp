#include "sequence_diff/sequence_diff.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <string>
#include <unordered_map>

namespace orv::sequence_diff {

namespace {

// A run of changed elements on both sides: old [a, a + a_length) against new [b, b + b_length).
struct Block {
    std::size_t a = 0;
    std::size_t a_length = 0;
    std::size_t b = 0;
    std::size_t b_length = 0;
    std::size_t a_end() const { return a + a_length; }
    std::size_t b_end() const { return b + b_length; }
};

enum class Outcome { Found, PastBound, PastBudget };

// The elements of one side as the search sees them: the keys read so far, `has` telling whether
// there is an element at an index (reading on where the side is read as the search asks), and
// `same` comparing two elements of equal keys.
template <class K>
struct Items {
    std::span<const K> items;
    bool has(std::ptrdiff_t i) const { return static_cast<std::size_t>(i) < items.size(); }
    std::size_t size() const { return items.size(); }
    const K* keys() const { return items.data(); }
    bool exact(K) const { return true; }
    bool same(std::size_t i, const Items& other, std::size_t j) const { return items[i] == other.items[j]; }
};

class Read {
public:
    explicit Read(Reader& reader) : m_reader(reader), m_first_hashed(reader.first_hashed_key()) {}
    bool has(std::ptrdiff_t i)
    {
        const auto at = static_cast<std::size_t>(i);
        if (at < m_count)
            return true;
        // A few dozen ahead, so that a snake does not come back for every element.
        read(at + 64);
        return at < m_count;
    }
    void read_all() { read(std::numeric_limits<std::size_t>::max()); }
    std::size_t size() const { return m_count; }
    const std::uint64_t* keys() const { return m_keys; }
    bool exact(std::uint64_t key) const { return key < m_first_hashed; }
    bool same(std::size_t i, const Read& other, std::size_t j) const
    {
        return m_keys[i] == other.m_keys[j] && (exact(m_keys[i]) || m_reader.element(i) == other.m_reader.element(j));
    }

private:
    void read(std::size_t count)
    {
        m_count = m_reader.read(count);
        m_keys = m_reader.keys();
    }

    Reader& m_reader;
    std::uint64_t m_first_hashed;
    std::size_t m_count = 0;
    const std::uint64_t* m_keys = nullptr;
};

// Marks the elements that a shortest edit script deletes from `xs` or inserts from `ys`, by
// greedy Myers: row d of the search holds the furthest x on each diagonal k = x - y after d
// edits, for k = -d - 2, -d, …, d + 2, the two ends being -1 so that the outer diagonals need no
// case of their own. Every row is kept to walk the path back. Where both neighbouring diagonals
// reach as far, the path steps in y.
template <class Side>
class Search {
public:
    Search(Side& xs, Side& ys, const Budget* budget, std::vector<std::int32_t>& rows)
        : m_xs(xs), m_ys(ys), m_budget(budget), m_rows(rows)
    {
    }

    // Adds the change blocks found, with positions past `offset`, x being the old side or not.
    Outcome run(std::vector<Block>& blocks, bool old_is_x, std::size_t offset)
    {
        const auto outcome = search();
        if (outcome == Outcome::Found)
            walk_back(blocks, old_is_x, offset);
        return outcome;
    }

    // The length of the script found.
    std::size_t edits() const { return static_cast<std::size_t>(m_edits); }

private:
    Outcome search()
    {
        std::size_t steps = 0;
        const auto max_edits = m_budget ? m_budget->max_edits : max_edit_distance;
        const auto max_steps = m_budget ? m_budget->max_steps : std::numeric_limits<std::size_t>::max();
        auto& xs = m_xs;
        auto& ys = m_ys;
        // The sizes and keys are taken again only when a snake reaches past what is read.
        const auto snake = [&](std::ptrdiff_t x, std::ptrdiff_t k) {
            const auto start = x;
            auto n = static_cast<std::ptrdiff_t>(xs.size());
            auto m = static_cast<std::ptrdiff_t>(ys.size());
            const auto* x_keys = xs.keys();
            const auto* y_keys = ys.keys();
            for (auto y = x - k;; ++x, ++y) {
                if (x >= n) {
                    if (!xs.has(x))
                        break;
                    n = static_cast<std::ptrdiff_t>(xs.size());
                    x_keys = xs.keys();
                }
                if (y >= m) {
                    if (!ys.has(y))
                        break;
                    m = static_cast<std::ptrdiff_t>(ys.size());
                    y_keys = ys.keys();
                }
                const auto key = x_keys[x];
                if (key != y_keys[y] ||
                    (!xs.exact(key) && !xs.same(static_cast<std::size_t>(x), ys, static_cast<std::size_t>(y))))
                    break;
            }
            steps += static_cast<std::size_t>(x - start) + 1;
            return static_cast<std::int32_t>(x);
        };
        const auto at_end = [&](std::ptrdiff_t x, std::ptrdiff_t k) { return !xs.has(x) && !ys.has(x - k); };
        const auto row = [&](std::ptrdiff_t d) { return m_rows.data() + d * (d + 5) / 2; };

        m_rows.assign({-1, snake(0, 0), -1});
        std::ptrdiff_t edits = 0;
        std::optional<std::ptrdiff_t> last;
        if (at_end(row(0)[1], 0))
            last = 0;
        while (!last) {
            const auto d = ++edits;
            if (static_cast<std::size_t>(d) > max_edits || static_cast<std::size_t>(d) > max_edit_distance)
                return static_cast<std::size_t>(d) > max_edits && m_budget ? Outcome::PastBudget : Outcome::PastBound;
            m_rows.resize(m_rows.size() + static_cast<std::size_t>(d) + 3, -1);
            const auto* previous = row(d - 1);
            auto* current = row(d) + 1;
            for (std::ptrdiff_t i = 0; i <= d; ++i) {
                const auto k = 2 * i - d;
                current[i] = snake(std::max(previous[i] + 1, previous[i + 1]), k);
                if (steps > max_steps)
                    return Outcome::PastBudget;
                if (at_end(current[i], k)) {
                    last = k;
                    break;
                }
            }
        }
        m_edits = edits;
        m_last = *last;
        return Outcome::Found;
    }

    // The path walked back from the end, as change blocks in order: each edit starts where the
    // one before it ended, or else a block of its own.
    void walk_back(std::vector<Block>& blocks, bool old_is_x, std::size_t offset) const
    {
        const auto row = [&](std::ptrdiff_t d) { return m_rows.data() + d * (d + 5) / 2; };
        const auto first = blocks.size();
        auto k = m_last;
        for (auto d = m_edits; d > 0; --d) {
            const auto* previous = row(d - 1) + (k + d) / 2;
            const bool down = previous[0] < previous[1];
            k += down ? 1 : -1;
            const auto x = static_cast<std::size_t>(previous[down ? 1 : 0]);
            const auto y = static_cast<std::size_t>(previous[down ? 1 : 0] - k);
            const bool deletes = down != old_is_x;
            const auto a = offset + (old_is_x ? x : y);
            const auto b = offset + (old_is_x ? y : x);
            // Walking back, an edit joins the block after it when it ends where that one starts.
            const auto a_end = a + (deletes ? 1 : 0);
            const auto b_end = b + (deletes ? 0 : 1);
            if (blocks.size() > first && blocks.back().a == a_end && blocks.back().b == b_end) {
                auto& block = blocks.back();
                block.a = a;
                block.b = b;
                (deletes ? block.a_length : block.b_length) += 1;
            } else {
                blocks.push_back({a, deletes ? 1u : 0u, b, deletes ? 0u : 1u});
            }
        }
        std::reverse(blocks.begin() + static_cast<std::ptrdiff_t>(first), blocks.end());
    }

    Side& m_xs;
    Side& m_ys;
    const Budget* m_budget;
    std::vector<std::int32_t>& m_rows;
    std::ptrdiff_t m_edits = 0;
    std::ptrdiff_t m_last = 0;
};

// Whether a run [start, end) can move `steps` elements down (positive) or up (negative) through
// equal elements and still leave the same sequence: the elements it passes repeat it.
template <class Side>
bool can_slide(const Side& items, std::size_t start, std::size_t end, std::ptrdiff_t steps)
{
    if (start == end)
        return true;
    if (steps > 0) {
        for (std::ptrdiff_t i = 0; i < steps; ++i)
            if (!items.same(start + static_cast<std::size_t>(i), items, end + static_cast<std::size_t>(i)))
                return false;
        return true;
    }
    for (std::ptrdiff_t i = 1; i <= -steps; ++i)
        if (!items.same(start - static_cast<std::size_t>(i), items, end - static_cast<std::size_t>(i)))
            return false;
    return true;
}

Block joined(const Block& first, const Block& second, std::size_t a, std::size_t b)
{
    return {a, first.a_length + second.a_length, b, first.b_length + second.b_length};
}

// Slides change blocks along the equal elements between them so that neighbours join where the
// elements allow it: first downwards, then upwards.
template <class Side>
void compact(std::vector<Block>& blocks, const Side& a, const Side& b)
{
    for (std::size_t i = 0; i + 1 < blocks.size();) {
        const Block& block = blocks[i];
        const auto gap = static_cast<std::ptrdiff_t>(blocks[i + 1].a - block.a_end());
        if (can_slide(a, block.a, block.a_end(), gap) && can_slide(b, block.b, block.b_end(), gap)) {
            const auto shift = static_cast<std::size_t>(gap);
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

// The change blocks of `a` against `b`, compacted.
template <class K>
std::vector<Block> changed_blocks(std::span<const K> a, std::span<const K> b)
{
    std::size_t prefix = 0;
    while (prefix < a.size() && prefix < b.size() && a[prefix] == b[prefix])
        ++prefix;
    std::size_t suffix = 0;
    while (suffix < a.size() - prefix && suffix < b.size() - prefix &&
           a[a.size() - 1 - suffix] == b[b.size() - 1 - suffix])
        ++suffix;
    const auto old_middle = a.subspan(prefix, a.size() - prefix - suffix);
    const auto new_middle = b.subspan(prefix, b.size() - prefix - suffix);

    std::vector<Block> blocks;
    const Block whole{prefix, old_middle.size(), prefix, new_middle.size()};
    if (old_middle.empty() || new_middle.empty()) {
        if (whole.a_length + whole.b_length > 0)
            blocks.push_back(whole);
        return blocks;
    }
    // Rows hold 32-bit positions; a middle too long for them is a wholesale change anyway.
    constexpr auto longest = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max() / 2);
    if (old_middle.size() > longest || new_middle.size() > longest) {
        blocks.push_back(whole);
        return blocks;
    }
    // The longer side is x (the old one when both are as long), which settles the ties.
    const bool old_is_x = old_middle.size() >= new_middle.size();
    Items<K> old_items{old_middle}, new_items{new_middle};
    std::vector<std::int32_t> rows;
    Search<Items<K>> search(old_is_x ? old_items : new_items, old_is_x ? new_items : old_items, nullptr, rows);
    if (search.run(blocks, old_is_x, prefix) != Outcome::Found) {
        blocks.push_back(whole);
        return blocks;
    }
    compact(blocks, Items<K>{a}, Items<K>{b});
    return blocks;
}

std::vector<Op> ops_of(const std::vector<Block>& blocks, std::size_t a_size, std::size_t b_size)
{
    std::vector<Op> ops;
    ops.reserve(2 * blocks.size() + 1);
    std::size_t i = 0, j = 0;
    const auto equal_until = [&](std::size_t a_to, std::size_t b_to) {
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

// Whether every pair of elements the blocks keep is equal.
bool kept_pairs_equal(const std::vector<Block>& blocks, std::span<const std::string_view> a,
                      std::span<const std::string_view> b)
{
    std::size_t i = 0, j = 0;
    const auto check_until = [&](std::size_t a_to) {
        for (; i < a_to; ++i, ++j)
            if (a[i] != b[j])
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

// Strings compare by hash first; should two different strings share one, which the kept pairs
// show, the diff runs again on numbers given to the distinct strings.
std::vector<Block> string_blocks(std::span<const std::string_view> a, std::span<const std::string_view> b)
{
    std::vector<std::uint64_t> a_keys, b_keys;
    a_keys.reserve(a.size());
    b_keys.reserve(b.size());
    for (const auto item : a)
        a_keys.push_back(std::hash<std::string_view>{}(item));
    for (const auto item : b)
        b_keys.push_back(std::hash<std::string_view>{}(item));
    auto blocks = changed_blocks<std::uint64_t>(a_keys, b_keys);
    if (kept_pairs_equal(blocks, a, b))
        return blocks;
    std::unordered_map<std::string_view, std::uint64_t> numbers;
    const auto number = [&](std::string_view item) { return numbers.try_emplace(item, numbers.size()).first->second; };
    std::transform(a.begin(), a.end(), a_keys.begin(), number);
    std::transform(b.begin(), b.end(), b_keys.begin(), number);
    return changed_blocks<std::uint64_t>(a_keys, b_keys);
}

// Budgeted searches are small and many, one for each pair of lines of a diff: their storage is
// kept on the thread from one to the next, unless a large one would hold on to much.
struct ReadStorage {
    std::vector<std::int32_t> rows;
    void release_if_large()
    {
        constexpr std::size_t kept_bytes = 1 << 20;
        if (rows.capacity() * sizeof(std::int32_t) > kept_bytes)
            rows = {};
    }
};
thread_local ReadStorage read_storage;

}  // namespace

std::optional<std::vector<Op>> diff_read(Reader& old_items, Reader& new_items, const Budget& budget)
{
    auto& kept = read_storage;
    Read a(old_items), b(new_items);
    Search<Read> search(a, b, &budget, kept.rows);
    std::vector<Block> blocks;
    switch (search.run(blocks, true, 0)) {
    case Outcome::PastBudget:
        kept.release_if_large();
        return std::nullopt;
    case Outcome::PastBound:
        kept.release_if_large();
        a.read_all();
        b.read_all();
        blocks.push_back({0, a.size(), 0, b.size()});
        return ops_of(blocks, a.size(), b.size());
    case Outcome::Found:
        break;
    }
    // Ties go by the longer side, known once both are read through: the search runs again the
    // other way round, with as many edits, when the new side turns out longer.
    if (b.size() > a.size()) {
        const Budget found{search.edits(), std::numeric_limits<std::size_t>::max()};
        blocks.clear();
        Search<Read>(b, a, &found, kept.rows).run(blocks, false, 0);
    }
    compact(blocks, a, b);
    kept.release_if_large();
    return ops_of(blocks, a.size(), b.size());
}

std::vector<Op> diff_bytes(std::string_view old_text, std::string_view new_text)
{
    const std::span<const char> a(old_text.data(), old_text.size());
    const std::span<const char> b(new_text.data(), new_text.size());
    return ops_of(changed_blocks(a, b), a.size(), b.size());
}

std::vector<Op> diff_characters(std::u32string_view old_text, std::u32string_view new_text)
{
    const std::span<const char32_t> a(old_text.data(), old_text.size());
    const std::span<const char32_t> b(new_text.data(), new_text.size());
    return ops_of(changed_blocks(a, b), a.size(), b.size());
}

std::vector<Op> diff_strings(std::span<const std::string_view> old_items, std::span<const std::string_view> new_items)
{
    return ops_of(string_blocks(old_items, new_items), old_items.size(), new_items.size());
}

}  // namespace orv::sequence_diff
