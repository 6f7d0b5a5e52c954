/*
 * Picks the theme for a configuration and the system's appearance, and keeps it with that
 * configuration and the problem texts of both. A theme that does not load is replaced by one-dark
 * with a message, so the theme pointer is set from construction on. Each setter raises the
 * generation, by which a reader can tell that something changed. Fonts and text sizes are worked
 * out from the configuration and the zoom step on each call.
 */
#include "settings.h"

#include <algorithm>
#include <cmath>

#include "base/log.h"
#include "base/strings.h"
#include "base/utf8_text.h"

namespace orv::settings {
namespace {

// A configured family that is not installed falls through these. On Linux neither Menlo nor
// Helvetica is usually there, so the families that are go first.
#if defined(__APPLE__)
const std::vector<std::string> editor_fallbacks{"Menlo", "DejaVu Sans Mono", "monospace"};
const std::vector<std::string> ui_fallbacks{"Helvetica", "sans-serif"};
#else
const std::vector<std::string> editor_fallbacks{"JetBrains Mono", "DejaVu Sans Mono", "monospace"};
const std::vector<std::string> ui_fallbacks{"Inter", "DejaVu Sans", "sans-serif"};
#endif

// The appearance counts only when both the light and the dark theme are set; with just one of
// them, `theme` is used.
std::string theme_name(const config::Config& config, theme::Appearance appearance)
{
    if (config.light_theme && config.dark_theme)
        return appearance == theme::Appearance::Dark ? *config.dark_theme : *config.light_theme;
    return config.theme;
}

struct ResolvedTheme {
    std::shared_ptr<const theme::Theme> theme;
    std::optional<std::string> problem;
};

ResolvedTheme resolve(const config::Config& config, theme::Appearance appearance)
{
    const auto name = theme_name(config, appearance);
    auto theme = theme::Theme::load(name, config::Config::dir() / "themes");
    if (theme)
        return {std::make_shared<const theme::Theme>(std::move(*theme)), std::nullopt};
    // The text is shown as theme_error() as well as logged.
    auto problem = theme.error().message + "; falling back to one-dark";
    log::target("orv::settings").warn("{}", problem);
    return {std::make_shared<const theme::Theme>(theme::one_dark()), std::move(problem)};
}

}  // namespace

float zoom_factor(float base, int zoom)
{
    float power = 1;
    for (int step = 0; step < std::abs(zoom); ++step)
        power *= base;
    return zoom < 0 ? 1.0f / power : power;
}

// The minimum of 6 applies before the zoom, so a result can be smaller: size 4 at base 1.1 and
// zoom -6 gives 6 / 1.77 = 3.39, rounded to 3. Size 14 at zoom 2 gives 14 * 1.21 = 16.94, rounded
// to 17.
float zoomed_text_size(float size, float base, int zoom)
{
    return std::round(std::max(size, 6.0f) * zoom_factor(base, zoom));
}

std::string config_error_toast(std::string_view error) { return "Config error: " + std::string(error); }

Settings::Settings(config::Config config, std::optional<std::string> config_error, theme::Appearance appearance)
{
    auto resolved = resolve(config, appearance);
    m_config = std::move(config);
    m_config_error = std::move(config_error);
    m_theme_error = std::move(resolved.problem);
    m_theme = std::move(resolved.theme);
}

void Settings::set_config(config::Config config, std::optional<std::string> config_error, theme::Appearance appearance)
{
    // Must come before the move below, as it reads `config`. The zoom is left as it was, while a
    // theme installed by set_theme gives way to the configured one.
    auto resolved = resolve(config, appearance);
    m_config = std::move(config);
    m_config_error = std::move(config_error);
    m_theme_error = std::move(resolved.problem);
    m_theme = std::move(resolved.theme);
    ++m_generation;
}

void Settings::set_theme(std::shared_ptr<const theme::Theme> theme)
{
    verify(theme != nullptr, "settings given no theme");
    m_theme = std::move(theme);
    m_theme_error.reset();
    ++m_generation;
}

// The generation rises even when the clamped step equals the old one.
void Settings::set_zoom(int zoom)
{
    m_zoom = std::clamp(zoom, min_zoom, max_zoom);
    ++m_generation;
}

// Installs nothing; a theme that fails to load still logs its warning, and the caller gets
// one-dark.
theme::Theme Settings::resolve_theme(const config::Config& config, theme::Appearance appearance)
{
    return *resolve(config, appearance).theme;
}

FontDescription Settings::editor_font() const
{
    return FontDescription{m_config.font_family, {}, editor_fallbacks, 400, FontStyle::Upright};
}

FontDescription Settings::ui_font() const
{
    return FontDescription{m_config.ui_font_family, {}, ui_fallbacks, 400, FontStyle::Upright};
}

float Settings::editor_text_size() const { return zoomed_text_size(m_config.font_size, 1.1f, m_zoom); }

float Settings::ui_text_size() const { return zoomed_text_size(m_config.ui_font_size, 1.04f, m_zoom); }

}  // namespace orv::settings
