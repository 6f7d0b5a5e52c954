#pragma once
// What the window's side views tell it: project search, the request list, the worktrees view, the
// locations view, review diff views and Markdown previews each emit one of these event types, and
// the window subscribes to each view it creates (workspace/wiring.h). A request list is pointed
// at another repository through its tab's interface (workspace/git_views.h).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "forge/forge.h"

namespace orv::workspace {

namespace search_event {
// A match chosen in the results: its file and byte range.
struct OpenMatch {
    std::filesystem::path path;
    std::uint64_t start = 0;
    std::uint64_t end = 0;
};
struct Dismissed {};
}  // namespace search_event
using ProjectSearchEvent = std::variant<search_event::OpenMatch, search_event::Dismissed>;

namespace request_list_event {
struct Notice {
    std::string text;
    bool error = false;
};
// A request chosen in the list of the repository at `root`.
struct OpenPullRequest {
    std::filesystem::path root;
    std::optional<std::string> remote;
    std::optional<std::string> host;
    std::optional<std::string> repo;
    std::uint64_t number = 0;
    forge::Kind kind = forge::Kind::GitHub;
};
}  // namespace request_list_event
using PrListEvent = std::variant<request_list_event::Notice, request_list_event::OpenPullRequest>;

namespace worktree_event {
struct Switch {
    std::filesystem::path path;
};
struct OpenInNewWindow {
    std::filesystem::path path;
};
struct PickBranch {};
}  // namespace worktree_event
using WorktreeEvent = std::variant<worktree_event::Switch, worktree_event::OpenInNewWindow, worktree_event::PickBranch>;

namespace trace_event {
// 1-based line and column.
struct OpenLocation {
    std::filesystem::path path;
    std::uint64_t line = 1;
    std::optional<std::uint64_t> column;
};
struct Dismissed {};
}  // namespace trace_event
using TraceEvent = std::variant<trace_event::OpenLocation, trace_event::Dismissed>;

namespace diff_event {
struct Notice {
    std::string text;
    bool error = false;
};
// The view changed the worktree's files, as by checking out a request.
struct FilesChanged {};
// Staging, unstaging, committing or reverting.
struct IndexChanged {};
// The view showed or hid one of its own panels.
struct LayoutChanged {};
// A file of the repository at a 1-based line; a relative path is taken from the repository root.
struct OpenFile {
    std::filesystem::path path;
    std::uint64_t line = 1;
};
}  // namespace diff_event
using DiffViewEvent = std::variant<diff_event::Notice, diff_event::FilesChanged, diff_event::IndexChanged,
                                   diff_event::LayoutChanged, diff_event::OpenFile>;

namespace preview_event {
struct OpenFile {
    std::filesystem::path path;
};
struct OpenFileAtLine {
    std::filesystem::path path;
    std::uint64_t line = 1;
};
// A request link of the document.
struct OpenPullRequest {
    std::optional<std::string> remote;
    std::optional<std::string> host;
    std::optional<std::string> repo;
    std::uint64_t number = 0;
    forge::Kind kind = forge::Kind::GitHub;
    // The repository of the document that holds the link, and its code host when known.
    std::optional<std::filesystem::path> document_root;
    std::optional<forge::Kind> document_kind;
};
}  // namespace preview_event
using PreviewEvent =
    std::variant<preview_event::OpenFile, preview_event::OpenFileAtLine, preview_event::OpenPullRequest>;

}  // namespace orv::workspace
