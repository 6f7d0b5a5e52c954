/*
 * Measures and maps text on a grid of character cells. Text is cut into grapheme clusters by
 * GraphemeCursor, which settles plain characters from their bytes and falls back to an ICU break
 * iterator taken from a per-thread pool. The widths of those clusters, summed from a starting
 * column so that tabs reach their stops, drive the rest: the tab expansion with its two-way offset
 * mapping, and the snapping of shaped glyphs to cells. RopeGraphemes does the same walk over a
 * rope slice chunk by chunk; its callers try skip_plain first and take a single cluster with next
 * where that makes no progress.
 */
#include "editor/display/display.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include "base/result.h"

namespace orv::editor::display {

namespace {

bool is_ascii(char byte) { return static_cast<unsigned char>(byte) < 0x80; }

// ASCII bytes that are one cell and one cluster when an ASCII byte follows: all but tab and CR.
constexpr std::array<bool, 256> plain_ascii = [] {
    // There is an entry for each value of an unsigned char, so a byte can index the table
    // unchecked. Entries from 0x80 up stay false and end a run at the first non-ASCII byte.
    std::array<bool, 256> table{};
    for (std::size_t c = 0; c < 0x80; ++c)
        table[c] = c != '\t' && c != '\r';
    return table;
}();

// The length of a character at `offset` that never joins a neighbour into one cluster: ASCII
// other than controls, or a two-byte Latin letter (U+00A0..U+024F without the soft hyphen).
// 0 for anything else.
std::size_t plain_char_length(std::string_view text, std::size_t offset)
{
    if (offset >= text.size())
        return 0;
    const auto lead = static_cast<unsigned char>(text[offset]);
    if (lead < 0x80)
        return lead >= 0x20 && lead != 0x7F ? 1 : 0;
    // Lead bytes 0xC2 to 0xC9 cover U+0080 to U+027F; combining marks begin above that. A lead
    // byte that ends the text gives 0, because its second byte cannot be read.
    if (lead < 0xC2 || lead > 0xC9 || offset + 1 >= text.size())
        return 0;
    const auto trail = static_cast<unsigned char>(text[offset + 1]);
    if ((trail & 0xC0) != 0x80)
        return 0;
    // Five bits come from the lead byte and six from the trail byte: C3 A9 gives 0xC0 | 0x29 =
    // 0xE9, so the result is 2. C2 85 gives 0x85, a control below 0xA0, so the result is 0.
    const char32_t code = (static_cast<char32_t>(lead & 0x1F) << 6) | (trail & 0x3F);
    return code >= 0xA0 && code != 0xAD ? 2 : 0;
}

// Characters of one cell that form a cluster of their own when `breaks_before` holds at the
// byte after them.
bool breaks_before(std::string_view text, std::size_t offset)
{
    // At the end of the text the answer is false, since a mark could still follow in the next
    // chunk. Plain ASCII needs no separate length test because any ASCII byte already counts as a
    // break.
    return offset < text.size() && (is_ascii(text[offset]) || plain_char_length(text, offset) == 2);
}

// The end of the printable ASCII bytes from `at`, at most `end`; eight bytes at a time.
std::size_t printable_ascii_end(std::string_view text, std::size_t at, std::size_t end)
{
    // The caller keeps `end` within the text, since whole words are read without another bounds
    // check. A byte is flagged when it lies outside 0x20 to 0x7E.
    constexpr std::uint64_t ones = 0x0101010101010101;
    constexpr std::uint64_t highs = ones * 0x80;
    // A byte below 0x20 borrows into its high bit; one above 0x7E carries into it or has it.
    // The lowest flagged byte is exact; flags above it may be false.
    auto flags = [&](std::size_t from) {
        std::uint64_t word = 0;
        // The copy reads eight bytes from any address, where a cast pointer would need alignment.
        std::memcpy(&word, text.data() + from, sizeof word);
        // The first half catches controls: 0x1F - 0x20 wraps to 0xFF, and masking with ~word drops
        // bytes whose high bit was set beforehand. The second half catches 0x7F, which becomes
        // 0x80 when one is added, and bytes from 0x80 up.
        return ((word - ones * 0x20) & ~word & highs) | (((word + ones) | word) & highs);
    };
    // The flag is the top bit of its byte, so a flag in byte 2 is bit 23, and 23 / 8 gives 2.
    auto first_flagged = [](std::uint64_t flagged) { return static_cast<std::size_t>(std::countr_zero(flagged)) / 8; };
    // Only in little-endian order is the lowest byte of the word also the first in memory, which
    // the exactness of the lowest flag depends on. Other machines use the byte loop below for the
    // whole range.
    if constexpr (std::endian::native == std::endian::little) {
        for (; at + 16 <= end; at += 16) {
            const std::uint64_t low = flags(at);
            const std::uint64_t high = flags(at + 8);
            if ((low | high) != 0)
                return low != 0 ? at + first_flagged(low) : at + 8 + first_flagged(high);
        }
        if (at + 8 <= end) {
            if (const std::uint64_t flagged = flags(at); flagged != 0)
                return at + first_flagged(flagged);
            at += 8;
        }
    }
    // Takes the last bytes that do not fill a word. A length of 1 means 0x20 to 0x7E, the same
    // range the word test accepts.
    while (at < end && plain_char_length(text, at) == 1)
        ++at;
    return at;
}

// Opening a break iterator is costly, so each thread keeps the ones it has opened.
class IteratorPool {
public:
    // Runs when the thread ends, because the pool is thread-local, and closes the iterators that
    // have been given back.
    ~IteratorPool()
    {
        for (auto* iterator : m_free)
            ubrk_close(iterator);
    }
    // The iterator leaves the list while it is in use, so several cursors alive at once on a
    // thread each hold a different one. A new one is opened only when the list is empty.
    UBreakIterator* take()
    {
        if (!m_free.empty()) {
            auto* iterator = m_free.back();
            m_free.pop_back();
            return iterator;
        }
        UErrorCode status = U_ZERO_ERROR;
        auto* iterator = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
        verify(U_SUCCESS(status) && iterator != nullptr, "grapheme break iterator opens");
        return iterator;
    }
    void give_back(UBreakIterator* iterator) { m_free.push_back(iterator); }

private:
    std::vector<UBreakIterator*> m_free;
};

IteratorPool& pool()
{
    // One pool per thread makes a lock unnecessary. The pool is looked up at each call, so an
    // iterator goes back to the pool of the thread that destroys its Segmenter.
    thread_local IteratorPool instance;
    return instance;
}

// Needs an offset inside the text. A malformed sequence decodes to U+FFFD and still moves the
// offset on, so loops over damaged text come to an end. ICU's indices are 32-bit, which limits the
// text to lengths that fit them.
char32_t decode_at(std::string_view text, std::size_t& offset)
{
    UChar32 code = 0;
    const auto length = static_cast<std::int32_t>(text.size());
    auto index = static_cast<std::int32_t>(offset);
    U8_NEXT_OR_FFFD(reinterpret_cast<const std::uint8_t*>(text.data()), index, length, code);
    offset = static_cast<std::size_t>(index);
    return static_cast<char32_t>(code);
}

bool is_zero_width(char32_t code)
{
    // This has to come before the category test, because U+00AD is a format character and would
    // otherwise count as zero cells.
    if (code == 0xAD)  // the soft hyphen is drawn where it breaks a word
        return false;
    const auto c = static_cast<UChar32>(code);
    switch (u_charType(c)) {
    case U_NON_SPACING_MARK:
    case U_ENCLOSING_MARK:
    case U_FORMAT_CHAR:
        return true;
    default:
        break;
    }
    // A syllable spelled as U+1100 U+1161 U+11A8 thus takes the two cells of its first consonant
    // and nothing for the other two.
    if ((code >= 0x1160 && code <= 0x11FF) || (code >= 0xD7B0 && code <= 0xD7FF))
        return true;  // Hangul vowels and final consonants join the syllable before them
    // Catches ignorable characters that the category test lets through, such as U+3164, which is a
    // letter by category.
    return u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT) != 0;
}

bool is_wide(char32_t code)
{
    const auto c = static_cast<UChar32>(code);
    const auto east_asian = u_getIntPropertyValue(c, UCHAR_EAST_ASIAN_WIDTH);
    if (east_asian == U_EA_WIDE || east_asian == U_EA_FULLWIDTH)
        return true;
    // Characters of ambiguous East Asian width are not matched above and stay one cell, unless
    // they are drawn as emoji by default.
    return u_hasBinaryProperty(c, UCHAR_EMOJI_PRESENTATION) != 0;
}

// Cells of a string of characters: wide characters and emoji presentation take two, marks and
// format characters none; CR LF is one cell and an emoji joined by ZWJ adds nothing.
std::size_t string_width(std::string_view text)
{
    std::size_t cells = 0;
    std::size_t offset = 0;
    char32_t previous = 0;
    std::size_t previous_cells = 0;
    while (offset < text.size()) {
        const std::size_t start = offset;
        const char32_t code = decode_at(text, offset);
        std::size_t here = 0;
        // Everything up to the no-break space is decided without property lookups. In CR LF the CR
        // counts 0 and the LF 1, so the pair takes one cell; a lone control takes one as well.
        if (code <= 0xA0) {
            const bool cr_before_lf = code == '\r' && start + 1 < text.size() && text[start + 1] == '\n';
            here = cr_before_lf ? 0 : 1;
        } else if (code == 0xFE0F) {
            // Emoji presentation selector: a narrow emoji base becomes wide.
            const bool narrow_emoji =
                previous_cells == 1 && u_hasBinaryProperty(static_cast<UChar32>(previous), UCHAR_EMOJI);
            // The extra cell is added on top of the base's own: U+2764 counts 1 and U+FE0F adds 1,
            // which makes 2. A base that is wide already gains nothing.
            here = narrow_emoji ? 1 : 0;
        } else if (previous == 0x200D && u_hasBinaryProperty(static_cast<UChar32>(code), UCHAR_EXTENDED_PICTOGRAPHIC)) {
            here = 0;  // the joined emoji share the cells of the first one
        } else if (u_hasBinaryProperty(static_cast<UChar32>(code), UCHAR_EMOJI_MODIFIER) && previous_cells > 0 &&
                   u_hasBinaryProperty(static_cast<UChar32>(previous), UCHAR_EMOJI_MODIFIER_BASE)) {
            // A skin tone after a base it can modify, as in U+1F44D U+1F3FD, leaves the width at
            // 2. A tone standing alone does not get here and is measured like other characters.
            here = 0;
        } else if (is_zero_width(code)) {
            here = 0;
        } else {
            here = is_wide(code) ? 2 : 1;
        }
        cells += here;
        // The selector is not remembered as the previous character, so a skin tone after it still
        // finds its base. Its cell is added to the base's count instead, so a second selector
        // finds a width of 2 and adds nothing.
        if (code != 0xFE0F) {
            previous = code;
            previous_cells = here;
        } else {
            previous_cells += here;
        }
    }
    return cells;
}

}  // namespace

std::size_t effective_tab_size(std::uint64_t tab_size)
{
    // Zero would make the remainder in grapheme_width divide by zero.
    return tab_size == 0 ? 1 : static_cast<std::size_t>(tab_size);
}

std::size_t grapheme_width(std::string_view grapheme, std::size_t column, std::size_t tab_size)
{
    if (grapheme.empty())
        return 0;
    if (grapheme.size() == 1 && grapheme[0] == '\t') {
        const std::size_t size = effective_tab_size(tab_size);
        // The distance to the next stop, from 1 to the tab size: with size 4, a tab at column 5
        // takes 4 - 1 = 3 cells and ends at 8, and one at column 4 takes the full 4.
        return size - column % size;
    }
    if (grapheme.size() == 1 && is_ascii(grapheme[0]))
        return 1;
    return string_width(grapheme);
}

std::size_t width(std::string_view text, std::size_t tab_size)
{
    std::size_t column = 0;
    // The running column is passed back in because a tab's width depends on where it starts:
    // "a\tb" with tab size 4 gives 1 + 3 + 1 = 5.
    for_each_grapheme(
        text, [&](std::size_t, std::string_view grapheme) { column += grapheme_width(grapheme, column, tab_size); });
    return column;
}

// ---- grapheme clusters ----

struct GraphemeCursor::Segmenter {
    UText text = UTEXT_INITIALIZER;
    UBreakIterator* iterator = nullptr;

    explicit Segmenter(std::string_view source) : iterator(pool().take())
    {
        UErrorCode status = U_ZERO_ERROR;
        utext_openUTF8(&text, source.data(), static_cast<std::int64_t>(source.size()), &status);
        ubrk_setUText(iterator, &text, &status);
        // ICU calls do nothing once the status holds an error, so this one check covers both calls
        // above.
        verify(U_SUCCESS(status), "grapheme segmenter binds its text");
    }
    // The iterator is bound to an empty text before it returns to the pool, so a pooled iterator
    // keeps no reference to source bytes that may be freed next. Giving it back comes last, after
    // the binding is gone.
    ~Segmenter()
    {
        UErrorCode status = U_ZERO_ERROR;
        UText empty = UTEXT_INITIALIZER;
        utext_openUTF8(&empty, "", 0, &status);
        ubrk_setUText(iterator, &empty, &status);
        utext_close(&empty);
        utext_close(&text);
        pool().give_back(iterator);
    }
    // A copy would give the same iterator back twice, and two cursors could then move it at once.
    Segmenter(const Segmenter&) = delete;
    Segmenter& operator=(const Segmenter&) = delete;
};

GraphemeCursor::GraphemeCursor(std::string_view text) : m_text(text) {}
// The destructor and the moves are defined here, where Segmenter is complete, because the
// unique_ptr must be able to delete it.
GraphemeCursor::~GraphemeCursor() = default;
GraphemeCursor::GraphemeCursor(GraphemeCursor&&) noexcept = default;
GraphemeCursor& GraphemeCursor::operator=(GraphemeCursor&&) noexcept = default;

void GraphemeCursor::bind(std::string_view text)
{
    m_text = text;
    // The old segmenter still points at the previous text. The next one is created only when
    // next_end needs it, so binding to a chunk of plain text costs no ICU call.
    m_segmenter.reset();
}

std::size_t GraphemeCursor::next_end(std::size_t offset)
{
    const std::size_t size = m_text.size();
    if (offset >= size)
        return size;
    const char byte = m_text[offset];
    if (is_ascii(byte)) {
        // Break after CR, LF and controls always; between other ASCII characters always.
        if (byte == '\r' && offset + 1 < size && m_text[offset + 1] == '\n')
            return offset + 2;
        // An ASCII character followed by a non-ASCII byte is left to the steps below, since "e"
        // followed by U+0301 is one cluster. A control is settled here whatever follows it.
        if (offset + 1 == size || is_ascii(m_text[offset + 1]) || static_cast<unsigned char>(byte) < 0x20 ||
            byte == 0x7F)
            return offset + 1;
    }
    // A plain character followed by another plain one (or the end) is a cluster of its own.
    if (const std::size_t length = plain_char_length(m_text, offset); length > 0) {
        // For "é" followed by U+0301, the next byte is 0xCC, which is not plain, so the cluster
        // goes to the segmenter.
        const std::size_t next = offset + length;
        if (next == size || plain_char_length(m_text, next) > 0 || m_text[next] == '\r' || m_text[next] == '\n' ||
            m_text[next] == '\t')
            return next;
    }
    if (!m_segmenter)
        m_segmenter = std::make_unique<Segmenter>(m_text);
    // The text was opened as UTF-8, so ICU's positions are byte offsets and need no conversion.
    const std::int32_t end = ubrk_following(m_segmenter->iterator, static_cast<std::int32_t>(offset));
    // UBRK_DONE is negative and has to be tested before the cast to an unsigned type.
    if (end == UBRK_DONE || static_cast<std::size_t>(end) > size)
        return size;
    // The result lies at least one byte past the offset, so loops that step from end to end cannot
    // stall.
    return std::max(static_cast<std::size_t>(end), offset + 1);
}

// Builds a cursor for a single answer. A loop over one text is cheaper with its own
// GraphemeCursor, which keeps its segmenter between calls.
std::size_t next_grapheme_end(std::string_view text, std::size_t offset)
{
    GraphemeCursor cursor(text);
    return cursor.next_end(offset);
}

// ---- display text ----

DisplayText DisplayText::build(std::string_view source, std::size_t tab_size, std::size_t start_column)
{
    DisplayText result;
    // Without tabs the display text equals the source. The empty segment list then makes
    // to_display and to_source return their argument unchanged.
    if (source.find('\t') == std::string_view::npos) {
        result.text = std::string(source);
        return result;
    }
    result.text.reserve(source.size() + 16);
    GraphemeCursor cursor(source);
    std::size_t column = start_column;
    std::size_t offset = 0;
    while (offset < source.size()) {
        // A run of ASCII bytes other than tab and CR: one cell each, copied at once. The byte before
        // a non-ASCII one may start a longer cluster and goes the slow way.
        std::size_t run = offset;
        while (run < source.size() && plain_ascii[static_cast<unsigned char>(source[run])])
            ++run;
        // In "ae" followed by U+0301 the run first reaches byte 2 and steps back to 1, so "a" is
        // copied and "e" goes to the cursor together with its mark. If only one byte was in the
        // run, nothing is copied here.
        if (run < source.size() && run > offset && static_cast<unsigned char>(source[run]) >= 0x80)
            --run;
        if (run > offset) {
            result.text.append(source.substr(offset, run - offset));
            column += run - offset;
            offset = run;
            continue;
        }
        const std::size_t end = cursor.next_end(offset);
        const std::string_view grapheme = source.substr(offset, end - offset);
        const std::size_t cells = grapheme_width(grapheme, column, tab_size);
        if (grapheme == "\t") {
            const std::size_t at = result.text.size();
            // With tab size 4 and start column 0, "a\tb" becomes "a   b" with the segment {1, 2,
            // 1, 4}: one source byte against three display bytes.
            result.segments.push_back({offset, offset + 1, at, at + cells});
            result.text.append(cells, ' ');
        } else {
            result.text.append(grapheme);
        }
        column += cells;
        offset = end;
    }
    return result;
}

std::size_t DisplayText::to_display(std::size_t source_offset) const
{
    // Finds the last segment that starts at or before the offset. Segments may share a start, as a
    // direction mark and a tab at offset 0 do, and the later one then decides.
    const auto after =
        std::upper_bound(segments.begin(), segments.end(), source_offset,
                         [](std::size_t offset, const DisplaySegment& s) { return offset < s.source_start; });
    if (after == segments.begin())
        return source_offset;
    const auto& segment = *std::prev(after);
    if (source_offset < segment.source_end)
        return segment.display_start;
    // The ends of the nearest segment already contain the differences of those before it, so no
    // sum is needed. With the segment {1, 2, 1, 4}, source offset 2 maps to 2 + 4 - 2 = 4.
    return source_offset + segment.display_end - segment.source_end;
}

std::size_t DisplayText::to_source(std::size_t display_offset) const
{
    const auto after =
        std::upper_bound(segments.begin(), segments.end(), display_offset,
                         [](std::size_t offset, const DisplaySegment& s) { return offset < s.display_start; });
    if (after == segments.begin())
        return display_offset;
    const auto& segment = *std::prev(after);
    if (display_offset < segment.display_end)
        return segment.source_start;
    // With the segment {1, 2, 1, 4}, display offset 4 maps back to 2. A hidden run has an empty
    // display range, so its display position maps to the source offset just after the run.
    return display_offset + segment.source_end - segment.display_end;
}

DisplayText display_text_for(const text::Buffer& buffer, std::size_t start, std::size_t end, std::size_t tab_size)
{
    const std::string copy = buffer.text_in(start, end);
    const std::size_t line = buffer.offset_to_point(start).row;
    const std::size_t line_start = buffer.line_start(line);
    // A range that starts inside the line is measured from the line's start, because its tabs must
    // reach the stops of the line and not stops counted from the range.
    const std::size_t start_column = line_start < start ? width(buffer.text_in(line_start, start), tab_size) : 0;
    return DisplayText::build(copy, tab_size, start_column);
}

// ---- glyphs on the grid ----

framework::ShapedLine align_to_columns(const framework::ShapedLine& line, Direction direction, float cell_width)
{
    struct Cluster {
        std::size_t offset;
        std::size_t column;
        std::size_t width;
    };
    std::vector<Cluster> clusters;
    std::size_t total = 0;
    for_each_grapheme(line.text, [&](std::size_t offset, std::string_view grapheme) {
        // Tabs were expanded to spaces before shaping, so the tab size of 1 only says that a tab
        // still present would take one cell.
        const std::size_t cells = grapheme_width(grapheme, total, 1);
        clusters.push_back({offset, total, cells});
        total += cells;
    });

    framework::ShapedLine aligned = line;
    std::map<std::size_t, float> reference;  // cluster index -> shaped x of its first glyph
    for (auto& run : aligned.runs) {
        for (auto& glyph : run.glyphs) {
            // A glyph may point at a byte inside a cluster, such as a combining mark's, so the
            // search takes the last cluster that starts at or before it.
            const auto after = std::upper_bound(clusters.begin(), clusters.end(), glyph.byte_index,
                                                [](std::size_t offset, const Cluster& c) { return offset < c.offset; });
            if (after == clusters.begin())
                continue;
            const auto index = static_cast<std::size_t>(std::prev(after) - clusters.begin());
            const Cluster& cluster = clusters[index];
            const float shaped_x = glyph.position.x;
            // The first glyph met in a cluster stores its x, and later glyphs of that cluster get
            // the stored value back, even when they belong to another run.
            const float first = reference.try_emplace(index, shaped_x).first->second;
            // Mirroring keeps the cluster's cells together: with 10 cells in total, a cluster at
            // column 2 that is 1 wide moves to cell 7.
            const std::size_t cell =
                direction == Direction::RightToLeft ? total - cluster.column - cluster.width : cluster.column;
            // Only the cluster as a whole is moved, so marks keep their distance from the base.
            // With cells of 8, glyphs shaped at 20 and 22 for column 3 land at 24 and 26.
            glyph.position.x = cell_width * static_cast<float>(cell) + (shaped_x - first);
        }
    }
    for (auto& [offset, x] : aligned.carets) {
        const auto at = std::lower_bound(clusters.begin(), clusters.end(), offset,
                                         [](const Cluster& c, std::size_t o) { return c.offset < o; });
        // A caret offset inside a cluster takes the column of the next cluster, and one past the
        // last cluster's start takes the line's full width.
        const std::size_t column = at == clusters.end() ? total : at->column;
        x = cell_width * static_cast<float>(direction == Direction::RightToLeft ? total - column : column);
    }
    aligned.width = cell_width * static_cast<float>(total);
    return aligned;
}

// ---- rope walk ----

RopeGraphemes::RopeGraphemes(const text::Rope& rope, std::size_t start, std::size_t end)
    : m_rope(rope), m_end(std::min(end, rope.size())), m_offset(std::min(start, m_end)),
      m_chunks(rope, rope.size(), text::Chunks::Direction::Forward)  // set up by the first load
{
}

void RopeGraphemes::load_chunk(std::size_t offset)
{
    // The walk mostly goes on into the next chunk, which the chunk walk has ready.
    if (m_chunk.empty() || offset != m_chunk_start + m_chunk.size())
        m_chunks = text::Chunks(m_rope, offset, text::Chunks::Direction::Forward);
    const auto chunk = m_chunks.next();
    verify(chunk.has_value(), "a rope offset inside the slice has a chunk");
    m_chunk_start = chunk->start;
    // Cutting the chunk at the slice's end keeps text beyond the slice out of the clusters. It
    // relies on callers loading only offsets below m_end.
    const std::size_t usable = std::min(chunk->start + chunk->text.size(), m_end) - chunk->start;
    m_chunk = chunk->text.substr(0, usable);
    // The cursor sees this chunk alone, so a cluster end it reports at the chunk's end is
    // provisional until next has looked further.
    m_cursor.bind(m_chunk);
}

// Returns zero bytes when the character at the current offset is not plain or a limit is already
// reached; the caller then turns to next. The last character of the slice is left to next as well.
RopeGraphemes::Skipped RopeGraphemes::skip_plain(std::size_t max_bytes, std::size_t max_cells)
{
    Skipped skipped;
    while (m_offset < m_end && skipped.bytes < max_bytes && skipped.cells < max_cells) {
        if (m_offset < m_chunk_start || m_offset >= m_chunk_start + m_chunk.size())
            load_chunk(m_offset);
        const std::size_t local = m_offset - m_chunk_start;
        const std::size_t cells_left = max_cells - skipped.cells;
        // A character stepped over ends by `last`, so the byte after it is in this chunk.
        const std::size_t last = std::min(m_chunk.size() - 1, local + (max_bytes - skipped.bytes));
        std::size_t at = local;
        std::size_t cells = 0;
        while (cells < cells_left) {
            // Differences are compared instead of sums, because cells_left may be the largest
            // size_t and adding `at` to it would overflow.
            const std::size_t bound = last - at < cells_left - cells ? last : at + (cells_left - cells);
            const std::size_t run_end = printable_ascii_end(m_chunk, at, bound);
            // The run's last byte may start a cluster with a mark after it.
            const bool whole = run_end == at || breaks_before(m_chunk, run_end);
            // With "abc" followed by a mark, the run ends at 3 but only "ab" is stepped over, so
            // next can return "c" with its mark.
            const std::size_t stepped = whole ? run_end : run_end - 1;
            cells += stepped - at;
            at = stepped;
            if (!whole || cells == cells_left)
                break;
            if (at + 2 > last || plain_char_length(m_chunk, at) != 2 || !breaks_before(m_chunk, at + 2))
                break;
            at += 2;
            ++cells;
        }
        m_offset += at - local;
        skipped.bytes += at - local;
        skipped.cells += cells;

        // The chunk's last character: the next chunk's first byte decides.
        const std::size_t chunk_end = m_chunk_start + m_chunk.size();
        const std::size_t length = plain_char_length(m_chunk, at);
        if (length == 0 || at + length != m_chunk.size() || chunk_end >= m_end || skipped.bytes + length > max_bytes ||
            skipped.cells == max_cells)
            break;
        // The offset has not moved yet. If the loop ends just below, it lies before the loaded
        // chunk, which is why this method and next both test for an offset below m_chunk_start and
        // load again.
        load_chunk(chunk_end);
        if (!breaks_before(m_chunk, 0))
            break;
        m_offset = chunk_end;
        skipped.bytes += length;
        ++skipped.cells;
    }
    return skipped;
}

std::optional<RopeGrapheme> RopeGraphemes::next()
{
    if (m_offset >= m_end)
        return std::nullopt;
    if (m_offset < m_chunk_start || m_offset >= m_chunk_start + m_chunk.size())
        load_chunk(m_offset);
    const std::size_t chunk_end = m_chunk_start + m_chunk.size();
    const std::size_t local = m_offset - m_chunk_start;
    const std::size_t end = m_chunk_start + m_cursor.next_end(local);
    // An end inside the chunk is final, and so is one at the chunk's end when the slice ends there
    // too. The view into the chunk can then be returned without a copy.
    if (end < chunk_end || chunk_end >= m_end) {
        RopeGrapheme grapheme(m_offset, m_chunk.substr(local, end - m_offset));
        m_offset = end;
        return grapheme;
    }
    // The cluster may go on past the joint: widen a copied window, doubling each time.
    std::size_t window_end = chunk_end;
    std::string window;
    std::size_t cluster = 0;
    for (;;) {
        const std::size_t target = std::min(m_offset + 2 * (window_end - m_offset), m_end);
        const auto chunk = m_rope.chunk_at(target);
        verify(chunk.has_value(), "a rope offset inside the slice has a chunk");
        // The window runs on to the end of the chunk that holds the target. From offset 98 with a
        // chunk end of 100, the first target is 102, and the window reaches at least that far.
        window_end = std::max(target, std::min(chunk->start + chunk->text.size(), m_end));
        window = m_rope.text_in(m_offset, window_end);
        cluster = next_grapheme_end(window, 0);
        // A cluster that stops short of the window's end has met a real break. One that fills the
        // window may continue, so the window grows until the slice ends.
        if (cluster < window.size() || window_end >= m_end)
            break;
    }
    // The cluster turned out to end at the joint, so the chunk's own bytes serve and the copied
    // window is dropped.
    if (m_offset + cluster <= chunk_end) {
        RopeGrapheme grapheme(m_offset, m_chunk.substr(local, cluster));
        m_offset += cluster;
        return grapheme;
    }
    window.resize(cluster);
    RopeGrapheme grapheme(m_offset, std::move(window));
    m_offset += cluster;
    return grapheme;
}

}  // namespace orv::editor::display
