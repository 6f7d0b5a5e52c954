/*
 * Reads font files from disk and hands their bytes to the text system, checking that a font is
 * taken, other bytes are refused with a message, and an added family can then be used by name. The
 * two tests of the added family skip when its file yields no bytes or when the database already
 * has the family, since then the change they look for could not be seen.
 */
#include <fstream>
#include <iterator>
#include <string>

#include <QFontDatabase>

#include <gtest/gtest.h>

#include "framework/platform/test_platform.h"

namespace orv::framework {
namespace {

TEST(TextSystem, AddsAFontFromItsBytesAndRefusesOtherBytes)
{
    platform::TestPlatform platform;
    std::ifstream file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
    const std::string font((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(font.empty());
    EXPECT_TRUE(platform.text_system().add_font(std::as_bytes(std::span(font.data(), font.size()))));

    // These bytes start with the PNG signature, so they are refused for being another format and
    // not for being empty.
    const std::string png = "\x89PNG\r\n\x1a\n not a font";
    const auto refused = platform.text_system().add_font(std::as_bytes(std::span(png.data(), png.size())));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "the font file is not one the text system can read");
}

// Each font joining the database makes it start over, so a font given by its bytes joins it only
// when its family is first asked for; from then on that family is there to draw with.
TEST(TextSystem, AnAddedFontJoinsTheFontDatabaseWhenItsFamilyIsFirstAskedFor)
{
    platform::TestPlatform platform;
    std::ifstream file(ORV_FIGTREE_FONT, std::ios::binary);
    const std::string font((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (font.empty())
        GTEST_SKIP() << "the diagram font is not installed: " << ORV_FIGTREE_FONT;
    auto& text_system = platform.text_system();
    if (QFontDatabase::hasFamily("Figtree"))
        GTEST_SKIP() << "the family is installed on this machine";
    ASSERT_TRUE(text_system.add_font(std::as_bytes(std::span(font.data(), font.size()))));
    (void)text_system.metrics(Font{{"DejaVu Sans"}}, 14);
    // The metrics call just before asked for another family, so the added font must still be
    // waiting outside the database.
    EXPECT_FALSE(QFontDatabase::hasFamily("Figtree"));

    const auto figtree = text_system.metrics(Font{{"Figtree", "DejaVu Sans"}}, 40);
    EXPECT_TRUE(QFontDatabase::hasFamily("Figtree"));
    // DejaVu Sans is the fallback in the list, so an equal cell width at the same size would mean
    // the fallback was measured and not Figtree.
    EXPECT_NE(figtree.cell_width, text_system.metrics(Font{{"DejaVu Sans"}}, 40).cell_width);
}

TEST(TextSystem, AFamilyAskedForBeforeItsFontWasAddedIsFoundAfterwards)
{
    platform::TestPlatform platform;
    std::ifstream file(ORV_FIGTREE_FONT, std::ios::binary);
    const std::string font((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (font.empty())
        GTEST_SKIP() << "the diagram font is not installed: " << ORV_FIGTREE_FONT;
    auto& text_system = platform.text_system();
    if (QFontDatabase::hasFamily("Figtree"))
        GTEST_SKIP() << "the family is installed on this machine";
    const Font figtree{{"Figtree"}, FontWeight::Medium};
    // The same Font value is asked for again after add_font, so an answer remembered from this
    // first call must not outlive the arrival of the font.
    EXPECT_NE(text_system.resolved_font_family(figtree), "Figtree");

    ASSERT_TRUE(text_system.add_font(std::as_bytes(std::span(font.data(), font.size()))));
    EXPECT_EQ(text_system.resolved_font_family(figtree), "Figtree");
}

}  // namespace
}  // namespace orv::framework
