#pragma once
// Where a path ends up after a file operation moved or trashed it (or one of its folders).

#include <filesystem>
#include <optional>

namespace orv::workspace::file_operations {

// Component-wise prefix: the folder itself and everything inside it, never a sibling whose
// name merely starts the same. A doubled or trailing separator adds no component.
bool lies_under(const std::filesystem::path& path, const std::filesystem::path& folder);

// The new place of `path` once `moved` went to `target`; none once `moved` went to the Trash
// (no target). A path outside `moved` is given back unchanged.
std::optional<std::filesystem::path> moved_path(const std::filesystem::path& path, const std::filesystem::path& moved,
                                                const std::optional<std::filesystem::path>& target);

} // namespace orv::workspace::file_operations
