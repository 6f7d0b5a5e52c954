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

// Marks the elements that a shortest edit script deletes from `xs` or inserts from `ys`, by
// greedy Myers: row d of the search holds the furthest x on each diagonal k = x - y after d
// edits, for k = -d - 2, -d, …, d + 2, the two ends being -1 so that the outer diagonals need no
// case of their own. Every row is kept to walk the path back. Where both neighbouring diagonals
// reach as far, the path steps in y.
template <class K>
class Search {
public:
    Search(std::span<const K> xs, std::span<const K> ys, std::size_t& steps, const Budget* budget)
        : m_xs(xs), m_ys(ys), m_steps(steps), m_budget(budget)
    {
    }

    Outcome run(std::vector<std::uint8_t>& x_changed, std::vector<std::uint8_t>& y_changed)
    {
        const auto n = static_cast<std::ptrdiff_t>(m_xs.size());
        const auto m = static_cast<std::ptrdiff_t>(m_ys.size());
        const auto snake = [&](std::ptrdiff_t x, std::ptrdiff_t k) {
            const auto start = x;
            for (auto y = x - k;
                 x < n && y < m && m_xs[static_cast<std::size_t>(x)] == m_ys[static_cast<std::size_t>(y)]; ++x, ++y) {
            }
            m_steps += static_cast<std::size_t>(x - start) + 1;
            return static_cast<std::int32_t>(x);
        };
        const auto at_end = [&](std::ptrdiff_t x, std::ptrdiff_t k) { return x >= n && x - k >= m; };
        const auto row = [&](std::ptrdiff_t d) { return m_rows.data() + d * (d + 5) / 2; };

        m_rows.assign({-1, snake(0, 0), -1});
        std::ptrdiff_t edits = 0;
        std::optional<std::ptrdiff_t> last;
        if (at_end(row(0)[1], 0))
            last = 0;
        while (!last) {
            const auto d = ++edits;
            if (m_budget && static_cast<std::size_t>(d) > m_budget->max_edits)
                return Outcome::PastBudget;
            if (static_cast<std::size_t>(d) > max_edit_distance)
                return Outcome::PastBound;
            m_rows.resize(m_rows.size() + static_cast<std::size_t>(d) + 3, -1);
            const auto* previous = row(d - 1);
            auto* current = row(d) + 1;
            for (std::ptrdiff_t i = 0; i <= d; ++i) {
                const auto k = 2 * i - d;
                current[i] = snake(std::max(previous[i] + 1, previous[i + 1]), k);
                if (m_budget && m_steps > m_budget->max_steps)
                    return Outcome::PastBudget;
                if (at_end(current[i], k)) {
                    last = k;
                    break;
                }
            }
        }

        x_changed.assign(m_xs.size(), 0);
        y_changed.assign(m_ys.size(), 0);
        auto k = *last;
        for (auto d = edits; d > 0; --d) {
            const auto* previous = row(d - 1) + (k + d) / 2;
            const bool down = previous[0] < previous[1];
            k += down ? 1 : -1;
            const std::ptrdiff_t x = previous[down ? 1 : 0];
            if (down)
                y_changed[static_cast<std::size_t>(x - k)] = 1;
            else
                x_changed[static_cast<std::size_t>(x)] = 1;
        }
        return Outcome::Found;
    }

private:
    std::span<const K> m_xs;
    std::span<const K> m_ys;
    std::size_t& m_steps;
    const Budget* m_budget;
    std::vector<std::int32_t> m_rows;
};

void add_blocks(const std::vector<std::uint8_t>& deleted, const std::vector<std::uint8_t>& inserted, std::size_t a_from,
                std::size_t b_from, std::vector<Block>& blocks)
{
    std::size_t i = 0, j = 0;
    while (i < deleted.size() || j < inserted.size()) {
        if (i < deleted.size() && j < inserted.size() && !deleted[i] && !inserted[j]) {
            ++i;
            ++j;
            continue;
        }
        Block block{a_from + i, 0, b_from + j, 0};
        while (i < deleted.size() && deleted[i])
            ++i;
        while (j < inserted.size() && inserted[j])
            ++j;
        block.a_length = a_from + i - block.a;
        block.b_length = b_from + j - block.b;
        blocks.push_back(block);
    }
}

// Whether a run [start, end) can move `steps` elements down (positive) or up (negative) through
// equal elements and still leave the same sequence: the elements it passes repeat it.
template <class K>
bool can_slide(std::span<const K> items, std::size_t start, std::size_t end, std::ptrdiff_t steps)
{
    if (start == end)
        return true;
    if (steps > 0) {
        for (std::ptrdiff_t i = 0; i < steps; ++i)
            if (items[start + static_cast<std::size_t>(i)] != items[end + static_cast<std::size_t>(i)])
                return false;
        return true;
    }
    for (std::ptrdiff_t i = 1; i <= -steps; ++i)
        if (items[start - static_cast<std::size_t>(i)] != items[end - static_cast<std::size_t>(i)])
            return false;
    return true;
}

Block joined(const Block& first, const Block& second, std::size_t a, std::size_t b)
{
    return {a, first.a_length + second.a_length, b, first.b_length + second.b_length};
}

// Slides change blocks along the equal elements between them so that neighbours join where the
// elements allow it: first downwards, then upwards.
template <class K>
void compact(std::vector<Block>& blocks, std::span<const K> a, std::span<const K> b)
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

// The change blocks of `a` against `b`, compacted; nothing when the budget runs out.
template <class K>
std::optional<std::vector<Block>> changed_blocks(std::span<const K> a, std::span<const K> b, const Budget* budget)
{
    std::size_t steps = 0;
    std::size_t prefix = 0;
    while (prefix < a.size() && prefix < b.size() && a[prefix] == b[prefix])
        ++prefix;
    std::size_t suffix = 0;
    while (suffix < a.size() - prefix && suffix < b.size() - prefix &&
           a[a.size() - 1 - suffix] == b[b.size() - 1 - suffix])
        ++suffix;
    steps += prefix + suffix;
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
        if (budget)
            return std::nullopt;
        blocks.push_back(whole);
        return blocks;
    }
    // The longer side is x (the old one when both are as long), which settles the ties.
    const bool old_is_x = old_middle.size() >= new_middle.size();
    std::vector<std::uint8_t> x_changed, y_changed;
    Search<K> search(old_is_x ? old_middle : new_middle, old_is_x ? new_middle : old_middle, steps, budget);
    switch (search.run(x_changed, y_changed)) {
    case Outcome::PastBudget:
        return std::nullopt;
    case Outcome::PastBound:
        blocks.push_back(whole);
        return blocks;
    case Outcome::Found:
        break;
    }
    add_blocks(old_is_x ? x_changed : y_changed, old_is_x ? y_changed : x_changed, prefix, prefix, blocks);
    compact(blocks, a, b);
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
std::optional<std::vector<Block>> string_blocks(std::span<const std::string_view> a,
                                                std::span<const std::string_view> b, const Budget* budget)
{
    std::vector<std::uint64_t> a_keys, b_keys;
    a_keys.reserve(a.size());
    b_keys.reserve(b.size());
    for (const auto item : a)
        a_keys.push_back(std::hash<std::string_view>{}(item));
    for (const auto item : b)
        b_keys.push_back(std::hash<std::string_view>{}(item));
    auto blocks = changed_blocks<std::uint64_t>(a_keys, b_keys, budget);
    if (!blocks || kept_pairs_equal(*blocks, a, b))
        return blocks;
    std::unordered_map<std::string_view, std::uint64_t> numbers;
    const auto number = [&](std::string_view item) { return numbers.try_emplace(item, numbers.size()).first->second; };
    std::transform(a.begin(), a.end(), a_keys.begin(), number);
    std::transform(b.begin(), b.end(), b_keys.begin(), number);
    return changed_blocks<std::uint64_t>(a_keys, b_keys, budget);
}

}  // namespace

std::vector<Op> diff_bytes(std::string_view old_text, std::string_view new_text)
{
    const std::span<const char> a(old_text.data(), old_text.size());
    const std::span<const char> b(new_text.data(), new_text.size());
    return ops_of(*changed_blocks(a, b, nullptr), a.size(), b.size());
}

std::vector<Op> diff_characters(std::u32string_view old_text, std::u32string_view new_text)
{
    const std::span<const char32_t> a(old_text.data(), old_text.size());
    const std::span<const char32_t> b(new_text.data(), new_text.size());
    return ops_of(*changed_blocks(a, b, nullptr), a.size(), b.size());
}

std::vector<Op> diff_strings(std::span<const std::string_view> old_items, std::span<const std::string_view> new_items)
{
    return ops_of(*string_blocks(old_items, new_items, nullptr), old_items.size(), new_items.size());
}

std::optional<std::vector<Op>> diff_strings(std::span<const std::string_view> old_items,
                                            std::span<const std::string_view> new_items, const Budget& budget)
{
    const auto blocks = string_blocks(old_items, new_items, &budget);
    if (!blocks)
        return std::nullopt;
    return ops_of(*blocks, old_items.size(), new_items.size());
}

}  // namespace orv::sequence_diff
