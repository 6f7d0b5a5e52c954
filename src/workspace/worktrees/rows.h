#pragma once
// The rows of the worktrees tab: which worktree a row is, its branch, whether it is the current or
// the main one, its changes, its distance to its upstream, its open request and its last commit.
// The list asks only for the rows it shows, and each is built afresh from the gathered row.

#include <cstddef>
#include <string>
#include <vector>

#include "framework/app.h"
#include "framework/element.h"
#include "theme.h"
#include "workspace/worktrees/gather.h"

namespace orv::workspace::worktrees {

class WorktreeView;

inline constexpr float row_height = 58;

// One pill of a row: its label and the theme colour it is drawn in.
struct Mark {
    std::string label;
    theme::Hsla colour;
    friend bool operator==(const Mark&, const Mark&) = default;
};

// The pills of a row, in the order they stand.
std::vector<Mark> marks_of(const WorktreeInfo& row, const theme::Theme& theme);
// The branch, or "(" and the head for a detached worktree.
std::string title_of(const WorktreeInfo& row);
// The second line: the request's title or the last commit, then the path in its display form.
std::string detail_of(const WorktreeInfo& row);
// The selected row's background: none for the others.
std::optional<theme::Hsla> background_of(bool selected, bool focused, const theme::Theme& theme);

// The elements of rows [start, end) of the view, each answering a left press.
std::vector<framework::AnyElement> render_rows(std::size_t start, std::size_t end,
                                               const framework::WeakEntity<WorktreeView>& view,
                                               const std::vector<WorktreeInfo>& rows, std::size_t selected,
                                               const theme::Theme& theme, bool focused);

}  // namespace orv::workspace::worktrees
