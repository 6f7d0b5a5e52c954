#include "workspace/picker/highlighted_label.h"

#include "encoding/utf8.h"

namespace orv::workspace::picker {

StyledLabel highlighted_label(std::string_view label, std::span<const std::uint32_t> positions)
{
    StyledLabel styled{std::string(label), {}};
    std::size_t next = 0;
    std::uint32_t index = 0;
    for (std::size_t offset = 0; offset < label.size() && next < positions.size(); ++index) {
        std::size_t end = offset + 1;
        while (!encoding::is_char_boundary(label, end))
            ++end;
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

} // namespace orv::workspace::picker
