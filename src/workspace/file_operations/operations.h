#pragma once
// Carrying out a file operation across every window: the files still loading that a Trash must
// read first, and the operation itself with its recovery snapshots, the editors and loading tabs
// it changes and the re-pointing of every window. Built into the Workspace library, since it
// works on workspaces; `Workspace::show_file_operation` (the modal) is defined with it.

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "framework/app.h"
#include "text/buffer.h"
#include "workspace/file_operations/file_operations.h"

namespace orv::workspace {
class Workspace;
}  // namespace orv::workspace

namespace orv::workspace::file_operations {

// The text of each file a Trash takes away while it is still loading in a tab.
using PreparedBuffers = std::map<std::filesystem::path, text::Buffer>;

// Done with the normalised new path (NewFile, NewFolder, Rename), done without one (Trash), or
// the error whose message the toast and the modal show.
using FileOperationOutcome = Result<std::optional<std::filesystem::path>>;

// The parent normalised, the last component as it is: a symbolic link is acted on itself.
std::filesystem::path source_path(const std::filesystem::path& path);

// For a Trash: the loading tabs of every window under the path that carry no snapshot.
std::set<std::filesystem::path> pending_trash_files(const FileOperation& operation, const framework::App& app);

// Reads the files for `prepared`; the first failure ends it. A path that is not a regular file
// is refused before anything opens it, so a FIFO cannot hold up the read.
Result<PreparedBuffers> read_prepared(const std::set<std::filesystem::path>& paths);

// Validates, changes the disk, moves the snapshots, updates editors and loading tabs and
// re-points and refreshes every window. Main thread, outside any entity update.
FileOperationOutcome perform(const FileOperation& operation, std::string_view name, const PreparedBuffers& prepared,
                             framework::App& app);

// The windows an operation concerns: every one whose root view is a workspace.
std::vector<framework::Entity<Workspace>> listed_workspaces(const framework::App& app);

}  // namespace orv::workspace::file_operations
