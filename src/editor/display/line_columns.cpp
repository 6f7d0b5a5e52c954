/*
 * Answers questions about columns in the lines of a buffer and caches what it learns for each
 * line: checkpoints of offset and column, how far the bidirectional check has read, visual layouts
 * and display windows. Public queries reach prepare, directly or through another query, and it
 * carries the caches across logged edits or empties them before they are used. The central step is
 * locate, which walks from the nearest checkpoint and leaves new ones behind; hit testing, visual
 * columns and the pieces drawn for long lines are built on it. An index of a whole line can also
 * be computed apart and then adopted.
 */
#include "editor/display/line_columns.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace orv::editor::display {

namespace {

// Each of these three marks is three bytes long in UTF-8, and display_window counts on that when
// it shifts offsets by 3.
constexpr std::string_view left_to_right_override = "\u202D";
constexpr std::string_view right_to_left_override = "\u202E";
constexpr std::string_view pop_directional_formatting = "\u202C";

std::size_t saturating_add(std::size_t a, std::size_t b)
{
    // The limit is compared with the difference, because testing a + b itself would already have
    // wrapped around.
    return a > std::numeric_limits<std::size_t>::max() - b ? std::numeric_limits<std::size_t>::max() : a + b;
}

std::size_t shifted(std::size_t offset, std::int64_t shift)
{
    // The sum is signed so that a deletion, which has a negative shift, moves the offset back: 100
    // with -5 gives 95.
    return static_cast<std::size_t>(static_cast<std::int64_t>(offset) + shift);
}

// Moves the entries of a line-keyed map across one edit: entries of the edited lines go, those
// after it move by the change in line count and have their offsets shifted.
template <class V, class ShiftOffsets>
void remap(std::map<std::size_t, V>& entries, const text::EditDelta& delta, ShiftOffsets shift_offsets)
{
    const auto start_line = static_cast<std::size_t>(delta.start_point.row);
    const auto old_end_line = static_cast<std::size_t>(delta.old_end_point.row);
    const auto new_end_line = static_cast<std::size_t>(delta.new_end_point.row);
    // Text after the edit moves by the distance between the old and the new end, so one shift
    // serves the lines below it.
    const auto shift = static_cast<std::int64_t>(delta.new_end_byte) - static_cast<std::int64_t>(delta.old_end_byte);
    std::map<std::size_t, V> moved;
    for (auto& [line, value] : entries) {
        if (line < start_line) {
            // Keys arrive in ascending order, so the end is the right hint. Lines before the edit
            // keep both their number and their offsets.
            moved.emplace_hint(moved.end(), line, std::move(value));
        } else if (line > old_end_line) {
            shift_offsets(value, shift);
            moved.emplace(line - old_end_line + new_end_line, std::move(value));
        }
    }
    entries = std::move(moved);
}

}  // namespace

// A line exactly at the threshold is not long, and with soft wrap on no line is.
bool is_long_line(const text::Buffer& buffer, std::size_t line, SoftWrapState soft_wrap)
{
    if (soft_wrap == SoftWrapState::On)
        return false;
    return buffer.text().line_content_end(line) - buffer.line_start(line) > long_line_threshold;
}

std::pair<std::size_t, std::size_t> visible_columns(double horizontal_scroll, float cell_width, float text_width)
{
    // Negative scroll is raised to 0 before the conversion to an unsigned type. With cells of 10,
    // a scroll of 25 and a width of 95, the result is first column 2 and a count of 10. The cell
    // width must be above zero.
    const double first = std::floor(std::max(horizontal_scroll, 0.0) / cell_width);
    const double count = std::ceil(std::max(static_cast<double>(text_width), 0.0) / cell_width);
    return {static_cast<std::size_t>(first), static_cast<std::size_t>(count)};
}

void LineColumns::clear()
{
    // The maps are emptied together because they describe the same buffer version and tab size.
    // The callers set those two fields themselves.
    m_checkpoints.clear();
    m_needs_bidi.clear();
    m_bidi_scans.clear();
    m_bidi_layouts.clear();
    m_windows.clear();
}

void LineColumns::replay(const text::EditDelta& delta)
{
    // Used for maps without absolute offsets: the flag is a plain answer about the line, and a
    // layout counts bytes from the line's start, so both stay right when the line moves as a
    // whole.
    auto keep = [](auto&, std::int64_t) {};
    remap(m_checkpoints, delta, [](std::vector<Located>& points, std::int64_t shift) {
        for (auto& point : points)
            point.offset = shifted(point.offset, shift);
    });
    remap(m_needs_bidi, delta, keep);
    remap(m_bidi_scans, delta, [](BidiScan& scan, std::int64_t shift) { scan.end = shifted(scan.end, shift); });
    remap(m_bidi_layouts, delta, keep);
    remap(m_windows, delta, [](std::vector<CachedDisplay>& windows, std::int64_t shift) {
        // Only the window's place in the buffer moves. The shared display text maps offsets
        // relative to the window's start, so it can be kept as it is.
        for (auto& window : windows) {
            window.start = shifted(window.start, shift);
            window.end = shifted(window.end, shift);
        }
    });
}

// Must run before a cache is read or filled. Afterwards the entries describe the buffer's current
// version and the given tab size.
void LineColumns::prepare(const text::Buffer& buffer, std::size_t tab_size)
{
    // Columns and expanded tabs depend on the tab size, so a change empties everything, and no
    // edits need replaying.
    if (tab_size != m_tab_size) {
        clear();
        m_tab_size = tab_size;
        m_version = buffer.version();
        return;
    }
    if (m_version == buffer.version())
        return;
    const auto& log = buffer.display_log();
    // Replay works only if the log reaches back without a gap. From version 7, a log that begins
    // at 8 will do; one that begins at 9 has lost an edit, so the caches are emptied. A buffer
    // version below the cached one is treated the same way.
    if (m_version < buffer.version() && !log.empty() && log.front().version <= m_version + 1) {
        for (const auto& entry : log) {
            // These edits are already in the caches, and replaying them would shift the offsets
            // twice.
            if (entry.version <= m_version)
                continue;
            // The edits are applied in the order they are logged, because each one moves the lines
            // and offsets that the next one refers to.
            for (const auto& delta : entry.deltas)
                replay(delta);
        }
    } else {
        clear();
    }
    m_version = buffer.version();
}

// Returns a cluster boundary with its column. A target inside a cluster gives that cluster's
// start, and a target past the end gives the line's end.
Located LineColumns::locate(const text::Buffer& buffer, std::size_t line, std::size_t target, LocateBy by,
                            std::size_t tab_size)
{
    prepare(buffer, tab_size);
    const auto& rope = buffer.text();
    const std::size_t line_start = buffer.line_start(line);
    const std::size_t line_end = rope.line_content_end(line);
    auto& points = m_checkpoints[line];
    // The line's start is the first checkpoint, so a walk has somewhere to begin and points.back()
    // below is valid.
    if (points.empty())
        points.push_back({line_start, 0});

    // Offsets and columns both ascend through the checkpoints, so the same search works for either
    // kind of target.
    const auto after = std::upper_bound(points.begin(), points.end(), target, [by](std::size_t t, const Located& p) {
        return t < (by == LocateBy::Column ? p.column : p.offset);
    });
    // This is a copy, because appending checkpoints during the walk may reallocate the vector.
    const Located from = after == points.begin() ? points.front() : *std::prev(after);

    std::size_t offset = from.offset;
    std::size_t column = from.column;
    // The walk passes every character from its start, so it also tells the bidirectional check
    // about them: plain characters never need it, the others are looked at one by one.
    auto scan = m_bidi_scans.try_emplace(line, BidiScan{line_start, false}).first;
    // A walk that starts beyond the scanned part would leave a gap of unread text, so it must not
    // move the scan's end.
    const bool extends_scan = from.offset <= scan->second.end;
    bool found = false;
    auto done = [&](Located located) {
        // The finding is stored together with the new end, so it covers exactly the text from the
        // line's start to that end.
        if (extends_scan && located.offset > scan->second.end) {
            scan->second.end = located.offset;
            scan->second.found = scan->second.found || found;
        }
        return located;
    };
    RopeGraphemes graphemes(rope, offset, line_end);
    for (;;) {
        // Plain characters are one cell each: step over them in bulk up to the target or the
        // next checkpoint.
        constexpr std::size_t unbounded = std::numeric_limits<std::size_t>::max();
        const std::size_t next_point = points.back().offset + checkpoint_spacing;
        // Stopping at the next checkpoint keeps a long plain run from being crossed without
        // leaving any. The fallback of 1 keeps the limit above zero.
        std::size_t max_bytes = next_point > offset ? next_point - offset : 1;
        std::size_t max_cells = unbounded;
        if (by == LocateBy::Column)
            max_cells = target > column ? target - column : 0;
        else
            max_bytes = std::min(max_bytes, target > offset ? target - offset : 0);
        const auto skipped = graphemes.skip_plain(max_bytes, max_cells);
        if (skipped.bytes > 0) {
            offset += skipped.bytes;
            column += skipped.cells;
            // Points are added only beyond the last one, so a walk that starts from an earlier
            // checkpoint repeats none and the order holds.
            if (offset >= points.back().offset + checkpoint_spacing)
                points.push_back({offset, column});
            // Bulk steps go on until one makes no progress. The character that stopped them is
            // then taken as a single grapheme below.
            continue;
        }
        auto grapheme = graphemes.next();
        if (!grapheme)
            break;
        const std::size_t cells = grapheme_width(grapheme->text(), column, tab_size);
        if (by == LocateBy::Column) {
            // A tab over columns 4 to 7 gives its own start for target 6. A zero-width grapheme at
            // the target column does not pass it, so the walk steps over it.
            if (column + cells > target)
                return done({offset, column});
        } else if (offset >= target || offset + grapheme->size() > target) {
            return done({offset, column});
        }
        // Only graphemes the walk passes are checked. The one it stops at lies beyond the offset
        // that done records, and a later walk will look at it.
        found = found || bidi::needs_bidi(grapheme->text());
        offset += grapheme->size();
        column += cells;
        if (offset >= points.back().offset + checkpoint_spacing)
            points.push_back({offset, column});
    }
    // The graphemes ran out before the target was reached, so the line's end and its full column
    // count are the answer.
    return done({line_end, column});
}

// Works on a LineColumns of its own, so building the index touches no cache in use. The result
// carries the version and tab size it was made for, which adopt compares before taking it over.
LineIndex LineColumns::index_line(const text::Buffer& copy, std::size_t line, std::size_t tab_size)
{
    LineColumns columns;
    // A target at the line's end makes the walk cover the whole line, which fills both the
    // checkpoints and the bidirectional scan.
    columns.locate(copy, line, copy.text().line_content_end(line), LocateBy::Offset, tab_size);
    const auto scan = columns.m_bidi_scans.at(line);
    return {copy.version(), tab_size, line, std::move(columns.m_checkpoints.at(line)), scan.end, scan.found};
}

bool LineColumns::indexed(const text::Buffer& buffer, std::size_t line, std::size_t tab_size)
{
    // Edits are replayed first, since the stored scan end may still hold an offset from before
    // them.
    prepare(buffer, tab_size);
    // The walks reached the end from the line's start: the checkpoints cover the whole line.
    const auto scan = m_bidi_scans.find(line);
    return scan != m_bidi_scans.end() && scan->second.end >= buffer.text().line_content_end(line);
}

void LineColumns::adopt(const text::Buffer& buffer, LineIndex index)
{
    // Columns in use for another tab size keep theirs: the index would only empty them.
    if ((m_tab_size != 0 && index.tab_size != m_tab_size) || index.checkpoints.empty())
        return;
    // This may set the tab size of unused columns to the index's own. It also brings the
    // checkpoints up to date, so the comparisons below deal with current offsets.
    prepare(buffer, index.tab_size);
    // An index made from another version may hold offsets that edits have moved since, so it is
    // dropped.
    if (index.version != buffer.version())
        return;
    auto& points = m_checkpoints[index.line];
    // Walks made in the meantime may have come as far as the index or further, and their
    // checkpoints are then kept.
    if (!points.empty() && points.back().offset >= index.checkpoints.back().offset)
        return;
    points = std::move(index.checkpoints);
    auto& scan = m_bidi_scans[index.line];
    // The scan is replaced only by one that reaches further, so text already checked is not read
    // again.
    if (scan.end < index.scanned_end)
        scan = {index.scanned_end, index.needs_bidi};
}

// Takes a fractional column and picks the nearer edge of the grapheme under it. Positions left of
// the line count as column 0, and those right of it give the line's end.
std::size_t LineColumns::closest_offset(const text::Buffer& buffer, std::size_t line, std::size_t tab_size, double x)
{
    const double clamped = std::max(x, 0.0);
    const Located found =
        locate(buffer, line, static_cast<std::size_t>(std::floor(clamped)), LocateBy::Column, tab_size);
    const std::size_t line_end = buffer.text().line_content_end(line);
    RopeGraphemes graphemes(buffer.text(), found.offset, line_end);
    const auto grapheme = graphemes.next();
    if (!grapheme)
        return found.offset;
    const std::size_t cells = grapheme_width(grapheme->text(), found.column, tab_size);
    // For a wide grapheme at column 4, x = 5.2 is 1.2 cells in, which is more than half of 2, so
    // column 6 is looked up; exactly 5.0 stays at its start. Looking up the column also steps over
    // zero-width graphemes that follow.
    if (clamped - static_cast<double>(found.column) > static_cast<double>(cells) / 2)
        return locate(buffer, line, found.column + cells, LocateBy::Column, tab_size).offset;
    return found.offset;
}

SharedDisplayText LineColumns::display_window(const text::Buffer& buffer, std::size_t line, const DisplayWindow& window,
                                              std::size_t tab_size)
{
    prepare(buffer, tab_size);
    auto& cached = m_windows[line];
    // A cached window is reused only when its range, start column and direction all match, because
    // each of them can change the text that is shaped.
    for (const auto& entry : cached) {
        if (entry.start == window.start && entry.end == window.end && entry.start_column == window.start_column &&
            entry.direction == window.direction)
            return entry.display;
    }

    DisplayText display;
    std::size_t column = window.start_column;
    std::size_t zero_width_bytes = 0;
    bool after_zero_width = false;
    RopeGraphemes graphemes(buffer.text(), window.start, window.end);
    while (auto grapheme = graphemes.next()) {
        // Segments are stored relative to the window's start, which lets a cached text survive
        // when the line moves in the buffer.
        const std::size_t relative = grapheme->offset() - window.start;
        const std::size_t cells = grapheme_width(grapheme->text(), column, tab_size);
        const std::size_t at = display.text.size();
        if (grapheme->text() == "\t") {
            display.segments.push_back({relative, relative + 1, at, at + cells});
            display.text.append(cells, ' ');
        } else if (cells == 0 && zero_width_bytes >= zero_width_budget && after_zero_width) {
            // Past the budget only the first of a run of zero-width graphemes is kept.
            auto* last = display.segments.empty() ? nullptr : &display.segments.back();
            // The hidden run is extended only if the last segment is itself hidden and touches
            // this grapheme on both sides. One segment then stands for the whole run, and a run
            // interrupted by visible text starts a new one.
            if (last != nullptr && last->display_start == last->display_end && last->display_end == at &&
                last->source_end == relative)
                last->source_end = relative + grapheme->size();
            else
                display.segments.push_back({relative, relative + grapheme->size(), at, at});
        } else {
            display.text.append(grapheme->text());
            // Only zero-width bytes that were really added count against the budget, so hidden
            // ones do not use it up further.
            if (cells == 0)
                zero_width_bytes += grapheme->size();
        }
        after_zero_width = cells == 0;
        column += cells;
    }

    if (window.direction != Direction::None) {
        const std::size_t source_length = window.end - window.start;
        // The mark is put in front of text that is already mapped, so the display side moves by
        // its three bytes while the source side stays.
        for (auto& segment : display.segments) {
            segment.display_start += 3;
            segment.display_end += 3;
        }
        // The mark has an empty source range, so source offset 0 maps to display offset 3, just
        // behind it. Placing it first keeps the segments in ascending order.
        display.segments.insert(display.segments.begin(), DisplaySegment{0, 0, 0, 3});
        const auto mark = window.direction == Direction::LeftToRight ? left_to_right_override : right_to_left_override;
        display.text.insert(0, mark);
        const std::size_t pop_at = display.text.size();
        display.text.append(pop_directional_formatting);
        // The closing mark also has an empty source range, at the window's end. For the source
        // "ab" the display text is 3 + 2 + 3 = 8 bytes long, and this segment is {2, 2, 5, 8}.
        display.segments.push_back({source_length, source_length, pop_at, pop_at + 3});
        display.prefix_len = 3;
    }

    // The text is shared and const, so a caller can go on using it after the cache has dropped its
    // entry.
    auto shared = std::make_shared<const DisplayText>(std::move(display));
    cached.push_back({shared, window.start, window.end, window.start_column, window.direction});
    return shared;
}

// Returns null for a line that needs no bidirectional handling; callers then take logical columns
// as visual ones. Both the yes-or-no answer and the layout are cached for each line.
std::shared_ptr<const bidi::BidiLayout> LineColumns::bidi_layout(const text::Buffer& buffer, std::size_t line,
                                                                 std::size_t tab_size)
{
    prepare(buffer, tab_size);
    const auto& rope = buffer.text();
    const std::size_t line_start = buffer.line_start(line);
    const std::size_t line_end = rope.line_content_end(line);
    auto known = m_needs_bidi.find(line);
    if (known == m_needs_bidi.end()) {
        // Only the text past what the column walks have seen is left to read.
        const auto scan = m_bidi_scans.find(line);
        const std::size_t scan_from = scan == m_bidi_scans.end() ? line_start : std::max(line_start, scan->second.end);
        // If a column walk has already found such text, the answer is known and no chunk is read.
        bool needed = scan != m_bidi_scans.end() && scan->second.found;
        text::Chunks chunks(rope, scan_from, text::Chunks::Direction::Forward);
        while (!needed) {
            const auto chunk = chunks.next();
            if (!chunk || chunk->start >= line_end)
                break;
            // The chunk that holds the starting offset may begin before it, and the last one may
            // run past the line, so both ends are cut to the unread part of the line.
            const std::size_t from = std::max(scan_from, chunk->start) - chunk->start;
            const std::size_t to = std::min(line_end, chunk->start + chunk->text.size()) - chunk->start;
            needed = bidi::needs_bidi(chunk->text.substr(from, to - from));
        }
        known = m_needs_bidi.emplace(line, needed).first;
    }
    if (!known->second)
        return nullptr;
    if (const auto cached = m_bidi_layouts.find(line); cached != m_bidi_layouts.end())
        return cached->second;

    auto layout = std::make_shared<bidi::BidiLayout>();
    std::size_t visual = 0;
    // Runs come in visual order, from left to right, so adding up their cells gives each run its
    // place on the screen.
    for (const auto& run : bidi::visual_runs(buffer.text_in(line_start, line_end))) {
        const std::size_t logical_start =
            locate(buffer, line, line_start + run.byte_start, LocateBy::Offset, tab_size).column;
        const std::size_t logical_end =
            locate(buffer, line, line_start + run.byte_end, LocateBy::Offset, tab_size).column;
        // A run's width is the difference of its logical columns, so tabs count as they do in the
        // line. For three Latin letters and then three Hebrew letters, the runs cover bytes 0 to 3
        // and 3 to 9 but columns 0 to 3 and 3 to 6.
        const std::size_t cells = logical_end - logical_start;
        layout->runs.push_back({run.byte_start, run.byte_end, logical_start, logical_end, visual, visual + cells,
                                run.direction == bidi::RunDirection::RightToLeft});
        visual += cells;
    }
    // The runs themselves stay in visual order. This list holds their indices sorted by byte
    // offset, for looking them up from a position in the text.
    layout->order.resize(layout->runs.size());
    std::iota(layout->order.begin(), layout->order.end(), std::size_t{0});
    std::stable_sort(layout->order.begin(), layout->order.end(), [&](std::size_t a, std::size_t b) {
        return layout->runs[a].byte_start < layout->runs[b].byte_start;
    });
    std::shared_ptr<const bidi::BidiLayout> shared = std::move(layout);
    m_bidi_layouts.emplace(line, shared);
    return shared;
}

std::size_t LineColumns::visual_column(const text::Buffer& buffer, std::size_t line, std::size_t offset,
                                       std::size_t tab_size)
{
    const std::size_t column = locate(buffer, line, offset, LocateBy::Offset, tab_size).column;
    const auto layout = bidi_layout(buffer, line, tab_size);
    if (!layout)
        return column;
    const std::size_t line_start = buffer.line_start(line);
    // An offset before the line's start is raised to it, since the unsigned subtraction would
    // otherwise wrap around.
    const auto* run = layout->run_at(std::max(offset, line_start) - line_start);
    if (run == nullptr)
        return column;
    if (!run->right_to_left)
        return run->visual_start + (column - run->logical_start);
    // Columns count down from the run's right edge. In a run with logical and visual columns 3 to
    // 6, logical column 3 is drawn at 6 and logical column 6 at 3.
    return run->visual_end + run->logical_start - column;
}

// The reverse of visual_column for a fractional x: it finds the run under x, turns the distance
// into a logical column and lets closest_offset round to a grapheme edge.
std::size_t LineColumns::offset_at_visual_column(const text::Buffer& buffer, std::size_t line, double x,
                                                 std::size_t tab_size)
{
    const auto layout = bidi_layout(buffer, line, tab_size);
    if (!layout)
        return closest_offset(buffer, line, tab_size, x);
    const std::size_t line_start = buffer.line_start(line);
    if (layout->runs.empty())
        return line_start;
    // On the border between two runs the right-hand one is chosen, as its neighbour's end is not
    // greater than x. An x beyond the last run falls back to that run.
    const auto found = std::find_if(layout->runs.begin(), layout->runs.end(),
                                    [x](const bidi::BidiRun& run) { return static_cast<double>(run.visual_end) > x; });
    const auto& run = found == layout->runs.end() ? layout->runs.back() : *found;
    const double span = static_cast<double>(run.visual_end - run.visual_start);
    // The distance is held within the run, so an x left of the line or right of it means the run's
    // nearest edge.
    const double d = std::min(std::max(x - static_cast<double>(run.visual_start), 0.0), span);
    // In a right-to-left run over columns 3 to 6, x = 4 is one cell from the left edge, which is
    // logical column 6 - 1 = 5.
    const double logical =
        run.right_to_left ? static_cast<double>(run.logical_end) - d : static_cast<double>(run.logical_start) + d;
    const std::size_t offset = closest_offset(buffer, line, tab_size, logical);
    // Rounding to the nearer edge can step over zero-width text into the neighbouring run, so the
    // result is held within the run that was hit.
    return std::clamp(offset, line_start + run.byte_start, line_start + run.byte_end);
}

std::vector<DisplayWindow> LineColumns::long_line_pieces(const text::Buffer& buffer, std::size_t line,
                                                         std::size_t tab_size, std::size_t first_visible_column,
                                                         std::size_t visible_columns)
{
    // The start is rounded down to a multiple of 64 and leaves at least 64 columns of margin where
    // the line has them. For first visible columns 192 to 255 it stays at 128, so small scrolls
    // keep the same start.
    const std::size_t first = first_visible_column >= 64 ? (first_visible_column - 64) / 64 * 64 : 0;
    // Saturating sums let a caller pass a very large column count to mean the rest of the line.
    const std::size_t last = saturating_add(saturating_add(first_visible_column, visible_columns), 128);
    const auto layout = bidi_layout(buffer, line, tab_size);
    if (!layout) {
        const Located start = locate(buffer, line, first, LocateBy::Column, tab_size);
        const Located end = locate(buffer, line, last, LocateBy::Column, tab_size);
        // In a line without a layout, logical and visual columns agree, so one window is enough
        // and its start column also serves as its x.
        return {DisplayWindow{start.offset, end.offset, start.column, start.column, Direction::None}};
    }

    const std::size_t line_start = buffer.line_start(line);
    std::vector<DisplayWindow> pieces;
    auto run = std::find_if(layout->runs.begin(), layout->runs.end(),
                            [first](const bidi::BidiRun& r) { return r.visual_end >= first; });
    // Runs are in visual order, so the loop can stop at the first one that begins past the right
    // margin.
    for (; run != layout->runs.end() && run->visual_start <= last; ++run) {
        if (run->visual_start == run->visual_end || run->byte_start == run->byte_end)
            continue;
        const std::size_t width = run->visual_end - run->visual_start;
        // Turns a visual column into a distance from the run's left edge, held between 0 and the
        // run's width.
        auto relative = [&](std::size_t column) {
            return column <= run->visual_start ? 0 : std::min(column - run->visual_start, width);
        };
        const std::size_t low = relative(first);
        const std::size_t high = relative(last);
        // In a right-to-left run the left side of the screen shows the later text, so the bounds
        // change places. With run columns 100 to 200, first 128 and last 150, the distances are 28
        // and 50 and the logical range is 150 to 172.
        const std::size_t from = run->right_to_left ? run->logical_end - high : run->logical_start + low;
        const std::size_t to = run->right_to_left ? run->logical_end - low : run->logical_start + high;
        const std::size_t run_start = line_start + run->byte_start;
        const std::size_t run_end = line_start + run->byte_end;
        // locate steps back to the start of a grapheme, which may lie in the run before; the clamp
        // keeps the piece inside its own run.
        const std::size_t start =
            std::clamp(locate(buffer, line, from, LocateBy::Column, tab_size).offset, run_start, run_end);
        const std::size_t end =
            std::clamp(locate(buffer, line, to, LocateBy::Column, tab_size).offset, run_start, run_end);
        // The columns are read again from the final offsets, because rounding and clamping may
        // have moved them away from the requested ones.
        const std::size_t c1 = locate(buffer, line, start, LocateBy::Offset, tab_size).column;
        const std::size_t c2 = locate(buffer, line, end, LocateBy::Offset, tab_size).column;
        // This is the piece's left edge on the screen. In a right-to-left run it belongs to the
        // end of the text: with visual end 200, logical start 100 and c2 at 172, the piece starts
        // at column 128.
        const std::size_t x_column = run->right_to_left ? run->visual_end + run->logical_start - c2
                                                        : run->visual_start + (c1 - run->logical_start);
        pieces.push_back(
            {start, end, c1, x_column, run->right_to_left ? Direction::RightToLeft : Direction::LeftToRight});
    }
    // When no run falls in range, an empty piece at the line's start stands in, so the result has
    // at least one entry.
    if (pieces.empty())
        pieces.push_back({line_start, line_start, 0, 0, Direction::LeftToRight});
    return pieces;
}

void LineColumns::retain_windows(std::span<const std::size_t> sorted_lines)
{
    // The lines must be sorted for the binary search. Only display windows are dropped;
    // checkpoints and layouts stay, so a line that comes back needs no new walk from its start.
    std::erase_if(m_windows, [&](const auto& entry) {
        return !std::binary_search(sorted_lines.begin(), sorted_lines.end(), entry.first);
    });
}

std::map<std::size_t, SharedDisplayText> LineColumns::collect_long_line_windows(const text::Buffer& buffer,
                                                                                std::span<const LongRowPiece> rows,
                                                                                std::size_t tab_size)
{
    std::map<std::size_t, SharedDisplayText> texts;
    // Each piece needs a row number of its own, since a later piece with the same number replaces
    // the earlier text.
    for (const auto& row : rows)
        texts[row.row] = display_window(buffer, row.line, row.window, tab_size);
    return texts;
}

}  // namespace orv::editor::display
