#include "text/grapheme.h"

#include <memory>
#include <string>

#include <unicode/brkiter.h>
#include <unicode/utext.h>

#include "base/result.h"

namespace orv::text {

namespace {

constexpr std::size_t first_window = 64;
// How far back a backward step looks for a position that is surely a cluster boundary.
constexpr std::size_t safe_start_reach = 1024;

bool is_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

icu::BreakIterator& cluster_iterator()
{
    thread_local const std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        verify(U_SUCCESS(status) && made != nullptr, "ICU grapheme iterator");
        return made;
    }();
    return *iterator;
}

struct UTextCloser {
    void operator()(UText* text) const { utext_close(text); }
};

// Runs `use` with the cluster iterator set on `text`; native indexes are byte offsets in it.
template <class Use>
std::size_t with_segmenter(const std::string& text, Use use)
{
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<UText, UTextCloser> utext(
        utext_openUTF8(nullptr, text.data(), static_cast<std::int64_t>(text.size()), &status));
    verify(U_SUCCESS(status), "ICU text over UTF-8");
    auto& iterator = cluster_iterator();
    iterator.setText(utext.get(), status);
    verify(U_SUCCESS(status), "ICU grapheme iterator text");
    return use(iterator);
}

ByteOffset char_boundary_forward(const Rope& rope, ByteOffset offset, ByteOffset limit)
{
    while (offset < limit && is_continuation(rope.byte_at(offset)))
        ++offset;
    return offset;
}

ByteOffset char_boundary_backward(const Rope& rope, ByteOffset offset, ByteOffset floor)
{
    while (offset > floor && is_continuation(rope.byte_at(offset)))
        --offset;
    return offset;
}

bool plain_ascii(char c) { return c >= 0x20 && c <= 0x7E; }

// Moves a window start back to a place where a cluster surely begins: between two printable
// ASCII characters, which never join. Text without any (a long run of one script) keeps the
// start it had; only pathological sequences longer than the reach could then split differently.
ByteOffset safe_start(const Rope& rope, ByteOffset start, ByteOffset floor)
{
    const ByteOffset stop = start - std::min(start - floor, safe_start_reach);
    if (start >= rope.size())
        return start;
    const std::string before = rope.text_in(stop, start + 1);
    for (ByteOffset at = start; at > stop; --at) {
        if (plain_ascii(before[at - 1 - stop]) && plain_ascii(before[at - stop]))
            return at;
    }
    return stop == floor ? floor : start;
}

}  // namespace

ByteOffset next_grapheme_boundary(const Rope& rope, ByteOffset offset, ByteOffset limit)
{
    limit = std::min(limit, rope.size());
    if (offset >= limit)
        return limit;
    for (std::size_t window = first_window;; window *= 4) {
        const ByteOffset end = char_boundary_forward(rope, std::min(limit, offset + window), limit);
        const std::string text = rope.text_in(offset, end);
        const std::size_t boundary =
            with_segmenter(text, [](icu::BreakIterator& it) { return static_cast<std::size_t>(it.following(0)); });
        // A boundary before the window's end is final: the rules look one character ahead.
        if (boundary < text.size() || end == limit)
            return offset + boundary;
    }
}

ByteOffset previous_grapheme_boundary(const Rope& rope, ByteOffset offset, ByteOffset floor)
{
    if (offset <= floor)
        return floor;
    for (std::size_t window = first_window;; window *= 4) {
        ByteOffset start = offset - std::min(offset - floor, window);
        start = safe_start(rope, char_boundary_backward(rope, start, floor), floor);
        const std::string text = rope.text_in(start, offset);
        const std::size_t boundary = with_segmenter(text, [](icu::BreakIterator& it) {
            it.last();
            return static_cast<std::size_t>(it.previous());
        });
        if (boundary > 0 || start == floor)
            return start + boundary;
    }
}

std::optional<ByteRange> Graphemes::next()
{
    if (m_direction == Direction::Forward) {
        if (m_offset >= m_rope.size())
            return std::nullopt;
        const ByteRange range{m_offset, next_grapheme_boundary(m_rope, m_offset, m_rope.size())};
        m_offset = range.end;
        return range;
    }
    if (m_offset == 0)
        return std::nullopt;
    const ByteRange range{previous_grapheme_boundary(m_rope, m_offset, 0), m_offset};
    m_offset = range.start;
    return range;
}

}  // namespace orv::text
