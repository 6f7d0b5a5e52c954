/*
 * Covers the change marks beside an editor's lines, from the computation up to the window that
 * schedules it. The first tests call compute_gutter with a text, a repository and a file, and
 * compare the hunks against the committed version; zero_context_diff is checked by its output
 * text. The window tests edit or refresh, move the test clock and read the hunks from the editor.
 * Counting the recorded git runs shows when a computation starts and when none may.
 */
#include "workspace/diff_gutters.h"

#include <gtest/gtest.h>

#include "support/git_fixture.h"
#include "workspace/git_host.h"

namespace fs = std::filesystem;
namespace fw = orv::framework;
using namespace orv::workspace;
using namespace orv::workspace::test;
using orv::test::GitTest;
using orv::test::ProcessRecorder;
using orv::test::Repo;
using Hunk = orv::DiffHunk;
using Kind = orv::DiffHunk::Kind;

namespace {

std::string numbered_lines(int from, int to, std::string_view ending = "\n")
{
    std::string text;
    for (int i = from; i <= to; ++i)
        text += "line " + std::to_string(i) + std::string(ending);
    return text;
}

// Looks for "show" anywhere among the arguments, because options of git itself may stand before
// the subcommand. Other git runs do not count.
std::size_t shows(const ProcessRecorder& recorder)
{
    std::size_t count = 0;
    for (const auto& run : recorder.invocations("git"))
        count += std::find(run.args.begin(), run.args.end(), "show") != run.args.end() ? 1 : 0;
    return count;
}

}  // namespace

class GutterComputation : public GitTest {
protected:
    // A new repository for each test, since GoogleTest builds a new fixture object every time. The
    // base class is constructed first, so its setup is in place when init runs.
    Repo m_repo = Repo::init();
};

TEST_F(GutterComputation, RangesAgainstHead)
{
    const auto ten = numbered_lines(1, 10);
    m_repo.commit_file("ten.txt", ten);
    // Committed with CRLF while the cases pass text with plain newlines: a difference in line
    // endings alone must not mark a line.
    m_repo.commit_file("crlf.txt", numbered_lines(1, 10, "\r\n"));
    // Ranges count lines from zero and leave out the end: three lines appended to ten give {10,
    // 13}. A deletion is an empty range where the text was, so losing lines five and six gives {4,
    // 4}. Neighbouring changed lines form one hunk, while a single unchanged line between two
    // changes keeps them apart.
    const struct {
        const char* name;
        const char* file;
        std::string text;
        std::vector<Hunk> hunks;
    } cases[] = {
        {"unchanged", "ten.txt", ten, {}},
        {"three lines appended", "ten.txt", ten + "a\nb\nc\n", {{10, 13, Kind::Added}}},
        {"the fifth line replaced",
         "ten.txt",
         numbered_lines(1, 4) + "five\n" + numbered_lines(6, 10),
         {{4, 5, Kind::Modified}}},
        {"the fifth and sixth lines deleted",
         "ten.txt",
         numbered_lines(1, 4) + numbered_lines(7, 10),
         {{4, 4, Kind::Deleted}}},
        {"the first line deleted", "ten.txt", numbered_lines(2, 10), {{0, 0, Kind::Deleted}}},
        {"two changes one line apart",
         "ten.txt",
         numbered_lines(1, 2) + "three\n" + numbered_lines(4, 4) + "five\n" + numbered_lines(6, 10),
         {{2, 3, Kind::Modified}, {4, 5, Kind::Modified}}},
        {"adjacent changed lines",
         "ten.txt",
         numbered_lines(1, 2) + "three\nfour\n" + numbered_lines(5, 10),
         {{2, 4, Kind::Modified}}},
        {"a line inserted at the top", "ten.txt", "zero\n" + ten, {{0, 1, Kind::Added}}},
        {"CRLF at HEAD, untouched", "crlf.txt", ten, {}},
        {"CRLF at HEAD, one line changed", "crlf.txt", numbered_lines(1, 9) + "ten\n", {{9, 10, Kind::Modified}}},
    };
    for (const auto& c : cases) {
        const GutterJob job{orv::text::Rope(c.text), m_repo.root(), c.file};
        EXPECT_EQ(compute_gutter(job), c.hunks) << c.name;
    }
}

TEST_F(GutterComputation, NoneWithoutAHeadVersion)
{
    m_repo.write("new.txt", "x\n");
    // Here the repository has no commit at all; further down HEAD exists but lacks the file. Both
    // give no value, which differs from the empty list of an unchanged file.
    EXPECT_EQ(compute_gutter({orv::text::Rope("x\n"), m_repo.root(), "new.txt"}), std::nullopt);
    // Removed before the commit, so that the file cannot end up in HEAD.
    m_repo.remove("new.txt");
    m_repo.commit_file("a.txt", "a\n");
    m_repo.write("new.txt", "x\n");
    EXPECT_EQ(compute_gutter({orv::text::Rope("x\n"), m_repo.root(), "new.txt"}), std::nullopt);
}

TEST(ZeroContextDiff, HeadersOfEmptyAndSingleLineRanges)
{
    EXPECT_EQ(zero_context_diff("a\nb\nc\n", "a\nc\n"), "--- a\n+++ b\n@@ -2 +1,0 @@\n-b\n");
    EXPECT_EQ(zero_context_diff("a\n", "a\nb\nc"),
              "--- a\n+++ b\n@@ -1,0 +2,2 @@\n+b\n+c\n\\ No newline at end of file\n");
    EXPECT_EQ(zero_context_diff("a\n", "a\n"), "--- a\n+++ b\n");
}

class GutterWindow : public GitTest {
protected:
    // The commit can use m_repo although it is declared below, because members are initialized
    // before the constructor's body runs.
    GutterWindow() { m_repo.commit_file("ten.txt", numbered_lines(1, 10)); }
    Repo m_repo = Repo::init();
};

TEST_F(GutterWindow, TenEditsStartOneShowAfterTheLast)
{
    GitWindow window(m_repo.root(), {m_repo.root(), false, false});
    const auto editor = window.open(m_repo.path("ten.txt"));
    const ProcessRecorder recorder;
    // Each edit restarts the delay: a timer that kept running from the first one would fire inside
    // this loop. The last pass already moves the clock 100 ms past the tenth edit, so 149 ms more
    // make 249 and the final one reaches 250.
    for (int i = 0; i < 10; ++i) {
        window.type(editor, "x");
        window.app.advance_clock(std::chrono::milliseconds(100));
        window.app.run_until_parked();
    }
    EXPECT_EQ(shows(recorder), 0u);
    window.app.advance_clock(std::chrono::milliseconds(149));
    window.app.run_until_parked();
    EXPECT_EQ(shows(recorder), 0u);
    window.app.advance_clock(std::chrono::milliseconds(1));
    window.app.run_until_parked();
    EXPECT_EQ(shows(recorder), 1u);
    EXPECT_EQ(editor.read(window.app).diff_hunks(), (std::vector<Hunk>{{0, 1, Kind::Modified}}));
}

TEST_F(GutterWindow, AnEqualResultDoesNotRedraw)
{
    GitWindow window(m_repo.root(), {m_repo.root(), false, false});
    const auto editor = window.open(m_repo.path("ten.txt"));
    window.type(editor, "x");
    window.app.advance_clock(std::chrono::milliseconds(250));
    window.app.run_until_parked();
    // The marks must already be there, or the refresh below would bring a real change and rightly
    // redraw.
    ASSERT_EQ(editor.read(window.app).diff_hunks(), (std::vector<Hunk>{{0, 1, Kind::Modified}}));

    int redraws = 0;
    auto counting = window.app.observe(editor, [&](fw::App&) { ++redraws; });
    const ProcessRecorder recorder;
    window.with([](Workspace& w, WorkspaceCx& cx) { w.refresh_diff_gutters(cx); });
    // The one show proves that the gutter was computed again, so the missing redraw comes from an
    // equal result and not from skipped work.
    EXPECT_EQ(shows(recorder), 1u);
    EXPECT_EQ(redraws, 0);
}

TEST_F(GutterWindow, UntrackedUntitledAndOutsideFilesStartNoGit)
{
    m_repo.write("new.txt", "new\n");
    const orv::test::TempDir outside;
    std::ofstream(outside.path() / "out.txt") << "out\n";
    GitWindow window(m_repo.root(), {m_repo.root(), false, false});
    const auto untracked = window.open(m_repo.path("new.txt"));
    const auto foreign = window.open(outside.path() / "out.txt");
    const auto untitled = window.untitled("draft\n");

    const ProcessRecorder recorder;
    window.with([](Workspace& w, WorkspaceCx& cx) { w.refresh_diff_gutters(cx); });
    for (const auto& editor : {untracked, foreign, untitled})
        window.type(editor, "x");
    window.app.advance_clock(std::chrono::milliseconds(300));
    window.app.run_until_parked();
    // Counts every git run and not just show: even finding out that a file is untracked must not
    // start a process here. The clock has moved beyond the 250 ms delay by then.
    EXPECT_EQ(recorder.invocations("git").size(), 0u);
}

TEST_F(GutterWindow, OutsideARepositoryNothingIsComputed)
{
    const orv::test::TempDir outside;
    std::ofstream(outside.path() / "out.txt") << "out\n";
    GitWindow window(outside.path(), {outside.path(), false, false});
    const auto editor = window.open(outside.path() / "out.txt");
    const ProcessRecorder recorder;
    window.type(editor, "x");
    window.app.advance_clock(std::chrono::milliseconds(300));
    window.app.run_until_parked();
    EXPECT_EQ(shows(recorder), 0u);
}

TEST_F(GutterWindow, AProjectOpenedThroughASymbolicLinkGetsGutters)
{
    const orv::test::TempDir links;
    fs::create_directory_symlink(m_repo.root(), links.path() / "linked");
    const auto root = links.path() / "linked";
    GitWindow window(root, {root, false, false});
    // The file is opened by its path under the link, while git reports the top folder of a
    // repository with links resolved. The marks appear only if the two are matched.
    const auto editor = window.open(root / "ten.txt");
    window.type(editor, "x");
    window.app.advance_clock(std::chrono::milliseconds(250));
    window.app.run_until_parked();
    EXPECT_EQ(editor.read(window.app).diff_hunks(), (std::vector<Hunk>{{0, 1, Kind::Modified}}));
}

TEST_F(GutterWindow, AnAppliedRefreshRecomputesTheGutters)
{
    GitWindow window(m_repo.root(), {m_repo.root(), false, false});
    const auto editor = window.open(m_repo.path("ten.txt"));
    // The clock is not moved after this edit, so the marks checked next come from the refresh and
    // not from the typing delay.
    editor.update(window.app, [](orv::editor::Editor& e, orv::editor::Editor::Cx& cx) { e.insert("x", cx); });
    window.refresh();
    EXPECT_EQ(editor.read(window.app).diff_hunks(), (std::vector<Hunk>{{0, 1, Kind::Modified}}));
    // Committing the edit clears the marks at the next refresh.
    m_repo.write("ten.txt", editor.read(window.app).buffer().text().to_string());
    m_repo.commit("edit");
    window.refresh();
    EXPECT_EQ(editor.read(window.app).diff_hunks(), std::vector<Hunk>{});
}
