#pragma once
// Icons by name, drawn from the embedded SVG files as one-colour masks, and the icon of a file.

#include <filesystem>
#include <string_view>

#include "framework/element.h"
#include "theme.h"

namespace orv::ui {

framework::Color to_color(const theme::Hsla& hsla);

// The file stem an icon name stands for: an alias ("close" is "x"), else the name itself.
std::string_view icon_stem(std::string_view name);

// A square icon of `size` logical pixels in one colour; language icons ("lang-...") are muted.
framework::AnyElement icon_sized(std::string_view name, float size, const theme::Hsla& color);

// The icon name of a file: from its extension first, then from its language.
std::string_view icon_for_path(const std::filesystem::path& path);

}  // namespace orv::ui
