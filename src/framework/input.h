#pragma once
// Input events as the window receives them from the platform.

#include <optional>
#include <string>
#include <variant>

#include "framework/geometry.h"
#include "framework/keymap.h"

namespace orv::framework {

enum class MouseButton { Left, Right, Middle };
enum class DispatchPhase { Capture, Bubble };

struct MouseDownEvent {
    Point position;
    MouseButton button = MouseButton::Left;
    Modifiers modifiers;
    int click_count = 1;
};

struct MouseUpEvent {
    Point position;
    MouseButton button = MouseButton::Left;
    Modifiers modifiers;
    int click_count = 1;
};

struct MouseMoveEvent {
    Point position;
    std::optional<MouseButton> pressed;
    Modifiers modifiers;
};

struct MouseExitEvent {};

struct ScrollWheelEvent {
    Point position;
    Point delta;  // pixels; positive y scrolls the content down towards its start
    Modifiers modifiers;
};

struct ClickEvent {
    MouseDownEvent down;
    MouseUpEvent up;
};

struct KeyDownEvent {
    Keystroke keystroke;
    bool is_repeat = false;
};

struct KeyUpEvent {
    Keystroke keystroke;
    // The release half of an auto-repeat: the key is still held.
    bool is_repeat = false;
};

// Text from an input method, in UTF-16 units of the focused handler's text.
struct ImeComposeEvent {
    std::string text;
    std::optional<std::pair<std::size_t, std::size_t>> replacement;       // range to replace
    std::optional<std::pair<std::size_t, std::size_t>> selected_in_text;  // within `text`
};
struct ImeCommitEvent {
    std::string text;
    std::optional<std::pair<std::size_t, std::size_t>> replacement;
};

using PlatformInput = std::variant<MouseDownEvent, MouseUpEvent, MouseMoveEvent, MouseExitEvent, ScrollWheelEvent,
                                   KeyDownEvent, KeyUpEvent, ImeComposeEvent, ImeCommitEvent>;

}  // namespace orv::framework
