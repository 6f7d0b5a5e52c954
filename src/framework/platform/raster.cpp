/*
 * Paints a scene into an image kept from one frame to the next, and repaints just the places where
 * the new scene differs from the last unless so much changed that everything is drawn again. A
 * draw stamps each item with a hash and a mark of its outside content, then matches the items in
 * order against the entries of the last frame. The bounds of items that left or came are merged
 * into a few rectangles, and these are painted again from white. The image, its scale and the
 * entries must describe the same picture, so a new size or scale drops them together. Bounds stay
 * in logical units until the end, where the damage is reported in device pixels.
 */
#include "framework/platform/raster.h"

#include <bit>
#include <cmath>
#include <filesystem>
#include <limits>

#include <QPainter>

#include "framework/platform/qt_painter.h"

namespace orv::framework::platform {

namespace {

// Past this share of the window, one repaint of everything is cheaper than many small ones.
constexpr double full_repaint_share = 0.5;
// Items are bucketed by bands of this height, so that a small damaged rectangle visits only
// the items near it.
constexpr int band_height = 64;
// Damaged rectangles this close are repainted as one.
constexpr int merge_gap = 8;

// The hash depends on the order of the values. It has to agree for items that compare equal, or
// they would be repainted for nothing; a chance collision does no harm, since the items themselves
// are compared after their hashes.
class Hasher {
public:
    void mix(std::uint64_t value)
    {
        // The product carries differences towards the high bits, and the shift below brings them
        // back down to the low ones.
        m_hash = (m_hash ^ value) * 0x9e3779b97f4a7c15ULL;
        m_hash ^= m_hash >> 29;
    }
    // -0 and 0 compare equal, so they hash alike.
    void mix(float value) { mix(static_cast<std::uint64_t>(std::bit_cast<std::uint32_t>(value + 0.f))); }
    void mix(Point p)
    {
        mix(p.x);
        mix(p.y);
    }
    void mix(const Bounds& b)
    {
        mix(b.origin);
        mix(b.size.width);
        mix(b.size.height);
    }
    void mix(const Color& c)
    {
        mix(c.r);
        mix(c.g);
        mix(c.b);
        mix(c.a);
    }
    void mix(const Corners<float>& c)
    {
        mix(c.top_left);
        mix(c.top_right);
        mix(c.bottom_right);
        mix(c.bottom_left);
    }
    void mix(std::string_view text)
    {
        // The length goes in first, so that two texts mixed one after the other cannot trade
        // characters and hash alike: "ab", "c" differs from "a", "bc".
        mix(static_cast<std::uint64_t>(text.size()));
        for (const char c : text)
            mix(static_cast<std::uint64_t>(static_cast<unsigned char>(c)));
    }
    std::uint64_t value() const { return m_hash; }

private:
    // Not zero: from a zero state, mixing in zeros would leave the hash at zero however many there
    // were.
    std::uint64_t m_hash = 0xcbf29ce484222325ULL;
};

std::uint64_t hash_of(const PaintItem& item)
{
    Hasher h;
    // The kind of primitive comes first, so that a quad and an underline over the same bounds
    // start apart.
    h.mix(static_cast<std::uint64_t>(item.primitive.index()));
    h.mix(item.clip);
    h.mix(item.opacity);
    std::visit(
        [&](const auto& p) {
            using P = std::decay_t<decltype(p)>;
            if constexpr (std::is_same_v<P, QuadPrimitive>) {
                h.mix(p.bounds);
                // No background is told apart from a fully transparent one by channels no ordinary
                // colour has.
                h.mix(p.background.has_value() ? *p.background : Color{-1, -1, -1, -1});
                h.mix(p.border_widths.top);
                h.mix(p.border_widths.right);
                h.mix(p.border_widths.bottom);
                h.mix(p.border_widths.left);
                h.mix(p.border_color);
                h.mix(p.radii);
            } else if constexpr (std::is_same_v<P, ShadowPrimitive>) {
                h.mix(p.bounds);
                h.mix(p.radii);
                h.mix(p.color);
                h.mix(p.blur);
            } else if constexpr (std::is_same_v<P, GlyphRunPrimitive>) {
                h.mix(static_cast<std::uint64_t>(p.font));
                h.mix(p.origin);
                h.mix(p.color);
                for (const auto glyph : p.glyphs)
                    h.mix(static_cast<std::uint64_t>(glyph));
                for (const auto& position : p.positions)
                    h.mix(position);
            } else if constexpr (std::is_same_v<P, UnderlinePrimitive>) {
                h.mix(p.bounds);
                h.mix(p.color);
                h.mix(static_cast<std::uint64_t>(p.wavy));
            } else if constexpr (std::is_same_v<P, PathPrimitive>) {
                for (const auto& point : p.points)
                    h.mix(point);
                h.mix(p.color);
                h.mix(p.stroke_width);
            } else if constexpr (std::is_same_v<P, ImagePrimitive>) {
                h.mix(p.bounds);
                h.mix(p.source);
                h.mix(p.radii);
                h.mix(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(p.decoded.get())));
            } else if constexpr (std::is_same_v<P, MeshPrimitive>) {
                // By serial, never by address: a freed mesh's address comes back for another.
                h.mix(static_cast<std::uint64_t>(p.mesh ? p.mesh->serial : 0));
                h.mix(p.offset);
                h.mix(p.color);
            } else {
                // A new kind of primitive stops the build here until its fields are hashed.
                static_assert(std::is_same_v<P, SvgPrimitive>);
                h.mix(p.bounds);
                h.mix(p.source);
                h.mix(p.color);
            }
        },
        item.primitive);
    return h.value();
}

// The same source may hold other bytes from one frame to the next (an asset replaced, a file
// rewritten): its current content is part of what an image or icon item is.
std::uint64_t content_of(const std::string& source, const AssetSource* assets)
{
    Hasher h;
    if (!source.empty() && source.front() == '/') {
        // A file is judged by its size and time of writing, without reading it, since this runs
        // for its item at every draw. One that cannot be examined gives 1, the same each time, so
        // it causes no repaint until it appears.
        std::error_code error;
        const std::filesystem::path path(source);
        const auto size = std::filesystem::file_size(path, error);
        if (error)
            return 1;
        const auto written = std::filesystem::last_write_time(path, error);
        if (error)
            return 1;
        h.mix(static_cast<std::uint64_t>(size));
        h.mix(static_cast<std::uint64_t>(written.time_since_epoch().count()));
        return h.value();
    }
    // An asset has no time of writing to go by, so its bytes are loaded and hashed at each draw.
    const auto data = assets ? assets->load(source) : std::nullopt;
    if (!data)
        return 1;
    h.mix(static_cast<std::uint64_t>(
        std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()))));
    return h.value();
}

// What the item's own fields cannot tell: 0 for kinds that draw from nothing outside, 2 for pixels
// already decoded, otherwise the mark of the named source.
std::uint64_t content_of(const PaintItem& item, const AssetSource* assets)
{
    if (const auto* image = std::get_if<ImagePrimitive>(&item.primitive)) {
        // Decoded pixels never change: new content comes as new pixels.
        if (image->decoded)
            return 2;
        return content_of(image->source, assets);
    }
    if (const auto* svg = std::get_if<SvgPrimitive>(&item.primitive))
        return content_of(svg->source, assets);
    return 0;
}

QRectF to_qt(const Bounds& b) { return {b.left(), b.top(), b.size.width, b.size.height}; }

QRectF grown(const Bounds& b, qreal by) { return to_qt(b).adjusted(-by, -by, by, by); }

// Rows 0 to 63 are band 0, and row 130 is in band 2. The result is used as an index, so a row
// above the window counts as band 0.
int band_of(int y) { return y >= 0 ? y / band_height : 0; }

}  // namespace

// The box is relative to the glyph's own origin, so one answer serves wherever the glyph is drawn.
QRectF RetainedRaster::glyph_bounds(FontId font, std::uint32_t glyph)
{
    // The face fills the upper 32 bits and the glyph the lower, so no two pairs share a key.
    const auto key = (static_cast<std::uint64_t>(font) << 32) | glyph;
    if (const auto found = m_glyph_bounds.find(key); found != m_glyph_bounds.end())
        return found->second;
    // Glyphs in use are few; should the set ever grow large, it starts over.
    if (m_glyph_bounds.size() >= 1 << 16)
        m_glyph_bounds.clear();
    const auto rect = m_text_system.raw_font(font).boundingRect(glyph);
    m_glyph_bounds.emplace(key, rect);
    return rect;
}

// The whole logical pixels the item may touch inside the window. An empty result means that the
// item is neither painted nor counted as damage, so it must be given only when nothing shows.
QRect RetainedRaster::item_bounds(const PaintItem& item, QRect window)
{
    if (item.clip.size.width <= 0 || item.clip.size.height <= 0)
        return {};
    // Generous margins: antialiased edges, rounded pens and glyph rendering reach a little past
    // the geometry, and a damaged rectangle too large costs little while one too small is wrong.
    const QRectF reach = std::visit(
        [&](const auto& p) -> QRectF {
            using P = std::decay_t<decltype(p)>;
            if constexpr (std::is_same_v<P, QuadPrimitive>) {
                return grown(p.bounds, 1);
            } else if constexpr (std::is_same_v<P, ShadowPrimitive>) {
                return grown(p.bounds, p.blur + 2);
            } else if constexpr (std::is_same_v<P, GlyphRunPrimitive>) {
                QRectF united;
                for (std::size_t i = 0; i < p.glyphs.size() && i < p.positions.size(); ++i) {
                    const auto rect = glyph_bounds(p.font, p.glyphs[i]);
                    // A glyph without ink, such as a space, has an empty box and adds nothing.
                    if (!rect.isEmpty())
                        united |= rect.translated(p.origin.x + p.positions[i].x, p.origin.y + p.positions[i].y);
                }
                // Tested before the margin is added: a run of spaces would otherwise become a box
                // of 4 by 4 and claim damage.
                return united.isEmpty() ? QRectF() : united.adjusted(-2, -2, 2, 2);
            } else if constexpr (std::is_same_v<P, UnderlinePrimitive>) {
                // A wavy line's last wave may run up to one wave length past its end.
                return p.wavy ? to_qt(p.bounds).adjusted(-2, -3, 6, 3) : grown(p.bounds, 1);
            } else if constexpr (std::is_same_v<P, PathPrimitive>) {
                if (p.points.empty())
                    return {};
                float left = p.points.front().x, right = left, top = p.points.front().y, bottom = top;
                for (const auto& point : p.points) {
                    left = std::min(left, point.x);
                    right = std::max(right, point.x);
                    top = std::min(top, point.y);
                    bottom = std::max(bottom, point.y);
                }
                // A level line has a box of no height; the margin also keeps it from passing for
                // empty.
                return grown({{left, top}, {right - left, bottom - top}}, p.stroke_width + 2);
            } else if constexpr (std::is_same_v<P, MeshPrimitive>) {
                if (!p.mesh || p.mesh->indices.empty())
                    return {};
                return grown(p.mesh->bounds.offset(p.offset), 1);
            } else {
                return grown(p.bounds, 1);
            }
        },
        item.primitive);
    const auto clipped = reach.intersected(to_qt(item.clip));
    if (clipped.isEmpty())
        return {};
    // The right and bottom of a QRect are its last pixels, not one past them, hence the -1: an
    // extent from 10.2 to 20.5 covers pixels 10 to 20.
    const QRect rounded(
        QPoint(static_cast<int>(std::floor(clipped.left())), static_cast<int>(std::floor(clipped.top()))),
        QPoint(static_cast<int>(std::ceil(clipped.right())) - 1, static_cast<int>(std::ceil(clipped.bottom())) - 1));
    // Cutting to the window also keeps the rows from going negative, which the bands rely on.
    return rounded & window;
}

// The returned damage belongs to the raster and is overwritten by the next draw.
const RasterDamage& RetainedRaster::draw(const Scene& scene, Size size, float scale, const AssetSource* assets)
{
    // Rounded up so that a partly covered last pixel is kept: 800.5 at scale 1.5 gives 1201
    // pixels. An empty window still gets one pixel, as an image without any cannot be painted on.
    const QSize pixels(std::max(1, static_cast<int>(std::ceil(size.width * scale))),
                       std::max(1, static_cast<int>(std::ceil(size.height * scale))));
    // The scale is compared too, because 400 units at scale 2 and 800 at scale 1 need the same
    // number of pixels but different pictures.
    bool full = m_image.size() != pixels || m_scale != scale;
    if (full) {
        m_image = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        // From here the painter takes logical coordinates, the same that items and damaged
        // rectangles use.
        m_image.setDevicePixelRatio(scale);
        m_scale = scale;
        m_entries.clear();
    }
    const QRect window(0, 0, static_cast<int>(std::ceil(size.width)), static_cast<int>(std::ceil(size.height)));

    // The new items, not yet copied: most are equal to one of the last frame, whose copy moves over.
    std::vector<Incoming> incoming;
    incoming.reserve(scene.size());
    for (const auto& layer : scene.layers()) {
        for (const auto& item : layer)
            incoming.push_back({&item, hash_of(item), content_of(item, assets)});
    }
    // The two numbers turn most differing items away cheaply, and the full comparison settles hash
    // collisions. The content has to be compared apart, as an item naming a rewritten file is
    // still equal to the old one.
    const auto same = [](const Entry& entry, const Incoming& in) {
        return entry.hash == in.hash && entry.content == in.content && entry.item == *in.item;
    };

    std::vector<Entry> entries;
    entries.reserve(incoming.size());
    std::vector<QRect> damaged;
    // Where an item was, whatever lay beneath it has to be drawn again.
    const auto add_old = [&](const Entry& entry) {
        if (!entry.bounds.isEmpty())
            damaged.push_back(entry.bounds);
    };
    const auto add_new = [&](const Incoming& in) {
        auto bounds = item_bounds(*in.item, window);
        if (!bounds.isEmpty())
            damaged.push_back(bounds);
        // Kept even when its bounds are empty, so that the entries follow the scene one for one
        // and the next frame can match it.
        entries.push_back({*in.item, in.hash, in.content, bounds});
    };
    if (full) {
        // Bounds are needed on a full repaint as well: painting skips entries without them, and
        // the next frame takes its damage from them.
        for (const auto& in : incoming)
            entries.push_back({*in.item, in.hash, in.content, item_bounds(*in.item, window)});
    } else {
        // Matched in order; at a mismatch, the side whose item reappears sooner on the other
        // side is skipped (an insertion or a removal), and when neither does both are replaced.
        auto& old = m_entries;
        const std::size_t n = old.size(), m = incoming.size();
        constexpr auto none = std::numeric_limits<std::size_t>::max();
        std::vector<std::pair<std::uint64_t, std::size_t>> old_at, new_at;  // sorted by hash, then position
        // How far from `from` the next item of `in` equal to `like` lies.
        const auto distance = [&](const auto& at, std::uint64_t hash, std::size_t from, const auto& equal) {
            // The search starts at the first position not before `from` with this hash, and passes
            // over items that merely collide.
            for (auto it = std::lower_bound(at.begin(), at.end(), std::pair{hash, from});
                 it != at.end() && it->first == hash; ++it) {
                if (equal(it->second))
                    return it->second - from;
            }
            return none;
        };
        // Everything before i and j is settled, and `entries` holds exactly the first j new items.
        // Matching only moves forward, so kept items stay in their relative order and what they
        // draw over one another does not change.
        std::size_t i = 0, j = 0;
        while (j < m) {
            if (i < n && same(old[i], incoming[j])) {
                // The bounds move over with the entry and are not computed again. The emptied slot
                // is not read later, as every search in the old items starts at i.
                entries.push_back(std::move(old[i++]));
                ++j;
                continue;
            }
            // With the old items used up, all the rest are new. Past this point old[i] exists.
            if (i == n) {
                add_new(incoming[j++]);
                continue;
            }
            // The common change, one item for another with the rest in step, needs no search.
            if (i + 1 < n && j + 1 < m && same(old[i + 1], incoming[j + 1])) {
                add_old(old[i++]);
                add_new(incoming[j++]);
                continue;
            }
            // Built at the first mismatch that needs a search, and once only, since there is at
            // least one old item here.
            if (old_at.empty()) {
                old_at.reserve(n);
                for (std::size_t k = 0; k < n; ++k)
                    old_at.emplace_back(old[k].hash, k);
                new_at.reserve(m);
                for (std::size_t k = 0; k < m; ++k)
                    new_at.emplace_back(incoming[k].hash, k);
                std::sort(old_at.begin(), old_at.end());
                std::sort(new_at.begin(), new_at.end());
            }
            // With A B C before and A X B C now, the mismatch is B against X. X is nowhere in the
            // old items, B lies one step on in the new ones, so X alone is added and B and C match
            // again.
            const auto skip_old =
                distance(old_at, incoming[j].hash, i, [&](std::size_t k) { return same(old[k], incoming[j]); });
            const auto skip_new =
                distance(new_at, old[i].hash, j, [&](std::size_t k) { return same(old[i], incoming[k]); });
            // Two neighbours that changed places are each one step away, so they end up here too
            // and both are repainted. A distance is never 0, as the pair would have matched above,
            // so each branch moves on.
            if (skip_old == skip_new) {  // neither reappears
                add_old(old[i++]);
                add_new(incoming[j++]);
            } else if (skip_old < skip_new) {
                for (const auto end = i + skip_old; i < end;)
                    add_old(old[i++]);
            } else {
                for (const auto end = j + skip_new; j < end;)
                    add_new(incoming[j++]);
            }
        }
        // Old items left over are gone from the scene.
        for (; i < n;)
            add_old(old[i++]);
    }
    // Must come before the painting, which reads the new entries.
    m_entries = std::move(entries);
    if (!full)
        full = !cover(damaged, window);
    // The window stands in for the single rectangles, so the damage reported is the whole image.
    if (full)
        damaged.assign(1, window);
    paint(damaged, full, assets);

    m_damage = {};
    m_damage.full = full;
    std::vector<std::pair<int, int>> spans;
    for (const auto& rect : damaged) {
        // Rounded outwards to whole device pixels: at scale 1.5, logical pixels 3 to 6 become
        // device pixels 4 to 10. Rounding can pass the edge of the image, so the result is cut to
        // it below.
        const QRect device(
            QPoint(static_cast<int>(std::floor(rect.left() * scale)), static_cast<int>(std::floor(rect.top() * scale))),
            QPoint(static_cast<int>(std::ceil((rect.right() + 1) * scale)) - 1,
                   static_cast<int>(std::ceil((rect.bottom() + 1) * scale)) - 1));
        const auto clipped = device & m_image.rect();
        if (clipped.isEmpty())
            continue;
        m_damage.rects.push_back(clipped);
        m_damage.pixels += static_cast<std::int64_t>(clipped.width()) * clipped.height();
        spans.emplace_back(clipped.top(), clipped.bottom() + 1);
    }
    // Counts each damaged row once however many rectangles share it: spans 0-10, 5-20 and 30-40
    // add 10, 10 and 10. Sorted by top, a span can only overlap rows already reached.
    std::sort(spans.begin(), spans.end());
    int reached = std::numeric_limits<int>::min();
    for (const auto& [top, bottom] : spans) {
        m_damage.rows += std::max(0, bottom - std::max(top, reached));
        reached = std::max(reached, bottom);
    }
    return m_damage;
}

// Merges the rectangles in place and returns whether repainting them alone is worth it; false asks
// for a full repaint. No rectangles at all gives true, and then nothing is painted.
bool RetainedRaster::cover(std::vector<QRect>& rects, QRect window) const
{
    // Rectangles that overlap, or nearly, become their bounding box, until none do: each pass
    // costs more than its pixels, and no pixel is repainted twice.
    const auto overlap = [](const QRect& a, const QRect& b) {
        // Both axes have to be close. With the last column at 10, a rectangle starting at 18 is
        // merged and one starting at 19 is not.
        return a.left() <= b.right() + merge_gap && b.left() <= a.right() + merge_gap &&
               a.top() <= b.bottom() + merge_gap && b.top() <= a.bottom() + merge_gap;
    };
    // A grown box may reach one that was clear of it before, so passes go on until one merges
    // nothing. Each merge leaves fewer rectangles, so this ends.
    for (bool changed = true; changed;) {
        changed = false;
        std::sort(rects.begin(), rects.end(), [](const QRect& a, const QRect& b) { return a.top() < b.top(); });
        std::vector<QRect> merged;
        for (const auto& rect : rects) {
            bool absorbed = false;
            for (auto it = merged.rbegin(); it != merged.rend(); ++it) {
                if (overlap(*it, rect)) {
                    *it |= rect;
                    absorbed = changed = true;
                    break;
                }
            }
            if (!absorbed)
                merged.push_back(rect);
        }
        rects = std::move(merged);
    }
    // No two rectangles overlap by now, so the plain sum is the true area. In a window of 1000 by
    // 800, up to 400000 pixels are repainted in parts.
    std::int64_t area = 0;
    for (const auto& rect : rects)
        area += static_cast<std::int64_t>(rect.width()) * rect.height();
    return static_cast<double>(area) <= full_repaint_share * window.width() * window.height();
}

void RetainedRaster::paint(const std::vector<QRect>& region, bool full, const AssetSource* assets)
{
    // Nothing changed, and the image stands as it is.
    if (region.empty())
        return;
    if (full)
        m_image.fill(Qt::white);
    QPainter painter(&m_image);
    prepare_painter(painter);
    if (full) {
        // The clip is set again only when it differs from the last item's; starting with none
        // makes the first item set it.
        std::optional<Bounds> current_clip;
        for (const auto& entry : m_entries) {
            if (entry.bounds.isEmpty())
                continue;
            if (current_clip != entry.item.clip) {
                painter.setClipRect(to_qt(entry.item.clip));
                current_clip = entry.item.clip;
            }
            paint_item(painter, entry.item, m_text_system, assets);
        }
        return;
    }
    // Each rectangle is repainted from white on its own, with the very clips of a full repaint cut
    // down to it, so that its pixels come out as a full repaint draws them. (One pass under a clip
    // of all of them draws the same, but slower.)
    std::vector<std::vector<std::size_t>> bands;
    // Entries go into the bands in painting order, so the indices in each band ascend. An item
    // over rows 50 to 130 is listed in bands 0, 1 and 2.
    for (std::size_t k = 0; k < m_entries.size(); ++k) {
        const auto& bounds = m_entries[k].bounds;
        if (bounds.isEmpty())
            continue;
        const int last = band_of(bounds.bottom());
        if (bands.size() <= static_cast<std::size_t>(last))
            bands.resize(static_cast<std::size_t>(last) + 1);
        for (int band = band_of(bounds.top()); band <= last; ++band)
            bands[static_cast<std::size_t>(band)].push_back(k);
    }
    std::vector<std::size_t> candidates;
    for (const auto& rect : region) {
        // The clip left by the last item of the previous rectangle would cut the white fill short.
        painter.setClipping(false);
        painter.fillRect(rect, Qt::white);
        candidates.clear();
        const int first = band_of(rect.top()), last = band_of(rect.bottom());
        for (int band = first; band <= last && static_cast<std::size_t>(band) < bands.size(); ++band) {
            const auto& in_band = bands[static_cast<std::size_t>(band)];
            candidates.insert(candidates.end(), in_band.begin(), in_band.end());
        }
        // Over several bands a tall item turns up more than once, and drawing it twice would
        // darken translucent colours and soft edges. Sorting also restores the painting order. A
        // single band needs neither.
        if (last > first) {
            std::sort(candidates.begin(), candidates.end());
            candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
        }
        // Starts anew for each rectangle, because the rectangle is part of the clip in force.
        std::optional<Bounds> current_clip;
        for (const auto k : candidates) {
            const auto& entry = m_entries[k];
            const auto& b = entry.bounds;
            // Sharing a band says nothing about columns or exact rows, so the bounds are tested
            // before painting.
            if (b.left() > rect.right() || rect.left() > b.right() || b.top() > rect.bottom() ||
                rect.top() > b.bottom())
                continue;
            if (current_clip != entry.item.clip) {
                // The order matters: the first call replaces the old clip, the second narrows it
                // to the rectangle.
                painter.setClipRect(to_qt(entry.item.clip));
                painter.setClipRect(rect, Qt::IntersectClip);
                current_clip = entry.item.clip;
            }
            paint_item(painter, entry.item, m_text_system, assets);
        }
    }
}

}  // namespace orv::framework::platform
