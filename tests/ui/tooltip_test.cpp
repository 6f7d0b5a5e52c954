/*
 * Hovers over an element with a tooltip and checks what the tooltip paints: its title, the keys
 * bound to its action, and its box. The shared `hover` helper opens the window, moves the pointer
 * and advances the test clock, after which the tests read the painted texts, icons and quads. One
 * test changes the key map while the tooltip is open. The last one paints a tooltip over shortened
 * file names and saves the result as a picture.
 */
#include "ui/tooltip.h"

#include <fstream>

#include "support/temp_dir.h"
#include "ui/icons.h"
#include "ui/truncated_text.h"
#include "ui_fixture.h"

using namespace orv;
using framework::KeyPlatform;
using framework::px;

namespace {

class TooltipTest : public test::UiTest {
protected:
    // The steps depend on their order: the platform is set before the first frame, the pointer can
    // enter the target only once it has been laid out, and the tooltip opens only after time has
    // passed. The window comes back with the tooltip showing.
    framework::Window& hover(std::optional<std::string> action, KeyPlatform platform)
    {
        m_app.set_key_platform(platform);
        // The action is captured by value because the window is returned and may draw again after
        // this call has ended.
        auto& window = show({500, 200}, [action](framework::Window&, framework::App&) {
            return framework::into_any(
                framework::div().size_full().child(framework::div().id("target").w(px(100)).h(px(30)).tooltip_with(
                    "target", ui::tooltip("Switch theme", action))));
        });
        // The middle of the target, which is 100 by 30 and starts at the window's corner.
        m_app.simulate_mouse_move(window, {50, 15});
        // Moves the test clock past the tooltip's delay, so the test does not have to wait.
        m_app.advance_clock(std::chrono::seconds(1));
        return window;
    }
};

TEST_F(TooltipTest, ShowsTheTextAndTheActionsKeysAsChips)
{
    // The theme picker is bound to a chord of two keystrokes, so two key texts follow the title;
    // on macOS each keystroke also brings a Command icon. An action without keys, or no action,
    // leaves the title alone.
    const struct {
        std::optional<std::string> action;
        KeyPlatform platform;
        std::vector<std::string> texts;
        std::vector<std::string> svgs;
    } cases[] = {
        {"workspace::ToggleThemePicker", KeyPlatform::Linux, {"Switch theme", "Ctrl+K", "Ctrl+T"}, {}},
        {"workspace::ToggleThemePicker",
         KeyPlatform::MacOS,
         {"Switch theme", "K", "T"},
         {"icons/command.svg", "icons/command.svg"}},
        {"workspace::ToggleCommandPalette",
         KeyPlatform::MacOS,
         {"Switch theme", "P"},
         {"icons/command.svg", "icons/arrow-big-up.svg"}},
        {"workspace::ClearBaseline", KeyPlatform::Linux, {"Switch theme"}, {}},
        {std::nullopt, KeyPlatform::MacOS, {"Switch theme"}, {}},
    };
    for (const auto& c : cases) {
        const auto& window = hover(c.action, c.platform);
        EXPECT_EQ(painted(window, "text"), c.texts) << c.action.value_or("no action");
        EXPECT_EQ(painted(window, "svg"), c.svgs) << c.action.value_or("no action");
    }
}

TEST_F(TooltipTest, AChangedKeyMapShowsAtOnce)
{
    // The action starts without keys, so what appears later can come only from the new
    // configuration.
    auto& window = hover("workspace::ClearBaseline", KeyPlatform::Linux);
    EXPECT_EQ(painted(window, "text"), std::vector<std::string>{"Switch theme"});

    config::Config config;
    config.keys = {{"alt-b", "workspace::ClearBaseline"}};
    m_app.global<settings::Settings>().set_config(config, std::nullopt, theme::Appearance::Dark);
    // The pointer is not moved again: the open tooltip has to find the new keys when it is
    // redrawn. Running until parked lets that redraw finish before the texts are read.
    window.refresh();
    m_app.run_until_parked();
    EXPECT_EQ(painted(window, "text"), (std::vector<std::string>{"Switch theme", "Alt+B"}));
}

TEST_F(TooltipTest, TheBoxTakesItsColoursFromTheTheme)
{
    const auto& window = hover("workspace::ToggleThemePicker", KeyPlatform::Linux);
    const auto elevated = ui::to_color(theme().elevated);
    // Keeps the last quad with the elevated colour, while the shadows are counted over the whole
    // scene. The `holds_alternative` result adds 1 for a shadow and 0 for other items.
    const framework::QuadPrimitive* box = nullptr;
    std::size_t shadows = 0;
    for (const auto& layer : window.scene().layers()) {
        for (const auto& item : layer) {
            if (const auto* quad = std::get_if<framework::QuadPrimitive>(&item.primitive);
                quad && quad->background == elevated)
                box = quad;
            shadows += std::holds_alternative<framework::ShadowPrimitive>(item.primitive);
        }
    }
    // The checks below read through the pointer, so the test has to end here if no box was found.
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->border_widths, (framework::Edges<float>{1, 1, 1, 1}));
    EXPECT_EQ(box->border_color, ui::to_color(theme().border));
    EXPECT_EQ(box->radii.top_left, 6);
    EXPECT_EQ(shadows, 2u);
}

// A picture to look at: a tooltip with a chord over a column of file names that do not fit.
TEST_F(TooltipTest, PaintsATooltipOverTruncatedFileNames)
{
    const test::TempDir pictures;
    for (const auto platform : {KeyPlatform::Linux, KeyPlatform::MacOS}) {
        m_app.set_key_platform(platform);
        // A mix of names that fit, such as README.md, and longer ones that do not. The fifth holds
        // combining accents and a joined emoji, which puts grapheme clusters into the picture.
        const std::vector<std::string> names = {
            "src/framework/platform/qt_text_system.cpp",
            "README.md",
            "tests/ui/truncated_text_test.cpp",
            "assets/icons/lang-rs.svg",
            "e\u0301le\u0301ments_\U0001F469\u200D\U0001F469\u200D\U0001F467_family.json",
            "build.gradle.kts",
            "very_long_name_without_any_breaks_at_all.toml"};
        const auto& colors = theme();
        auto& window = show({420, 260}, [&](framework::Window&, framework::App&) {
            std::vector<framework::AnyElement> rows;
            for (const auto& name : names) {
                // The icon has a fixed size, and `flex_1` hands the rest of the row to the text,
                // which is the width the name is cut to.
                rows.push_back(
                    framework::into_any(framework::div()
                                            .flex_row()
                                            .items(framework::Align::Center)
                                            .gap(px(6))
                                            .h(px(22))
                                            .child(ui::icon_sized(ui::icon_for_path(name), 14, colors.text))
                                            .child(framework::div().flex_1().child(ui::truncated_text(name)))));
            }
            return framework::into_any(
                framework::div()
                    .size_full()
                    .bg(ui::to_color(colors.background))
                    .text_color(ui::to_color(colors.text))
                    .text_size(px(13))
                    .padding(px(12))
                    .child(framework::div()
                               .id("names")
                               .w(px(170))
                               .padding(px(6))
                               .bg(ui::to_color(colors.surface))
                               .tooltip_with("names", ui::tooltip("Switch theme", "workspace::ToggleThemePicker"))
                               .children(std::move(rows))));
        });
        // The list starts at 12, 12 inside the padding and is 170 wide, so this point lies over
        // its rows.
        m_app.simulate_mouse_move(window, {120, 40});
        m_app.advance_clock(std::chrono::seconds(1));

        const auto texts = painted(window, "text");
        // Texts come in paint order, the tooltip after the rows: seven names, then the title and
        // two keys, ten in all. The title is therefore at index 7.
        ASSERT_EQ(texts.size(), names.size() + 3);
        EXPECT_EQ(texts[names.size()], "Switch theme");
        EXPECT_EQ(texts[1], "README.md");
        EXPECT_TRUE(texts[0].ends_with("\u2026"));
        // On macOS the Command modifiers are painted as icons, so only the letters are left among
        // the texts.
        const auto keys = platform == KeyPlatform::Linux ? std::vector<std::string>{"Ctrl+K", "Ctrl+T"}
                                                         : std::vector<std::string>{"K", "T"};
        EXPECT_EQ(std::vector<std::string>(texts.end() - 2, texts.end()), keys);

        const auto path =
            pictures.path() / (platform == KeyPlatform::Linux ? "tooltip_over_truncated_names.png"
                                                              : "tooltip_over_truncated_names_command_keys.png");
        // Asking for the size of a missing file throws, so the test stops here if saving failed.
        // The lower bound on the size catches a picture that was written with next to nothing in
        // it.
        ASSERT_TRUE(window.save_png(path)) << path;
        EXPECT_GT(std::filesystem::file_size(path), 1000u);
    }
}

}  // namespace
