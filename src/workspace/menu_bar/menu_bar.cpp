#include "workspace/menu_bar/menu_bar.h"

#include <string>

#include "ui/icons.h"
#include "ui/key_hint.h"

namespace orv::workspace::menu_bar {
namespace fw = orv::framework;

bool MenuBar::point_at(std::size_t menu)
{
    if (!m_open || *m_open == menu)
        return false;
    m_open = menu;
    return true;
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
        auto title = fw::div()
                         .id("menu-title-" + std::to_string(i))
                         .h_full()
                         .padding_x(fw::px(8))
                         .justify(fw::Justify::Center)
                         .rounded(4)
                         .hover([hover = ui::to_color(theme.element_hover)](fw::Style& style) { style.background = hover; })
                         .on_mouse_down(fw::MouseButton::Left,
                                        [update, i](const fw::MouseDownEvent&, fw::Window&, fw::App& app) {
                                            update([i](MenuBar& bar) { bar.toggle(i); return true; }, app);
                                        })
                         .on_mouse_move([update, i](const fw::MouseMoveEvent&, fw::Window&, fw::App& app) {
                             update([i](MenuBar& bar) { return bar.point_at(i); }, app);
                         })
                         .on_bounds([bounds = m_title_bounds, i](fw::Bounds placed) {
                             if (i < bounds->size())
                                 (*bounds)[i] = placed;
                         })
                         .child(fw::text(m_menus[i].name));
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
    const float top = title.size.height > 0 ? title.bottom() : bar_height;
    const auto muted = ui::to_color(theme.text_muted);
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
                    .on_mouse_down(fw::MouseButton::Left,
                                   [](const fw::MouseDownEvent&, fw::Window& shown, fw::App&) { shown.stop_propagation(); });
    const auto& items = m_menus[menu].items;
    for (std::size_t j = 0; j < items.size(); ++j) {
        const auto& item = items[j];
        if (item.separator || !item.action) {
            std::move(list).child(fw::div().h(fw::px(1)).margin_edges({fw::px(4), fw::px(0), fw::px(4), fw::px(0)})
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
                         .hover([hover = ui::to_color(theme.element_hover)](fw::Style& style) { style.background = hover; })
                         .on_click([update, action = item.action](const fw::ClickEvent&, fw::Window& shown, fw::App& app) {
                             update([](MenuBar& bar) { bar.close(); return true; }, app);
                             shown.dispatch_action(*action);
                         })
                         .child(fw::text(item.name));
        if (item.keystrokes)
            std::move(entry).child(fw::div().text_color(muted).child(
                ui::key_hint(theme, *item.keystrokes, window.app().key_platform())));
        std::move(list).child(std::move(entry));
    }
    // The backdrop leaves the bar uncovered, so that its titles still switch and close menus.
    return fw::into_any(fw::div()
                            .id("menu-backdrop")
                            .absolute()
                            .inset({fw::px(top), fw::px(0), fw::px(0), fw::px(0)})
                            .on_mouse_down(fw::MouseButton::Left,
                                           [update](const fw::MouseDownEvent&, fw::Window&, fw::App& app) {
                                               update([](MenuBar& bar) { bar.close(); return true; }, app);
                                           })
                            .child(std::move(list)));
}

} // namespace orv::workspace::menu_bar
