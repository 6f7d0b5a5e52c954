#pragma once
// Files opened from the command line, each in a window of its own holding one code editor.

#include <filesystem>
#include <functional>
#include <vector>

#include "editor/editor.h"

namespace orv::editor {

// Names where the unsaved text of a file's editor is kept; the recovery store sits above the editor.
using RecoveryNaming = std::function<RecoveryIdentity(const std::filesystem::path& path)>;

// Runs the event loop until the last window closes. Files that cannot be read are reported on
// standard error; with none readable the result is 1.
int run_file_windows(int& argc, char** argv, const std::vector<std::filesystem::path>& paths,
                     const RecoveryNaming& recovery_naming);

} // namespace orv::editor
