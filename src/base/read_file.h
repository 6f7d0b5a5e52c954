#pragma once
// Reading a whole file, with the system's own error text when that fails.

#include <filesystem>
#include <string>

#include "base/result.h"

namespace orv {

[[nodiscard]] Result<std::string> read_file(const std::filesystem::path& path);
// The same, for a text that must be UTF-8: anything else is an error, never a repaired text.
[[nodiscard]] Result<std::string> read_utf8_file(const std::filesystem::path& path);

} // namespace orv
