// How the window brings up its project search and locations tabs and seeds them, and how it
// reveals the active file in the sidebar tree.

#include "workspace/project_views.h"

#include <gtest/gtest.h>

#include "actions.h"
#include "workspace/project_search/project_search.h"
#include "workspace/trace_view/trace_view.h"
#include "workspace/workspace_host.h"

namespace orv::workspace {
namespace {

namespace fw = orv::framework;
using project_search::ProjectSearch;
using project_search::ProjectSearchContent;
using test::WindowSetup;
using test::WorkspaceWindow;
using trace_view::TraceView;
using trace_view::TraceViewContent;

class ProjectViews : public testing::Test {
protected:
    ProjectViews() : w(WindowSetup{.root = project.path()}) {}

    // An editor tab over a file of the project, with the bytes [start, end) selected.
    fw::Entity<editor::Editor> open_file(const std::string& name, std::string_view text, std::uint64_t start,
                                         std::uint64_t end, std::size_t pane = 0)
    {
        auto buffer = text::Buffer::from_file(project.write(name, text));
        auto editor =
            test::open_editor(w.app, *w.window, std::move(*buffer), syntax::language_for_path(name), "owner-" + name);
        select(editor, start, end);
        w.add(pane, pane::ItemView::create(pane::Item::editor(editor)));
        return editor;
    }
    void select(const fw::Entity<editor::Editor>& editor, std::uint64_t start, std::uint64_t end)
    {
        editor.update(w.app, [&](editor::Editor& state, auto& cx) {
            state.select({text::Selection{std::nullopt, start, end}}, 0, cx);
        });
        w.app.run_until_parked();
    }
    void index(std::vector<std::string> files)
    {
        w.with([&](Workspace& state, WorkspaceCx& cx) {
            state.set_project_index(
                {std::make_shared<const std::vector<std::string>>(std::move(files)), cx.app().dispatcher().now()});
        });
    }
    void toggle_search()
    {
        w.with([&](Workspace& state, WorkspaceCx& cx) { state.toggle_project_search(*w.window, cx); });
    }
    void toggle_locations()
    {
        w.with([&](Workspace& state, WorkspaceCx& cx) { state.toggle_trace_view(*w.window, cx); });
    }
    // Every search or locations tab of the window, in pane and tab order.
    template <class Content, class View>
    std::vector<fw::Entity<View>> tabs_of() const
    {
        std::vector<fw::Entity<View>> found;
        for (const auto& pane : w.panes())
            for (const auto& tab : pane.read(w.app).items())
                if (const auto* content = dynamic_cast<const Content*>(tab.item.view_content()))
                    found.push_back(content->view());
        return found;
    }
    std::vector<fw::Entity<ProjectSearch>> search_tabs() const
    {
        return tabs_of<ProjectSearchContent, ProjectSearch>();
    }
    std::vector<fw::Entity<TraceView>> locations_tabs() const { return tabs_of<TraceViewContent, TraceView>(); }
    std::string query(const fw::Entity<ProjectSearch>& view) const
    {
        return view.read(w.app).query_editor().read(w.app).buffer().text().to_string();
    }
    text::Selection query_selection(const fw::Entity<ProjectSearch>& view) const
    {
        return view.read(w.app).query_editor().read(w.app).selections().primary();
    }
    void copy(std::string text) { w.app.test_platform().write_to_clipboard({std::move(text), std::nullopt}); }

    orv::test::TempDir project;
    WorkspaceWindow w;
};

TEST_F(ProjectViews, AOneLineSelectionBecomesTheQueryFullySelected)
{
    open_file("lib.rs", "fn parse_config() {}\nfn main() {}\n", 3, 15);
    toggle_search();
    const auto tabs = search_tabs();
    ASSERT_EQ(tabs.size(), 1u);
    EXPECT_EQ(query(tabs[0]), "parse_config");
    EXPECT_EQ(query_selection(tabs[0]).start(), 0u);
    EXPECT_EQ(query_selection(tabs[0]).end(), 12u);
    EXPECT_EQ(w.tabs(0), "lib.rs Search*");
    EXPECT_TRUE(w.window->is_focused(tabs[0].read(w.app).query_focus_handle(w.app)));
    EXPECT_EQ(tabs[0].read(w.app).root(), project.path());
    EXPECT_EQ(tabs[0].read(w.app).files(), w.state().project_index().files) << "the index's shared list itself";
}

TEST_F(ProjectViews, SelectionsOverALineBreakLeaveTheQuery)
{
    const auto editor = open_file("lib.rs", "fn parse_config() {}\nfn main() {}\n", 3, 15);
    toggle_search();
    // Over two lines, or up to the start of the next line: neither seeds.
    for (const auto& [start, end] : {std::pair{3, 25}, std::pair{3, 21}}) {
        w.with([&](Workspace& state, WorkspaceCx& cx) { state.activate_open_path(project.path() / "lib.rs", cx); });
        select(editor, start, end);
        toggle_search();
        EXPECT_EQ(query(search_tabs()[0]), "parse_config") << start << "-" << end;
    }
    EXPECT_EQ(search_tabs().size(), 1u);
}

TEST_F(ProjectViews, BackFromAnOpenedHitTheQueryStays)
{
    project.write("lib.rs", "fn parse_config() {}\nfn parse_cfg() {}\n");
    index({"lib.rs"});
    toggle_search();
    const auto view = search_tabs()[0];
    view.update(w.app, [](ProjectSearch& state, auto& cx) { state.toggle_option(project_search::Option::Regex, cx); });
    w.app.simulate_typing(*w.window, "parse_c\\w*g");
    w.app.advance_clock(project_search::search_pause);
    w.app.run_until_parked();
    ASSERT_EQ(view.read(w.app).rows().size(), 3u);
    w.app.simulate_keystrokes(*w.window, "enter");  // opens the first hit, selected in its editor
    const auto editor = w.state().active_editor(w.app);
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->read(w.app).selections().primary().start(), 3u);
    EXPECT_EQ(editor->read(w.app).selections().primary().end(), 15u);

    toggle_search();
    EXPECT_EQ(query(view), "parse_c\\w*g");
    EXPECT_TRUE(w.window->is_focused(view.read(w.app).query_focus_handle(w.app)));

    // Another word selected there becomes the query.
    w.with([&](Workspace& state, WorkspaceCx& cx) { state.activate_open_path(project.path() / "lib.rs", cx); });
    select(*editor, 24, 33);
    toggle_search();
    EXPECT_EQ(query(view), "parse_cfg");
}

TEST_F(ProjectViews, ASearchTabInAnotherPaneIsBroughtForward)
{
    toggle_search();
    w.split_right(1);
    open_file("lib.rs", "word\n", 0, 4, 1);
    ASSERT_EQ(w.active(), 1u);
    toggle_search();
    EXPECT_EQ(search_tabs().size(), 1u);
    EXPECT_EQ(w.active(), 0u);
    EXPECT_EQ(w.layout(), (std::vector<std::string>{"Search*", "lib.rs*"}));
    EXPECT_EQ(query(search_tabs()[0]), "word");

    // The key pressed inside the tab only focuses its query field.
    const auto view = search_tabs()[0];
    w.window->focus(view.read(w.app).focus_handle());
    w.app.run_until_parked();
    w.record->calls.clear();
    w.app.simulate_keystrokes(*w.window, "ctrl-shift-f");
    EXPECT_TRUE(w.window->is_focused(view.read(w.app).query_focus_handle(w.app)));
    EXPECT_EQ(w.record->count("toggle " + std::to_string(static_cast<int>(Toggle::ProjectSearch))), 0u);
    EXPECT_EQ(query(view), "word");
}

TEST(LocationsSeed, ClipboardTextWithReferencesBelowTheLimit)
{
    const auto padded = [](std::size_t size) {
        std::string text = "src/lib.rs:10:5\n";
        text.resize(size, 'x');
        return text;
    };
    const struct {
        std::optional<std::string> clipboard;
        bool seeds;
    } cases[] = {
        {"src/lib.rs:10:5", true}, {"Nothing in this sentence names a file.", false},
        {padded(199'999), true},   {padded(200'000), false},
        {std::nullopt, false},
    };
    for (const auto& c : cases) {
        const auto seed = locations_seed(c.clipboard ? std::optional<std::string_view>(*c.clipboard) : std::nullopt);
        EXPECT_EQ(seed.has_value(), c.seeds) << (c.clipboard ? c.clipboard->size() : 0);
        if (seed) {
            EXPECT_EQ(*seed, *c.clipboard);
        }
    }
}

TEST_F(ProjectViews, TheClipboardSeedsALocationsTabOnlyWhileItsTextIsBlank)
{
    copy("Nothing in this sentence names a file.");
    toggle_locations();
    ASSERT_EQ(locations_tabs().size(), 1u);
    const auto view = locations_tabs()[0];
    EXPECT_EQ(view.read(w.app).text(w.app), "");
    EXPECT_TRUE(w.window->is_focused(view.read(w.app).input_focus_handle(w.app)));
    EXPECT_EQ(w.tabs(0), "Locations*");

    // Blank text takes the clipboard's references, caret at the start.
    w.app.simulate_typing(*w.window, "  ");
    copy("src/lib.rs:10:5");
    toggle_locations();
    EXPECT_EQ(view.read(w.app).text(w.app), "src/lib.rs:10:5");
    EXPECT_EQ(view.read(w.app).input().read(w.app).selections().primary(), (text::Selection{std::nullopt, 0, 0}));
    EXPECT_TRUE(view.read(w.app).resolving());

    // Text the user has there stays.
    copy("other.rs:1");
    toggle_locations();
    EXPECT_EQ(view.read(w.app).text(w.app), "src/lib.rs:10:5");
    EXPECT_EQ(locations_tabs().size(), 1u);
}

TEST(SameProject, TheRootAsItsComponentsAndTheFilesByValue)
{
    const auto list = [](std::vector<std::string> names) {
        return std::make_shared<const std::vector<std::string>>(std::move(names));
    };
    const auto shared = list({"a.txt"});
    const struct {
        const char* root;
        ProjectFiles files;
        const char* other_root;
        ProjectFiles other_files;
        bool same;
    } cases[] = {
        {"/p/q", shared, "/p/q", shared, true},
        {"/p/q", shared, "/p/q/", shared, true},
        {"/p/q", shared, "/p//q", shared, true},
        {"/p/q", shared, "/p/qr", shared, false},
        {"/p/q", shared, "/p", shared, false},
        {"/p/q", list({"a.txt"}), "/p/q", list({"a.txt"}), true},
        {"/p/q", list({"a.txt"}), "/p/q", list({"b.txt"}), false},
        {"/p/q", list({}), "/p/q", nullptr, false},
        {"/p/q", nullptr, "/p/q", nullptr, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(same_project(c.root, c.files, c.other_root, c.other_files), c.same) << c.root << " " << c.other_root;
}

TEST(ProjectViewsWithoutRoot, AskForAFolder)
{
    WorkspaceWindow w;
    w.app.test_platform().write_to_clipboard({"src/lib.rs:1", std::nullopt});
    w.with([&](Workspace& state, WorkspaceCx& cx) { state.toggle_project_search(*w.window, cx); });
    w.with([&](Workspace& state, WorkspaceCx& cx) { state.toggle_trace_view(*w.window, cx); });
    EXPECT_EQ(w.toast_texts(), (std::vector<std::string>{"Open a folder to search in", "Open a folder to trace in"}));
    EXPECT_EQ(w.tabs(0), "");
}

TEST_F(ProjectViews, RevealShowsOnlyASavedFilesEditor)
{
    w.with([](Workspace& state, WorkspaceCx& cx) { state.toggle_sidebar_visibility(cx); });
    ASSERT_FALSE(w.state().sidebar_visible());
    const auto reveal = [&] {
        w.with([&](Workspace& state, WorkspaceCx& cx) { state.reveal_in_file_tree(*w.window, cx); });
    };
    // An untitled buffer, then a tab that is no editor.
    w.with([&](Workspace& state, WorkspaceCx& cx) { (void)state.new_file(*w.window, cx); });
    reveal();
    EXPECT_FALSE(w.state().sidebar_visible());
    w.add(0, w.diff_tab(false));
    reveal();
    EXPECT_FALSE(w.state().sidebar_visible());

    open_file("src/lib.rs", "x\n", 0, 0);
    reveal();
    EXPECT_TRUE(w.state().sidebar_visible());
    EXPECT_TRUE(w.window->is_focused(w.state().file_tree()->focus_handle(w.app)));
}

}  // namespace
}  // namespace orv::workspace
