/*
 * Checks how settings turn a config, an optional load problem and a light or dark appearance into
 * a theme, text sizes, fonts and error messages. The fixture points the configuration folder at a
 * temporary directory and attaches a recording sink to the settings log, so theme files and
 * warnings stay local to a test. Most cases build the settings directly from a config made in
 * memory; the last goes through a file on disk and the application's global. Changes are followed
 * through the generation counter, which starts at 1.
 */
#include "settings.h"

#include <mutex>

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>

#include "base/log.h"
#include "framework/test_app.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

using namespace orv;
using config::Config;
using settings::Settings;
using theme::Appearance;

namespace {

// Collects what the settings log while a test runs.
class Recorder final : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::vector<std::string> lines;

protected:
    // Runs with the base sink's mutex held. The payload is only a view into the message, so its
    // text is copied; it carries no pattern prefix such as time or level, which lets tests compare
    // whole lines.
    void sink_it_(const spdlog::details::log_msg& message) override
    {
        lines.emplace_back(message.payload.begin(), message.payload.end());
    }
    void flush_() override {}
};

class SettingsTest : public testing::Test {
protected:
    // Must stay declared before `m_env`, whose initializer reads its path. Members are destroyed
    // in reverse, so the folder outlives the variable that names it.
    test::TempDir m_temp;
    test::ScopedEnv m_env{"ORV_CONFIG_DIR", m_temp.path().string()};
    std::shared_ptr<Recorder> m_log = std::make_shared<Recorder>();

    void SetUp() override { log::target("orv::settings").sinks().push_back(m_log); }
    void TearDown() override
    {
        auto& sinks = log::target("orv::settings").sinks();
        // Removes by pointer identity, leaving other sinks attached. Without this the recorder
        // would stay on the log after its test and go on collecting lines.
        sinks.erase(std::remove(sinks.begin(), sinks.end(), m_log), sinks.end());
    }
};

// Fields not named here keep their defaults; `nullopt` means that half of the light/dark pair is
// unset.
Config with_themes(std::string theme, std::optional<std::string> light, std::optional<std::string> dark)
{
    Config config;
    config.theme = std::move(theme);
    config.light_theme = std::move(light);
    config.dark_theme = std::move(dark);
    return config;
}

}  // namespace

TEST_F(SettingsTest, ThemeFollowsTheAppearanceOnlyWhenBothThemesAreSet)
{
    const auto both = with_themes("one-dark", "one-light", "nord");
    EXPECT_EQ(Settings(both, std::nullopt, Appearance::Light).theme()->name, "One Light");
    EXPECT_EQ(Settings(both, std::nullopt, Appearance::Dark).theme()->name, "Nord");

    // Half a pair counts as none: even in dark appearance, `nord` is ignored and the plain `theme`
    // wins.
    const auto only_dark = with_themes("gruvbox-light", std::nullopt, "nord");
    EXPECT_EQ(Settings(only_dark, std::nullopt, Appearance::Dark).theme()->name, "Gruvbox Light");
    EXPECT_EQ(Settings(only_dark, std::nullopt, Appearance::Light).theme()->name, "Gruvbox Light");
}

TEST_F(SettingsTest, UserThemesComeFromTheConfigurationFolder)
{
    m_temp.write("themes/mine.toml", "name = \"Mine\"\nappearance = \"light\"");
    // The theme is looked up by file stem, `mine`, and keeps its own light appearance although
    // dark is requested.
    const Settings settings(with_themes("mine", std::nullopt, std::nullopt), std::nullopt, Appearance::Dark);
    EXPECT_EQ(settings.theme()->name, "Mine");
    EXPECT_EQ(settings.theme()->appearance, Appearance::Light);
}

TEST_F(SettingsTest, AnUnloadableThemeFallsBackToOneDarkWithAWarning)
{
    const Settings settings(with_themes("no-such-theme", std::nullopt, std::nullopt), "file problem",
                            Appearance::Light);
    EXPECT_EQ(*settings.theme(), theme::one_dark());
    EXPECT_EQ(settings.config_error(), "file problem");
    // Fatal on mismatch, so the indexing below can't run on an empty vector.
    ASSERT_EQ(m_log->lines.size(), 1u);
    EXPECT_EQ(m_log->lines[0], "unknown theme `no-such-theme`; falling back to one-dark");
    EXPECT_EQ(settings.theme_error(), m_log->lines[0]) << "kept for the first window to show";

    m_temp.write("themes/broken.toml", "[colors]\ntext = \"nope\"");
    const Settings broken(with_themes("broken", std::nullopt, std::nullopt), std::nullopt, Appearance::Dark);
    // A file that exists but doesn't parse takes the same fallback as an unknown name. The failure
    // is not reported as a config error, because that slot holds only what the caller passed in.
    EXPECT_EQ(*broken.theme(), theme::one_dark());
    EXPECT_FALSE(broken.config_error());
    EXPECT_EQ(m_log->lines.back(), (m_temp.path() / "themes" / "broken.toml").string() +
                                       ": bad color for `text`: nope; falling back to one-dark");
}

TEST_F(SettingsTest, EveryChangeAdvancesTheGeneration)
{
    Settings settings(Config{}, "old problem", Appearance::Dark);
    EXPECT_EQ(settings.generation(), 1u);
    EXPECT_EQ(settings.zoom(), 0);
    // Held across the reload below to show that replacing the theme leaves the earlier object
    // intact.
    const auto first_theme = settings.theme();

    settings.set_config(with_themes("nord", std::nullopt, std::nullopt), std::nullopt, Appearance::Dark);
    EXPECT_EQ(settings.generation(), 2u);
    EXPECT_FALSE(settings.config_error());
    EXPECT_EQ(settings.theme()->name, "Nord");
    EXPECT_EQ(first_theme->name, "One Dark") << "a view keeps the theme it took";
    EXPECT_FALSE(settings.theme_error());

    settings.set_zoom(3);
    settings.set_config(Config{}, "new problem", Appearance::Dark);
    // Zoom and reload count separately: 2 becomes 3 with `set_zoom`, then 4 with `set_config`.
    EXPECT_EQ(settings.generation(), 4u);
    EXPECT_EQ(settings.zoom(), 3) << "a reload keeps the zoom";
    EXPECT_EQ(settings.config_error(), "new problem");

    settings.set_theme(std::make_shared<const theme::Theme>(theme::one_light()));
    EXPECT_EQ(settings.generation(), 5u);
    EXPECT_EQ(settings.theme()->name, "One Light");
}

TEST(SettingsTextSize, ScalesWithTheZoomStep)
{
    // The rows fit a factor of 1.1 per step for the editor and 1.04 for the interface, rounded to
    // whole sizes: 14 at zoom 2 is 16.94, so 17, while 13 gives 14.06, so 14. Sizes below 6 are
    // raised before scaling, hence 4 at zoom 12 gives 19 and not 13. Zoom 20 and -9 match the rows
    // for 12 and -6, where the range ends.
    const struct {
        float font_size, ui_font_size;
        int zoom;
        float editor, ui;
    } cases[] = {
        {14, 13, 0, 14, 13},    {14, 13, 1, 15, 14},  {14, 13, 2, 17, 14}, {14, 13, -1, 13, 13},
        {14, 13, -6, 8, 10},    {14, 13, 12, 44, 21}, {4, 2, 0, 6, 6},     {4, 2, 12, 19, 10},
        {14.6f, 13, 0, 15, 13}, {14, 13, 20, 44, 21}, {14, 13, -9, 8, 10},
    };
    for (const auto& c : cases) {
        Config config;
        config.font_size = c.font_size;
        config.ui_font_size = c.ui_font_size;
        Settings settings(config, std::nullopt, Appearance::Dark);
        settings.set_zoom(c.zoom);
        EXPECT_EQ(settings.editor_text_size(), c.editor) << c.font_size << " at zoom " << c.zoom;
        EXPECT_EQ(settings.ui_text_size(), c.ui) << c.ui_font_size << " at zoom " << c.zoom;
    }
}

TEST(SettingsFonts, FamiliesAsConfiguredWithFallbacks)
{
    Config config;
    config.font_family = "Iosevka Term";
    const Settings settings(config, std::nullopt, Appearance::Dark);
    const auto editor = settings.editor_font();
    EXPECT_EQ(editor.family, "Iosevka Term");
    // The configured family is not repeated among the fallbacks, which differ between the
    // monospaced editor font and the interface font.
    EXPECT_EQ(editor.fallbacks, (std::vector<std::string>{"JetBrains Mono", "DejaVu Sans Mono", "monospace"}));
    EXPECT_EQ(editor.weight, 400);
    EXPECT_EQ(editor.style, settings::FontStyle::Upright);
    EXPECT_TRUE(editor.features.empty());
    const auto ui = settings.ui_font();
    EXPECT_EQ(ui.family, ".SystemUIFont");
    EXPECT_EQ(ui.fallbacks, (std::vector<std::string>{"Inter", "DejaVu Sans", "sans-serif"}));
}

TEST_F(SettingsTest, LivesAsTheApplicationsGlobalAndReloadsInPlace)
{
    framework::TestApp app;
    m_temp.write("config.toml", "theme = \"nord\"\nfont-size = 16\n");
    auto loaded = Config::load();
    app.set_global(Settings(std::move(loaded.config), std::move(loaded.message), Appearance::Dark));
    EXPECT_EQ(app.global<Settings>().theme()->name, "Nord");
    EXPECT_EQ(app.global<Settings>().editor_text_size(), 16);

    // One value of the wrong type discards the whole file, so the result equals a default config.
    m_temp.write("config.toml", "font-size = \"big\"\n");
    loaded = Config::load();
    app.global<Settings>().set_config(std::move(loaded.config), std::move(loaded.message), Appearance::Light);
    const auto& settings = app.global<Settings>();
    // Two shows that the global was changed in place; a newly built object would report 1.
    EXPECT_EQ(settings.generation(), 2u);
    EXPECT_EQ(settings.config(), Config{});
    EXPECT_EQ(settings.theme()->name, "One Dark");
    ASSERT_TRUE(settings.config_error());
    // Only the path prefix is compared, leaving the wording of the parse error free to change.
    EXPECT_TRUE(settings.config_error()->starts_with((m_temp.path() / "config.toml").string() + ": "));
}
