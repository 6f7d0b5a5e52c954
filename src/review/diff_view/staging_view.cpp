/*
 * Builds the row of tabs that switches a diff view between the whole change and the two sides of
 * the index. tab_controls derives labels, selection and availability from the DiffView it is
 * given, control makes each tab a clickable element, and source_tabs lays them out in a row. The
 * tabs keep no state of their own: a press goes through the view entity and sets a new source on
 * the DiffView.
 */
#include "review/diff_view/staging_view.h"

#include <fmt/format.h>

#include "git/repository.h"
#include "review/diff_view/diff_view.h"
#include "ui/icons.h"

namespace orv::review::diff_view::staging_view {

namespace fw = orv::framework;

namespace {

// Converts a rem figure where a plain number is passed: the corner radius below is 0.375 * 16 = 6.
constexpr float rem_px = 16;

// The review of everything uncommitted, or of the changes since the baseline when there is one.
void show_review(DiffView& state, DiffView::Cx& cx)
{
    // Coming from any other source, the whole change is already shown and its source is left
    // alone.
    if (!std::holds_alternative<source::Staging>(state.source()))
        return;
    // Looked up at the press, so a baseline set or removed since the tabs were built counts.
    // Without a root there is none.
    const bool baseline = state.root() && git::baseline(*state.root());
    if (baseline)
        state.set_source(source::SinceBaseline{}, cx);
    else
        state.set_source(source::Uncommitted{}, cx);
}

} // namespace

// `enabled` and `selected` are fixed when the element is built; a change in the view shows once
// the control is built again. An empty `press` is allowed and does nothing.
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
        // Scales the accent's own alpha, so a translucent accent grows fainter still.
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
    // The handler is attached to disabled controls too, and stops the event before testing
    // `enabled`, so a press on a dimmed tab does not reach the elements around it.
    return std::move(shown)
        .on_mouse_down(fw::MouseButton::Left,
                       [view = std::move(view), enabled, press = std::move(press)](
                           const fw::MouseDownEvent&, fw::Window& window, fw::App& app) {
                           window.stop_propagation();
                           if (!enabled || !press)
                               return;
                           view.update(app, [&](DiffView& state, DiffView::Cx& cx) { press(state, window, cx); });
                       })
        .child(fw::text(std::move(label)));
}

std::vector<fw::AnyElement> tab_controls(const DiffView& state, const theme::Theme& theme, fw::Entity<DiffView> view)
{
    const auto* staging = std::get_if<source::Staging>(&state.source());
    // The loaded diff can carry a baseline age while another source is set, so the label still
    // says what the first tab will lead to.
    const bool since_baseline = std::holds_alternative<source::SinceBaseline>(state.source()) ||
                                (state.loaded() && state.loaded()->baseline_age);
    // While the index is busy all three tabs are disabled, which keeps the source from being
    // switched by a press in the meantime.
    const bool free = !state.index_busy();
    std::vector<fw::AnyElement> tabs;
    // Selected whenever the source is not Staging. A press focuses the diff view even if
    // show_review then finds nothing to change.
    tabs.push_back(fw::into_any(control("review-all", since_baseline ? "Since baseline" : "All changes", free,
                                        !staging, theme, view,
                                        [](DiffView& shown, fw::Window& window, DiffView::Cx& cx) {
                                            window.focus(shown.focus_handle());
                                            show_review(shown, cx);
                                        })));
    const auto counts = state.staging_counts();
    // false is the unstaged side and true the next commit, the same meaning as Staging's flag.
    // Counts of 3 and 1 give "Unstaged (3)" and "Next commit (1)"; without counts the labels stay
    // bare.
    for (const bool side : {false, true}) {
        std::string label = side ? "Next commit" : "Unstaged";
        if (counts)
            label = fmt::format("{} ({})", label, side ? counts->second : counts->first);
        const bool selected = staging && staging->next_commit == side;
        tabs.push_back(fw::into_any(control(side ? "staged-tab" : "unstaged-tab", std::move(label), free, selected,
                                            theme, view, [side](DiffView& shown, fw::Window& window, DiffView::Cx& cx) {
                                                // The source is read again at the press, as
                                                // `staging` belongs to the time of building.
                                                // Pressing the tab already shown changes neither
                                                // focus nor source.
                                                const auto* now = std::get_if<source::Staging>(&shown.source());
                                                if (now && now->next_commit == side)
                                                    return;
                                                window.focus(shown.focus_handle());
                                                shown.set_source(source::Staging{side}, cx);
                                            })));
    }
    return tabs;
}

fw::Div source_tabs(const DiffView& state, const theme::Theme& theme, fw::Entity<DiffView> view)
{
    return fw::div()
        .id("review-source-tabs")
        .flex_row()
        .items(fw::Align::Center)
        .gap(fw::rems(0.25f))
        .padding_y(fw::rems(0.25f))
        .padding_x(fw::rems(0.75f))
        .border_edges({0, 0, 1, 0}, ui::to_color(theme.border))
        .children(tab_controls(state, theme, std::move(view)));
}

} // namespace orv::review::diff_view::staging_view
