/*
 * Checks Buffer's editing, history, queries, copies and file loading, mostly by comparing it with
 * plain strings. The central test, Differential, sends random edits, undos and redos to a Buffer
 * and to a simple Model, and compares text, versions, stacks, deltas and log after each step. Time
 * comes from a FakeClock, since typing is grouped by the pauses between edits. The later tests pin
 * single rules with small examples: grouping, limits of the history, line endings, conflict
 * markers and forks. The loading tests write real files and read them in blocks of many sizes,
 * expecting the result of a load in one piece.
 */
#include "text/buffer.h"

#include <random>
#include <thread>

#include <sys/stat.h>

#include <unicode/unistr.h>

#include <gtest/gtest.h>

#include "base/utf8_text.h"
#include "diagnostics/trace.h"
#include "support/fifo.h"
#include "support/temp_dir.h"

namespace orv::text {
namespace {

using namespace std::chrono_literals;
using Instant = Buffer::Instant;

// A clock that tests move by hand.
struct FakeClock {
    Instant now{};
    // The returned function keeps a pointer to this object, so the FakeClock must outlive the
    // buffers that use it and must not be moved. In the tests it is declared before the buffer for
    // that reason.
    Buffer::Clock clock()
    {
        return [this] { return now; };
    }
};

// A CR LF pair counts as one line end, at its LF. In "a\r\nb" index 1 gives false and index 2
// gives true, while a CR at the end of the text or before another character ends a line itself.
bool ends_line(const std::string& text, std::size_t i)
{
    return text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'));
}

// The column counts bytes, not characters. For "ab\ncd" and offset 4, the LF at index 2 makes row
// 1 start at 3, so the point is row 1, column 1.
Point point_in(const std::string& text, std::size_t offset)
{
    Point point;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < offset; ++i) {
        if (ends_line(text, i)) {
            ++point.row;
            line_start = i + 1;
        }
    }
    point.column = offset - line_start;
    return point;
}

std::string replay(std::string text, const std::vector<Edit>& edits)
{
    // Each range is an offset into the text as the edits before it left it, so the edits have to
    // be applied first to last, unlike a batch handed to Buffer::edit.
    for (const auto& e : edits)
        text.replace(e.range.start, e.range.end - e.range.start, e.text);
    return text;
}

// Applies deltas to `text` with the edits they came from, checking each delta's offsets and points.
void expect_deltas_match(std::string text, const std::vector<Edit>& edits, std::span<const EditDelta> deltas)
{
    // The loop indexes both lists together. The ASSERTs here leave only this function, so the
    // caller wraps the call in ASSERT_NO_FATAL_FAILURE.
    ASSERT_EQ(edits.size(), deltas.size());
    for (std::size_t i = 0; i < edits.size(); ++i) {
        const auto& e = edits[i];
        const auto& d = deltas[i];
        ASSERT_EQ(d.start_byte, e.range.start);
        ASSERT_EQ(d.old_end_byte, e.range.end);
        ASSERT_EQ(d.new_end_byte, e.range.start + e.text.size());
        // The start and the old end are positions in the text before this edit, so they are
        // compared before the replace below.
        ASSERT_EQ(d.start_point, point_in(text, e.range.start));
        ASSERT_EQ(d.old_end_point, point_in(text, e.range.end));
        text.replace(e.range.start, e.range.end - e.range.start, e.text);
        // The new end exists only once the edit is applied, so this comparison has to follow the
        // replace.
        ASSERT_EQ(d.new_end_point, point_in(text, d.new_end_byte));
    }
}

// A step keeps the whole text before and after it. Undo and redo in the model are then plain
// assignments and cannot repeat a mistake in the buffer's inverse edits.
struct ModelStep {
    std::string before;
    std::string after;
    UndoKind kind;
    bool inserted_line_feed;
    std::vector<ByteRange> selections_before;
};

// A plain-string model of the buffer's history rules.
struct Model {
    std::string text;
    // Counts edits, undos and redos alike, so an undo raises it and does not bring an older number
    // back.
    std::uint64_t version = 0;
    std::vector<ModelStep> undo;
    std::vector<ModelStep> redo;
    // Empty before the first edit and after an undo or redo, which keeps the next edit from
    // joining an older step.
    std::optional<Instant> last_edit;
    std::deque<std::uint64_t> log_versions;

    bool joins(Instant now, UndoKind kind, bool line_feed) const
    {
        // The pause is measured from the latest edit, not from the start of the step, so steady
        // typing can stay one step for long. A pause of 399 ms joins and one of 400 ms does not,
        // and a clock that went back counts as no pause. A line feed in either the last step or
        // the new edit keeps them apart.
        return kind != UndoKind::Other && last_edit && (now < *last_edit || now - *last_edit < 400ms) &&
               !undo.empty() && undo.back().kind == kind && !undo.back().inserted_line_feed && !line_feed;
    }
    void logged()
    {
        log_versions.push_back(version);
        // The log keeps the newest 64 versions: the 65th entry pushes out the first.
        if (log_versions.size() > 64)
            log_versions.pop_front();
    }
};

class Differential {
public:
    explicit Differential(std::uint32_t seed) : m_random(seed), m_buffer(initial_text())
    {
        // The model starts from the buffer's text and not from initial_text, because loading has
        // already turned CR LF into LF.
        m_model.text = m_buffer.text().to_string();
        m_buffer.set_clock(m_clock.clock());
    }

    void run(int steps)
    {
        for (int step = 0; step < steps; ++step) {
            advance_clock();
            // One number decides everything: of its 100 values 15 undo, 10 redo and 75 edit. Its
            // remainders by 7 and 11 also choose when deltas are taken and when a fork is made.
            const auto roll = m_random() % 100;
            const std::string before = m_buffer.text().to_string();
            // Pending deltas pile up over several steps until they are taken, so this count marks
            // where the deltas of the coming step begin.
            const std::size_t deltas_before = m_buffer.pending_deltas().size();
            if (roll < 15)
                undo();
            else if (roll < 25)
                redo();
            else
                edit();
            // Without the wrapper a fatal failure would end only check, and the run would go on
            // with a buffer and a model that no longer agree.
            ASSERT_NO_FATAL_FAILURE(check(before, deltas_before)) << "step " << step;
            if (roll % 7 == 0)
                m_buffer.take_pending_deltas();
            if (roll % 11 == 0)
                m_forks.emplace_back(m_buffer.fork(), m_model.text);
        }
        // The forks are compared after the last step, so edits made long after a fork have had the
        // chance to disturb its text.
        for (const auto& [fork, text] : m_forks) {
            EXPECT_EQ(fork.text().to_string(), text);
            EXPECT_TRUE(fork.undo_stack().empty() && fork.new_edits().empty() && fork.display_log().empty());
        }
    }

private:
    static std::string initial_text()
    {
        std::string text;
        for (int i = 0; i < 400; ++i)
            text += i % 9 == 0 ? "héllo wörld 😀\n" : "line of text\r\n";
        return text;  // loads with CR LF turned into LF
    }

    std::string random_text()
    {
        // CR and LF occur apart as well as together, so edits can bring a CR next to an LF already
        // in the text or split such a pair. The longer characters give offsets that an edit must
        // not cut.
        static const std::string_view fragments[] = {"a", "b", "\n", "\r", "é", "日本", "😀", " ", "\r\n", "xyz"};
        std::string text;
        // One text in twenty has 300 fragments. The others have none to three, and none turns the
        // edit into a deletion or, on an empty range, into no edit.
        const auto count = m_random() % 20 == 0 ? 300 : m_random() % 4;
        for (std::uint32_t i = 0; i < count; ++i)
            text += fragments[m_random() % std::size(fragments)];
        return text;
    }

    std::size_t boundary(std::size_t at) const
    {
        // Bytes of the form 10xxxxxx continue a character, so the offset moves forward to the next
        // start. Inside the two bytes of "é", offset 1 becomes 2.
        while (at < m_model.text.size() && (static_cast<unsigned char>(m_model.text[at]) & 0xC0) == 0x80)
            ++at;
        return at;
    }

    void advance_clock()
    {
        // The steps lie on both sides of the 400 ms limit, and -50 ms sets the clock back.
        static const std::chrono::milliseconds steps[] = {0ms, 100ms, 399ms, 400ms, 900ms, -50ms};
        m_clock.now += steps[m_random() % std::size(steps)];
    }

    void edit()
    {
        // Up to three non-overlapping ranges, handed over in shuffled order.
        std::vector<std::size_t> cuts;
        const auto count = 1 + m_random() % 3;
        for (std::uint32_t i = 0; i < count * 2; ++i) {
            // Only the first cut can fall anywhere in the text. The others lie in its first 40
            // bytes, except for about one in thirty that is drawn from the whole length.
            const auto span = m_random() % 30 == 0 ? m_model.text.size() : 40;
            cuts.push_back(boundary(std::min(
                m_model.text.size(), m_random() % (span + 1) + (i == 0 ? m_random() % (m_model.text.size() + 1) : 0))));
        }
        // Taking sorted cuts in pairs gives ranges that may touch but do not overlap.
        std::sort(cuts.begin(), cuts.end());
        std::vector<Edit> edits;
        for (std::size_t i = 0; i < cuts.size(); i += 2)
            edits.push_back({random_text(), {cuts[i], cuts[i + 1]}});
        std::shuffle(edits.begin(), edits.end(), m_random);
        // An insertion handed over after a range that starts at the same offset would overlap it.
        auto by_start = edits;
        std::stable_sort(by_start.begin(), by_start.end(),
                         [](const Edit& a, const Edit& b) { return a.range.start < b.range.start; });
        // Take a range {5, 8} handed over before an insertion at {5, 5}. Sorted by start alone
        // they keep that order, and the end 8 lies beyond the next start 5. The batch is then
        // sorted by start and end, which puts the insertion first.
        for (std::size_t i = 1; i < by_start.size(); ++i)
            if (by_start[i - 1].range.end > by_start[i].range.start)
                std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) {
                    return std::pair(a.range.start, a.range.end) < std::pair(b.range.start, b.range.end);
                });
        const auto kind = static_cast<UndoKind>(m_random() % 3);
        const std::vector<ByteRange> selections{{cuts.front(), cuts.back()}};

        // The model applies the same batch from the back, where earlier ranges stay valid.
        std::vector<Edit> sorted = edits;
        // An edit that removes nothing and inserts nothing is dropped: the buffer returns no range
        // for it, and a batch made of such edits must leave the history alone.
        std::erase_if(sorted, [](const Edit& e) { return e.range.start == e.range.end && e.text.empty(); });
        // The sort is stable because edits that start at the same offset take effect in the order
        // they were handed over.
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const Edit& a, const Edit& b) { return a.range.start < b.range.start; });
        std::string after = m_model.text;
        bool line_feed = false;
        for (auto it = sorted.rbegin(); it != sorted.rend(); ++it) {
            after.replace(it->range.start, it->range.end - it->range.start, it->text);
            line_feed = line_feed || it->text.find('\n') != std::string::npos;
        }

        const auto ranges = m_buffer.edit(edits, selections, kind);
        ASSERT_EQ(ranges.size(), sorted.size());
        // Turns offsets in the old text into offsets in the new one. If {0, 1} becomes "xy", the
        // shift is 2 - 1 = 1, and an edit at 5 ends up at 6. It is signed because deletions make
        // it negative.
        std::int64_t shift = 0;
        for (std::size_t i = 0; i < sorted.size(); ++i) {
            const auto start = static_cast<std::size_t>(static_cast<std::int64_t>(sorted[i].range.start) + shift);
            EXPECT_EQ(ranges[i], (ByteRange{start, start + sorted[i].text.size()}));
            EXPECT_EQ(after.substr(ranges[i].start, sorted[i].text.size()), sorted[i].text);
            shift += static_cast<std::int64_t>(sorted[i].text.size()) -
                     static_cast<std::int64_t>(sorted[i].range.end - sorted[i].range.start);
        }
        // A batch without effect must not raise the version, clear the redo steps or move the time
        // of the last edit, so the model stays as it is.
        if (sorted.empty())
            return;

        ++m_model.version;
        m_model.logged();
        m_model.redo.clear();
        // A joined edit changes only the text after the step. The text before it, its kind and its
        // first selections stay, so one undo takes back the whole group.
        if (m_model.joins(m_clock.now, kind, line_feed))
            m_model.undo.back().after = after;
        else
            m_model.undo.push_back({m_model.text, after, kind, line_feed, selections});
        m_model.last_edit = m_clock.now;
        m_model.text = after;

        // The top step's inverse edits, applied backwards, restore the text before the step.
        const auto& top = m_buffer.undo_stack().back();
        // Inverse edits refer to the text after the step, and each was recorded after the ones
        // before it, so they are undone last to first.
        std::string undone = m_model.text;
        for (auto it = top.inverse.rbegin(); it != top.inverse.rend(); ++it)
            undone.replace(it->range.start, it->range.end - it->range.start, it->text);
        EXPECT_EQ(undone, m_model.undo.back().before);
        EXPECT_EQ(replay(m_model.undo.back().before, top.edits), m_model.text);
        EXPECT_EQ(top.selections_before, m_model.undo.back().selections_before);
    }

    void undo()
    {
        const auto step = m_buffer.undo();
        // The buffer must report a step exactly when the model has one, and the call on an empty
        // stack must change nothing.
        ASSERT_EQ(step.has_value(), !m_model.undo.empty());
        if (!step)
            return;
        EXPECT_EQ(step->selections_before, m_model.undo.back().selections_before);
        m_model.text = m_model.undo.back().before;
        m_model.redo.push_back(std::move(m_model.undo.back()));
        m_model.undo.pop_back();
        ++m_model.version;
        m_model.logged();
        // Forgetting the time makes the next edit start its own step, however quickly it follows.
        m_model.last_edit.reset();
    }

    void redo()
    {
        const auto step = m_buffer.redo();
        ASSERT_EQ(step.has_value(), !m_model.redo.empty());
        if (!step)
            return;
        // The stored text is put back whole, and the step moves to the undo stack with its first
        // selections and kind unchanged.
        m_model.text = m_model.redo.back().after;
        m_model.undo.push_back(std::move(m_model.redo.back()));
        m_model.redo.pop_back();
        ++m_model.version;
        m_model.logged();
        m_model.last_edit.reset();
    }

    void check(const std::string& before, std::size_t deltas_before)
    {
        ASSERT_EQ(m_buffer.text().to_string(), m_model.text);
        ASSERT_EQ(m_buffer.version(), m_model.version);
        ASSERT_EQ(m_buffer.undo_stack().size(), m_model.undo.size());
        ASSERT_EQ(m_buffer.redo_stack().size(), m_model.redo.size());
        ASSERT_EQ(m_buffer.last_edit(), m_model.last_edit);

        // Taking the edits empties the buffer's list, so the next step sees only its own. An undo
        // or redo must report edits too: replayed on the old text, they have to give the new one.
        const auto edits = m_buffer.take_new_edits();
        ASSERT_EQ(replay(before, edits), m_model.text);
        const auto deltas = std::span(m_buffer.pending_deltas()).subspan(deltas_before);
        ASSERT_NO_FATAL_FAILURE(expect_deltas_match(before, edits, deltas));

        const auto& log = m_buffer.display_log();
        ASSERT_EQ(log.size(), m_model.log_versions.size());
        for (std::size_t i = 0; i < log.size(); ++i)
            ASSERT_EQ(log[i].version, m_model.log_versions[i]);
        // Without edits this step logged nothing, so the last entry would belong to an earlier
        // step, or the log might be empty.
        if (!edits.empty()) {
            ASSERT_EQ(log.back().version, m_buffer.version());
            ASSERT_TRUE(std::equal(log.back().deltas.begin(), log.back().deltas.end(), deltas.begin(), deltas.end()));
        }
    }

    std::mt19937 m_random;
    // Declared before the buffer and the forks, so it is destroyed after them and the clock
    // function stays usable throughout.
    FakeClock m_clock;
    Buffer m_buffer;
    Model m_model;
    std::vector<std::pair<Buffer, std::string>> m_forks;
};

TEST(Buffer, RandomEditsUndosAndRedosMatchAStringModel)
{
    // Fixed seeds make a failing run repeatable, and the trace tells which of them failed.
    for (const std::uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        Differential(seed).run(2500);
    }
}

TEST(Buffer, GroupsQuickTypingAndDeleting)
{
    struct Step {
        // Time that passes before this edit, counted from the one before it.
        std::chrono::milliseconds after;
        UndoKind kind;
        std::string_view text;  // inserted at the end; empty deletes the last character
    };
    const struct {
        std::string_view name;
        std::vector<Step> steps;
        std::size_t undo_steps;
    } cases[] = {
        {"three letters 100 ms apart",
         {{0ms, UndoKind::Typing, "a"}, {100ms, UndoKind::Typing, "b"}, {100ms, UndoKind::Typing, "c"}},
         1},
        {"a pause of 400 ms", {{0ms, UndoKind::Typing, "a"}, {400ms, UndoKind::Typing, "b"}}, 2},
        {"a pause just under 400 ms", {{0ms, UndoKind::Typing, "a"}, {399ms, UndoKind::Typing, "b"}}, 1},
        {"steady typing keeps one step",
         {{0ms, UndoKind::Typing, "a"},
          {300ms, UndoKind::Typing, "b"},
          {300ms, UndoKind::Typing, "c"},
          {300ms, UndoKind::Typing, "d"}},
         1},
        {"a line feed stands alone",
         {{0ms, UndoKind::Typing, "a"}, {10ms, UndoKind::Typing, "\n"}, {10ms, UndoKind::Typing, "b"}},
         3},
        {"deleting after typing", {{0ms, UndoKind::Typing, "a"}, {10ms, UndoKind::Deleting, ""}}, 2},
        {"deletes group",
         {{0ms, UndoKind::Typing, "abc"}, {10ms, UndoKind::Deleting, ""}, {10ms, UndoKind::Deleting, ""}},
         2},
        {"other never groups", {{0ms, UndoKind::Other, "a"}, {10ms, UndoKind::Other, "b"}}, 2},
        {"typing after other", {{0ms, UndoKind::Other, "a"}, {10ms, UndoKind::Typing, "b"}}, 2},
        {"the clock going back", {{0ms, UndoKind::Typing, "a"}, {-5000ms, UndoKind::Typing, "b"}}, 1},
    };
    for (const auto& c : cases) {
        FakeClock clock;
        Buffer buffer("x\n\n");
        buffer.set_clock(clock.clock());
        for (const auto& step : c.steps) {
            clock.now += step.after;
            // The end is read anew for each step, because the step before has changed the length.
            // The texts are plain ASCII, so end - 1 is the start of the last character.
            const std::size_t end = buffer.text().size();
            if (step.text.empty())
                buffer.edit({{"", {end - 1, end}}}, {}, step.kind);
            else
                buffer.edit({{std::string(step.text), {end, end}}}, {}, step.kind);
        }
        EXPECT_EQ(buffer.undo_stack().size(), c.undo_steps) << c.name;
        // The version counts edits even when they join: three letters in one undo step still give
        // version 3.
        EXPECT_EQ(buffer.version(), c.steps.size()) << c.name;
        // Undoes until nothing is left. However the edits were grouped, this must lead back to the
        // loaded text.
        while (buffer.undo()) {
        }
        EXPECT_EQ(buffer.text().to_string(), "x\n\n") << c.name;
    }
}

TEST(Buffer, JoinedStepKeepsFirstSelectionsAndLastCarets)
{
    FakeClock clock;
    Buffer buffer("");
    buffer.set_clock(clock.clock());
    buffer.edit({{"a", {0, 0}}}, std::vector<ByteRange>{{0, 0}}, UndoKind::Typing);
    clock.now += 50ms;
    buffer.edit({{"b", {1, 1}}}, std::vector<ByteRange>{{1, 1}}, UndoKind::Typing);
    ASSERT_EQ(buffer.undo_stack().size(), 1u);
    const auto& step = buffer.undo_stack().back();
    EXPECT_EQ(step.selections_before, (std::vector<ByteRange>{{0, 0}}));
    // The joined step takes its carets from the later edit: "b" inserted at 1 leaves the caret at
    // 2.
    EXPECT_EQ(step.selections_after, (std::vector<ByteRange>{{2, 2}}));
    EXPECT_EQ(step.edits.size(), 2u);
    // Undo ends grouping: the next keystroke starts a new step.
    buffer.undo();
    clock.now += 10ms;
    buffer.edit({{"c", {0, 0}}}, {}, UndoKind::Typing);
    EXPECT_EQ(buffer.undo_stack().size(), 1u);
    // The new edit discards the step that could have been redone.
    EXPECT_TRUE(buffer.redo_stack().empty());
}

TEST(Buffer, BatchesApplyInSortedOrder)
{
    Buffer digits("0123456789");
    // Both ranges refer to the text before the batch, although they are handed over out of order.
    // "xy" replaces one byte at 0 and moves the rest by 1, so "z" ends up at {6, 7}.
    const auto ranges = digits.edit({{"z", {5, 6}}, {"xy", {0, 1}}}, {}, UndoKind::Other);
    EXPECT_EQ(digits.text().to_string(), "xy1234z6789");
    EXPECT_EQ(ranges, (std::vector<ByteRange>{{0, 2}, {6, 7}}));
    // The recorded edits are in the order applied, and the second range is already shifted from
    // {5, 6} to {6, 7}, as replay needs it.
    EXPECT_EQ(digits.new_edits(), (std::vector<Edit>{{"xy", {0, 1}}, {"z", {6, 7}}}));

    Buffer same_offset("o");
    // Two insertions at one offset keep the order they were given in: "a" lands at 1 and "b"
    // behind it at 2.
    EXPECT_EQ(same_offset.edit({{"a", {1, 1}}, {"b", {1, 1}}}, {}, UndoKind::Typing),
              (std::vector<ByteRange>{{1, 2}, {2, 3}}));
    EXPECT_EQ(same_offset.text().to_string(), "oab");

    Buffer untouched("abc");
    untouched.edit({{"x", {0, 1}}}, {}, UndoKind::Other);
    untouched.undo();
    // An edit and its undo make version 2 and leave one redo step. The empty edit after them must
    // not disturb either.
    EXPECT_TRUE(untouched.edit({{"", {1, 1}}}, {}, UndoKind::Other).empty());
    EXPECT_EQ(untouched.version(), 2u);
    EXPECT_EQ(untouched.redo_stack().size(), 1u);
    EXPECT_EQ(untouched.undo_stack().size(), 0u);
}

TEST(Buffer, HistoryAndLogAreBounded)
{
    Buffer buffer("");
    // UndoKind::Other does not join, so the loop makes one step more than the history holds and
    // exactly one has to be dropped.
    for (std::size_t i = 0; i < max_undo_steps + 1; ++i)
        buffer.edit({{"a", {i, i}}}, {}, UndoKind::Other);
    EXPECT_EQ(buffer.undo_stack().size(), max_undo_steps);
    EXPECT_EQ(buffer.undo_stack().front().edits.front().range, (ByteRange{1, 1}));  // the first step left
    EXPECT_EQ(buffer.display_log().size(), max_display_log);
    // The newest version is max_undo_steps + 1. With 64 entries kept, the oldest is 63 below it.
    EXPECT_EQ(buffer.display_log().front().version, max_undo_steps + 1 - 63);
    EXPECT_EQ(buffer.display_log().back().version, buffer.version());
}

// A full history reuses the storage of the step it drops; the new step holds only its own edit.
TEST(Buffer, StepsAfterAFullHistoryHoldOnlyTheirOwnEdit)
{
    Buffer buffer(std::string(200, 'a'));
    const std::vector<ByteRange> carets{{2, 2}, {5, 5}};
    std::vector<Edit> batch;
    // A hundred one-byte replacements at 0, 2, 4 and so on up to 198 make a single step with far
    // more edits than the ones that follow.
    for (std::size_t i = 0; i < 100; ++i)
        batch.push_back({"b", {2 * i, 2 * i + 1}});
    buffer.edit(batch, carets, UndoKind::Typing);
    // One step fewer than the limit joins the big batch, so the history is exactly full and
    // nothing has been dropped yet.
    for (std::size_t i = 0; i + 1 < max_undo_steps; ++i)
        buffer.edit({{"c", {0, 0}}}, carets, UndoKind::Other);
    ASSERT_EQ(buffer.undo_stack().size(), max_undo_steps);

    // The first drops the big batch, the second a one-edit step.
    const Transaction expected[] = {
        {{{"", {0, 1}}}, {{"c", {0, 0}}}, carets, {{0, 0}}, UndoKind::Deleting},
        {{{"x", {0, 1}}}, {{"c", {0, 1}}}, {}, {{1, 1}}, UndoKind::Typing},
    };
    // The first row deletes the "c" at 0, so its inverse inserts "c" there again; the second
    // replaces one, so its inverse covers the "x". Their kinds differ from the kind of the step
    // before, so neither joins it and both push an old step out.
    for (const auto& step : expected) {
        buffer.edit({step.edits.front()}, step.selections_before, step.kind);
        EXPECT_EQ(buffer.undo_stack().size(), max_undo_steps);
        EXPECT_EQ(buffer.undo_stack().back(), step);
        EXPECT_EQ(buffer.display_log().back().deltas.size(), 1u);
    }
    // The big batch was of the kind Typing, so a front step of the kind Other shows that it has
    // left.
    EXPECT_EQ(buffer.undo_stack().front().kind, UndoKind::Other);
}

TEST(Buffer, LineEndingsRoundTrip)
{
    // One CR LF is enough to save with CR LF throughout, so the mixed "a\r\nb\n" gains a CR.
    // Loading drops only the CR directly before an LF: "a\r\r\n" becomes "a\r\n", and saving puts
    // the missing CR back.
    const struct {
        std::string_view loaded, text, saved;
        bool crlf;
    } cases[] = {
        {"a\r\nb\r\n", "a\nb\n", "a\r\nb\r\n", true},
        {"a\r\nb\n", "a\nb\n", "a\r\nb\r\n", true},
        {"a\rb\n", "a\rb\n", "a\rb\n", false},
        {"a\r\r\n", "a\r\n", "a\r\r\n", true},
        {"", "", "", false},
    };
    for (const auto& c : cases) {
        const Buffer buffer(c.loaded);
        EXPECT_EQ(buffer.text().to_string(), c.text) << c.loaded;
        EXPECT_EQ(buffer.saved_text().to_string(), c.text) << c.loaded;
        EXPECT_EQ(buffer.crlf(), c.crlf) << c.loaded;
        EXPECT_EQ(buffer.text_for_save(), c.saved) << c.loaded;
    }
    // Saving and loading again gives the same text, even for a CR typed before a line break.
    Buffer typed("a\r\nb");
    // Edits keep a CR as it is, so the text becomes "a\r\n\nb". Saving writes "a\r\r\n\r\nb", and
    // loading takes one CR from each LF again.
    typed.edit({{"\r\n", {1, 1}}}, {}, UndoKind::Other);
    EXPECT_EQ(Buffer(typed.text_for_save()).text().to_string(), typed.text().to_string());
}

TEST(Buffer, LineQueries)
{
    // The lines start at 0, 4, 9 and 13, and the text is 17 bytes long. The expectations below
    // follow from these offsets.
    const Buffer buffer("abc\n\t  x\n   \nlast");
    EXPECT_EQ(buffer.line_count(), 4u);
    // A row past the last one gives the end of the text.
    EXPECT_EQ(buffer.line_start(4), buffer.text().size());
    EXPECT_EQ(buffer.line_slice(9).to_string(), "last");
    EXPECT_EQ(buffer.line_slice(0).to_string(), "abc\n");
    EXPECT_EQ(buffer.line_text(1), "\t  x");
    // A column too large stops before the line feed, at 3, not at the start of the next line.
    EXPECT_EQ(buffer.point_to_offset(0, 999), 3u);
    EXPECT_EQ(buffer.point_to_offset(3, 999), buffer.text().size());
    // A row too large falls back to the last line, and the column still counts: 13 + 1 = 14.
    EXPECT_EQ(buffer.point_to_offset(99, 1), 14u);
    EXPECT_EQ(buffer.line_indent_end(1), 4u + 3);
    // A line of blanks alone is indented up to its line feed: 9 + 3 = 12.
    EXPECT_EQ(buffer.line_indent_end(2), 12u);
    EXPECT_EQ(buffer.line_indent_end(3), 13u);
    EXPECT_EQ(buffer.offset_to_point(5), (Point{1, 1}));
    // An offset past the end is not cut back: 19 - 13 gives column 6 on the last row.
    EXPECT_EQ(buffer.offset_to_point(buffer.text().size() + 2), (Point{3, 6}));
}

TEST(Buffer, FindsTheConflictMarkerAcrossAChunkJoint)
{
    bool split_seen = false;
    // The marker's start moves byte by byte through a span as wide as a chunk, so some lengths
    // must put a joint inside it.
    for (std::size_t pad = max_chunk_bytes / 5; pad < max_chunk_bytes * 6 / 5; ++pad) {
        const std::string text = std::string(pad, 'a') + "<<<<<<< yours\n" + std::string(pad, 'b');
        const Buffer buffer(text);
        const std::size_t marker = pad;
        // Looks for a joint strictly inside the marker's eight bytes, the seven signs and the
        // blank.
        for (std::size_t at = marker + 1; at < marker + 8; ++at)
            split_seen = split_seen || buffer.text().is_chunk_boundary(at);
        EXPECT_TRUE(buffer.contains()) << pad;
    }
    // Proves that the loop met the case it is meant for; without a split marker its other
    // expectations would say little.
    EXPECT_TRUE(split_seen);
    // Seven signs without a blank after them are not a marker.
    EXPECT_FALSE(Buffer(std::string(5000, 'a') + "<<<<<<<\n").contains());
    EXPECT_FALSE(Buffer("").contains());
}

TEST(Buffer, AReadFileKnowsItsConflictMarkerUntilItsTextChanges)
{
    orv::test::TempDir dir;
    for (const bool marked : {false, true}) {
        const auto text = std::string(3000, 'a') + (marked ? "\n<<<<<<< ours\n" : "\n") + std::string(3000, 'b');
        // Small blocks, so that a marker could fall across two of them.
        auto buffer = *Buffer::from_file(dir.write("f.txt", text), 3001);
        EXPECT_EQ(buffer.contains(), marked);
        EXPECT_EQ(buffer.fork().contains(), marked);
        const auto end = buffer.text().size();
        // The marker begins at byte 3001, after 3000 letters and a line feed. The edit removes it,
        // or adds one to the text that had none, so an answer remembered from loading would now be
        // wrong.
        buffer.edit({Edit{marked ? "" : "<<<<<<< theirs\n", {marked ? 3001 : end, marked ? 3015 : end}}}, {},
                    UndoKind::Other);
        EXPECT_EQ(buffer.contains(), !marked);
        buffer.undo();
        EXPECT_EQ(buffer.contains(), marked);
    }
}

TEST(Buffer, CopiesShareTextButNotHistory)
{
    Buffer buffer("one\ntwo\n");
    buffer.edit({{"1", {0, 3}}}, {}, UndoKind::Other);
    buffer.set_force_modified(true);
    const Buffer fork = buffer.fork();
    EXPECT_EQ(fork.text().to_string(), "1\ntwo\n");
    // A fork keeps the version and the forced modified state, while its undo steps, deltas and new
    // edits start empty.
    EXPECT_EQ(fork.version(), 1u);
    EXPECT_TRUE(fork.force_modified());
    EXPECT_TRUE(fork.undo_stack().empty() && fork.pending_deltas().empty() && fork.new_edits().empty());
    buffer.edit({{"X", {0, 0}}}, {}, UndoKind::Other);
    EXPECT_EQ(fork.text().to_string(), "1\ntwo\n");

    const auto syntax = Buffer::for_syntax(buffer.text(), buffer.pending_deltas(), buffer.version());
    EXPECT_EQ(syntax.version(), 2u);
    // Neither edit's delta has been taken from the buffer, so both are handed on, and the saved
    // text is the text passed in, not the one first loaded.
    EXPECT_EQ(syntax.pending_deltas().size(), 2u);
    EXPECT_EQ(syntax.saved_text().to_string(), "X1\ntwo\n");
    EXPECT_FALSE(syntax.crlf());
}

TEST(Buffer, ForkReadsOnAnotherThreadWhileTheOriginalChanges)
{
    std::string text;
    for (int i = 0; i < 2000; ++i)
        text += "line " + std::to_string(i) + "\n";
    Buffer buffer(text);
    buffer.edit({{"edited\n", {0, 0}}}, {}, UndoKind::Other);
    const std::string forked_text = buffer.text().to_string();
    Buffer fork = buffer.fork();
    bool same = true;
    // The thread alone writes same until it is joined, and it reads nothing of the original
    // buffer, so no lock is needed here.
    std::thread reader([&fork, &forked_text, &same] {
        for (int round = 0; round < 50; ++round)
            same = same && fork.text().to_string() == forked_text;
    });
    for (std::size_t i = 0; i < 2000; ++i) {
        // The stride scatters the insertions over the growing text, so many parts of the text
        // shared with the fork are touched. The text is ASCII, so each offset is the start of a
        // character.
        const std::size_t at = (i * 7919) % buffer.text().size();
        buffer.edit({{"x", {at, at}}}, {}, UndoKind::Typing);
    }
    reader.join();
    EXPECT_TRUE(same);
    EXPECT_EQ(fork.text().to_string(), forked_text);
}

TEST(Buffer, LoadsFilesLossily)
{
    test::TempDir dir;
    const auto file = dir.write("bad.txt", "ok \xFF\xC3 \xE2\x82 end\r\n\xF0\x9F\x98\x80");
    const auto buffer = Buffer::from_file(file);
    ASSERT_TRUE(buffer) << buffer.error().message;
    // Three repairs: FF can start no character, C3 is followed by a blank instead of its second
    // byte, and E2 82 lacks its third byte. The last two bytes together give a single replacement
    // character.
    EXPECT_EQ(buffer->text().to_string(), "ok \uFFFD\uFFFD \uFFFD end\n\U0001F600");
    EXPECT_TRUE(buffer->crlf());
    EXPECT_EQ(buffer->path(), file);

    const auto missing = Buffer::from_file(dir.path() / "missing.txt");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().message.find("missing.txt"), std::string::npos);
    EXPECT_NE(missing.error().message.find("No such file"), std::string::npos);
    const auto folder = Buffer::from_file(dir.path());
    ASSERT_FALSE(folder);
    EXPECT_NE(folder.error().message.find("directory"), std::string::npos);
}

// Only a file that really holds bytes that are not UTF-8 is marked, however its reads are cut.
TEST(Buffer, KnowsWhetherItsFileHeldBytesThatAreNotUtf8)
{
    test::TempDir dir;
    const struct {
        // The row with NUL bytes passes its length, 10, because a view made from the bare literal
        // would stop at the first NUL.
        std::string_view bytes;
        bool invalid;
    } cases[] = {
        {"", false},
        {"plain\n", false},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\r\n", false},
        {"caf\xE9\n", true},
        {std::string_view("\x89PNG\r\n\x1A\n\0\0", 10), true},
        {"ends inside a character \xE2\x82", true},
    };
    for (const auto& c : cases) {
        const auto file = dir.write("f.txt", c.bytes);
        // Blocks of 1 to 3 bytes cut valid characters apart, which must not count as invalid. A
        // character cut off by the end of the file must.
        for (const std::size_t block : {1, 2, 3, 4096}) {
            const auto loaded = Buffer::from_file(file, block);
            ASSERT_TRUE(loaded) << loaded.error().message;
            EXPECT_EQ(loaded->invalid_utf8(), c.invalid) << c.bytes << " in blocks of " << block;
            EXPECT_EQ(loaded->fork().invalid_utf8(), c.invalid) << c.bytes;
        }
    }
}

// Blocks of every small size put a block's end inside every sequence, pair and repair below, and
// the loaded text must be what one piece of the same bytes gives.
TEST(Buffer, LoadsInBlocksAsInOnePiece)
{
    test::TempDir dir;
    const std::string bytes = "a\r\nb\rc\r\r\nd \xE2\x82\xAC \xF0\x9F\x98\x80 \xE2\x82x \xFF\xC3 \xED\xA0\x80 "
                              "\xC3\xA9\r\n<<<<<<< ours\n=======\r\n>>>>>>> theirs\r\xF0\x9F";
    const auto file = dir.write("blocks.txt", bytes);
    // The reference is built in memory from the repaired bytes, so it does not depend on how a
    // file is read.
    const Buffer whole(to_valid_utf8(bytes));
    for (const std::size_t block : {1, 2, 3, 4, 5, 7, 8, 13, 1000}) {
        const auto loaded = Buffer::from_file(file, block);
        ASSERT_TRUE(loaded) << loaded.error().message;
        EXPECT_EQ(loaded->text().to_string(), whole.text().to_string()) << block;
        EXPECT_EQ(loaded->text().summary(), whole.text().summary()) << block;
        EXPECT_EQ(loaded->crlf(), whole.crlf()) << block;
        EXPECT_EQ(loaded->text().next_marker_line(0), whole.text().next_marker_line(0)) << block;
        EXPECT_EQ(loaded->saved_text().to_string(), whole.text().to_string()) << block;
    }
    // Large enough for many leaves: their joints split no character and no CR LF pair.
    std::string large;
    // The three pieces have 10, 2 and 5 bytes, so the pattern repeats after 17. They mix CR LF, a
    // lone CR and a lone LF with characters of three and four bytes.
    for (int i = 0; large.size() < 300'000; ++i)
        large += i % 3 == 0 ? "line \xE2\x82\xAC\r\n" : (i % 3 == 1 ? "x\r" : "\xF0\x9F\x98\x80\n");
    const auto large_file = dir.write("large.txt", large);
    const Buffer large_whole(to_valid_utf8(large));
    // Neither size is a multiple of 17: 4093 leaves 13 and 65536 leaves 1. The block ends
    // therefore wander through the pattern and do not keep hitting one place in it.
    for (const std::size_t block : {std::size_t{4093}, std::size_t{65536}}) {
        const auto loaded = Buffer::from_file(large_file, block);
        ASSERT_TRUE(loaded) << loaded.error().message;
        EXPECT_EQ(loaded->text().to_string(), large_whole.text().to_string()) << block;
        EXPECT_EQ(loaded->text().summary(), large_whole.text().summary()) << block;
        for (const std::size_t line : {0, 1, 2, 1000, 30'000})
            EXPECT_EQ(loaded->line_start(line), large_whole.line_start(line)) << block << " " << line;
    }
}

TEST(Buffer, RefusesAFifoWithoutWaitingForAWriter)
{
    test::TempDir dir;
    const auto fifo = dir.path() / "fifo";
    // Opening a FIFO for reading normally blocks until something opens it for writing, and nothing
    // does so here.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto buffer = test::read_without_waiting(fifo, [&] { return Buffer::from_file(fifo); });
    ASSERT_FALSE(buffer);
    EXPECT_EQ(buffer.error().message, "reading " + fifo.string() + ": not a regular file");
}

TEST(Buffer, DecodesMaximalInvalidSubpartsOnce)
{
    // An unfinished but valid beginning such as E2 82 gives one replacement. In ED A0 80 the
    // second byte cannot follow the first, so each of the three is replaced alone, and F4 90 80
    // 80, beyond the last code point, gives four. The literal around \x80 is split because the b
    // would be read as a further hex digit.
    const struct {
        std::string_view bytes, text;
    } cases[] = {
        {"\xE2\x82\xAC", "\u20AC"},
        {"\xE2\x82", "\uFFFD"},
        {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},
        {"\xC0\xAF", "\uFFFD\uFFFD"},
        {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"a\x80"
         "b",
         "a\uFFFD"
         "b"},
        {"\xF0\x9F\x98", "\uFFFD"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(orv::to_utf8_lossy(c.bytes), c.text) << c.text;
}

TEST(Buffer, DecodingAgreesWithIcu)
{
    // ICU replaces the same maximal invalid subparts; random mixes of fragments, valid or not.
    const std::string_view fragments[] = {"a",    "\xC3\xA9", "\xE6\x97\xA5",     "\xF0\x9F\x98\x80", "\x80",
                                          "\xC3", "\xE6\x97", "\xF0\x9F",         "\xED\xA0\x80",     "\xF4\x90",
                                          "\xFF", "\xC0\x80", "0123456789abcdef", "\xEF\xBF\xBD"};
    std::mt19937 random(5);
    for (int round = 0; round < 3000; ++round) {
        std::string bytes;
        const auto count = random() % 12;
        for (std::uint32_t i = 0; i < count; ++i)
            bytes += fragments[random() % std::size(fragments)];
        std::string expected;
        icu::UnicodeString::fromUTF8(bytes).toUTF8String(expected);
        ASSERT_EQ(orv::to_utf8_lossy(bytes), expected) << testing::PrintToString(bytes);
        // Bytes are valid exactly when decoding leaves them unchanged. Looking for the replacement
        // character would not do, since the fragment EF BF BD is that character, validly encoded.
        ASSERT_EQ(is_valid_utf8(bytes), expected == bytes) << testing::PrintToString(bytes);
    }
}

TEST(Buffer, TracesTheLoadStages)
{
    namespace trace = diagnostics::trace;
    test::TempDir dir;
    const auto file = dir.write("traced.txt", "text\n");
    // The trace has to be installed before the load, with this file as its primary one, for the
    // stages to be recorded under that role.
    trace::install(trace::make_fixtures(file, std::nullopt), trace::Clock::now());
    ASSERT_TRUE(Buffer::from_file(file));
    const auto report = trace::finish();
    std::vector<std::string_view> stages;
    for (const auto& event : report.events) {
        stages.push_back(event.stage);
        EXPECT_NE(event.stream, 0u);
        EXPECT_EQ(event.role, trace::role_primary);
    }
    // The stages must come once each and in the order of the work: reading, decoding, then
    // building the rope.
    EXPECT_EQ(stages, (std::vector<std::string_view>{"file.read", "file.decode", "file.rope"}));
}

}  // namespace
}  // namespace orv::text
