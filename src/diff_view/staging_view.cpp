/*
 * Builds the pressable pills of the source tabs and the commit box from a read-only look at the
 * view's state. Each builder works out a label, whether the pill is enabled and whether it is
 * drawn as selected, then hands these to `control` with a closure for the press; `control` does
 * the styling and the event wiring. A press runs later, inside an update of the view entity, so
 * the closures take the view as an argument and read its state afresh instead of keeping the
 * reference used for drawing.
 */
#include "diff_view/staging_view.h"

#include <fmt/format.h>

#include "base/utf8_text.h"
#include "diff_view/diff_view.h"
#include "ui/icons.h"

namespace orv::diff_view::staging_view {

namespace fw = orv::framework;

namespace {

// Pixels per rem. The corner radius is worked out in pixels while padding and text size are given
// in rems: 0.375 * 16 makes a radius of 6.
constexpr float rem_px = 16;

}  // namespace

fw::Div control(std::string id, std::string label, bool enabled, bool selected, const theme::Theme& theme,
                fw::Entity<DiffView> view, Press press)
{
    auto shown = fw::div()
                     .id(std::move(id))
                     .padding_y(fw::rems(0.25f))
                     .padding_x(fw::rems(0.5f))
                     .rounded(0.375f * rem_px)
                     .flex_shrink(0)
                     .text_size(fw::rems(0.75f))
                     .text_color(ui::to_color(selected ? theme.accent : theme.text_muted));
    if (selected) {
        auto tint = ui::to_color(theme.accent);
        // Scaling the alpha rather than setting it keeps an accent that is already translucent in
        // proportion; an opaque one becomes a 15 % wash behind the accent-coloured label.
        tint.a *= 0.15f;
        std::move(shown).bg(tint);
    }
    if (enabled) {
        std::move(shown)
            .cursor(fw::CursorStyle::PointingHand)
            .hover([hover = ui::to_color(theme.element_hover), text = ui::to_color(theme.text)](fw::Style& style) {
                style.background = hover;
                style.text.color = text;
            });
    } else {
        std::move(shown).opacity(0.4f);
    }
    return std::move(shown)
        .on_mouse_down(fw::MouseButton::Left,
                       [view = std::move(view), enabled, press = std::move(press)](const fw::MouseDownEvent&,
                                                                                   fw::Window& window, fw::App& app) {
                           window.stop_propagation();
                           // Calling an empty `std::function` throws, so a control given no
                           // `press` is treated like a disabled one.
                           if (!enabled || !press)
                               return;
                           view.update(app, [&](DiffView& state, DiffView::Cx& cx) { press(state, window, cx); });
                       })
        .child(fw::text(std::move(label)));
}

std::vector<fw::AnyElement> tab_controls(const DiffView& state, const theme::Theme& theme, fw::Entity<DiffView> view)
{
    // Null for every source other than staging, which is what marks the first tab as selected and
    // leaves the other two unselected.
    const auto* staging = std::get_if<source::Staging>(&state.source());
    // A load that carries a baseline age gets the baseline label even when the source itself is of
    // another kind.
    const bool since_baseline = std::holds_alternative<source::SinceBaseline>(state.source()) ||
                                (state.loaded() && state.loaded()->baseline_age);
    // While the index is busy no tab can be pressed, so the source is not switched from here in
    // the middle of an index operation.
    const bool free = !state.index_busy();
    std::vector<fw::AnyElement> tabs;
    tabs.push_back(fw::into_any(control("review-all", since_baseline ? "Since baseline" : "All changes", free, !staging,
                                        theme, view, [](DiffView& shown, fw::Window& window, DiffView::Cx& cx) {
                                            window.focus(shown.focus_handle());
                                            shown.show_review(cx);
                                        })));
    const auto counts = state.staging_counts();
    // One flag picks the label, the count, the id and the source: with counts {3, 1} the tabs read
    // "Unstaged (3)" and "Next commit (1)". Without counts the bare labels are shown.
    for (const bool side : {false, true}) {
        std::string label = side ? "Next commit" : "Unstaged";
        if (counts)
            label = fmt::format("{} ({})", label, side ? counts->second : counts->first);
        const bool selected = staging && staging->next_commit == side;
        tabs.push_back(fw::into_any(control(side ? "staged-tab" : "unstaged-tab", std::move(label), free, selected,
                                            theme, view, [side](DiffView& shown, fw::Window& window, DiffView::Cx& cx) {
                                                const auto* now = std::get_if<source::Staging>(&shown.source());
                                                // Compared at the time of the press, not of the
                                                // drawing. Pressing the tab already shown neither
                                                // moves the focus nor sets the source again.
                                                if (now && now->next_commit == side)
                                                    return;
                                                window.focus(shown.focus_handle());
                                                shown.set_source(source::Staging{side}, cx);
                                            })));
    }
    return tabs;
}

fw::Div open_commit(const DiffView& state, const theme::Theme& theme, fw::Entity<DiffView> view)
{
    const bool enabled = !state.index_busy() && !state.loading() && !state.error();
    return control("open-commit", "Commit…", enabled, true, theme, std::move(view),
                   [](DiffView& shown, fw::Window& window, DiffView::Cx& cx) { shown.toggle_commit(window, cx); });
}

fw::Div close_commit(const DiffView& state, const theme::Theme& theme, fw::Entity<DiffView> view)
{
    return control("close-commit", "Close", !state.index_busy(), false, theme, std::move(view),
                   [](DiffView& shown, fw::Window& window, DiffView::Cx& cx) { shown.close_commit(window, cx); });
}

fw::Div commit_staged(const DiffView& state, const theme::Theme& theme, fw::Entity<DiffView> view, fw::App& app)
{
    const auto& counts = state.staging_counts();
    const auto& editor = state.commit_editor();
    // The test of `editor` comes first because there may be no editor to read.
    const bool message = editor && !trim_white_space(editor.read(app).buffer().text().to_string()).empty();
    // Only the second count, the staged side, matters: {4, 0} leaves the button disabled however
    // many changes are unstaged.
    const bool enabled =
        !state.index_busy() && !state.loading() && !state.error() && counts && counts->second > 0 && message;
    return control("commit-staged", state.index_busy() ? "Committing…" : "Commit staged", enabled, true, theme,
                   std::move(view), [](DiffView& shown, fw::Window&, DiffView::Cx& cx) { shown.commit_staged(cx); });
}

}  // namespace orv::diff_view::staging_view
