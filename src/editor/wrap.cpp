/*
 * Splits lines of text into display rows that fit a width, and maps between byte offsets and row
 * positions. Rows come from two paths: rows_for_line computes a line when it is asked for, while
 * next_fill_job hands out slices of lines that wrap_slice works through and absorb merges back.
 * Both end in wrap_breaks and share one cache, keyed by line number, that holds break offsets
 * relative to the line's start plus a hash of the text. The hash exposes entries whose line has
 * changed since, and a generation number exposes slices begun before the cache was last cleared.
 */
#include "editor/wrap.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <utility>

#include <unicode/utf8.h>

namespace orv::editor {

namespace {

// Upper limit, in characters, on the indentation that continuation rows are charged for.
constexpr std::size_t max_continuation_indent = 256;

// Characters before which a row does not break unless a space comes first. "a.b" stays together,
// while "foo(bar" may break before the bracket, because the bracket is not in the table.
constexpr std::array<bool, 128> ascii_word_chars = [] {
    std::array<bool, 128> table{};
    for (char c = 'a'; c <= 'z'; ++c)
        table[static_cast<std::size_t>(c)] = true;
    for (char c = 'A'; c <= 'Z'; ++c)
        table[static_cast<std::size_t>(c)] = true;
    for (char c = '0'; c <= '9'; ++c)
        table[static_cast<std::size_t>(c)] = true;
    for (const char c : std::string_view("#$%',-.:=@^_~"))
        table[static_cast<std::size_t>(c)] = true;
    return table;
}();

bool is_word_char(char32_t c)
{
    if (c < 0x80)
        return ascii_word_chars[c];
    // Characters outside these ranges, such as CJK ideographs, are not word characters, so a row
    // may break before them without a space.
    return (c >= 0xC0 && c <= 0x24F) || (c >= 0x400 && c <= 0x4FF) || c == 0x22EF;
}

bool is_ascii(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// wrap_slice and rows_for_line must hash alike, or entries from a fill job would not be recognised
// and each line would be wrapped again.
std::uint64_t hash_text(std::string_view text) { return std::hash<std::string_view>{}(text); }

// The character at `index`, moving the index past it; ASCII goes without the decoder.
char32_t next_char(const std::uint8_t* bytes, std::int32_t& index, std::int32_t length)
{
    if (bytes[index] < 0x80)
        return bytes[index++];
    UChar32 code = 0;
    // Malformed UTF-8 yields U+FFFD and still moves the index on, so loops over damaged text come
    // to an end.
    U8_NEXT_OR_FFFD(bytes, index, length, code);
    return static_cast<char32_t>(code);
}

// The width of a text without its breaks, or more than `limit` once it passes it.
float width_up_to(std::string_view text, const display::CharWidths& widths, float limit)
{
    float width = 0;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t index = 0;
    // Stopping at the limit keeps the cost for a very long line down to its first row.
    while (index < length && width <= limit) {
        const char32_t c = next_char(bytes, index, length);
        if (c != '\n')
            width += widths.of(c);
    }
    return width;
}

// The breaks of one line's text (without its line break), relative to its start.
std::vector<std::size_t> line_breaks(std::string_view text, const display::CharWidths& widths, std::size_t tab_size,
                                     float wrap_width)
{
    std::vector<std::size_t> breaks;
    if (text.find('\t') == std::string_view::npos) {
        // Without tabs the display text is the text itself.
        breaks = wrap_breaks(text, widths, wrap_width);
    } else {
        // Tabs take a varying number of columns, so the breaks are found in the expanded text and
        // then mapped back to source offsets.
        const auto display = display::DisplayText::build(text, tab_size, 0);
        breaks = wrap_breaks(display.text, widths, wrap_width);
        for (auto& at : breaks)
            at = display.to_source(at);
    }
    // A break at 0 or at the end of the text would only split off an empty row.
    std::erase_if(breaks, [&](std::size_t at) { return at == 0 || at >= text.size(); });
    return breaks;
}

}  // namespace

WrapSlice wrap_slice(const WrapJob& job)
{
    // The generation travels with the result so that absorb can tell whether the cache was cleared
    // in the meantime.
    WrapSlice slice{job.generation, job.first_line, {}};
    const std::size_t end_line = std::min(job.end_line, job.text.line_count());
    if (job.first_line >= end_line)
        return slice;
    slice.entries.reserve(end_line - job.first_line);
    text::Lines lines(job.text, job.first_line, text::Lines::Direction::Forward);
    // Lives outside the loop body because the view of the current line may point into it.
    std::string owned;
    for (std::size_t line = job.first_line; line < end_line; ++line) {
        const auto at = lines.next();
        if (!at)
            break;
        // Borrowed from the chunk that holds the whole line (the common case), else copied.
        std::string_view text;
        const auto chunk = job.text.chunk_at(at->start);
        if (chunk && at->content_end <= chunk->start + chunk->text.size()) {
            text = chunk->text.substr(at->start - chunk->start, at->content_end - at->start);
        } else {
            owned = job.text.text_in(at->start, at->content_end);
            text = owned;
        }
        // An empty line gets an entry too: absorb derives the line number from an entry's
        // position, so a skipped one would shift all that follow.
        WrapEntry entry{hash_text(text), {}};
        if (!text.empty())
            entry.breaks = line_breaks(text, job.widths, job.tab_size, job.wrap_width);
        slice.entries.push_back(std::move(entry));
    }
    return slice;
}

// Walks the text once, remembering the latest place where a break is allowed, and breaks there
// when the width overflows. With characters 10 wide and a wrap width of 60, "foo bar baz" reaches
// 70 at the "r" and breaks at 4, then reaches 70 again at the "z" and breaks at 8. The offsets
// returned are strictly ascending.
std::vector<std::size_t> wrap_breaks(std::string_view text, const display::CharWidths& widths, float wrap_width)
{
    std::vector<std::size_t> breaks;
    // The width only grows until the first break, so a text that cannot exceed the width has none.
    if (static_cast<float>(text.size()) * widths.widest_ascii() <= wrap_width && is_ascii(text))
        return breaks;
    // The test above is a rough bound for ASCII; here the real widths decide whether the full scan
    // is needed.
    if (width_up_to(text, widths, wrap_width) <= wrap_width)
        return breaks;
    constexpr std::size_t none = std::numeric_limits<std::size_t>::max();
    float width = 0;
    std::size_t last_break = 0;
    std::size_t candidate = none;  // a break opportunity before this offset
    float candidate_width = 0;     // the width reached before it
    std::size_t first_non_space = none;
    std::size_t indent = none;
    bool after_space = false;  // whether the previous character was a space

    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t index = 0;
    while (index < length) {
        // Taken before next_char moves the index, so a break falls on the first byte of a
        // character.
        const auto offset = static_cast<std::size_t>(index);
        const char32_t c = next_char(bytes, index, length);
        if (c == '\n')
            continue;
        const bool space = c == ' ';
        // Written without branches on the character: these are the unpredictable ones.
        const bool opportunity = (first_non_space != none) & !space & (after_space | !is_word_char(c));
        // The width is stored before this character is added, since the character would open the
        // next row.
        candidate = opportunity ? offset : candidate;
        candidate_width = opportunity ? width : candidate_width;
        if (!space && first_non_space == none)
            first_non_space = offset;
        const float char_width = widths.of(c);
        width += char_width;
        // The offset test leaves at least one character in each row, even where a single character
        // is wider than the wrap width.
        if (width > wrap_width && offset > last_break) {
            // Settled at the first break after text has begun and then kept: with three leading
            // spaces, later rows start with the width of three spaces already used.
            if (indent == none && first_non_space != none)
                indent = std::min(first_non_space - last_break, max_continuation_indent);
            if (candidate != none) {
                last_break = candidate;
                // What remains is the width of the characters from the candidate up to and
                // including this one; any indent counted in the old row drops out and is added
                // again below.
                width -= candidate_width;
                candidate = none;
            } else {
                // No allowed place in this row, as in a word longer than the row, so the word is
                // cut before the overflowing character.
                last_break = offset;
                width = char_width;
            }
            if (indent != none)
                width += widths.space() * static_cast<float>(indent);
            breaks.push_back(last_break);
            continue;  // the overflowing character does not become the previous one
        }
        after_space = space;
    }
    return breaks;
}

// Turns relative breaks into absolute, adjoining rows. Start 100, length 11 and breaks 4 and 8
// give 100-104, 104-108 and 108-111. Breaks that do not advance or lie outside the text are
// skipped, and there is at least one row, even for length 0.
std::vector<Row> rows_from_breaks(std::size_t start, std::size_t length, const std::vector<std::size_t>& breaks)
{
    std::vector<Row> rows;
    std::size_t previous = 0;
    for (const std::size_t at : breaks) {
        if (at > previous && at < length) {
            rows.push_back({start + previous, start + at});
            previous = at;
        }
    }
    rows.push_back({start + previous, start + length});
    return rows;
}

void SoftWrap::clear_cache()
{
    // A large cache waits for the next fill job to free it; one already waiting goes now.
    constexpr std::size_t freed_in_place = 4096;
    if (m_rows.size() > freed_in_place && m_retired.empty()) {
        m_retired = std::move(m_rows);
        m_rows = {};
    } else {
        m_rows.clear();
    }
    m_next = {};
    ++m_generation;
    m_fill_line = 0;
}

void SoftWrap::toggle()
{
    m_enabled = !m_enabled;
    clear_cache();
}

void SoftWrap::set_enabled(Switch value)
{
    const bool enabled = value == Switch::On;
    if (enabled != m_enabled)
        toggle();
}

bool SoftWrap::update_wrap_width(float width)
{
    // Compared with the stored width, not the last one offered, so small steps add up: from 800,
    // 800.4 keeps the cache and a following 800.8 clears it.
    if (m_wrap_width && std::abs(*m_wrap_width - width) <= 0.5f)
        return false;
    m_wrap_width = width;
    clear_cache();
    return true;
}

SoftWrap::LineText SoftWrap::read_line(const text::Buffer& buffer, std::size_t line)
{
    const auto& rope = buffer.text();
    LineText result;
    std::string_view chunk;
    std::size_t chunk_start = 0;
    // Reading lines in order continues where the last one ended and saves the line_start lookup. A
    // different version, line or summary means the remembered position may not fit this text.
    const bool follows =
        m_next.rope && m_next.version == buffer.version() && m_next.line == line && m_next.summary == rope.summary();
    if (follows) {
        result.start = m_next.start;
        chunk = m_next.chunk;
        chunk_start = m_next.chunk_start;
    } else {
        result.start = rope.line_start(line);
    }
    // Also true when the previous line's break ended its chunk, or when nothing was remembered and
    // the chunk is empty.
    if (result.start >= chunk_start + chunk.size() || result.start < chunk_start) {
        const auto found = rope.chunk_at(result.start);
        chunk = found ? found->text : std::string_view();
        chunk_start = found ? found->start : result.start;
    }
    // Borrowed from the chunk that holds the whole line (the common case), else copied.
    const std::size_t from = result.start - chunk_start;
    const std::size_t found = text::find_line_break(chunk, from);
    const bool last_chunk = chunk_start + chunk.size() == rope.size();
    // Without a break in a chunk that is not the last, the line runs on into the next chunk and
    // has to be copied together.
    if (found == std::string_view::npos && !last_chunk) {
        result.owned = rope.text_in(result.start, rope.line_content_end(line));
        result.text = result.owned;
        return result;
    }
    const std::size_t end = found == std::string_view::npos ? chunk.size() : found;
    result.text = chunk.substr(from, end - from);
    if (found != std::string_view::npos) {
        // A CR LF pair is one break: in "ab\r\ncd" it is found at 2 and the next line starts at 4.
        const bool crlf = chunk[found] == '\r' && found + 1 < chunk.size() && chunk[found + 1] == '\n';
        m_next = {rope.fork(), buffer.version(), rope.summary(), line + 1, chunk_start + found + (crlf ? 2 : 1),
                  chunk,       chunk_start};
    }
    return result;
}

std::vector<Row> SoftWrap::rows_for_line(const WrapContext& context, std::size_t line)
{
    const auto& rope = context.buffer.text();
    if (!m_enabled || !m_wrap_width) {
        const std::size_t start = context.buffer.line_start(line);
        return {Row{start, rope.line_content_end(line)}};
    }
    const LineText line_text_now = read_line(context.buffer, line);
    const std::string_view text = line_text_now.text;
    const std::size_t start = line_text_now.start;
    if (text.empty())
        return {Row{start, start}};

    // Edits need not clear the cache: when lines shift or change, the hash stored under a line
    // number no longer matches, and that line alone is wrapped again.
    const std::uint64_t hash = hash_text(text);
    auto found = m_rows.find(line);
    if (found == m_rows.end() || found->second.text_hash != hash) {
        auto breaks = line_breaks(text, context.measurer.char_widths(), context.tab_size, *m_wrap_width);
        found = m_rows.insert_or_assign(line, WrapEntry{hash, std::move(breaks)}).first;
    }
    return rows_from_breaks(start, text.size(), found->second.breaks);
}

std::optional<WrapJob> SoftWrap::next_fill_job(const WrapContext& context)
{
    const std::size_t line_count = context.buffer.line_count();
    if (!m_enabled || !m_wrap_width || m_fill_line >= line_count)
        return std::nullopt;
    const std::size_t first = m_fill_line;
    // Room for every line now, while the cache is small: growing it slice by slice would
    // rehash a large table on the main thread.
    if (first == 0)
        m_rows.reserve(line_count);
    // Advanced when the job is handed out, not when its result arrives, so successive calls cover
    // successive ranges. Slices of 1000 over 2500 lines would end at 1000, 2000 and 2500, after
    // which there is no job.
    m_fill_line = std::min(line_count, first + wrap_slice_lines);
    return WrapJob{.text = context.buffer.text().fork(),
                   .generation = m_generation,
                   .first_line = first,
                   .end_line = m_fill_line,
                   .widths = context.measurer.char_widths(),
                   .tab_size = context.tab_size,
                   .wrap_width = *m_wrap_width,
                   .retired = std::exchange(m_retired, {})};
}

void SoftWrap::absorb(WrapSlice slice)
{
    if (slice.generation != m_generation)
        return;
    // An entry already present stays, as rows_for_line may have made it from newer text than the
    // job's fork. A stale entry added here is caught later by its hash.
    for (std::size_t i = 0; i < slice.entries.size(); ++i)
        m_rows.try_emplace(slice.first_line + i, std::move(slice.entries[i]));
}

// Reads the cache without wrapping anything or checking the hash, so a line not yet cached counts
// as one row and a changed one may give its former count.
std::size_t SoftWrap::estimated_row_count(std::size_t line) const
{
    if (!m_enabled || !m_wrap_width)
        return 1;
    const auto found = m_rows.find(line);
    if (found == m_rows.end())
        return 1;
    // Counted as the row builder does: a break that does not move forward starts no row.
    std::size_t rows = 1;
    std::size_t previous = 0;
    for (const std::size_t at : found->second.breaks) {
        if (at > previous) {
            ++rows;
            previous = at;
        }
    }
    return rows;
}

DisplayPosition SoftWrap::display_position(const WrapContext& context, std::size_t offset)
{
    offset = std::min(offset, context.buffer.text().size());
    const std::size_t line = context.buffer.offset_to_point(offset).row;
    // A long line is treated as a single row, with x computed from its visual column and the cell
    // width instead of measured text.
    if (display::is_long_line(context.buffer, line, state())) {
        const std::size_t column = context.columns.visual_column(context.buffer, line, offset, context.tab_size);
        return {line, 0, static_cast<double>(column) * context.measurer.cell_width()};
    }
    const auto rows = rows_for_line(context, line);
    // An offset exactly on a break belongs to the row it starts: with rows 100-104 and 104-108,
    // offset 104 is at the start of the second. The end of the line lies in no row by this test
    // and falls to the last one.
    const auto holding = std::find_if(rows.begin(), rows.end(), [offset](const Row& r) { return r.end > offset; });
    const auto index = holding == rows.end() ? rows.size() - 1 : static_cast<std::size_t>(holding - rows.begin());
    const Row& row = rows[index];
    const auto display = display::display_text_for(context.buffer, row.start, row.end, context.tab_size);
    // The inner minimum prevents unsigned wraparound, and the outer one places an offset inside
    // the line break at the row's end.
    const std::size_t position =
        display.to_display(std::min(offset - std::min(offset, row.start), row.end - row.start));
    return {line, index, context.measurer.x_for_index(display.text, position)};
}

std::size_t SoftWrap::offset_for_x(const WrapContext& context, std::size_t line, std::size_t row, double x)
{
    const auto& rope = context.buffer.text();
    if (display::is_long_line(context.buffer, line, state()))
        return context.columns.offset_at_visual_column(context.buffer, line, x / context.measurer.cell_width(),
                                                       context.tab_size);
    const auto rows = rows_for_line(context, line);
    // A row index past the end picks the last row, so a caller may pass a row from before the line
    // was wrapped differently.
    const Row& chosen = rows[std::min(row, rows.size() - 1)];
    const auto display = display::display_text_for(context.buffer, chosen.start, chosen.end, context.tab_size);
    const std::size_t index =
        std::min(context.measurer.index_for_x(display.text, static_cast<float>(std::max(x, 0.0))), display.text.size());
    const std::size_t source = display.to_source(index);
    // Moves the result back to the start of a character, so that the offset does not split a
    // multi-byte sequence.
    return rope.char_start(std::min(chosen.start + std::min(source, chosen.end - chosen.start), rope.size()));
}

}  // namespace orv::editor
