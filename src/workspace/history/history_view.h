#pragma once
// The tab that shows how one file changed over the commits that touched it: the file's log,
// renames followed, one commit at a time in an embedded diff view (the file before the commit
// against the file after it), stepped through with four buttons, the `history::` keys and a
// timeline whose right end is the newest commit. Loads and shows share one generation counter,
// so only the newest background work lands.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "diff_view/diff_view.h"
#include "framework/app.h"
#include "framework/element.h"
#include "framework/focus.h"
#include "framework/window.h"
#include "git/history.h"
#include "workspace/git_views.h"
#include "workspace/pane/item.h"

namespace orv::workspace::history {

// The payload of a drag that starts on the timeline.
struct ThumbDrag {};

inline constexpr std::string_view moved_to_trash = "Repository moved to Trash";
inline constexpr std::string_view no_history = "No history for this file";
inline constexpr std::string_view loading_text = "Loading history…";
inline constexpr std::string_view hint_text = "← older · → newer · home/end oldest/newest · drag the timeline";
// At most this many entries get a tick on the timeline.
inline constexpr std::size_t max_ticks = 80;

// What the view reads from git, replaceable so that tests can count the reads.
struct Reads {
    std::function<Result<std::vector<git::HistoryEntry>>(const std::filesystem::path& root, const std::string& path)>
        log;
    std::function<std::optional<std::string>(const std::filesystem::path& root, const std::string& rev,
                                             const std::string& path)>
        text;
};
Reads git_reads();

enum class Move : std::uint8_t { Oldest, Older, Newer, Newest };

// The index a move leads to from `index` among `count` entries; none on an empty list.
std::optional<std::size_t> moved_index(Move move, std::size_t index, std::size_t count);
// The entry under x on a timeline laid out at `bounds`, the right end the newest (index 0); the
// shown one while the timeline was never laid out, none on an empty list.
std::optional<std::size_t> timeline_index(float x, const std::optional<framework::Bounds>& bounds, std::size_t index,
                                          std::size_t count);
// Where the thumb stands, as a fraction of the timeline's width from its left edge.
float thumb_fraction(std::size_t index, std::size_t count);
// One fraction per entry, or none when there are too few or too many to mark.
std::vector<float> tick_fractions(std::size_t count);

// The status line and whether it is the error colour.
struct Status {
    std::string text;
    bool error = false;
};

// "short · date · subject": the title of the diff of one commit.
std::string entry_title(const git::HistoryEntry& entry);

class HistoryView {
public:
    using Cx = framework::Context<HistoryView>;

    // A new view over `path` (relative to `root`) that starts reading the log at once; its diff
    // draws Markdown through `markdown` when given.
    static framework::Entity<HistoryView> create(std::filesystem::path root, std::filesystem::path path,
                                                 framework::Window& window, framework::AppContext& cx,
                                                 Reads reads = git_reads(),
                                                 std::shared_ptr<const diff_view::MarkdownBodies> markdown = {});

    void load_history(Cx& cx);
    // Shows the entry at the index against the one before it, in the background.
    void show_index(Cx& cx);
    // Follows a moved repository; none: it went to the Trash. The same root changes nothing.
    void set_repository(std::optional<std::filesystem::path> root, Cx& cx);
    void move(Move move, Cx& cx);
    // A press or a drag move at window x on the timeline.
    void point_timeline(float x, Cx& cx);
    // The timeline's laid-out bounds, recorded by the timeline after every layout.
    void record_bounds(framework::Bounds bounds) { *m_bounds = bounds; }

    const std::filesystem::path& path() const { return m_path; }
    const std::optional<std::filesystem::path>& root() const { return m_root; }
    const std::vector<git::HistoryEntry>& entries() const { return m_entries; }
    std::size_t index() const { return m_index; }
    const std::optional<std::string>& error() const { return m_error; }
    bool loading() const { return m_loading; }
    std::uint64_t generation() const { return m_generation; }
    const framework::Entity<diff_view::DiffView>& diff() const { return m_diff; }
    const std::optional<framework::Bounds>& bounds() const { return *m_bounds; }
    Status status() const;
    // "{n} of {count} (newest first)", empty without entries.
    std::string heading_count() const;

    const framework::FocusHandle& focus_handle() const { return m_focus; }
    pane::ItemFacts item_facts() const { return {.history_path = m_path}; }
    framework::Div render(framework::Window& window, Cx& cx);

private:
    HistoryView() = default;
    void apply_log(std::uint64_t generation, Result<std::vector<git::HistoryEntry>> result, Cx& cx);
    void select(std::size_t index, Cx& cx);
    framework::Div render_timeline(const theme::Theme& theme, Cx& cx) const;

    std::filesystem::path m_path;
    std::optional<std::filesystem::path> m_root;
    std::vector<git::HistoryEntry> m_entries;
    std::size_t m_index = 0;
    std::optional<std::string> m_error;
    bool m_loading = false;
    std::uint64_t m_generation = 0;
    std::shared_ptr<std::optional<framework::Bounds>> m_bounds = std::make_shared<std::optional<framework::Bounds>>();
    framework::Entity<diff_view::DiffView> m_diff;
    framework::FocusHandle m_focus;
    Reads m_reads;
};

// The tab of a view, which follows its repository when a file operation moves it.
pane::ItemView tab_of(framework::Entity<HistoryView> view);
// The window's factory of history tabs.
HistoryViewFactory factory(std::shared_ptr<const diff_view::MarkdownBodies> markdown = {});

}  // namespace orv::workspace::history
