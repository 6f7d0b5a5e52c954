#pragma once
// What a frame paints: primitives in layers, each clipped, drawn by a backend in order.

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "framework/geometry.h"
#include "framework/text_system.h"

namespace orv::framework {

struct QuadPrimitive {
    Bounds bounds;
    std::optional<Color> background;
    Edges<float> border_widths;
    Color border_color;
    Corners<float> radii;
    friend bool operator==(const QuadPrimitive&, const QuadPrimitive&) = default;
};

struct ShadowPrimitive {
    Bounds bounds;
    Corners<float> radii;
    Color color;
    float blur = 0;
    friend bool operator==(const ShadowPrimitive&, const ShadowPrimitive&) = default;
};

struct GlyphRunPrimitive {
    FontId font{};
    Point origin;  // the baseline's start
    std::vector<std::uint32_t> glyphs;
    std::vector<Point> positions;  // from the origin
    Color color;
    friend bool operator==(const GlyphRunPrimitive&, const GlyphRunPrimitive&) = default;
};

struct UnderlinePrimitive {
    Bounds bounds;
    Color color;
    bool wavy = false;
    friend bool operator==(const UnderlinePrimitive&, const UnderlinePrimitive&) = default;
};

struct PathPrimitive {
    std::vector<Point> points;
    Color color;
    float stroke_width = 0;  // 0: filled polygon
    friend bool operator==(const PathPrimitive&, const PathPrimitive&) = default;
};

// Pixels decoded once, shared by every frame that draws them: premultiplied 0xAARRGGBB, row by row.
struct DecodedImage {
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;
};

struct ImagePrimitive {
    Bounds bounds;
    std::string source;  // an asset path, or an absolute file path
    Corners<float> radii;
    // Drawn instead of reading the source, when present.
    std::shared_ptr<const DecodedImage> decoded;
    friend bool operator==(const ImagePrimitive&, const ImagePrimitive&) = default;
};

struct SvgPrimitive {
    Bounds bounds;
    std::string source;  // an asset path
    Color color;         // the drawing is a one-colour mask
    friend bool operator==(const SvgPrimitive&, const SvgPrimitive&) = default;
};

// Triangles made once and drawn by many frames. Every triangle runs counter-clockwise on screen, so
// a backend that fills them all as one path with the non-zero rule shows no seam where two meet.
struct TriangleMesh {
    std::vector<Point> vertices;
    std::vector<std::uint16_t> indices;  // three per triangle
    Bounds bounds;
    // Tells meshes apart across frames: an address may be reused by a later mesh, a serial never.
    std::uint64_t serial = 0;

    static std::shared_ptr<const TriangleMesh> make(std::vector<Point> vertices, std::vector<std::uint16_t> indices,
                                                    Bounds bounds);
};

// A shared mesh drawn `offset` away from its own coordinates, in one colour.
struct MeshPrimitive {
    std::shared_ptr<const TriangleMesh> mesh;
    Point offset;
    Color color;
    friend bool operator==(const MeshPrimitive& a, const MeshPrimitive& b)
    {
        const auto serial = [](const MeshPrimitive& p) { return p.mesh ? p.mesh->serial : 0; };
        return serial(a) == serial(b) && a.offset == b.offset && a.color == b.color;
    }
};

using Primitive = std::variant<QuadPrimitive, ShadowPrimitive, GlyphRunPrimitive, UnderlinePrimitive, PathPrimitive,
                               ImagePrimitive, SvgPrimitive, MeshPrimitive>;

struct PaintItem {
    Primitive primitive;
    Bounds clip;
    float opacity = 1;
    friend bool operator==(const PaintItem&, const PaintItem&) = default;
};

class Scene {
public:
    void clear()
    {
        m_layers.clear();
        m_layer = 0;
    }
    void set_layer(std::size_t layer) { m_layer = layer; }
    std::size_t layer() const { return m_layer; }
    void insert(Primitive primitive, Bounds clip, float opacity = 1)
    {
        if (m_layers.size() <= m_layer)
            m_layers.resize(m_layer + 1);
        m_layers[m_layer].push_back({std::move(primitive), clip, opacity});
    }
    // Layers in drawing order, each in the order painted.
    const std::vector<std::vector<PaintItem>>& layers() const { return m_layers; }
    std::size_t size() const
    {
        std::size_t total = 0;
        for (const auto& layer : m_layers)
            total += layer.size();
        return total;
    }

private:
    std::vector<std::vector<PaintItem>> m_layers;
    std::size_t m_layer = 0;
};

}  // namespace orv::framework
