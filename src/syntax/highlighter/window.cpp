#include "syntax/highlighter/window.h"

#include <algorithm>

namespace orv::syntax::highlighter {

namespace {

constexpr auto slice = std::chrono::milliseconds{6};

// How far a window's end looks for a line start before it cuts a line.
constexpr std::size_t line_search_bytes = 4096;

// A quarter of the window on either side stays clear of the view.
constexpr std::size_t window_margin_bytes = parse_window_bytes / 4;

// Where an offset goes through an edit; text inserted at the offset lands after it, or before it
// for a window's end, so that the window takes in text typed at either of its ends.
ByteOffset map_offset(ByteOffset offset, const text::EditDelta& edit, bool end)
{
    if (offset < edit.start_byte || (offset == edit.start_byte && !end))
        return offset;
    if (offset >= edit.old_end_byte)
        return offset - edit.old_end_byte + edit.new_end_byte;
    return end ? edit.new_end_byte : edit.start_byte;
}

}  // namespace

ByteRange window_around(const text::Rope& text, ByteRange shown)
{
    const ByteOffset size = text.size();
    const ByteOffset centre = std::min(shown.start, size);
    ByteOffset start = centre > parse_window_bytes / 2 ? centre - parse_window_bytes / 2 : 0;
    const ByteOffset end = std::min(size, start + parse_window_bytes);
    start = end > parse_window_bytes ? std::min(start, end - parse_window_bytes) : 0;
    const auto line_start_before = [&](ByteOffset offset) {
        const auto line = text.line_start(static_cast<std::size_t>(text.offset_to_point(offset).row));
        return offset - line <= line_search_bytes ? line : text.char_start(offset);
    };
    const auto line_start_after = [&](ByteOffset offset) {
        if (offset >= size)
            return size;
        const auto row = static_cast<std::size_t>(text.offset_to_point(offset).row);
        if (text.line_start(row) == offset)
            return offset;
        const auto next = text.line_start(row + 1);
        return next - offset <= line_search_bytes ? next : text.char_start(offset);
    };
    return {line_start_before(start), line_start_after(end)};
}

bool window_covers(ByteRange window, ByteRange shown, ByteOffset text_size)
{
    const bool from_start = window.start == 0 || shown.start >= window.start + window_margin_bytes;
    const bool to_end = window.end >= text_size || shown.end + window_margin_bytes <= window.end;
    return from_start && to_end;
}

ByteRange shift_window(ByteRange window, std::span<const text::EditDelta> edits)
{
    for (const auto& edit : edits) {
        const auto start = map_offset(window.start, edit, false);
        window = {start, std::max(start, map_offset(window.end, edit, true))};
    }
    return window;
}

Result<WindowPreview> WindowPreview::create(const text::Rope& text, ByteRange shown, GrammarHandle grammar)
{
    auto layer = Layer::create(std::move(grammar));
    if (!layer)
        return fail(layer.error().message);
    return WindowPreview(std::move(*layer), window_around(text, shown));
}

bool WindowPreview::advance(const text::Rope& text)
{
    if (!m_dirty)
        return false;
    if (m_range_stale) {
        m_layer.set_range(m_range, text);
        m_range_stale = false;
    }
    // A cancelled parse keeps its state in the parser and resumes on the next call.
    if (m_layer.parse(text, Clock::now() + slice) != ParseOutcome::Complete)
        return false;
    m_dirty = false;
    return true;
}

void WindowPreview::apply_edits(std::span<const text::EditDelta> edits)
{
    m_layer.reset_parser();
    for (const auto& edit : edits)
        m_layer.apply_edit(edit);
    m_range = shift_window(m_range, edits);
    m_range_stale = true;
    m_dirty = true;
}

}  // namespace orv::syntax::highlighter
