#pragma once
// A flexbox engine for what the views use: row and column containers (wrapping onto further
// lines when asked), gaps,
// padding, borders, margins, grow/shrink/basis, min/max sizes, align-items/self,
// justify-content, absolute positioning and scroll containers. An automatic minimum size is
// zero, so content may shrink below its natural size (text truncates instead of overflowing).

#include <cstdint>
#include <functional>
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
    };
    struct Node {
        const Style* style = nullptr;
        std::vector<LayoutId> children;
        MeasureFn measure;
        Point offset;  // from the parent's border box
        Size size;
        Size content;
        Point absolute;
        std::vector<CacheEntry> cache;
    };

    Node& node(LayoutId id) { return m_nodes[static_cast<std::uint32_t>(id)]; }
    const Node& node(LayoutId id) const { return m_nodes[static_cast<std::uint32_t>(id)]; }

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
    std::optional<float> definite(const Length& length, float basis) const;
    Edges<float> resolve_edges(const Edges<Length>& edges, float basis) const;

    std::vector<Node> m_nodes;
    float m_rem_size = 16;
};

}  // namespace orv::framework
