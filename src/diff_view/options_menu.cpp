/*
 * Moves a highlight over entries that the caller counts and owns; press reports a choice without
 * closing the menu, so the caller reads the selection and acts.
 */
#include "diff_view/options_menu.h"

namespace orv::diff_view {

void OptionsMenu::set_open(bool open)
{
    m_open = open;
    m_selection = 0;
}

bool OptionsMenu::highlight(std::size_t index)
{
    if (m_selection == index)
        return false;
    m_selection = index;
    return true;
}

OptionsMenu::Key OptionsMenu::press(std::string_view key, std::size_t count)
{
    if (key == "up" || key == "down" || key == "home" || key == "end") {
        if (count > 0) {
            // Adding count first keeps the unsigned index from dropping below zero: with 3
            // entries, up from 0 gives (0 + 3 - 1) % 3 = 2.
            if (key == "up")
                m_selection = (m_selection + count - 1) % count;
            else if (key == "down")
                m_selection = (m_selection + 1) % count;
            else
                m_selection = key == "home" ? 0 : count - 1;
        }
        return Key::Moved;
    }
    if (key == "enter" || key == "space")
        return Key::Chosen;
    if (key == "escape" || key == "tab") {
        m_open = false;
        return Key::Closed;
    }
    return Key::NotTheMenus;
}

}  // namespace orv::diff_view
