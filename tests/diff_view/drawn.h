#pragma once
// What a frame drew inside an element, for row tests: its texts and icons, and its glyphs' colour.

#include <optional>
#include <string>

#include "framework/window.h"

namespace orv::diff_view {

namespace fw = framework;

// The texts and icons drawn inside the element with the id, in order, joined by "|".
inline std::string drawn_in(const fw::Window& window, const std::string& id)
{
    const auto& records = window.elements();
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (records[i].id != id)
            continue;
        const auto outer = records[i].bounds;
        std::string out;
        bool first = true;
        for (auto j = i + 1; j < records.size() && records[j].depth > records[i].depth; ++j) {
            const auto inner = records[j].bounds;
            if (inner.top() < outer.top() - 0.5f || inner.bottom() > outer.bottom() + 0.5f)
                break;
            if (inner.left() < outer.left() - 0.5f || inner.right() > outer.right() + 0.5f)
                continue;
            if (records[j].kind == "text" || records[j].kind == "svg") {
                out += (first ? "" : "|") + records[j].text;
                first = false;
            }
        }
        return out;
    }
    return "(none)";
}

// The colour of the first glyphs drawn inside the element with the id.
inline std::optional<fw::Color> glyph_colour(const fw::Window& window, const std::string& id)
{
    const auto bounds = window.element_bounds(id);
    if (!bounds)
        return std::nullopt;
    for (const auto& layer : window.scene().layers())
        for (const auto& item : layer)
            if (const auto* glyphs = std::get_if<fw::GlyphRunPrimitive>(&item.primitive);
                glyphs && bounds->contains({glyphs->origin.x + 0.5f, glyphs->origin.y - 0.5f}))
                return glyphs->color;
    return std::nullopt;
}

}  // namespace orv::diff_view
