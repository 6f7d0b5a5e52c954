#pragma once
// The menu titles drawn atop a workspace window where the desktop has no menu bar of its own, and
// the open menu's entries with their keys. Choosing an entry dispatches its action from the window.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "framework/element.h"
#include "framework/platform/platform.h"
#include "framework/window.h"
#include "theme.h"

namespace orv::workspace::menu_bar {

inline constexpr float bar_height = 26;
inline constexpr float entry_height = 24;

class MenuBar {
public:
    MenuBar() = default;
    explicit MenuBar(std::vector<framework::Menu> menus)
        : m_menus(std::move(menus)),
          m_title_bounds(std::make_shared<std::vector<framework::Bounds>>(m_menus.size()))
    {
    }

    const std::vector<framework::Menu>& menus() const { return m_menus; }
    const std::optional<std::size_t>& open_menu() const { return m_open; }
    // A click on a title opens its menu, or closes it when it is the open one.
    void toggle(std::size_t menu) { m_open = m_open == menu ? std::nullopt : std::optional(menu); }
    // While a menu is open, pointing at another title opens that one instead.
    bool point_at(std::size_t menu);
    void close() { m_open.reset(); }

    // Changes the bar inside an update of its owner, which redraws when the change says so.
    using Update = std::function<void(const std::function<bool(MenuBar&)>&, framework::App&)>;
    framework::AnyElement render_bar(const theme::Theme& theme, const Update& update) const;
    // Over the whole window while a menu is open: a backdrop that closes it and the entries.
    // The open menu hangs below its title as the last frame placed it.
    std::optional<framework::AnyElement> render_open(const theme::Theme& theme, const framework::Window& window,
                                                     const Update& update) const;

private:
    std::vector<framework::Menu> m_menus;
    std::optional<std::size_t> m_open;
    // Where layout put each title, kept from frame to frame.
    std::shared_ptr<std::vector<framework::Bounds>> m_title_bounds = std::make_shared<std::vector<framework::Bounds>>();
};

} // namespace orv::workspace::menu_bar
