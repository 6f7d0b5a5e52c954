/*
 * Checks the line diff and the three-way merge built around it: splitting into lines, edits that
 * turn one text into another, conflict blocks, changed line ranges and applying hunks.
 * Hand-written cases fix the exact output where changes touch, overlap or lack a final break.
 * Random texts then check general properties, with apply_edits and lcs_length as independent
 * references for the edits and for how many lines the diff keeps.
 */
#include "text/merge.h"

#include <random>

#include <gtest/gtest.h>

namespace orv::text::merge {
namespace {

// Both sides must be empty or end in a line break, otherwise the marker after them would be glued
// to their last line.
std::string conflict(std::string_view mine, std::string_view disk)
{
    return "<<<<<<< yours (unsaved)\n" + std::string(mine) + "=======\n" + std::string(disk) + ">>>>>>> disk\n";
}

std::string apply_edits(std::string text, const std::vector<Edit>& edits)
{
    // Runs from the last edit to the first, because the ranges are offsets into the unedited text
    // and a replacement shifts everything behind it. This needs edits in ascending order without
    // overlap.
    for (auto it = edits.rbegin(); it != edits.rend(); ++it)
        text.replace(it->range.start, it->range.end - it->range.start, it->text);
    return text;
}

TEST(Merge, SplitsLinesKeepingBreaks)
{
    EXPECT_TRUE(split_lines("").empty());
    EXPECT_EQ(split_lines("a\n"), (std::vector<std::string_view>{"a\n"}));
    // "\r\n" counts as one break and a lone "\r" as another. A last piece without a break is still
    // a line, but a final break adds no empty line after it.
    EXPECT_EQ(split_lines("a\r\nb\rc\n\nd"), (std::vector<std::string_view>{"a\r\n", "b\r", "c\n", "\n", "d"}));
}

TEST(Merge, ThreeWayCases)
{
    const std::string base = "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n";
    const struct {
        std::string_view name;
        std::string base, ours, theirs, text;
        std::uint64_t conflicts, changes;
    } cases[] = {
        {"ours unchanged takes theirs", base, base, "1\nX\n3\n4\n5\n6\n7\nY\n9\n10\n",
         "1\nX\n3\n4\n5\n6\n7\nY\n9\n10\n", 0, 2},
        {"theirs unchanged keeps ours", base, "1\n2\nM\n4\n5\n6\n7\n8\n9\n10\n", base,
         "1\n2\nM\n4\n5\n6\n7\n8\n9\n10\n", 0, 0},
        {"same change on both sides", base, "1\nS\n3\n4\n5\n6\n7\n8\n9\n10\n", "1\nS\n3\n4\n5\n6\n7\n8\n9\n10\n",
         "1\nS\n3\n4\n5\n6\n7\n8\n9\n10\n", 0, 0},
        {"touching changes both apply", base, "1\n2\nA\nB\n5\n6\n7\n8\n9\n10\n", "1\n2\n3\n4\nC\nD\n7\n8\n9\n10\n",
         "1\n2\nA\nB\nC\nD\n7\n8\n9\n10\n", 0, 1},
        {"both append different lines", base, base + "ours\n", base + "theirs\n", base + conflict("ours\n", "theirs\n"),
         1, 0},
        {"their insertion before our replacement", base, "1\n2\n3\n4\nR\n8\n9\n10\n",
         "1\n2\n3\n4\nI\n5\n6\n7\n8\n9\n10\n", "1\n2\n3\n4\nI\nR\n8\n9\n10\n", 0, 1},
        {"our insertion before their replacement", base, "1\n2\n3\n4\nI\n5\n6\n7\n8\n9\n10\n",
         "1\n2\n3\n4\nR\n8\n9\n10\n", "1\n2\n3\n4\nI\nR\n8\n9\n10\n", 0, 1},
        {"chained overlaps form one block", base, "1\nA\nB\n4\nC\nD\n7\n8\n9\n10\n", "1\n2\nE\nF\nG\n6\n7\n8\n9\n10\n",
         "1\n" + conflict("A\nB\n4\nC\nD\n", "2\nE\nF\nG\n6\n") + "7\n8\n9\n10\n", 1, 0},
        {"no final newline", "a", "a\nb", "a\nc", conflict("a\nb\n", "a\nc\n"), 1, 0},
        {"empty base", "", "x\n", "y\n", conflict("x\n", "y\n"), 1, 0},
        {"conflict then a clean change", base, "1\nO\n3\n4\n5\n6\n7\n8\n9\n10\n", "1\nT\n3\n4\n5\n6\n7\n8\n9\nZ\n",
         "1\n" + conflict("O\n", "T\n") + "3\n4\n5\n6\n7\n8\n9\nZ\n", 1, 1},
        {"deleted on disk, edited here", base, "1\n2\n3\n4\nE\n6\n7\n8\n9\n10\n", "1\n2\n3\n4\n6\n7\n8\n9\n10\n",
         "1\n2\n3\n4\n" + conflict("E\n", "") + "6\n7\n8\n9\n10\n", 1, 0},
    };
    for (const auto& c : cases) {
        const auto result = merge3(c.base, c.ours, c.theirs);
        EXPECT_EQ(result.text, c.text) << c.name;
        EXPECT_EQ(result.conflicts, c.conflicts) << c.name;
        EXPECT_EQ(result.changes, c.changes) << c.name;
    }
}

// Random texts over few distinct lines, so the diffs meet repeats and ambiguous alignments.
std::string random_text(std::mt19937& random, std::size_t lines)
{
    // The mixed breaks matter: "y\r" followed by "\n" reads back as a single line ending in
    // "\r\n", so a text can have fewer lines than were drawn.
    static const std::string_view pool[] = {"a\n", "b\n", "c\n", "}\n", "\n", "x\r\n", "y\r", "long line\n"};
    std::string text;
    for (std::size_t i = 0; i < lines; ++i)
        text += pool[random() % std::size(pool)];
    if (random() % 3 == 0)
        text += "tail";
    return text;
}

std::string mutate(std::mt19937& random, std::string_view text)
{
    auto lines = split_lines(text);
    std::vector<std::string> out(lines.begin(), lines.end());
    // Zero to four changes; with zero the text comes back equal, which covers the empty diff.
    const auto changes = random() % 5;
    for (std::uint32_t i = 0; i < changes; ++i) {
        const auto at = out.empty() ? 0 : random() % (out.size() + 1);
        // Position out.size() is valid for inserting but not for erasing, so the end and an empty
        // list always insert.
        if (random() % 2 == 0 || out.empty() || at == out.size())
            out.insert(out.begin() + at, random_text(random, 1 + random() % 2));
        else
            out.erase(out.begin() + at);
    }
    std::string joined;
    for (const auto& line : out)
        joined += line;
    return joined;
}

// The length of a longest common subsequence of lines, by dynamic programming.
std::size_t lcs_length(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b)
{
    // Entry [i][j] is the answer for the first i lines of a and the first j of b. Row and column 0
    // stay zero, so the loops can look back without a bounds check.
    std::vector<std::vector<std::size_t>> table(a.size() + 1, std::vector<std::size_t>(b.size() + 1, 0));
    for (std::size_t i = 1; i <= a.size(); ++i)
        for (std::size_t j = 1; j <= b.size(); ++j)
            table[i][j] = a[i - 1] == b[j - 1] ? table[i - 1][j - 1] + 1 : std::max(table[i - 1][j], table[i][j - 1]);
    return table[a.size()][b.size()];
}

TEST(Merge, Properties)
{
    std::mt19937 random(11);
    for (int round = 0; round < 400; ++round) {
        const std::string a = random_text(random, random() % 30);
        // Every tenth round pairs unrelated texts; the others differ by a few changes, as real
        // versions do.
        const std::string b = round % 10 == 0 ? random_text(random, random() % 30) : mutate(random, a);
        SCOPED_TRACE(a + "|" + b);

        EXPECT_EQ(apply_edits(a, line_edits(a, b)), b);
        const auto edits = line_edits(a, b);
        // Touching ranges are allowed, overlapping ones are not; apply_edits depends on this
        // order.
        for (std::size_t i = 1; i < edits.size(); ++i)
            EXPECT_LE(edits[i - 1].range.end, edits[i].range.start);
        EXPECT_EQ(merge3(a, a, b).text, b);
        EXPECT_EQ(merge3(a, b, a).text, b);
        EXPECT_EQ(merge3(a, a, b).conflicts, 0u);
        EXPECT_EQ(merge3(a, b, b).text, b);

        // The diff is a valid alignment: equal runs pair equal lines, runs tile both sides.
        const auto diff = diff_lines(a, b);
        // Each run must begin where the previous one stopped on both sides, so a gap or overlap
        // fails at once, and the totals after the loop catch a missing tail.
        std::size_t old_at = 0, new_at = 0;
        for (const auto& op : diff.ops) {
            ASSERT_EQ(op.old_start, old_at);
            ASSERT_EQ(op.new_start, new_at);
            if (op.kind == OpKind::Equal) {
                for (std::size_t k = 0; k < op.old_length; ++k)
                    ASSERT_EQ(diff.old_lines[op.old_start + k], diff.new_lines[op.new_start + k]);
            }
            old_at += op.old_length;
            new_at += op.new_length;
        }
        EXPECT_EQ(old_at, diff.old_lines.size());
        EXPECT_EQ(new_at, diff.new_lines.size());
        // Equal runs must keep as many lines as a longest common subsequence, which shows that no
        // smaller diff exists for these short texts.
        std::size_t kept = 0;
        for (const auto& op : diff.ops)
            kept += op.kind == OpKind::Equal ? op.old_length : 0;
        EXPECT_EQ(kept, lcs_length(diff.old_lines, diff.new_lines));
    }
}

TEST(Merge, DiffIsMinimalAndJoinsNeighbours)
{
    // One line inserted into repeats: a single insertion, not a scatter of changes.
    const auto diff = diff_lines("a\na\na\nb\n", "a\na\nX\na\nb\n");
    // Counts runs that are not equal, not lines, so a scattered diff shows up as more than one.
    std::size_t changed = 0;
    for (const auto& op : diff.ops)
        changed += op.kind == OpKind::Equal ? 0 : 1;
    EXPECT_EQ(changed, 1u);
    // A deletion slides along equal lines to join the change that follows it.
    const auto joined = diff_lines("x\nq\nx\nr\n", "x\nZ\n");
    std::vector<OpKind> kinds;
    for (const auto& op : joined.ops)
        kinds.push_back(op.kind);
    EXPECT_EQ(kinds, (std::vector<OpKind>{OpKind::Equal, OpKind::Replace}));
}

// A text replaced wholesale is one replacement, not a scatter of changes around the blank lines
// both sides happen to share, and its ranges still cover both texts exactly.
TEST(Merge, WholesaleChangeIsOneReplacement)
{
    std::string old_text, new_text;
    for (int i = 0; i < 3000; ++i) {
        old_text += "old line " + std::to_string(i) + "\n\n";
        new_text += "new line " + std::to_string(i) + "\n\n";
    }
    const auto replaced = diff_lines("head\n" + old_text + "tail\n", "head\n" + new_text + "tail\n");
    EXPECT_EQ(replaced.ops, (std::vector<DiffOp>{{OpKind::Equal, 0, 1, 0, 1},
                                                 {OpKind::Replace, 1, 5999, 1, 5999},
                                                 {OpKind::Equal, 6000, 2, 6000, 2}}));
    EXPECT_EQ(merge3(old_text, old_text, new_text).text, new_text);
    EXPECT_EQ(apply_edits(old_text, line_edits(old_text, new_text)), new_text);
}

TEST(Merge, ChangedLineRanges)
{
    using Ranges = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
    // Ranges are lines of the second text with the end excluded. A deletion marks the line that
    // now follows it, as in {1, 2} for the removed "b" before "c"; at the end of a remaining text
    // it is the empty {1, 1}, and an emptied text gives {0, 1}.
    EXPECT_EQ(changed_line_ranges("a\nb\n", "a\n"), (Ranges{{1, 1}}));
    EXPECT_EQ(changed_line_ranges("", "x"), (Ranges{{0, 1}}));
    EXPECT_EQ(changed_line_ranges("a\nb\nc\n", "a\nc\n"), (Ranges{{1, 2}}));
    EXPECT_EQ(changed_line_ranges("a\nb\nc\nd\n", "X\nb\nY\nZ\nd\n"), (Ranges{{0, 1}, {2, 4}}));
    EXPECT_EQ(changed_line_ranges("a\nb\nc\n", "a\nX\n"), (Ranges{{1, 2}}));
    EXPECT_EQ(changed_line_ranges("a\n", ""), (Ranges{{0, 1}}));
    EXPECT_TRUE(changed_line_ranges("same\n", "same\n").empty());
    EXPECT_TRUE(line_edits("same\n", "same\n").empty());
}

TEST(Merge, ApplyPutsHunksIntoTheBase)
{
    const std::vector<std::string_view> base{"0\n", "1\n", "2\n", "3\n"};
    const std::vector<Hunk> hunks{{{"I\n"}, 1, 1}, {{}, 2, 3}};
    std::string out;
    apply(base, 0, 4, hunks, out);
    EXPECT_EQ(out, "0\nI\n1\n3\n");
}

}  // namespace
}  // namespace orv::text::merge
