/*
 * Checks that a change on disk in the configuration folder reaches open windows: through the
 * filter on file names, the watcher, the reload and the toasts. The fixture opens two project
 * windows over a temporary folder and then starts the watcher. Tests write files and poll, moving
 * the App's clock by hand while real time passes for the watcher's thread. The settings'
 * generation counts reloads, so two windows raise it by two, and an ignored file leaves it as it
 * was. The last test reloads on a change of the system's appearance instead of a file.
 */
#include "settings_reload.h"

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "application/app_fixture.h"
#include "application/start_env.h"
#include "menus/menus.h"
#include "settings.h"

namespace orv {
namespace {

namespace fs = std::filesystem;
namespace fw = orv::framework;

TEST(ConfigChange, OnlyTomlFilesCount)
{
    struct Case {
        const char* path;
        bool kept;
    };
    // What counts is a final extension of exactly ".toml", in lower case. "config.toml.swp" ends
    // in ".swp", and ".toml" is a bare name with a leading dot, which std::filesystem treats as
    // having no extension.
    const Case cases[] = {
        {"/c/config.toml", true},
        {"/c/themes/mine.toml", true},
        {"/c/config.toml.swp", false},
        {"/c/config.toml~", false},
        {"/c/.toml", false},
        {"/c/config.TOML", false},
        {"/c/toml", false},
        {"/c/..", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_config_change(c.path), c.kept) << c.path;
}

// Two project windows over a real configuration folder, watched as the program watches it.
struct Reloading : test::AppFixture {
    // In place before the constructor's body, so the windows and the watcher started there find
    // the temporary folder.
    test::StartFolders folders;
    std::vector<fw::WindowId> windows;

    Reloading()
    {
        for (const auto* name : {"one", "two"})
            windows.push_back(open_workspace_window(folder(name), {}, app).value());
        // Started after the windows are open, and run until idle so that the tests' first write
        // comes after the start has been dealt with.
        start_config_watcher(app);
        app.run_until_parked();
    }
    const settings::Settings& settings() const { return app.global<settings::Settings>(); }
    void write(const fs::path& path, const std::string& text) const
    {
        // The themes folder does not exist at first; without this the stream would fail to open
        // and the write would be lost without a word.
        fs::create_directories(path.parent_path());
        // The stream is a temporary, so it is flushed and closed by the end of the statement and
        // the file is complete on return.
        std::ofstream(path) << text;
    }
    // Polls as the program does, every 400 ms of the App's clock, until the condition holds; the
    // watcher's thread needs real time to hear of the change.
    bool polled_until(const std::function<bool()>& condition)
    {
        // The limit is in real time, since the App's clock moves only when told to. It is generous
        // because a passing test leaves at the first poll that finds the condition true.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < until) {
            app.advance_clock(std::chrono::milliseconds(400));
            app.run_until_parked();
            if (condition())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // A few polls with time for the watcher: what would have happened has happened.
    void settle()
    {
        // Ten rounds give the watcher at least 200 ms of real time and the App 4 seconds of its
        // own clock, which is ten polls.
        for (int i = 0; i < 10; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            app.advance_clock(std::chrono::milliseconds(400));
            app.run_until_parked();
        }
    }
};

TEST(ConfigWatch, WrittenInPlaceOrByRenameEveryWindowReloads)
{
    Reloading reloading;
    const auto config = reloading.folders.config / "config.toml";
    // Taken before the write, so the difference counts just the reloads that the write causes.
    const auto before = reloading.settings().generation();
    reloading.write(config, "font-size = 17\n");
    ASSERT_TRUE(reloading.polled_until([&] { return reloading.settings().config().font_size == 17; }));
    // One reload per project window.
    EXPECT_EQ(reloading.settings().generation(), before + 2);

    // Written under a name ending in ".tmp", which the filter drops. The rename puts the finished
    // file at the watched name, as editors that save atomically do.
    const auto temporary = reloading.folders.config / "config.toml.tmp";
    reloading.write(temporary, "font-size = 19\n");
    fs::rename(temporary, config);
    ASSERT_TRUE(reloading.polled_until([&] { return reloading.settings().config().font_size == 19; }));
    for (const auto window : reloading.windows)
        EXPECT_TRUE(reloading.toasts(window).empty());
}

TEST(ConfigWatch, SwapFilesAndABareTomlDoNothing)
{
    Reloading reloading;
    const auto before = reloading.settings().generation();
    // The text is a valid setting on purpose: if one of these files were taken for the
    // configuration, a reload would raise the generation.
    for (const auto* name : {"config.toml.swp", "config.toml~", ".toml"})
        reloading.write(reloading.folders.config / name, "font-size = 30\n");
    reloading.settle();
    EXPECT_EQ(reloading.settings().generation(), before);
}

TEST(ConfigWatch, AThemeFileSaysItWasReloaded)
{
    Reloading reloading;
    reloading.write(reloading.folders.config / "themes" / "mine.toml", "name = \"Mine\"\n");
    ASSERT_TRUE(reloading.polled_until([&] { return !reloading.toasts(reloading.windows[1]).empty(); }));
    // The toast names the theme in force, so the expected text is read from the settings and not
    // from the file just written.
    const auto name = reloading.settings().theme()->name;
    for (const auto window : reloading.windows)
        EXPECT_EQ(reloading.toasts(window), std::vector<std::string>{"Theme reloaded: " + name});
}

TEST(ConfigWatch, TwoBadBindingsAreJoinedAndShownInEveryWindow)
{
    Reloading reloading;
    // Neither action exists. Both problems have to survive in one message, joined by "; ", and not
    // just the first one found.
    reloading.write(reloading.folders.config / "config.toml",
                    "[keys]\n\"ctrl-q\" = \"no::SuchAction\"\n\"ctrl-w\" = \"nor::ThisOne\"\n");
    ASSERT_TRUE(reloading.polled_until([&] { return reloading.settings().config_error().has_value(); }));
    const auto error = *reloading.settings().config_error();
    EXPECT_NE(error.find("; "), std::string::npos) << error;
    EXPECT_NE(error.find("no::SuchAction"), std::string::npos) << error;
    EXPECT_NE(error.find("nor::ThisOne"), std::string::npos) << error;
    for (const auto window : reloading.windows)
        EXPECT_EQ(reloading.toasts(window), std::vector<std::string>{"Config error: " + error});
}

// The menu hints name the bindings in force, so a rebinding reaches the menus with the reload.
TEST(ConfigWatch, ARebindingReachesTheMenus)
{
    Reloading reloading;
    menus::set_menus(reloading.app);
    // Gives the keys of the first item called "Quit Orv", or nullopt when no menu has one. It
    // reads the platform's menus afresh at each call, so it can serve as a polling condition.
    const auto quit_keys = [&]() -> std::optional<std::string> {
        for (const auto& menu : reloading.app.test_platform().menus()) {
            for (const auto& item : menu.items) {
                if (item.name == "Quit Orv")
                    return item.keystrokes;
            }
        }
        return std::nullopt;
    };
    // Confirms the default binding first, so the later match can only come from the rebinding.
    ASSERT_EQ(quit_keys(), "secondary-q");
    reloading.write(reloading.folders.config / "config.toml", "[keys]\n\"ctrl-alt-q\" = \"app::Quit\"\n");
    ASSERT_TRUE(reloading.polled_until([&] { return quit_keys() == "ctrl-alt-q"; }));
}

TEST(ConfigWatch, DeletingTheFileGivesTheDefaultsWithoutAToast)
{
    Reloading reloading;
    const auto config = reloading.folders.config / "config.toml";
    reloading.write(config, "font-size = 21\n");
    ASSERT_TRUE(reloading.polled_until([&] { return reloading.settings().config().font_size == 21; }));
    fs::remove(config);
    // Compares the whole config with a default one, so the font size of 21 and whatever else the
    // file could set must be gone. A missing file is not an error.
    ASSERT_TRUE(reloading.polled_until([&] { return reloading.settings().config() == config::Config{}; }));
    EXPECT_FALSE(reloading.settings().config_error().has_value());
    for (const auto window : reloading.windows)
        EXPECT_TRUE(reloading.toasts(window).empty());
}

TEST(ConfigWatch, AConfigThatIsALinkIsFollowedToItsTarget)
{
    test::TempDir elsewhere;
    // The target lies outside the configuration folder, so its own folder has to be watched for
    // the later write to be noticed. The path is made canonical because the temporary folder may
    // itself be reached through a link.
    const auto target = fs::canonical(elsewhere.path()) / "orv-settings.toml";
    std::ofstream(target) << "font-size = 15\n";
    test::StartFolders folders;
    // The link has to exist before the App loads its settings and the watcher starts, which is why
    // this test builds its parts by hand and does not use Reloading.
    fs::create_symlink(target, folders.config / "config.toml");
    test::AppFixture fixture;
    const auto window = open_workspace_window(fixture.folder("one"), {}, fixture.app).value();
    start_config_watcher(fixture.app);
    fixture.app.run_until_parked();
    // The link was followed at the start; from here on the test is about the watcher.
    EXPECT_EQ(fixture.app.global<settings::Settings>().config().font_size, 15);
    std::ofstream(target) << "font-size = 23\n";
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until &&
           fixture.app.global<settings::Settings>().config().font_size != 23) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        fixture.app.advance_clock(std::chrono::milliseconds(400));
        fixture.app.run_until_parked();
    }
    EXPECT_EQ(fixture.app.global<settings::Settings>().config().font_size, 23);
    (void)window;
}

TEST(Appearance, ReloadsEveryWindowOnlyWithBothThemesSet)
{
    for (const bool both : {false, true}) {
        Reloading reloading;
        reloading.write(reloading.folders.config / "config.toml",
                        both ? "light-theme = \"one-light\"\ndark-theme = \"one-dark\"\n" : "theme = \"one-dark\"\n");
        reloading.polled_until([&] { return reloading.settings().config().light_theme.has_value() == both; });
        follow_appearance(reloading.app);
        // Read after the appearance is being followed, so reloads from the setup are not counted.
        // With both themes set, the change adds one reload for each of the two windows; with a
        // single theme it adds none.
        const auto before = reloading.settings().generation();
        reloading.app.test_platform().set_appearance(fw::Appearance::Dark);
        reloading.app.run_until_parked();
        EXPECT_EQ(reloading.settings().generation(), both ? before + 2 : before);
    }
}

}  // namespace
}  // namespace orv
