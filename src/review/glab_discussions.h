#pragma once
// A merge request's discussions as inline review comments: one discussion is one thread, its
// notes are the thread's comments, and a note's position (or its original one) anchors it to a
// file, a line and a side.
//
// Fetching runs `glab` synchronously on the calling thread; reading a discussion never fails,
// a missing or mistyped member gives its empty value.

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "forge/tool.h"
#include "review/gh.h"
#include "review/glab_api.h"

namespace orv::review::glab {

// Every discussion of the merge request, in GitLab's order over all pages.
[[nodiscard]] Result<std::vector<Json>> discussions(const tool::Tool& glab, const std::filesystem::path& dir,
                                                    const Project& project, std::uint64_t iid);

// The discussions in the client's output when it gathers pages: the arrays it prints one after
// another, joined in order. Empty output holds none.
[[nodiscard]] Result<std::vector<Json>> read_discussions(std::string_view output);

// The comments of one discussion, system notes and notes of other kinds left out.
[[nodiscard]] std::vector<gh::ReviewComment> thread_comments(const Json& discussion);

}  // namespace orv::review::glab
