/*
 * Checks what the diff view's frame draws around the rows: title, summary, badge, checks, header
 * buttons, side pane, options menu and commit area. Most fixture tests prepare a git repository,
 * show a view on it as the window's root, and compare the elements recorded for the last frame.
 * Those records change only when a frame is drawn, so a test that changes state lets the app run
 * until parked before it reads them. Plain tests at several places call the frame functions
 * directly with tables of states and expected results.
 */
#include "diff_view/frame.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <fmt/format.h>

#include "actions.h"
#include "diff_view/diff_view.h"
#include "diff_view/request_host.h"
#include "diff_view/view_fixture.h"
#include "keymap.h"
#include "settings.h"
#include "support/embedded_assets.h"

namespace orv::diff_view {
namespace {

namespace fw = orv::framework;

// A diff view as the window's root, with the settings, assets, actions and default keys of the program.
class FrameTest : public DiffViewTest {
protected:
    FrameTest()
    {
        m_app.test_platform().set_asset_source(std::make_shared<test::EmbeddedAssets>());
        actions::register_all(m_app.actions());
        m_app.set_global(settings::Settings(config::Config{}, std::nullopt, theme::Appearance::Dark));
        m_app.set_key_platform(fw::KeyPlatform::Linux);
        // The call returns a list that must be empty here, so a default binding that does not
        // install fails each test built on this fixture.
        EXPECT_TRUE(keymap::install(config::Config{}, m_app).empty());
    }

    // Opens a view and makes it the root, replacing an earlier one. On return the load has
    // finished, unless the test holds background work; then the loading state is what was drawn.
    fw::Entity<DiffView> show(std::optional<std::filesystem::path> root, DiffSource source, LoadHooks hooks = {})
    {
        auto view = open(std::move(root), std::move(source), true, std::move(hooks));
        m_window->set_root(fw::AnyView(view));
        m_window->refresh();
        m_app.run_until_parked();
        return view;
    }

    // The texts drawn inside the element with this id in the last frame, in paint order.
    std::vector<std::string> texts(std::string_view id) const
    {
        // Records come in paint order with their depth, so the descendants of an element are the
        // records that follow it at a greater depth. The first one at the same or a smaller depth
        // ends the subtree. An unknown id gives an empty list.
        std::vector<std::string> found;
        // Doubles as the flag that the element has been found.
        std::optional<std::size_t> depth;
        for (const auto& record : m_window->elements()) {
            if (!depth) {
                if (record.id == id)
                    depth = record.depth;
                continue;
            }
            if (record.depth <= *depth)
                break;
            if (record.kind == "text")
                found.push_back(record.text);
        }
        return found;
    }
    // Gives an empty string both for an element without texts and for one that was not drawn;
    // drawn() tells the two apart.
    std::string text(std::string_view id) const
    {
        std::string joined;
        for (const auto& part : texts(id))
            joined += (joined.empty() ? "" : " ") + part;
        return joined;
    }
    bool drawn(std::string_view id) const { return m_window->element_bounds(id).has_value(); }
};

// Two hunks in one file: +3 −1 over both.
void two_hunks(const test::Repo& repo)
{
    std::string old_text;
    for (int i = 0; i < 20; ++i)
        old_text += "line " + std::to_string(i) + "\n";
    repo.commit_file("a.txt", old_text);
    std::string new_text = "first\n" + old_text;
    new_text.replace(new_text.find("line 15\n"), 8, "fifteen\nsixteen-ish\n");
    repo.write("a.txt", new_text);
}

TEST_F(FrameTest, SummaryAndBodyFollowTheLoad)
{
    two_hunks(m_repo);
    // Keeps the load from finishing, so the frame drawn by show() is the one with the loading
    // texts.
    m_app.test_dispatcher().hold_background(true);
    const auto view = show(m_repo.root(), source::Uncommitted{});
    EXPECT_EQ(text("diff-title"), "Uncommitted changes");
    EXPECT_EQ(text("diff-summary"), "loading… · 0/0 hunks reviewed");
    EXPECT_EQ(text("diff-body"), "Loading diff…");
    m_app.test_dispatcher().hold_background(false);
    m_app.run_until_parked();
    EXPECT_EQ(text("diff-summary"), "1 file · +3 −1 · 0/2 hunks reviewed");
    EXPECT_EQ(text("diff-tabs-help"), "Every change to tracked files. New files appear in Unstaged.");
    EXPECT_EQ(read(view).key_context(m_app), "DiffView");

    // A new file counts only once it is in the index. Its single line adds one file, one addition
    // and one hunk to the earlier totals.
    m_repo.write("b.txt", "b\n");
    m_repo.git({"add", "b.txt"});
    refresh(view);
    EXPECT_EQ(text("diff-summary"), "2 files · +4 −1 · 0/3 hunks reviewed");

    const auto clean = test::Repo::init();
    clean.commit_file("a.txt", "a\n");
    show(clean.root(), source::Uncommitted{});
    EXPECT_EQ(text("diff-body"), "No changes");
    EXPECT_EQ(text("diff-summary"), "0 files · +0 −0 · 0/0 hunks reviewed");
}

TEST_F(FrameTest, StagingSummaryNamesTheBranch)
{
    m_repo.commit_file("a.txt", "a\n");
    m_repo.write("a.txt", "b\n");
    struct Case {
        bool detach;
        std::string summary;
    };
    // The order matters: both cases share one repository, and after the checkout there is no
    // branch left to name. Detaching keeps the edited file, so the totals stay the same.
    for (const auto& c : {Case{false, "main · 1 file · +1 −1 · 0/1 hunks reviewed"},
                          Case{true, "detached HEAD · 1 file · +1 −1 · 0/1 hunks reviewed"}}) {
        SCOPED_TRACE(c.summary);
        if (c.detach)
            m_repo.git({"checkout", "--detach"});
        show(m_repo.root(), source::Staging{false});
        EXPECT_EQ(text("diff-summary"), c.summary);
        EXPECT_EQ(text("diff-tabs-help"), "Stage a file or hunk to include it in your next commit.");
    }
}

// The leading part of the summary comes from whichever source the loaded data has, and the totals
// follow it.
TEST(FrameSummary, TheRequestOrTheBaselineGoesFirst)
{
    Loaded baseline;
    baseline.baseline_age = "3 days ago";
    EXPECT_EQ(frame::summary_line(&baseline, 0, 0), "Baseline 3 days ago · 0 files · +0 −0 · 0/0 hunks reviewed");
    // A snapshot's branch wins over the baseline's age.
    baseline.snapshot.emplace();
    baseline.snapshot->branch_label = "main";
    EXPECT_EQ(frame::summary_line(&baseline, 0, 0), "main · 0 files · +0 −0 · 0/0 hunks reviewed");
    // Without loaded data there are no file or line totals, but the hunk counter is still shown.
    EXPECT_EQ(frame::summary_line(nullptr, 0, 0), "loading… · 0/0 hunks reviewed");
}

// A draft hides any decision. Otherwise the decision is matched exactly, capitals included:
// "approved" gives no badge, just like an empty one.
TEST(FrameSummary, BadgeByDraftThenDecision)
{
    struct Case {
        bool draft;
        std::string decision;
        std::optional<frame::Badge> badge;
    };
    const Case cases[] = {
        {true, "APPROVED", frame::Badge{"Draft", frame::Tone::Muted}},
        {true, "CHANGES_REQUESTED", frame::Badge{"Draft", frame::Tone::Muted}},
        {false, "CHANGES_REQUESTED", frame::Badge{"Changes requested", frame::Tone::Error}},
        {false, "REVIEW_REQUIRED", frame::Badge{"Review required", frame::Tone::Warning}},
        {false, "APPROVED", frame::Badge{"Approved", frame::Tone::Success}},
        {false, "", std::nullopt},
        {false, "approved", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.decision);
        review::gh::PrDetail detail;
        detail.is_draft = c.draft;
        detail.review_decision = c.decision;
        EXPECT_EQ(frame::status_badge(detail), c.badge);
    }
}

TEST(FrameSummary, HeaderButtonsByState)
{
    using State = frame::HeaderState;
    // Flattens the buttons to strings, so one comparison covers which are shown, in what order and
    // which are disabled.
    const auto ids = [](const State& state) {
        std::vector<std::string> shown;
        for (const auto& button : frame::header_buttons(state))
            shown.push_back(button.id + (button.enabled ? "" : " (off)"));
        return shown;
    };
    struct Case {
        State state;
        std::vector<std::string> buttons;
    };
    // Undo needs a step to undo, and the three request buttons need a request. Reading the result
    // is offered in each state here and is turned off only by loading.
    const Case cases[] = {
        {State{}, {"read-result"}},
        {State{.has_undo = true}, {"undo-change", "read-result"}},
        {State{.request = true}, {"checkout", "browser", "review", "read-result"}},
        // Loading leaves only "Open" working.
        {State{.request = true, .has_undo = true, .loading = true},
         {"undo-change (off)", "checkout (off)", "browser", "review (off)", "read-result (off)"}},
        // A commit in progress still lets the result be read.
        {State{.request = true, .index_busy = true}, {"checkout (off)", "browser", "review (off)", "read-result"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ids(c.state), c.buttons);
    // Relies on the read button being the last one; its label names what a click would switch to.
    EXPECT_EQ(frame::header_buttons(State{.read_result = true}).back().label, "Diff");
    EXPECT_EQ(frame::header_buttons(State{}).back().label, "Read result");
}

class FrameRequest : public FrameTest {
protected:
    FrameRequest() { m_repo.commit_file("a.txt", "keep\nold\n"); }

    // Shows a request whose detail and one-line patch come from a test host instead of a service.
    // The detail is captured by value, so the callback does not depend on this function's argument
    // whenever the load calls it.
    fw::Entity<DiffView> show_request(review::gh::PrDetail detail)
    {
        auto host = std::make_shared<test::TestRequestHost>();
        host->review = [detail] {
            return Result<std::pair<review::gh::PrDetail, std::string>>(
                std::pair{detail, std::string(test::one_line_patch)});
        };
        return show(m_repo.root(), source::Request{std::nullopt, "code.example", "owner/repo", 12, forge::Kind::GitHub},
                    LoadHooks{test::hosts_of(host), {}});
    }
};

TEST_F(FrameRequest, HeaderOfARequest)
{
    auto detail = test::one_line_detail();
    detail.author.login = "ann";
    detail.head_ref_name = "feature";
    detail.base_ref_name = "main";
    detail.is_draft = true;
    detail.review_decision = "APPROVED";
    // The first four count as passed: success, neutral and skipped all do, in either case of
    // letters, and a check with only a state is judged by that. The fifth is the one failure.
    detail.status_check_rollup = {
        {.name = "build", .conclusion = "SUCCESS", .status = "COMPLETED"},
        {.name = "lint", .conclusion = "neutral", .status = "completed"},
        {.name = "docs", .conclusion = "skipped", .status = "completed"},
        {.name = "legacy", .state = "success"},
        {.name = "unit", .conclusion = "failure", .status = "completed", .details_url = "https://ci.example/unit"},
    };
    const auto view = show_request(detail);
    // Stops with the load's own error message, as the header texts below would otherwise fail
    // without telling why.
    ASSERT_FALSE(read(view).error()) << *read(view).error();
    EXPECT_EQ(text("diff-title"), "#12 Fix login");
    EXPECT_EQ(text("diff-badge"), "Draft");
    EXPECT_EQ(text("diff-summary"), "ann · feature → main · 1 file · +1 −1 · 0/1 hunks reviewed · 0 pending notes");
    // The last argument becomes the number of pending notes, which appears for a request but not
    // in the summaries of local changes.
    EXPECT_EQ(frame::summary_line(read(view).loaded().get(), 0, 2),
              "ann · feature → main · 1 file · +1 −1 · 0/1 hunks reviewed · 2 pending notes");
    // Passed checks are merged into a count, while a failure is listed by name. A count of zero,
    // here the running ones, is left out.
    EXPECT_EQ(texts("diff-checks"), (std::vector<std::string>{"4 passed", "unit failed"}));
    EXPECT_FALSE(drawn("checks-running"));
    EXPECT_FALSE(drawn("diff-source-tabs"));

    // The index counts the failing checks alone: "unit" is fifth in the rollup and still has the
    // id check-0.
    m_app.simulate_click(*m_window, "check-0");
    EXPECT_EQ(m_app.test_platform().opened_urls(), std::vector<std::string>{"https://ci.example/unit"});
}

TEST_F(FrameRequest, AFailedCheckWithoutALinkOpensNothing)
{
    auto detail = test::one_line_detail();
    // A check that is queued and has no conclusion counts as running, and the running count is
    // drawn before the failures.
    detail.status_check_rollup = {{.name = "unit", .conclusion = "failure", .status = "completed"},
                                  {.name = "deploy", .status = "queued"}};
    show_request(detail);
    EXPECT_EQ(texts("diff-checks"), (std::vector<std::string>{"1 running", "unit failed"}));
    EXPECT_FALSE(drawn("diff-badge"));
    m_app.simulate_click(*m_window, "check-0");
    EXPECT_TRUE(m_app.test_platform().opened_urls().empty());
}

TEST_F(FrameRequest, AFailedCheckOpensOnlyAWebAddress)
{
    const struct {
        const char* link;
        // The scheme decides, whatever its case: http and https open, other schemes do not, and
        // neither does an address without one.
        bool opens;
    } cases[] = {
        {"https://ci.example/unit", true}, {"HTTP://ci.example/unit", true}, {"file:///etc/passwd", false},
        {"mailto:ci@example.com", false},  {"javascript:x", false},          {"//ci.example/unit", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        // A reference to the platform's list, which grows over all cases because they share one
        // app. Each case therefore looks only at what was added after its starting size.
        const auto& opened = m_app.test_platform().opened_urls();
        const auto before = opened.size();
        m_notices.clear();
        auto detail = test::one_line_detail();
        detail.status_check_rollup = {
            {.name = "unit", .conclusion = "failure", .status = "completed", .details_url = c.link}};
        show_request(detail);
        m_app.simulate_click(*m_window, "check-0");
        if (c.opens) {
            EXPECT_EQ(std::vector<std::string>(opened.begin() + static_cast<std::ptrdiff_t>(before), opened.end()),
                      std::vector<std::string>{c.link});
            EXPECT_TRUE(m_notices.empty());
        } else {
            EXPECT_EQ(opened.size(), before);
            // A refused link is not dropped silently: the notice repeats it in full.
            EXPECT_EQ(m_notices, std::vector<std::string>{std::string("Not a web address: ") + c.link});
        }
    }
}

TEST(FrameChecks, Summaries)
{
    struct Case {
        std::string status, conclusion, state;
        std::string counts_as;  // "passed", "running" or "failing"
    };
    // A conclusion outweighs the status, so "in_progress" with "success" has passed. Without a
    // conclusion the check is running, even when its status is "completed", unless its state says
    // otherwise. Endings such as "cancelled" count as failing.
    const Case cases[] = {
        {"COMPLETED", "SUCCESS", "", "passed"},
        {"in_progress", "success", "", "passed"},
        {"", "", "SUCCESS", "passed"},
        {"queued", "", "", "running"},
        {"", "", "expected", "running"},
        {"completed", "", "", "running"},
        {"completed", "failure", "", "failing"},
        {"", "", "error", "failing"},
        {"completed", "cancelled", "", "failing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status + "/" + c.conclusion + "/" + c.state);
        const auto summary = review::gh::summarize_checks(
            {{.name = "x", .state = c.state, .conclusion = c.conclusion, .status = c.status, .details_url = "l"}});
        ASSERT_TRUE(summary);
        EXPECT_EQ(summary->passed, c.counts_as == "passed" ? 1u : 0u);
        EXPECT_EQ(summary->running, c.counts_as == "running" ? 1u : 0u);
        EXPECT_EQ(summary->failing.size(), c.counts_as == "failing" ? 1u : 0u);
    }
    // No checks at all gives no summary rather than one full of zeros.
    EXPECT_FALSE(review::gh::summarize_checks({}));
    const auto order = review::gh::summarize_checks({{.name = "b", .conclusion = "failure", .details_url = "lb"},
                                                     {.name = "a", .conclusion = "failure", .details_url = "la"}});
    ASSERT_TRUE(order);
    // Failures keep the order in which they were given, "b" before "a", and each stays paired with
    // its own link.
    EXPECT_EQ(order->failing, (std::vector<std::pair<std::string, std::string>>{{"b", "lb"}, {"a", "la"}}));
}

TEST(FrameKeys, KeyContexts)
{
    using State = frame::ContextState;
    struct Case {
        std::string what;
        State state;
        std::string_view context;
    };
    // An open editor or menu adds "editing", which keeps single letters from acting as the diff's
    // keys. Plain result text does not, as long as its preview is current. The before text adds
    // "preview" as well, also while the menu is open.
    const Case cases[] = {
        {"nothing open", State{}, "DiffView"},
        {"comment editor", State{.comment_editor = true}, "DiffView editing"},
        {"review panel", State{.review_panel = true}, "DiffView editing"},
        {"commit area", State{.commit_area = true}, "DiffView editing"},
        {"options menu", State{.options_open = true}, "DiffView editing"},
        {"result without preview", State{.read_result = true}, "DiffView"},
        {"result text", State{.read_result = true, .preview = true}, "DiffView"},
        {"result find bar", State{.read_result = true, .preview = true, .preview_find_bar = true}, "DiffView editing"},
        {"stale preview", State{.read_result = true, .preview = true, .preview_current = false}, "DiffView editing"},
        {"before text", State{.read_result = true, .preview = true, .preview_before = true},
         "DiffView editing preview"},
        {"before text under the menu",
         State{.options_open = true, .read_result = true, .preview = true, .preview_before = true},
         "DiffView editing preview"},
        // A preview left over from reading the result does not count once the diff is back.
        {"preview kept, result closed", State{.preview = true, .preview_find_bar = true}, "DiffView"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(frame::key_context(c.state), c.context) << c.what;
}

// ---- the commit area ----

class FrameCommit : public FrameTest {
protected:
    // The repository has one change that is not staged. The view takes the focus, since simulated
    // keys start from the focused element.
    FrameCommit()
    {
        m_repo.commit_file("a.txt", "one\n");
        m_repo.write("a.txt", "two\n");
        view = show(m_repo.root(), source::Staging{false});
        m_window->focus(read(view).focus_handle());
    }
    void keys(std::string_view strokes)
    {
        m_app.simulate_keystrokes(*m_window, strokes);
        m_app.run_until_parked();
    }
    void open_commit()
    {
        update(view, [&](DiffView& state, DiffView::Cx& cx) { state.toggle_commit(*m_window, cx); });
        m_app.run_until_parked();
    }
    // Needs the commit area to be open in the last frame; without the element there are no bounds
    // to read.
    float box_height() const { return m_window->element_bounds("commit-message")->size.height; }
    std::string message() const { return read(view).commit_editor().read(m_app).buffer().text().to_string(); }

    fw::Entity<DiffView> view;
};

TEST_F(FrameCommit, TheAreaFollowsTheMessageAndTheStagedFiles)
{
    EXPECT_EQ(text("unstaged-tab"), "Unstaged (1)");
    EXPECT_EQ(text("staged-tab"), "Next commit (0)");
    open_commit();
    ASSERT_TRUE(drawn("commit-area"));
    // Opening the area also switches the view to the staged side, so what is listed is what a
    // commit would contain.
    EXPECT_EQ(read(view).source(), DiffSource(source::Staging{true}));
    EXPECT_EQ(text("commit-staged-count"), "0 staged files");
    EXPECT_EQ(text("commit-hint"), "Stage files or hunks to commit.");
    // Single letters go into the message, not to the diff's keys.
    EXPECT_EQ(read(view).key_context(m_app), "DiffView editing");
    keys("a");
    EXPECT_EQ(message(), "a");
    // A key that had also reached the diff would have left a mark in the review progress.
    EXPECT_TRUE(read(view).review_progress().progress().hunks.empty());

    // 14 px code text at a line height of 1.5: rows of 21 px, 16 px of padding.
    struct Case {
        std::string_view strokes;
        std::size_t lines;
        float rows;
    };
    // The strokes build on each other and on the "a" typed above, giving 1, 3 and 7 lines. The box
    // shows at least two rows and at most six, so its height goes 58, 79, 142.
    const Case cases[] = {{"", 1, 2}, {"enter b enter c", 3, 3}, {"enter d enter e enter f enter g", 7, 6}};
    for (const auto& c : cases) {
        if (!c.strokes.empty())
            keys(c.strokes);
        EXPECT_EQ(box_height(), c.rows * 21 + 16) << c.lines << " lines";
    }

    // Nothing staged: Commit staged does nothing.
    m_app.simulate_click(*m_window, "commit-staged");
    m_app.run_until_parked();
    // Still just the commit made by the fixture; the output of git ends in a newline.
    EXPECT_EQ(m_repo.git({"rev-list", "--count", "HEAD"}), "1\n");

    // Staged behind the view's back, so the view has to be refreshed to notice it.
    m_repo.git({"add", "a.txt"});
    refresh(view);
    EXPECT_EQ(text("commit-staged-count"), "1 staged file");
    EXPECT_EQ(text("commit-hint"), "Ctrl+Enter to commit");
    EXPECT_EQ(text("commit-staged"), "Commit staged");
}

TEST_F(FrameCommit, ARunningCommitHoldsTheAreaOpenAndAFailureShowsUntilTheNextEdit)
{
    m_repo.git({"add", "a.txt"});
    // Git gives up a commit when this hook exits with 1. Forty lines on standard error make the
    // report much taller than the box that shows it.
    std::string report;
    for (int i = 0; i < 40; ++i)
        report += "echo 'hook says no, line " + std::to_string(i) + "' >&2\n";
    m_repo.write(".git/hooks/pre-commit", "#!/bin/sh\n" + report + "exit 1\n");
    // Git runs a hook only if it is executable; otherwise the commit would succeed and no error
    // would appear.
    m_repo.make_executable(".git/hooks/pre-commit");
    refresh(view);
    open_commit();
    m_app.simulate_typing(*m_window, "Fix");
    m_app.run_until_parked();

    // Held before the click, so the commit has been started but cannot finish, and the running
    // state can be examined.
    m_app.test_dispatcher().hold_background(true);
    m_app.simulate_click(*m_window, "commit-staged");
    m_app.run_until_parked();
    EXPECT_EQ(text("commit-staged"), "Committing…");
    // Neither Close nor the editor's cancel closes the area while the commit runs.
    m_app.simulate_click(*m_window, "close-commit");
    keys("escape");
    EXPECT_TRUE(drawn("commit-area"));
    m_app.test_dispatcher().hold_background(false);
    m_app.run_until_parked();

    ASSERT_TRUE(drawn("commit-error"));
    // The last line of the report is present although it lies below the visible part: the text is
    // scrolled, not cut.
    EXPECT_NE(text("commit-error").find("hook says no, line 39"), std::string::npos);
    EXPECT_EQ(m_window->element_bounds("commit-error")->size.height, 100);
    // Finds the first text recorded after the error box and measures it from the top of the box,
    // so the value changes with scrolling but not when the box itself moves.
    const auto text_top = [&] {
        const auto& records = m_window->elements();
        auto at = std::find_if(records.begin(), records.end(), [](const auto& r) { return r.id == "commit-error"; });
        at = std::find_if(at, records.end(), [](const auto& r) { return r.kind == "text"; });
        return at->bounds.top() - m_window->element_bounds("commit-error")->top();
    };
    const auto before = text_top();
    m_app.simulate_scroll(*m_window, "commit-error", {0, -200});
    m_app.run_until_parked();
    EXPECT_LT(text_top(), before);
    // Scrolling moves the text inside the box and leaves the box at its fixed height.
    EXPECT_EQ(m_window->element_bounds("commit-error")->size.height, 100);
    keys("!");
    EXPECT_FALSE(drawn("commit-error"));
    // The message has survived the failed commit, and the editor accepts typing again.
    EXPECT_EQ(message(), "Fix!");

    // Now idle: the editor's cancel closes the area and the view has the focus back.
    keys("escape");
    EXPECT_FALSE(drawn("commit-area"));
    EXPECT_TRUE(m_window->is_focused(read(view).focus_handle()));
}

// ---- header buttons, side pane and menu in place ----

TEST_F(FrameTest, UndoIsOfferedOnlyWithAStepToUndo)
{
    two_hunks(m_repo);
    const auto view = show(m_repo.root(), source::Staging{false});
    m_window->focus(read(view).focus_handle());
    EXPECT_FALSE(drawn("undo-change"));
    EXPECT_TRUE(drawn("read-result"));
    EXPECT_FALSE(drawn("checkout"));
    // Staging works on the hunk of the active row, so the first hunk's header is made active
    // beforehand.
    set_active(view, *row_of<row::HunkHeader>(view, 0, 0));
    update(view, [](DiffView& state, DiffView::Cx& cx) { state.stage_hunk(cx); });
    m_app.run_until_parked();
    ASSERT_TRUE(drawn("undo-change"));
    update(view, [](DiffView& state, DiffView::Cx& cx) { state.undo_change(cx); });
    m_app.run_until_parked();
    EXPECT_FALSE(drawn("undo-change"));
    // The undo has to reach the index itself: no file may differ from HEAD there any more.
    EXPECT_EQ(m_repo.git({"diff", "--cached", "--name-only"}), "");
}

TEST_F(FrameTest, SidePaneListsFilesOrSymbols)
{
    two_hunks(m_repo);
    m_repo.write("b.txt", "b\n");
    // Staged because the view of uncommitted changes lists new files only once they are in the
    // index.
    m_repo.git({"add", "b.txt"});
    const auto view = show(m_repo.root(), source::Uncommitted{});
    m_window->focus(read(view).focus_handle());
    ASSERT_TRUE(drawn("diff-files"));
    EXPECT_TRUE(drawn("df-0"));
    EXPECT_TRUE(drawn("df-1"));
    EXPECT_EQ(m_window->element_bounds("diff-files")->size.width, 220);

    // Hidden, then shown again in symbols mode by the symbols key alone.
    m_app.simulate_keystrokes(*m_window, "f");
    m_app.run_until_parked();
    EXPECT_FALSE(drawn("diff-files"));
    m_app.simulate_keystrokes(*m_window, "s");
    m_app.run_until_parked();
    ASSERT_TRUE(drawn("diff-symbols"));
    // No labels yet for hunks that exist.
    EXPECT_EQ(text("diff-symbols"), "Resolving symbols…");

    // The second view replaces the first as root and needs the focus for itself before it can
    // receive the key. It has no hunks at all, so there is nothing to wait for and the text
    // differs.
    const auto clean = test::Repo::init();
    clean.commit_file("a.txt", "a\n");
    const auto empty = show(clean.root(), source::Uncommitted{});
    m_window->focus(read(empty).focus_handle());
    m_app.simulate_keystrokes(*m_window, "s");
    m_app.run_until_parked();
    EXPECT_EQ(text("diff-symbols"), "No symbols found");
}

TEST_F(FrameTest, SymbolsPaneHeadsEachFilesEntries)
{
    // The blank lines keep the two functions more than six lines apart, so that edits to both
    // return lines stay in separate hunks.
    const std::string body = "def run():\n    return 1\n\n\n\n\n\n\n\ndef stop():\n    return 2\n";
    m_repo.commit_file("a.py", body);
    m_repo.commit_file("b.py", body);
    std::string changed = body;
    changed.replace(changed.find("return 1"), 8, "return 10");
    m_repo.write("a.py", changed);
    // Continues from the text written to a.py, so b.py carries both edits: the same symbol as a.py
    // and one more.
    changed.replace(changed.find("return 2"), 8, "return 20");
    m_repo.write("b.py", changed);
    const auto view = show(m_repo.root(), source::Uncommitted{});
    m_window->focus(read(view).focus_handle());
    m_app.simulate_keystrokes(*m_window, "s");
    m_app.run_until_parked();
    ASSERT_FALSE(read(view).loaded()->symbol_labels.empty());
    // One label in two files: an entry under each file's heading; b.py's two hunks are two symbols.
    const auto labels = texts("diff-symbols");
    // The expected texts are a.py, its one symbol, b.py, and then its two symbols.
    ASSERT_EQ(labels.size(), 5u) << testing::PrintToString(labels);
    EXPECT_EQ(labels[0], "a.py");
    EXPECT_EQ(labels[2], "b.py");
    EXPECT_EQ(labels[1], labels[3]);
    EXPECT_NE(labels[3], labels[4]);
    // Ids are made from the file and hunk index, so (1, 1) is the entry for the second hunk of
    // b.py.
    EXPECT_TRUE(drawn(frame::symbol_entry_id(0, 0)));
    EXPECT_TRUE(drawn(frame::symbol_entry_id(1, 1)));
}

TEST_F(FrameTest, FileListBuildsOnlyTheEntriesInView)
{
    // The two-digit numbers make the order by name equal to the order by number, so f00.txt is
    // df-0 and f59.txt is df-59.
    for (int i = 0; i < 60; ++i)
        m_repo.write(fmt::format("f{:02}.txt", i), "old\n");
    m_repo.commit("files");
    for (int i = 0; i < 60; ++i)
        m_repo.write(fmt::format("f{:02}.txt", i), "new\n");
    show(m_repo.root(), source::Uncommitted{});
    EXPECT_TRUE(drawn("df-0"));
    EXPECT_FALSE(drawn("df-59"));
    // Scrolls by sixty entries of 26 px, 1560 px in all, which is enough to bring the last entry
    // into view and push the first one out.
    m_app.simulate_scroll(*m_window, "diff-file-list", {0, -60 * 26});
    m_app.run_until_parked();
    EXPECT_TRUE(drawn("df-59"));
    EXPECT_FALSE(drawn("df-0"));
}

TEST_F(FrameTest, OptionsMenuOpensOverTheRows)
{
    two_hunks(m_repo);
    const auto view = show(m_repo.root(), source::Uncommitted{});
    m_window->focus(read(view).focus_handle());
    m_app.simulate_click(*m_window, "review-options");
    m_app.run_until_parked();
    ASSERT_TRUE(drawn("review-options-menu"));
    EXPECT_EQ(read(view).key_context(m_app), "DiffView editing");
    // The bounds are copied and compared with those of the whole view: 40 px below its top edge
    // and 12 px in from its right edge.
    const auto menu = *m_window->element_bounds("review-options-menu");
    const auto whole = *m_window->element_bounds("diff-view");
    EXPECT_EQ(menu.top() - whole.top(), 40);
    EXPECT_EQ(whole.right() - menu.right(), 12);
    // Drawn after the rows, so above them.
    const auto& records = m_window->elements();
    const auto at = [&](std::string_view id) {
        return std::find_if(records.begin(), records.end(), [&](const auto& record) { return record.id == id; });
    };
    // Compares positions in the list of records, which is in paint order. A later position means
    // painted on top.
    EXPECT_LT(at("diff-rows"), at("review-options-menu"));
    // The same button closes the menu again, and the key context goes back with it.
    m_app.simulate_click(*m_window, "review-options");
    m_app.run_until_parked();
    EXPECT_FALSE(drawn("review-options-menu"));
    EXPECT_EQ(read(view).key_context(m_app), "DiffView");
}

TEST_F(FrameTest, TheResultsFindBarTakesTypedKeys)
{
    two_hunks(m_repo);
    const auto view = show(m_repo.root(), source::Uncommitted{});
    m_window->focus(read(view).focus_handle());
    set_active(view, *row_of<row::HunkHeader>(view, 0, 0));
    // The result is read for the file of the active row, set just above; the preview exists only
    // after the app has run.
    update(view, [&](DiffView& state, DiffView::Cx& cx) { state.toggle_result(*m_window, cx); });
    m_app.run_until_parked();
    ASSERT_TRUE(read(view).result_preview());
    EXPECT_EQ(read(view).key_context(m_app), "DiffView");
    // The bar is opened on the editor itself, without telling the view. The changed context shows
    // that the view asks the editor for its state instead of keeping a copy.
    read(view).result_preview()->result_editor.update(
        m_app, [](editor::Editor& shown, editor::Editor::Cx&) { shown.set_find_bar_open(true); });
    EXPECT_EQ(read(view).key_context(m_app), "DiffView editing");
}

TEST(FrameSymbols, EntriesMergeByFileAndLabel)
{
    Loaded loaded;
    loaded.files.resize(2);
    loaded.files[0].new_path = "a.cpp";
    loaded.files[0].hunks.resize(3);
    loaded.files[1].new_path = "b.cpp";
    loaded.files[1].hunks.resize(2);
    // Hunks 0 and 2 of a.cpp share a label and merge into one entry with a count of 2, placed at
    // the first of them, although "B" lies between. The same label in b.cpp stays separate, and
    // its hunk 0 has no label and so no entry.
    loaded.symbol_labels = {{{0, 0}, "A"}, {{0, 1}, "B"}, {{0, 2}, "A"}, {{1, 1}, "A"}};
    EXPECT_EQ(frame::symbol_entries(loaded),
              (std::vector<frame::SymbolEntry>{{"A", 0, 0, 2}, {"B", 0, 1, 1}, {"A", 1, 1, 1}}));
    EXPECT_TRUE(frame::symbol_entries(Loaded{}).empty());
}

TEST(FrameSymbols, EntryIdsNeverCollide)
{
    // Hunk 10,000 of the first file and hunk 0 of the second are different entries.
    EXPECT_NE(frame::symbol_entry_id(0, 10000), frame::symbol_entry_id(1, 0));
    // Indexes joined without a separator would give "110" for both pairs.
    EXPECT_NE(frame::symbol_entry_id(1, 10), frame::symbol_entry_id(11, 0));
}

TEST(FrameCommitBox, MessageBoxRows)
{
    struct Case {
        std::string message;
        std::size_t rows;
    };
    // The rows follow the lines, held between 2 and 6. A trailing newline opens another line, so
    // "a\nb\n" needs three.
    const Case cases[] = {
        {"", 2}, {"one line", 2}, {"a\nb\nc", 3}, {"a\nb\nc\nd\ne\nf\ng", 6}, {"a\nb\n", 3},
    };
    for (const auto& c : cases)
        EXPECT_EQ(frame::commit_box_rows(c.message), c.rows) << c.message;
    // 15.4 px text at 1.5: rows of 23 px, plus the box's padding.
    EXPECT_EQ(frame::commit_box_height("a\nb\nc", 15.4f, 1.5f), 3 * 23 + 16);
    // A row is never lower than the text size: 14 * 0.5 would be 7 px, so 14 is used. With the
    // minimum of two rows that makes 44 px.
    EXPECT_EQ(frame::commit_box_height("a", 14, 0.5f), 2 * 14 + 16);
    EXPECT_EQ(frame::staged_files_text(1), "1 staged file");
    EXPECT_EQ(frame::staged_files_text(0), "0 staged files");
}

}  // namespace
}  // namespace orv::diff_view
