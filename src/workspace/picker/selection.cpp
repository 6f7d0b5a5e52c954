/*
 * Moves a list's selection by one row, wrapping or stopping at the ends.
 */
#include "workspace/picker/selection.h"

#include <algorithm>

namespace orv::workspace::picker {

std::optional<std::size_t> step_selection(std::size_t selected, std::size_t count, Step step, AtEnds ends)
{
    if (count == 0)
        return std::nullopt;
    const std::size_t last = count - 1;
    // An index left over from a longer list is clamped first: 9 among 4 rows becomes 3.
    selected = std::min(selected, last);
    if (step == Step::Next) {
        if (selected < last)
            return selected + 1;
        return ends == AtEnds::Wrap ? 0 : last;
    }
    if (selected > 0)
        return selected - 1;
    return ends == AtEnds::Wrap ? last : 0;
}

}  // namespace orv::workspace::picker
