/*
 * Parses text with tree-sitter against a deadline and works out where two trees of the same text
 * may differ. A layer starts in create, has each edit applied to its tree, then parses; both parse
 * overloads end in run, which swaps in a new tree only on completion and otherwise leaves the old
 * one in place. Input reaches the parser through read callbacks, and a progress callback stops it
 * when time is up. changed_ranges walks an old, edited tree and a fresh one side by side, then
 * adds the leaves around the edits and merges everything into sorted ranges.
 */
#include "syntax/highlighter/layer.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

namespace orv::syntax::highlighter {

namespace {

// The error text in Layer::create spells these two bounds out, so all three change together.
constexpr std::uint32_t min_abi_version = 13;
constexpr std::uint32_t max_abi_version = 15;

// Tree-sitter counts in 32 bits. A larger value is held at 4294967295 instead of wrapping round to
// a small offset that would point at the wrong text.
std::uint32_t to_u32(std::uint64_t value)
{
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(value, std::numeric_limits<std::uint32_t>::max()));
}

TSPoint to_point(text::Point point) { return {to_u32(point.row), to_u32(point.column)}; }

struct Budget {
    Clock::time_point deadline;
    bool cancelled = false;
};

// Progress callback: returning true halts the parse. The flag is set first because the parser
// returns a null tree for every kind of stop, and run needs it to tell a passed deadline from a
// failure.
bool past_deadline(TSParseState* state)
{
    auto& budget = *static_cast<Budget*>(state->payload);
    if (Clock::now() < budget.deadline)
        return false;
    budget.cancelled = true;
    return true;
}

// Hands out the rest of the chunk that holds `byte_index`; the parser calls again for what
// follows. With a 50-byte chunk starting at 100 and an index of 130, `skip` is 30 and 20 bytes are
// returned.
const char* read_rope(void* payload, std::uint32_t byte_index, TSPoint, std::uint32_t* bytes_read)
{
    const auto& rope = *static_cast<const text::Rope*>(payload);
    const auto chunk = byte_index < rope.size() ? rope.chunk_at(byte_index) : std::nullopt;
    // Zero bytes read is how the parser learns that the input has ended.
    if (!chunk) {
        *bytes_read = 0;
        return "";
    }
    const std::size_t skip = byte_index - chunk->start;
    *bytes_read = static_cast<std::uint32_t>(chunk->text.size() - skip);
    return chunk->text.data() + skip;
}

const char* read_string(void* payload, std::uint32_t byte_index, TSPoint, std::uint32_t* bytes_read)
{
    const auto& text = *static_cast<const std::string_view*>(payload);
    if (byte_index >= text.size()) {
        *bytes_read = 0;
        return "";
    }
    *bytes_read = static_cast<std::uint32_t>(text.size() - byte_index);
    return text.data() + byte_index;
}

// For cursors that live on the stack: ts_tree_cursor_delete releases the memory a cursor holds
// inside, not the TSTreeCursor itself, so a unique_ptr may point at a local one.
struct CursorDeleter {
    void operator()(TSTreeCursor* cursor) const { ts_tree_cursor_delete(cursor); }
};

// Widens `into` by the leaves under the cursor's node that touch [touched.start, touched.end],
// ends included; the cursor is back on that node afterwards.
void add_touching_leaves(TSTreeCursor& cursor, ByteRange touched, std::optional<ByteRange>& into)
{
    const TSNode node = ts_tree_cursor_current_node(&cursor);
    const auto widen = [&](TSNode leaf) {
        const ByteRange range{ts_node_start_byte(leaf), ts_node_end_byte(leaf)};
        into = into ? ByteRange{std::min(into->start, range.start), std::max(into->end, range.end)} : range;
    };
    if (ts_node_child_count(node) == 0) {
        widen(node);
        return;
    }
    // One byte back, so that a child ending exactly where the touched range starts is found too:
    // for a range starting at 10, the search for byte 9 finds a child covering 5 to 10.
    const auto first = touched.start > 0 ? touched.start - 1 : 0;
    // Without such a child the cursor has not moved, so the node stands in for its leaves and
    // there is no parent to climb back to.
    if (ts_tree_cursor_goto_first_child_for_byte(&cursor, to_u32(first)) < 0) {
        widen(node);
        return;
    }
    // Children come in text order, so the first one starting past the end finishes the walk. One
    // starting exactly at the end still counts as touching.
    do {
        if (ts_node_start_byte(ts_tree_cursor_current_node(&cursor)) > touched.end)
            break;
        add_touching_leaves(cursor, touched, into);
    } while (ts_tree_cursor_goto_next_sibling(&cursor));
    ts_tree_cursor_goto_parent(&cursor);
}

std::optional<ByteRange> touching_leaves(const TSTree& tree, ByteRange touched)
{
    TSTreeCursor cursor = ts_tree_cursor_new(ts_tree_root_node(&tree));
    const std::unique_ptr<TSTreeCursor, CursorDeleter> owned(&cursor);
    std::optional<ByteRange> into;
    add_touching_leaves(cursor, touched, into);
    return into;
}

ByteRange node_range(TSNode node) { return {ts_node_start_byte(node), ts_node_end_byte(node)}; }

ByteRange hull(ByteRange a, ByteRange b) { return {std::min(a.start, b.start), std::max(a.end, b.end)}; }

// The children that reach into the window, found without a walk over those before it.
std::vector<TSNode> children_within(TSNode node, ByteRange window)
{
    std::vector<TSNode> children;
    TSTreeCursor cursor = ts_tree_cursor_new(node);
    const std::unique_ptr<TSTreeCursor, CursorDeleter> owned(&cursor);
    if (ts_tree_cursor_goto_first_child_for_byte(&cursor, to_u32(window.start)) < 0)
        return children;
    do {
        const TSNode child = ts_tree_cursor_current_node(&cursor);
        if (ts_node_start_byte(child) > window.end)
            break;
        children.push_back(child);
    } while (ts_tree_cursor_goto_next_sibling(&cursor));
    return children;
}

// A node's subtree as the parser shares it between trees. A node's id is the slot its parent keeps
// it in, which moves whenever the parser rebuilds the parent around a reused child, so the slot's
// content is what is compared.
std::uint64_t subtree_of(TSNode node)
{
    std::uint64_t bits = 0;
    // Reads the slot's bits without an aliasing cast. The tree must still be alive, since `id`
    // points into it.
    std::memcpy(&bits, node.id, sizeof bits);
    return bits;
}

// The parser hands unchanged parts of the old tree on as they are: the same subtree where it was.
bool same_node(TSNode old, TSNode fresh)
{
    // Equal slot bits are not enough: small leaves are stored inside the slot itself, so separate
    // tokens can look alike, and a shared subtree may sit at another offset or under another
    // alias.
    return subtree_of(old) == subtree_of(fresh) && node_range(old) == node_range(fresh) &&
           ts_node_symbol(old) == ts_node_symbol(fresh);
}

// Past this many nodes compared, the trees are taken to differ in too many places to say where.
constexpr std::size_t max_compared_nodes = 100'000;

struct Differences {
    ByteRange window;
    // In the order found; they may overlap until merged() sorts them.
    std::vector<ByteRange> ranges;
    // Children fetched from both trees so far, which bounds the work of the whole walk.
    std::size_t compared = 0;
};

// Where two trees of one text differ: past the children both trees share at either end, the ones
// in between are compared pair by pair when they pair up, and otherwise their parent is taken as
// changed, since patterns read siblings together. The root is too large for that; only the
// children in between count there.
void add_differences(TSNode old, TSNode fresh, bool root, Differences& into)
{
    // Once over the limit, every pending call returns at once and `ranges` stays incomplete;
    // changed_ranges then throws it away.
    if (into.compared > max_compared_nodes || same_node(old, fresh))
        return;
    // The hull covers the text of both nodes: 10 to 20 in the old tree and 12 to 25 in the fresh
    // one give 10 to 25.
    if (ts_node_symbol(old) != ts_node_symbol(fresh) || node_range(old) != node_range(fresh)) {
        into.ranges.push_back(hull(node_range(old), node_range(fresh)));
        return;
    }
    const auto olds = children_within(old, into.window);
    const auto freshes = children_within(fresh, into.window);
    into.compared += olds.size() + freshes.size();
    // Trims the shared children from both ends. Children A B C D against A X Y D leave B C and X Y
    // to compare. The checks against `first` in the second loop keep a child from being counted in
    // both the shared start and the shared end.
    std::size_t first = 0;
    while (first < olds.size() && first < freshes.size() && same_node(olds[first], freshes[first]))
        ++first;
    std::size_t old_end = olds.size();
    std::size_t fresh_end = freshes.size();
    while (old_end > first && fresh_end > first && same_node(olds[old_end - 1], freshes[fresh_end - 1])) {
        --old_end;
        --fresh_end;
    }
    // Two empty middles count as paired and add nothing: the parent was rebuilt, but its children
    // inside the window are the same.
    if (old_end - first == fresh_end - first) {
        bool paired = true;
        for (std::size_t i = first; i < old_end && paired; ++i)
            paired =
                ts_node_symbol(olds[i]) == ts_node_symbol(freshes[i]) && node_range(olds[i]) == node_range(freshes[i]);
        if (paired) {
            for (std::size_t i = first; i < old_end; ++i)
                add_differences(olds[i], freshes[i], false, into);
            return;
        }
    }
    if (!root) {
        into.ranges.push_back(node_range(fresh));
        return;
    }
    // One side may be empty, for instance when a child was only added; the hull then comes from
    // the other side alone.
    std::optional<ByteRange> between;
    for (std::size_t i = first; i < old_end; ++i)
        between = between ? hull(*between, node_range(olds[i])) : node_range(olds[i]);
    for (std::size_t i = first; i < fresh_end; ++i)
        between = between ? hull(*between, node_range(freshes[i])) : node_range(freshes[i]);
    if (between)
        into.ranges.push_back(*between);
}

// Joins ranges that overlap or meet: 0 to 5 and 5 to 9 become 0 to 9, while 6 to 9 would stay
// apart. The larger end is kept because a range may lie wholly inside the one before it.
std::vector<ByteRange> merged(std::vector<ByteRange> ranges)
{
    std::sort(ranges.begin(), ranges.end(), [](ByteRange a, ByteRange b) { return a.start < b.start; });
    std::vector<ByteRange> out;
    for (const auto range : ranges) {
        if (!out.empty() && range.start <= out.back().end)
            out.back().end = std::max(out.back().end, range.end);
        else
            out.push_back(range);
    }
    return out;
}

}  // namespace

std::optional<std::vector<ByteRange>> changed_ranges(const TSTree& old, const TSTree& fresh,
                                                     std::span<const ByteRange> edited, ByteRange window)
{
    const TSNode old_root = ts_tree_root_node(&old);
    const TSNode fresh_root = ts_tree_root_node(&fresh);
    Differences differences{window, {}, 0};
    add_differences(old_root, fresh_root, true, differences);
    if (differences.compared > max_compared_nodes)
        return std::nullopt;
    auto& ranges = differences.ranges;
    // Outside the window nothing was compared.
    if (window.start > 0)
        ranges.push_back({0, window.start});
    // The later of both ends, so text that only one of the trees reaches counts as changed too.
    const ByteOffset end = std::max(ts_node_end_byte(old_root), ts_node_end_byte(fresh_root));
    if (window.end < end)
        ranges.push_back({window.end, end});
    // The edited range is added itself as well, because it can lie in a gap between nodes where no
    // leaf touches it.
    for (const auto touched : edited) {
        ranges.push_back(touched);
        for (const TSTree* tree : {&old, &fresh})
            if (const auto leaves = touching_leaves(*tree, touched))
                ranges.push_back(*leaves);
    }
    return merged(std::move(ranges));
}

// Null gives null, so a layer that has not finished a parse can be copied as well.
TreePtr copy_tree(const TSTree* tree) { return TreePtr{tree ? ts_tree_copy(tree) : nullptr}; }

TSInputEdit to_input_edit(const text::EditDelta& delta)
{
    return {to_u32(delta.start_byte),    to_u32(delta.old_end_byte),    to_u32(delta.new_end_byte),
            to_point(delta.start_point), to_point(delta.old_end_point), to_point(delta.new_end_point)};
}

Result<Layer> Layer::create(GrammarHandle grammar)
{
    verify(grammar != nullptr && grammar->language != nullptr, "layer without a grammar");
    const auto abi = ts_language_abi_version(grammar->language);
    if (abi < min_abi_version || abi > max_abi_version)
        return fail("the " + std::string(debug_name(grammar->id)) + " grammar has ABI version " + std::to_string(abi) +
                    ", outside 13 to 15");
    ParserPtr parser{ts_parser_new()};
    if (!ts_parser_set_language(parser.get(), grammar->language))
        return fail("the parser refused the " + std::string(debug_name(grammar->id)) + " grammar");
    return Layer(std::move(grammar), std::move(parser));
}

// The copy shares the grammar handle. Having no parser, it ignores set_range and reset_parser, and
// its parse returns Failed.
Layer Layer::copy_without_parser() const
{
    Layer copy(m_grammar, nullptr);
    copy.m_tree = copy_tree(m_tree.get());
    return copy;
}

void Layer::reset_parser()
{
    if (m_parser)
        ts_parser_reset(m_parser.get());
}

// Moves the tree's offsets along with the text but does not reparse. Each edit must go through
// here, in order, before the next rope parse; otherwise the parser would reuse nodes at offsets
// that no longer match the text.
void Layer::apply_edit(const text::EditDelta& delta)
{
    if (!m_tree)
        return;
    const TSInputEdit edit = to_input_edit(delta);
    ts_tree_edit(m_tree.get(), &edit);
}

void Layer::set_range(std::optional<ByteRange> range, const text::Rope& text)
{
    if (!m_parser)
        return;
    if (!range) {
        // An empty list of ranges means the whole text to tree-sitter.
        ts_parser_set_included_ranges(m_parser.get(), nullptr, 0);
        return;
    }
    const TSRange included{to_point(text.offset_to_point(range->start)), to_point(text.offset_to_point(range->end)),
                           to_u32(range->start), to_u32(range->end)};
    ts_parser_set_included_ranges(m_parser.get(), &included, 1);
}

ParseOutcome Layer::parse(const text::Rope& text, Clock::time_point deadline)
{
    // The parser keeps the input between slices of one parse; the rope must stay unchanged
    // until the parse completes or is reset, which the highlighter guarantees.
    const TSInput input{const_cast<text::Rope*>(&text), read_rope, TSInputEncodingUTF8, nullptr};
    return run(input, m_tree.get(), deadline);
}

ParseOutcome Layer::parse(std::string_view text, Clock::time_point deadline)
{
    // The view only has to live through this call, but a parse that resumes after a cancelled
    // slice must be given the same text again.
    const TSInput input{&text, read_string, TSInputEncodingUTF8, nullptr};
    return run(input, nullptr, deadline);
}

ParseOutcome Layer::run(TSInput input, const TSTree* old_tree, Clock::time_point deadline)
{
    if (!m_parser)
        return ParseOutcome::Failed;
    Budget budget{deadline};
    const TSParseOptions options{&budget, past_deadline};
    TreePtr tree{ts_parser_parse_with_options(m_parser.get(), old_tree, input, options)};
    if (tree) {
        m_tree = std::move(tree);
        return ParseOutcome::Complete;
    }
    // The parser is left as it is here, since its kept state is what the next call resumes from.
    // Resetting it would restart a long parse on every slice.
    if (budget.cancelled)
        return ParseOutcome::Cancelled;
    // Drops the failed parse's state so that the next call does not try to continue it.
    ts_parser_reset(m_parser.get());
    return ParseOutcome::Failed;
}

}  // namespace orv::syntax::highlighter
