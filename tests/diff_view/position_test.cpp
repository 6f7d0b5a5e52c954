/*
 * Checks that a diff view finds its place again after its rows are rebuilt by a refresh, a switch
 * of source, a review mark or folding. A row is turned into a location (line, path, hunk), locate
 * scores other rows against it, and better compares two scores. The first test works on those
 * values alone, the others on a repository: write or commit files, open a view, wait for the load
 * with run_until_parked, set the active row, change something and compare. Row indexes go stale at
 * a rebuild, so tests look them up again or compare locations.
 */
#include "diff_view/position.h"

#include <gtest/gtest.h>

#include <map>

#include "diff_view/view_fixture.h"

namespace orv::diff_view {
namespace {

using position::LineAt;
using position::Location;

// "line 1\n" … "line n\n", with some lines replaced.
std::string numbered(int count, const std::map<int, std::string>& replaced = {})
{
    // Keys are line numbers counted from 1; a key outside 1 to count is ignored. The last line
    // ends in a newline too.
    std::string text;
    for (int i = 1; i <= count; ++i) {
        const auto found = replaced.find(i);
        text += (found != replaced.end() ? found->second : "line " + std::to_string(i)) + "\n";
    }
    return text;
}

TEST(Locate, RanksHunkThenLineThenDistance)
{
    // LineAt says whether the line has an old number, then gives that number and the text.
    const Location wanted{LineAt{true, 6, "six"}, "a.txt", "K", 4};
    struct Case {
        const char* what;
        Location row;
        std::optional<position::Score> score;
    };
    // A score reads hunk rank, line rank, distance. Key L against K with the last field still 4
    // lowers the hunk rank from 4 to 3; with 5 in that field it falls to 1 and the distance
    // becomes 5 - 4 = 1. A row without a hunk gets rank 0 and the largest distance.
    const Case cases[] = {
        {"another path", {LineAt{true, 6, "six"}, "b.txt", "K", 4}, std::nullopt},
        {"the same line of the same hunk", {LineAt{true, 6, "six"}, "a.txt", "K", 4}, position::Score{4, 4, 0}},
        {"the same number, the text changed", {LineAt{true, 6, "SIX"}, "a.txt", "L", 4}, position::Score{3, 3, 0}},
        {"the same text, another number", {LineAt{true, 8, "six"}, "a.txt", "L", 5}, position::Score{1, 2, 1}},
        {"no line", {std::nullopt, "a.txt", "K", 4}, position::Score{4, 1, 0}},
        {"no hunk", {std::nullopt, "a.txt", std::nullopt, std::nullopt}, position::Score{0, 1, UINT64_MAX}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(position::locate(wanted, c.row), c.score);
    }
    // The same line number wins when the text changed.
    EXPECT_TRUE(position::better(*position::locate(wanted, cases[2].row), *position::locate(wanted, cases[3].row)));
    // Added lines have no old number: the text decides.
    const Location added{LineAt{false, 0, "new"}, "a.txt", "K", 4};
    // Both sides carry the number 0, which must not count as an equal number: the text alone
    // separates rank 4 from rank 0.
    EXPECT_EQ(position::locate(added, {LineAt{false, 0, "new"}, "a.txt", "K", 4})->line, 4);
    EXPECT_EQ(position::locate(added, {LineAt{false, 0, "other"}, "a.txt", "K", 4})->line, 0);
    // Neither with a line, neither with a hunk: a file header.
    const Location header{std::nullopt, "a.txt", std::nullopt, std::nullopt};
    // Two missing hunks count as agreeing and rank 3, whereas a hunk missing on one side ranked 0
    // in the table. Missing lines go the same way, 3 against 1.
    EXPECT_EQ(position::locate(header, header), (position::Score{3, 3, 0}));
}

TEST_F(DiffViewTest, ActiveRowKeepsItsLineWhenLinesAreInsertedAbove)
{
    m_repo.commit_file("f.txt", numbered(60));
    m_repo.write("f.txt", numbered(60, {{40, "line forty"}}));
    const auto view = open(m_repo.root(), source::Uncommitted{});
    m_app.run_until_parked();
    const auto before = row_with_text(view, "line 41");
    ASSERT_TRUE(before);
    set_active(view, *before);
    // The location is kept because the refresh below rebuilds the rows that the index refers to.
    const auto wanted = read(view).location(*before);
    ASSERT_TRUE(wanted && wanted->hunk_key);

    m_repo.write("f.txt", "inserted 1\ninserted 2\n" + numbered(60, {{40, "line forty"}}));
    refresh(view);
    const auto& now = read(view);
    ASSERT_EQ(now.loaded()->files.at(0).hunks.size(), 2u);
    EXPECT_GT(now.active_row(), *before);
    // On the new side the line went from 41 to 43, so the two locations can be equal only if they
    // rest on the old side's 41.
    EXPECT_EQ(now.location(now.active_row()), wanted);
    // The top of the list went with it.
    EXPECT_EQ(now.list_state().scroll_top(), (framework::ListOffset{now.active_row(), 0}));
    EXPECT_EQ(now.debug_state()["active_file"], "f.txt");
    // The hunk is reported by its old start: 40 less three context lines is 37, while its new
    // start is now 39.
    EXPECT_EQ(now.debug_state()["active_hunk"], 37);
}

TEST_F(DiffViewTest, ALineWhoseTextChangedIsFoundByItsNumber)
{
    // Lines 6 and 8 read the same; line 6 then changes in the commit under the view.
    m_repo.commit_file("f.txt", numbered(20, {{6, "six"}, {8, "six"}}));
    m_repo.write("f.txt", numbered(20, {{6, "six"}, {7, "seven changed"}, {8, "six"}}));
    const auto view = open(m_repo.root(), source::Uncommitted{});
    m_app.run_until_parked();
    const auto six = row_with_text(view, "six");
    ASSERT_TRUE(six);
    set_active(view, *six);

    m_repo.commit_file("f.txt", numbered(20, {{6, "SIX"}, {8, "six"}}));
    m_repo.write("f.txt", numbered(20, {{6, "SIX"}, {7, "seven changed"}, {8, "six"}}));
    refresh(view);
    const auto found = read(view).location(read(view).active_row());
    ASSERT_TRUE(found && found->line);
    EXPECT_EQ(found->line->text, "SIX");
    EXPECT_EQ(found->line->old_number, 6u);
}

TEST_F(DiffViewTest, PreviousHunkSkipsReviewedHunksIntoThePreviousFile)
{
    m_repo.write("a.txt", numbered(40));
    m_repo.write("b.txt", numbered(10));
    m_repo.commit("files");
    m_repo.write("a.txt", numbered(40, {{2, "two"}, {30, "thirty"}}));
    m_repo.write("b.txt", numbered(10, {{5, "five"}}));
    const auto view = open(m_repo.root(), source::Uncommitted{});
    m_app.run_until_parked();
    ASSERT_EQ(read(view).loaded()->files.at(0).hunks.size(), 2u);

    // a's last hunk is marked; from b's first hunk the way up leads to a's first one.
    set_active(view, *row_of<row::HunkHeader>(view, 0, 1));
    // The hunk of the active row is the one accepted, and its header is replaced by a ReviewedHunk
    // row.
    update(view, [](DiffView& state, DiffView::Cx& cx) { state.accept_hunk(cx); });
    ASSERT_TRUE(row_of<row::ReviewedHunk>(view, 0, 1));
    set_active(view, *row_of<row::HunkHeader>(view, 1, 0));
    update(view, [](DiffView& state, DiffView::Cx& cx) { state.previous_hunk(cx); });
    EXPECT_EQ(read(view).active_row(), row_of<row::HunkHeader>(view, 0, 0));
    EXPECT_EQ(read(view).list_state().scroll_top(), (framework::ListOffset{read(view).active_row(), 0}));
    // From a's first hunk this leads to a's own header, which is row 0.
    update(view, [](DiffView& state, DiffView::Cx& cx) { state.previous_file(cx); });
    EXPECT_EQ(read(view).active_row(), 0u);

    // With every hunk above reviewed it stays.
    set_active(view, *row_of<row::HunkHeader>(view, 0, 0));
    update(view, [](DiffView& state, DiffView::Cx& cx) { state.accept_hunk(cx); });
    // Marking the hunk rebuilt the rows above, so b's header is looked up only now.
    const auto from = *row_of<row::HunkHeader>(view, 1, 0);
    set_active(view, from);
    update(view, [](DiffView& state, DiffView::Cx& cx) { state.previous_hunk(cx); });
    EXPECT_EQ(read(view).active_row(), from);
}

TEST_F(DiffViewTest, EachStagingTabKeepsItsScroll)
{
    for (int i = 0; i < 8; ++i)
        m_repo.write("f" + std::to_string(i) + ".txt", numbered(10));
    m_repo.commit("files");
    for (int i = 0; i < 8; ++i) {
        const auto name = "f" + std::to_string(i) + ".txt";
        m_repo.write(name, numbered(10, {{2, "staged"}}));
        m_repo.git({"add", name});
        m_repo.write(name, numbered(10, {{2, "staged"}, {9, "unstaged"}}));
    }
    const auto view = open(m_repo.root(), source::Staging{false});
    m_app.run_until_parked();
    const auto switch_to = [&](bool next_commit) {
        update(view, [&](DiffView& state, DiffView::Cx& cx) { state.set_source(source::Staging{next_commit}, cx); });
        m_app.run_until_parked();
    };
    // Compares locations instead of row numbers, because the same index can stand for different
    // rows in the two tabs.
    const auto top = [&] { return read(view).location(read(view).list_state().logical_scroll_top().item); };

    set_active(view, *row_of<row::HunkHeader>(view, 5));
    const auto unstaged = top();
    switch_to(true);
    set_active(view, *row_of<row::FileHeader>(view, 2));
    const auto next_commit = top();
    // If both tabs stood at the same place, the checks below would pass without anything being
    // restored.
    ASSERT_NE(unstaged, next_commit);

    switch_to(false);
    EXPECT_EQ(top(), unstaged);
    EXPECT_EQ(read(view).location(read(view).active_row()), unstaged);
    switch_to(true);
    EXPECT_EQ(top(), next_commit);
    switch_to(false);
    EXPECT_EQ(top(), unstaged);

    // Another source keeps the same file in view.
    update(view, [&](DiffView& state, DiffView::Cx& cx) { state.set_source(source::Uncommitted{}, cx); });
    m_app.run_until_parked();
    EXPECT_EQ(read(view).active_file_path(), "f5.txt");
}

TEST_F(DiffViewTest, AShorterRebuildClampsTheActiveRow)
{
    m_repo.write("a.txt", numbered(5));
    m_repo.write("b.txt", numbered(5));
    m_repo.commit("files");
    m_repo.write("a.txt", numbered(5, {{1, "one"}}));
    m_repo.write("b.txt", numbered(5, {{1, "one"}}));
    const auto view = open(m_repo.root(), source::Uncommitted{});
    m_app.run_until_parked();
    // A file takes six rows here: its header, a hunk header, the changed pair and three context
    // rows. With twelve rows 999 becomes 11, and once b.txt drops out the last row is 5.
    set_active(view, 999);
    const auto last = read(view).rows().size() - 1;
    EXPECT_EQ(read(view).active_row(), last);
    // b.txt is gone: no row has its path, and the active row stays clamped to the last row.
    m_repo.write("b.txt", numbered(5));
    refresh(view);
    EXPECT_EQ(read(view).active_row(), read(view).rows().size() - 1);
    EXPECT_LT(read(view).active_row(), last);
}

TEST_F(DiffViewTest, OpensOnlyFilesThatExist)
{
    m_repo.commit_file("a.txt", numbered(3));
    m_repo.write("a.txt", numbered(3, {{2, "two"}}));
    const auto view = open(m_repo.root(), source::Uncommitted{});
    m_app.run_until_parked();
    update(view, [](DiffView& state, DiffView::Cx& cx) { state.open_file_at("a.txt", 2, cx); });
    m_repo.remove("a.txt");
    // The view was not refreshed after the removal, so its load still lists a.txt; this call has
    // to notice that the file itself is gone.
    update(view, [](DiffView& state, DiffView::Cx& cx) { state.open_file_at("a.txt", 2, cx); });
    update(view, [](DiffView& state, DiffView::Cx& cx) { state.open_file_at("missing.txt", 1, cx); });
    ASSERT_EQ(m_opened.size(), 1u);
    EXPECT_EQ(m_opened[0], (std::pair{m_repo.path("a.txt"), std::uint64_t{2}}));
}

TEST_F(DiffViewTest, FilesFoldAllAtOnceOrByTheirHeader)
{
    m_repo.write("a.txt", numbered(5));
    m_repo.write("b.txt", numbered(5));
    m_repo.commit("files");
    m_repo.write("a.txt", numbered(5, {{1, "one"}}));
    m_repo.write("b.txt", numbered(5, {{1, "one"}}));
    const auto view = open(m_repo.root(), source::Uncommitted{});
    m_app.run_until_parked();
    set_active(view, *row_with_text(view, "one"));
    update(view, [](DiffView& state, DiffView::Cx& cx) { state.collapse_all(cx); });
    EXPECT_EQ(read(view).rows(), (std::vector<Row>{row::FileHeader{0}, row::FileHeader{1}}));
    // The active line's file keeps the active row, on its header.
    EXPECT_EQ(read(view).active_row(), 0u);
    // A file header belongs to no hunk, so the debug state holds null.
    EXPECT_EQ(read(view).debug_state()["active_hunk"], nullptr);

    // Toggling works on the file with this index alone and takes the active row along to its
    // header.
    update(view, [](DiffView& state, DiffView::Cx& cx) { state.toggle_collapsed(1, cx); });
    EXPECT_EQ(read(view).review_progress().collapsed_files(), std::set<std::string>{"a.txt"});
    EXPECT_EQ(read(view).active_row(), 1u);
    EXPECT_EQ(read(view).rows().size(), 2u + 1 + 4);  // b's hunk header, its pair and three context rows
    update(view, [](DiffView& state, DiffView::Cx& cx) { state.toggle_collapsed(1, cx); });
    EXPECT_EQ(read(view).review_progress().collapsed_files(), (std::set<std::string>{"a.txt", "b.txt"}));
}

}  // namespace
}  // namespace orv::diff_view
