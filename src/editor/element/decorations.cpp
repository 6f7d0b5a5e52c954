/*
 * Turns laid-out rows into the rectangles, colors and shaped text drawn around them, appended to a
 * Decorations value. add_row_decorations is the per-row entry: it resolves the row's position and
 * line limits once into a RowPlace, then hands that to small helpers that read it and push
 * results. Offsets are half-open unless a test says otherwise, and x values are measured from the
 * row's text until text_x is added. The placeholder and scrollbar are worked out separately, once
 * for the whole editor. flash_decay differs from the rest by changing editor state: over several
 * calls it retires changed-line marks that have been on screen long enough.
 */
#include "editor/element/decorations.h"

#include <algorithm>
#include <chrono>
#include <span>
#include <string>

#include "editor/display/display.h"
#include "ui/icons.h"

namespace orv::editor {

namespace fw = orv::framework;

namespace {

// Changed lines stay marked this long once they have been on screen.
constexpr auto flash_lifetime = std::chrono::milliseconds(2500);
// How far a blank line looks for the indent it continues.
constexpr std::uint64_t guide_search_lines = 24;
// A selection running past the end of a row's text shows it takes the line break too.
constexpr double line_break_cells = 0.6;

fw::Color key_color(theme::Hsla key, float alpha_factor = 1)
{
    // The key is a by-value copy, so scaling its alpha leaves the theme's own color alone. The
    // factor multiplies what is there: 0.28 on an alpha of 0.5 gives 0.14.
    key.a *= alpha_factor;
    return ui::to_color(key);
}

fw::Bounds rect(double x, double y, double width, double height)
{
    // Callers compute in double; the narrowing to float happens here, as the last step.
    return {{static_cast<float>(x), static_cast<float>(y)}, {static_cast<float>(width), static_cast<float>(height)}};
}

// A horizontal band of the row between two x values measured from its text x.
fw::Bounds span_rect(double text_x, double y, double x0, double x1, double height)
{
    // The two x values may arrive in either order, as they do in right-to-left text. With x0 = 50
    // and x1 = 20 the band starts at 20 and is 30 wide.
    return rect(text_x + std::min(x0, x1), y, std::abs(x1 - x0), height);
}

// Where one row sits on screen and how to measure inside it.
struct RowPlace {
    // These three are references, so a RowPlace must not outlive the frame, spec and row it was
    // built from.
    const DecorationFrame& frame;
    const RowSpec& spec;
    const RowLayout& row;
    double text_x = 0;
    double y = 0;
    double line_height = 0;
    double cell_width = 0;
    std::uint64_t line_start = 0;
    std::uint64_t line_end = 0;  // before the line break

    // The result is relative to the row's text; add text_x to get a position on screen.
    double x(std::uint64_t offset) const { return row_x_for_offset(row, offset, static_cast<float>(cell_width)); }
    // Both ends count, so a caret after the last character, or on an empty line where start equals
    // end, is still on the line.
    bool holds_on_line(std::uint64_t offset) const { return offset >= line_start && offset <= line_end; }
    bool last_row_of_line() const { return spec.end >= line_end; }
    // The row's start and one past its end, at least one byte wide, for the tests of matches
    // and brackets.
    std::uint64_t probe_end() const { return std::max(spec.end, spec.start + 1); }
};

RowPlace place_row(const DecorationFrame& frame, const RowSpec& spec, const RowLayout& row)
{
    const auto& text = frame.editor.buffer().text();
    RowPlace place{frame, spec, row};
    // Scrolling right lowers text_x, and everything measured from it moves left with it. Bounds at
    // 100, text_left 40, no row offset and a scroll of 30 give 110.
    place.text_x = frame.bounds.left() + frame.geometry.text_left + (row.x_offset - frame.horizontal_scroll);
    place.y = frame.bounds.top() + row.y;
    place.line_height = frame.geometry.line_height;
    place.cell_width = frame.geometry.cell_width;
    place.line_start = text.line_start(spec.line);
    place.line_end = text.line_content_end(spec.line);
    return place;
}

// The selections that may reach into from..to (both ends included). A set is kept sorted and
// free of overlaps, so its ends are sorted too: a frame looks only at the few near its rows,
// not at every one of thousands of carets once per row.
std::span<const text::Selection> selections_near(const text::SelectionSet& set, std::uint64_t from, std::uint64_t to)
{
    const auto& all = set.selections();
    // Two binary searches, the second starting where the first stopped. For selections 2..4,
    // 10..12 and 20..25 with from 12 and to 20, the first is skipped and the other two are kept,
    // since touching an end counts. The span is a view, so don't hold it across a change to the
    // selections.
    const auto first =
        std::partition_point(all.begin(), all.end(), [&](const text::Selection& s) { return s.end() < from; });
    const auto last = std::partition_point(first, all.end(), [&](const text::Selection& s) { return s.start() <= to; });
    return {first, last};
}

fw::Bounds full_width_band(const RowPlace& place, float right_inset)
{
    const auto& frame = place.frame;
    // Starts at the gutter's right edge and ignores horizontal scroll, so the band stays put while
    // the text moves.
    return rect(frame.bounds.left() + frame.geometry.gutter_width, place.y,
                frame.bounds.size.width - frame.geometry.gutter_width - right_inset, place.line_height);
}

void add_flash_bar(const RowPlace& place, Decorations& out)
{
    const auto line = place.spec.line;
    const auto& ranges = place.frame.editor.disk_changes();
    if (std::any_of(ranges.begin(), ranges.end(),
                    [&](const LineRange& r) { return r.first <= line && line < r.second; }))
        out.flash_bars.push_back(rect(place.frame.bounds.left() + 2, place.y, 3, place.line_height));
}

void add_conflict_tint(const RowPlace& place, Decorations& out)
{
    const auto line = place.spec.line;
    const auto& theme = place.frame.theme;
    for (const auto& c : place.frame.editor.conflicts()) {
        std::optional<fw::Color> color;
        if (line == c.start || line == c.separator || line == c.end)
            color = key_color(theme.warning, 0.28f);
        else if (line > c.start && line < c.separator)
            color = key_color(theme.accent, 0.16f);
        else if (line > c.separator && line < c.end)
            color = key_color(theme.success, 0.16f);
        if (color) {
            out.tints.push_back({full_width_band(place, place.frame.geometry.right_reserve), *color});
            // The first conflict that covers the line decides, so a row gets at most one tint.
            return;
        }
    }
}

void add_active_line(const RowPlace& place, Decorations& out)
{
    if (place.frame.editor.mode().kind != EditorMode::Kind::Full)
        return;
    // The search covers the whole line, not just this row, so each wrapped row of the caret's line
    // is highlighted. any_of keeps it to one band however many carets share the line.
    const auto selections = selections_near(place.frame.editor.selections(), place.line_start, place.line_end);
    if (std::any_of(selections.begin(), selections.end(),
                    [&](const text::Selection& s) { return s.is_caret() && place.holds_on_line(s.head); }))
        out.active_lines.push_back(full_width_band(place, 10));
}

// Markers for the spaces and tabs among the row's characters in from..to.
void add_whitespace(const RowPlace& place, std::uint64_t from, std::uint64_t to, Decorations& out)
{
    // Callers may pass a range reaching beyond the row; it is cut to the row here, and a range
    // that misses the row ends up with from >= to.
    from = std::max(from, place.spec.start);
    to = std::min(to, place.spec.end);
    if (from >= to)
        return;
    const auto bytes = place.frame.editor.buffer().text_in(from, to);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != ' ' && bytes[i] != '\t')
            continue;
        // A space or tab is one byte, so at + 1 is the offset just after it. Averaging the two
        // edges finds the middle whichever one is further left: a tab from 16 to 48 gets its 2 by
        // 2 dot at 31.
        const auto at = from + i;
        const double middle = (place.x(at) + place.x(at + 1)) / 2;
        out.whitespace.push_back(rect(place.text_x + middle - 1, place.y + place.line_height / 2 - 1, 2, 2));
    }
}

void add_selections(const RowPlace& place, config::ShowWhitespace show_whitespace, Decorations& out)
{
    const auto& spec = place.spec;
    const double past_end = line_break_cells * place.cell_width;
    for (const auto& selection : selections_near(place.frame.editor.selections(), spec.start, spec.end)) {
        if (selection.is_caret())
            continue;
        const auto s = selection.start();
        const auto e = selection.end();
        // The two ends are treated differently. A selection ending exactly at the row's start
        // covers nothing here, but one starting exactly at its end may still take the line break,
        // so it passes.
        if (e <= spec.start || s > spec.end)
            continue;
        double x0 = 0;
        double x1 = 0;
        // Long lines measure both ends by offset and never touch row.shaped. The line break
        // extends the far end in the reading direction, which is leftwards for right-to-left text.
        if (spec.long_line) {
            x0 = place.x(s);
            x1 = place.x(e);
            if (e > spec.end && place.last_row_of_line())
                x1 += spec.direction == display::Direction::RightToLeft ? -past_end : past_end;
        } else {
            // A selection from an earlier row starts at the text's left edge, and one that
            // continues ends past the shaped width. An empty row inside a selection therefore
            // still shows a stub: at a cell width of 10 it is 6 wide. row.shaped must be set for
            // rows that aren't long lines.
            x0 = s > spec.start ? place.x(s) : 0;
            x1 = e <= spec.end ? place.x(e) : place.row.shaped->width + past_end;
        }
        out.selections.push_back(span_rect(place.text_x, place.y, x0, x1, place.line_height));
        if (show_whitespace == config::ShowWhitespace::Selection)
            add_whitespace(place, s, e, out);
    }
}

void add_matches(const RowPlace& place, Decorations& out)
{
    const auto& editor = place.frame.editor;
    const auto& search = editor.search();
    // Matches show while the find bar is open, and also after it closes for as long as a current
    // match remains.
    if (search.query.empty() || !(editor.find_bar_open() || search.current) || search.matches.empty())
        return;
    const auto& spec = place.spec;
    const auto& matches = search.matches;
    // Matches are sorted and never overlap, so their ends are sorted too.
    auto it =
        std::partition_point(matches.begin(), matches.end(), [&](const ByteRange& m) { return m.end <= spec.start; });
    for (; it != matches.end() && it->start < place.probe_end(); ++it) {
        // Counted from the start of the full match list, not from the first one on this row,
        // because search.current is an index into that same list.
        const auto index = static_cast<std::size_t>(it - matches.begin());
        double x0 = 0;
        double x1 = 0;
        if (spec.long_line) {
            x0 = place.x(it->start);
            x1 = place.x(it->end);
        } else {
            // A match that spans rows is drawn in parts: from the left edge if it began earlier,
            // to the shaped width if it goes on. Unlike a selection it gets no extra width for the
            // line break.
            x0 = it->start > spec.start ? place.x(it->start) : 0;
            x1 = it->end < spec.end ? place.x(it->end) : place.row.shaped->width;
        }
        out.matches.push_back(
            {span_rect(place.text_x, place.y, x0, x1, place.line_height), search.current && *search.current == index});
    }
}

void add_brackets(const RowPlace& place, Decorations& out)
{
    if (!place.frame.bracket_pair)
        return;
    const auto length = place.frame.editor.buffer().text().size();
    for (const auto& bracket : {place.frame.bracket_pair->open, place.frame.bracket_pair->close}) {
        // Each bracket is tested alone, so a pair split over two rows draws one on each. The check
        // against length matters on an empty last row, where probe_end lies one past the end of
        // the text.
        const auto p = static_cast<std::uint64_t>(bracket.start);
        if (p >= place.spec.start && p < place.probe_end() && p < length)
            out.brackets.push_back(
                span_rect(place.text_x, place.y, place.x(p), place.x(bracket.end), place.line_height));
    }
}

void add_cursors(const RowPlace& place, Decorations& out)
{
    const auto& frame = place.frame;
    const auto& spec = place.spec;
    for (const auto& selection : selections_near(frame.editor.selections(), place.line_start, place.line_end)) {
        const auto h = selection.head;
        if (spec.long_line) {
            // A long line may be drawn in several pieces, so its cursors are added with the first
            // piece alone to avoid repeats. A head without an entry in long_line_head_x gets no
            // cursor.
            if (!spec.first_piece || !place.holds_on_line(h) || !frame.long_line_head_x)
                continue;
            const auto x = frame.long_line_head_x->find(h);
            if (x == frame.long_line_head_x->end())
                continue;
            // The stored x is placed from text_left rather than text_x, so the piece's own
            // x_offset is not added to it.
            out.cursors.push_back(
                rect(frame.bounds.left() + frame.geometry.text_left + (x->second - frame.horizontal_scroll), place.y, 2,
                     place.line_height));
            continue;
        }
        // A head at a wrap boundary belongs to the next row; only the last row takes the line's end.
        if (h >= spec.start && (h < spec.end || (h == spec.end && place.last_row_of_line())))
            out.cursors.push_back(rect(place.text_x + place.x(h), place.y, 2, place.line_height));
    }
}

// The display width of a line's leading whitespace, or nothing for a blank line.
std::optional<std::uint64_t> line_indent(const text::Buffer& buffer, std::uint64_t line, std::uint64_t tab_size)
{
    const auto indent_end = buffer.line_indent_end(line);
    // Reaching the end of the content means the line is empty or holds nothing but whitespace;
    // both count as blank.
    if (indent_end >= buffer.text().line_content_end(line))
        return std::nullopt;
    return display::width(buffer.text_in(buffer.line_start(line), indent_end), tab_size);
}

// A blank line continues the indent of its nearest neighbours, the smaller one when both exist.
std::uint64_t guide_indent(const text::Buffer& buffer, std::uint64_t line, std::uint64_t tab_size)
{
    if (const auto own = line_indent(buffer, line, tab_size))
        return *own;
    std::optional<std::uint64_t> above;
    // Stops at the first line that isn't blank. The d <= line test keeps the unsigned line - d
    // from wrapping below zero.
    for (std::uint64_t d = 1; d <= guide_search_lines && d <= line && !above; ++d)
        above = line_indent(buffer, line - d, tab_size);
    std::optional<std::uint64_t> below;
    const auto line_count = static_cast<std::uint64_t>(buffer.line_count());
    for (std::uint64_t d = 1; d <= guide_search_lines && line + d < line_count && !below; ++d)
        below = line_indent(buffer, line + d, tab_size);
    // With 8 above and 4 below, the blank line gets 4, so guides don't run past the end of a
    // nested block.
    if (above && below)
        return std::min(*above, *below);
    // When just one side has an indent within reach it is used; with neither, 0 means no guides.
    return above.value_or(below.value_or(0));
}

void add_indent_guides(const RowPlace& place, Decorations& out)
{
    const auto& frame = place.frame;
    // The loop below needs a tab of at least 1: with 0, (k + 1) * tab would never exceed the
    // indent.
    const std::uint64_t tab = display::effective_tab_size(frame.geometry.tab_size);
    const auto indent = guide_indent(frame.editor.buffer(), place.spec.line, tab);
    const double left = frame.bounds.left() + frame.geometry.text_left;
    // A guide marks the start of each complete indent step. With a tab of 4, an indent of 8 gives
    // guides at columns 0 and 4, while 6 gives just column 0.
    for (std::uint64_t k = 0; (k + 1) * tab <= indent; ++k) {
        const double x = left + static_cast<double>(k * tab) * place.cell_width - frame.horizontal_scroll;
        // Drops guides that have scrolled left of the text area, with one pixel of slack.
        if (x >= left - 1)
            out.indent_guides.push_back(rect(x, place.y, 1, place.line_height));
    }
}

std::shared_ptr<const fw::ShapedLine> shape_in_one_run(const DecorationFrame& frame, std::string_view text,
                                                       const theme::Hsla& color)
{
    // The run's length is in bytes and must cover the whole text.
    const fw::TextRun run{text.size(), frame.font, ui::to_color(color), std::nullopt, std::nullopt};
    return frame.text_system.shape_line(text, frame.geometry.font_size, std::span(&run, 1));
}

void add_line_number(const RowPlace& place, const config::Config& config, Decorations& out)
{
    const auto& frame = place.frame;
    const auto line = place.spec.line;
    const bool cursor_line = line == frame.cursor_line;
    const auto number = config.relative_line_numbers && !cursor_line
                            ? (line > frame.cursor_line ? line - frame.cursor_line : frame.cursor_line - line)
                            : line + 1;
    const auto& color = cursor_line ? frame.theme.editor_active_line_number : frame.theme.editor_line_number;
    out.line_numbers.push_back({static_cast<float>(place.y), shape_in_one_run(frame, std::to_string(number), color)});
}

void add_diff_marks(const RowPlace& place, Decorations& out)
{
    const auto& frame = place.frame;
    const auto line = place.spec.line;
    // Marks sit nine tenths of a cell inside the gutter's right edge: a gutter of 60 and a cell of
    // 10 put them at 51.
    const double x = frame.bounds.left() + frame.geometry.gutter_width - 0.9 * place.cell_width;
    for (const auto& hunk : frame.editor.diff_hunks()) {
        using Kind = DiffHunk::Kind;
        // A deletion leaves no lines to run alongside, so it is matched by its start alone and
        // drawn as a short dash across the row's top edge. The loop goes on afterwards, so a row
        // can carry a deletion dash and a bar together.
        if (hunk.kind == Kind::Deleted) {
            if (hunk.start == line)
                out.gutter_marks.push_back({rect(x - 1, place.y - 1, 6, 3), key_color(frame.theme.deleted)});
        } else if (hunk.start <= line && line < hunk.end) {
            const auto& color = hunk.kind == Kind::Added ? frame.theme.created : frame.theme.modified;
            out.gutter_marks.push_back({rect(x, place.y, 3, place.line_height), key_color(color)});
        }
    }
}

}  // namespace

void add_row_decorations(const DecorationFrame& frame, const RowSpec& spec, const RowLayout& row, Decorations& out)
{
    const auto& config = frame.settings.config();
    const auto place = place_row(frame, spec, row);
    // These depend on the line and not on the piece, so they run once per row. Repeating them for
    // later pieces would stack translucent tints and darken them.
    if (spec.first_piece) {
        add_flash_bar(place, out);
        add_conflict_tint(place, out);
        add_active_line(place, out);
    }
    add_selections(place, config.show_whitespace, out);
    if (config.show_whitespace == config::ShowWhitespace::All)
        add_whitespace(place, spec.start, spec.end, out);
    add_matches(place, out);
    add_brackets(place, out);
    add_cursors(place, out);

    // True for the first piece of a line's first row; wrapped rows below it get no guides, number
    // or diff marks.
    const bool line_head = spec.first_piece && spec.row == 0;
    if (line_head && config.indent_guides && frame.editor.mode().kind == EditorMode::Kind::Full)
        add_indent_guides(place, out);
    if (line_head && frame.geometry.gutter_visible) {
        if (config.line_numbers)
            add_line_number(place, config, out);
        add_diff_marks(place, out);
    }
}

std::shared_ptr<const framework::ShapedLine> placeholder_line(const DecorationFrame& frame)
{
    const auto& placeholder = frame.editor.placeholder();
    // An empty placeholder would draw nothing.
    if (!frame.editor.buffer().text().empty() || !placeholder || placeholder->empty())
        return nullptr;
    return shape_in_one_run(frame, *placeholder, frame.theme.text_placeholder);
}

std::optional<Scrollbar> scrollbar_for(const Editor& editor, const FrameGeometry& geometry, framework::Bounds bounds)
{
    const auto line_count = static_cast<std::uint64_t>(editor.buffer().line_count());
    // With 40 visible rows, 39 lines need no scrollbar and 40 lines get one.
    if (editor.mode().kind != EditorMode::Kind::Full || line_count + 1 <= geometry.visible_rows)
        return std::nullopt;
    const double h = std::max(static_cast<double>(bounds.size.height), 0.0);
    const double lines = static_cast<double>(line_count);
    // The thumb's share of the track is the visible share of the lines: 600 high, 40 rows and 400
    // lines give 60. It is held to at least 24, or to the full height when that is smaller,
    // because std::clamp requires its low bound not to exceed the high one.
    const double thumb_height = std::clamp(h * geometry.visible_rows / lines, std::min(h, 24.0), h);
    const auto& view = editor.view();
    const double line_height = std::max(static_cast<double>(geometry.line_height), 1.0);
    const double position = (static_cast<double>(view.top_line) + view.pixel_offset / line_height) /
                            static_cast<double>(std::max<std::uint64_t>(line_count - 1, 1));
    const double thumb_y = std::clamp((h - thumb_height) * position, 0.0, h - thumb_height);
    Scrollbar bar;
    bar.track = rect(bounds.right() - 10, bounds.top(), 10, h);
    bar.thumb = rect(bar.track.left() + 2, bounds.top() + thumb_y, 6, thumb_height);
    return bar;
}

// Works as a small state machine over repeated calls: the first call that finds a changed line on
// screen records the time and starts the timer, and a later one past flash_lifetime removes the
// marks. last_line is inclusive, while the ranges are half-open.
void flash_decay(Editor& editor, std::uint64_t first_line, std::uint64_t last_line, framework::Clock::time_point now,
                 Editor::Cx& cx)
{
    auto& view = editor.view();
    view.flash_check = false;
    const auto& ranges = editor.disk_changes();
    const bool on_screen = std::any_of(ranges.begin(), ranges.end(), [&](const LineRange& r) {
        return r.first <= last_line && r.second > first_line;
    });
    if (!on_screen) {
        // Scrolling every change out of view cancels the countdown, so it starts from zero when
        // one comes back.
        view.flash_start.reset();
        return;
    }
    if (!view.flash_start) {
        view.flash_start = now;
        editor.start_flash_timer(cx);
        return;
    }
    if (now - *view.flash_start < flash_lifetime)
        return;
    // The lines on screen have been seen; what lies above and below still waits to be.
    std::vector<LineRange> kept;
    for (const auto& [start, end] : ranges) {
        if (start < std::min(end, first_line))
            kept.emplace_back(start, std::min(end, first_line));
        if (std::max(start, last_line + 1) < end)
            kept.emplace_back(std::max(start, last_line + 1), end);
    }
    editor.set_disk_changes(std::move(kept));
    // Clearing the start gives the remaining ranges a full countdown of their own once they are
    // scrolled into view.
    view.flash_start.reset();
    cx.notify();
}

}  // namespace orv::editor
