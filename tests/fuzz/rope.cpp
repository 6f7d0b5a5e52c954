// The rope under a script of edits read from the input, checked against a plain string after
// every step: text, counts, chunk joints (never inside a CR LF pair or a character), line and
// position conversions, the iterators, and forks, which must keep the text they had. As in a
// buffer, the text stays valid UTF-8 and edits fall on character boundaries.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/utf8_text.h"
#include "text/rope.h"

namespace {

using namespace orv;
using namespace orv::text;

// An insertion that would take the model past this many bytes is skipped. The model is counted
// again after every step, so its size sets the cost of each one.
constexpr std::size_t max_model = 24 * 1024;

// Characters of one to four bytes, and line breaks whole and in halves, so separate edits can form
// a CR LF pair or split one. Each entry is valid UTF-8, which keeps the model valid.
constexpr std::string_view snippets[] = {"a", "\n", "\r", "\r\n", "é", "€", "😀", "\t", " ", "ab\ncd", "\r\r\n\n"};

// Hands out the input from front to back. Past the end it gives zeros and empty text, so an
// operation can read its arguments without asking whether any are left; only the main loop asks
// `done`. `m_at` never passes the end.
class Script {
public:
    explicit Script(std::string_view bytes) : m_bytes(bytes) {}
    bool done() const { return m_at >= m_bytes.size(); }
    std::uint8_t byte() { return done() ? 0 : static_cast<std::uint8_t>(m_bytes[m_at++]); }
    // Two bytes, so 0 to 65535; a missing byte counts as 0.
    std::size_t number() { return (std::size_t{byte()} << 8) | byte(); }
    std::string_view take(std::size_t n)
    {
        // Cuts the length to what remains: with 3 bytes left, take(10) gives those 3 and the
        // script is done.
        n = std::min(n, m_bytes.size() - std::min(m_at, m_bytes.size()));
        const auto taken = m_bytes.substr(std::min(m_at, m_bytes.size()), n);
        m_at += n;
        return taken;
    }

private:
    std::string_view m_bytes;
    std::size_t m_at = 0;
};

// The reference for line numbering: LF, CR and CR LF each end a line, and the pair counts once, at
// its LF. "a\r\nb\r" gives 0, 3 and 5. Empty text has one line, and a text that ends in a break
// has an empty last line starting at its size.
std::vector<std::size_t> line_starts(std::string_view text)
{
    std::vector<std::size_t> starts{0};
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        if (text[i] == '\n' || text[i] == '\r')
            starts.push_back(i + 1);
    }
    return starts;
}

void check_whole(const Rope& rope, const std::string& model)
{
    verify(rope.size() == model.size(), "the rope has the model's size");
    verify(rope.to_string() == model, "the rope holds the model's text");
    verify(rope.summary() == summarize(model), "the rope's counts are the model's");

    std::string joined;
    Chunks chunks(rope, 0, Chunks::Direction::Forward);
    while (const auto chunk = chunks.next()) {
        verify(chunk->start == joined.size(), "chunks follow each other");
        // The first chunk has no joint before it, and `start - 1` would wrap at 0.
        if (chunk->start > 0) {
            verify(!(model[chunk->start - 1] == '\r' && model[chunk->start] == '\n'), "no joint inside CR LF");
            verify(is_char_boundary(model, chunk->start), "no joint inside a character");
        }
        joined += chunk->text;
    }
    verify(joined == model, "the chunks give the text");

    const auto starts = line_starts(model);
    verify(rope.line_count() == starts.size(), "the rope has the model's lines");
    std::size_t index = 0;
    Lines lines(rope, 0, Lines::Direction::Forward);
    while (const auto line = lines.next()) {
        // The index is tested first, so one line too many fails the check instead of reading past
        // `starts`.
        verify(index < starts.size() && line->index == index && line->start == starts[index],
               "the lines start where the model's do");
        // A line's end includes its break and so equals the next start. The content end is only
        // bounded here; check_position works out its exact value.
        const std::size_t end = index + 1 < starts.size() ? starts[index + 1] : model.size();
        verify(line->end == end && line->content_end <= end && line->start <= line->content_end,
               "the lines end where the model's do");
        ++index;
    }
    // Without this, an iterator that stops early would pass, as the loop only checks the lines it
    // was given.
    verify(index == starts.size(), "every line is visited");

    std::size_t at = 0;
    Chars forward(rope, 0, Chars::Direction::Forward);
    while (const auto c = forward.next()) {
        const auto expected = decode_utf8(model, at);
        verify(c->offset == at && c->length == expected.length && c->code == expected.code_point,
               "the characters are the model's");
        at += c->length;
    }
    verify(at == model.size(), "every character is visited");
}

// Compares the conversions at one offset with answers counted from the plain text. The offset may
// fall inside a character or a line break: rows, columns and content ends are checked there too,
// character and UTF-16 counts only on a boundary.
void check_position(const Rope& rope, const std::string& model, std::size_t offset)
{
    offset = std::min(offset, model.size());
    const auto starts = line_starts(model);
    std::size_t row = 0;
    // Finds the last line that starts at or before the offset, so an offset equal to a start
    // belongs to the new line. In "a\r\nb" the starts are 0 and 3, and offset 2 is row 0, column
    // 2.
    while (row + 1 < starts.size() && starts[row + 1] <= offset)
        ++row;
    const auto point = rope.offset_to_point(offset);
    verify(point.row == row && point.column == offset - starts[row], "a point is its line and column");
    verify(rope.line_start(row) == starts[row], "a line starts where the model's does");
    // An offset inside a line break (or on it) stands at the line's content end as a point.
    std::size_t content_end = row + 1 < starts.size() ? starts[row + 1] - 1 : model.size();
    // One step back from the next start passes the LF; a CR LF pair needs a second. For row 0 of
    // "a\r\nb" the end goes from 2 to 1. The comparison with the line's start keeps the look back
    // inside the line.
    if (row + 1 < starts.size() && model[content_end] == '\n' && content_end > starts[row] &&
        model[content_end - 1] == '\r')
        --content_end;
    verify(rope.line_content_end(row) == content_end, "a line's content ends where the model's does");
    // In "a\r\nb", offset 2 therefore comes back as 1, while offsets up to the content end come
    // back unchanged.
    verify(rope.point_to_offset(row, offset - starts[row]) == std::min(offset, content_end),
           "a point gives its offset back");
    if (!is_char_boundary(model, offset))
        return;
    // Counts the text before the offset afresh. In "é😀" the offset 6 has 2 characters before it
    // but 3 UTF-16 units, as the emoji takes two.
    const auto prefix = summarize(std::string_view(model).substr(0, offset));
    verify(rope.offset_to_char(offset) == prefix.chars && rope.char_to_offset(prefix.chars) == offset,
           "character counts convert both ways");
    verify(rope.offset_to_utf16(offset) == prefix.utf16 && rope.utf16_to_offset(prefix.utf16) == offset,
           "UTF-16 counts convert both ways");
    verify(rope.char_start(offset) == offset, "a boundary starts its character");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Script script(std::string_view(reinterpret_cast<const char*>(data), size));
    // The first byte gives the seed's length, up to 255 bytes, and the conversion makes any bytes
    // valid UTF-8.
    const auto seed = to_utf8_lossy(script.take(script.byte()));
    Rope rope(seed);
    std::string model(seed);
    // Both stay empty if the script never forks, so the last comparison holds then too.
    Rope fork;
    std::string fork_model;

    while (!script.done()) {
        const auto op = script.byte() % 8;
        // The extra 1 lets an edit fall at the very end and avoids a division by zero when the
        // text is empty.
        std::size_t offset = script.number() % (model.size() + 1);
        // Moves back to the start of a character, relying on 0 being a boundary to stop.
        while (!is_char_boundary(model, offset))
            --offset;
        std::string text;
        switch (op) {
        case 0:
        case 1:
            text = snippets[script.byte() % std::size(snippets)];
            break;
        case 2:
            text = to_utf8_lossy(script.take(script.byte() % 64));
            break;
        case 3: {
            // Long runs split chunks and grow the tree.
            const auto unit = snippets[script.byte() % std::size(snippets)];
            // Repeats the snippet 1 to 2041 times. The longest emoji run is 8164 bytes, which
            // still fits the limit.
            for (std::size_t n = script.byte() * 8 + 1; n > 0; --n)
                text += unit;
            break;
        }
        case 4:
        case 5: {
            // Removes up to 2047 bytes, less near the end of the text. The end moves forward to a
            // boundary as the start moved back, so whole characters go; the range may be empty.
            std::size_t end = std::min(model.size(), offset + script.number() % 2048);
            while (!is_char_boundary(model, end))
                ++end;
            rope.remove(offset, end);
            model.erase(offset, end - offset);
            break;
        }
        case 6:
            // Replaces any earlier fork. Later edits touch only `rope`, so the fork must still
            // match this copy of the model at the end.
            fork = rope.fork();
            fork_model = model;
            break;
        default:
            check_position(rope, model, offset);
            break;
        }
        // Only the inserting cases fill `text`. One that is too long is dropped whole, not cut, so
        // no character is split.
        if (!text.empty() && model.size() + text.size() <= max_model) {
            rope.insert(offset, text);
            model.insert(offset, text);
        }
        verify(rope.size() == model.size() && rope.summary() == summarize(model), "an edit keeps the counts");
    }
    check_whole(rope, model);
    check_whole(fork, fork_model);
    // Takes at most 16 evenly spaced offsets: 100 bytes give steps of 7, from 0 to 98. Below 16
    // bytes the step is 1 and every offset is tried, the end included. They are not moved to
    // boundaries, so some may fall inside characters.
    for (std::size_t offset = 0; offset <= model.size(); offset += 1 + model.size() / 16)
        check_position(rope, model, offset);
    return 0;
}
