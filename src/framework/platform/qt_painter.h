#pragma once
// Draws a scene with QPainter: the raster backend of windows and of PNG snapshots.

#include <QImage>
#include <QPainter>

#include "framework/platform/platform.h"
#include "framework/platform/qt_text_system.h"

namespace orv::framework::platform {

void paint_scene(QPainter& painter, const Scene& scene, const QtTextSystem& text_system, const AssetSource* assets);

QImage render_scene(const Scene& scene, Size size, float scale, const QtTextSystem& text_system,
                    const AssetSource* assets);

} // namespace orv::framework::platform
