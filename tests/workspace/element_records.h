#pragma once
// Reading the last frame of a window in tests: the elements drawn inside one of them.

#include <span>
#include <string_view>

#include "framework/window.h"

namespace orv::workspace::test {

// The records of the elements inside the first one with the id, in drawing order; none when no
// element has it.
inline std::span<const framework::ElementRecord> records_inside(const framework::Window& window, std::string_view id)
{
    const std::span<const framework::ElementRecord> records = window.elements();
    std::size_t at = 0;
    while (at < records.size() && records[at].id != id)
        ++at;
    if (at == records.size())
        return {};
    auto end = at + 1;
    while (end < records.size() && records[end].depth > records[at].depth)
        ++end;
    return records.subspan(at + 1, end - at - 1);
}

}  // namespace orv::workspace::test
