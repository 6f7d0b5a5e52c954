/*
 * Checks how offsets on very long lines become columns and back, and which part of such a line is
 * drawn. A LineColumns object remembers what its queries find out about a line: checkpoints to
 * start walking from, display windows, and whether and how the line runs in both directions. Many
 * expected values come from a plain walk over the line's grapheme clusters, so remembered answers
 * are compared with freshly counted ones. Other tests edit the buffer between queries, because
 * this state then has to be moved or dropped before it is used again.
 */
#include "editor/display/line_columns.h"

#include <algorithm>
#include <future>
#include <random>

#include <gtest/gtest.h>

#include "editor/display/measurer.h"
#include "editor/wrap.h"

using namespace orv;
using namespace orv::editor::display;

namespace {

// Tab stops lie at multiples of this, so a tab is 1 to 4 cells wide depending on the column it
// starts in.
constexpr std::size_t tab = 4;

std::string repeat(std::string_view piece, std::size_t times)
{
    std::string out;
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i)
        out.append(piece);
    return out;
}

// The column of an offset by segmenting the line's text from its start.
std::size_t naive_column(std::string_view line, std::size_t offset)
{
    std::size_t column = 0;
    // The running column is passed in as well as added to, since the width of a tab depends on it.
    // The offset must be a cluster boundary, or the last cluster would be measured from a part of
    // its bytes.
    for_each_grapheme(line.substr(0, offset),
                      [&](std::size_t, std::string_view g) { column += grapheme_width(g, column, tab); });
    return column;
}

}  // namespace

TEST(LineColumns, LongLineThresholdAndSoftWrap)
{
    // The two lines sit on either side of the limit: 16,384 bytes are not yet a long line, one
    // more is.
    const text::Buffer buffer(std::string(16'384, 'a') + "\n" + std::string(16'385, 'b') + "\n");
    EXPECT_FALSE(is_long_line(buffer, 0, SoftWrapState::Off));
    EXPECT_TRUE(is_long_line(buffer, 1, SoftWrapState::Off));
    // With soft wrap on, the same line is not treated as long.
    EXPECT_FALSE(is_long_line(buffer, 1, SoftWrapState::On));
}

TEST(LineColumns, LocateByColumnAndByOffset)
{
    // Line 1 holds a wide ideograph at column 10, then tabs and marks over 20,000 bytes.
    const std::string line = "aaaaaaaaaa\u4E2D" + repeat("x\tye\u0301z", 3'000);
    const text::Buffer buffer("head\n" + line + "\ntail");
    // The 5 bytes of "head" and its line break. Located offsets count from the start of the
    // buffer, columns from the start of the line.
    const std::size_t start = 5;
    LineColumns columns;

    struct Case {
        const char* name;
        std::size_t target;
        LocateBy by;
        Located expected;
    };
    // The ideograph is 3 bytes and covers columns 10 and 11, so x follows at byte 13, column 12.
    // The tab at column 13 reaches to the stop at 16, which puts y there and the marked e at byte
    // 16, column 17. A target inside a character or cluster gives its start, and one past the line
    // gives the line's end.
    const Case cases[] = {
        {"second cell of a wide character", 11, LocateBy::Column, {start + 10, 10}},
        {"first cell of a wide character", 10, LocateBy::Column, {start + 10, 10}},
        {"column after it", 12, LocateBy::Column, {start + 13, 12}},
        {"inside a multi-byte character", start + 11, LocateBy::Offset, {start + 10, 10}},
        {"inside a cluster with a mark", start + 13 + 4, LocateBy::Offset, {start + 13 + 3, 17}},
        {"inside a tab's cells", 13, LocateBy::Column, {start + 14, 13}},
        {"column past the end", 1'000'000, LocateBy::Column, {start + line.size(), naive_column(line, line.size())}},
        {"offset past the end",
         start + line.size() + 3,
         LocateBy::Offset,
         {start + line.size(), naive_column(line, line.size())}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(columns.locate(buffer, 1, c.target, c.by, tab), c.expected) << c.name;

    // Checkpoints start at the line and lie at least 1 KiB apart.
    const auto& points = columns.checkpoints().at(1);
    // The cases above walked to the end of the line, 13 + 3,000 * 7 = 21,013 bytes, which leaves
    // about 20 checkpoints. With too few of them the loop below would check next to nothing.
    ASSERT_GT(points.size(), 10u);
    EXPECT_EQ(points.front(), (Located{start, 0}));
    for (std::size_t i = 1; i < points.size(); ++i) {
        EXPECT_GE(points[i].offset - points[i - 1].offset, checkpoint_spacing);
        EXPECT_EQ(points[i].column, naive_column(line, points[i].offset - start));
    }

    // Any offset, found from a checkpoint, agrees with a walk from the line start.
    std::mt19937 random(7);
    for (int i = 0; i < 200; ++i) {
        const std::size_t offset = std::uniform_int_distribution<std::size_t>(0, line.size())(random);
        const Located found = columns.locate(buffer, 1, start + offset, LocateBy::Offset, tab);
        // An offset inside a cluster is answered with the cluster's start, so the result may lie
        // before the request but not after it.
        ASSERT_LE(found.offset, start + offset);
        EXPECT_EQ(found.column, naive_column(line, found.offset - start)) << offset;
        // The way back is exact because each cluster of this line is at least one cell wide, so no
        // two of them share a column.
        const Located back = columns.locate(buffer, 1, found.column, LocateBy::Column, tab);
        EXPECT_EQ(back, found) << offset;
    }
}

TEST(LineColumns, FirstLocateFromAnEmptyIndexAgreesWithAWalkFromTheStart)
{
    // Runs of printable ASCII between pieces that end a bulk step or join a cluster, so that
    // every kind of piece lands at every word position and on chunk joints.
    const std::string_view pieces[] = {"\t",     "\x01",   "\x7F",   "\u00E9", "\u00A0", "\u00FF",
                                       "\u024F", "\u0250", "\u00AD", "\u0301", "\u4E2D", "\U0001F600",
                                       "\u200D", "\uFE0F", "\u05D0", "\u0085", "\u0280", "\u00C9\u00B7"};
    // A presentation selector widens the character before it, also across a chunk joint.
    std::vector<std::string> lines = {repeat("abcdef#\uFE0F", 3'000), repeat("abcd\u00A9\uFE0F", 3'000),
                                      repeat("abcde\u00E9\u0301", 3'000)};
    // Fixed seeds make a failing line come back on the next run.
    for (const unsigned seed : {1u, 2u, 3u, 4u}) {
        std::mt19937 random(seed);
        std::string line;
        while (line.size() < 24'000) {
            // About half of the pieces follow a run of 1 to 40 letters; the others touch the piece
            // before them, so that pieces can also join each other.
            if (random() % 2 == 0)
                line.append(std::uniform_int_distribution<std::size_t>(1, 40)(random), static_cast<char>('a' + seed));
            line.append(pieces[std::uniform_int_distribution<std::size_t>(0, std::size(pieces) - 1)(random)]);
        }
        lines.push_back(std::move(line));
    }

    std::mt19937 random(11);
    // Where chunks end is up to the buffer. This records whether the case of a selector opening a
    // chunk really came up, so that the test cannot pass without it.
    bool selector_after_joint = false;
    for (const auto& line : lines) {
        const text::Buffer buffer("head\n" + line + "\ntail");
        const std::size_t start = 5;
        for (std::size_t at = line.find("\uFE0F"); at != std::string::npos; at = line.find("\uFE0F", at + 1))
            selector_after_joint = selector_after_joint || buffer.text().is_chunk_boundary(start + at);

        // A cluster's start in the buffer and its column, collected in one walk without
        // checkpoints. Neither value ever falls along the list, which the binary searches below
        // depend on.
        struct Cluster {
            std::size_t offset;
            std::size_t column;
        };
        std::vector<Cluster> clusters;
        std::size_t width = 0;
        for_each_grapheme(line, [&](std::size_t offset, std::string_view g) {
            clusters.push_back({start + offset, width});
            width += grapheme_width(g, width, tab);
        });

        LineColumns whole;
        // Going to the end of the line also leaves the checkpoints for all of it behind, which are
        // examined next.
        EXPECT_EQ(whole.locate(buffer, 1, start + line.size(), LocateBy::Offset, tab),
                  (Located{start + line.size(), width}));
        // Each checkpoint is the first cluster boundary 1 KiB or more past the one before.
        const auto& points = whole.checkpoints().at(1);
        ASSERT_GT(points.size(), 20u);
        for (std::size_t i = 1; i < points.size(); ++i) {
            // Finds the first cluster that starts at least the full spacing after the previous
            // checkpoint. A checkpoint may not fall inside a cluster, so the real distance can be
            // a little more.
            const auto at =
                std::lower_bound(clusters.begin(), clusters.end(), points[i - 1].offset + checkpoint_spacing,
                                 [](const Cluster& c, std::size_t offset) { return c.offset < offset; });
            ASSERT_NE(at, clusters.end());
            EXPECT_EQ(points[i], (Located{at->offset, at->column})) << i;
        }

        for (int i = 0; i < 20; ++i) {
            const std::size_t offset = start + std::uniform_int_distribution<std::size_t>(0, line.size() - 1)(random);
            // The search finds the first cluster that starts after the offset, and the one before
            // it holds the offset. There is always one before, as the first cluster starts where
            // the line does.
            const auto holding =
                std::prev(std::upper_bound(clusters.begin(), clusters.end(), offset,
                                           [](std::size_t o, const Cluster& c) { return o < c.offset; }));
            // A new object for each query has no checkpoints yet, so this tests the first walk and
            // not a lookup in what earlier rounds left.
            LineColumns by_offset;
            EXPECT_EQ(by_offset.locate(buffer, 1, offset, LocateBy::Offset, tab),
                      (Located{holding->offset, holding->column}))
                << "offset " << offset;

            const std::size_t column = std::uniform_int_distribution<std::size_t>(0, width - 1)(random);
            // A zero-width cluster shares its column with the one after it. Taking the last
            // cluster that starts at or before the column skips it and lands on the one that
            // really covers the cell.
            const auto covering =
                std::prev(std::upper_bound(clusters.begin(), clusters.end(), column,
                                           [](std::size_t c, const Cluster& k) { return c < k.column; }));
            LineColumns by_column;
            EXPECT_EQ(by_column.locate(buffer, 1, column, LocateBy::Column, tab),
                      (Located{covering->offset, covering->column}))
                << "column " << column;
        }
    }
    EXPECT_TRUE(selector_after_joint) << "some chunk should begin with a presentation selector";
}

TEST(LineColumns, AnIndexBuiltOnACopyIsTakenInOnlyForTheSameTextAndTabSize)
{
    const std::string line = repeat("abc\u00E9\t\u4E2D\u0301x", 2'000) + "\u05D0\u05D1 end";
    const std::size_t start = 5;
    struct Case {
        const char* name;
        bool edit;
        std::size_t tab_in_use;  // 0: the columns are fresh
        bool taken;
    };
    const Case cases[] = {
        {"fresh columns", false, 0, true},
        {"columns in use for the same tab size", false, tab, true},
        {"the text changed meanwhile", true, 0, false},
        {"columns in use for another tab size", false, 8, false},
    };
    for (const auto& c : cases) {
        text::Buffer buffer("head\n" + line + "\ntail");
        // The index is built on another thread from a forked copy, so the buffer itself stays free
        // to be edited in the meantime.
        auto index =
            std::async(std::launch::async, [copy = buffer.fork()] { return LineColumns::index_line(copy, 1, tab); });
        LineColumns columns;
        // Leaves state for the case's own tab size in place before the finished index arrives.
        if (c.tab_in_use != 0)
            columns.locate(buffer, 1, start + 10, LocateBy::Offset, c.tab_in_use);
        if (c.edit)
            buffer.edit({text::Edit{"x", {0, 0}}}, {}, text::UndoKind::Other);
        columns.adopt(buffer, index.get());
        // Asks with the tab size already in use. An index made for 4 must not take the place of
        // columns counted with 8.
        const std::size_t tab_now = c.tab_in_use == 0 ? tab : c.tab_in_use;
        EXPECT_EQ(columns.indexed(buffer, 1, tab_now), c.taken) << c.name;
        if (!c.taken)
            continue;

        // An index that was taken in has to equal what a walk over the buffer itself would have
        // left.
        LineColumns walked;
        const std::size_t end = buffer.text().line_content_end(1);
        walked.locate(buffer, 1, end, LocateBy::Offset, tab);
        EXPECT_EQ(columns.checkpoints().at(1), walked.checkpoints().at(1)) << c.name;
        std::mt19937 random(3);
        for (int i = 0; i < 20; ++i) {
            const std::size_t offset = std::uniform_int_distribution<std::size_t>(start, end)(random);
            EXPECT_EQ(columns.visual_column(buffer, 1, offset, tab), walked.visual_column(buffer, 1, offset, tab))
                << c.name << ", offset " << offset;
        }
        EXPECT_NE(columns.bidi_layout(buffer, 1, tab), nullptr) << c.name << ": the Hebrew at the end is seen";
    }
}

TEST(LineColumns, ClosestOffsetRoundsToTheNearerBoundary)
{
    // The ideograph covers columns 10 and 11, and the first b starts at column 12, 13 bytes into
    // the line.
    const text::Buffer buffer("x\n" + std::string(10, 'a') + "\u4E2D" + std::string(20'000, 'b'));
    LineColumns columns;
    const std::size_t start = 2;
    struct Case {
        double x;
        std::size_t offset;
    };
    // The middle of the wide character is at 11, so 10.6 goes back to its start and 11.2 goes on
    // to its end, 3 bytes later. Values outside the line stop at its start or end.
    for (const auto [x, offset] : {Case{-4, start},
                                   {4.4, start + 4},
                                   {4.6, start + 5},
                                   {10.6, start + 10},
                                   {11.2, start + 13},
                                   {12.4, start + 13},
                                   {12.6, start + 14},
                                   {1e9, buffer.text().size()}})
        EXPECT_EQ(columns.closest_offset(buffer, 1, tab, x), offset) << x;

    const text::Buffer ascii(std::string(20'000, 'a'));
    EXPECT_EQ(columns.closest_offset(ascii, 0, tab, 10.4), 10u);
    EXPECT_EQ(columns.closest_offset(ascii, 0, tab, 10.6), 11u);
}

TEST(LineColumns, WindowsCoverTheVisibleColumnsAndAreCached)
{
    const text::Buffer ascii(std::string(30'000, 'a'));
    LineColumns columns;
    struct Case {
        std::size_t first_visible;
        std::size_t visible;
        std::size_t start_column;
        std::size_t end_column;
    };
    // The start is the multiple of 64 at or below the first visible column, less another 64: 200
    // gives 192 - 64 = 128. The end lies 128 past the visible part: 200 + 80 + 128 = 408. Both
    // stay within the line, so small scroll steps often share a start.
    for (const auto [first, count, start_column, end_column] : {Case{0, 80, 0, 208},
                                                                {100, 80, 0, 308},
                                                                {200, 80, 128, 408},
                                                                {191, 10, 64, 329},
                                                                {29'990, 80, 29'888, 30'000}}) {
        const auto pieces = columns.long_line_pieces(ascii, 0, tab, first, count);
        ASSERT_EQ(pieces.size(), 1u);
        // In one-byte text without direction changes, offset, column and drawn position are the
        // same number.
        EXPECT_EQ(pieces[0], (DisplayWindow{start_column, end_column, start_column, start_column, Direction::None}))
            << first;
    }

    // Tabs in a window stop where they stop in the whole line, and a window is built once.
    const std::string line = repeat("ab\tcd", 5'000);
    const text::Buffer buffer(line);
    for (const std::size_t first : {0u, 200u, 1'000u, 4'321u}) {
        const auto piece = columns.long_line_pieces(buffer, 0, tab, first, 80).front();
        const std::size_t covered = columns.locate(buffer, 0, first + 80 + 128, LocateBy::Column, tab).offset;
        EXPECT_EQ(piece.end, covered);
        const auto text = columns.display_window(buffer, 0, piece, tab);
        // The expected text is built from the piece's bytes alone. It needs the piece's start
        // column as well, or tabs would be measured from the cut instead of from the line start.
        const auto expected =
            DisplayText::build(line.substr(piece.start, piece.end - piece.start), tab, piece.start_column);
        EXPECT_EQ(text->text, expected.text);
        EXPECT_EQ(text->segments, expected.segments);
        // The expanded text is as wide as the columns it replaces, so what follows the window
        // stays in place.
        EXPECT_EQ(naive_column(line, piece.start) + width(text->text, tab), naive_column(line, piece.end));
        EXPECT_EQ(columns.display_window(buffer, 0, piece, tab), text) << "served from the cache";
    }
    // Four scroll positions gave four windows, and asking again added none.
    EXPECT_EQ(columns.windows().at(0).size(), 4u);

    // A frame's rows get their windows by row index.
    const auto pieces = columns.long_line_pieces(buffer, 0, tab, 200, 80);
    const LongRowPiece rows[] = {{3, 0, pieces.front()}};
    const auto texts = columns.collect_long_line_windows(buffer, rows, tab);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts.at(3), columns.display_window(buffer, 0, pieces.front(), tab));

    // 2000 / 10 puts column 200 at the left edge, and 795 / 10 = 79.5 is rounded up so that the
    // partly visible column counts.
    const auto [first, count] = visible_columns(2000, 10, 795);
    EXPECT_EQ(first, 200u);
    EXPECT_EQ(count, 80u);
}

TEST(LineColumns, WindowsHideZeroWidthRunsPastTheBudgetAndCarryDirectionMarks)
{
    const std::string zero_widths = repeat("\u200B", 8'000);  // 24,000 bytes, one cluster each
    const std::string line = "a" + zero_widths + "b";
    const text::Buffer buffer(line);
    LineColumns columns;
    const auto text = columns.display_window(buffer, 0, {0, line.size(), 0, 0, Direction::None}, tab);
    // The budget is reached after 5,462 marks; the rest of the run is one hidden segment.
    const std::size_t kept = (zero_width_budget + 2) / 3;
    // Compared as a bool so that a failure prints the size and not thousands of invisible marks.
    EXPECT_TRUE(text->text == "a" + repeat("\u200B", kept) + "b") << text->text.size();
    ASSERT_EQ(text->segments.size(), 1u);
    const auto& hidden = text->segments.front();
    EXPECT_EQ(hidden.source_start, 1 + 3 * kept);
    EXPECT_EQ(hidden.source_end, line.size() - 1);
    // The hidden run takes no room in the displayed text.
    EXPECT_EQ(hidden.display_start, hidden.display_end);
    // The b after the hidden run is the last byte on both sides and still maps across it in both
    // directions.
    EXPECT_EQ(text->to_source(text->text.size() - 1), line.size() - 1);
    EXPECT_EQ(text->to_display(line.size() - 1), text->text.size() - 1);

    const text::Buffer tabs(std::string(20'000, 'q') + "\tz");
    // The window covers the four bytes "qq", tab and z. The tab starts at column 20,000, a
    // multiple of 4, and so fills four cells.
    const DisplayWindow window{19'998, 20'002, 19'998, 0, Direction::RightToLeft};
    const auto marked = columns.display_window(tabs, 0, window, tab);
    EXPECT_EQ(marked->text, "\u202Eqq    z\u202C");
    EXPECT_EQ(marked->prefix_len, 3u);
    // Each segment pairs source bytes with display bytes: the opening mark has no source and takes
    // 3 bytes, the tab turns 1 byte into 4, and the closing mark again has no source.
    EXPECT_EQ(marked->segments, (std::vector<DisplaySegment>{{0, 0, 0, 3}, {2, 3, 5, 9}, {4, 4, 10, 13}}));
    // A position inside the opening mark belongs to the start of the source, and the start of the
    // source is drawn after the mark.
    EXPECT_EQ(marked->to_source(1), 0u);
    EXPECT_EQ(marked->to_display(0), 3u);
    EXPECT_EQ(marked->to_display(3), 9u);
}

TEST(LineColumns, HebrewLineIsOneRightToLeftRunMappedBothWays)
{
    const std::string hebrew = repeat("\u05E9", 10'000);  // 20,000 bytes
    const text::Buffer buffer("line zero\n" + hebrew + "\n");
    const std::size_t start = 10;
    const std::size_t end = start + hebrew.size();
    LineColumns columns;
    const auto layout = columns.bidi_layout(buffer, 1, tab);
    ASSERT_TRUE(layout);
    ASSERT_EQ(layout->runs.size(), 1u);
    const auto& run = layout->runs.front();
    EXPECT_TRUE(run.right_to_left);
    EXPECT_EQ(run.visual_start, 0u);
    EXPECT_EQ(run.visual_end, 10'000u);
    // Right to left, the line starts at the right edge: its first offset is at column 10,000 and
    // its end at 0. A letter is 2 bytes and one column, so start + 2 is one column further left.
    EXPECT_EQ(columns.visual_column(buffer, 1, start, tab), 10'000u);
    EXPECT_EQ(columns.visual_column(buffer, 1, end, tab), 0u);
    EXPECT_EQ(columns.visual_column(buffer, 1, start + 2, tab), 9'999u);
    EXPECT_EQ(columns.offset_at_visual_column(buffer, 1, 10'000, tab), start);
    EXPECT_EQ(columns.offset_at_visual_column(buffer, 1, 0, tab), end);
    // 9,998.8 is nearer to column 9,999 than to 9,998, which is one letter after the start.
    EXPECT_EQ(columns.offset_at_visual_column(buffer, 1, 9'998.8, tab), start + 2);

    // Through position mapping: row 0, x in cells of the measurer.
    editor::SoftWrap wrap;
    const auto measurer = Measurer::with_cell_width(10);
    const editor::WrapContext context{buffer, tab, measurer, columns};
    // Cells are 10 wide, so column 10,000 becomes x 100,000.
    EXPECT_EQ(wrap.display_position(context, start), (editor::DisplayPosition{1, 0, 100'000}));
    EXPECT_EQ(wrap.display_position(context, end), (editor::DisplayPosition{1, 0, 0}));
    EXPECT_EQ(wrap.offset_for_x(context, 1, 5, 100'000), start);
    // x 20 is two cells from the left edge, which is two letters or 4 bytes before the end of the
    // line.
    EXPECT_EQ(wrap.offset_for_x(context, 1, 0, 20), end - 4);

    // The visible part of the row is one mirrored piece.
    const auto pieces = columns.long_line_pieces(buffer, 1, tab, 200, 80);
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(pieces[0].direction, Direction::RightToLeft);
    // Columns 200 to 280 with their margins are 128 to 408 on screen. Mirrored in a run of 10,000
    // columns they are the text's columns 9,592 to 9,872, and two bytes per letter give the
    // offsets.
    EXPECT_EQ(pieces[0].x_column, 128u);
    EXPECT_EQ(pieces[0].start_column, 10'000u - 408u);
    EXPECT_EQ(pieces[0].start, start + 2 * (10'000 - 408));
    EXPECT_EQ(pieces[0].end, start + 2 * (10'000 - 128));
}

TEST(LineColumns, WhichLinesNeedBidirectionalLayout)
{
    const text::Buffer buffer(repeat("abc123 ", 3'000) + "\n" + repeat("abc123 ", 1'500) + "\u202E" +
                              repeat("abc123 ", 1'500) + "\n" + repeat("abc ", 2'000) + repeat("\u05D0", 2'000) +
                              repeat(" def", 2'000));
    LineColumns columns;
    EXPECT_FALSE(columns.bidi_layout(buffer, 0, tab));
    EXPECT_TRUE(columns.bidi_layout(buffer, 1, tab));
    EXPECT_EQ(columns.needs_bidi(), (std::map<std::size_t, bool>{{0, false}, {1, true}}));

    // Latin, Hebrew, Latin: three runs that tile the visual columns.
    const auto mixed = columns.bidi_layout(buffer, 2, tab);
    ASSERT_TRUE(mixed);
    ASSERT_EQ(mixed->runs.size(), 3u);
    EXPECT_FALSE(mixed->runs[0].right_to_left);
    EXPECT_TRUE(mixed->runs[1].right_to_left);
    EXPECT_FALSE(mixed->runs[2].right_to_left);
    // Each run has to start where the one before it ended, which leaves no gap and no overlap on
    // screen.
    std::size_t visual = 0;
    for (const auto& run : mixed->runs) {
        EXPECT_EQ(run.visual_start, visual);
        visual = run.visual_end;
    }
    EXPECT_EQ(visual, 8'000u + 2'000u + 8'000u - 0u);
    const std::size_t line_start = buffer.line_start(2);
    // The first Hebrew letter is drawn at the right edge of its run.
    const std::size_t first_letter = line_start + 8'000;
    EXPECT_EQ(columns.visual_column(buffer, 2, first_letter, tab), 10'000u);
    // 9,999.6 is still within the Hebrew run, so it gives the Hebrew letter at that edge and not
    // the Latin text that begins at column 10,000.
    EXPECT_EQ(columns.offset_at_visual_column(buffer, 2, 9'999.6, tab), first_letter);
}

TEST(Bidi, RightToLeftCharactersAreFoundAfterAnyRunOfLatin)
{
    struct Case {
        const char* text;
        bool needed;
    };
    // Some rows hold malformed UTF-8. A stray byte must not hide the right-to-left letter after
    // it, and a first byte without the rest of its character does not count as one.
    const Case cases[] = {
        {"\u00E9", false},          {"\u00B2", false},   {"\u057F", false},    {"\u0591", false},
        {"\u05D0", true},           {"\u0660", true},    {"\u202E", true},     {"\u00E9\u05D0", true},
        {"\x80\xD7\x90", true},     {"\xD5", false},     {"\xC3\u05D0", true}, {"\u4E2D\u0627", true},
        {"\xE0\x80\xD7\x90", true}, {"\xFF\xFE", false}, {"\xD7", false},      {"\u4E2D\u00E9", false},
    };
    for (const auto& c : cases) {
        // Shifting the text by 0 to 17 letters puts the character at each position of an 8 or 16
        // byte step, where a scan that reads several bytes at once could miss it.
        for (std::size_t before = 0; before < 18; ++before) {
            const std::string text = std::string(before, 'a') + c.text + "bcd";
            EXPECT_EQ(bidi::needs_bidi(text), c.needed) << c.text << " after " << before;
        }
    }
}

TEST(LineColumns, EachParagraphTakesItsOwnDirection)
{
    // A paragraph separator inside the line: Latin first, then a right-to-left paragraph.
    const std::string line = repeat("ab ", 3'000) + "\u2029" + repeat("\u05D0", 4'000) + " 12";
    const text::Buffer buffer(line);
    LineColumns columns;
    const auto layout = columns.bidi_layout(buffer, 0, tab);
    ASSERT_TRUE(layout);
    ASSERT_GE(layout->runs.size(), 3u);
    EXPECT_FALSE(layout->runs.front().right_to_left);
    EXPECT_EQ(layout->runs.front().byte_start, 0u);
    // In the second paragraph the number sits left of the Hebrew letters.
    const std::size_t hebrew_start = 9'000 + 3;
    EXPECT_GT(columns.visual_column(buffer, 0, hebrew_start, tab),
              columns.visual_column(buffer, 0, line.size() - 2, tab));
    std::size_t visual = 0;
    for (const auto& run : layout->runs) {
        EXPECT_EQ(run.visual_start, visual);
        visual = run.visual_end;
    }
    // The runs of both paragraphs together are as wide as the line counted cell by cell, so
    // reordering neither loses nor adds columns.
    EXPECT_EQ(visual, columns.locate(buffer, 0, line.size(), LocateBy::Offset, tab).column);
    // The order lists runs by index, and looking up a run's first byte has to give that very run.
    for (const std::size_t index : layout->order)
        EXPECT_EQ(layout->run_at(layout->runs[index].byte_start), &layout->runs[index]);
}

// The column walks tell the check what they passed; what they did not pass is still read, and
// edits keep what they told true.
TEST(LineColumns, WalksBeforeTheBidirectionalCheckLeaveItsAnswerAlone)
{
    struct Case {
        std::size_t letter;  // where a right-to-left letter goes, or npos
        std::size_t walked;  // the column walked to first
        bool needed;
    };
    const std::size_t none = std::string::npos;
    // One repeat of the text is 6 bytes and 8 columns. Column 19,000 is thus near byte 14,250,
    // well past a letter at 5,000, while column 10,000 is near byte 7,500 and does not reach one
    // at 18,000.
    const Case cases[] = {{5'000, 19'000, true}, {18'000, 10'000, true}, {10'000, 10'000, true},
                          {9'999, 10'000, true}, {none, 19'990, false},  {none, 25'000, false}};
    for (const auto& c : cases) {
        std::string line = repeat("ab\u00E9 \t", 4'000);
        if (c.letter != none)
            line.insert(c.letter, "\u05D0");
        const text::Buffer buffer("head\n" + line + "\ntail");
        LineColumns columns;
        // The result is not needed; the walk matters for what it leaves in the object.
        columns.locate(buffer, 1, c.walked, LocateBy::Column, tab);
        EXPECT_EQ(columns.bidi_layout(buffer, 1, tab) != nullptr, c.needed) << c.letter << " " << c.walked;
    }

    // Shorter text before the walked line moves what the walk saw back.
    const std::string line = repeat("abcd", 2'500) + "\u05D0" + repeat("abcd", 2'500);
    text::Buffer buffer(std::string(5'000, 'x') + "\n" + line);
    LineColumns columns;
    columns.locate(buffer, 1, 9'990, LocateBy::Column, tab);
    // The walk ended at offset 5,001 + 9,990 = 14,991. The removal brings the letter to 2,001 +
    // 10,000 = 12,001, so an end that was not moved back as well would count the letter as already
    // seen.
    buffer.edit({text::Edit{"", {0, 3'000}}}, {}, text::UndoKind::Other);
    EXPECT_TRUE(columns.bidi_layout(buffer, 1, tab));

    // A letter typed into a walked line is seen.
    text::Buffer plain("head\n" + repeat("abcd", 5'000));
    LineColumns walked;
    walked.locate(plain, 1, 20'000, LocateBy::Column, tab);
    // The walk has passed all 20,000 bytes without meeting such a letter, and an edit inside that
    // stretch must not leave this finding in force.
    const std::size_t at = plain.line_start(1) + 100;
    plain.edit({text::Edit{"\u05D0", {at, at}}}, {}, text::UndoKind::Other);
    EXPECT_TRUE(walked.bidi_layout(plain, 1, tab));
}

TEST(LineColumns, EditsDropOnlyTheEditedLinesAndShiftTheRest)
{
    std::string text;
    for (int line = 0; line < 12; ++line)
        text += (line == 5 || line == 9 ? std::string(17'000, 'a') + "\u05D0" : "short") + "\n";
    text::Buffer buffer(text);
    LineColumns columns;
    // Fills checkpoints, layout and window for one line, so that the checks below can tell a
    // dropped entry from one that never existed.
    auto touch = [&](std::size_t line) {
        columns.locate(buffer, line, 16'000, LocateBy::Column, tab);
        columns.bidi_layout(buffer, line, tab);
        const auto pieces = columns.long_line_pieces(buffer, line, tab, 0, 80);
        columns.display_window(buffer, line, pieces.front(), tab);
    };
    touch(5);
    touch(9);
    // Copies, because prepare changes the stored entries and their line numbers.
    const auto window_before = columns.windows().at(9).front();
    const auto layout_before = columns.bidi_layouts().at(9);

    // Insert a line break inside line 5.
    const std::size_t at = buffer.line_start(5) + 3;
    buffer.edit({text::Edit{"x\ny", {at, at}}}, {}, text::UndoKind::Other);
    // Brings the stored state up to date with the buffer; the maps are read directly afterwards,
    // without a query in between.
    columns.prepare(buffer, tab);
    EXPECT_FALSE(columns.checkpoints().contains(5));
    EXPECT_FALSE(columns.windows().contains(5));
    EXPECT_FALSE(columns.bidi_layouts().contains(5));
    EXPECT_FALSE(columns.checkpoints().contains(9));
    ASSERT_TRUE(columns.windows().contains(10));
    const auto& moved = columns.windows().at(10).front();
    EXPECT_EQ(moved.start, window_before.start + 3);
    EXPECT_EQ(moved.end, window_before.end + 3);
    // Only the place of the line has changed, so its display text and its layout are kept as they
    // were.
    EXPECT_EQ(moved.display, window_before.display);
    EXPECT_EQ(columns.bidi_layouts().at(10), layout_before);
    EXPECT_EQ(columns.checkpoints().at(10).front().offset, buffer.line_start(10));
    // The shifted checkpoints still give true columns.
    EXPECT_EQ(columns.locate(buffer, 10, buffer.line_start(10) + 15'000, LocateBy::Offset, tab).column, 15'000u);

    // A new tab size drops everything.
    columns.prepare(buffer, 8);
    EXPECT_TRUE(columns.windows().empty());
    EXPECT_TRUE(columns.checkpoints().empty());

    // More edits than the log keeps: a gap, so everything goes.
    touch(10);
    for (int i = 0; i < 70; ++i)
        buffer.edit({text::Edit{"z", {0, 0}}}, {}, text::UndoKind::Other);
    columns.prepare(buffer, 8);
    EXPECT_TRUE(columns.windows().empty());
    EXPECT_TRUE(columns.needs_bidi().empty());
}
