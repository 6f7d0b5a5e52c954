/*
 * Keeps track of which menu is open and which entry is highlighted, and draws the row of titles
 * and the open list from that state. Opening moves the focus to the bar and remembers where it
 * was; closing gives it back. Key presses on the open list go through key_down, which returns a
 * chosen action instead of running it, so that it is dispatched after the menu has closed. Mouse
 * and key handlers reach the bar through the Update callback, since rendering is const. The title
 * bounds recorded while the bar is laid out later place the open list under its title.
 */
#include "workspace/menu_bar/menu_bar.h"

#include <string>
#include <string_view>
#include <utility>

#include "base/strings.h"

#include "ui/icons.h"
#include "ui/key_hint.h"

namespace orv::workspace::menu_bar {
namespace fw = orv::framework;

namespace {

// The one test for an entry that can be used: it decides which entries the arrow keys stop at,
// which highlights survive new menus and which rows get a click handler.
bool can_choose(const fw::MenuItem& item) { return item.action && !item.separator && item.enabled; }

// Any modifier rules the key out, so Shift+F10 does not count as F10.
bool is_plain(const fw::Keystroke& stroke, std::string_view key)
{
    return !stroke.modifiers.any() && stroke.key == key;
}

// The title with its mnemonic letter underlined, as a desktop's menu bar shows it.
fw::AnyElement title_text(const fw::Menu& menu, fw::Color underline)
{
    const auto& name = menu.name;
    std::size_t at = std::string::npos;
    // Finds the first matching letter and splits the name around it: "Format" with mnemonic 'o'
    // becomes "F", an underlined "o" and "rmat". Only the name is lowered, so the mnemonic itself
    // must be lower case to match. Without a match the title is drawn plain.
    if (menu.mnemonic) {
        for (std::size_t i = 0; i < name.size() && at == std::string::npos; ++i) {
            if (ascii_lower(name.substr(i, 1)) == std::string(1, *menu.mnemonic))
                at = i;
        }
    }
    if (at == std::string::npos)
        return fw::into_any(fw::text(name));
    auto row = fw::div().flex_row();
    if (at > 0)
        std::move(row).child(fw::text(name.substr(0, at)));
    std::move(row).child(fw::div().underline(underline).child(fw::text(name.substr(at, 1))));
    if (at + 1 < name.size())
        std::move(row).child(fw::text(name.substr(at + 1)));
    return fw::into_any(std::move(row));
}

}  // namespace

void MenuBar::set_menus(std::vector<fw::Menu> menus, fw::Window& window)
{
    m_menus = std::move(menus);
    // The bounds are shared with the layout handlers of render_bar and keep one slot per menu.
    m_title_bounds->resize(m_menus.size());
    // The open index may now lie past the end: with menu 4 open and three new menus, the bar
    // closes. This has to come before the highlight check, which indexes m_menus with the open
    // menu.
    if (m_open && *m_open >= m_menus.size())
        close(window);
    // The highlight is kept by position, so it is dropped when the new list is shorter or has an
    // entry there that cannot be chosen.
    if (m_open && m_highlighted &&
        !(*m_highlighted < m_menus[*m_open].items.size() && can_choose(m_menus[*m_open].items[*m_highlighted])))
        m_highlighted.reset();
}

void MenuBar::open(std::size_t menu, Highlight highlight, fw::Window& window)
{
    if (menu >= m_menus.size())
        return;
    // Only the first opening records the focus. When one menu replaces another the bar itself
    // holds the focus, and recording that would lose the view to return to.
    if (!m_open)
        m_return_focus = window.focused();
    // Set before the highlight is worked out, because next_entry reads the items of the open menu.
    m_open = menu;
    m_highlighted = highlight == Highlight::First ? next_entry(std::nullopt, 1) : std::nullopt;
    window.focus(m_focus);
}

void MenuBar::toggle(std::size_t menu, fw::Window& window)
{
    // A click on the open title closes it, unless the pointer had opened it by sliding over. Click
    // File, slide to Edit, click Edit: Edit stays open, and the flag is cleared, so the next click
    // closes it.
    if (m_open == menu && !m_opened_by_pointing)
        close(window);
    else
        open(menu, Highlight::None, window);
    m_opened_by_pointing = false;
}

// Pointing only switches between menus once one is open. The result says whether anything changed,
// so repeated moves over the same title report false.
bool MenuBar::point_at(std::size_t menu)
{
    if (!m_open || *m_open == menu || menu >= m_menus.size())
        return false;
    m_open = menu;
    // The highlight is an index into the menu just left and means nothing in the new one.
    m_highlighted.reset();
    m_opened_by_pointing = true;
    return true;
}

void MenuBar::close(fw::Window& window)
{
    if (!m_open)
        return;
    m_open.reset();
    m_highlighted.reset();
    m_opened_by_pointing = false;
    // Taken out before the focus check, so that a stale handle is not kept for a later opening
    // even when it goes unused now.
    const auto back = std::exchange(m_return_focus, std::nullopt);
    if (!window.is_focused(m_focus))
        return;  // something else took the focus meanwhile
    // No saved handle means nothing had the focus at opening, and blurring restores that.
    if (back)
        window.focus(fw::FocusHandle(*back));
    else
        window.blur();
}

std::optional<std::size_t> MenuBar::menu_of_mnemonic(const fw::Keystroke& stroke) const
{
    const auto& mods = stroke.modifiers;
    // Only Alt with a single-character key qualifies. The length test also makes reading key[0]
    // below valid.
    if (!mods.alt || mods.control || mods.shift || mods.platform || mods.function || stroke.key.size() != 1)
        return std::nullopt;
    for (std::size_t i = 0; i < m_menus.size(); ++i) {
        // A menu without a mnemonic never compares equal to a character. If two menus share a
        // letter, the first one wins.
        if (m_menus[i].mnemonic == stroke.key[0])
            return i;
    }
    return std::nullopt;
}

// Returns true when the key was used. While a menu is open it declines, because keys then belong
// to key_down.
bool MenuBar::open_by_key(const fw::Keystroke& stroke, fw::Window& window)
{
    if (m_open || m_menus.empty())
        return false;
    if (is_plain(stroke, "f10")) {
        open(0, Highlight::First, window);
        return true;
    }
    if (const auto menu = menu_of_mnemonic(stroke)) {
        open(*menu, Highlight::First, window);
        return true;
    }
    return false;
}

// Walks from an entry in steps of 1 or -1, wrapping at the ends and skipping what cannot be
// chosen. Without a starting entry it finds the first or the last choice.
std::optional<std::size_t> MenuBar::next_entry(std::optional<std::size_t> from, int step) const
{
    if (!m_open)
        return std::nullopt;
    const auto& items = m_menus[*m_open].items;
    const auto count = static_cast<std::ptrdiff_t>(items.size());
    if (count == 0)
        return std::nullopt;
    // Starts just outside the list so that the first step lands on an end: with five items,
    // stepping down goes from -1 to 0 and stepping up from 5 to 4.
    auto at = from ? static_cast<std::ptrdiff_t>(*from) : (step > 0 ? -1 : count);
    // At most one full round. The last try is the starting entry itself, so a lone choice stays
    // highlighted, and a list with no choices gives nothing.
    for (std::ptrdiff_t tried = 0; tried < count; ++tried) {
        // The remainder of a negative number is negative in C++, hence the added count: from 0
        // going up in five items, -1 % 5 is -1, plus 5 is 4.
        at = ((at + step) % count + count) % count;
        if (can_choose(items[static_cast<std::size_t>(at)]))
            return static_cast<std::size_t>(at);
    }
    return std::nullopt;
}

// The index must be in range; the callers wrap it or take it from a search of the menus. Focus is
// not touched, as the bar took it when it opened. Clearing the pointing flag lets a click on this
// title close the menu.
void MenuBar::switch_to(std::size_t menu)
{
    m_open = menu;
    m_opened_by_pointing = false;
    m_highlighted = next_entry(std::nullopt, 1);
}

// Handles a key while a menu is open. The returned action is for the caller to dispatch; nullptr
// means there is nothing to run, not that the key was ignored.
std::shared_ptr<const fw::Action> MenuBar::key_down(const fw::Keystroke& stroke, fw::Window& window)
{
    if (!m_open)
        return nullptr;
    const auto count = m_menus.size();
    if (is_plain(stroke, "escape") || is_plain(stroke, "f10")) {
        close(window);
    } else if (is_plain(stroke, "down")) {
        m_highlighted = next_entry(m_highlighted, 1);
    } else if (is_plain(stroke, "up")) {
        m_highlighted = next_entry(m_highlighted, -1);
    } else if (is_plain(stroke, "home")) {
        m_highlighted = next_entry(std::nullopt, 1);
    } else if (is_plain(stroke, "end")) {
        m_highlighted = next_entry(std::nullopt, -1);
    } else if (is_plain(stroke, "right")) {
        switch_to((*m_open + 1) % count);
    } else if (is_plain(stroke, "left")) {
        // Count is added before subtracting because the index is unsigned: with four menus, left
        // from 0 gives (0 + 4 - 1) % 4 = 3.
        switch_to((*m_open + count - 1) % count);
    } else if (is_plain(stroke, "enter") || is_plain(stroke, "space")) {
        // With nothing highlighted, as after opening by mouse, these keys leave the menu open.
        if (!m_highlighted)
            return nullptr;
        // Copied out first, because close resets both indices used to find it.
        auto chosen = m_menus[*m_open].items[*m_highlighted].action;
        close(window);
        return chosen;
    } else if (const auto menu = menu_of_mnemonic(stroke)) {
        switch_to(*menu);
    }
    return nullptr;
}

fw::AnyElement MenuBar::render_bar(const theme::Theme& theme, const Update& update) const
{
    auto bar = fw::div()
                   .id("menu-bar")
                   .flex_none()
                   .flex_row()
                   .items(fw::Align::Center)
                   .h(fw::px(bar_height))
                   .w_full()
                   .padding_x(fw::px(4))
                   .bg(ui::to_color(theme.title_bar))
                   .border_edges({0, 0, 1, 0}, ui::to_color(theme.border));
    for (std::size_t i = 0; i < m_menus.size(); ++i) {
        auto title =
            fw::div()
                .id("menu-title-" + std::to_string(i))
                .h_full()
                .padding_x(fw::px(8))
                .justify(fw::Justify::Center)
                .rounded(4)
                .hover([hover = ui::to_color(theme.element_hover)](fw::Style& style) { style.background = hover; })
                .on_mouse_down(fw::MouseButton::Left,
                               [update, i](const fw::MouseDownEvent&, fw::Window& window, fw::App& app) {
                                   update(
                                       [i](MenuBar& bar, fw::Window& shown) {
                                           bar.toggle(i, shown);
                                           return true;
                                       },
                                       window, app);
                               })
                .on_mouse_move([update, i](const fw::MouseMoveEvent&, fw::Window& window, fw::App& app) {
                    // Passes on the result of point_at, so a move that changes nothing is reported
                    // as such.
                    update([i](MenuBar& bar, fw::Window&) { return bar.point_at(i); }, window, app);
                })
                .on_bounds([bounds = m_title_bounds, i](fw::Bounds placed) {
                    // The handler shares ownership of the bounds and may run after set_menus has
                    // shrunk them, so the index is checked again.
                    if (i < bounds->size())
                        (*bounds)[i] = placed;
                })
                .child(title_text(m_menus[i], ui::to_color(theme.text)));
        if (m_open == i)
            std::move(title).bg(ui::to_color(theme.element_selected));
        std::move(bar).child(std::move(title));
    }
    return fw::into_any(std::move(bar));
}

std::optional<fw::AnyElement> MenuBar::render_open(const theme::Theme& theme, const fw::Window& window,
                                                   const Update& update) const
{
    if (!m_open || *m_open >= m_menus.size())
        return std::nullopt;
    const auto menu = *m_open;
    const auto title = menu < m_title_bounds->size() ? (*m_title_bounds)[menu] : fw::Bounds{};
    const float left = title.left();
    // A title that has not been laid out has no height; the list then drops from the standard bar
    // height at the left edge.
    const float top = title.size.height > 0 ? title.bottom() : bar_height;
    const auto muted = ui::to_color(theme.text_muted);
    // The list is a child of the backdrop, which already starts at the lower edge of the title, so
    // its own top is 0. Its mouse-down handler stops the press from reaching the backdrop, which
    // would otherwise close the menu before a click on an entry could complete.
    auto list = fw::div()
                    .id("menu-" + std::to_string(menu))
                    .absolute()
                    .left(fw::px(left))
                    .top(fw::px(0))
                    .min_w(fw::px(220))
                    .flex_col()
                    .padding_y(fw::px(4))
                    .bg(ui::to_color(theme.elevated))
                    .border(1, ui::to_color(theme.border))
                    .rounded(6)
                    .shadow_md()
                    .key_context("Menu")
                    .track_focus(m_focus)
                    .on_mouse_down(fw::MouseButton::Left, [](const fw::MouseDownEvent&, fw::Window& shown,
                                                             fw::App&) { shown.stop_propagation(); })
                    // No key reaches the views under an open menu.
                    .on_key_down([update](const fw::KeyDownEvent& event, fw::Window& shown, fw::App& app) {
                        // Filled by the closure below, which captures it by reference, so update
                        // has to run the closure before it returns. Dispatching afterwards means
                        // the bar has closed and handed back the focus by then.
                        std::shared_ptr<const fw::Action> chosen;
                        update(
                            [&](MenuBar& bar, fw::Window& inner) {
                                chosen = bar.key_down(event.keystroke, inner);
                                return true;
                            },
                            shown, app);
                        if (chosen)
                            shown.dispatch_action(*chosen);
                        shown.stop_propagation();
                    });
    const auto& items = m_menus[menu].items;
    for (std::size_t j = 0; j < items.size(); ++j) {
        const auto& item = items[j];
        // An entry without an action is drawn as a dividing line too, and its name is not shown.
        if (item.separator || !item.action) {
            std::move(list).child(fw::div()
                                      .h(fw::px(1))
                                      .margin_edges({fw::px(4), fw::px(0), fw::px(4), fw::px(0)})
                                      .bg(ui::to_color(theme.border_variant)));
            continue;
        }
        auto entry = fw::div()
                         .id("menu-entry-" + std::to_string(menu) + "-" + std::to_string(j))
                         .flex_row()
                         .items(fw::Align::Center)
                         .justify(fw::Justify::SpaceBetween)
                         .gap(fw::px(24))
                         .h(fw::px(entry_height))
                         .padding_x(fw::px(10))
                         .child(fw::text(item.name));
        // An entry that cannot be chosen gets no hover and no click handler, so clicking it leaves
        // the menu open.
        if (!can_choose(item)) {
            std::move(entry).text_color(muted);
        } else {
            std::move(entry)
                .hover([hover = ui::to_color(theme.element_hover)](fw::Style& style) { style.background = hover; })
                .on_click([update, action = item.action](const fw::ClickEvent&, fw::Window& shown, fw::App& app) {
                    // Closes first, as the keyboard path does, so that the action is dispatched
                    // with the focus back where it was before the menu opened.
                    update(
                        [](MenuBar& bar, fw::Window& inner) {
                            bar.close(inner);
                            return true;
                        },
                        shown, app);
                    shown.dispatch_action(*action);
                });
        }
        // This marks the keyboard's position; the mouse has its own hover style and does not move
        // the highlight.
        if (m_highlighted == j)
            std::move(entry).bg(ui::to_color(theme.element_selected));
        if (item.keystrokes)
            std::move(entry).child(
                fw::div().text_color(muted).child(ui::key_hint(theme, *item.keystrokes, window.app().key_platform())));
        std::move(list).child(std::move(entry));
    }
    // The backdrop leaves the bar uncovered, so that its titles still switch and close menus.
    return fw::into_any(fw::div()
                            .id("menu-backdrop")
                            .absolute()
                            .inset({fw::px(top), fw::px(0), fw::px(0), fw::px(0)})
                            .on_mouse_down(fw::MouseButton::Left,
                                           [update](const fw::MouseDownEvent&, fw::Window& shown, fw::App& app) {
                                               update(
                                                   [](MenuBar& bar, fw::Window& inner) {
                                                       bar.close(inner);
                                                       return true;
                                                   },
                                                   shown, app);
                                           })
                            .child(std::move(list)));
}

}  // namespace orv::workspace::menu_bar
