#pragma once
// The state of a virtual list whose rows differ in height: how many items it has and where it is
// scrolled, as an item and a pixel offset into it, so that the place survives items above it
// being replaced. The view owns the state and tells it how its items changed; the element that
// draws the list measures the rows it shows.

#include <cstddef>
#include <memory>
#include <optional>

namespace orv::framework {

// A scroll position: the item at the top of the viewport and how far it is scrolled past.
struct ListOffset {
    std::size_t item = 0;
    float offset_in_item = 0;
    friend bool operator==(const ListOffset&, const ListOffset&) = default;
};

enum class ListAlignment { Top, Bottom };

class ListState {
public:
    explicit ListState(std::size_t item_count = 0, ListAlignment alignment = ListAlignment::Top, float overdraw = 0)
        : m_count(item_count), m_alignment(alignment), m_overdraw(overdraw)
    {
    }

    std::size_t item_count() const { return m_count; }
    ListAlignment alignment() const { return m_alignment; }
    // How far beyond the viewport rows are laid out, in pixels.
    float overdraw() const { return m_overdraw; }

    // Items [start, end) were replaced by `count` new ones. A scroll top inside the replaced range
    // moves to its start with no offset; one below it moves by the change in count.
    void splice(std::size_t start, std::size_t end, std::size_t count);
    // Every item replaced: the same as splicing the whole range.
    void reset(std::size_t count) { splice(0, m_count, count); }

    // None until the list was scrolled or asked to show an item.
    const std::optional<ListOffset>& scroll_top() const { return m_top; }
    // The top item and offset, item 0 at offset 0 when the list never scrolled.
    ListOffset logical_scroll_top() const { return m_top.value_or(ListOffset{}); }
    // The item is clamped to the last one (to 0 in an empty list).
    void scroll_to(ListOffset top);
    // Puts the item at the top of the viewport with no offset.
    void scroll_to_item(std::size_t item) { scroll_to({item, 0}); }

private:
    std::size_t m_count = 0;
    ListAlignment m_alignment = ListAlignment::Top;
    float m_overdraw = 0;
    std::optional<ListOffset> m_top;
};

using ListHandle = std::shared_ptr<ListState>;

}  // namespace orv::framework
