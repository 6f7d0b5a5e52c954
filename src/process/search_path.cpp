/*
 * Splits the inherited search path into entries, appends the extra folders it lacks and joins the
 * list again. Appended folders come last, so inherited entries win lookups. Folders are compared
 * as text alone, without resolving links or asking the file system.
 */
#include "process/search_path.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "base/strings.h"

namespace orv::process {

namespace {

// Components of a path as a path library compares them: repeated and trailing slashes and
// inner "." entries do not count.
std::pair<bool, std::vector<std::string_view>> path_components(std::string_view path)
{
    const bool rooted = path.starts_with('/');
    std::vector<std::string_view> components;
    std::size_t start = 0;
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        const auto component = path.substr(start, end - start);
        const bool leading_dot = component == "." && start == 0;
        // "/opt//local/./bin/" gives opt, local and bin, while a leading "." stays, so "./bin"
        // differs from "bin".
        if (!component.empty() && (component != "." || leading_dot))
            components.push_back(component);
        start = end + 1;
    }
    return {rooted, components};
}

bool same_path(std::string_view a, std::string_view b) { return path_components(a) == path_components(b); }

}  // namespace

std::optional<std::string> extended_search_path(std::optional<std::string_view> inherited)
{
    const std::vector<std::string> extra(extra_tool_folders.begin(), extra_tool_folders.end());
    return extended_search_path(inherited, extra);
}

std::optional<std::string> extended_search_path(std::optional<std::string_view> inherited,
                                                std::span<const std::string> extra_folders)
{
    auto entries = split(inherited.value_or(default_search_path), ':');
    for (const auto& folder : extra_folders) {
        // Folders appended in earlier rounds are compared too, so a duplicate in `extra_folders`
        // is added once.
        const bool present =
            std::any_of(entries.begin(), entries.end(), [&](const std::string& e) { return same_path(e, folder); });
        if (!present)
            entries.emplace_back(folder);
    }
    std::string joined;
    for (const auto& entry : entries) {
        // A colon inside an entry would be read back as two entries.
        if (entry.find(':') != std::string::npos)
            return std::nullopt;
        // Compared by address, since an empty first entry must still be followed by a colon.
        if (&entry != &entries.front())
            joined += ':';
        joined += entry;
    }
    return joined;
}

}  // namespace orv::process
