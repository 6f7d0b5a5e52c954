#pragma once
// Draws a scene with QPainter: the raster backend of windows and of PNG snapshots.

#include <QImage>
#include <QPainter>

#include "framework/platform/platform.h"
#include "framework/platform/qt_text_system.h"

namespace orv::framework::platform {

// Sets the render hints that painting a scene expects.
void prepare_painter(QPainter& painter);
// Draws one item within the painter's current clip (the item's own clip is the caller's to set).
void paint_item(QPainter& painter, const PaintItem& item, const QtTextSystem& text_system, const AssetSource* assets);
void paint_scene(QPainter& painter, const Scene& scene, const QtTextSystem& text_system, const AssetSource* assets);

// Renders the scene at the scale onto white and writes it as a PNG file.
[[nodiscard]] Result<void> save_scene_png(const Scene& scene, Size size, float scale, const QtTextSystem& text_system,
                                          const AssetSource* assets, const std::filesystem::path& path);

}  // namespace orv::framework::platform
