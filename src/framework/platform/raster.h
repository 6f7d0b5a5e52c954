#pragma once
// A back buffer that keeps the last frame's pixels and, for a new scene, rasterises only where it
// differs from the last one: the items of the two scenes are matched in painting order, and
// every pixel that no unmatched item covers is covered by the same items in the same order in
// both, so it cannot have changed.

#include <cstdint>
#include <unordered_map>
#include <vector>

#include <QImage>
#include <QRect>

#include "framework/platform/platform.h"
#include "framework/platform/qt_text_system.h"

namespace orv::framework::platform {

// What the last raster repainted, in device pixels.
struct RasterDamage {
    std::vector<QRect> rects;  // they do not overlap
    std::int64_t pixels = 0;   // their area
    int rows = 0;              // pixel rows they touch
    bool full = false;
};

class RetainedRaster {
public:
    explicit RetainedRaster(const QtTextSystem& text_system) : m_text_system(text_system) {}

    // Brings the image up to the scene; all of it when the size or the scale changed.
    const RasterDamage& draw(const Scene& scene, Size size, float scale, const AssetSource* assets);
    const QImage& image() const { return m_image; }
    const RasterDamage& damage() const { return m_damage; }

private:
    struct Entry {
        PaintItem item;
        std::uint64_t hash = 0;
        // What an image or icon's source holds now: equal items with other bytes differ.
        std::uint64_t content = 0;
        QRect bounds;  // logical pixels the item may touch, empty if none
    };

    // An item of the new scene, before it is kept.
    struct Incoming {
        const PaintItem* item;
        std::uint64_t hash;
        std::uint64_t content;
    };
    QRect item_bounds(const PaintItem& item, QRect window);
    QRectF glyph_bounds(FontId font, std::uint32_t glyph);
    // Merges the damaged rectangles; false when repainting them costs more than repainting all.
    bool cover(std::vector<QRect>& rects, QRect window) const;
    void paint(const std::vector<QRect>& rects, bool full, const AssetSource* assets);

    const QtTextSystem& m_text_system;
    QImage m_image;
    float m_scale = 0;
    std::vector<Entry> m_entries;  // the last scene's items, in painting order
    std::unordered_map<std::uint64_t, QRectF> m_glyph_bounds;
    RasterDamage m_damage;
};

}  // namespace orv::framework::platform
