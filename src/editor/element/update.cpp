/*
 * Turns one frame's measurements into the list of rows to draw. The update step first stores the
 * measurements in the editor, because scrolling, wrapping and row choice read them from there, and
 * picks rows only after autoscroll and clamping have settled the top of the view. ViewGeometry
 * answers position queries from one soft-wrap cache and one store of long-line columns. Background
 * jobs fill both a piece at a time; each result is taken in through the editor and starts the next
 * job, unless the text or the cache has changed meanwhile.
 */
#include "editor/element/update.h"

#include <algorithm>
#include <tuple>

namespace orv::editor {

namespace {

// Soft wrap never measures narrower than this, however small the text area.
constexpr float min_wrap_width = 40;
// Rows kept between the caret and the top or bottom edge once the view is tall enough.
constexpr std::uint64_t scroll_margin = 3;
// Shorter views get no margin: with 8 rows the caret may sit on the last one, as 7 + 0 stays below
// 8 and nothing scrolls.
constexpr std::uint64_t margin_min_rows = 9;

SoftWrap::Switch switch_of(const Editor& editor)
{
    return editor.soft_wrap() ? SoftWrap::Switch::On : SoftWrap::Switch::Off;
}

display::SoftWrapState state_of(const Editor& editor)
{
    return editor.soft_wrap() ? display::SoftWrapState::On : display::SoftWrapState::Off;
}

void store_frame_values(Editor& editor, const UpdateInputs& inputs)
{
    const auto& g = inputs.geometry;
    auto& view = editor.view();
    view.visible_rows = g.visible_rows;
    view.full_rows = g.page_rows;
    // An element shorter than its top padding gets a text area of height 0, not a negative one.
    view.text_bounds = framework::Bounds{{inputs.bounds.origin.x + g.text_left, inputs.bounds.origin.y + g.top_padding},
                                         {g.text_width, std::max(inputs.bounds.size.height - g.top_padding, 0.0f)}};
    view.cell_width = g.cell_width;
    view.row_height = g.line_height;
    // Set before anything is measured in this frame, since every wrap context below takes the tab
    // size from the geometry.
    if (auto* geometry = editor.view_geometry())
        geometry->set_tab_size(static_cast<std::size_t>(g.tab_size));
}

// Gives the highlighter its turn for this frame and returns whether another frame must be asked
// for. A false from update() counts as work left over.
bool catch_up_highlighting(Editor& editor)
{
    auto* highlighter = editor.highlighter();
    if (!highlighter)
        return false;
    bool more = false;
    if (highlighter->dirty())
        more = !highlighter->update(editor.buffer_mut());
    // The call stands left of the || so that injections advance even when the update already left
    // work; the other way round, short-circuiting would skip them.
    more = highlighter->continue_injections() || more;
    // What waits on the parse worker redraws the editor when it lands.
    return more && !highlighter->waits_for_wake();
}

// Tells the highlighter what the frame shows, so that a text parsed around the view follows it.
bool show_rows(Editor& editor, std::span<const RowSpec> rows)
{
    auto* highlighter = editor.highlighter();
    if (!highlighter || rows.empty())
        return false;
    return highlighter->show(rows.front().start, rows.back().end);
}

// Moves the view only when the caret's row is above the top, inside the bottom margin or below the
// view. A caret elsewhere leaves the scroll position and its pixel offset alone.
void autoscroll_vertically(Editor& editor, const DisplayPoint& caret)
{
    auto& view = editor.view();
    const std::uint64_t visible = view.visible_rows;
    const std::uint64_t margin = visible < margin_min_rows ? 0 : scroll_margin;
    // Compares the line first and then the wrapped row, so a caret on row 1 of the top line is
    // above a view that starts at row 2 of it.
    if (std::tie(caret.line, caret.row) < std::tie(view.top_line, view.top_row)) {
        view.top_line = caret.line;
        view.top_row = caret.row;
        view.pixel_offset = 0;
        editor.scroll_rows(-static_cast<std::int64_t>(margin));
        return;
    }
    // Rows from the top of the view down to the caret, with a bounded walk.
    const std::uint64_t limit = visible + margin + 1;
    std::uint64_t count = 0;
    std::uint64_t line = view.top_line;
    std::uint64_t row = view.top_row;
    std::uint64_t line_rows = editor.row_count(line);
    // With 20 visible rows and a margin of 3 the walk ends after 24 steps, so a jump to the end of
    // a huge file does not ask for the row count of every line between.
    while ((line != caret.line || row != caret.row) && count < limit) {
        if (row + 1 < line_rows) {
            ++row;
        } else {
            ++line;
            row = 0;
            line_rows = editor.row_count(line);
        }
        ++count;
    }
    // The walk can arrive on its very last step, so the position decides here, not the count.
    const bool reached = line == caret.line && row == caret.row;
    if (!reached) {
        // Farther than the walk goes: settle where a full walk would have put the caret, its
        // row with the margin below it at the bottom.
        view.top_line = caret.line;
        view.top_row = caret.row;
        view.pixel_offset = 0;
        // With 20 visible rows and a margin of 3 this goes up 16 rows, leaving the caret on row 16
        // with rows 17 to 19 below it. The unsigned subtraction cannot wrap: autoscroll() returns
        // early at zero rows, and the margin is 0 below 9 rows.
        editor.scroll_rows(-static_cast<std::int64_t>(visible - margin - 1));
        return;
    }
    // For 20 visible rows, a margin of 3 and a caret 18 rows down, 21 >= 20 scrolls by 2, which
    // puts the caret on row 16, the same place as in the far case.
    if (count + margin >= visible) {
        editor.scroll_rows(static_cast<std::int64_t>(count + margin - visible + 1));
        view.pixel_offset = 0;
    }
}

// Keeps the caret off the side edges. It lands farther inside than the distance that triggers a
// scroll, so typing on does not scroll again at every character.
void autoscroll_horizontally(Editor& editor, double caret_x, const FrameGeometry& g)
{
    if (editor.soft_wrap() || g.text_width <= 0)
        return;
    auto& s = editor.view().scroll_x;
    const double cell = std::max(static_cast<double>(g.cell_width), 1.0);
    const double width = g.text_width;
    // Scrolling left puts the caret four cells in; near the start of the line the position stops
    // at 0 instead.
    if (caret_x < s + cell)
        s = std::max(caret_x - 4 * cell, 0.0);
    else if (caret_x > s + width - 2 * cell)
        s = caret_x - width + 6 * cell;
}

void autoscroll(Editor& editor, const FrameGeometry& g)
{
    // With zero visible rows the unsigned arithmetic of the vertical step would wrap around. The
    // request is already cleared by then, so it is not retried on the next frame.
    if (editor.view().visible_rows == 0)
        return;
    const auto caret = editor.display_position(editor.selections().primary().head);
    autoscroll_vertically(editor, caret);
    autoscroll_horizontally(editor, caret.x, g);
}

// Walks down from the top row and makes one spec for an ordinary row, but one per visible piece
// for a row of a long line. Up to one row more than the visible count is produced, so 20 visible
// rows give at most 21.
std::vector<RowSpec> visible_row_specs(Editor& editor, const FrameGeometry& g)
{
    const auto& buffer = editor.buffer();
    const auto& view = editor.view();
    auto* geometry = editor.view_geometry();
    const std::uint64_t limit = static_cast<std::uint64_t>(view.visible_rows) + 1;
    const auto line_count = static_cast<std::uint64_t>(buffer.line_count());
    // Only long lines use this column range; other rows are handed on whole.
    const auto [first_column, column_count] = display::visible_columns(view.scroll_x, g.cell_width, g.text_width);

    std::vector<RowSpec> specs;
    std::uint64_t produced = 0;
    for (std::uint64_t line = view.top_line; line < line_count && produced < limit; ++line) {
        const bool long_line =
            geometry && display::is_long_line(buffer, static_cast<std::size_t>(line), state_of(editor));
        // The clamp below subtracts 1 from the size, so an empty line too must come back with at
        // least one row.
        const auto rows = editor.rows_for_line(line);
        // A top row past the line's rows (rows measured anew since) shows the line's last.
        std::size_t index = line == view.top_line ? std::min<std::size_t>(view.top_row, rows.size() - 1) : 0;
        for (; index < rows.size() && produced < limit; ++index) {
            const auto& row = rows[index];
            if (!long_line) {
                specs.push_back(
                    {line, index, produced, row.start, row.end, 0, 0, display::Direction::None, false, true});
            } else {
                const auto pieces = geometry->columns().long_line_pieces(
                    buffer, static_cast<std::size_t>(line), geometry->tab_size(), first_column, column_count);
                bool first = true;
                for (const auto& piece : pieces) {
                    specs.push_back({line, index, produced, piece.start, piece.end, piece.start_column, piece.x_column,
                                     piece.direction, true, first});
                    first = false;
                }
            }
            // Counts rows on screen, not specs: the pieces of one row share a number, and a row
            // without any piece in the visible columns still takes up its place.
            ++produced;
        }
    }
    return specs;
}

LayoutSnapshot frame_values(const UpdateInputs& inputs)
{
    const auto& g = inputs.geometry;
    LayoutSnapshot frame;
    frame.origin = inputs.bounds.origin;
    frame.visible_rows = g.visible_rows;
    frame.page_rows = g.page_rows;
    frame.line_height = g.line_height;
    frame.text_left = g.text_left;
    frame.top_padding = g.top_padding;
    frame.text_width = g.text_width;
    frame.gutter_width = g.gutter_width;
    frame.cell_width = g.cell_width;
    return frame;
}

}  // namespace

UpdateResult update_step(Editor& editor, const UpdateInputs& inputs, Editor::Cx& cx)
{
    const auto& g = inputs.geometry;
    store_frame_values(editor, inputs);

    // The width is kept whether or not soft wrap is on, so turning it on finds it ready.
    if (auto* geometry = editor.view_geometry()) {
        geometry->soft_wrap().update_wrap_width(std::max(g.text_width, min_wrap_width));
        // Comes after the tab size and the wrap width are set, because the fill job wraps with
        // both.
        geometry->continue_wrap_fill(editor, cx);
    }

    const bool needs_frame = catch_up_highlighting(editor);

    if (editor.autoscroll_requested()) {
        // Cleared before scrolling, so one request moves the view once and later scrolling is not
        // pulled back to the caret.
        editor.set_autoscroll_requested(false);
        autoscroll(editor, g);
    }
    // Has to run between autoscroll and the choice of rows, which starts from the top line and row
    // left here.
    editor.clamp_scroll(cx);
    if (editor.find_bar_open())
        editor.refresh_search(cx);

    UpdateResult result;
    result.rows = visible_row_specs(editor, g);
    if (auto* geometry = editor.view_geometry())
        geometry->continue_line_index(editor, result.rows, cx);
    // The range on screen is known only now, after the highlighter had its turn above, so a true
    // result asks for one more frame.
    const bool reparse = show_rows(editor, result.rows);
    result.frame = frame_values(inputs);
    result.focused = editor.focused();
    result.cursor_visible = editor.cursor_visible();
    result.needs_frame = needs_frame || reparse;
    return result;
}

LongLineGeometry long_line_geometry(Editor& editor, std::span<const RowSpec> rows, const UpdateInputs& inputs)
{
    LongLineGeometry result;
    auto* geometry = editor.view_geometry();
    if (!geometry)
        return result;
    std::vector<std::size_t> long_lines;
    for (const auto& row : rows)
        if (row.long_line)
            long_lines.push_back(static_cast<std::size_t>(row.line));
    // A long line appears once per piece in the rows. Sorting and removing repeats leaves each
    // line once, in the order the binary search below needs.
    std::sort(long_lines.begin(), long_lines.end());
    long_lines.erase(std::unique(long_lines.begin(), long_lines.end()), long_lines.end());

    const auto& buffer = editor.buffer();
    const auto& rope = buffer.text();
    if (!long_lines.empty()) {
        for (const auto& selection : editor.selections().selections()) {
            // The clamp serves only to find the line of a head past the end of the text; the map
            // is keyed by the head as the selection holds it.
            const auto head = std::min<std::uint64_t>(selection.head, rope.size());
            const auto line = rope.offset_to_point(static_cast<std::size_t>(head)).row;
            if (std::binary_search(long_lines.begin(), long_lines.end(), line))
                result.head_x[selection.head] = editor.display_position(selection.head).x;
        }
    }

    auto& columns = geometry->columns();
    // Called with an empty list too, so the windows are let go once no long line is shown.
    columns.retain_windows(long_lines);
    // The same adjustment set_tab_size() makes, so window texts and caret positions expand tabs
    // alike.
    const auto tab_size = display::effective_tab_size(inputs.geometry.tab_size);
    for (std::size_t index = 0; index < rows.size(); ++index) {
        const auto& row = rows[index];
        if (!row.long_line)
            continue;
        const display::DisplayWindow window{static_cast<std::size_t>(row.start), static_cast<std::size_t>(row.end),
                                            static_cast<std::size_t>(row.start_column),
                                            static_cast<std::size_t>(row.x_column), row.direction};
        result.window_texts[index] =
            columns.display_window(buffer, static_cast<std::size_t>(row.line), window, tab_size);
    }
    return result;
}

// ---- the editor's display geometry ----

const display::Measurer& ViewGeometry::prepare(const Editor& editor)
{
    // Done at every query and not only per frame, so a change of the editor's switch takes effect
    // with the next position asked for.
    m_soft_wrap.set_enabled(switch_of(editor));
    const auto& measurer = editor.measurer_slot().current();
    return measurer ? *measurer : m_default_measurer;
}

DisplayPoint ViewGeometry::display_position(const Editor& editor, std::uint64_t offset)
{
    const auto& measurer = prepare(editor);
    const WrapContext context{editor.buffer(), m_tab_size, measurer, m_columns};
    const auto position = m_soft_wrap.display_position(context, static_cast<std::size_t>(offset));
    return {position.line, position.row, position.x};
}

std::uint64_t ViewGeometry::offset_for_x(const Editor& editor, std::uint64_t line, std::uint64_t row, double x)
{
    const auto& measurer = prepare(editor);
    const auto& buffer = editor.buffer();
    // A line past the end is treated as the last one. The subtraction relies on the buffer
    // counting at least one line.
    const auto last_line = buffer.line_count() - 1;
    const WrapContext context{buffer, m_tab_size, measurer, m_columns};
    return m_soft_wrap.offset_for_x(context, std::min<std::size_t>(static_cast<std::size_t>(line), last_line),
                                    static_cast<std::size_t>(row), x);
}

void ViewGeometry::continue_wrap_fill(Editor& editor, Editor::Cx& cx)
{
    const auto& measurer = prepare(editor);
    const WrapContext context{editor.buffer(), m_tab_size, measurer, m_columns};
    const std::uint64_t generation = m_soft_wrap.generation();
    // A pending slice is left to finish only while the cache generation is the one it was started
    // for; after a change a new job takes its place.
    if (m_wrap_fill.is_pending() && m_wrap_fill_generation == generation)
        return;
    auto job = m_soft_wrap.next_fill_job(context);
    if (!job) {
        m_wrap_fill = {};
        return;
    }
    m_wrap_fill_generation = generation;
    m_wrap_fill = cx.spawn_background(
        [job = std::move(*job)]() mutable {
            job.retired.clear();  // here: the closure itself is destroyed on the main thread
            return wrap_slice(job);
        },
        [](Editor& self, WrapSlice slice, Editor::Cx& cx) {
            // Fetched anew from the editor instead of captured, as the geometry may be gone by the
            // time the slice lands.
            auto* geometry = self.view_geometry();
            if (!geometry)
                return;
            // A slice from before the cache emptied is dropped; the next frame starts over.
            const bool current = slice.generation == geometry->m_soft_wrap.generation();
            geometry->m_soft_wrap.absorb(std::move(slice));
            // Emptied before the next call, whose check for a pending slice could otherwise return
            // at once and end the chain.
            geometry->m_wrap_fill = {};
            if (current)
                geometry->continue_wrap_fill(self, cx);
        });
}

void ViewGeometry::continue_line_index(Editor& editor, std::span<const RowSpec> rows, Editor::Cx& cx)
{
    // Kept as a member because index jobs that land between frames pick their next line from it.
    // Rows of one line are adjacent, so comparing with the last entry is enough to avoid repeats.
    m_long_lines_shown.clear();
    for (const auto& row : rows)
        if (row.long_line && (m_long_lines_shown.empty() || m_long_lines_shown.back() != row.line))
            m_long_lines_shown.push_back(static_cast<std::size_t>(row.line));
    index_next_line(editor, cx);
}

void ViewGeometry::index_next_line(Editor& editor, Editor::Cx& cx)
{
    if (m_line_index.is_pending())
        return;
    const auto& buffer = editor.buffer();
    const auto line_count = buffer.line_count();
    for (const std::size_t line : m_long_lines_shown) {
        // The list dates from the last frame, so after an edit it may name lines that no longer
        // exist.
        if (line >= line_count || m_columns.indexed(buffer, line, m_tab_size))
            continue;
        // The worker reads a fork of the buffer, so the main thread can go on editing; on landing,
        // the version tells whether it did.
        m_line_index = cx.spawn_background(
            [copy = buffer.fork(), line, tab_size = m_tab_size] {
                return display::LineColumns::index_line(copy, line, tab_size);
            },
            [](Editor& self, display::LineIndex index, Editor::Cx& cx) {
                auto* geometry = self.view_geometry();
                if (!geometry)
                    return;
                // Compared before the index is moved away in the next statement.
                const bool current = index.version == self.buffer().version();
                geometry->m_columns.adopt(self.buffer(), std::move(index));
                geometry->m_line_index = {};
                // After an edit the next frame starts over with the lines it shows.
                if (current)
                    geometry->index_next_line(self, cx);
            });
        return;
    }
}

std::vector<ByteRange> ViewGeometry::rows_for_line(const Editor& editor, std::uint64_t line)
{
    const auto& measurer = prepare(editor);
    const auto& buffer = editor.buffer();
    const auto last_line = buffer.line_count() - 1;
    const WrapContext context{buffer, m_tab_size, measurer, m_columns};
    const auto rows =
        m_soft_wrap.rows_for_line(context, std::min<std::size_t>(static_cast<std::size_t>(line), last_line));
    std::vector<ByteRange> ranges;
    ranges.reserve(rows.size());
    for (const auto& row : rows)
        ranges.push_back({row.start, row.end});
    return ranges;
}

// ---- the editor's side ----

Geometry* Editor::active_geometry() const
{
    // A geometry set on the editor itself wins. The view geometry counts only once the editor has
    // a measurer, although the update step uses it before that with the default one.
    if (m_geometry)
        return m_geometry.get();
    if (m_view_geometry && m_measurer.current())
        return m_view_geometry.get();
    return nullptr;
}

void Editor::clear_row_cache()
{
    // Drops the wrapped rows only; the column store of long lines is a separate member and stays.
    if (m_view_geometry)
        m_view_geometry->soft_wrap().clear_cache();
}

}  // namespace orv::editor
