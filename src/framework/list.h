#pragma once
// The element that draws a `ListState`: items of differing heights of which only those in the
// viewport are built each frame. Items within the state's overdraw beyond the viewport are built
// once to learn their heights, so that scrolling by pixels knows where it lands; the heights stay
// in the state and are measured again only when the width changes or the items are replaced.

#include <cstddef>
#include <deque>
#include <functional>
#include <string>

#include "framework/element.h"
#include "framework/layout.h"
#include "framework/list_state.h"

namespace orv::framework {

class List : public Element {
public:
    using RenderItem = std::function<AnyElement(std::size_t item, Window&, App&)>;

    List(std::string id, ListHandle state, RenderItem render);
    List&& w(Length length) &&
    {
        m_style.width = length;
        return std::move(*this);
    }
    List&& h(Length length) &&
    {
        m_style.height = length;
        return std::move(*this);
    }
    List&& size_full() &&
    {
        m_style.width = m_style.height = fraction(1);
        return std::move(*this);
    }
    List&& flex_1() &&
    {
        m_style.flex_grow = 1;
        m_style.flex_shrink = 1;
        m_style.flex_basis = px(0);
        return std::move(*this);
    }
    List&& flex_grow(float grow = 1) &&
    {
        m_style.flex_grow = grow;
        return std::move(*this);
    }

    LayoutId request_layout(FrameContext& cx) override;
    void prepaint(Bounds bounds, FrameContext& cx) override;
    void paint(Bounds bounds, FrameContext& cx) override;

    // The items drawn in the last frame.
    std::size_t shown_items() const { return m_items.size(); }

private:
    struct Item {
        std::size_t index = 0;
        AnyElement element;
        Style wrapper;  // the layout engine points at it: items never move in the deque
        LayoutId root{};
        float height = 0;
        float y = 0;  // from the list's top
    };

    // Builds and lays out an item at the list's width and records its height.
    Item& build_front(std::size_t index, float width, FrameContext& cx);
    Item& build_back(std::size_t index, float width, FrameContext& cx);
    Item& build(Item& item, std::size_t index, float width, FrameContext& cx);
    // Builds an unmeasured item only to learn its height.
    void measure(std::size_t index, float width, FrameContext& cx);
    ListOffset resolve_reveal(ListOffset top, float width, float viewport, FrameContext& cx);
    void measure_overdraw(ListOffset top, float filled, float width, float viewport, FrameContext& cx);

    std::string m_id;
    ListHandle m_state;
    RenderItem m_render;
    Style m_style;
    Interactivity m_interactivity;
    LentLayout m_items_layout;
    LentLayout m_measure_layout;
    std::deque<Item> m_items;
    Point m_origin;
};

inline List list(std::string id, ListHandle state, List::RenderItem render)
{
    return List(std::move(id), std::move(state), std::move(render));
}

}  // namespace orv::framework
