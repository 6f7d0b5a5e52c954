#include "editor/element/editor_element.h"

#include <algorithm>
#include <chrono>

#include <fmt/chrono.h>

#include "base/log.h"
#include "diagnostics/trace.h"
#include "editor/display/measurer.h"
#include "editor/element/paint_hooks.h"
#include "editor/element/update.h"
#include "editor/input.h"
#include "framework/frame_context.h"
#include "framework/window.h"
#include "settings.h"
#include "ui/icons.h"

namespace orv::editor {

namespace fw = orv::framework;
namespace trace = orv::diagnostics::trace;
using SteadyClock = std::chrono::steady_clock;

namespace {

SteadyClock::duration non_negative(SteadyClock::duration d) { return std::max(d, SteadyClock::duration::zero()); }

fw::QuadPrimitive fill(fw::Bounds bounds, const theme::Hsla& color)
{
    return fw::QuadPrimitive{bounds, ui::to_color(color), {}, {}, {}};
}

fw::QuadPrimitive fill(fw::Bounds bounds, fw::Color color) { return fw::QuadPrimitive{bounds, color, {}, {}, {}}; }

fw::Bounds gutter_of(fw::Bounds bounds, float gutter_width) { return {bounds.origin, {gutter_width, bounds.size.height}}; }

} // namespace

fw::LayoutId EditorElement::request_layout(fw::FrameContext& frame)
{
    fw::AppContext cx(frame.app());
    const auto& settings = cx.global<settings::Settings>();
    const auto line_height = editor_line_height(settings.editor_text_size(), settings.config().line_height);
    const Editor& editor = m_editor.read(cx);
    // The window draws again whenever the editor it shows changes.
    frame.rendered_view(m_editor.id());
    // The engine keeps a pointer to the style until the frame ends.
    m_style = element_style(editor.mode(), line_height, static_cast<std::uint64_t>(editor.buffer().line_count()));
    m_layout_id = frame.layout_engine().add_node(m_style, {});
    return m_layout_id;
}

void EditorElement::prepaint(fw::Bounds bounds, fw::FrameContext& frame)
{
    // 1. The frame's settings.
    const auto frame_start = SteadyClock::now();
    fw::AppContext cx(frame.app());
    const auto& settings = cx.global<settings::Settings>();
    const auto& config = settings.config();
    const auto theme = settings.theme();
    const auto font = display::editor_font(settings);
    auto& text_system = frame.text_system();

    // 3. Metrics.
    const float cell_width = m_editor.update(cx, [&](Editor& editor, Editor::Cx&) {
        return editor.update_metrics(settings, text_system, text_system);
    });

    // 4. Geometry.
    const Editor& before = m_editor.read(cx);
    FrameInputs frame_inputs;
    frame_inputs.mode = before.mode();
    frame_inputs.show_gutter = before.show_gutter();
    frame_inputs.line_count = static_cast<std::uint64_t>(before.buffer().line_count());
    frame_inputs.font_size = settings.editor_text_size();
    frame_inputs.line_height = editor_line_height(frame_inputs.font_size, config.line_height);
    frame_inputs.cell_width = cell_width;
    frame_inputs.tab_size = config.tab_size;
    frame_inputs.bounds_width = bounds.size.width;
    frame_inputs.bounds_height = bounds.size.height;
    const auto geometry = frame_geometry(frame_inputs);
    const UpdateInputs update_inputs{geometry, bounds};

    // 5, 6. The update step and the caret geometry of long lines.
    auto update = m_editor.update(cx, [&](Editor& editor, Editor::Cx& ecx) { return update_step(editor, update_inputs, ecx); });
    const auto long_lines = m_editor.update(
        cx, [&](Editor& editor, Editor::Cx&) { return long_line_geometry(editor, update.rows, update_inputs); });
    const auto update_end = SteadyClock::now();

    const Editor& editor = m_editor.read(cx);
    const auto& buffer = editor.buffer();
    const auto soft_wrap = editor.soft_wrap() ? SoftWrap::Switch::On : SoftWrap::Switch::Off;

    // 8, 9. Highlight spans and the bracket pair.
    std::vector<syntax::HighlightSpan> spans;
    if (const auto* highlighter = editor.highlighter())
        spans = frame_highlight_spans(update.rows, buffer, soft_wrap, *highlighter);
    const auto highlight_end = SteadyClock::now();
    const auto bracket = frame_bracket_pair(editor);

    // 10. The primary cursor's line.
    const auto cursor_line = static_cast<std::uint64_t>(buffer.offset_to_point(editor.selections().primary().head).row);

    Prepaint prepaint;
    prepaint.theme = theme;
    prepaint.horizontal_scroll = editor.view().scroll_x;
    const DecorationFrame decoration_frame{editor,
                                           *theme,
                                           settings,
                                           text_system,
                                           font,
                                           geometry,
                                           bounds,
                                           editor.view().scroll_x,
                                           cursor_line,
                                           bracket,
                                           &long_lines.head_x};

    // 11. Rows and their decorations.
    SteadyClock::duration shaping{};
    prepaint.layout = std::move(update.frame);
    prepaint.layout.rows.reserve(update.rows.size());
    for (std::size_t index = 0; index < update.rows.size(); ++index) {
        const auto& spec = update.rows[index];
        display::SharedDisplayText window_text;
        if (spec.long_line) {
            const auto found = long_lines.window_texts.find(index);
            verify(found != long_lines.window_texts.end(), "a long-line row without its window text");
            window_text = found->second;
        }
        const RowInputs row_inputs{buffer,
                                   soft_wrap,
                                   geometry.tab_size,
                                   spans,
                                   *theme,
                                   font,
                                   geometry.font_size,
                                   geometry.cell_width,
                                   geometry.line_height,
                                   geometry.top_padding,
                                   editor.view().pixel_offset,
                                   window_text};
        const auto shaping_start = SteadyClock::now();
        auto row = layout_row(spec, row_inputs, text_system);
        shaping += SteadyClock::now() - shaping_start;
        add_row_decorations(decoration_frame, spec, row, prepaint.decorations);
        prepaint.layout.rows.push_back(std::move(row));
    }

    // 12, 13. Placeholder and scrollbar.
    prepaint.placeholder = placeholder_line(decoration_frame);
    prepaint.scrollbar = scrollbar_for(editor, geometry, bounds);

    prepaint.element_hitbox = bounds;
    prepaint.text_hitbox = fw::Bounds{{bounds.left() + geometry.gutter_width, bounds.top()},
                                      {bounds.size.width - geometry.right_reserve - geometry.gutter_width,
                                       bounds.size.height}};

    // 15. Changed lines from disk retire once they have been on screen long enough.
    if (update.focused && !prepaint.layout.rows.empty() && (!editor.disk_changes().empty() || editor.view().flash_check)) {
        const auto first_line = prepaint.layout.rows.front().line;
        const auto last_line = prepaint.layout.rows.back().line;
        const auto now = cx.app().dispatcher().now();
        m_editor.update(cx, [&](Editor& e, Editor::Cx& ecx) { flash_decay(e, first_line, last_line, now, ecx); });
    }

    // 16–18. Timing.
    const Editor& after = m_editor.read(cx);
    const auto total = non_negative(SteadyClock::now() - frame_start);
    const auto update_duration = non_negative(update_end - frame_start);
    const auto highlight_duration = non_negative(highlight_end - update_end);
    const auto revision = after.buffer().version();
    if (trace::active()) {
        const auto stream = after.trace_stream();
        trace::record("frame.prepaint", stream, revision, frame_start, total);
        trace::record("frame.update", stream, revision, frame_start, update_duration);
        trace::record("frame.highlight", stream, revision, frame_start + update_duration, highlight_duration);
        trace::record("frame.shaping_sum", stream, revision, frame_start + non_negative(highlight_end - frame_start),
                      shaping);
    }
    if (std::chrono::duration_cast<std::chrono::milliseconds>(total).count() > 3) {
        auto& logger = log::target("orv::editor::element");
        if (logger.should_log(spdlog::level::debug))
            logger.debug("editor prepaint took {} for {} rows (update {}, highlight {}, shaping {})",
                          std::chrono::duration<double, std::milli>(total), prepaint.layout.rows.size(),
                          std::chrono::duration<double, std::milli>(update_duration),
                          std::chrono::duration<double, std::milli>(highlight_duration),
                          std::chrono::duration<double, std::milli>(shaping));
    }

    // 19. The record paint draws.
    prepaint.focused = update.focused;
    prepaint.cursor_visible = update.cursor_visible;
    prepaint.needs_frame = update.needs_frame;
    prepaint.gutter_visible = geometry.gutter_visible;
    prepaint.revision = revision;
    const auto* highlighter = after.highlighter();
    prepaint.highlight_version = highlighter ? highlighter->version() : 0;
    prepaint.highlight_settled = trace::active() && highlighter && highlighter->is_settled();
    m_prepaint = std::move(prepaint);
}

void EditorElement::paint(fw::Bounds bounds, fw::FrameContext& frame)
{
    if (!m_prepaint)
        return;
    const auto& p = *m_prepaint;
    const auto& theme = *p.theme;
    auto& app = frame.app();
    fw::AppContext cx(app);

    // 2, 3. Focus and text input.
    const Editor& editor = m_editor.read(cx);
    const auto focus = editor.focus_handle();
    const auto mode = editor.mode();
    if (editor.focus_requested()) {
        m_editor.update(cx, [](Editor& e, Editor::Cx&) { e.set_focus_requested(false); });
        frame.window().focus(focus);
    }
    frame.window().handle_input(focus, make_input_handler(m_editor, bounds, app));

    m_thumb_hovered = p.scrollbar && contains_with_edges(p.scrollbar->track, frame.window().mouse_position());

    // 4, 9. Hitboxes with the mouse listeners; the I-beam only over the text.
    m_element_interactivity = {};
    // An id lets the window notice the pointer leaving, which ends the thumb's hover colour.
    m_element_interactivity.id = "editor-" + std::to_string(static_cast<std::uint64_t>(m_editor.id()));
    register_mouse_listeners(m_element_interactivity, static_cast<std::uint64_t>(editor.buffer().line_count()));
    m_text_interactivity = {};
    m_text_interactivity.cursor = fw::CursorStyle::IBeam;
    frame.push_hitbox_parent(frame.insert_hitbox(p.element_hitbox, &m_element_interactivity));
    frame.insert_hitbox(p.text_hitbox, &m_text_interactivity);
    frame.pop_hitbox_parent();

    // 5. Backgrounds: input fields show their container's.
    const bool full = mode.kind == EditorMode::Kind::Full;
    if (full) {
        frame.paint(fill(bounds, theme.editor_background));
        if (p.gutter_visible)
            frame.paint(fill(gutter_of(bounds, p.layout.gutter_width), theme.editor_gutter));
    }

    // 6. Content, clipped to the element.
    frame.push_clip(bounds);
    paint_content(bounds, frame, mode);
    frame.pop_clip();

    // 7. The geometry hit tests read until the next paint.
    auto snapshot = std::make_shared<const LayoutSnapshot>(p.layout);
    m_editor.update(cx, [&](Editor& e, Editor::Cx&) { e.set_layout_snapshot(snapshot); });

    // 8. Highlighting left over continues in the next frame.
    if (p.needs_frame)
        frame.window().refresh();

    // 10. Paint hooks.
    const auto* highlighter = m_editor.read(cx).highlighter();
    report_paint(cx, PaintReport{m_editor.id(), bounds.size.height, p.revision, p.highlight_version,
                                 p.highlight_settled, !highlighter || !highlighter->dirty(), snapshot.get()});
}

void EditorElement::paint_content(fw::Bounds bounds, fw::FrameContext& frame, const EditorMode& mode) const
{
    const auto& p = *m_prepaint;
    const auto& theme = *p.theme;
    const auto& d = p.decorations;
    for (const auto& tint : d.tints)
        frame.paint(fill(tint.bounds, tint.color));
    for (const auto& bar : d.flash_bars)
        frame.paint(fill(bar, theme.accent));
    for (const auto& rect : d.active_lines)
        frame.paint(fill(rect, theme.editor_active_line));
    for (const auto& rect : d.indent_guides)
        frame.paint(fill(rect, theme.editor_indent_guide));
    for (const auto& match : d.matches)
        frame.paint(fill(match.bounds, match.active ? theme.editor_active_match : theme.editor_match));
    for (const auto& rect : d.selections)
        frame.paint(fill(rect, theme.editor_selection));
    for (const auto& rect : d.brackets)
        frame.paint(fill(rect, theme.editor_bracket_match));
    for (const auto& rect : d.whitespace)
        frame.paint(fill(rect, theme.editor_whitespace));

    const auto& layout = p.layout;
    for (const auto& row : layout.rows) {
        if (row.shaped)
            frame.paint_line(*row.shaped,
                              {bounds.left() + layout.text_left + static_cast<float>(row.x_offset - p.horizontal_scroll),
                               bounds.top() + row.y},
                              layout.line_height);
    }
    if (p.placeholder)
        frame.paint_line(*p.placeholder, {bounds.left() + layout.text_left, bounds.top() + layout.top_padding},
                          layout.line_height);

    const auto cursor = ui::to_color(theme.editor_cursor);
    if (!p.focused && mode.kind == EditorMode::Kind::Full) {
        const auto outline = cursor.with_alpha(cursor.a * 0.35f);
        for (const auto& rect : d.cursors)
            frame.paint(fw::QuadPrimitive{rect, std::nullopt, {1, 1, 1, 1}, outline, {}});
    } else if (p.focused && p.cursor_visible) {
        for (const auto& rect : d.cursors)
            frame.paint(fill(rect, cursor));
    }

    if (p.gutter_visible) {
        // Text scrolled left of the text area must not show inside the gutter.
        frame.paint(fill(gutter_of(bounds, layout.gutter_width), theme.editor_gutter));
        for (const auto& rect : d.active_lines)
            frame.paint(fill(fw::Bounds{{bounds.left(), rect.top()}, {layout.gutter_width, rect.size.height}},
                              theme.editor_active_line));
        for (const auto& number : d.line_numbers) {
            if (number.shaped)
                frame.paint_line(*number.shaped,
                                  {bounds.left() + layout.gutter_width - 1.5f * layout.cell_width - number.shaped->width,
                                   number.y},
                                  layout.line_height);
        }
        for (const auto& mark : d.gutter_marks)
            frame.paint(fill(mark.bounds, mark.color));
    }

    if (p.scrollbar) {
        frame.paint(fw::QuadPrimitive{p.scrollbar->thumb,
                                       ui::to_color(m_thumb_hovered ? theme.scrollbar_thumb_hover : theme.scrollbar_thumb),
                                       {},
                                       {},
                                       {3, 3, 3, 3}});
    }
}

void EditorElement::register_mouse_listeners(fw::Interactivity& interactivity, std::uint64_t line_count) const
{
    const auto& p = *m_prepaint;
    const MouseFrame frame{p.element_hitbox, p.text_hitbox, line_count, p.layout.line_height, p.scrollbar};
    const auto editor = m_editor;
    interactivity.mouse.down.emplace_back(std::nullopt, [editor, frame](const fw::MouseDownEvent& event, fw::Window& window,
                                                                        fw::App& app) {
        fw::AppContext cx(app);
        editor.update(cx, [&](Editor& e, Editor::Cx& ecx) {
            mouse_down(e, event, frame, frame.element_hitbox.contains(event.position),
                       frame.text_hitbox.contains(event.position), window, ecx);
        });
    });
    const bool thumb_hovered = m_thumb_hovered;
    interactivity.mouse.move.emplace_back([editor, frame, thumb_hovered](const fw::MouseMoveEvent& event,
                                                                         fw::Window& window, fw::App& app) {
        fw::AppContext cx(app);
        editor.update(cx, [&](Editor& e, Editor::Cx& ecx) { mouse_move(e, event, frame, ecx); });
        // The thumb's colour follows the pointer over the track.
        if (frame.scrollbar && contains_with_edges(frame.scrollbar->track, event.position) != thumb_hovered)
            window.refresh();
    });
    interactivity.mouse.up.emplace_back(std::nullopt, [editor](const fw::MouseUpEvent&, fw::Window&, fw::App& app) {
        fw::AppContext cx(app);
        editor.update(cx, [&](Editor& e, Editor::Cx& ecx) { mouse_up(e, ecx); });
    });
    interactivity.mouse.wheel.emplace_back([editor, frame](const fw::ScrollWheelEvent& event, fw::Window&, fw::App& app) {
        fw::AppContext cx(app);
        editor.update(cx, [&](Editor& e, Editor::Cx& ecx) {
            scroll_wheel(e, event, frame, frame.element_hitbox.contains(event.position), ecx);
        });
    });
}

} // namespace orv::editor
