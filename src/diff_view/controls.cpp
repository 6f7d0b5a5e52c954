/*
 * Builds the diff view's clickable parts (action buttons, the options menu, the review panel) as
 * element trees, and holds the DiffView methods behind that menu. Elements are made from a
 * snapshot of the state; their handlers go back to the view through its entity handle, and most of
 * those changes end in a notify that asks for a redraw. Choosing an action, by button, menu row or
 * key, leads to one deferred dispatch, which closes the menu, gives focus back to the view and
 * then sends the action. The review panel reaches the view through a host interface instead. The
 * order of the option list ties rows, highlight and key handling together.
 */
#include "diff_view/controls.h"

#include <algorithm>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "actions.h"
#include "diff_view/diff_view.h"
#include "framework/key_text.h"
#include "keymap.h"
#include "settings.h"
#include "syntax/language.h"
#include "ui/icons.h"
#include "ui/tooltip.h"

namespace orv::diff_view::controls {

namespace fw = orv::framework;

namespace {

constexpr float rem_px = 16;
// A plain number, worked out once: 0.375 of a 16-pixel rem is 6. The text size below stays a rem
// length instead.
constexpr float radius = 0.375f * rem_px;
const fw::Length extra_small = fw::rems(0.75f);

// Scales the alpha the colour already has rather than setting it, so a translucent theme colour
// gets fainter still: alpha 0.8 with a factor of 0.5 gives 0.4.
fw::Color muted_by(const theme::Hsla& color, float factor)
{
    auto shown = ui::to_color(color);
    shown.a *= factor;
    return shown;
}

}  // namespace

// Runs the action in a spawned task, after the handler that asked for it has returned. The strings
// and the view handle are moved into the task, so callers may pass text from short-lived lists.
// The window travels as an id because a reference could outlive it.
void dispatch(fw::Entity<DiffView> view, std::string action, fw::Window& window, fw::AppContext& cx)
{
    cx.spawn([view = std::move(view), action = std::move(action), id = window.id()](fw::App& app) {
          auto* shown = app.window(id);
          // The window may have closed between the click and this task; then neither the menu nor
          // the action is touched.
          if (!shown)
              return;
          // Must come before the dispatch: it moves focus from the menu back to the view, so the
          // action is sent with the view focused and the menu closed.
          view.update(app, [&](DiffView& state, DiffView::Cx& inner) { state.close_options(*shown, inner); });
          // Two checks: the build itself can fail, and the action it holds can be null. Either way
          // the menu has been closed and nothing is sent.
          auto built = app.actions().build(action);
          if (built && *built)
              shown->dispatch_action(**built);
      }).detach();
}

fw::Div action_button(std::string id, std::string label, std::string action, bool enabled, const theme::Theme& theme,
                      fw::Entity<DiffView> view)
{
    // `id` and `label` are copied here, not moved, because the tooltip key below joins both and
    // the label is used again for the button's text.
    auto button = fw::div()
                      .id(id)
                      .flex_row()
                      .items(fw::Align::Center)
                      .gap(fw::rems(0.25f))
                      .padding_y(fw::rems(0.125f))
                      .padding_x(fw::rems(0.5f))
                      .rounded(radius)
                      .border(1, ui::to_color(theme.border))
                      .flex_shrink(0)
                      .text_size(extra_small)
                      .tooltip_with(id + "\n" + label, ui::tooltip(label, action));
    if (enabled) {
        // The result of this chain is dropped, so it counts on the setters changing `button` in
        // place; the same object is finished and returned below.
        std::move(button)
            .text_color(ui::to_color(theme.text_muted))
            .cursor(fw::CursorStyle::PointingHand)
            .hover([hover = ui::to_color(theme.element_hover), text = ui::to_color(theme.text)](fw::Style& style) {
                style.background = hover;
                style.text.color = text;
            });
    } else {
        std::move(button).text_color(muted_by(theme.text_muted, 0.5f));
    }
    return std::move(button)
        .on_mouse_down(fw::MouseButton::Left,
                       [view = std::move(view), action = std::move(action), enabled](const fw::MouseDownEvent&,
                                                                                     fw::Window& window, fw::App& app) {
                           // Stopped for a disabled button too, so a press on it does not fall
                           // through to whatever lies beneath.
                           window.stop_propagation();
                           if (enabled)
                               dispatch(view, action, window, app);
                       })
        .child(fw::text(std::move(label)));
}

fw::Div options_button(bool options_open, const theme::Theme& theme, fw::Entity<DiffView> view)
{
    const std::string label = "View…";
    return fw::div()
        .id("review-options")
        .flex_row()
        .items(fw::Align::Center)
        .padding_y(fw::rems(0.125f))
        .padding_x(fw::rems(0.5f))
        .rounded(radius)
        .border(1, ui::to_color(theme.border))
        .flex_shrink(0)
        .text_size(extra_small)
        .text_color(ui::to_color(theme.text_muted))
        .cursor(fw::CursorStyle::PointingHand)
        .hover([hover = ui::to_color(theme.element_hover), text = ui::to_color(theme.text)](fw::Style& style) {
            style.background = hover;
            style.text.color = text;
        })
        .tooltip_with("review-options\nView options",
                      ui::tooltip("View options", std::string(actions::review::ToggleOptions::action_name)))
        .on_mouse_down(
            fw::MouseButton::Left,
            [view = std::move(view), options_open](const fw::MouseDownEvent&, fw::Window& window, fw::App& app) {
                window.stop_propagation();
                // The task sets the opposite of the state that was drawn, not of the state it
                // finds. With the menu open, the press may also reach the menu's outside-press
                // handler and close it; the task then sets false and the menu stays closed, where
                // flipping the live state would open it again.
                app.spawn([view, options_open, id = window.id()](fw::App& later) {
                       auto* shown = later.window(id);
                       if (!shown)
                           return;
                       view.update(later, [&](DiffView& state, DiffView::Cx& inner) {
                           state.set_options_open(!options_open, *shown, inner);
                       });
                   })
                    .detach();
            })
        .child(fw::text(label));
}

// One menu line: tick, label and key hint. Moving the mouse over it sets the view's own highlight,
// the same one the keys move, so mouse and keyboard share a single selection. `index` must be the
// entry's place in DiffView::options().
fw::Div option_row(const OptionEntry& entry, std::size_t index, std::size_t highlighted, const theme::Theme& theme,
                   fw::Entity<DiffView> view, fw::App& app)
{
    auto row = fw::div()
                   .id("review-option-" + std::to_string(index))
                   .flex_row()
                   .items(fw::Align::Center)
                   .gap(fw::rems(0.5f))
                   .h(fw::px(28))
                   .padding_x(fw::rems(0.75f))
                   .text_size(extra_small)
                   .cursor(fw::CursorStyle::PointingHand)
                   .hover([hover = ui::to_color(theme.element_hover)](fw::Style& style) { style.background = hover; });
    if (index == highlighted)
        std::move(row).bg(ui::to_color(theme.element_selected));
    auto hint = key_text(app, entry.action);
    // The order of these two handlers matters: the first takes its weak handle from `view` before
    // the second moves `view` away.
    return std::move(row)
        .on_mouse_move([weak = view.downgrade(), index](const fw::MouseMoveEvent&, fw::Window&, fw::App& later) {
            weak.update(later, [&](DiffView& state, DiffView::Cx& inner) { state.highlight_option(index, inner); });
        })
        .on_mouse_down(fw::MouseButton::Left,
                       [view = std::move(view), action = entry.action](const fw::MouseDownEvent&, fw::Window& window,
                                                                       fw::App& later) {
                           window.stop_propagation();
                           dispatch(view, action, window, later);
                       })
        .child(fw::div().w(fw::px(12)).flex_shrink(0).child(fw::text(entry.checked ? "✓" : "")))
        .child(fw::div().flex_1().min_w(fw::px(0)).truncate().child(fw::text(entry.label)))
        .child(fw::div().flex_shrink(0).text_color(ui::to_color(theme.text_muted)).child(fw::text(std::move(hint))));
}

// Lists the entries as they are now and marks the view's current selection. The key handler works
// while the tracked focus handle has focus, which set_options_open gives it on opening.
fw::Div options_menu(const DiffView& state, const theme::Theme& theme, fw::Entity<DiffView> view, fw::App& app)
{
    std::vector<fw::AnyElement> rows;
    const auto entries = state.options();
    for (std::size_t i = 0; i < entries.size(); ++i)
        rows.push_back(fw::into_any(option_row(entries[i], i, state.options_selection(), theme, view, app)));
    auto weak = view.downgrade();
    return fw::div()
        .id("review-options-menu")
        .key_context("ReviewOptions")
        .track_focus(state.menu_focus_handle())
        .absolute()
        .top(fw::px(40))
        .right(fw::rems(0.75f))
        .w(fw::px(260))
        .flex_col()
        .padding(fw::rems(0.25f))
        .rounded(radius)
        .border(1, ui::to_color(theme.border))
        .bg(ui::to_color(theme.surface))
        .shadow(fw::large_shadow()[0])
        .shadow(fw::large_shadow()[1])
        .on_key_down([weak](const fw::KeyDownEvent& event, fw::Window& window, fw::App& later) {
            const auto handled = weak.update(
                later, [&](DiffView& shown, DiffView::Cx& inner) { return shown.options_key(event, window, inner); });
            // An update on a view that is gone gives no value, which counts as not handled, so the
            // key travels on as it does for keys the menu does not use.
            if (handled.value_or(false))
                window.stop_propagation();
        })
        .on_mouse_down_out([weak](const fw::MouseDownEvent&, fw::Window& window, fw::App& later) {
            weak.update(later, [&](DiffView& shown, DiffView::Cx& inner) { shown.close_options(window, inner); });
        })
        .children(std::move(rows));
}

namespace {

// Adapts the view to the review panel. The draft count and the submitting flag are copies from
// construction, so a host kept after either changes goes on reporting the old values; submitting
// and toggling act on the live view.
class ViewReview final : public ReviewPanelHost {
public:
    ViewReview(fw::Entity<DiffView> view, std::size_t pending, bool submitting)
        : m_view(std::move(view)), m_pending(pending), m_submitting(submitting)
    {
    }

    std::size_t pending_drafts(fw::App&) const override { return m_pending; }
    bool submitting(fw::App&) const override { return m_submitting; }
    void submit_review(std::string_view verdict, fw::Window&, fw::App& app) override
    {
        m_view.update(app, [&](DiffView& state, DiffView::Cx& cx) {
            // The summary is read at the moment of the press, so it holds the latest typing.
            // Without a summary editor the review goes up with empty text.
            const auto& summary = state.summary_editor();
            auto text = summary ? summary.read(cx.app()).buffer().text().to_string() : std::string();
            state.start_submit(std::string(verdict), std::move(text), cx);
        });
    }
    void toggle_review_panel(fw::Window& window, fw::App& app) override
    {
        m_view.update(app, [&](DiffView& state, DiffView::Cx& cx) { state.toggle_review(window, cx); });
    }

private:
    fw::Entity<DiffView> m_view;
    std::size_t m_pending = 0;
    bool m_submitting = false;
};

}  // namespace

// Shared ownership, because each verdict button and the close button of the panel keeps the host
// in its own handler.
std::shared_ptr<ReviewPanelHost> panel_host(fw::Entity<DiffView> view, std::size_t pending_drafts, bool submitting)
{
    return std::make_shared<ViewReview>(std::move(view), pending_drafts, submitting);
}

// One colour in three strengths: full for the text, 0.6 of its alpha for the border, 0.15 for the
// hover background. `disabled` is fixed when the button is built, so it takes a redraw to change
// it.
fw::Div verdict_button(std::string id, std::string label, const theme::Hsla& color, std::string verdict, bool disabled,
                       std::shared_ptr<ReviewPanelHost> host)
{
    auto button = fw::div()
                      .id(std::move(id))
                      .padding_x(fw::rems(0.75f))
                      .padding_y(fw::rems(0.25f))
                      .rounded(radius)
                      .flex_shrink(0)
                      .text_size(extra_small)
                      .text_color(ui::to_color(color))
                      .border(1, muted_by(color, 0.6f))
                      .cursor(fw::CursorStyle::PointingHand)
                      .hover([hover = muted_by(color, 0.15f)](fw::Style& style) { style.background = hover; });
    if (disabled)
        std::move(button).opacity(0.5f);
    return std::move(button)
        .on_mouse_down(fw::MouseButton::Left,
                       [host = std::move(host), verdict = std::move(verdict),
                        disabled](const fw::MouseDownEvent&, fw::Window& window, fw::App& app) {
                           // The panel passes its submitting flag as `disabled`, so a second
                           // verdict cannot be sent from a panel drawn while a review is going up.
                           if (!disabled)
                               host->submit_review(verdict, window, app);
                       })
        .child(fw::text(std::move(label)));
}

fw::Div review_panel(std::shared_ptr<ReviewPanelHost> host, fw::AnyElement summary, const theme::Theme& theme,
                     fw::App& app)
{
    // Both values are read once, so the count in the header and the state of the buttons come from
    // the same moment.
    const auto pending = host->pending_drafts(app);
    const bool submitting = host->submitting(app);
    const auto* settings = app.try_global<settings::Settings>();
    auto editor_box = fw::div()
                          .id("review-summary")
                          .padding(fw::rems(0.25f))
                          .rounded(radius)
                          .border(1, ui::to_color(theme.border_focused))
                          .bg(ui::to_color(theme.editor_background))
                          .child(std::move(summary));
    // Without installed settings the summary box keeps the font and size it inherits.
    if (settings)
        std::move(editor_box)
            .font_family(settings->editor_font().families())
            .text_size(fw::px(settings->editor_text_size()));
    // The upper-case strings are handed through the host to start_submit unchanged, so their
    // spelling matters beyond this panel; the labels are only shown.
    auto buttons =
        fw::div()
            .id("review-verdicts")
            .flex_row()
            .items(fw::Align::Center)
            .gap(fw::rems(0.5f))
            .child(verdict_button("approve", "Approve", theme.success, "APPROVE", submitting, host))
            .child(verdict_button("changes", "Request changes", theme.error, "REQUEST_CHANGES", submitting, host))
            .child(verdict_button("comment", "Comment", theme.text, "COMMENT", submitting, host));
    if (submitting)
        std::move(buttons).child(fw::div()
                                     .id("review-submitting")
                                     .text_size(extra_small)
                                     .text_color(ui::to_color(theme.text_muted))
                                     .child(fw::text("Submitting…")));
    return fw::div()
        .id("review-panel")
        .key_context("ReviewPanel")
        .flex_col()
        .flex_none()
        .gap(fw::rems(0.5f))
        .padding_y(fw::rems(0.5f))
        .padding_x(fw::rems(0.75f))
        .border_edges({1, 0, 0, 0}, ui::to_color(theme.border))
        .bg(ui::to_color(theme.surface))
        .child(fw::div()
                   .id("review-panel-header")
                   .flex_row()
                   .items(fw::Align::Center)
                   .gap(fw::rems(0.5f))
                   .child(fw::div().font_weight(fw::FontWeight::Semibold).child(fw::text("Submit review")))
                   .child(fw::div()
                              .id("review-pending")
                              .text_size(extra_small)
                              .text_color(ui::to_color(theme.text_muted))
                              .child(fw::text(fmt::format("{} pending comment{}", pending, pending == 1 ? "" : "s"))))
                   .child(fw::div().flex_1())
                   .child(fw::div()
                              .id("close-review")
                              .flex_none()
                              .cursor(fw::CursorStyle::PointingHand)
                              .on_mouse_down(fw::MouseButton::Left,
                                             [host](const fw::MouseDownEvent&, fw::Window& window, fw::App& later) {
                                                 host->toggle_review_panel(window, later);
                                             })
                              .child(ui::icon_sized("close", 12, theme.text_muted))))
        .child(std::move(editor_box))
        .child(std::move(buttons));
}

// The keys bound to `action`, written for the current platform, or an empty string when nothing is
// bound; a menu row then shows a blank hint.
std::string key_text(fw::App& app, std::string_view action)
{
    const auto* settings = app.try_global<settings::Settings>();
    // Before settings are installed, a default-constructed config stands in for the user's.
    const auto keys = keymap::binding_for(settings ? settings->config() : config::Config{}, action, app.key_platform());
    return keys ? fw::pretty_keys(*keys, app.key_platform()) : std::string();
}

}  // namespace orv::diff_view::controls

namespace orv::diff_view {

namespace fw = orv::framework;

// Built afresh on every call, for drawing and for key handling alike. Places in the list shift
// with the state: "Expand files" is at 3 without Markdown files and at 4 with them, and the length
// runs from 6 to 9. An index is therefore good only against a list made from the same state.
std::vector<OptionEntry> DiffView::options() const
{
    namespace review = actions::review;
    std::vector<OptionEntry> entries;
    const auto add = [&](std::string label, std::string_view action, bool checked) {
        entries.push_back({std::move(label), std::string(action), checked});
    };
    // The label names the split layout while the state records the unified one, hence the
    // negation.
    add("Split diff", review::ToggleLayout::action_name, !m_layout.unified());
    add("File list", review::ToggleFileList::action_name, m_layout.side_pane());
    add("Symbols", review::ToggleSymbols::action_name, m_layout.symbols());
    // One Markdown file among the loaded files is enough. The null check comes first because there
    // may be no load yet.
    const bool markdown =
        m_load.loaded() &&
        std::any_of(m_load.loaded()->files.begin(), m_load.loaded()->files.end(), [](const auto& file) {
            return syntax::language_for_path(orv::review::progress::display_path(file)) == syntax::LanguageId::Markdown;
        });
    if (markdown)
        add("Rendered Markdown", review::ToggleRendered::action_name, m_layout.rendered_markdown());
    // These are commands without an on or off state, so they never show a tick.
    add("Expand files", review::ExpandAll::action_name, false);
    add("Collapse files", review::CollapseAll::action_name, false);
    add("Refresh", review::Refresh::action_name, false);
    if (std::holds_alternative<source::Uncommitted>(m_source) ||
        std::holds_alternative<source::SinceBaseline>(m_source)) {
        add("Mark baseline", actions::workspace::MarkBaseline::action_name, false);
        add("Export notes", review::ExportNotes::action_name, false);
    }
    return entries;
}

// Opening moves focus to the handle that options_menu tracks, without which the menu would get no
// keys; closing hands it back to the view.
void DiffView::set_options_open(bool open, fw::Window& window, Cx& cx)
{
    m_options.set_open(open);
    if (open)
        window.focus(m_menu_focus);
    else
        focus_view(window, cx);
    cx.notify();
}

// Does not ask whether the menu was open: dispatch calls it for plain action buttons too and
// counts on the focus change either way.
void DiffView::close_options(fw::Window& window, Cx& cx)
{
    m_options.close();
    focus_view(window, cx);
    cx.notify();
}

// Focus goes to the view's own handle unless the result view is on and has a preview. Then Before
// mode focuses the before editor, and any other mode the result editor.
void DiffView::focus_view(fw::Window& window, Cx& cx)
{
    // The result view reads with its editor focused, as its keys expect; a menu or a button
    // leaves it so.
    if (m_result_view.on() && m_result_view.preview())
        window.focus((m_result_view.preview()->mode == result::ResultPreview::Mode::Before
                          ? m_result_view.preview()->before_editor
                          : m_result_view.preview()->result_editor)
                         .read(cx.app())
                         .focus_handle());
    else
        window.focus(m_focus);
}

void DiffView::highlight_option(std::size_t index, Cx& cx)
{
    // Called for each mouse move over a row, so a redraw is asked for only when the menu reports
    // true.
    if (m_options.highlight(index))
        cx.notify();
}

// Returns whether the menu used the key; options_menu stops the event on true. A key that is not
// the menu's leaves without a redraw.
bool DiffView::options_key(const fw::KeyDownEvent& event, fw::Window& window, Cx& cx)
{
    const auto entries = options();
    // The menu is told the current number of entries, as it keeps no list itself and the length
    // varies.
    switch (m_options.press(event.keystroke.key, entries.size())) {
    case OptionsMenu::Key::NotTheMenus:
        return false;
    case OptionsMenu::Key::Moved:
        break;
    case OptionsMenu::Key::Chosen:
        // The selection may lie past the end if the list has shrunk since it was set; the key then
        // counts as used but nothing is sent.
        if (m_options.selection() < entries.size())
            controls::dispatch(cx.entity(), entries[m_options.selection()].action, window, cx);
        break;
    case OptionsMenu::Key::Closed:
        focus_view(window, cx);
        break;
    }
    cx.notify();
    return true;
}

}  // namespace orv::diff_view
