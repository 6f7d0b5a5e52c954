/*
 * Checks the whole way from Markdown source to the document tree. Small inputs are compared
 * through a text dump that shows blocks, runs and line numbers. Large and malformed inputs are
 * checked through helpers that walk the tree for its depth and its text. The last test parses the
 * same text on several threads and expects documents equal to one parsed alone.
 */
#include "markdown/parse.h"

#include <gtest/gtest.h>

#include <thread>

#include "markdown/dump.h"

namespace orv::markdown {
namespace {

using test::dump;

// No roots are passed, and the fresh highlight cache keeps parses from sharing one, even across
// threads.
Doc parse(std::string_view text) { return parse_with_roots(text, std::make_shared<HighlightCache>(), {}); }

TEST(ParseWithRoots, SourceIntoBlocksLinesTitleAndRuns)
{
    const struct {
        std::string_view name, source, expected;
    } cases[] = {
        {"empty text", "", ""},
        {"the first of two level-1 headings is the title", "# A\n\n# B\n",
         "title \"A\"\nheading1 0: \"A\" (0,0)\nheading1 2: \"B\" (2,2)\n"},
        {"a heading in a quote is no title", "> # Q\n\n## Two\n",
         "quote 0 (0,0)\n  heading1 0: \"Q\"\nheading2 2: \"Two\" (2,2)\n"},
        {"an empty level-1 heading gives an empty title", "#\n\ntext\n",
         "title \"\"\nheading1 0: (0,0)\nparagraph 2: \"text\" (2,2)\n"},
        {"a definition after its use, in other letter case", "see [Site][FOO]\n\n[foo]: /u\n",
         "paragraph 0: \"see \" \"Site\"->/u (0,0)\n"},
        {"the first of two definitions of a label wins", "[x]\n\n[x]: /first\n[X]: /second\n",
         "paragraph 0: \"x\"->/first (0,0)\n"},
        {"bold, space, bold", "**a** **b**", "paragraph 0: b\"a\" \" \" b\"b\" (0,0)\n"},
        {"a comment mid-paragraph leaves one run", "a %%gone%% b", "paragraph 0: \"a  b\" (0,0)\n"},
        {"a comment across a soft break leaves one run", "a %%gone\nstill%% b\nc", "paragraph 0: \"a  b\\nc\" (0,2)\n"},
        {"a hard break keeps three runs", "a  \nb", "paragraph 0: \"a\" br\"\\n\" \"b\" (0,1)\n"},
        {"an inline comment disappears", "a <!-- c --> b", "paragraph 0: \"a  b\" (0,0)\n"},
        {"an HTML comment block", "<!-- note -->\n", "html 0 \"<!-- note -->\\n\" (0,0)\n"},
        {"HTML giving a heading and a paragraph shares one line pair", "x\n\n<h1>T</h1><p>para\ntext</p>\n",
         "title \"T\"\nparagraph 0: \"x\" (0,0)\nheading1 2: \"T\" (2,3)\nparagraph 2: \"para\\ntext\" (2,3)\n"},
        {"an image alone", "![alt](i.png \"title\")", "image 0 i.png \"alt\" (0,0)\n"},
        {"an image beside text", "x ![alt](i.png) ![](j.png)",
         "paragraph 0: \"x \" \"[alt]\"->i.png \" \" \"[image]\"->j.png (0,0)\n"},
        {"ordered from 3, bullet from 1", "3. a\n4. b\n\n- c\n",
         "list 0 ordered 3 (0,1)\n  item 0\n    paragraph 0: \"a\"\n  item 1\n    paragraph 1: \"b\"\n"
         "list 3 bullet 1 (3,3)\n  item 3\n    paragraph 3: \"c\"\n"},
        {"a task with refs, a plain item without", "- [x] ship #12 and !3\n- plain #5\n",
         "list 0 bullet 1 (0,1)\n  item 0 [x] refs{pr 12}{mr 3}\n    paragraph 0: \"ship \" \"#12\"{pr 12} \" and \" "
         "\"!3\"{mr 3}\n  item 1\n    paragraph 1: \"plain \" \"#5\"{pr 5}\n"},
        {"a task inside a quote stays a plain item", "> - [ ] in quote\n",
         "quote 0 (0,0)\n  list 0 bullet 1\n    item 0\n      paragraph 0: \"[ ] in quote\"\n"},
        {"a header-only table, a column without alignment", "| a | *b* |\n|:--|---|\n",
         "table 0 LN (0,1)\n  header | \"a\" | i\"b\"\n"},
        {"a table with rows", "| a | b |\n|--:|:-:|\n| 1 | `2` |\n",
         "table 0 RC (0,2)\n  header | \"a\" | \"b\"\n  row | \"1\" | c\"2\"\n"},
        {"YAML front matter keeps the later lines' numbers", "---\ntitle: x\nn: 1\n---\n# H\n",
         "title \"H\"\nfront 0 \"title: x\\nn: 1\" (0,3)\nheading1 4: \"H\" (4,4)\n"},
        {"TOML front matter", "+++\na = 1\n+++\n\npara\n", "front 0 \"a = 1\" (0,2)\nparagraph 4: \"para\" (4,4)\n"},
        {"an unclosed fence is no front matter", "---\na\n", "rule 0 (0,0)\nparagraph 1: \"a\" (1,1)\n"},
        {"math is off", "$x$ and $$y$$", "paragraph 0: \"$x$ and $$y$$\" (0,0)\n"},
        {"one and two tildes strike through", "~a~ ~~b~~", "paragraph 0: s\"a\" \" \" s\"b\" (0,0)\n"},
        {"a footnote used before and after its definition, placed at its line",
         "a[^note]\n\n[^note]: the text\n\nb[^note]\n",
         "paragraph 0: \"a\" f\"[note]\" (0,0)\nfootnote 2 note (2,2)\n  paragraph 2: \"the text\"\n"
         "paragraph 4: \"b\" f\"[note]\" (4,4)\n"},
        {"an unreferenced footnote definition is not shown", "a\n\n[^x]: unused\n", "paragraph 0: \"a\" (0,0)\n"},
        {"a list ending on a blank line ends on its last item", "- a\n- b\n\nnext\n",
         "list 0 bullet 1 (0,1)\n  item 0\n    paragraph 0: \"a\"\n  item 1\n    paragraph 1: \"b\"\n"
         "paragraph 3: \"next\" (3,3)\n"},
        {"a code block without its final line break, highlighted", "```rust extra\nfn x() {}\n```\n",
         "code 0 rust \"fn x() {}\" spans (0,2)\n"},
        {"a code block in an unknown language has no spans", "```nolang\nx\n```\n",
         "code 0 nolang \"x\" no-spans (0,2)\n"},
        {"a rule and inline HTML", "***\n\na <span>b</span> c<br/>d\n",
         "rule 0 (0,0)\nparagraph 2: \"a \" c\"<span>\" \"b\" c\"</span>\" \" c\" br\"\\n\" \"d\" (2,2)\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dump(parse(c.source)), c.expected) << c.name;
}

// Declared ahead because the two overloads call each other.
std::size_t depth_of(const std::vector<Block>& blocks);

// A quote adds one level and a list two, one for itself and one for its item, so "- a" has depth
// 3. Other kinds count 1 and are not searched further.
std::size_t depth_of(const Block& block)
{
    if (const auto* quote = std::get_if<Quote>(&block.value))
        return 1 + depth_of(quote->blocks);
    if (const auto* list = std::get_if<List>(&block.value)) {
        std::size_t deepest = 0;
        for (const auto& item : list->items)
            deepest = std::max(deepest, depth_of(item.blocks));
        return 2 + deepest;
    }
    return 1;
}

// Siblings do not add up: the deepest one counts, and an empty list of blocks gives 0, which ends
// the recursion.
std::size_t depth_of(const std::vector<Block>& blocks)
{
    std::size_t deepest = 0;
    for (const auto& block : blocks)
        deepest = std::max(deepest, depth_of(block));
    return deepest;
}

// Joins run texts in document order with nothing between blocks. Only paragraphs, quotes and lists
// are read, so text in headings, tables or code would not be found here.
std::string all_text(const std::vector<Block>& blocks)
{
    std::string text;
    for (const auto& block : blocks) {
        // The else below belongs to this if only while the loops hold no unbraced if of their own.
        if (const auto* paragraph = std::get_if<Paragraph>(&block.value))
            for (const auto& run : paragraph->runs)
                text += run.text;
        else if (const auto* quote = std::get_if<Quote>(&block.value))
            text += all_text(quote->blocks);
        else if (const auto* list = std::get_if<List>(&block.value))
            for (const auto& item : list->items)
                text += all_text(item.blocks);
    }
    return text;
}

std::string repeated(std::string_view piece, std::size_t times)
{
    std::string text;
    // The 8 spare bytes let a caller append a short ending such as "deep" without reallocating a
    // large string.
    text.reserve(piece.size() * times + 8);
    for (std::size_t i = 0; i < times; ++i)
        text += piece;
    return text;
}

TEST(ParseWithRoots, DeepNestingBecomesPlainTextBelowTheDepthBound)
{
    // Each input opens far more levels than the tree may hold, and the word at the innermost place
    // shows whether the text below the bound survives.
    const struct {
        std::string name, source, kept;
    } cases[] = {
        {"quotes", repeated(">", 100'000) + " deep", "deep"},
        {"lists", repeated("- ", 100'000) + "deep", "deep"},
        {"quoted lists", repeated("> - ", 50'000) + "deep", "deep"},
        {"emphasis", repeated("*", 100'000) + "deep" + repeated("*", 100'000), "deep"},
        {"brackets", repeated("[", 100'000) + "deep", "deep"},
    };
    for (const auto& c : cases) {
        const auto doc = parse(c.source);
        // The bound is in the levels counted by depth_of, where a nested list uses two at a time.
        EXPECT_LE(depth_of(doc.blocks), 260u) << c.name;
        EXPECT_NE(all_text(doc.blocks).find(c.kept), std::string::npos) << c.name;
        // Copying and comparing go down through all nested blocks, so this also shows that the
        // depth kept is shallow enough for both.
        const auto copy = doc;
        EXPECT_EQ(copy, doc) << c.name;
    }
}

TEST(ParseWithRoots, HostileTextKeepsItsContent)
{
    const struct {
        std::string name, source, expected;
    } cases[] = {
        {"NUL bytes, a footnote after one", std::string("\0[^n] a\0b\n\n[^n]: note\n", 22),
         "paragraph 0: \"\uFFFD\" f\"[n]\" \" a\uFFFDb\" (0,0)\nfootnote 2 n (2,2)\n  paragraph 2: \"note\"\n"},
        {"footnotes in lines ended by CR LF and lone CRs", "a\r\nb[^n]\r\r[^n]: note\r",
         "paragraph 0: \"a\\nb\" f\"[n]\" (0,1)\nfootnote 3 n (3,3)\n  paragraph 3: \"note\"\n"},
        {"invalid UTF-8", "caf\xe9 [[\xff]] \xc3",
         "paragraph 0: \"caf\uFFFD \" \"\uFFFD\"->wiki:\uFFFD \" \uFFFD\" (0,0)\n"},
        {"invalid UTF-8 in front matter", "---\na: \xff\n---\n", "front 0 \"a: \uFFFD\" (0,2)\n"},
        {"an HTML \"<\" without \">\"", "<div>a < b\n", "paragraph 0: \"a < b\" (0,0)\n"},
        {"unbalanced anchors", "<p><a href=u>one</a></a> <a>two</p>\n", "paragraph 0: \"one\"->u \"] [two\" (0,0)\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dump(parse(c.source)), c.expected) << c.name;

    // Ten megabytes of words without a line break must come out as one paragraph with one run, not
    // as many pieces.
    const auto words = parse(repeated("word ", 2 * 1024 * 1024));
    ASSERT_EQ(words.blocks.size(), 1u);
    EXPECT_EQ(std::get<Paragraph>(words.blocks[0].value).runs.size(), 1u);
    // None of the links is closed, so all three characters of every repetition must remain as
    // text, 300,000 in all.
    const auto brackets = parse(repeated("[[a", 100'000));
    EXPECT_EQ(all_text(brackets.blocks).size(), 3 * 100'000u);
}

TEST(ParseWithRoots, ParsesOnManyThreadsAtOnce)
{
    // The text mixes many kinds of syntax, so that the threads pass through references, links,
    // tables, callouts, footnotes, HTML and highlighting at the same time.
    const std::string text = repeated("# Title\n\nSee #12, [[Note#Part|alias]], ==mark== and `abc1234`.\n\n"
                                      "- [ ] task !3\n- [x] done\n\n| a | b |\n|---|:-:|\n| 1 | 2 |\n\n"
                                      "> [!note] Title\n> body[^f]\n\n[^f]: foot\n\n<p>html <b>b</b></p>\n\n"
                                      "```js\nlet x;\n```\n\n",
                                      50);
    const auto expected = parse(text);
    // The vector has its full size before any thread starts, because each thread holds a reference
    // to its element and growth would move it.
    std::vector<Doc> docs(8);
    std::vector<std::thread> threads;
    // Each thread writes only its own document and just reads the shared text, so the test itself
    // needs no lock.
    for (auto& doc : docs)
        threads.emplace_back([&doc, &text] { doc = parse(text); });
    // All threads must be joined before the results are read, and before the vector and text they
    // refer to go away.
    for (auto& thread : threads)
        thread.join();
    for (const auto& doc : docs)
        EXPECT_EQ(doc, expected);
    // Every repetition but the first defines the footnote again, which changes nothing.
    EXPECT_EQ(expected.blocks.size(), 50u * 7 + 1);
}

}  // namespace
}  // namespace orv::markdown
