// The review actions on the diff view's root element, dispatched through a window and typed
// through the installed default key map, on real repositories and a test code host.

#include <gtest/gtest.h>

#include <map>

#include "actions.h"
#include "config.h"
#include "diff_view/request_host.h"
#include "diff_view/view_fixture.h"
#include "git/repository.h"
#include "keymap.h"
#include "settings.h"

namespace orv::diff_view {
namespace {

namespace fw = orv::framework;
namespace act = orv::actions::review;

std::string numbered(int count, const std::map<int, std::string>& replaced = {})
{
    std::string text;
    for (int i = 1; i <= count; ++i) {
        const auto found = replaced.find(i);
        text += (found != replaced.end() ? found->second : "line " + std::to_string(i)) + "\n";
    }
    return text;
}

// Both the address that request_host() puts in the request's detail and the one the tests expect
// the platform to have opened.
constexpr std::string_view request_url = "https://code.example/owner/repo/pull/12";

// A diff view drawn as the root of a window of its own and focused, so that actions and keys
// reach it along the real focus path.
class Actions : public DiffViewTest {
protected:
    // Settings, key platform, actions and key map are all in place before a test opens its first
    // view. The installer's result has to be empty, so anything it reports about the default
    // bindings fails the test.
    Actions()
    {
        m_app.set_global(settings::Settings(config::Config{}, std::nullopt, theme::Appearance::Dark));
        // The tests spell strokes in their Linux form, such as "ctrl-z", so the platform is fixed
        // here and does not depend on the machine that runs them.
        m_app.set_key_platform(fw::KeyPlatform::Linux);
        orv::actions::register_all(m_app.actions());
        EXPECT_TRUE(keymap::install({}, m_app).empty());
    }

    // Opens a new window for every call and makes it the target of dispatch() and keys(), so a
    // test that calls this twice drives the later view. With settle false the first load is left
    // pending, for tests that look at a view before its data has arrived.
    fw::Entity<DiffView> shown(DiffSource source, LoadHooks hooks = {}, bool settle = true)
    {
        // The view can only be made inside the window's build callback, which is handed the window
        // it needs, so the optional carries it back out.
        std::optional<fw::Entity<DiffView>> made;
        m_shown = &m_app.open_test_window({1000, 700}, [&](fw::Window& window, fw::App& app) {
            made = DiffView::with_trust(m_repo.root(), std::move(source), true, window, app, std::move(hooks));
            return fw::AnyView(*made);
        });
        const auto view = *made;
        // Notices and layout changes are collected from events. The subscriptions go into a
        // fixture list and stay there when another view is shown, so m_notices keeps growing over
        // all views of a test unless the test clears it.
        m_subscriptions.push_back(m_app.subscribe(view, [this](const DiffViewEvent& event, fw::App&) {
            if (const auto* notice = std::get_if<event::Notice>(&event))
                m_notices.push_back(notice->text);
            else if (std::holds_alternative<event::LayoutChanged>(event))
                ++m_layout_changes;
        }));
        // Counts the notifications of the view, not frames drawn. Zero after an action therefore
        // means that the view did not even ask to be drawn again.
        m_subscriptions.push_back(m_app.observe(view, [this](fw::App&) { ++m_redraws; }));
        // Focus comes before any action or key: both travel along the focus path, and the view has
        // to be on it for its handlers to be found.
        m_shown->focus(read(view).focus_handle());
        if (settle)
            m_app.run_until_parked();
        return view;
    }

    // Sends one action by type and runs the app until nothing is left to do, so a test can read
    // the outcome at once, unless it holds the background work.
    template <class A>
    void dispatch()
    {
        m_redraws = 0;
        // This checks that some handler took the action, not that it had an effect. Actions that
        // do nothing in the current state must still be handled.
        EXPECT_TRUE(m_shown->dispatch_action(A{})) << A::action_name;
        m_app.run_until_parked();
    }
    // Strokes are separated by spaces, so "shift-a u shift-u" is three presses. The redraw count
    // restarts once for the whole sequence and not for each stroke.
    void keys(std::string_view strokes)
    {
        m_redraws = 0;
        m_app.simulate_keystrokes(*m_shown, strokes);
    }

    // Three hunks in a.txt and one in b.txt.
    void four_hunks()
    {
        // The originals are committed first and the edits stay in the working tree. The edits in
        // a.txt are 20 lines apart, so with three lines of context they cover 2 to 8, 22 to 28 and
        // 42 to 48 and cannot join into one hunk.
        m_repo.commit_file("a.txt", numbered(60));
        m_repo.commit_file("b.txt", numbered(20));
        m_repo.write("a.txt", numbered(60, {{5, "five"}, {25, "twenty-five"}, {45, "forty-five"}}));
        m_repo.write("b.txt", numbered(20, {{10, "ten"}}));
    }

    // Commits the text that the one-line patch is about and returns a host whose answers are set.
    // The caller shares ownership, so it can replace an answer before the load, or read the host's
    // counters afterwards.
    std::shared_ptr<test::TestRequestHost> request_host(std::vector<review::gh::ReviewComment> comments = {})
    {
        m_repo.commit_file("a.txt", "keep\nold\n");
        auto host = std::make_shared<test::TestRequestHost>();
        // The detail is built anew on every call, so one load cannot alter what the next one gets.
        host->review = [] {
            auto detail = test::one_line_detail();
            detail.url = std::string(request_url);
            return Result<std::pair<review::gh::PrDetail, std::string>>(
                std::pair{detail, std::string(test::one_line_patch)});
        };
        // The comments are captured by value, since the callback runs after this function has
        // returned.
        host->comments = [comments] { return Result<std::vector<review::gh::ReviewComment>>(comments); };
        return host;
    }
    // The number 12 agrees with the end of request_url and with the "PR #12" in the checkout
    // notice, so a change here has to be made there too.
    static DiffSource request()
    {
        return source::Request{std::nullopt, "code.example", "owner/repo", 12, forge::Kind::GitHub};
    }

    // Not owned, and null until shown() has run; dispatch() and keys() dereference it without a
    // check.
    fw::Window* m_shown = nullptr;
    // Set back to zero by dispatch() and keys(), so it covers just the latest of those calls.
    int m_redraws = 0;
    // Unlike m_redraws this is not set back between actions: it adds up over the whole test.
    int m_layout_changes = 0;
};

// Makes a comment on the new side of a.txt. Without a line it belongs to no place in the diff, yet
// the view still lists it as a thread. The id shows up in the body, which tells comments apart in
// a failure.
review::gh::ReviewComment comment(std::uint64_t id, std::optional<std::uint64_t> line)
{
    review::gh::ReviewComment made;
    made.id = id;
    made.path = "a.txt";
    made.line = line;
    made.side = "RIGHT";
    made.body = "note " + std::to_string(id);
    return made;
}

// The walk is hunk 0 of a.txt, past the reviewed hunk 1 to hunk 2, then the hunk of b.txt, where
// it stays. One step back leads to hunk 2 again, and the file steps do the same with the two file
// headers.
TEST_F(Actions, NextHunkAndNextFileSkipReviewedHunksAndStopAtTheEnd)
{
    four_hunks();
    const auto view = shown(source::Uncommitted{});
    // Short enough that the drawn list can put a middle row at its top.
    m_shown->resize({1000, 300});
    // The new height has to be laid out before the scroll position below means anything.
    m_app.run_until_parked();
    // This index stays valid after the next hunk is folded, because folding removes rows below it
    // and none above.
    const auto a0 = *row_of<row::HunkHeader>(view, 0, 0);
    // The middle hunk of a.txt marked reviewed: `]` passes over its folded header.
    set_active(view, *row_of<row::HunkHeader>(view, 0, 1));
    // Accepting works on the hunk of the active row, which is why the middle header is made active
    // first.
    dispatch<act::AcceptHunk>();
    ASSERT_TRUE(row_of<row::ReviewedHunk>(view, 0, 1));
    set_active(view, a0);

    dispatch<act::NextHunk>();
    EXPECT_EQ(read(view).active_row(), row_of<row::HunkHeader>(view, 0, 2));
    // The row was scrolled to the top; a list shorter than the window then rests on its end.
    EXPECT_LE(read(view).list_state().logical_scroll_top().item, read(view).active_row());
    dispatch<act::NextHunk>();
    // Looked up after the fold, since the fold in a.txt moved every row of b.txt up.
    const auto last = *row_of<row::HunkHeader>(view, 1, 0);
    EXPECT_EQ(read(view).active_row(), last);
    // On the last open hunk: nothing changes and nothing asks for a frame.
    dispatch<act::NextHunk>();
    EXPECT_EQ(read(view).active_row(), last);
    EXPECT_EQ(m_redraws, 0);
    dispatch<act::PreviousHunk>();
    EXPECT_EQ(read(view).active_row(), row_of<row::HunkHeader>(view, 0, 2));

    // Row 0 is the header of a.txt, so the next file step has to land on the header of b.txt and
    // not on one of the hunks between them.
    set_active(view, 0);
    dispatch<act::NextFile>();
    const auto b = *row_of<row::FileHeader>(view, 1);
    EXPECT_EQ(read(view).active_row(), b);
    // No wrap to the first file.
    dispatch<act::NextFile>();
    EXPECT_EQ(read(view).active_row(), b);
    EXPECT_EQ(m_redraws, 0);
    // Going back from b.txt gives row 0, the first header, which also confirms that the repeated
    // step forward did not move on to some other place.
    dispatch<act::PreviousFile>();
    EXPECT_EQ(read(view).active_row(), 0u);
}

TEST_F(Actions, ViewTogglesAndFolding)
{
    four_hunks();
    const auto view = shown(source::Uncommitted{});
    // The row count of the side-by-side layout, kept for the comparison after the switch to the
    // unified one.
    const auto rows = read(view).rows().size();

    // The symbol list lives in the side pane: shown with it, hidden without hiding it.
    dispatch<act::ToggleFileList>();
    // The pane is open by default, so the first toggle closes it. That gives the symbol toggle
    // below something to reopen.
    ASSERT_FALSE(read(view).layout().side_pane());
    dispatch<act::ToggleSymbols>();
    EXPECT_TRUE(read(view).layout().symbols());
    EXPECT_TRUE(read(view).layout().side_pane());
    dispatch<act::ToggleSymbols>();
    EXPECT_FALSE(read(view).layout().symbols());
    EXPECT_TRUE(read(view).layout().side_pane());
    // One event for each of the three actions. The first symbol toggle switches on both the
    // symbols and the pane and still reports a single change.
    EXPECT_EQ(m_layout_changes, 3);

    const bool unified = read(view).layout().unified();
    dispatch<act::ToggleLayout>();
    EXPECT_EQ(read(view).layout().unified(), !unified);
    EXPECT_GT(read(view).rows().size(), rows) << "unified rows list deleted and added lines apart";

    dispatch<act::CollapseAll>();
    // Folded, each of the two files is down to its header row.
    EXPECT_EQ(read(view).rows().size(), 2u);
    dispatch<act::ExpandAll>();
    EXPECT_TRUE(read(view).review_progress().collapsed_files().empty());
    EXPECT_GT(read(view).rows().size(), 2u);

    // The whole-file mark follows the active row's file.
    set_active(view, *row_of<row::HunkHeader>(view, 1, 0));
    dispatch<act::ToggleViewed>();
    // Marking the file from one of its hunk headers records the path of the file and folds the
    // hunk as reviewed. a.txt, which is not active, stays out of the set.
    EXPECT_EQ(read(view).review_progress().reviewed_files(), std::set<std::string>{"b.txt"});
    EXPECT_TRUE(row_of<row::ReviewedHunk>(view, 1, 0));

    const bool rendered = read(view).layout().rendered_markdown();
    dispatch<act::ToggleRendered>();
    EXPECT_EQ(read(view).layout().rendered_markdown(), !rendered);

    dispatch<act::Refresh>();
    // dispatch() has already waited for the reload, so loading must be over. The file marked as
    // viewed is still listed afterwards.
    EXPECT_FALSE(read(view).loading());
    EXPECT_EQ(files(view), nlohmann::ordered_json::array({"a.txt", "b.txt"}));
}

TEST_F(Actions, CommentThreadsInOrderWithRenderedMarkdownOff)
{
    const auto host = request_host({comment(1, 2), comment(2, std::nullopt)});
    const auto view = shown(request(), LoadHooks{test::hosts_of(host), {}});
    ASSERT_TRUE(read(view).loaded()) << read(view).error().value_or("");
    // The expected stops are read from the rows in drawing order, which avoids fixed row numbers
    // that would break when the layout of a file changes.
    std::vector<std::size_t> threads;
    for (std::size_t i = 0; i < read(view).rows().size(); ++i)
        if (std::holds_alternative<row::Shared<row::Thread>>(read(view).rows()[i]))
            threads.push_back(i);
    ASSERT_EQ(threads.size(), 2u);
    // Rendered Markdown has to be on at the start, or the check that the first step turns it off
    // would prove nothing.
    ASSERT_TRUE(read(view).layout().rendered_markdown());

    set_active(view, 0);
    dispatch<act::NextComment>();
    EXPECT_FALSE(read(view).layout().rendered_markdown());
    EXPECT_EQ(read(view).active_row(), threads[0]);
    dispatch<act::NextComment>();
    EXPECT_EQ(read(view).active_row(), threads[1]);
    dispatch<act::NextComment>();
    EXPECT_EQ(read(view).active_row(), threads[1]);
    // At the last thread with rendered Markdown already off there is nothing left to change, so no
    // redraw is requested.
    EXPECT_EQ(m_redraws, 0);
    dispatch<act::PreviousComment>();
    EXPECT_EQ(read(view).active_row(), threads[0]);
    dispatch<act::PreviousComment>();
    EXPECT_EQ(read(view).active_row(), threads[0]);

    // Rendered Markdown goes off even when no thread follows.
    dispatch<act::ToggleRendered>();
    ASSERT_TRUE(read(view).layout().rendered_markdown());
    // From the last row no thread can follow, which leaves the switch of the Markdown mode as the
    // sole possible effect.
    set_active(view, read(view).rows().size() - 1);
    dispatch<act::NextComment>();
    EXPECT_FALSE(read(view).layout().rendered_markdown());
    // The mode change alone asks for one redraw, in contrast to the zero above, where the mode was
    // off already.
    EXPECT_EQ(m_redraws, 1);
}

// Going to the review picks the changes since the baseline when that ref exists and all
// uncommitted changes otherwise. Going to staging starts on the unstaged tab, but a view already
// on a staging tab keeps the tab it has. A comparison of two texts has neither, so both actions
// leave it alone.
TEST_F(Actions, SwitchingBetweenReviewAndStaging)
{
    m_repo.commit_file("a.txt", "one\n");
    m_repo.write("a.txt", "two\n");
    // In the first case the "next commit" tab without a baseline becomes Uncommitted on ShowReview
    // and stays Staging{true} on ShowStaging. The second has a baseline, so ShowReview gives
    // SinceBaseline instead.
    const struct {
        std::string_view name;
        DiffSource from;
        bool baseline;
        DiffSource review;   // after ShowReview
        DiffSource staging;  // after ShowStaging
    } cases[] = {
        {"next commit, no baseline", source::Staging{true}, false, source::Uncommitted{}, source::Staging{true}},
        {"unstaged, with a baseline", source::Staging{false}, true, source::SinceBaseline{}, source::Staging{false}},
        {"uncommitted", source::Uncommitted{}, false, source::Uncommitted{}, source::Staging{false}},
        {"since the baseline", source::SinceBaseline{}, true, source::SinceBaseline{}, source::Staging{false}},
        {"two texts", source::Texts{"a.txt", "A", "x\n", "y\n"}, false, source::Texts{"a.txt", "A", "x\n", "y\n"},
         source::Texts{"a.txt", "A", "x\n", "y\n"}},
    };
    for (const auto& c : cases) {
        // The ref is set or removed before the view opens, and removed explicitly because all
        // cases share one repository and an earlier one may have created it.
        if (c.baseline)
            m_repo.git({"update-ref", std::string(git::baseline_ref), "HEAD"});
        else
            m_repo.git({"update-ref", "-d", std::string(git::baseline_ref)});
        auto view = shown(c.from);
        dispatch<act::ShowReview>();
        EXPECT_EQ(read(view).source(), c.review) << c.name;
        // A new view, because the first action may have changed the source of the other one and
        // both have to start from c.from.
        view = shown(c.from);
        dispatch<act::ShowStaging>();
        EXPECT_EQ(read(view).source(), c.staging) << c.name;
    }
}

// The baseline ref does exist here, so a completed read would lead to SinceBaseline. Ending on
// Uncommitted shows that the view stopped waiting and used its fallback.
TEST_F(Actions, ShowReviewGivesUpOnAStalledBaselineRead)
{
    m_repo.commit_file("a.txt", "one\n");
    m_repo.write("a.txt", "two\n");
    m_repo.git({"update-ref", std::string(git::baseline_ref), "HEAD"});
    const auto view = shown(source::Staging{false});
    // Created after the view has loaded, so the fake program slows just the action under test and
    // not the first load.
    const test::ProcessRecorder recorder;
    // The script looks for the ref name anywhere in the arguments and answers such a command after
    // eight seconds, with a valid commit. Every other git command is passed on unchanged to the
    // real program.
    recorder.fake("git", "case \"$*\" in *refs/orv/baseline*) sleep 8; git rev-parse HEAD; exit 0;; esac\n"
                         "exec '" +
                             test::real_program("git").string() + "' \"$@\"\n");
    dispatch<act::ShowReview>();
    EXPECT_EQ(read(view).source(), DiffSource(source::Uncommitted{}));
}

TEST_F(Actions, RequestOnlyActions)
{
    const auto host = request_host();
    const LoadHooks hooks{test::hosts_of(host), {}};

    // Before the detail has loaded there is nothing to open.
    m_app.test_dispatcher().hold_background(true);
    // The view must not settle here: with background work held the detail cannot arrive, even
    // though dispatch() runs the app until it is parked.
    const auto view = shown(request(), hooks, false);
    dispatch<act::OpenInBrowser>();
    EXPECT_TRUE(m_app.test_platform().opened_urls().empty());
    m_app.test_dispatcher().hold_background(false);
    m_app.run_until_parked();
    ASSERT_TRUE(read(view).loaded());
    dispatch<act::OpenInBrowser>();
    // Exactly one address in the list, so the earlier attempt was not queued and carried out
    // later.
    EXPECT_EQ(m_app.test_platform().opened_urls(), std::vector<std::string>{std::string(request_url)});

    // The review panel opens with its summary focused, and closes from inside it keeping what
    // was typed; the letters typed there reach none of the view's keys.
    dispatch<act::SubmitReview>();
    ASSERT_TRUE(read(view).submit_state().panel_open());
    const auto summary = read(view).summary_editor();
    ASSERT_TRUE(summary);
    // Typing goes to the focused element, so this has to hold before the text below can reach the
    // summary.
    EXPECT_TRUE(m_shown->is_focused(summary.read(m_app).focus_handle()));
    m_app.simulate_typing(*m_shown, "Looks fine");
    keys("ctrl-shift-enter");
    EXPECT_FALSE(read(view).submit_state().panel_open());
    // Closing hands the focus back to the view. Otherwise later keys would not find its handlers.
    EXPECT_TRUE(m_shown->is_focused(read(view).focus_handle()));
    // The "f" in the typed text is also the key that hides the file list, so a pane that is still
    // open shows that the letter stayed in the editor.
    EXPECT_TRUE(read(view).layout().side_pane());
    dispatch<act::SubmitReview>();
    // The same editor entity is used when the panel opens again, and that is how the text survives
    // closing.
    EXPECT_EQ(read(view).summary_editor(), summary);
    EXPECT_EQ(summary.read(m_app).buffer().text().to_string(), "Looks fine");
    keys("ctrl-shift-enter");
    EXPECT_FALSE(read(view).submit_state().panel_open());

    dispatch<act::Checkout>();
    EXPECT_EQ(host->checkouts, 1);
    // The list holds the notices of the whole test, so this also shows that opening the address
    // and the panel reported nothing.
    EXPECT_EQ(m_notices, std::vector<std::string>{"Checked out PR #12"});
}

TEST_F(Actions, RequestActionsDoNothingOnLocalSources)
{
    m_repo.commit_file("a.txt", "one\n");
    m_repo.write("a.txt", "two\n");
    const auto view = shown(source::Uncommitted{});
    // Starts recording once the load is done, so the git commands of the load do not count as
    // processes started by the actions.
    const test::ProcessRecorder recorder;
    dispatch<act::SubmitReview>();
    EXPECT_FALSE(read(view).submit_state().panel_open());
    EXPECT_FALSE(read(view).summary_editor());
    dispatch<act::OpenInBrowser>();
    dispatch<act::Checkout>();
    // Covers the last dispatch, Checkout, because each dispatch() starts the count again.
    EXPECT_EQ(m_redraws, 0);
    EXPECT_TRUE(m_app.test_platform().opened_urls().empty());
    EXPECT_TRUE(recorder.invocations().empty());
    EXPECT_TRUE(m_notices.empty());
}

// An address opens when it begins with http or https in any letter case, followed by a colon and
// two slashes. One slash, a leading space or another scheme leads to a notice instead.
TEST_F(Actions, OnlyAWebAddressOfTheRequestOpens)
{
    const struct {
        const char* url;
        bool opens;
    } cases[] = {
        {"https://code.example/o/r/pull/12", true},
        {"HtTpS://code.example/o/r/pull/12", true},
        {"http://code.example/o/r/pull/12", true},
        {"javascript:alert(1)", false},
        {"file:///etc/passwd", false},
        {"mailto:someone@example.com", false},
        {"https:/code.example", false},
        {" https://code.example", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        // A reference to the platform's growing list, which is shared by all cases. The count
        // taken next marks where this case begins, so the later comparison looks just at what was
        // added.
        const auto& opened = m_app.test_platform().opened_urls();
        const auto before = opened.size();
        // Notices also pile up over the views of all cases, so those of the previous case have to
        // go.
        m_notices.clear();
        const auto host = request_host();
        // Replaces the answer that request_host() installed, before the view loads. The address is
        // copied into the callback as a string.
        host->review = [url = std::string(c.url)] {
            auto detail = test::one_line_detail();
            detail.url = url;
            return Result<std::pair<review::gh::PrDetail, std::string>>(
                std::pair{detail, std::string(test::one_line_patch)});
        };
        shown(request(), LoadHooks{test::hosts_of(host), {}});
        dispatch<act::OpenInBrowser>();
        if (c.opens) {
            // The address is handed on exactly as the host gave it: the mixed case of "HtTpS" is
            // accepted for the check but not rewritten.
            EXPECT_EQ(std::vector<std::string>(opened.begin() + static_cast<std::ptrdiff_t>(before), opened.end()),
                      std::vector<std::string>{c.url});
            EXPECT_TRUE(m_notices.empty());
        } else {
            EXPECT_EQ(opened.size(), before);
            EXPECT_EQ(m_notices, std::vector<std::string>{std::string("Not a web address: ") + c.url});
        }
    }
}

// ---- staging, commit, revert and undo ----

TEST_F(Actions, StagingKeysFollowTheTabAndTheActiveRow)
{
    four_hunks();
    const auto view = shown(source::Staging{false});
    // Asks git for the staged files instead of the view, so the tests see what really reached the
    // index. It gives one name per line, and an empty string when nothing is staged.
    const auto staged = [&] { return m_repo.git({"diff", "--cached", "--name-only"}); };
    // Switches the tab of the existing view rather than opening a new one, then waits for the new
    // diff. Row numbers taken before are no longer valid after it.
    const auto show = [&](bool next_commit) {
        update(view, [&](DiffView& state, DiffView::Cx& cx) { state.set_source(source::Staging{next_commit}, cx); });
        m_app.run_until_parked();
    };

    // On a file header there is no hunk to stage; "u" belongs to the other tab.
    set_active(view, *row_of<row::FileHeader>(view, 0));
    // The first key fails for lack of a hunk, the other two because this is the unstaged tab.
    keys("shift-a u shift-u");
    EXPECT_EQ(staged(), "");

    // From a line of the middle hunk: exactly that hunk.
    set_active(view, *row_with_text(view, "twenty-five"));
    keys("shift-a");
    // The plus sign matters: the staged line "+twenty-five" contains "five" but not "+five", so
    // the search finds just the first hunk's line, if it was staged by mistake.
    EXPECT_EQ(m_repo.git({"diff", "--cached", "-U0"}).find("+five"), std::string::npos);
    EXPECT_NE(m_repo.git({"diff", "--cached", "-U0"}).find("+twenty-five"), std::string::npos);

    // A whole file from its hunk header.
    set_active(view, *row_of<row::HunkHeader>(view, 1, 0));
    // This key takes the whole file of the active row. Both names are listed now because one hunk
    // of a.txt is staged already.
    keys("shift-s");
    EXPECT_EQ(staged(), "a.txt\nb.txt\n");

    // On "Next commit" the staging keys do nothing and the unstaging keys act.
    show(true);
    // The row is looked up again because this tab shows the staged diff, where a.txt has a single
    // hunk.
    set_active(view, *row_with_text(view, "twenty-five"));
    keys("shift-a shift-s");
    EXPECT_EQ(staged(), "a.txt\nb.txt\n");
    keys("u");
    // Unstaging the one staged hunk of a.txt removes the file from the index diff altogether,
    // which leaves b.txt as the first file for the next step.
    EXPECT_EQ(staged(), "b.txt\n");
    set_active(view, *row_of<row::FileHeader>(view, 0));
    // The file key works from a file header, where the hunk key would have no hunk to act on.
    keys("shift-u");
    EXPECT_EQ(staged(), "");
    EXPECT_FALSE(read(view).index_busy());
}

TEST_F(Actions, CloseCommitWaitsForTheCommitThatRuns)
{
    four_hunks();
    const auto view = shown(source::Staging{false});
    set_active(view, *row_of<row::HunkHeader>(view, 1, 0));
    // The first key stages b.txt so that there is something to commit. The second opens the commit
    // box and moves the view to the "next commit" tab.
    keys("shift-s ctrl-enter");
    ASSERT_TRUE(read(view).commit_area_open());
    EXPECT_EQ(read(view).source(), DiffSource(source::Staging{true}));
    const auto& editor = read(view).commit_editor();
    EXPECT_TRUE(m_shown->is_focused(editor.read(m_app).focus_handle()));
    // In the commit box single letters type: "n", "e", "t" and "l" reach none of the view's keys.
    const auto active = read(view).active_row();
    // A copy, so that a notice raised by a stray key would show up in the comparison below.
    const auto notices = m_notices;
    m_app.simulate_typing(*m_shown, "Tenth line");
    EXPECT_EQ(editor.read(m_app).buffer().text().to_string(), "Tenth line");
    EXPECT_EQ(read(view).active_row(), active);
    EXPECT_FALSE(read(view).layout().unified());
    EXPECT_EQ(m_notices, notices);

    // Holding the background work keeps the commit running while the test tries to close the box.
    m_app.test_dispatcher().hold_background(true);
    // The same stroke opened the box earlier; with the focus inside, it starts the commit.
    keys("ctrl-enter");
    ASSERT_TRUE(read(view).index_busy());
    // Both ways to close are tried, the key and the action itself, and both have to be refused
    // while the index is busy.
    keys("escape");
    dispatch<act::CloseCommit>();
    EXPECT_TRUE(read(view).commit_area_open());
    m_app.test_dispatcher().hold_background(false);
    m_app.run_until_parked();
    // The commit finished with the typed message, so the refused attempts to close did not cancel
    // it.
    EXPECT_EQ(m_repo.git({"log", "-1", "--format=%s"}), "Tenth line\n");

    // The same action now succeeds, since no commit is running, and the focus returns to the view.
    dispatch<act::CloseCommit>();
    EXPECT_FALSE(read(view).commit_area_open());
    EXPECT_TRUE(m_shown->is_focused(read(view).focus_handle()));
}

TEST_F(Actions, RevertAndUndoFromTheKeys)
{
    four_hunks();
    const auto view = shown(source::Uncommitted{});
    // The edited file as it is before the revert, which the undo has to bring back exactly.
    const auto changed = m_repo.read("a.txt");
    set_active(view, *row_with_text(view, "forty-five"));
    keys("x");
    EXPECT_EQ(m_repo.read("a.txt"), numbered(60, {{5, "five"}, {25, "twenty-five"}}));
    keys("ctrl-z");
    EXPECT_EQ(m_repo.read("a.txt"), changed);
}

// ---- the active row after the rows change ----

// Whether the active row was drawn whole inside the list's viewport.
::testing::AssertionResult active_row_shown(const fw::Window& window, std::size_t active)
{
    // Works on the bounds of the last drawing, found by element id, so the app has to settle after
    // a change before this is called.
    const auto list = window.element_bounds("diff-rows");
    if (!list)
        return ::testing::AssertionFailure() << "no list drawn";
    // The id of a row is a prefix for its kind and its index, such as "hh-12". The caller knows
    // just the index, so each prefix is tried. A row with some other prefix ends up reported as
    // not drawn.
    for (const auto* kind : {"fh", "hh", "ln"}) {
        const auto row = window.element_bounds(std::string(kind) + "-" + std::to_string(active));
        if (!row)
            continue;
        // Both edges have to be inside the list and may touch its border. A row that is cut off
        // fails, with its position in the message.
        if (row->top() >= list->top() && row->bottom() <= list->bottom())
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "row " << active << " at " << row->top() << ".." << row->bottom()
                                             << ", list " << list->top() << ".." << list->bottom();
    }
    return ::testing::AssertionFailure() << "row " << active << " is not drawn";
}

// Each case opens a fresh view, places the active row, changes the rows in one way and expects the
// active row to be fully visible again. With ten files in a low window, a list that kept its old
// scroll position would easily lose it.
TEST_F(Actions, TheActiveRowStaysInViewWhenTheRowsChange)
{
    // Ten files of two hunks each; the window shows a few rows of one file.
    const auto name = [](int file) { return "f" + std::to_string(file) + ".txt"; };
    // A new repository for every case, because the changes stage, revert or check out files and
    // must not carry over. The one-digit names sort in numeric order, so file index 5 is f5.txt.
    // Each edited line names its file, which lets a row be found by its text.
    const auto fresh = [&] {
        m_repo = test::Repo::init();
        for (int file = 0; file < 10; ++file)
            m_repo.write(name(file), numbered(30));
        m_repo.commit("files");
        for (int file = 0; file < 10; ++file)
            m_repo.write(name(file), numbered(30, {{3, "three " + name(file)}, {25, "twenty-five " + name(file)}}));
    };
    // These three run after fresh() and before the view loads. They decide what is in the index
    // when the first diff is read.
    const auto staged_all = [&] { m_repo.git({"add", "-A"}); };
    const auto staged_f4 = [&] { m_repo.git({"add", "f4.txt"}); };
    const auto none = [] {};
    // The cases capture the fixture and the lambdas above by reference, so they are valid just
    // within this test.
    const struct Case {
        std::string_view name;
        DiffSource source;
        std::function<void()> before_load;
        // Puts the active row where the user left it; the change follows.
        std::function<void(const fw::Entity<DiffView>&)> place;
        std::function<void(const fw::Entity<DiffView>&)> change;
    } cases[] = {
        {"a whole file staged", source::Staging{false}, none,
         [&](const auto& view) { set_active(view, *row_of<row::HunkHeader>(view, 5, 0)); },
         [&](const auto&) { keys("shift-s"); }},
        {"a whole file unstaged", source::Staging{true}, staged_all,
         [&](const auto& view) { set_active(view, *row_of<row::HunkHeader>(view, 5, 1)); },
         [&](const auto&) { keys("shift-u"); }},
        {"a hunk staged", source::Staging{false}, none,
         [&](const auto& view) { set_active(view, *row_of<row::HunkHeader>(view, 5, 0)); },
         [&](const auto&) { keys("shift-a"); }},
        {"a hunk unstaged", source::Staging{true}, staged_all,
         [&](const auto& view) { set_active(view, *row_of<row::HunkHeader>(view, 5, 1)); },
         [&](const auto&) { keys("u"); }},
        {"a hunk reverted", source::Uncommitted{}, none,
         [&](const auto& view) { set_active(view, *row_of<row::HunkHeader>(view, 5, 1)); },
         [&](const auto&) { keys("x"); }},
        {"a revert undone", source::Uncommitted{}, none,
         [&](const auto& view) {
             // The revert is made in f5 and the active row then moves down to f7. The undo
             // therefore adds rows above the active one and shifts its index.
             set_active(view, *row_of<row::HunkHeader>(view, 5, 0));
             keys("x");
             set_active(view, *row_of<row::HunkHeader>(view, 7, 1));
         },
         [&](const auto&) { keys("ctrl-z"); }},
        {"the file went back on disk, then a reload", source::Uncommitted{}, none,
         [&](const auto& view) {
             // Git restores the file behind the view's back, so the active row belongs to a file
             // that the reload no longer finds among the changes.
             set_active(view, *row_of<row::HunkHeader>(view, 5, 0));
             m_repo.git({"checkout", "--", "f5.txt"});
         },
         [&](const auto&) { keys("r"); }},
        {"every file folded", source::Uncommitted{}, none,
         [&](const auto& view) { set_active(view, *row_with_text(view, "twenty-five f7.txt")); },
         [&](const auto&) { dispatch<act::CollapseAll>(); }},
        {"every file unfolded", source::Uncommitted{}, none,
         [&](const auto& view) {
             // With all files folded, the header of f8 is row 8. Unfolding adds the rows of the
             // eight files before it, which would push it far out of the window.
             dispatch<act::CollapseAll>();
             set_active(view, *row_of<row::FileHeader>(view, 8));
         },
         [&](const auto&) { dispatch<act::ExpandAll>(); }},
        {"a file chosen in the file list", source::Uncommitted{}, none,
         [&](const auto& view) { set_active(view, *row_of<row::HunkHeader>(view, 2, 0)); },
         [&](const auto&) { m_app.simulate_click(*m_shown, "df-8"); }},
        // The list's top is on f4, which the other tab lacks; the active row is lower, on f5.
        {"another source tab", source::Uncommitted{}, staged_f4,
         [&](const auto& view) {
             // The row before the header of f5 is the last one of f4, so making it active scrolls
             // the list to f4.
             set_active(view, *row_of<row::FileHeader>(view, 5) - 1);
             m_app.run_until_parked();
             // The click makes a row of f5 active without moving the list, so the top and the
             // active row are in different files. The row has to be drawn to be clicked, hence the
             // wait before it.
             m_app.simulate_click(*m_shown, "ln-" + std::to_string(*row_of<row::HunkHeader>(view, 5, 0) + 1));
         },
         [&](const auto&) { m_app.simulate_click(*m_shown, "unstaged-tab"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        c.before_load();
        const auto view = shown(c.source);
        // The height is set before the active row is placed, since what is visible depends on it.
        m_shown->resize({1000, 420});
        m_app.run_until_parked();
        c.place(view);
        m_app.run_until_parked();
        // The row has to be visible before the change too; otherwise the same check afterwards
        // would say nothing about the change.
        ASSERT_TRUE(active_row_shown(*m_shown, read(view).active_row()));
        c.change(view);
        m_app.run_until_parked();
        // Catches a staging, revert or undo that has not finished, in which case the rows checked
        // next would not be the final ones.
        EXPECT_FALSE(read(view).index_busy());
        EXPECT_TRUE(active_row_shown(*m_shown, read(view).active_row()));
    }
}

// ---- default keys ----

std::vector<fw::KeyContext> path_of(std::initializer_list<std::string_view> contexts)
{
    // Runs from the outermost context to the innermost. One string is one context and may hold
    // several words, as "DiffView editing" does. Each has to parse, because the result is used
    // without a check.
    std::vector<fw::KeyContext> path;
    for (const auto context : contexts)
        path.push_back(*fw::KeyContext::parse(context));
    return path;
}

TEST_F(Actions, DefaultKeysActInTheDiffViewAndNotWhileItsFieldsOrMenusAreOpen)
{
    // Gives the name of the action that wins for these strokes on this path, or an empty string
    // when nothing is bound.
    const auto first_action = [&](std::string_view keys, const std::vector<fw::KeyContext>& path) -> std::string {
        const auto strokes = fw::Keystroke::parse_sequence(keys, fw::KeyPlatform::Linux);
        EXPECT_TRUE(strokes) << keys;
        const auto match = m_app.keymap().match(*strokes, path);
        return match.actions.empty() ? std::string() : std::string(match.actions.front()->name());
    };
    // Gives all matching actions, including those behind the winner. The tests for absence need
    // this, because an action further back in the list could still run if the first one passed the
    // key on.
    const auto names = [&](std::string_view keys, const std::vector<fw::KeyContext>& path) {
        std::vector<std::string> found;
        const auto match = m_app.keymap().match(*fw::Keystroke::parse_sequence(keys, fw::KeyPlatform::Linux), path);
        for (const auto& action : match.actions)
            found.emplace_back(action->name());
        return found;
    };
    const auto diff = path_of({"DiffView"});
    // The outer context gains "editing" while a field or menu is open. The second path has no
    // editor in it, which is why the test of plain letters below leaves it out.
    const std::vector<std::vector<fw::KeyContext>> editing = {
        path_of({"DiffView editing", "CommitEditor", "Editor"}),
        path_of({"DiffView editing", "ReviewOptions"}),
        path_of({"DiffView editing", "ReviewPanel", "Editor"}),
        path_of({"DiffView editing", "CommentEditor", "Editor"}),
    };
    // The single keys of the view, in their Linux form.
    const struct {
        std::string_view keys;
        std::string_view action;
    } view_keys[] = {
        {"]", act::NextHunk::action_name},          {"down", act::NextHunk::action_name},
        {"[", act::PreviousHunk::action_name},      {"up", act::PreviousHunk::action_name},
        {"}", act::NextFile::action_name},          {"{", act::PreviousFile::action_name},
        {"n", act::NextComment::action_name},       {"p", act::PreviousComment::action_name},
        {"ctrl-]", act::NextSymbol::action_name},   {"ctrl-[", act::PreviousSymbol::action_name},
        {"c", act::AddComment::action_name},        {"v", act::ToggleViewed::action_name},
        {"a", act::AcceptHunk::action_name},        {"t", act::ToggleLayout::action_name},
        {"d", act::ToggleResult::action_name},      {"b", act::PreviewBefore::action_name},
        {"ctrl-z", act::UndoChange::action_name},   {",", act::ToggleOptions::action_name},
        {"r", act::Refresh::action_name},           {"o", act::OpenInBrowser::action_name},
        {"f", act::ToggleFileList::action_name},    {"s", act::ToggleSymbols::action_name},
        {"m", act::ToggleRendered::action_name},    {"shift-a", act::StageHunk::action_name},
        {"u", act::UnstageHunk::action_name},       {"shift-s", act::StageFile::action_name},
        {"shift-u", act::UnstageFile::action_name}, {"ctrl-enter", act::ToggleCommit::action_name},
        {"x", act::RevertHunk::action_name},        {"e", act::ExportNotes::action_name},
    };
    for (const auto& key : view_keys) {
        EXPECT_EQ(first_action(key.keys, diff), key.action) << key.keys;
        for (const auto& path : editing) {
            const auto found = names(key.keys, path);
            // Looks for this one action and does not ask for an empty list, because a stroke may
            // mean something else in a field. Ctrl+Enter opens the commit box from the view but
            // commits from inside it.
            EXPECT_EQ(std::count(found.begin(), found.end(), std::string(key.action)), 0) << key.keys;
        }
    }
    // A plain letter in a text field reaches no review action: it types.
    for (const auto letter : {"a", "n", "v", "t", "r", "shift-a", "u", "x", "w"}) {
        for (const auto& path : {editing[0], editing[2], editing[3]}) {
            // Bindings of the editor itself are allowed here. Just names in the review namespace
            // would mean that the view takes the letter.
            for (const auto& name : names(letter, path))
                EXPECT_FALSE(name.starts_with("review::")) << letter << " " << name;
        }
    }
    // "w" has no default binding in the view.
    EXPECT_EQ(first_action("w", diff), "");

    // The keys of the view's own fields, menus and panels, pressed on the box around a field; in
    // the field itself its editor comes first and turns Ctrl+Enter and Escape into its confirm and
    // cancel events, which the view's owner of that field answers.
    const auto commit_box = path_of({"DiffView editing", "CommitEditor"});
    const auto comment_box = path_of({"DiffView editing", "CommentEditor"});
    const auto panel = path_of({"DiffView editing", "ReviewPanel"});
    const struct {
        std::string_view keys;
        std::vector<fw::KeyContext> path;
        std::string_view action;
    } field_keys[] = {
        {"ctrl-enter", commit_box, act::CommitStaged::action_name},
        {"escape", commit_box, act::CloseCommit::action_name},
        {"ctrl-enter", comment_box, act::SubmitComment::action_name},
        {"escape", comment_box, act::CancelComment::action_name},
        {"ctrl-shift-enter", diff, act::SubmitReview::action_name},
        {"ctrl-shift-enter", panel, act::SubmitReview::action_name},
        {"ctrl-shift-enter", editing[2], act::SubmitReview::action_name},
        {"escape", panel, act::CancelComment::action_name},
        {"escape", path_of({"DiffView editing preview"}), act::EndPreview::action_name},
        {"escape", path_of({"DiffView editing preview", "Editor"}), act::EndPreview::action_name},
        // In the result's own editor undo still undoes the last change of the diff view.
        {"ctrl-z", path_of({"DiffView", "Editor"}), act::UndoChange::action_name},
    };
    for (const auto& key : field_keys)
        EXPECT_EQ(first_action(key.keys, key.path), key.action) << key.keys << " " << key.action;
    // The counterpart of the last entry above: in the commit box the same stroke must not undo a
    // change in the files.
    EXPECT_NE(first_action("ctrl-z", editing[0]), act::UndoChange::action_name);
}

TEST_F(Actions, KeysTypedIntoTheViewReachItsHandlers)
{
    four_hunks();
    const auto view = shown(source::Uncommitted{});
    // All three rows are read before anything is folded and used just up to the first accept.
    // Later checks look their rows up again.
    const auto a0 = *row_of<row::HunkHeader>(view, 0, 0);
    const auto a1 = *row_of<row::HunkHeader>(view, 0, 1);
    const auto b = *row_of<row::FileHeader>(view, 1);

    keys("]");
    EXPECT_EQ(read(view).active_row(), a0);
    keys("down");
    EXPECT_EQ(read(view).active_row(), a1);
    keys("up");
    EXPECT_EQ(read(view).active_row(), a0);
    keys("}");
    EXPECT_EQ(read(view).active_row(), b);
    keys("{");
    EXPECT_EQ(read(view).active_row(), 0u);
    // From row 0 the first stroke reaches the first hunk and the second marks it reviewed, which
    // replaces its header with a folded row.
    keys("] a");
    EXPECT_TRUE(row_of<row::ReviewedHunk>(view, 0, 0));
    keys("[");  // the folded hunk is no longer an open hunk to go back to
    EXPECT_EQ(read(view).active_row(), row_of<row::ReviewedHunk>(view, 0, 0));
    keys("v");
    // The file key acts on the file of the active row even when that row is a folded hunk.
    EXPECT_EQ(read(view).review_progress().reviewed_files(), std::set<std::string>{"a.txt"});

    const bool unified = read(view).layout().unified();
    keys("t");
    EXPECT_EQ(read(view).layout().unified(), !unified);
    const bool rendered = read(view).layout().rendered_markdown();
    keys("m");
    EXPECT_EQ(read(view).layout().rendered_markdown(), !rendered);
    keys("f");
    // The pane closes here, so the symbol key that follows has to reopen it as well as show the
    // symbols.
    EXPECT_FALSE(read(view).layout().side_pane());
    keys("s");
    EXPECT_TRUE(read(view).layout().symbols());
    EXPECT_TRUE(read(view).layout().side_pane());
    // Without the hold the reload could be over before the check, and the loading state would not
    // be seen.
    m_app.test_dispatcher().hold_background(true);
    keys("r");
    EXPECT_TRUE(read(view).loading());
    m_app.test_dispatcher().hold_background(false);
    m_app.run_until_parked();
    keys("w");
    // "w" has no binding in the view, so pressing it must not even cause a redraw.
    EXPECT_EQ(m_redraws, 0);
    keys(",");
    EXPECT_TRUE(read(view).options_open());
    // The menu takes the focus when it opens, and that is what keeps the next strokes away from
    // the rows.
    EXPECT_TRUE(m_shown->is_focused(read(view).menu_focus_handle()));
    // The open menu takes the keys: neither "]" nor "f" reaches the view.
    const auto active = read(view).active_row();
    keys("] f");
    EXPECT_EQ(read(view).active_row(), active);
    EXPECT_TRUE(read(view).layout().side_pane());
}

TEST_F(Actions, RequestKeysAndNoSingleKeyWhileTheReviewPanelIsOpen)
{
    const auto host = request_host({comment(1, 2)});
    const auto view = shown(request(), LoadHooks{test::hosts_of(host), {}});
    ASSERT_TRUE(read(view).loaded());
    set_active(view, 0);
    keys("n");
    // The active row is used as an index into the rows here, to check its kind and not a fixed
    // number.
    ASSERT_TRUE(std::holds_alternative<row::Shared<row::Thread>>(read(view).rows()[read(view).active_row()]));
    keys("p");
    keys("o");
    EXPECT_EQ(m_app.test_platform().opened_urls(), std::vector<std::string>{std::string(request_url)});

    keys("ctrl-shift-enter");
    ASSERT_TRUE(read(view).submit_state().panel_open());
    // With the panel open the view is "DiffView editing": single keys type into the summary and
    // reach none of its actions, even with the focus back on the rows.
    const auto active = read(view).active_row();
    // The spaces separate strokes and are not typed, so the summary receives "fon".
    keys("f o n");
    EXPECT_EQ(read(view).summary_editor().read(m_app).buffer().text().to_string(), "fon");
    // Takes the focus out of the editor while the panel stays open. What blocks the keys now is
    // the view's "editing" context and not the text field.
    m_shown->focus(read(view).focus_handle());
    m_app.run_until_parked();
    keys("f o n");
    EXPECT_EQ(read(view).active_row(), active);
    EXPECT_TRUE(read(view).layout().side_pane());
    // Still the one address opened before the panel, so neither "o" got through.
    EXPECT_EQ(m_app.test_platform().opened_urls().size(), 1u);
    keys("ctrl-shift-enter");
    EXPECT_FALSE(read(view).submit_state().panel_open());
    // The control step: the same key works again once the panel is closed, so it was the open
    // panel that blocked it.
    keys("f");
    EXPECT_FALSE(read(view).layout().side_pane());
}

}  // namespace
}  // namespace orv::diff_view
