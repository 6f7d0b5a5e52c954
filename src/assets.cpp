/*
 * Finds embedded files by binary search in a static table and hands out views of their bytes. Both
 * load functions end in Assets::get, so the separator change and the exact match happen in one
 * place. Listing goes through paths() instead and compares the prefix as given, backslashes
 * included.
 */
#include "assets.h"

#include <algorithm>
#include <string>

namespace orv::assets {

std::optional<EmbeddedFile> Assets::get(std::string_view path)
{
    std::string normalised(path);
    std::replace(normalised.begin(), normalised.end(), '\\', '/');
    const auto entries = table();
    // The search relies on the table's byte order. It yields the first path not below the wanted
    // one, so a look-up of "b" between "a" and "c" lands on "c", and the equality test below
    // rejects it.
    const auto found =
        std::lower_bound(entries.begin(), entries.end(), std::string_view(normalised),
                         [](const Entry& entry, std::string_view wanted) { return entry.path < wanted; });
    if (found == entries.end() || found->path != normalised)
        return std::nullopt;
    return EmbeddedFile{found->data, Metadata{found->hash, found->last_modified, found->created}};
}

std::optional<std::span<const std::uint8_t>> Assets::load(std::string_view path)
{
    if (const auto file = get(path))
        return file->data;
    return std::nullopt;
}

std::vector<std::string_view> Assets::list(std::string_view prefix)
{
    std::vector<std::string_view> found;
    for (const auto path : paths())
        if (path.starts_with(prefix))
            found.push_back(path);
    return found;
}

std::optional<std::span<const std::byte>> EmbeddedSource::load(std::string_view path) const
{
    const auto data = Assets::load(path);
    if (!data)
        return std::nullopt;
    return std::as_bytes(*data);
}

std::vector<std::string> EmbeddedSource::list(std::string_view prefix) const
{
    std::vector<std::string> found;
    for (const auto path : Assets::list(prefix))
        found.emplace_back(path);
    return found;
}

}  // namespace orv::assets
