#pragma once
// Keystroke strings of the key map drawn as key chips with modifier icons.

#include <string>
#include <string_view>
#include <vector>

#include "framework/element.h"
#include "framework/key_text.h"
#include "framework/keymap.h"
#include "theme.h"

namespace orv::ui {

using framework::KeyPlatform;

// One small rounded chip per stroke.
framework::AnyElement key_hint(const theme::Theme& theme, std::string_view keystrokes,
                               KeyPlatform platform = framework::host_key_platform);

}  // namespace orv::ui
