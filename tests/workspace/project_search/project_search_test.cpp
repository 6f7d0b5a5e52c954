// The project search tab over a real folder: debounced searches in virtual time, the rows and
// their folding, selection moves, opening hits, the status line and a change of project.

#include "workspace/project_search/project_search.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "workspace/project_tab_host.h"

namespace orv::workspace::project_search {
namespace {

namespace fw = orv::framework;
using namespace std::chrono_literals;

std::string describe(const ProjectSearchEvent& event, const std::filesystem::path& root)
{
    if (const auto* open = std::get_if<search_event::OpenMatch>(&event))
        return fmt::format("open {} {}-{}", open->path.lexically_relative(root).string(), open->start, open->end);
    return "dismiss";
}

// Rows as "file a.txt 2" and "match 0".
std::vector<std::string> describe(const std::vector<Row>& rows)
{
    std::vector<std::string> out;
    for (const auto& row : rows) {
        if (const auto* file = std::get_if<row::File>(&row))
            out.push_back(fmt::format("file {} {}", file->path, file->count));
        else
            out.push_back(fmt::format("match {}", std::get<row::Match>(row).index));
    }
    return out;
}

class ProjectSearchView : public test::ProjectTabTest<ProjectSearch> {
protected:
    ProjectSearchView() : ProjectTabTest({900, 700}) {}

    // Shows the view over the folder's files, with the query field focused; every search is noted.
    void open()
    {
        auto searcher = [this](const std::filesystem::path& root, std::span<const std::string> list,
                               std::string_view query, QueryOptions options, std::stop_token stop) {
            searched.emplace_back(query);
            tokens.push_back(stop);
            return search(root, list, query, options, stop);
        };
        show([&](ProjectSearch::Cx& vcx) { return ProjectSearch::create(dir.path(), files(), *window, vcx, searcher); },
             [](const ProjectSearchEvent& event, const std::filesystem::path& root) { return describe(event, root); });
        focus_query();
    }
    // Typing reaches the field once a frame has drawn it focused.
    void focus_query()
    {
        window->focus(state().query_focus_handle(app));
        app.run_until_parked();
    }
    void type(std::string_view text)
    {
        focus_query();
        app.simulate_typing(*window, text);
    }
    void erase()
    {
        focus_query();
        app.simulate_keystrokes(*window, "backspace");
    }
    // Types the query and lets its search run and land.
    void search_for(std::string_view text)
    {
        type(text);
        app.advance_clock(search_pause);
        app.run_until_parked();
    }
    std::vector<std::string> rows() const { return describe(state().rows()); }

    std::vector<std::string>& searched = noted;
    std::vector<std::stop_token> tokens;
};

TEST_F(ProjectSearchView, KeystrokesWithinThePauseRunOneSearchForTheLastText)
{
    add("a.txt", "abc\nab\n");
    open();
    type("a");
    EXPECT_TRUE(state().searching());
    EXPECT_EQ(state().status().text, "Searching…");
    app.run_until_parked();
    EXPECT_TRUE(shows_text("Searching…"));
    app.advance_clock(59ms);
    type("b");
    app.advance_clock(59ms);
    type("c");
    EXPECT_TRUE(searched.empty());
    EXPECT_EQ(state().status().text, "Searching…");
    app.advance_clock(search_pause);
    app.run_until_parked();
    EXPECT_EQ(searched, (std::vector<std::string>{"abc"}));
    EXPECT_FALSE(state().searching());
    EXPECT_EQ(state().status(), (Status{"1 matches in 1 files", false}));
    EXPECT_TRUE(shows_text("1 matches in 1 files"));
}

TEST_F(ProjectSearchView, ABlankQueryClearsAndSearchesNothing)
{
    add("a.txt", "needle\n");
    open();
    search_for("needle");
    ASSERT_EQ(rows().size(), 2u);
    // Selecting the query and typing blanks over it.
    with([](ProjectSearch& view, auto& cx) {
        view.query_editor().update(cx, [](editor::Editor& field, auto& field_cx) {
            field.select({text::Selection{std::nullopt, 0, 6}}, 0, field_cx);
        });
    });
    type("  ");
    EXPECT_FALSE(state().searching());
    app.advance_clock(search_pause * 2);
    app.run_until_parked();
    EXPECT_EQ(searched.size(), 1u);
    EXPECT_TRUE(state().rows().empty());
    EXPECT_TRUE(state().results().matches.empty());
    EXPECT_FALSE(state().selected());
    EXPECT_EQ(state().status().text, "");

    // An option flipped over a blank query only clears.
    app.simulate_click(*window, "ab");
    app.advance_clock(search_pause);
    app.run_until_parked();
    EXPECT_TRUE(state().options().whole_word);
    EXPECT_EQ(searched.size(), 1u);
}

TEST_F(ProjectSearchView, TheFirstHitIsSelectedAndAFoldedFileLeavesItsHeaderSelected)
{
    add("a.txt", "x one\nx two\n");
    add("b.txt", "x three\n");
    open();
    search_for("x");
    EXPECT_EQ(rows(), (std::vector<std::string>{"file a.txt 2", "match 0", "match 1", "file b.txt 1", "match 2"}));
    EXPECT_EQ(state().selected(), 1u);

    // A press on the first header folds it; the header stays selected.
    app.simulate_click(*window, "0");
    EXPECT_EQ(rows(), (std::vector<std::string>{"file a.txt 2", "file b.txt 1", "match 2"}));
    EXPECT_EQ(state().selected(), 0u);
    EXPECT_TRUE(log().empty());

    // The fold outlives the next search, whose row 1 is now the second file's header.
    erase();
    search_for("x");
    EXPECT_EQ(rows(), (std::vector<std::string>{"file a.txt 2", "file b.txt 1", "match 2"}));
    EXPECT_EQ(state().selected(), 1u);
}

TEST_F(ProjectSearchView, EnterFoldsAndUnfoldsAHeaderAndOpensAHit)
{
    add("a.txt", "x one\nx two\n");
    add("b.txt", "x three\n");
    open();
    search_for("x");
    app.simulate_click(*window, "0");  // folded, header selected
    window->focus(state().focus_handle());
    app.simulate_keystrokes(*window, "enter");
    EXPECT_EQ(rows().size(), 5u);
    EXPECT_EQ(state().selected(), 0u);
    EXPECT_TRUE(state().collapsed().empty());
    app.simulate_keystrokes(*window, "enter");
    EXPECT_EQ(rows().size(), 3u);
    EXPECT_EQ(state().collapsed(), (std::set<std::string>{"a.txt"}));
    app.simulate_keystrokes(*window, "enter");
    EXPECT_EQ(rows().size(), 5u);

    // Enter in the query field opens the selected hit.
    app.simulate_keystrokes(*window, "down");
    window->focus(state().query_focus_handle(app));
    app.simulate_keystrokes(*window, "enter");
    EXPECT_EQ(log(), (std::vector<std::string>{"open a.txt 0-1"}));
    EXPECT_EQ(state().opened_match(), 0u);
}

TEST_F(ProjectSearchView, SelectionMovesSkipHeadersAndStopAtTheEnds)
{
    add("a.txt", "x one\nx two\n");
    add("b.txt", "x three\n");
    open();
    search_for("x");
    window->focus(state().focus_handle());
    const struct {
        const char* keys;
        std::optional<std::size_t> selected;
    } steps[] = {
        {"down", 2}, {"down", 4}, {"down", 4},  // past the header of b.txt; no wrap at the end
        {"up", 2},   {"up", 1},   {"up", 1},    // past the header again; none above the first hit
    };
    for (const auto& step : steps) {
        app.simulate_keystrokes(*window, step.keys);
        EXPECT_EQ(state().selected(), step.selected) << step.keys;
    }
    // From a folded first file's header, down goes to the next file's first hit.
    app.simulate_click(*window, "0");
    app.simulate_keystrokes(*window, "down");
    EXPECT_EQ(state().selected(), 2u);
    EXPECT_EQ(rows()[2], "match 2");
}

TEST_F(ProjectSearchView, SelectPreviousWithNothingSelectedDoesNothing)
{
    add("a.txt", "x\n");
    open();
    search_for("x");
    app.simulate_click(*window, "0");  // the only file folded: its one row stays selected
    erase();
    search_for("x");
    EXPECT_EQ(rows(), (std::vector<std::string>{"file a.txt 1"}));
    EXPECT_FALSE(state().selected());
    window->focus(state().focus_handle());
    app.simulate_keystrokes(*window, "up");
    EXPECT_FALSE(state().selected());
    app.simulate_keystrokes(*window, "down");
    EXPECT_FALSE(state().selected());
}

TEST_F(ProjectSearchView, TruncatedResultsCountTheKeptHitsAndFiles)
{
    // 30 files of 200 hits: 6,000 found, the first 5,000 by path kept, in 25 files.
    for (int i = 0; i < 30; ++i) {
        std::string text;
        for (int k = 0; k < 200; ++k)
            text += "hit\n";
        add(fmt::format("f{:02}.txt", i), text);
    }
    open();
    search_for("hit");
    EXPECT_EQ(state().status().text, "5000+ matches in 25 files");
    std::size_t headers = 0;
    std::size_t counted = 0;
    for (const auto& row : state().rows()) {
        if (const auto* file = std::get_if<row::File>(&row)) {
            ++headers;
            counted += file->count;
        }
    }
    EXPECT_EQ(headers, 25u);
    EXPECT_EQ(counted, 5000u);

    // Only the rows in view are built; a selection moved out of view is scrolled to.
    EXPECT_TRUE(window->element_bounds("1"));
    EXPECT_FALSE(window->element_bounds("100"));
    window->focus(state().focus_handle());
    for (int i = 0; i < 99; ++i)
        app.simulate_keystrokes(*window, "down");
    EXPECT_EQ(state().selected(), 100u);
    const auto shown = window->element_bounds("100");
    const auto list = window->element_bounds("project-search");
    ASSERT_TRUE(shown && list);
    EXPECT_GE(shown->top(), list->top());
    EXPECT_LE(shown->top() + shown->size.height, list->top() + list->size.height);
    EXPECT_FALSE(window->element_bounds("1"));
}

// A file too large to search may hold the text: the status says how many were left out.
TEST_F(ProjectSearchView, FilesLeftOutForSizeAreCountedEvenWithoutMatches)
{
    const std::string large = "needle" + std::string(max_file_bytes, 'a');
    add("big-1.txt", large);
    add("small.txt", "needle\n");
    add("big-2.txt", large);
    add("big-3.txt", large);
    struct Case {
        std::vector<std::string> files;
        std::string status;
    };
    const Case cases[] = {
        {{"big-1.txt", "small.txt", "big-2.txt", "big-3.txt"},
         "1 matches in 1 files; 3 files over 4 MiB were not searched"},
        {{"big-1.txt"}, "No matches; 1 file over 4 MiB was not searched"},
        {{"big-1.txt", "big-2.txt"}, "No matches; 2 files over 4 MiB were not searched"},
        {{"small.txt"}, "1 matches in 1 files"},
    };
    open();
    search_for("needle");
    for (const auto& c : cases) {
        listed = c.files;
        with([&](ProjectSearch& view, ProjectSearch::Cx& cx) { view.set_project(dir.path(), files(), cx); });
        app.advance_clock(search_pause);
        app.run_until_parked();
        EXPECT_EQ(state().status().text, c.status) << c.files.size() << " files";
        EXPECT_FALSE(state().status().error);
    }
}

TEST_F(ProjectSearchView, AnInvalidPatternShowsOnceAppliedAndTheOldRowsUntilThen)
{
    add("a.txt", "call(x)\n");
    open();
    search_for("(");
    ASSERT_EQ(rows().size(), 2u);
    app.simulate_click(*window, ".*");
    EXPECT_TRUE(state().options().regex);
    EXPECT_EQ(state().status().text, "Searching…");
    EXPECT_EQ(rows().size(), 2u);
    app.advance_clock(search_pause);
    app.run_until_parked();
    const auto status = state().status();
    EXPECT_TRUE(status.error);
    ASSERT_TRUE(state().results().error_text);
    EXPECT_EQ(status.text, "Invalid regex: " + *state().results().error_text);
    EXPECT_TRUE(shows_text(status.text));
    EXPECT_TRUE(state().rows().empty());
    EXPECT_FALSE(state().selected());

    // While the next search is pending the error stays shown.
    type("x");
    EXPECT_TRUE(state().status().error);
}

TEST_F(ProjectSearchView, AnEqualProjectSearchesNothingAndAChangedOneSearchesAgain)
{
    add("a.txt", "x\n");
    open();
    search_for("x");
    ASSERT_EQ(searched.size(), 1u);
    const auto same_list = state().files();
    with([&](ProjectSearch& view, auto& cx) { view.set_project(dir.path(), same_list, cx); });
    // The same folder written with a doubled separator, and a new list with the same paths.
    const auto doubled = dir.path().parent_path().string() + "//" + dir.path().filename().string();
    with([&](ProjectSearch& view, auto& cx) { view.set_project(doubled, files(), cx); });
    app.advance_clock(search_pause);
    app.run_until_parked();
    EXPECT_EQ(searched.size(), 1u);
    EXPECT_EQ(rows().size(), 2u);
    EXPECT_EQ(state().selected(), 1u);

    add("b.txt", "x\n");
    with([&](ProjectSearch& view, auto& cx) { view.set_project(dir.path(), files(), cx); });
    EXPECT_TRUE(state().rows().empty());
    EXPECT_EQ(state().status().text, "Searching…");
    app.advance_clock(search_pause);
    app.run_until_parked();
    EXPECT_EQ(searched, (std::vector<std::string>{"x", "x"}));
    EXPECT_EQ(rows().size(), 4u);
}

// A search that is already running when the next one is scheduled is asked to stop: its workers
// end early instead of finishing a result that would be dropped.
TEST_F(ProjectSearchView, ANewerSearchStopsTheRunningOneAndDropsItsResult)
{
    add("a.txt", "ab\nabc\n");
    open();
    app.test_dispatcher().hold_background(true);
    type("a");
    app.advance_clock(search_pause);
    ASSERT_EQ(app.test_dispatcher().queued_background(), 1u);
    app.test_dispatcher().run_background_job(0);  // the search has run; its result is on its way
    ASSERT_EQ(tokens.size(), 1u);
    EXPECT_FALSE(tokens[0].stop_requested());
    state().query_editor().update(app, [](editor::Editor& field, auto& cx) { field.insert("bc", cx); });
    EXPECT_TRUE(tokens[0].stop_requested());
    app.test_dispatcher().hold_background(false);
    app.run_until_parked();
    EXPECT_TRUE(state().rows().empty()) << "the stale result is not applied";
    EXPECT_TRUE(state().searching());
    app.advance_clock(search_pause);
    app.run_until_parked();
    EXPECT_EQ(searched, (std::vector<std::string>{"a", "abc"}));
    EXPECT_EQ(rows(), (std::vector<std::string>{"file a.txt 1", "match 0"}));
}

TEST_F(ProjectSearchView, OnlyTheHitOpenedLastCountsAsOpened)
{
    add("a.txt", "héllo there\nsplit\nhere\n");
    open();
    with([](ProjectSearch& view, auto& cx) { view.toggle_option(Option::Regex, cx); });
    search_for("héllo|split\\nhere");
    ASSERT_EQ(rows().size(), 3u);
    window->focus(state().focus_handle());
    const auto path = dir.path() / "a.txt";
    EXPECT_FALSE(state().is_opened_match(path, 0, 6, "héllo")) << "nothing opened yet";
    app.simulate_keystrokes(*window, "enter");
    EXPECT_EQ(log(), (std::vector<std::string>{"open a.txt 0-6"}));
    const struct {
        std::filesystem::path path;
        std::size_t start, end;
        const char* text;
        bool opened;
    } cases[] = {
        {path, 0, 6, "héllo", true},
        {dir.path() / "." / "a.txt", 0, 6, "héllo", true},  // the same file once normalised
        {dir.path() / "b.txt", 0, 6, "héllo", false},
        {path, 0, 5, "héllo", false},
        {path, 0, 6, "hello", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(state().is_opened_match(c.path, c.start, c.end, c.text), c.opened) << c.path << " " << c.text;

    // A hit over a line end shows only its first line, so it never counts as opened.
    app.simulate_keystrokes(*window, "down enter");
    EXPECT_EQ(log().back(), "open a.txt 13-23");
    EXPECT_FALSE(state().is_opened_match(path, 13, 23, "split\nhere"));

    // Any new search forgets the opened hit.
    type("x");
    EXPECT_EQ(state().query(), "héllo|split\\nherex");
    EXPECT_FALSE(state().opened_match());
}

TEST_F(ProjectSearchView, CancelInTheQueryDismissesAndChangesNothing)
{
    add("a.txt", "x\n");
    open();
    search_for("x");
    app.simulate_keystrokes(*window, "escape");
    EXPECT_EQ(log(), (std::vector<std::string>{"dismiss"}));
    EXPECT_EQ(rows().size(), 2u);
    EXPECT_EQ(state().query(), "x");
}

}  // namespace
}  // namespace orv::workspace::project_search
