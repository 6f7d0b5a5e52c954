#include "framework/platform/raster.h"

#include <random>

#include <QPainter>
#include <QPainterPath>
#include <gtest/gtest.h>

#include "framework/platform/qt_painter.h"
#include "framework/platform/test_platform.h"

using namespace orv::framework;
using namespace orv::framework::platform;

namespace {

constexpr std::string_view icon_svg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16"><circle cx="8" cy="8" r="6"/></svg>)";

class OneIcon final : public AssetSource {
public:
    std::string bytes{icon_svg};
    std::optional<std::span<const std::byte>> load(std::string_view path) const override
    {
        if (path != "icon.svg")
            return std::nullopt;
        return std::as_bytes(std::span(bytes.data(), bytes.size()));
    }
    std::vector<std::string> list(std::string_view) const override { return {"icon.svg"}; }
};

// The simple method: everything, from white, onto a new image.
QImage full_repaint(const Scene& scene, Size size, float scale, const QtTextSystem& texts, const AssetSource* assets)
{
    QImage image(static_cast<int>(std::ceil(size.width * scale)), static_cast<int>(std::ceil(size.height * scale)),
                 QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::white);
    QPainter painter(&image);
    paint_scene(painter, scene, texts, assets);
    return image;
}

// Random items of every kind, in random places; the changes a frame makes to them.
class RandomScenes {
public:
    RandomScenes(TextSystem& texts, unsigned seed) : m_texts(texts), m_random(seed) {}

    PaintItem item()
    {
        const auto kind = pick(0, 9);
        const Bounds bounds{{coord(200), coord(120)}, {coord(60) + 1, coord(30) + 1}};
        const auto colour =
            Color::rgba(static_cast<std::uint32_t>(pick(0, 0xffffff)) << 8 | (pick(0, 1) ? 0xff : 0x80));
        Primitive primitive;
        if (kind <= 2) {
            QuadPrimitive quad{bounds, std::nullopt, {}, colour, {}};
            if (pick(0, 3))
                quad.background = colour;
            if (pick(0, 1))
                quad.border_widths = {1, 1, 1, 1};
            if (pick(0, 1))
                quad.radii = {4, 4, 4, 4};
            primitive = quad;
        } else if (kind == 3) {
            primitive = ShadowPrimitive{bounds, {3, 3, 3, 3}, colour.with_alpha(0.3f), static_cast<float>(pick(0, 8))};
        } else if (kind <= 5) {
            const std::string text = m_words[static_cast<std::size_t>(pick(0, 5))];
            Font font;
            const auto line = m_texts.shape_line(text, static_cast<float>(pick(10, 20)),
                                                 std::vector<TextRun>{{text.size(), font, colour, {}, {}}});
            GlyphRunPrimitive run{line->runs.at(0).font, {bounds.left(), bounds.top() + 14}, {}, {}, colour};
            for (const auto& glyph : line->runs.at(0).glyphs) {
                run.glyphs.push_back(glyph.id);
                run.positions.push_back(glyph.position);
            }
            primitive = run;
        } else if (kind == 6) {
            primitive = UnderlinePrimitive{{bounds.origin, {bounds.size.width, 2}}, colour, pick(0, 1) == 1};
        } else if (kind == 7) {
            primitive =
                PathPrimitive{{bounds.origin, {bounds.right(), bounds.top() + 7}, {bounds.left() + 9, bounds.bottom()}},
                              colour,
                              static_cast<float>(pick(0, 3))};
        } else {
            primitive = SvgPrimitive{{bounds.origin, {16, 16}}, "icon.svg", colour};
        }
        Bounds clip{{0, 0}, {240, 150}};
        if (pick(0, 3) == 0)
            clip = {{coord(120), coord(80)}, {coord(120) + 0.5f, coord(70)}};
        return {std::move(primitive), clip, pick(0, 4) == 0 ? 0.5f : 1.f};
    }

    Scene scene(std::size_t count)
    {
        m_items.clear();
        for (std::size_t i = 0; i < count; ++i)
            m_items.push_back(item());
        return current();
    }

    // A few changes: an item added, removed, moved, recoloured, re-clipped, or two swapped.
    Scene change()
    {
        const int changes = pick(1, 4);
        for (int c = 0; c < changes && !m_items.empty(); ++c) {
            const auto at = static_cast<std::size_t>(pick(0, static_cast<int>(m_items.size()) - 1));
            switch (pick(0, 5)) {
            case 0:
                m_items.insert(m_items.begin() + static_cast<std::ptrdiff_t>(at), item());
                break;
            case 1:
                m_items.erase(m_items.begin() + static_cast<std::ptrdiff_t>(at));
                break;
            case 2:
                m_items[at] = item();
                break;
            case 3:
                m_items[at].opacity = m_items[at].opacity == 1 ? 0.5f : 1.f;
                break;
            case 4:
                m_items[at].clip = {{coord(100), coord(60)}, {coord(140), coord(90)}};
                break;
            default:
                if (at + 1 < m_items.size())
                    std::swap(m_items[at], m_items[at + 1]);
                break;
            }
        }
        return current();
    }

private:
    Scene current() const
    {
        Scene scene;
        for (std::size_t i = 0; i < m_items.size(); ++i) {
            // Two layers, as overlays make them.
            scene.set_layer(i * 3 >= m_items.size() * 2 ? 1 : 0);
            scene.insert(m_items[i].primitive, m_items[i].clip, m_items[i].opacity);
        }
        return scene;
    }
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_random); }
    // Mostly whole pixels, sometimes halves, as layouts make them.
    float coord(int limit) { return static_cast<float>(pick(0, limit)) + (pick(0, 3) == 0 ? 0.5f : 0.f); }

    TextSystem& m_texts;
    std::mt19937 m_random;
    std::vector<PaintItem> m_items;
    std::vector<std::string> m_words{"fn main", "Wg|", "let x = 1;", "ÅÉ ÿ", "→ ∑", "ffi"};
};

}  // namespace

// For random changes to a scene, the image repainted only where the scenes differ is the image
// a full repaint draws, pixel for pixel, at scale 1 and 2.
TEST(RetainedRaster, RepaintOfTheDamageEqualsAFullRepaint)
{
    TestPlatform platform;
    auto& texts = static_cast<QtTextSystem&>(platform.text_system());
    OneIcon assets;
    const Size size{240, 150};
    for (const float scale : {1.f, 2.f}) {
        for (unsigned seed = 1; seed <= 6; ++seed) {
            RandomScenes scenes(texts, seed);
            RetainedRaster raster(texts);
            auto scene = scenes.scene(40);
            int partial = 0;
            for (int frame = 0; frame < 30; ++frame) {
                if (frame == 20)  // the icon's bytes change under the same name
                    assets.bytes =
                        R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16"><rect width="9" height="16"/></svg>)";
                const auto& damage = raster.draw(scene, size, scale, &assets);
                partial += damage.full ? 0 : 1;
                const auto expected = full_repaint(scene, size, scale, texts, &assets);
                ASSERT_TRUE(raster.image() == expected)
                    << "scale " << scale << ", seed " << seed << ", frame " << frame;
                scene = scenes.change();
            }
            EXPECT_GT(partial, 10) << "scale " << scale << ", seed " << seed;
        }
    }
}

// One changed text in a column of them: only the rows about it are rasterised; an unchanged
// scene rasterises nothing; a new size repaints everything.
TEST(RetainedRaster, RasterisesOnlyTheRowsThatChanged)
{
    TestPlatform platform;
    auto& texts = static_cast<QtTextSystem&>(platform.text_system());
    const auto scene = [&](std::string_view changed) {
        Scene out;
        const Bounds window{{0, 0}, {400, 400}};
        out.insert(QuadPrimitive{window, Color::rgb(0x202020), {}, {}, {}}, window);
        for (int row = 0; row < 20; ++row) {
            const std::string text = row == 7 ? std::string(changed) : "row " + std::to_string(row);
            const auto line =
                texts.shape_line(text, 14, std::vector<TextRun>{{text.size(), Font{}, Color::rgb(0xe0e0e0), {}, {}}});
            GlyphRunPrimitive run{line->runs.at(0).font, {4, row * 20.f + 15}, {}, {}, Color::rgb(0xe0e0e0)};
            for (const auto& glyph : line->runs.at(0).glyphs) {
                run.glyphs.push_back(glyph.id);
                run.positions.push_back(glyph.position);
            }
            out.insert(run, window);
        }
        return out;
    };
    RetainedRaster raster(texts);
    EXPECT_TRUE(raster.draw(scene("row 7"), {400, 400}, 1, nullptr).full);
    EXPECT_EQ(raster.draw(scene("row 7"), {400, 400}, 1, nullptr).pixels, 0);

    const auto& damage = raster.draw(scene("row seven"), {400, 400}, 1, nullptr);
    EXPECT_FALSE(damage.full);
    EXPECT_GT(damage.rows, 0);
    EXPECT_LE(damage.rows, 30);
    ASSERT_EQ(damage.rects.size(), 1u);
    EXPECT_GE(damage.rects[0].top(), 130);
    EXPECT_LE(damage.rects[0].bottom(), 165);
    EXPECT_TRUE(raster.image() == full_repaint(scene("row seven"), {400, 400}, 1, texts, nullptr));

    EXPECT_TRUE(raster.draw(scene("row seven"), {400, 300}, 1, nullptr).full);
    EXPECT_TRUE(raster.draw(scene("row seven"), {400, 300}, 2, nullptr).full);
}

namespace {

std::shared_ptr<const TriangleMesh> square_mesh(float side)
{
    // Two triangles sharing the diagonal, both counter-clockwise on screen.
    return TriangleMesh::make({{0, 0}, {0, side}, {side, side}, {side, 0}}, {0, 1, 2, 0, 2, 3}, {{0, 0}, {side, side}});
}

Scene mesh_scene(const std::shared_ptr<const TriangleMesh>& mesh, Point offset)
{
    Scene scene;
    const Bounds window{{0, 0}, {120, 80}};
    scene.insert(QuadPrimitive{{{60, 40}, {20, 20}}, Color::rgb(0x3060a0), {}, {}, {}}, window);
    scene.insert(MeshPrimitive{mesh, offset, Color::rgb(0x000000)}, window);
    return scene;
}

}  // namespace

// The triangles of a mesh are filled as one shape: at a fractional offset the shared diagonal
// is as dark as the rest, where two antialiased fills would leave it lighter.
TEST(MeshPainting, SharedEdgesShowNoSeam)
{
    TestPlatform platform;
    auto& texts = static_cast<QtTextSystem&>(platform.text_system());
    const auto image = full_repaint(mesh_scene(square_mesh(20), {10.5f, 10.3f}), {120, 80}, 1, texts, nullptr);
    for (int k = 2; k < 18; ++k) {
        const int x = 11 + k;
        for (const int y : {11 + k, 10 + k}) {
            EXPECT_EQ(image.pixel(x, y), qRgb(0, 0, 0)) << x << "," << y;
        }
    }
    EXPECT_EQ(image.pixel(40, 5), qRgb(255, 255, 255));
}

// A mesh item is the same item while its serial, offset and colour are: drawn again it costs
// nothing; moved, or replaced by another mesh, it is rasterised again where it was and is.
TEST(MeshPainting, RetainedRasterMatchesMeshesBySerial)
{
    TestPlatform platform;
    auto& texts = static_cast<QtTextSystem&>(platform.text_system());
    const Size size{120, 80};
    RetainedRaster raster(texts);
    auto mesh = square_mesh(20);
    EXPECT_TRUE(raster.draw(mesh_scene(mesh, {10, 10}), size, 1, nullptr).full);
    EXPECT_EQ(raster.draw(mesh_scene(mesh, {10, 10}), size, 1, nullptr).pixels, 0);

    const auto& moved = raster.draw(mesh_scene(mesh, {30, 10}), size, 1, nullptr);
    EXPECT_FALSE(moved.full);
    EXPECT_GT(moved.pixels, 0);
    // The old place and the new, each grown by a pixel for the antialiased edges.
    for (const auto& rect : moved.rects) {
        EXPECT_GE(rect.left(), 9);
        EXPECT_LE(rect.right(), 51);
    }
    EXPECT_TRUE(raster.image() == full_repaint(mesh_scene(mesh, {30, 10}), size, 1, texts, nullptr));

    // Freed and made again, possibly at the very address: a new serial, so drawn anew.
    mesh.reset();
    const auto other = TriangleMesh::make({{0, 0}, {0, 10}, {20, 10}}, {0, 1, 2}, {{0, 0}, {20, 10}});
    EXPECT_GT(raster.draw(mesh_scene(other, {30, 10}), size, 1, nullptr).pixels, 0);
    EXPECT_TRUE(raster.image() == full_repaint(mesh_scene(other, {30, 10}), size, 1, texts, nullptr));
}

// However its triangles lie (a strip whose quads share corners only by position, joins that
// overlap them, a fan, a triangle apart), a mesh draws the pixels of its triangles filled as
// one path with the non-zero rule.
TEST(MeshPainting, DrawsWhatItsTrianglesCover)
{
    TestPlatform platform;
    auto& texts = static_cast<QtTextSystem&>(platform.text_system());
    std::vector<Point> v;
    std::vector<std::uint16_t> i;
    const auto triangle = [&](Point a, Point b, Point c) {
        // Counter-clockwise on screen, y down.
        if ((b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y) > 0)
            std::swap(b, c);
        for (const auto& p : {a, b, c}) {
            i.push_back(static_cast<std::uint16_t>(v.size()));
            v.push_back(p);
        }
    };
    for (int k = 0; k < 12; ++k) {
        const float x0 = 10 + 9.5f * k, x1 = x0 + 9.5f;
        const float y0 = 20 + (k % 2 ? 6.f : 0.f), y1 = 20 + (k % 2 ? 0.f : 6.f);
        const Point a{x0, y0 - 1.3f}, b{x0, y0 + 1.3f}, c{x1, y1 + 1.3f}, d{x1, y1 - 1.3f};
        triangle(a, b, c);
        triangle(a, c, d);
        triangle({x1, y1}, {x1 + 0.8f, y1 - 2.1f}, {x1 - 0.6f, y1 + 1.9f});  // a join over both quads
    }
    for (int k = 0; k < 10; ++k) {
        const float a0 = static_cast<float>(k) * 0.55f, a1 = a0 + 0.55f;
        triangle({60, 60}, {60 + 25 * std::cos(a0), 60 + 25 * std::sin(a0)},
                 {60 + 25 * std::cos(a1), 60 + 25 * std::sin(a1)});
    }
    triangle({120, 70}, {135.5f, 52.25f}, {150, 75});
    Bounds bounds{{10, 10}, {140, 80}};
    const auto mesh = TriangleMesh::make(v, i, bounds);
    Scene scene;
    const Bounds window{{0, 0}, {170, 100}};
    scene.insert(MeshPrimitive{mesh, {3.25f, 4.5f}, Color::rgb(0x204080)}, window);
    const auto image = full_repaint(scene, window.size, 1, texts, nullptr);

    QImage expected(170, 100, QImage::Format_ARGB32_Premultiplied);
    expected.fill(Qt::white);
    {
        QPainter painter(&expected);
        painter.setRenderHint(QPainter::Antialiasing, true);
        QPainterPath path;
        path.setFillRule(Qt::WindingFill);
        for (std::size_t k = 0; k < i.size(); k += 3) {
            path.moveTo(v[i[k]].x + 3.25f, v[i[k]].y + 4.5f);
            path.lineTo(v[i[k + 1]].x + 3.25f, v[i[k + 1]].y + 4.5f);
            path.lineTo(v[i[k + 2]].x + 3.25f, v[i[k + 2]].y + 4.5f);
            path.closeSubpath();
        }
        painter.fillPath(path, QColor(0x20, 0x40, 0x80));
    }
    int worst = 0;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 170; ++x) {
            const auto a = image.pixel(x, y), b = expected.pixel(x, y);
            worst = std::max(
                {worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
        }
    EXPECT_LE(worst, 3);
    EXPECT_NE(image.pixel(63, 63), qRgb(255, 255, 255));
}
