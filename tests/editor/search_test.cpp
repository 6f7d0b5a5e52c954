// Find and replace: the pure match computation, the background path and its stale results, the
// moves from match to match and the replacements.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "regex/regex.h"
#include "support.h"

namespace orv::editor {
namespace {

using test::caret;
using test::Harness;
using test::range;

// One row of the table test. The error flag comes last with a default of false, so rows that
// expect a good search can leave it out, and only a row with a bad pattern sets it.
struct MatchCase {
    const char* name;
    std::string text;
    std::string query;
    SearchOptions options;
    std::vector<ByteRange> expected;
    bool error = false;
};

TEST(ComputeMatches, Table)
{
    // The options are given in the order match case, whole word, regex. Expected ranges are half
    // open and count bytes, not characters: "ÄRGER" takes 6 bytes because Ä takes two, so after
    // the space the second word is {7, 13}. In the same way "großes " fills 8 bytes and "groß" 5,
    // which gives {8, 13}.
    const std::vector<MatchCase> cases = {
        {"empty query", "abc", "", {}, {}},
        {"literal dot", "axb a.b", "a.b", {}, {{4, 7}}},
        {"literal metacharacters", "x(+)* (+)*", "(+)*", {}, {{1, 5}, {6, 10}}},
        {"whole word skips foobar", "foo foobar foo", "foo", {false, true, false}, {{0, 3}, {11, 14}}},
        {"whole word regex", "fooo foox", "fo+", {false, true, true}, {{0, 4}}},
        {"case folded", "Foo foo FOO", "Foo", {}, {{0, 3}, {4, 7}, {8, 11}}},
        {"case kept", "Foo foo FOO", "Foo", {true, false, false}, {{0, 3}}},
        {"unicode case", "ÄRGER ärger", "ärger", {}, {{0, 6}, {7, 13}}},
        {"unicode word boundary", "großes groß", "groß", {false, true, false}, {{8, 13}}},
        {"empty matches skipped", "axxb", "x*", {false, false, true}, {{1, 3}}},
        {"bad pattern", "(((", "(", {false, false, true}, {}, true},
    };
    for (const auto& c : cases) {
        const auto result = compute_matches(c.text, c.query, c.options);
        EXPECT_EQ(result.matches, c.expected) << c.name;
        EXPECT_EQ(result.error.has_value(), c.error) << c.name;
        if (result.error) {
            // The wording is left open here; a search that fails must only carry some message to
            // show.
            EXPECT_FALSE(result.error->empty()) << c.name;
        }
    }
}

TEST(ComputeMatches, StopsAtTheCapWithTheFirstMatches)
{
    // The text holds seven matches more than the cap, so the search has to stop before the end of
    // the text.
    std::string text;
    for (std::size_t i = 0; i < max_search_matches + 7; ++i)
        text += "ab";
    const auto result = compute_matches(text, "b", {});
    ASSERT_EQ(result.matches.size(), max_search_matches);
    EXPECT_EQ(result.matches.front(), (ByteRange{1, 2}));
    // The b of pair i, counted from 0, lies at byte 2 * i + 1. The last one kept has i = cap - 1
    // and so starts at 2 * cap - 1, which shows that the first matches are kept and none is left
    // out between them.
    EXPECT_EQ(result.matches.back(), (ByteRange{2 * max_search_matches - 1, 2 * max_search_matches}));
    // Reaching the cap is a normal end of the search, not a failure.
    EXPECT_FALSE(result.error);
}

// Over a rope of many chunks, read in place, the matches and errors are those of its text whole.
TEST(ComputeMatches, RopeGivesWhatItsTextGives)
{
    std::string text;
    for (int i = 0; text.size() < 700'000; ++i)
        text += "größe_" + std::to_string(i) + (i % 7 == 0 ? " needle_value\n" : " x\n");
    const struct {
        std::string text;
        std::string query;
        SearchOptions options;
        std::size_t limit;
    } cases[] = {
        {text, "needle_value", {}, max_search_matches},
        {text, "e_\\w+$", {false, false, true}, max_search_matches},  // the dollar only at the very end
        {text, "(?<=ö)ß\\w", {false, true, true}, max_search_matches},
        {text, "x\\n[^ ]+", {false, false, true}, 10},
        {text + "\xff", "x", {}, 10},  // bad bytes past the limit still make the search fail
    };
    for (const auto& c : cases) {
        const auto whole = compute_matches(c.text, c.query, c.options, c.limit);
        // The same query goes through the overload that takes a rope; the string result just above
        // serves as the reference for both the ranges and the error text.
        const auto read = compute_matches(text::Rope(c.text), c.query, c.options, c.limit);
        EXPECT_EQ(read.matches, whole.matches) << c.query;
        EXPECT_EQ(read.error, whole.error) << c.query;
    }
}

// A text large enough to be searched in parts at once, of short tokens and runs of "ab" here and
// there and around each quarter, so that joints between parts likely fall inside matches.
std::string text_in_parts(std::mt19937& random)
{
    // The mix includes characters of one, two and three bytes, and k, K and the Kelvin sign, which
    // are equal when case is ignored but differ in length. A matched range can therefore be longer
    // than the query.
    const std::string tokens[] = {"ab", "a", "b", "abab", " ", "\n", "é", "k", "K", "\u212a", "x"};
    std::string text;
    while (text.size() < 4 * (std::size_t{1} << 20) + 100'000) {
        // About one step in 2000 adds a run of 4000 bytes of "ab", long enough to hold the longest
        // literal query of the tests, 1400 bytes, more than once.
        if (random() % 2000 == 0)
            for (int i = 0; i < 2000; ++i)
                text += "ab";
        text += tokens[random() % std::size(tokens)];
    }
    for (std::size_t quarter = 1; quarter < 4; ++quarter) {
        std::string run;
        for (int i = 0; i < 4000; ++i)
            run += "ab";
        auto at = text.size() / 4 * quarter - run.size() / 2 + random() % 3;
        // Bytes of the form 10xxxxxx continue a UTF-8 character. Stepping back to its first byte
        // keeps the insertion from splitting an é or a Kelvin sign, which would make the text
        // invalid and the search fail.
        while ((static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
            --at;
        text.insert(at, run);
    }
    return text;
}

// The non-empty matches of one walk over the whole text, the simple method.
std::vector<ByteRange> one_walk(std::string_view text, std::string_view source, bool match_case, std::size_t limit)
{
    // Compiles the source as it stands, so callers must already have escaped literals and added
    // word boundaries. The check is an EXPECT with an early return because gtest's ASSERT macros
    // work only in functions that return void.
    const auto pattern =
        regex::Pattern::compile(source, match_case ? regex::Case::Sensitive : regex::Case::Insensitive);
    EXPECT_TRUE(pattern.has_value()) << source;
    if (!pattern)
        return {};
    regex::Matcher matcher(*pattern);
    matcher.reset(text);
    std::vector<ByteRange> matches;
    // The limit counts the matches kept, not the steps of the matcher: empty matches are passed
    // over without using it up.
    while (matches.size() < limit) {
        const auto found = matcher.next();
        if (!found)
            break;
        if (found->start < found->end)
            matches.push_back({found->start, found->end});
    }
    // The loop ends in the same way whenever the matcher returns nothing, so this check keeps a
    // walk that was given up from serving as a complete reference.
    EXPECT_FALSE(matcher.failed()) << source;
    return matches;
}

// A literal query over a rope large enough to be searched in parts at once gives the matches of
// the text whole: matches run over chunk joints and over the joints between parts, where the
// walk of the next part must start again after them ("abab" in a long run of "ab" overlaps the
// walk that starts at any odd offset), and the cap cuts where a single walk would.
TEST(ComputeMatches, LiteralRopeInPartsGivesWhatItsTextGives)
{
    // A fixed seed gives the same texts on each run, so a failure can be repeated. The generator
    // is shared by both rounds, which makes the second text differ from the first.
    std::mt19937 random(5);
    for (int round = 0; round < 2; ++round) {
        const auto text = text_in_parts(random);
        const text::Rope rope(text);
        std::string longer_than_a_chunk;
        while (longer_than_a_chunk.size() < 1'400)
            longer_than_a_chunk += "ab";
        const struct {
            std::string query;
            SearchOptions options;
            std::size_t limit;
        } cases[] = {
            {"abab", {true, false, false}, max_search_matches},
            {"abab", {true, false, false}, SIZE_MAX},
            {"aba", {true, true, false}, SIZE_MAX},
            {"bab", {true, false, false}, 1'000},
            {"k", {}, SIZE_MAX},  // the Kelvin sign folds to k and is three bytes long
            {"ké", {false, true, false}, SIZE_MAX},
            {"b\na", {}, SIZE_MAX},
            {longer_than_a_chunk, {}, SIZE_MAX},
        };
        // Start offsets of the rope's chunks, in ascending order because the walk goes forward;
        // the binary search further down depends on that order.
        std::vector<ByteOffset> joints;
        text::Chunks chunks(rope, 0, text::Chunks::Direction::Forward);
        while (const auto chunk = chunks.next())
            joints.push_back(chunk->start);
        std::size_t over_chunk_joints = 0;
        for (const auto& c : cases) {
            // Builds by hand the regular expression that should equal the literal query, so the
            // reference walk needs none of the query handling in compute_matches.
            auto source = regex::escape(c.query);
            if (c.options.whole_word)
                source = "\\b(?:" + source + ")\\b";
            const auto whole = one_walk(text, source, c.options.match_case, c.limit);
            const auto read = compute_matches(rope, c.query, c.options, c.limit);
            EXPECT_FALSE(read.error) << c.query;
            // Sizes are compared first, as their failure message shows how many matches are lost
            // or doubled, which the plain comparison below it can't tell.
            EXPECT_EQ(read.matches.size(), whole.size()) << c.query << ", limit " << c.limit;
            EXPECT_TRUE(read.matches == whole) << c.query << ", limit " << c.limit;
            if (over_chunk_joints == 0)
                over_chunk_joints =
                    static_cast<std::size_t>(std::ranges::count_if(read.matches, [&](const ByteRange& m) {
                        // Finds the first joint strictly after the match's start; the match
                        // crosses it if it also ends after it. With a joint at 1000, {998, 1002}
                        // counts, while {996, 1000} and {1000, 1004} only touch it.
                        const auto joint = std::ranges::upper_bound(joints, m.start);
                        return joint != joints.end() && *joint < m.end;
                    }));
        }
        // Without a match across a joint the comparisons above could pass and prove nothing about
        // joints, so each round must find at least one.
        EXPECT_GT(over_chunk_joints, 0u);
    }
}

// A regular expression over a large text, searched in parts at once, gives the matches of one
// walk over it all: empty matches, lookarounds, matches longer than a part's joint region and
// matches that overlap the next part's own first ones.
TEST(ComputeMatches, RegexInPartsGivesWhatOneWalkGives)
{
    std::mt19937 random(9);
    const auto text = text_in_parts(random);
    // The patterns differ in what they need around a joint: "(?:ab)+" takes a run of thousands of
    // bytes as one match, the lookbehinds and \b read text before the match, and "(?<=\n)b*"
    // yields empty matches, which both sides must drop.
    const struct {
        std::string pattern;
        bool match_case;
        std::size_t limit;
    } cases[] = {
        {"(?:ab)+", true, SIZE_MAX},      {"(?<=\\n)b*", true, SIZE_MAX}, {"(?<=a)b(?=a)", true, SIZE_MAX},
        {"a|ab", true, SIZE_MAX},         {"\\bab", false, SIZE_MAX},     {"k\\W", false, SIZE_MAX},
        {"[^\\n]{300,}", true, SIZE_MAX}, {"(?:ab){2,5}", true, 1'000},   {"x$|\\Ax", true, SIZE_MAX},
    };
    for (const auto& c : cases) {
        const auto walked = one_walk(text, c.pattern, c.match_case, c.limit);
        // With the regex option set the pattern is used as written, so it can be compared with the
        // walk over the same source.
        const auto result = compute_matches(text, c.pattern, {c.match_case, false, true}, c.limit);
        EXPECT_FALSE(result.error) << c.pattern;
        EXPECT_EQ(result.matches.size(), walked.size()) << c.pattern;
        EXPECT_TRUE(result.matches == walked) << c.pattern;
    }
}

// Changes the query the way a test needs it, by writing the fields directly; no search starts
// until the test calls for one.
void set_query(Harness& h, std::string query, SearchOptions options = {})
{
    h.update([&](Editor& e, auto&) {
        e.search().query = std::move(query);
        e.search().match_case = options.match_case;
        e.search().whole_word = options.whole_word;
        e.search().regex = options.regex;
        // The text hasn't changed, so its version alone would make the matches of the former query
        // look current. The stale mark makes the next refresh or move search again.
        e.search().searched_version = stale_search_version;
    });
}

// Whole words are added until the text reaches the size for background searches, so it ends in a
// space and a word put after it stands alone.
std::string large_text(std::string_view filler_word)
{
    std::string text;
    while (text.size() < background_search_bytes)
        text += std::string(filler_word) + " ";
    return text;
}

TEST(RefreshSearch, SmallTextIsSearchedAtOnceLargeInTheBackground)
{
    // The two sizes lie on either side of the threshold, which itself already belongs to the
    // background. The y is the last byte, so its match is {size - 1, size} in both cases.
    for (const std::size_t size : {background_search_bytes - 1, background_search_bytes}) {
        Harness h(std::string(size - 1, 'x') + "y");
        set_query(h, "y");
        h.update([](Editor& e, auto& cx) { e.refresh_search(cx); });
        const bool background = size >= background_search_bytes;
        // A background search leaves the matches empty until the app has run; a small one has them
        // as soon as the refresh returns.
        EXPECT_EQ(h.read().search().matches.empty(), background) << size;
        EXPECT_EQ(h.read().search_in_flight(), background) << size;
        h.app.run_until_parked();
        EXPECT_EQ(h.read().search().matches, (std::vector<ByteRange>{{size - 1, size}})) << size;
        EXPECT_FALSE(h.read().search_in_flight());
    }
}

TEST(RefreshSearch, ResultForAnOlderTextIsDroppedAndSearchedAgain)
{
    Harness h(large_text("foo"));
    set_query(h, "foo");
    h.update([](Editor& e, auto& cx) { e.refresh_search(cx); });
    h.select({caret(0)});
    h.update([](Editor& e, auto& cx) { e.insert("foo ", cx); });  // one more match, before the result lands
    h.app.run_until_parked();
    // The finished search belongs to the text before the insertion, so its ranges would be off by
    // four bytes. Zero matches shows that none of them were taken over.
    const auto stale_count = h.read().search().matches.size();
    EXPECT_EQ(stale_count, 0u);
    h.update([](Editor& e, auto& cx) { e.refresh_search(cx); });
    h.app.run_until_parked();
    EXPECT_EQ(h.read().search().matches.size(), compute_matches(h.text(), "foo", {}).matches.size());
    // The recorded version must be that of the edited text, or the matches would still count as
    // out of date.
    EXPECT_EQ(h.read().search().searched_version, h.read().buffer().version());
}

TEST(RefreshSearch, ResultForAnOlderQueryIsDroppedByGeneration)
{
    Harness h(large_text("foo") + "bar");
    set_query(h, "foo");
    h.update([](Editor& e, auto& cx) { e.refresh_search(cx); });
    // Both searches run over the same text version, so only the generation can tell their results
    // apart; the second refresh has to raise it by exactly one.
    const auto first = h.read().search_generation();
    set_query(h, "bar");
    h.update([](Editor& e, auto& cx) {
        e.search().jump_pending = true;
        e.refresh_search(cx);
    });
    EXPECT_EQ(h.read().search_generation(), first + 1);
    h.app.run_until_parked();
    const auto size = h.text().size();
    EXPECT_EQ(h.read().search().matches, (std::vector<ByteRange>{{size - 3, size}}));
    EXPECT_EQ(h.read().selections().primary(), range(size - 3, size));  // the pending jump ran
    EXPECT_FALSE(h.read().search().jump_pending);
}

TEST(RefreshSearch, FindNextDuringABackgroundSearchUsesTheNewQuery)
{
    Harness h(large_text("foo") + "bar");
    set_query(h, "foo");
    // Fills in the matches of "foo" at once, so that there are old ranges a wrong move could land
    // on.
    h.update([](Editor& e, auto&) { e.update_search_matches(); });
    set_query(h, "bar");
    h.update([](Editor& e, auto& cx) { e.refresh_search(cx); });
    // If the search were already done here, the move below would no longer test what happens while
    // it runs.
    ASSERT_TRUE(h.read().search_in_flight());
    h.update([](Editor& e, auto& cx) { e.find_next_match(cx); });
    const auto size = h.text().size();
    EXPECT_EQ(h.read().selections().primary(), range(size - 3, size));
    h.app.run_until_parked();
    EXPECT_EQ(h.read().search().matches.size(), 1u);
}

// Only a regular expression keeps a copy of a large text, and closing the find bar lets it go.
TEST(RefreshSearch, CopyOfTheTextIsKeptForRegularExpressionsUntilTheBarCloses)
{
    Harness h(large_text("foo") + "bar");
    // Runs one search to its end, so the checks after it see the state that stays, not one held
    // only while the search is under way.
    const auto search = [&](std::string query, SearchOptions options) {
        set_query(h, std::move(query), options);
        h.update([](Editor& e, auto& cx) { e.refresh_search(cx); });
        h.app.run_until_parked();
    };
    search("bar", {});
    EXPECT_EQ(h.read().search().matches.size(), 1u);
    EXPECT_FALSE(h.read().holds_search_snapshot());
    search("ba.", {false, false, true});
    EXPECT_EQ(h.read().search().matches.size(), 1u);
    EXPECT_TRUE(h.read().holds_search_snapshot());
    h.update([](Editor& e, auto& cx) { e.close_search(cx); });
    EXPECT_FALSE(h.read().holds_search_snapshot());
    h.app.run_until_parked();
}

TEST(FindMoves, NextAndPreviousWrap)
{
    // matches at 0, 4, 8
    struct Case {
        const char* name;
        text::Selection from;
        bool forward;
        text::Selection expected;
    };
    // The first and last rows fix the edges: a match that starts at the caret counts as next, and
    // one that ends at the caret counts as previous. Caret 10 lies inside the last match, {8, 11},
    // so next wraps to the first.
    const std::vector<Case> cases = {
        {"next from start", caret(0), true, range(0, 3)},
        {"next from a match", range(0, 3), true, range(4, 7)},
        {"next after the last", caret(10), true, range(0, 3)},
        {"previous from a match", range(4, 7), false, range(0, 3)},
        {"previous at the first", caret(0), false, range(8, 11)},
        {"previous from the end", caret(11), false, range(8, 11)},
    };
    for (const auto& c : cases) {
        // Each row gets a new editor, so the event list holds only what its own move emitted.
        Harness h("foo foo foo");
        // No refresh follows: the move itself must bring the matches up to date.
        set_query(h, "foo");
        h.select({c.from});
        h.update([&](Editor& e, auto& cx) { c.forward ? e.find_next_match(cx) : e.find_previous(cx); });
        EXPECT_EQ(h.read().selections().primary(), c.expected) << c.name;
        EXPECT_EQ(h.event_names(), (std::vector<std::string>{"moved"})) << c.name;
    }
}

TEST(FindMoves, JumpToFirstMatchEmitsNothing)
{
    Harness h("foo bar foo");
    set_query(h, "foo");
    h.select({caret(5)});
    h.update([](Editor& e, auto& cx) {
        e.update_search_matches();
        e.jump_to_first_match(cx);
    });
    // Caret 5 is inside "bar", so the first match at or after it is {8, 11}, index 1 counted from
    // zero.
    EXPECT_EQ(h.read().selections().primary(), range(8, 11));
    EXPECT_EQ(h.read().search().current, 1u);
    EXPECT_TRUE(h.events.empty());
}

// Makes the single-line editor that holds the replacement text. The tests store it in the search
// state, where the replace commands read it; an empty text makes a replacement a deletion.
framework::Entity<Editor> replacement_field(Harness& h, std::string text)
{
    return h.app.new_entity<Editor>([&](framework::Context<Editor>& cx) {
        return Editor::with_buffer(text::Buffer(text), syntax::LanguageId::PlainText, EditorMode::single_line(),
                                   *h.window, cx);
    });
}

TEST(Replace, NextDeletesTheSelectedMatchAndMovesOn)
{
    Harness h("foo foo foo");
    set_query(h, "foo");
    h.update([&](Editor& e, auto&) { e.search().replace_editor = replacement_field(h, ""); });
    h.select({range(4, 7)});
    h.update([](Editor& e, auto& cx) { e.replace_next_from_bar(cx); });
    EXPECT_EQ(h.text(), "foo  foo");
    // Deleting bytes 4 to 7 leaves two spaces and moves the last match from {8, 11} to {5, 8}, so
    // the selection must be given in offsets of the new text.
    EXPECT_EQ(h.read().selections().primary(), range(5, 8));

    h.select({range(0, 2)});  // not exactly a match: only moves
    h.update([](Editor& e, auto& cx) { e.replace_next_from_bar(cx); });
    EXPECT_EQ(h.text(), "foo  foo");
    EXPECT_EQ(h.read().selections().primary(), range(5, 8));
}

TEST(Replace, AllIsOneUndoStepAndDoesNotReplaceItsOwnOutput)
{
    // The replacement contains the query twice, so searching the changed text again would go on
    // replacing; each of the three original matches must be replaced once.
    Harness h("a foo b foo c foo");
    set_query(h, "foo");
    h.update([&](Editor& e, auto&) { e.search().replace_editor = replacement_field(h, "foofoo"); });
    h.update([](Editor& e, auto& cx) { e.replace_all_from_bar(cx); });
    EXPECT_EQ(h.text(), "a foofoo b foofoo c foofoo");
    h.update([](Editor& e, auto& cx) { e.undo(cx); });
    EXPECT_EQ(h.text(), "a foo b foo c foo");
}

TEST(Replace, AllReachesPastTheMatchCap)
{
    std::string text;
    for (std::size_t i = 0; i < max_search_matches + 3; ++i)
        text += "x,";
    Harness h(text);
    set_query(h, "x", {true, false, false});
    h.update([&](Editor& e, auto&) { e.search().replace_editor = replacement_field(h, "yy"); });
    h.update([](Editor& e, auto& cx) { e.replace_all_from_bar(cx); });
    EXPECT_EQ(h.text().find('x'), std::string::npos);
    // Each replaced x adds one byte, so the growth equals the number of matches, including the
    // three past the cap.
    EXPECT_EQ(h.text().size(), text.size() + max_search_matches + 3);
}

// The matches drawn stop at the cap, and a search past it can still give up: replacing only the
// drawn ones would leave the rest of the text silently untouched.
TEST(Replace, AllPastTheCapReplacesNothingWhenTheFullSearchFails)
{
    std::string text;
    for (std::size_t i = 0; i < max_search_matches + 3; ++i)
        text += "x,";
    // The 40 letters have no b after them, so "(a+)+b" can't match, yet a backtracking matcher may
    // try each way to split the run, 2^39 for its full length. The x matches before it fill the
    // cap first, so only the search past the cap meets this work.
    text += std::string(40, 'a');
    Harness h(text);
    set_query(h, "x|(a+)+b", {true, false, true});
    h.update([&](Editor& e, auto&) { e.search().replace_editor = replacement_field(h, "y"); });
    h.update([](Editor& e, auto& cx) { e.replace_all_from_bar(cx); });
    EXPECT_TRUE(h.text() == text);
    // An empty undo stack shows that no edit was made at all, not that one was made and taken
    // back.
    EXPECT_TRUE(h.read().buffer().undo_stack().empty());
    EXPECT_EQ(h.read().search().error, "the pattern needs too much work on this text");
}

}  // namespace
}  // namespace orv::editor
