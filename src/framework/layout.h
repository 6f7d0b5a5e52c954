#pragma once
// A flexbox engine for what the views use: row and column containers (wrapping onto further
// lines when asked), gaps,
// padding, borders, margins, grow/shrink/basis, min/max sizes, align-items/self,
// justify-content, absolute positioning and scroll containers. An automatic minimum size is
// zero, so content may shrink below its natural size (text truncates instead of overflowing).

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "framework/style.h"

namespace orv::framework {

enum class LayoutId : std::uint32_t {};

// Measures a leaf's content box: the known sizes are given where layout fixed them; `available`
// is the parent's content box (NaN where unknown).
using MeasureFn =
    std::function<Size(std::optional<float> known_width, std::optional<float> known_height, Size available)>;

class LayoutEngine {
public:
    void clear();
    void set_rem_size(float rem_size) { m_rem_size = rem_size; }
    float rem_size() const { return m_rem_size; }

    // The style must outlive compute(); the engine keeps a pointer to it.
    LayoutId add_node(const Style& style, std::span<const LayoutId> children);
    LayoutId add_leaf(const Style& style, MeasureFn measure);

    // Lays the tree out with the root filling `available`.
    void compute(LayoutId root, Size available);

    // Border box, relative to the root's origin.
    Bounds bounds(LayoutId id) const;
    // Extent of the children measured from the padding box's origin: what a scroll container scrolls.
    Size content_size(LayoutId id) const { return node(id).content; }
    std::size_t node_count() const { return m_nodes.size(); }

    float resolve(const Length& length, float basis) const;

private:
    struct CacheEntry {
        float known_width, known_height, available_width, available_height;
        Size size;
    };
    struct Item {
        LayoutId id;
        Edges<float> margin;
        float margin_main = 0, margin_cross = 0;
        float base = 0, main = 0, cross = 0;
        float min_main = 0, max_main = 0;
        float min_cross = 0, max_cross = 0;
        float grow = 0, shrink = 1;
        Align align = Align::Stretch;
        bool cross_definite = false;
        bool frozen = false;  // while flexible lengths are resolved
    };
    struct Node {
        const Style* style = nullptr;
        // A range of m_children: nodes are many and small, and a vector each cost an allocation.
        std::uint32_t first_child = 0, child_count = 0;
        MeasureFn measure;
        Point offset;  // from the parent's border box
        Size size;
        Size content;
        Point absolute;
        // The last sizes measured, oldest first; held in place for the same reason.
        std::array<CacheEntry, 8> cache;
        std::uint8_t cached = 0;
    };
    // A container's items, kept between layouts; one set for each level of nesting.
    struct Scratch {
        std::vector<Item> items;
        std::vector<LayoutId> absolute;
    };

    Node& node(LayoutId id) { return m_nodes[static_cast<std::uint32_t>(id)]; }
    const Node& node(LayoutId id) const { return m_nodes[static_cast<std::uint32_t>(id)]; }
    std::span<const LayoutId> children(const Node& n) const
    {
        return {m_children.data() + n.first_child, n.child_count};
    }

    Size layout(LayoutId id, std::optional<float> known_width, std::optional<float> known_height, Size available,
                bool perform);
    Size layout_container(LayoutId id, std::optional<float> width, std::optional<float> height, Size available,
                          bool perform);
    // The container's items when they take more than one line.
    Size layout_lines(LayoutId id, std::vector<Item>& items, const std::vector<std::size_t>& line_starts, Size inner,
                      const Edges<float>& frame, float gap, bool perform);
    static void resolve_flexible_lengths(std::span<Item> items, float space, bool shrinking);
    // Where a line's first item starts on the main axis and the extra space between items.
    static std::pair<float, float> justify_start(Justify justify, float remaining, std::size_t count);
    // Lays out one item at its main-axis position and aligns it in its line; returns its
    // cross-axis offset within the line.
    float place_item(const Item& item, bool row, float line_cross, Point start, Size child_available);
    void place_absolute(LayoutId child, Size container, const Edges<float>& border);
    // Inline: layout asks it for every length of every box, and an optional returned from a call
    // goes through memory.
    std::optional<float> definite(const Length& length, float basis) const
    {
        return resolve_length(length, m_rem_size, basis);
    }
    Edges<float> resolve_edges(const Edges<Length>& edges, float basis) const
    {
        const auto value = [&](const Length& length) { return definite(length, basis).value_or(0.f); };
        return {value(edges.top), value(edges.right), value(edges.bottom), value(edges.left)};
    }

    std::vector<Node> m_nodes;
    std::vector<LayoutId> m_children;
    std::vector<std::unique_ptr<Scratch>> m_scratch;  // by depth; boxed, so that growing moves none
    std::size_t m_depth = 0;
    std::vector<LayoutId> m_stack;
    float m_rem_size = 16;
};

// An engine lent for the life of an element built anew every frame (the rows of a list), so that
// the storage it grew in one frame serves the next instead of being allocated again.
class LentLayout {
public:
    LentLayout();
    ~LentLayout();
    LentLayout(LentLayout&&) noexcept = default;
    LentLayout& operator=(LentLayout&&) = delete;

    LayoutEngine& operator*() const { return *m_engine; }
    LayoutEngine* operator->() const { return m_engine.get(); }

private:
    std::unique_ptr<LayoutEngine> m_engine;
};

}  // namespace orv::framework
