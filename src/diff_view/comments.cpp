#include "diff_view/comments.h"

namespace orv::diff_view {

void Comments::drop_posted(std::span<const std::size_t> posted)
{
    std::vector<bool> gone(m_drafts.size(), false);
    for (const auto index : posted)
        if (index < gone.size())
            gone[index] = true;
    std::size_t at = 0;
    std::erase_if(m_drafts, [&](const review::gh::DraftComment&) { return gone[at++]; });
}

}  // namespace orv::diff_view
