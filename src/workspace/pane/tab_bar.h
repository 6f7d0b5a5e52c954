#pragma once
// How a pane draws itself: the tab bar with one tab per item, the Markdown view buttons, the
// content area with the active tab or the empty-pane message, the drop targets of dragged tabs
// and the drag image.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "config.h"
#include "framework/element.h"
#include "framework/keymap.h"
#include "theme.h"

namespace orv::workspace::pane {

// Sizes of the tab bar in pixels.
constexpr float tab_bar_height = 32;
constexpr float tab_min_width = 96;
constexpr float tab_max_width = 260;

// The line under "No file open": the keys of the file finder and the command palette as the
// key map binds them on the platform.
std::string empty_pane_hint(const config::Config& config, framework::KeyPlatform platform);

// The theme colour with its alpha multiplied by `factor`.
framework::Color with_alpha(const theme::Hsla& color, float factor);

// The drag image of a tab.
framework::AnyElement tab_preview(const theme::Theme& theme, std::shared_ptr<const std::string> title,
                                  std::optional<std::string_view> icon, std::vector<std::string> font_families,
                                  float text_size);

}  // namespace orv::workspace::pane
