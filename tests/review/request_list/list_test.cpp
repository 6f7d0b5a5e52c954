/*
 * Exercises the request list view in a test application, first with loads answered from memory,
 * then with the real load over a temporary repository and fake clients. A test sets the answers,
 * opens or refreshes a view and lets the app run until it parks, because results land from
 * background jobs. Holding those jobs exposes the states in between and lets results arrive out of
 * order. Opened requests reach the tests through a subscription to the view's events. Checks on
 * elements and presses need a drawn window, since bounds come from the last frame.
 */
#include "review/request_list/list.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "actions.h"
#include "config.h"
#include "diff_view/drawn.h"
#include "framework/test_app.h"
#include "keymap.h"
#include "review/request_list/rows.h"
#include "settings.h"
#include "support/git_fixture.h"

namespace orv::review::panel {
namespace {

namespace fs = std::filesystem;
namespace fw = orv::framework;
using gh::PrSummary;

// The update time falls on the day that may_first_2024 returns, which is why a drawn row says
// "today 09:05".
PrSummary request(std::uint64_t number, std::string title = "Fix")
{
    PrSummary made;
    made.number = number;
    made.title = std::move(title);
    made.state = "OPEN";
    made.author.login = "ann";
    made.head_ref_name = "fix";
    made.base_ref_name = "main";
    made.updated_at = "2024-05-01T09:05:00Z";
    made.changed_files = 1;
    return made;
}

// Numbers start at 1 while rows are indexed from 0, so row 4 opens request 5. Tests also tell one
// load's result from another's by the count.
std::vector<PrSummary> requests(std::size_t count)
{
    std::vector<PrSummary> made;
    for (std::size_t i = 0; i < count; ++i)
        made.push_back(request(i + 1));
    return made;
}

// Answers the list's loads from memory, with what is set when each one runs.
struct Answers {
    std::vector<PrSummary> rows;
    std::optional<std::string> error;
    // The padding and the newline are there to be trimmed: the view's title is expected to be
    // "repo".
    std::optional<std::string> name = "  repo \n";
    forge::Kind kind = forge::Kind::GitHub;
    // Grows when a load runs, not when it is queued, so a held load does not show up here yet.
    std::vector<std::string> asked;  // "path filter" per load

    // The returned function keeps a pointer to this object and reads the fields when it runs. The
    // object must therefore outlive the loads made from it, and changing a field while a load is
    // held changes what that load returns.
    Load load()
    {
        return [this](const fs::path& repository, const std::string& filter, const forge::Clis&) {
            asked.push_back(repository.string() + " " + filter);
            Listing listing;
            listing.kind = kind;
            listing.remote_url = "https://github.com/o/r.git";
            listing.code_host = "github.com";
            listing.project_path = "o/r";
            listing.repo_name = name;
            // A failed listing still carries the kind, the project and the name, as the two parts
            // are set independently. The text in error becomes the outer message, which is the one
            // the view is expected to show.
            if (error)
                listing.requests = fail(*error, Error{"what the client said"});
            else
                listing.requests = rows;
            return listing;
        };
    }
};

// Gives a window some root view for the tests in which the list itself is not drawn.
struct BlankView {
    fw::Div render(fw::Window&, fw::Context<BlankView>&) { return fw::div(); }
};

// Stands in for the system clock, so that relative dates such as "today" come out the same on
// whatever day the tests run.
std::chrono::system_clock::time_point may_first_2024()
{
    return std::chrono::sys_days(std::chrono::year(2024) / 5 / 1) + std::chrono::hours(12);
}

class RequestList : public ::testing::Test {
protected:
    RequestList()
    {
        // The settings and the actions are in place before the keymap is installed, and the
        // install must report no problems, or the key presses in later tests would prove nothing.
        m_app.set_global(settings::Settings(config::Config{}, std::nullopt, theme::Appearance::Dark));
        m_app.set_key_platform(fw::KeyPlatform::Linux);
        orv::actions::register_all(m_app.actions());
        EXPECT_TRUE(keymap::install({}, m_app).empty());
        auto blank = m_app.new_entity<BlankView>([](auto&) { return BlankView{}; });
        m_window = &m_app.open_test_window({1000, 700}, [&](fw::Window&, fw::App&) { return fw::AnyView(blank); });
    }

    // A list that is not drawn.
    fw::Entity<PullRequestList> open(bool trusted = true, Load load = {})
    {
        // An empty Load means the answers in memory. Their function refers to the fixture's own
        // member, so the view may be used for as long as the fixture lives.
        auto view = PullRequestList::create(fs::path("/p/repo"), forge::Kind::GitHub, trusted, *m_window, m_app,
                                            load ? std::move(load) : answers.load(), may_first_2024);
        // Replaces the subscription of an earlier view, so a test that opens several records the
        // openings of the latest one.
        m_subscription = record(view);
        // Lets the first load land, so callers get a view with its rows unless background jobs are
        // held.
        m_app.run_until_parked();
        return view;
    }
    // A list drawn as the root of a window of its own and focused, for the pointer and the keys.
    fw::Entity<PullRequestList> shown(fw::Size size = {1000, 700})
    {
        // The view can be created only inside the callback, where its window exists, so it is
        // handed out through an optional that is filled by the time the window has opened.
        std::optional<fw::Entity<PullRequestList>> made;
        m_shown = &m_app.open_test_window(size, [&](fw::Window& window, fw::App& app) {
            made = PullRequestList::create(fs::path("/p/repo"), forge::Kind::GitHub, true, window, app, answers.load(),
                                           may_first_2024);
            return fw::AnyView(*made);
        });
        m_subscription = record(*made);
        // Keystrokes go to the focused element, so without this the list's keys would not reach
        // it.
        m_shown->focus(made->read(m_app).focus_handle());
        m_app.run_until_parked();
        // Builds the first frame after the load; press and element_bounds look elements up in it.
        m_shown->draw();
        return *made;
    }
    // Keeps the numbers of OpenPullRequest events and passes over other kinds. The caller must
    // hold on to the returned subscription for the recording to go on.
    fw::Subscription record(const fw::Entity<PullRequestList>& view)
    {
        return m_app.subscribe(view, [this](const workspace::PrListEvent& event, fw::App&) {
            if (const auto* open = std::get_if<workspace::request_list_event::OpenPullRequest>(&event))
                opened.push_back(open->number);
        });
    }
    template <class F>
    void update(const fw::Entity<PullRequestList>& view, F f)
    {
        // Runs the change inside the view's update and afterwards lets the work it started finish,
        // so the caller sees the settled state unless background jobs are held.
        view.update(m_app, [&](PullRequestList& state, PullRequestList::Cx& cx) { f(state, cx); });
        m_app.run_until_parked();
    }
    void refresh(const fw::Entity<PullRequestList>& view)
    {
        update(view, [](PullRequestList& state, PullRequestList::Cx& cx) { state.refresh(cx); });
    }
    // Moves forward only, one row at a time. The index must be that of an existing row:
    // select_next stops at the last one, so a larger index would loop forever.
    void select(const fw::Entity<PullRequestList>& view, std::size_t index)
    {
        update(view, [&](PullRequestList& state, PullRequestList::Cx& cx) {
            while (state.selected() < index)
                state.select_next(cx);
        });
    }
    const PullRequestList& read(const fw::Entity<PullRequestList>& view) const { return view.read(m_app); }
    // While held, background jobs pile up in a queue. Tests then count them with queued or run a
    // chosen one with run_job.
    void hold(bool held) { m_app.test_dispatcher().hold_background(held); }
    std::size_t queued() { return m_app.test_dispatcher().queued_background(); }
    // The index refers to the queue as it stands now. Once job 0 has run, the next one moves up
    // and is job 0 in its turn.
    void run_job(std::size_t index)
    {
        m_app.test_dispatcher().run_background_job(index);
        m_app.run_until_parked();
    }
    // The id must belong to the last drawn frame, since its bounds are used without a check. A
    // value of 2 for clicks sends just the second press of a double click, without the first.
    void press(const std::string& id, int clicks)
    {
        const auto at = m_shown->element_bounds(id)->centre();
        m_app.simulate_mouse_move(*m_shown, at);
        m_app.simulate_input(*m_shown, fw::MouseDownEvent{at, fw::MouseButton::Left, {}, clicks});
        m_app.simulate_input(*m_shown, fw::MouseUpEvent{at, fw::MouseButton::Left, {}, clicks});
        m_app.run_until_parked();
    }
    // The row elements the last frame built.
    std::size_t drawn_rows() const
    {
        // A row's element id is its index in decimal digits, so ids such as "pr-count" or "title"
        // are left out.
        std::size_t rows = 0;
        for (const auto& record : m_shown->elements())
            if (!record.id.empty() && record.id.find_first_not_of("0123456789") == std::string::npos)
                ++rows;
        return rows;
    }

    Answers answers;
    std::vector<std::uint64_t> opened;
    // Declared after answers and opened, so the app is destroyed before the data that its loads
    // and event callbacks refer to.
    fw::TestApp m_app;
    fw::Window* m_window = nullptr;
    fw::Window* m_shown = nullptr;
    fw::Subscription m_subscription;
};

TEST_F(RequestList, RebindingReloadsOnlyForAnotherRepositoryOrTrust)
{
    // Paths that differ only in separators count as the same repository, while a change of trust
    // alone is enough to reload.
    struct Case {
        const char* name;
        std::optional<fs::path> repository;
        bool trusted;
        bool reloads;
    };
    const std::vector<Case> cases{
        {"the same path", fs::path("/p/repo"), true, false},
        {"with a trailing separator", fs::path("/p/repo/"), true, false},
        {"with a doubled separator", fs::path("/p//repo"), true, false},
        {"another trust", fs::path("/p/repo"), false, true},
        {"another path", fs::path("/p/other"), true, true},
        {"no repository", std::nullopt, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        answers.rows = requests(3);
        answers.asked.clear();
        const auto view = open();
        // Moves off row 0, so that a selection reset by the rebinding can be told from one that
        // was kept.
        select(view, 2);
        ASSERT_EQ(answers.asked.size(), 1u);
        // Stops the new load from landing, so the checks see the list as the rebinding itself left
        // it.
        hold(true);
        update(view,
               [&](PullRequestList& state, PullRequestList::Cx& cx) { state.rebind(c.repository, c.trusted, cx); });
        if (c.reloads) {
            // The rows go before the new load lands.
            EXPECT_TRUE(read(view).rows().empty());
            EXPECT_EQ(read(view).selected(), 0u);
            EXPECT_FALSE(read(view).repo_title());
            // The first load was generation 1. A rebinding that reloads makes it 2, and this holds
            // for the case without a repository too.
            EXPECT_EQ(read(view).generation(), 2u);
        } else {
            EXPECT_EQ(read(view).rows().size(), 3u);
            EXPECT_EQ(read(view).selected(), 2u);
            EXPECT_EQ(read(view).generation(), 1u);
            EXPECT_EQ(queued(), 0u);
        }
        // Lets the held load finish, so nothing is left in the queue when the next case opens its
        // view.
        hold(false);
        m_app.run_until_parked();
    }
}

TEST_F(RequestList, OfTwoQuickRefreshesOnlyTheLaterOneLands)
{
    for (const bool older_first : {true, false}) {
        SCOPED_TRACE(older_first ? "older result first" : "older result last");
        answers.rows = requests(1);
        const auto view = open();
        hold(true);
        answers.rows = requests(2);
        refresh(view);
        answers.rows = requests(3);
        refresh(view);
        // Each load reads the answers when it runs; the older one is told apart by its count.
        ASSERT_EQ(queued(), 2u);
        if (older_first) {
            answers.rows = requests(2);
            // The older load finishes with two rows, but a later one is outstanding. The view
            // keeps its single row and goes on loading.
            run_job(0);
            EXPECT_EQ(read(view).rows().size(), 1u);
            EXPECT_TRUE(read(view).loading());
            answers.rows = requests(3);
            // The newer job has moved up to index 0, and its three rows are the ones that land.
            run_job(0);
        } else {
            answers.rows = requests(3);
            // Index 1 is the newer job. Its result lands first, and the older two rows arriving
            // afterwards must not replace it.
            run_job(1);
            EXPECT_EQ(read(view).rows().size(), 3u);
            answers.rows = requests(2);
            run_job(0);
        }
        EXPECT_EQ(read(view).rows().size(), 3u);
        EXPECT_FALSE(read(view).loading());
        hold(false);
    }
}

TEST_F(RequestList, TheSelectionStaysWithinTheRowsAndOpensOnlyARow)
{
    answers.rows = requests(5);
    const auto view = open();
    const auto act = [&](auto method) {
        update(view, [&](PullRequestList& state, PullRequestList::Cx& cx) { (state.*method)(cx); });
    };
    act(&PullRequestList::select_previous);
    EXPECT_EQ(read(view).selected(), 0u);
    // Row 4 is the last of five, so one more step forward has to stay there.
    select(view, 4);
    act(&PullRequestList::select_next);
    EXPECT_EQ(read(view).selected(), 4u);
    act(&PullRequestList::open_selected);
    EXPECT_EQ(opened, std::vector<std::uint64_t>{5});

    answers.rows = requests(2);
    refresh(view);
    // The selection was 4 and just two rows are left, so it is pulled back to the last of them, 1.
    EXPECT_EQ(read(view).selected(), 1u);
    answers.rows = {};
    refresh(view);
    // With no rows the selection rests at 0, which then names no row. That is why opening must
    // send nothing here.
    EXPECT_EQ(read(view).selected(), 0u);
    act(&PullRequestList::select_next);
    act(&PullRequestList::select_previous);
    EXPECT_EQ(read(view).selected(), 0u);
    opened.clear();
    act(&PullRequestList::open_selected);
    EXPECT_TRUE(opened.empty());
}

TEST_F(RequestList, AFailureKeepsTheOldRowsBelowItsMessage)
{
    answers.rows = requests(2);
    const auto view = open();
    EXPECT_EQ(read(view).repo_title(), "repo");
    answers.error = "gh: not logged in";
    // The name is missing as well, yet the old title is expected to stay, just like the rows.
    answers.name.reset();
    refresh(view);
    EXPECT_EQ(read(view).error(), "gh: not logged in");
    EXPECT_EQ(read(view).rows().size(), 2u);
    EXPECT_EQ(read(view).repo_title(), "repo");
    // No count is given while an error stands, although there are rows that could be counted.
    EXPECT_FALSE(count_text(read(view).rows().size(), read(view).filter(), false, read(view).error()));
    // The last good rows still open.
    update(view, [](PullRequestList& state, PullRequestList::Cx& cx) { state.open_selected(cx); });
    EXPECT_EQ(opened, std::vector<std::uint64_t>{1});
    // A later success clears the message.
    answers.error.reset();
    refresh(view);
    EXPECT_FALSE(read(view).error());
}

TEST_F(RequestList, WithoutARepositoryOrTrustNothingIsAsked)
{
    const auto view = open(false);
    EXPECT_TRUE(answers.asked.empty());
    EXPECT_EQ(read(view).error(), "The repository is not trusted yet; its requests wait for that");
    EXPECT_FALSE(read(view).loading());
    // This does not load by itself with false as its second argument: after the refresh that
    // follows, a single load has been asked for.
    update(view, [](PullRequestList& state, PullRequestList::Cx& cx) { state.set_trusted(true, false, cx); });
    refresh(view);
    EXPECT_EQ(answers.asked, std::vector<std::string>{"/p/repo open"});
    // Losing the repository replaces the rows' source with a message; the number of loads stays at
    // one.
    update(view, [](PullRequestList& state, PullRequestList::Cx& cx) { state.rebind(std::nullopt, true, cx); });
    EXPECT_EQ(read(view).error(), "The repository is gone");
    EXPECT_EQ(answers.asked.size(), 1u);
}

TEST_F(RequestList, TheDebugStateNamesEachRowByItsHostsReference)
{
    // The view is opened for GitHub, but the title and the "!" references follow the kind that the
    // answer carries.
    answers.kind = forge::Kind::GitLab;
    auto draft = request(7, "Draft: move");
    draft.is_draft = true;
    draft.labels = {{"bug", "d73a4a"}, {"ui", ""}};
    auto checked = request(8, "Checked");
    // One failed, one passed and one running check become the counts [1, 1, 1]. A request without
    // checks gives null instead, as !7 does.
    checked.status_check_rollup = {{"build", "", "", "FAILURE", "COMPLETED", "https://ci/1"},
                                   {"lint", "", "", "SUCCESS", "COMPLETED", ""},
                                   {"test", "", "", "", "IN_PROGRESS", ""}};
    answers.rows = {draft, checked};
    const auto view = open();
    const auto state = read(view).debug_state();
    // Comparing dumps of ordered JSON makes the order of the keys count, while the spacing of the
    // text above does not.
    EXPECT_EQ(state.dump(), nlohmann::ordered_json::parse(R"({
        "title": "Merge Requests", "repo": "repo", "state": "open", "loading": false, "error": null,
        "rows": [
          {"reference": "!7", "title": "Draft: move", "state": "OPEN", "draft": true, "decision": "",
           "labels": ["bug", "ui"], "checks": null},
          {"reference": "!8", "title": "Checked", "state": "OPEN", "draft": false, "decision": "",
           "labels": [], "checks": [1, 1, 1]}
        ]})")
                                .dump());
}

TEST_F(RequestList, PressesOnTabsRowsAndTheRefreshButton)
{
    answers.rows = requests(3);
    const auto view = shown();
    ASSERT_EQ(answers.asked.size(), 1u);
    // The active tab again: nothing.
    press("Open", 1);
    EXPECT_EQ(answers.asked.size(), 1u);
    press("Merged", 1);
    EXPECT_EQ(answers.asked.back(), "/p/repo merged");
    EXPECT_EQ(read(view).filter(), "merged");
    press("refresh", 1);
    // The three loads are the first one, the Merged tab and the refresh button.
    EXPECT_EQ(answers.asked.size(), 3u);
    // Draws the rows of the latest load, so the presses below find their elements.
    m_shown->draw();
    // A click opens; the second press of a double click opens again, and so does its click.
    press("1", 1);
    EXPECT_EQ(read(view).selected(), 1u);
    EXPECT_EQ(opened, std::vector<std::uint64_t>{2});
    opened.clear();
    press("2", 2);
    EXPECT_EQ(opened, (std::vector<std::uint64_t>{3, 3}));
    // The keys of the list.
    opened.clear();
    // The double click left row 2 selected, so "up" moves to row 1 and "enter" opens request 2.
    m_app.simulate_keystrokes(*m_shown, "up enter");
    EXPECT_EQ(opened, std::vector<std::uint64_t>{2});
    m_app.simulate_keystrokes(*m_shown, "r");
    m_app.run_until_parked();
    EXPECT_EQ(answers.asked.size(), 4u);
}

TEST_F(RequestList, ALongListBuildsOnlyTheRowsItShows)
{
    // A host that ignores the limit.
    answers.rows = requests(10'000);
    auto big = request(1, std::string(100'000, 'x'));
    // The step 97 is odd, so the positions alternate between even and odd: a tab at 0, a newline
    // at 97, a tab at 194. Each newline could break the title into a further line.
    for (std::size_t at = 0; at < big.title.size(); at += 97)
        big.title[at] = at % 2 ? '\n' : '\t';
    answers.rows.front() = big;
    const auto view = shown();
    ASSERT_EQ(read(view).rows().size(), 10'000u);
    const auto rows = drawn_rows();
    EXPECT_GT(rows, 0u);
    // 700 / 56 is 12.5, so about 13 rows are in sight. The bound of 20 leaves room for the extra
    // ones but would catch a list that builds all 10,000.
    EXPECT_LE(rows, 20u);  // 700 px of 56 px rows, and a few measured beyond
    // The long title stays on the one line of its row.
    const auto row = m_shown->element_bounds("0");
    const auto title = m_shown->element_bounds("title");
    ASSERT_TRUE(row && title);
    // A title that wrapped or broke at its newlines would be taller than a row, and one that was
    // not cut off would run past the row's right edge.
    EXPECT_LE(title->size.height, row_height);
    EXPECT_LE(title->right(), row->right());
    EXPECT_FLOAT_EQ(row->size.height, row_height);
}

TEST_F(RequestList, ARowDrawsItsFirstThreeLabelsAndItsParts)
{
    auto labelled = request(42, "Labelled");
    // Among the first three, one colour is no hex value and one is empty; their names are drawn
    // all the same. The fourth and fifth labels are left out without a mark.
    labelled.labels = {{"one", "d73a4a"}, {"two", "zz"}, {"three", ""}, {"four", "000000"}, {"five", "fff"}};
    labelled.review_decision = "APPROVED";
    labelled.additions = 3;
    labelled.deletions = 2;
    answers.rows = {labelled};
    shown();
    // The parts are joined by "|" in drawing order. The deletions are written with a true minus
    // sign, not a hyphen, so the text must be compared with that character.
    EXPECT_EQ(
        diff_view::drawn_in(*m_shown, "0"),
        "icons/git-pull-request.svg|Labelled|#42|one|two|three|ann · fix → main · today 09:05 · 1 file|Approved|+3|−2");
}

TEST_F(RequestList, TheMessagesOfEachState)
{
    answers.rows = {};
    // Held before the window opens, so the first frame is drawn while the load is still waiting.
    hold(true);
    const auto view = shown();
    EXPECT_NE(m_shown->element_bounds("pr-loading"), std::nullopt);
    hold(false);
    m_app.run_until_parked();
    // Landing a load does not change the recorded elements; the window has to be drawn again
    // before they are looked up.
    m_shown->draw();
    EXPECT_EQ(m_shown->element_bounds("pr-loading"), std::nullopt);
    EXPECT_NE(m_shown->element_bounds("pr-empty"), std::nullopt);
    EXPECT_NE(m_shown->element_bounds("pr-count"), std::nullopt);
    // Loads two rows before the failure, so there are old rows for the error to stand above.
    answers.rows = requests(2);
    refresh(view);
    answers.error = "boom";
    refresh(view);
    m_shown->draw();
    // The error stands above the old rows, without the count.
    const auto error = m_shown->element_bounds("pr-error");
    const auto first = m_shown->element_bounds("0");
    ASSERT_TRUE(error && first);
    EXPECT_LT(error->top(), first->top());
    EXPECT_EQ(m_shown->element_bounds("pr-count"), std::nullopt);
    EXPECT_EQ(m_shown->element_bounds("pr-empty"), std::nullopt);
}

// The real load over a repository with fake clients.
class RequestListLoad : public orv::test::GitTest {
protected:
    orv::test::Repo m_repo = orv::test::Repo::init();
    orv::test::ProcessRecorder m_recorder;
    // Built from m_recorder, so it has to be declared after it.
    orv::test::FakeClient m_gh{m_recorder, "gh"};
};

TEST_F(RequestListLoad, TheProjectMustBeKnownButTheNameMayFail)
{
    using orv::test::Answer;
    // No remote: gh names the repository. The first answer goes to the name, the second to the project.
    struct Case {
        const char* name;
        // Answers are used in turn and the last one repeats: the single failure of "no project"
        // serves both the name and the project lookup.
        std::vector<Answer> views;
        std::optional<std::string> error;
        std::optional<std::string> repo_name;
    };
    // In the middle case the name lookup fails and the project lookup succeeds, so the requests
    // are listed and just the name is absent. In the last case the newline after "o/r" is trimmed
    // from the name.
    const std::vector<Case> cases{
        {"no project", {Answer{"", 1, "no repo"}}, "Could not tell the repository's project", std::nullopt},
        {"no name", {Answer{"", 1, "flaky"}, Answer{"o/r\n"}}, std::nullopt, std::nullopt},
        {"both", {Answer{"o/r\n"}}, std::nullopt, "o/r"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        orv::test::FakeClient gh{m_recorder, c.name};
        gh.on({"repo", "view"}, c.views);
        gh.on({"pr", "list"}, Answer{R"([{"number":12,"title":"Fix"}])"});
        forge::Clis clis;
        clis.gh = tool::Tool{gh.executable().string(), &tool::GH};
        const auto listing = load(m_repo.root(), "open", clis);
        if (c.error) {
            ASSERT_FALSE(listing.requests);
            EXPECT_EQ(listing.requests.error().outermost(), *c.error);
            EXPECT_EQ(gh.calls().size(), 2u);  // no list without the project
        } else {
            ASSERT_TRUE(listing.requests) << listing.requests.error().message;
            EXPECT_EQ(listing.requests->size(), 1u);
            EXPECT_EQ(listing.project_path, "o/r");
            // The last call is the list itself. It names the repository with its host, as
            // github.com/o/r, and asks for at most 60 requests.
            EXPECT_EQ(gh.calls().back().args,
                      (std::vector<std::string>{"pr", "list", "-R", "github.com/o/r", "--state", "open", "--limit",
                                                "60", "--json",
                                                "number,title,author,headRefName,baseRefName,updatedAt,isDraft,"
                                                "reviewDecision,additions,deletions,changedFiles,url,state,labels,"
                                                "statusCheckRollup"}));
        }
        EXPECT_EQ(listing.repo_name, c.repo_name);
    }
}

TEST_F(RequestListLoad, AGitLabRepositoryListsMergeRequests)
{
    using orv::test::Answer;
    // The remote's host is what makes this a GitLab repository; no kind is passed to load.
    m_repo.git({"remote", "add", "origin", "https://gitlab.com/g/p.git"});
    orv::test::FakeClient glab{m_recorder, "glab"};
    // GitLab sends iid as a string, "7", which has to become the number 7.
    glab.on({"api"},
            Answer{R"({"data":{"project":{"mergeRequests":{"nodes":[{"iid":"7","title":"Move","draft":true}]}}}})"});
    glab.on({"repo", "view"}, Answer{R"({"path_with_namespace":"g/p"})"});
    forge::Clis clis;
    clis.glab = tool::Tool{glab.executable().string(), &tool::GLAB};
    const auto listing = load(m_repo.root(), "merged", clis);
    ASSERT_TRUE(listing.requests) << listing.requests.error().message;
    EXPECT_EQ(listing.kind, forge::Kind::GitLab);
    EXPECT_EQ(listing.project_path, "g/p");
    ASSERT_EQ(listing.requests->size(), 1u);
    EXPECT_EQ(listing.requests->front().number, 7u);
    EXPECT_TRUE(listing.requests->front().is_draft);
    EXPECT_TRUE(m_gh.calls().empty());

    // A list made for GitHub takes the kind of the host that answered.
    fw::TestApp app;
    struct Blank {
        fw::Div render(fw::Window&, fw::Context<Blank>&) { return fw::div(); }
    };
    auto blank = app.new_entity<Blank>([](auto&) { return Blank{}; });
    auto& window = app.open_test_window({800, 600}, [&](fw::Window&, fw::App&) { return fw::AnyView(blank); });
    // The load hands back the listing fetched above by reference to the local variable, which
    // therefore has to live until the app has parked.
    const auto view =
        PullRequestList::create(m_repo.root(), forge::Kind::GitHub, true, window, app,
                                [&](const fs::path&, const std::string&, const forge::Clis&) { return listing; });
    app.run_until_parked();
    const auto state = view.read(app).debug_state();
    EXPECT_EQ(state["title"], "Merge Requests");
    EXPECT_EQ(state["rows"][0]["reference"], "!7");
    EXPECT_TRUE(view.read(app).item_facts().merge_requests);
}

TEST_F(RequestListLoad, AnUntrustedListStartsNoProgram)
{
    fw::TestApp app;
    config::Config config;
    // Points the settings at the recording fake, so a gh started by the list would leave a trace.
    config.gh_path = m_gh.executable().string();
    app.set_global(settings::Settings(config, std::nullopt, theme::Appearance::Dark));
    struct Blank {
        fw::Div render(fw::Window&, fw::Context<Blank>&) { return fw::div(); }
    };
    auto blank = app.new_entity<Blank>([](auto&) { return Blank{}; });
    auto& window = app.open_test_window({800, 600}, [&](fw::Window&, fw::App&) { return fw::AnyView(blank); });
    // No load function is passed, so the view uses its default one and not an answer from memory.
    const auto view = PullRequestList::create(m_repo.root(), forge::Kind::GitHub, false, window, app);
    app.run_until_parked();
    // An explicit refresh must be turned away as well, not just the load that creation would
    // start.
    view.update(app, [](PullRequestList& state, PullRequestList::Cx& cx) { state.refresh(cx); });
    app.run_until_parked();
    EXPECT_EQ(view.read(app).error(), "The repository is not trusted yet; its requests wait for that");
    // Looks at the recorder and not at m_gh alone, so a git process would fail the test too.
    EXPECT_TRUE(m_recorder.invocations().empty());
}

}  // namespace
}  // namespace orv::review::panel
