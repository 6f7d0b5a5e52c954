#pragma once
// The sidebar's tree of the project folder: one folder level listed at a time, only for the root
// and the folders the user expanded, with the entries the ignore files exclude still listed but
// dimmed. Rows take their colour from the git status map and a dot from the set of files changed
// on disk that the window feeds in. The tree changes nothing on disk: opening a file or asking
// for a file operation goes to the window as an event.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.h"
#include "framework/element.h"
#include "framework/focus.h"
#include "framework/window.h"
#include "theme.h"
#include "workspace/file_operations/file_operations.h"
#include "workspace/ignore/ignore.h"
#include "workspace/sidebar_tree.h"

namespace orv::workspace::file_tree {

struct DirEntry {
    std::string name;  // bytes that are not UTF-8 replaced by U+FFFD
    std::filesystem::path path;
    bool is_dir = false;  // a folder, or a symbolic link that leads to one
    bool ignored = false;
    // A link that goes round in a circle, or leads to a folder that holds it: listing through it
    // would never end.
    bool link_loop = false;
    friend bool operator==(const DirEntry&, const DirEntry&) = default;
};

struct Row {
    DirEntry entry;
    std::size_t depth = 0;  // 0 for the root's children
    bool is_expanded = false;
    friend bool operator==(const Row&, const Row&) = default;
};

using file_operations::FileOperationKind;

// The operation's name as the window's file-operation prompt receives it.
std::string_view operation_name(FileOperationKind kind);

// Paths as keys: compared by components, so that "a//b" and "a/b/" are "a/b".
std::filesystem::path path_key(const std::filesystem::path& path);

constexpr float row_height = 24;

// The colour of a row's name: `ignored` for an ignored entry whatever its status, else by the
// status letter stored for its path.
const theme::Hsla& row_colour(const Row& row, const GitStatusMap& statuses, const theme::Theme& theme);

class FileTree {
public:
    using Event = FileTreeEvent;
    using Cx = framework::Context<FileTree>;

    // The root is normalised and expanded; nothing is selected.
    static FileTree create(const std::optional<std::filesystem::path>& root, framework::Window& window, Cx& cx);

    const std::optional<std::size_t>& selected() const { return m_selected; }
    const std::vector<Row>& rows() const { return m_rows; }
    const std::optional<std::filesystem::path>& root() const { return m_root; }
    framework::FocusHandle focus_handle() const { return m_focus_handle; }
    const std::set<std::filesystem::path>& expanded() const { return m_expanded; }
    const framework::ScrollHandle& scroll_handle() const { return m_scroll_handle; }
    const GitStatusMap& git_statuses() const { return m_git_statuses; }
    const std::set<std::filesystem::path>& unseen_changes() const { return m_unseen_changes; }

    // One folder level, sorted: folders first, then by the lower-case name. Cached until the
    // next refresh, change of root or relocation. Never fails: problems only shorten the list.
    std::vector<DirEntry> list_dir(const std::filesystem::path& directory);

    void set_root(const std::optional<std::filesystem::path>& root, Cx& cx);
    // Recomputes the rows from the cached listings and finds the selected path again.
    void rebuild();
    void refresh(Cx& cx);
    void reveal(const std::filesystem::path& path, Cx& cx);
    void toggle(std::size_t row, Cx& cx);
    void collapse(Cx& cx);
    void expand(Cx& cx);
    void collapse_all(Cx& cx);
    void select_next(Cx& cx);
    void select_previous(Cx& cx);
    void open_selected(Cx& cx);
    void request_operation(FileOperationKind kind, Cx& cx);
    void copy_path(Cx& cx) const;
    void copy_relative_path(Cx& cx) const;
    void reveal_in_file_manager(Cx& cx) const;
    void relocate(const std::filesystem::path& from, const std::optional<std::filesystem::path>& to, Cx& cx);
    void set_git_statuses(GitStatusMap statuses, Cx& cx);
    void set_unseen_changes(std::set<std::filesystem::path> paths, Cx& cx);

    // A mouse button going down on a row.
    void press_row(std::size_t row, framework::MouseButton button, const framework::Modifiers& modifiers, int clicks,
                   framework::Window& window, Cx& cx);

    framework::Div render(framework::Window& window, Cx& cx);

private:
    FileTree(framework::FocusHandle focus) : m_focus_handle(focus) {}
    // The cached listing of a folder, read first when it is not cached.
    const std::vector<DirEntry>& listing(const std::filesystem::path& directory);
    void push_children(const std::filesystem::path& folder, std::size_t depth, std::vector<Row>& rows);
    void clear_cache();
    void select_and_scroll(std::size_t row);
    std::optional<std::size_t> row_of(const std::filesystem::path& path) const;
    // A file row opens unless it links to a folder, which would become the project root.
    void open_file(const std::filesystem::path& path, bool split, Cx& cx);
    framework::AnyElement render_list(framework::Window& window, Cx& cx);
    // New file, New folder, Rename and Move to Trash; none without a root.
    std::vector<framework::AnyElement> header_buttons_of(const theme::Theme& theme, Cx& cx) const;

    std::optional<std::size_t> m_selected;
    std::vector<Row> m_rows;
    std::optional<std::filesystem::path> m_root;
    framework::FocusHandle m_focus_handle;
    std::set<std::filesystem::path> m_expanded;
    std::map<std::filesystem::path, std::vector<DirEntry>> m_listing_cache;
    framework::ScrollHandle m_scroll_handle = framework::make_scroll_handle();
    GitStatusMap m_git_statuses;
    std::set<std::filesystem::path> m_unseen_changes;
    // Made at the first listing after each cache clear, so the global excludes file is looked up
    // once per clear rather than per folder.
    std::unique_ptr<ignore::Matcher> m_matcher;
};

// The window's sidebar over a FileTree: what the workspace services install as their factory.
std::shared_ptr<const SidebarTree> make_sidebar_tree(const std::optional<std::filesystem::path>& root,
                                                     framework::Window& window, framework::AppContext& cx);

}  // namespace orv::workspace::file_tree
