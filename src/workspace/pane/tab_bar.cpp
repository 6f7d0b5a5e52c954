/*
 * Builds the element tree of a pane for one frame: the tab strip on top, then the active item or a
 * hint when there is none. Pane::render gathers the shared values in a Frame and passes it down to
 * the functions that build the strip, its tabs and their close slots. Input handlers hold a weak
 * pane handle and call back into the pane's operations, whose changes show in a later frame.
 * Layout callbacks write the resulting rectangles into the shared LaidOut, from which Pane::bounds
 * and Pane::tab_bounds answer.
 */
#include "workspace/pane/tab_bar.h"

#include <algorithm>

#include "actions.h"
#include "framework/key_text.h"
#include "framework/window.h"
#include "keymap.h"
#include "settings.h"
#include "ui/icons.h"
#include "ui/tooltip.h"
#include "ui/truncated_text.h"
#include "workspace/pane/pane.h"

namespace orv::workspace::pane {

namespace fw = orv::framework;
namespace pa = orv::actions::pane;

namespace {

// For calls that take plain pixels instead of rems: a corner of 0.25 rem is 4 px, and the extra
// small text is 0.75 * 16 = 12 px.
constexpr float rem_px = 16;
constexpr float extra_small_text = 0.75f * rem_px;

// What one frame of the pane reads once.
struct Frame {
    // The references hold for the current render only. Handlers run later, so they copy out what
    // they need, such as the weak handle or the font list, and must not capture the frame itself.
    const theme::Theme& theme;
    fw::Window& window;
    fw::App& app;
    fw::WeakEntity<Pane> self;
    std::shared_ptr<const std::vector<std::string>> families;  // shared by every tab's drag image
    float text_size;
    bool focused;
};

// Wraps a pane method that needs nothing but its context as a handler for action type A. The
// action's value is ignored; the type alone selects the handler. The weak handle keeps a stored
// handler from prolonging the pane's life.
template <class A>
std::function<void(const A&, fw::Window&, fw::App&)> command(fw::WeakEntity<Pane> self, void (Pane::*run)(Pane::Cx&))
{
    return [self, run](const A&, fw::Window&, fw::App& app) {
        self.update(app, [&](Pane& pane, Pane::Cx& cx) { (pane.*run)(cx); });
    };
}

// Like command, but with a tab number fixed when the handler is made. It counts from 1, as
// activate_tab expects, which ignores a number without a tab.
template <class A>
std::function<void(const A&, fw::Window&, fw::App&)> activate_command(fw::WeakEntity<Pane> self, std::size_t number)
{
    return [self, number](const A&, fw::Window&, fw::App& app) {
        self.update(app, [&](Pane& pane, Pane::Cx& cx) { pane.activate_tab(number, cx); });
    };
}

// The pane only emits a split event with this direction; the layout of panes is not touched here.
template <class A>
std::function<void(const A&, fw::Window&, fw::App&)> split_command(fw::WeakEntity<Pane> self, SplitDirection direction)
{
    return [self, direction](const A&, fw::Window&, fw::App& app) {
        self.update(app, [&](Pane& pane, Pane::Cx& cx) { pane.split(direction, cx); });
    };
}

std::function<void(const DraggedTab&, fw::Window&, fw::App&)> drop_on(fw::WeakEntity<Pane> self,
                                                                      std::optional<std::size_t> index)
{
    // Calls drop_tab directly and not inside a pane update, because drop_tab opens its own updates
    // on the source and the target. An empty index means the end of the strip.
    return [self, index](const DraggedTab& dragged, fw::Window&, fw::App& app) {
        if (const auto target = self.upgrade())
            drop_tab(*target, index, dragged, app);
    };
}

bool tab_dragged_over(const fw::Window& window, const std::string& element_id)
{
    // Both conditions are needed: plain hovering, or dragging something other than a tab, must not
    // show the drop tint.
    return window.active_drag<DraggedTab>() != nullptr && window.was_hovered(element_id);
}

// Builds the fixed square at the right of a tab that shows either a change dot or a close cross.
// Its size does not depend on the symbol, so the title does not shift when the pointer enters the
// tab.
fw::Div close_slot(const Frame& frame, const ItemView& view, std::size_t index, bool dirty, bool disk_mark,
                   bool tab_hovered)
{
    const auto& theme = frame.theme;
    // Ids derive from the view's id and not from its index, so hover state stays with the tab when
    // the order changes.
    const auto id = "close-" + std::to_string(view.id);
    const bool slot_hovered = frame.window.was_hovered(id);
    auto slot = fw::div()
                    .id(id)
                    .size(fw::px(18))
                    .flex_none()
                    .rounded(0.25f * rem_px)
                    .items(fw::Align::Center)
                    .justify(fw::Justify::Center)
                    .cursor(fw::CursorStyle::PointingHand)
                    .hover([color = ui::to_color(theme.element_active)](fw::Style& style) { style.background = color; })
                    .on_mouse_down(fw::MouseButton::Left, [self = frame.self, index](const fw::MouseDownEvent&,
                                                                                     fw::Window& window, fw::App& app) {
                        // Closing a tab of an inactive pane must not make that pane active.
                        window.stop_propagation();
                        // Takes the same path as a middle click and the close command, so unsaved
                        // changes get their warning here too. The index is that of the frame in
                        // which the slot was built.
                        self.update(app, [&](Pane& pane, Pane::Cx& cx) { pane.request_close_item(index, cx); });
                    });
    const bool marked = dirty || disk_mark;
    // The dot gives way to the cross while the pointer is over the tab, otherwise a marked tab
    // would offer no visible way to close it. An unmarked tab shows the cross at all times,
    // brighter when the slot itself is hovered.
    if (marked && !tab_hovered) {
        // The builder call changes `slot` in place, so its result can be dropped and `slot` is
        // still used after the move. Unsaved edits win over a disk mark: a tab with both gets the
        // modified colour.
        std::move(slot).child(fw::div()
                                  .id("dot-" + std::to_string(view.id))
                                  .size(fw::px(8))
                                  .rounded(4)
                                  .bg(ui::to_color(dirty ? theme.modified : theme.accent)));
    } else if (!slot_hovered) {
        std::move(slot).child(
            fw::div().id("close-icon-" + std::to_string(view.id)).child(ui::icon_sized("close", 13, theme.text_muted)));
    } else {
        std::move(slot).child(
            fw::div().id("close-icon-hover-" + std::to_string(view.id)).child(ui::icon_sized("close", 13, theme.text)));
    }
    return slot;
}

bool has_disk_mark(const Item& item, const fw::App& app)
{
    // Items without a file editor have nothing to compare with the disk and get no mark.
    const auto editor = item.file_editor(app);
    if (!editor)
        return false;
    const auto& state = editor->read(app);
    // Either condition is enough: recorded disk changes, or the view's flash check being set.
    return !state.disk_changes().empty() || state.view().flash_check;
}

fw::Div tab(const Frame& frame, const ItemView& view, std::size_t index, bool active)
{
    const auto& theme = frame.theme;
    const auto& item = view.item;
    // Shared, because the drag payload, the drag image and the truncated label use the same
    // string, and the first two outlast this frame.
    const auto title = std::make_shared<const std::string>(item.title(frame.app));
    const bool dirty = item.is_dirty(frame.app);
    const bool disk_mark = has_disk_mark(item, frame.app);
    const std::string_view icon_name = item.icon(frame.app);
    // An item that names no icon gets the general file icon. The payload keeps this as a view, so
    // the characters behind it must outlast the frame.
    const auto icon = icon_name.empty() ? std::string_view("file") : icon_name;
    const auto id = "tab-" + std::to_string(view.id);
    const bool hovered = frame.window.was_hovered(id);

    auto background = active ? theme.tab_active : theme.tab_inactive;
    // Hovering changes an inactive tab only; the active one keeps its background.
    if (hovered)
        background = active ? theme.tab_active : theme.ghost_element_hover;
    auto fill = ui::to_color(background);
    // The drop tint comes last and replaces either background, so the target of a drop stands out
    // on active and inactive tabs alike.
    if (tab_dragged_over(frame.window, id))
        fill = with_alpha(theme.accent, 0.18f);
    // Full text strength needs both an active tab and a focused pane. With several panes side by
    // side, the active tabs of the others stay muted, which shows where the keys go.
    const auto& text_colour = active && frame.focused ? theme.text : theme.text_muted;

    // Names the tab by pane and id, not by index, so that drop_tab still finds it if tabs were
    // opened or closed during the drag.
    DraggedTab payload{title, frame.self, view.id, icon};
    return fw::div()
        .id(id)
        .flex_row()
        .flex_none()
        .items(fw::Align::Center)
        .gap(fw::rems(0.375f))
        .padding_x(fw::rems(0.75f))
        .h_full()
        .min_w(fw::px(tab_min_width))
        .max_w(fw::px(tab_max_width))
        .border_edges({0, 1, active ? 1.f : 0.f, 0}, ui::to_color(active ? theme.tab_active : theme.border))
        .cursor(fw::CursorStyle::PointingHand)
        .bg(fill)
        .text_color(ui::to_color(text_colour))
        .tooltip_with(id + "\n" + *title, ui::tooltip(*title))
        .on_mouse_down(fw::MouseButton::Left,
                       [self = frame.self, index](const fw::MouseDownEvent&, fw::Window&, fw::App& app) {
                           // Acts on the press, not the release, so a tab is already active in its
                           // pane by the time a drag of it begins.
                           self.update(app, [&](Pane& pane, Pane::Cx& cx) { pane.activate(index, Focus::Yes, cx); });
                       })
        .on_mouse_down(fw::MouseButton::Middle,
                       [self = frame.self, index](const fw::MouseDownEvent&, fw::Window&, fw::App& app) {
                           // Goes through the asking close, so a middle click on a tab with
                           // unsaved changes warns before it discards them.
                           self.update(app, [&](Pane& pane, Pane::Cx& cx) { pane.request_close_item(index, cx); });
                       })
        .on_drag(payload,
                 [payload, families = frame.families, size = frame.text_size](fw::Window&, fw::App& app) {
                     // The theme is fetched again when the drag image is built, since the frame's
                     // reference belongs to a render that has ended by then.
                     const auto& theme = *app.global<settings::Settings>().theme();
                     return tab_preview(theme, payload.title, payload.icon, *families, size);
                 })
        .on_drop<DraggedTab>(drop_on(frame.self, index))
        .child(ui::icon_sized(icon, 14, active ? theme.text_muted : theme.text_placeholder))
        .child(fw::div().flex_grow().flex_shrink().min_w(fw::px(0)).overflow_hidden().child(ui::TruncatedText(title)))
        .child(close_slot(frame, view, index, dirty, disk_mark, hovered));
}

// Builds an icon with a small label for the right end of the strip. The callback receives only the
// window, because these buttons dispatch actions and do not call the pane directly.
fw::Div view_button(const Frame& frame, std::string id, std::string_view icon, std::string label,
                    std::function<void(fw::Window&)> press)
{
    return fw::div()
        .id(std::move(id))
        .flex_row()
        .flex_none()
        .items(fw::Align::Center)
        .gap(fw::rems(0.25f))
        .h_full()
        .padding_x(fw::rems(0.5f))
        .cursor(fw::CursorStyle::PointingHand)
        .text_color(ui::to_color(frame.theme.text_muted))
        .hover([color = ui::to_color(frame.theme.ghost_element_hover)](fw::Style& style) { style.background = color; })
        .on_mouse_down(fw::MouseButton::Left, [press = std::move(press)](const fw::MouseDownEvent&, fw::Window& window,
                                                                         fw::App&) { press(window); })
        .child(ui::icon_sized(icon, 14, frame.theme.text_muted))
        .child(fw::div().text_size(fw::px(extra_small_text)).child(fw::text(std::move(label))));
}

fw::Div tab_bar(const Frame& frame, const Pane& pane, fw::EntityId pane_id, const std::shared_ptr<LaidOut>& laid_out)
{
    const auto& theme = frame.theme;
    std::vector<fw::Div> children;
    // The tabs must be the first children, because activate uses a tab's index as the child to
    // scroll into view. With three tabs, children 0 to 2 are the tabs, 3 is the filler and the
    // view buttons start at 4.
    for (std::size_t i = 0; i < pane.items().size(); ++i)
        children.push_back(tab(frame, pane.items()[i], i, i == pane.active()));
    const auto filler_id = "tabs-end-" + std::to_string(static_cast<std::uint64_t>(pane_id));
    // Takes the width the tabs leave free, which pushes the view buttons to the right edge and
    // gives a visible target for dropping a tab at the end.
    children.push_back(fw::div()
                           .id(filler_id)
                           .flex_grow()
                           .min_w(fw::px(0))
                           .h_full()
                           .bg(tab_dragged_over(frame.window, filler_id) ? with_alpha(theme.accent, 0.12f)
                                                                         : ui::to_color(theme.tab_bar))
                           .on_drop<DraggedTab>(drop_on(frame.self, std::nullopt)));
    if (const auto* active = pane.active_item()) {
        const auto& item = active->item;
        const auto& editor = item.as_editor();
        // The language is asked only of a real editor; for another item `editor` is empty and the
        // test stops there.
        const bool markdown = editor && editor->read(frame.app).language() == syntax::LanguageId::Markdown;
        const bool reading = item.is_reading_view(frame.app);
        // The returned handler keeps a reference to the action, not a copy, so the action must
        // live at least as long as the element.
        const auto dispatch = [](const auto& action) {
            return [&action](fw::Window& window) { window.dispatch_action(action); };
        };
        // Static for that reason: a local action would be gone by the time a button is pressed.
        static const actions::workspace::ToggleMarkdownPreview toggle_preview;
        static const actions::workspace::ToggleReadingView toggle_reading;
        // A Markdown editor gets both buttons. A reading view gets only the second, labelled for
        // going back to editing, and an editor in another language gets neither.
        if (markdown)
            children.push_back(view_button(frame, "toggle-preview", "preview", "Preview", dispatch(toggle_preview)));
        if (markdown || reading)
            children.push_back(view_button(frame, "toggle-reading", reading ? "pencil" : "book-open",
                                           reading ? "Edit" : "Read", dispatch(toggle_reading)));
    }
    // Resized and cleared before the children are laid out, so no rectangle of a closed tab
    // survives from the frame before.
    laid_out->tabs.assign(children.size(), std::nullopt);
    std::vector<fw::AnyElement> placed;
    for (std::size_t i = 0; i < children.size(); ++i)
        placed.push_back(fw::into_any(std::move(children[i]).on_bounds([laid_out, i](fw::Bounds bounds) {
            // The list may have shrunk since this callback was made: with five children then and
            // three now, index 4 is ignored instead of writing past the end.
            if (i < laid_out->tabs.size())
                laid_out->tabs[i] = bounds;
        })));
    return fw::div()
        .id("tabs-" + std::to_string(static_cast<std::uint64_t>(pane_id)))
        .flex_row()
        .w_full()
        .h(fw::px(tab_bar_height))
        .flex_none()
        .bg(ui::to_color(theme.tab_bar))
        .border_edges({0, 0, 1, 0}, ui::to_color(theme.border))
        .overflow_x_scroll()
        .track_scroll(pane.tab_scroll())
        // Most mice have only the vertical wheel: it moves the strip sideways too.
        .on_scroll_wheel([scroll = pane.tab_scroll()](const fw::ScrollWheelEvent& event, fw::Window& window, fw::App&) {
            // A sideways movement is left to the strip's own scrolling; only a purely vertical one
            // is converted.
            if (event.delta.x != 0 || event.delta.y == 0)
                return;
            // A negative vertical delta moves the strip forward: offset 40 with delta -30 gives
            // 70, limited to the range from 0 to the furthest offset.
            const float next = std::clamp(scroll->offset.x - event.delta.y, 0.f, scroll->max_offset().x);
            // At either end the event is not stopped, so an element around the strip may still use
            // it.
            if (next == scroll->offset.x)
                return;
            scroll->offset.x = next;
            window.stop_propagation();
            window.refresh();
        })
        .on_bounds([laid_out, scroll = pane.tab_scroll(), active = pane.active()](fw::Bounds bounds) {
            // A narrower pane would otherwise hide the active tab; this frame's scroll follows.
            if (laid_out->strip && laid_out->strip->size.width != bounds.size.width)
                scroll->reveal_item = active;
            // Stored after the comparison, so the next layout is measured against this width. The
            // first layout has no earlier width and leaves the scroll position alone.
            laid_out->strip = bounds;
        })
        // Outside the tabs (the view buttons included) a drop goes to the end.
        .on_drop<DraggedTab>(drop_on(frame.self, std::nullopt))
        .children(std::move(placed));
}

// Fills the content area when the pane has no tab. The hint is made from the current configuration
// at each render, so it follows a changed key binding.
fw::Div empty_state(const Frame& frame)
{
    const auto& settings = frame.app.global<settings::Settings>();
    return fw::div()
        .size_full()
        .flex_col()
        .items(fw::Align::Center)
        .justify(fw::Justify::Center)
        .gap(fw::rems(0.25f))
        .bg(ui::to_color(frame.theme.editor_background))
        .text_color(ui::to_color(frame.theme.text_placeholder))
        .child(fw::text("No file open"))
        .child(fw::div()
                   .text_size(fw::px(extra_small_text))
                   .child(fw::text(empty_pane_hint(settings.config(), frame.app.key_platform()))));
}

}  // namespace

std::string empty_pane_hint(const config::Config& config, fw::KeyPlatform platform)
{
    std::string hint;
    const auto part = [&](std::string_view action, std::string_view what) {
        // An action without a binding is left out entirely, so the hint never names a command
        // without its keys. If neither action is bound, the result is empty.
        const auto keys = keymap::binding_for(config, action, platform);
        if (!keys)
            return;
        // The separator goes before a part and only if there is one already, so a single part
        // stands without a stray dot on either side.
        if (!hint.empty())
            hint += " · ";
        hint += fw::pretty_keys(*keys, platform) + " " + std::string(what);
    };
    part(actions::workspace::ToggleFileFinder::action_name, "to find a file");
    part(actions::workspace::ToggleCommandPalette::action_name, "for commands");
    return hint;
}

fw::Color with_alpha(const theme::Hsla& color, float factor)
{
    auto faded = color;
    // Scales the colour's own alpha and does not replace it: a theme colour at 0.5 with factor
    // 0.18 ends at 0.09. The change is made on a copy, so the theme keeps its value.
    faded.a *= factor;
    return ui::to_color(faded);
}

fw::AnyElement tab_preview(const theme::Theme& theme, std::shared_ptr<const std::string> title,
                           std::optional<std::string_view> icon, std::vector<std::string> font_families,
                           float text_size)
{
    // Sets font, size and text colour itself, because it is built by a drag callback and not as a
    // child of the pane, whose root sets them for the strip and the content.
    return fw::into_any(fw::div()
                            .id("tab-preview")
                            .flex_row()
                            .items(fw::Align::Center)
                            .gap(fw::rems(0.375f))
                            .h(fw::px(tab_bar_height))
                            .padding_x(fw::rems(0.75f))
                            .rounded(0.375f * rem_px)
                            .bg(ui::to_color(theme.tab_active))
                            .border(1, ui::to_color(theme.border_focused))
                            .shadow_md()
                            .font_family(std::move(font_families))
                            .text_size(fw::px(text_size))
                            .text_color(ui::to_color(theme.text))
                            .child(ui::icon_sized(icon.value_or("file"), 14, theme.text_muted))
                            .child(fw::text(*title)));
}

fw::AnyElement Pane::render(fw::Window& window, Cx& cx)
{
    const auto& settings = cx.global<settings::Settings>();
    const auto& theme = *settings.theme();
    const auto* active = active_item();
    // Focus within the pane's own handle or within the active item's handle both count, so the
    // active tab is highlighted in either case.
    const bool focused =
        window.contains_focus(m_focus_handle) || (active && window.contains_focus(active->item.focus_handle(cx.app())));
    // Filled by position, so the order here must match the member order of Frame. The font list is
    // copied once and then shared by the tabs.
    const Frame frame{theme,
                      window,
                      cx.app(),
                      cx.weak_entity(),
                      std::make_shared<const std::vector<std::string>>(settings.ui_font().families()),
                      settings.ui_text_size(),
                      focused};
    // Part of the element ids below, so that two panes in one window do not share hover or drop
    // state.
    const auto pane_number = std::to_string(static_cast<std::uint64_t>(cx.entity_id()));

    // Takes the height left under the strip; the zero minimum lets it shrink below the size of its
    // contents. The bounds callback holds the shared layout record and not the pane, so it never
    // writes through a stale pane pointer.
    auto content = fw::div()
                       .id("content-" + pane_number)
                       .flex_1()
                       .min_h(fw::px(0))
                       .w_full()
                       .on_bounds([laid_out = m_laid_out](fw::Bounds bounds) { laid_out->content = bounds; });
    if (active)
        std::move(content).child(fw::div().size_full().child(active->item.render(window, cx.app())));
    else
        std::move(content).child(empty_state(frame));
    // The overlay covers the whole content area, so it exists only while something is being
    // dragged.
    if (window.has_active_drag()) {
        const auto overlay_id = "drop-" + pane_number;
        auto overlay = fw::div().id(overlay_id).absolute().inset({fw::px(0), fw::px(0), fw::px(0), fw::px(0)});
        // The overlay appears for any kind of drag, but it is tinted only for a tab.
        if (tab_dragged_over(window, overlay_id))
            std::move(overlay).bg(with_alpha(theme.accent, 0.08f));
        // Added after the item so that it lies over it. A tab dropped on the content goes to the
        // end of the strip.
        std::move(content).child(std::move(overlay).on_drop<DraggedTab>(drop_on(frame.self, std::nullopt)));
    }

    const auto self = frame.self;
    // The root carries the pane's key context and focus handle along with the action handlers, so
    // the pane's commands are handled here when focus is on it or on an element inside.
    return fw::into_any(fw::div()
                            .id("pane-" + pane_number)
                            .key_context("Pane")
                            .track_focus(m_focus_handle)
                            .flex_col()
                            .size_full()
                            .min_w(fw::px(0))
                            .min_h(fw::px(0))
                            .overflow_hidden()
                            .bg(ui::to_color(theme.editor_background))
                            .font_family(*frame.families)
                            .text_size(fw::px(frame.text_size))
                            .on_action<pa::ActivateTab1>(activate_command<pa::ActivateTab1>(self, 1))
                            .on_action<pa::ActivateTab2>(activate_command<pa::ActivateTab2>(self, 2))
                            .on_action<pa::ActivateTab3>(activate_command<pa::ActivateTab3>(self, 3))
                            .on_action<pa::ActivateTab4>(activate_command<pa::ActivateTab4>(self, 4))
                            .on_action<pa::ActivateTab5>(activate_command<pa::ActivateTab5>(self, 5))
                            .on_action<pa::ActivateTab6>(activate_command<pa::ActivateTab6>(self, 6))
                            .on_action<pa::ActivateTab7>(activate_command<pa::ActivateTab7>(self, 7))
                            .on_action<pa::ActivateTab8>(activate_command<pa::ActivateTab8>(self, 8))
                            .on_action<pa::ActivateTab9>(activate_command<pa::ActivateTab9>(self, 9))
                            .on_action<pa::ActivateLastTab>(command<pa::ActivateLastTab>(self, &Pane::activate_last))
                            .on_action<pa::NextTab>(command<pa::NextTab>(self, &Pane::next_tab))
                            .on_action<pa::PreviousTab>(command<pa::PreviousTab>(self, &Pane::previous_tab))
                            .on_action<pa::CloseTab>(command<pa::CloseTab>(self, &Pane::close_active))
                            .on_action<pa::CloseOtherTabs>(command<pa::CloseOtherTabs>(self, &Pane::close_other_tabs))
                            .on_action<pa::CloseAllTabs>(command<pa::CloseAllTabs>(self, &Pane::close_all_tabs))
                            .on_action<pa::SplitLeft>(split_command<pa::SplitLeft>(self, SplitDirection::Left))
                            .on_action<pa::SplitRight>(split_command<pa::SplitRight>(self, SplitDirection::Right))
                            .on_action<pa::SplitUp>(split_command<pa::SplitUp>(self, SplitDirection::Up))
                            .on_action<pa::SplitDown>(split_command<pa::SplitDown>(self, SplitDirection::Down))
                            .on_mouse_down(fw::MouseButton::Left,
                                           [self](const fw::MouseDownEvent&, fw::Window&, fw::App& app) {
                                               // Only announces the press; making this the active
                                               // pane is left to whoever listens. The close slot
                                               // stops its own press so that it does not get this
                                               // far.
                                               self.update(app, [](Pane&, Pane::Cx& cx) { cx.emit(event::Focused{}); });
                                           })
                            .child(tab_bar(frame, *this, cx.entity_id(), m_laid_out))
                            .child(std::move(content)));
}

}  // namespace orv::workspace::pane
