/*
 * Splits paths lexically into components, the second form filtering the first's result, so
 * "a/./b/" yields "a" and "b"; ".." entries stay, since the disk is never consulted.
 */
#include "files/paths.h"

namespace orv::files {

std::vector<std::filesystem::path> components_of(const std::filesystem::path& path)
{
    std::vector<std::filesystem::path> parts;
    for (const auto& part : path) {
        if (!part.empty())
            parts.push_back(part);
    }
    return parts;
}

std::vector<std::filesystem::path> components_without_dots(const std::filesystem::path& path)
{
    auto parts = components_of(path);
    std::erase(parts, std::filesystem::path("."));
    return parts;
}

}  // namespace orv::files
