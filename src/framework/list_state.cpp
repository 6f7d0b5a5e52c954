#include "framework/list_state.h"

#include <algorithm>

namespace orv::framework {

void ListState::splice(std::size_t start, std::size_t end, std::size_t count)
{
    end = std::min(end, m_count);
    start = std::min(start, end);
    m_count = m_count - (end - start) + count;
    if (!m_top)
        return;
    auto top = *m_top;
    if (top.item >= end) {
        top.item = top.item - (end - start) + count;
    } else if (top.item >= start) {
        top = {start, 0};
    }
    m_top = top;
    scroll_to(top);
}

void ListState::scroll_to(ListOffset top)
{
    const auto last = m_count == 0 ? 0 : m_count - 1;
    if (top.item > last)
        top = {last, 0};
    m_top = top;
}

}  // namespace orv::framework
