/*
 * Drops a line's indentation and, if more than 160 bytes remain, keeps only a window around the
 * hit, marking each cut side with an ellipsis. The hit's byte range is moved along with the text.
 */
#include "workspace/project_search/clip_line.h"

#include <algorithm>

#include "base/utf8_text.h"

namespace orv::workspace::project_search {
namespace {

constexpr std::size_t short_line = 160;
constexpr std::size_t context_before = 40;
constexpr std::size_t context_after = 80;
constexpr std::string_view ellipsis = "\u2026";

}  // namespace

Excerpt clip_line(std::string_view line, std::size_t start, std::size_t end)
{
    // A hit inside the indentation keeps its own characters.
    const std::size_t cut = std::min(line.size() - trim_white_space_start(line).size(), start);
    const std::string_view text = line.substr(cut);
    start -= cut;
    end = end > cut ? end - cut : 0;
    if (text.size() <= short_line)
        return Excerpt{std::string(text), start, std::min(end, text.size())};

    std::size_t begin = 0;
    if (start > context_before) {
        begin = start - context_before;
        // Both cuts move outward to a character boundary, so no UTF-8 sequence is split.
        while (begin > 0 && !is_char_boundary(text, begin))
            --begin;
    }
    std::size_t stop = text.size();
    if (end + context_after < text.size()) {
        stop = end + context_after;
        while (stop < text.size() && !is_char_boundary(text, stop))
            ++stop;
    }
    Excerpt excerpt;
    std::size_t prefix = 0;
    if (begin > 0) {
        excerpt.text += ellipsis;
        prefix = ellipsis.size();
    }
    excerpt.text.append(text.substr(begin, stop - begin));
    if (stop < text.size())
        excerpt.text += ellipsis;
    // In 300 ASCII bytes with a hit at 100 to 105, the window is 60 to 185, and the three-byte
    // ellipsis puts the highlight at 43 to 48.
    excerpt.highlight_start = std::min(start - begin + prefix, excerpt.text.size());
    excerpt.highlight_end = std::min(end - begin + prefix, excerpt.text.size());
    return excerpt;
}

}  // namespace orv::workspace::project_search
