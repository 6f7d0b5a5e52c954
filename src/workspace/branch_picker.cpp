/*
 * Offers worktrees, branches and two create actions in a modal picker and carries out the row that
 * is confirmed. The rows and the choices behind them are built side by side, and the picker
 * reports an index that selects the choice. Git commands then run on background tasks, and their
 * continuations show a toast and refresh the workspace or move it to another root. The repository
 * root is taken when the picker opens and travels with the choice, so a confirmed row acts on that
 * repository.
 */
#include "workspace/branch_picker.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "base/utf8_text.h"
#include "git/remote.h"
#include "settings.h"
#include "ui/icons.h"
#include "workspace/normalize.h"
#include "workspace/picker/picker.h"
#include "workspace/window_actions.h"
#include "workspace/workspace.h"

namespace orv::workspace {

namespace fs = std::filesystem;
namespace fw = orv::framework;

namespace {

// A path that ends in a slash has an empty file name and gives an empty text.
std::string last_component(const fs::path& path) { return to_utf8_lossy(path.filename().native()); }

// Packs the colour as red, green, blue, alpha from the highest byte down. Red 1, green 0.5, blue 0
// and alpha 1 give 255, 128, 0 and 255, which is 0xFF8000FF.
std::uint32_t packed(const fw::Color& color)
{
    const auto channel = [](float value) {
        // The clamp keeps a channel within 0 to 255; a larger value would spill into the
        // neighbouring byte after the shift.
        return static_cast<std::uint32_t>(std::lround(std::clamp(value, 0.0f, 1.0f) * 255.0f));
    };
    return (channel(color.r) << 24) | (channel(color.g) << 16) | (channel(color.b) << 8) | channel(color.a);
}

picker::PickerItem branch_row(const git::Branch& branch, const char* section, std::optional<std::uint32_t> color)
{
    picker::PickerItem row;
    row.label = branch.name;
    row.detail = branch.last_commit;
    row.icon = "branch";
    row.section = section;
    row.icon_color = color;
    return row;
}

// Git's messages may quote a remote URL with its credentials.
std::string shown(const Error& error) { return git::remote::redact_credentials(error.message); }

}  // namespace

BranchPickerRows branch_picker_rows(const std::vector<git::Worktree>& worktrees,
                                    const std::vector<git::Branch>& branches, std::uint32_t accent)
{
    BranchPickerRows made;
    // Rows and choices grow only through this helper, so the same index in both vectors means the
    // same entry. A row pushed past it would shift every later choice.
    const auto add = [&](picker::PickerItem row, BranchChoice choice) {
        made.rows.push_back(std::move(row));
        made.choices.push_back(std::move(choice));
    };
    // A single worktree offers nothing to switch to, so the section appears from two on.
    if (worktrees.size() >= 2) {
        for (const auto& worktree : worktrees) {
            picker::PickerItem row;
            // A worktree without a branch shows its head instead.
            row.label = fmt::format("{}  {}", last_component(worktree.path), worktree.branch.value_or(worktree.head));
            row.detail = to_utf8_lossy(worktree.path.native());
            row.icon = "tree";
            row.section = "Worktrees";
            if (worktree.current)
                row.icon_color = accent;
            add(std::move(row), {BranchChoice::Kind::Worktree, worktree.path, {}});
        }
    }
    // The list is walked twice, local branches first and remote ones after, so each section stays
    // in one piece and keeps the order given. Only a local branch can get the accent colour.
    for (const auto& branch : branches) {
        if (!branch.remote)
            add(branch_row(branch, "Branches", branch.current ? std::optional(accent) : std::nullopt),
                {BranchChoice::Kind::Branch, {}, branch});
    }
    for (const auto& branch : branches) {
        if (branch.remote)
            add(branch_row(branch, "Remote branches", std::nullopt), {BranchChoice::Kind::Branch, {}, branch});
    }
    // These rows carry no path or branch, because branch_chosen takes the name from the query. A
    // new name will often match no listed row, hence always_listed.
    for (const auto& [label, kind] :
         {std::pair{"Create branch from query\u2026", BranchChoice::Kind::CreateBranch},
          std::pair{"Create worktree for branch from query\u2026", BranchChoice::Kind::CreateWorktree}}) {
        picker::PickerItem row;
        row.label = label;
        row.icon = "plus";
        row.section = "Actions";
        row.always_listed = true;
        add(std::move(row), {kind, {}, {}});
    }
    return made;
}

// Places the worktree beside the repository: root /work/orv and branch feature/login give
// /work/orv-feature-login.
fs::path worktree_path_for(const fs::path& root, std::string_view branch)
{
    std::string flat(branch);
    // A slash left in the name would make nested folders instead of one.
    std::ranges::replace(flat, '/', '-');
    const auto folder = fmt::format("{}-{}", last_component(root), flat);
    const auto parent = root.parent_path();
    // A relative root such as orv has an empty parent, and / is its own parent. The folder then
    // goes inside the root: orv with branch main gives orv/orv-main.
    if (parent.empty() || parent == root)
        return root / folder;
    return parent / folder;
}

namespace {

// A git step's outcome as a toast: `done_text`, or git's error.
void toast_outcome(Workspace& workspace, const Result<void>& done, std::string done_text, WorkspaceCx& cx)
{
    if (done)
        workspace.toast(std::move(done_text), false, cx);
    else
        workspace.toast(shown(done.error()), true, cx);
}

// What confirming a row does; `query` names the branch the create rows make.
void branch_chosen(const fs::path& root, const BranchChoice& choice, const std::string& query, WorkspaceCx& cx)
{
    switch (choice.kind) {
    case BranchChoice::Kind::Worktree:
        // After the picker's own update has finished.
        cx.spawn([self = cx.weak_entity(), path = choice.path](fw::App& app) {
              self.update(app, [&](Workspace& state, WorkspaceCx& inner) {
                  state.set_project_root_with_trust_scope(path, false, normalize(path), false, inner);
              });
          }).detach();
        return;
    case BranchChoice::Kind::Branch:
        // Root and branch are captured by value, since the task can outlive the picker that owns
        // the choice.
        cx.spawn_background([root, branch = choice.branch] { return git::switch_to(root, branch); },
                            [name = choice.branch.name](Workspace& state, Result<void> done, WorkspaceCx& inner) {
                                toast_outcome(state, done,
                                              git::remote::redact_credentials(fmt::format("Switched to {}", name)),
                                              inner);
                                // Switching can change files on disk under open editors, so they
                                // are reloaded as well as the git state. Both steps run after a
                                // failed switch too.
                                state.integrations().reload_open_files(state, inner);
                                state.integrations().refresh_git(state, inner);
                            })
            .detach();
        return;
    case BranchChoice::Kind::CreateBranch: {
        // The query is trimmed first: "  fix " makes the branch fix, and a query of white space
        // alone does nothing.
        const std::string name(trim_white_space(query));
        if (name.empty())
            return;
        cx.spawn_background([root, name] { return git::create_branch(root, name); },
                            [name](Workspace& state, Result<void> done, WorkspaceCx& inner) {
                                toast_outcome(state, done, fmt::format("Created branch {}", name), inner);
                                state.integrations().refresh_git(state, inner);
                            })
            .detach();
        return;
    }
    case BranchChoice::Kind::CreateWorktree: {
        const std::string branch(trim_white_space(query));
        if (branch.empty())
            return;
        // Worked out once and captured by both the task and its continuation, so the folder opened
        // afterwards is the one git was asked to create.
        auto path = worktree_path_for(root, branch);
        cx.spawn_background([root, branch, path] { return git::add_worktree(root, branch, path); },
                            [path](Workspace& state, Result<void> done, WorkspaceCx& inner) {
                                // A failure returns early, which keeps the window on its present
                                // root instead of moving it to a folder that may not exist.
                                if (!done) {
                                    state.toast(shown(done.error()), true, inner);
                                    return;
                                }
                                state.toast(fmt::format("Worktree created at {}", to_utf8_lossy(path.native())), false,
                                            inner);
                                state.set_project_root_with_trust_scope(path, false, normalize(path), false, inner);
                            })
            .detach();
        return;
    }
    }
}

}  // namespace

void toggle_branch_picker(Workspace& workspace, fw::Window& window, WorkspaceCx& cx)
{
    // This makes the command a toggle: when it closes an open modal, the call ends there and no
    // picker opens.
    if (dismiss_open_modal(workspace, window, cx))
        return;
    const auto root = repository_for(workspace, PendingGitAction::SwitchBranchOrWorktree, window, cx);
    if (!root)
        return;
    // The worktrees come from what the workspace already holds, while the branches are listed from
    // git at each opening. Without a repo state the worktree list is empty and its section is left
    // out.
    const auto repo = workspace.repo();
    const auto listed = git::branches(*root);
    const auto& theme = *cx.global<settings::Settings>().theme();
    auto made = branch_picker_rows(repo ? repo->worktrees : std::vector<git::Worktree>{}, listed,
                                   packed(ui::to_color(theme.text_accent)));
    auto picker = cx.new_entity<picker::Picker>([&](picker::Picker::Cx& pcx) {
        // Rows and choices part here: the rows go to the picker, the choices into the callback.
        // The index it gets must therefore count the rows in the order handed over, not their
        // position in a filtered list.
        return picker::Picker::create(
            std::string(branch_picker_placeholder), std::move(made.rows),
            [self = cx.weak_entity(), root = *root, choices = std::move(made.choices)](
                std::size_t index, picker::Split, const std::string& query, fw::Window&, fw::App& app) {
                if (index >= choices.size())
                    return;
                self.update(app,
                            [&](Workspace&, WorkspaceCx& inner) { branch_chosen(root, choices[index], query, inner); });
            },
            window, pcx);
    });
    workspace.show_modal(modal_of(std::move(picker)), window, cx);
}

}  // namespace orv::workspace
