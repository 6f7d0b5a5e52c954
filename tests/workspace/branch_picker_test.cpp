/*
 * Tests the branch and worktree picker at two levels: the plain functions that turn branches and
 * worktrees into rows and paths, and the picker in a window over real Git repositories. In the
 * window tests, toggle opens the picker and confirm types a query and chooses a row by its label.
 * The outcome is then read from the toasts, the window's root and trust, the reload count and Git
 * itself.
 */
#include "workspace/branch_picker.h"

#include <functional>

#include <gtest/gtest.h>

#include "support/git_fixture.h"
#include "workspace/git_host.h"
#include "workspace/normalize.h"
#include "workspace/picker/picker.h"

namespace fs = std::filesystem;
namespace fw = orv::framework;
using namespace orv::workspace;
using namespace orv::workspace::test;
using orv::git::Branch;
using orv::git::Worktree;
using orv::test::GitTest;
using orv::test::ProcessRecorder;
using orv::test::Repo;
using Kind = BranchChoice::Kind;

namespace {

constexpr std::uint32_t accent = 0x11223344;

std::vector<std::string> labels(const std::vector<picker::PickerItem>& rows)
{
    std::vector<std::string> out;
    for (const auto& row : rows)
        out.push_back(row.label);
    return out;
}

std::vector<std::string> sections(const std::vector<picker::PickerItem>& rows)
{
    std::vector<std::string> out;
    // A row without a section adds an empty string, so the result keeps one entry per row and its
    // indexes match those of the rows.
    for (const auto& row : rows)
        out.push_back(row.section.value_or(""));
    return out;
}

std::vector<std::string> toast_texts(const GitWindow& w)
{
    std::vector<std::string> texts;
    for (const auto& toast : w.state().toasts())
        texts.push_back(toast.text);
    return texts;
}

const EntityModal<picker::Picker>* modal_of_window(const GitWindow& w)
{
    // Null when no modal is open and also when the open one is not a picker, as dynamic_cast gives
    // null in both cases.
    return dynamic_cast<const EntityModal<picker::Picker>*>(w.state().modal().get());
}

// The pointer leads into the open modal, so it is good only until that modal closes.
const picker::Picker* picker_of(const GitWindow& w)
{
    const auto* modal = modal_of_window(w);
    return modal ? &modal->view().read(w.app) : nullptr;
}

void toggle(GitWindow& w)
{
    w.with([&](Workspace& state, WorkspaceCx& cx) { toggle_branch_picker(state, *w.window, cx); });
}

// Types the query, then confirms the listed row with this label.
void confirm(GitWindow& w, std::string_view label, std::string_view query = {})
{
    if (!query.empty()) {
        w.app.simulate_typing(*w.window, query);
        w.app.run_until_parked();
    }
    const auto* modal = modal_of_window(w);
    // A fatal assertion in a helper leaves only the helper, so the calling test goes on to its own
    // checks.
    ASSERT_NE(modal, nullptr);
    bool found = false;
    modal->view().update(w.app, [&](picker::Picker& picker, picker::Picker::Cx& cx) {
        // Moves the selection and the loop in step: it starts on match 0, and each select_next
        // goes one match on, so the selection is on the row the loop looks at. The loop goes over
        // matches() and not items(), because the query decides which rows are listed.
        picker.select_first(cx);
        for (const auto& match : picker.matches()) {
            if (picker.items()[match.item_index].label == label) {
                found = true;
                // Leaves before select_next, which would move the selection past the row just
                // found.
                break;
            }
            picker.select_next(cx);
        }
        if (found)
            picker.confirm(picker::Split::No, *w.window, cx);
    });
    ASSERT_TRUE(found) << label;
    w.app.run_until_parked();
}

// With -q, symbolic-ref fails quietly when HEAD is detached. On success the output keeps its line
// break, so callers compare with one at the end.
std::string symbolic_head(const Repo& repo)
{
    const auto result = repo.try_git({"symbolic-ref", "-q", "HEAD"});
    return result.exit_code == 0 ? result.out : "detached";
}

}  // namespace

TEST(BranchPickerRows, SectionsRowsAndChoices)
{
    const std::vector<Branch> listed = {
        {"main", "origin/main", "2 hours ago · Fix", false, true, "refs/heads/main"},
        {"origin/feature", {}, "1 day ago · Add", true, false, "refs/remotes/origin/feature"},
        {"fork/feature", {}, {}, false, false, "refs/remotes/fork/feature"},
    };
    // A lone worktree gets no row, as there is no other to switch to. With two, further down, both
    // are listed.
    const auto single = branch_picker_rows({{"/src/app", "0badf00d", "main", true, true}}, listed, accent);
    EXPECT_EQ(labels(single.rows),
              (std::vector<std::string>{"main", "fork/feature", "origin/feature", "Create branch from query\u2026",
                                        "Create worktree for branch from query\u2026"}));
    // The section follows the fourth field of the branch and not its ref: fork/feature has false
    // there and comes under Branches, although its ref is in refs/remotes.
    EXPECT_EQ(sections(single.rows),
              (std::vector<std::string>{"Branches", "Branches", "Remote branches", "Actions", "Actions"}));
    EXPECT_EQ(single.rows[0].detail, "2 hours ago · Fix");
    EXPECT_EQ(single.rows[0].icon_color, accent);
    EXPECT_EQ(single.rows[1].icon_color, std::nullopt);
    EXPECT_EQ(single.rows[2].icon_color, std::nullopt);
    for (std::size_t i = 0; i < single.rows.size(); ++i) {
        // Rows 3 and 4 are the actions. They stay listed whatever is typed, because the query is
        // their input and not a filter on them.
        EXPECT_EQ(single.rows[i].always_listed, i >= 3) << i;
        EXPECT_EQ(single.rows[i].icon, i >= 3 ? "plus" : "branch") << i;
    }
    ASSERT_EQ(single.choices.size(), single.rows.size());
    // A row and its choice share an index. Row 2 is listed[1], because fork/feature moved ahead of
    // it when the rows were grouped.
    EXPECT_EQ(single.choices[2], (BranchChoice{Kind::Branch, {}, listed[1]}));
    EXPECT_EQ(single.choices[3].kind, Kind::CreateBranch);
    EXPECT_EQ(single.choices[4].kind, Kind::CreateWorktree);

    const std::vector<Worktree> two = {{"/src/app", "0badf00d", "main", true, true},
                                       {"/src/app-fix", "1a2b3c4d", std::nullopt, false, false}};
    const auto both = branch_picker_rows(two, {}, accent);
    // The label is the folder name and then the branch, or the commit when the worktree has no
    // branch, as in app-fix.
    EXPECT_EQ(labels(both.rows),
              (std::vector<std::string>{"app  main", "app-fix  1a2b3c4d", "Create branch from query\u2026",
                                        "Create worktree for branch from query\u2026"}));
    EXPECT_EQ(sections(both.rows)[0], "Worktrees");
    EXPECT_EQ(both.rows[0].detail, "/src/app");
    EXPECT_EQ(both.rows[0].icon, "tree");
    EXPECT_EQ(both.rows[0].icon_color, accent);
    EXPECT_EQ(both.rows[1].icon_color, std::nullopt);
    EXPECT_EQ(both.choices[1], (BranchChoice{Kind::Worktree, "/src/app-fix", {}}));
}

TEST(BranchPickerRows, WorktreePaths)
{
    EXPECT_EQ(worktree_path_for("/src/app", "feature/login"), fs::path("/src/app-feature-login"));
    EXPECT_EQ(worktree_path_for("/src/app", "fix"), fs::path("/src/app-fix"));
    // Slashes in the branch become dashes, so the path is a single folder beside the repository.
    // The root directory has no name to put in front, which leaves just the dash and a-b.
    EXPECT_EQ(worktree_path_for("/", "a/b"), fs::path("/-a-b"));
}

class BranchPicker : public GitTest {
protected:
    BranchPicker()
    {
        m_repo.commit_file("a.txt", "one\n");
        // feature has to exist when the origin is made and is deleted afterwards, so that it
        // remains only as origin/feature, with no local branch of that name.
        m_repo.branch("feature");
        m_origin = m_repo.make_origin();
        m_repo.git({"branch", "-q", "-D", "feature"});
    }
    // The braces begin with the trusted folder, here the repository itself, so no trust prompt
    // comes before the picker.
    GitWindow window() { return GitWindow(m_repo.root(), {m_repo.root(), false, true}); }

    Repo m_repo = Repo::init();
    // An empty bare repository until the constructor body assigns the origin made from m_repo.
    Repo m_origin = Repo::init(Repo::Kind::Bare);
};

TEST_F(BranchPicker, OpensWithItsSectionsAndTheKeyClosesIt)
{
    auto w = window();
    toggle(w);
    const auto* shown = picker_of(w);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->query_editor().read(w.app).placeholder(), "Switch branch or worktree");
    EXPECT_EQ(labels(shown->items()),
              (std::vector<std::string>{"main", "origin/feature", "origin/main", "Create branch from query\u2026",
                                        "Create worktree for branch from query\u2026"}));
    EXPECT_EQ(sections(shown->items())[0], "Branches");
    EXPECT_TRUE(shown->items()[0].icon_color.has_value());
    // The same action closes an open picker. After this, shown points into a modal that is gone
    // and must not be read.
    toggle(w);
    EXPECT_EQ(w.state().modal(), nullptr);
}

TEST_F(BranchPicker, TwoWorktreesAreListedFirst)
{
    const auto detached = m_repo.add_detached_worktree();
    auto w = window();
    toggle(w);
    const auto* shown = picker_of(w);
    ASSERT_NE(shown, nullptr);
    const auto& rows = shown->items();
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ(rows[0].label, m_repo.root().filename().string() + "  main");
    // Without a branch the label takes the first 8 digits of the commit, which is the one the main
    // worktree is on as well.
    EXPECT_EQ(rows[1].label, detached.root().filename().string() + "  " + m_repo.head().substr(0, 8));
    EXPECT_EQ(rows[1].section, "Worktrees");
    EXPECT_TRUE(rows[0].icon_color.has_value());
    EXPECT_FALSE(rows[1].icon_color.has_value());

    confirm(w, rows[1].label);
    EXPECT_EQ(w.state().root(), detached.root());
    // Trust moves along with the root, so choosing another worktree of a trusted repository does
    // not end in a prompt.
    EXPECT_TRUE(w.trust().covers(detached.root()));
    EXPECT_TRUE(toast_texts(w).empty());
}

TEST_F(BranchPicker, AFailedListingLeavesWorktreesAndActions)
{
    auto w = window();
    ProcessRecorder recorder;
    // A shell script that runs as git: it exits with 128 when its arguments contain for-each-ref,
    // which makes the branch listing fail, and hands any other call to the real git with its
    // arguments unchanged.
    recorder.fake("git", "case \"$*\" in *for-each-ref*) exit 128;; esac\nexec '" +
                             orv::test::real_program("git").string() + "' \"$@\"\n");
    toggle(w);
    const auto* shown = picker_of(w);
    ASSERT_NE(shown, nullptr);
    // The picker opens all the same. The lone worktree gets no row, so just the two actions are
    // left.
    EXPECT_EQ(labels(shown->items()), (std::vector<std::string>{"Create branch from query\u2026",
                                                                "Create worktree for branch from query\u2026"}));
}

TEST_F(BranchPicker, ARemoteBranchSwitchesThroughALocalTrackingBranch)
{
    auto w = window();
    toggle(w);
    confirm(w, "origin/feature");
    EXPECT_EQ(toast_texts(w), std::vector<std::string>{"Switched to origin/feature"});
    // Checking out a remote branch directly would detach HEAD. The switch goes to a local feature
    // instead, while the toast names the row that was chosen.
    EXPECT_EQ(symbolic_head(m_repo), "refs/heads/feature\n");
    EXPECT_EQ(w.record->reloads, 1);
}

TEST_F(BranchPicker, ADeletedBranchFailsAndKeepsTheEdit)
{
    // The file has the same name as the branch. Once the branch is gone, a plain git checkout
    // notes would take the word for a path and overwrite the edit made below.
    m_repo.commit_file("notes", "committed\n");
    m_repo.branch("notes");
    auto w = window();
    toggle(w);
    // Deleted while the picker is open, so the row is still listed but its ref no longer exists
    // when it is confirmed.
    m_repo.git({"branch", "-q", "-D", "notes"});
    m_repo.write("notes", "edited\n");
    confirm(w, "notes");
    const auto texts = toast_texts(w);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_TRUE(w.state().toasts().front().error);
    EXPECT_EQ(m_repo.read("notes"), "edited\n");
    EXPECT_EQ(symbolic_head(m_repo), "refs/heads/main\n");
    EXPECT_EQ(w.record->reloads, 1);
}

TEST_F(BranchPicker, ABusyWorktreeRefusesTheSwitchAndTheFilesAreReloadedAnyway)
{
    m_repo.branch("other");
    auto w = window();
    // Has to live until confirm has run, since the worktree counts as busy only while this is
    // held.
    const auto held = orv::git::WorktreeOperation::acquire(m_repo.root());
    ASSERT_TRUE(held);
    toggle(w);
    confirm(w, "other");
    EXPECT_EQ(toast_texts(w), std::vector<std::string>{
                                  "Another Git operation is running in this worktree. Try again when it finishes"});
    EXPECT_EQ(symbolic_head(m_repo), "refs/heads/main\n");
    EXPECT_EQ(w.record->reloads, 1);
}

TEST_F(BranchPicker, CreatingABranchFromTheQuery)
{
    auto w = window();
    toggle(w);
    // Three spaces do count as typed text, but they trim to an empty name. The action then does
    // nothing and shows no message.
    confirm(w, "Create branch from query\u2026", "   ");
    EXPECT_TRUE(toast_texts(w).empty());
    EXPECT_EQ(symbolic_head(m_repo), "refs/heads/main\n");

    toggle(w);
    // The spaces around the name are trimmed, so the branch is called x.
    confirm(w, "Create branch from query\u2026", " x ");
    EXPECT_EQ(toast_texts(w), std::vector<std::string>{"Created branch x"});
    EXPECT_EQ(symbolic_head(m_repo), "refs/heads/x\n");
}

TEST_F(BranchPicker, CreatingAWorktreeMovesTheWindowThereTrusted)
{
    auto w = window();
    toggle(w);
    confirm(w, "Create worktree for branch from query\u2026", "feature/login");
    // For a repository folder named app this is app-feature-login beside it. The branch itself
    // keeps its slash, as the HEAD of the new worktree shows below.
    const auto made = m_repo.root().parent_path() / (m_repo.root().filename().string() + "-feature-login");
    EXPECT_EQ(toast_texts(w), std::vector<std::string>{"Worktree created at " + made.string()});
    ASSERT_TRUE(fs::exists(made / "a.txt"));
    EXPECT_EQ(w.state().root(), made);
    // The refresh of the new root narrows the trusted folder to its repository.
    EXPECT_TRUE(w.trust().covers(made));
    EXPECT_EQ(m_repo.try_git({"-C", made.string(), "symbolic-ref", "-q", "HEAD"}).out, "refs/heads/feature/login\n");
    // The new worktree lies beside the repository folder and not inside it, so it is removed here
    // by name.
    m_repo.git({"worktree", "remove", "--force", made.string()});
}

TEST_F(BranchPicker, TheActionsStartThroughTheRepositoryAndTrustRules)
{
    const struct {
        const char* name;
        std::function<void(Workspace&, fw::Window&, WorkspaceCx&)> action;
        const char* prompt;
    } cases[] = {
        {"picker", [](Workspace& s, fw::Window& win, WorkspaceCx& cx) { toggle_branch_picker(s, win, cx); },
         "Trust and switch branch or worktree"},
        {"push", [](Workspace& s, fw::Window& win, WorkspaceCx& cx) { push_or_pull(s, false, win, cx); },
         "Trust and push"},
        {"pull", [](Workspace& s, fw::Window& win, WorkspaceCx& cx) { push_or_pull(s, true, win, cx); },
         "Trust and pull"},
    };
    const orv::test::TempDir plain;
    for (const auto& c : cases) {
        // With no trusted folder the action does not run yet. A prompt opens in its place, a
        // picker too, and its first row names the action that was asked for.
        GitWindow untrusted(m_repo.root(), {std::nullopt, true, false});
        untrusted.with([&](Workspace& s, WorkspaceCx& cx) { c.action(s, *untrusted.window, cx); });
        const auto* prompt = picker_of(untrusted);
        ASSERT_NE(prompt, nullptr) << c.name;
        EXPECT_EQ(prompt->items().front().label, c.prompt) << c.name;

        // This folder is trusted but holds no repository, so the action gets past the trust
        // question and ends in a toast.
        GitWindow outside(plain.path(), {plain.path(), false, false});
        outside.with([&](Workspace& s, WorkspaceCx& cx) { c.action(s, *outside.window, cx); });
        EXPECT_EQ(toast_texts(outside), std::vector<std::string>{"Not a git repository"}) << c.name;
    }
}
