/*
 * Checks the history view's index arithmetic, its loading and showing of entries, and its pointer
 * and key input. Most tests feed the view through a Recorder, which answers log and text reads
 * from memory and remembers them, so a test can tell whether a move read anything. The History
 * fixture opens views either undrawn or as the root of a focused window, and parks the app after
 * each step so that results have arrived before they are checked. Tests of overtaken work hold the
 * background queue instead. The last tests read a real repository.
 */
#include "workspace/history/history_view.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "actions.h"
#include "config.h"
#include "framework/test_app.h"
#include "keymap.h"
#include "settings.h"
#include "support/git_fixture.h"

namespace orv::workspace::history {
namespace {

namespace fs = std::filesystem;
namespace fw = orv::framework;
using git::HistoryEntry;
using Texts = diff_view::source::Texts;

// Entry 0 is the newest. made_entries(3) gives hash0, hash1 and hash2, so the view compares hash0
// with hash1, and hash2 has nothing older to compare with.
std::vector<HistoryEntry> made_entries(std::size_t count)
{
    std::vector<HistoryEntry> out;
    for (std::size_t i = 0; i < count; ++i) {
        const auto n = std::to_string(i);
        out.push_back({"hash" + n, "s" + n, "d" + n, "Ann", "subject " + n, "a.txt"});
    }
    return out;
}

// Answers the view's reads from memory and remembers them.
struct Recorder {
    std::vector<HistoryEntry> log;
    // While set, each log read fails with this message, whatever log holds.
    std::optional<std::string> log_error;
    // Counts log reads, failed ones included, as it is raised before the error is looked at.
    int logs = 0;
    std::vector<std::string> texts;  // "rev:path" per read
    // Held through a pointer because a std::mutex member would make the recorder impossible to
    // copy or move.
    std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();

    // The readers point back at this recorder, so it must stay in place while they are in use. It
    // also means that a change to log or log_error after the view is made shows up at the next
    // read.
    Reads reads()
    {
        return Reads{
            [this](const fs::path&, const std::string&) -> Result<std::vector<HistoryEntry>> {
                ++logs;
                if (log_error)
                    return fail(*log_error);
                return log;
            },
            [this](const fs::path&, const std::string& rev, const std::string& path) -> std::optional<std::string> {
                // The two sides are read at once, off the test's thread.
                const std::lock_guard lock(*mutex);
                // The entry "hash1:a.txt" stands for one read of a.txt at hash1. The answer always
                // has a value, so a missing old text in a test means that the view did not ask for
                // one.
                texts.push_back(rev + ":" + path);
                return "text of " + rev + "\n";
            },
        };
    }
};

// Gives m_window a root to draw, so that views opened by open() belong to a window without being
// laid out in it.
struct BlankView {
    fw::Div render(fw::Window&, fw::Context<BlankView>&) { return fw::div(); }
};

// Sets up an app with settings, actions and the keymap, plus a window with a blank root. Tests get
// a view from open() when its state is enough, or from shown() when they need a layout to point at
// or focus to type into.
class History : public test::GitTest {
protected:
    History()
    {
        m_app.set_global(settings::Settings(config::Config{}, std::nullopt, theme::Appearance::Dark));
        m_app.set_key_platform(fw::KeyPlatform::Linux);
        // The actions are registered before the keymap is installed over them. The key test relies
        // on both to get from a keystroke to a move.
        orv::actions::register_all(m_app.actions());
        EXPECT_TRUE(keymap::install({}, m_app).empty());
        auto blank = m_app.new_entity<BlankView>([](auto&) { return BlankView{}; });
        m_window = &m_app.open_test_window({1000, 700}, [&](fw::Window&, fw::App&) { return fw::AnyView(blank); });
    }

    // A view that is not drawn: its timeline is never laid out.
    fw::Entity<HistoryView> open(Reads reads, fs::path root = "/repo", fs::path path = "a.txt")
    {
        // The view is not the window's root, so its bounds() stay empty. Parking lets the log and
        // the first entry's texts arrive before the test looks, unless the background queue is
        // held.
        auto view = HistoryView::create(std::move(root), std::move(path), *m_window, m_app, std::move(reads));
        m_app.run_until_parked();
        return view;
    }
    // A view drawn as the root of a window of its own and focused, for the pointer and the keys.
    fw::Entity<HistoryView> shown(Reads reads)
    {
        // The view can only be made inside the callback that builds the window, so it is carried
        // out through this optional.
        std::optional<fw::Entity<HistoryView>> made;
        m_shown = &m_app.open_test_window({1000, 700}, [&](fw::Window& window, fw::App& app) {
            made = HistoryView::create("/repo", "a.txt", window, app, std::move(reads));
            return fw::AnyView(*made);
        });
        // Keystrokes go to the focused element, so without this the keys would not reach the view.
        m_shown->focus(made->read(m_app).focus_handle());
        m_app.run_until_parked();
        return *made;
    }
    template <class F>
    void update(const fw::Entity<HistoryView>& view, F f)
    {
        // Parking after the change runs the work it started. While a test holds the background
        // queue, that work stays queued and the view is seen as it is in between.
        view.update(m_app, [&](HistoryView& state, HistoryView::Cx& cx) { f(state, cx); });
        m_app.run_until_parked();
    }
    void move(const fw::Entity<HistoryView>& view, Move where)
    {
        update(view, [&](HistoryView& state, HistoryView::Cx& cx) { state.move(where, cx); });
    }
    const HistoryView& read(const fw::Entity<HistoryView>& view) const { return view.read(m_app); }
    const Texts* shown_texts(const fw::Entity<HistoryView>& view) const
    {
        // Null when the diff shows something other than a pair of texts. The pointer looks into
        // the diff view's own state, so ask again after each move instead of keeping it.
        return std::get_if<Texts>(&read(view).diff().read(m_app).source());
    }
    // Needs a view from shown(): m_shown is null before that, and an element that was not laid out
    // has no bounds to dereference.
    fw::Bounds timeline() { return *m_shown->element_bounds("timeline"); }
    // A full click at a window x coordinate, at mid-height of the timeline. The button is released
    // at the same point, so no drag is left over for the next step.
    void press(float x)
    {
        const fw::Point at{x, timeline().centre().y};
        m_app.simulate_mouse_move(*m_shown, at);
        m_app.simulate_input(*m_shown, fw::MouseDownEvent{at, fw::MouseButton::Left, {}, 1});
        m_app.simulate_input(*m_shown, fw::MouseUpEvent{at, fw::MouseButton::Left, {}, 1});
        m_app.run_until_parked();
    }

    fw::TestApp m_app;
    fw::Window* m_window = nullptr;
    // Null until shown() runs; timeline() and press() depend on it.
    fw::Window* m_shown = nullptr;
};

// Older raises the index and Newer lowers it, since entry 0 is the newest. With five entries,
// Older from 2 gives 3, and Older from 4 stays at 4 instead of running off the end.
TEST(HistoryMoves, EachMoveLandsWhereTheTableSays)
{
    struct Case {
        Move move;
        std::size_t from;
        std::size_t to;
    };
    const std::vector<Case> cases{
        {Move::Older, 2, 3}, {Move::Newer, 2, 1}, {Move::Oldest, 2, 4}, {Move::Newest, 2, 0},
        {Move::Older, 4, 4}, {Move::Newer, 0, 0}, {Move::Newest, 0, 0}, {Move::Oldest, 4, 4},
    };
    for (const auto& c : cases)
        EXPECT_EQ(moved_index(c.move, c.from, 5), c.to) << static_cast<int>(c.move) << " from " << c.from;
    // With no entries there is no index to land on, so each move gives nullopt rather than 0.
    for (const auto move : {Move::Older, Move::Newer, Move::Oldest, Move::Newest})
        EXPECT_EQ(moved_index(move, 0, 0), std::nullopt);
}

TEST(HistoryTimeline, ThePointerPicksTheEntryUnderIt)
{
    const fw::Bounds wide{{100, 0}, {200, 24}};
    // A timeline of width 0 must not lead to a division by zero. A pointer right of its left edge
    // picks the newest entry, and one left of it the oldest.
    const fw::Bounds flat{{100, 0}, {0, 24}};
    struct Case {
        const char* name;
        float x;
        std::optional<fw::Bounds> bounds;
        // The entry shown before the pointer moved. It decides the result only when there are no
        // bounds to map the pointer with, as in the case that stays at 3.
        std::size_t index;
        std::size_t count;
        std::optional<std::size_t> expected;
    };
    const std::vector<Case> cases{
        {"left end: oldest", 100, wide, 2, 5, 4},
        {"right end: newest", 300, wide, 2, 5, 0},
        {"middle", 200, wide, 0, 5, 2},
        {"a half rounds away from zero", 175, wide, 0, 5, 3},
        {"left of the timeline", 50, wide, 0, 5, 4},
        {"right of the timeline", 400, wide, 4, 5, 0},
        {"width 0, one pixel in", 101, flat, 2, 5, 0},
        {"width 0, far in", 180, flat, 2, 5, 0},
        {"width 0, left of it", 99, flat, 2, 5, 4},
        {"one entry", 100, wide, 0, 1, 0},
        {"no bounds yet: the entry stays", 100, std::nullopt, 3, 5, 3},
        {"middle of three", 200, wide, 0, 3, 1},
        {"empty", 200, wide, 0, 0, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(timeline_index(c.x, c.bounds, c.index, c.count), c.expected) << c.name;
}

// Fractions are measured from the left end: 1 is the newest entry and 0 the oldest. Entry 1 of 3
// sits at 1 - 1/2 = 0.5. With no entry or a single one there are no steps to divide by, and the
// thumb rests at 1.
TEST(HistoryTimeline, ThumbAndTicks)
{
    EXPECT_EQ(thumb_fraction(0, 0), 1.f);
    EXPECT_EQ(thumb_fraction(0, 1), 1.f);
    EXPECT_EQ(thumb_fraction(0, 5), 1.f);
    EXPECT_EQ(thumb_fraction(4, 5), 0.f);
    EXPECT_EQ(thumb_fraction(1, 3), 0.5f);
    // One entry needs no ticks. From two up there is one per entry, newest first, until the limit:
    // 80 entries still get theirs and 81 get none.
    EXPECT_TRUE(tick_fractions(1).empty());
    EXPECT_EQ(tick_fractions(3), (std::vector<float>{1.f, 0.5f, 0.f}));
    EXPECT_EQ(tick_fractions(80).size(), 80u);
    EXPECT_TRUE(tick_fractions(81).empty());
}

TEST_F(History, StatusAndHeadingFollowTheLoad)
{
    Recorder recorder{made_entries(3)};
    // With the queue held, the log read started by create() cannot finish, so parking stops at the
    // loading state.
    m_app.test_dispatcher().hold_background(true);
    auto view = HistoryView::create("/repo", "a.txt", *m_window, m_app, recorder.reads());
    m_app.run_until_parked();
    EXPECT_EQ(read(view).status().text, "Loading history…");
    EXPECT_EQ(read(view).heading_count(), "");
    m_app.test_dispatcher().hold_background(false);
    m_app.run_until_parked();
    EXPECT_EQ(read(view).status().text, "s0 · d0 · Ann · subject 0");
    EXPECT_FALSE(read(view).status().error);
    EXPECT_EQ(read(view).heading_count(), "1 of 3 (newest first)");
    move(view, Move::Oldest);
    // The heading counts from 1 while the index counts from 0, so index 2 reads as 3.
    EXPECT_EQ(read(view).heading_count(), "3 of 3 (newest first)");

    // A failing reload says why and keeps the entries.
    recorder.log_error = "git log: fatal: bad thing";
    update(view, [](HistoryView& state, HistoryView::Cx& cx) { state.load_history(cx); });
    EXPECT_EQ(read(view).status().text, "git log: fatal: bad thing");
    EXPECT_TRUE(read(view).status().error);
    // The failed read replaced the status alone; all three entries can still be browsed.
    EXPECT_EQ(read(view).entries().size(), 3u);
}

// An entry's new text is its own revision and its old text the next older one. Every show
// therefore costs two reads, except for the oldest entry, which has no old text.
TEST_F(History, MovesShowTheNewEntryAgainstTheOneBeforeIt)
{
    Recorder recorder{made_entries(5)};
    auto view = open(recorder.reads());
    // The two sides are read at the same time, so their order in the record is not fixed.
    std::sort(recorder.texts.begin(), recorder.texts.end());
    EXPECT_EQ(recorder.texts, (std::vector<std::string>{"hash0:a.txt", "hash1:a.txt"}));
    move(view, Move::Older);
    move(view, Move::Older);
    ASSERT_EQ(read(view).index(), 2u);
    ASSERT_NE(shown_texts(view), nullptr);
    // Two moves from 0 lead to entry 2, whose older neighbour is entry 3: hash3 is the old side
    // and hash2 the new one.
    EXPECT_EQ(*shown_texts(view), (Texts{"a.txt", "s2 · d2 · subject 2", "text of hash3\n", "text of hash2\n"}));

    move(view, Move::Oldest);
    EXPECT_EQ(read(view).index(), 4u);
    EXPECT_EQ(shown_texts(view)->old_text, std::nullopt);
    // Moves that stay put read nothing and start nothing.
    const auto reads = recorder.texts.size();
    const auto generation = read(view).generation();
    move(view, Move::Older);
    move(view, Move::Oldest);
    EXPECT_EQ(recorder.texts.size(), reads);
    move(view, Move::Newest);
    EXPECT_EQ(read(view).index(), 0u);
    // Going from entry 4 to entry 0 reads hash0 and hash1 again: texts shown earlier are not
    // reused.
    EXPECT_EQ(recorder.texts.size(), reads + 2);
    move(view, Move::Newer);
    move(view, Move::Newest);
    EXPECT_EQ(recorder.texts.size(), reads + 2);
    // Of the five moves since the generation was taken, only the one from 4 to 0 changed the
    // entry, and only that one counts.
    EXPECT_EQ(read(view).generation(), generation + 1);
}

// A move or a pointer on an empty list must neither index into it nor start work, which the
// unchanged generation shows.
TEST_F(History, OnAnEmptyListNothingMovesAndNoFileIsRead)
{
    Recorder recorder;
    auto view = open(recorder.reads());
    EXPECT_EQ(read(view).status().text, "No history for this file");
    const auto generation = read(view).generation();
    for (const auto where : {Move::Older, Move::Newer, Move::Oldest, Move::Newest})
        move(view, where);
    update(view, [](HistoryView& state, HistoryView::Cx& cx) { state.point_timeline(10, cx); });
    EXPECT_TRUE(recorder.texts.empty());
    EXPECT_EQ(read(view).generation(), generation);
}

// Results are matched against the newest work when they arrive, not taken in order of arrival.
// Holding the background queue lets the test choose that order.
TEST_F(History, WorkOvertakenByNewerWorkIsDropped)
{
    Recorder recorder{made_entries(3)};
    auto view = open(recorder.reads());
    auto& dispatcher = m_app.test_dispatcher();

    // A load whose result comes after the user showed another entry.
    recorder.log = made_entries(5);
    // The reload is queued first and the move made after it, so by the time the five entries
    // arrive they are out of date and the list stays at three.
    dispatcher.hold_background(true);
    update(view, [](HistoryView& state, HistoryView::Cx& cx) { state.load_history(cx); });
    move(view, Move::Older);
    dispatcher.hold_background(false);
    m_app.run_until_parked();
    EXPECT_EQ(read(view).entries().size(), 3u);
    EXPECT_EQ(read(view).index(), 1u);

    // Texts that arrive after a newer show.
    dispatcher.hold_background(true);
    // From entry 1 this shows entry 2 and then entry 0. Each show queues one job: job 0 belongs to
    // entry 2 and job 1 to entry 0.
    move(view, Move::Older);
    move(view, Move::Newest);
    ASSERT_EQ(dispatcher.queued_background(), 2u);
    // The newer job runs first. The older one, by then at position 0, finishes last and must not
    // replace the diff.
    dispatcher.run_background_job(1);
    m_app.run_until_parked();
    dispatcher.run_background_job(0);
    m_app.run_until_parked();
    EXPECT_EQ(shown_texts(view)->title, "s0 · d0 · subject 0");
    dispatcher.hold_background(false);
    m_app.run_until_parked();
    EXPECT_EQ(shown_texts(view)->title, "s0 · d0 · subject 0");

    // A reload that finds nothing leaves the diff as it was.
    recorder.log.clear();
    update(view, [](HistoryView& state, HistoryView::Cx& cx) { state.load_history(cx); });
    EXPECT_EQ(read(view).status().text, "No history for this file");
    EXPECT_TRUE(read(view).entries().empty());
    // The list is empty now, but the diff still shows the entry it had before the reload.
    EXPECT_EQ(shown_texts(view)->title, "s0 · d0 · subject 0");
}

// set_repository() with the same root does nothing, with another root reloads the log, and with
// none empties the view without reading.
TEST_F(History, ItFollowsItsRepository)
{
    Recorder recorder{made_entries(3)};
    auto view = open(recorder.reads(), "/work/repo");
    ASSERT_EQ(recorder.logs, 1);
    const auto generation = read(view).generation();
    // A doubled separator does not make another path, since filesystem paths compare part by part.
    // Neither a log read nor a new generation may follow.
    update(view, [](HistoryView& state, HistoryView::Cx& cx) { state.set_repository("/work//repo", cx); });
    EXPECT_EQ(recorder.logs, 1);
    EXPECT_EQ(read(view).generation(), generation);
    EXPECT_EQ(read(view).root(), fs::path("/work/repo"));

    update(view, [](HistoryView& state, HistoryView::Cx& cx) { state.set_repository("/work/moved", cx); });
    EXPECT_EQ(recorder.logs, 2);
    EXPECT_EQ(read(view).root(), fs::path("/work/moved"));
    EXPECT_EQ(read(view).diff().read(m_app).root(), fs::path("/work/moved"));
    EXPECT_EQ(read(view).entries().size(), 3u);

    // Without a root there is nothing to read, so the log count stays at 2. The file's path is
    // kept although the entries are gone.
    update(view, [](HistoryView& state, HistoryView::Cx& cx) { state.set_repository(std::nullopt, cx); });
    EXPECT_EQ(recorder.logs, 2);
    EXPECT_TRUE(read(view).entries().empty());
    EXPECT_EQ(read(view).status().text, "Repository moved to Trash");
    EXPECT_EQ(read(view).diff().read(m_app).root(), std::nullopt);
    EXPECT_EQ(read(view).path(), fs::path("a.txt"));
}

// With three entries the middle of the timeline is entry 1, the left end entry 2 and the right end
// entry 0.
TEST_F(History, ThePointerOnTheTimelinePicksAndDragsPastTheEnds)
{
    Recorder recorder{made_entries(3)};
    auto view = shown(recorder.reads());
    ASSERT_TRUE(read(view).bounds().has_value());
    const auto line = timeline();
    press(line.left() + line.size.width / 2);
    EXPECT_EQ(read(view).index(), 1u);

    // A drag keeps mapping the pointer after it leaves the timeline.
    const fw::Point start{line.left() + line.size.width / 2, line.centre().y};
    // The press starts the drag. Only x matters from here on: the moves also leave the timeline
    // above and below, and beyond either end they pick the last entry on that side.
    m_app.simulate_input(*m_shown, fw::MouseDownEvent{start, fw::MouseButton::Left, {}, 1});
    m_app.simulate_mouse_move(*m_shown, {line.left() - 300, line.centre().y + 200}, fw::MouseButton::Left);
    m_app.run_until_parked();
    EXPECT_EQ(read(view).index(), 2u);
    m_app.simulate_mouse_move(*m_shown, {line.right() + 300, line.centre().y - 100}, fw::MouseButton::Left);
    m_app.run_until_parked();
    EXPECT_EQ(read(view).index(), 0u);
    // The button comes up outside the timeline, and the drag must end there too.
    m_app.simulate_input(*m_shown, fw::MouseUpEvent{{line.right() + 300, 0}, fw::MouseButton::Left, {}, 1});
    m_app.run_until_parked();
    // Without a drag, moves over the timeline change nothing.
    m_app.simulate_mouse_move(*m_shown, {line.left() + 1, line.centre().y});
    m_app.run_until_parked();
    EXPECT_EQ(read(view).index(), 0u);
}

// The steps form one chain, each starting from the index the one before left. From 0, "oldest"
// goes to 2, "newer" to 1, "newest" to 0 and "older" to 1; the keys go on from there.
TEST_F(History, ButtonsAndKeysMoveThroughTheEntries)
{
    Recorder recorder{made_entries(3)};
    auto view = shown(recorder.reads());
    struct Step {
        // The id of the button to click or the keystroke to send, depending on click.
        const char* input;
        bool click;
        std::size_t index;
    };
    const std::vector<Step> steps{
        {"oldest", true, 2}, {"newer", true, 1},  {"newest", true, 0}, {"older", true, 1},
        {"left", false, 2},  {"right", false, 1}, {"end", false, 0},   {"home", false, 2},
    };
    for (const auto& step : steps) {
        if (step.click)
            m_app.simulate_click(*m_shown, step.input);
        else
            m_app.simulate_keystrokes(*m_shown, step.input);
        m_app.run_until_parked();
        EXPECT_EQ(read(view).index(), step.index) << step.input;
        // A click may take the focus with it, so the view gets it back before the next step sends
        // a key.
        m_shown->focus(read(view).focus_handle());
    }
}

// Pointing at the entry already shown must not read its texts again, and pointing before any
// layout must not pick an entry.
TEST_F(History, OneEntryOrAnUnlaidTimelineShowsNothingAgain)
{
    Recorder single{made_entries(1)};
    auto one = shown(single.reads());
    const auto reads = single.texts.size();
    // Both ends of the timeline map to entry 0 when it is the only one.
    press(timeline().left() + 2);
    press(timeline().right() - 2);
    EXPECT_EQ(read(one).index(), 0u);
    EXPECT_EQ(single.texts.size(), reads);
    // The thumb of one entry sits at the right end, without ticks.
    const auto thumb = *m_shown->element_bounds("timeline-thumb");
    EXPECT_FLOAT_EQ(thumb.centre().x, timeline().right());

    Recorder three{made_entries(3)};
    auto hidden = open(three.reads());
    ASSERT_FALSE(read(hidden).bounds().has_value());
    // If the timeline had been laid out, x 0 could pick an older entry. Without bounds the current
    // one stays.
    update(hidden, [](HistoryView& state, HistoryView::Cx& cx) { state.point_timeline(0, cx); });
    EXPECT_EQ(read(hidden).index(), 0u);
}

// The same views over a real repository.
class HistoryOfARepository : public History {
protected:
    test::Repo repo = test::Repo::init();
};

// Each entry carries the path the file had at that commit, and texts are read under it. Using the
// current name for an older revision would find no file there.
TEST_F(HistoryOfARepository, ARenamedFileShowsItsOldTextsUnderTheOldName)
{
    repo.commit_file("old.txt", "one\n", "add");
    repo.commit_file("old.txt", "one\ntwo\nthree\nfour\n", "grow");
    repo.git({"mv", "old.txt", "new.txt"});
    // The rename also adds a fifth line. The other four stay, so the contents are close enough for
    // git to pair the two names.
    repo.write("new.txt", "one\ntwo\nthree\nfour\nfive\n");
    repo.commit("rename");
    auto view = open(git_reads(), repo.root(), "new.txt");
    ASSERT_EQ(read(view).entries().size(), 3u) << read(view).status().text;
    EXPECT_EQ(read(view).entries()[1].path, "old.txt");
    EXPECT_EQ(*shown_texts(view), (Texts{"new.txt", entry_title(read(view).entries()[0]), "one\ntwo\nthree\nfour\n",
                                         "one\ntwo\nthree\nfour\nfive\n"}));
    // The first commit is shown wholly under the old name, and with nothing before it there is no
    // old text.
    move(view, Move::Oldest);
    EXPECT_EQ(shown_texts(view)->path, "old.txt");
    EXPECT_EQ(shown_texts(view)->old_text, std::nullopt);
    EXPECT_EQ(shown_texts(view)->new_text, "one\n");
}

// The files are committed with CRLF line ends, and both sides must reach the diff with plain
// newlines.
TEST_F(HistoryOfARepository, CarriageReturnsLeaveBothTexts)
{
    repo.commit_file("dos.txt", "a\r\nb\r\n", "add");
    repo.commit_file("dos.txt", "a\r\nc\r\n", "change");
    auto view = open(git_reads(), repo.root(), "dos.txt");
    ASSERT_NE(shown_texts(view), nullptr);
    EXPECT_EQ(shown_texts(view)->old_text, "a\nb\n");
    EXPECT_EQ(shown_texts(view)->new_text, "a\nc\n");
}

}  // namespace
}  // namespace orv::workspace::history
