/*
 * Checks the path from a file name to a painted icon: `icon_for_path` picks an icon name,
 * `icon_stem` turns that name into the stem of an SVG file, and `icon_sized` draws the file as a
 * tinted mask. The tables pin down the choices for names and aliases, and the stems are looked up
 * in the embedded assets. The drawing test reads the painted masks back from the window's scene.
 * The last test covers the colour conversion behind the tint.
 */
#include "ui/icons.h"

#include "ui_fixture.h"

using namespace orv;

namespace {

TEST(Icons, IconForPathPrefersTheExtensionThenTheLanguage)
{
    // The last extension counts, whatever its case: build.gradle.kts is read as kts and
    // archive.tar.gz as gz, which falls to the default icon. The name .bashrc has no extension for
    // std::filesystem, as its one dot leads it, yet it must still get the shell icon. Names with
    // nothing usable, such as a/.., an empty one or one with invalid UTF-8 after the dot, must end
    // at the default.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"photo.JPEG", "image"},
        {"icons/logo.svg", "image"},
        {"build.gradle.kts", "lang-kt"},
        {"Main.KT", "lang-kt"},
        {"layout.xml", "lang-xml"},
        {"Info.plist", "lang-xml"},
        {"init.lua", "lang-lua"},
        {"notes.TXT", "lang-txt"},
        {"server.log", "lang-txt"},
        {"archive.tar.gz", "lang-default"},
        {".gitignore", "lang-default"},
        {".bashrc", "lang-sh"},
        {"src/main.rs", "lang-rs"},
        {"/work/app/index.tsx", "lang-tsx"},
        {"README.md", "lang-md"},
        {"query.sql", "lang-sql"},
        {"Cargo.toml", "lang-toml"},
        {"main.cpp", "lang-cpp"},
        {"changes.diff", "lang-diff"},
        {"script.zem", "lang-zem"},
        {"a/..", "lang-default"},
        {"/", "lang-default"},
        {"", "lang-default"},
        {"trailing.", "lang-default"},
        {"bad.\xff\xfe", "lang-default"},
    };
    for (const auto& [path, icon] : cases)
        EXPECT_EQ(ui::icon_for_path(std::filesystem::path(std::string(path))), icon) << path;
}

TEST(Icons, AliasesAreExactAndEveryIconNameHasAFile)
{
    // A name without an alias comes back unchanged, and the match is case-sensitive: close becomes
    // x, while Close stays Close.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"close", "x"},
        {"pr", "git-pull-request"},
        {"split-v", "square-split-vertical"},
        {"external", "external-link"},
        {"Close", "Close"},
        {"eye-off", "eye-off"},
        {"lang-rs", "lang-rs"},
    };
    for (const auto& [name, stem] : cases)
        EXPECT_EQ(ui::icon_stem(name), stem) << name;

    // This list is kept by hand, so a new icon name is covered only once it is added here.
    const std::string_view names[] = {
        "pr",       "dot",          "diff",          "wrap",         "code",       "rust",
        "json",     "text",         "markdown",      "image",        "shell",      "zoom",
        "case",     "word",         "tree",          "close",        "error",      "warning",
        "approved", "changes",      "split",         "split-v",      "sidebar",    "merge",
        "keymap",   "branch",       "commit",        "preview",      "comment",    "comment-add",
        "refresh",  "external",     "eye",           "eye-off",      "tag",        "sun",
        "moon",     "file",         "plus",          "minus",        "info",       "user",
        "lock",     "check",        "regex",         "clock",        "folder",     "folder-open",
        "search",   "filter",       "settings",      "arrow-big-up", "chevron-up", "command",
        "option",   "chevron-left", "chevron-right", "arrow-left",   "arrow-right"};
    for (const auto name : names)
        EXPECT_TRUE(assets::Assets::get("icons/" + std::string(ui::icon_stem(name)) + ".svg")) << name;
    // Two lookups in a row: a.kt first gives lang-kt, then the stem from which the asset path is
    // built. A language whose icon has no file would fail here.
    for (const auto* path : {"a.png",  "a.kt", "a.cr",   "a.cs",  "a.ex", "a.zig",   "a.nim",  "a.lua", "a.xml",
                             "a.txt",  "a.rs", "a.go",   "a.rb",  "a.py", "a.php",   "a.js",   "a.ts",  "a.json",
                             "a.yaml", "a.sh", "a.html", "a.css", "a.c",  "a.swift", "a.java", "x"})
        EXPECT_TRUE(assets::Assets::get("icons/" + std::string(ui::icon_stem(ui::icon_for_path(path))) + ".svg"))
            << path;
}

class IconDrawing : public test::UiTest {};

TEST_F(IconDrawing, IconsAreSquareMasksAndLanguageIconsAreMuted)
{
    // Hue 0 at full saturation and half lightness is pure red, so the tint can be checked below as
    // red 1 with green and blue 0.
    const theme::Hsla red{0, 1, 0.5f, 1};
    // The lower opacity goes with the prefix lang- and not with the letters lang: lang-rs is drawn
    // at 0.75, plain lang at 1.
    const struct {
        std::string_view name;
        std::string_view path;
        float opacity;
    } cases[] = {
        {"close", "icons/x.svg", 1.0f},          {"image", "icons/file-image.svg", 1.0f},
        {"lang-rs", "icons/lang-rs.svg", 0.75f}, {"lang", "icons/lang.svg", 1.0f},
        {"Close", "icons/Close.svg", 1.0f},
    };
    for (const auto& c : cases) {
        auto& window = show({100, 100}, [&](framework::Window&, framework::App&) {
            return framework::into_any(
                framework::div().flex_row().w(framework::px(10)).child(ui::icon_sized(c.name, 14, red)));
        });
        // The pointers lead into this window's scene, so they are used before the next pass opens
        // another window.
        std::vector<const framework::PaintItem*> masks;
        for (const auto& layer : window.scene().layers()) {
            for (const auto& item : layer) {
                if (std::holds_alternative<framework::SvgPrimitive>(item.primitive))
                    masks.push_back(&item);
            }
        }
        // Stops the test when there is no mask, because `front()` on an empty vector is undefined.
        ASSERT_EQ(masks.size(), 1u) << c.name;
        const auto& svg = std::get<framework::SvgPrimitive>(masks.front()->primitive);
        EXPECT_EQ(svg.source, c.path);
        // It does not shrink below its size in a narrower row.
        EXPECT_EQ(svg.bounds.size, (framework::Size{14, 14})) << c.name;
        EXPECT_NEAR(svg.color.r, 1, 1e-5f);
        EXPECT_NEAR(svg.color.g + svg.color.b, 0, 1e-5f);
        EXPECT_FLOAT_EQ(masks.front()->opacity, c.opacity) << c.name;
    }
}

TEST(Icons, HslaBecomesRgba)
{
    // The last row by hand: lightness 0.25 at full saturation gives a chroma of 0.5, and hue 0.5
    // is cyan, so green and blue become 0.5 and red stays 0. Alpha passes through unchanged.
    const std::pair<theme::Hsla, framework::Color> cases[] = {
        {{0, 0, 0, 1}, {0, 0, 0, 1}},
        {{0, 0, 1, 0.5f}, {1, 1, 1, 0.5f}},
        {{1.f / 3, 1, 0.5f, 1}, {0, 1, 0, 1}},
        {{2.f / 3, 1, 0.5f, 1}, {0, 0, 1, 1}},
        {{0.5f, 1, 0.25f, 1}, {0, 0.5f, 0.5f, 1}},
    };
    for (const auto& [hsla, rgba] : cases) {
        const auto color = ui::to_color(hsla);
        EXPECT_NEAR(color.r, rgba.r, 1e-5f);
        EXPECT_NEAR(color.g, rgba.g, 1e-5f);
        EXPECT_NEAR(color.b, rgba.b, 1e-5f);
        EXPECT_FLOAT_EQ(color.a, rgba.a);
    }
}

}  // namespace
