/*
 * Shows image files through an app-wide cache that decodes in the background. Layout looks the
 * file up, which starts a decode if the cache has none for the file's present stamp, and measures
 * from the state it finds. When the decode ends, its result is stored by key and stamp and the
 * windows refresh, so the next layout sees the picture or the error. Paint draws from the entry
 * that layout copied.
 */
#include "framework/image.h"

#include <algorithm>
#include <cmath>

#include "framework/frame_context.h"
#include "framework/platform/platform.h"
#include "framework/window.h"

namespace orv::framework {

ImageCache& ImageCache::of(App& app)
{
    if (auto* cache = app.try_global<ImageCache>())
        return *cache;
    return app.set_global(ImageCache{});
}

const ImageEntry& ImageCache::lookup(const std::filesystem::path& path, App& app)
{
    // A failed query leaves its stamp field at zero instead of throwing. An unreadable file
    // therefore keeps a steady stamp, and its failure stays cached until the stamp changes.
    std::error_code error;
    Stamp stamp;
    const auto written = std::filesystem::last_write_time(path, error);
    if (!error)
        stamp.written = static_cast<std::int64_t>(written.time_since_epoch().count());
    const auto size = std::filesystem::file_size(path, error);
    if (!error)
        stamp.size = size;
    const auto key = path.string();
    auto found = m_entries.find(key);
    if (found != m_entries.end() && found->second.stamp == stamp) {
        // Splicing moves the list node without invalidating iterators, so the slot's stored `use`
        // remains good.
        m_uses.splice(m_uses.begin(), m_uses, found->second.use);
        return found->second.entry;
    }
    if (found != m_entries.end()) {
        // An entry still loading or failed has no image and added nothing to the byte count.
        if (found->second.entry.image)
            m_bytes -= found->second.entry.image->pixels.size() * 4;
        m_uses.erase(found->second.use);
        m_entries.erase(found);
    }
    m_uses.push_front(key);
    auto& slot = m_entries[key];
    slot.stamp = stamp;
    slot.use = m_uses.begin();
    ++m_decodes;
    // The continuation carries the key and stamp, not a reference to the slot, because the slot
    // may be evicted or replaced before the decode ends.
    app.background_spawn([path] { return decode_image_file(path); })
        .then(app,
              [key, stamp](Result<std::shared_ptr<const DecodedImage>> decoded, App& app) {
                  ImageEntry entry;
                  if (decoded) {
                      entry.state = ImageEntry::State::Ready;
                      entry.image = std::move(*decoded);
                  } else {
                      entry.state = ImageEntry::State::Failed;
                      entry.error = decoded.error().message;
                  }
                  ImageCache::of(app).finished(key, stamp, std::move(entry));
                  for (auto* window : app.windows())
                      window->refresh();
              })
        .detach();
    // The reference lasts only until the entry is erased, which a later lookup or eviction can do;
    // callers that need it longer copy it.
    return slot.entry;
}

void ImageCache::finished(const std::string& key, Stamp stamp, ImageEntry entry)
{
    const auto found = m_entries.find(key);
    // A decode of a file that changed (or was dropped) since it started is of no use.
    if (found == m_entries.end() || found->second.stamp != stamp)
        return;
    // The bytes are counted before the move below empties `entry`.
    if (entry.image)
        m_bytes += entry.image->pixels.size() * 4;
    found->second.entry = std::move(entry);
    evict();
}

// Drops entries from the least recently used end, including ones still loading, whose results
// `finished` then discards. An element that copied an entry keeps its pixels alive through the
// shared pointer.
void ImageCache::evict()
{
    // The newest entry stays, however large: it is what is being shown.
    while (m_bytes > max_bytes && m_uses.size() > 1) {
        const auto found = m_entries.find(m_uses.back());
        if (found->second.entry.image)
            m_bytes -= found->second.entry.image->pixels.size() * 4;
        m_entries.erase(found);
        m_uses.pop_back();
    }
}

LayoutId FileImage::request_layout(FrameContext& cx)
{
    // The copy gives measuring and painting the same state, even if the cache changes in between.
    m_entry = ImageCache::of(cx.app()).lookup(m_path, cx.app());
    const auto font = cx.current_font();
    const float font_size = cx.current_font_size();
    m_line_height = cx.text_system().metrics(font, font_size).line_height;
    const float rem = cx.rem_size();
    // The measuring callback captures `this`, so the element must stay in place until layout has
    // run it.
    m_layout_id = cx.layout_engine().add_leaf(
        m_style, [this, rem](std::optional<float> width, std::optional<float>, Size available) {
            float room = width.value_or(available.width);
            if (const auto max = resolve_length(m_style.max_width, rem, available.width))
                room = std::isnan(room) ? *max : std::min(room, *max);
            // NaN means the room is unbounded. It is tested for explicitly because std::min with
            // NaN as its first argument would return NaN and lose the maximum.
            switch (m_entry.state) {
            case ImageEntry::State::Loading:
                return Size{};
            case ImageEntry::State::Failed: {
                const float box = 320;
                // The extra 16 is the 8 pixel inset that paint leaves above and below the message.
                return Size{std::isnan(room) ? box : std::min(room, box), m_line_height + 16};
            }
            case ImageEntry::State::Ready:
                break;
            }
            const auto natural_width = static_cast<float>(m_entry.image->width);
            const auto natural_height = static_cast<float>(m_entry.image->height);
            const float shown = std::isnan(room) ? natural_width : std::min(natural_width, room);
            // The height follows the width actually shown: an 800 by 600 image in 400 of room
            // measures 400 by 300, while in 1000 it stays 800 by 600. The test on the width avoids
            // dividing by zero.
            return Size{shown, natural_width > 0 ? std::round(shown * natural_height / natural_width) : 0.f};
        });
    return m_layout_id;
}

void FileImage::paint(Bounds bounds, FrameContext& cx)
{
    std::string shown;
    switch (m_entry.state) {
    case ImageEntry::State::Loading:
        break;
    case ImageEntry::State::Ready:
        cx.paint(ImagePrimitive{bounds, m_path.string(), m_radii, m_entry.image});
        shown = m_path.string();
        break;
    case ImageEntry::State::Failed: {
        const auto color = cx.text_style().color.value_or(Color::rgb(0x000000));
        cx.paint(QuadPrimitive{bounds, std::nullopt, {1, 1, 1, 1}, color.with_alpha(color.a * 0.5f), m_radii});
        // One run covers the whole message, its length counted in bytes.
        const TextRun run{m_entry.error.size(), cx.current_font(), color, {}, {}};
        const auto line = cx.text_system().shape_line(m_entry.error, cx.current_font_size(), {&run, 1});
        // The message is shaped as a single line and may be wider than the box, so it is cut off
        // at the bounds.
        cx.push_clip(bounds);
        cx.paint_line(*line, {bounds.left() + 8, bounds.top() + 8}, m_line_height);
        cx.pop_clip();
        shown = m_entry.error;
        break;
    }
    }
    // Recorded in every state; while loading, the text is empty.
    cx.record({"img", m_id, bounds, cx.element_depth(), shown, FlexDirection::Row});
}

}  // namespace orv::framework
