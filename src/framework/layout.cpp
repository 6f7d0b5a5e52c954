/*
 * Computes flexbox positions and sizes for a tree of styled nodes. Nodes are added children first,
 * then `compute` lays out from the root. `layout` settles one node's own size and calls
 * `layout_container` for its children, which calls `layout` back: with `perform` false to measure
 * and cache sizes and, once they are settled, with `perform` true to fix sizes and offsets. A last
 * walk turns the parent-relative offsets into the absolute ones that `bounds` reports.
 * `LentLayout` hands out engines from a per-thread store, so that their storage is reused.
 */
#include "framework/layout.h"

#include <cmath>
#include <limits>

namespace orv::framework {

namespace {

// NaN stands for a length that isn't determined yet, inside plain floats. It never equals itself,
// which is why cache keys are compared with `same` rather than `==`.
constexpr float unknown = std::numeric_limits<float>::quiet_NaN();
constexpr float infinity = std::numeric_limits<float>::infinity();

float or_unknown(std::optional<float> value) { return value.value_or(unknown); }
bool same(float a, float b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

// The minimum is applied last and wins a conflict: 50 between a minimum of 80 and a maximum of 60
// gives 80.
float clamp_size(float value, float min, float max) { return std::max(std::min(value, max), min); }

}  // namespace

namespace {

// The engines given back, for this thread's next elements; a few suffice, as few lists are drawn at once.
std::vector<std::unique_ptr<LayoutEngine>>& spare_engines()
{
    // Each thread has its own store, so no lock is needed; an engine goes to the store of the
    // thread that destroys its `LentLayout`.
    thread_local std::vector<std::unique_ptr<LayoutEngine>> engines;
    return engines;
}
constexpr std::size_t spare_limit = 16;

}  // namespace

LentLayout::LentLayout()
{
    auto& spare = spare_engines();
    if (spare.empty()) {
        m_engine = std::make_unique<LayoutEngine>();
        return;
    }
    m_engine = std::move(spare.back());
    spare.pop_back();
}

LentLayout::~LentLayout()
{
    if (!m_engine)
        return;
    // Nothing of this element's tree stays behind: only the storage is kept.
    m_engine->clear();
    // The rem size isn't touched by `clear`, so it is set back to a new engine's default;
    // otherwise the next borrower would inherit it.
    m_engine->set_rem_size(LayoutEngine().rem_size());
    // Once 16 engines are stored, this one stays in `m_engine` and is destroyed with it.
    if (auto& spare = spare_engines(); spare.size() < spare_limit)
        spare.push_back(std::move(m_engine));
}

void LayoutEngine::clear()
{
    m_nodes.clear();
    m_children.clear();
}

// Grows or shrinks the items to fill `space`, freezing those that hit their minimum or maximum
// and sharing the rest again among the others.
void LayoutEngine::resolve_flexible_lengths(std::span<Item> items, float space, bool shrinking)
{
    // Example for growing: space 300, two items of base 100 and grow 1, the first with a maximum
    // of 120. Round one shares 100 and aims at 150 each; the first is cut to 120 and frozen. Round
    // two has 300 - 120 - 100 = 80 left, all for the second, which ends at 180.
    for (auto& item : items)
        item.frozen = false;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const float factor = shrinking ? items[i].shrink : items[i].grow;
        if (factor <= 0) {
            items[i].frozen = true;
            items[i].main = clamp_size(items[i].base, items[i].min_main, items[i].max_main);
        }
    }
    // Each round that doesn't end the loop freezes at least one item, so one round more than there
    // are items is enough.
    for (std::size_t round = 0; round <= items.size(); ++round) {
        float free = space;
        float total = 0;
        for (std::size_t i = 0; i < items.size(); ++i) {
            // Frozen items count with their final size, the rest with their base, so that a share
            // is always added to the base and not to the previous round's result.
            free -= items[i].margin_main + (items[i].frozen ? items[i].main : items[i].base);
            // Shrinking is weighted by base size, so large items give up more: bases 300 and 100
            // with shrink 1 in a space of 300 lose 75 and 25.
            if (!items[i].frozen)
                total += shrinking ? items[i].shrink * items[i].base : items[i].grow;
        }
        if (total <= 0)
            break;
        // Growth factors that add up to less than one take only that fraction of the free space.
        if (!shrinking && total < 1)
            free *= total;
        bool clamped = false;
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (items[i].frozen)
                continue;
            const float share = shrinking ? items[i].shrink * items[i].base / total : items[i].grow / total;
            const float target = items[i].base + free * share;
            items[i].main = clamp_size(target, items[i].min_main, items[i].max_main);
            if (items[i].main != target) {
                items[i].frozen = true;
                clamped = true;
            }
        }
        if (!clamped)
            break;
    }
}

// The children must have been added already, as their ids are copied here into one contiguous
// block of `m_children`. The style is kept by address, so it must stay alive and in place until
// the layout is done.
LayoutId LayoutEngine::add_node(const Style& style, std::span<const LayoutId> children)
{
    Node& node = m_nodes.emplace_back();
    node.style = &style;
    node.first_child = static_cast<std::uint32_t>(m_children.size());
    node.child_count = static_cast<std::uint32_t>(children.size());
    m_children.insert(m_children.end(), children.begin(), children.end());
    return LayoutId{static_cast<std::uint32_t>(m_nodes.size() - 1)};
}

LayoutId LayoutEngine::add_leaf(const Style& style, MeasureFn measure)
{
    Node& node = m_nodes.emplace_back();
    node.style = &style;
    node.first_child = static_cast<std::uint32_t>(m_children.size());
    node.measure = std::move(measure);
    return LayoutId{static_cast<std::uint32_t>(m_nodes.size() - 1)};
}

float LayoutEngine::resolve(const Length& length, float basis) const { return or_unknown(definite(length, basis)); }

// An `available` length other than NaN becomes the root's known size, so the root fills it
// whatever its style says; NaN leaves that axis to the style and content.
void LayoutEngine::compute(LayoutId root, Size available)
{
    // Cached measurements hold only within one run, since styles and measured content may differ
    // in the next.
    for (auto& node : m_nodes)
        node.cached = 0;
    const auto known = [](float value) { return std::isnan(value) ? std::nullopt : std::optional<float>(value); };
    layout(root, known(available.width), known(available.height), available, true);
    // Offsets are relative to the parent: accumulate them top-down.
    node(root).absolute = {};
    auto& stack = m_stack;
    // A node is pushed only after its absolute position is set, so its children can always build
    // on it. A child at offset (10, 5) in a parent at (20, 20) lands at (30, 25). The explicit
    // stack avoids recursion, and its storage is reused between runs.
    stack.assign(1, root);
    while (!stack.empty()) {
        const auto id = stack.back();
        stack.pop_back();
        for (const auto child : children(node(id))) {
            node(child).absolute = node(id).absolute + node(child).offset;
            stack.push_back(child);
        }
    }
}

Bounds LayoutEngine::bounds(LayoutId id) const { return {node(id).absolute, node(id).size}; }

Size LayoutEngine::layout(LayoutId id, std::optional<float> known_width, std::optional<float> known_height,
                          Size available, bool perform)
{
    auto& n = node(id);
    // Only measuring may take the shortcut. A performing call has to run in full, because it also
    // writes the sizes and offsets of the whole subtree.
    if (!perform) {
        for (const auto& entry : std::span(n.cache.data(), n.cached)) {
            if (same(entry.known_width, or_unknown(known_width)) &&
                same(entry.known_height, or_unknown(known_height)) && same(entry.available_width, available.width) &&
                same(entry.available_height, available.height))
                return entry.size;
        }
    }

    const Style& s = *n.style;
    const auto padding = resolve_edges(s.padding, available.width);
    const float frame_x = padding.left + padding.right + s.border.left + s.border.right;
    const float frame_y = padding.top + padding.bottom + s.border.top + s.border.bottom;
    const auto clamp_width = [&](float value) {
        // The frame is the last lower bound: a width of 10 with 8 of padding on each side becomes
        // 16, even against a smaller maximum.
        return std::max(clamp_size(value, definite(s.min_width, available.width).value_or(0.f),
                                   definite(s.max_width, available.width).value_or(infinity)),
                        frame_x);
    };
    const auto clamp_height = [&](float value) {
        return std::max(clamp_size(value, definite(s.min_height, available.height).value_or(0.f),
                                   definite(s.max_height, available.height).value_or(infinity)),
                        frame_y);
    };

    auto width = known_width ? known_width : definite(s.width, available.width);
    auto height = known_height ? known_height : definite(s.height, available.height);
    // A known size is the caller's decision and is taken as it is; only one from the node's own
    // style is clamped.
    if (width && !known_width)
        width = clamp_width(*width);
    if (height && !known_height)
        height = clamp_height(*height);

    Size size;
    if (n.child_count == 0) {
        Size content;
        if (n.measure) {
            const auto inner = [](std::optional<float> outer, float frame) {
                return outer ? std::optional<float>(std::max(0.f, *outer - frame)) : std::nullopt;
            };
            const Size inner_available{available.width - frame_x, available.height - frame_y};
            content = n.measure(inner(width, frame_x), inner(height, frame_y), inner_available);
            // Text wider than the limit wraps there, and its height follows; a wider box changes
            // nothing in text that already fits.
            if (!width && clamp_width(content.width + frame_x) < content.width + frame_x) {
                // With a maximum of 200, a frame of 20 and text 300 wide, the outer 320 exceeds
                // the limit, so the width becomes 200 and the text is measured again at 180.
                width = clamp_width(content.width + frame_x);
                content = n.measure(inner(width, frame_x), inner(height, frame_y), inner_available);
            }
        }
        size = {width.value_or(clamp_width(content.width + frame_x)),
                height.value_or(clamp_height(content.height + frame_y))};
        if (perform) {
            n.content = content;
            n.size = size;
        }
    } else {
        // Content wider or narrower than the width limits is laid out again at the limit, so that
        // text inside wraps there and the height follows. Without limits one pass does.
        const bool width_limited = definite(s.min_width, available.width) || definite(s.max_width, available.width);
        if (!width && width_limited) {
            size = layout_container(id, std::nullopt, height, available, perform);
            if (const float limited = clamp_width(size.width); limited != size.width) {
                width = limited;
                size = layout_container(id, width, height, available, perform);
            }
        } else {
            size = layout_container(id, width, height, available, perform);
        }
        if (!width)
            size.width = clamp_width(size.width);
        if (!height)
            size.height = clamp_height(size.height);
        if (perform)
            node(id).size = size;
    }

    if (!perform) {
        auto& cached = node(id);
        if (cached.cached == cached.cache.size()) {
            std::move(cached.cache.begin() + 1, cached.cache.end(), cached.cache.begin());
            --cached.cached;
        }
        cached.cache[cached.cached++] = {or_unknown(known_width), or_unknown(known_height), available.width,
                                         available.height, size};
    }
    return size;
}

// Lays out the in-flow children along the main axis, in this order: base sizes, line breaks,
// flexing, cross sizes, stretching and, when performing, placement. Each step needs the ones
// before it; a text's height, for example, is known only after flexing has fixed its width.
// Returns the outer size with padding and border.
Size LayoutEngine::layout_container(LayoutId id, std::optional<float> width, std::optional<float> height,
                                    Size available, bool perform)
{
    const Style& s = *node(id).style;
    const bool row = s.direction == FlexDirection::Row;
    const auto padding = resolve_edges(s.padding, available.width);
    const Edges<float> frame{padding.top + s.border.top, padding.right + s.border.right,
                             padding.bottom + s.border.bottom, padding.left + s.border.left};
    const float frame_x = frame.left + frame.right, frame_y = frame.top + frame.bottom;

    Size inner{width ? std::max(0.f, *width - frame_x) : unknown, height ? std::max(0.f, *height - frame_y) : unknown};
    const auto main_of = [row](Size size) { return row ? size.width : size.height; };
    const auto cross_of = [row](Size size) { return row ? size.height : size.width; };
    const auto make_size = [row](float main, float cross) { return row ? Size{main, cross} : Size{cross, main}; };

    const float inner_main = main_of(inner);
    const float inner_cross = cross_of(inner);
    const float gap = definite(row ? s.column_gap : s.row_gap, inner_main).value_or(0.f);
    const bool scrolls_main = (row ? s.overflow_x : s.overflow_y) == Overflow::Scroll;

    // The items of this level; a child's layout below uses the next level's.
    if (m_depth == m_scratch.size())
        m_scratch.push_back(std::make_unique<Scratch>());
    // Recursive calls may enlarge `m_scratch`, but that moves only the pointers, so this reference
    // stays valid. `Level` raises the depth for the children and lowers it on every way out,
    // including the early returns.
    auto& scratch = *m_scratch[m_depth];
    const struct Level {
        std::size_t& depth;
        explicit Level(std::size_t& at) : depth(at) { ++depth; }
        ~Level() { --depth; }
        Level(const Level&) = delete;
        Level& operator=(const Level&) = delete;
    } level(m_depth);
    auto& items = scratch.items;
    auto& absolute = scratch.absolute;
    items.clear();
    absolute.clear();

    for (const auto child : children(node(id))) {
        const Style& cs = *node(child).style;
        if (cs.position == Position::Absolute) {
            absolute.push_back(child);
            continue;
        }
        Item item{child};
        item.grow = cs.flex_grow;
        item.shrink = cs.flex_shrink;
        item.margin = resolve_edges(cs.margin, inner.width);
        item.margin_main = row ? item.margin.left + item.margin.right : item.margin.top + item.margin.bottom;
        item.margin_cross = row ? item.margin.top + item.margin.bottom : item.margin.left + item.margin.right;
        item.align = cs.align_self.value_or(s.align_items);
        const auto cross_size = definite(row ? cs.height : cs.width, inner_cross);
        item.cross_definite = cross_size.has_value();
        std::optional<float> cross_known = cross_size;
        item.min_cross = definite(row ? cs.min_height : cs.min_width, inner_cross).value_or(0.f);
        item.max_cross = definite(row ? cs.max_height : cs.max_width, inner_cross).value_or(infinity);
        // A stretched item can be measured at the cross size it will get, which matters for a
        // column of text: its height depends on the width it is given.
        if (!cross_known && item.align == Align::Stretch && !std::isnan(inner_cross))
            cross_known = clamp_size(std::max(0.f, inner_cross - item.margin_cross), item.min_cross, item.max_cross);

        // The flex basis comes before the width or height, and the content is measured only when
        // neither is definite, which saves a walk through the subtree.
        auto base = definite(cs.flex_basis, inner_main);
        if (!base)
            base = definite(row ? cs.width : cs.height, inner_main);
        if (!base) {
            const auto measured = row ? layout(child, std::nullopt, cross_known, inner, false)
                                      : layout(child, cross_known, std::nullopt, inner, false);
            base = main_of(measured);
        }
        item.base = *base;
        item.min_main = definite(row ? cs.min_width : cs.min_height, inner_main).value_or(0.f);
        item.max_main = definite(row ? cs.max_width : cs.max_height, inner_main).value_or(infinity);
        item.main = clamp_size(item.base, item.min_main, item.max_main);
        if (cross_known)
            item.cross = *cross_known;
        items.push_back(item);
    }

    if (s.wrap == FlexWrap::Wrap && !std::isnan(inner_main)) {
        // An item starts a new line when it does not fit beside the ones before it.
        std::vector<std::size_t> line_starts{0};
        float line = 0;
        for (std::size_t i = 0; i < items.size(); ++i) {
            const float extent = items[i].main + items[i].margin_main;
            // The first item of a line is taken even when it is too wide, so no line is empty.
            // With 100 available, a gap of 10 and items of 40, two items take 90, the third would
            // reach 140, and the line starts are 0 and 2.
            if (i > line_starts.back() && line + gap + extent > inner_main) {
                line_starts.push_back(i);
                line = extent;
            } else {
                line += (i > line_starts.back() ? gap : 0.f) + extent;
            }
        }
        if (line_starts.size() > 1) {
            const auto outer = layout_lines(id, items, line_starts, inner, frame, gap, perform);
            if (perform) {
                for (const auto child : absolute)
                    place_absolute(child, outer, s.border);
            }
            return outer;
        }
    }

    const float gaps = items.empty() ? 0.f : gap * static_cast<float>(items.size() - 1);
    float used = gaps;
    for (const auto& item : items)
        used += item.main + item.margin_main;

    // A scrolling container lets its items overflow at their clamped base size instead of
    // shrinking them, or there would be nothing to scroll. The gaps are taken off here because
    // `resolve_flexible_lengths` subtracts only sizes and margins.
    if (!std::isnan(inner_main) && !(inner_main < used && scrolls_main))
        resolve_flexible_lengths(items, inner_main - gaps, inner_main < used);

    float content_main = gaps;
    float content_cross = 0;
    for (auto& item : items) {
        // Measured now, not in the first loop, because the final main size is needed: an item
        // shrunk to 80 wide may wrap its text and grow taller.
        const bool cross_known = item.cross_definite || (item.align == Align::Stretch && !std::isnan(inner_cross));
        if (!cross_known) {
            const auto measured = row ? layout(item.id, item.main, std::nullopt, inner, false)
                                      : layout(item.id, std::nullopt, item.main, inner, false);
            item.cross = cross_of(measured);
        }
        content_main += item.main + item.margin_main;
        content_cross = std::max(content_cross, item.cross + item.margin_cross);
    }

    const float final_main = std::isnan(inner_main) ? content_main : inner_main;
    const float final_cross = std::isnan(inner_cross) ? content_cross : inner_cross;
    // Stretched items fill the line once its cross size is known.
    for (auto& item : items) {
        if (item.align == Align::Stretch && !item.cross_definite)
            item.cross = clamp_size(std::max(0.f, final_cross - item.margin_cross), item.min_cross, item.max_cross);
    }

    const Size outer = make_size(final_main + (row ? frame_x : frame_y), final_cross + (row ? frame_y : frame_x));
    if (!perform)
        return outer;

    auto [position, spacing] = justify_start(s.justify, final_main - content_main, items.size());

    const Size child_available{row ? final_main : final_cross, row ? final_cross : final_main};
    const float main_start = row ? frame.left : frame.top;
    const float cross_start = row ? frame.top : frame.left;
    float content_extent_main = 0, content_extent_cross = 0;
    for (const auto& item : items) {
        const float margin_main_start = row ? item.margin.left : item.margin.top;
        const float margin_cross_start = row ? item.margin.top : item.margin.left;
        const float main_offset = position + margin_main_start;
        const float cross_offset =
            place_item(item, row, final_cross, {main_start + main_offset, cross_start}, child_available);
        content_extent_main =
            std::max(content_extent_main, main_offset + item.main + item.margin_main - margin_main_start);
        content_extent_cross =
            std::max(content_extent_cross, cross_offset + item.cross + item.margin_cross - margin_cross_start);
        position += item.main + item.margin_main + gap + spacing;
    }

    for (const auto child : absolute)
        place_absolute(child, outer, s.border);

    // `content` covers the items and the padding but not the border, and may exceed the node's own
    // size when items overflow. Absolute children aren't counted.
    auto& self = node(id);
    self.content = row ? Size{content_extent_main + padding.left + padding.right,
                              content_extent_cross + padding.top + padding.bottom}
                       : Size{content_extent_cross + padding.left + padding.right,
                              content_extent_main + padding.top + padding.bottom};
    return outer;
}

// The wrapped counterpart of the single-line path: each line is flexed on its own, gets the cross
// size of its largest item, and is placed after the previous one. `line_starts` must begin with 0
// and ascend, and the main size of `inner` must be determined, as the caller makes sure.
Size LayoutEngine::layout_lines(LayoutId id, std::vector<Item>& items, const std::vector<std::size_t>& line_starts,
                                Size inner, const Edges<float>& frame, float gap, bool perform)
{
    const Style& s = *node(id).style;
    const bool row = s.direction == FlexDirection::Row;
    const float inner_main = row ? inner.width : inner.height;
    const float inner_cross = row ? inner.height : inner.width;
    const float line_gap = definite(row ? s.row_gap : s.column_gap, inner_cross).value_or(0.f);
    struct Line {
        std::size_t begin, end;
        float cross = 0;
    };
    std::vector<Line> lines;
    // Starts 0 and 2 with three items give the ranges [0, 2) and [2, 3). No range is empty, so the
    // counts less one below can't wrap around.
    for (std::size_t l = 0; l < line_starts.size(); ++l)
        lines.push_back({line_starts[l], l + 1 < line_starts.size() ? line_starts[l + 1] : items.size()});

    float total_cross = 0;
    for (auto& line : lines) {
        const auto members = std::span(items).subspan(line.begin, line.end - line.begin);
        const float gaps = gap * static_cast<float>(members.size() - 1);
        float used = gaps;
        for (const auto& item : members)
            used += item.main + item.margin_main;
        resolve_flexible_lengths(members, inner_main - gaps, inner_main < used);
        for (auto& item : members) {
            if (!item.cross_definite) {
                const auto measured = row ? layout(item.id, item.main, std::nullopt, inner, false)
                                          : layout(item.id, std::nullopt, item.main, inner, false);
                item.cross = row ? measured.height : measured.width;
            }
            line.cross = std::max(line.cross, item.cross + item.margin_cross);
        }
        // Stretched items fill their own line.
        for (auto& item : members) {
            if (item.align == Align::Stretch && !item.cross_definite)
                item.cross = clamp_size(std::max(0.f, line.cross - item.margin_cross), item.min_cross, item.max_cross);
        }
        total_cross += line.cross;
    }
    total_cross += line_gap * static_cast<float>(lines.size() - 1);

    // With a definite cross size the lines keep their own sizes and start at the top or left;
    // leftover space stays after the last line.
    const float final_cross = std::isnan(inner_cross) ? total_cross : inner_cross;
    const float frame_x = frame.left + frame.right, frame_y = frame.top + frame.bottom;
    const Size outer =
        row ? Size{inner_main + frame_x, final_cross + frame_y} : Size{final_cross + frame_x, inner_main + frame_y};
    if (!perform)
        return outer;

    const Size child_available{row ? inner_main : final_cross, row ? final_cross : inner_main};
    const float main_start = row ? frame.left : frame.top;
    float line_start = row ? frame.top : frame.left;
    float extent_main = 0, extent_cross = 0;
    for (const auto& line : lines) {
        float content = gap * static_cast<float>(line.end - line.begin - 1);
        for (std::size_t i = line.begin; i < line.end; ++i)
            content += items[i].main + items[i].margin_main;
        auto [position, spacing] = justify_start(s.justify, inner_main - content, line.end - line.begin);
        for (std::size_t i = line.begin; i < line.end; ++i) {
            const auto& item = items[i];
            const float main_offset = position + (row ? item.margin.left : item.margin.top);
            place_item(item, row, line.cross, {main_start + main_offset, line_start}, child_available);
            extent_main = std::max(extent_main, main_offset + item.main);
            position += item.main + item.margin_main + gap + spacing;
        }
        line_start += line.cross + line_gap;
        extent_cross = line_start - line_gap - (row ? frame.top : frame.left);
    }
    const auto padding_x = frame_x - s.border.left - s.border.right;
    const auto padding_y = frame_y - s.border.top - s.border.bottom;
    node(id).content = row ? Size{extent_main + padding_x, extent_cross + padding_y}
                           : Size{extent_cross + padding_x, extent_main + padding_y};
    return outer;
}

// Returns the offset of the first item and the extra space after each. With 60 left and three
// items, between gives 0 and 30, around 10 and 20, evenly 15 and 15. When the items overflow,
// `remaining` is negative: end and center then start before the content edge, while the three
// space values fall back to the start.
std::pair<float, float> LayoutEngine::justify_start(Justify justify, float remaining, std::size_t count)
{
    const auto n = static_cast<float>(count);
    switch (justify) {
    case Justify::Start:
        break;
    case Justify::End:
        return {remaining, 0.f};
    case Justify::Center:
        return {remaining / 2, 0.f};
    case Justify::SpaceBetween:
        if (remaining > 0 && count > 1)
            return {0.f, remaining / (n - 1)};
        break;
    case Justify::SpaceAround:
        if (remaining > 0 && count > 0)
            return {remaining / n / 2, remaining / n};
        break;
    case Justify::SpaceEvenly:
        if (remaining > 0 && count > 0)
            return {remaining / (n + 1), remaining / (n + 1)};
        break;
    }
    return {0.f, 0.f};
}

// Performs the item's final layout with both sizes fixed and stores its offset. The result is the
// cross distance from the line start, start margin included, which `layout_container` uses for its
// content extent.
float LayoutEngine::place_item(const Item& item, bool row, float line_cross, Point start, Size child_available)
{
    const float margin_cross_start = row ? item.margin.top : item.margin.left;
    float cross_offset = margin_cross_start;
    // In a line of 100, an item of 30 with margins of 5 sits at 65 for the end, 5 short of the
    // edge, and at 5 + 60 / 2 = 35 for the center.
    if (item.align == Align::End)
        cross_offset = line_cross - item.cross - (item.margin_cross - margin_cross_start);
    else if (item.align == Align::Center)
        cross_offset = margin_cross_start + (line_cross - item.cross - item.margin_cross) / 2;
    if (row)
        layout(item.id, item.main, item.cross, child_available, true);
    else
        layout(item.id, item.cross, item.main, child_available, true);
    // `start` is the item's main-axis position and its line's cross-axis start.
    node(item.id).offset = row ? Point{start.x, start.y + cross_offset} : Point{start.y + cross_offset, start.x};
    return cross_offset;
}

void LayoutEngine::place_absolute(LayoutId child, Size container, const Edges<float>& border)
{
    const Style& cs = *node(child).style;
    // Insets and percentages refer to the container inside its border, padding included. Offsets
    // count from the outer corner, so the border is added back below.
    const Size box{container.width - border.left - border.right, container.height - border.top - border.bottom};
    const auto left = definite(cs.inset.left, box.width), right = definite(cs.inset.right, box.width);
    const auto top = definite(cs.inset.top, box.height), bottom = definite(cs.inset.bottom, box.height);
    const auto margin = resolve_edges(cs.margin, box.width);

    auto width = definite(cs.width, box.width);
    // Two opposite insets fix a missing size: left 10 and right 20 in a box of 200 leave 170.
    if (!width && left && right)
        width = std::max(0.f, box.width - *left - *right - margin.left - margin.right);
    auto height = definite(cs.height, box.height);
    if (!height && top && bottom)
        height = std::max(0.f, box.height - *top - *bottom - margin.top - margin.bottom);

    const auto size = layout(child, width, height, box, true);
    // Left wins when both sides are set; right counts only without left, and then needs the size
    // just computed. With neither, the child sits at the inner edge of the border plus its margin.
    // Top and bottom follow the same rule.
    float x = border.left + margin.left + left.value_or(0.f);
    if (!left && right)
        x = container.width - border.right - *right - margin.right - size.width;
    float y = border.top + margin.top + top.value_or(0.f);
    if (!top && bottom)
        y = container.height - border.bottom - *bottom - margin.bottom - size.height;
    node(child).offset = {x, y};
}

}  // namespace orv::framework
