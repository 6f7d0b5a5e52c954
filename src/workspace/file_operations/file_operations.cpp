#include "workspace/file_operations/file_operations.h"

#include <algorithm>
#include <vector>

#include "files/paths.h"

namespace orv::workspace::file_operations {

namespace {


} // namespace

bool lies_under(const std::filesystem::path& path, const std::filesystem::path& folder)
{
    const auto inner = files::components_of(path);
    const auto outer = files::components_of(folder);
    return outer.size() <= inner.size() && std::equal(outer.begin(), outer.end(), inner.begin());
}

std::optional<std::filesystem::path> moved_path(const std::filesystem::path& path, const std::filesystem::path& moved,
                                                const std::optional<std::filesystem::path>& target)
{
    if (!lies_under(path, moved))
        return path;
    if (!target)
        return std::nullopt;
    const auto parts = files::components_of(path);
    auto result = *target;
    for (auto part = parts.begin() + static_cast<std::ptrdiff_t>(files::components_of(moved).size()); part != parts.end();
         ++part)
        result /= *part;
    return result;
}

} // namespace orv::workspace::file_operations
