#pragma once
// The tab that lists the pull requests (GitHub) or merge requests (GitLab) of the window's
// repository in one state, newest first, and opens the chosen one for review through the window.
// The list talks to the code host only through the provider, on the background executor; each
// load carries the generation it was started under, and only the newest one is applied, so old
// rows stay on screen until a newer load lands. Nothing reloads on a timer.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "forge/forge.h"
#include "framework/app.h"
#include "framework/element.h"
#include "framework/focus.h"
#include "framework/list_state.h"
#include "framework/window.h"
#include "review/gh.h"
#include "workspace/git_views.h"
#include "workspace/pane/item.h"
#include "workspace/view_events.h"

namespace orv::review::panel {

// The most requests one load asks for.
inline constexpr unsigned list_limit = 60;

// What one load found: the code host that answered and its requests, or the error that stopped it.
struct Listing {
    forge::Kind kind = forge::Kind::GitHub;
    std::optional<std::string> remote_url;
    std::optional<std::string> code_host;
    std::optional<std::string> project_path;
    std::optional<std::string> repo_name;
    Result<std::vector<gh::PrSummary>> requests = std::vector<gh::PrSummary>{};
};

// The load the list runs off the main thread, replaceable so that tests answer from memory.
using Load =
    std::function<Listing(const std::filesystem::path& repository, const std::string& filter, const forge::Clis& clis)>;
// Resolves the repository's code host, then asks it for the name, the project and the requests.
Listing load(const std::filesystem::path& repository, const std::string& filter, const forge::Clis& clis);

// Today, for the rows' dates.
using Clock = std::function<std::chrono::system_clock::time_point()>;

class PullRequestList {
public:
    using Cx = framework::Context<PullRequestList>;
    using Event = workspace::PrListEvent;

    // Starts the first load.
    static framework::Entity<PullRequestList> create(std::optional<std::filesystem::path> repository, forge::Kind kind,
                                                     bool trusted, framework::Window& window, framework::AppContext& cx,
                                                     Load load = panel::load,
                                                     Clock clock = std::chrono::system_clock::now);

    // Another repository (or none) or another trust: the rows go and the list loads again. The
    // same path, however spelled, with the same trust changes nothing.
    void rebind(std::optional<std::filesystem::path> repository, bool trusted, Cx& cx);
    // The repository folder moved; the trust stays.
    void set_repository(std::optional<std::filesystem::path> repository, Cx& cx);
    // Sets the flag only; with `drop_rows` the rows go too and row 0 is selected.
    void set_trusted(bool trusted, bool drop_rows, Cx& cx);
    void refresh(Cx& cx);
    void open_selected(Cx& cx);

    void select_next(Cx& cx);
    void select_previous(Cx& cx);
    // A left press on row `index`: the second press of a multiple click opens it too.
    void press_row(std::size_t index, int click_count, Cx& cx);
    // A press and release on row `index`.
    void click_row(std::size_t index, Cx& cx);
    // A press on a state tab; the active one changes nothing.
    void choose_filter(const std::string& filter, Cx& cx);

    // The list as the window's debug dump shows it.
    nlohmann::ordered_json debug_state() const;

    const std::vector<gh::PrSummary>& rows() const { return *m_rows; }
    const std::string& filter() const { return m_filter; }
    const std::optional<std::filesystem::path>& repository() const { return m_repository; }
    const std::optional<std::string>& error() const { return m_error; }
    const std::optional<std::string>& repo_title() const { return m_repo_title; }
    const std::optional<std::string>& remote_url() const { return m_remote_url; }
    const std::optional<std::string>& code_host() const { return m_code_host; }
    const std::optional<std::string>& project_path() const { return m_project_path; }
    std::size_t selected() const { return m_selected; }
    std::uint64_t generation() const { return m_generation; }
    bool loading() const { return m_loading; }
    forge::Kind kind() const { return m_kind; }
    bool trusted() const { return m_trusted; }
    const framework::ListHandle& list() const { return m_list; }

    const framework::FocusHandle& focus_handle() const { return m_focus; }
    workspace::pane::ItemFacts item_facts() const;
    framework::Div render(framework::Window& window, Cx& cx);

private:
    PullRequestList() = default;
    void apply(std::uint64_t generation, Listing listing, Cx& cx);
    void select(std::size_t index, Cx& cx);

    void clear_rows();

    // Shared with the rows the list builds after each frame, so a frame copies none of them.
    std::shared_ptr<const std::vector<gh::PrSummary>> m_rows = std::make_shared<const std::vector<gh::PrSummary>>();
    std::string m_filter = "open";
    std::optional<std::filesystem::path> m_repository;
    std::optional<std::string> m_error;
    std::optional<std::string> m_repo_title;
    std::optional<std::string> m_remote_url;
    std::optional<std::string> m_code_host;
    std::optional<std::string> m_project_path;
    framework::FocusHandle m_focus;
    framework::ListHandle m_list;
    std::size_t m_selected = 0;
    std::uint64_t m_generation = 0;
    bool m_loading = false;
    forge::Kind m_kind = forge::Kind::GitHub;
    bool m_trusted = false;
    Load m_load;
    Clock m_clock;
};

// The tab of a list, handing its events to `events` for the tab's life.
workspace::pane::ItemView tab_of(framework::Entity<PullRequestList> view, workspace::RequestListEvents events,
                                 framework::AppContext& cx);
// The window's factory of request lists.
workspace::RequestListFactory factory(Load load = panel::load, Clock clock = std::chrono::system_clock::now);

}  // namespace orv::review::panel
