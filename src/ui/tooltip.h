#pragma once
// The view of every hover tooltip: a short text and, when it names an action, that action's
// keystrokes as key chips. Views hand `tooltip(...)` to an element's tooltip hook.

#include <optional>
#include <string>

#include "framework/app.h"
#include "framework/element.h"

namespace orv::ui {

class Tooltip {
public:
    Tooltip(std::string text, std::optional<std::string> keys) : m_text(std::move(text)), m_keys(std::move(keys)) {}

    const std::string& text() const { return m_text; }
    const std::optional<std::string>& keys() const { return m_keys; }

    framework::Div render(framework::Window& window, framework::Context<Tooltip>& cx);

private:
    std::string m_text;
    std::optional<std::string> m_keys;
};

// Called by the framework each time it shows the tooltip: the binding is looked up afresh, so
// a changed key map shows at once.
struct TooltipBuilder {
    std::string text;
    std::optional<std::string> action;  // "namespace::Name"

    framework::AnyElement operator()(framework::Window& window, framework::App& app) const;
};

TooltipBuilder tooltip(std::string text, std::optional<std::string> action = std::nullopt);

}  // namespace orv::ui
