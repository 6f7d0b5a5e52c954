/*
 * Checks which lines form a conflict block and whether a block list stays right while its text is
 * edited. A table of small texts fixes the marker rules. Followed pairs a buffer with its list: an
 * edit or undo changes the buffer, update_conflicts adjusts the list, and the pending deltas are
 * then cleared. The randomized tests compare that list after each step with a fresh
 * scan_conflicts, so they prove agreement between the two, while the expected values in the table
 * vouch for the scan itself.
 */
#include "text/conflict.h"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "text/buffer.h"

namespace orv::text {
namespace {

// A block list kept up to date with its buffer the way an editor keeps it, edit by edit.
struct Followed {
    Buffer buffer;
    std::vector<Conflict> conflicts;

    explicit Followed(std::string_view text) : buffer(text)
    {
        // Whatever is pending from construction is dropped before the scan, so the first follow()
        // meets only deltas of edits made after the list was built.
        buffer.take_pending_deltas();
        conflicts = scan_conflicts(buffer);
    }
    void edit(Edit edit) { edits({std::move(edit)}); }
    void edits(std::vector<Edit> edits)
    {
        buffer.edit(std::move(edits), {}, UndoKind::Typing);
        follow();
    }
    void undo()
    {
        buffer.undo();
        follow();
    }
    void follow()
    {
        // The update has to run before the deltas are taken, since taking them empties the record
        // of what changed. Clearing them afterwards keeps the next update from applying the same
        // change twice.
        update_conflicts(conflicts, buffer);
        buffer.take_pending_deltas();
    }
    std::string text() const { return buffer.text().to_string(); }
};

TEST(Conflicts, ScanFindsCompleteBlocks)
{
    const struct {
        std::string_view name;
        std::string_view text;
        std::vector<Conflict> expected;
    } cases[] = {
        {"as written", "a\n<<<<<<< yours (unsaved)\nb\n=======\nc\n>>>>>>> disk\nd\n", {{1, 3, 5}}},
        {"separator with a trailing blank", "<<<<<<< x\n======= \n>>>>>>> y\n", {{0, 1, 2}}},
        {"separator at the text end", "<<<<<<< x\n=======", {}},
        {"eight equals signs", "<<<<<<< x\n========\n>>>>>>> y\n", {}},
        {"start marker without its blank", "<<<<<<<\n=======\n>>>>>>> y\n", {}},
        {"end marker without its blank", "<<<<<<< x\n=======\n>>>>>>>\n", {}},
        {"end before the separator waits", "<<<<<<< x\n>>>>>>> y\n=======\n>>>>>>> z\n", {{0, 2, 3}}},
        {"a second start restarts", "<<<<<<< a\n=======\n<<<<<<< b\n=======\n>>>>>>> c\n", {{2, 3, 4}}},
        {"a later separator wins", "<<<<<<< a\n=======\nx\n=======\n>>>>>>> c\n", {{0, 3, 4}}},
        {"unfinished block", "<<<<<<< a\n=======\nx\n", {}},
        {"two blocks", "<<<<<<< a\n=======\n>>>>>>> b\n<<<<<<< c\n=======\n>>>>>>> d\n", {{0, 1, 2}, {3, 4, 5}}},
        {"end marker outside a block", ">>>>>>> a\n<<<<<<< b\n=======\n>>>>>>> c\n", {{1, 2, 3}}},
        {"separator ending in a wide space", "<<<<<<< a\n=======\u3000\n>>>>>>> c\n", {{0, 1, 2}}},
        {"lone CR breaks lines", "<<<<<<< a\r=======\r>>>>>>> c\r", {{0, 1, 2}}},
        {"no marker at all", "=======\n>>>>>>> c\n", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(scan_conflicts(Buffer(c.text)), c.expected) << c.name;
}

TEST(Conflicts, ListFollowsEdits)
{
    Buffer buffer("<<<<<<< a\nmine\n");
    EXPECT_TRUE(buffer.contains());
    EXPECT_TRUE(scan_conflicts(buffer).empty());
    const std::size_t end = buffer.text().size();
    buffer.edit({{"=======\ndisk\n>>>>>>> b\n", {end, end}}}, {}, UndoKind::Other);
    EXPECT_EQ(scan_conflicts(buffer), (std::vector<Conflict>{{0, 2, 4}}));
    buffer.set_text("resolved\n", {});
    EXPECT_TRUE(scan_conflicts(buffer).empty());
}

// Edits that cannot change what the scan sees skip it; the list must still always equal a full
// scan, whatever is typed where.
TEST(Conflicts, FollowedListAlwaysMatchesAFullScan)
{
    const std::string block = "<<<<<<< yours (unsaved)\nmine\n=======\ndisk\n>>>>>>> disk\n";
    Followed f("intro line that is long\n" + block + "é<<<<<<<\n======= \n>>>>>>> x\nshort\n");
    ASSERT_FALSE(f.conflicts.empty());
    // A fixed seed makes a failure repeatable, and using the raw generator with % avoids the
    // standard distributions, whose results differ between libraries.
    std::mt19937 random(7);
    const std::vector<std::string> insertions = {"a", "<", "=", ">", " ", "\n", "é", "<<<<<<< ", ""};
    for (int i = 0; i < 3000; ++i) {
        const auto text = f.text();
        // Moves an offset back to the start of its UTF-8 character, so no edit splits one. "é" is
        // the bytes C3 A9: an offset at A9 matches the 10xxxxxx pattern and steps back to C3. The
        // text end is left as it is, with no byte read there.
        const auto boundary = [&](std::size_t at) {
            while (at > 0 && at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
                --at;
            return at;
        };
        // Mostly near line starts, where the markers are.
        const auto line = random() % f.buffer.line_count();
        // Zero to nine bytes past the line start reaches into the eight bytes of "<<<<<<< " and
        // just beyond them; the cap keeps short lines from spilling into the next.
        const auto near_start = std::min(f.buffer.text().line_end(line), f.buffer.line_start(line) + random() % 10);
        const auto start = boundary(random() % 4 == 0 ? random() % (text.size() + 1) : near_start);
        const auto end = boundary(std::min(text.size(), start + (random() % 4 == 0 ? random() % 6 : 0)));
        const auto& inserted = insertions[random() % insertions.size()];
        f.edit({inserted, {start, std::max(start, end)}});
        // Stops at the first mismatch, because the list carries over and one wrong entry would
        // spoil the iterations after it.
        ASSERT_EQ(f.conflicts, scan_conflicts(f.buffer)) << i << ": " << f.text();
    }
}

// Edits that can change blocks scan only the lines between the start markers around them; the
// list must come out as a scan of the whole text would, in texts long enough to span many chunks
// and with blocks, stray and partial markers far from each other.
TEST(Conflicts, ScanAroundAnEditMatchesAFullScan)
{
    std::mt19937 random(2024);
    const std::vector<std::string> lines = {"<<<<<<< yours (unsaved)",
                                            "=======",
                                            "======= ",
                                            ">>>>>>> disk",
                                            "<<<<<<<",
                                            ">>>>>>>",
                                            "<<<<<<<< x",
                                            "====",
                                            "plain text of a line that is a little longer than most",
                                            "x",
                                            "",
                                            "é<<<<<<< y"};
    const std::vector<std::string> insertions = {
        "<",        "=",       ">", "\n", "<<<<<<< a\n", "=======\n", ">>>>>>> b\n", "<<<<<<< ",
        ">>>>>>> ", "=======", "a", " ",  "\n\n",        "\r",        "\r\n",        "<<<<<<< c\n=======\n>>>>>>> d\n",
        ""};
    for (int round = 0; round < 6; ++round) {
        std::string text;
        for (int i = 0; i < 400; ++i)
            text += lines[random() % lines.size()] + "\n";
        Followed f(text);
        for (int i = 0; i < 600; ++i) {
            const auto current = f.text();
            const auto boundary = [&](std::size_t at) {
                while (at > 0 && at < current.size() && (static_cast<unsigned char>(current[at]) & 0xC0) == 0x80)
                    --at;
                return at;
            };
            // Mostly at or near line starts, where the markers are; deletions may span many lines.
            const auto random_offset = [&] {
                const auto line = random() % f.buffer.line_count();
                const auto start = f.buffer.line_start(line);
                return boundary(random() % 3 == 0 ? random() % (current.size() + 1)
                                                  : std::min(f.buffer.text().line_end(line), start + random() % 3));
            };
            const auto random_edit = [&] {
                const auto start = random_offset();
                // About a quarter of the edits remove up to 399 bytes, another quarter up to 9,
                // and the remaining half only insert.
                const auto span = random() % 4 == 0 ? random() % 400 : random() % 3 == 0 ? random() % 10 : 0;
                const auto end = boundary(std::min(current.size(), start + span));
                return Edit{insertions[random() % insertions.size()], {start, std::max(start, end)}};
            };
            const auto kind = random() % 10;
            // With nothing to undo, kind 0 falls through to the single edit at the end.
            if (kind == 0 && !f.buffer.undo_stack().empty()) {
                f.undo();
            } else if (kind == 1) {
                // Two changes in one step, measured one after the other.
                auto a = random_edit();
                auto b = random_edit();
                if (b.range.start < a.range.start)
                    std::swap(a, b);
                // Both ranges were drawn from the same text, so they may overlap. The later one is
                // cut to begin where the earlier ends: 10..50 and 20..30 become 10..50 and an
                // empty range at 50.
                if (a.range.end > b.range.start)
                    b.range = {a.range.end, std::max(a.range.end, b.range.end)};
                f.edits({a, b});
            } else {
                f.edit(random_edit());
            }
            ASSERT_EQ(f.conflicts, scan_conflicts(f.buffer)) << round << "/" << i << ": " << f.text();
        }
    }
}

TEST(Conflicts, EditsAtTheEdgeOfAMarkerHeadRescan)
{
    // Lines: 0 "x", 1 start marker, 2 "mine", 3 separator, 4 "disk", 5 end marker, 6 "y".
    const std::string text = "x\n<<<<<<< yours (unsaved)\nmine\n=======\ndisk\n>>>>>>> disk\ny\n";
    struct Case {
        std::uint64_t line, column;
        std::string inserted;
        std::size_t conflicts;
    };
    // Columns are byte offsets. At 1:7 the "a" lands before the blank of "<<<<<<< " and breaks the
    // marker; at 1:8 it lands behind the blank and only changes the label. An "=" at 3:0 makes
    // eight equals signs, which is no separator.
    const std::vector<Case> cases = {
        {1, 7, "a", 0},  {1, 8, "a", 1},  {3, 7, "a", 0},          {3, 0, "=", 0},    {5, 7, "a", 0},
        {5, 9, "a", 1},  {2, 4, "", 1},   {0, 1, "\n<<<<<<< ", 1}, {1, 0, "x", 0},    {5, 0, "\n", 1},
        {2, 0, "\n", 1}, {0, 1, "\n", 1}, {6, 1, "\n\n", 1},       {2, 2, "z\n>", 1},
    };
    for (const auto& c : cases) {
        Followed f(text);
        const auto at = f.buffer.line_start(c.line) + c.column;
        f.edit({c.inserted, {at, at}});
        EXPECT_EQ(f.conflicts.size(), c.conflicts) << c.line << ":" << c.column;
        EXPECT_EQ(f.conflicts, scan_conflicts(f.buffer)) << c.line << ":" << c.column;
    }
}

}  // namespace
}  // namespace orv::text
