/*
 * Checks how the text system turns UTF-8 text into shaped lines: byte offsets and x positions of
 * carets, widths, wraps, glyphs and colours, and how long shaped lines stay in its cache. A test
 * shapes a text from runs of font and colour, then compares the result with offsets counted by
 * hand, with a second measurement or with a system that has an empty cache. Shaped lines come back
 * as shared pointers, and several tests compare the pointers themselves: an equal pointer means
 * the line came from the cache, a different one that it was shaped again. The expectations about
 * glyphs and widths rest on the DejaVu fonts being installed.
 */
#include "framework/text_system.h"

#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "framework/platform/qt_text_system.h"
#include "framework/platform/test_platform.h"

using namespace orv::framework;

namespace {

// Shapes the whole text as one black run of DejaVu Sans at size 16. Text, size and run are the
// same for equal arguments, so a repeated call can be answered from the cache with the same
// pointer.
std::shared_ptr<const ShapedLine> shape(TextSystem& texts, std::string_view text)
{
    const TextRun run{text.size(), Font{{"DejaVu Sans"}}, Color::rgb(0), {}, {}};
    return texts.shape_line(text, 16, {&run, 1});
}

}  // namespace

TEST(TextSystem, CaretsAreUtf8OffsetsAtCharacterBoundaries)
{
    platform::TestPlatform platform;
    const std::string text = "h\u00e9llo \u65e5\u672c\U0001F600";
    const auto line = shape(platform.text_system(), text);
    std::vector<std::size_t> offsets;
    for (const auto& [byte, x] : line->carets)
        offsets.push_back(byte);
    // The steps are the byte lengths of the characters: "h" takes 1, "é" 2 (1 to 3), the next four
    // 1 apiece up to 7, the two Japanese characters 3 apiece (7, 10) and the emoji 4 (13 to 17).
    // The last offset is the end of the text.
    EXPECT_EQ(offsets, (std::vector<std::size_t>{0, 1, 3, 4, 5, 6, 7, 10, 13, 17}));
    // The text runs left to right, so x must grow strictly; two carets on one spot would make the
    // round trip below ambiguous.
    for (std::size_t i = 1; i < line->carets.size(); ++i)
        EXPECT_GT(line->carets[i].second, line->carets[i - 1].second) << i;
    // Round trip: the x of each caret leads back to it.
    for (const auto& [byte, x] : line->carets)
        EXPECT_EQ(line->closest_index_for_x(x), byte);
    EXPECT_EQ(line->x_for_index(2), line->x_for_index(1));  // inside "é": the caret before it
    // Caret 7 stands at byte 10, so one pixel to its right lies inside the character that starts
    // there.
    EXPECT_EQ(line->index_for_x(line->carets[7].second + 1), 10u);
    // Past the width there is no character under the point, so `index_for_x` gives no value.
    EXPECT_FALSE(line->index_for_x(line->width + 5));
}

// Diagrams shrunk to a column draw text at sizes such as 10.5 px: between the whole sizes, not at
// either of them.
TEST(TextSystem, AFractionalSizeKeepsItsFraction)
{
    platform::TestPlatform platform;
    auto& texts = platform.text_system();
    const Font font{{"DejaVu Sans"}};
    const std::string text = "The quick brown fox jumps over the lazy dog";
    const float ten = texts.line_width(text, font, 10);
    const float half = texts.line_width(text, font, 10.5f);
    const float eleven = texts.line_width(text, font, 11);
    // The width at 10.5 must fall in the middle half between the two whole sizes. With widths of
    // 300 and 330, say, it would have to lie between 307.5 and 322.5, so rounding the size to 10
    // or to 11 fails one of the two checks.
    EXPECT_GT(half, ten + (eleven - ten) / 4);
    EXPECT_LT(half, eleven - (eleven - ten) / 4);
    EXPECT_GT(texts.metrics(font, 10.5f).ascent, texts.metrics(font, 10).ascent);
    // The shaped line measures the same and draws its glyphs from a face of that size.
    const TextRun run{text.size(), font, Color::rgb(0), {}, {}};
    const auto line = texts.shape_line(text, 10.5f, {&run, 1});
    EXPECT_FLOAT_EQ(line->width, half);
    ASSERT_FALSE(line->runs.empty());
    // `raw_font` belongs to the Qt text system and not to the interface, hence the cast; the
    // assertion after it stops the test before a null pointer is used.
    const auto* qt = dynamic_cast<platform::QtTextSystem*>(&texts);
    ASSERT_NE(qt, nullptr);
    EXPECT_DOUBLE_EQ(qt->raw_font(line->runs.front().font).pixelSize(), 10.5);
}

TEST(TextSystem, AnAsciiLineOfSeveralRunsHasACaretAtEveryCharacter)
{
    platform::TestPlatform platform;
    auto& texts = platform.text_system();
    const std::string text = "if (a) return b; // AV";
    Font bold{{"DejaVu Sans"}};
    bold.weight = FontWeight::Bold;
    // Three runs of 2, 4 and 16 bytes make up the 22 bytes of the text: "if", " (a)" in bold, and
    // the rest. A change to the text before byte 6 moves these borders.
    const std::vector<TextRun> runs{{2, Font{{"DejaVu Sans"}}, Color::rgb(1), {}, {}},
                                    {4, bold, Color::rgb(2), {}, {}},
                                    {text.size() - 6, Font{{"DejaVu Sans"}}, Color::rgb(3), {}, {}}};
    const auto line = texts.shape_line(text, 13, runs);
    // One caret before each of the 22 characters and one at the end of the line: 23.
    ASSERT_EQ(line->carets.size(), text.size() + 1);
    for (std::size_t i = 0; i < line->carets.size(); ++i) {
        // In ASCII text a character is one byte, so the caret's index in the list and its byte
        // offset agree.
        EXPECT_EQ(line->carets[i].first, i);
        if (i > 0) {
            EXPECT_GT(line->carets[i].second, line->carets[i - 1].second) << i;
        }
    }
    // Each glyph knows its character, and the end caret lies past the last glyph.
    std::size_t glyphs = 0;
    for (const auto& run : line->runs) {
        for (const auto& glyph : run.glyphs) {
            // Exact equality: a glyph's x and the caret before its character have to be the same
            // number, also in the second and third run, whose positions continue from the run
            // before.
            EXPECT_EQ(glyph.position.x, line->x_for_index(glyph.byte_index)) << glyph.byte_index;
            ++glyphs;
        }
    }
    // Spaces count too: this text yields one glyph for each of its characters, across the borders
    // of the runs.
    EXPECT_EQ(glyphs, text.size());
    EXPECT_GE(line->carets.back().second, line->carets[text.size() - 1].second);
    for (const auto& [byte, x] : line->carets)
        EXPECT_EQ(line->closest_index_for_x(x), byte);

    // Letters drawn as one glyph, and a tab, still have a caret beside each.
    const std::string joined = "fi\tfl";
    // "fi" and "fl" are pairs that a font may draw as one glyph, which would leave fewer glyphs
    // than characters; the 5 bytes must still give 6 carets.
    const TextRun plain{joined.size(), Font{{"DejaVu Sans"}}, Color::rgb(1), {}, {}};
    const auto ligatures = texts.shape_line(joined, 13, {&plain, 1});
    EXPECT_EQ(ligatures->carets.size(), joined.size() + 1);
}

TEST(TextSystem, RightToLeftRunsMapBothWays)
{
    platform::TestPlatform platform;
    const std::string text = "ab \u05e9\u05dc\u05d5\u05dd";  // "ab " then four Hebrew letters
    // "ab " fills bytes 0 to 3 and each Hebrew letter takes two bytes, so the letters start at 3,
    // 5, 7 and 9. The check below compares the second letter with the third.
    const auto line = shape(platform.text_system(), text);
    // In the Hebrew run the visual order is reversed: later letters sit further left.
    EXPECT_GT(line->x_for_index(5), line->x_for_index(7));
    // Where the runs meet, two offsets share one visual spot; either answer lands on it.
    for (const auto& [byte, x] : line->carets)
        EXPECT_FLOAT_EQ(line->x_for_index(line->closest_index_for_x(x)), x) << byte;
}

TEST(TextSystem, WrapsAtWordsWithinTheWidth)
{
    platform::TestPlatform platform;
    auto& texts = platform.text_system();
    const std::string text = "the quick brown fox jumps";
    // The limit is the measured width of "the quick " plus one pixel, so "brown" cannot fit on the
    // first row whatever the font's metrics are. The first break is then byte 10, where "brown"
    // starts.
    const auto breaks = texts.wrap_line(text, Font{{"DejaVu Sans"}}, 16, shape(texts, "the quick ")->width + 1);
    ASSERT_FALSE(breaks.empty());
    EXPECT_EQ(breaks.front(), 10u);
}

TEST(TextSystem, TheWidthOfALineIsTheWidthItsShapingGives)
{
    platform::TestPlatform platform;
    auto& texts = platform.text_system();
    Font bold{{"DejaVu Sans"}};
    bold.weight = FontWeight::Bold;
    Font italic_serif{{"DejaVu Serif"}};
    italic_serif.style = FontStyle::Italic;
    // Texts whose width is more than a sum of single characters or whose decoding is unusual:
    // kerning pairs, ligatures, wide and combining characters, right-to-left letters, a tab,
    // invalid bytes and a very long line.
    const std::string samples[] = {"AVATAR Wolf",
                                   "fi ffl office",
                                   "h\u00e9llo \u65e5\u672c\U0001F600",
                                   "e\u0301\u0301\u0301",
                                   "\u0645\u0631\u062D\u0628\u0627 abc",
                                   "tab\there",
                                   "ab\xff\xfe cd\x80",
                                   std::string(3000, 'W')};
    for (const auto& font : {Font{{"DejaVu Sans"}}, bold, italic_serif}) {
        for (const float size : {9.f, 14.f, 23.5f}) {
            for (const auto& text : samples) {
                const TextRun run{text.size(), font, Color::rgb(0), {}, {}};
                // The widths must be equal to the last bit, not merely close, so that a layout
                // measured with `line_width` agrees with the line that is later shaped for it.
                EXPECT_EQ(texts.line_width(text, font, size), texts.shape_line(text, size, {&run, 1})->width)
                    << text << " at " << size;
            }
        }
    }
    EXPECT_EQ(texts.line_width("", Font{{"DejaVu Sans"}}, 14), 0);
}

TEST(TextSystem, InvalidUtf8CaretsStayOnSourceBytes)
{
    platform::TestPlatform platform;
    // The literal is split after \xff because "b" is a hexadecimal digit: written as one literal,
    // the escape would take it in as a further digit.
    const std::string text = "a\xff"
                             "b\xe6\x97";  // a stray byte, then a truncated sequence
    const auto line = shape(platform.text_system(), text);
    std::vector<std::size_t> offsets;
    for (const auto& [byte, x] : line->carets)
        offsets.push_back(byte);
    // The truncated sequence is one replacement character of two bytes.
    EXPECT_EQ(offsets, (std::vector<std::size_t>{0, 1, 2, 3, 5}));
    // In UTF-16 the text is "a", a replacement character, "b" and another replacement character.
    // Index 3 is therefore the truncated sequence, which starts at byte 3, and the 5 bytes make 4
    // units.
    EXPECT_EQ(utf16_to_byte(text, 3), 3u);
    EXPECT_EQ(byte_to_utf16(text, text.size()), 4u);
}

TEST(TextSystem, ShapedRunsKeepTheirColoursAcrossTheLineCache)
{
    platform::TestPlatform platform;
    auto& texts = platform.text_system();
    const Font font{{"DejaVu Sans"}};
    const TextRun grey{4, font, Color::rgb(0x808080), {}, {}};
    const TextRun runs[] = {{2, font, Color::rgb(0xff0000), {}, {}}, {2, font, Color::rgb(0x0000ff), {}, {}}};
    // Text, size and font equal those of the red line below; only the colour differs. A cache that
    // overlooked the colour would hand the grey line back for the red request.
    const auto plain = texts.shape_line("a bc", 16, {&grey, 1});
    const TextRun red{4, font, Color::rgb(0xff0000), {}, {}};
    const auto coloured = texts.shape_line("a bc", 16, {&red, 1});
    ASSERT_FALSE(plain->runs.empty());
    ASSERT_FALSE(coloured->runs.empty());
    EXPECT_EQ(plain->runs.front().color, Color::rgb(0x808080));
    EXPECT_EQ(coloured->runs.front().color, Color::rgb(0xff0000));
    // The same four bytes again, now cut into two runs, so a line cached for one run must not
    // answer for two.
    const auto split = texts.shape_line("a bc", 16, runs);
    ASSERT_FALSE(split->runs.empty());
    EXPECT_EQ(split->runs.back().color, Color::rgb(0x0000ff));
}

// Family lists are shared between elements and runs, yet a list built apart with the same names
// is the same font: its line comes from the cache, and its metrics are those of the same face.
TEST(TextSystem, FamiliesHeldApartWithTheSameNamesAreTheSameFont)
{
    platform::TestPlatform platform;
    auto& texts = platform.text_system();
    const FontFamilies one{"DejaVu Sans", "DejaVu Sans Mono"};
    // Built from a vector, so this list does not share its storage with `one`; equality has to
    // come from the names.
    const FontFamilies apart{std::vector<std::string>{"DejaVu Sans", "DejaVu Sans Mono"}};
    // The same two names in the other order. The order states which family is preferred, so this
    // is a different font.
    const FontFamilies other{"DejaVu Sans Mono", "DejaVu Sans"};
    EXPECT_EQ(one, apart);
    EXPECT_FALSE(one == other);
    EXPECT_EQ(FontFamilies{}, FontFamilies(std::vector<std::string>{}));
    const auto line = [&](const FontFamilies& families) {
        const TextRun run{5, Font{families}, Color::rgb(0), {}, {}};
        return texts.shape_line("a bcd", 16, {&run, 1});
    };
    // Compares the shared pointers, not the contents: both calls must return the very same cached
    // line.
    EXPECT_EQ(line(one), line(apart));
    EXPECT_NE(line(one), line(other));
    EXPECT_EQ(texts.metrics(Font{apart}, 16).line_height, texts.metrics(Font{one}, 16).line_height);
    // With the monospaced family first, another face is chosen, and the width of a cell shows it.
    EXPECT_NE(texts.metrics(Font{other}, 16).cell_width, texts.metrics(Font{one}, 16).cell_width);
}

// Soft wrap measures characters on its fill thread while the main thread shapes frames.
TEST(TextSystem, ShapesFromAnotherThreadWhileTheMainThreadShapesFrames)
{
    platform::TestPlatform platform;
    auto& texts = platform.text_system();
    // Measured before the second thread starts, as the value to compare with once both threads
    // have finished.
    const auto expected = shape(texts, "\u00e9")->width;
    // The thread holds `texts` by reference, so it has to be joined before `platform`, which owns
    // the text system, goes out of scope.
    std::thread measurer([&texts] {
        for (int i = 0; i < 3000; ++i)
            shape(texts, "measured " + std::to_string(i) + " \u00e9");
    });
    for (int i = 0; i < 3000; ++i) {
        // The number makes each text new, so both loops keep shaping and adding lines while the
        // other thread does the same, instead of reading lines from the cache.
        shape(texts, "painted " + std::to_string(i) + " \u65e5");
        // A frame ends at every fiftieth line, 60 times in all, so the end of a frame also falls
        // among the other thread's calls.
        if (i % 50 == 0)
            texts.end_frame();
    }
    // A `std::thread` destroyed while still joinable ends the program, and the comparison below
    // needs the thread's work to be over.
    measurer.join();
    EXPECT_FLOAT_EQ(shape(texts, "\u00e9")->width, expected);
}

TEST(TextSystem, LinesOutliveAFewFramesWithinABound)
{
    platform::TestPlatform platform;
    auto& texts = platform.text_system();
    // Holding this pointer keeps the first line alive after the cache drops it, so a line shaped
    // later cannot get the same address and the last check can rely on comparing pointers.
    const auto first = shape(texts, "fn main() {}");
    for (int frame = 0; frame < 5; ++frame)
        texts.end_frame();
    EXPECT_EQ(shape(texts, "fn main() {}"), first) << "shown again a few frames later: not shaped anew";

    // Thousands of other lines later it is gone.
    for (int frame = 0; frame < 10; ++frame) {
        // Each round ends a frame and then shapes 1000 texts not used before, 10,000 in all, which
        // is far more than the cache is expected to hold on to.
        texts.end_frame();
        for (int i = 0; i < 1000; ++i)
            shape(texts, "line " + std::to_string(frame * 1000 + i));
    }
    texts.end_frame();
    EXPECT_NE(shape(texts, "fn main() {}"), first);
}

namespace {

// One line to shape. `name` appears in failure messages and also decides the font size in
// `size_of`, so it has to be unique.
struct ShapingCase {
    const char* name;
    std::string text;
    std::vector<TextRun> runs;
};

// The order matters: several neighbours share the text `code` and differ in colours, in where the
// runs are cut, in size or in font. Each is a chance for the cache to answer with the line of the
// case before it.
std::vector<ShapingCase> shaping_cases()
{
    const Font sans{{"DejaVu Sans"}};
    const Font mono{{"DejaVu Sans Mono"}};
    Font bold = sans;
    bold.weight = FontWeight::Bold;
    Font italic = sans;
    italic.style = FontStyle::Italic;
    // `length` counts bytes, not characters.
    const auto run = [](std::size_t length, const Font& font, std::uint32_t colour) {
        return TextRun{length, font, Color::rgb(colour), {}, {}};
    };
    // 31 bytes, cut below as 3 + 9 + 19, as 12 + 19 or left whole. A change to this text has to be
    // carried into those lengths.
    const std::string code = "let total = sum(items); // done";
    return {
        {"one run", "fn main() {}", {run(12, mono, 0x111111)}},
        {"colours of one font", code, {run(3, mono, 0x7c3aed), run(9, mono, 0x111111), run(19, mono, 0x2563eb)}},
        {"the same text in other colours",
         code,
         {run(3, mono, 0x2563eb), run(9, mono, 0x7c3aed), run(19, mono, 0x111111)}},
        {"the same text split elsewhere", code, {run(12, mono, 0x7c3aed), run(19, mono, 0x2563eb)}},
        {"the same text in one run", code, {run(31, mono, 0x111111)}},
        {"the same text at another size", code, {run(31, mono, 0x111111)}},
        {"a proportional font", code, {run(3, sans, 0x7c3aed), run(9, sans, 0x111111), run(19, sans, 0x2563eb)}},
        {"the same with a bold word", code, {run(3, bold, 0x7c3aed), run(9, sans, 0x111111), run(19, sans, 0x2563eb)}},
        {"an italic run between", "plain slanted plain", {run(6, sans, 0), run(8, italic, 0), run(5, sans, 0)}},
        {"a ligature across colours", "office fluff", {run(3, sans, 0xff0000), run(9, sans, 0x0000ff)}},
        {"letters beyond ASCII", "h\u00e9llo \u65e5\u672c", {run(3, sans, 0xff0000), run(9, sans, 0x0000ff)}},
        {"an empty run inside", "a tab\there", {run(2, mono, 1), run(0, mono, 2), run(8, mono, 3)}},
        {"nothing", "", {run(0, mono, 0)}},
    };
}

// Every case is shaped at 13 except the one picked here by its name. The name is turned into a
// `std::string` because comparing two `const char*` would compare addresses. Renaming that case in
// the table without this line would silently make it equal to the one before it.
float size_of(const ShapingCase& shaping)
{
    return shaping.name == std::string("the same text at another size") ? 17 : 13;
}

// Everything of a shaped line but the face numbers, which count faces in the order a text system met them.
void expect_same_shaping(const ShapedLine& got, const ShapedLine& fresh, const char* name)
{
    EXPECT_EQ(got.text, fresh.text) << name;
    EXPECT_EQ(got.font_size, fresh.font_size) << name;
    EXPECT_EQ(got.width, fresh.width) << name;
    EXPECT_EQ(got.carets, fresh.carets) << name;
    // The number of runs is asserted before the loop indexes both lists. A failed assertion
    // returns from this function only, so the calling test goes on with its next checks.
    ASSERT_EQ(got.runs.size(), fresh.runs.size()) << name;
    for (std::size_t i = 0; i < got.runs.size(); ++i) {
        EXPECT_EQ(got.runs[i].source_run, fresh.runs[i].source_run) << name << " run " << i;
        EXPECT_EQ(got.runs[i].color, fresh.runs[i].color) << name << " run " << i;
        ASSERT_EQ(got.runs[i].glyphs.size(), fresh.runs[i].glyphs.size()) << name << " run " << i;
        for (std::size_t g = 0; g < got.runs[i].glyphs.size(); ++g) {
            const auto& a = got.runs[i].glyphs[g];
            const auto& b = fresh.runs[i].glyphs[g];
            EXPECT_EQ(a.id, b.id) << name << " glyph " << g;
            EXPECT_EQ(a.position.x, b.position.x) << name << " glyph " << g;
            EXPECT_EQ(a.position.y, b.position.y) << name << " glyph " << g;
            EXPECT_EQ(a.byte_index, b.byte_index) << name << " glyph " << g;
        }
    }
}

}  // namespace

// Lines come back from the cache as a text system that never saw them shapes them, however
// many texts that look alike went before: the same text in other colours, runs, weights or size.
TEST(TextSystem, ACachedLineIsShapedAsAFreshOne)
{
    platform::TestPlatform platform;
    auto& cached = platform.text_system();
    const auto cases = shaping_cases();
    // The first round fills the cache and the second asks for the same lines with all the
    // look-alikes already in it, so that a wrong match between two cases has a chance to show.
    for (int round = 0; round < 2; ++round) {
        for (const auto& shaping : cases)
            cached.shape_line(shaping.text, size_of(shaping), shaping.runs);
    }
    for (const auto& shaping : cases) {
        // Made anew for each case, so its cache is empty and the line it returns was shaped from
        // the case's own text, size and runs.
        platform::QtTextSystem fresh;
        const auto line = cached.shape_line(shaping.text, size_of(shaping), shaping.runs);
        expect_same_shaping(*line, *fresh.shape_line(shaping.text, size_of(shaping), shaping.runs), shaping.name);
        // Each glyph is drawn in the colour of the run its character lies in.
        for (const auto& run : line->runs) {
            // Asserted first, since the next line uses `source_run` as an index into the case's
            // runs.
            ASSERT_LT(run.source_run, shaping.runs.size()) << shaping.name;
            EXPECT_EQ(run.color, shaping.runs[run.source_run].color) << shaping.name;
            // The source run's first byte is the sum of the lengths before it. For "colours of one
            // font" and source run 2 that is 3 + 9 = 12, so its glyphs must belong to bytes 12 up
            // to, but not including, 31.
            std::size_t start = 0;
            for (std::size_t i = 0; i < run.source_run; ++i)
                start += shaping.runs[i].length;
            for (const auto& glyph : run.glyphs) {
                EXPECT_GE(glyph.byte_index, start) << shaping.name;
                EXPECT_LT(glyph.byte_index, start + shaping.runs[run.source_run].length) << shaping.name;
            }
        }
    }
}

TEST(TextSystem, TheLineCacheKeepsWithinItsBoundsDroppingTheLeastRecentlyUsed)
{
    platform::TestPlatform platform;
    (void)platform.text_system();  // starts Qt
    const Font mono{{"DejaVu Sans Mono"}};
    const auto shape_in = [&](platform::QtTextSystem& texts, const std::string& text) {
        const TextRun run{text.size(), mono, Color::rgb(0), {}, {}};
        return texts.shape_line(text, 13, {&run, 1});
    };

    // Room for three lines. "kept", "dropped" and "third" fill it, the second request for "kept"
    // makes "dropped" the oldest, and "fourth" then pushes "dropped" out.
    platform::QtTextSystem few({.lines = 3});
    const auto kept = shape_in(few, "kept");
    const auto dropped = shape_in(few, "dropped");
    shape_in(few, "third");
    EXPECT_EQ(shape_in(few, "kept"), kept) << "a hit, and now the most recently used";
    shape_in(few, "fourth");
    EXPECT_EQ(few.cached_lines(), 3u);
    EXPECT_EQ(shape_in(few, "kept"), kept);
    EXPECT_NE(shape_in(few, "dropped"), dropped) << "the least recently used went first";

    const std::string long_line(400, 'x');
    // The limit of 1000 lines is out of reach for the 200 lines shaped below, so the limit of 64
    // KiB is the one at work.
    platform::QtTextSystem small({.lines = 1000, .bytes = 64 * 1024});
    for (int i = 0; i < 200; ++i) {
        shape_in(small, long_line + std::to_string(i));
        // Checked after every line, since the limit has to hold at each step and not only at the
        // end.
        ASSERT_LE(small.cached_bytes(), 64u * 1024) << i;
    }
    // More than one line left means the limit is not kept by emptying the cache; fewer than 200
    // means that lines were in fact dropped.
    EXPECT_GT(small.cached_lines(), 1u);
    EXPECT_LT(small.cached_lines(), 200u);
}
