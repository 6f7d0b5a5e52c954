/*
 * Makes a path absolute, asks the file system to resolve it and, when that fails, drops names off
 * the end until an ancestor resolves. The dropped names are then put back after it. File system
 * errors become an empty result or a fallback path, so they steer the loop instead of throwing.
 */
#include "workspace/normalize.h"

#include <optional>
#include <system_error>
#include <vector>

#include "files/paths.h"

namespace orv::workspace {

namespace fs = std::filesystem;

namespace {

fs::path absolute_of(const fs::path& path)
{
    if (path.is_absolute())
        return path;
    std::error_code error;
    const auto current = fs::current_path(error);
    return error ? path : current / path;
}

std::optional<fs::path> real_path(const fs::path& path)
{
    std::error_code error;
    auto resolved = fs::canonical(path, error);
    if (error)
        return std::nullopt;
    return resolved;
}

}  // namespace

fs::path normalize(const fs::path& path)
{
    const auto absolute = absolute_of(path);
    if (auto resolved = real_path(absolute))
        return *resolved;
    auto parts = files::components_of(absolute);
    std::vector<fs::path> missing;
    while (!parts.empty()) {
        const auto& last = parts.back();
        // A dropped ".." would later be joined to a resolved folder as if it were a name, and a
        // root has no parent left to try.
        if (last == "." || last == ".." || last == absolute.root_directory() || last == absolute.root_name())
            return absolute;
        missing.push_back(last);
        parts.pop_back();
        if (parts.empty())
            return absolute;
        fs::path parent;
        for (const auto& part : parts)
            parent /= part;
        if (auto resolved = real_path(parent)) {
            // Names were collected last first: for /a/b/c where only /a exists, missing holds c,
            // b, and the reverse walk rebuilds /a/b/c.
            for (auto it = missing.rbegin(); it != missing.rend(); ++it)
                *resolved /= *it;
            return *resolved;
        }
    }
    return absolute;
}

}  // namespace orv::workspace
