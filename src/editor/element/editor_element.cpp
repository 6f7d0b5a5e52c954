/*
 * Draws an editor in three passes: request_layout adds a styled node, prepaint computes what to
 * draw, and paint emits it and registers input. Prepaint is a chain of steps over one PrepaintRun,
 * and each step reads fields that earlier ones filled: the cell width feeds the geometry, the
 * geometry feeds the update step, and the rows from that step feed highlighting, shaping and
 * decorations. The finished record is moved into m_prepaint, and paint works from it so that
 * drawing, hitboxes and mouse listeners agree on one frame. The steps are therefore not free to
 * change places.
 */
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

// Clamps a negative span to zero, so the durations derived from two time stamps never go below it.
SteadyClock::duration non_negative(SteadyClock::duration d) { return std::max(d, SteadyClock::duration::zero()); }

fw::QuadPrimitive fill(fw::Bounds bounds, const theme::Hsla& color)
{
    // The empty values leave out border widths, border colour and corner radii, which gives a
    // plain square-cornered rectangle.
    return fw::QuadPrimitive{bounds, ui::to_color(color), {}, {}, {}};
}

fw::QuadPrimitive fill(fw::Bounds bounds, fw::Color color) { return fw::QuadPrimitive{bounds, color, {}, {}, {}}; }

// The strip shares the element's origin and full height; just the width differs.
fw::Bounds gutter_of(fw::Bounds bounds, float gutter_width)
{
    return {bounds.origin, {gutter_width, bounds.size.height}};
}

}  // namespace

// Takes the line height from the same function and settings as compute_geometry, so the style
// requested here and the rows placed later are based on one value.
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
    // The node is a leaf: rows are drawn directly by paint and are not child elements.
    m_layout_id = frame.layout_engine().add_node(m_style, {});
    return m_layout_id;
}

namespace {

// What the steps of one prepaint hand on to the next.
struct PrepaintRun {
    // Members are initialised in the order they are declared, not in the order of this list. The
    // theme and font read the settings member, so settings must stay declared above both.
    PrepaintRun(const fw::Entity<Editor>& editor, fw::AppContext& cx, fw::TextSystem& text_system, fw::Bounds bounds)
        : editor(editor), cx(cx), text_system(text_system), bounds(bounds), settings(cx.global<settings::Settings>()),
          theme(settings.theme()), font(display::editor_font(settings))
    {
    }

    // The references are borrowed from the element and from locals of prepaint, so a run must not
    // outlive that call.
    const fw::Entity<Editor>& editor;
    fw::AppContext& cx;
    fw::TextSystem& text_system;
    fw::Bounds bounds;
    // Stamped as the run is built, so the update duration also covers the metrics and geometry
    // steps.
    SteadyClock::time_point start = SteadyClock::now();
    const settings::Settings& settings;
    // Shared ownership keeps the theme alive through the run; the record takes a share too, so
    // paint uses the theme that the rows were coloured with.
    std::shared_ptr<const theme::Theme> theme;
    fw::Font font;
    float cell_width = 0;
    FrameGeometry geometry;
    UpdateResult update;
    // The decoration frame keeps a pointer to head_x in here, so this must not be replaced once
    // that frame has been built.
    LongLineGeometry long_lines;
    SteadyClock::time_point update_end;
    std::vector<syntax::HighlightSpan> spans;
    SteadyClock::time_point highlight_end;
    std::optional<syntax::highlighter::BracketPair> bracket;
    std::uint64_t cursor_line = 0;
    // Grows by the shaping time of each row; it is a sum, not one continuous stretch of time.
    SteadyClock::duration shaping{};
    Prepaint record;
};

SoftWrap::Switch soft_wrap_switch(const Editor& editor)
{
    return editor.soft_wrap() ? SoftWrap::Switch::On : SoftWrap::Switch::Off;
}

// Must run before compute_geometry, which copies the cell width into its inputs. It needs an
// update rather than a read because the editor's metrics function is called on the mutable editor.
void update_metrics(PrepaintRun& run)
{
    run.cell_width = run.editor.update(run.cx, [&](Editor& editor, Editor::Cx&) {
        return editor.update_metrics(run.settings, run.text_system, run.text_system);
    });
}

void compute_geometry(PrepaintRun& run)
{
    const Editor& editor = run.editor.read(run.cx);
    FrameInputs inputs;
    inputs.mode = editor.mode();
    inputs.show_gutter = editor.show_gutter();
    inputs.line_count = static_cast<std::uint64_t>(editor.buffer().line_count());
    inputs.font_size = run.settings.editor_text_size();
    // Reads the font size stored one line above, so the two assignments cannot be swapped.
    inputs.line_height = editor_line_height(inputs.font_size, run.settings.config().line_height);
    inputs.cell_width = run.cell_width;
    inputs.tab_size = run.settings.config().tab_size;
    inputs.bounds_width = run.bounds.size.width;
    inputs.bounds_height = run.bounds.size.height;
    run.geometry = frame_geometry(inputs);
}

// The update step, then the caret geometry of long lines.
void run_update_step(PrepaintRun& run)
{
    const UpdateInputs inputs{run.geometry, run.bounds};
    // The rows produced here are the input of the long-line geometry below, which is why these are
    // two updates in this order.
    run.update =
        run.editor.update(run.cx, [&](Editor& editor, Editor::Cx& ecx) { return update_step(editor, inputs, ecx); });
    run.long_lines = run.editor.update(
        run.cx, [&](Editor& editor, Editor::Cx&) { return long_line_geometry(editor, run.update.rows, inputs); });
    // Ends the update interval and begins the highlight interval that record_timing reports.
    run.update_end = SteadyClock::now();
}

// Starts from the highlights remembered by the previous prepaint when there are any, and otherwise
// queries from the rows alone. This depends on remember_colours running later: if it ran first,
// the frame would be compared with itself. Without a highlighter the spans stay empty and the rows
// are still laid out.
void query_highlight_spans(PrepaintRun& run)
{
    const Editor& editor = run.editor.read(run.cx);
    if (const auto* highlighter = editor.highlighter()) {
        const auto& painted = editor.painted_highlights();
        run.spans =
            painted ? frame_highlight_spans_after(*painted, run.update.rows, editor.buffer(), soft_wrap_switch(editor),
                                                  *highlighter)
                    : frame_highlight_spans(run.update.rows, editor.buffer(), soft_wrap_switch(editor), *highlighter);
    }
    // Stamped even without a highlighter, so the highlight duration is then close to zero instead
    // of measuring from an unset time.
    run.highlight_end = SteadyClock::now();
}

// Runs after the highlight stamp, so its cost shows up in the total but not in the highlight
// duration. Both remember_colours and the decorations use the result.
void match_bracket_pair(PrepaintRun& run) { run.bracket = frame_bracket_pair(run.editor.read(run.cx)); }

// So that a tree parsed elsewhere can tell whether it changes what this frame shows.
void remember_colours(PrepaintRun& run)
{
    run.editor.update(run.cx, [&](Editor& editor, Editor::Cx&) {
        const auto* highlighter = editor.highlighter();
        // The rows and spans are passed without a move because laying out the rows still needs
        // them. Without a highlighter both version fields are 0.
        editor.set_painted_highlights(std::make_shared<const PaintedHighlights>(PaintedHighlights{
            editor.buffer().version(), run.update.rows, soft_wrap_switch(editor), run.spans, run.bracket,
            highlighter ? highlighter->version() : 0, highlighter ? highlighter->version() : 0}));
    });
}

// Uses the head of the primary selection, so with several cursors there is still one cursor line,
// and a selection extended upwards gives the line of its moving end.
void find_cursor_line(PrepaintRun& run)
{
    const Editor& editor = run.editor.read(run.cx);
    run.cursor_line =
        static_cast<std::uint64_t>(editor.buffer().offset_to_point(editor.selections().primary().head).row);
}

// The record starts with the theme and the scroll the rows are laid out at.
void start_record(PrepaintRun& run)
{
    // The scroll is read after the update step and kept in the record. Paint subtracts this
    // recorded value, so a scroll that happens between the two passes cannot shift the text
    // against its decorations.
    run.record.theme = run.theme;
    run.record.horizontal_scroll = run.editor.read(run.cx).view().scroll_x;
}

// The result refers to the editor, theme, settings and font and points into the run's long-line
// geometry, while the bracket pair and cursor line are passed as they are now. Build it after
// those are found, and use it only while the run is alive.
DecorationFrame decoration_frame(const PrepaintRun& run)
{
    const Editor& editor = run.editor.read(run.cx);
    return DecorationFrame{editor,
                           *run.theme,
                           run.settings,
                           run.text_system,
                           run.font,
                           run.geometry,
                           run.bounds,
                           editor.view().scroll_x,
                           run.cursor_line,
                           run.bracket,
                           &run.long_lines.head_x};
}

// Shapes each row, adds its decorations and stores it, in the order of the update step's rows.
void lay_out_rows_and_decorations(PrepaintRun& run, const DecorationFrame& decorations)
{
    const Editor& editor = run.editor.read(run.cx);
    const auto& geometry = run.geometry;
    auto& layout = run.record.layout;
    // Empties the frame inside the update result; its rows and flags are separate members and are
    // still read below and in later steps.
    layout = std::move(run.update.frame);
    layout.rows.reserve(run.update.rows.size());
    for (std::size_t index = 0; index < run.update.rows.size(); ++index) {
        const auto& spec = run.update.rows[index];
        display::SharedDisplayText window_text;
        if (spec.long_line) {
            // Window texts are keyed by position in the rows vector, not by line number. The loop
            // must therefore walk the same unchanged vector that long_line_geometry was given.
            // Ordinary rows pass on a default window text.
            const auto found = run.long_lines.window_texts.find(index);
            verify(found != run.long_lines.window_texts.end(), "a long-line row without its window text");
            window_text = found->second;
        }
        const RowInputs row_inputs{editor.buffer(),
                                   soft_wrap_switch(editor),
                                   geometry.tab_size,
                                   run.spans,
                                   *run.theme,
                                   run.font,
                                   geometry.font_size,
                                   geometry.cell_width,
                                   geometry.line_height,
                                   geometry.top_padding,
                                   editor.view().pixel_offset,
                                   window_text};
        // Times just the layout_row call; decorations are left out of the shaping sum.
        const auto shaping_start = SteadyClock::now();
        auto row = layout_row(spec, row_inputs, run.text_system);
        run.shaping += SteadyClock::now() - shaping_start;
        // Reads the laid-out row, so it has to come before the row is moved into the layout.
        add_row_decorations(decorations, spec, row, run.record.decorations);
        layout.rows.push_back(std::move(row));
    }
}

// Either result may be absent, and paint tests for both before drawing.
void place_placeholder_and_scrollbar(PrepaintRun& run, const DecorationFrame& decorations)
{
    run.record.placeholder = placeholder_line(decorations);
    run.record.scrollbar = scrollbar_for(run.editor.read(run.cx), run.geometry, run.bounds);
}

void place_hitboxes(PrepaintRun& run)
{
    const auto& bounds = run.bounds;
    const auto& geometry = run.geometry;
    run.record.element_hitbox = bounds;
    // Cuts the gutter off the left and the reserve off the right. With a width of 800, a gutter of
    // 60 and a reserve of 20, the text area starts 60 in and is 800 - 20 - 60 = 720 wide.
    run.record.text_hitbox =
        fw::Bounds{{bounds.left() + geometry.gutter_width, bounds.top()},
                   {bounds.size.width - geometry.right_reserve - geometry.gutter_width, bounds.size.height}};
}

// Changed lines from disk retire once they have been on screen long enough.
void retire_disk_changes(PrepaintRun& run)
{
    const Editor& editor = run.editor.read(run.cx);
    const auto& rows = run.record.layout.rows;
    // The row check guards front() and back(), which are undefined on an empty vector. The last
    // condition spares ordinary frames an editor update. Without focus no line is retired, so
    // changes stay marked until the editor has been looked at.
    if (run.update.focused && !rows.empty() && (!editor.disk_changes().empty() || editor.view().flash_check)) {
        const auto first_line = rows.front().line;
        const auto last_line = rows.back().line;
        const auto now = run.cx.app().dispatcher().now();
        // The decorations of this frame are already built, so a line retired here still shows in
        // it and disappears with a later prepaint.
        run.editor.update(run.cx, [&](Editor& e, Editor::Cx& ecx) { flash_decay(e, first_line, last_line, now, ecx); });
    }
}

// Must run before finish_record, because the log message counts the rows in the record, which that
// step moves away.
void record_timing(const PrepaintRun& run)
{
    const Editor& editor = run.editor.read(run.cx);
    const auto total = non_negative(SteadyClock::now() - run.start);
    const auto update_duration = non_negative(run.update_end - run.start);
    const auto highlight_duration = non_negative(run.highlight_end - run.update_end);
    if (trace::active()) {
        const auto stream = editor.trace_stream();
        const auto revision = editor.buffer().version();
        trace::record("frame.prepaint", stream, revision, run.start, total);
        trace::record("frame.update", stream, revision, run.start, update_duration);
        trace::record("frame.highlight", stream, revision, run.start + update_duration, highlight_duration);
        // Presents the summed shaping time as one span starting where highlighting ended. With
        // highlighting done at 2 ms and 40 rows at 0.05 ms each, the span runs from 2 to 4 ms,
        // although the real work was interleaved with decorations.
        trace::record("frame.shaping_sum", stream, revision, run.start + non_negative(run.highlight_end - run.start),
                      run.shaping);
    }
    // The cast drops fractions, so 3.9 ms counts as 3 and is not logged; the message starts at a
    // full 4 ms.
    if (std::chrono::duration_cast<std::chrono::milliseconds>(total).count() > 3) {
        auto& logger = log::target("orv::editor::element");
        if (logger.should_log(spdlog::level::debug))
            logger.debug("editor prepaint took {} for {} rows (update {}, highlight {}, shaping {})",
                         std::chrono::duration<double, std::milli>(total), run.record.layout.rows.size(),
                         std::chrono::duration<double, std::milli>(update_duration),
                         std::chrono::duration<double, std::milli>(highlight_duration),
                         std::chrono::duration<double, std::milli>(run.shaping));
    }
}

// Fills in the remaining fields and moves the record out, which leaves the run's own record spent.
// It has to be the last step.
Prepaint finish_record(PrepaintRun& run)
{
    const Editor& editor = run.editor.read(run.cx);
    auto& record = run.record;
    record.focused = run.update.focused;
    record.cursor_visible = run.update.cursor_visible;
    record.needs_frame = run.update.needs_frame;
    record.gutter_visible = run.geometry.gutter_visible;
    record.revision = editor.buffer().version();
    const auto* highlighter = editor.highlighter();
    record.highlight_version = highlighter ? highlighter->version() : 0;
    // Asked of the highlighter just while tracing is active; otherwise this is false even for a
    // settled highlighter.
    record.highlight_settled = trace::active() && highlighter && highlighter->is_settled();
    return std::move(record);
}

}  // namespace

void EditorElement::prepaint(fw::Bounds bounds, fw::FrameContext& frame)
{
    fw::AppContext cx(frame.app());
    PrepaintRun run(m_editor, cx, frame.text_system(), bounds);
    update_metrics(run);
    compute_geometry(run);
    run_update_step(run);
    query_highlight_spans(run);
    match_bracket_pair(run);
    remember_colours(run);
    find_cursor_line(run);
    start_record(run);
    // Refers to the editor across the next two steps, neither of which updates it. The disk-change
    // step, which may update it, comes after the last use.
    const auto decorations = decoration_frame(run);
    lay_out_rows_and_decorations(run, decorations);
    place_placeholder_and_scrollbar(run, decorations);
    place_hitboxes(run);
    retire_disk_changes(run);
    record_timing(run);
    m_prepaint = finish_record(run);
}

// The hover state is settled before the hitboxes are registered, because the move listener
// captures it and the thumb's colour depends on it. The snapshot is handed over before the hooks,
// which receive it.
void EditorElement::paint(fw::Bounds bounds, fw::FrameContext& frame)
{
    // Without a prepaint there is no geometry to draw from, and the helpers below dereference the
    // record unchecked.
    if (!m_prepaint)
        return;
    fw::AppContext cx(frame.app());
    // A copy, so it stays valid while the steps below update the editor.
    const auto mode = m_editor.read(cx).mode();
    take_focus_and_text_input(bounds, frame, cx);
    track_thumb_hover(frame);
    register_hitboxes(frame, cx);
    paint_backgrounds(bounds, frame, mode);
    paint_clipped_content(bounds, frame, mode);
    const auto snapshot = hand_layout_to_hit_tests(cx);
    continue_highlighting(frame);
    run_paint_hooks(bounds, snapshot, cx);
}

void EditorElement::take_focus_and_text_input(fw::Bounds bounds, fw::FrameContext& frame, fw::AppContext& cx)
{
    const auto focus = m_editor.read(cx).focus_handle();
    if (m_editor.read(cx).focus_requested()) {
        // Clears the request as it is honoured, so one request takes the focus once and later
        // paints do not pull it back.
        m_editor.update(cx, [](Editor& e, Editor::Cx&) { e.set_focus_requested(false); });
        frame.window().focus(focus);
    }
    // Registered on each paint, focused or not, with the bounds of this frame.
    frame.window().handle_input(focus, make_input_handler(m_editor, bounds, cx.app()));
}

void EditorElement::track_thumb_hover(fw::FrameContext& frame)
{
    const auto& scrollbar = m_prepaint->scrollbar;
    // Without a scrollbar this is false, so a hover left from an earlier frame is cleared.
    m_thumb_hovered = scrollbar && contains_with_edges(scrollbar->track, frame.window().mouse_position());
}

// The mouse listeners on the whole element; the I-beam only over the text.
void EditorElement::register_hitboxes(fw::FrameContext& frame, fw::AppContext& cx)
{
    const auto& p = *m_prepaint;
    // Starting from an empty value drops the listeners of an earlier paint;
    // register_mouse_listeners appends, so they would otherwise pile up and handle an event twice.
    m_element_interactivity = {};
    // An id lets the window notice the pointer leaving, which ends the thumb's hover colour.
    m_element_interactivity.id = "editor-" + std::to_string(static_cast<std::uint64_t>(m_editor.id()));
    register_mouse_listeners(m_element_interactivity,
                             static_cast<std::uint64_t>(m_editor.read(cx).buffer().line_count()));
    m_text_interactivity = {};
    m_text_interactivity.cursor = fw::CursorStyle::IBeam;
    // The text hitbox is inserted between the push and the pop, which makes it a child of the
    // element's hitbox.
    frame.push_hitbox_parent(frame.insert_hitbox(p.element_hitbox, &m_element_interactivity));
    frame.insert_hitbox(p.text_hitbox, &m_text_interactivity);
    frame.pop_hitbox_parent();
}

// Input fields show their container's background.
void EditorElement::paint_backgrounds(fw::Bounds bounds, fw::FrameContext& frame, const EditorMode& mode) const
{
    const auto& p = *m_prepaint;
    if (mode.kind != EditorMode::Kind::Full)
        return;
    frame.paint(fill(bounds, p.theme->editor_background));
    if (p.gutter_visible)
        frame.paint(fill(gutter_of(bounds, p.layout.gutter_width), p.theme->editor_gutter));
}

void EditorElement::paint_clipped_content(fw::Bounds bounds, fw::FrameContext& frame, const EditorMode& mode) const
{
    // Keeps horizontally scrolled text and partly visible rows inside the element. The push and
    // pop must stay paired, or the clip would reach whatever is drawn next.
    frame.push_clip(bounds);
    paint_content(bounds, frame, mode);
    frame.pop_clip();
}

// Hit tests read the geometry of this frame until the next paint.
std::shared_ptr<const LayoutSnapshot> EditorElement::hand_layout_to_hit_tests(fw::AppContext& cx) const
{
    // Copies the layout instead of moving it, so the record stays whole for the rest of this
    // paint.
    auto snapshot = std::make_shared<const LayoutSnapshot>(m_prepaint->layout);
    m_editor.update(cx, [&](Editor& e, Editor::Cx&) { e.set_layout_snapshot(snapshot); });
    return snapshot;
}

// Highlighting left over goes on in the next frame.
void EditorElement::continue_highlighting(fw::FrameContext& frame) const
{
    if (m_prepaint->needs_frame)
        frame.window().refresh();
}

void EditorElement::run_paint_hooks(fw::Bounds bounds, const std::shared_ptr<const LayoutSnapshot>& snapshot,
                                    fw::AppContext& cx) const
{
    const auto& p = *m_prepaint;
    const auto* highlighter = m_editor.read(cx).highlighter();
    // The version and settled flag date from prepaint, while dirtiness is read now; no highlighter
    // counts as not dirty. The report carries a raw pointer, which the caller's shared snapshot
    // keeps valid during the call.
    report_paint(cx, PaintReport{m_editor.id(), bounds.size.height, p.revision, p.highlight_version,
                                 p.highlight_settled, !highlighter || !highlighter->dirty(), snapshot.get()});
}

// What is drawn later covers what came before, so the order of the loops is the stacking order:
// line backgrounds and highlights, text, cursors, gutter, and the scrollbar thumb on top.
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
        // Row positions are relative to the element, hence the added bounds. The scroll is
        // subtracted in double and just the difference becomes a float: 40,000,000 - 39,999,950
        // gives exactly 50, whereas a float cannot hold the second number.
        if (row.shaped)
            frame.paint_line(*row.shaped,
                             {bounds.left() + layout.text_left + static_cast<float>(row.x_offset - p.horizontal_scroll),
                              bounds.top() + row.y},
                             layout.line_height);
    }
    // Sits at the first row's place and ignores the horizontal scroll.
    if (p.placeholder)
        frame.paint_line(*p.placeholder, {bounds.left() + layout.text_left, bounds.top() + layout.top_padding},
                         layout.line_height);

    const auto cursor = ui::to_color(theme.editor_cursor);
    // An unfocused full editor shows hollow cursors whatever the blink state, at 35% of the
    // cursor's alpha, so 0.8 becomes 0.28. A focused editor shows solid ones in the visible phase.
    // Unfocused input fields show none.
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
        // The strip just painted hides the active-line colour beneath it, so that colour is drawn
        // again at gutter width.
        for (const auto& rect : d.active_lines)
            frame.paint(fill(fw::Bounds{{bounds.left(), rect.top()}, {layout.gutter_width, rect.size.height}},
                             theme.editor_active_line));
        for (const auto& number : d.line_numbers) {
            // Right-aligns the number one and a half cells before the gutter's edge. With the
            // element at 0, a gutter of 60, cells of 8 and a number 16 wide, x is 60 - 12 - 16 =
            // 32 and the digits end at 48. Unlike a row's y, number.y is already in window pixels,
            // so bounds.top() is not added.
            if (number.shaped)
                frame.paint_line(
                    *number.shaped,
                    {bounds.left() + layout.gutter_width - 1.5f * layout.cell_width - number.shaped->width, number.y},
                    layout.line_height);
        }
        for (const auto& mark : d.gutter_marks)
            frame.paint(fill(mark.bounds, mark.color));
    }

    // Only the thumb is drawn; the track serves hit testing.
    if (p.scrollbar) {
        frame.paint(
            fw::QuadPrimitive{p.scrollbar->thumb,
                              ui::to_color(m_thumb_hovered ? theme.scrollbar_thumb_hover : theme.scrollbar_thumb),
                              {},
                              {},
                              {3, 3, 3, 3}});
    }
}

void EditorElement::register_mouse_listeners(fw::Interactivity& interactivity, std::uint64_t line_count) const
{
    const auto& p = *m_prepaint;
    // The listeners capture this frame and the editor handle by value because they run after paint
    // returns, when m_prepaint may already hold another record. Events are thus tested against the
    // geometry they were registered with.
    const MouseFrame frame{p.element_hitbox, p.text_hitbox, line_count, p.layout.line_height, p.scrollbar};
    const auto editor = m_editor;
    interactivity.mouse.down.emplace_back(
        std::nullopt, [editor, frame](const fw::MouseDownEvent& event, fw::Window& window, fw::App& app) {
            fw::AppContext cx(app);
            editor.update(cx, [&](Editor& e, Editor::Cx& ecx) {
                mouse_down(e, event, frame, frame.element_hitbox.contains(event.position),
                           frame.text_hitbox.contains(event.position), window, ecx);
            });
        });
    // The value at paint time. The move listener compares against it and asks for a redraw when
    // the pointer has crossed the track's edge, not on each movement within it.
    const bool thumb_hovered = m_thumb_hovered;
    interactivity.mouse.move.emplace_back(
        [editor, frame, thumb_hovered](const fw::MouseMoveEvent& event, fw::Window& window, fw::App& app) {
            fw::AppContext cx(app);
            editor.update(cx, [&](Editor& e, Editor::Cx& ecx) { mouse_move(e, event, frame, ecx); });
            // The thumb's colour follows the pointer over the track.
            if (frame.scrollbar && contains_with_edges(frame.scrollbar->track, event.position) != thumb_hovered)
                window.refresh();
        });
    // The release is passed on without a position or a hitbox test, so a drag that ends outside
    // the text is still reported to the editor.
    interactivity.mouse.up.emplace_back(std::nullopt, [editor](const fw::MouseUpEvent&, fw::Window&, fw::App& app) {
        fw::AppContext cx(app);
        editor.update(cx, [&](Editor& e, Editor::Cx& ecx) { mouse_up(e, ecx); });
    });
    interactivity.mouse.wheel.emplace_back(
        [editor, frame](const fw::ScrollWheelEvent& event, fw::Window&, fw::App& app) {
            fw::AppContext cx(app);
            editor.update(cx, [&](Editor& e, Editor::Cx& ecx) {
                // Tested against the whole element, so the wheel also counts over the gutter and
                // the scrollbar.
                scroll_wheel(e, event, frame, frame.element_hitbox.contains(event.position), ecx);
            });
        });
}

}  // namespace orv::editor
