#pragma once
// The bottom bar of a window. It follows the window's active editor, redrawing as that editor
// changes, and asks the window for pickers and the sidebar through its events.

#include <cstdint>
#include <optional>
#include <variant>

#include "editor/editor.h"
#include "framework/app.h"
#include "framework/element.h"
#include "framework/window.h"

namespace orv::workspace::status_bar {

enum class Button : std::uint8_t { Branch, Language, Position, Sidebar };

struct StatusBarEvent {
    Button button;
};

class StatusBar {
public:
    using Event = StatusBarEvent;
    using Cx = framework::Context<StatusBar>;

    // The same editor again, or none while none is set, changes nothing.
    void set_editor(std::optional<framework::Entity<editor::Editor>> editor, Cx& cx);
    const std::optional<framework::Entity<editor::Editor>>& editor() const { return m_editor; }

    framework::Div render(framework::Window& window, Cx& cx);

private:
    std::optional<framework::Entity<editor::Editor>> m_editor;
    framework::Subscription m_editor_subscription;
};

} // namespace orv::workspace::status_bar
