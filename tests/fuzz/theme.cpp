// Theme files: the whole reading of one file, the colour values in it, the style lookup by
// dotted key, and the loading of the file from the user's theme folder.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>

#include "base/result.h"
#include "framework/geometry.h"
#include "support/temp_dir.h"
#include "theme.h"

namespace {

using namespace orv::theme;

// The conversion from RGB can pass 1 by a rounding step ("#0101ff" gives a saturation of
// 1.00000012); the conversion back clamps, so only more than that is a fault.
bool in_unit_range(float value)
{
    constexpr float rounding = 1e-5f;
    return std::isfinite(value) && value >= -rounding && value <= 1 + rounding;
}

void check_color(const Hsla& color)
{
    orv::verify(std::isfinite(color.h) && in_unit_range(color.s) && in_unit_range(color.l) && in_unit_range(color.a),
                "a theme colour is finite, its saturation, lightness and alpha in 0..1");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const orv::test::TempDir folder;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    if (const auto theme = Theme::from_toml(text)) {
        for (const auto& field : color_fields())
            check_color((*theme).*(field.field));
        for (const auto& [key, style] : theme->syntax) {
            check_color(style.color);
            orv::verify(std::isfinite(style.weight), "a syntax weight is finite");
            orv::verify(theme->syntax_style(key + ".x").has_value(), "a dotted key falls back to its parent");
        }
    }

    for (std::size_t start = 0; start <= text.size();) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        const auto line = text.substr(start, end - start);
        if (const auto color = parse_hex(line))
            check_color(*color);
        orv::framework::Color::parse(line);
        start = end + 1;
    }

    std::ofstream(folder.path() / "fuzzed.toml", std::ios::binary | std::ios::trunc) << text;
    (void)Theme::load("fuzzed", folder.path());
    return 0;
}
