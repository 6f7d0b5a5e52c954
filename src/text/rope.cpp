#include "text/rope.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <span>
#include <vector>

#include "base/result.h"

namespace orv::text {

namespace rope_detail {

struct Node {
    TextSummary summary;
    std::uint32_t marker_lines = 0;  // see count_marker_lines
    std::uint8_t height = 0;
};

struct Leaf : Node {
    std::string text;
    bool has_cr = false;  // lets the common CR-free chunk use memchr for line breaks
};

struct Inner : Node {
    using Counts = std::array<std::uint64_t, max_children>;
    std::uint8_t count = 0;
    // The children's counts sit here, one array per kind, so that a descent reads one node per
    // level and only the cache lines of the counts it needs.
    Counts bytes{};
    Counts lines{};
    Counts chars{};
    Counts utf16{};
    std::array<NodePtr, max_children> children;

    TextSummary sum(std::size_t i) const { return {bytes[i], chars[i], lines[i], utf16[i]}; }
    void set_sum(std::size_t i, const TextSummary& s)
    {
        bytes[i] = s.bytes;
        chars[i] = s.chars;
        lines[i] = s.lines;
        utf16[i] = s.utf16;
    }
};

}  // namespace rope_detail

using rope_detail::Inner;
using rope_detail::Leaf;
using rope_detail::Node;
using rope_detail::NodePtr;

namespace {

using NodeList = std::vector<NodePtr>;

const Leaf& as_leaf(const Node& node) { return static_cast<const Leaf&>(node); }
const Inner& as_inner(const Node& node) { return static_cast<const Inner&>(node); }

// A loaded chunk leaves room for some typing before it must split.
constexpr std::size_t load_chunk_bytes = max_chunk_bytes - max_chunk_bytes / 16;

bool is_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

bool is_break_byte(char byte) { return byte == '\n' || byte == '\r'; }

// Whether a line starting at `i` may begin with a conflict marker's run; the chunk's end cuts the
// run short, and its start counts as a line start, so a look across the joint decides those.
bool may_be_marker_line(std::string_view text, std::size_t i)
{
    const char first = text[i];
    if (first != '<' && first != '=' && first != '>')
        return false;
    const std::size_t end = std::min(text.size(), i + marker_run);
    for (std::size_t k = i + 1; k < end; ++k)
        if (text[k] != first)
            return false;
    return true;
}

// The chunk's lines that may hold a marker and start in [from, to); a few too many cost a look,
// never a miss.
std::uint32_t count_marker_lines(std::string_view text, std::size_t from = 0, std::size_t to = std::string_view::npos)
{
    to = std::min(to, text.size());
    if (from >= to)
        return 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const auto starts_line = [&](std::size_t i) { return i == 0 || is_break_byte(text[i - 1]); };
    std::uint32_t count = 0;
    // The first byte and the last, whose run the chunk's end cuts to one byte, are looked at alone.
    const auto look = [&](std::size_t i) {
        if (i >= from && i < to && starts_line(i) && may_be_marker_line(text, i))
            ++count;
    };
    look(0);
    if (text.size() > 1)
        look(text.size() - 1);
    // Lines that begin with a marker byte twice are rare, and a count of them the compiler can
    // widen to vectors mostly shows that there is nothing to look at closer.
    const std::size_t first = std::max<std::size_t>(from, 1);
    const std::size_t last = std::min(to, text.size() - 1);
    // Byte-wide counters over blocks of 255, as in summarize.
    bool doubled = false;
    for (std::size_t block = first; block < last && !doubled; block += 255) {
        const std::size_t end = std::min(last, block + 255);
        std::uint8_t found = 0;
        for (std::size_t i = block; i < end; ++i) {
            const unsigned char before = bytes[i - 1];
            found += static_cast<std::uint8_t>(((before == '\n') | (before == '\r')) &
                                               (static_cast<unsigned char>(bytes[i] - '<') < 3) &
                                               (bytes[i] == bytes[i + 1]));
        }
        doubled = found > 0;
    }
    if (!doubled)
        return count;
    for (std::size_t i = first; i < last; ++i)
        if (is_break_byte(text[i - 1]) && may_be_marker_line(text, i))
            ++count;
    return count;
}

// Where a change of [from, to) in a chunk can start or end a counted line: the runs that reach
// into it and the line start just after it. The end moves with the change's new text.
std::size_t marker_window_start(std::size_t from) { return from >= marker_run - 1 ? from - (marker_run - 1) : 0; }

NodePtr make_leaf(std::string text)
{
    auto leaf = std::make_shared<Leaf>();
    leaf->summary = summarize(text);
    leaf->marker_lines = count_marker_lines(text);
    leaf->has_cr = text.find('\r') != std::string::npos;
    leaf->text = std::move(text);
    return leaf;
}

NodePtr make_inner(std::span<const NodePtr> children)
{
    verify(!children.empty() && children.size() <= max_children, "inner node child count");
    auto inner = std::make_shared<Inner>();
    inner->height = static_cast<std::uint8_t>(children.front()->height + 1);
    inner->count = static_cast<std::uint8_t>(children.size());
    for (std::size_t i = 0; i < children.size(); ++i) {
        inner->children[i] = children[i];
        inner->set_sum(i, children[i]->summary);
        inner->summary += children[i]->summary;
        inner->marker_lines += children[i]->marker_lines;
    }
    return inner;
}

// A cut near `at` that splits neither a UTF-8 sequence nor a CR LF pair; 0 < cut < size.
std::size_t safe_cut(std::string_view text, std::size_t at)
{
    auto splits = [&](std::size_t cut) {
        return is_continuation(text[cut]) || (text[cut - 1] == '\r' && text[cut] == '\n');
    };
    std::size_t cut = at;
    while (cut > 0 && splits(cut))
        --cut;
    if (cut > 0)
        return cut;
    cut = at;
    while (cut < text.size() && splits(cut))
        ++cut;
    return cut;
}

// Cuts text into leaves of at most `limit` bytes, sized evenly.
void split_into_leaves(std::string_view text, NodeList& out, std::size_t limit = max_chunk_bytes)
{
    if (text.size() <= limit) {
        if (!text.empty())
            out.push_back(make_leaf(std::string(text)));
        return;
    }
    const std::size_t leaf_count = (text.size() + limit - 1) / limit;
    const std::size_t target = (text.size() + leaf_count - 1) / leaf_count;
    std::size_t pos = 0;
    while (text.size() - pos > limit) {
        const auto rest = text.substr(pos);
        const std::size_t cut = safe_cut(rest, std::min(target, rest.size() - 1));
        out.push_back(make_leaf(std::string(rest.substr(0, cut))));
        pos += cut;
    }
    if (pos < text.size())
        out.push_back(make_leaf(std::string(text.substr(pos))));
}

// Groups nodes of one height into as few parents as fit, sized evenly.
NodeList group(std::span<const NodePtr> nodes)
{
    NodeList parents;
    const std::size_t count = (nodes.size() + max_children - 1) / max_children;
    parents.reserve(count);
    std::size_t pos = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t take = (nodes.size() - pos) / (count - i);
        parents.push_back(make_inner(nodes.subspan(pos, take)));
        pos += take;
    }
    return parents;
}

NodePtr build_root(NodeList nodes)
{
    while (nodes.size() > 1)
        nodes = group(nodes);
    return nodes.empty() ? nullptr : nodes.front();
}

void emit_children(std::span<const NodePtr> children, NodeList& out)
{
    if (children.size() <= max_children) {
        if (!children.empty())
            out.push_back(make_inner(children));
        return;
    }
    auto parents = group(children);
    out.insert(out.end(), parents.begin(), parents.end());
}

void insert_into(const Node& node, std::size_t offset, std::string_view text, NodeList& out)
{
    if (node.height == 0) {
        const auto& leaf = as_leaf(node);
        std::string joined;
        joined.reserve(leaf.text.size() + text.size());
        joined.append(leaf.text, 0, offset).append(text).append(leaf.text, offset);
        if (joined.size() <= max_chunk_bytes)
            out.push_back(make_leaf(std::move(joined)));
        else
            split_into_leaves(joined, out);
        return;
    }
    const auto& inner = as_inner(node);
    std::size_t i = 0;
    std::size_t before = 0;
    for (; i + 1 < inner.count && offset > before + inner.bytes[i]; ++i)
        before += inner.bytes[i];
    NodeList replaced;
    insert_into(*inner.children[i], offset - before, text, replaced);
    NodeList children(inner.children.begin(), inner.children.begin() + i);
    children.insert(children.end(), replaced.begin(), replaced.end());
    children.insert(children.end(), inner.children.begin() + i + 1, inner.children.begin() + inner.count);
    emit_children(children, out);
}

bool underfull(const Node& node)
{
    return node.height == 0 ? node.summary.bytes < min_chunk_bytes : as_inner(node).count < min_children;
}

// Merges two neighbours of one height into one node, or two when they do not fit in one.
NodeList merge_pair(const Node& a, const Node& b)
{
    NodeList out;
    if (a.height == 0) {
        std::string joined = as_leaf(a).text + as_leaf(b).text;
        split_into_leaves(joined, out);
        return out;
    }
    const auto& x = as_inner(a);
    const auto& y = as_inner(b);
    NodeList children(x.children.begin(), x.children.begin() + x.count);
    children.insert(children.end(), y.children.begin(), y.children.begin() + y.count);
    if (children.size() <= max_children) {
        out.push_back(make_inner(children));
    } else {
        const std::size_t half = children.size() / 2;
        out.push_back(make_inner(std::span(children).first(half)));
        out.push_back(make_inner(std::span(children).subspan(half)));
    }
    return out;
}

// Joins the rebuilt children (at `touched`, ascending) that became too small with a neighbour.
void fix_underfull(NodeList& children, const std::vector<std::size_t>& touched)
{
    for (auto it = touched.rbegin(); it != touched.rend(); ++it) {
        const std::size_t idx = *it;
        if (idx >= children.size() || children.size() < 2 || !underfull(*children[idx]))
            continue;
        const std::size_t first = idx + 1 < children.size() ? idx : idx - 1;
        auto merged = merge_pair(*children[first], *children[first + 1]);
        children.erase(children.begin() + static_cast<std::ptrdiff_t>(first),
                       children.begin() + static_cast<std::ptrdiff_t>(first) + 2);
        children.insert(children.begin() + static_cast<std::ptrdiff_t>(first), merged.begin(), merged.end());
    }
}

void remove_from(const Node& node, std::size_t start, std::size_t end, NodeList& out)
{
    if (node.height == 0) {
        const auto& text = as_leaf(node).text;
        std::string kept;
        kept.reserve(text.size() - (end - start));
        kept.append(text, 0, start).append(text, end);
        if (!kept.empty())
            out.push_back(make_leaf(std::move(kept)));
        return;
    }
    const auto& inner = as_inner(node);
    NodeList children;
    children.reserve(inner.count);
    std::vector<std::size_t> touched;
    std::size_t child_start = 0;
    for (std::size_t i = 0; i < inner.count; ++i) {
        const std::size_t child_end = child_start + inner.bytes[i];
        if (child_end <= start || child_start >= end) {
            children.push_back(inner.children[i]);
        } else if (start > child_start || end < child_end) {
            const std::size_t at = children.size();
            remove_from(*inner.children[i], std::max(start, child_start) - child_start,
                        std::min(end, child_end) - child_start, children);
            if (children.size() > at)
                touched.push_back(at);
        }
        child_start = child_end;
    }
    fix_underfull(children, touched);
    if (!children.empty())
        out.push_back(make_inner(children));
}

void append_range(const Node& node, std::size_t start, std::size_t end, std::string& out)
{
    if (node.height == 0) {
        out.append(as_leaf(node).text, start, end - start);
        return;
    }
    const auto& inner = as_inner(node);
    std::size_t child_start = 0;
    for (std::size_t i = 0; i < inner.count && child_start < end; ++i) {
        const std::size_t child_end = child_start + inner.bytes[i];
        if (child_end > start)
            append_range(*inner.children[i], std::max(start, child_start) - child_start,
                         std::min(end, child_end) - child_start, out);
        child_start = child_end;
    }
}

enum class Bias { Left, Right };

struct LeafHit {
    const Leaf* leaf = nullptr;
    TextSummary before;
};

using Counts = Inner::Counts Inner::*;

constexpr Counts by_bytes = &Inner::bytes;
constexpr Counts by_lines = &Inner::lines;
constexpr Counts by_chars = &Inner::chars;
constexpr Counts by_utf16 = &Inner::utf16;

// Which counts a descent adds up on its way down, besides the one it searches by.
enum Need : unsigned { NeedBytes = 1, NeedLines = 2, NeedChars = 4, NeedUtf16 = 8 };

std::uint64_t total(const Inner::Counts& counts, std::size_t upto)
{
    std::uint64_t sum = 0;
    for (std::size_t k = 0; k < upto; ++k)
        sum += counts[k];
    return sum;
}

// Descends to the leaf where the counts `key` reach `target`. Left bias stops at the first
// leaf whose end reaches the target; right bias passes leaves that end exactly at it.
template <Counts key, unsigned need>
LeafHit descend(const NodePtr& root, std::uint64_t target, Bias bias)
{
    LeafHit hit;
    const Node* node = root.get();
    std::uint64_t reached = 0;
    while (node->height > 0) {
        const auto& inner = as_inner(*node);
        const auto& keys = inner.*key;  // fixed at compile time
        std::size_t i = 0;
        for (; i + 1 < inner.count; ++i) {
            const std::uint64_t end = reached + keys[i];
            if (bias == Bias::Left ? target <= end : target < end)
                break;
            reached = end;
        }
        if (need & NeedBytes)
            hit.before.bytes += total(inner.bytes, i);
        if (need & NeedLines)
            hit.before.lines += total(inner.lines, i);
        if (need & NeedChars)
            hit.before.chars += total(inner.chars, i);
        if (need & NeedUtf16)
            hit.before.utf16 += total(inner.utf16, i);
        node = inner.children[i].get();
    }
    hit.leaf = &as_leaf(*node);
    return hit;
}

// Whether the byte at `i` ends a line. A CR ends one unless an LF follows; a CR last in its
// chunk always does, because a joint never splits a CR LF pair.
bool ends_line(std::string_view text, std::size_t i)
{
    return text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'));
}

static_assert(std::endian::native == std::endian::little, "the word scans number bytes from the low end");
constexpr std::uint64_t low_bits = 0x7F7F7F7F7F7F7F7FULL;
constexpr std::uint64_t line_feeds = 0x0A0A0A0A0A0A0A0AULL;

// The high bit of every byte of the word that is an LF, exactly.
std::uint64_t lf_mask(const char* at)
{
    std::uint64_t word = 0;
    std::memcpy(&word, at, 8);
    const std::uint64_t t = word ^ line_feeds;
    return ~(((t & low_bits) + low_bits) | t | low_bits);
}

// How many bytes of a mask from lf_mask are set; a multiply, since the baseline instruction set
// has no population count.
std::uint64_t flagged_bytes(std::uint64_t mask) { return ((mask >> 7) * 0x0101010101010101ULL) >> 56; }

std::size_t count_lf(std::string_view text, std::size_t upto)
{
    std::size_t count = 0;
    std::size_t i = 0;
    for (; i + 8 <= upto; i += 8)
        count += static_cast<std::size_t>(flagged_bytes(lf_mask(text.data() + i)));
    for (; i < upto; ++i)
        count += text[i] == '\n' ? 1 : 0;
    return count;
}

// Line breaks wholly inside [0, upto). A CR just before `upto` followed by LF is not yet one.
std::uint64_t breaks_before(const Leaf& leaf, std::size_t upto)
{
    const std::string_view text = leaf.text;
    if (!leaf.has_cr) {
        // Count from the nearer end; the chunk knows its total.
        if (upto <= text.size() / 2)
            return count_lf(text, upto);
        return leaf.summary.lines - count_lf(text.substr(upto), text.size() - upto);
    }
    std::uint64_t count = 0;
    for (std::size_t i = 0; i < upto; ++i)
        count += ends_line(text, i) ? 1 : 0;
    return count;
}

// The position just after the m-th (m >= 1) LF counted from the end of a CR-free chunk.
std::size_t after_lf_from_end(std::string_view text, std::uint64_t m)
{
    std::size_t end = text.size();
    for (; end % 8 != 0; --end)
        if (text[end - 1] == '\n' && --m == 0)
            return end;
    for (; end >= 8; end -= 8) {
        std::uint64_t mask = lf_mask(text.data() + end - 8);
        const auto here = flagged_bytes(mask);
        if (here < m) {
            m -= here;
            continue;
        }
        for (; m > 1; --m)
            mask &= ~(std::uint64_t{1} << (63 - std::countl_zero(mask)));
        return end - 8 + static_cast<std::size_t>(63 - std::countl_zero(mask)) / 8 + 1;
    }
    unreachable("line break count of a chunk");
}

// The position just after the k-th (k >= 1) line break of the leaf.
std::size_t after_break(const Leaf& leaf, std::uint64_t k)
{
    const std::string_view text = leaf.text;
    if (!leaf.has_cr && 2 * k > leaf.summary.lines)
        return after_lf_from_end(text, leaf.summary.lines - k + 1);
    if (!leaf.has_cr) {
        std::size_t i = 0;
        for (; i + 8 <= text.size(); i += 8) {
            std::uint64_t mask = lf_mask(text.data() + i);
            const auto here = flagged_bytes(mask);
            if (here < k) {
                k -= here;
                continue;
            }
            for (; k > 1; --k)
                mask &= mask - 1;
            return i + static_cast<std::size_t>(std::countr_zero(mask)) / 8 + 1;
        }
        for (; i < text.size(); ++i)
            if (text[i] == '\n' && --k == 0)
                return i + 1;
        unreachable("line break count of a chunk");
    }
    for (std::size_t i = 0; i < text.size(); ++i)
        if (ends_line(text, i) && --k == 0)
            return i + 1;
    unreachable("line break count of a chunk");
}

// The start of the line holding `upto` when that line starts inside the leaf.
std::optional<std::size_t> line_start_in(const Leaf& leaf, std::size_t upto)
{
    const std::string_view text = leaf.text;
    if (!leaf.has_cr) {
        const auto* lf = static_cast<const char*>(::memrchr(text.data(), '\n', upto));
        return lf ? std::optional(static_cast<std::size_t>(lf - text.data()) + 1) : std::nullopt;
    }
    for (std::size_t i = upto; i > 0; --i) {
        const char c = text[i - 1];
        if (c == '\n' || (c == '\r' && (i == text.size() || text[i] != '\n')))
            return i;
    }
    return std::nullopt;
}

// The first line break at or after `from` in the leaf: (content end, break end).
std::optional<std::pair<std::size_t, std::size_t>> next_break_in(std::string_view text, std::size_t from)
{
    const std::size_t at = find_line_break(text, from);
    if (at == std::string_view::npos)
        return std::nullopt;
    const bool pair = text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n';
    return std::pair{at, at + (pair ? 2 : 1)};
}

std::size_t chars_in(std::string_view text)
{
    std::size_t count = 0;
    for (const char c : text)
        count += is_continuation(c) ? 0 : 1;
    return count;
}

// The path of a descent that may change nodes in place: every node on it is owned by this rope
// alone (no copy shares it), so changing it cannot be seen anywhere else.
struct OwnedPath {
    std::array<std::pair<Inner*, std::size_t>, 32> steps;
    std::size_t depth = 0;
    Leaf* leaf = nullptr;
    std::size_t local = 0;  // the offset inside the leaf
};

// Descends to the leaf that holds `offset` (left bias: a joint belongs to the chunk before it;
// right bias: to the chunk after it). Fails on a node that another rope shares.
std::optional<OwnedPath> owned_path(const NodePtr& root, std::size_t offset, Bias bias)
{
    if (root.use_count() != 1)
        return std::nullopt;
    OwnedPath path;
    Node* node = const_cast<Node*>(root.get());
    while (node->height > 0) {
        auto& inner = static_cast<Inner&>(*node);
        std::size_t i = 0;
        for (; i + 1 < inner.count; ++i) {
            const std::uint64_t size = inner.bytes[i];
            if (bias == Bias::Left ? offset <= size : offset < size)
                break;
            offset -= size;
        }
        if (inner.children[i].use_count() != 1 || path.depth == path.steps.size())
            return std::nullopt;
        path.steps[path.depth++] = {&inner, i};
        node = const_cast<Node*>(inner.children[i].get());
    }
    path.leaf = &static_cast<Leaf&>(*node);
    path.local = offset;
    // A copy released on another thread dropped its count with release order; pair with it
    // before writing to nodes it could have been reading.
    std::atomic_thread_fence(std::memory_order_acquire);
    return path;
}

TextSummary operator-(TextSummary a, const TextSummary& b)
{
    a.bytes -= b.bytes;
    a.chars -= b.chars;
    a.lines -= b.lines;
    a.utf16 -= b.utf16;
    return a;
}

// The bytes around a change that decide its effect on the counts: the change itself and one
// byte on either side, because a line break depends on the byte after it.
ByteRange window_around(std::size_t size, std::size_t from, std::size_t to)
{
    return {from > 0 ? from - 1 : from, to < size ? to + 1 : to};
}

// After a leaf changed in place, refreshes its counts from the windows before and after the
// change, and those of every node above it.
void refresh(OwnedPath& path, const TextSummary& before, const TextSummary& after, bool added_cr,
             std::uint32_t marker_lines_before, std::uint32_t marker_lines_after)
{
    Leaf& leaf = *path.leaf;
    leaf.summary += after;
    leaf.summary = leaf.summary - before;
    leaf.has_cr = added_cr || (leaf.has_cr && leaf.text.find('\r') != std::string::npos);
    leaf.marker_lines = leaf.marker_lines - marker_lines_before + marker_lines_after;
    const Node* child = &leaf;
    for (std::size_t level = path.depth; level-- > 0;) {
        auto [inner, i] = path.steps[level];
        // Only child i changed, so the total moves by its difference (wrapping sums are exact).
        inner->summary += child->summary;
        inner->summary = inner->summary - inner->sum(i);
        inner->marker_lines = inner->marker_lines - marker_lines_before + marker_lines_after;
        inner->set_sum(i, child->summary);
        child = inner;
    }
}

bool insert_in_place(const NodePtr& root, std::size_t offset, std::string_view text)
{
    auto path = owned_path(root, offset, Bias::Left);
    if (!path || path->leaf->text.size() + text.size() > max_chunk_bytes)
        return false;
    std::string& chunk = path->leaf->text;
    const ByteRange old_window = window_around(chunk.size(), path->local, path->local);
    const auto before = summarize(std::string_view(chunk).substr(old_window.start, old_window.end - old_window.start));
    const std::size_t marker_start = marker_window_start(path->local);
    const auto marker_before = count_marker_lines(chunk, marker_start, path->local + 1);
    chunk.insert(path->local, text);
    const auto after =
        summarize(std::string_view(chunk).substr(old_window.start, old_window.end - old_window.start + text.size()));
    const auto marker_after = count_marker_lines(chunk, marker_start, path->local + text.size() + 1);
    refresh(*path, before, after, text.find('\r') != std::string_view::npos, marker_before, marker_after);
    return true;
}

// The usual edit of a shared path: the text fits in its chunk, so each node on the path is
// copied once and nothing splits. Nothing when the chunk would overflow.
NodePtr insert_single(const Node& node, std::size_t offset, std::string_view text)
{
    if (node.height == 0) {
        const auto& leaf = as_leaf(node);
        if (leaf.text.size() + text.size() > max_chunk_bytes)
            return nullptr;
        auto copy = std::make_shared<Leaf>();
        // Room for the chunk's whole limit, so the typing that follows stays in place instead of
        // doubling the string at its next insert.
        copy->text.reserve(max_chunk_bytes);
        copy->text.append(leaf.text, 0, offset).append(text).append(leaf.text, offset);
        const ByteRange window = window_around(leaf.text.size(), offset, offset);
        const auto before = summarize(std::string_view(leaf.text).substr(window.start, window.end - window.start));
        const auto after =
            summarize(std::string_view(copy->text).substr(window.start, window.end - window.start + text.size()));
        copy->summary = leaf.summary;
        copy->summary += after;
        copy->summary = copy->summary - before;
        copy->has_cr = leaf.has_cr || text.find('\r') != std::string_view::npos;
        const std::size_t marker_start = marker_window_start(offset);
        copy->marker_lines = leaf.marker_lines - count_marker_lines(leaf.text, marker_start, offset + 1) +
                             count_marker_lines(copy->text, marker_start, offset + text.size() + 1);
        return copy;
    }
    const auto& inner = as_inner(node);
    std::size_t i = 0;
    for (; i + 1 < inner.count && offset > inner.bytes[i]; ++i)
        offset -= inner.bytes[i];
    auto child = insert_single(*inner.children[i], offset, text);
    if (!child)
        return nullptr;
    auto copy = std::make_shared<Inner>(inner);
    copy->marker_lines = copy->marker_lines - inner.children[i]->marker_lines + child->marker_lines;
    copy->summary += child->summary;
    copy->summary = copy->summary - inner.sum(i);
    copy->set_sum(i, child->summary);
    copy->children[i] = std::move(child);
    return copy;
}

// Changes the unshared top of the tree in place and copies only the shared part below it:
// after the first edits, the root and the nodes near it belong to this rope alone.
bool insert_mixed(const NodePtr& root, std::size_t offset, std::string_view text)
{
    if (root.use_count() != 1 || root->height == 0)
        return false;
    OwnedPath path;
    Node* node = const_cast<Node*>(root.get());
    while (node->height > 0) {
        auto& inner = static_cast<Inner&>(*node);
        std::size_t i = 0;
        for (; i + 1 < inner.count && offset > inner.bytes[i]; ++i)
            offset -= inner.bytes[i];
        if (path.depth == path.steps.size())
            return false;
        path.steps[path.depth++] = {&inner, i};
        if (inner.children[i].use_count() != 1) {
            auto copy = insert_single(*inner.children[i], offset, text);
            if (!copy)
                return false;
            std::atomic_thread_fence(std::memory_order_acquire);  // as in owned_path
            const std::uint32_t old_marker_lines = inner.children[i]->marker_lines;
            inner.children[i] = std::move(copy);
            const Node* child = inner.children[i].get();
            const std::uint32_t new_marker_lines = child->marker_lines;
            for (std::size_t level = path.depth; level-- > 0;) {
                auto [parent, k] = path.steps[level];
                parent->marker_lines = parent->marker_lines - old_marker_lines + new_marker_lines;
                parent->summary += child->summary;
                parent->summary = parent->summary - parent->sum(k);
                parent->set_sum(k, child->summary);
                child = parent;
            }
            return true;
        }
        node = const_cast<Node*>(inner.children[i].get());
    }
    return false;  // wholly unshared: the in-place insert handles it
}

bool remove_in_place(const NodePtr& root, std::size_t start, std::size_t end)
{
    auto path = owned_path(root, start, Bias::Right);
    if (!path)
        return false;
    std::string& text = path->leaf->text;
    const std::size_t removed = end - start;
    if (path->local + removed > text.size())
        return false;
    const std::size_t left = text.size() - removed;
    if (path->depth == 0 ? left == 0 : left < min_chunk_bytes)
        return false;
    const ByteRange old_window = window_around(text.size(), path->local, path->local + removed);
    const auto before = summarize(std::string_view(text).substr(old_window.start, old_window.end - old_window.start));
    const std::size_t marker_start = marker_window_start(path->local);
    const auto marker_before = count_marker_lines(text, marker_start, path->local + removed + 1);
    text.erase(path->local, removed);
    const auto after =
        summarize(std::string_view(text).substr(old_window.start, old_window.end - old_window.start - removed));
    const auto marker_after = count_marker_lines(text, marker_start, path->local + 1);
    refresh(*path, before, after, false, marker_before, marker_after);
    return true;
}

// The first offset at or after `from` in the subtree where count_marker_lines saw a line.
std::optional<std::size_t> first_marker_line(const Node& node, std::size_t from)
{
    if (node.marker_lines == 0 || from >= node.summary.bytes)
        return std::nullopt;
    if (node.height == 0) {
        const std::string_view text = as_leaf(node).text;
        for (std::size_t i = from; i < text.size();) {
            if ((i == 0 || is_break_byte(text[i - 1])) && may_be_marker_line(text, i))
                return i;
            const std::size_t at = find_line_break(text, i);
            if (at == std::string_view::npos)
                break;
            i = at + 1;
        }
        return std::nullopt;
    }
    const auto& inner = as_inner(node);
    std::size_t start = 0;
    for (std::size_t k = 0; k < inner.count; ++k) {
        const std::size_t end = start + inner.bytes[k];
        if (from < end) {
            if (const auto hit = first_marker_line(*inner.children[k], from > start ? from - start : 0))
                return start + *hit;
        }
        start = end;
    }
    return std::nullopt;
}

// The last such offset before `before`.
std::optional<std::size_t> last_marker_line(const Node& node, std::size_t before)
{
    if (node.marker_lines == 0 || before == 0)
        return std::nullopt;
    if (node.height == 0) {
        const std::string_view text = as_leaf(node).text;
        std::optional<std::size_t> last;
        for (std::size_t i = 0; i < std::min(before, text.size());) {
            if (may_be_marker_line(text, i))
                last = i;
            const std::size_t at = find_line_break(text, i);
            if (at == std::string_view::npos)
                break;
            i = at + 1;
        }
        return last;
    }
    const auto& inner = as_inner(node);
    std::size_t end = node.summary.bytes;
    for (std::size_t k = inner.count; k-- > 0;) {
        const std::size_t start = end - inner.bytes[k];
        if (start < before) {
            if (const auto hit = last_marker_line(*inner.children[k], before - start))
                return start + *hit;
        }
        end = start;
    }
    return std::nullopt;
}

}  // namespace

std::size_t find_line_break(std::string_view text, std::size_t from)
{
    if (from >= text.size())
        return std::string_view::npos;
    const char* const start = text.data() + from;
    const std::size_t rest = text.size() - from;
    const auto* lf = static_cast<const char*>(std::memchr(start, '\n', rest));
    const std::size_t before_lf = lf ? static_cast<std::size_t>(lf - start) : rest;
    const auto* cr = static_cast<const char*>(std::memchr(start, '\r', before_lf));
    const char* hit = cr ? cr : lf;
    return hit ? static_cast<std::size_t>(hit - text.data()) : std::string_view::npos;
}

TextSummary summarize(std::string_view chunk)
{
    // Byte-wide counters over blocks of at most 255 bytes let the compiler count 16 or 32
    // bytes per instruction; the totals are widened once per block.
    std::uint64_t continuation = 0, four_byte = 0, lf = 0, cr = 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(chunk.data());
    const std::size_t size = chunk.size();
    for (std::size_t block = 0; block < size; block += 255) {
        const std::size_t end = std::min(size, block + 255);
        std::uint8_t c = 0, f = 0, l = 0, r = 0;
        for (std::size_t i = block; i < end; ++i) {
            const unsigned char b = bytes[i];
            c += (b & 0xC0) == 0x80;
            f += b >= 0xF0;
            l += b == '\n';
            r += b == '\r';
        }
        continuation += c;
        four_byte += f;
        lf += l;
        cr += r;
    }
    std::uint64_t pairs = 0;
    if (cr > 0)
        for (std::size_t i = 0; i + 1 < size; ++i)
            pairs += bytes[i] == '\r' && bytes[i + 1] == '\n';
    TextSummary summary;
    summary.bytes = size;
    summary.chars = size - continuation;
    summary.utf16 = summary.chars + four_byte;
    summary.lines = lf + cr - pairs;
    return summary;
}

Rope::Rope(std::string_view text)
{
    NodeList leaves;
    leaves.reserve(text.size() / load_chunk_bytes + 2);
    split_into_leaves(text, leaves, load_chunk_bytes);
    m_root = build_root(std::move(leaves));
}

namespace {

// Cuts leaves from the front of `text` while more than two leaves' worth is left, which makes
// each cut the one the whole text would get; returns where the uncut rest begins.
std::size_t cut_loaded_leaves(std::string_view text, NodeList& leaves)
{
    std::size_t pos = 0;
    while (text.size() - pos > 2 * load_chunk_bytes) {
        const auto rest = text.substr(pos);
        const std::size_t cut = safe_cut(rest, load_chunk_bytes);
        leaves.push_back(make_leaf(std::string(rest.substr(0, cut))));
        pos += cut;
    }
    return pos;
}

}  // namespace

void RopeBuilder::append(std::string_view text)
{
    // Two leaves' worth stays behind, so that the last leaves can be sized evenly at the end. Only
    // that tail is copied: a large piece is cut where it lies, so a read block is never held twice.
    // The cuts fall where they would in the whole text, whatever the pieces.
    const std::size_t head_bytes = 3 * load_chunk_bytes;
    if (!m_pending.empty() || text.size() <= head_bytes) {
        // The tail with the piece's head joined on: the leaves that start in the tail end in it.
        const std::size_t held = m_pending.size();
        m_pending.append(text.substr(0, head_bytes));
        const std::size_t pos = cut_loaded_leaves(m_pending, m_leaves);
        if (text.size() <= head_bytes) {
            m_pending.erase(0, pos);
            return;
        }
        text.remove_prefix(pos - held);
        m_pending.clear();
    }
    m_pending.assign(text.substr(cut_loaded_leaves(text, m_leaves)));
}

Rope RopeBuilder::finish() &&
{
    split_into_leaves(m_pending, m_leaves, load_chunk_bytes);
    return Rope(build_root(std::move(m_leaves)));
}

TextSummary Rope::summary() const { return m_root ? m_root->summary : TextSummary{}; }

std::size_t Rope::height() const { return m_root ? m_root->height : 0; }

void Rope::insert(ByteOffset offset, std::string_view text)
{
    if (text.empty())
        return;
    insert_raw(offset, text);
    // Only an inserted CR before an LF, or an inserted LF after a CR, can meet at a joint.
    if (text.back() == '\r')
        repair_joint(offset + text.size());
    if (text.front() == '\n')
        repair_joint(offset);
}

void Rope::remove(ByteOffset start, ByteOffset end)
{
    if (start >= end)
        return;
    remove_raw(start, end);
    repair_joint(start);
}

void Rope::insert_raw(ByteOffset offset, std::string_view text)
{
    verify(offset <= size(), "insert past the end of the text");
    if (!m_root) {
        *this = Rope(text);
        return;
    }
    if (insert_in_place(m_root, offset, text))
        return;
    if (insert_mixed(m_root, offset, text))
        return;
    if (auto root = insert_single(*m_root, offset, text)) {
        m_root = std::move(root);
        return;
    }
    NodeList out;
    insert_into(*m_root, offset, text, out);
    m_root = build_root(std::move(out));
}

void Rope::remove_raw(ByteOffset start, ByteOffset end)
{
    verify(start <= end && end <= size(), "removed range outside the text");
    if (remove_in_place(m_root, start, end))
        return;
    NodeList out;
    remove_from(*m_root, start, end, out);
    m_root = out.empty() ? nullptr : out.front();
    while (m_root && m_root->height > 0 && as_inner(*m_root).count == 1)
        m_root = as_inner(*m_root).children[0];
}

// Moves an LF that an edit left at the start of a chunk behind its CR, so the pair stays whole.
void Rope::repair_joint(ByteOffset offset)
{
    if (offset == 0 || offset >= size())
        return;
    if (byte_at(offset - 1) != '\r' || byte_at(offset) != '\n' || !is_chunk_boundary(offset))
        return;
    remove_raw(offset, offset + 1);
    insert_raw(offset, "\n");  // an insertion at a joint goes to the chunk on its left
}

bool Rope::is_marker_line(ByteOffset offset) const
{
    if (offset > 0 && !is_break_byte(byte_at(offset - 1)))
        return false;
    const std::string run = text_in(offset, std::min(size(), offset + marker_run));
    return run.size() == marker_run && run.find_first_not_of(run.front()) == std::string::npos;
}

std::optional<ByteOffset> Rope::next_marker_line(ByteOffset from) const
{
    while (m_root) {
        const auto at = first_marker_line(*m_root, from);
        if (!at || is_marker_line(*at))
            return at;
        from = *at + 1;
    }
    return std::nullopt;
}

std::optional<ByteOffset> Rope::previous_marker_line(ByteOffset before) const
{
    while (m_root) {
        const auto at = last_marker_line(*m_root, before);
        if (!at || is_marker_line(*at))
            return at;
        before = *at;
    }
    return std::nullopt;
}

std::string Rope::text_in(ByteOffset start, ByteOffset end) const
{
    verify(start <= end && end <= size(), "text range outside the text");
    std::string out;
    out.reserve(end - start);
    if (m_root && start < end)
        append_range(*m_root, start, end, out);
    return out;
}

char Rope::byte_at(ByteOffset offset) const
{
    verify(offset < size(), "byte offset outside the text");
    const auto hit = descend<by_bytes, NeedBytes>(m_root, offset, Bias::Right);
    return hit.leaf->text[offset - hit.before.bytes];
}

ByteOffset Rope::char_start(ByteOffset offset) const
{
    while (offset > 0 && offset < size() && is_continuation(byte_at(offset)))
        --offset;
    return offset;
}

std::optional<Rope::ChunkAt> Rope::chunk_at(ByteOffset offset) const
{
    if (!m_root)
        return std::nullopt;
    const auto hit =
        descend<by_bytes, NeedBytes>(m_root, std::min(offset, size()), offset >= size() ? Bias::Left : Bias::Right);
    return ChunkAt{hit.leaf->text, hit.before.bytes};
}

bool Rope::is_chunk_boundary(ByteOffset offset) const
{
    if (offset == 0 || offset >= size())
        return true;
    const auto hit = descend<by_bytes, NeedBytes>(m_root, offset, Bias::Right);
    return hit.before.bytes == offset;
}

Point Rope::offset_to_point(ByteOffset offset) const
{
    offset = std::min(offset, size());
    if (!m_root)
        return {};
    const auto hit = descend<by_bytes, NeedBytes | NeedLines>(m_root, offset, Bias::Left);
    const std::size_t local = offset - hit.before.bytes;
    const std::uint64_t row = hit.before.lines + breaks_before(*hit.leaf, local);
    const auto start_in_leaf = line_start_in(*hit.leaf, local);
    const ByteOffset start =
        start_in_leaf ? hit.before.bytes + *start_in_leaf : line_start(static_cast<std::size_t>(row));
    return {row, offset - start};
}

ByteOffset Rope::line_start(std::size_t line) const
{
    if (line == 0)
        return 0;
    if (line >= line_count())
        return size();
    const auto hit = descend<by_lines, NeedBytes | NeedLines>(m_root, line, Bias::Left);
    return hit.before.bytes + after_break(*hit.leaf, line - hit.before.lines);
}

ByteOffset Rope::point_to_offset(std::size_t line, std::size_t column) const
{
    line = std::min(line, line_count() - 1);
    if (!m_root)
        return 0;
    // One descent: the line's start and, usually, its break lie in the same chunk.
    const auto hit = line == 0 ? descend<by_bytes, NeedBytes | NeedLines>(m_root, 0, Bias::Right)
                               : descend<by_lines, NeedBytes | NeedLines>(m_root, line, Bias::Left);
    const std::string_view text = hit.leaf->text;
    const std::size_t local = line == 0 ? 0 : after_break(*hit.leaf, line - hit.before.lines);
    if (local < text.size()) {
        const std::size_t limit = std::min(text.size(), local + column);
        const std::size_t brk =
            hit.leaf->has_cr ? find_line_break(text.substr(0, limit), local) : text.substr(0, limit).find('\n', local);
        if (brk != std::string_view::npos)
            return hit.before.bytes + brk;
        if (limit < text.size())
            return hit.before.bytes + limit;
    }
    const ByteOffset start = hit.before.bytes + local;
    return std::min(start + column, line_content_end(line));
}

ByteOffset Rope::line_end(std::size_t line) const { return line + 1 >= line_count() ? size() : line_start(line + 1); }

ByteOffset Rope::line_content_end(std::size_t line) const
{
    if (line + 1 >= line_count())
        return size();
    const ByteOffset next = line_start(line + 1);
    // The break is LF, CR or CR LF; a CR LF pair never straddles a joint.
    if (byte_at(next - 1) == '\n' && next >= 2 && byte_at(next - 2) == '\r')
        return next - 2;
    return next - 1;
}

std::size_t Rope::offset_to_char(ByteOffset offset) const
{
    offset = std::min(offset, size());
    if (!m_root)
        return 0;
    const auto hit = descend<by_bytes, NeedBytes | NeedChars>(m_root, offset, Bias::Left);
    return hit.before.chars + chars_in(std::string_view(hit.leaf->text).substr(0, offset - hit.before.bytes));
}

ByteOffset Rope::char_to_offset(std::size_t chars) const
{
    if (chars >= summary().chars)
        return size();
    const auto hit = descend<by_chars, NeedBytes | NeedChars>(m_root, chars, Bias::Right);
    const std::string_view text = hit.leaf->text;
    std::size_t remaining = chars - hit.before.chars;
    std::size_t i = 0;
    while (i < text.size()) {
        if (!is_continuation(text[i])) {
            if (remaining == 0)
                break;
            --remaining;
        }
        ++i;
    }
    return hit.before.bytes + i;
}

std::size_t Rope::offset_to_utf16(ByteOffset offset) const
{
    offset = std::min(offset, size());
    if (!m_root)
        return 0;
    const auto hit = descend<by_bytes, NeedBytes | NeedUtf16>(m_root, offset, Bias::Left);
    const std::string_view text = std::string_view(hit.leaf->text).substr(0, offset - hit.before.bytes);
    std::size_t units = 0;
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        units += (b & 0xC0) != 0x80 ? 1 : 0;
        units += b >= 0xF0 ? 1 : 0;
    }
    return hit.before.utf16 + units;
}

ByteOffset Rope::utf16_to_offset(std::size_t units) const
{
    if (units >= summary().utf16)
        return size();
    const auto hit = descend<by_utf16, NeedBytes | NeedUtf16>(m_root, units, Bias::Right);
    const std::string_view text = hit.leaf->text;
    std::size_t remaining = units - hit.before.utf16;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        if ((b & 0xC0) != 0x80) {
            const std::size_t width = b >= 0xF0 ? 2 : 1;
            if (remaining < width)
                break;  // a unit inside a surrogate pair maps to the start of its character
            remaining -= width;
        }
        ++i;
    }
    return hit.before.bytes + i;
}

// ---- iteration ----

Chunks::Chunks(const Rope& rope, ByteOffset offset, Direction direction) : m_direction(direction)
{
    std::uint64_t target = 0;
    if (direction == Direction::Forward) {
        if (offset >= rope.size())
            return;
        target = offset;
    } else {
        if (offset == 0 || rope.empty())
            return;
        target = std::min(offset, rope.size()) - 1;
    }
    // The path to the leaf that holds the byte at `target`.
    const Node* node = rope.m_root.get();
    verify(node->height <= m_path.size(), "rope height within the chunk walk's path");
    while (node->height > 0) {
        const auto& inner = as_inner(*node);
        std::size_t i = 0;
        while (i + 1 < inner.count && target >= m_start + inner.bytes[i])
            m_start += inner.bytes[i++];
        m_path[m_depth++] = {node, i};
        node = inner.children[i].get();
    }
    m_leaf = node;
}

void Chunks::advance()
{
    const std::size_t size = as_leaf(*m_leaf).text.size();
    const bool forward = m_direction == Direction::Forward;
    // Up to the nearest node with a sibling on this side, then down its outer edge.
    std::size_t level = m_depth;
    while (level > 0) {
        const Step& step = m_path[level - 1];
        if (forward ? step.child + 1 < as_inner(*step.node).count : step.child > 0)
            break;
        --level;
    }
    if (level == 0) {
        m_leaf = nullptr;
        return;
    }
    Step& turn = m_path[level - 1];
    turn.child = forward ? turn.child + 1 : turn.child - 1;
    const Node* node = as_inner(*turn.node).children[turn.child].get();
    while (node->height > 0) {
        const auto& inner = as_inner(*node);
        const std::size_t child = forward ? 0 : inner.count - 1u;
        m_path[level++] = {node, child};
        node = inner.children[child].get();
    }
    m_depth = level;
    m_leaf = node;
    m_start = forward ? m_start + size : m_start - as_leaf(*m_leaf).text.size();
}

std::optional<Rope::ChunkAt> Chunks::next()
{
    if (m_leaf == nullptr)
        return std::nullopt;
    const Rope::ChunkAt chunk{as_leaf(*m_leaf).text, m_start};
    advance();
    return chunk;
}

namespace {

// Decodes the valid UTF-8 character that starts at `i`.
Chars::Char decode_at(std::string_view text, std::size_t i, ByteOffset base)
{
    const auto b0 = static_cast<unsigned char>(text[i]);
    std::size_t length = 1;
    char32_t code = b0;
    if (b0 >= 0xF0) {
        length = 4;
        code = b0 & 0x07;
    } else if (b0 >= 0xE0) {
        length = 3;
        code = b0 & 0x0F;
    } else if (b0 >= 0xC0) {
        length = 2;
        code = b0 & 0x1F;
    }
    length = std::min(length, text.size() - i);
    for (std::size_t k = 1; k < length; ++k)
        code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    return {code, base + i, length};
}

}  // namespace

Chars::Chars(const Rope& rope, ByteOffset offset, Direction direction)
    : m_rope(rope), m_offset(std::min(offset, rope.size())), m_direction(direction)
{
}

bool Chars::load(ByteOffset probe)
{
    if (probe >= m_chunk_start && probe < m_chunk_start + m_chunk.size())
        return true;
    const auto chunk = m_rope.chunk_at(probe);
    if (!chunk)
        return false;
    m_chunk = chunk->text;
    m_chunk_start = chunk->start;
    return true;
}

std::optional<Chars::Char> Chars::next()
{
    if (m_direction == Direction::Forward) {
        if (m_offset >= m_rope.size() || !load(m_offset))
            return std::nullopt;
        const auto c = decode_at(m_chunk, m_offset - m_chunk_start, m_chunk_start);
        m_offset += c.length;
        return c;
    }
    if (m_offset == 0 || !load(m_offset - 1))
        return std::nullopt;
    std::size_t i = m_offset - 1 - m_chunk_start;
    while (i > 0 && is_continuation(m_chunk[i]))
        --i;
    const auto c = decode_at(m_chunk, i, m_chunk_start);
    m_offset = c.offset;
    return c;
}

Lines::Lines(const Rope& rope, std::size_t first_line, Direction direction) : m_rope(rope), m_direction(direction)
{
    if (first_line < rope.line_count()) {
        m_line = first_line;
        m_start = rope.line_start(first_line);
    }
}

std::optional<Lines::Line> Lines::next()
{
    if (!m_line)
        return std::nullopt;
    if (m_direction == Direction::Forward)
        return forward();
    const std::size_t index = *m_line;
    Line line{index, m_rope.line_start(index), m_rope.line_content_end(index), m_rope.line_end(index)};
    m_line = index > 0 ? std::optional(index - 1) : std::nullopt;
    return line;
}

std::optional<Lines::Line> Lines::forward()
{
    Line line{*m_line, m_start, m_rope.size(), m_rope.size()};
    Chunks chunks(m_rope, m_start, Chunks::Direction::Forward);
    bool found = false;
    while (const auto chunk = chunks.next()) {
        const std::size_t from = m_start > chunk->start ? m_start - chunk->start : 0;
        if (const auto hit = next_break_in(chunk->text, from)) {
            line.content_end = chunk->start + hit->first;
            line.end = chunk->start + hit->second;
            found = true;
            break;
        }
    }
    m_start = line.end;
    m_line = found ? std::optional(*m_line + 1) : std::nullopt;
    return line;
}

}  // namespace orv::text
