/*
 * Checks how a parsed document becomes one plain string to select from, and how clicks in that
 * string become a selection that can be copied. A builder joins the document's pieces with blank
 * lines and notes byte ranges under keys that hold the address of the part being drawn, so a
 * document has to stay in place while its ranges are looked up. In anchor mode the same builder
 * also writes out pictures, task references and diagrams, and records segments over them. The last
 * tests need no document: they take strings with known offsets through word bounds, presses and
 * copying.
 */
#include "markdown/selectable/selectable.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "markdown/diagrams.h"
#include "markdown/parse.h"
#include "support/temp_dir.h"

namespace orv::markdown {
namespace {

namespace fs = std::filesystem;

// A new HighlightCache for each call keeps one case's highlighting out of the next, and no roots
// are passed.
Doc parsed(std::string_view text) { return parse_with_roots(text, std::make_shared<HighlightCache>(), {}); }

// Returning a plain string copies the text out before the temporary content that holds it is
// destroyed at the end of the statement.
std::string content_text(const Doc& doc, const StatusMap* statuses = nullptr,
                         const std::optional<fs::path>& base = std::nullopt)
{
    return *build_selection_content(doc, statuses, base)->text;
}

Block paragraph(std::string text)
{
    InlineRun run;
    run.text = std::move(text);
    return {Paragraph{{run}, 0}};
}

// The separator goes in only when a piece with text follows: "one" ends at 3, the blank line takes
// 3 to 5 and "two" starts at 5, although an empty piece was pushed in between. That empty piece
// gets no range and no entry. Text from push_text gets a range back but no key, which is why a
// single entry is left at the end.
TEST(SelectionContentBuilder, PushesPiecesApartByABlankLine)
{
    SelectionContentBuilder builder;
    // Only the addresses of these two count, as stand-alone keys; their equal values play no part.
    const int a = 0, b = 0;
    EXPECT_EQ(builder.push_range(1, &a, "one"), (ByteRange{0, 3}));
    EXPECT_EQ(builder.push_range(1, &b, ""), std::nullopt);
    EXPECT_EQ(builder.push_text("two"), (ByteRange{5, 8}));
    // The same key again names the newer piece.
    EXPECT_EQ(builder.push_range(1, &a, "three"), (ByteRange{10, 15}));
    EXPECT_EQ(builder.text(), "one\n\ntwo\n\nthree");
    EXPECT_EQ(builder.ranges().size(), 1u);
    EXPECT_EQ(builder.ranges().at({1, &a}), (ByteRange{10, 15}));
}

TEST(SelectionContent, TextOfEachKindOfBlock)
{
    const test::TempDir folder;
    // The file has to exist on disk: the same image syntax gives no text when the file is found
    // and gives its alt text and url when it is not.
    folder.write("here.png", "png");
    struct Case {
        const char* name;
        std::string markdown;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"paragraphs and headings", "# Title\n\nOne *two*\nthree\n", "Title\n\nOne two three"},
        {"hard break", "a  \nb\n", "a\nb"},
        {"table cells, header first, empty cells left out", "| h1 | h2 |\n|---|---|\n| a |  |\n| c | d |\n",
         "h1\n\nh2\n\na\n\nc\n\nd"},
        {"code and front matter", "---\nk: v\n---\n\n```c\nint x;\n```\n", "k: v\n\nint x;"},
        {"quote and rule", "> quoted\n\n---\n\nafter\n", "quoted\n\nafter"},
        {"callout with and without a title", "> [!note] Mind\n> body\n\n> [!tip]\n> more\n",
         "Mind\n\nbody\n\nTip\n\nmore"},
        {"list items and nested blocks", "- one\n- two\n\n  ```\n  code\n  ```\n", "one\n\ntwo\n\ncode"},
        {"a local image and a diagram give nothing", "![pic](here.png)\n\n```mermaid\ngraph TD\nA-->B\n```\n\nend\n",
         "end"},
        {"a missing image gives its alt text and url", "![a cat](gone.png)\n\n![](gone.png)\n",
         "a cat \u2014 gone.png\n\ngone.png"},
        {"footnote", "x[^1]\n\n[^1]: note\n", "x[1]\n\n[1]\n\nnote"},
    };
    for (const auto& c : cases) {
        const auto doc = parsed(c.markdown);
        // The folder is the base against which the relative image paths are looked up.
        EXPECT_EQ(content_text(doc, nullptr, folder.path()), c.text) << c.name;
    }
}

// A key pairs a number with an address. In these cases 0 goes with the runs of a heading or table
// cell, 1 with the string of a code block and 2 with a whole block, here the missing image.
// Looking up a key that was never recorded throws, so a piece filed under another address fails
// the test.
TEST(SelectionContent, EveryPieceIsKeyedByWhatDrawsIt)
{
    const auto doc = parsed("# Head\n\n```\ncode\n```\n\n| h |\n|---|\n| c |\n\n![alt](gone.png)\n");
    const auto content = build_selection_content(doc, nullptr, std::nullopt);
    const auto& text = *content->text;
    const auto piece = [&](AnchorKey key) {
        const auto [start, end] = content->ranges.at(key);
        return text.substr(start, end - start);
    };
    const auto& heading = std::get<Heading>(doc.blocks[0].value);
    const auto& code = std::get<Code>(doc.blocks[1].value);
    const auto& table = std::get<Table>(doc.blocks[2].value);
    EXPECT_EQ(piece({0, &heading.runs}), "Head");
    EXPECT_EQ(piece({1, &code.code}), "code");
    EXPECT_EQ(piece({0, &table.header[0]}), "h");
    EXPECT_EQ(piece({0, &table.rows[0][0]}), "c");
    EXPECT_EQ(piece({2, &doc.blocks[3]}), "alt \u2014 gone.png");
    // The count catches extra entries, which the lookups above would not notice.
    EXPECT_EQ(content->ranges.size(), 5u);
}

// A known status adds its word after the reference, set between no-break spaces. In the task item
// the second source line continues the first paragraph, so both of its references go without the
// word.
TEST(SelectionContent, StatusWordsFollowTheirReferenceExceptBesideTaskChips)
{
    const auto doc = parsed("See #12 now\n\n- [ ] fix #12 soon\n  and #12 later\n");
    StatusMap statuses;
    statuses.insert_or_assign(TaskRef::Pr(12), TaskStatus{TaskStatus::Request{"title", "", false, PrState::Open}});
    const auto text = content_text(doc, &statuses);
    // The chips beside the task item's first paragraph carry the word already.
    EXPECT_EQ(text, "See #12 \u00a0open\u00a0 now\n\nfix #12 soon and #12 later");
    // A list item without a checkbox has no chips, so here the word has to stand in the text.
    const auto plain = content_text(parsed("- item #12\n"), &statuses);
    EXPECT_EQ(plain, "item #12 \u00a0open\u00a0");
}

// References are written after the item's first paragraph and before its second, so "more" comes
// last. A reference with a repository puts it after an "@", one without ends at its number or
// hash.
TEST(SelectionContentAnchorMode, AddsSegmentsForPicturesAndReferences)
{
    const test::TempDir folder;
    folder.write("here.png", "png");
    Doc doc;
    doc.blocks.push_back({Image{"here.png", "alt", 0}});
    ListItem item;
    item.blocks.push_back(paragraph("fix it"));
    item.blocks.push_back(paragraph("more"));
    // The references are set by hand and do not occur in the paragraphs, so their text below can
    // come from this list alone.
    item.task_refs = {TaskRef::Pr(12), TaskRef::MrAt("https://lab.example.com/g/p", 3), TaskRef::Commit("abc1234"),
                      TaskRef::Mr(4), TaskRef::PrAt("o/r", 5)};
    item.checked = TaskState::Unchecked;
    doc.blocks.push_back({List{{item}, 1, false, 1}});

    SelectionContentBuilder builder;
    // The last argument turns on anchor mode.
    builder.blocks(doc.blocks, nullptr, folder.path(), true);
    const auto image = "image:" + (folder.path() / "here.png").string();
    EXPECT_EQ(builder.text(), image + "\n\nfix it\n\ntask-pr:12\n\ntask-mr:3@https://lab.example.com/g/p\n\n"
                                      "task-commit:abc1234\n\ntask-mr:4\n\ntask-pr:5@o/r\n\nmore");
    const auto& list = std::get<List>(doc.blocks[1].value);
    const auto& refs = list.items[0].task_refs;
    // Finds the first occurrence, so each piece looked for must appear once in the text. A piece
    // that is absent gives npos as its start and fails the comparison.
    const auto at = [&](std::string_view piece) {
        const auto start = builder.text().find(piece);
        return std::pair{start, start + piece.size()};
    };
    const auto segment = [](AnchorKey key, std::pair<std::size_t, std::size_t> range) {
        return VisualAnchorSegment{key, std::nullopt, range.first, range.second};
    };
    // The order matters, as the vectors are compared element by element: the item's own segment
    // comes after those of its references, although its text stands before them. That segment
    // covers the first paragraph and leaves out "more".
    const std::vector<VisualAnchorSegment> expected = {
        segment({2, &doc.blocks[0]}, at(image)),
        segment({2, &refs[0]}, at("task-pr:12")),
        segment({2, &refs[1]}, at("task-mr:3@https://lab.example.com/g/p")),
        segment({2, &refs[2]}, at("task-commit:abc1234")),
        segment({2, &refs[3]}, at("task-mr:4")),
        segment({2, &refs[4]}, at("task-pr:5@o/r")),
        segment({2, &list.items[0]}, at("fix it")),
    };
    EXPECT_EQ(builder.segments(), expected);
    // The picture and the references are no text anyone selects.
    EXPECT_EQ(builder.ranges().size(), 2u);
}

// The offsets add up as follows: "before" ends at 6, the blank line brings the diagram to 8, and
// its three lines of six bytes, newlines included, end at 26. After another blank line the empty
// diagram sits at 28 with no length. The closing newline adds no fourth weight, while an empty
// source still counts as one line.
TEST(SelectionContentAnchorMode, AnUnreadDiagramStandsAsItsSourceALineEach)
{
    Doc doc;
    doc.blocks.push_back(paragraph("before"));
    doc.blocks.push_back({Mermaid{"gantt\nA-->B\nB-->C\n", 2}});
    doc.blocks.push_back({Mermaid{"", 7}});
    SelectionContentBuilder builder;
    builder.blocks(doc.blocks, nullptr, std::nullopt, true);
    EXPECT_EQ(builder.text(), "before\n\ngantt\nA-->B\nB-->C\n\n\n");
    ASSERT_EQ(builder.segments().size(), 2u);
    EXPECT_EQ(builder.segments()[0], (VisualAnchorSegment{{2, &doc.blocks[1]}, LineWeights{{1, 1, 1}, 35, 13}, 8, 26}));
    EXPECT_EQ(builder.segments()[1], (VisualAnchorSegment{{2, &doc.blocks[2]}, LineWeights{{1}, 35, 13}, 28, 28}));
    // Without anchor mode the diagram is no text at all.
    EXPECT_EQ(content_text(doc), "before");
}

// A readable diagram stands as its rows: one segment over them with the weights it is drawn by.
TEST(SelectionContentAnchorMode, AReadDiagramStandsAsItsWeighedRows)
{
    Doc doc;
    doc.blocks.push_back({Mermaid{"graph TD\nA-->B\n", 0}});
    SelectionContentBuilder builder;
    builder.blocks(doc.blocks, nullptr, std::nullopt, true);
    // The expected rows and weights are computed from the same diagram, so the test does not
    // depend on how the rows are laid out. It is checked before use because a diagram that cannot
    // be read gives none.
    const auto anchor = diagram_anchor_text(std::get<Mermaid>(doc.blocks[0].value), false, false);
    ASSERT_TRUE(anchor);
    EXPECT_EQ(builder.text(), anchor->text);
    ASSERT_EQ(builder.segments().size(), 1u);
    EXPECT_EQ(builder.segments()[0],
              (VisualAnchorSegment{{2, &doc.blocks[0]}, LineWeights{anchor->weights, 1, 9}, 0, anchor->text.size()}));
}

}  // namespace
}  // namespace orv::markdown

namespace orv::markdown {
namespace {

// The offset may lie inside a character: in the accented case, byte 5 is the second half of a
// two-byte letter and the whole word is still taken. An offset equal to the length looks at the
// last character, so 8 in "one, two" gives "two". Of two spaces in a row just one is picked, and
// an empty text gives an empty range.
TEST(WordAt, AWordHoldsLettersDigitsOrUnderscoresElseOneCharacterIsTaken)
{
    struct Case {
        std::string_view text;
        std::size_t at;
        std::string_view picked;
    };
    const std::vector<Case> cases = {
        {"see a_b now", 5, "a_b"},
        {"see a_b now", 3, " "},
        {"one, two", 3, ","},
        {"one, two", 8, "two"},
        {"one, two.", 9, "."},
        {"x2 h\u00e9llo", 5, "h\u00e9llo"},
        {"\u00e9t\u00e9!", 0, "\u00e9t\u00e9"},
        {"a  b", 2, " "},
    };
    for (const auto& c : cases) {
        const auto [from, to] = word_at(c.text, c.at);
        EXPECT_EQ(c.text.substr(from, to - from), c.picked) << c.text << " at " << c.at;
    }
    EXPECT_EQ(word_at("", 0), (ByteRange{0, 0}));
}

// The index counts from the start of the pressed piece and the origin from the start of the whole
// text, so index 5 in the piece at 6 gives origin 11. The origin stays at the pressed place even
// when a word or the whole piece is selected. Index 99 in a piece that ends at 4 is held to 4.
TEST(SelectionAfterPress, ClicksPickACaretAWordOrTheWholeText)
{
    // Two pieces: "Head" at [0, 4) and "say a_b, ok" at [6, 17).
    const auto content = std::make_shared<const std::string>("Head\n\nsay a_b, ok");
    struct Case {
        const char* name;
        std::size_t start, end, index;
        int clicks;
        std::string_view selected;
        std::size_t origin;
    };
    const std::vector<Case> cases = {
        {"one click is a caret", 6, 17, 2, 1, "", 8},
        {"a double click takes the word", 6, 17, 5, 2, "a_b", 11},
        {"a double click on a space takes it", 6, 17, 3, 2, " ", 9},
        {"a double click on a comma takes it", 6, 17, 7, 2, ",", 13},
        {"a triple click takes the text and no separator", 0, 4, 1, 3, "Head", 1},
        {"an index past the text stops at its end", 0, 4, 99, 1, "", 4},
        {"an empty text selects nothing", 4, 4, 0, 2, "", 4},
    };
    for (const auto& c : cases) {
        const auto s = selection_after_press(std::nullopt, content, c.start, c.end, c.index, c.clicks, false);
        const auto [from, to] = s.range();
        EXPECT_EQ(content->substr(from, to - from), c.selected) << c.name;
        EXPECT_EQ(s.origin, c.origin) << c.name;
        EXPECT_TRUE(s.dragging) << c.name;
        // Compares the pointers: the selection shares the string it was given instead of holding a
        // copy.
        EXPECT_EQ(s.content, content) << c.name;
    }
}

// The first press puts the anchor at 1 and the shifted one puts the head at 5 + 2 = 7, which gives
// 1 to 7.
TEST(SelectionAfterPress, ShiftKeepsTheAnchorOnlyInTheSameText)
{
    const auto content = std::make_shared<const std::string>("one\n\ntwo");
    const auto first = selection_after_press(std::nullopt, content, 0, 3, 1, 1, false);
    // Another string object with equal characters, which shows that the texts are compared by
    // content and not by pointer.
    const auto same = std::make_shared<const std::string>(*content);
    const auto extended = selection_after_press(first, same, 5, 8, 2, 1, true);
    EXPECT_EQ(extended.range(), (ByteRange{1, 7}));
    // After a re-parse the text differs: the click starts anew.
    const auto reparsed = std::make_shared<const std::string>("one\n\ntwo!");
    EXPECT_EQ(selection_after_press(first, reparsed, 5, 9, 2, 1, true).range(), (ByteRange{7, 7}));
    // With nothing selected, likewise.
    EXPECT_EQ(selection_after_press(std::nullopt, content, 5, 8, 2, 1, true).range(), (ByteRange{7, 7}));
}

// Offsets are bytes: the first no-break space takes 4 and 5, and the last letter takes the final
// two bytes. An anchor behind the head copies the same text as the reverse. A range that ends
// inside a character yields nothing at all, as do an empty range and a default selection.
TEST(SelectedText, CopiesNoBreakSpacesAsSpacesAndOnlyWholeCharacters)
{
    const auto content = std::make_shared<const std::string>("#12 \u00a0open\u00a0 rest \u00e9");
    const auto selection = [&](std::size_t anchor, std::size_t head) {
        return TextSelection{content, anchor, head, anchor, false};
    };
    EXPECT_EQ(selected_text(selection(0, content->size())), "#12  open  rest \u00e9");
    EXPECT_EQ(selected_text(selection(content->size(), 4)), " open  rest \u00e9");
    EXPECT_EQ(selected_text(selection(3, 3)), std::nullopt);
    EXPECT_EQ(selected_text(selection(0, content->size() - 1)), std::nullopt) << "half of the last character";
    EXPECT_EQ(selected_text(TextSelection{}), std::nullopt);
}

}  // namespace
}  // namespace orv::markdown
