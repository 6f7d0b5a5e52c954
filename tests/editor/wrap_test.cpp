/*
 * Checks where lines break at a given pixel width, how text offsets map to rows and x positions
 * and back, and when cached rows are dropped or rebuilt. Small cases use cells 10 pixels wide, so
 * expected breaks can be counted by hand: a width of 55 holds five characters. Larger tests get
 * the same answer in two ways and compare them, such as reading lines forwards and backwards, or
 * filling the cache in background slices and wrapping each line directly. Breaks are byte offsets
 * within a line, while a Row holds the start and end as offsets in the whole buffer.
 */
#include "editor/wrap.h"

#include <filesystem>
#include <future>
#include <random>

#include <gtest/gtest.h>

#include "files/io.h"
#include "framework/platform/test_platform.h"
#include "settings.h"

using namespace orv;
using namespace orv::editor;

namespace {

constexpr std::size_t tab = 4;

// A buffer with its column index and a measurer whose characters are all 10 pixels wide.
struct Fixture {
    explicit Fixture(std::string_view text, float wrap_width)
        : buffer(text), measurer(display::Measurer::with_cell_width(10)), wrap(SoftWrap::Switch::On)
    {
        // A new SoftWrap has no width and leaves each line on one row, so the fixture sets one
        // before any rows are asked for.
        wrap.update_wrap_width(wrap_width);
    }
    WrapContext context() { return {buffer, tab, measurer, columns}; }
    std::vector<Row> rows(std::size_t line) { return wrap.rows_for_line(context(), line); }

    text::Buffer buffer;
    display::Measurer measurer;
    display::LineColumns columns;
    SoftWrap wrap;
};

// A file that cannot be read gives an empty string, so the caller has to check the size to notice
// it.
std::string read_text(const std::filesystem::path& path) { return orv::files::read_all(path).value_or(std::string()); }

}  // namespace

TEST(LineWrapper, BreaksBeforeWordsAndPunctuation)
{
    const auto widths = display::CharWidths::uniform(10);
    struct Case {
        const char* name;
        std::string text;
        float width;
        // Byte offsets at which a new row starts, empty if the line fits. They count bytes and not
        // characters: three "é" and a space take 7 bytes but four cells, so the break is at 7.
        std::vector<std::size_t> breaks;
    };
    // In "ab cd ef" at 55, five cells fit and the sixth character overflows, so the row ends at
    // the last word start, 3. In "abcd efgh" at 40 the space itself overflows at 4 and starts the
    // next row. Being a leading space there, it offers no break before "efgh", so that row fills
    // up and ends at 8. A word with no earlier opportunity is cut where it overflows: three cells
    // at a time for a width of 35.
    const Case cases[] = {
        {"at the word after a space", "ab cd ef", 55, {3}},
        {"an overflowing space starts the row", "abcd efgh", 40, {4, 8}},
        {"a long word breaks where it overflows", "abcdefghij", 35, {3, 6, 9}},
        {"before punctuation", "abc(def)", 45, {3, 7}},
        {"word characters hold together", "a.b,c:d-e", 45, {4, 8}},
        {"leading spaces never offer a break", "     abcdef", 80, {8}},
        {"fits", "short", 100, {}},
        {"a line feed is skipped", "ab\ncd", 40, {}},
        // The indent of two spaces is carried: the second row has room for 3 characters.
        {"continuation indent", "  ab cd ef gh ij", 55, {5, 8, 11, 14}},
        {"accented letters are word characters", "\u00E9\u00E9\u00E9 \u00E9\u00E9", 45, {7}},
        {"every ideograph is an opportunity", "\u4E2D\u6587\u5B57\u5B57", 25, {6}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(wrap_breaks(c.text, widths, c.width), c.breaks) << c.name;
}

TEST(SoftWrap, RowsAndPositionsOfWrappedLines)
{
    Fixture f("ab cd ef\nabcd efgh\n\n  ab cd ef gh ij\nab\tcdef", 55);
    // Rows meet without a gap: the end of one is the start of the next, and the space before the
    // break belongs to the earlier row.
    EXPECT_EQ(f.rows(0), (std::vector<Row>{{0, 3}, {3, 8}}));
    // An offset on a break belongs to the start of the later row and not to the end of the earlier
    // one. The three values are the line, the row within it and x.
    EXPECT_EQ(f.wrap.display_position(f.context(), 3), (DisplayPosition{0, 1, 0}));
    EXPECT_EQ(f.wrap.display_position(f.context(), 2), (DisplayPosition{0, 0, 20}));
    EXPECT_EQ(f.wrap.display_position(f.context(), 8), (DisplayPosition{0, 1, 50}));
    // An empty line still has one row, empty as well, so a caret on it has a place to stand.
    EXPECT_EQ(f.rows(2), (std::vector<Row>{{19, 19}}));
    EXPECT_EQ(f.wrap.display_position(f.context(), 19), (DisplayPosition{2, 0, 0}));
    EXPECT_EQ(f.rows(3), (std::vector<Row>{{20, 25}, {25, 28}, {28, 31}, {31, 34}, {34, 36}}));

    f.wrap.update_wrap_width(40);
    EXPECT_EQ(f.rows(1), (std::vector<Row>{{9, 13}, {13, 17}, {17, 18}}));

    // The tab at column 2 is drawn as two spaces; the break inside them moves to the tab.
    f.wrap.update_wrap_width(35);
    const std::size_t tab_line = f.buffer.line_start(4);
    EXPECT_EQ(f.rows(4), (std::vector<Row>{{tab_line, tab_line + 2},
                                           {tab_line + 2, tab_line + 3},
                                           {tab_line + 3, tab_line + 6},
                                           {tab_line + 6, tab_line + 7}}));

    struct Hit {
        std::size_t line;
        std::size_t row;
        double x;
        std::size_t offset;
    };
    f.wrap.update_wrap_width(55);
    // A hit goes to the nearer edge of a cell: x 14 gives offset 1 and x 16 gives 2, with the
    // middle at 15. An x beyond either end stops at that end of the row, and row 9 is taken as the
    // last row, where x 20 is two cells after offset 3. In the last case the tab covers x 20 to
    // 40, so 24 is nearer to its start.
    for (const auto [line, row, x, offset] : {Hit{0, 0, 14, 1},
                                              {0, 0, 16, 2},
                                              {0, 1, 0, 3},
                                              {0, 1, 1e6, 8},
                                              {0, 1, -30, 3},
                                              {0, 9, 20, 5},
                                              {2, 0, 50, 19},
                                              {4, 0, 24, tab_line + 2}})
        EXPECT_EQ(f.wrap.offset_for_x(f.context(), line, row, x), offset) << line << "/" << row << "/" << x;
    EXPECT_EQ(f.wrap.display_position(f.context(), 1'000).line, 4u) << "past the end is the end";
}

TEST(SoftWrap, ConsecutiveAndScatteredReadsAgree)
{
    // Lines of every length, some across chunk joints, with CR LF and lone CR breaks.
    std::string text;
    // A fixed seed, so a failure can be repeated with the same text.
    std::mt19937 random(2);
    for (int line = 0; line < 400; ++line) {
        const std::size_t length = std::uniform_int_distribution<std::size_t>(0, line % 10 == 0 ? 3'000 : 120)(random);
        for (std::size_t i = 0; i < length; ++i)
            text.push_back(i % 7 == 6 ? ' ' : static_cast<char>('a' + i % 26));
        text += line % 13 == 0 ? "\r" : (line % 5 == 0 ? "\r\n" : "\n");
    }
    // Two fixtures, so that neither reads rows the other has already cached.
    Fixture forward(text, 300);
    Fixture backward(text, 300);
    const std::size_t lines = forward.buffer.line_count();
    std::vector<std::vector<Row>> expected(lines);
    // Tests the index before lowering it, so the unsigned counter runs from the last line down to
    // 0 without wrapping round. Each read then lies before the previous one, which gives no help
    // from walking forwards.
    for (std::size_t line = lines; line-- > 0;)
        expected[line] = backward.rows(line);
    for (std::size_t line = 0; line < lines; ++line) {
        const auto rows = forward.rows(line);
        ASSERT_EQ(rows, expected[line]) << line;
        EXPECT_EQ(rows.front().start, forward.buffer.line_start(line));
        // The last row ends before the line break, whichever of the three kinds it is.
        EXPECT_EQ(rows.back().end, forward.buffer.text().line_content_end(line));
    }
    // After an edit the walk starts afresh.
    forward.buffer.edit({text::Edit{"zz\n", {5, 5}}}, {}, text::UndoKind::Other);
    for (std::size_t line = 0; line < 5; ++line)
        EXPECT_EQ(forward.rows(line).back().end, forward.buffer.text().line_content_end(line)) << line;
}

TEST(SoftWrap, OffTheSwitchEveryLineIsOneRow)
{
    Fixture f("ab cd ef gh ij kl\n\tx\n", 55);
    f.wrap.toggle();
    EXPECT_FALSE(f.wrap.enabled());
    // 17 characters are 170 pixels, far over the width of 55, yet the line stays whole.
    EXPECT_EQ(f.rows(0), (std::vector<Row>{{0, 17}}));
    for (std::size_t offset = 0; offset <= 17; ++offset)
        EXPECT_EQ(f.wrap.display_position(f.context(), offset).row, 0u);
    // Inside a tab: the position of its first space.
    EXPECT_EQ(f.wrap.display_position(f.context(), 18), (DisplayPosition{1, 0, 0}));
    // The tab at the start of the line fills four cells, so the "x" after it is at 40.
    EXPECT_EQ(f.wrap.display_position(f.context(), 19), (DisplayPosition{1, 0, 40}));
    // The middle of the tab is at 20: a hit at 15 goes before it and one at 38 goes after it.
    EXPECT_EQ(f.wrap.offset_for_x(f.context(), 1, 0, 15), 18u);
    EXPECT_EQ(f.wrap.offset_for_x(f.context(), 1, 0, 38), 19u);
}

TEST(SoftWrap, RowCacheFollowsWidthTextAndSwitch)
{
    Fixture f("ab cd ef\nxy", 55);
    f.rows(0);
    EXPECT_EQ(f.wrap.cache().size(), 1u);
    // A change of 0.4 pixels is ignored and keeps the cached rows, while a full pixel empties the
    // cache. The return value says which of the two happened.
    EXPECT_FALSE(f.wrap.update_wrap_width(55.4f));
    EXPECT_EQ(f.wrap.cache().size(), 1u);
    EXPECT_TRUE(f.wrap.update_wrap_width(56.0f));
    EXPECT_TRUE(f.wrap.cache().empty());
    f.rows(0);
    // New text on the line: its entry no longer matches and is rebuilt.
    f.buffer.edit({text::Edit{"abcdef gh", {0, 8}}}, {}, text::UndoKind::Other);
    // Five cells fit in 56 pixels, and the word has no earlier break, so it is cut at 5; the
    // remaining "f gh" fits on one row. The width did not change, so it is the text that made the
    // old entry invalid.
    EXPECT_EQ(f.rows(0), (std::vector<Row>{{0, 5}, {5, 9}}));
    f.wrap.toggle();
    EXPECT_TRUE(f.wrap.cache().empty());
    // Switches wrapping on again, so that the next read has something to cache for clear_cache to
    // remove.
    f.wrap.toggle();
    f.rows(0);
    f.wrap.clear_cache();
    EXPECT_TRUE(f.wrap.cache().empty());

    // Before layout gives a width there is nothing to wrap at.
    SoftWrap unmeasured(SoftWrap::Switch::On);
    display::LineColumns columns;
    const WrapContext context{f.buffer, tab, f.measurer, columns};
    EXPECT_EQ(unmeasured.rows_for_line(context, 0), (std::vector<Row>{{0, 9}}));
}

TEST(SoftWrap, PositionsRoundTripOverARealFile)
{
    framework::platform::TestPlatform platform;
    auto& texts = platform.text_system();
    const settings::Settings settings(config::Config{}, std::nullopt, theme::Appearance::Dark);
    const auto shaped = display::Measurer::create(settings, texts, &texts);
    const auto grid = display::Measurer::with_cell_width(9);

    std::string source = read_text(std::filesystem::path(ORV_SOURCE_DIR) / "src/text/rope.cpp");
    // Also makes sure there are enough offsets to sample: more than 10,000 bytes of UTF-8 hold at
    // least 2,500 characters, so the resize to 1,500 below cuts the list and does not pad it with
    // zeros.
    ASSERT_GT(source.size(), 10'000u);
    // Adds tabs, accented letters and ideographs at the end, so that the round trip meets
    // characters of several byte lengths and widths whatever the file contains.
    source +=
        "\n\tcaf\u00E9 \u4E2D\u6587\u5B57 "
        "na\u00EFve\tend\n\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\n";
    const text::Buffer buffer(source);

    // Caret positions: character starts, as the cursor can only stand there.
    std::vector<std::size_t> offsets;
    // In UTF-8 a byte whose top two bits are 10 continues a character, so the mask leaves out
    // offsets inside one. The end of the text has no byte to test and is let in first.
    for (std::size_t i = 0; i <= source.size(); ++i)
        if (i == source.size() || (static_cast<unsigned char>(source[i]) & 0xC0) != 0x80)
            offsets.push_back(i);
    std::mt19937 random(11);
    std::shuffle(offsets.begin(), offsets.end(), random);
    offsets.resize(1'500);
    // The random sample may miss the added tail, so each caret position in the last 80 bytes,
    // which cover it, is added again.
    for (std::size_t i = source.size() - 80; i <= source.size(); ++i)
        if (i == source.size() || (static_cast<unsigned char>(source[i]) & 0xC0) != 0x80)
            offsets.push_back(i);

    for (const auto* measurer : {&grid, &shaped}) {
        for (const float wrap_width : {90.0f, 333.0f}) {
            display::LineColumns columns;
            // A new wrapper and column index for each pair of measurer and width, so no rows carry
            // over from the previous one.
            SoftWrap wrap(SoftWrap::Switch::On);
            wrap.update_wrap_width(wrap_width);
            const WrapContext context{buffer, tab, *measurer, columns};
            for (const std::size_t offset : offsets) {
                const auto position = wrap.display_position(context, offset);
                // Goes back from line, row and x alone. A position on a break has to name the
                // later row, or this would return the same offset with the wrong row.
                const std::size_t back = wrap.offset_for_x(context, position.line, position.row, position.x);
                ASSERT_EQ(back, offset) << "line " << position.line << " row " << position.row << " x " << position.x
                                        << " width " << wrap_width;
            }
        }
    }
}

TEST(SoftWrap, HitTestsNeverSplitACharacter)
{
    framework::platform::TestPlatform platform;
    auto& texts = platform.text_system();
    const settings::Settings settings(config::Config{}, std::nullopt, theme::Appearance::Dark);
    const auto shaped = display::Measurer::create(settings, texts, &texts);
    const text::Buffer buffer("\u00E9\u4E2D\u0416\U0001F600a\u05D0\u00E9\u4E2D\t\u0416\U0001F600b\n");
    display::LineColumns columns;
    SoftWrap wrap(SoftWrap::Switch::On);
    wrap.update_wrap_width(60);
    const WrapContext context{buffer, tab, shaped, columns};
    const auto rows = wrap.rows_for_line(context, 0);
    // The sweep is about row edges too, so the width has to be narrow enough to give more than one
    // row.
    ASSERT_GT(rows.size(), 1u);
    const std::string text = buffer.text().to_string();
    for (std::size_t row = 0; row < rows.size(); ++row) {
        // Starts left of the row and goes well past its end, in steps much smaller than a
        // character, so the hits fall on both sides of the character middles.
        for (double x = -5; x < 200; x += 0.75) {
            const std::size_t offset = wrap.offset_for_x(context, 0, row, x);
            ASSERT_TRUE(offset == text.size() || (static_cast<unsigned char>(text[offset]) & 0xC0) != 0x80) << x;
            // However far out x is, the hit stays within the row that was asked for.
            EXPECT_GE(offset, rows[row].start);
            EXPECT_LE(offset, rows[row].end);
        }
    }
}

namespace {

// Lines of words, tabs, accented and wide characters, empty lines and lines of many rows.
std::string mixed_lines(std::size_t count, unsigned seed)
{
    // The same seed gives the same text with one standard library, but the distributions may
    // differ between libraries, so tests should compare results and not rely on particular lines.
    std::mt19937 random(seed);
    const std::string_view words[] = {"let", "x", "=", "f(a,", "b);", "\t", "r\u00E9sum\u00E9", "\u4E2D\u6587", "  "};
    std::string out;
    for (std::size_t line = 0; line < count; ++line) {
        // About one line in ten is long enough to take many rows; the others aim for 0 to 40
        // bytes, and 0 gives an empty line.
        const bool long_line = std::uniform_int_distribution<int>(0, 9)(random) == 0;
        const int length = long_line ? 200 : std::uniform_int_distribution<int>(0, 40)(random);
        // The length counts bytes and is tested before each word, so a line can run past its
        // target by the last word and its space.
        for (std::size_t start = out.size(); static_cast<int>(out.size() - start) < length;) {
            out.append(words[std::uniform_int_distribution<std::size_t>(0, std::size(words) - 1)(random)]);
            out.push_back(' ');
        }
        out.push_back('\n');
    }
    return out;
}

}  // namespace

TEST(SoftWrap, BackgroundFillEqualsAFullWrapThroughEditsAndWidthChanges)
{
    struct Case {
        const char* name;
        float width;
        float width_during_fill;  // the width that holds once the fill has begun
    };
    const Case cases[] = {
        {"narrow", 55, 55},
        {"wide", 400, 400},
        {"the width changes while a slice is out", 400, 123},
    };
    // More than two slices, so work is still left after the two jobs that are taken out by hand.
    const std::size_t line_count = 2 * wrap_slice_lines + 100;
    for (const auto& c : cases) {
        Fixture f(mixed_lines(line_count, 7), c.width);
        // A line that is not wrapped yet is counted as one row.
        EXPECT_EQ(f.wrap.estimated_row_count(line_count - 5), 1u) << c.name << ": before the fill";

        // A slice wraps on another thread while the text and the width change under it.
        auto first = f.wrap.next_fill_job(f.context());
        ASSERT_TRUE(first) << c.name;
        // The job moves into the task, so the thread works on its own copy while the text changes
        // here.
        auto stale = std::async(std::launch::async, [job = std::move(*first)] { return wrap_slice(job); });
        // A new first line moves all the others down by one, so the slice already being wrapped
        // describes lines that are now elsewhere.
        f.buffer.edit({text::Edit{"inserted line\n", {0, 0}}}, {}, text::UndoKind::Other);
        f.wrap.clear_cache();
        auto second = f.wrap.next_fill_job(f.context());
        ASSERT_TRUE(second) << c.name;
        // Wrapped before the width changes, so in the third case this result is out of date by its
        // width and not by its text.
        auto before_width_change = wrap_slice(*second);
        f.wrap.update_wrap_width(c.width_during_fill);
        // Results are handed over after the changes on purpose. absorb has to tell those that
        // still hold from those that do not, and the comparison at the end shows any wrong row
        // that got in.
        f.wrap.absorb(stale.get());
        f.wrap.absorb(std::move(before_width_change));
        if (c.width_during_fill == c.width)
            f.rows(5);  // a line on screen wrapped by the main thread meanwhile

        // Continues until no job is left. Waiting for the result ends each task within its own
        // iteration, which is why it may refer to job.
        while (auto job = f.wrap.next_fill_job(f.context()))
            f.wrap.absorb(std::async(std::launch::async, [&job] { return wrap_slice(*job); }).get());
        const auto filled = f.wrap.cache();
        // One entry for each line, with no gap where a late slice was turned down.
        ASSERT_EQ(filled.size(), f.buffer.line_count()) << c.name;

        // The reference is built from the final text and the final width, and wraps each line
        // directly without any slices.
        Fixture full(f.buffer.text().to_string(), c.width_during_fill);
        for (std::size_t line = 0; line < f.buffer.line_count(); ++line) {
            const auto expected = full.rows(line);
            const std::size_t start = f.buffer.line_start(line);
            // Cached breaks count from the start of their line, so they stay valid when the line
            // moves. They become rows by adding that start: a line at 9 with 9 bytes and breaks 4
            // and 8 gives 9 to 13, 13 to 17 and 17 to 18.
            ASSERT_EQ(rows_from_breaks(start, expected.back().end - start, filled.at(line).breaks), expected)
                << c.name << ", line " << line;
            // Once the fill is done, the estimate is the exact row count.
            ASSERT_EQ(f.wrap.estimated_row_count(line), expected.size()) << c.name << ", line " << line;
        }
    }
}
