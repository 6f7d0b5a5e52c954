#pragma once
// Where Save As starts and which file counts as the configuration file. The save commands
// themselves are Workspace operations, declared with the Workspace and defined in saving.cpp.

#include <filesystem>
#include <optional>

namespace orv::workspace {

// The first of: the folder of the file, the project root, the home folder, ".".
std::filesystem::path save_panel_folder(const std::optional<std::filesystem::path>& file,
                                        const std::optional<std::filesystem::path>& root);

// The same file: equal as bytes, or component by component.
bool same_file_path(const std::filesystem::path& a, const std::filesystem::path& b);

// Whether the path is config.toml of the configuration folder, both in canonical form: editors hold
// canonical paths, and the folder may be reached through a link.
bool is_config_file(const std::filesystem::path& path);

}  // namespace orv::workspace
