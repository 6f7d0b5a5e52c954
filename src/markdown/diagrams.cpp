/*
 * Connects parsed mermaid blocks to the diagram cache and to the elements on screen.
 * prepare_diagrams collects a document's sources and starts their layouts; diagram_element later
 * asks the cache for a block's entry and builds a waiting, drawn or failed box from its state.
 * Both choose their text system through measuring, so a given style is measured the same way in
 * the warm-up and in the drawing. The finished element is recorded together with its anchor
 * geometry.
 */
#include "markdown/diagrams.h"

#include <algorithm>
#include <vector>

#include "markdown/mermaid/anchor.h"
#include "markdown/mermaid/cache.h"
#include "markdown/mermaid/diagram.h"
#include "markdown/mermaid/style.h"
#include "markdown/render/render.h"

namespace orv::markdown {

namespace fw = framework;

namespace {

// The style's own text system takes precedence; the platform's is used only when the style has
// none.
fw::TextSystem& measuring(const Style& style, fw::App& app)
{
    return style.text_system ? *style.text_system : app.platform()->text_system();
}

// Moves the measured rows, anchors and height into this namespace's type. Empty when the entry
// yields no geometry at this width.
std::optional<AnchorGeometry> layout_geometry(const mermaid::Cached& entry, float content_width)
{
    auto measured = mermaid::anchor_geometry(entry, content_width);
    if (!measured)
        return std::nullopt;
    return AnchorGeometry{std::move(measured->row_heights), std::move(measured->anchors), measured->height};
}

fw::AnyElement pending_box(const Style& style)
{
    return fw::into_any(fw::div()
                            .w_full()
                            .h(fw::px(72))
                            .padding(fw::px(20))
                            .text_color(color_of(style.theme->text_muted))
                            .child(fw::text("Rendering diagram\u2026")));
}

// Scales the diagram to the available width, when there is one, and puts it in a bordered frame
// that scrolls sideways.
fw::AnyElement ready_box(const std::shared_ptr<const mermaid::Diagram>& diagram, const Mermaid& block,
                         const Style& style, std::string_view path, fw::Window& window)
{
    const auto& theme = *style.theme;
    const auto available = mermaid::available_width(style.content_width);
    const auto drawn = available ? mermaid::Diagram::scaled(diagram, *available, window.app()) : diagram;
    // Tiny drawings get a minimum size of 40 each way, and the height gets 8 more: a 30 by 100
    // layout becomes 40 by 108, and a 300 by 20 one becomes 300 by 48.
    const float width = std::max(drawn->layout().width, 40.f);
    const float height = std::max(drawn->layout().height, 40.f) + 8;
    // Built from the block's path and line, so that the window can find this diagram's scroll
    // position again when the element is rebuilt.
    auto id = element_id(style, path, "mermaid", block.line);
    // Must come before the id is moved into the frame below, or the lookup would use a moved-from
    // id.
    auto scroll = window.kept_scroll(id);
    // The inner row has the drawing's width as its minimum: a narrow diagram is centred in the
    // frame, while a wide one is not squeezed but overflows and scrolls.
    return fw::into_any(
        fw::div()
            .id(std::move(id))
            .w_full()
            .margin_edges({{}, {}, fw::px(14), {}})
            .rounded(0.375f * window.rem_size())
            .bg(mermaid::style::background(theme))
            .border(1, mermaid::style::color(theme, mermaid::style::Role::of(mermaid::style::Role::Kind::GroupBorder)))
            .overflow_x_scroll()
            .track_scroll(std::move(scroll))
            .child(fw::div()
                       .flex_row()
                       .justify(fw::Justify::Center)
                       .min_w(fw::px(width))
                       .child(mermaid::diagram_canvas(drawn, {width, height}))));
}

// Shows the error above the block's unchanged source, in the code font and without wrapping, so
// the reader can compare the message with the lines as written.
fw::AnyElement failed_box(const std::string& message, const Mermaid& block, const Style& style, fw::Window& window)
{
    const auto& theme = *style.theme;
    return fw::into_any(fw::div()
                            .w_full()
                            .margin_edges({{}, {}, fw::px(14), {}})
                            .rounded(0.375f * window.rem_size())
                            .bg(color_of(theme.surface))
                            .border(1, color_of(theme.border_variant))
                            .child(fw::div()
                                       .padding_edges({fw::px(8), fw::px(12), {}, fw::px(12)})
                                       .text_size(fw::rems(0.75f))
                                       .text_color(color_of(theme.warning))
                                       .child(fw::text("mermaid: " + message)))
                            .child(fw::div()
                                       .padding(fw::px(12))
                                       .font_family(style.code_font.families())
                                       .text_size(fw::px(style.code_size))
                                       .line_height(1.5f)
                                       .text_color(color_of(theme.text_muted))
                                       .whitespace_nowrap()
                                       .child(fw::text(block.source))));
}

}  // namespace

std::optional<fw::Task<void>> prepare_diagrams(const Doc& doc, const Style& style, fw::App& app)
{
    std::vector<std::string> sources;
    mermaid_sources(doc.blocks, sources);
    if (sources.empty())
        return std::nullopt;
    auto task = mermaid::prepare(sources, measuring(style, app), app);
    // A task that is already finished counts as nothing to wait for, just like a document without
    // diagrams.
    if (task.is_ready())
        return std::nullopt;
    return task;
}

// Looks the entry up on each call rather than keeping it in the block, so an element built after
// the layout finishes moves from the waiting box to the drawing.
fw::AnyElement diagram_element(const Mermaid& block, const Style& style, std::string_view path, fw::Window& window)
{
    const auto entry = mermaid::cached_layout(block.source, measuring(style, window.app()), window.app());
    // The final branch takes any state other than Pending and Ready. A state added to the variant
    // would land there, and would compile only if it had a suitable message member.
    auto element = std::visit(
        [&](const auto& state) -> fw::AnyElement {
            using S = std::decay_t<decltype(state)>;
            if constexpr (std::is_same_v<S, mermaid::Cached::Pending>)
                return pending_box(style);
            else if constexpr (std::is_same_v<S, mermaid::Cached::Ready>)
                return ready_box(state.diagram, block, style, path, window);
            else
                return failed_box(state.message, block, style, window);
        },
        entry->value);
    // The layout is recorded in all states, not just when drawn; the geometry passed along is
    // empty if the entry gives none.
    return record_layout(std::move(element), {2, &block}, layout_geometry(*entry, style.content_width), style);
}

// Works from the source text alone: no style, window or cache entry is passed on.
std::optional<DiagramAnchorText> diagram_anchor_text(const Mermaid& block, bool first, bool last)
{
    return mermaid::mermaid_anchor_text(block.source, first, last);
}

}  // namespace orv::markdown
