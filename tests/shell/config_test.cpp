/*
 * Checks how the configuration folder is found, how its config.toml is loaded and validated, how a
 * default file is created and how a theme pick is written back. The ConfigFolder tests work on a
 * real file: they put a text in a temporary folder, call the static functions of Config, which
 * find that folder through ORV_CONFIG_DIR, and then look at the returned value and the bytes on
 * disk. A loaded Config is often compared as a whole, so a field that changed by accident shows up
 * too. Process-wide state is touched in two places, the environment variables and the sinks of one
 * log target, and both are changed just for the span of a test or a call.
 */
#include "config.h"

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include "base/log.h"

#include "files/io.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

using namespace orv;
using config::Config;
using config::DirSources;

namespace {

// A file that can't be read comes back as empty text, so a comparison with expected contents fails
// instead of dereferencing a missing value.
std::string read_all(const std::filesystem::path& path) { return files::read_all(path).value_or(std::string()); }

// A configuration folder of the test's own, named by ORV_CONFIG_DIR.
class ConfigFolder : public testing::Test {
protected:
    // The order of these three members matters: m_dir is built from m_temp and m_env from m_dir.
    // Destruction runs the other way, so the variable's guard goes before the folder it points to.
    test::TempDir m_temp;
    // Only the path is formed here. The folder itself does not exist until a test writes into it,
    // and the missing-file test relies on that.
    std::filesystem::path m_dir = m_temp.path() / "conf";
    test::ScopedEnv m_env{"ORV_CONFIG_DIR", m_dir.string()};

    std::filesystem::path file() const { return m_dir / "config.toml"; }
    // The relative path has to name the same file as file(), which Config finds through the
    // environment. Each call replaces the text of the call before, so table rows don't build on
    // one another.
    void write(std::string_view text) const { m_temp.write("conf/config.toml", text); }
};

}  // namespace

TEST(ConfigDir, FollowsTheEnvironmentWithEmptyAndRelativeValuesIgnored)
{
    const auto none = std::optional<std::string>{};
    // The sources stand in the order they are tried. The first is used as it is, xdg gets "/orv"
    // appended, and home and database get "/.config/orv"; with none left the result is relative to
    // the current folder.
    const struct {
        std::optional<std::string> orv, xdg, home, database;
        std::string expected;
    } cases[] = {
        {"/etc/orv-here", "/x", "/home/a", "/home/db", "/etc/orv-here"},
        {"/does/not/exist", "/x", "/home/a", none, "/does/not/exist"},  // wins unchecked
        {"", "/x", "/home/a", none, "/x/orv"},                          // empty: unset
        {"conf", "/x", "/home/a", none, "/x/orv"},                      // relative: unset
        {none, "/xdg", "/home/a", none, "/xdg/orv"},
        {none, "", "/home/a", none, "/home/a/.config/orv"},
        {none, "rel/xdg", "/home/a", none, "/home/a/.config/orv"},
        {none, none, "/home/a", "/home/db", "/home/a/.config/orv"},
        {none, none, "", "/home/db", "/home/db/.config/orv"},
        {none, none, "relative-home", "/home/db", "/home/db/.config/orv"},
        {none, none, none, "/home/db", "/home/db/.config/orv"},
        {none, none, none, none, "./.config/orv"},
        {"/bad\xFF", "/xdg", "/home/a", none, "/xdg/orv"},  // not text: unset
    };
    // dir_from takes its sources as arguments, so these rows need no change to the real
    // environment.
    for (const auto& c : cases)
        EXPECT_EQ(config::dir_from(DirSources{c.orv, c.xdg, c.home, c.database}).string(), c.expected)
            << c.orv.value_or("-") << " | " << c.xdg.value_or("-") << " | " << c.home.value_or("-");
}

// Three calls in one process must give three answers, which a folder remembered from the first
// call would not.
TEST(ConfigDir, ReadsTheEnvironmentOnEveryCall)
{
    const test::ScopedEnv orv("ORV_CONFIG_DIR", "/first");
    // Pinned so that the last step doesn't depend on the environment the tests are started in.
    const test::ScopedEnv xdg("XDG_CONFIG_HOME", "/xdg");
    EXPECT_EQ(Config::dir(), "/first");
    orv.set("/second");
    EXPECT_EQ(Config::dir(), "/second");
    // With the first variable gone the lookup falls through to XDG_CONFIG_HOME, where "/xdg"
    // becomes "/xdg/orv".
    orv.unset();
    EXPECT_EQ(Config::dir(), "/xdg/orv");
}

// Files that can't be read as text are treated like an absent file, with no message, unlike a
// readable file with a fault in it.
TEST_F(ConfigFolder, MissingOrUnreadableFilesGiveDefaultsSilently)
{
    auto loaded = Config::load();
    EXPECT_EQ(loaded.config, Config{});
    EXPECT_FALSE(loaded.message);
    EXPECT_FALSE(std::filesystem::exists(m_dir)) << "loading must create nothing";

    // The byte 0xFF can't occur in UTF-8. The theme line before it is valid by itself, yet it must
    // not take effect either.
    write("theme = \"nord\"\nname = \"\xFF\"\n");  // not UTF-8
    loaded = Config::load();
    EXPECT_EQ(loaded.config, Config{});
    EXPECT_FALSE(loaded.message);

    // The regular file has to go first, because a folder can't be created under a name that is
    // taken by a file.
    std::filesystem::remove(file());
    std::filesystem::create_directories(file());  // a folder where the file should be
    loaded = Config::load();
    EXPECT_EQ(loaded.config, Config{});
    EXPECT_FALSE(loaded.message);
}

TEST_F(ConfigFolder, ValuesAreReadByTypeAndUnknownKeysIgnored)
{
    // Builds an expected value from the defaults plus the named changes. Comparing whole objects
    // then also shows that a key altered no field but its own.
    const auto with = [](auto change) {
        Config config;
        change(config);
        return config;
    };
    // Strings are expected exactly as written, with the blanks in " GitLab " and the empty gh-path
    // kept. Key names are case-sensitive: "Theme" counts as unknown and is passed over like "foo"
    // and "[unknown]".
    const struct {
        std::string_view text;
        Config expected;
    } cases[] = {
        {"", Config{}},
        {"# only a comment\n\n", Config{}},
        {"font-size = 15\nline-height = 2", with([](Config& c) { c.font_size = 15, c.line_height = 2; })},
        {"sidebar-width = 200.5", with([](Config& c) { c.sidebar_width = 200.5f; })},
        {"tab-size = 0", with([](Config& c) { c.tab_size = 0; })},
        {"gh-path = \"\"", with([](Config& c) { c.gh_path = ""; })},
        {"code-host = \" GitLab \"\ntheme = \" Nord\"",
         with([](Config& c) { c.code_host = " GitLab ", c.theme = " Nord"; })},
        {"Theme = \"nord\"\nfoo = [1, 2]\n[unknown]\nx = 1\n", Config{}},
        // Each number at the ends of its range.
        {"tab-size = 64\nfont-size = 200\nui-font-size = 0\nline-height = 10.0\nsidebar-width = 4096\ndiff-context = "
         "1000",
         with([](Config& c) {
             // Fields that hold fractions accept whole numbers as well: font-size is given as 200
             // here and line-height as 10.0.
             c.tab_size = 64, c.font_size = 200, c.ui_font_size = 0, c.line_height = 10, c.sidebar_width = 4096,
             c.diff_context = 1000;
         })},
        {"font-size = 0\nui-font-size = 200.0\nline-height = 0\nsidebar-width = 0\ndiff-context = 0",
         with([](Config& c) {
             // The opposite ends of the row above, except for tab-size, whose lower end 0 has a
             // row of its own further up.
             c.font_size = 0, c.ui_font_size = 200, c.line_height = 0, c.sidebar_width = 0, c.diff_context = 0;
         })},
        {"format-on-save = true\nautosave-on-focus-change = true\ndiff-context = 7",
         with([](Config& c) { c.format_on_save = true, c.autosave_on_focus_change = true, c.diff_context = 7; })},
        {"light-theme = \"one-light\"\nplan-file = \"docs/PLAN.md\"",
         with([](Config& c) { c.light_theme = "one-light", c.plan_file = "docs/PLAN.md"; })},
        {"[keys]\n\"cmd-p\" = \"none\"\n\"a b\" = \"editor::Cancel\"", with([](Config& c) {
             // Loading keeps keystrokes and action names as plain text, so the odd "a b" passes
             // without a message.
             c.keys = {{"a b", "editor::Cancel"}, {"cmd-p", "none"}};
         })},
        {"keys = { \"cmd-k\" = \"app::Quit\" }", with([](Config& c) {
             // A header, an inline table and a dotted key are three TOML spellings of the same
             // table, so all must fill the same map.
             c.keys = {{"cmd-k", "app::Quit"}};
         })},
        {"keys.cmd-k = \"app::Quit\"", with([](Config& c) {
             c.keys = {{"cmd-k", "app::Quit"}};
         })},
        {"update-feed = \"https://example.invalid/orv\"\nupdate-signing-key = \"/keys/release.asc\"\n"
         "update-feed-ca = \"/etc/feed.pem\"",
         with([](Config& c) {
             // Feed address and paths are stored as text; nothing they name has to exist for the
             // file to load.
             c.update_feed = "https://example.invalid/orv", c.update_signing_key = "/keys/release.asc",
             c.update_feed_ca = "/etc/feed.pem";
         })},
    };
    for (const auto& c : cases) {
        write(c.text);
        const auto loaded = Config::load();
        EXPECT_EQ(loaded.config, c.expected) << c.text;
        EXPECT_FALSE(loaded.message) << c.text << ": " << loaded.message.value_or("");
    }
}

// A fault in one value discards the whole file. In the first row theme and the key binding are
// valid, but the string given for font-size sends them back to their defaults too.
TEST_F(ConfigFolder, AnyFaultGivesWholeFileDefaultsAndOneMessageNamingTheFile)
{
    // Lines and columns count from 1, and the column is that of the value: "tab-size = " takes 11
    // characters, so its number is reported at column 12. Found numbers are printed from the
    // parsed value, which is why 1e30 appears as 1e+30.
    const struct {
        std::string_view text;
        std::string_view problem;  // part of the message after the path
    } cases[] = {
        {"theme = \"nord\"\nfont-size = \"15\"\n[keys]\n\"cmd-p\" = \"none\"\n", "`font-size`"},
        {"tab-size = -1", "`tab-size`"},
        {"tab-size = 1.5", "`tab-size`"},
        {"soft-wrap = 1", "`soft-wrap`"},
        {"theme = 5", "`theme`"},
        {"gh-path = 1979-05-27", "`gh-path`"},
        {"indent = [\"tabs\"]", "`indent`"},
        {"font-family = { name = \"x\" }", "`font-family`"},
        {"[keys]\n\"cmd-p\" = 3\n", "`keys.cmd-p`"},
        {"keys = \"cmd-p\"", "`keys`"},
        {"theme = \"a\"\ntheme = \"b\"\n", "line 2"},  // a key given twice
        {"theme = \n", "line 1"},
        // Numbers out of range, with the line of the key.
        {"tab-size = 1000000000000",
         "invalid value for `tab-size`: expected an integer from 0 to 64, found 1000000000000 at line 1, column 12"},
        {"\ntab-size = 65", "`tab-size`: expected an integer from 0 to 64, found 65 at line 2"},
        {"diff-context = 9223372036854775807", "`diff-context`: expected an integer from 0 to 1000"},
        {"font-size = 1e30", "`font-size`: expected a number from 0 to 200, found 1e+30 at line 1"},
        {"font-size = 200.5", "found 200.5"},
        {"font-size = nan", "`font-size`: expected a number from 0 to 200, found nan"},
        {"ui-font-size = -1", "`ui-font-size`: expected a number from 0 to 200, found -1"},
        {"line-height = inf", "`line-height`: expected a number from 0 to 10, found inf"},
        {"line-height = 10.01", "`line-height`"},
        {"sidebar-width = -inf", "`sidebar-width`: expected a number from 0 to 4096, found -inf"},
        {"sidebar-width = 100000", "`sidebar-width`"},
        {"update-feed = false", "`update-feed`"},
        {"update-signing-key = 1", "`update-signing-key`"},
    };
    // Two number rows are easy to break. nan is neither below 0 nor above 200, so a check that
    // only looks for values outside the range would let it through. 9223372036854775807 is the
    // largest signed 64-bit integer, so it parses and has to be stopped by the range check.
    for (const auto& c : cases) {
        write(c.text);
        const auto loaded = Config::load();
        EXPECT_EQ(loaded.config, Config{}) << c.text;
        // ASSERT rather than EXPECT, because the next lines dereference the message.
        ASSERT_TRUE(loaded.message) << c.text;
        EXPECT_TRUE(loaded.message->starts_with(file().string() + ": ")) << *loaded.message;
        EXPECT_NE(loaded.message->find(c.problem), std::string::npos) << *loaded.message;
    }
}

TEST_F(ConfigFolder, AKeyOfTooManyPartsIsAFaultOfTheWholeFile)
{
    std::string header = "a";
    // One part to start with and 99,999 more make 100,000 parts, far above the limit of 64.
    for (int i = 1; i < 100'000; ++i)
        header += ".a";
    write("font-size = 20\n[" + header + "]\n");
    const auto loaded = Config::load();
    EXPECT_EQ(loaded.config, Config{});
    ASSERT_TRUE(loaded.message);
    EXPECT_TRUE(loaded.message->starts_with(file().string() + ": ")) << *loaded.message;
    EXPECT_NE(loaded.message->find("more than 64 parts in a dotted key at line 2, column 2"), std::string::npos)
        << *loaded.message;
}

// Both lines are faulty, but load returns a single message, and it must be about the earlier line.
TEST_F(ConfigFolder, TheFirstFaultInTheFileIsTheOneReported)
{
    write("soft-wrap = 1\ntab-size = -1\n");
    // A missing message becomes empty text, so the searches below fail cleanly instead of reading
    // an empty optional.
    const auto message = Config::load().message.value_or("");
    EXPECT_NE(message.find("`soft-wrap`"), std::string::npos) << message;
    EXPECT_NE(message.find("line 1"), std::string::npos) << message;
}

// Pins the text of the default file and ties it to the defaults in Config. A change to the
// template means changing the size and the line counts checked here and in the template test.
TEST_F(ConfigFolder, DefaultFileIsWrittenOnceAndLoadsBackAsTheDefaults)
{
    const auto path = Config::ensure_exists();
    ASSERT_TRUE(path) << path.error().message;
    EXPECT_EQ(*path, file());
    const auto text = read_all(file());
    // The platforms differ by 4 bytes. The macOS shortcut has two command signs of 3 bytes each in
    // UTF-8 and takes 9 bytes with its letters and the space, while "Ctrl+K Ctrl+T" takes 13.
    // Wrapping elsewhere only swaps spaces for line feeds, so 2638 becomes 2642.
    EXPECT_EQ(text.size(), framework::host_key_platform == framework::KeyPlatform::Linux ? 2642u : 2638u);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 57);
    EXPECT_TRUE(text.starts_with("# Orv configuration\n# Every key is optional."));
    EXPECT_NE(text.find("\ntheme = \"one-dark\"\n# light-theme = \"one-light\"\n"), std::string::npos);
    EXPECT_NE(text.find("\n\nfont-family = \"Menlo\"\nfont-size = 14\n"), std::string::npos);
    EXPECT_TRUE(text.ends_with("[keys]\n# \"cmd-p\" = \"workspace::ToggleFileFinder\"\n"
                               "# \"cmd-shift-p\" = \"workspace::ToggleCommandPalette\"\n"
                               "# \"cmd-d\" = \"editor::SelectNext\"\n"));
    EXPECT_EQ(text, config::default_file_text());
    // The loader accepts this key, but the template does not mention it.
    EXPECT_EQ(text.find("format-on-save"), std::string::npos);
    // The feed is an active line, built from the same function that gives the default, so the two
    // can't drift apart unnoticed.
    EXPECT_NE(text.find("\nupdate-feed = \"" + std::string(config::default_update_feed()) + "\"  # "),
              std::string::npos);
    // These two keys appear only commented out, so loading the template leaves them at their
    // defaults.
    EXPECT_NE(text.find("\n# update-signing-key = "), std::string::npos);
    EXPECT_NE(text.find("\n# update-feed-ca = "), std::string::npos);

    // The active lines spell out default values, such as the font size 14. If a default changes in
    // Config but not in the template, or the other way round, this comparison fails.
    const auto loaded = Config::load();
    EXPECT_EQ(loaded.config, Config{});
    EXPECT_FALSE(loaded.message) << loaded.message.value_or("");
}

TEST(ConfigTemplate, TheThemeCommentNamesThePickerKeysOfThePlatform)
{
    using framework::KeyPlatform;
    // The platform is passed in, so both texts are checked whatever system runs the test.
    const struct {
        KeyPlatform platform;
        std::string_view comment;
    } cases[] = {
        {KeyPlatform::MacOS, "# Theme: pick one with \u2318K \u2318T. Bundled: one-dark, one-light, catppuccin-mocha,\n"
                             "# catppuccin-latte, tokyo-night, tokyo-night-day, github-dark, github-light,\n"
                             "# dracula, nord, rose-pine, rose-pine-dawn, gruvbox-dark, gruvbox-light,\n"
                             "# solarized-dark, solarized-light, nightfox, vscode-dark-modern, darcula,\n"
                             "# macos-classic, everforest-dark, kanagawa, osaka-jade, ethereal, pitch-black.\n"
                             "# Or a name in ~/.config/orv/themes/<name>.toml, or a path. light-theme /\n"
                             "# dark-theme follow the system appearance.\n"},
        // The longer key names move words to the next line; no line grows past 80 columns.
        {KeyPlatform::Linux, "# Theme: pick one with Ctrl+K Ctrl+T. Bundled: one-dark, one-light,\n"
                             "# catppuccin-mocha, catppuccin-latte, tokyo-night, tokyo-night-day, github-dark,\n"
                             "# github-light, dracula, nord, rose-pine, rose-pine-dawn, gruvbox-dark,\n"
                             "# gruvbox-light, solarized-dark, solarized-light, nightfox, vscode-dark-modern,\n"
                             "# darcula, macos-classic, everforest-dark, kanagawa, osaka-jade, ethereal,\n"
                             "# pitch-black. Or a name in ~/.config/orv/themes/<name>.toml, or a path.\n"
                             "# light-theme / dark-theme follow the system appearance.\n"},
    };
    for (const auto& c : cases) {
        const auto text = config::default_file_text(c.platform);
        // Searching for the neighbours along with the comment also fixes its place, after the
        // introduction's blank line and directly above the theme line.
        EXPECT_NE(text.find("after editing.\n\n" + std::string(c.comment) + "theme = \"one-dark\"\n"),
                  std::string::npos)
            << text;
        // Both wrappings of the comment take seven lines, so the total is the same for both
        // platforms.
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 57);
    }
}

TEST_F(ConfigFolder, AnExistingFileIsNeverTouched)
{
    write("theme = 5\n");  // faulty, still not replaced
    // The word struct is needed because the function stat hides the type of the same name.
    struct stat before {};
    ASSERT_EQ(::stat(file().c_str(), &before), 0);
    const auto path = Config::ensure_exists();
    // An existing file counts as success even when its contents are faulty; ensure_exists reports
    // no problem with them.
    ASSERT_TRUE(path);
    EXPECT_EQ(read_all(file()), "theme = 5\n");
    struct stat after {};
    ASSERT_EQ(::stat(file().c_str(), &after), 0);
    // Writing the same bytes again would pass the text comparison above, but it would move the
    // modification time.
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
    EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
}

TEST_F(ConfigFolder, DefaultFileFailureIsReturned)
{
    // A regular file in the middle of the path stops folder creation for every user, root
    // included, which permission bits would not do.
    m_temp.write("blocker", "a file where a folder must go");
    // Overrides the fixture's value for this test only; being a local, it ends before the
    // fixture's own guard does.
    const test::ScopedEnv env("ORV_CONFIG_DIR", (m_temp.path() / "blocker" / "orv").string());
    const auto path = Config::ensure_exists();
    ASSERT_FALSE(path);
    EXPECT_FALSE(path.error().message.empty());
}

TEST_F(ConfigFolder, ThemeLineRewrite)
{
    const auto light = theme::Appearance::Light;
    const auto dark = theme::Appearance::Dark;
    // The key for one appearance is rewritten only if light-theme and dark-theme are both set.
    // With light-theme alone, a light pick goes to theme, which is added when missing. The
    // rewritten line gets a normal form: no indent, two blanks before a kept comment. Carriage
    // returns are dropped throughout the file, and a missing final line feed is added.
    const struct {
        std::string_view before;
        std::string_view name;
        theme::Appearance appearance;
        std::string_view after;  // empty: the file is left as it was, with a message holding `problem`
        // Left out in the rows that succeed, where it isn't read.
        std::string_view problem = {};
    } cases[] = {
        {"  theme = \"one-dark\"   # mine\nfont-size = 14\n", "nord", dark,
         "theme = \"nord\"  # mine\nfont-size = 14\n"},
        {"light-theme = \"a\"\ndark-theme = \"b\"\ntheme = \"c\"\n", "one-light", light,
         "light-theme = \"one-light\"\ndark-theme = \"b\"\ntheme = \"c\"\n"},
        {"light-theme = \"a\"\ndark-theme = \"b\"\ntheme = \"c\"\n", "nord", dark,
         "light-theme = \"a\"\ndark-theme = \"nord\"\ntheme = \"c\"\n"},
        {"light-theme = \"a\"\ntheme = \"c\"\n", "nord", light, "light-theme = \"a\"\ntheme = \"nord\"\n"},
        {"light-theme = \"a\"\n", "nord", light, "light-theme = \"a\"\ntheme = \"nord\"\n"},
        {"# theme = \"x\"\nthemes = 1\ntheme-x = 2", "nord", dark,
         "# theme = \"x\"\nthemes = 1\ntheme-x = 2\ntheme = \"nord\"\n"},
        {"theme = \"a\"\r\nfont-size = 14\r\n", "nord", dark, "theme = \"nord\"\nfont-size = 14\n"},
        // A missing theme line belongs to the root table, before the first header.
        {"font-size = 14\n[keys]\n\"cmd-p\" = \"none\"\n", "nord", dark,
         "font-size = 14\ntheme = \"nord\"\n[keys]\n\"cmd-p\" = \"none\"\n"},
        {"[a.b]\nc = 1\n[a]\nd = 2\n", "nord", dark, "theme = \"nord\"\n[a.b]\nc = 1\n[a]\nd = 2\n"},
        {"x = 1\n[[list]]\ny = 1\n", "nord", dark, "x = 1\ntheme = \"nord\"\n[[list]]\ny = 1\n"},
        // A line below a header sets that table's key, not the theme.
        {"[other]\ntheme = \"a\"\n", "nord", dark, "theme = \"nord\"\n[other]\ntheme = \"a\"\n"},
        // The comment is what follows the old value, whatever the value holds.
        {"theme = \"my#theme\" # note\n", "nord", dark, "theme = \"nord\"  # note\n"},
        {"theme = \"ünï ☃\" # note\n", "nord", dark, "theme = \"nord\"  # note\n"},
        {"theme = \"a\"\n", "say \"hi\"\\", dark, "theme = \"say \\\"hi\\\"\\\\\"\n"},
        // A quoted key is the same key.
        {"\"theme\" = \"one-dark\"  # pick\nfont-size = 14\n", "nord", dark,
         "theme = \"nord\"  # pick\nfont-size = 14\n"},
        {"'theme' = 'a'\n", "nord", dark, "theme = \"nord\"\n"},
        {"\"light-theme\" = \"a\"\n\"dark-theme\" = \"b\"\n", "nord", light,
         "light-theme = \"nord\"\n\"dark-theme\" = \"b\"\n"},
        // Lines inside a multi-line string are text, neither a theme line nor a header.
        {"plan-file = \"\"\"\ntheme = \"x\"\n[t]\n\"\"\"\n[keys]\n", "nord", dark,
         "plan-file = \"\"\"\ntheme = \"x\"\n[t]\n\"\"\"\ntheme = \"nord\"\n[keys]\n"},
        {"gh-path = '''\n[t]\n'''\ntheme = \"a\"\n", "nord", dark, "gh-path = '''\n[t]\n'''\ntheme = \"nord\"\n"},
        // An old value over several lines is replaced whole.
        {"theme = \"\"\"\none-dark\"\"\"  # c\nfont-size = 14\n", "nord", dark,
         "theme = \"nord\"  # c\nfont-size = 14\n"},
        {"theme = [\n  \"a\",\n]\n", "nord", dark, "theme = \"nord\"\n"},
        {"theme = { a = 1 }\n", "nord", dark, "theme = \"nord\"\n"},
        // No line to rewrite: a table made by dotted keys or a header, or a file that does not parse.
        {"theme.x = 1\n", "nord", dark, {}, "`theme` is a table, not a theme name"},
        {"font-size = 14\n[theme]\nx = 1\n", "nord", dark, {}, "`theme` is a table, not a theme name"},
        {"[[theme]]\n", "nord", dark, {}, "`theme` is a table, not a theme name"},
        {"theme = \"a\"\nfont-size = \n", "nord", dark, {}, "line 2"},
        {"theme = \"a\"\ntheme = \"b\"\n", "nord", dark, {}, "line 2"},
    };
    for (const auto& c : cases) {
        write(c.before);
        const auto written = Config::write_theme(c.name, c.appearance);
        // Empty text can safely mark the refusals, since a successful rewrite leaves at least a
        // theme line.
        if (c.after.empty()) {
            ASSERT_FALSE(written) << c.before;
            // A refusal must leave the file byte for byte as it was, not partly rewritten.
            EXPECT_EQ(read_all(file()), c.before);
            const auto& message = written.error().message;
            EXPECT_TRUE(message.starts_with(file().string() + ": ")) << message;
            EXPECT_NE(message.find(c.problem), std::string::npos) << message;
            EXPECT_TRUE(message.ends_with("; the file was left as it was")) << message;
        } else {
            ASSERT_TRUE(written) << c.before << ": " << written.error().message;
            EXPECT_EQ(read_all(file()), c.after) << c.before;
            // Loading the result again proves it is valid for the parser too. An old value of the
            // wrong type, such as a list, would be a fault on load, but the rewrite has replaced
            // it by then.
            EXPECT_EQ(Config::load().message, std::nullopt) << c.before;
        }
    }
}

TEST_F(ConfigFolder, PickingAThemeOnTheDefaultFileChangesOnlyItsThemeLine)
{
    // No file exists yet, so write_theme has to start from the default text. light-theme is only a
    // comment there, so the light pick lands on theme.
    ASSERT_TRUE(Config::write_theme("gruvbox-light", theme::Appearance::Light));
    auto expected = config::default_file_text();
    // The leading line feed ties the match to the start of a line, which keeps the commented
    // light-theme line out of it.
    const std::string old_line = "\ntheme = \"one-dark\"\n";
    // If the template lost this line, find would return npos and replace would throw, failing the
    // test.
    expected.replace(expected.find(old_line), old_line.size(), "\ntheme = \"gruvbox-light\"\n");
    EXPECT_EQ(read_all(file()), expected);
    EXPECT_EQ(Config::load().config.theme, "gruvbox-light");
}

TEST_F(ConfigFolder, AnyThemeNameReadsBackAsWritten)
{
    // A quote, a backslash or a line break put raw between the quotes would end or change the TOML
    // string, so the writer has to escape them in a way the loader undoes.
    const std::string names[] = {"quote\"d", "back\\slash", "tab\there", "ünï ☃", "line\nbreak"};
    for (const auto& name : names) {
        write("theme = \"x\"\n");
        ASSERT_TRUE(Config::write_theme(name, theme::Appearance::Dark));
        const auto loaded = Config::load();
        EXPECT_FALSE(loaded.message) << loaded.message.value_or("");
        EXPECT_EQ(loaded.config.theme, name);
    }
}

TEST_F(ConfigFolder, ThemeRewriteKeepsASymbolicLink)
{
    const auto target = m_temp.write("real.toml", "theme = \"a\"\n");
    // This test does not use write(), so it has to make the folder for the link itself.
    std::filesystem::create_directories(m_dir);
    std::filesystem::create_symlink(target, file());
    ASSERT_TRUE(Config::write_theme("nord", theme::Appearance::Dark));
    // Renaming a new file over the link's own path would turn the link into a regular file; the
    // write has to go to the file it points to.
    EXPECT_TRUE(std::filesystem::is_symlink(file()));
    EXPECT_EQ(read_all(target), "theme = \"nord\"\n");
}

TEST_F(ConfigFolder, ThemeRewriteReplacesTheFileWholeWithItsMode)
{
    // A second name of the old file still sees the old text: the file was never truncated.
    write("theme = \"a\"  # mine\n");
    // 0640 differs from the 0644 a new file gets under the common umask 022 and from the 0600 of
    // mkstemp, so a mode that was not carried over shows.
    ASSERT_EQ(::chmod(file().c_str(), 0640), 0);
    // Kept outside m_dir, so that it isn't counted among the entries below.
    const auto old_name = m_temp.path() / "old.toml";
    // Both names now refer to one inode. Writing in place would change the text under both, while
    // putting a new file in its place changes only the configured name.
    std::filesystem::create_hard_link(file(), old_name);
    ASSERT_TRUE(Config::write_theme("nord", theme::Appearance::Dark));
    EXPECT_EQ(read_all(file()), "theme = \"nord\"  # mine\n");
    EXPECT_EQ(read_all(old_name), "theme = \"a\"  # mine\n");
    struct stat info {};
    ASSERT_EQ(::stat(file().c_str(), &info), 0);
    // The mask removes the file type bits that st_mode also holds.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(m_dir))
        ++entries;
    EXPECT_EQ(entries, 1u) << "no temporary file is left behind";
}

TEST_F(ConfigFolder, OnlyTabsInAnyCaseSelectsTabs)
{
    // Only letter case is ignored: a leading blank, a shorter or a longer word all mean spaces.
    const struct {
        std::string_view indent;
        bool tabs;
    } cases[] = {{"tabs", true},    {"TABS", true},   {"Tabs", true}, {"tab", false},
                 {"spaces", false}, {" tabs", false}, {"", false},    {"tabss", false}};
    for (const auto& c : cases) {
        write("indent = \"" + std::string(c.indent) + "\"\n");
        const auto loaded = Config::load();
        EXPECT_EQ(loaded.config.indent_with_tabs(), c.tabs) << c.indent;
        // An unknown word here is no fault; it simply does not select tabs.
        EXPECT_FALSE(loaded.message) << c.indent;
    }
}

TEST_F(ConfigFolder, UnitIsATabOrTabSizeSpaces)
{
    struct Case {
        const char* indent;
        std::uint64_t tab_size;
        const char* unit;
    };
    // Naming Case in the first entry sets the element type for the braces that follow. With spaces
    // the unit is tab-size blanks but at least one: 3 gives three, and 0 gives one rather than an
    // empty unit. With tabs the size plays no part.
    for (const auto [indent, tab_size, unit] : {Case{"tabs", 4, "\t"},
                                                {"TABS", 2, "\t"},
                                                {"Tabs", 0, "\t"},
                                                {"spaces", 2, "  "},
                                                {"spaces", 0, " "},
                                                {"tab", 3, "   "},
                                                {"", 4, "    "}}) {
        write("indent = \"" + std::string(indent) + "\"\ntab-size = " + std::to_string(tab_size) + "\n");
        EXPECT_EQ(Config::load().config.indent_unit(), unit) << indent;
    }
}

// Unlike a value of the wrong type, an unknown word keeps the rest of the file in force and goes
// to the log instead of the message. These words are case-sensitive, unlike indent.
TEST_F(ConfigFolder, ChoiceWordsAreReadAtLoadAndAnUnknownOneIsLoggedWithItsLine)
{
    auto& sinks = log::target("orv::config").sinks();
    const struct {
        std::string_view text;
        // The fallback for an unknown word need not be the default: an absent show-whitespace
        // gives Selection, but "All" gives None.
        config::ShowWhitespace whitespace;
        config::MarkdownPreview markdown;
        config::DiffLayout layout;
        // The column is again that of the value: "diff-layout = " takes 14 characters, so the word
        // is reported at column 15.
        std::string_view warning;  // empty when every word is known
    } cases[] = {
        {"", config::ShowWhitespace::Selection, config::MarkdownPreview::Off, config::DiffLayout::Split, ""},
        {"show-whitespace = \"all\"\nmarkdown-preview = \"reading\"\ndiff-layout = \"unified\"",
         config::ShowWhitespace::All, config::MarkdownPreview::Reading, config::DiffLayout::Unified, ""},
        {"show-whitespace = \"none\"\nmarkdown-preview = \"split\"", config::ShowWhitespace::None,
         config::MarkdownPreview::Split, config::DiffLayout::Split, ""},
        {"# layout\ndiff-layout = \"Unified\"", config::ShowWhitespace::Selection, config::MarkdownPreview::Off,
         config::DiffLayout::Split,
         "unknown value for `diff-layout`: expected one of \"split\", \"unified\", found \"Unified\" at line 2, "
         "column 15; it acts as \"split\""},
        {"show-whitespace = \"All\"", config::ShowWhitespace::None, config::MarkdownPreview::Off,
         config::DiffLayout::Split,
         "unknown value for `show-whitespace`: expected one of \"none\", \"all\", \"selection\", found \"All\" at "
         "line 1, column 19; it acts as \"none\""},
        {"markdown-preview = \"on\"", config::ShowWhitespace::Selection, config::MarkdownPreview::Off,
         config::DiffLayout::Split,
         "unknown value for `markdown-preview`: expected one of \"off\", \"split\", \"reading\", found \"on\" at "
         "line 1, column 20; it acts as \"off\""},
    };
    for (const auto& c : cases) {
        write(c.text);
        // A new sink for each row keeps the lines of earlier rows out of the count.
        const auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(8);
        // The sink is attached only around the load, and popping it right after restores the
        // shared list before any check can leave the test.
        sinks.push_back(sink);
        const auto loaded = Config::load();
        sinks.pop_back();
        EXPECT_FALSE(loaded.message) << c.text;
        EXPECT_EQ(loaded.config.show_whitespace, c.whitespace) << c.text;
        EXPECT_EQ(loaded.config.markdown_preview, c.markdown) << c.text;
        EXPECT_EQ(loaded.config.diff_layout, c.layout) << c.text;
        const auto logged = sink->last_formatted();
        if (c.warning.empty()) {
            EXPECT_TRUE(logged.empty()) << c.text << ": " << (logged.empty() ? "" : logged.back());
        } else {
            // Exactly one warning is expected, and the check must stop the test here because
            // back() on an empty vector is undefined.
            ASSERT_EQ(logged.size(), 1u) << c.text;
            // The formatted line may carry more than the text, such as a time or a level, so the
            // warning is searched for inside it.
            EXPECT_NE(logged.back().find(c.warning), std::string::npos) << logged.back();
        }
    }
}
