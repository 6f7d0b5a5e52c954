#pragma once
// The application-wide settings global: the configuration in force with its problem text, the
// theme in force, a change counter and the zoom step, and what is derived from them (fonts,
// text sizes, code-host tools).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config.h"
#include "theme.h"

namespace orv::settings {

enum class FontStyle { Upright, Italic };

// What the text system needs to pick a font; a family that is not installed gives way to the
// fallbacks in order.
struct FontDescription {
    std::string family;
    std::vector<std::string> features;
    std::vector<std::string> fallbacks;
    float weight = 400;
    FontStyle style = FontStyle::Upright;
    friend bool operator==(const FontDescription&, const FontDescription&) = default;

    // The family, then its fallbacks: the list a font is looked up by.
    std::vector<std::string> families() const
    {
        std::vector<std::string> list{family};
        list.insert(list.end(), fallbacks.begin(), fallbacks.end());
        return list;
    }
};

inline constexpr int min_zoom = -6;
inline constexpr int max_zoom = 12;

class Settings {
public:
    // `appearance` is the system's (light or dark), which picks between light-theme and dark-theme.
    Settings(config::Config config, std::optional<std::string> config_error, theme::Appearance appearance);

    // A reload: resolves the new theme first, then replaces configuration, problem text and theme.
    void set_config(config::Config config, std::optional<std::string> config_error, theme::Appearance appearance);
    // The theme toggle and the theme picker install a theme without touching the configuration.
    void set_theme(std::shared_ptr<const theme::Theme> theme);
    // Clamped to min_zoom..max_zoom.
    void set_zoom(int zoom);

    static theme::Theme resolve_theme(const config::Config& config, theme::Appearance appearance);

    const config::Config& config() const { return m_config; }
    const std::optional<std::string>& config_error() const { return m_config_error; }
    // Why the configured theme could not be used, naming it and the fallback; kept apart from
    // config_error, since the rest of the file applies. Cleared when a theme is installed.
    const std::optional<std::string>& theme_error() const { return m_theme_error; }
    const std::shared_ptr<const theme::Theme>& theme() const { return m_theme; }
    std::uint64_t generation() const { return m_generation; }
    int zoom() const { return m_zoom; }

    FontDescription editor_font() const;
    FontDescription ui_font() const;
    // Whole numbers: the configured size (at least 6) scaled by the zoom step.
    float editor_text_size() const;
    float ui_text_size() const;

private:
    config::Config m_config;
    std::optional<std::string> m_config_error;
    std::optional<std::string> m_theme_error;
    std::shared_ptr<const theme::Theme> m_theme;
    std::uint64_t m_generation = 1;
    int m_zoom = 0;
};

// The toast of a configuration load error, the same at start-up and on every reload.
std::string config_error_toast(std::string_view error);

// base^zoom by repeated single-precision multiplication; a negative zoom divides 1 by the power.
float zoom_factor(float base, int zoom);
float zoomed_text_size(float size, float base, int zoom);

}  // namespace orv::settings
