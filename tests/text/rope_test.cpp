/*
 * Tests the rope by comparing it with something simpler that must give the same answer: a
 * std::string edited in step with it, a byte-by-byte scan, or a fresh lookup for each chunk.
 * expect_sound is the shared check, rebuilding the text and its counts from the chunks and
 * comparing both with the model. Random tests use fixed seeds and apply every edit to rope and
 * model alike, so a change to one side needs the same change to the other. The builder and
 * grapheme tests compare results for the same text reached by different piece sizes or directions.
 */
#include "text/rope.h"

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "text/grapheme.h"

namespace orv::text {
namespace {

// The chunk joints keep their promises and the counts add up to those of the whole text.
void expect_sound(const Rope& rope, const std::string& expected)
{
    // A failed ASSERT returns from this helper only, so the calling test runs on after it.
    ASSERT_EQ(rope.size(), expected.size());
    std::string joined;
    TextSummary total;
    Chunks chunks(rope, 0, Chunks::Direction::Forward);
    while (const auto chunk = chunks.next()) {
        ASSERT_FALSE(chunk->text.empty());
        // Each chunk must start where the previous one ended, which rules out gaps and overlaps.
        ASSERT_EQ(chunk->start, joined.size());
        ASSERT_LE(chunk->text.size(), max_chunk_bytes);
        // UTF-8 continuation bytes have the form 10xxxxxx, so masking with 0xC0 leaves 0x80. A
        // chunk that began with the second byte of "é", 0xA9, would be caught here.
        EXPECT_NE(static_cast<unsigned char>(chunk->text.front()) & 0xC0, 0x80) << "joint inside a character";
        if (!joined.empty()) {
            // A pair cut in two would be counted as a lone CR and a lone LF, two line breaks
            // instead of one, and the sum of the chunk counts would be wrong.
            EXPECT_FALSE(joined.back() == '\r' && chunk->text.front() == '\n') << "joint inside CR LF";
        }
        joined += chunk->text;
        total += summarize(chunk->text);
    }
    EXPECT_EQ(joined, expected);
    // Two separate checks: the counts of the chunks must add up, and the summary the rope itself
    // reports must equal one computed afresh from the text.
    EXPECT_EQ(total, summarize(expected));
    EXPECT_EQ(rope.summary(), summarize(expected));
}

// CR, LF and CR LF each make one break, so "\r\r\n\n" has three: CR, CR LF, LF. An emoji is one
// char but two UTF-16 units, and a combining mark is a char of its own.
TEST(Rope, CountsLineBreaksCharsAndUtf16)
{
    const struct {
        std::string_view text;
        std::uint64_t chars, lines, utf16;
    } cases[] = {
        {"", 0, 0, 0},      {"a\nb", 3, 1, 3}, {"a\r\nb", 4, 1, 4}, {"a\rb", 3, 1, 3},    {"\r\r\n\n", 4, 3, 4},
        {"héllo", 5, 0, 5}, {"日本", 2, 0, 2}, {"😀x", 2, 0, 3},     {"e\u0301", 2, 0, 2}, {"a\n", 2, 1, 2},
    };
    for (const auto& c : cases) {
        const Rope rope(c.text);
        EXPECT_EQ(rope.summary().chars, c.chars) << c.text;
        EXPECT_EQ(rope.summary().lines, c.lines) << c.text;
        EXPECT_EQ(rope.summary().utf16, c.utf16) << c.text;
        // Lines are breaks plus one: the empty text has one line, and "a\n" has two, the last one
        // empty.
        EXPECT_EQ(rope.line_count(), c.lines + 1) << c.text;
    }
}

TEST(Rope, CharStartStepsBackToTheLeadByte)
{
    const Rope rope("a\xC3\xA9\xF0\x9F\x98\x80");                // "a", "é" (2 bytes), an emoji (4 bytes)
    const std::size_t expected[] = {0, 1, 1, 3, 3, 3, 3, 7, 8};  // the end and past it stay
    for (std::size_t offset = 0; offset < std::size(expected); ++offset)
        EXPECT_EQ(rope.char_start(offset), expected[offset]) << offset;
}

TEST(Rope, LargeTextKeepsJointsWholeAndBalanced)
{
    // About 139 KB of mixed character widths. Some lone CRs come right before a CR LF, as at i =
    // 20 and 21, so a joint may fall between the two CRs but not inside the pair.
    std::string text;
    for (int i = 0; i < 20000; ++i)
        text += (i % 7 == 0) ? "\r\n" : (i % 5 == 0 ? "日本\r" : "é😀ab");
    const Rope rope(text);
    expect_sound(rope, text);
    EXPECT_LE(rope.height(), 4u);
}

void expect_positions_agree(const std::string& text);

TEST(Rope, PositionConversionsAgreeWithAScan)
{
    // Chunks with CRs take the careful scans, chunks with only LFs the word-wide ones.
    std::string mixed, lf_only;
    // The first text ends in a line break and the second in "日", so the scan meets both an empty
    // last line and an open one.
    for (int i = 0; i < 3000; ++i) {
        mixed += (i % 3 == 0) ? "ab\r\n" : (i % 3 == 1 ? "ü\r" : "😀 x\n");
        lf_only += (i % 4 == 0) ? "\n" : (i % 4 == 1 ? "ü x\n" : (i % 4 == 2 ? "😀 long line of words\n" : "日"));
    }
    expect_positions_agree(mixed);
    expect_positions_agree(lf_only);
}

void expect_positions_agree(const std::string& text)
{
    const Rope rope(text);
    // These describe the position at the current offset. They are compared with the rope first and
    // advanced past the byte afterwards, so that order must stay.
    std::size_t row = 0, line_start = 0, chars = 0, utf16 = 0;
    for (std::size_t offset = 0; offset <= text.size(); ++offset) {
        const bool boundary = offset == text.size() || (static_cast<unsigned char>(text[offset]) & 0xC0) != 0x80;
        if (boundary) {
            ASSERT_EQ(rope.offset_to_point(offset), (Point{row, offset - line_start})) << offset;
            // Offset 3 in "ab\r\n" lies between CR and LF, beyond the line content, which ends at
            // 2. Columns past the content are clamped back, so the return trip from a point is not
            // checked here.
            const bool inside_crlf =
                offset > 0 && text[offset - 1] == '\r' && offset < text.size() && text[offset] == '\n';
            if (!inside_crlf) {
                ASSERT_EQ(rope.point_to_offset(row, offset - line_start), offset) << offset;
            }
            ASSERT_EQ(rope.offset_to_char(offset), chars) << offset;
            ASSERT_EQ(rope.char_to_offset(chars), offset) << offset;
            ASSERT_EQ(rope.offset_to_utf16(offset), utf16) << offset;
            ASSERT_EQ(rope.utf16_to_offset(utf16), offset) << offset;
        }
        // The end is a valid position to convert, but there is no byte there to count.
        if (offset == text.size())
            break;
        const auto b = static_cast<unsigned char>(text[offset]);
        chars += (b & 0xC0) != 0x80;
        // Lead bytes from 0xF0 up start four-byte characters, which need a surrogate pair: "😀"
        // adds two units, "ü" one.
        utf16 += ((b & 0xC0) != 0x80) + (b >= 0xF0);
        // A CR ends the line only when no LF follows; in a pair the LF does, so the row goes up
        // once.
        const bool ends = b == '\n' || (b == '\r' && (offset + 1 == text.size() || text[offset + 1] != '\n'));
        if (ends) {
            ++row;
            line_start = offset + 1;
            ASSERT_EQ(rope.line_start(row), line_start);
            const std::size_t content_end = b == '\n' && offset > 0 && text[offset - 1] == '\r' ? offset - 1 : offset;
            ASSERT_EQ(rope.line_content_end(row - 1), content_end) << row;
            // Column 999 is longer than any line in these texts and must be clamped to the content
            // end, before the line break.
            ASSERT_EQ(rope.point_to_offset(row - 1, 999), content_end) << row;
        }
    }
    // Asking for a line past the last one gives the text size.
    EXPECT_EQ(rope.line_start(row + 1), text.size());
}

TEST(Rope, RandomEditsMatchAString)
{
    std::mt19937 random(7);
    // Lone CR and LF fragments let edits create and break up CR LF pairs, also where an insertion
    // meets the text around it.
    const std::string_view fragments[] = {"a", "\n", "\r", "\r\n", "é", "日", "😀", "xyz", "  ", "\n\r"};
    std::string model;
    for (int i = 0; i < 600; ++i)
        model += fragments[random() % std::size(fragments)];
    Rope rope(model);
    // Moves forward to the next character start or the text end, so edits never cut a character;
    // they may still cut a CR LF pair.
    auto boundary = [&](std::size_t at) {
        while (at < model.size() && (static_cast<unsigned char>(model[at]) & 0xC0) == 0x80)
            ++at;
        return at;
    };
    // A copy taken now and then must survive the edits made after it, in place or not.
    Rope snapshot = rope.fork();
    std::string snapshot_text = model;
    for (int step = 0; step < 3000; ++step) {
        if (step % 50 == 0) {
            // The old copy is checked before it is replaced, after up to 50 edits to the rope it
            // was forked from.
            expect_sound(snapshot, snapshot_text);
            snapshot = rope.fork();
            snapshot_text = model;
        }
        const std::size_t start = boundary(random() % (model.size() + 1));
        if (random() % 2 == 0) {
            std::string text;
            // One insertion in ten has 900 fragments, roughly 1,900 bytes; the rest have one to
            // four.
            const int count = random() % 10 == 0 ? 900 : 1 + static_cast<int>(random() % 4);
            for (int k = 0; k < count; ++k)
                text += fragments[random() % std::size(fragments)];
            rope.insert(start, text);
            model.insert(start, text);
        } else {
            const std::size_t span = random() % 10 == 0 ? 3000 : random() % 8;
            // Rounding up keeps the end at or after the start. A span of 0 is possible and removes
            // nothing.
            const std::size_t end = boundary(std::min(model.size(), start + span));
            rope.remove(start, end);
            model.erase(start, end - start);
        }
        // The full check reads the whole text, so it runs only now and then; the size is compared
        // after every step.
        if (step % 97 == 0)
            expect_sound(rope, model);
        ASSERT_EQ(rope.size(), model.size());
    }
    expect_sound(rope, model);
}

// The counts that let the search skip chunks must follow every kind of edit (in place, on a
// shared path, splitting chunks), and a marker run cut by a chunk joint must still be found.
TEST(Rope, MarkerLineSearchMatchesAScan)
{
    std::mt19937 random(11);
    const std::string_view fragments[] = {"<<<<<<<", "=======", ">>>>>>>", "\n<<<<<<<", "\r>>>>>>>\n", "<<<",
                                          "=",       ">",       "\n",      "\r",        "\r\n"};
    const auto marker_lines = [](const std::string& text) {
        std::vector<std::size_t> starts;
        for (std::size_t at = 0; at + marker_run <= text.size();) {
            const char first = text[at];
            // The run must open the line and may be longer than marker_run. If it reaches the text
            // end the search returns npos, which is larger than any offset, so it still counts.
            if ((first == '<' || first == '=' || first == '>') && text.find_first_not_of(first, at) >= at + marker_run)
                starts.push_back(at);
            const auto next_break = text.find_first_of("\r\n", at);
            if (next_break == std::string::npos)
                break;
            // After the CR of a CR LF this lands on the LF, which is no marker character, so the
            // pair adds no false line.
            at = next_break + 1;
        }
        return starts;
    };
    // Plain text with a few markers at a time, so that most subtrees hold none and a count left
    // behind shows; edits mostly follow a caret, as typing does, and now and then jump.
    std::string model;
    for (int i = 0; i < 10'000; ++i)
        model += "plain text\n";
    Rope rope(model);
    Rope snapshot = rope.fork();
    std::size_t caret = 0;
    auto expected = marker_lines(model);
    for (int step = 0; step < 2000; ++step) {
        if (step % 20 == 0)
            snapshot = rope.fork();  // the next edits copy the shared path instead of changing it
        if (random() % 8 == 0) {
            // All text in this test is ASCII, so any offset is a legal place to cut.
            caret = random() % (model.size() + 1);
            if (random() % 2 == 0)
                caret = model.find_last_of("\r\n", caret) + 1;  // npos + 1 is the text start
        }
        // Removing a marker elsewhere does not move the caret, which can leave it past the end.
        caret = std::min(caret, model.size());
        const auto choice = random() % 8;
        if (choice < 3) {
            const auto text = choice == 0 && random() % 10 == 0
                                  ? std::string(1500, '=') + "\n"
                                  : std::string(fragments[random() % std::size(fragments)]);
            rope.insert(caret, text);
            model.insert(caret, text);
            caret += text.size();
        } else if (choice < 5 && !expected.empty()) {
            // A marker run goes again, often far from the caret.
            const auto at = expected[random() % expected.size()];
            rope.remove(at, at + marker_run);
            model.erase(at, marker_run);
        } else if (choice == 5) {
            const std::size_t end = std::min(model.size(), caret + (random() % 10 == 0 ? 3000 : random() % 10));
            rope.remove(caret, end);
            model.erase(caret, end - caret);
        } else {
            rope.insert(caret, "x");
            model.insert(caret, "x");
            ++caret;
        }
        expected = marker_lines(model);
        for (int probe = 0; probe < 8; ++probe) {
            const std::size_t at = random() % (model.size() + 1);
            // The first marker line at or after the probe. The forward search thus includes the
            // probe itself and the backward one does not: with lines at 0 and 20, probing 20 gives
            // 20 and 0.
            const auto after = std::lower_bound(expected.begin(), expected.end(), at);
            const auto next = after == expected.end() ? std::nullopt : std::optional(*after);
            const auto previous = after == expected.begin() ? std::nullopt : std::optional(*std::prev(after));
            ASSERT_EQ(rope.next_marker_line(at), next) << step << " at " << at;
            ASSERT_EQ(rope.previous_marker_line(at), previous) << step << " at " << at;
        }
    }
}

TEST(Rope, IteratesBothWays)
{
    std::string text;
    for (int i = 0; i < 500; ++i)
        text += "line é 😀\n";
    const Rope rope(text);

    std::string backward;
    Chunks chunks(rope, rope.size(), Chunks::Direction::Backward);
    while (const auto chunk = chunks.next())
        backward.insert(0, chunk->text);
    EXPECT_EQ(backward, text);

    std::u32string forward_chars, backward_chars;
    Chars forward(rope, 0, Chars::Direction::Forward);
    while (const auto c = forward.next())
        forward_chars += c->code;
    Chars back(rope, rope.size(), Chars::Direction::Backward);
    while (const auto c = back.next())
        backward_chars.insert(backward_chars.begin(), c->code);
    EXPECT_EQ(forward_chars.size(), rope.summary().chars);
    EXPECT_EQ(forward_chars, backward_chars);

    std::size_t count = 0;
    Lines lines(rope, 0, Lines::Direction::Forward);
    // The text ends in a line break, so the walk must also yield an empty last line, 501 in all.
    while (const auto line = lines.next()) {
        EXPECT_EQ(line->index, count);
        EXPECT_EQ(line->start, rope.line_start(count));
        EXPECT_EQ(line->content_end, rope.line_content_end(count));
        ++count;
    }
    EXPECT_EQ(count, rope.line_count());
    Lines up(rope, rope.line_count() - 1, Lines::Direction::Backward);
    std::size_t expected = rope.line_count();
    // Counts down from one past the last index; reaching 0 at the end shows that no line was left
    // out.
    while (const auto line = up.next())
        EXPECT_EQ(line->index, --expected);
    EXPECT_EQ(expected, 0u);
}

// The chunk walk keeps a path through the tree; it must yield what a descent per chunk finds,
// from any offset, both ways, on a tree made uneven by edits.
TEST(Rope, ChunkWalkMatchesADescentPerChunk)
{
    std::mt19937 random(11);
    std::string text;
    // At least 40 full chunks' worth of text, so that the tree gets more than one level for the
    // walk to climb.
    for (int i = 0; text.size() < 40 * max_chunk_bytes; ++i)
        text += "word é " + std::to_string(i) + (i % 7 == 0 ? "\n" : " ");
    Rope rope(text);
    for (int i = 0; i < 300; ++i) {
        // The seed fixes the engine's numbers, but the mapping to a range is up to the standard
        // library, so offsets can differ between platforms.
        const std::size_t at = std::uniform_int_distribution<std::size_t>(0, rope.size())(random);
        const std::size_t end = std::min(rope.size(), at + std::uniform_int_distribution<std::size_t>(0, 3000)(random));
        if (i % 2 == 0)
            rope.insert(rope.char_start(at),
                        std::string(std::uniform_int_distribution<std::size_t>(1, 2500)(random), 'x'));
        else
            rope.remove(rope.char_start(at), rope.char_start(end));
    }
    ASSERT_GE(rope.height(), 2u);

    auto expected_from = [&](std::size_t offset, Chunks::Direction direction) {
        std::vector<std::pair<std::size_t, std::size_t>> chunks;  // start, size
        if (direction == Chunks::Direction::Forward) {
            for (std::size_t probe = offset; probe < rope.size();) {
                // A chunk is listed whole even if the offset lies in its middle, so the first
                // start may be smaller than the offset.
                const auto chunk = rope.chunk_at(probe);
                chunks.emplace_back(chunk->start, chunk->text.size());
                probe = chunk->start + chunk->text.size();
            }
        } else {
            for (std::size_t probe = std::min(offset, rope.size()); probe > 0;) {
                // Looking up the byte before the offset makes a walk that begins on a joint start
                // with the chunk ending there.
                const auto chunk = rope.chunk_at(probe - 1);
                chunks.emplace_back(chunk->start, chunk->text.size());
                probe = chunk->start;
            }
        }
        return chunks;
    };
    // Covers both ends and an offset past the end, from which a forward walk yields nothing and a
    // backward one starts at the last chunk.
    std::vector<std::size_t> offsets = {0, 1, rope.size() - 1, rope.size(), rope.size() + 5};
    for (int i = 0; i < 40; ++i)
        offsets.push_back(std::uniform_int_distribution<std::size_t>(0, rope.size())(random));
    for (const std::size_t offset : offsets) {
        for (const auto direction : {Chunks::Direction::Forward, Chunks::Direction::Backward}) {
            std::vector<std::pair<std::size_t, std::size_t>> walked;
            Chunks chunks(rope, offset, direction);
            while (const auto chunk = chunks.next()) {
                ASSERT_EQ(chunk->text, rope.text_in(chunk->start, chunk->start + chunk->text.size()));
                walked.emplace_back(chunk->start, chunk->text.size());
            }
            EXPECT_EQ(walked, expected_from(offset, direction)) << "from " << offset;
        }
    }
    const Rope nothing;
    for (const auto direction : {Chunks::Direction::Forward, Chunks::Direction::Backward}) {
        Chunks empty(nothing, 0, direction);
        EXPECT_FALSE(empty.next());
    }
}

// A file is built piece by piece, and large pieces are cut where they lie: the leaves must be
// those of one piece, whatever the sizes, including pieces that split characters and CR LF pairs.
TEST(RopeBuilder, PiecesOfAnySizeGiveTheLeavesOfOnePiece)
{
    std::string text;
    for (int i = 0; text.size() < 40'000; ++i)
        text += i % 3 == 0 ? "line \xE2\x82\xAC\r\n" : (i % 3 == 1 ? "x\r" : "\xF0\x9F\x98\x80 w\n");
    const auto chunks_of = [](const Rope& rope) {
        std::vector<std::pair<std::size_t, std::size_t>> chunks;  // start, size
        Chunks walk(rope, 0, Chunks::Direction::Forward);
        while (const auto chunk = walk.next())
            chunks.emplace_back(chunk->start, chunk->text.size());
        return chunks;
    };
    const auto built = [&](auto&& next_size) {
        // next_size must not return 0, or the loop would not advance. The last piece is cut to
        // what is left, and finish consumes the builder.
        RopeBuilder builder;
        for (std::size_t pos = 0; pos < text.size();) {
            const std::size_t size = std::min(next_size(), text.size() - pos);
            builder.append(std::string_view(text).substr(pos, size));
            pos += size;
        }
        return std::move(builder).finish();
    };
    const Rope whole = built([&] { return text.size(); });
    expect_sound(whole, text);
    const auto expected = chunks_of(whole);
    // With size 1 each byte comes alone, so the euro sign is spread over three appends and every
    // CR LF over two.
    for (const std::size_t size : {1, 5, 1000, 2882, 2883, 2884, 4096, 9001}) {
        const Rope rope = built([&] { return size; });
        expect_sound(rope, text);
        EXPECT_EQ(chunks_of(rope), expected) << size;
    }
    // Short pieces and long ones in turn, so that a long one often meets a held-back tail.
    std::mt19937 random(5);
    const Rope mixed = built([&] {
        return std::uniform_int_distribution<std::size_t>(0, 1)(random) == 0
                   ? std::uniform_int_distribution<std::size_t>(1, 40)(random)
                   : std::uniform_int_distribution<std::size_t>(2500, 8000)(random);
    });
    expect_sound(mixed, text);
    EXPECT_EQ(chunks_of(mixed), expected);
}

TEST(Graphemes, ClustersForwardAndBackward)
{
    // e + combining acute, a flag of two regional indicators, a ZWJ family, CR LF, Hangul jamo.
    const std::string clusters[] = {"e\u0301", "\U0001F1E9\U0001F1EA", "\U0001F468\u200D\U0001F469\u200D\U0001F467",
                                    "\r\n",    "\u1100\u1161\u11A8",   "x",
                                    "日"};
    std::string text;
    for (const auto& c : clusters)
        text += c;
    const Rope rope(text);
    std::vector<ByteRange> expected;
    std::size_t at = 0;
    for (const auto& c : clusters) {
        // Byte ranges laid end to end: the accented e is 0 to 3, the flag 3 to 11, the family 11
        // to 29.
        expected.push_back({at, at + c.size()});
        at += c.size();
    }
    std::vector<ByteRange> forward, backward;
    Graphemes ahead(rope, 0, Graphemes::Direction::Forward);
    while (const auto g = ahead.next())
        forward.push_back(*g);
    Graphemes behind(rope, rope.size(), Graphemes::Direction::Backward);
    while (const auto g = behind.next())
        backward.insert(backward.begin(), *g);
    EXPECT_EQ(forward, expected);
    EXPECT_EQ(backward, expected);
}

// Flags pair up from the start of their run, so a step back has to know whether an even or odd
// number of indicators lies before it. A wrong pairing would land four bytes off, in the middle of
// a flag.
TEST(Graphemes, LongRunsOfFlagsPairFromTheirStart)
{
    std::string text = "a";
    const std::string flag = "\U0001F1E9\U0001F1EA";
    for (int i = 0; i < 40; ++i)
        text += flag;
    const Rope rope(text);
    // Every step back from the end lands on a flag boundary, even past the first window.
    std::size_t at = rope.size();
    for (int i = 0; i < 40; ++i) {
        const std::size_t previous = previous_grapheme_boundary(rope, at, 0);
        ASSERT_EQ(at - previous, flag.size()) << i;
        at = previous;
    }
    // Forty steps of eight bytes from 321 end just after the "a".
    EXPECT_EQ(at, 1u);
}

}  // namespace
}  // namespace orv::text
