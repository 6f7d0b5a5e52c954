#include <fstream>
#include <iterator>
#include <string>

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

    const std::string png = "\x89PNG\r\n\x1a\n not a font";
    const auto refused = platform.text_system().add_font(std::as_bytes(std::span(png.data(), png.size())));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "the font file is not one the text system can read");
}

}  // namespace
}  // namespace orv::framework
