#pragma once
// The four file operations the sidebar tree asks for, what they carry, and the parts of carrying
// them out that need no window: where a path ends up after a move, which names are refused, and
// the disk changes that never overwrite anything. The Workspace side (the modal, the recovery
// snapshots, the re-pointing of every open view) is in operations.h.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "recovery.h"

namespace orv::workspace::file_operations {

enum class FileOperationKind : std::uint8_t { NewFile = 0, NewFolder = 1, Rename = 2, Trash = 3 };

// The modal heading's, the confirm row's and the failure toast's name of the kind.
std::string_view label(FileOperationKind kind);

// The kind a request of the file tree names ("NewFile", "NewFolder", "Rename", "Trash").
std::optional<FileOperationKind> kind_named(std::string_view name);

// For NewFile and NewFolder the folder to create in; for Rename and Trash the entry itself.
struct FileOperation {
    std::filesystem::path path;
    FileOperationKind kind = FileOperationKind::NewFile;
    friend bool operator==(const FileOperation&, const FileOperation&) = default;
};

// One recovery snapshot as it was before the move and as it is after it. `rewrite`: its text is
// unsaved, so it is written again under both keys.
struct SnapshotMove {
    recovery::Snapshot old_snapshot;
    recovery::Snapshot new_snapshot;
    bool rewrite = false;
};

inline constexpr std::string_view undisplayable_name_text =
    "This name contains characters that cannot be displayed. Enter a complete new name without \xEF\xBF\xBD";
inline constexpr std::string_view one_name_text = "Enter one file or folder name without path separators";
inline constexpr std::string_view root_rename_text = "Cannot rename a filesystem root";
inline constexpr std::string_view trash_race_text = "A file started opening while preparing Trash; try again";

// Component-wise prefix: the folder itself and everything inside it, never a sibling whose
// name merely starts the same. A doubled or trailing separator adds no component.
bool lies_under(const std::filesystem::path& path, const std::filesystem::path& folder);

// The new place of `path` once `moved` went to `target`; none once `moved` went to the Trash
// (no target). A path outside `moved` is given back unchanged.
std::optional<std::filesystem::path> moved_path(const std::filesystem::path& path, const std::filesystem::path& moved,
                                                const std::optional<std::filesystem::path>& target);

// Equal bytes, or equal component by component.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// Where the typed name leads for an operation on `source` (already resolved but for its last
// component), or the refusal. Not for Trash. A rename of an entry whose name is not UTF-8 to the
// name as displayed gives the source itself.
Result<std::filesystem::path> target_for(FileOperationKind kind, const std::filesystem::path& source,
                                         std::string_view name);

// An empty file (mode 0666 before the umask) where nothing exists yet.
Result<void> create_file(const std::filesystem::path& path);
// One folder (mode 0777 before the umask); missing parents are not made.
Result<void> create_folder(const std::filesystem::path& path);
// A rename that fails with EEXIST rather than replace anything at `to`.
Result<void> rename_exclusive(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace orv::workspace::file_operations
