#pragma once
// The files compiled into the executable: application icons, SVG icons and the shipped theme
// files. Nothing here reads the disk, and look-ups hand out views of static data.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "framework/platform/platform.h"

namespace orv::assets {

using Sha256 = std::array<std::uint8_t, 32>;

// One row of the generated table, in ascending byte order of `path`.
struct Entry {
    std::string_view path;
    std::optional<std::uint64_t> last_modified;  // seconds since the Unix epoch
    std::optional<std::uint64_t> created;
    Sha256 hash;  // of `data`
    std::span<const std::uint8_t> data;
};

struct Metadata {
    Sha256 hash;
    std::optional<std::uint64_t> last_modified;
    std::optional<std::uint64_t> created;
};

struct EmbeddedFile {
    std::span<const std::uint8_t> data;
    Metadata metadata;

    std::string_view text() const { return {reinterpret_cast<const char*>(data.data()), data.size()}; }
};

// Both generated at build time from the assets folder.
std::span<const Entry> table();
std::span<const std::string_view> paths();

class Assets {
public:
    // Backslashes count as "/"; otherwise the path must match exactly.
    static std::optional<EmbeddedFile> get(std::string_view path);
    // The asset source of the UI framework: load by path, list by prefix.
    static std::optional<std::span<const std::uint8_t>> load(std::string_view path);
    static std::vector<std::string_view> list(std::string_view prefix);
};

// The embedded assets as the asset source a window draws its icons, fonts and themes from.
class EmbeddedSource final : public framework::AssetSource {
public:
    std::optional<std::span<const std::byte>> load(std::string_view path) const override;
    std::vector<std::string> list(std::string_view prefix) const override;
};

}  // namespace orv::assets
