#pragma once
// How a window reacts to its child views. Each child the window creates reports through one
// subscription; the handlers here run in the window's update. A reaction that needs the window
// (opening a file into a pane, focusing, showing a picker) is only recorded in the window's
// deferred requests, for the next frame; the rest runs at once.

#include <concepts>
#include <filesystem>
#include <optional>
#include <string>

#include "editor/editor.h"
#include "framework/app.h"
#include "workspace/git_views.h"
#include "workspace/view_events.h"
#include "workspace/workspace.h"

namespace orv::workspace {

void on_editor_event(Workspace& workspace, const framework::Entity<editor::Editor>& editor,
                     const editor::EditorEvent& event, WorkspaceCx& cx);
void on_project_search_event(Workspace& workspace, const ProjectSearchEvent& event, WorkspaceCx& cx);
void on_request_list_event(Workspace& workspace, const RepositoryRequestList& list, const PrListEvent& event,
                           WorkspaceCx& cx);
void on_worktree_event(Workspace& workspace, const WorktreeEvent& event, WorkspaceCx& cx);
void on_trace_event(Workspace& workspace, const TraceEvent& event, WorkspaceCx& cx);
void on_diff_view_event(Workspace& workspace, const DiffViewEvent& event, WorkspaceCx& cx);
void on_preview_event(Workspace& workspace, const PreviewEvent& event, WorkspaceCx& cx);

// The toast of a merge from disk: "Merged 2 changes from disk into a.txt", or the conflicts with
// the keys of the installed key map that resolve them.
std::string merged_with_disk_text(std::uint64_t conflicts, std::uint64_t changes, const std::string& title,
                                  const framework::App& app);

// "GitHub" or "GitLab"; "pull request" or "merge request".
std::string_view kind_name(forge::Kind kind);
std::string_view kind_noun(forge::Kind kind);

// The top-level folder and the remote address of the window's repository: those of its own last
// refresh, else what its integrations know; none without repository information.
std::optional<std::filesystem::path> repository_root_of(const Workspace& workspace);
std::optional<std::string> repository_remote_of(const Workspace& workspace);

// Whether `path` lies at or below `root`, both normalised and compared component by component.
bool within(const std::filesystem::path& root, const std::filesystem::path& path);

// A side view's events reach the window while the window lives; the window calls this when it
// creates the view (the request list through `subscribe_request_list`).
template <class V>
void subscribe_side_view(Workspace& workspace, const framework::Entity<V>& view, WorkspaceCx& cx)
{
    using E = typename V::Event;
    workspace.keep_subscription(cx.subscribe(view, [](Workspace& state, const E& event, WorkspaceCx& inner) {
        if constexpr (std::same_as<E, ProjectSearchEvent>)
            on_project_search_event(state, event, inner);
        else if constexpr (std::same_as<E, WorktreeEvent>)
            on_worktree_event(state, event, inner);
        else if constexpr (std::same_as<E, TraceEvent>)
            on_trace_event(state, event, inner);
        else if constexpr (std::same_as<E, DiffViewEvent>)
            on_diff_view_event(state, event, inner);
        else if constexpr (std::same_as<E, PreviewEvent>)
            on_preview_event(state, event, inner);
        else
            static_assert(sizeof(V) == 0, "not a side view's event type");
    }));
}

template <class V>
requires std::same_as<typename V::Event, PrListEvent>
void subscribe_request_list(Workspace& workspace, const framework::Entity<V>& view,
                            std::shared_ptr<const RepositoryRequestList> list, WorkspaceCx& cx)
{
    workspace.keep_subscription(
        cx.subscribe(view, [list = std::move(list)](Workspace& state, const PrListEvent& event, WorkspaceCx& inner) {
            on_request_list_event(state, *list, event, inner);
        }));
}

}  // namespace orv::workspace
