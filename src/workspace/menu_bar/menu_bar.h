#pragma once
// The menu titles drawn atop a workspace window where the desktop has no menu bar of its own, and
// the open menu's entries with their keys. Choosing an entry dispatches its action from the window.
// The bar answers the keys of a desktop's menu bar: F10 and Alt with a title's underlined letter
// open a menu, which then holds the keyboard until it closes and gives the focus back.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "framework/element.h"
#include "framework/focus.h"
#include "framework/platform/platform.h"
#include "framework/window.h"
#include "theme.h"

namespace orv::workspace::menu_bar {

inline constexpr float bar_height = 26;
inline constexpr float entry_height = 24;

// Whether opening highlights the first entry, as opening from the keyboard does.
enum class Highlight { None, First };

class MenuBar {
public:
    MenuBar() = default;
    MenuBar(std::vector<framework::Menu> menus, framework::FocusHandle focus)
        : m_menus(std::move(menus)), m_focus(focus),
          m_title_bounds(std::make_shared<std::vector<framework::Bounds>>(m_menus.size()))
    {
    }

    const std::vector<framework::Menu>& menus() const { return m_menus; }
    // New entries (their keys follow the key map); an open menu stays open where it still exists.
    void set_menus(std::vector<framework::Menu> menus, framework::Window& window);
    const std::optional<std::size_t>& open_menu() const { return m_open; }
    const std::optional<std::size_t>& highlighted() const { return m_highlighted; }
    const framework::FocusHandle& focus_handle() const { return m_focus; }

    // Opens a menu and takes the focus, which closing gives back to where it was.
    void open(std::size_t menu, Highlight highlight, framework::Window& window);
    // A click on a title opens its menu, or closes it when it is the open one. The pointer that
    // clicks another title has already opened it on the way: that click leaves it open.
    void toggle(std::size_t menu, framework::Window& window);
    // While a menu is open, pointing at another title opens that one instead.
    bool point_at(std::size_t menu);
    void close(framework::Window& window);

    // A key that reached the window with every menu closed: F10 opens the first menu, Alt and a
    // title's letter opens that one. False leaves the key to the key map.
    bool open_by_key(const framework::Keystroke& stroke, framework::Window& window);
    // A key while a menu is open; the menu takes every key. Returns the entry chosen, once the
    // menu has closed and the focus is back, for the caller to dispatch.
    std::shared_ptr<const framework::Action> key_down(const framework::Keystroke& stroke, framework::Window& window);

    // Changes the bar inside an update of its owner, which redraws when the change says so.
    using Change = std::function<bool(MenuBar&, framework::Window&)>;
    using Update = std::function<void(const Change&, framework::Window&, framework::App&)>;
    framework::AnyElement render_bar(const theme::Theme& theme, const Update& update) const;
    // Over the whole window while a menu is open: a backdrop that closes it and the entries.
    // The open menu hangs below its title as the last frame placed it.
    std::optional<framework::AnyElement> render_open(const theme::Theme& theme, const framework::Window& window,
                                                     const Update& update) const;

private:
    std::optional<std::size_t> menu_of_mnemonic(const framework::Keystroke& stroke) const;
    // The next entry that can be chosen, from `from` on in the direction `step`, wrapping.
    std::optional<std::size_t> next_entry(std::optional<std::size_t> from, int step) const;
    void switch_to(std::size_t menu);

    std::vector<framework::Menu> m_menus;
    std::optional<std::size_t> m_open;
    std::optional<std::size_t> m_highlighted;
    bool m_opened_by_pointing = false;
    framework::FocusHandle m_focus;
    // Where the focus was when the menu opened; none when nothing had it.
    std::optional<framework::FocusId> m_return_focus;
    // Where layout put each title, kept from frame to frame.
    std::shared_ptr<std::vector<framework::Bounds>> m_title_bounds = std::make_shared<std::vector<framework::Bounds>>();
};

}  // namespace orv::workspace::menu_bar
