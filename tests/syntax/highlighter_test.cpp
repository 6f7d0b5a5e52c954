/*
 * Tests the incremental highlighter, largely by comparing its state after edits with a parse from
 * nothing. The Highlighter tests edit a text::Buffer, call settle to drive update and
 * continue_injections until no work is left, and then read spans, brackets or node ranges. The
 * Layer tests go one level down: most hand a buffer's pending deltas to the old tree, parse again,
 * and check the new tree, the parser's effort, or the ranges where old and new colours may differ.
 * The deltas must be applied before the parse, since it reuses the old tree by position.
 */
#include "syntax/highlighter/highlighter.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "syntax/captures.h"
#include "syntax/highlight_support.h"
#include "syntax/highlighter_support.h"
#include "syntax/sources.h"

namespace syntax = orv::syntax;
namespace hl = orv::syntax::highlighter;
namespace cache = orv::syntax::cache;
namespace text = orv::text;
using orv::ByteRange;
using orv::test::fresh_spans;
using orv::test::replace;
using orv::test::settle;
using syntax::LanguageId;

namespace {

std::string describe(const std::vector<syntax::HighlightSpan>& spans, const text::Buffer& buffer)
{
    return orv::test::describe(spans, buffer.text().to_string());
}

// Random typing, deleting and pasting, mostly in small steps as a user makes them.
class RandomEditor {
public:
    // The seed alone decides the edits for a given text, so the seed and step in a failure message
    // are enough to repeat it.
    explicit RandomEditor(unsigned seed) : m_random(seed) {}

    void edit(text::Buffer& buffer)
    {
        static constexpr std::string_view snippets[] = {"x",
                                                        " ",
                                                        "\n",
                                                        "{",
                                                        "}",
                                                        "(",
                                                        ")",
                                                        "\"",
                                                        "let y = 3;\n",
                                                        "<?php echo 1; ?>",
                                                        "```\n",
                                                        "```rust\nfn f() {}\n```\n",
                                                        "# Title\n",
                                                        "*",
                                                        "`",
                                                        "<b>",
                                                        "</b>",
                                                        "fn",
                                                        "// note\n",
                                                        "---\n"};
        const std::size_t size = buffer.text().size();
        // The bound is size + 1 so that the end of the text can be chosen too, and so that an
        // empty buffer still gives a bound of 1.
        std::size_t start = pick(size + 1);
        // One time in three the deletion may reach 39 bytes, otherwise 2, and it is cut at the end
        // of the text: from byte 9 of 10, a length of 5 gives 9 to 10.
        std::size_t end = std::min(size, start + (pick(3) == 0 ? pick(40) : pick(3)));
        if (pick(3) == 0)
            end = start;  // pure insertion
        // One edit in four inserts nothing, which makes it a pure deletion, or no change at all
        // when the range is empty as well.
        const auto insert = pick(4) == 0 ? std::string_view{} : snippets[pick(std::size(snippets))];
        replace(buffer, start, end, insert);
    }

private:
    // The distribution includes both ends, hence bound - 1. The bound must not be 0: the
    // subtraction would wrap to the largest std::size_t.
    std::size_t pick(std::size_t bound) { return std::uniform_int_distribution<std::size_t>(0, bound - 1)(m_random); }
    std::mt19937 m_random;
};

}  // namespace

TEST(Highlighter, RandomEditsMatchAFreshParse)
{
    const struct {
        LanguageId language;
        std::string_view source;
    } cases[] = {
        {LanguageId::Rust, orv::test::rust_source},
        {LanguageId::Markdown, orv::test::markdown_source},
        {LanguageId::Php, orv::test::php_source},
    };
    for (const auto& c : cases) {
        for (unsigned seed = 1; seed <= 3; ++seed) {
            text::Buffer buffer(c.source);
            hl::Highlighter highlighter(c.language);
            // A parse that ran out of its time slice and resumed may recover from syntax errors
            // differently than an uninterrupted one, and later incremental parses build on its
            // tree; until the tree is free of errors again (a single right tree), such a history
            // is started over from a fresh highlighter instead of compared. Rare with texts this
            // small, unless the machine is busy.
            std::size_t unfinished = 0;
            ASSERT_TRUE(settle(highlighter, buffer, &unfinished));
            RandomEditor editor(seed);
            for (int step = 0; step < 30; ++step) {
                // Steps 1, 4, 7 and so on stop after the edit, so the following step hands over
                // two edits at once. The last step, 29, settles again, so no edit is left waiting.
                editor.edit(buffer);
                // Some batches reach the highlighter together, as when typing outpaces frames.
                if (step % 3 == 1)
                    continue;
                ASSERT_TRUE(settle(highlighter, buffer, &unfinished));
                const auto current = buffer.text().to_string();
                if (ts_node_has_error(ts_tree_root_node(highlighter.main()->tree()))) {
                    if (unfinished > 0) {
                        // The new highlighter parses the whole current text, so no part of the
                        // interrupted history stays in its tree. The comparison is skipped for
                        // this step, since this parse may have been interrupted as well.
                        highlighter = hl::Highlighter(c.language);
                        unfinished = 0;
                        ASSERT_TRUE(settle(highlighter, buffer, &unfinished));
                        continue;
                    }
                } else {
                    unfinished = 0;
                }
                const auto expected = fresh_spans(c.language, current);
                ASSERT_EQ(describe(highlighter.highlights(0, current.size(), buffer), buffer),
                          orv::test::describe(expected, current))
                    << syntax::debug_name(c.language) << " seed " << seed << " step " << step << "\n"
                    << current;
            }
        }
    }
}

TEST(Highlighter, SettlesWithoutAGrammar)
{
    // A compiler that fails stands for a grammar that does not build.
    const cache::Cache broken([](LanguageId) { return std::optional<syntax::Grammar>{}; });
    text::Buffer buffer("fn main() {}\n");
    // Plain text and Diff have no grammar to compile, while Rust has one but gets nothing from the
    // failing compiler; the three must end up alike.
    for (const auto language : {LanguageId::PlainText, LanguageId::Diff, LanguageId::Rust}) {
        hl::Highlighter highlighter(language, broken);
        EXPECT_TRUE(settle(highlighter, buffer)) << syntax::debug_name(language);
        EXPECT_TRUE(highlighter.is_settled());
        EXPECT_FALSE(highlighter.main().has_value());
        EXPECT_TRUE(highlighter.highlights(0, 100, buffer).empty());
        EXPECT_TRUE(highlighter.node_ancestry(0, 1).empty());
        // Byte 7 is the opening parenthesis of main(), where a Rust layer would have found a pair.
        EXPECT_FALSE(highlighter.bracket_ranges_at(7, buffer).has_value());
    }
}

TEST(Highlighter, WaitsForAGrammarStillCompiling)
{
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
    // Stands in for a slow compilation. The wait tests open first, so it also returns when the
    // gate was opened before the compilation got here.
    const cache::Cache gated([&](LanguageId id) {
        std::unique_lock lock(mutex);
        opened.wait(lock, [&] { return open; });
        return syntax::compile(id);
    });
    text::Buffer buffer("fn main() {}\n");
    hl::Highlighter highlighter(LanguageId::Rust, gated);
    // Must return false at once instead of waiting for the grammar: only this thread opens the
    // gate, so an update that waited would never return.
    EXPECT_FALSE(highlighter.update(buffer));
    EXPECT_FALSE(highlighter.update(buffer));
    EXPECT_TRUE(highlighter.dirty());
    {
        // Set under the mutex so the compiling thread cannot read false, miss the notification and
        // then sleep for good.
        const std::lock_guard lock(mutex);
        open = true;
    }
    opened.notify_all();
    ASSERT_TRUE(settle(highlighter, buffer));
    EXPECT_EQ(orv::test::key_at(highlighter.highlights(0, 100, buffer), "fn main() {}\n", "fn"), "keyword");
}

TEST(Highlighter, SpansAreClippedToTheRange)
{
    const std::string source = "let s = \"hello world\";\n";
    text::Buffer buffer(source);
    auto highlighter = hl::Highlighter::new_blocking(LanguageId::Rust);
    ASSERT_TRUE(settle(highlighter, buffer));
    const auto quote = source.find('"');
    // The string literal runs from byte 8 to 21; the range asked for, 10 to 13, lies wholly inside
    // it and comes back with those very bounds.
    const auto spans = highlighter.highlights(quote + 2, quote + 5, buffer);
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_EQ(spans[0], (syntax::HighlightSpan{"string", quote + 2, quote + 5}));
    // A range past the end is cut at the end of the text.
    EXPECT_EQ(highlighter.highlights(0, 1'000, buffer), highlighter.highlights(0, source.size(), buffer));
}

TEST(Highlighter, VersionAndGenerationFollowChanges)
{
    text::Buffer buffer("fn main() {}\n");
    auto highlighter = hl::Highlighter::new_blocking(LanguageId::Rust);
    ASSERT_TRUE(settle(highlighter, buffer));
    const auto version = highlighter.version();
    const auto generation = highlighter.generation();
    EXPECT_FALSE(highlighter.dirty());

    replace(buffer, 3, 7, "start");
    // The delta waits in the buffer until an update takes it; the next lines check that settling
    // empties the queue and that one reparse raises the generation by one.
    EXPECT_EQ(buffer.pending_deltas().size(), 1u);
    ASSERT_TRUE(settle(highlighter, buffer));
    EXPECT_TRUE(buffer.pending_deltas().empty());
    EXPECT_EQ(highlighter.generation(), generation + 1);
    EXPECT_GT(highlighter.version(), version);
    EXPECT_EQ(highlighter.buffer_version(), buffer.version());

    const auto settled_version = highlighter.version();
    highlighter.set_language(LanguageId::Rust);
    EXPECT_EQ(highlighter.version(), settled_version);
    EXPECT_FALSE(highlighter.dirty());

    highlighter.set_language(LanguageId::Go);
    EXPECT_EQ(highlighter.language(), LanguageId::Go);
    EXPECT_TRUE(highlighter.dirty());
    // The old tree belongs to another grammar, so it goes at once, and the generation rises with
    // the switch itself, before the new parse: one for the edit and one for the switch make two.
    EXPECT_EQ(highlighter.main()->tree(), nullptr);
    EXPECT_EQ(highlighter.generation(), generation + 2);
    ASSERT_TRUE(settle(highlighter, buffer));
    EXPECT_NE(highlighter.main()->tree(), nullptr);
}

TEST(Highlighter, BracketPairs)
{
    const std::string source = "fn f(a: [u8; 2]) -> u8 { a[0] }\n";
    text::Buffer buffer(source);
    auto highlighter = hl::Highlighter::new_blocking(LanguageId::Rust);
    ASSERT_TRUE(settle(highlighter, buffer));
    // Finds the occurrence numbered from 0: at("[", 1) is the bracket of a[0], not the one of the
    // array type.
    const auto at = [&](std::string_view needle, std::size_t nth = 0) {
        std::size_t found = source.find(needle);
        for (std::size_t i = 0; i < nth; ++i)
            found = source.find(needle, found + 1);
        return found;
    };
    // The offset is a cursor position between two bytes, and both neighbours are candidates. The
    // position between a and its colon lies within the parentheses but touches no bracket, so
    // enclosing brackets are not reported.
    const struct {
        std::size_t offset;
        std::optional<hl::BracketPair> pair;
    } cases[] = {
        // Just before an opening parenthesis: the first candidate finds it.
        {at("("), hl::BracketPair{{at("("), at("(") + 1}, {at(")"), at(")") + 1}}},
        // Between a closing parenthesis and a blank: the candidate before the cursor finds it.
        {at(")") + 1, hl::BracketPair{{at("("), at("(") + 1}, {at(")"), at(")") + 1}}},
        {at("{") + 1, hl::BracketPair{{at("{"), at("{") + 1}, {at("}"), at("}") + 1}}},
        {at("[", 1), hl::BracketPair{{at("[", 1), at("[", 1) + 1}, {at("]", 1), at("]", 1) + 1}}},
        {at("a:") + 1, std::nullopt},
        {0, std::nullopt},
        {source.size(), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(highlighter.bracket_ranges_at(c.offset, buffer), c.pair) << "offset " << c.offset;
}

TEST(Highlighter, NodeAncestryRunsFromInnermostToRoot)
{
    const std::string source = "fn f() { g(1 + 2); }\n";
    text::Buffer buffer(source);
    auto highlighter = hl::Highlighter::new_blocking(LanguageId::Rust);
    ASSERT_TRUE(settle(highlighter, buffer));
    const auto one = source.find('1');
    const auto ranges = highlighter.node_ancestry(one, one + 1);
    // The ranges grow from 1 at bytes 11 to 12, over 1 + 2 at 11 to 16, to the whole file.
    ASSERT_GE(ranges.size(), 4u);
    EXPECT_EQ(ranges.front(), (ByteRange{one, one + 1}));
    EXPECT_EQ(ranges[1], (ByteRange{one, source.find('2') + 1}));  // 1 + 2
    EXPECT_EQ(ranges.back(), (ByteRange{0, source.size()}));
    for (std::size_t i = 1; i < ranges.size(); ++i) {
        // A node that covers the same bytes as its child must not add a second entry, so each
        // range is strictly larger than the one before.
        EXPECT_NE(ranges[i], ranges[i - 1]);
        EXPECT_LE(ranges[i].start, ranges[i - 1].start);
        EXPECT_GE(ranges[i].end, ranges[i - 1].end);
    }
}

TEST(Layer, CancelledParseResumesToTheSameTree)
{
    std::string source;
    for (int i = 0; i < 20; ++i)
        source += orv::test::rust_source;
    const text::Rope rope(source);
    const auto grammar = cache::grammar(LanguageId::Rust);
    ASSERT_TRUE(grammar);
    auto sliced = hl::Layer::create(*grammar);
    auto whole = hl::Layer::create(*grammar);
    ASSERT_TRUE(sliced && whole);

    // Every check of the deadline cancels, so the parse advances in the smallest steps there are.
    int cancelled = 0;
    // Each call goes on from where the last one stopped; if a cancelled parse started over, this
    // loop would not end.
    while (sliced->parse(rope, hl::Clock::now()) == hl::ParseOutcome::Cancelled)
        ++cancelled;
    ASSERT_NE(sliced->tree(), nullptr);
    EXPECT_GT(cancelled, 10);
    ASSERT_EQ(whole->parse(rope, hl::Clock::time_point::max()), hl::ParseOutcome::Complete);

    const auto sexp = [](const TSTree* tree) {
        // ts_node_string allocates the string with malloc and leaves it to the caller, hence the
        // copy and the free.
        char* raw = ts_node_string(ts_tree_root_node(tree));
        std::string result(raw);
        free(raw);
        return result;
    };
    EXPECT_EQ(sexp(sliced->tree()), sexp(whole->tree()));
}

namespace {

// The tree as an S-expression, which shows the kinds and nesting of the named nodes but not their
// byte offsets.
std::string tree_text(const TSTree* tree)
{
    char* raw = ts_node_string(ts_tree_root_node(tree));
    std::string result(raw);
    free(raw);
    return result;
}

std::string repeated(std::string_view unit, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i)
        text += unit;
    return text;
}

}  // namespace

// Long texts of many top-level items, where the reparse reuses large balanced parts of the old
// tree: one edit from a valid text, and the edit taken back, each give the tree of a fresh parse.
TEST(Layer, EditsInALongTextReparseToTheFreshTree)
{
    const struct {
        LanguageId language;
        std::string text;
    } cases[] = {
        {LanguageId::Rust, repeated(orv::test::rust_source, 12)},
        {LanguageId::JavaScript, repeated("// sum\nfunction add(a, b) { return a + b; }\nconst list = [1, 2, "
                                          "3];\nclass Box { get size() { return 1; } }\n",
                                          150)},
        {LanguageId::Python, repeated("import os\n\n@cached\ndef size(path):\n    \"\"\"Bytes.\"\"\"\n    return "
                                      "os.stat(path).st_size\n\nclass Box:\n    pass\n",
                                      120)},
        {LanguageId::Go, repeated("// Add sums.\nfunc Add(a, b int) int { return a + b }\n\ntype Box struct{ size int "
                                  "}\n\nvar names = []string{\"a\", \"b\"}\n",
                                  150)},
    };
    static constexpr std::string_view snippets[] = {"x",  " ", "\n",   "{",      "}",      "(",           ")",
                                                    "\"", "'", "/*",   "#[a]",   "///d\n", "fn f() {}\n", "0.5",
                                                    "<",  ";", "r#\"", "\"\"\"", "def"};
    for (const auto& c : cases) {
        const auto grammar = cache::grammar(c.language);
        ASSERT_TRUE(grammar) << syntax::debug_name(c.language);
        auto layer = hl::Layer::create(*grammar);
        ASSERT_TRUE(layer);
        text::Buffer buffer(c.text);
        ASSERT_EQ(layer->parse(buffer.text(), hl::Clock::time_point::max()), hl::ParseOutcome::Complete);
        std::mt19937 random(7);
        const auto pick = [&](std::size_t bound) {
            return std::uniform_int_distribution<std::size_t>(0, bound - 1)(random);
        };
        const auto reparse_and_compare = [&](int step) {
            // The old tree must be moved to the new offsets first; the parser would otherwise
            // reuse nodes at places where the text no longer matches them.
            for (const auto& delta : buffer.take_pending_deltas())
                layer->apply_edit(delta);
            ASSERT_EQ(layer->parse(buffer.text(), hl::Clock::time_point::max()), hl::ParseOutcome::Complete);
            auto fresh = hl::Layer::create(*grammar);
            ASSERT_EQ(fresh->parse(buffer.text(), hl::Clock::time_point::max()), hl::ParseOutcome::Complete);
            ASSERT_EQ(tree_text(layer->tree()), tree_text(fresh->tree()))
                << syntax::debug_name(c.language) << " step " << step;
        };
        for (int step = 0; step < 25; ++step) {
            const std::size_t start = pick(buffer.text().size() + 1);
            // Half of the edits only insert; the others replace one to three bytes, fewer at the
            // end of the text.
            const std::size_t end = pick(2) == 0 ? start : std::min(buffer.text().size(), start + 1 + pick(3));
            // Kept so the edit can be taken back below. Each step thus begins from the original
            // text, and damage from earlier edits does not add up.
            const std::string removed = buffer.text().text_in(start, end);
            const std::string_view inserted = pick(3) == 0 ? std::string_view{} : snippets[pick(std::size(snippets))];
            replace(buffer, start, end, inserted);
            reparse_and_compare(step);
            replace(buffer, start, start + inserted.size(), removed);
            reparse_and_compare(step);
            ASSERT_EQ(buffer.text().to_string(), c.text);
        }
    }
}

// A keystroke in the middle of a long Rust file reparses the items around it, not every item of
// the file: the parser takes far fewer steps than the file has top-level items.
TEST(Layer, AKeystrokeInALongTextReparsesOnlyNearIt)
{
    const std::string source = repeated(orv::test::rust_source, 80);
    const auto grammar = cache::grammar(LanguageId::Rust);
    ASSERT_TRUE(grammar);
    const std::unique_ptr<TSParser, hl::ParserDeleter> parser{ts_parser_new()};
    ASSERT_TRUE(ts_parser_set_language(parser.get(), (*grammar)->language));
    const hl::TreePtr old_tree{
        ts_parser_parse_string(parser.get(), nullptr, source.data(), static_cast<std::uint32_t>(source.size()))};
    ASSERT_TRUE(old_tree);
    const std::uint32_t items = ts_node_named_child_count(ts_tree_root_node(old_tree.get()));
    // Keeps the limit of 200 steps below meaningful: a parse that went through each item again
    // would need more steps than there are items.
    ASSERT_GT(items, 600u);

    text::Buffer buffer(source);
    // Two bytes into a count in the second half of the text, so that typing x there gives coxunt,
    // which adds no syntax error.
    const std::size_t at = source.find("count", source.size() / 2) + 2;
    replace(buffer, at, at, "x");
    for (const auto& delta : buffer.take_pending_deltas()) {
        const TSInputEdit edit = hl::to_input_edit(delta);
        ts_tree_edit(old_tree.get(), &edit);
    }
    // The logger counts the parser's own messages that begin with "process ", one for each step it
    // takes. The lambda captures nothing, as a C function pointer is needed, and gets the counter
    // through the payload.
    int steps = 0;
    ts_parser_set_logger(parser.get(),
                         TSLogger{&steps, [](void* payload, TSLogType type, const char* message) {
                                      if (type == TSLogTypeParse && std::string_view(message).starts_with("process "))
                                          ++*static_cast<int*>(payload);
                                  }});
    const std::string edited = buffer.text().to_string();
    const hl::TreePtr tree{
        ts_parser_parse_string(parser.get(), old_tree.get(), edited.data(), static_cast<std::uint32_t>(edited.size()))};
    // steps is destroyed before the parser, so the parser must not keep a pointer to it.
    ts_parser_set_logger(parser.get(), TSLogger{nullptr, nullptr});
    ASSERT_TRUE(tree);
    EXPECT_FALSE(ts_node_has_error(ts_tree_root_node(tree.get())));
    EXPECT_LT(steps, 200) << "for " << items << " top-level items";
}

namespace {

// The colour a tree gives each byte of the text.
std::vector<std::string_view> key_per_byte(const hl::Layer& layer, const TSTree* tree, const std::string& text)
{
    std::vector<syntax::CaptureSpan> captures;
    // Also used with the old tree, whose offsets were moved by the edits, so text must be the text
    // after those edits for either tree.
    syntax::collect_captures_text(layer.grammar(), ts_tree_root_node(tree), 0, text.size(), 0, text, 0, captures);
    // Bytes that no span paints keep an empty key, so a byte painted by only one of the trees
    // counts as a difference too.
    std::vector<std::string_view> keys(text.size());
    for (const auto& span : syntax::flatten(std::move(captures), 0, text.size()))
        std::fill(keys.begin() + static_cast<std::ptrdiff_t>(span.start),
                  keys.begin() + static_cast<std::ptrdiff_t>(span.end), span.key);
    return keys;
}

struct Reparsed {
    // In ascending order and in offsets of the edited text, as first_unlisted_difference walks
    // them once.
    std::vector<ByteRange> changed;
    std::vector<std::string_view> old_keys;  // from the old tree, edited
    std::vector<std::string_view> new_keys;
};

// Edits the layer's tree and a copy of it as the buffer was edited, reparses, and compares them
// inside the window (the whole text without one).
Reparsed reparse(hl::Layer& layer, text::Buffer& buffer, std::optional<ByteRange> window = std::nullopt)
{
    // Copied before the layer is touched: its own tree is replaced by the parse, and the
    // comparison needs the old one.
    hl::TreePtr old = hl::copy_tree(layer.tree());
    std::vector<ByteRange> edited;
    for (const auto& delta : buffer.take_pending_deltas()) {
        layer.apply_edit(delta);
        const TSInputEdit edit = hl::to_input_edit(delta);
        ts_tree_edit(old.get(), &edit);
        // Ranges noted earlier are in the offsets of that moment. After three bytes typed at byte
        // 0, an edit noted at 10 to 12 has to stand at 13 to 15.
        for (auto& range : edited)
            range = hl::shift_window(range, std::span(&delta, 1));
        edited.push_back({delta.start_byte, delta.new_end_byte});
    }
    // EXPECT rather than ASSERT, because a gtest ASSERT returns without a value and cannot be used
    // in a function that returns one.
    EXPECT_EQ(layer.parse(buffer.text(), hl::Clock::time_point::max()), hl::ParseOutcome::Complete);
    const std::string text = buffer.text().to_string();
    auto changed = hl::changed_ranges(*old, *layer.tree(), edited, window.value_or(ByteRange{0, text.size()}));
    EXPECT_TRUE(changed.has_value());
    return {changed.value_or(std::vector<ByteRange>{}), key_per_byte(layer, old.get(), text),
            key_per_byte(layer, layer.tree(), text)};
}

// The first byte outside the ranges that the two trees colour differently, or -1.
long first_unlisted_difference(const Reparsed& r)
{
    // One pass over both lists: range only moves forward, so the changed ranges must be in
    // ascending order. With one range 4 to 6 and differences at bytes 5 and 8, byte 5 is listed,
    // the range is passed at byte 6, and the result is 8.
    std::size_t range = 0;
    for (std::size_t at = 0; at < r.old_keys.size(); ++at) {
        while (range < r.changed.size() && r.changed[range].end <= at)
            ++range;
        const bool listed = range < r.changed.size() && r.changed[range].start <= at;
        if (!listed && r.old_keys[at] != r.new_keys[at])
            return static_cast<long>(at);
    }
    return -1;
}

}  // namespace

// The tree parsed after an edit colours the text otherwise than the old tree, edited, did only
// inside the ranges the two trees are said to differ in, whatever the edit.
TEST(Layer, ColoursDifferOnlyInsideTheChangedRanges)
{
    const struct {
        LanguageId language;
        std::string text;
    } cases[] = {
        {LanguageId::Rust, repeated(orv::test::rust_source, 4)},
        {LanguageId::JavaScript, repeated("// sum\nconst MAX_SIZE = 4;\nfunction add(a, b) { return a + MAX_SIZE; }\n"
                                          "class Box { get size() { return `${1}`; } }\nlet s = 'x' + \"y\";\n",
                                          40)},
    };
    static constexpr std::string_view snippets[] = {"x",  " ",  "\n", "{", "}",   "(",    ")",   "\"", "'",
                                                    "/*", "*/", "//", "`", "A_B", "#[a]", "0.5", "<",  ";"};
    for (const auto& c : cases) {
        const auto grammar = cache::grammar(c.language);
        ASSERT_TRUE(grammar) << syntax::debug_name(c.language);
        auto layer = hl::Layer::create(*grammar);
        ASSERT_TRUE(layer);
        text::Buffer buffer(c.text);
        ASSERT_EQ(layer->parse(buffer.text(), hl::Clock::time_point::max()), hl::ParseOutcome::Complete);
        std::mt19937 random(11);
        const auto pick = [&](std::size_t bound) {
            return std::uniform_int_distribution<std::size_t>(0, bound - 1)(random);
        };
        int recoloured = 0;
        // Unlike in the test with long texts, edits are not taken back, so their damage adds up
        // and later steps may compare trees full of syntax errors.
        for (int step = 0; step < 60; ++step) {
            const std::size_t start = pick(buffer.text().size() + 1);
            const std::size_t end = pick(2) == 0 ? start : std::min(buffer.text().size(), start + 1 + pick(3));
            const std::string_view inserted = pick(4) == 0 ? std::string_view{} : snippets[pick(std::size(snippets))];
            replace(buffer, start, end, inserted);
            // Every other step compares the trees only in a window near the edit.
            const std::size_t from = start > 300 ? start - 300 : 0;
            const auto r =
                reparse(*layer, buffer, step % 2 == 0 ? std::nullopt : std::optional(ByteRange{from, from + 900}));
            EXPECT_EQ(first_unlisted_difference(r), -1) << syntax::debug_name(c.language) << " step " << step;
            recoloured += r.old_keys != r.new_keys ? 1 : 0;
        }
        // Not a vacuous pass: many of those edits recoloured something.
        EXPECT_GT(recoloured, 10) << syntax::debug_name(c.language);
    }
}

// A keystroke inside an item changes nothing outside it, so a view elsewhere has nothing to redo.
TEST(Layer, ChangedRangesOfAKeystrokeStayNearIt)
{
    const std::string source = repeated(orv::test::rust_source, 4);
    const std::size_t middle = source.size() / 2;
    const struct {
        const char* name;
        std::string_view after;
        // The edit sits skip bytes after the start of the text searched for: 9 into "pub fn new"
        // types between e and w, giving nexw, and 3 with 2 removed turns generation into genation.
        std::size_t skip, removed;
        std::string_view typed;
    } cases[] = {
        {"typed into a name", "pub fn new", 9, 0, "x"},
        {"typed into the indent", "    values: HashMap", 2, 0, "  "},
        {"cut from a name", "generation: u64", 3, 2, ""},
        {"a line comment's start", "        let mut count", 8, 0, "//"},
        {"a space between words", "let mut count", 3, 0, " "},
    };
    const auto grammar = cache::grammar(LanguageId::Rust);
    ASSERT_TRUE(grammar);
    for (const auto& c : cases) {
        auto layer = hl::Layer::create(*grammar);
        ASSERT_TRUE(layer);
        text::Buffer buffer(source);
        ASSERT_EQ(layer->parse(buffer.text(), hl::Clock::time_point::max()), hl::ParseOutcome::Complete);
        const std::size_t at = source.find(c.after, middle);
        ASSERT_NE(at, std::string::npos) << c.name;
        replace(buffer, at + c.skip, at + c.skip + c.removed, c.typed);
        const auto r = reparse(*layer, buffer);
        ASSERT_FALSE(r.changed.empty()) << c.name;
        EXPECT_GE(r.changed.back().end, at + c.skip) << c.name;
        // Within the top-level item the keystroke went into.
        const TSNode item = ts_node_first_child_for_byte(ts_tree_root_node(layer->tree()), at);
        ASSERT_FALSE(ts_node_is_null(item)) << c.name;
        EXPECT_GE(r.changed.front().start, ts_node_start_byte(item)) << c.name;
        EXPECT_LE(r.changed.back().end, ts_node_end_byte(item)) << c.name;
        // An item as large as a copy of the source would make the two bounds above easy to meet.
        EXPECT_LT(ts_node_end_byte(item) - ts_node_start_byte(item), source.size() / 4) << c.name;
    }
}

TEST(Highlighter, SmallTextsParseOnTheCallingThread)
{
    std::string source;
    while (source.size() < 200'000)
        source += orv::test::rust_source;
    text::Buffer buffer(source);
    hl::Highlighter highlighter(LanguageId::Rust);
    ASSERT_TRUE(settle(highlighter, buffer));
    EXPECT_EQ(highlighter.worker(), nullptr);
    EXPECT_EQ(orv::test::threads_named("orv-parse"), 0u);
    // A batch deleting most of the text is still replayed into the tree here. It cuts whole
    // copies of the source: error recovery after a cut mid-item may differ from a fresh parse.
    const auto copy = orv::test::rust_source.size();
    // Keeps the first and the last copy: with 5 copies the cut runs from the start of the second
    // to the end of the fourth.
    replace(buffer, copy, copy * (source.size() / copy - 1), "");
    // Checked after a single update, before settling: a tree must be there even if the reparse has
    // not finished.
    highlighter.update(buffer);
    EXPECT_NE(highlighter.main()->tree(), nullptr);
    ASSERT_TRUE(settle(highlighter, buffer));
    EXPECT_EQ(highlighter.highlights(0, buffer.text().size(), buffer),
              fresh_spans(LanguageId::Rust, buffer.text().to_string()));
}
