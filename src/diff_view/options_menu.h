#pragma once
// The diff view's options menu: whether it is open and which entry is highlighted, and how its
// keys move the highlight over entries that are built afresh for each key. The entries may change
// while the menu is open, so the highlight may point past the last one.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace orv::diff_view {

class OptionsMenu {
public:
    bool open() const { return m_open; }
    std::size_t selection() const { return m_selection; }
    // Opened or closed, the first entry is highlighted next.
    void set_open(bool open);
    void close() { m_open = false; }
    // Whether the highlight moved.
    [[nodiscard]] bool highlight(std::size_t index);

    enum class Key : std::uint8_t { Moved, Chosen, Closed, NotTheMenus };
    // A key over `count` entries: the arrows wrap, Home and End go to the ends, Enter and Space
    // choose the highlighted entry, Escape and Tab close the menu.
    [[nodiscard]] Key press(std::string_view key, std::size_t count);

private:
    bool m_open = false;
    std::size_t m_selection = 0;
};

}  // namespace orv::diff_view
