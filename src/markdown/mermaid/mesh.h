#pragma once
// Diagram primitives as triangle meshes, made once per primitive and drawn by every frame: fills
// through GLU's tessellator, strokes (dashed or solid) by our own quads and joins.

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "framework/scene.h"
#include "markdown/mermaid/layout.h"
#include "markdown/mermaid/shapes.h"
#include "markdown/mermaid/style.h"

namespace orv::markdown::mermaid::mesh {

// One filled or stroked piece of a primitive; its colour stays a role until it is painted.
struct Mesh {
    std::shared_ptr<const framework::TriangleMesh> triangles;
    style::Role color;

    const std::vector<framework::Point>& vertices() const { return triangles->vertices; }
    const std::vector<std::uint16_t>& indices() const { return triangles->indices; }
    // For strokes, widened by half the width on every side.
    const framework::Bounds& bounds() const { return triangles->bounds; }
};

// A piece never holds more vertices than this: 16-bit indices reach them all, and a long stroke
// comes in parts whose bounds let the painter skip the ones out of sight. Small parts matter for a
// long dashed lifeline: a part reaching far past the window is filled whole by the raster.
constexpr std::size_t max_vertices = 512;

// All meshes of one primitive, in drawing order; a piece that cannot be tessellated is left out.
std::vector<Mesh> tessellate(const layout::Prim& prim);

// The closed polygon of the points, even-odd; in parts when it is large.
std::vector<Mesh> fill_mesh(std::span<const shapes::Point> points, style::Role color);
enum class Dashed { No, Yes };
// The open polyline of the points, with butt ends and miter joins; in parts when it is long.
std::vector<Mesh> stroke_mesh(std::span<const shapes::Point> points, float width, Dashed dashed, style::Role color);

// A copy with the first point appended at the end; empty stays empty.
std::vector<shapes::Point> closed(std::span<const shapes::Point> points);

}  // namespace orv::markdown::mermaid::mesh
