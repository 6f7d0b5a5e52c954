/*
 * Checks how texts become themes: hex colours are parsed, built-in themes are found by name, TOML
 * texts are laid over a built-in theme, and ids or paths are resolved against a user folder. Most
 * tests run a table of inputs with their expected results, and the helpers at the top turn colours
 * and load results into values that can be compared. Tests that need files write them into a
 * temporary folder of their own, so they share no state. Many expectations are built from
 * one_dark() and one_light(), so a change to those reaches several tests.
 */
#include "theme.h"

#include <cmath>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

using namespace orv;
using theme::Appearance;
using theme::Hsla;
using theme::Theme;

namespace {

// For expected colours. A text that does not parse is recorded as a failure and becomes an
// all-zero colour, so the test goes on without dereferencing an empty optional.
Hsla hex(std::string_view text)
{
    const auto color = theme::parse_hex(text);
    EXPECT_TRUE(color) << text;
    return color.value_or(Hsla{});
}

// A text that loads gives "(loaded)", which matches none of the expected messages and shows in the
// output what went wrong.
std::string load_error(std::string_view toml)
{
    const auto theme = Theme::from_toml(toml);
    return theme ? "(loaded)" : theme.error().message;
}

// The tolerance absorbs float rounding but is smaller than one step of an eight-bit channel, 1 /
// 255 or about 0.004, so an alpha that is off by one still fails. Hue is compared as a plain
// number and does not wrap round at 1.
bool near(const Hsla& a, const Hsla& b)
{
    return std::abs(a.h - b.h) < 1e-3f && std::abs(a.s - b.s) < 1e-3f && std::abs(a.l - b.l) < 1e-3f &&
           std::abs(a.a - b.a) < 1e-3f;
}

}  // namespace

// Hue is a fraction of the full circle, so green at 120 of 360 degrees is 1/3. Spaces around the
// text, letter case and the number of leading '#' do not matter; five or nine digits, other
// letters and an empty text are refused. For magenta, (g − b) / (max − min) is −1, which becomes 5
// when raised by 6 and then 5/6 of the circle.
TEST(ThemeColors, HexTexts)
{
    const struct {
        std::string_view text;
        std::optional<Hsla> expected;
    } cases[] = {
        {"#FFF", Hsla{0, 0, 1, 1}},
        {"ffffff", Hsla{0, 0, 1, 1}},
        {"  #000000 \t", Hsla{0, 0, 0, 1}},
        {"##ff0000", Hsla{0, 1, 0.5f, 1}},
        {"#00ff0080", Hsla{1.0f / 3, 1, 0.5f, 128.0f / 255}},
        {"#0000ff", Hsla{2.0f / 3, 1, 0.5f, 1}},
        {"#ff00ff", Hsla{5.0f / 6, 1, 0.5f, 1}},  // red is max, g − b negative: raised by 6
        {"#808080", Hsla{0, 0, 128.0f / 255, 1}},
        {"#fffff", std::nullopt},
        {"#ggg", std::nullopt},
        {"", std::nullopt},
        {"#", std::nullopt},
        {"#12345678a", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto color = theme::parse_hex(c.text);
        // Ends the test on a mismatch, which makes the dereference of c.expected below valid.
        ASSERT_EQ(color.has_value(), c.expected.has_value()) << c.text;
        if (color) {
            EXPECT_TRUE(near(*color, *c.expected))
                << c.text << ": " << color->h << " " << color->s << " " << color->l << " " << color->a;
        }
    }
}

TEST(BuiltinThemes, NamesAndContents)
{
    for (const auto name : {"one-dark", "one_dark", "onedark"})
        EXPECT_EQ(Theme::builtin(name), theme::one_dark()) << name;
    for (const auto name : {"one-light", "one_light", "onelight"})
        EXPECT_EQ(Theme::builtin(name), theme::one_light()) << name;
    // Only the listed spellings are names: case and a trailing space count, and a shipped theme
    // such as "nord" is not a built-in one.
    for (const auto name : {"One-Dark", "one-dark ", "nord", ""})
        EXPECT_FALSE(Theme::builtin(name)) << name;

    const auto dark = theme::one_dark();
    EXPECT_EQ(dark.name, "One Dark");
    EXPECT_EQ(dark.appearance, Appearance::Dark);
    auto selection = hex("#74ade8");
    // The alpha is set as a float because no two hex digits give it: 0.24 × 255 is 61.2. The
    // comparison below is exact, without a tolerance.
    selection.a = 0.24f;
    EXPECT_EQ(dark.editor_selection, selection);
    EXPECT_EQ(dark.background, hex("#282c33"));
    EXPECT_EQ(dark.scrollbar_thumb_hover, (Hsla{0.61f, 0.09f, 0.62f, 0.55f}));
    EXPECT_EQ(dark.syntax.size(), 39u);
    // The fields are colour, weight and italic; 400 is the weight of a style that asks for none.
    EXPECT_EQ(dark.syntax.at("title"), (theme::SyntaxStyle{hex("#d07277"), 700, false}));
    EXPECT_EQ(dark.syntax.at("predictive"), (theme::SyntaxStyle{hex("#5a6a87"), 400, true}));

    const auto light = theme::one_light();
    EXPECT_EQ(light.name, "One Light");
    EXPECT_EQ(light.appearance, Appearance::Light);
    EXPECT_EQ(light.scrollbar_thumb, (Hsla{0, 0, 0.3f, 0.25f}));
    EXPECT_EQ(light.text, hex("#383a41"));
    EXPECT_EQ(light.syntax.size(), 39u);
    EXPECT_EQ(light.syntax.at("punctuation.special").color, hex("#b92b46"));
}

TEST(ThemeFiles, AFileChangesOnlyWhatItNames)
{
    // The appearance picks the theme a file starts from. With "light" and nothing else the result
    // is One Light, its name included; without an appearance the start is One Dark, as the next
    // case shows. A top-level key that is not known, such as "other", is ignored.
    EXPECT_EQ(Theme::from_toml("appearance = \"light\""), theme::one_light());
    auto named = theme::one_dark();
    named.name = "Mine";
    EXPECT_EQ(Theme::from_toml("name = \"Mine\"\nother = [1]"), named);

    // "title-bar" with a hyphen sets the field title_bar. The quoted "title.x" is one key holding
    // a dot, not a table inside a table.
    const auto theme = Theme::from_toml(R"(
[colors]
title-bar = "#112233"
editor_background = "#445566"
text = "#ff0000"
[syntax]
comment = { italic = true }
keyword = { color = "not a colour", weight = "Bold" }
"title.x" = { color = "#00ff00", weight = "semibold", extra = 1 }
string = "#0000ff"
)");
    ASSERT_TRUE(theme) << theme.error().message;
    EXPECT_EQ(theme->title_bar, hex("#112233"));
    EXPECT_EQ(theme->editor_background, hex("#445566"));
    EXPECT_EQ(theme->surface, theme::one_dark().surface);
    // A table without a usable colour takes the file's own text colour.
    EXPECT_EQ(theme->syntax.at("comment"), (theme::SyntaxStyle{hex("#ff0000"), 400, true}));
    // Within a table, an unusable colour is passed over and not reported, and "Bold" with a
    // capital is not a known weight and leaves 400. The same bad colour given as a plain string is
    // a fault, as the next test shows.
    EXPECT_EQ(theme->syntax.at("keyword"), (theme::SyntaxStyle{hex("#ff0000"), 400, false}));
    EXPECT_EQ(theme->syntax.at("title.x"), (theme::SyntaxStyle{hex("#00ff00"), 600, false}));
    EXPECT_EQ(theme->syntax.at("string"), (theme::SyntaxStyle{hex("#0000ff"), 400, false}));
    // A syntax key the file does not name keeps the style of the theme it started from.
    EXPECT_EQ(theme->syntax.at("function"), theme::one_dark().syntax.at("function"));
}

// Hyphens in a colour key become underscores before the look-up, which is why `title-barr` is
// reported as `title_barr`. Case is not folded, so `Title_Bar` is unknown.
TEST(ThemeFiles, FaultsAreReportedWithTheirOwnMessage)
{
    const struct {
        std::string_view toml;
        std::string_view message;  // exact, or contained when `contains`
        bool contains;
    } cases[] = {
        {"[colors]\nTitle_Bar = \"#fff\"", "unknown theme color key `Title_Bar`", false},
        {"[colors]\ntitle-barr = \"#fff\"", "unknown theme color key `title_barr`", false},
        {"[colors]\ntext = \"#12\"", "bad color for `text`: #12", false},
        {"[colors]\nno_such = \"nope\"", "bad color for `no_such`: nope", false},  // value checked first
        {"[syntax]\ncomment = \"#xyz\"", "bad color #xyz", false},
        {"[syntax]\ncomment = 5", "data did not match any variant of untagged enum SyntaxValue", true},
        {"[syntax]\ncomment = { italic = \"yes\" }", "data did not match any variant of untagged enum SyntaxValue",
         true},
        {"appearance = \"Dark\"", "unknown variant `Dark`", true},
        {"name = 3", "`name`", true},
        {"[colors]\ntext = 3", "`colors.text`", true},
        {"colors = 1", "`colors`", true},
        {"name = ", "line 1", true},
        {"[syntax]\ncomment = { italic = true, italic = false }", "line 2", true},
    };
    for (const auto& c : cases) {
        const auto message = load_error(c.toml);
        if (c.contains) {
            EXPECT_NE(message.find(c.message), std::string::npos) << c.toml << " gave " << message;
        } else {
            EXPECT_EQ(message, c.message) << c.toml;
        }
    }
}

TEST(ThemeSyntax, DottedKeysFallBackToTheirParents)
{
    auto theme = theme::one_dark();
    // The built-in styles are removed so that only the two keys added below can answer.
    theme.syntax.clear();
    theme.syntax.emplace("comment", theme::SyntaxStyle{hex("#111111")});
    theme.syntax.emplace("comment.doc", theme::SyntaxStyle{hex("#222222")});
    // The look-up drops the last part until a key is found: "comment.line.x" tries "comment.line"
    // and then "comment", which gives #111111. "comment.doc.rust" already stops at "comment.doc".
    // Case counts, and a leading dot or an empty key finds nothing.
    const struct {
        std::string_view key;
        std::optional<std::string_view> found;  // the colour text of the style found
    } cases[] = {
        {"comment", "#111111"},
        {"comment.doc", "#222222"},
        {"comment.doc.rust", "#222222"},
        {"comment.line.x", "#111111"},
        {"keyword", std::nullopt},
        {".hidden", std::nullopt},
        {"", std::nullopt},
        {"Comment", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto style = theme.syntax_style(c.key);
        ASSERT_EQ(style.has_value(), c.found.has_value()) << c.key;
        if (style) {
            EXPECT_EQ(style->color, hex(*c.found)) << c.key;
        }
    }
    theme.syntax.clear();
    EXPECT_FALSE(theme.syntax_style("comment"));
}

TEST(ThemeResolution, BuiltinsShippedFilesAndPaths)
{
    const test::TempDir temp;
    // The folder is not created in this test, so these loads also show that an absent user folder
    // is not a fault.
    const auto user = temp.path() / "themes";
    EXPECT_EQ(Theme::load("one-dark", user), theme::one_dark());
    EXPECT_EQ(Theme::load("onelight", user), theme::one_light());
    const auto nord = Theme::load("nord", user);
    ASSERT_TRUE(nord);
    EXPECT_EQ(nord->name, "Nord");
    // Ids are matched exactly, and the message quotes the id as it was given, with its leading
    // space in the next case.
    EXPECT_EQ(Theme::load("Nord", user).error().message, "unknown theme `Nord`");
    EXPECT_EQ(Theme::load(" nord", user).error().message, "unknown theme ` nord`");

    const auto path = temp.write("elsewhere/mine.toml", "name = \"By Path\"");
    // A path is read directly, although the file lies outside the user folder.
    const auto by_path = Theme::load(path.string(), user);
    ASSERT_TRUE(by_path) << by_path.error().message;
    EXPECT_EQ(by_path->name, "By Path");

    const auto broken = temp.write("elsewhere/broken.toml", "name = \"Broken\"\nappearance = \n");
    const auto message = Theme::load(broken.string(), user).error().message;
    // The path comes before the parser's message, so the reader learns both which file and which
    // line is at fault.
    EXPECT_TRUE(message.starts_with(broken.string() + ": ")) << message;
    EXPECT_NE(message.find("line 2"), std::string::npos) << message;
}

TEST(ThemeResolution, AKeyOfTooManyPartsIsAFaultOfTheFile)
{
    const test::TempDir temp;
    std::string key = "a";
    for (int i = 1; i < 100'000; ++i)
        key += ".a";
    const auto path = temp.write("themes/deep.toml", "name = \"Deep\"\n[syntax]\n" + key + " = \"#fff\"\n");
    const auto message = Theme::load(path.string(), temp.path() / "themes").error().message;
    EXPECT_TRUE(message.starts_with(path.string() + ": ")) << message;
    EXPECT_NE(message.find("more than 64 parts in a dotted key at line 3, column 1"), std::string::npos) << message;
}

TEST(ThemeResolution, AUserFileWinsOverABuiltinOrShippedThemeOfItsId)
{
    const test::TempDir temp;
    const auto user = temp.path() / "themes";
    temp.write("themes/one-dark.toml", "name = \"My Dark\"");
    temp.write("themes/nord.toml", "name = \"My Nord\"\nappearance = \"light\"");
    // Together with nord.toml this needs a file system that tells upper from lower case: the two
    // are separate ids.
    temp.write("themes/Nord.toml", "name = \"Capital Nord\"");
    temp.write("themes/broken.toml", "[colors]\ntext = \"nope\"");
    // The byte FF does not occur in valid UTF-8, so this file fails before its TOML is looked at.
    temp.write("themes/bad-utf8.toml", "name = \"\xFF\"");

    EXPECT_EQ(Theme::load("one-dark", user)->name, "My Dark");
    EXPECT_EQ(Theme::load("nord", user)->name, "My Nord");
    EXPECT_EQ(Theme::load("Nord", user)->name, "Capital Nord");
    EXPECT_EQ(Theme::load("broken", user).error().message,
              (user / "broken.toml").string() + ": bad color for `text`: nope");
    EXPECT_EQ(Theme::load("bad-utf8", user).error().message,
              (user / "bad-utf8.toml").string() + ": stream did not contain valid UTF-8");

    const auto list = Theme::available(user);
    const auto find = [&](std::string_view id) {
        return std::find_if(list.begin(), list.end(), [&](const auto& entry) { return entry.id == id; });
    };
    ASSERT_NE(find("one-dark"), list.end());
    EXPECT_EQ(find("one-dark")->name, "My Dark");
    EXPECT_EQ(find("nord")->name, "My Nord");
    EXPECT_EQ(find("nord")->appearance, Appearance::Light);
    EXPECT_EQ(find("Nord")->name, "Capital Nord");
    EXPECT_EQ(find("broken")->name, "broken");  // listed although it does not load
    EXPECT_EQ(find("bad-utf8"), list.end());
    EXPECT_EQ(std::count_if(list.begin(), list.end(), [](const auto& e) { return e.id == "nord"; }), 1);
    // 25 is the two built-in themes and the 23 shipped ones. The user's "one-dark" and "nord"
    // replace one of each, and "one-dark", "nord", "Nord" and "broken" are added, which makes 27.
    // The file with bad UTF-8 is not counted.
    EXPECT_EQ(list.size(), 25u - 2u + 4u);  // two replaced, four user entries
    // The user's entries come last, sorted by name.
    const std::vector<std::string> tail{list[list.size() - 4].name, list[list.size() - 3].name,
                                        list[list.size() - 2].name, list[list.size() - 1].name};
    // Case is ignored in the sort: by bytes, "Capital Nord" would come before "broken".
    EXPECT_EQ(tail, (std::vector<std::string>{"broken", "Capital Nord", "My Dark", "My Nord"}));
}

TEST(ThemeList, BuiltinsThenShippedByName)
{
    const test::TempDir temp;
    // None of these three files may be listed: the extension must be lowercase, ".toml" has no
    // name before it, and the last is not a TOML file.
    temp.write("themes/upper.TOML", "name = \"Upper\"");
    temp.write("themes/.toml", "name = \"Hidden\"");
    temp.write("themes/notes.txt", "name = \"Notes\"");
    std::vector<std::string> names;
    for (const auto& entry : Theme::available(temp.path() / "themes"))
        names.push_back(entry.name);
    const std::vector<std::string> expected{
        "One Dark",       "One Light",       "Catppuccin Latte", "Catppuccin Mocha", "Darcula",
        "Dracula",        "Ethereal",        "Everforest Dark",  "GitHub Dark",      "GitHub Light",
        "Gruvbox Dark",   "Gruvbox Light",   "Kanagawa",         "macOS Classic",    "Nightfox",
        "Nord",           "Osaka Jade",      "Pitch Black",      "Rosé Pine",        "Rosé Pine Dawn",
        "Solarized Dark", "Solarized Light", "Tokyo Night",      "Tokyo Night Day",  "VS Code Dark Modern"};
    // The order follows the shown names, ignoring case, so "macOS Classic" stands between
    // "Kanagawa" and "Nightfox". Order by file name would differ: "rose-pine-dawn.toml" sorts
    // before "rose-pine.toml".
    EXPECT_EQ(names, expected);
    // No user folder and one that does not exist both leave just the built-in and shipped themes.
    EXPECT_EQ(Theme::available(std::nullopt).size(), 25u);
    EXPECT_EQ(Theme::available(temp.path() / "missing").size(), 25u);
}
