/*
 * Computes where a caret lands for each kind of motion, from a buffer and a byte offset, without
 * changing the buffer or keeping state between calls. Word motions read characters one by one and
 * group them by class, horizontal steps go by grapheme cluster inside a line, and paragraph
 * motions look only at which lines are empty. Line breaks are handled apart from the text: a
 * sideways step crosses a whole break at once, and a word run ends at a line feed.
 */
#include "text/movement.h"

#include <optional>

#include <unicode/uchar.h>

#include "text/buffer.h"
#include "text/grapheme.h"

namespace orv::text::movement {

namespace {

std::size_t line_of(const Buffer& buffer, ByteOffset offset)
{
    return static_cast<std::size_t>(buffer.text().offset_to_point(offset).row);
}

// A line that holds only spaces has content, so it does not separate paragraphs.
bool is_empty_line(const Buffer& buffer, std::size_t line)
{
    return buffer.line_start(line) == buffer.text().line_content_end(line);
}

// Walks from `offset` while characters keep class `cls`, stopping at a line feed.
ByteOffset walk_class(const Buffer& buffer, ByteOffset offset, CharClass cls, Chars::Direction direction)
{
    Chars chars(buffer.text(), offset, direction);
    ByteOffset at = offset;
    while (const auto c = chars.next()) {
        if (c->code == U'\n' || char_class(c->code) != cls)
            break;
        at = direction == Chars::Direction::Forward ? c->offset + c->length : c->offset;
    }
    return at;
}

// The shared scan of the word motions: blanks first, then one run of the first other class.
ByteOffset word_walk(const Buffer& buffer, ByteOffset offset, Chars::Direction direction)
{
    const bool forward = direction == Chars::Direction::Forward;
    Chars chars(buffer.text(), offset, direction);
    std::optional<CharClass> chosen;
    bool passed = false;
    ByteOffset at = offset;
    while (const auto c = chars.next()) {
        // A line feed is crossed only when it is the first character met; otherwise the walk stops
        // beside it. In "a  \nb" going forward from 1 stops at 3, and the next call returns 4.
        if (c->code == U'\n') {
            if (!passed)
                return forward ? offset + 1 : offset - 1;
            break;
        }
        const CharClass cls = char_class(c->code);
        if (chosen && cls != *chosen)
            break;
        // Blanks choose no class, so they are passed until the first other character sets the run
        // to follow. In "foo  bar" going forward from 3 ends at 8, and going backward from 8 ends
        // at 5.
        if (!chosen && cls != CharClass::Whitespace)
            chosen = cls;
        passed = true;
        at = forward ? c->offset + c->length : c->offset;
    }
    return at;
}

}  // namespace

CharClass char_class(char32_t c)
{
    const auto code = static_cast<UChar32>(c);
    if (u_hasBinaryProperty(code, UCHAR_WHITE_SPACE))
        return CharClass::Whitespace;
    // The underscore and, below, all kinds of number count as word characters, so "foo_bar2" is
    // one run. What is left, symbols included, falls to punctuation.
    if (c == U'_' || u_hasBinaryProperty(code, UCHAR_ALPHABETIC))
        return CharClass::Word;
    const auto type = u_charType(code);
    if (type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER)
        return CharClass::Word;
    return CharClass::Punctuation;
}

std::pair<ByteOffset, ByteOffset> word_range(const Buffer& buffer, ByteOffset offset)
{
    const Rope& text = buffer.text();
    std::optional<CharClass> cls;
    if (offset < text.size()) {
        const auto here = Chars(text, offset, Chars::Direction::Forward).next();
        if (char_class(here->code) != CharClass::Whitespace)
            cls = char_class(here->code);
    }
    // On white space or at the end of the text the character before decides: in "foo bar" offset 3
    // gives [0, 3). If that one is white space too, the range is the blank run around the offset,
    // which is empty between two line feeds.
    if (!cls) {
        if (offset == 0)
            return {offset, offset};
        cls = char_class(Chars(text, offset, Chars::Direction::Backward).next()->code);
    }
    return {walk_class(buffer, offset, *cls, Chars::Direction::Backward),
            walk_class(buffer, offset, *cls, Chars::Direction::Forward)};
}

ByteOffset next_word_end(const Buffer& buffer, ByteOffset offset)
{
    if (offset >= buffer.text().size())
        return buffer.text().size();
    return word_walk(buffer, offset, Chars::Direction::Forward);
}

ByteOffset previous_word_start(const Buffer& buffer, ByteOffset offset)
{
    if (offset == 0)
        return 0;
    return word_walk(buffer, offset, Chars::Direction::Backward);
}

ByteOffset left(const Buffer& buffer, ByteOffset offset)
{
    if (offset == 0)
        return 0;
    const std::size_t line = line_of(buffer, offset);
    const ByteOffset start = buffer.line_start(line);
    if (offset == start)
        return buffer.text().line_content_end(line - 1);
    return previous_grapheme_boundary(buffer.text(), offset, start);
}

ByteOffset right(const Buffer& buffer, ByteOffset offset)
{
    const Rope& text = buffer.text();
    if (offset >= text.size())
        return text.size();
    const std::size_t line = line_of(buffer, offset);
    const ByteOffset content_end = text.line_content_end(line);
    // Being at or past the content end but before the end of the text means that this line has a
    // break, so a next line exists.
    if (offset >= content_end)
        return buffer.line_start(line + 1);
    return next_grapheme_boundary(text, offset, content_end);
}

ByteOffset line_beginning(const Buffer& buffer, ByteOffset offset)
{
    const std::size_t line = line_of(buffer, offset);
    const ByteOffset start = buffer.line_start(line);
    const ByteOffset indent_end = buffer.line_indent_end(line);
    // Repeated calls switch between the indent end and the line start. With a line at 0 and its
    // indent end at 4, offset 10 goes to 4, 4 goes to 0, 0 goes to 4, and 2 goes to 0.
    return offset > indent_end || offset == start ? indent_end : start;
}

ByteOffset line_end(const Buffer& buffer, ByteOffset offset)
{
    return buffer.text().line_content_end(line_of(buffer, offset));
}

ByteOffset next_paragraph(const Buffer& buffer, ByteOffset offset)
{
    const ByteOffset size = buffer.text().size();
    const std::size_t last = buffer.line_count() - 1;
    std::size_t line = line_of(buffer, offset);
    if (line == last)
        return size;
    // Empty lines right below the caret's line belong to the gap being left.
    do {
        if (line + 1 == last)
            return size;
        ++line;
    } while (is_empty_line(buffer, line));
    for (; line < last; ++line)
        if (is_empty_line(buffer, line))
            return buffer.line_start(line);
    // On the last line the start of an empty one is the text length too.
    return size;
}

ByteOffset previous_paragraph(const Buffer& buffer, ByteOffset offset)
{
    std::size_t line = line_of(buffer, offset);
    if (line == 0)
        return 0;
    --line;
    while (line != 0 && is_empty_line(buffer, line))
        --line;
    if (line == 0)
        return 0;
    while (line != 0 && !is_empty_line(buffer, line))
        --line;
    return buffer.line_start(line);
}

}  // namespace orv::text::movement
