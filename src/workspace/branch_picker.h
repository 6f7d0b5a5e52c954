#pragma once
// The branch and worktree picker: its rows and what each does.

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "framework/window.h"
#include "git/branches.h"
#include "git/repository.h"
#include "workspace/integrations.h"
#include "workspace/picker/item.h"

namespace orv::workspace {

// What confirming one row of the picker does.
struct BranchChoice {
    enum class Kind : std::uint8_t { Worktree, Branch, CreateBranch, CreateWorktree };
    Kind kind = Kind::CreateBranch;
    std::filesystem::path path;  // Worktree
    git::Branch branch;          // Branch
    friend bool operator==(const BranchChoice&, const BranchChoice&) = default;
};

// Rows and choices of equal length: the row at index i does choice i.
struct BranchPickerRows {
    std::vector<picker::PickerItem> rows;
    std::vector<BranchChoice> choices;
};

inline constexpr std::string_view branch_picker_placeholder = "Switch branch or worktree";

// The sections "Worktrees" (two or more only), "Branches", "Remote branches" and "Actions"; the
// current worktree and branch draw their icons in `accent` (0xRRGGBBAA).
BranchPickerRows branch_picker_rows(const std::vector<git::Worktree>& worktrees,
                                    const std::vector<git::Branch>& branches, std::uint32_t accent);

// Where "Create worktree for branch from query…" puts the worktree of `branch`: "{root name}-{branch
// with / as -}" beside the root, or inside it when it has no parent.
std::filesystem::path worktree_path_for(const std::filesystem::path& root, std::string_view branch);

// `workspace::ToggleBranchPicker` once past the window's rules (window_actions.h): the worktrees,
// branches and create rows of the repository; an open modal is dismissed instead.
void toggle_branch_picker(Workspace& workspace, framework::Window& window, WorkspaceCx& cx);

}  // namespace orv::workspace
