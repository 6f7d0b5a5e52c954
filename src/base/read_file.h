#pragma once
// Reading a whole file, with the system's own error text when that fails.

#include <filesystem>
#include <string>

#include "base/result.h"

namespace orv {

[[nodiscard]] Result<std::string> read_file(const std::filesystem::path& path);

} // namespace orv
