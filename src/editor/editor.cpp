/*
 * Builds an editor around a text buffer and keeps its selections, highlighter, conflicts, caret
 * blinking and scroll position in step with the text. Edits from insert, edit_selections and
 * apply_edits_remap go through apply_edits, which changes the buffer and runs after_edit; those
 * callers then place the selections, whose offsets still belong to the old text until they do.
 * Parsed trees, blink ticks and focus changes arrive later as callbacks, so they find the editor
 * through its entity instead of holding a pointer. Position queries ask the active geometry and
 * fall back to plain byte columns without one; scrolling counts rows through the same queries.
 */
#include "editor/editor.h"

#include <algorithm>
#include <chrono>

#include "base/utf8_text.h"
#include "diagnostics/trace.h"
#include "editor/element/element.h"
#include "editor/element/update.h"
#include "framework/window.h"
#include "settings.h"

namespace orv::editor {

namespace trace = diagnostics::trace;
using framework::Context;
using text::Edit;
using text::Selection;

namespace {

// Half a blink cycle: the caret shows for 530 ms, then hides for 530 ms.
constexpr auto blink_interval = std::chrono::milliseconds(530);
constexpr auto flash_duration = std::chrono::milliseconds(2500);

const config::Config& config_of(const framework::AppContext& cx) { return cx.global<settings::Settings>().config(); }

std::size_t at(std::uint64_t offset) { return static_cast<std::size_t>(offset); }

}  // namespace

Editor::Editor(text::Buffer buffer, EditorMode mode) : m_buffer(std::move(buffer)), m_mode(mode)
{
    // The read that made the buffer counts as the last look at its file. A text repaired from
    // invalid UTF-8 is not what a disk sync would decode, so that file is read once more.
    if (const auto& read = m_buffer.read_stamp(); read && m_buffer.path() && !m_buffer.invalid_utf8())
        m_disk_seen = DiskSeen{*m_buffer.path(), read->stamp, files::is_racy(read->stamp, read->read_at_ns)};
}

Editor Editor::with_buffer(text::Buffer buffer, syntax::LanguageId language, EditorMode mode, framework::Window& window,
                           Cx& cx)
{
    // This local is returned by value, so the callbacks set up below capture a weak entity handle,
    // never its address.
    Editor editor(std::move(buffer), mode);
    const auto& settings = cx.global<settings::Settings>();

    // Taken before the highlighter is made, which receives the stream number.
    editor.m_trace_stream = trace::next_stream();
    trace::bind_path(editor.m_trace_stream, editor.m_buffer.path());
    editor.m_language = language;
    // With no source installed, or one without a maker, m_highlighter stays null, and each use of
    // it has to check.
    if (const auto* source = cx.try_global<HighlighterSource>(); source && source->make)
        editor.m_highlighter = source->make(language, editor.m_trace_stream);
    if (editor.m_highlighter) {
        // A tree parsed elsewhere is taken in when it is ready, rather than every frame asking.
        editor.m_highlighter->on_ready([&dispatcher = cx.app().dispatcher(), app = &cx.app(), weak = cx.weak_entity()] {
            // The wake may come from any thread, so it only posts; the editor is touched on the
            // main thread alone.
            dispatcher.dispatch_main([app, weak] {
                weak.update(*app, [](Editor& e, Cx& ecx) {
                    if (e.take_parsed_tree())
                        ecx.notify();
                });
            });
        });
    }

    editor.m_focus_handle = window.focus_handle();

    switch (mode.kind) {
    case EditorMode::Kind::AutoHeight:
        editor.m_soft_wrap = true;
        break;
    case EditorMode::Kind::Full:
        editor.m_soft_wrap = settings.config().soft_wrap;
        break;
    case EditorMode::Kind::SingleLine:
        editor.m_soft_wrap = false;
        break;
    }
    // Comes after the switch so that it overrides the mode: Markdown wraps even in a single-line
    // editor or with soft_wrap off in the settings.
    if (language == syntax::LanguageId::Markdown)
        editor.m_soft_wrap = true;
    editor.m_show_gutter = mode.kind == EditorMode::Kind::Full;
    editor.m_view.measurer_generation = settings.generation();
    editor.m_view_geometry = std::make_shared<ViewGeometry>();

    // The buffer's pending deltas must be taken by someone: the highlighter does it while parsing,
    // otherwise they are dropped here so that they do not pile up.
    if (editor.m_highlighter)
        editor.m_highlighter->update(editor.m_buffer);
    else
        editor.m_buffer.take_pending_deltas();

    // The handlers live as long as the window; they reach the editor only while it exists. Focus
    // may move while this very editor is being updated (its view focusing it), so the change is
    // taken in on the next turn of the loop, in order.
    window
        .on_focus_change(editor.m_focus_handle,
                         [self = cx.weak_entity()](bool focused, framework::Window&, framework::App& app) {
                             app.spawn([self, focused](framework::App& later) {
                                    self.update(later,
                                                [focused](Editor& e, Cx& ecx) { e.focus_changed(focused, ecx); });
                                })
                                 .detach();
                         })
        .detach();

    // after_edit looks after conflicts only while m_may_have_conflicts is set. The full scan here
    // gives its later delta updates a list to start from.
    if (editor.m_buffer.contains()) {
        editor.m_may_have_conflicts = true;
        editor.rescan_conflicts();
    }
    return editor;
}

// Gives start and end only, so the direction and the goal of each selection are lost. apply_edits
// hands these ranges to the buffer along with the edits.
std::vector<ByteRange> Editor::selection_ranges() const
{
    std::vector<ByteRange> ranges;
    ranges.reserve(m_selections.selections().size());
    for (const auto& s : m_selections.selections())
        ranges.push_back({s.start(), s.end()});
    return ranges;
}

std::vector<ByteRange> Editor::apply_edits(std::vector<Edit> edits, text::UndoKind kind, Cx& cx)
{
    // Callers take the empty result as "nothing happened" and leave the selections where they are.
    if (m_read_only)
        return {};
    // Must be read before the edit, while the selections still match the text.
    const auto before = selection_ranges();
    auto ranges = m_buffer.edit(std::move(edits), before, kind);
    // Emits SelectionsMoved before the caller has placed the new carets. That works because events
    // are delivered only after the whole update, so the caller must set its selections within the
    // same update.
    after_edit(cx);
    return ranges;
}

bool Editor::take_parsed_tree()
{
    if (!m_highlighter)
        return false;
    if (m_highlighter->dirty())
        m_highlighter->update(m_buffer);
    // A tree for an older text went back unused; the next one wakes the editor again.
    if (m_highlighter->dirty() && m_highlighter->waits_for_wake())
        return false;
    // Without a painted frame of this very text there is nothing to compare colours with, so the
    // editor is drawn again.
    if (!m_painted_highlights || m_painted_highlights->revision != m_buffer.version())
        return true;
    // Where the new tree differs from the one the frame was coloured with, only the rows there
    // can have changed.
    const auto changed = m_highlighter->changed_since(m_painted_highlights->highlight_version);
    // When the highlighter cannot say where the spans changed, the whole frame is compared.
    if (changed ? colours_changed_in(*m_painted_highlights, *changed, *this)
                : colours_changed(*m_painted_highlights, *this))
        return true;
    // The frame's colours hold for this version too, so that a later tree compares against it.
    auto confirmed = std::make_shared<PaintedHighlights>(*m_painted_highlights);
    // The painted record is shared as const, so a copy is changed and swapped in. If the frame was
    // coloured at version 5 and version 6 looks the same, it is now marked 6, and the next tree is
    // asked only for changes since 6.
    confirmed->highlight_version = m_highlighter->version();
    m_painted_highlights = std::move(confirmed);
    return false;
}

void Editor::after_edit(Cx& cx)
{
    const trace::Span span("editor.after_edit", m_trace_stream, m_buffer.version());
    // Taken even when the event is suppressed; otherwise these edits would still be waiting and go
    // out with the next change.
    auto edits = m_buffer.take_new_edits();
    if (!m_suppress_edits_event && !edits.empty())
        cx.emit(event::EditsApplied{std::make_shared<const std::vector<Edit>>(std::move(edits))});
    // Cached rows are byte ranges of the old text.
    clear_row_cache();
    // A change may leave the input method's composition range pointing past or into other text;
    // composition sets it again after its own edit.
    m_view.marked_range.reset();
    // Judged from the deltas, so before the highlighter takes them.
    if (m_may_have_conflicts && m_conflicts_stale)
        rescan_conflicts();
    else if (m_may_have_conflicts)
        text::update_conflicts(m_conflicts, m_buffer);
    if (m_highlighter)
        m_highlighter->update(m_buffer);
    else
        m_buffer.take_pending_deltas();
    m_autoscroll_requested = true;
    restart_blink(cx);
    // No buffer version equals this value, so the next search refresh cannot mistake the old
    // matches for current ones.
    m_search.searched_version = stale_search_version;
    cx.emit(event::Changed{});
    cx.emit(event::SelectionsMoved{});
    cx.notify();
}

void Editor::set_carets_at(std::span<const ByteRange> ranges)
{
    std::vector<Selection> carets;
    carets.reserve(ranges.size());
    for (const auto& range : ranges)
        carets.push_back({std::nullopt, range.end, range.end});
    // Fewer ranges than before can leave the primary index past the end: index 4 with 3 ranges
    // becomes 2, and an empty list gives 0 instead of wrapping around.
    const auto primary = std::min<std::uint64_t>(m_selections.primary_index(), carets.empty() ? 0 : carets.size() - 1);
    m_selections.set(std::move(carets), primary);
}

void Editor::insert(std::string_view text, Cx& cx)
{
    // A single character counts as typing, while longer text, such as a paste, is recorded as its
    // own kind of step.
    const auto kind = is_single_character(text) ? text::UndoKind::Typing : text::UndoKind::Other;
    std::vector<Edit> edits;
    edits.reserve(m_selections.selections().size());
    for (const auto& s : m_selections.selections())
        edits.push_back({std::string(text), {s.start(), s.end()}});
    const auto ranges = apply_edits(std::move(edits), kind, cx);
    if (!ranges.empty())
        set_carets_at(ranges);
}

void Editor::edit_selections(const EditBuilder& build, Cx& cx)
{
    std::vector<Edit> edits;
    edits.reserve(m_selections.selections().size());
    // The builder sees each selection in the text before any of these edits, so its ranges must
    // not allow for the other edits.
    for (const auto& s : m_selections.selections())
        edits.push_back(build(s));
    const auto ranges = apply_edits(std::move(edits), text::UndoKind::Typing, cx);
    if (!ranges.empty())
        set_carets_at(ranges);
}

std::vector<Selection> remap_selections(std::span<const Selection> selections, std::span<const Edit> sorted_edits)
{
    // Where an offset of the old text lands. `range_start` keeps an offset before text inserted
    // exactly there; everything else moves after it.
    const auto map = [&](std::uint64_t x, bool range_start) {
        // Signed, because edits that delete more than they insert move later offsets back.
        std::int64_t shift = 0;
        for (const auto& edit : sorted_edits) {
            const auto start = edit.range.start;
            const auto end = edit.range.end;
            const auto grow = static_cast<std::int64_t>(edit.text.size()) - static_cast<std::int64_t>(end - start);
            // Relies on the edits being sorted by start: no later one can affect x.
            if (start > x)
                break;
            // Strictly inside a replaced range, the offset goes to the end of the new text. With
            // [2, 6) replaced by "xyz", offset 4 becomes 2 + 3 = 5, while offset 2 fails this test
            // and stays at 2.
            if (start < x && x < end)
                return static_cast<std::uint64_t>(static_cast<std::int64_t>(start) + shift) + edit.text.size();
            // Inserting "ab" at 3 leaves a selection start of 3 at 3, but a caret or a selection
            // end at 3 falls through to the shift below and becomes 5.
            if (start == x && end == x && range_start)
                return static_cast<std::uint64_t>(static_cast<std::int64_t>(x) + shift);
            if (end <= x)
                shift += grow;
        }
        return static_cast<std::uint64_t>(static_cast<std::int64_t>(x) + shift);
    };
    std::vector<Selection> out;
    out.reserve(selections.size());
    for (const auto& s : selections) {
        if (s.is_caret()) {
            const auto at = map(s.head, false);
            out.push_back({s.goal, at, at});
            continue;
        }
        const auto start = map(s.start(), true);
        const auto end = std::max(start, map(s.end(), false));
        // Keeps the direction: a backward selection still has its head at the lower offset.
        out.push_back(s.is_forward() ? Selection{s.goal, start, end} : Selection{s.goal, end, start});
    }
    return out;
}

ByteRange line_range_at(const text::Buffer& buffer, ByteOffset offset)
{
    // An offset past the end counts as the end of the text and so gives the last line.
    const auto at = std::min(offset, buffer.text().size());
    const auto line = buffer.offset_to_point(at).row;
    return {buffer.line_start(static_cast<std::size_t>(line)), buffer.text().line_end(static_cast<std::size_t>(line))};
}

void Editor::apply_edits_remap(std::vector<Edit> edits, Cx& cx)
{
    // Checked here as well as in apply_edits: otherwise the selections would be moved for edits
    // that never happened.
    if (m_read_only)
        return;
    // Stable, so that insertions at the same offset keep the order the caller gave them.
    // remap_selections needs the ascending starts.
    std::stable_sort(edits.begin(), edits.end(),
                     [](const Edit& a, const Edit& b) { return a.range.start < b.range.start; });
    // Has to run before the edits are moved away and while the selections still refer to the old
    // text.
    auto mapped = remap_selections(m_selections.selections(), edits);
    const auto primary = m_selections.primary_index();
    apply_edits(std::move(edits), text::UndoKind::Other, cx);
    const auto length = m_buffer.text().size();
    for (auto& s : mapped) {
        // The remembered goal belongs to the old position, so the next vertical move starts
        // afresh.
        s.goal.reset();
        s.anchor = std::min(s.anchor, length);
        s.head = std::min(s.head, length);
    }
    m_selections.set(std::move(mapped), primary);
}

void Editor::rescan_conflicts()
{
    m_conflicts = text::scan_conflicts(m_buffer);
    m_conflicts_stale = false;
}

// The override wins, then the last part of the path: "notes/a.txt" gives "a.txt". A path ending in
// a separator has an empty filename and, like "." and "..", shows as untitled.
std::string Editor::title() const
{
    if (m_title_override)
        return *m_title_override;
    const auto& path = m_buffer.path();
    if (!path)
        return "untitled";
    const auto name = path->filename();
    if (name.empty() || name == "." || name == "..")
        return "untitled";
    return to_utf8_lossy(name.string());
}

void Editor::restart_blink(Cx& cx)
{
    m_cursor_visible = true;
    // Ends the older chain of ticks, which compares its own epoch with this one. With blinking
    // switched off no new chain starts, so the caret stays visible.
    ++m_blink_epoch;
    if (config_of(cx).cursor_blink)
        schedule_blink(m_blink_epoch, cx);
}

void Editor::schedule_blink(std::uint64_t epoch, Cx& cx)
{
    m_blink_task = cx.after(blink_interval, [epoch](Editor& e, Cx& ecx) {
        // A tick from before the last restart, or one that finds the focus gone, stops without
        // arming another. Gaining focus starts a new chain through restart_blink.
        if (e.m_blink_epoch != epoch || !e.m_focused)
            return;
        e.m_cursor_visible = !e.m_cursor_visible;
        ecx.notify();
        e.schedule_blink(epoch, ecx);
    });
}

void Editor::focus_changed(bool focused, Cx& cx)
{
    if (focused) {
        m_focused = true;
        restart_blink(cx);
        cx.emit(event::FocusIn{});
        return;
    }
    m_focused = false;
    // A mouse selection in progress ends with the focus.
    m_view.mouse_selecting = false;
    cx.emit(event::FocusOut{});
    cx.notify();
}

void Editor::caret_moved(Cx& cx)
{
    m_autoscroll_requested = true;
    restart_blink(cx);
    cx.emit(event::SelectionsMoved{});
    cx.notify();
}

void Editor::select(std::vector<Selection> selections, std::uint64_t primary_index, Cx& cx)
{
    m_selections.set(std::move(selections), primary_index);
    caret_moved(cx);
}

// Only tells the highlighter; the text is not parsed again until update runs, as change_language
// does next.
void Editor::set_language(syntax::LanguageId language)
{
    m_language = language;
    if (m_highlighter)
        m_highlighter->set_language(language);
}

void Editor::change_language(syntax::LanguageId language, Cx& cx)
{
    set_language(language);
    if (m_highlighter)
        m_highlighter->update(m_buffer);
    cx.notify();
}

void Editor::start_flash_timer(Cx& cx)
{
    // Several flashes may overlap; each redraws once and holds the editor only weakly.
    cx.after(flash_duration, [](Editor&, Cx& ecx) { ecx.notify(); }).detach();
}

// ---- geometry and scrolling ----

DisplayPoint Editor::display_position(std::uint64_t offset) const
{
    if (auto* geometry = active_geometry())
        return geometry->display_position(*this, offset);
    const auto point = m_buffer.text().offset_to_point(at(offset));
    return {point.row, 0, static_cast<double>(point.column)};
}

std::uint64_t Editor::offset_for_x(std::uint64_t line, std::uint64_t row, double x) const
{
    if (auto* geometry = active_geometry())
        return geometry->offset_for_x(*this, line, row, x);
    const auto& rope = m_buffer.text();
    const auto start = rope.line_start(at(line));
    // Rounds to the nearest column: 2.4 gives 2, 2.5 gives 3, and a negative x gives 0.
    const auto column = static_cast<std::uint64_t>(std::max(0.0, x) + 0.5);
    // Stops at the line's content end, so a large x never lands beyond the line break, then moves
    // back to the start of a character.
    return rope.char_start(std::min<std::uint64_t>(start + column, rope.line_content_end(at(line))));
}

std::vector<ByteRange> Editor::rows_for_line(std::uint64_t line) const
{
    if (auto* geometry = active_geometry())
        return geometry->rows_for_line(*this, line);
    return {{m_buffer.line_start(at(line)), m_buffer.text().line_content_end(at(line))}};
}

std::uint64_t Editor::row_count(std::uint64_t line) const
{
    // Without wrapping the answer needs no measuring, which keeps the row loops below cheap.
    if (!m_soft_wrap)
        return 1;
    // At least 1, so that scroll_rows can subtract one for the last row.
    return std::max<std::uint64_t>(1, rows_for_line(line).size());
}

// Walks one display row at a time, because each line may wrap into a different number of rows.
// From row 1 of a three-row line, two steps down reach row 2 and then row 0 of the next line.
void Editor::scroll_rows(std::int64_t delta)
{
    auto& v = m_view;
    const auto last_line = static_cast<std::uint64_t>(m_buffer.line_count() - 1);
    const auto steps = delta < 0 ? static_cast<std::uint64_t>(-delta) : static_cast<std::uint64_t>(delta);
    for (std::uint64_t i = 0; i < steps; ++i) {
        if (delta > 0) {
            if (v.top_row + 1 < row_count(v.top_line))
                ++v.top_row;
            else if (v.top_line >= last_line)
                return;
            else
                ++v.top_line, v.top_row = 0;
        } else if (v.top_row > 0) {
            --v.top_row;
        } else if (v.top_line == 0) {
            v.top_row = 0;
            v.pixel_offset = 0;
            return;
        } else {
            --v.top_line;
            // Going up enters the previous line at its last row, not its first.
            v.top_row = row_count(v.top_line) - 1;
        }
    }
}

void Editor::clamp_scroll(const framework::AppContext& cx)
{
    auto& v = m_view;
    const auto line_count = static_cast<std::uint64_t>(m_buffer.line_count());
    // A shrunken text can leave the top line past the end.
    if (v.top_line >= line_count) {
        v.top_line = line_count - 1;
        v.top_row = 0;
        v.pixel_offset = 0;
    } else if (v.top_line == 0 && v.top_row == 0 && v.pixel_offset < 0) {
        v.pixel_offset = 0;
    }
    // Before the first layout full_rows is 0; the view then counts as one row high.
    const auto full = std::max<std::uint64_t>(v.full_rows, 1);
    // Here the last line may be scrolled up to the top of the view, but no further: its pixel
    // offset is dropped.
    if (cx.global<settings::Settings>().config().scroll_beyond_last_line && m_mode.kind == EditorMode::Kind::Full) {
        if (v.top_line == line_count - 1)
            v.pixel_offset = 0;
        return;
    }
    const auto top_rows = row_count(v.top_line);
    // After a new wrap top_row may lie past the line's rows; the line then counts as 0 instead of
    // the subtraction wrapping around.
    std::uint64_t count = top_rows > v.top_row ? top_rows - v.top_row : 0;
    // Counts the rows from the top to the end of the text, stopping once they exceed the view, so
    // a long text is not measured whole.
    for (auto line = v.top_line + 1; line < line_count && count <= full; ++line)
        count += row_count(line);
    if (count > full)
        return;
    // Fills the empty space at the bottom: with 20 full rows and 12 left, the view goes back 8. A
    // text shorter than the view stops at its first row.
    scroll_rows(-static_cast<std::int64_t>(full - count));
    v.pixel_offset = 0;
}

}  // namespace orv::editor
