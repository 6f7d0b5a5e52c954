/*
 * Keeps the panes of a window as a tree and draws it: a leaf is one pane, an inner node an axis
 * that lays its members out in a row or a column. Each axis has one flex per member, a relative
 * share of its length, so whatever changes the members must change the flexes at the same index.
 * Flexes and measured boxes sit behind shared pointers: rendering stores the boxes through a
 * callback, and resize later reads them to turn a pointer position into new flexes. Splitting,
 * removing and resizing search the tree from the node they are called on, and their result tells
 * whether the target was found.
 */
#include "workspace/split/split.h"

#include <algorithm>
#include <numeric>
#include <string>

#include "ui/icons.h"
#include "workspace/pane/tab_bar.h"

namespace orv::workspace::split {

namespace fw = orv::framework;

namespace {

constexpr float divider_width = 7;
// Padding on both sides leaves 7 - 3 - 3 = 1 pixel for the visible line; the rest only widens the
// area the mouse can grab.
constexpr float divider_padding = 3;

Axis axis_for(SplitDirection direction)
{
    return direction == SplitDirection::Left || direction == SplitDirection::Right ? Axis::Horizontal : Axis::Vertical;
}

bool goes_after(SplitDirection direction)
{
    return direction == SplitDirection::Right || direction == SplitDirection::Down;
}

// Compares entity ids; an axis never matches, even if it contains the pane.
bool is_this_pane(const Member& member, const fw::Entity<Pane>& pane)
{
    const auto* own = member.as_pane();
    return own && own->id() == pane.id();
}

}  // namespace

PaneAxis PaneAxis::create(Axis axis, std::vector<Member> members)
{
    PaneAxis created;
    created.axis = axis;
    // The counter only has to give distinct numbers and orders no other memory, so relaxed is
    // enough.
    created.id = NEXT_AXIS_ID.fetch_add(1, std::memory_order_relaxed);
    // Equal shares to begin with. The size is read here, before the members are moved away below.
    created.flexes = std::make_shared<std::vector<float>>(members.size(), 1.0f);
    // Left empty until the first layout reports the boxes; resize changes nothing until then.
    created.bounding_boxes = std::make_shared<std::vector<fw::Bounds>>();
    created.members = std::move(members);
    return created;
}

Member Member::pane(fw::Entity<Pane> pane) { return Member(std::move(pane)); }

Member Member::axis(PaneAxis axis) { return Member(std::move(axis)); }

Member Member::axis_of(Axis axis, std::vector<fw::Entity<Pane>> panes)
{
    verify(!panes.empty(), "a layout of no panes");
    // A single pane stays a leaf, so no axis with one member is built.
    if (panes.size() == 1)
        return pane(std::move(panes.front()));
    std::vector<Member> members;
    for (auto& each : panes)
        members.push_back(pane(std::move(each)));
    return Member::axis(PaneAxis::create(axis, std::move(members)));
}

// Puts the first two panes in the top row and all others in the bottom one: five panes give two
// above three.
Member Member::grid(std::vector<fw::Entity<Pane>> panes)
{
    verify(panes.size() >= 2, "a grid of fewer than two panes");
    std::vector<fw::Entity<Pane>> first(panes.begin(), panes.begin() + 2);
    std::vector<fw::Entity<Pane>> rest(panes.begin() + 2, panes.end());
    std::vector<Member> rows;
    rows.push_back(axis_of(Axis::Horizontal, std::move(first)));
    if (!rest.empty())
        rows.push_back(axis_of(Axis::Horizontal, std::move(rest)));
    // Exactly two panes make a single row, which is returned without a column around it.
    if (rows.size() == 1)
        return std::move(rows.front());
    return Member::axis(PaneAxis::create(Axis::Vertical, std::move(rows)));
}

// Depth first, so the panes come in layout order, left to right and top to bottom.
std::vector<fw::Entity<Pane>> Member::panes() const
{
    if (const auto* own = as_pane())
        return {*own};
    std::vector<fw::Entity<Pane>> all;
    for (const auto& member : as_axis()->members) {
        auto below = member.panes();
        all.insert(all.end(), below.begin(), below.end());
    }
    return all;
}

bool Member::contains(const fw::Entity<Pane>& pane) const
{
    if (is_this_pane(*this, pane))
        return true;
    const auto* axis = as_axis();
    return axis && std::any_of(axis->members.begin(), axis->members.end(),
                               [&](const Member& member) { return member.contains(pane); });
}

// If the pane's axis already runs in the wanted direction, the new pane becomes its neighbour
// there; otherwise the pane's leaf turns into a new axis of two. False means the old pane is not
// below this node, and the tree is unchanged.
bool Member::split(const fw::Entity<Pane>& old_pane, fw::Entity<Pane> new_pane, SplitDirection direction)
{
    const auto wanted = axis_for(direction);
    const bool after = goes_after(direction);
    if (const auto* own = as_pane()) {
        if (own->id() != old_pane.id())
            return false;
        std::vector<Member> members;
        // Copied out before the node is replaced, because `own` points into it.
        members.push_back(pane(*own));
        members.insert(after ? members.end() : members.begin(), pane(std::move(new_pane)));
        *this = Member::axis(PaneAxis::create(wanted, std::move(members)));
        return true;
    }
    auto& axis = std::get<PaneAxis>(m_node);
    const auto found = std::find_if(axis.members.begin(), axis.members.end(),
                                    [&](const Member& member) { return member.contains(old_pane); });
    if (found == axis.members.end())
        return false;
    // Goes down when the pane lies deeper or the split runs across this axis. What is left is a
    // direct member of an axis in the right direction.
    if (!found->is_pane() || axis.axis != wanted)
        return found->split(old_pane, std::move(new_pane), direction);
    const auto j = static_cast<std::size_t>(found - axis.members.begin());
    const auto at = after ? j + 1 : j;
    auto& flexes = *axis.flexes;
    // The two panes share the old one's flex, so the others keep their size: splitting the second
    // of {1, 1} gives {1, 0.5, 0.5}, with the sum still 2.
    flexes[j] /= 2;
    const float half = flexes[j];
    axis.members.insert(axis.members.begin() + static_cast<std::ptrdiff_t>(at), pane(std::move(new_pane)));
    flexes.insert(flexes.begin() + static_cast<std::ptrdiff_t>(at), half);
    return true;
}

// A node that is itself a pane returns false even for that pane, so removing the last pane of a
// layout is up to the caller.
bool Member::remove(const fw::Entity<Pane>& pane)
{
    auto* axis = std::get_if<PaneAxis>(&m_node);
    if (!axis)
        return false;
    auto& members = axis->members;
    const auto direct =
        std::find_if(members.begin(), members.end(), [&](const Member& member) { return is_this_pane(member, pane); });
    if (direct != members.end()) {
        const auto i = direct - members.begin();
        members.erase(direct);
        auto& flexes = *axis->flexes;
        flexes.erase(flexes.begin() + i);
        // Scales the rest so that they add up to their count again while their ratios stay. Taking
        // the first from {1, 0.5, 0.5} leaves {0.5, 0.5}, which becomes {1, 1}.
        const float sum = std::accumulate(flexes.begin(), flexes.end(), 0.0f);
        if (sum > 0) {
            const auto n = static_cast<float>(flexes.size());
            for (auto& flex : flexes)
                flex = flex / sum * n;
        }
    } else if (std::none_of(members.begin(), members.end(), [&](Member& member) { return member.remove(pane); })) {
        return false;
    }
    // Checked at each level on the way back up, so a nested axis that is down to one member
    // dissolves too. The survivor goes through a local because it lives inside the node being
    // overwritten.
    if (members.size() == 1) {
        // The survivor takes the axis's place and its flex in the parent.
        Member survivor = std::move(members.front());
        *this = std::move(survivor);
    }
    return true;
}

// Moves one divider to the pointer by shifting length between its two neighbours. Two boxes of 400
// with flexes {1, 1} and the pointer 300 from the start give 300 / 800 * 2 = 0.75 and 1.25, if the
// minimum size allows it. True means the axis was found, even when nothing could be changed.
bool Member::resize(std::uint64_t axis_id, std::size_t divider, fw::Point pointer)
{
    auto* axis = std::get_if<PaneAxis>(&m_node);
    if (!axis)
        return false;
    if (axis->id != axis_id) {
        return std::any_of(axis->members.begin(), axis->members.end(),
                           [&](Member& member) { return member.resize(axis_id, divider, pointer); });
    }
    auto& flexes = *axis->flexes;
    const auto& boxes = *axis->bounding_boxes;
    const auto n = axis->members.size();
    // After a split or a removal the boxes have the old count until the next layout, and the last
    // member has no divider after it.
    if (boxes.size() != n || flexes.size() != n || divider + 1 >= n)
        return true;
    const bool horizontal = axis->axis == Axis::Horizontal;
    const auto length = [&](const fw::Bounds& box) { return horizontal ? box.size.width : box.size.height; };
    float total = 0;
    for (const auto& box : boxes)
        total += length(box);
    if (total <= 0)
        return true;
    const float start = horizontal ? boxes.front().left() : boxes.front().top();
    const float sum = std::accumulate(flexes.begin(), flexes.end(), 0.0f);
    // Length of the members ahead of the pair, computed from the flexes; they are not changed.
    float before = 0;
    for (std::size_t k = 0; k < divider; ++k)
        before += flexes[k] / sum * total;
    const float pair = (flexes[divider] + flexes[divider + 1]) / sum * total;
    // Never below the minimum, because std::clamp needs its upper bound to be no less than its
    // lower one. This matters when the pair is shorter than two minimum sizes.
    const float limit = std::max(pair - min_member_size, min_member_size);
    const float along = horizontal ? pointer.x : pointer.y;
    const float size = std::clamp(along - start - before, min_member_size, limit);
    flexes[divider] = size / total * sum;
    // In such a short pair both members get the minimum and the sum of the flexes grows. Rendering
    // divides by the current sum, so the shares still add up to the whole.
    flexes[divider + 1] = std::max(pair - size, min_member_size) / total * sum;
    return true;
}

fw::AnyElement Member::render(const theme::Theme& theme, const ResizeCallback& on_resize) const
{
    if (const auto* own = as_pane()) {
        return fw::into_any(fw::div()
                                .size_full()
                                .min_w(fw::px(0))
                                .min_h(fw::px(0))
                                .border(1, ui::to_color(theme.border_variant))
                                .child_view(*own));
    }
    const auto& axis = *as_axis();
    const bool horizontal = axis.axis == Axis::Horizontal;
    const auto& flexes = *axis.flexes;
    // The lower bound keeps the divisions below from dividing by zero.
    const float w = std::max(std::accumulate(flexes.begin(), flexes.end(), 0.0f), 0.0001f);
    const auto n = axis.members.size();

    std::vector<fw::AnyElement> children;
    for (std::size_t i = 0; i < n; ++i) {
        const auto share = fw::fraction(flexes[i] / w);
        // The length comes from the share alone: the wrapper neither grows nor shrinks, and wide
        // content is cut off instead of pushing its neighbours.
        auto wrapper = fw::div().overflow_hidden().min_w(fw::px(0)).min_h(fw::px(0)).flex_none();
        if (horizontal)
            std::move(wrapper).w(share).h_full();
        else
            std::move(wrapper).h(share).w_full();
        children.push_back(fw::into_any(std::move(wrapper)
                                            .on_bounds([boxes = axis.bounding_boxes, i, n](fw::Bounds bounds) {
                                                // The first box reported after a change in the
                                                // number of members clears the old list; the others
                                                // then fill their own slots.
                                                if (boxes->size() != n)
                                                    boxes->assign(n, fw::Bounds{});
                                                (*boxes)[i] = bounds;
                                            })
                                            .child(axis.members[i].render(theme, on_resize))));
    }
    float prefix = 0;
    // Dividers are placed between members only, at the running sum of the shares: {1, 0.5, 0.5}
    // puts them at 0.5 and 0.75. They are positioned absolutely and added after the members, so
    // they take no room and lie on top.
    for (std::size_t i = 0; i + 1 < n; ++i) {
        prefix += flexes[i];
        const auto at = fw::fraction(prefix / w);
        // The id joins axis and index, so divider 1 of axis 2 is "divider-129"; ids stay distinct
        // as long as the index is below 64. The press is stopped here so that it does not go on to
        // other handlers, and the drag carries the axis id and index that resize needs.
        auto divider = fw::div()
                           .id("divider-" + std::to_string(axis.id * 64 + i))
                           .absolute()
                           .cursor(horizontal ? fw::CursorStyle::ResizeLeftRight : fw::CursorStyle::ResizeUpDown)
                           .hover([color = pane::with_alpha(theme.border_focused, 0.4f)](fw::Style& style) {
                               style.background = color;
                           })
                           .on_mouse_down(fw::MouseButton::Left, [](const fw::MouseDownEvent&, fw::Window& window,
                                                                    fw::App&) { window.stop_propagation(); })
                           .on_drag(DividerDrag{axis.id, i})
                           .child(fw::div().size_full().bg(ui::to_color(theme.border)));
        // The negative margin of half the width centres the strip on the boundary between the two
        // members.
        if (horizontal)
            std::move(divider)
                .top(fw::px(0))
                .bottom(fw::px(0))
                .left(at)
                .w(fw::px(divider_width))
                .margin_edges({fw::px(0), fw::px(0), fw::px(0), fw::px(-divider_width / 2)})
                .padding_x(fw::px(divider_padding));
        else
            std::move(divider)
                .left(fw::px(0))
                .right(fw::px(0))
                .top(at)
                .h(fw::px(divider_width))
                .margin_edges({fw::px(-divider_width / 2), fw::px(0), fw::px(0), fw::px(0)})
                .padding_y(fw::px(divider_padding));
        children.push_back(fw::into_any(std::move(divider)));
    }
    auto container =
        fw::div()
            .id("axis-" + std::to_string(axis.id))
            .size_full()
            .min_w(fw::px(0))
            .min_h(fw::px(0))
            .on_mouse_move([id = axis.id, on_resize](const fw::MouseMoveEvent& event, fw::Window& window, fw::App&) {
                // Listens on the whole axis and not on the divider, since the pointer soon leaves
                // the narrow strip during a drag. The id check keeps nested axes from acting on
                // each other's dividers.
                const auto* drag = window.active_drag<DividerDrag>();
                if (drag && drag->axis_id == id && on_resize)
                    on_resize(id, drag->divider, event.position);
            })
            .children(std::move(children));
    if (horizontal)
        std::move(container).flex_row();
    else
        std::move(container).flex_col();
    return fw::into_any(std::move(container));
}

}  // namespace orv::workspace::split
