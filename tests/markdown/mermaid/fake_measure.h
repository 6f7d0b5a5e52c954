#pragma once
// A measurer with fixed widths, so that wrapping and sizing are checked against plain sums.

#include <algorithm>
#include <string_view>

#include "base/utf8_text.h"
#include "markdown/mermaid/layout.h"

namespace orv::markdown::mermaid::test {

// 10 px a character, a combining acute accent nothing, "@" 200 px (wider than any limit); bold
// adds 1 px a character. Lines are split at line feeds and the widest counts.
class FakeMeasure final : public layout::Measure {
public:
    float shaped_width(std::string_view text, float, bool bold) override
    {
        float widest = 0;
        float line = 0;
        for (std::size_t at = 0; at < text.size();) {
            const auto character = decode_utf8(text, at);
            at += character.length;
            if (character.code_point == U'\n') {
                line = 0;
                continue;
            }
            line += character.code_point == U'\u0301' ? 0.f : character.code_point == U'@' ? 200.f : 10.f;
            line += bold && character.code_point != U'\u0301' ? 1.f : 0.f;
            widest = std::max(widest, line);
        }
        return widest;
    }
};

}  // namespace orv::markdown::mermaid::test
