#pragma once
// The pieces of a window's debug dump that do not need a window: where the action writes it and
// how a colour is written. The dump itself is `Workspace::debug_dump_to`, defined in debug_dump.cpp.

#include <filesystem>
#include <optional>
#include <string>

#include "theme.h"

namespace orv::workspace {

// ORV_DEBUG_DUMP, when set and valid UTF-8.
std::optional<std::filesystem::path> debug_dump_path();

// "Hsla { h: 0.6, s: 0.1, l: 0.12, a: 1.0 }": each value in its shortest form that reads back
// the same, a whole number with one decimal place.
std::string hsla_text(const theme::Hsla& color);

}  // namespace orv::workspace
