/*
 * Builds the common outer element of a tab's view, a full-size column with focus, key context and
 * theme styling applied, and returns it as a Div so that the caller can go on adding children.
 */
#include "ui/tab_view.h"

#include "ui/icons.h"

namespace orv::ui {

framework::Div tab_view_root(std::string id, std::string_view key_context, const framework::FocusHandle& focus,
                             const settings::Settings& settings)
{
    const auto& theme = *settings.theme();
    return framework::div()
        .id(std::move(id))
        .key_context(key_context)
        .track_focus(focus)
        .size_full()
        .flex_col()
        .bg(to_color(theme.editor_background))
        .font_family(settings.ui_font().families())
        .text_size(framework::px(settings.ui_text_size()))
        .text_color(to_color(theme.text));
}

}  // namespace orv::ui
