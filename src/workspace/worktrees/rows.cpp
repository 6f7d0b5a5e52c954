/*
 * Turns one gathered WorktreeInfo into what a list row shows and builds the row's element from it.
 * The text, the pills and the background are worked out by plain functions that touch no view, and
 * render_rows puts their results together with the theme's colours. The elements keep a weak
 * handle to the view and the row's index, so a press travels back through WorktreeView::press_row.
 * No state is held here, and a changed row shows up when the list builds it again.
 */
#include "workspace/worktrees/rows.h"

#include <fmt/format.h>

#include "base/utf8_text.h"
#include "ui/icons.h"
#include "workspace/worktrees/view.h"

namespace orv::workspace::worktrees {

namespace fw = orv::framework;

namespace {

constexpr float rem_px = 16;
// 0.75 of a 16 pixel rem gives 12 pixels.
constexpr float extra_small_text = 0.75f * rem_px;
constexpr std::string_view separator = " · ";

// The border takes the label's colour at half its alpha: a mark with alpha 1 gets a border of
// alpha 0.5, while its text keeps the full colour.
fw::AnyElement pill(const Mark& mark)
{
    auto edge = mark.colour;
    edge.a *= 0.5f;
    return fw::into_any(fw::div()
                            .flex_none()
                            .padding_edges({fw::px(0), fw::rems(0.375f), fw::px(0), fw::rems(0.375f)})
                            .rounded(9999)
                            .text_size(fw::px(extra_small_text))
                            .text_color(ui::to_color(mark.colour))
                            .border(1, ui::to_color(edge))
                            .child(fw::text(mark.label)));
}

}  // namespace

// Pills are appended in the order of the checks, so moving a check moves its pill. The first four
// checks are independent of each other: the main worktree that the window also shows gets both
// "current" and "main".
std::vector<Mark> marks_of(const WorktreeInfo& row, const theme::Theme& theme)
{
    std::vector<Mark> marks;
    if (row.current)
        marks.push_back({"current", theme.text_accent});
    if (row.main)
        marks.push_back({"main", theme.text_muted});
    // An absent count and a count of 0 must stay apart: absent gives "changes unknown", 0 gives no
    // pill, and 3 gives "● 3 changed".
    if (!row.changes)
        marks.push_back({"changes unknown", theme.text_muted});
    else if (*row.changes != 0)
        marks.push_back({fmt::format("● {} changed", *row.changes), theme.modified});
    // One count that is not 0 is enough to print both, so 2 ahead and 0 behind reads "↑2 ↓0". An
    // unknown distance is stored as 0 and 0 and therefore gets no pill, just like a branch level
    // with its upstream.
    if (row.ahead != 0 || row.behind != 0)
        marks.push_back({fmt::format("↑{} ↓{}", row.ahead, row.behind), theme.text_muted});
    if (const auto& request = row.request) {
        const auto with = [&](std::string_view state) {
            return fmt::format("{}{}{}", request->reference, separator, state);
        };
        // Draft is tested first and hides the decision: an approved draft still reads "Draft". A
        // decision that matches none of the three strings leaves the bare reference, without a
        // separator.
        if (request->draft)
            marks.push_back({with("Draft"), theme.text_muted});
        else if (request->decision == "CHANGES_REQUESTED")
            marks.push_back({with("Changes requested"), theme.error});
        else if (request->decision == "REVIEW_REQUIRED")
            marks.push_back({with("Review required"), theme.warning});
        else if (request->decision == "APPROVED")
            marks.push_back({with("Approved"), theme.success});
        else
            marks.push_back({request->reference, theme.info});
    }
    return marks;
}

// A detached worktree shows its whole head id in brackets, or "()" when the list gave no id.
std::string title_of(const WorktreeInfo& row)
{
    if (row.branch)
        return to_utf8_lossy(*row.branch);
    return fmt::format("({})", row.head);
}

// With a request, its title takes the place of the commit's subject, but the age is still that of
// the last commit. With neither a request nor an age, the path stands alone.
std::string detail_of(const WorktreeInfo& row)
{
    const auto path = to_utf8_lossy(row.path.string());
    if (row.request)
        return fmt::format("{}{}{}{}{}", to_utf8_lossy(row.request->title), separator, row.age, separator, path);
    if (!row.age.empty())
        return fmt::format("{}{}{}{}{}", row.age, separator, to_utf8_lossy(row.subject), separator, path);
    return path;
}

std::optional<theme::Hsla> background_of(bool selected, bool focused, const theme::Theme& theme)
{
    if (!selected)
        return std::nullopt;
    return focused ? theme.element_selected : theme.element_hover;
}

// The range is cut at rows.size(), so a start past the end gives an empty vector. A `selected`
// outside the rows matches no index and highlights nothing.
std::vector<fw::AnyElement> render_rows(std::size_t start, std::size_t end, const fw::WeakEntity<WorktreeView>& view,
                                        const std::vector<WorktreeInfo>& rows, std::size_t selected,
                                        const theme::Theme& theme, bool focused)
{
    std::vector<fw::AnyElement> out;
    for (std::size_t index = start; index < end && index < rows.size(); ++index) {
        const auto& row = rows[index];
        auto line1 = fw::div()
                         .flex_row()
                         .items(fw::Align::Center)
                         .gap(fw::rems(0.5f))
                         .min_w(fw::px(0))
                         .child(fw::div().font_weight(fw::FontWeight::Semibold).flex_none().child(fw::text(row.name)))
                         .child(fw::div()
                                    .min_w(fw::px(0))
                                    .text_color(ui::to_color(theme.text_muted))
                                    .truncate()
                                    .child(fw::text(title_of(row))));
        // The result of child is dropped and line1 is used again below, so the pills depend on
        // child changing the element in place.
        for (const auto& mark : marks_of(row, theme))
            std::move(line1).child(pill(mark));
        auto element =
            fw::div()
                .id(std::to_string(index))
                .flex_row()
                .items(fw::Align::Center)
                .gap(fw::rems(0.75f))
                .h(fw::px(row_height))
                .padding_x(fw::rems(1))
                .border_edges({0, 0, 1, 0}, ui::to_color(theme.border_variant))
                .cursor(fw::CursorStyle::PointingHand)
                .hover(
                    [hover = ui::to_color(theme.ghost_element_hover)](fw::Style& style) { style.background = hover; })
                .on_mouse_down(fw::MouseButton::Left,
                               [view, index](const fw::MouseDownEvent& event, fw::Window& window, fw::App& app) {
                                   // The handler carries the index and not the row: press_row
                                   // looks up the path in the rows the view holds when the press
                                   // arrives, and checks the index there.
                                   view.update(app, [&](WorktreeView& state, WorktreeView::Cx& cx) {
                                       state.press_row(index, event.click_count, event.modifiers.control, window, cx);
                                   });
                               })
                .child(ui::icon_sized("branch", 16, row.current ? theme.text_accent : theme.text_muted))
                .child(fw::div()
                           .flex_col()
                           .flex_1()
                           .min_w(fw::px(0))
                           .gap(fw::rems(0.125f))
                           .child(std::move(line1))
                           .child(fw::div()
                                      .text_size(fw::px(extra_small_text))
                                      .text_color(ui::to_color(theme.text_muted))
                                      .truncate()
                                      .child(fw::text(detail_of(row)))));
        if (const auto background = background_of(index == selected, focused, theme))
            std::move(element).bg(ui::to_color(*background));
        out.push_back(fw::into_any(std::move(element)));
    }
    return out;
}

}  // namespace orv::workspace::worktrees
