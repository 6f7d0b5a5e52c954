#pragma once
// The one form of a path that places compare and use as keys: absolute and canonical, or, for a
// file that does not exist yet, the canonical deepest existing folder with the missing names after
// it. Nothing is cleaned as text: "." or ".." in the missing part leaves the absolute path as written.

#include <filesystem>

namespace orv::workspace {

// Never fails; reads the file system and nothing is cached.
std::filesystem::path normalize(const std::filesystem::path& path);

}  // namespace orv::workspace
