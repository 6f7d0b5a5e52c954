/*
 * Turns a tree of UI elements into layout nodes, scroll positions, hitboxes and drawing
 * primitives, in three passes that must run in order: request_layout, prepaint, paint. The first
 * pass adds nodes to the current layout engine and keeps their ids, the second settles scrolling
 * once sizes are known, and the third draws using what the earlier two stored in the element. Text
 * style, offset, clip, opacity and layout engine are inherited through the shared FrameContext, so
 * what a method pushes or sets for its children it must undo before returning. Containers recurse
 * into their children; the long list instead renders only the rows near its viewport and lays them
 * out in an engine of its own.
 */
#include "framework/element.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>

#include "framework/frame_context.h"
#include "framework/window.h"

namespace orv::framework {

namespace {

constexpr std::string_view ellipsis = "\u2026";

// The area inside the border, used both as the clip and as the scroll viewport. Borders wider than
// the box give a zero size, not a negative one: a width of 10 with borders of 8 and 8 yields 0.
Bounds padding_box(const Bounds& bounds, const Style& style)
{
    return {{bounds.left() + style.border.left, bounds.top() + style.border.top},
            {std::max(0.f, bounds.size.width - style.border.left - style.border.right),
             std::max(0.f, bounds.size.height - style.border.top - style.border.bottom)}};
}

}  // namespace

// ---- Div ----

// glibc's per-thread cache takes blocks up to 1032 bytes; a larger Div takes the slow path,
// which gathers every freed small block first, on each of the thousands a frame makes.
static_assert(sizeof(Div) <= 1024, "a Div outgrows the allocator's fast path");

// Works on a temporary and hands the same object on, so the result must be moved from or used
// before the full expression ends. A context that does not parse fails the verify.
Div&& Div::key_context(std::string_view context) &&
{
    auto parsed = KeyContext::parse(context);
    verify(parsed.has_value(), "bad key context in an element");
    m_interactivity.key_context = std::move(*parsed);
    return std::move(*this);
}

Div&& Div::tooltip(std::string text) &&
{
    // The text is needed twice, as the key and inside the builder. The copy is made first because
    // the order in which the call's arguments are evaluated is unspecified, and one of them moves
    // from text.
    auto key = text;
    m_interactivity.tooltip.emplace(std::move(key), [text = std::move(text)](Window&, App&) {
        return into_any(div()
                            .padding_x(px(8))
                            .padding_y(px(4))
                            .bg(Color::rgb(0x2b2b2b))
                            .rounded(4)
                            .text_color(Color::rgb(0xf0f0f0))
                            .text_size(px(12))
                            .max_w(px(400))
                            .child(framework::text(text)));
    });
    return std::move(*this);
}

LayoutId Div::request_layout(FrameContext& cx)
{
    // The hover style rests on the window's earlier hover result, looked up by id, so a Div
    // without an id never gets it. It is applied before the text style is pushed and the node
    // added, which lets hovering change inherited text and the layout itself.
    if (m_rare && m_rare->hover && !m_interactivity.id.empty() && cx.window().was_hovered(m_interactivity.id))
        m_rare->hover(m_style);
    cx.push_text_style(m_style.text);
    // Most boxes have a few children: their ids stay on the stack.
    std::array<LayoutId, 16> few{};
    std::vector<LayoutId> many;
    // The vector is sized only when the array is too small: 16 children use the array, 17 use the
    // vector. An empty vector is thus the sign to take the array.
    if (m_children.size() > few.size())
        many.resize(m_children.size());
    const std::span<LayoutId> children = many.empty() ? std::span(few).first(m_children.size()) : std::span(many);
    for (std::size_t i = 0; i < m_children.size(); ++i)
        children[i] = m_children[i]->request_layout(cx);
    cx.pop_text_style();
    // The children come first because the node is built from their ids.
    m_layout_id = cx.layout_engine().add_node(m_style, children);
    return m_layout_id;
}

namespace {

// The offset along one axis that shows [start, start + length) of the content in a view of
// `view` length: unchanged when it is already in view.
float revealed(float offset, float start, float length, float view, ScrollState::Reveal strategy)
{
    if (start >= offset && start + length <= offset + view)
        return offset;
    if (strategy == ScrollState::Reveal::Center)
        return start + length / 2 - view / 2;
    return start < offset || length > view ? start : start + length - view;
}

// A child brought into view; its bounds are where layout put it, before any scrolling.
void reveal_child(ScrollState& scroll, Bounds child)
{
    const auto& view = scroll.viewport;
    if (scroll.scroll_x)
        scroll.offset.x = revealed(scroll.offset.x, child.left() - view.left(), child.size.width, view.size.width,
                                   scroll.reveal_strategy);
    if (scroll.scroll_y)
        scroll.offset.y = revealed(scroll.offset.y, child.top() - view.top(), child.size.height, view.size.height,
                                   scroll.reveal_strategy);
}

}  // namespace

void Div::prepaint(Bounds bounds, FrameContext& cx)
{
    if (m_rare && m_rare->on_bounds)
        m_rare->on_bounds(bounds);
    auto& scroll = m_interactivity.scroll;
    if (scroll) {
        // Viewport, axes and content size are refreshed before the reveal and the clamp below,
        // which would otherwise work with the last frame's geometry.
        scroll->viewport = padding_box(bounds, m_style);
        scroll->scroll_x = m_style.overflow_x == Overflow::Scroll;
        scroll->scroll_y = m_style.overflow_y == Overflow::Scroll;
        scroll->content = cx.layout_engine().content_size(m_layout_id);
        // A reveal request is used once. An index past the last child is dropped without
        // scrolling, and the request is cleared either way so that it cannot pull the view back on
        // later frames.
        if (scroll->reveal_item) {
            if (*scroll->reveal_item < m_children.size())
                reveal_child(*scroll, cx.layout_bounds(m_children[*scroll->reveal_item]->layout_id()));
            scroll->reveal_item.reset();
        }
        const auto max = scroll->max_offset();
        // Clamped on each prepaint, not just after a reveal, since the content may have shrunk or
        // the viewport grown since the offset was set.
        scroll->offset = {std::clamp(scroll->offset.x, 0.f, max.x), std::clamp(scroll->offset.y, 0.f, max.y)};
        // Paint reads this copy, so children are drawn at the same offset they were prepainted
        // with. An axis that does not scroll contributes 0, whatever the shared state holds.
        m_scroll_offset = {m_style.overflow_x == Overflow::Scroll ? scroll->offset.x : 0.f,
                           m_style.overflow_y == Overflow::Scroll ? scroll->offset.y : 0.f};
    }
    // The clip is known in prepaint as in paint, so that children can fit what they show to it.
    const bool clips = m_style.overflow_x != Overflow::Visible || m_style.overflow_y != Overflow::Visible;
    if (clips)
        cx.push_clip(padding_box(bounds, m_style));
    // Scrolling down by 30 moves the children up by 30, hence the minus. The clip is pushed before
    // this, because it belongs to the box and must not move with the content.
    cx.push_offset({-m_scroll_offset.x, -m_scroll_offset.y});
    cx.push_text_style(m_style.text);
    for (auto& child : m_children)
        child->prepaint(cx.layout_bounds(child->layout_id()), cx);
    // Runs after the children's own prepaint and while the scroll offset is still pushed, so the
    // reported bounds are the same ones the children were given, in child order.
    if (m_rare && m_rare->on_children_prepainted) {
        std::vector<Bounds> placed;
        placed.reserve(m_children.size());
        for (const auto& child : m_children)
            placed.push_back(cx.layout_bounds(child->layout_id()));
        m_rare->on_children_prepainted(placed);
    }
    cx.pop_text_style();
    cx.pop_offset();
    if (clips)
        cx.pop_clip();
}

void Div::paint(Bounds bounds, FrameContext& cx)
{
    const float saved_opacity = cx.opacity();
    // Opacity multiplies down the tree: 0.5 inside 0.5 draws at 0.25. The saved value is put back
    // at the end so that siblings are not faded too.
    cx.set_opacity(saved_opacity * m_style.opacity);
    // Shadows go first so that the box covers them. Spread grows the shadow on all sides: a width
    // of 100 with spread 4 becomes 108, starting 4 further left before the shadow's own offset is
    // added.
    for (const auto& shadow : m_style.shadows) {
        const Bounds shadow_bounds{
            {bounds.left() + shadow.offset.x - shadow.spread, bounds.top() + shadow.offset.y - shadow.spread},
            {bounds.size.width + 2 * shadow.spread, bounds.size.height + 2 * shadow.spread}};
        cx.paint(ShadowPrimitive{shadow_bounds, m_style.corner_radii, shadow.color, shadow.blur});
    }
    const bool has_border =
        m_style.border.top > 0 || m_style.border.right > 0 || m_style.border.bottom > 0 || m_style.border.left > 0;
    if (m_style.background || has_border)
        cx.paint(QuadPrimitive{bounds, m_style.background, m_style.border, m_style.border_color, m_style.corner_radii});

    const bool hitbox = m_interactivity.wants_hitbox();
    // The hitbox is inserted before this box's own clip is pushed, so it covers the border as well
    // as the padding box. It is given a pointer into this element, as is the dispatch node, so the
    // element must stay in place while either is in use.
    if (hitbox)
        cx.push_hitbox_parent(cx.insert_hitbox(bounds, &m_interactivity));
    const bool dispatch = m_interactivity.wants_dispatch_node();
    if (dispatch)
        cx.push_dispatch_node(m_interactivity.key_context, m_interactivity.focus, &m_interactivity);

    const bool clips = m_style.overflow_x != Overflow::Visible || m_style.overflow_y != Overflow::Visible;
    if (clips)
        cx.push_clip(padding_box(bounds, m_style));
    if (!m_interactivity.id.empty())
        cx.record({"div", m_interactivity.id, bounds, cx.element_depth(), {}, m_style.direction});
    // Children are recorded one level deeper than this box; the depth is lowered again after they
    // have painted.
    cx.set_element_depth(cx.element_depth() + 1);
    cx.push_offset({-m_scroll_offset.x, -m_scroll_offset.y});
    cx.push_text_style(m_style.text);
    for (auto& child : m_children)
        child->paint(cx.layout_bounds(child->layout_id()), cx);
    cx.pop_text_style();
    cx.pop_offset();
    cx.set_element_depth(cx.element_depth() - 1);
    if (clips)
        cx.pop_clip();
    if (dispatch)
        cx.pop_dispatch_node();
    if (hitbox)
        cx.pop_hitbox_parent();
    cx.set_opacity(saved_opacity);
}

// ---- Text ----

std::vector<std::string> Text::lines_for_width(std::optional<float> width, TextSystem& text_system) const
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    const bool wraps = m_resolved.white_space.value_or(WhiteSpace::Normal) == WhiteSpace::Normal;
    // The comparison includes the end of the text, so an empty text still gives one empty line and
    // "a\n" gives "a" and an empty line, each taking up a line's height.
    while (start <= m_text.size()) {
        auto end = m_text.find('\n', start);
        if (end == std::string::npos)
            end = m_text.size();
        const std::string_view paragraph(m_text.data() + start, end - start);
        if (wraps && width && !paragraph.empty() && natural_width(paragraph, text_system) > *width) {
            std::size_t from = 0;
            // Each break is the byte where the next line starts. Breaks 4 and 8 in a paragraph of
            // 10 bytes give the ranges 0 to 4, 4 to 8 and 8 to 10; the last is added after the
            // loop.
            for (const auto at : text_system.wrap_line(paragraph, m_font, m_size, *width)) {
                lines.emplace_back(paragraph.substr(from, at - from));
                from = at;
            }
            lines.emplace_back(paragraph.substr(from));
        } else {
            lines.emplace_back(paragraph);
        }
        if (end == m_text.size())
            break;
        start = end + 1;
    }
    return lines;
}

namespace {

// The run a line is measured and painted with, so that one shaping serves both.
TextRun line_run(std::size_t length, const Font& font, const TextStyle& style)
{
    return {length, font, style.color.value_or(Color::rgb(0x000000)), style.underline, {}};
}

}  // namespace

// Lines are matched by text alone, which is enough because font, size and style stay fixed until
// request_layout clears the list. The returned reference points into that list, and a later call
// may replace the slot, so copy the pointer if it has to last.
const std::shared_ptr<const ShapedLine>& Text::shaped(std::string_view line, TextSystem& text_system) const
{
    // Layout asks for the widths, perhaps more than once, and paint for the lines: one shaping serves all.
    for (const auto& known : m_shaped) {
        if (known->text == line)
            return known;
    }
    const TextRun run = line_run(line.size(), m_font, m_resolved);
    auto line_shaped = text_system.shape_line(line, m_size, {&run, 1});
    // A text of many lines is not searched line by line; the text system's cache has them.
    if (m_shaped.size() >= 16)
        m_shaped.pop_back();
    return m_shaped.emplace_back(std::move(line_shaped));
}

float Text::natural_width(std::string_view line, TextSystem& text_system) const
{
    return shaped(line, text_system)->width;
}

LayoutId Text::request_layout(FrameContext& cx)
{
    // The inherited style is current only during this call, while measuring and painting happen
    // later, so it is copied into the element. Old shapings are dropped because they may have been
    // made with another font or size.
    m_resolved = cx.text_style();
    m_font = cx.current_font();
    m_size = cx.current_font_size();
    m_shaped.clear();
    const auto metrics = cx.text_system().metrics(m_font, m_size);
    // A set line height is a multiple of the font size, rounded to whole units: 1.5 at size 13 is
    // 19.5 and becomes 20. Otherwise the font's own metric is used.
    m_line_height = m_resolved.line_height ? std::round(*m_resolved.line_height * m_size) : metrics.line_height;
    auto& text_system = cx.text_system();
    m_layout_id = cx.layout_engine().add_leaf(
        m_style, [this, &text_system](std::optional<float> width, std::optional<float>, Size) {
            // One line that fits, the common case, is measured without being split into lines.
            const bool wraps = m_resolved.white_space.value_or(WhiteSpace::Normal) == WhiteSpace::Normal;
            if (m_text.find('\n') == std::string::npos) {
                const float natural = natural_width(m_text, text_system);
                // Rounding up keeps the reported width from falling below the text, which would
                // make paint wrap a line that fitted: 41.3 is reported as 42. With only 41.5 on
                // offer, the minimum gives 41.5, which still holds the text.
                if (!wraps || !width || m_text.empty() || natural <= *width)
                    return Size{width ? std::min(*width, std::ceil(natural)) : std::ceil(natural), m_line_height};
            }
            float widest = 0;
            const auto lines = lines_for_width(width, text_system);
            for (const auto& line : lines)
                widest = std::max(widest, natural_width(line, text_system));
            const float used = width ? std::min(*width, std::ceil(widest)) : std::ceil(widest);
            return Size{used, m_line_height * static_cast<float>(lines.size())};
        });
    return m_layout_id;
}

void Text::paint(Bounds bounds, FrameContext& cx)
{
    const auto color = m_resolved.color.value_or(Color::rgb(0x000000));
    const bool ellipsize = m_resolved.overflow.value_or(TextOverflow::Clip) == TextOverflow::Ellipsis;
    auto& texts = cx.text_system();
    // The lines are split again for the final width, which may differ from the widths tried during
    // layout.
    const auto lines = lines_for_width(bounds.size.width, texts);
    float y = bounds.top();
    std::string shown;
    for (const auto& line_text : lines) {
        auto shaped = this->shaped(line_text, texts);
        std::string display = line_text;
        // Half a unit of overflow is tolerated: in a width of 100, a line of 100.4 is drawn whole
        // and one of 100.6 is shortened.
        if (ellipsize && shaped->width > bounds.size.width + 0.5f) {
            TextRun dots{ellipsis.size(), m_font, color, {}, {}};
            const float dots_width = texts.shape_line(ellipsis, m_size, {&dots, 1})->width;
            std::size_t keep = 0;
            // Finds the furthest caret that leaves room for the ellipsis. In a width of 100 with
            // dots of 10, a caret at 88 is accepted and one at 93 is not. If none fits, keep stays
            // 0 and the ellipsis stands alone.
            for (const auto& [byte, x] : shaped->carets) {
                if (x + dots_width <= bounds.size.width && byte > keep)
                    keep = byte;
            }
            display = line_text.substr(0, keep) + std::string(ellipsis);
            const TextRun run = line_run(display.size(), m_font, m_resolved);
            // The shortened line is shaped as a whole, since the centring, the underline and the
            // painting below all use its new width.
            shaped = texts.shape_line(display, m_size, {&run, 1});
        }
        const bool centred = m_resolved.align.value_or(TextAlign::Start) == TextAlign::Center;
        // The floor of 0 makes a line wider than the box start at the left edge instead of
        // spilling out on both sides.
        const float left = bounds.left() + (centred ? std::max(0.f, (bounds.size.width - shaped->width) / 2) : 0.f);
        const float baseline = cx.paint_line(*shaped, {left, y}, m_line_height);
        if (m_resolved.underline)
            cx.paint(UnderlinePrimitive{{{left, baseline + 2}, {shaped->width, 1}}, *m_resolved.underline, false});
        if (!shown.empty())
            shown += '\n';
        // The record gets the text as displayed, with any ellipsis, and not the full source text.
        shown += display;
        y += m_line_height;
    }
    cx.record({"text", {}, bounds, cx.element_depth(), shown, FlexDirection::Row});
}

// ---- Svg and Img ----

LayoutId Svg::request_layout(FrameContext& cx)
{
    // An explicit colour wins; otherwise the inherited text colour is fixed here, while the style
    // is current. Paint dereferences m_color and so relies on this step.
    if (!m_color)
        m_color = cx.text_style().color.value_or(Color::rgb(0x000000));
    // With no width set, the icon becomes a square as large as the current font, and the height is
    // replaced along with the width.
    if (m_style.width.is_auto())
        m_style.width = m_style.height = px(cx.current_font_size());
    m_layout_id = cx.layout_engine().add_leaf(m_style, {});
    return m_layout_id;
}

void Svg::paint(Bounds bounds, FrameContext& cx)
{
    const float saved_opacity = cx.opacity();
    cx.set_opacity(saved_opacity * m_opacity);
    cx.paint(SvgPrimitive{bounds, m_path, *m_color});
    cx.set_opacity(saved_opacity);
    cx.record({"svg", {}, bounds, cx.element_depth(), m_path, FlexDirection::Row});
}

LayoutId Img::request_layout(FrameContext& cx)
{
    // No measuring function is passed, so the image's own dimensions play no part in layout; the
    // size comes from the style and the surrounding layout.
    m_layout_id = cx.layout_engine().add_leaf(m_style, {});
    return m_layout_id;
}

void Img::paint(Bounds bounds, FrameContext& cx)
{
    cx.paint(ImagePrimitive{bounds, m_source, m_radii});
    cx.record({"img", {}, bounds, cx.element_depth(), m_source, FlexDirection::Row});
}

// ---- UniformList ----

UniformList::UniformList(std::string id, std::size_t count, RenderRange render)
    : m_id(std::move(id)), m_count(count), m_render(std::move(render))
{
    // Reads the member because the id parameter has already been moved from.
    m_interactivity.id = m_id;
    m_style.overflow_y = Overflow::Scroll;
}

LayoutId UniformList::request_layout(FrameContext& cx)
{
    // A list without a handle gets one here, as prepaint dereferences it unconditionally. The
    // interactivity shares the handle, so both work on one scroll state.
    if (!m_scroll)
        m_scroll = make_scroll_handle();
    m_interactivity.scroll = m_scroll;
    // The list is a leaf: its rows add nothing to its size, which has to come from the style or
    // the parent.
    m_layout_id = cx.layout_engine().add_leaf(m_style, {});
    return m_layout_id;
}

// Counts the tall rows above index by binary search, so m_tall must be sorted. It must also hold
// no duplicates, or row_top would add the extra height twice for one row.
std::size_t UniformList::tall_before(std::size_t index) const
{
    if (!m_tall)
        return 0;
    return static_cast<std::size_t>(std::lower_bound(m_tall->begin(), m_tall->end(), index) - m_tall->begin());
}

bool UniformList::is_tall(std::size_t index) const
{
    return m_tall && std::binary_search(m_tall->begin(), m_tall->end(), index);
}

// With height 20, extra 10 and tall rows 2 and 5, row 3 starts at 60 + 10 = 70. Passing m_count
// gives the height of all the rows together.
float UniformList::row_top(std::size_t index) const
{
    return m_height * static_cast<float>(index) + m_tall_extra * static_cast<float>(tall_before(index));
}

float UniformList::row_height(std::size_t index) const { return m_height + (is_tall(index) ? m_tall_extra : 0.f); }

// Ten rows of 20 and y = 45: the range narrows from 0..10 to 0..5, 2..5 and 2..3, giving row 2,
// which starts at 40. A negative y gives row 0, and a y past the end gives the last row.
std::size_t UniformList::row_at(float y) const
{
    // The last row whose top is at or above y: tops grow with the index.
    std::size_t low = 0;
    std::size_t high = m_count;
    while (high - low > 1) {
        const std::size_t middle = low + (high - low) / 2;
        if (row_top(middle) <= y)
            low = middle;
        else
            high = middle;
    }
    return low;
}

// Renders row 0 and lays it out in a temporary engine, so the window's layout is left alone. The
// sample outlives the computation because text measuring callbacks point back into the elements.
float UniformList::measure_item_height(float width, FrameContext& cx)
{
    auto sample = m_render(0, 1, cx.window(), cx.app());
    if (sample.empty())
        return 0;
    LayoutEngine engine;
    engine.set_rem_size(cx.rem_size());
    cx.push_layout_engine(engine);
    const auto id = sample.front()->request_layout(cx);
    Style wrapper;
    wrapper.width = px(width);
    const auto root = engine.add_node(wrapper, {&id, 1});
    // The width is fixed by the wrapper and no height is given, since the height is what is being
    // measured.
    engine.compute(root, {width, std::numeric_limits<float>::quiet_NaN()});
    cx.pop_layout_engine();
    // Returns the height of an ordinary row: if row 0 is tall and measures 30 with an extra of 10,
    // the result is 20.
    return engine.bounds(id).size.height - (is_tall(0) ? m_tall_extra : 0.f);
}

void UniformList::prepaint(Bounds bounds, FrameContext& cx)
{
    // Cleared before the early return, so that an emptied list does not paint its former rows.
    m_rows.clear();
    m_row_ids.clear();
    m_rows_layout->clear();
    m_rows_layout->set_rem_size(cx.rem_size());
    if (m_count == 0)
        return;
    if (!m_item_height)
        m_item_height = measure_item_height(bounds.size.width, cx);
    // At least 1, even if the sample row was empty, so that rows keep distinct tops and the number
    // rendered stays bounded by the viewport.
    m_height = std::max(1.f, *m_item_height);

    // The padding scrolls with the rows: the first row starts below it, the last ends above it.
    const float padding = m_padding_y;
    auto& scroll = *m_scroll;
    scroll.viewport = bounds;
    scroll.scroll_x = false;
    scroll.scroll_y = true;
    scroll.content = {bounds.size.width, row_top(m_count) + 2 * padding};
    if (scroll.reveal_item) {
        // Unlike in Div, an index past the end reveals the last row.
        const auto item = std::min(*scroll.reveal_item, m_count - 1);
        const float top = padding + row_top(item);
        const float height = row_height(item);
        const bool visible = top >= scroll.offset.y && top + height <= scroll.offset.y + bounds.size.height;
        // With padding 4, rows of 20 and a view of 200, row 30 starts at 604. From offset 0 the
        // nearest reveal gives 624 - 200 = 424, while Center gives 604 + 10 - 100 = 514. A row
        // already fully in view is not centred.
        if (!visible && scroll.reveal_strategy == ScrollState::Reveal::Center)
            scroll.offset.y = top + height / 2 - bounds.size.height / 2;
        else if (top < scroll.offset.y)
            scroll.offset.y = top;
        else if (top + height > scroll.offset.y + bounds.size.height)
            scroll.offset.y = top + height - bounds.size.height;
        scroll.reveal_item.reset();
    }
    // Centring a row near either end can ask for an offset outside the content; row 0 above would
    // give -86, which becomes 0 here.
    scroll.offset.y = std::clamp(scroll.offset.y, 0.f, scroll.max_offset().y);
    scroll.offset.x = 0;

    m_first = row_at(std::max(0.f, scroll.offset.y - padding));
    // An exclusive end: one step to include the row at the bottom edge and one for a spare row
    // after it. Without padding, offset 50 in a view of 100 with rows of 20 gives first 2 and last
    // 7 + 2 = 9, so rows 2 to 8 are rendered.
    const auto last = std::min(m_count, row_at(scroll.offset.y - padding + bounds.size.height) + 2);
    m_rows = m_render(m_first, last, cx.window(), cx.app());

    // The rows are laid out apart from the window's tree: a column of fixed-height rows.
    cx.push_layout_engine(*m_rows_layout);
    m_row_styles.assign(m_rows.size(), Style{});
    float rows_height = 0;
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        const auto row = m_rows[i]->request_layout(cx);
        m_row_styles[i].width = px(bounds.size.width);
        // The wrapper's height comes from the same function as the scroll arithmetic, so rows land
        // where row_top says, whatever height their content would prefer.
        m_row_styles[i].height = px(row_height(m_first + i));
        rows_height += row_height(m_first + i);
        m_row_ids.push_back(m_rows_layout->add_node(m_row_styles[i], {&row, 1}));
    }
    Style column;
    const auto root = m_rows_layout->add_node(column, m_row_ids);
    m_rows_layout->compute(root, {bounds.size.width, rows_height});
    // Where the first rendered row starts, often a little above the list. For a list at 100 with
    // padding 4, first row 2, height 20 and offset 50, it is 100 + 4 + 40 - 50 = 94. Paint reuses
    // it.
    m_origin_y = bounds.top() + padding + row_top(m_first) - scroll.offset.y;
    const Point origin{bounds.left(), m_origin_y};
    cx.push_clip(bounds);
    // Pushed offsets add up, and origin already includes the enclosing one, so that is subtracted
    // to make the total exactly origin.
    cx.push_offset(origin - cx.offset());
    for (auto& row : m_rows)
        row->prepaint(cx.layout_bounds(row->layout_id()), cx);
    cx.pop_offset();
    cx.pop_clip();
    cx.pop_layout_engine();
}

void UniformList::paint(Bounds bounds, FrameContext& cx)
{
    cx.push_hitbox_parent(cx.insert_hitbox(bounds, &m_interactivity));
    cx.push_clip(bounds);
    cx.record({"list", m_id, bounds, cx.element_depth(), {}, FlexDirection::Column});
    cx.set_element_depth(cx.element_depth() + 1);
    // Row ids belong to this engine, so it must be current whenever their bounds are looked up.
    // The offset is rebuilt as in prepaint, which must have run first, to paint the rows where
    // they were prepainted.
    cx.push_layout_engine(*m_rows_layout);
    const Point origin{bounds.left(), m_origin_y};
    cx.push_offset(origin - cx.offset());
    for (auto& row : m_rows)
        row->paint(cx.layout_bounds(row->layout_id()), cx);
    cx.pop_offset();
    cx.pop_layout_engine();
    cx.set_element_depth(cx.element_depth() - 1);
    cx.pop_clip();
    cx.pop_hitbox_parent();
}

// ---- ViewElement ----

LayoutId ViewElement::request_layout(FrameContext& cx)
{
    cx.rendered_view(m_view.id());
    m_element = m_view.render(cx.window(), cx.app());
    m_layout_id = m_element->request_layout(cx);
    return m_layout_id;
}

void ViewElement::prepaint(Bounds bounds, FrameContext& cx) { m_element->prepaint(bounds, cx); }

void ViewElement::paint(Bounds bounds, FrameContext& cx) { m_element->paint(bounds, cx); }

}  // namespace orv::framework
