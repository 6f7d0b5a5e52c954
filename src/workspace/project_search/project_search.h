#pragma once
// The Find in Project tab: a query field with three option chips and a status text above the
// hits, grouped under one header row per file. Typing searches the project in the background
// after a short pause; a newer search overtakes and stops an older one. Opening a hit is asked of
// the window by an event.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "editor/editor.h"
#include "framework/app.h"
#include "framework/element.h"
#include "framework/focus.h"
#include "framework/list_state.h"
#include "framework/task.h"
#include "framework/window.h"
#include "workspace/pane/item.h"
#include "workspace/project_search/search.h"
#include "workspace/view_events.h"

namespace orv::workspace::project_search {

constexpr auto search_pause = std::chrono::milliseconds(60);
constexpr float file_row_height = 26;
constexpr float match_row_height = 24;
constexpr float file_row_gap = 4;  // above every header row but the first

namespace row {
// A file's header: its relative path and how many of its hits were kept.
struct File {
    std::string path;
    std::size_t count = 0;
    friend bool operator==(const File&, const File&) = default;
};
// One hit, by its index in the results.
struct Match {
    std::size_t index = 0;
    friend bool operator==(const Match&, const Match&) = default;
};
}  // namespace row
using Row = std::variant<row::File, row::Match>;

using Files = std::shared_ptr<const std::vector<std::string>>;
using SharedResults = std::shared_ptr<const Results>;

// What runs one search; the engine unless a test gives its own.
using Searcher = std::function<Results(const std::filesystem::path& root, std::span<const std::string> files,
                                       std::string_view query, QueryOptions options, std::stop_token stop)>;

// The rows of the results: per run of one file a header, then its hits unless it is folded.
[[nodiscard]] std::vector<Row> rows_of(const Results& results, const std::set<std::string>& collapsed);

enum class Option : std::uint8_t { CaseSensitive, WholeWord, Regex };

// The status line: its text and whether it is drawn as an error.
struct Status {
    std::string text;
    bool error = false;
    friend bool operator==(const Status&, const Status&) = default;
};

class ProjectSearch {
public:
    using Event = ProjectSearchEvent;
    using Cx = framework::Context<ProjectSearch>;

    // Runs inside the view entity's build; starts no search.
    static ProjectSearch create(std::filesystem::path root, Files files, framework::Window& window, Cx& cx,
                                Searcher searcher = {});

    // The window's root or file index may have changed: an equal project keeps its results.
    void set_project(std::filesystem::path root, Files files, Cx& cx);
    // Whether the hit last opened from this view is exactly this text at this range of this file.
    bool is_opened_match(const std::filesystem::path& path, std::size_t start, std::size_t end,
                         std::string_view text) const;

    void schedule_search(Cx& cx);
    void rebuild_rows();
    void open_selected(Cx& cx);
    void select_next(Cx& cx);
    void select_previous(Cx& cx);
    // A press on a row: it becomes the selection and is opened.
    void press_row(std::size_t index, Cx& cx);
    // A press on an option chip: the option flips and the project is searched again.
    void toggle_option(Option option, Cx& cx);

    framework::Div render(framework::Window& window, Cx& cx);

    // ---- state ----
    Status status() const;
    const std::vector<Row>& rows() const { return m_rows; }
    const Results& results() const { return *m_results; }
    const std::optional<std::size_t>& selected() const { return m_selected; }
    const std::optional<std::size_t>& opened_match() const { return m_opened_match; }
    const std::set<std::string>& collapsed() const { return m_collapsed; }
    const std::string& query() const { return m_query; }
    QueryOptions options() const { return m_options; }
    bool searching() const { return m_searching; }
    std::uint64_t generation() const { return m_generation; }
    const std::filesystem::path& root() const { return m_root; }
    const Files& files() const { return m_files; }
    const framework::Entity<editor::Editor>& query_editor() const { return m_query_editor; }
    framework::FocusHandle query_focus_handle(const framework::App& app) const;
    const framework::FocusHandle& focus_handle() const { return m_focus_handle; }
    const framework::ListHandle& list_state() const { return m_list; }
    pane::ItemFacts item_facts() const { return {}; }

private:
    ProjectSearch() = default;
    void on_query_event(const editor::EditorEvent& event, Cx& cx);
    void run_search(std::uint64_t generation, Cx& cx);
    void apply(std::uint64_t generation, Results results, Cx& cx);
    void select(std::size_t index, Cx& cx);
    framework::AnyElement render_header(framework::Window& window, Cx& cx) const;
    framework::AnyElement render_list(Cx& cx) const;

    framework::Entity<editor::Editor> m_query_editor;
    framework::FocusHandle m_focus_handle;
    std::filesystem::path m_root;
    Files m_files = std::make_shared<const std::vector<std::string>>();
    SharedResults m_results = std::make_shared<const Results>();
    std::vector<Row> m_rows;
    // What the list's rows are built from, shared with each frame; replaced with the rows.
    std::shared_ptr<const std::vector<Row>> m_shown_rows = std::make_shared<const std::vector<Row>>();
    std::optional<std::size_t> m_selected;
    std::optional<std::size_t> m_opened_match;
    std::set<std::string> m_collapsed;
    framework::ListHandle m_list = std::make_shared<framework::ListState>();
    std::uint64_t m_generation = 0;
    std::string m_query;
    QueryOptions m_options;
    bool m_searching = false;
    Searcher m_searcher;
    // The pause before the newest search, then the search itself; replacing either drops the
    // older one, and a dropped search is asked to stop.
    framework::Task<void> m_pause;
    framework::Task<void> m_search;
    std::vector<framework::Subscription> m_subscriptions;  // last: dies first
};

// The window's tab over a project search view: it hands the view the window's project.
using ProjectSearchContent = pane::EntityContent<ProjectSearch>;

}  // namespace orv::workspace::project_search
