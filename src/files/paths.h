#pragma once
// Paths compared by their components.

#include <filesystem>
#include <vector>

namespace orv::files {

// The components without the empty name a trailing separator leaves at the end, so that
// "a/b/" and "a//b" compare equal to "a/b".
std::vector<std::filesystem::path> components_of(const std::filesystem::path& path);
// The same without "." components either, so that "a/./b" is "a/b" as well.
std::vector<std::filesystem::path> components_without_dots(const std::filesystem::path& path);

}  // namespace orv::files
