#pragma once
// The diff view's review comments not yet sent: the drafts written against a load, in the order
// written. A submission sends them by their place in this list and the host reports the places it
// took, so no draft is removed while one runs.

#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include "review/gh.h"

namespace orv::diff_view {

class Comments {
public:
    const std::vector<review::gh::DraftComment>& drafts() const { return m_drafts; }
    void add_draft(review::gh::DraftComment draft) { m_drafts.push_back(std::move(draft)); }
    // The whole review went up.
    void clear_drafts() { m_drafts.clear(); }
    // The drafts at `posted` went up; the rest wait for the next attempt. A place past the end
    // names nothing.
    void drop_posted(std::span<const std::size_t> posted);

private:
    std::vector<review::gh::DraftComment> m_drafts;
};

}  // namespace orv::diff_view
