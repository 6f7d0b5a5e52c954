#include "workspace/file_operations/file_operations.h"

#include <algorithm>
#include <vector>

namespace orv::workspace::file_operations {

namespace {

std::vector<std::filesystem::path> components_of(const std::filesystem::path& path)
{
    std::vector<std::filesystem::path> parts;
    for (const auto& part : path) {
        if (!part.empty())
            parts.push_back(part);
    }
    return parts;
}

} // namespace

bool lies_under(const std::filesystem::path& path, const std::filesystem::path& folder)
{
    const auto inner = components_of(path);
    const auto outer = components_of(folder);
    return outer.size() <= inner.size() && std::equal(outer.begin(), outer.end(), inner.begin());
}

std::optional<std::filesystem::path> moved_path(const std::filesystem::path& path, const std::filesystem::path& moved,
                                                const std::optional<std::filesystem::path>& target)
{
    if (!lies_under(path, moved))
        return path;
    if (!target)
        return std::nullopt;
    const auto parts = components_of(path);
    auto result = *target;
    for (auto part = parts.begin() + static_cast<std::ptrdiff_t>(components_of(moved).size()); part != parts.end();
         ++part)
        result /= *part;
    return result;
}

} // namespace orv::workspace::file_operations
