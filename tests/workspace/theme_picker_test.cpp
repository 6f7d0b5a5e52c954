/*
 * Checks the theme picker from opening to saving, and the reload of the configuration file. Each
 * test gets a window whose configuration folder is a temporary one, drives the picker through its
 * entity, and then compares three things: the theme in use, the settings in memory and the text of
 * the file. Moving the highlight changes just the theme in use, while confirming also updates the
 * settings and writes the file. The reload test goes the other way, from the file to the settings
 * and a toast.
 */
#include <gtest/gtest.h>

#include "config.h"
#include "files/io.h"
#include "settings.h"
#include "support/scoped_env.h"
#include "workspace/picker/picker.h"
#include "workspace/workspace_host.h"

namespace orv::workspace {
namespace {

namespace fw = orv::framework;
using test::WindowSetup;
using test::WorkspaceWindow;

// A window with a configuration folder of its own.
struct Themes {
    // The order of these members matters: env needs the folder's path, and the window is created
    // when the variable already points there. The window is also the first to be destroyed.
    orv::test::TempDir folder;
    orv::test::ScopedEnv env{"ORV_CONFIG_DIR", (folder.path() / "conf").string()};
    WorkspaceWindow w;

    explicit Themes(config::Config config = {}) : w(WindowSetup{.config = std::move(config)}) {}

    std::filesystem::path file() const { return folder.path() / "conf" / "config.toml"; }
    void write(std::string_view text) const { folder.write("conf/config.toml", text); }
    std::string read() const { return files::read_all(file()).value_or("<none>"); }
    std::string theme() const { return w.app.global<settings::Settings>().theme()->name; }
    const settings::Settings& settings() const { return w.app.global<settings::Settings>(); }

    void toggle()
    {
        w.with([&](Workspace& state, WorkspaceCx& cx) { state.toggle_theme_picker(*w.window, cx); });
    }
    fw::Entity<picker::Picker> picker() const
    {
        // The picker has to be open: the cast result is dereferenced without a check.
        return dynamic_cast<const EntityModal<picker::Picker>*>(w.state().modal().get())->view();
    }
    // Finds a row by the theme's id, which is in the item's detail, not by its label. An id that
    // is not listed gives the number of items, which is no valid row.
    std::size_t row_of(std::string_view id) const
    {
        const auto& items = picker().read(w.app).items();
        return static_cast<std::size_t>(
            std::find_if(items.begin(), items.end(), [&](const auto& item) { return item.detail == id; }) -
            items.begin());
    }
    template <class F>
    void on_picker(F f)
    {
        picker().update(w.app, [&](picker::Picker& p, picker::Picker::Cx& cx) { f(p, cx); });
        w.app.run_until_parked();
    }
    // Steps down one row at a time, as the arrow key would, so the rows in between are highlighted
    // too. It never moves up: a row at or above the selection leaves it where it is.
    void highlight(std::size_t row)
    {
        on_picker([&](picker::Picker& p, picker::Picker::Cx& cx) {
            while (p.selected() < row)
                p.select_next(cx);
        });
    }
    void confirm(std::size_t row)
    {
        highlight(row);
        on_picker([&](picker::Picker& p, picker::Picker::Cx& cx) { p.confirm(picker::Split::No, *w.window, cx); });
    }
};

TEST(ThemePicker, HighlightingPreviewsAndClosingWithoutAChoiceRestores)
{
    Themes t;
    t.toggle();
    const auto& items = t.picker().read(t.w.app).items();
    // Stops before the first two rows are indexed if the list is shorter.
    ASSERT_GE(items.size(), 2u);
    EXPECT_EQ(items[0].label, "One Dark");
    EXPECT_EQ(items[0].section, "Dark");
    EXPECT_EQ(items[0].icon, "moon");
    EXPECT_TRUE(items[0].icon_color);  // the theme in use
    EXPECT_EQ(items[1].section, "Light");
    EXPECT_EQ(items[1].icon, "sun");
    EXPECT_FALSE(items[1].icon_color);

    t.highlight(t.row_of("one-light"));
    EXPECT_EQ(t.theme(), "One Light");
    // This works because nord is listed below one-light; highlight could not go back up to it.
    t.highlight(t.row_of("nord"));
    EXPECT_EQ(t.theme(), "Nord");
    t.on_picker([](picker::Picker& p, picker::Picker::Cx& cx) { p.dismiss(cx); });  // Escape
    EXPECT_FALSE(t.w.state().modal());
    EXPECT_EQ(t.theme(), "One Dark");

    // The key again closes it the same way.
    t.toggle();
    t.highlight(t.row_of("one-light"));
    EXPECT_EQ(t.theme(), "One Light");
    t.toggle();
    EXPECT_FALSE(t.w.state().modal());
    EXPECT_EQ(t.theme(), "One Dark");
    EXPECT_FALSE(std::filesystem::exists(t.file())) << "previews write nothing";
}

TEST(ThemePicker, ConfirmingStoresTheChoiceAndSaysSo)
{
    Themes t;
    t.write("theme = \"one-dark\" # my pick\r\nfont-size = 14\r\n");
    t.toggle();
    t.confirm(t.row_of("one-light"));
    EXPECT_FALSE(t.w.state().modal());
    EXPECT_EQ(t.theme(), "One Light");
    EXPECT_EQ(t.settings().config().theme, "one-light");
    // Only the value of the theme changes and the user's comment stays. Saving also turns the CRLF
    // line ends into LF and puts two spaces before the comment.
    EXPECT_EQ(t.read(), "theme = \"one-light\"  # my pick\nfont-size = 14\n");
    EXPECT_EQ(t.w.toast_texts(), (std::vector<std::string>{"Theme: One Light"}));

    // A missing file is made with the defaults first.
    Themes fresh;
    fresh.toggle();
    fresh.confirm(fresh.row_of("nord"));
    // load finds this window's folder because fresh was created last and its variable is the one
    // in force.
    EXPECT_EQ(config::Config::load().config.theme, "nord");
    // The newline in front shows that other lines come before the theme line, as the defaults were
    // written too.
    EXPECT_NE(fresh.read().find("\ntheme = \"nord\"\n"), std::string::npos);
}

TEST(ThemePicker, WithBothAppearancesSetTheMatchingOneChanges)
{
    config::Config both;
    both.light_theme = "one-light";
    both.dark_theme = "one-dark";
    Themes t(both);
    // The theme "x" is there to show that its line is left alone when a light and a dark theme are
    // set.
    t.write("theme = \"x\"\nlight-theme = \"one-light\"\ndark-theme = \"one-dark\"\n");
    t.toggle();
    // github-light is a light theme, so the choice goes to light_theme and the dark one keeps its
    // value.
    t.confirm(t.row_of("github-light"));
    EXPECT_EQ(t.settings().config().light_theme, "github-light");
    EXPECT_EQ(t.settings().config().dark_theme, "one-dark");
    // Still the default from the configuration given to the window. The "x" in the file was never
    // loaded into the settings.
    EXPECT_EQ(t.settings().config().theme, "one-dark");
    EXPECT_EQ(t.read(), "theme = \"x\"\nlight-theme = \"github-light\"\ndark-theme = \"one-dark\"\n");

    // Only a dark line in the file: the theme line is written.
    Themes dark_only;
    dark_only.write("dark-theme = \"one-dark\"\n");
    dark_only.toggle();
    dark_only.confirm(dark_only.row_of("nord"));
    EXPECT_EQ(dark_only.read(), "dark-theme = \"one-dark\"\ntheme = \"nord\"\n");
}

TEST(ThemePicker, AFailedSaveKeepsTheThemeAndSaysWhy)
{
    Themes t;
    // Writing to a path that is a directory fails, which makes the save fail after the theme was
    // applied.
    std::filesystem::create_directories(t.file());  // a folder where the file goes
    t.toggle();
    t.confirm(t.row_of("one-light"));
    EXPECT_EQ(t.theme(), "One Light");
    const auto texts = t.w.toast_texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_TRUE(texts[0].starts_with("Theme applied, but saving it failed: ")) << texts[0];
    EXPECT_TRUE(t.w.state().toasts()[0].error);
}

TEST(ThemePicker, AThemeBrokenBeforeTheConfirmChangesNothing)
{
    Themes t;
    // A name alone is enough for the theme to be listed and previewed. Its id "mine" comes from
    // the file name.
    t.folder.write("conf/themes/mine.toml", "name = \"Mine\"\n");
    t.write("theme = \"one-dark\"\n");
    t.toggle();
    const auto row = t.row_of("mine");
    t.highlight(row);
    EXPECT_EQ(t.theme(), "Mine");
    // The file breaks after the preview has loaded it. The row is already highlighted, so confirm
    // does not move the selection, and the choice itself runs into the broken file. The picker
    // closes, and the theme from before the preview returns.
    t.folder.write("conf/themes/mine.toml", "[colors]\ntext = \"nope\"\n");
    t.confirm(row);
    EXPECT_FALSE(t.w.state().modal());
    EXPECT_TRUE(t.w.toast_texts().empty());
    EXPECT_EQ(t.read(), "theme = \"one-dark\"\n");
    EXPECT_EQ(t.theme(), "One Dark");
}

// The settings read again from the file, as the program's reload does.
void reload_from_file(fw::Window&, fw::App& app)
{
    auto loaded = config::Config::load();
    app.global<settings::Settings>().set_config(std::move(loaded.config), std::move(loaded.message),
                                                theme::Appearance::Dark);
}

TEST(ReloadConfig, SaysWhetherTheFileWasReadCleanly)
{
    Themes t;
    // Returns the newest toast, because those of earlier reloads may still be showing.
    const auto reload = [&] {
        t.w.with([&](Workspace& state, WorkspaceCx& cx) { state.reload_config(reload_from_file, *t.w.window, cx); });
        auto texts = t.w.toast_texts();
        return texts.empty() ? std::string() : texts.back();
    };
    EXPECT_EQ(reload(), "Config reloaded");  // no file
    // A key without a value is not valid TOML, so the whole configuration falls back to the
    // defaults.
    t.write("font-size = \n");
    const auto broken = reload();
    EXPECT_TRUE(broken.starts_with("Config error: " + t.file().string() + ": ")) << broken;
    EXPECT_EQ(t.settings().config(), config::Config{});
    t.write("font-size = 20\n");
    EXPECT_EQ(reload(), "Config reloaded");
    EXPECT_EQ(t.settings().config().font_size, 20);

    // A file that cannot be read gives the defaults, and the reload says why.
    std::filesystem::remove(t.file());
    // A directory in place of the file exists but cannot be read, unlike the missing file at the
    // start, which reloads without an error.
    std::filesystem::create_directories(t.file());
    const auto unreadable = reload();
    EXPECT_TRUE(unreadable.starts_with("Config error: " + t.file().string() + ": ")) << unreadable;
    EXPECT_EQ(t.settings().config(), config::Config{});
}

}  // namespace
}  // namespace orv::workspace
