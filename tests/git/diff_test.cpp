/*
 * Checks the reading of unified diffs into files, hunks and lines, and what is derived from them:
 * mode notes, word changes, gutter rows and patches for single hunks. Most tests are tables of
 * input text and expected values that go through parse_unified, usually by way of only_file. The
 * word diff tests compute their expected byte ranges while they build the lines. The last fixture
 * closes the loop: a real git diff is parsed, written out again hunk by hunk and offered to git
 * apply.
 */
#include "git/diff.h"

#include "base/utf8_text.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "git/command.h"
#include "support/git_fixture.h"

namespace diff = orv::git::diff;
using diff::LineKind;
using orv::ByteRange;
using orv::DiffHunk;
using orv::test::GitTest;
using orv::test::Repo;

namespace {

// A null pointer in a table stands for a value that must be absent, which keeps it apart from one
// that is present but empty.
std::optional<std::string> text(const char* value) { return value ? std::optional<std::string>(value) : std::nullopt; }

// The count is checked with EXPECT because googletest's ASSERT can return only from void
// functions. The test therefore goes on after a failure, and the empty FileDiff avoids calling
// front() on an empty list.
diff::FileDiff only_file(std::string_view input)
{
    const auto files = diff::parse_unified(input);
    EXPECT_EQ(files.size(), 1u) << input;
    return files.empty() ? diff::FileDiff{} : files.front();
}

}  // namespace

TEST(DiffHeaders, PathsFlagsAndModes)
{
    // A null path means that the side does not exist, as for the old side of an added file. Copies
    // are expected with the renamed flag set, because the row has no flag of its own for them.
    const struct {
        std::string_view input;
        const char* old_path;
        const char* new_path;
        const char* old_mode;
        const char* new_mode;
        bool added, deleted, renamed, binary;
    } cases[] = {
        {"diff --git a/x.txt b/x.txt\nindex 1..2 100644\n--- a/x.txt\n+++ b/x.txt\n", "x.txt", "x.txt", nullptr,
         nullptr, false, false, false, false},
        {"diff --git a/x b/x\nnew file mode 100755\nindex 0..1\n--- /dev/null\n+++ b/x\n", nullptr, "x", nullptr,
         "100755", true, false, false, false},
        {"diff --git a/x b/x\ndeleted file mode 120000\n--- a/x\n+++ /dev/null\n", "x", nullptr, "120000", nullptr,
         false, true, false, false},
        {"diff --git a/old b/new\nsimilarity index 90%\nrename from old\nrename to new\n", "old", "new", nullptr,
         nullptr, false, false, true, false},
        {"diff --git a/a b/a\nold mode 100644\nnew mode 100755\n", "a", "a", "100644", "100755", false, false, false,
         false},
        {"diff --git a/x.png b/x.png\nnew file mode 100644\nBinary files /dev/null and b/x.png differ\n", nullptr,
         "x.png", nullptr, "100644", true, false, false, true},
        {"diff --git a/x.png b/x.png\nBinary files a/x.png and /dev/null differ\n", "x.png", nullptr, nullptr, nullptr,
         false, true, false, true},
        {"diff --git a/x.png b/x.png\nGIT binary patch\nliteral 0\n", "x.png", "x.png", nullptr, nullptr, false, false,
         false, true},
        // Paths that hold " b/" are split where both sides agree.
        {"diff --git a/x b/y b/x b/y\n", "x b/y", "x b/y", nullptr, nullptr, false, false, false, false},
        {"diff --git a/x b/y\n", "x", "y", nullptr, nullptr, false, false, false, false},
        // Quoted names, octal escapes of UTF-8 bytes included.
        {"diff --git \"a/caf\\303\\251\" \"b/caf\\303\\251\"\n", "caf\xC3\xA9", "caf\xC3\xA9", nullptr, nullptr, false,
         false, false, false},
        {"diff --git a/plain \"b/t\\tab\"\n", "plain", "t\tab", nullptr, nullptr, false, false, false, false},
        {"diff --git \"a/q\\\"uote\" b/q\"uote\n", "q\"uote", "q\"uote", nullptr, nullptr, false, false, false, false},
        // Neither form: the first two words.
        {"diff --git one two\n", "one", "two", nullptr, nullptr, false, false, false, false},
        {"diff --git lonely\n", "lonely", "", nullptr, nullptr, false, false, false, false},
        {"diff --git a/r b/r\r\nnew file mode 100644\r\n--- /dev/null\r\n+++ b/r\r\n", nullptr, "r", nullptr, "100644",
         true, false, false, false},
        // Git ends a bare side header with a TAB when the name holds a space; it is not part of the name.
        {"diff --git a/with space.md b/with space.md\n--- a/with space.md\t\n+++ b/with space.md\t\n", "with space.md",
         "with space.md", nullptr, nullptr, false, false, false, false},
        {"diff --git a/end  b/end \n--- a/end \t\n+++ b/end \t\n", "end ", "end ", nullptr, nullptr, false, false,
         false, false},
        {"diff --git a/new one b/new one\nnew file mode 100644\n--- /dev/null\n+++ b/new one\t\n", nullptr, "new one",
         nullptr, "100644", true, false, false, false},
        {"diff --git a/old one b/old one\ndeleted file mode 100644\n--- a/old one\t\n+++ /dev/null\n", "old one",
         nullptr, "100644", nullptr, false, true, false, false},
        {"diff --git \"a/x y\\tz\" \"b/x y\\tz\"\n--- \"a/x y\\tz\"\t\n+++ \"b/x y\\tz\"\t\n", "x y\tz", "x y\tz",
         nullptr, nullptr, false, false, false, false},
        {"diff --git a/-lead b/-lead\n--- a/-lead\n+++ b/-lead\n", "-lead", "-lead", nullptr, nullptr, false, false,
         false, false},
        {"diff --git a/old name b/new name\nsimilarity index 80%\nrename from old name\nrename to new name\n"
         "--- a/old name\t\n+++ b/new name\t\n",
         "old name", "new name", nullptr, nullptr, false, false, true, false},
        // Copies name both sides on their own lines, which settle a split the first line leaves open.
        {"diff --git a/x b/y b/x b/y b/z\nsimilarity index 100%\ncopy from x b/y\ncopy to x b/y b/z\n", "x b/y",
         "x b/y b/z", nullptr, nullptr, false, false, true, false},
        {"diff --git \"a/\\\"q\" \"b/c\\tq\"\nsimilarity index 90%\ncopy from \"\\\"q\"\ncopy to \"c\\tq\"\n", "\"q",
         "c\tq", nullptr, nullptr, false, false, true, false},
    };
    for (const auto& c : cases) {
        const auto file = only_file(c.input);
        EXPECT_EQ(file.old_path, text(c.old_path)) << c.input;
        EXPECT_EQ(file.new_path, text(c.new_path)) << c.input;
        EXPECT_EQ(file.old_mode, text(c.old_mode)) << c.input;
        EXPECT_EQ(file.new_mode, text(c.new_mode)) << c.input;
        EXPECT_EQ(file.added, c.added) << c.input;
        EXPECT_EQ(file.deleted, c.deleted) << c.input;
        EXPECT_EQ(file.renamed, c.renamed) << c.input;
        EXPECT_EQ(file.binary, c.binary) << c.input;
    }
}

TEST(DiffHeaders, TextWithoutGitHeadersYieldsNoFiles)
{
    EXPECT_TRUE(diff::parse_unified("").empty());
    // Side headers and a hunk do not open a file by themselves; a "diff --git" line does. In the
    // next check each such line opens one, even with no hunk below it, and the noise before the
    // first is skipped.
    EXPECT_TRUE(diff::parse_unified("--- a/x\n+++ b/x\n@@ -1 +1 @@\n-a\n+b\n").empty());
    EXPECT_EQ(diff::parse_unified("noise\ndiff --git a/x b/x\ndiff --git a/y b/y\n").size(), 2u);
}

TEST(TakeQuoted, EscapesAndRemainders)
{
    // An octal escape takes up to three digits and keeps the low byte: \777 is 511, and 511 modulo
    // 256 is 255, or FF. In \1x the digits end at the x. A name without its closing quote runs to
    // the end of the input and leaves no rest.
    const struct {
        std::string_view input;
        std::string_view name;
        std::string_view rest;
    } cases[] = {
        {"bare name", "bare name", ""},
        {"\"a\\tb\" rest", "a\tb", " rest"},
        {"\"\\a\\b\\f\\n\\r\\t\\v\"", "\a\b\f\n\r\t\v", ""},
        {"\"\\303\\251\"", "\xC3\xA9", ""},
        {"\"\\1x\"", "\x01x", ""},
        {"\"\\777\"", "\xFF", ""},  // truncated to one byte
        {"\"\\\\ and \\\"\"", "\\ and \"", ""},
        {"\"\\q\"", "q", ""},
        {"\"end\\", "end\\", ""},
        {"\"unclosed", "unclosed", ""},
    };
    for (const auto& c : cases) {
        const auto [name, rest] = diff::take_quoted(c.input);
        EXPECT_EQ(name, c.name) << c.input;
        EXPECT_EQ(rest, c.rest) << c.input;
    }
}

TEST(HunkHeader, NumbersAndDefaults)
{
    // An omitted or unreadable count becomes 1 and an unreadable start 0. The sign decides the
    // side, not the position, so "@@ +3,2 -9 @@" gives old 9,1 and new 3,2.
    const struct {
        std::string_view line;
        diff::HunkRange range;
    } cases[] = {
        {"@@ -1,3 +2,4 @@ fn main()", {1, 3, 2, 4}},
        {"@@ -1 +1 @@", {1, 1, 1, 1}},
        {"@@ -0,0 +1,3 @@", {0, 0, 1, 3}},
        {"@@ -5,2 +4,0 @@", {5, 2, 4, 0}},
        {"@@ -x,y +7,z @@", {0, 1, 7, 1}},
        {"@@", {0, 1, 0, 1}},
        {"@@ +3,2 -9 @@", {9, 1, 3, 2}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(diff::parse_hunk_header(c.line), c.range) << c.line;
}

TEST(DiffBody, LinesNumbersAndMarkers)
{
    const auto file = only_file("diff --git a/f b/f\n"
                                "--- a/f\n"
                                "+++ b/f\n"
                                "@@ -10,4 +10,4 @@ section name  \n"
                                " keep\n"
                                "--- x\n"  // a deleted line, not a header
                                "+++ y\n"  // an added line
                                "\n"       // a context line whose space was stripped
                                "+crlf\r\n"
                                "\\ No newline at end of file\n"
                                "@@ -30 +30 @@\n"
                                "-last\n"
                                "+last!\n"
                                "?ignored\n");
    ASSERT_EQ(file.hunks.size(), 2u);
    const auto& hunk = file.hunks[0];
    EXPECT_EQ(hunk.header, "section name");
    EXPECT_EQ((std::vector<std::uint32_t>{hunk.old_start, hunk.old_len, hunk.new_start, hunk.new_len}),
              (std::vector<std::uint32_t>{10, 4, 10, 4}));
    const struct {
        LineKind kind;
        std::optional<std::uint32_t> old_line, new_line;
        std::string_view text;
        bool crlf, no_newline;
    } expected[] = {
        {LineKind::Context, 10, 10, "keep", false, false},
        {LineKind::Deleted, 11, std::nullopt, "-- x", false, false},
        {LineKind::Added, std::nullopt, 11, "++ y", false, false},
        {LineKind::Context, 12, 12, "", false, false},
        {LineKind::Added, std::nullopt, 13, "crlf", true, true},
    };
    ASSERT_EQ(hunk.lines.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const auto& line = hunk.lines[i];
        EXPECT_EQ(line.kind, expected[i].kind) << i;
        EXPECT_EQ(line.old_line, expected[i].old_line) << i;
        EXPECT_EQ(line.new_line, expected[i].new_line) << i;
        EXPECT_EQ(line.text, expected[i].text) << i;
        // The carriage return is kept as a flag and is not part of the text. The backslash line
        // likewise adds no line of its own but marks the one before it.
        EXPECT_EQ(line.crlf, expected[i].crlf) << i;
        EXPECT_EQ(line.no_newline, expected[i].no_newline) << i;
    }
    // The line starting with "?" is none of the known kinds and must not be counted.
    EXPECT_EQ(file.hunks[1].lines.size(), 2u);
    EXPECT_FALSE(diff::counts_match(std::vector{file}));  // the first hunk holds 3 old lines, not 4
}

TEST(LineText, BytesSurviveCopiesMovesAndClearsOnBothSidesOfTheInlineCapacity)
{
    using namespace std::string_literals;
    const auto capacity = diff::LineText::inline_capacity;
    // The lengths lie on both sides of the inline capacity, with one text exactly at it and one a
    // byte longer. The text with a NUL inside shows that the length is stored and not found by a
    // terminator.
    const std::string texts[] = {
        ""s, "a"s, "nul\0inside"s, std::string(capacity, 'x'), std::string(capacity + 1, 'y'), std::string(300, 'z'),
    };
    for (const auto& bytes : texts) {
        const diff::LineText original(bytes);
        EXPECT_EQ(original.view(), bytes);
        diff::LineText copied(original);
        diff::LineText moved(std::move(copied));
        EXPECT_EQ(moved, bytes) << bytes.size();
        // A moved-from LineText is required to be empty, which is more than the standard promises
        // for a moved-from std::string.
        EXPECT_TRUE(copied.empty()) << bytes.size();
        // Assigning over a text of either kind leaves only the new bytes.
        for (const auto& other : texts) {
            // The target starts with the other text, so the two loops cover each pairing of short
            // and long contents, once for copying and once for moving.
            diff::LineText target(other);
            target = original;
            EXPECT_EQ(target, bytes) << other.size() << " <- " << bytes.size();
            diff::LineText source(original);
            target = diff::LineText(other);
            target = std::move(source);
            EXPECT_EQ(target.view(), bytes) << other.size() << " <- " << bytes.size();
        }
        auto& self = moved;
        // Assigning a text to itself must not release or overwrite the bytes before they are read.
        moved = self;
        EXPECT_EQ(moved, bytes);
        moved.clear();
        EXPECT_TRUE(moved.empty());
        EXPECT_EQ(original, bytes) << "the copies left the original alone";
    }
    // A line longer than the inline capacity keeps its bytes through the parser and its moves.
    const auto input = "diff --git a/f b/f\n--- a/f\n+++ b/f\n@@ -1 +1 @@\n-" + std::string(capacity + 1, 'o') + "\n+" +
                       std::string(capacity, 'n') + "\n";
    // The leading "-" or "+" is not part of the text, so the two lines have exactly one byte more
    // than the capacity and exactly the capacity.
    const auto file = only_file(input);
    ASSERT_EQ(file.hunks.size(), 1u);
    ASSERT_EQ(file.hunks[0].lines.size(), 2u);
    EXPECT_EQ(file.hunks[0].lines[0].text, std::string(capacity + 1, 'o'));
    EXPECT_EQ(file.hunks[0].lines[1].text, std::string(capacity, 'n'));
}

TEST(DiffBody, SideHeadersOnlyOnceTheCountsAreUsedUp)
{
    // The header promises two old lines and one new one. "--- a" uses one old line and " b" uses
    // the last of each side, so the next "---" can no longer be content and is read as a header.
    const auto files = diff::parse_unified("diff --git a/f b/f\n"
                                           "@@ -1,2 +1 @@\n"
                                           "--- a\n"
                                           " b\n"
                                           "--- a/renamed\n"  // counts used up: an old-side header
                                           "+++ b/renamed\n");
    ASSERT_EQ(files.size(), 1u);
    ASSERT_EQ(files[0].hunks.at(0).lines.size(), 2u);
    EXPECT_EQ(files[0].hunks[0].lines[0].text, "-- a");
    // The path from the side header replaces the "f" taken from the first line.
    EXPECT_EQ(files[0].old_path, "renamed");
    EXPECT_EQ(files[0].new_path, "renamed");
}

TEST(DiffBody, CountsMatch)
{
    const std::string whole = "diff --git a/f b/f\n@@ -1,2 +1,2 @@\n a\n-b\n+c\n";
    EXPECT_TRUE(diff::counts_match(diff::parse_unified(whole)));
    // Cutting the last three bytes removes "+c" and its newline. The new side then has one line
    // where the header says two.
    EXPECT_FALSE(diff::counts_match(diff::parse_unified(whole.substr(0, whole.size() - 3))));
    EXPECT_TRUE(diff::counts_match({}));
    // Without hunks there is no count that could disagree, so a binary file matches, as does an
    // empty list above.
    EXPECT_TRUE(diff::counts_match(diff::parse_unified("diff --git a/x b/x\nBinary files a/x and b/x differ\n")));
}

TEST(ModeNote, Table)
{
    // For an added or removed file a note appears when the mode is not the ordinary 100644. A lone
    // new mode without the added flag gives none, and a change needs two modes that differ.
    const struct {
        const char* old_mode;
        const char* new_mode;
        bool added, deleted;
        const char* note;
    } cases[] = {
        {nullptr, "100755", true, false, "added with mode 100755"},
        {nullptr, "100644", true, false, nullptr},
        {nullptr, "100755", false, false, nullptr},
        {"120000", nullptr, false, true, "removed with mode 120000"},
        {"100644", nullptr, false, true, nullptr},
        {"100644", "100755", false, false, "mode changed from 100644 to 100755"},
        {"100644", "100644", false, false, nullptr},
        {nullptr, nullptr, false, false, nullptr},
    };
    for (const auto& c : cases) {
        diff::FileDiff file;
        file.old_mode = text(c.old_mode);
        file.new_mode = text(c.new_mode);
        file.added = c.added;
        file.deleted = c.deleted;
        EXPECT_EQ(file.mode_note(), text(c.note)) << c.old_mode << " " << c.new_mode;
    }
}

TEST(Tokenize, WordsSpacesAndSingleMarks)
{
    using Tokens = std::vector<std::string_view>;
    // A run of letters, digits and underscores is one token, and so is a run of white space; any
    // other character stands alone. The classes follow Unicode, so the em space counts as white
    // space with its three bytes and the Arabic digit as part of a word.
    const struct {
        std::string_view input;
        Tokens tokens;
    } cases[] = {
        {"", {}},
        {"foo(bar) baz", {"foo", "(", "bar", ")", " ", "baz"}},
        {"a_b1  \t->x", {"a_b1", "  \t", "-", ">", "x"}},
        {"h\xC3\xA9llo w\xC3\xB6rld", {"h\xC3\xA9llo", " ", "w\xC3\xB6rld"}},
        {"\xE6\x97\xA5\xE6\x9C\xAC+\xD9\xA3", {"\xE6\x97\xA5\xE6\x9C\xAC", "+", "\xD9\xA3"}},  // CJK, an Arabic digit
        {"x\xFFy", {"x", "\xFF", "y"}},                                                        // a stray byte alone
        {"a\xE2\x80\x83"
         "b",
         {"a", "\xE2\x80\x83", "b"}},  // an em space
    };
    for (const auto& c : cases)
        EXPECT_EQ(diff::tokenize(c.input), c.tokens) << c.input;
}

TEST(WordChanges, PairingAndRanges)
{
    const auto hunk = [](std::string_view body) {
        // The lambda's return type is deduced by value, so the hunk is copied before the temporary
        // file that owns it is destroyed. The counts of nine are larger than the bodies, which
        // keeps the parser reading content up to the end.
        return only_file("diff --git a/f b/f\n@@ -1,9 +1,9 @@\n" + std::string(body)).hunks.at(0);
    };
    using Ranges = std::vector<ByteRange>;

    const auto edited = hunk("-foo(bar)\n+foo(baz)\n");
    // Ranges are byte offsets with an exclusive end: "foo(" fills bytes 0 to 3, so "bar" is 4 to
    // 7.
    EXPECT_EQ(edited.lines[0].changes, (Ranges{{4, 7}}));
    EXPECT_EQ(edited.lines[1].changes, (Ranges{{4, 7}}));

    const auto unrelated = hunk("-completely different words\n+x = 42;\n");
    // The lines are paired by position but have too little in common, so neither side is marked in
    // place of marking nearly everything.
    EXPECT_TRUE(unrelated.lines[0].changes.empty());
    EXPECT_TRUE(unrelated.lines[1].changes.empty());

    // Adjacent changed tokens form one range.
    const auto adjacent = hunk("-x = ab;\n+x = cd!\n");
    // "ab" covers 4 to 6 and ";" covers 6 to 7. Both changed and they touch, so they become 4 to
    // 7.
    EXPECT_EQ(adjacent.lines[0].changes, (Ranges{{4, 7}}));
    EXPECT_EQ(adjacent.lines[1].changes, (Ranges{{4, 7}}));
    const auto spaced = hunk("-let a = b + c;\n+let a = x * y;\n");
    // Here the unchanged spaces at 9 and 11 keep the three changed tokens apart.
    EXPECT_EQ(spaced.lines[0].changes, (Ranges{{8, 9}, {10, 11}, {12, 13}}));

    // Three deleted and two added lines pair the first two of each.
    const auto runs = hunk("-one a\n-two b\n-three c\n+one x\n+two y\n");
    EXPECT_EQ(runs.lines[0].changes, (Ranges{{4, 5}}));
    EXPECT_EQ(runs.lines[1].changes, (Ranges{{4, 5}}));
    // The third deleted line has no partner among the two added ones and stays without ranges.
    EXPECT_TRUE(runs.lines[2].changes.empty());
    EXPECT_EQ(runs.lines[3].changes, (Ranges{{4, 5}}));
    EXPECT_EQ(runs.lines[4].changes, (Ranges{{4, 5}}));

    // A context line between the runs pairs nothing.
    const auto apart = hunk("-one a\n same\n+one x\n");
    for (const auto& line : apart.lines)
        EXPECT_TRUE(line.changes.empty());

    // Pure insertion inside a line marks only the new side.
    const auto inserted = hunk("-call(a)\n+call(a, b)\n");
    EXPECT_TRUE(inserted.lines[0].changes.empty());
    // In "call(a, b)" the inserted comma, space and "b" are bytes 6, 7 and 8, which join to one
    // range.
    EXPECT_EQ(inserted.lines[1].changes, (Ranges{{6, 9}}));
}

// A parse that keeps only the line kinds reads files, hunks and lines alike, without texts and
// word changes.
TEST(DiffBody, KindsOnlyOnRequest)
{
    const std::string text =
        "diff --git a/f b/f\n--- a/f\n+++ b/f\n@@ -1,2 +1,2 @@ fn f()\n same\n-foo(bar)\n+foo(baz)\r\n"
        "\\ No newline at end of file\n"
        "diff --git a/g b/g\nnew file mode 100755\n--- /dev/null\n+++ b/g\n@@ -0,0 +1 @@\n+let a = 2;\n";
    const auto full = diff::parse_unified(text);
    const auto kinds = diff::parse_unified(text, diff::LineDetail::KindsOnly);
    ASSERT_EQ(full.size(), 2u);
    // This makes sure that the full parse has word changes to begin with; otherwise the comparison
    // below could not show that they were left out.
    EXPECT_EQ(full[0].hunks.at(0).lines.at(2).changes, (std::vector<ByteRange>{{4, 7}}));
    auto without = full;
    for (auto& file : without)
        for (auto& hunk : file.hunks)
            for (auto& line : hunk.lines) {
                // Clearing texts and changes in the full parse must give exactly the other one, so
                // paths, modes, line numbers and the flags for line endings still take part in the
                // comparison.
                line.text.clear();
                line.changes.clear();
            }
    EXPECT_EQ(kinds, without);
    EXPECT_TRUE(diff::counts_match(kinds));
}

// The word diff searches for the fewest token edits within a budget: a long line edited in a few
// places keeps its ranges however long it is, a pair that needs too many edits, or too much work
// for its length, gets none. Among equally short scripts the one kept is the one word changes have
// always shown.
TEST(WordChanges, FewestEditsWithinTheBudget)
{
    using Ranges = std::vector<ByteRange>;
    struct Case {
        std::string old_text;
        std::string new_text;
        Ranges old_changes;
        Ranges new_changes;
    };
    // `units` four-byte words, the middle one being `word`.
    const auto words = [](std::size_t units, std::string_view word) {
        std::string text;
        for (std::size_t i = 0; i < units; ++i)
            text += i == units / 2 ? std::string(word) : std::string("abc ");
        return text;
    };
    // `units` words of seven bytes, four letters and a space.
    const auto grusse = [](std::size_t units) {
        std::string text;
        for (std::size_t i = 0; i < units; ++i)
            text += "gr\xC3\xBC\xC3\x9F ";
        return text;
    };
    // Lines of `count` numbered words, every `every`-th one replaced on the new side.
    const auto numbered = [](std::size_t count, std::size_t every) {
        Case pair;
        for (std::size_t i = 0; i < count; ++i) {
            const auto word = "w" + std::to_string(i);
            // With 440 words and a step of 44, the words 22, 66 and so on are replaced, ten in
            // total. A step of 11 replaces 40.
            const auto new_word = i % every == every / 2 ? std::string("edited") : word;
            if (new_word != word) {
                // The offsets are taken before the words are appended. Word 22 follows ten words
                // of three bytes and twelve of four, spaces included, so it starts at 78: 78 to 81
                // on the old side, 78 to 84 on the new. From there on the sides differ in length
                // and need separate offsets.
                pair.old_changes.push_back({pair.old_text.size(), pair.old_text.size() + word.size()});
                pair.new_changes.push_back({pair.new_text.size(), pair.new_text.size() + new_word.size()});
            }
            pair.old_text += word + " ";
            pair.new_text += new_word + " ";
        }
        return pair;
    };
    const auto without_ranges = [](Case pair) {
        pair.old_changes.clear();
        pair.new_changes.clear();
        return pair;
    };
    // A data row of 250 zeros, six of them changed on the new side.
    std::string row(500, ',');
    for (std::size_t i = 0; i < row.size(); i += 2)
        row[i] = '0';
    std::string edited_row = row;
    // Zeros stand at the even offsets and commas at the odd ones. The offsets 70, 140 and so on up
    // to 420 are even, so each edit hits a zero.
    for (std::size_t i = 1; i <= 6; ++i)
        edited_row[i * 70] = '1';

    // The two cases around 70 percent differ by one letter. With 14 letters the new line has 23
    // bytes, of which 16 are inserted, or 69.6 percent, and the range is kept. With 15 letters it
    // is 17 of 24, or 70.8 percent, and there is none.
    const Case cases[] = {
        {"let value_old = compute(1);", "let value_new = compute(1);", {{4, 13}}, {{4, 13}}},
        {"if (a && b) {", "if (a || b) {", {{6, 8}}, {{6, 8}}},
        {"foo(bar, baz)", "foo(baz, bar)", {{4, 7}, {9, 12}}, {{4, 7}, {9, 12}}},
        {"a  b", "a b", {{1, 3}}, {{1, 2}}},
        {"gr\xC3\xBC\xC3\x9F"
         "e welt",
         "gr\xC3\xBC\xC3\x9F"
         "e Welt",
         {{8, 12}},
         {{8, 12}}},
        // Equally short scripts, whichever line has more tokens.
        {"x = f(a, b)", "x = f(a, c, b)", {}, {{9, 12}}},
        {"[1 2]", "[1,2 ]", {{3, 4}}, {{2, 4}}},
        {"x, x, x", "x, x, x, x", {}, {{7, 10}}},
        {"a b a b", "a b a", {{5, 7}}, {}},
        {"one two three", "one three two", {{4, 8}}, {{9, 13}}},
        // Long lines with a few edits.
        {words(500, "old "), words(500, "new "), {{1000, 1003}}, {{1000, 1003}}},
        {words(50'000, "old "), words(50'000, "new "), {{100'000, 100'003}}, {{100'000, 100'003}}},
        // Characters of several bytes where the tokens are read on, 64 at a time.
        {grusse(300) + "old " + grusse(300), grusse(300) + "new " + grusse(300), {{2100, 2103}}, {{2100, 2103}}},
        numbered(440, 44),  // 2,000 bytes, 10 words replaced
        // Past the budget: too many edits, or too much work for the length of the lines.
        without_ranges(numbered(440, 11)),  // 40 words replaced
        without_ranges(numbered(100, 3)),   // 400 bytes, 33 words replaced
        {row, edited_row, {}, {}},
        // Over 70 percent of the bytes changed, also when the lengths alone tell.
        {"call(a)", "call(a, " + std::string(14, 'b') + ")", {}, {{6, 22}}},
        {"call(a)", "call(a, " + std::string(15, 'b') + ")", {}, {}},
        {"", "x", {}, {}},
    };
    for (const auto& c : cases) {
        const auto hunk =
            only_file("diff --git a/f b/f\n@@ -1 +1 @@\n-" + c.old_text + "\n+" + c.new_text + "\n").hunks.at(0);
        ASSERT_EQ(hunk.lines.size(), 2u);
        // The longest lines have 200,000 bytes, so a failure shows just the first 40 of each.
        const auto shown = c.old_text.substr(0, 40) + " | " + c.new_text.substr(0, 40);
        EXPECT_EQ(hunk.lines[0].changes, c.old_changes) << shown;
        EXPECT_EQ(hunk.lines[1].changes, c.new_changes) << shown;
    }
}

// Lines made only of marks, each a token of its own, are the word diff's costliest pairs: a few
// marks replaced keep their ranges up to the budget's edge, and lines with nothing in common in
// order get none, however much they share in any order.
TEST(WordChanges, LinesOfMarksUpToTheBudget)
{
    using Ranges = std::vector<ByteRange>;
    // A line of `length` marks out of eight, and the same line with `replaced` of them, spread
    // evenly, replaced by marks it lacks; the ranges are the replaced marks, or none.
    const auto check = [](std::size_t length, std::size_t replaced, bool kept) {
        constexpr std::string_view pool = "()[]{}<>";
        // No mark here occurs in the pool, so a replaced mark cannot be matched elsewhere in the
        // old line. There are 19 of them and at most 12 are used, which keeps the index in range.
        constexpr std::string_view others = "#$%&*+,-./:;=?@^|~!";
        std::string old_text;
        for (std::size_t i = 0; i < length; ++i)
            old_text += pool[(i * 5 + i / 3) % pool.size()];
        auto new_text = old_text;
        Ranges changes;
        for (std::size_t i = 0; i < replaced; ++i) {
            // Each replacement goes to the middle of its share of the line: with length 8 and four
            // replacements, to 1, 3, 5 and 7. In the rows that keep their ranges an unchanged mark
            // lies between any two, so the ranges do not join.
            const auto at = (2 * i + 1) * length / (2 * replaced);
            new_text[at] = others[i];
            changes.push_back({at, at + 1});
        }
        if (!kept)
            changes.clear();
        const auto hunk =
            only_file("diff --git a/f b/f\n@@ -1 +1 @@\n-" + old_text + "\n+" + new_text + "\n").hunks.at(0);
        EXPECT_EQ(hunk.lines.at(0).changes, changes) << old_text << " | " << new_text;
        EXPECT_EQ(hunk.lines.at(1).changes, changes) << old_text << " | " << new_text;
    };
    // The rows stand on both sides of the limit. Four replacements are kept at length 64 but not
    // at 128, where three still are, so a longer line does not simply allow more edits.
    const struct {
        std::size_t length;
        std::size_t replaced;
        bool kept;
    } cases[] = {
        {8, 1, true},   {8, 4, true},    {8, 5, false},   {16, 1, true},    {16, 4, true},
        {16, 5, false}, {32, 4, true},   {32, 5, false},  {64, 4, true},    {64, 5, false},
        {128, 3, true}, {128, 4, false}, {16, 12, false}, {128, 12, false},
    };
    for (const auto& c : cases)
        check(c.length, c.replaced, c.kept);

    // Lines drawn at random from all marks, as unrelated as lines of marks get.
    constexpr std::string_view marks = "!#$%&()*+,-./:;<=>?@[]^{|}~";
    // The fixed start value gives the same lines in each run, so a failure can be repeated. The
    // arithmetic is unsigned and its wrap-around at 32 bits is well defined.
    std::uint32_t seed = 7;
    const auto line = [&](std::size_t length) {
        std::string text;
        for (std::size_t i = 0; i < length; ++i) {
            seed = seed * 1664525u + 1013904223u;
            // The upper bits are used because the low bits of such a generator repeat after a
            // short period.
            text += marks[(seed >> 16) % marks.size()];
        }
        return text;
    };
    for (const std::size_t length : {16, 32, 128, 512, 2048}) {
        for (int pair = 0; pair < 20; ++pair) {
            // Both lines draw from the same running seed, so the second continues where the first
            // stopped and does not repeat it.
            const auto old_text = line(length);
            const auto new_text = line(length);
            const auto hunk =
                only_file("diff --git a/f b/f\n@@ -1 +1 @@\n-" + old_text + "\n+" + new_text + "\n").hunks.at(0);
            EXPECT_TRUE(hunk.lines.at(0).changes.empty()) << old_text << " | " << new_text;
            EXPECT_TRUE(hunk.lines.at(1).changes.empty()) << old_text << " | " << new_text;
        }
    }
}

TEST(GutterHunks, RowsAndKinds)
{
    const struct {
        std::string_view input;
        // Rows count from zero on the new side with an exclusive end, so "+10,2" becomes 9 to 11.
        // For a deletion the header names the line before the gap, so "+4,0" becomes the empty
        // range 4 to 4 with nothing subtracted.
        std::vector<DiffHunk> hunks;
    } cases[] = {
        {"@@ -0,0 +1,3 @@\n+a\n+b\n+c\n", {{0, 3, DiffHunk::Kind::Added}}},
        {"@@ -5,2 +4,0 @@\n-a\n-b\n", {{4, 4, DiffHunk::Kind::Deleted}}},
        {"@@ -1 +1 @@\n-a\n+b\n", {{0, 1, DiffHunk::Kind::Modified}}},
        {"--- a/x\n+++ b/x\n@@ -1,2 +1,3 @@ ctx\r\n a\n@@ -9,0 +10,2 @@\n@@ -0,1 +0,0 @@\n",
         {{0, 3, DiffHunk::Kind::Modified}, {9, 11, DiffHunk::Kind::Added}, {0, 0, DiffHunk::Kind::Deleted}}},
        {"", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(diff::gutter_hunks(c.input), c.hunks) << c.input;
}

TEST(HunkPatch, ExactTextOfEachKind)
{
    // Counts are written out even when the input omits them, so "+1" becomes "+1,1". The index
    // line and the section heading are dropped. A renamed file is written with its new name on
    // both sides, because the patch is meant for an index that already knows it by that name.
    const struct {
        std::string_view input;
        std::string_view patch;
    } cases[] = {
        {"diff --git a/f b/f\nindex 1..2 100644\n--- a/f\n+++ b/f\n@@ -1,2 +1,2 @@ heading\n a\n-b\n+c\r\n"
         "\\ No newline at end of file\n",
         "diff --git a/f b/f\n--- a/f\n+++ b/f\n@@ -1,2 +1,2 @@\n a\n-b\n+c\r\n\\ No newline at end of file\n"},
        {"diff --git a/run b/run\nnew file mode 100755\n--- /dev/null\n+++ b/run\n@@ -0,0 +1 @@\n+x\n",
         "diff --git a/run b/run\nnew file mode 100755\n--- /dev/null\n+++ b/run\n@@ -0,0 +1,1 @@\n+x\n"},
        {"diff --git a/l b/l\ndeleted file mode 120000\n--- a/l\n+++ /dev/null\n@@ -1 +0,0 @@\n-t\n",
         "diff --git a/l b/l\ndeleted file mode 120000\n--- a/l\n+++ /dev/null\n@@ -1,1 +0,0 @@\n-t\n"},
        {"diff --git a/old b/new\nsimilarity index 80%\nrename from old\nrename to new\n--- a/old\n+++ b/new\n"
         "@@ -1 +1 @@\n-a\n+b\n",
         "diff --git a/new b/new\n--- a/new\n+++ b/new\n@@ -1,1 +1,1 @@\n-a\n+b\n"},
        {"diff --git \"a/caf\\303\\251 \\\"q\\\"\" \"b/caf\\303\\251 \\\"q\\\"\"\n--- \"a/caf\\303\\251 \\\"q\\\"\"\n"
         "+++ \"b/caf\\303\\251 \\\"q\\\"\"\n@@ -1 +1 @@\n-\xE9\n+\xE8\n",
         "diff --git \"a/caf\\303\\251 \\\"q\\\"\" \"b/caf\\303\\251 \\\"q\\\"\"\n--- \"a/caf\\303\\251 \\\"q\\\"\"\n"
         "+++ \"b/caf\\303\\251 \\\"q\\\"\"\n@@ -1,1 +1,1 @@\n-\xE9\n+\xE8\n"},
    };
    for (const auto& c : cases) {
        const auto file = only_file(c.input);
        ASSERT_EQ(file.hunks.size(), 1u) << c.input;
        EXPECT_EQ(diff::hunk_patch(file, file.hunks[0]), c.patch);
    }
}

// Every single-hunk patch of a real diff applies to the index it came from.
class HunkPatchOnRepository : public GitTest {
protected:
    // The staged changes as a diff against HEAD, with the index then put back to HEAD.
    std::string staged_diff_then_reset()
    {
        // Staging everything first brings untracked and deleted files into the diff, and lets git
        // pair them as renames.
        m_repo.git({"add", "-A"});
        auto text = m_repo.git({"diff", "--cached", "--find-renames", "--no-color", "HEAD"});
        // The diff must be taken before this, as the reset empties the staged changes. The work
        // tree keeps its edits.
        m_repo.git({"reset", "-q"});
        return text;
    }

    void expect_every_hunk_applies(const std::string& text)
    {
        const auto files = diff::parse_unified(text);
        // A diff without files would make the loops below pass without checking anything.
        ASSERT_FALSE(files.empty());
        EXPECT_TRUE(diff::counts_match(files));
        for (const auto& file : files) {
            for (const auto& hunk : file.hunks) {
                const auto patch = diff::hunk_patch(file, hunk);
                // With --check git tests the patch against the index and changes nothing, so one
                // hunk cannot shift the lines the next is tried on. The "-" makes it read the
                // patch from standard input.
                std::vector<std::string> argv{orv::test::real_program("git").string(), "apply", "--cached", "--check",
                                              "-"};
                const auto applied = orv::test::run_process(argv, m_repo.root(), {}, patch);
                EXPECT_EQ(applied.exit_code, 0) << applied.err << "\n" << patch;
            }
        }
    }

    Repo m_repo = Repo::init();
};

TEST_F(HunkPatchOnRepository, ModifiedAddedDeletedAndOddFiles)
{
    std::string lines;
    for (int i = 1; i <= 40; ++i)
        lines += "line " + std::to_string(i) + "\n";
    m_repo.write("many.txt", lines).write("gone.txt", "bye\n").write("crlf.txt", "a\r\nb\r\n");
    // One file is not valid UTF-8 and the other lacks its final newline; both must come back out
    // of the patch byte for byte.
    m_repo.write("latin1.txt", "caf\xE9\n").write("no-newline.txt", "end");
    // The first name needs quoting for its accent, quotes and tab, and the second holds a byte
    // that is not UTF-8, so the escapes have to survive parsing and writing.
    m_repo.write("caf\xC3\xA9 \"q\"\ttab.txt", "odd name\n").write("raw\xE9name", "raw byte name\n");
    m_repo.symlink("many.txt", "link");
    m_repo.commit("base");

    std::string changed = lines;
    changed.replace(changed.find("line 3\n"), 7, "line three\n");
    changed.replace(changed.find("line 30\n"), 8, "line thirty\n");
    m_repo.write("many.txt", changed).remove("gone.txt").write("crlf.txt", "a\r\nB\r\n");
    m_repo.write("latin1.txt", "caf\xE8\n").write("no-newline.txt", "end!");
    m_repo.write("caf\xC3\xA9 \"q\"\ttab.txt", "odd name, edited\n").write("raw\xE9name", "raw, edited\n");
    m_repo.write("tool.sh", "#!/bin/sh\n").make_executable("tool.sh");
    m_repo.remove("link");

    const auto text = staged_diff_then_reset();
    const auto files = diff::parse_unified(text);
    // Seven files are edited, removed or replaced on disk, tool.sh is new and the symbolic link is
    // gone.
    EXPECT_EQ(files.size(), 9u);
    std::size_t hunks = 0;
    for (const auto& file : files)
        hunks += file.hunks.size();
    EXPECT_EQ(hunks, 10u);  // two in many.txt, one in each other file
    expect_every_hunk_applies(text);

    // Applied for real, the added executable keeps its mode.
    const auto tool =
        std::find_if(files.begin(), files.end(), [](const diff::FileDiff& f) { return f.new_path == "tool.sh"; });
    ASSERT_NE(tool, files.end());
    // Without --check the index really changes, so the mode can be read back from it.
    const auto applied = orv::test::run_process({orv::test::real_program("git").string(), "apply", "--cached", "-"},
                                                m_repo.root(), {}, diff::hunk_patch(*tool, tool->hunks.at(0)));
    ASSERT_EQ(applied.exit_code, 0) << applied.err;
    EXPECT_TRUE(m_repo.git({"ls-files", "-s", "tool.sh"}).starts_with("100755 "));
}

TEST_F(HunkPatchOnRepository, RenameWithEditsAppliesUnderTheNewName)
{
    m_repo.commit_file("old.txt", "1\n2\n3\n4\n5\n6\n");
    // Five of six lines stay the same, which is enough for git to see a rename and not a deletion
    // and an addition.
    m_repo.remove("old.txt").write("new.txt", "1\n2\n3\n4\n5\nsix\n");
    const auto text = staged_diff_then_reset();
    const auto file = only_file(text);
    ASSERT_TRUE(file.renamed);

    // The index that staging applies to holds the file under its new name already.
    const auto blob = m_repo.git({"rev-parse", "HEAD:old.txt"});
    // The patch edits new.txt, but after the reset the index knows the file as old.txt. The entry
    // is removed and entered again under the new name with the old content, which is what the hunk
    // starts from.
    m_repo.git({"rm", "-q", "--cached", "old.txt"});
    // The argument has the form mode, object, path. The trim matters because the newline after the
    // hash would otherwise end up in the middle of it.
    m_repo.git(
        {"update-index", "--add", "--cacheinfo", "100644," + std::string(orv::trim_white_space(blob)) + ",new.txt"});
    expect_every_hunk_applies(text);
}
