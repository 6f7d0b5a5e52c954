#pragma once
// Files opened from the command line, each in a window of its own holding one code editor.

#include <filesystem>
#include <vector>

namespace orv::editor {

// Runs the event loop until the last window closes. Files that cannot be read are reported on
// standard error; with none readable the result is 1.
int run_file_windows(int& argc, char** argv, const std::vector<std::filesystem::path>& paths);

} // namespace orv::editor
