#pragma once
// The Locations tab: a multi-line input for a pasted stack trace, compiler output or a list of
// path:line references, above a list of every reference found, resolved to a file and grouped
// under file rows, each with a highlighted preview of the lines around it. Opening a location is
// asked of the window by an event.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "config.h"
#include "editor/editor.h"
#include "framework/app.h"
#include "framework/element.h"
#include "framework/focus.h"
#include "framework/keymap.h"
#include "framework/list_state.h"
#include "framework/task.h"
#include "framework/window.h"
#include "workspace/pane/item.h"
#include "workspace/trace_view/references.h"
#include "workspace/trace_view/resolve.h"
#include "workspace/view_events.h"

namespace orv::workspace::trace_view {

constexpr auto resolve_pause = std::chrono::milliseconds(50);
constexpr float list_overdraw = 800;
constexpr std::uint64_t input_max_lines = 8;
constexpr float file_row_height = 26;

namespace row {
// A file's header: the text shown and whether its reference was found.
struct File {
    std::string display;
    bool resolved = false;
    friend bool operator==(const File&, const File&) = default;
};
// One location, by its index in the locations.
struct Hit {
    std::size_t index = 0;
    friend bool operator==(const Hit&, const Hit&) = default;
};
}  // namespace row
using Row = std::variant<row::File, row::Hit>;

using Files = std::shared_ptr<const std::vector<std::string>>;
using Locations = std::shared_ptr<const std::vector<Location>>;

// What resolves the references of one request; the project's files and the disk unless a test
// gives its own.
using Resolver = std::function<std::vector<Location>(const std::filesystem::path& root,
                                                     std::span<const std::string> files, std::vector<RawRef> refs)>;

// Per run of locations with the same display text a file row, then one row per location.
[[nodiscard]] std::vector<Row> rows_of(const std::vector<Location>& locations);

// "Resolving…", "{} locations" or "{} locations · {} not found"; empty with nothing to count.
[[nodiscard]] std::string status_text(const std::vector<Location>& locations, bool resolving);

// The hint under the input, naming the keys of the platform's key map.
[[nodiscard]] std::string hint_text(const config::Config& config, framework::KeyPlatform platform);

// A preview line as drawn: every tab as four blanks with the spans moved along, and an empty
// line as one blank so that its row keeps its height.
struct ShownLine {
    std::string text;
    std::vector<PreviewSpan> spans;
    friend bool operator==(const ShownLine&, const ShownLine&) = default;
};
[[nodiscard]] ShownLine shown_line(const PreviewLine& line);

// Highlights a preview as the language of its file, waiting for the grammar: off the main thread.
[[nodiscard]] std::vector<PreviewSpan> highlight_preview(const std::filesystem::path& file, std::string_view text);

class TraceView {
public:
    using Event = TraceEvent;
    using Cx = framework::Context<TraceView>;

    // Runs inside the view entity's build; parses nothing.
    static TraceView create(std::filesystem::path root, Files files, framework::Window& window, Cx& cx,
                            Resolver resolver = {});

    // The window's root or file list may have changed: an equal project keeps its list.
    void set_project(std::filesystem::path root, Files files, Cx& cx);
    void schedule_parse(Cx& cx);
    void rebuild_rows();
    void open_selected(Cx& cx);
    void select_next(Cx& cx);
    void select_previous(Cx& cx);
    void confirm(Cx& cx);
    // Down from the input's last row: the list takes the focus at its selection, or at its first
    // hit; false (nothing changes) anywhere else, or with no hit to walk.
    bool enter_list_from_input(framework::Window& window, Cx& cx);
    // A press on a hit row: it becomes the selection, the list takes the focus, the hit opens.
    void press_row(std::size_t index, framework::Window& window, Cx& cx);
    // Replaces the input's text, caret at the start; the view parses it as any edit.
    void set_text(std::string_view text, Cx& cx);

    framework::Div render(framework::Window& window, Cx& cx);

    // ---- state ----
    const std::vector<Location>& locations() const { return *m_locations; }
    const std::vector<Row>& rows() const { return m_rows; }
    const std::optional<std::size_t>& selected() const { return m_selected; }
    std::uint64_t generation() const { return m_generation; }
    bool resolving() const { return m_resolving; }
    bool jump_pending() const { return m_jump_pending; }
    std::string text(const framework::AppContext& cx) const;
    const std::filesystem::path& root() const { return m_root; }
    const Files& files() const { return m_files; }
    const framework::Entity<editor::Editor>& input() const { return m_input; }
    framework::FocusHandle input_focus_handle(const framework::App& app) const;
    const framework::FocusHandle& focus_handle() const { return m_focus_handle; }
    const framework::ListHandle& list_state() const { return m_list; }
    pane::ItemFacts item_facts() const { return {}; }

private:
    TraceView() = default;
    void on_input_event(const editor::EditorEvent& event, Cx& cx);
    void apply(std::uint64_t generation, std::vector<Location> locations, Cx& cx);
    void select(std::size_t index, Cx& cx);
    std::optional<std::size_t> first_hit() const;
    framework::AnyElement render_list(framework::Window& window, Cx& cx) const;

    framework::Entity<editor::Editor> m_input;
    framework::FocusHandle m_focus_handle;
    std::filesystem::path m_root;
    Files m_files = std::make_shared<const std::vector<std::string>>();
    Locations m_locations = std::make_shared<const std::vector<Location>>();
    std::vector<Row> m_rows;
    // What the list's rows are built from, shared with each frame; replaced with the rows.
    std::shared_ptr<const std::vector<Row>> m_shown_rows = std::make_shared<const std::vector<Row>>();
    std::optional<std::size_t> m_selected;
    framework::ListHandle m_list =
        std::make_shared<framework::ListState>(0, framework::ListAlignment::Top, list_overdraw);
    std::uint64_t m_generation = 0;
    bool m_resolving = false;
    bool m_jump_pending = false;
    Resolver m_resolver;
    // The pause before the newest resolution, then the resolution; replacing either drops it.
    framework::Task<void> m_pause;
    framework::Task<void> m_resolve;
    std::vector<framework::Subscription> m_subscriptions;  // last: dies first
};

// The window's tab over a locations view: it hands the view the window's project.
using TraceViewContent = pane::EntityContent<TraceView>;

}  // namespace orv::workspace::trace_view
