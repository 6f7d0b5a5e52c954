// Where the window puts its Markdown views: split previews, reading views and the plan file.

#include <functional>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "workspace/workspace_host.h"

namespace orv::workspace {
namespace {

namespace fw = orv::framework;
namespace fs = std::filesystem;
using test::WorkspaceWindow;

// A window whose previews are test views that stand for their editor, as the real ones do.
struct PreviewWindow : WorkspaceWindow {
    // One entry for each view made, such as "split notes.md", with " in " and the folder's name
    // added when the window has a root. An unchanged list shows that a view was reused or that
    // nothing happened.
    std::vector<std::string> made;

    explicit PreviewWindow(test::WindowSetup setup = {}) : WorkspaceWindow(std::move(setup))
    {
        // Replaces the service after the base class has built the app. The lambda keeps this, so
        // the window must not be copied or moved once it exists.
        app.global<WorkspaceServices>().preview =
            [this](const fw::Entity<editor::Editor>& editor, const std::optional<fs::path>& root, const GitTrustScope&,
                   bool reading, PreviewEvents, fw::Window& shown, fw::AppContext& cx) -> Result<pane::ItemView> {
            made.push_back(std::string(reading ? "reading " : "split ") + editor.read(cx).title() +
                           (root ? " in " + root->filename().string() : ""));
            auto view = cx.new_entity<test::TestView>([&](auto&) {
                // The source ties the view to its editor, and the reading flag tells a reading
                // view from a split preview.
                return test::TestView{"preview", shown.focus_handle(), {.reading = reading, .source = editor}};
            });
            return pane::ItemView::create(pane::Item::of(pane::ItemKind::MarkdownPreview, view));
        };
    }

    // This toggle and the two below take no tab: they act on whatever is active, so a test first
    // puts the right pane and tab in front.
    void toggle_preview()
    {
        with([&](Workspace& w, WorkspaceCx& cx) { w.toggle_markdown_preview(*window, cx); });
    }
    void toggle_reading()
    {
        with([&](Workspace& w, WorkspaceCx& cx) { w.toggle_reading_view(*window, cx); });
    }
    void toggle_plan()
    {
        with([&](Workspace& w, WorkspaceCx& cx) { w.toggle_plan(*window, cx); });
    }
    // Returns the same entity that the tab holds, so a test can edit it and later check its focus
    // or identity.
    fw::Entity<editor::Editor> open(std::size_t pane_index, const std::string& name, std::string_view text = "# A\n")
    {
        auto editor = file_editor(name, text);
        add(pane_index, pane::ItemView::create(pane::Item::editor(editor)));
        return editor;
    }
    bool focused(const fw::Entity<editor::Editor>& editor) const
    {
        return window->is_focused(editor.read(app).focus_handle());
    }
    void activate(std::size_t pane_index)
    {
        // Looked up beforehand, so that the callback does not read the workspace while it is being
        // updated.
        const auto chosen = pane(pane_index);
        with([&](Workspace& w, WorkspaceCx& cx) { w.set_active_pane(chosen, cx); });
    }
};

// Compared as a whole with the toast, so a change of the message's wording has to be made here
// too.
constexpr std::string_view no_plan = "No plan file (docs/ROADMAP.md, PLAN.md, or set plan-file in the config)";

TEST(MarkdownViews, WhereEachViewOpensAndWhatEachToggleDoes)
{
    const struct {
        const char* name;
        // Each case builds its own window, because setups differ and a view left open would change
        // what the next toggle does.
        std::function<void()> run;
    } cases[] = {
        {"toggled twice: opens to the right, then closes with the focus in the editor",
         [] {
             PreviewWindow w;
             const auto notes = w.open(0, "notes.md");
             w.toggle_preview();
             EXPECT_EQ(w.layout(), (std::vector<std::string>{"notes.md*", "Preview: notes.md*"}));
             // The preview opens beside the editor without taking the pane or the focus, so typing
             // can go on.
             EXPECT_EQ(w.active(), 0u);
             EXPECT_TRUE(w.focused(notes));
             w.toggle_preview();
             EXPECT_EQ(w.tabs(0), "notes.md*");
             // Still one entry after two toggles: the second closed the preview and made nothing.
             EXPECT_EQ(w.made, std::vector<std::string>{"split notes.md"});
             EXPECT_TRUE(w.focused(notes));
         }},
        {"a plain text file gets a preview too",
         [] {
             PreviewWindow w;
             w.open(0, "a.txt", "plain\n");
             w.toggle_preview();
             // The split preview does not ask for a Markdown name, unlike the reading view, which
             // leaves main.rs alone in a later case.
             EXPECT_EQ(w.made, std::vector<std::string>{"split a.txt"});
         }},
        {"the preview in front does nothing",
         [] {
             PreviewWindow w;
             w.open(0, "notes.md");
             w.toggle_preview();
             // With the preview itself active there is no editor to preview, and the toggle must
             // neither close it nor make a preview of a preview.
             w.activate(1);
             w.toggle_preview();
             EXPECT_EQ(w.layout(), (std::vector<std::string>{"notes.md*", "Preview: notes.md*"}));
             EXPECT_EQ(w.made.size(), 1u);
         }},
        {"two panes: a tab in the right one, no third pane",
         [] {
             PreviewWindow w;
             w.open(0, "notes.md");
             w.split_right(1);
             w.open(1, "b.md");
             w.activate(0);
             w.toggle_preview();
             EXPECT_EQ(w.layout(), (std::vector<std::string>{"notes.md*", "b.md Preview: notes.md*"}));
             EXPECT_EQ(w.active(), 0u);
         }},
        {"an open split preview is brought to the front, not made again",
         [] {
             PreviewWindow w;
             const auto notes = w.open(0, "notes.md");
             w.toggle_preview();
             // Covers the preview with another tab, so that bringing it to the front can be seen
             // in the order of stars below.
             w.open(1, "c.md");
             w.with([&](Workspace& ws, WorkspaceCx& cx) { ws.open_preview_for(notes, *w.window, cx); });
             EXPECT_EQ(w.tabs(1), "Preview: notes.md* c.md");
             EXPECT_EQ(w.made.size(), 1u);
         }},
        {"reading view and back keeps the place, the selections and the unsaved text",
         [] {
             PreviewWindow w;
             // Three tabs with the notes in the middle: a view that was added at the end instead
             // of replacing its tab would not be at index 1.
             w.open(0, "a.md");
             const auto notes = w.open(0, "notes.md", "# Notes\n\nText\n");
             w.open(0, "c.md");
             w.pane(0).update(w.app, [](Pane& p, Pane::Cx& cx) { p.activate(1, pane::Focus::Yes, cx); });
             w.app.run_until_parked();
             notes.update(w.app, [](editor::Editor& e, editor::Editor::Cx& cx) {
                 // Selects "No" of "# Notes", bytes 2 to 4. The insertion replaces it and gives "#
                 // new tes", with the caret at 2 + 4 = 6.
                 e.select({text::Selection{.anchor = 2, .head = 4}}, 0, cx);
                 e.insert("new ", cx);
             });
             w.toggle_reading();
             const auto& tab = w.pane(0).read(w.app).items()[1].item;
             EXPECT_TRUE(tab.is_reading_view(w.app));
             EXPECT_EQ(w.pane(0).read(w.app).active(), 1u);
             EXPECT_EQ(w.made, std::vector<std::string>{"reading notes.md"});
             w.toggle_reading();
             // Fetched again, because the toggle has replaced the tab that the earlier reference
             // named.
             const auto& back = w.pane(0).read(w.app).items()[1].item;
             ASSERT_TRUE(back.as_editor());
             // The very same entity comes back, not a new editor on the same file; that is why
             // text, selections and caret survive.
             EXPECT_TRUE(*back.as_editor() == notes);
             EXPECT_EQ(notes.read(w.app).buffer().text().to_string(), "# new tes\n\nText\n");
             EXPECT_EQ(notes.read(w.app).selections().primary().head, 6u);
             EXPECT_TRUE(w.focused(notes));
         }},
        {"a reading view of a file with unsaved edits warns before it closes",
         [] {
             PreviewWindow w;
             const auto notes = w.open(0, "notes.md");
             notes.update(w.app, [](editor::Editor& e, editor::Editor::Cx& cx) { e.insert("x", cx); });
             w.toggle_reading();
             // Asks to close, as a user would. The unsaved edits belong to the editor behind the
             // view, so the pane keeps the tab and waits for an answer.
             w.pane(0).update(w.app, [](Pane& p, Pane::Cx& cx) { p.request_close_item(0, cx); });
             w.app.run_until_parked();
             EXPECT_EQ(w.pane(0).read(w.app).items().size(), 1u);
             EXPECT_TRUE(w.pane(0).read(w.app).pending_close());
         }},
        {"the reading view toggles only Markdown editors and reading views",
         [] {
             PreviewWindow w;
             w.open(0, "notes.md");
             w.toggle_preview();
             w.activate(1);
             // A split preview in front is no Markdown editor and no reading view, so nothing is
             // made; the same goes for main.rs below.
             w.toggle_reading();
             w.activate(0);
             w.open(0, "main.rs", "fn main() {}\n");
             w.toggle_reading();
             EXPECT_EQ(w.made, std::vector<std::string>{"split notes.md"});
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.run();
    }
}

TEST(MarkdownViews, ThePlanFileIsFoundOpenedBesideAndLeftAgain)
{
    const struct {
        const char* name;
        std::function<void()> run;
    } cases[] = {
        {"no project root: the toast",
         [] {
             // No root is set, so there is no folder in which to look for a plan.
             PreviewWindow w;
             w.toggle_plan();
             EXPECT_EQ(w.toast_texts(), std::vector<std::string>{std::string(no_plan)});
         }},
        {"a missing plan-file: the toast, and ROADMAP.md stays closed",
         [] {
             // Declared before the window, so the folder is still there while the window is
             // destroyed.
             const orv::test::TempDir root;
             root.write("ROADMAP.md", "# Road\n");
             config::Config config;
             // A configured name settles the search: if that file is missing, ROADMAP.md is not
             // taken in its place.
             config.plan_file = "docs/MISSING.md";
             PreviewWindow w({.root = root.path(), .config = config});
             w.toggle_plan();
             EXPECT_EQ(w.toast_texts(), std::vector<std::string>{std::string(no_plan)});
             EXPECT_FALSE(w.state().has_open_path(root.path() / "ROADMAP.md", w.app));
         }},
        {"PLAN.md before TODO.md, in a pane split to the right that becomes active",
         [] {
             const orv::test::TempDir root;
             // Written first, so that the order of creation cannot be what makes PLAN.md win.
             root.write("TODO.md", "# Todo\n");
             root.write("PLAN.md", "# Plan\n");
             PreviewWindow w({.root = root.path()});
             w.open(0, "code.md");
             w.toggle_plan();
             EXPECT_EQ(w.layout(), (std::vector<std::string>{"code.md*", "PLAN.md*"}));
             // Unlike a preview, the plan takes over the active pane.
             EXPECT_EQ(w.active(), 1u);
             EXPECT_TRUE(w.toast_texts().empty());
         }},
        {"the plan in front goes back to the previous pane, and comes back",
         [] {
             const orv::test::TempDir root;
             root.write("docs/ROADMAP.md", "# Road\n");
             PreviewWindow w({.root = root.path()});
             w.open(0, "code.md");
             w.toggle_plan();
             ASSERT_EQ(w.active(), 1u);
             // The plan is in front now, so this toggle leaves for the previous pane but keeps the
             // tab. The third toggle returns to that tab, and the layout still lists the plan
             // once.
             w.toggle_plan();
             EXPECT_EQ(w.active(), 0u);
             w.toggle_plan();
             EXPECT_EQ(w.active(), 1u);
             EXPECT_EQ(w.layout(), (std::vector<std::string>{"code.md*", "ROADMAP.md*"}));
         }},
        {"a reading view of the plan in front stays",
         [] {
             const orv::test::TempDir root;
             root.write("PLAN.md", "# Plan\n");
             PreviewWindow w({.root = root.path()});
             w.open(0, "code.md");
             w.toggle_plan();
             // Puts a reading view in the place of the plan's editor.
             w.toggle_reading();
             ASSERT_TRUE(w.pane(1).read(w.app).active_item()->item.is_reading_view(w.app));
             w.toggle_plan();
             // Here the toggle does not go back to the previous pane, as it does when the plan's
             // editor is in front.
             EXPECT_EQ(w.active(), 1u);
             EXPECT_TRUE(w.pane(1).read(w.app).active_item()->item.is_reading_view(w.app));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.run();
    }
}

}  // namespace
}  // namespace orv::workspace
