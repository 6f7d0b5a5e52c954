#pragma once
// The root of a view shown as a tab of its own: it fills the tab, takes the tab's focus and keys,
// and sets the editor's background with the interface font and text colour for what it holds.

#include <string>
#include <string_view>

#include "framework/element.h"
#include "settings.h"

namespace orv::ui {

framework::Div tab_view_root(std::string id, std::string_view key_context, const framework::FocusHandle& focus,
                             const settings::Settings& settings);

}  // namespace orv::ui
