// Reviewed marks of the diff view on real repositories, and the text that asks for a hunk.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "actions.h"
#include "base/json_name.h"
#include "config.h"
#include "diff_view/request_host.h"
#include "diff_view/view_fixture.h"
#include "keymap.h"

namespace orv::diff_view {
namespace {

namespace fs = std::filesystem;

std::string numbered(int count, const std::map<int, std::string>& replaced = {})
{
    std::string text;
    for (int i = 1; i <= count; ++i) {
        const auto found = replaced.find(i);
        text += (found != replaced.end() ? found->second : "line " + std::to_string(i)) + "\n";
    }
    return text;
}

// Reads in binary mode so that the bytes are compared as they are on disk. A file that cannot be
// opened gives an empty string.
std::string bytes_of(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

// Acts on the view directly, without keys or a window. Both helpers toggle: a second call on the
// same hunk or file takes the mark back.
class ReviewedMarks : public DiffViewTest {
protected:
    // The row must be made active first, because accept_hunk() takes no row and works on the
    // active one.
    void accept(const framework::Entity<DiffView>& view, std::size_t row)
    {
        set_active(view, row);
        update(view, [](DiffView& state, DiffView::Cx& cx) { state.accept_hunk(cx); });
    }
    void toggle_file(const framework::Entity<DiffView>& view, const std::string& path)
    {
        update(view, [&](DiffView& state, DiffView::Cx& cx) { state.toggle_file_reviewed(path, cx); });
    }
};

TEST_F(ReviewedMarks, AHunkStaysMarkedUntilItsLinesChange)
{
    m_repo.commit_file("f.txt", numbered(60));
    m_repo.write("f.txt", numbered(60, {{10, "ten"}}));
    fs::path store;
    {
        // The handle lives only in this block, so the view opened after it cannot lean on this one
        // and must read the mark from disk.
        const auto view = open(m_repo.root(), source::Uncommitted{});
        m_app.run_until_parked();
        accept(view, *row_of<row::HunkHeader>(view, 0, 0));
        // The active row stays on the hunk, now folded.
        EXPECT_EQ(read(view).active_row(), row_of<row::ReviewedHunk>(view, 0, 0));
        EXPECT_EQ(read(view).debug_state()["reviewed_hunks"], 1);

        // An edit far away in the same file: a second hunk, the first still marked.
        m_repo.write("f.txt", numbered(60, {{10, "ten"}, {50, "fifty"}}));
        refresh(view);
        EXPECT_TRUE(row_of<row::ReviewedHunk>(view, 0, 0));
        EXPECT_TRUE(row_of<row::HunkHeader>(view, 0, 1));
        store = read(view).loaded()->store->path;
    }
    // The record sits inside the .git folder, where it does not show up as a change of the working
    // tree.
    EXPECT_EQ(store.parent_path(), m_repo.path(".git/orv/reviews"));

    // A new view, as after a restart, reads the mark from the repository.
    const auto again = open(m_repo.root(), source::Uncommitted{});
    m_app.run_until_parked();
    EXPECT_TRUE(row_of<row::ReviewedHunk>(again, 0, 0));

    // A changed line of the hunk: a new hunk, and its mark is gone.
    m_repo.write("f.txt", numbered(60, {{10, "ten"}, {11, "eleven"}, {50, "fifty"}}));
    refresh(again);
    EXPECT_FALSE(row_of<row::ReviewedHunk>(again, 0, 0));
    EXPECT_TRUE(row_of<row::HunkHeader>(again, 0, 0));
    EXPECT_TRUE(read(again).review_progress().progress().hunks.empty());
    // Loaded again from disk: the mark must be gone from the record as well, or the next view
    // would bring it back.
    EXPECT_TRUE(review::progress::Store::load(m_repo.root(), read(again).loaded()->key)->progress.hunks.empty());
}

// Goes through the two levels of marks. A file's mark holds for the patch as a whole and is lost
// with any change to it; a hunk's mark holds as long as that hunk stays the same.
TEST_F(ReviewedMarks, FileMarksCoverEveryHunkUntilThePatchChanges)
{
    m_repo.commit_file("a.txt", numbered(40));
    m_repo.write("a.txt", numbered(40, {{2, "two"}, {30, "thirty"}}));
    const auto view = open(m_repo.root(), source::Uncommitted{});
    m_app.run_until_parked();

    toggle_file(view, "a.txt");
    EXPECT_TRUE(row_of<row::ReviewedHunk>(view, 0, 0));
    EXPECT_TRUE(row_of<row::ReviewedHunk>(view, 0, 1));
    EXPECT_EQ(read(view).review_progress().reviewed_files(), std::set<std::string>{"a.txt"});
    // A path that is not in the diff must leave the marks alone.
    toggle_file(view, "not-in-the-diff.txt");
    EXPECT_EQ(read(view).review_progress().reviewed_files(), std::set<std::string>{"a.txt"});

    // `a` on a folded hunk reopens it and clears the file's mark; the other hunk keeps its own.
    accept(view, *row_of<row::ReviewedHunk>(view, 0, 0));
    EXPECT_TRUE(row_of<row::HunkHeader>(view, 0, 0));
    EXPECT_TRUE(row_with_text(view, "two"));
    EXPECT_TRUE(row_of<row::ReviewedHunk>(view, 0, 1));
    EXPECT_TRUE(read(view).review_progress().reviewed_files().empty());
    EXPECT_TRUE(read(view).review_progress().progress().files.empty());

    // Marked again, then the file's patch changes: the file's mark goes, unchanged hunks keep theirs.
    toggle_file(view, "a.txt");
    ASSERT_EQ(read(view).review_progress().reviewed_files(), std::set<std::string>{"a.txt"});
    m_repo.write("a.txt", numbered(40, {{2, "two"}, {30, "thirty"}, {38, "thirty-eight"}}));
    refresh(view);
    EXPECT_TRUE(read(view).review_progress().reviewed_files().empty());
    ASSERT_EQ(read(view).loaded()->files.at(0).hunks.size(), 3u);
    EXPECT_TRUE(row_of<row::ReviewedHunk>(view, 0, 0));
    EXPECT_TRUE(row_of<row::ReviewedHunk>(view, 0, 1));
    EXPECT_TRUE(row_of<row::HunkHeader>(view, 0, 2));
}

// A comment thread is a row of its own and belongs to no hunk by type, so marking from it must
// find the hunk it stands under.
TEST_F(ReviewedMarks, OnACommentThreadTheHunkAboveIsMarked)
{
    m_repo.commit_file("a.txt", "keep\nold\n");
    auto host = std::make_shared<test::TestRequestHost>();
    host->review = [] {
        return Result<std::pair<review::gh::PrDetail, std::string>>(
            std::pair{test::one_line_detail(), std::string(test::one_line_patch)});
    };
    host->comments = [] {
        review::gh::ReviewComment comment;
        comment.id = 7;
        comment.path = "a.txt";
        comment.line = 2;
        comment.body = "why?";
        return Result<std::vector<review::gh::ReviewComment>>(std::vector{comment});
    };
    const auto view =
        open(m_repo.root(), source::Request{std::nullopt, "code.example", "owner/repo", 12, forge::Kind::GitHub}, true,
             LoadHooks{test::hosts_of(host), {}, {}});
    m_app.run_until_parked();
    // A failed load would leave no rows to search, so its message is shown here first.
    ASSERT_FALSE(read(view).error()) << *read(view).error();
    const auto& rows = read(view).rows();
    const auto thread = std::find_if(
        rows.begin(), rows.end(), [](const Row& row) { return std::holds_alternative<row::Shared<row::Thread>>(row); });
    ASSERT_NE(thread, rows.end());
    // The distance from the first row is the row's index, which is what accept() needs.
    accept(view, static_cast<std::size_t>(thread - rows.begin()));
    EXPECT_TRUE(row_of<row::ReviewedHunk>(view, 0, 0));
    // The thread of a line under a folded hunk is not listed.
    EXPECT_TRUE(std::none_of(read(view).rows().begin(), read(view).rows().end(),
                             [](const Row& row) { return std::holds_alternative<row::Shared<row::Thread>>(row); }));
}

// An unreadable record must not block later saves nor be lost: it is renamed, the user is told
// once, and a new record takes its place.
TEST_F(ReviewedMarks, ABrokenRecordIsMovedAsideAndLaterMarksAreSaved)
{
    m_repo.commit_file("a.txt", numbered(5));
    m_repo.write("a.txt", numbered(5, {{2, "two"}}));
    // This load only serves to learn where the record goes. The store has its path before any file
    // exists there, so the folder has to be made by hand.
    const auto first = load(m_repo.root(), source::Uncommitted{}, forge::Clis{});
    ASSERT_TRUE(first && first->store);
    const auto path = first->store->path;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "not a record";

    const auto view = open(m_repo.root(), source::Uncommitted{});
    m_app.run_until_parked();
    auto aside = path;
    // Appends to the file name, so the copy lies beside the record and not in a folder below it.
    aside += ".broken";
    ASSERT_EQ(m_notices.size(), 1u);
    EXPECT_TRUE(m_notices[0].starts_with("Could not restore review progress: " + path.string() + ": ")) << m_notices[0];
    EXPECT_NE(m_notices[0].find("kept beside it as " + aside.filename().string()), std::string::npos) << m_notices[0];
    EXPECT_EQ(bytes_of(aside), "not a record");

    accept(view, *row_of<row::HunkHeader>(view, 0, 0));
    EXPECT_TRUE(row_of<row::ReviewedHunk>(view, 0, 0));
    // The record on disk is compared with the marks in memory, which shows that the save really
    // took place.
    EXPECT_EQ(review::progress::Store::load(m_repo.root(), first->key)->progress,
              read(view).review_progress().progress());
    // Still only the first notice: neither the save nor the second view below may add one.
    EXPECT_EQ(m_notices.size(), 1u);

    // A restart finds the mark.
    const auto again = open(m_repo.root(), source::Uncommitted{});
    m_app.run_until_parked();
    EXPECT_TRUE(row_of<row::ReviewedHunk>(again, 0, 0));
    EXPECT_EQ(m_notices.size(), 1u);
}

// Opening queues one load and refreshing queues another that supersedes it. If the older one moves
// the record aside, its result is otherwise out of date, but its notice must still reach the user,
// and exactly once.
TEST_F(ReviewedMarks, ARecordMovedAsideByASupersededLoadIsStillTold)
{
    m_repo.commit_file("a.txt", numbered(5));
    m_repo.write("a.txt", numbered(5, {{2, "two"}}));
    const auto first = load(m_repo.root(), source::Uncommitted{}, forge::Clis{});
    ASSERT_TRUE(first && first->store);
    const auto path = first->store->path;
    auto aside = path;
    aside += ".broken";
    // Whichever of two loads reads the broken record first moves it aside; the other finds none.
    for (const std::size_t first_job : {0u, 1u}) {
        // Clears what the round before left behind. Removing a file that is not there is no error,
        // which covers the first round.
        fs::remove(aside);
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "not a record";
        m_notices.clear();
        m_app.test_dispatcher().hold_background(true);
        const auto view = open(m_repo.root(), source::Uncommitted{});
        update(view, [](DiffView& state, DiffView::Cx& cx) { state.refresh(cx); });
        ASSERT_EQ(m_app.test_dispatcher().queued_background(), 2u);
        // Job 0 is the load of the opening, job 1 that of the refresh. The other one runs once the
        // hold is lifted.
        m_app.test_dispatcher().run_background_job(first_job);
        m_app.test_dispatcher().hold_background(false);
        m_app.run_until_parked();
        ASSERT_EQ(m_notices.size(), 1u) << "first job " << first_job;
        EXPECT_NE(m_notices[0].find("kept beside it as " + aside.filename().string()), std::string::npos)
            << m_notices[0];
        EXPECT_EQ(bytes_of(aside), "not a record");
    }
}

TEST_F(ReviewedMarks, AFileNameThatIsNotUtf8IsMarkedAndKept)
{
    // The byte E9 followed by a dot is not valid UTF-8, so the name cannot be put into JSON as it
    // stands.
    const std::string name = "caf\xE9.txt";
    m_repo.commit_file(name, numbered(5));
    m_repo.write(name, numbered(5, {{2, "two"}}));
    const auto view = open(m_repo.root(), source::Uncommitted{});
    m_app.run_until_parked();
    set_active(view, *row_of<row::HunkHeader>(view, 0, 0));
    // The active row is a hunk, but this marks the file it belongs to.
    update(view, [](DiffView& state, DiffView::Cx& cx) { state.toggle_viewed(cx); });
    EXPECT_EQ(read(view).review_progress().reviewed_files(), std::set<std::string>{name});
    EXPECT_TRUE(m_notices.empty()) << m_notices.front();
    // The debug dump's text of the view names the file exactly.
    const auto state =
        nlohmann::json::parse(read(view).debug_state().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    EXPECT_EQ(name_from_json(state["reviewed_files"][0].get<std::string>()), name);
    const auto folder = read(view).loaded()->store->path.parent_path();
    // Exactly one entry in the folder: the record itself, with no broken copy and no leftover of
    // the save.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);

    const auto again = open(m_repo.root(), source::Uncommitted{});
    m_app.run_until_parked();
    EXPECT_EQ(read(again).review_progress().reviewed_files(), std::set<std::string>{name});
    EXPECT_TRUE(row_of<row::ReviewedHunk>(again, 0, 0));
}

TEST_F(ReviewedMarks, AFailedSaveKeepsTheMarks)
{
    m_repo.commit_file("a.txt", numbered(5));
    m_repo.write("a.txt", numbered(5, {{2, "two"}}));
    const auto view = open(m_repo.root(), source::Uncommitted{});
    m_app.run_until_parked();
    // A folder where the record goes: the rename over it fails, whoever runs the test.
    const auto path = read(view).loaded()->store->path;
    // A record may or may not exist yet; either way the path is free afterwards for the folder.
    // The folder gets a child so that it is not empty.
    fs::remove(path);
    fs::create_directories(path / "in the way");

    accept(view, *row_of<row::HunkHeader>(view, 0, 0));
    ASSERT_EQ(m_notices.size(), 1u);
    EXPECT_TRUE(m_notices[0].starts_with("Could not save review progress: ")) << m_notices[0];
    // The mark stays in memory and the hunk stays folded, although nothing could be written.
    EXPECT_EQ(read(view).review_progress().progress().hunks.size(), 1u);
    EXPECT_TRUE(row_of<row::ReviewedHunk>(view, 0, 0));
}

// The notice names keys as the current keymap has them. The platform is set first because it
// decides how they are written, such as "Ctrl+J".
TEST_F(ReviewedMarks, OffAHunkTheNoticeNamesTheBoundKeys)
{
    m_repo.commit_file("a.txt", numbered(5));
    m_repo.write("a.txt", numbered(5, {{2, "two"}}));
    m_app.set_key_platform(framework::KeyPlatform::Linux);
    actions::register_all(m_app.actions());
    ASSERT_TRUE(keymap::install(config::Config{}, m_app).empty());
    const auto view = open(m_repo.root(), source::Uncommitted{});
    m_app.run_until_parked();
    accept(view, 0);  // the file header
    EXPECT_EQ(m_notices, std::vector<std::string>{"Move onto a hunk first (] and [)"});
    EXPECT_TRUE(read(view).review_progress().progress().hunks.empty());

    // The user's own keys, once the defaults are unbound.
    config::Config own;
    // "none" takes a key's default binding away. With these four gone, Ctrl+J and Ctrl+K are the
    // keys left to name for the two actions.
    own.keys = {{"]", "none"},
                {"[", "none"},
                {"down", "none"},
                {"up", "none"},
                {"ctrl-j", "review::NextHunk"},
                {"ctrl-k", "review::PreviousHunk"}};
    ASSERT_TRUE(keymap::install(own, m_app).empty());
    EXPECT_EQ(move_onto_hunk_first(m_app), "Move onto a hunk first (Ctrl+J and Ctrl+K)");
}

}  // namespace
}  // namespace orv::diff_view
