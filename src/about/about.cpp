/*
 * Shows the application's single About window and connects the actions that lead to it. open()
 * keeps the window's id in an application global, so a second request brings the existing window
 * forward. render() builds the view from the current settings, theme and updater presentation, and
 * its handlers pass the work on: closing to the view, the link to the application and the update
 * button to the updater.
 */
#include "about/about.h"

#include <optional>

#include <fmt/format.h>

#include "actions.h"
#include "settings.h"
#include "ui/icons.h"
#include "updater/presentation.h"
#include "updater/release/release.h"
#include "updater/updater.h"

namespace orv::about {
namespace fw = orv::framework;
namespace {

// The one About window of the application.
struct OpenAbout {
    // Empty until the first open. Closing the window does not clear it, so the id must be looked
    // up before use.
    std::optional<fw::WindowId> window;
};

constexpr std::string_view tagline = "AI writes the code now. Orv helps humans keep up. Files open instantly, search "
                                     "responds as you type, diffs stay readable, and Markdown renders live.";

// Spaces stacked blocks on one edge only: above(12) gives 12, 0, 0, 0.
fw::Edges<fw::Length> above(float pixels) { return {fw::px(pixels), fw::px(0), fw::px(0), fw::px(0)}; }

}  // namespace

std::string_view version() { return updater::release::program_version; }

theme::Hsla accent(const theme::Theme& theme)
{
    // The result is dereferenced without a test, so both literals must stay colours that parse_hex
    // accepts.
    return *theme::parse_hex(theme.appearance == theme::Appearance::Light ? "#2f5f0c" : "#d6ff3d");
}

void About::close(fw::Window& window, fw::Context<About>& cx)
{
    // The task captures the id by value and holds no reference to the window or the view; detach()
    // lets it run without a stored handle.
    cx.spawn([id = window.id()](fw::App& app) { app.close_window(id); }).detach();
}

fw::Div About::render(fw::Window&, fw::Context<About>& cx)
{
    const auto& settings = cx.global<settings::Settings>();
    const auto& theme = *settings.theme();
    const auto accent_color = ui::to_color(accent(theme));
    const auto muted = ui::to_color(theme.text_muted);
    // Read once, so the status line and the button label describe the same moment.
    const auto shown = updater::presentation(cx.app());
    // The close handler holds a weak handle, so it does not keep the view alive.
    const auto self = cx.weak_entity();
    // An owned copy, because the click handler runs after this function has returned.
    const auto host = std::string(site_host());
    return fw::div()
        .id("about")
        .key_context("About")
        .track_focus(m_focus_handle)
        .size_full()
        .flex_col()
        .items(fw::Align::Center)
        .padding_edges({fw::px(44), fw::px(24), fw::px(0), fw::px(24)})
        .bg(ui::to_color(theme.background))
        .text_color(ui::to_color(theme.text))
        .font_family(settings.ui_font().families())
        .on_action<actions::about::Close>([self](const auto&, fw::Window& window, fw::App& app) {
            // Goes through the weak handle to reach the view together with a context of its own,
            // which close() needs.
            self.update(app, [&](About& view, fw::Context<About>& view_cx) { view.close(window, view_cx); });
        })
        .child(fw::img("app-icons/png/macos-256.png").w(fw::px(128)).h(fw::px(128)))
        .child(fw::div()
                   .id("about-name")
                   .margin_edges(above(12))
                   .text_size(fw::px(22))
                   .font_weight(fw::FontWeight::Semibold)
                   .child(fw::text("Orv")))
        .child(fw::div()
                   .id("about-version")
                   .margin_edges(above(2))
                   .text_size(fw::px(13))
                   .text_color(muted)
                   .child(fw::text(fmt::format("Version {}", version()))))
        .child(fw::div()
                   .id("about-tagline")
                   .w_full()
                   .margin_edges(above(14))
                   .text_size(fw::px(12))
                   .text_color(muted)
                   .text_center()
                   .child(fw::text(std::string(tagline))))
        .child(fw::div()
                   .id("about-website")
                   .margin_edges(above(18))
                   .text_size(fw::px(13))
                   .text_color(accent_color)
                   .cursor(fw::CursorStyle::PointingHand)
                   .hover([accent_color](fw::Style& style) { style.text.underline = accent_color; })
                   .on_click([host](const fw::ClickEvent&, fw::Window&, fw::App& app) {
                       (void)app.open_url("https://" + host + "/");
                   })
                   .child(fw::text(host)))
        .child(fw::div()
                   .id("about-status")
                   .w_full()
                   .margin_edges(above(18))
                   .text_size(fw::px(12))
                   .text_color(muted)
                   .text_center()
                   .child(fw::text(shown.status)))
        .child(fw::div()
                   .id("update-action")
                   .margin_edges(above(10))
                   .padding_y(fw::px(6))
                   .padding_x(fw::px(12))
                   .rounded(0.375f * 16)
                   .text_size(fw::px(13))
                   .text_color(accent_color)
                   .bg(ui::to_color(theme.element_hover))
                   .cursor(fw::CursorStyle::PointingHand)
                   .on_click([](const fw::ClickEvent&, fw::Window&, fw::App& app) { updater::perform_action(app); })
                   .child(fw::text(std::string(shown.action))));
}

void open(fw::App& app)
{
    // Creates the global on first use; the local name hides the function inside this body.
    auto& open = app.try_global<OpenAbout>() ? app.global<OpenAbout>() : app.set_global(OpenAbout{});
    if (open.window) {
        // A stored id whose window is gone gives null here, and the code below then opens a new
        // window and replaces the id.
        if (auto* window = app.window(*open.window)) {
            window->activate();
            return;
        }
    }
    fw::WindowOptions options;
    options.title = "About Orv";
    options.size = {340, 480};
    auto& window = app.open_window(options, [](fw::Window& window, fw::App& build_app) {
        // The same handle is focused and given to the view, whose render() tracks it, so key input
        // has a target in the view from the start.
        auto focus = window.focus_handle();
        window.focus(focus);
        return fw::AnyView(build_app.new_entity<About>([&](auto&) { return About(focus); }));
    });
    open.window = window.id();
    window.activate();
}

void register_actions(fw::App& app)
{
    app.on_action<actions::app::About>([](const auto&, fw::App& a) { open(a); });
    app.on_action<actions::app::CheckForUpdates>([](const auto&, fw::App& a) {
        // The window is opened before the check begins, so its status line is there to show the
        // progress.
        open(a);
        updater::check_with_intent(a, updater::Intent::Check);
    });
}

}  // namespace orv::about
