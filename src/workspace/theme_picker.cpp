/*
 * Opens a modal list of themes, applies a theme live as the selection moves, and on closing either
 * keeps the confirmed one or puts the earlier one back. The preview closure sets the theme in the
 * settings global; the confirm closure also updates and writes the config. A shared flag tells the
 * close handler whether a confirm succeeded. The closures run after toggle_theme_picker has
 * returned, so they own what they share through shared pointers.
 */
#include <algorithm>

#include <fmt/format.h>

#include "config.h"
#include "settings.h"
#include "theme.h"
#include "ui/icons.h"
#include "workspace/picker/picker.h"
#include "workspace/workspace.h"

namespace orv::workspace {

namespace fw = orv::framework;

namespace {

// The theme is an app-wide global, so the other windows have to repaint along with the one holding
// the picker.
void refresh_windows(fw::App& app)
{
    for (auto* shown : app.windows())
        shown->refresh();
}

std::uint32_t packed(const theme::Hsla& hsla)
{
    const auto color = ui::to_color(hsla);
    const auto byte = [](float v) { return static_cast<std::uint32_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); };
    return (byte(color.r) << 24) | (byte(color.g) << 16) | (byte(color.b) << 8) | byte(color.a);
}

}  // namespace

void Workspace::toggle_theme_picker(fw::Window& window, Cx& cx)
{
    // Closes whichever modal is open, not just a theme picker, and opens nothing in its place.
    if (m_modal) {
        dismiss_modal(window, cx);
        return;
    }
    const auto folder = config::Config::dir() / "themes";
    const auto entries = theme::Theme::available(folder);
    const auto& settings = cx.global<settings::Settings>();
    // A copy taken before a preview can replace the theme; the close handler restores from it.
    const auto before = std::make_shared<const theme::Theme>(*settings.theme());
    auto ids = std::make_shared<std::vector<std::string>>();
    std::vector<picker::PickerItem> rows;
    for (const auto& entry : entries) {
        const bool dark = entry.appearance == theme::Appearance::Dark;
        picker::PickerItem row;
        row.label = entry.name;
        row.detail = entry.id;
        row.icon = dark ? "moon" : "sun";
        row.section = dark ? "Dark" : "Light";
        if (entry.name == before->name)
            row.icon_color = packed(before->accent);
        rows.push_back(std::move(row));
        // Filled in step with `rows`, so one index names the same theme in both. The handlers
        // depend on getting back the index of the row as pushed here.
        ids->push_back(entry.id);
    }
    const auto confirmed = std::make_shared<bool>(false);

    auto confirm = [ids, folder, confirmed, self = cx.weak_entity()](std::size_t index, picker::Split,
                                                                     const std::string&, fw::Window&, fw::App& app) {
        if (index >= ids->size())
            return;
        const auto& id = (*ids)[index];
        auto loaded = theme::Theme::load(id, folder);
        // Returning before the flag is set means a theme that fails to load is still undone when
        // the picker closes.
        if (!loaded)
            return;
        *confirmed = true;
        auto& settings = app.global<settings::Settings>();
        auto config = settings.config();
        const bool dark = loaded->appearance == theme::Appearance::Dark;
        // With a light and a dark theme both configured, the pick replaces the one of its own
        // appearance: a dark theme changes dark_theme and leaves light_theme alone. Otherwise it
        // becomes the single theme.
        if (config.light_theme && config.dark_theme)
            (dark ? config.dark_theme : config.light_theme) = id;
        else
            config.theme = id;
        // Name and appearance are copied out because `loaded` is moved into the settings before
        // the toast needs them.
        const auto name = loaded->name;
        const auto appearance = loaded->appearance;
        // Passed straight back to set_config, so picking a theme does not itself replace a config
        // error already recorded.
        const auto error = settings.config_error();
        settings.set_config(std::move(config), error, appearance);
        settings.set_theme(std::make_shared<const theme::Theme>(std::move(*loaded)));
        // Written after the theme is applied, so a failed write changes the toast's message but
        // not the theme on screen.
        const auto written = config::Config::write_theme(id, appearance);
        self.update(app, [&](Workspace& state, Cx& inner) {
            if (written)
                state.toast(fmt::format("Theme: {}", name), false, inner);
            else
                state.toast(fmt::format("Theme applied, but saving it failed: {}", written.error().message), true,
                            inner);
        });
        refresh_windows(app);
    };
    auto preview = [ids, folder](std::size_t index, fw::App& app) {
        if (index >= ids->size())
            return;
        auto loaded = theme::Theme::load((*ids)[index], folder);
        // A theme that cannot be loaded leaves the last preview showing.
        if (!loaded)
            return;
        app.global<settings::Settings>().set_theme(std::make_shared<const theme::Theme>(std::move(*loaded)));
        refresh_windows(app);
    };
    auto made = cx.new_entity<picker::Picker>([&](picker::Picker::Cx& pcx) {
        return picker::Picker::create("Theme", std::move(rows), std::move(confirm), window, pcx)
            .with_select_change(std::move(preview));
    });
    show_modal(modal_of(std::move(made)), window, cx);
    on_modal_closed([before, confirmed](Cx& inner) {
        // After a confirm the new theme stays; any other way of closing undoes the previews.
        if (*confirmed)
            return;
        inner.global<settings::Settings>().set_theme(before);
        refresh_windows(inner.app());
    });
}

}  // namespace orv::workspace
