#pragma once
// The worktrees tab: every git worktree of the window's repository with its state and open
// request, gathered on a background thread and again every ten seconds while the tab lives. The
// user switches the window to a worktree, opens one in a new window or asks for a new one; what
// that finally does is the window's business, reached through the view's events.
//
// Gatherings may overlap (the loop, the button, the key, trust changes, moves, the window); none
// is cancelled, and a generation counter keeps only the newest result.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "config.h"
#include "forge/forge.h"
#include "framework/app.h"
#include "framework/element.h"
#include "framework/focus.h"
#include "framework/list_state.h"
#include "framework/window.h"
#include "workspace/git_views.h"
#include "workspace/pane/item.h"
#include "workspace/view_events.h"
#include "workspace/worktrees/gather.h"

namespace orv::workspace::worktrees {

inline constexpr std::chrono::seconds refresh_period{10};
inline constexpr std::string_view loading_text = "Loading…";

// The gathering the view runs, replaceable so that tests answer from memory.
using Gather = std::function<Result<std::vector<WorktreeInfo>>(
    const std::filesystem::path& source, const std::filesystem::path& current, const forge::Clis& clis, bool trusted)>;

// "Loading…" while the first rows are awaited, else the error, else the count.
std::string status_text(std::size_t rows, bool loading, const std::optional<std::string>& error);
// "Enter switch this window · Ctrl+Enter open in a new window · r refresh", with the keys the
// installed key map gives.
std::string hint_text(const config::Config& config, framework::KeyPlatform platform);

class WorktreeView {
public:
    using Cx = framework::Context<WorktreeView>;
    using Event = WorktreeEvent;

    // Starts the first gathering and the ten-second loop.
    static framework::Entity<WorktreeView> create(std::filesystem::path source, std::filesystem::path current,
                                                  bool trusted, framework::Window& window, framework::AppContext& cx,
                                                  Gather gather = worktrees::gather);

    void refresh(Cx& cx);
    void set_trusted(bool trusted, Cx& cx);
    // Follows a rename (`target` given) or a Trash of `moved`, when it holds one of its paths.
    void relocate_source(const std::filesystem::path& moved, const std::optional<std::filesystem::path>& target,
                         Cx& cx);
    // The window shows another folder now.
    void set_current(std::filesystem::path current, Cx& cx);

    void select_next(Cx& cx);
    void select_previous(Cx& cx);
    void confirm(Cx& cx);
    void confirm_split(Cx& cx);
    // A left press on row `index` with its click count and whether the platform modifier is held.
    void press_row(std::size_t index, int click_count, bool modifier, framework::Window& window, Cx& cx);

    const std::filesystem::path& source() const { return m_source; }
    const std::filesystem::path& current() const { return m_current; }
    const std::vector<WorktreeInfo>& rows() const { return m_rows; }
    const std::optional<std::string>& error() const { return m_error; }
    std::size_t selected() const { return m_selected; }
    std::uint64_t generation() const { return m_generation; }
    bool loading() const { return m_loading; }
    bool trusted() const { return m_trusted; }
    const framework::ListHandle& list() const { return m_list; }

    const framework::FocusHandle& focus_handle() const { return m_focus; }
    pane::ItemFacts item_facts() const { return {}; }
    framework::Div render(framework::Window& window, Cx& cx);

private:
    WorktreeView() = default;
    void apply(std::uint64_t generation, Result<std::vector<WorktreeInfo>> result, Cx& cx);
    void start_loop(Cx& cx);
    void select(std::size_t index, Cx& cx);

    std::filesystem::path m_source;
    std::filesystem::path m_current;
    std::vector<WorktreeInfo> m_rows;
    std::optional<std::string> m_error;
    framework::FocusHandle m_focus;
    framework::ListHandle m_list;
    std::size_t m_selected = 0;
    std::uint64_t m_generation = 0;
    bool m_loading = false;
    bool m_loop_started = false;
    bool m_trusted = false;
    Gather m_gather;
};

// The ten-second loop of a view: waits, refreshes the view while it lives, and ends with it.
void refresh_loop(framework::WeakEntity<WorktreeView> view, framework::App& app);

// The tab of a view, handing its events to `events` for the tab's life.
pane::ItemView tab_of(framework::Entity<WorktreeView> view, WorktreeEvents events, framework::AppContext& cx);
// The window's factory of worktrees tabs.
WorktreeViewFactory factory(Gather gather = worktrees::gather);

}  // namespace orv::workspace::worktrees
