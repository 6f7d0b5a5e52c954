#pragma once
// The About window: the program's icon, name, version and tagline, a link to its website, and the
// updater's state with its one action button. At most one exists.

#include <string_view>

#include "framework/app.h"
#include "framework/element.h"
#include "framework/focus.h"
#include "framework/window.h"
#include "theme.h"

namespace orv::about {

std::string_view version();

// The host of the program's website and online guide, set when the program is built.
std::string_view site_host();

// The link and button colour for the theme's appearance.
theme::Hsla accent(const theme::Theme& theme);

class About {
public:
    explicit About(framework::FocusHandle focus) : m_focus_handle(std::move(focus)) {}

    void close(framework::Window& window, framework::Context<About>& cx);
    const framework::FocusHandle& focus_handle() const { return m_focus_handle; }

    framework::Div render(framework::Window& window, framework::Context<About>& cx);

private:
    framework::FocusHandle m_focus_handle;
};

// Activates the About window, or opens it.
void open(framework::App& app);

// `app::About` and `app::CheckForUpdates`, handled by the application itself.
void register_actions(framework::App& app);

}  // namespace orv::about
