/*
 * Builds hover tooltips in two stages. A TooltipBuilder holds the text and an optional action
 * name; when called, it resolves the action to keystrokes and creates a Tooltip entity, whose
 * render draws the text and, if there are keystrokes, their chips.
 */
#include "ui/tooltip.h"

#include "keymap.h"
#include "settings.h"
#include "ui/icons.h"
#include "ui/key_hint.h"

namespace orv::ui {

namespace {

constexpr float rem_px = 16;

}  // namespace

framework::Div Tooltip::render(framework::Window&, framework::Context<Tooltip>& cx)
{
    using namespace framework;
    const auto& theme = *cx.global<settings::Settings>().theme();
    std::vector<AnyElement> children;
    children.push_back(into_any(framework::text(m_text)));
    // An action without a binding leaves this empty, and the tooltip shows its text alone.
    if (m_keys)
        children.push_back(key_hint(theme, *m_keys, cx.app().key_platform()));
    return div()
        .flex_row()
        .items(Align::Center)
        .gap(rems(0.5f))
        .padding_y(rems(0.25f))
        .padding_x(rems(0.5f))
        .rounded(0.375f * rem_px)
        .bg(to_color(theme.elevated))
        .border(1, to_color(theme.border))
        .shadow_md()
        .text_size(px(12))
        .text_color(to_color(theme.text))
        .children(std::move(children));
}

framework::AnyElement TooltipBuilder::operator()(framework::Window&, framework::App& app) const
{
    std::optional<std::string> keys;
    if (action)
        keys = keymap::binding_for(app.global<settings::Settings>().config(), *action, app.key_platform());
    // The text is copied because the builder is const and can be called again; the keys belong to
    // this call and are moved.
    auto view = app.new_entity<Tooltip>([&](framework::Context<Tooltip>&) { return Tooltip(text, std::move(keys)); });
    return std::make_unique<framework::ViewElement>(framework::AnyView(view));
}

TooltipBuilder tooltip(std::string text, std::optional<std::string> action)
{
    return {std::move(text), std::move(action)};
}

}  // namespace orv::ui
