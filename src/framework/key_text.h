#pragma once
// Keystroke strings of the key map made readable as text: "Ctrl+Shift+P", or "⌘⇧P" where the
// command key is secondary.

#include <string>
#include <string_view>
#include <vector>

#include "framework/keymap.h"

namespace orv::framework {

struct SplitStroke {
    // In order of appearance, without duplicates. "secondary" is read as the platform's command
    // modifier: "cmd" where that is Command, "ctrl" where it is Ctrl.
    std::vector<std::string_view> modifiers;
    std::string key;
};

// "secondary-shift-p" into its modifiers and key; "secondary--" has the key "-".
SplitStroke split_stroke(std::string_view stroke, KeyPlatform platform = host_key_platform);
std::string modifier_label(std::string_view modifier, KeyPlatform platform = host_key_platform);
std::string key_label(std::string_view key, KeyPlatform platform = host_key_platform);
// Strokes are joined by one blank: "secondary-k secondary-t" reads "Ctrl+K Ctrl+T" or "⌘K ⌘T".
std::string pretty_keys(std::string_view keystrokes, KeyPlatform platform = host_key_platform);

// One stroke's modifiers and key as the platform writes them.
std::string stroke_text(const SplitStroke& split, KeyPlatform platform);

}  // namespace orv::framework
