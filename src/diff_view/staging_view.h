#pragma once
// The pill-shaped controls of the local-changes views: the source tabs ("All changes" or "Since
// baseline", "Unstaged", "Next commit") and the buttons of the commit box. Each control draws
// itself; what a press does is given where it is used.

#include <functional>
#include <string>
#include <vector>

#include "framework/app.h"
#include "framework/element.h"
#include "framework/window.h"
#include "theme.h"

namespace orv::diff_view {

class DiffView;

namespace staging_view {

// What a press on an enabled control does, inside an update of the view.
using Press = std::function<void(DiffView&, framework::Window&, framework::Context<DiffView>&)>;

// A control that stops every left press; an enabled one then runs `press`, a disabled one
// (drawn at 40 % opacity) swallows it.
framework::Div control(std::string id, std::string label, bool enabled, bool selected, const theme::Theme& theme,
                       framework::Entity<DiffView> view, Press press);

// The three source tabs, "review-all", "unstaged-tab" and "staged-tab", for the uncommitted,
// staging and since-baseline views.
std::vector<framework::AnyElement> tab_controls(const DiffView& state, const theme::Theme& theme,
                                                framework::Entity<DiffView> view);

// "Commit…" beside the tabs: opens the commit box.
framework::Div open_commit(const DiffView& state, const theme::Theme& theme, framework::Entity<DiffView> view);
// "Close" in the commit box's header; disabled while a commit runs.
framework::Div close_commit(const DiffView& state, const theme::Theme& theme, framework::Entity<DiffView> view);
// "Commit staged", or "Committing…" while a commit runs; enabled only with something staged and
// a message that is more than white space.
framework::Div commit_staged(const DiffView& state, const theme::Theme& theme, framework::Entity<DiffView> view,
                             framework::App& app);

}  // namespace staging_view
}  // namespace orv::diff_view
