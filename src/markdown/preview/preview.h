#pragma once
// The tab that shows a Markdown editor rendered: beside its source, in its place (the reading
// view) or as release notes. Every change of the editor's text starts a background diff and parse;
// only the newest result is shown, once the typing has paused and its diagrams are laid out. The
// preview follows the editor's cursor, the window's repository trust and moves of its file.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "editor/editor.h"
#include "framework/app.h"
#include "framework/element.h"
#include "framework/focus.h"
#include "framework/list.h"
#include "framework/list_state.h"
#include "framework/task.h"
#include "framework/window.h"
#include "markdown/document.h"
#include "markdown/preview/scroll.h"
#include "markdown/render/inlines.h"
#include "markdown/selectable/selectable.h"
#include "markdown/tasks/tasks.h"
#include "sequence_diff/sequence_diff.h"
#include "workspace/integrations.h"
#include "workspace/pane/item.h"
#include "workspace/preview_factory.h"
#include "workspace/view_events.h"

namespace orv::markdown {

struct TaskLookup;
struct QuietTasks;

// A pause in typing shorter than this shows nothing new.
constexpr auto parse_settle = std::chrono::milliseconds(40);
constexpr float preview_scroll_step = 120;
constexpr float preview_column_width = 860;
constexpr float preview_side_padding = 32;
constexpr float preview_top_padding = 14;
constexpr float preview_bottom_padding = 120;
constexpr float preview_overdraw = 800;

// What one background parse gives: the new text, its document and the byte diff from the old text.
struct ParseOutcome {
    std::shared_ptr<const std::string> text;
    std::shared_ptr<const Doc> doc;
    std::vector<sequence_diff::Op> ops;
    // The document's distinct references, gathered here so that a keystroke scans no text on the
    // main thread.
    std::shared_ptr<const std::vector<TaskRef>> task_refs = std::make_shared<const std::vector<TaskRef>>();
};

// The diff is the bounded one: a text pasted over a large document costs one replacement, not
// minutes of search, and its ranges stay exact.
[[nodiscard]] ParseOutcome parse_job(std::shared_ptr<const std::string> old_text,
                                     std::shared_ptr<const std::string> new_text,
                                     const std::shared_ptr<HighlightCache>& cache,
                                     const std::vector<std::filesystem::path>& roots);

// How the diagrams of a new document are laid out before it is shown; the program's own
// `prepare_diagrams` unless an App global says otherwise.
struct DiagramPreparation {
    std::function<std::optional<framework::Task<void>>(const Doc&, const Style&, framework::App&)> prepare;
};

// Body and code sizes in pixels at a zoom step.
struct PreviewSizes {
    float body = 0;
    float code = 0;
    friend bool operator==(const PreviewSizes&, const PreviewSizes&) = default;
};
[[nodiscard]] PreviewSizes preview_sizes(float ui_font_size, float font_size, int zoom);

// Folders in order without an absent one or one already listed (compared by components).
[[nodiscard]] std::vector<std::filesystem::path>
preview_roots(std::initializer_list<std::optional<std::filesystem::path>> folders);

// The top-level block that holds a source line: the last one starting at or before it, block 0
// when every block starts after it. Needs a block.
[[nodiscard]] std::size_t block_for_line(const Doc& doc, std::uint64_t line);

class MarkdownPreview {
public:
    using Event = workspace::PreviewEvent;
    using Cx = framework::Context<MarkdownPreview>;

    // Looks up the repositories of the file's folder and of the project root at once, then starts
    // the first parse; the list stays empty until it lands.
    static MarkdownPreview create(framework::Entity<editor::Editor> editor,
                                  std::optional<std::filesystem::path> project_root, workspace::GitTrustScope trust,
                                  framework::Window& window, Cx& cx);

    void schedule_parse(Cx& cx);
    // The editor's own title for a reading view or a read-only editor, else "Preview: " and it.
    std::string title(const framework::App& app) const;
    void set_trust(workspace::GitTrustScope scope, Cx& cx);
    // `was_trusted`: the old scope covered the old repository root.
    void trust_changed(bool was_trusted, Cx& cx);
    void repository_changed(Cx& cx);
    // Looks up the document's references that were never sent, and on a refresh the commits and
    // the requests sent more than a minute ago; requests only in a trusted repository.
    void resolve_tasks(bool refresh, Cx& cx);
    // Takes these statuses over the known ones.
    void merge_tasks(const StatusMap& results, Cx& cx);
    // Reveals the block of the editor's cursor line when following and the line changed.
    void sync_to_editor(Cx& cx);
    void toggle_sync(Cx& cx);
    void scroll_by(float pixels, Cx& cx);
    // After a frame laid the list out: scrolls to the reader's place once it can be measured.
    void finish_scroll_restoration(Cx& cx);
    // After `moved` was renamed to `target`, or trashed (no target): the folders it resolved
    // against follow, or go.
    void relocate_source(const std::filesystem::path& moved, const std::optional<std::filesystem::path>& target,
                         Cx& cx);
    // Set once, right after creation, by the window.
    void set_reading_view(bool reading) { m_reading_view = reading; }
    // The resolved statuses, replaced whole.
    void set_statuses(std::shared_ptr<const StatusMap> statuses, Cx& cx);
    // The joined text of the shown document with the statuses' words, against the file's folder.
    void rebuild_selection_content();
    // A press on the selectable text owning [start, end) of `content`, at its own byte `index`.
    void begin_selection(std::shared_ptr<const std::string> content, std::size_t start, std::size_t end,
                         std::size_t index, int clicks, bool extend, Cx& cx);
    void drag_selection(std::size_t start, std::size_t end, std::size_t index, Cx& cx);
    void end_selection_drag(Cx& cx);
    bool release_is_click(std::size_t offset) const;
    void clear_selection(Cx& cx);
    // Writes the selected text to the clipboard; an empty selection leaves it alone.
    void copy(Cx& cx);
    void select_all(Cx& cx);
    // Follows a clicked link: a web or mail address, a wikilink, an anchor or a local path.
    void open_link(const std::string& target, Cx& cx);
    // Opens a request reference in the window, or its web address, as the trust allows.
    void open_request(const TaskRef& reference, const std::optional<std::string>& link, Cx& cx);
    // Flips the task box on this 0-based line of the source, as one undo step.
    void toggle_task(std::uint64_t line, Cx& cx);

    framework::Div render(framework::Window& window, Cx& cx);

    workspace::pane::ItemFacts item_facts(const framework::App& app) const;
    const framework::FocusHandle& focus_handle() const { return m_focus_handle; }
    // "title", "blocks" and "tasks" (chip label to status word).
    nlohmann::ordered_json debug_state(const framework::App& app) const;

    const framework::Entity<editor::Editor>& source_editor() const { return m_editor; }
    const std::shared_ptr<const Doc>& doc() const { return m_doc; }
    const std::shared_ptr<const std::string>& source() const { return m_source; }
    const framework::ListHandle& list_state() const { return m_list; }
    const std::optional<std::filesystem::path>& base_dir() const { return m_base_dir; }
    const std::vector<std::filesystem::path>& roots() const { return m_roots; }
    const std::optional<std::filesystem::path>& repo_root() const { return m_repo_root; }
    const workspace::GitTrustScope& trust() const { return m_trust; }
    const std::shared_ptr<const StatusMap>& statuses() const { return m_statuses; }
    const std::shared_ptr<const SelectionContent>& selection_content() const { return m_selection_content; }
    const std::optional<TextSelection>& selection() const { return m_selection; }
    const std::shared_ptr<TextLayouts>& text_layouts() const { return m_text_layouts; }
    std::uint64_t generation() const { return m_generation; }
    std::uint64_t repo_generation() const { return m_repo_generation; }
    float content_width() const { return *m_content_width; }
    bool repo_lookup_started() const { return m_repo_lookup_started; }
    bool following() const { return m_follow; }
    std::optional<std::uint64_t> last_synced_line() const { return m_last_synced_line; }
    bool reading_view() const { return m_reading_view; }
    const std::optional<PendingScrollRestoration>& pending_restoration() const { return m_pending_restoration; }

private:
    MarkdownPreview(framework::Entity<editor::Editor> editor, framework::Window& window, std::string scope);

    void on_editor_event(const editor::EditorEvent& event, Cx& cx);
    void parse_settled(std::uint64_t generation, std::shared_ptr<framework::Task<ParseOutcome>> job, Cx& cx);
    void parse_arrived(std::uint64_t generation, ParseOutcome outcome, Cx& cx);
    void apply_parse(std::uint64_t generation, ParseOutcome outcome, Cx& cx);
    void forget_request_data();
    void find_repo(Cx& cx);
    void repo_found(std::uint64_t repo_generation, const std::vector<std::filesystem::path>& compared,
                    std::optional<std::filesystem::path> found, Cx& cx);
    bool trusted_now() const;
    RebasedScrollTop rebase_scroll_top(const ParseOutcome& outcome) const;
    void run_task_lookup(std::shared_ptr<const TaskLookup> lookup, bool commits, Cx& cx);
    void task_lookup_landed(const std::shared_ptr<const TaskLookup>& lookup, bool commits, const StatusMap& results,
                            Cx& cx);
    Style style(const framework::App& app) const;

    framework::TextSystem* m_text_system = nullptr;
    framework::Entity<editor::Editor> m_editor;
    framework::FocusHandle m_focus_handle;
    std::string m_scope;  // tells its elements from those of other views of the window
    std::shared_ptr<const Doc> m_doc = std::make_shared<const Doc>();
    std::shared_ptr<const std::string> m_source = std::make_shared<const std::string>();
    std::shared_ptr<const std::vector<TaskRef>> m_task_refs = std::make_shared<const std::vector<TaskRef>>();
    framework::ListHandle m_list =
        std::make_shared<framework::ListState>(0, framework::ListAlignment::Top, preview_overdraw);
    std::shared_ptr<HighlightCache> m_highlight_cache = std::make_shared<HighlightCache>();
    std::optional<std::filesystem::path> m_base_dir;
    std::vector<std::filesystem::path> m_roots;
    std::optional<std::filesystem::path> m_repo_root;
    workspace::GitTrustScope m_trust;
    std::shared_ptr<const StatusMap> m_statuses = std::make_shared<const StatusMap>();
    std::unordered_map<TaskRef, framework::Clock::time_point> m_requested;
    // The lookup each reference still waits on.
    std::unordered_map<TaskRef, std::shared_ptr<const TaskLookup>> m_in_flight;
    // The last call that had nothing to send, so that a re-parse naming the same references
    // costs one comparison.
    std::shared_ptr<const QuietTasks> m_quiet_tasks;
    std::shared_ptr<VisualLayouts> m_visual_layouts = std::make_shared<VisualLayouts>();
    std::shared_ptr<const SelectionContent> m_selection_content = std::make_shared<const SelectionContent>();
    std::optional<TextSelection> m_selection;
    std::shared_ptr<TextLayouts> m_text_layouts = std::make_shared<TextLayouts>();
    std::optional<PendingScrollRestoration> m_pending_restoration;
    // What its rendered blocks ask of it; holds the preview weakly.
    std::shared_ptr<PreviewActions> m_actions;

    std::uint64_t m_generation = 0;
    std::uint64_t m_repo_generation = 0;
    // Shared with the frame that measures it.
    std::shared_ptr<float> m_content_width = std::make_shared<float>(0);
    bool m_repo_lookup_started = true;
    bool m_follow = true;
    std::optional<std::uint64_t> m_last_synced_line;
    bool m_reading_view = false;

    // Last: its handler captures the preview.
    framework::Subscription m_editor_events;
};

// The factory the window makes its previews with.
[[nodiscard]] workspace::PreviewFactory preview_factory();

}  // namespace orv::markdown
