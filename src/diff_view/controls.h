#pragma once
// The small controls of the diff view that name a review action: the bordered action buttons,
// the "View…" button and the rows of the options menu, and the deferred step through which all
// of them run their action, so that a click and the bound key reach the same handler.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "framework/app.h"
#include "framework/element.h"
#include "framework/window.h"
#include "theme.h"

namespace orv::diff_view {

class DiffView;

// One entry of the options menu.
struct OptionEntry {
    std::string label;
    std::string action;  // a registered action name
    bool checked = false;
    friend bool operator==(const OptionEntry&, const OptionEntry&) = default;
};

namespace controls {

// On a later turn of the loop, inside an update of the view: closes the options menu, gives the
// view the focus and redraws it; then dispatches the action built from its registered name to
// the window. A name the registry cannot build is dropped without a word.
void dispatch(framework::Entity<DiffView> view, std::string action, framework::Window& window,
              framework::AppContext& cx);

// A bordered button that runs a review action when pressed; the press stops at the button, and
// a disabled one swallows it.
framework::Div action_button(std::string id, std::string label, std::string action, bool enabled,
                             const theme::Theme& theme, framework::Entity<DiffView> view);

// The "View…" button of the header. `options_open` is the menu's state when the frame was drawn:
// the press sets the opposite on the next turn, after a press outside the menu has closed it.
framework::Div options_button(bool options_open, const theme::Theme& theme, framework::Entity<DiffView> view);

// One row of the options menu, element id "review-option-{index}".
framework::Div option_row(const OptionEntry& entry, std::size_t index, std::size_t highlighted,
                          const theme::Theme& theme, framework::Entity<DiffView> view, framework::App& app);

// The floating options menu over the view's rows, drawn while it is open.
framework::Div options_menu(const DiffView& state, const theme::Theme& theme, framework::Entity<DiffView> view,
                            framework::App& app);

// What the review panel reads of the review and asks of it. The diff view answers for itself;
// tests answer with their own.
class ReviewPanelHost {
public:
    virtual ~ReviewPanelHost() = default;
    virtual std::size_t pending_drafts(framework::App& app) const = 0;
    virtual bool submitting(framework::App& app) const = 0;
    // "APPROVE", "REQUEST_CHANGES" or "COMMENT".
    virtual void submit_review(std::string_view verdict, framework::Window& window, framework::App& app) = 0;
    // The panel's close button: the same toggle as the submit-review action.
    virtual void toggle_review_panel(framework::Window& window, framework::App& app) = 0;
};

// The review panel's view of a diff view's own review: the submission with the summary editor's
// text and the submit-review toggle. The panel is drawn while the view draws, when the view cannot
// be read, so its pending drafts and sending state are taken beforehand.
std::shared_ptr<ReviewPanelHost> panel_host(framework::Entity<DiffView> view, std::size_t pending_drafts,
                                            bool submitting);

// One verdict button of the review panel. Its press is ignored when `disabled`, which the panel
// sets while a review is being sent; the press goes on to the enclosing elements either way.
framework::Div verdict_button(std::string id, std::string label, const theme::Hsla& color, std::string verdict,
                              bool disabled, std::shared_ptr<ReviewPanelHost> host);

// The review panel at the bottom of a request's view, around its summary editor.
framework::Div review_panel(std::shared_ptr<ReviewPanelHost> host, framework::AnyElement summary,
                            const theme::Theme& theme, framework::App& app);

// The first key bound to an action, as display text ("Ctrl+Enter"); empty when it has none.
std::string key_text(framework::App& app, std::string_view action);

}  // namespace controls
}  // namespace orv::diff_view
