#pragma once
// The diff view's repository changes: staging and unstaging, committing, reverting a hunk and
// undoing a step, each started on the main thread and run by the bodies in tasks.h, and the
// sending of a review. The methods are DiffView's own (diff_view.h); this header holds their texts.

#include <cstddef>
#include <string_view>

namespace orv::review::diff_view::operations {

inline constexpr std::string_view commit_placeholder = "Commit message…";
inline constexpr std::size_t commit_lines = 6;

}  // namespace orv::review::diff_view::operations
