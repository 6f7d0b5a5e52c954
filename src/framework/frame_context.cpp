/*
 * Resolves the inherited text style and writes primitives, hitboxes and dispatch nodes into the
 * frame being built. The innermost clip, style and parent are read from the back of stacks, so a
 * push left without its pop leaks into the elements that follow. The clip is applied at insertion,
 * so changing it later leaves earlier output as it was.
 */
#include "framework/frame_context.h"

#include <cmath>

#include "framework/window.h"

namespace orv::framework {

void Frame::clear()
{
    scene.clear();
    hitboxes.clear();
    dispatch.clear();
    input_handler.reset();
    records.clear();
    views.clear();
}

// The layout, offset, clip and text style stacks start with one entry because their readers take
// back() unchecked. The parent stacks start empty, which stands for no parent.
FrameContext::FrameContext(Window& window, Frame& frame, LayoutEngine& layout, Point origin, Bounds clip)
    : m_window(window), m_frame(frame), m_layouts{&layout}, m_offsets{origin}, m_clips{clip},
      m_text_styles{TextStyle{Color::rgb(0x000000), px(window.rem_size())}}
{
}

App& FrameContext::app() const { return m_window.app(); }

TextSystem& FrameContext::text_system() const { return m_window.text_system(); }

float FrameContext::rem_size() const { return m_window.rem_size(); }

Font FrameContext::current_font() const
{
    static const FontFamilies system{".SystemUIFont"};
    const auto& style = text_style();
    return Font{style.families ? *style.families : system, style.weight.value_or(FontWeight::Normal),
                style.style.value_or(FontStyle::Normal)};
}

float FrameContext::current_font_size() const
{
    const auto& size = text_style().size;
    const float rem = rem_size();
    return size ? resolve_length(*size, rem, rem).value_or(rem) : rem;
}

void FrameContext::paint(Primitive primitive) { m_frame.scene.insert(std::move(primitive), clip(), m_opacity); }

float FrameContext::paint_line(const ShapedLine& line, Point origin, float line_height)
{
    // Only the offset within the row is rounded, not origin.y. With a line height of 20, ascent 12
    // and descent 4, the baseline is (20 - 16) / 2 + 12 = 14 below the origin.
    const float baseline = origin.y + std::round((line_height - (line.ascent + line.descent)) / 2 + line.ascent);
    for (const auto& glyph_run : line.runs) {
        GlyphRunPrimitive primitive{glyph_run.font, {origin.x, baseline}, {}, {}, glyph_run.color};
        primitive.glyphs.reserve(glyph_run.glyphs.size());
        primitive.positions.reserve(glyph_run.glyphs.size());
        for (const auto& glyph : glyph_run.glyphs) {
            primitive.glyphs.push_back(glyph.id);
            primitive.positions.push_back(glyph.position);
        }
        paint(std::move(primitive));
    }
    return baseline;
}

// The returned index is what push_hitbox_parent takes; inserting alone does not make the hitbox a
// parent.
std::size_t FrameContext::insert_hitbox(Bounds bounds, Interactivity* interactivity)
{
    const int parent = m_hitbox_parents.empty() ? -1 : m_hitbox_parents.back();
    m_frame.hitboxes.push_back({bounds.intersect(clip()), parent, interactivity});
    return m_frame.hitboxes.size() - 1;
}

// Unlike insert_hitbox, this makes the new node the parent at once, so each call needs a
// pop_dispatch_node.
void FrameContext::push_dispatch_node(const std::optional<KeyContext>& context, const std::optional<FocusHandle>& focus,
                                      Interactivity* interactivity)
{
    const int parent = m_dispatch_parents.empty() ? -1 : m_dispatch_parents.back();
    m_dispatch_parents.push_back(m_frame.dispatch.add(parent, context, focus, interactivity));
}

}  // namespace orv::framework
