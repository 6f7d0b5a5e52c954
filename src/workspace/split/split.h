#pragma once
// The pane layout tree of a window: leaves are panes, inner nodes are axes that lay their members
// out side by side or one above the other, each member taking a share given by its flex. Dividers
// between members are dragged to move the share, each member keeping at least 120 px.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <variant>
#include <vector>

#include "framework/app.h"
#include "framework/element.h"
#include "theme.h"
#include "workspace/pane/pane.h"

namespace orv::workspace::split {

using pane::Pane;
using pane::SplitDirection;

enum class Axis : std::uint8_t { Horizontal, Vertical };

// Axis ids are never reused, so a drag that began on a replaced axis finds nothing.
inline std::atomic<std::uint64_t> NEXT_AXIS_ID{1};

// The smallest length a member keeps along its axis.
constexpr float min_member_size = 120;

// The drag payload of a divider: divider i lies between members i and i + 1.
struct DividerDrag {
    std::uint64_t axis_id = 0;
    std::size_t divider = 0;
};

// Called on each pointer move of a divider drag with (axis id, divider index, pointer position).
using ResizeCallback = std::function<void(std::uint64_t, std::size_t, framework::Point)>;

class Member;

struct PaneAxis {
    Axis axis = Axis::Horizontal;
    std::uint64_t id = 0;
    std::vector<Member> members;
    // Shared with the handlers the render installs; main thread only.
    std::shared_ptr<std::vector<float>> flexes;
    // The members' laid-out rectangles in window pixels from the last layout; empty before it.
    std::shared_ptr<std::vector<framework::Bounds>> bounding_boxes;

    // Flexes all 1.0 and a fresh id.
    static PaneAxis create(Axis axis, std::vector<Member> members);
};

class Member {
public:
    static Member pane(framework::Entity<Pane> pane);
    static Member axis(PaneAxis axis);
    // One pane gives that pane; several give an axis of them with equal flexes.
    static Member axis_of(Axis axis, std::vector<framework::Entity<Pane>> panes);
    // At least two panes: the first two in a row over a row of the rest.
    static Member grid(std::vector<framework::Entity<Pane>> panes);

    bool is_pane() const { return std::holds_alternative<framework::Entity<Pane>>(m_node); }
    const framework::Entity<Pane>* as_pane() const { return std::get_if<framework::Entity<Pane>>(&m_node); }
    const PaneAxis* as_axis() const { return std::get_if<PaneAxis>(&m_node); }

    // Depth first, members in order.
    std::vector<framework::Entity<Pane>> panes() const;
    bool contains(const framework::Entity<Pane>& pane) const;
    // Places the new pane beside the old one; false when the old pane is not in the tree.
    bool split(const framework::Entity<Pane>& old_pane, framework::Entity<Pane> new_pane, SplitDirection direction);
    // False when the pane is not in the tree or is the tree's only pane.
    bool remove(const framework::Entity<Pane>& pane);
    // True when an axis of that id is in the tree, whether or not a flex changed.
    bool resize(std::uint64_t axis_id, std::size_t divider, framework::Point pointer);

    framework::AnyElement render(const theme::Theme& theme, const ResizeCallback& on_resize) const;

private:
    explicit Member(std::variant<framework::Entity<Pane>, PaneAxis> node) : m_node(std::move(node)) {}

    std::variant<framework::Entity<Pane>, PaneAxis> m_node;
};

}  // namespace orv::workspace::split
