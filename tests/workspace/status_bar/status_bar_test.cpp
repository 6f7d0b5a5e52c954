/*
 * Checks what the status bar shows and what its items do when clicked. Most tests open a workspace
 * window, change the git summary, the open tabs or the configuration, let the app settle, and then
 * read the ids and texts of the elements drawn inside the bar. The position text is tested
 * directly on a rope and a selection set, without a window. Because the assertions read the last
 * drawn frame, a change has to be followed by a run of the app before it can be seen.
 */
#include "workspace/status_bar/status_bar.h"

#include <gtest/gtest.h>

#include "actions.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "workspace/element_records.h"
#include "workspace/normalize.h"
#include "workspace/workspace_host.h"

namespace orv::workspace::status_bar {
namespace {

using test::WorkspaceWindow;
namespace fw = orv::framework;

// The texts under an element, joined by "|".
std::string text_of(const fw::Window& window, std::string_view element_id)
{
    // Only records of kind "text" count, so an element that draws just an icon gives an empty
    // string.
    std::string out;
    for (const auto& record : test::records_inside(window, element_id)) {
        if (record.kind == "text")
            out += (out.empty() ? "" : "|") + record.text;
    }
    return out;
}

// The ids of the bar's items, left to right.
std::vector<std::string> items_of(const fw::Window& window)
{
    // This list only filters; the order of the result comes from the drawn records. An item whose
    // id is missing here is left out of the result, so a new item in the bar has to be added for
    // these tests to notice it.
    static const std::vector<std::string> known{"sidebar-toggle", "branch",      "git-changes",   "git-prs",
                                                "git-worktrees",  "git-history", "update-status", "position",
                                                "indent",         "eol",         "wrap",          "language"};
    std::vector<std::string> out;
    for (const auto& record : test::records_inside(window, "status-bar")) {
        if (std::find(known.begin(), known.end(), record.id) != known.end())
            out.push_back(record.id);
    }
    return out;
}

// Hands the summary to the bar and runs the app until it is idle, so that the next read of the
// window sees the new items.
void set_git(WorkspaceWindow& w, GitSummary git)
{
    w.state().status_bar().update(w.app, [&](StatusBar& bar, StatusBar::Cx& cx) { bar.set_git(std::move(git), cx); });
    w.app.run_until_parked();
}

GitSummary repo(std::string branch, std::optional<std::string> worktree = std::nullopt)
{
    GitSummary git;
    git.branch = std::move(branch);
    git.worktree = std::move(worktree);
    // A summary from here counts as known, so the changes item stays without text at zero changes
    // instead of showing "?".
    git.status_known = true;
    return git;
}

TEST(StatusBar, GitItemsFollowTheSummary)
{
    // An absent changes item and one without text are different results, hence "-" for the first
    // and an empty string for the second.
    struct Case {
        std::string name;
        GitSummary git;
        std::string branch;   // the branch item's texts
        std::string changes;  // the changes item's texts; "-" when it is absent
    };
    auto ahead = repo("main");
    ahead.ahead = 2;
    auto detached = repo("(abc1234)");
    detached.behind = 3;
    auto unknown = repo("main");
    unknown.status_known = false;
    auto changed = repo("main");
    changed.changes = 5;
    auto empty_worktree = repo("main", "");
    // Both arrows appear as soon as one count is not zero, so 2 ahead and 0 behind reads "↑2 ↓0".
    // An empty worktree name adds no separator after the branch.
    const std::vector<Case> cases{
        {"no repository", GitSummary{}, "no repo", "-"},
        {"ahead", ahead, "main|↑2 ↓0", ""},
        {"two worktrees", repo("topic", "feature"), "topic · feature", ""},
        {"empty worktree name", empty_worktree, "main", ""},
        {"detached", detached, "(abc1234)|↑0 ↓3", ""},
        {"status unknown", unknown, "main", "?"},
        {"changes", changed, "main", "5"},
    };
    // The cases share one window, so each summary also has to replace what the previous one left
    // in the bar.
    WorkspaceWindow w;
    for (const auto& c : cases) {
        set_git(w, c.git);
        EXPECT_EQ(text_of(*w.window, "branch"), c.branch) << c.name;
        if (c.changes == "-") {
            EXPECT_EQ(items_of(*w.window), (std::vector<std::string>{"sidebar-toggle", "branch"})) << c.name;
        } else {
            EXPECT_EQ(items_of(*w.window),
                      (std::vector<std::string>{"sidebar-toggle", "branch", "git-changes", "git-prs", "git-worktrees"}))
                << c.name;
            EXPECT_EQ(text_of(*w.window, "git-changes"), c.changes) << c.name;
        }
    }
}

TEST(StatusBar, FileHistoryNeedsAnEditorWithAPath)
{
    WorkspaceWindow w;
    // The repository stays set for both halves, so the difference between them comes from the
    // editor in the pane.
    set_git(w, repo("main"));
    w.add(0, pane::ItemView::create(pane::Item::editor(
                 test::open_editor(w.app, *w.window, text::Buffer(""), syntax::LanguageId::PlainText, "untitled"))));
    auto items = items_of(*w.window);
    EXPECT_EQ(std::count(items.begin(), items.end(), "git-history"), 0);
    w.fill(0, "A");
    // items is a copy of what was drawn earlier and has to be read again after the new tab.
    items = items_of(*w.window);
    EXPECT_EQ(std::count(items.begin(), items.end(), "git-history"), 1);
}

TEST(StatusBar, PositionText)
{
    struct Case {
        std::string name;
        std::string text;
        std::vector<text::Selection> selections;
        // Index into selections of the one whose head gives the line and column.
        std::uint64_t primary = 0;
        std::string expected;
    };
    // A caret is a selection whose anchor and head are the same offset.
    const auto caret = [](ByteOffset at) { return text::Selection{std::nullopt, at, at}; };
    const auto range = [](ByteOffset anchor, ByteOffset head) { return text::Selection{std::nullopt, anchor, head}; };
    // Offsets are bytes while columns count characters. In "héllo" the é takes bytes 1 and 2, so a
    // caret at byte 3 follows two characters and is in column 3. The range 0 to 3 over "éx" is 2
    // selected characters, and the column follows its head whichever way it runs. A primary of 7
    // with two carets falls back to the last, and a head at 40 in "ab" counts as the end.
    const std::vector<Case> cases{
        {"start of the file", "héllo\nworld\n", {caret(0)}, 0, "Ln 1, Col 1"},
        {"after é counts characters", "héllo\n", {caret(3)}, 0, "Ln 1, Col 3"},
        {"second line", "héllo\nworld\n", {caret(9)}, 0, "Ln 2, Col 3"},
        {"é and x selected", "éx\n", {range(0, 3)}, 0, "Ln 1, Col 3 · 2 selected"},
        {"backwards selection", "éx\n", {range(3, 0)}, 0, "Ln 1, Col 1 · 2 selected"},
        {"three carets", "a\nb\nc\n", {caret(0), caret(2), caret(4)}, 1, "Ln 2, Col 1 · 3 cursors"},
        {"primary past the last", "a\nb\n", {caret(0), caret(2)}, 7, "Ln 2, Col 1 · 2 cursors"},
        {"head past the end", "ab", {caret(40)}, 0, "Ln 1, Col 3"},
    };
    for (const auto& c : cases) {
        const text::Rope rope(c.text);
        text::SelectionSet set;
        set.set(c.selections, c.primary);
        EXPECT_EQ(position_text(rope, set), c.expected) << c.name;
    }
}

TEST(StatusBar, EditorItems)
{
    WorkspaceWindow w;
    EXPECT_EQ(items_of(*w.window), (std::vector<std::string>{"sidebar-toggle", "branch"}));

    auto markdown = w.file_editor("notes.md", "# Notes\n");
    // With wrapping off and plain "\n" line ends, neither the wrap nor the eol item appears. The
    // second file below turns both on.
    markdown.update(w.app, [](editor::Editor& e, auto&) { e.set_soft_wrap(false); });
    w.add(0, pane::ItemView::create(pane::Item::editor(markdown)));
    EXPECT_EQ(items_of(*w.window),
              (std::vector<std::string>{"sidebar-toggle", "branch", "position", "indent", "language"}));
    EXPECT_EQ(text_of(*w.window, "position"), "Ln 1, Col 1");
    EXPECT_EQ(text_of(*w.window, "indent"), "Spaces: 4");
    EXPECT_EQ(text_of(*w.window, "language"), "Markdown");

    auto crlf = w.file_editor("dos.txt", "one\r\ntwo\r\n");
    crlf.update(w.app, [](editor::Editor& e, auto&) { e.set_soft_wrap(true); });
    w.add(0, pane::ItemView::create(pane::Item::editor(crlf)));
    EXPECT_EQ(items_of(*w.window),
              (std::vector<std::string>{"sidebar-toggle", "branch", "position", "indent", "eol", "wrap", "language"}));
    EXPECT_EQ(text_of(*w.window, "eol"), "CRLF");
    EXPECT_EQ(text_of(*w.window, "wrap"), "Wrap");
    EXPECT_EQ(text_of(*w.window, "language"), "Plain Text");
}

TEST(StatusBar, IndentKeyInAnyCase)
{
    orv::test::TempDir folder;
    folder.write("config.toml", "indent = \"TABS\"\ntab-size = 8\n");
    // The variable has to be set before Config::load runs. Declared after the folder, it is also
    // destroyed before it.
    const orv::test::ScopedEnv env{"ORV_CONFIG_DIR", folder.path().string()};
    auto loaded = config::Config::load();
    // Stops if the file gave a message, since the indent text would then say nothing about the
    // upper-case key.
    ASSERT_FALSE(loaded.message) << *loaded.message;
    WorkspaceWindow w({.config = loaded.config});
    w.fill(0, "A");
    EXPECT_EQ(text_of(*w.window, "indent"), "Tabs: 8");
}

TEST(StatusBar, FollowsTheActiveEditorAndItsEdits)
{
    WorkspaceWindow w;
    w.fill(0, "A");
    EXPECT_EQ(text_of(*w.window, "position"), "Ln 1, Col 1");
    // The diff tab becomes the active one and is not an editor, so the position and the other
    // editor items leave the bar.
    w.add(0, w.diff_tab(false));
    EXPECT_EQ(items_of(*w.window), (std::vector<std::string>{"sidebar-toggle", "branch"}));
    // Activating with focus matters here, because the typing below goes to whatever has the focus.
    w.pane(0).update(w.app, [](Pane& p, Pane::Cx& cx) { p.activate(0, pane::Focus::Yes, cx); });
    w.app.run_until_parked();
    EXPECT_EQ(text_of(*w.window, "position"), "Ln 1, Col 1");
    w.app.simulate_typing(*w.window, "xy");
    w.app.run_until_parked();
    EXPECT_EQ(text_of(*w.window, "position"), "Ln 1, Col 3");
}

TEST(StatusBar, ClicksEmitTheirEventsAndGitItemsDispatch)
{
    WorkspaceWindow w;
    w.fill(0, "A");
    set_git(w, repo("main"));
    std::vector<StatusBarEvent> events;
    // The subscription is held in a variable so that it lasts through the clicks.
    auto watch =
        w.app.subscribe(w.state().status_bar(), [&](const StatusBarEvent& e, fw::App&) { events.push_back(e); });
    // The window handles the git items' actions; with a trusted repository each reaches its view's
    // toggle.
    w.record->repository = normalize(w.dir.path());
    w.with([&](Workspace& ws, WorkspaceCx& cx) { ws.set_trust_scope({normalize(w.dir.path()), false, true}, cx); });
    // Drops the calls recorded during setup, so that the toggles found later come from the clicks.
    w.record->calls.clear();

    const bool sidebar = w.state().sidebar_visible();
    // Eight clicks give four events and five toggles: the first four items emit events, the last
    // four dispatch actions, and the branch click counts in both because its event leads to the
    // branch picker.
    for (const auto* id : {"sidebar-toggle", "branch", "position", "language", "git-changes", "git-prs",
                           "git-worktrees", "git-history"}) {
        w.app.simulate_click(*w.window, id);
        w.app.run_until_parked();
        // The position and language buttons open their pickers, whose backdrop would take the next click.
        if (w.state().modal())
            w.with([&](Workspace& ws, WorkspaceCx& cx) { ws.dismiss_modal(*w.window, cx); });
    }
    // Stops on a wrong count before the events are indexed.
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].button, Button::Sidebar);
    EXPECT_EQ(events[1].button, Button::Branch);
    EXPECT_EQ(events[2].button, Button::Position);
    EXPECT_EQ(events[3].button, Button::Language);
    EXPECT_NE(w.state().sidebar_visible(), sidebar);
    // The record holds other calls too, so only the toggles are compared, in click order.
    std::vector<std::string> toggles;
    std::copy_if(w.record->calls.begin(), w.record->calls.end(), std::back_inserter(toggles),
                 [](const std::string& call) { return call.starts_with("toggle "); });
    const auto toggle = [](Toggle which) { return "toggle " + std::to_string(static_cast<int>(which)); };
    EXPECT_EQ(toggles, (std::vector<std::string>{toggle(Toggle::BranchPicker), toggle(Toggle::GitStatus),
                                                 toggle(Toggle::ReviewPanel), toggle(Toggle::Worktrees),
                                                 toggle(Toggle::FileHistory)}));
}

TEST(StatusBar, UpdateItemOnlyWhenTheUpdaterOffersAnAction)
{
    WorkspaceWindow w;
    int opened = 0;
    std::optional<std::string> label;
    // The first callback gives the label, or nothing when there is no action to offer, and the
    // second runs on a click. Both capture locals by reference, so the test can change the offer
    // after installing it.
    w.app.set_global(UpdateOffer{[&](fw::App&) { return label; }, [&](fw::App&) { ++opened; }});
    w.window->refresh();
    w.app.run_until_parked();
    EXPECT_EQ(items_of(*w.window), (std::vector<std::string>{"sidebar-toggle", "branch"}));
    // Changing the variable notifies nobody. The new label is picked up when the bar is next
    // drawn.
    label = "Restart to update";
    set_git(w, repo("main"));  // any redraw
    EXPECT_EQ(text_of(*w.window, "update-status"), "Restart to update");
    w.app.simulate_click(*w.window, "update-status");
    w.app.run_until_parked();
    EXPECT_EQ(opened, 1);
}

}  // namespace
}  // namespace orv::workspace::status_bar
