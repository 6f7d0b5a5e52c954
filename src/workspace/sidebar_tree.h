#pragma once
// The sidebar's content as the window sees it: a view over the project root with its own focus
// handle, that follows a change of root and asks the window to open files. The window owns its
// frame (width, border, resize handle) and whether it is shown.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <variant>

#include "framework/app.h"
#include "framework/element.h"
#include "framework/focus.h"
#include "framework/window.h"

namespace orv::workspace {

namespace tree_event {
struct Open {
    std::filesystem::path path;
};
struct OpenInSplit {
    std::filesystem::path path;
};
// A rename, move, delete or new entry that the window shows as a prompt.
struct FileOperation {
    std::filesystem::path path;
    std::string operation;
};
// An entry the tree cannot open, and why: the window tells the user as it does of a file.
struct OpenFailed {
    std::filesystem::path path;
    std::string why;
};
}  // namespace tree_event

using FileTreeEvent =
    std::variant<tree_event::Open, tree_event::OpenInSplit, tree_event::FileOperation, tree_event::OpenFailed>;

struct PathHash {
    std::size_t operator()(const std::filesystem::path& path) const { return std::filesystem::hash_value(path); }
};

// The git status character of changed files and of the folders above them, by absolute path in
// normalised form (see normalize.h); a tree looks its rows up by their normalised paths.
using GitStatusMap = std::unordered_map<std::filesystem::path, char, PathHash>;

class SidebarTree {
public:
    virtual ~SidebarTree() = default;
    virtual framework::EntityId entity_id() const = 0;
    virtual framework::FocusHandle focus_handle(const framework::App& app) const = 0;
    virtual framework::AnyElement render() const = 0;
    // Changes the root, resets the expansion and rebuilds.
    virtual void set_root(const std::optional<std::filesystem::path>& root, framework::AppContext& cx) const = 0;
    // Forgets the folder listings it keeps, rebuilds its rows and redraws: the disk changed.
    virtual void rebuild(framework::AppContext& /*cx*/) const {}
    // Replaces the tree's copy of the files (and their folders) changed on disk unseen.
    virtual void set_changed_unseen(std::set<std::filesystem::path> /*paths*/, framework::AppContext& /*cx*/) const {}
    // Calls `handler(event, app)` for each request of the tree while the subscription lives.
    virtual framework::Subscription on_event(std::function<void(const FileTreeEvent&, framework::App&)> handler,
                                             framework::AppContext& cx) const = 0;
    // Replaces the git colours whole and redraws; a tree without colours ignores it.
    virtual void set_git_status(GitStatusMap, framework::AppContext&) const {}
    // Expands the path's folders and selects it, when it lies inside the root.
    virtual void reveal(const std::filesystem::path&, framework::AppContext&) const {}
    // Follows a rename (`to` given) or a Trash (no `to`) of `from` or a folder above it.
    virtual void relocate(const std::filesystem::path& /*from*/, const std::optional<std::filesystem::path>& /*to*/,
                          framework::AppContext&) const
    {
    }
};

// Makes the tree of a new window for its root.
using SidebarTreeFactory = std::function<std::shared_ptr<const SidebarTree>(
    const std::optional<std::filesystem::path>& root, framework::Window& window, framework::AppContext& cx)>;

// The sidebar of a window before any tree is installed: an empty, focusable panel.
std::shared_ptr<const SidebarTree> empty_sidebar_tree(framework::Window& window, framework::AppContext& cx);

}  // namespace orv::workspace
