/*
 * Dispatches the window's actions by name and checks each by what it changes in the window or by
 * the calls it leaves in a shared Record. Table sets up the scene, two panes over a temporary
 * folder, and operations cuts the recorded calls down to the ones under test. Setting a window up
 * leaves calls in the Record too, so a test clears the list between its preparation and the
 * action. The first test takes a table of actions through their normal path. The others cover what
 * stops an action earlier: an open modal, a missing or untrusted repository, an unsuitable file,
 * no folder, or a push that still runs.
 */
#include "workspace/window_actions.h"

#include <gtest/gtest.h>

#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "workspace/normalize.h"
#include "workspace/workspace_host.h"

namespace orv::workspace {
namespace {

namespace fw = orv::framework;
namespace act = orv::actions;
using test::Record;
using test::WindowSetup;
using test::WorkspaceWindow;
using Editor = fw::Entity<editor::Editor>;
using Strings = std::vector<std::string>;

// Builds the text under which the record lists a toggle. It holds the enum's number, so reordering
// Toggle needs no edit here as long as the record casts the same way.
std::string toggled(Toggle which) { return "toggle " + std::to_string(static_cast<int>(which)); }

// What the project integrations were asked to do, leaving out the bookkeeping every frame brings.
Strings operations(const Record& record)
{
    Strings out;
    for (const auto& call : record.calls) {
        // The prompts carry a path or number after their name, so they are matched by prefix. That
        // prefix also covers "prompt_for_git_trust_action ...", so both forms of the prompt come
        // through. Order and duplicates are kept, which lets a test tell one push from two.
        if (call.starts_with("toggle ") || call == "reload_config" || call.starts_with("prompt_for_git_trust"))
            out.push_back(call);
    }
    return out;
}

// A window over a real folder that is also its repository: "a.txt b.txt" in the left pane,
// "c.txt" in the right one, which is active.
struct Table {
    // Member order matters here. The environment variables take their values from config_dir, so
    // it has to come before them, and the window is built last, with both variables already set.
    // Destruction runs backwards: the window goes first, then the variables, then the folders.
    orv::test::TempDir root;
    orv::test::TempDir config_dir;
    orv::test::ScopedEnv config_env{"ORV_CONFIG_DIR", config_dir.path().string()};
    orv::test::ScopedEnv dump_env{"ORV_DEBUG_DUMP", (config_dir.path() / "dump.json").string()};
    // Shared with the window, so a test can still change record->repository afterwards and the
    // next action sees the new value. It also outlives a window that an action closes.
    std::shared_ptr<Record> record = std::make_shared<Record>();
    // A pointer, because the window can be built only in the constructor's body, once the record
    // holds its repository.
    std::unique_ptr<WorkspaceWindow> w;
    // Kept apart from the window, which a close frees.
    fw::WindowId window_id{};

    // By default the folder is its own repository; a test passes another path to put the open
    // files outside it. The order of the steps makes the layout: a.txt and b.txt land in the sole
    // pane, the split makes a new pane active, and c.txt lands there. The calls are cleared last,
    // so a test starts with an empty list.
    explicit Table(std::optional<std::filesystem::path> repository = std::nullopt)
    {
        record->repository = repository.value_or(normalize(root.path()));
        w = std::make_unique<WorkspaceWindow>(WindowSetup{.root = root.path()}, record);
        window_id = w->window->id();
        open("a.txt");
        open("b.txt");
        w->split_right(1);
        open("c.txt");
        record->calls.clear();
    }
    Editor open(const std::string& name)
    {
        // The file is written first, so the open finds it on disk. The result is read from the
        // active editor, which makes this usable only for opens that end with an editor in front.
        const auto path = root.write(name, name + "\n");
        w->with([&](Workspace& ws, WorkspaceCx& cx) {
            ws.open_file_with(path, std::nullopt, std::nullopt, *w->window, cx);
        });
        return *w->state().active_editor(w->app);
    }
    // Both indexes count from zero: in the starting layout editor(0, 1) is b.txt and editor(1, 0)
    // is c.txt. The tab has to hold an editor, since the result is dereferenced unchecked.
    Editor editor(std::size_t pane, std::size_t tab) const
    {
        return *w->pane(pane).read(w->app).items()[tab].item.as_editor();
    }
    void type(const Editor& editor)
    {
        editor.update(w->app, [](editor::Editor& state, editor::Editor::Cx& cx) { state.insert("x", cx); });
        // Lets the work set off by the edit finish before the caller looks at the window.
        w->app.run_until_parked();
    }
    bool modified(const Editor& editor) const { return editor.read(w->app).buffer().modified(); }
    bool focused(const fw::FocusHandle& handle) const { return w->window->is_focused(handle); }
    fw::FocusHandle tree_focus() const { return w->state().file_tree()->focus_handle(w->app); }
    void dispatch(std::string_view name)
    {
        // Actions are looked up by their registered name, as a key map would name them. The
        // assertion leaves only this helper when the name is unknown: the test is marked failed
        // but goes on without the action.
        auto action = w->app.actions().build(name);
        ASSERT_TRUE(action) << name;
        w->act(**action);
    }
    // Needs a pane that has been laid out, because the bounds are dereferenced without a check.
    fw::Bounds bounds(std::size_t pane) const { return *w->pane(pane).read(w->app).bounds(); }
};

TEST(WindowActions, EachActionReachesItsOperation)
{
    using Check = std::function<void(Table&)>;
    // One action with its scene and its outcome. The check looks at the window, the list at the
    // record; a row whose list is empty also proves that the action asked the integrations for
    // nothing that operations keeps.
    struct Row {
        std::string_view name;
        std::function<void(Table&)> prepare;
        Check check;
        Strings integrations;  // what the project integrations are asked, in order
    };
    const auto none = [](Table&) {};
    // For actions whose whole visible result is one toggle handed to the integrations, so the
    // window itself is not checked.
    const auto asks = [&](std::string_view name, Toggle which) {
        return Row{name, none, [](Table&) {}, {toggled(which)}};
    };
    // The returned checks copy their number, since they run long after the call that made them has
    // ended.
    const auto panes = [](std::size_t count) { return [count](Table& t) { EXPECT_EQ(t.w->panes().size(), count); }; };
    const auto active = [](std::size_t index) { return [index](Table& t) { EXPECT_EQ(t.w->active(), index); }; };
    // The right pane, index 1, is active at the start, so a row that moves right first has to step
    // to pane 0.
    const auto activate = [](std::size_t index) {
        return [index](Table& t) {
            const auto pane = t.w->pane(index);
            t.w->with([&](Workspace& ws, WorkspaceCx& cx) { ws.set_active_pane(pane, cx); });
        };
    };
    // Up and down need panes that lie above one another, while the starting layout has them side
    // by side.
    const auto stacked = [](Table& t) {
        t.dispatch("pane::LayoutRows2");
        t.record->calls.clear();
    };
    const auto zoom = [](int level) {
        return [level](Table& t) { EXPECT_EQ(t.w->app.global<settings::Settings>().zoom(), level); };
    };
    const std::vector<Row> rows{
        {"workspace::Save",
         [](Table& t) { t.type(t.editor(1, 0)); },
         [](Table& t) { EXPECT_FALSE(t.modified(t.editor(1, 0))); },
         {}},
        {"workspace::SaveAs",
         none,
         [](Table& t) { EXPECT_EQ(t.w->app.test_platform().new_path_prompts().size(), 1u); },
         {}},
        {"workspace::SaveAll",
         [](Table& t) {
             // One tab is changed in each pane. Saving just the active pane would leave a.txt
             // modified and fail the row.
             t.type(t.editor(0, 0));
             t.type(t.editor(1, 0));
         },
         [](Table& t) { EXPECT_FALSE(t.modified(t.editor(0, 0)) || t.modified(t.editor(1, 0))); },
         {}},
        {"workspace::NewFile", none, [](Table& t) { EXPECT_EQ(t.w->tabs(1), "c.txt untitled*"); }, {}},
        {"workspace::CloseWindow", none, [](Table& t) { EXPECT_EQ(t.w->app.window(t.window_id), nullptr); }, {}},
        {"workspace::ToggleSidebar", none, [](Table& t) { EXPECT_FALSE(t.w->state().sidebar_visible()); }, {}},
        {"workspace::FocusSidebar", none, [](Table& t) { EXPECT_TRUE(t.focused(t.tree_focus())); }, {}},
        {"workspace::FocusEditor",
         [](Table& t) { t.w->window->focus(t.tree_focus()); },
         [](Table& t) { EXPECT_TRUE(t.focused(t.editor(1, 0).read(t.w->app).focus_handle())); },
         {}},
        asks("workspace::ToggleFileFinder", Toggle::FileFinder),
        asks("workspace::ToggleCommandPalette", Toggle::CommandPalette),
        asks("workspace::ToggleProjectSearch", Toggle::ProjectSearch),
        asks("workspace::ToggleTraceView", Toggle::TraceView),
        asks("workspace::ToggleFileHistory", Toggle::FileHistory),
        asks("workspace::ToggleWorktrees", Toggle::Worktrees),
        asks("workspace::ToggleReviewPanel", Toggle::ReviewPanel),
        asks("workspace::ToggleGitStatus", Toggle::GitStatus),
        asks("workspace::ToggleBranchPicker", Toggle::BranchPicker),
        asks("workspace::ToggleThemePicker", Toggle::ThemePicker),
        asks("workspace::TogglePlan", Toggle::Plan),
        asks("workspace::ToggleMarkdownPreview", Toggle::MarkdownPreview),
        asks("workspace::ToggleReadingView", Toggle::ReadingView),
        asks("workspace::RevealInFileTree", Toggle::RevealInFileTree),
        asks("workspace::MarkBaseline", Toggle::MarkBaseline),
        asks("workspace::ClearBaseline", Toggle::ClearBaseline),
        asks("workspace::Push", Toggle::Push),
        asks("workspace::Pull", Toggle::Pull),
        asks("workspace::InstallTerminalCommand", Toggle::InstallTerminalCommand),
        {"pane::ActivatePaneLeft", none, active(0), {}},
        {"pane::ActivatePaneRight", activate(0), active(1), {}},
        {"pane::ActivatePaneUp", stacked, active(0), {}},
        {"pane::ActivatePaneDown",
         [&](Table& t) {
             // Stacking comes first and leaves the lower pane active; the upper one is then
             // chosen, so that moving down has somewhere to go.
             stacked(t);
             activate(0)(t);
         },
         active(1),
         {}},
        {"pane::ActivateNextPane", none, active(0), {}},
        {"pane::ActivatePreviousPane", activate(0), active(1), {}},
        {"pane::ClosePane", none, [](Table& t) { EXPECT_EQ(t.w->layout(), Strings{"a.txt b.txt*"}); }, {}},
        // The emptied pane goes.
        {"pane::MoveTabToNextPane",
         none,
         [](Table& t) { EXPECT_EQ(t.w->layout(), Strings{"a.txt b.txt c.txt*"}); },
         {}},
        {"pane::ZoomPane", none, [](Table& t) { EXPECT_EQ(t.w->state().zoomed(), t.w->pane(1)); }, {}},
        {"pane::ReopenClosedTab",
         [&](Table& t) {
             // Pane 0 is made active, so the reopened tab is looked for there. Closing index 0
             // takes a.txt away and leaves b.txt; reopening puts a.txt behind it and makes it
             // active.
             activate(0)(t);
             t.w->pane(0).update(t.w->app, [](Pane& p, Pane::Cx& cx) { p.close_item(0, cx); });
         },
         [](Table& t) { EXPECT_EQ(t.w->tabs(0), "b.txt a.txt*"); },
         {}},
        {"pane::LayoutColumns1", none, panes(1), {}},
        {"pane::LayoutColumns2", [](Table& t) { t.w->split_right(2); }, panes(2), {}},
        {"pane::LayoutColumns3",
         none,
         [](Table& t) {
             // The assertion leaves the check early, so bounds(2) is not asked of a pane that does
             // not exist.
             ASSERT_EQ(t.w->panes().size(), 3u);
             EXPECT_LT(t.bounds(1).origin.x, t.bounds(2).origin.x);
         },
         {}},
        {"pane::LayoutColumns4", none, panes(4), {}},
        {"pane::LayoutRows2",
         none,
         [](Table& t) {
             // Two panes are there before the action as well, so the count alone proves nothing.
             // What shows the new layout is that the first now lies above the second.
             ASSERT_EQ(t.w->panes().size(), 2u);
             EXPECT_LT(t.bounds(0).origin.y, t.bounds(1).origin.y);
         },
         {}},
        {"pane::LayoutRows3", none, panes(3), {}},
        {"pane::LayoutGrid", none, panes(4), {}},
        {"app::ZoomIn", none, zoom(1), {}},
        {"app::ZoomOut", none, zoom(-1), {}},
        {"app::ZoomReset", [](Table& t) { t.dispatch("app::ZoomIn"); }, zoom(0), {}},
        {"app::ToggleTheme",
         none,
         [](Table& t) {
             EXPECT_EQ(t.w->app.global<settings::Settings>().theme()->appearance, theme::Appearance::Light);
         },
         {}},
        {"app::OpenConfig",
         none,
         [](Table& t) {
             // The path comes from ORV_CONFIG_DIR as Table set it, and is normalized because the
             // buffer's path is compared in that form.
             EXPECT_EQ(t.w->state().active_editor(t.w->app)->read(t.w->app).buffer().path(),
                       normalize(t.config_dir.path() / "config.toml"));
         },
         {}},
        {"app::ReloadConfig", none, [](Table&) {}, {"reload_config"}},
        asks("app::ShowKeymap", Toggle::ShowKeymap),
        {"app::DebugDump",
         none,
         [](Table& t) { EXPECT_TRUE(std::filesystem::exists(t.config_dir.path() / "dump.json")); },
         {}},
        {"editor::GoToLine", none, [](Table& t) { EXPECT_TRUE(t.w->state().modal()); }, {}},
        {"workspace::Open",
         none,
         [](Table& t) {
             // Open asks for files, several at once, and OpenFolder for directories. The size is
             // asserted before the first prompt is read.
             const auto& prompts = t.w->app.test_platform().path_prompts();
             ASSERT_EQ(prompts.size(), 1u);
             EXPECT_TRUE(prompts[0].files && prompts[0].multiple && !prompts[0].directories);
         },
         {}},
        {"workspace::OpenFolder",
         none,
         [](Table& t) {
             const auto& prompts = t.w->app.test_platform().path_prompts();
             ASSERT_EQ(prompts.size(), 1u);
             EXPECT_TRUE(prompts[0].directories && !prompts[0].files);
         },
         {}},
    };
    // A tripwire for rows lost or added in passing. Whoever adds an action here has to raise the
    // number too.
    ASSERT_EQ(rows.size(), 55u);
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.name));
        // A new window for each row keeps one action's leftovers from the next; the CloseWindow
        // row even frees its window.
        Table t;
        row.prepare(t);
        // Drops what the preparation itself asked for, so the comparison below sees this one
        // action.
        t.record->calls.clear();
        t.dispatch(row.name);
        row.check(t);
        EXPECT_EQ(operations(*t.record), row.integrations);
    }
}

// An open modal swallows the picker action: the modal closes, the focus goes back to the editor,
// and the integrations hear nothing. The same key pressed again then does its normal work.
TEST(WindowActions, WithAModalOpenAPickerKeyOnlyClosesIt)
{
    Table t;
    // The modal is built around this handle, so the assertion below shows that opening it really
    // moved the focus.
    auto focus = t.w->window->focus_handle();
    const auto palette = t.w->app.new_entity<test::TestModal>([&](auto&) { return test::TestModal{"palette", focus}; });
    t.w->with([&](Workspace& ws, WorkspaceCx& cx) { ws.show_modal(modal_of(palette), *t.w->window, cx); });
    ASSERT_TRUE(t.focused(focus));

    t.w->app.simulate_keystrokes(*t.w->window, "ctrl-p");
    t.w->app.run_until_parked();
    EXPECT_FALSE(t.w->state().modal());
    EXPECT_TRUE(t.focused(t.editor(1, 0).read(t.w->app).focus_handle()));
    EXPECT_EQ(operations(*t.record), Strings{});

    t.w->app.simulate_keystrokes(*t.w->window, "ctrl-p");
    t.w->app.run_until_parked();
    EXPECT_EQ(operations(*t.record), Strings{toggled(Toggle::FileFinder)});

    // The same for every action under the rule, pushing and pulling among them.
    for (const auto name : {"workspace::ToggleCommandPalette", "workspace::ToggleBranchPicker",
                            "workspace::ToggleThemePicker", "workspace::Push", "workspace::Pull"}) {
        SCOPED_TRACE(name);
        // Shown again for each name, because the action before has closed it. The calls are
        // cleared after that, or the file finder's toggle from above would still be in the list.
        t.w->with([&](Workspace& ws, WorkspaceCx& cx) { ws.show_modal(modal_of(palette), *t.w->window, cx); });
        t.record->calls.clear();
        t.dispatch(name);
        EXPECT_FALSE(t.w->state().modal());
        EXPECT_EQ(operations(*t.record), Strings{});
    }
}

// A git action passes two gates in order. Without a repository it ends in a toast. With one that
// is not trusted it ends in a prompt that carries the pending action, and the toggle itself is not
// sent in either case.
TEST(WindowActions, TheRepositoryRule)
{
    struct Case {
        std::string name;
        PendingGitAction::Kind pending;
    };
    const std::vector<Case> git{{"workspace::ToggleGitStatus", PendingGitAction::ReviewGitChanges},
                                {"workspace::ToggleBranchPicker", PendingGitAction::SwitchBranchOrWorktree},
                                {"workspace::MarkBaseline", PendingGitAction::MarkBaseline},
                                {"workspace::Push", PendingGitAction::Push},
                                {"workspace::Pull", PendingGitAction::Pull}};
    const auto prompt = [](const Table& t, PendingGitAction::Kind pending) {
        return "prompt_for_git_trust_action " + normalize(t.root.path()).string() + " " +
               std::to_string(static_cast<int>(pending));
    };
    for (const auto& [name, pending] : git) {
        SCOPED_TRACE(name);
        {
            Table t;
            // Taken away after the window was built: the action looks the repository up when it
            // runs, not when the window opens.
            t.record->repository.reset();
            t.dispatch(name);
            EXPECT_EQ(t.w->toast_texts(), Strings{"Not a git repository"});
            EXPECT_EQ(operations(*t.record), Strings{});
        }
        Table t;
        // With this scope the window holds no trust, so exactly one prompt is expected, without a
        // toast or a toggle.
        t.w->with([&](Workspace& ws, WorkspaceCx& cx) { ws.set_trust_scope({std::nullopt, true, false}, cx); });
        t.record->calls.clear();
        t.dispatch(name);
        EXPECT_EQ(operations(*t.record), Strings{prompt(t, pending)});
        EXPECT_TRUE(t.w->toast_texts().empty());
    }

    // Clearing the baseline needs trust too, and without a repository does nothing at all.
    {
        Table t;
        t.record->repository.reset();
        t.dispatch("workspace::ClearBaseline");
        EXPECT_TRUE(t.w->toast_texts().empty());
        EXPECT_EQ(operations(*t.record), Strings{});
        // Given back to the same window, which now gets as far as the question of trust.
        t.record->repository = normalize(t.root.path());
        t.w->with([&](Workspace& ws, WorkspaceCx& cx) { ws.set_trust_scope({std::nullopt, true, false}, cx); });
        t.record->calls.clear();
        t.dispatch("workspace::ClearBaseline");
        EXPECT_EQ(operations(*t.record), Strings{prompt(t, PendingGitAction::ClearBaseline)});
    }
}

TEST(WindowActions, FileHistoryAsksForASavedFileOfTheRepositoryFirst)
{
    // Calls the function behind the action directly, so it also works on a window that no Table
    // has set up.
    const auto history = [](WorkspaceWindow& w) {
        w.with([&](Workspace& ws, WorkspaceCx& cx) { toggle_file_history(ws, *w.window, cx); });
    };
    // An untitled editor: its message comes before any look at the repository.
    {
        // With the repository gone as well, two messages would be possible. Seeing the one about
        // saving fixes the order of the checks.
        Table t;
        t.record->repository.reset();
        t.dispatch("workspace::NewFile");
        history(*t.w);
        EXPECT_EQ(t.w->toast_texts(), Strings{"Save the file first"});
    }
    {
        auto record = std::make_shared<Record>();
        record->repository = "/repo";
        WorkspaceWindow w({.root = "/repo"}, record);
        history(w);
        EXPECT_EQ(w.toast_texts(), Strings{"Open a file first"});
    }
    const orv::test::TempDir elsewhere;
    // c.txt lies in the table's own folder, while the repository is a different one. That
    // repository is trusted below, so the trust prompt cannot come before the check of the file's
    // place.
    Table t(normalize(elsewhere.path()));
    t.w->with([&](Workspace& ws, WorkspaceCx& cx) {
        ws.set_trust_scope({normalize(elsewhere.path()), false, true}, cx);
    });
    t.record->calls.clear();
    history(*t.w);
    EXPECT_EQ(t.w->toast_texts(), Strings{"File is outside the repository"});
    EXPECT_EQ(operations(*t.record), Strings{});
}

TEST(WindowActions, ViewsOverTheProjectNeedAFolder)
{
    struct Case {
        std::string_view action;
        std::string_view message;
    };
    for (const auto& c : std::vector<Case>{{"workspace::ToggleFileFinder", "Open a folder to find files in"},
                                           {"workspace::ToggleProjectSearch", "Open a folder to search in"},
                                           {"workspace::ToggleTraceView", "Open a folder to trace in"}}) {
        SCOPED_TRACE(std::string(c.action));
        // Built without a root folder, so each view answers with its own message instead of being
        // toggled.
        WorkspaceWindow w;
        w.record->calls.clear();
        w.act(**w.app.actions().build(c.action));
        EXPECT_EQ(w.toast_texts(), Strings{std::string(c.message)});
        EXPECT_EQ(operations(*w.record), Strings{});
    }
}

// Push and pull share one remote run: while the first push holds it, a second push and a pull are
// both dropped, not queued. After finish() a new pull goes through, and the dropped one does not
// turn up later.
TEST(WindowActions, ASecondPushWhileOneRunsDoesNothing)
{
    Table t;
    t.dispatch("workspace::Push");
    t.dispatch("workspace::Push");
    t.dispatch("workspace::Pull");
    EXPECT_EQ(operations(*t.record), Strings{toggled(Toggle::Push)});
    // Once it ends, the next one runs.
    t.w->with([](Workspace& ws, WorkspaceCx&) { ws.remote_run().finish(); });
    t.dispatch("workspace::Pull");
    EXPECT_EQ(operations(*t.record), (Strings{toggled(Toggle::Push), toggled(Toggle::Pull)}));
}

}  // namespace
}  // namespace orv::workspace
