/*
 * Turns the character positions of a match into byte ranges of its label, for one label or for
 * just the slice of matches a list shows, finding each label through the match's item_index.
 */
#include "workspace/picker/highlighted_label.h"

#include <algorithm>

#include "base/utf8_text.h"

namespace orv::workspace::picker {

StyledLabel highlighted_label(std::string_view label, std::span<const std::uint32_t> positions)
{
    StyledLabel styled{std::string(label), {}};
    std::size_t next = 0;
    std::uint32_t index = 0;
    // Here index counts characters and offset counts bytes: in "aéb" position 1 gives the run 1 to
    // 3, as é takes two bytes in UTF-8.
    for (std::size_t offset = 0; offset < label.size() && next < positions.size(); ++index) {
        std::size_t end = offset + 1;
        while (!is_char_boundary(label, end))
            ++end;
        // A repeated position is behind index by now and is skipped.
        while (next < positions.size() && positions[next] < index)
            ++next;
        if (next < positions.size() && positions[next] == index) {
            styled.runs.push_back(HighlightRun{offset, end});
            ++next;
        }
        offset = end;
    }
    return styled;
}

std::vector<StyledLabel> highlighted_labels(std::span<const PickerItem> items, std::span<const Match> matches,
                                            std::size_t first, std::size_t count)
{
    std::vector<StyledLabel> labels;
    if (first >= matches.size())
        return labels;
    const auto shown = matches.subspan(first, std::min(count, matches.size() - first));
    labels.reserve(shown.size());
    for (const auto& match : shown)
        labels.push_back(highlighted_label(items[match.item_index].label, match.positions));
    return labels;
}

}  // namespace orv::workspace::picker
