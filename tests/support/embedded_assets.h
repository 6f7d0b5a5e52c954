#pragma once
// The program's embedded assets (icons, fonts, themes) as the asset source of a test's window.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "assets.h"
#include "framework/platform/platform.h"

namespace orv::test {

class EmbeddedAssets final : public framework::AssetSource {
public:
    std::optional<std::span<const std::byte>> load(std::string_view path) const override
    {
        const auto data = assets::Assets::load(path);
        if (!data)
            return std::nullopt;
        return std::as_bytes(*data);
    }
    std::vector<std::string> list(std::string_view prefix) const override
    {
        std::vector<std::string> paths;
        for (const auto path : assets::Assets::list(prefix))
            paths.emplace_back(path);
        return paths;
    }
};

} // namespace orv::test
