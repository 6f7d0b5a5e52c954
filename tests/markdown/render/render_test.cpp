/*
 * Draws documents in a test window and checks what comes out: element bounds and texts, painted
 * boxes, glyph colours, recorded layouts and calls to a recording preview. The usual path is a Doc
 * from parse() or built by hand, then blocks_of() as the builder for test::Drawn, then lookups by
 * id, by text or by exact bounds. Document and style are held by reference, and layout records are
 * keyed by the address of a block or item, so both must outlive the drawing and stay in place.
 * Diagrams also pass through a process-wide cache, which the RenderDiagram fixture manages.
 */
#include "markdown/render/render.h"

#include <sys/stat.h>

#include <fstream>
#include <set>

#include <QBuffer>
#include <QImage>

#include <gtest/gtest.h>

#include "framework/image.h"
#include "markdown/diagrams.h"
#include "markdown/mermaid/anchor.h"
#include "markdown/mermaid/cache.h"
#include "markdown/mermaid/style.h"
#include "markdown/parse.h"
#include "markdown/render/fixture.h"
#include "support/fifo.h"
#include "support/temp_dir.h"
#include "ui/icons.h"

namespace orv::markdown {
namespace {

using framework::Bounds;
using test::test_style;

// Each call brings a fresh highlight cache and no roots, so one test's highlighting cannot affect
// another's.
Doc parse(std::string_view text) { return parse_with_roots(text, std::make_shared<HighlightCache>(), {}); }

// The document's top-level blocks drawn one under the other, as the preview's list does.
std::function<std::vector<framework::AnyElement>(framework::Window&)> blocks_of(const Doc& doc, const Style& style)
{
    // Holds both arguments by reference: the caller must keep them alive as long as the drawing,
    // so no temporaries.
    return [&doc, &style](framework::Window& window) {
        std::vector<framework::AnyElement> out;
        // The index serves as the block's path in its ids. The flag for index 0 marks the first
        // block, which gets no top margin.
        for (std::size_t i = 0; i < doc.blocks.size(); ++i)
            out.push_back(render_block_at(doc.blocks[i], style, std::to_string(i), 0, i == 0, window));
        return out;
    };
}

// block_id(2, 4) is "block-4@test/2". The index is part of it because several blocks can share a
// line.
std::string block_id(std::size_t index, std::uint64_t line)
{
    return "block-" + std::to_string(line) + "@test/" + std::to_string(index);
}

// Measures each heading against the box above it. A gap is the sum of two margins, so the second
// level-1 heading sits 12 + 22 = 34 pixels below the paragraph.
TEST(RenderBlock, HeadingsTakeTheirSizeMarginAndBorderByLevel)
{
    const auto style = test_style();
    const auto doc = parse("# One\n\ntext\n\n# Again\n\n##### Five\n\n###### Six\n\n### Three\n");
    test::Drawn drawn(blocks_of(doc, style));
    const auto& t = *style.theme;
    struct Case {
        std::size_t index;
        std::uint64_t line;
        float gap_above;  // from the bottom of the block above, its own margin included
        // Rounded to whole pixels: 2.0 x 16 x 1.3 = 41.6 becomes 42, 16 x 1.3 = 20.8 becomes 21,
        // and 1.3 x 16 x 1.3 = 27.04 becomes 27.
        float line_height;
        // Also decides the height of the box: 42 + 7 = 49 with a border, of which 1 is the border
        // itself, and just the line height without.
        bool border;
    };
    const std::vector<Case> cases{
        {0, 0, 0, 42, true},          // first: no top margin; 2.0 x 16 x 1.3
        {2, 4, 12 + 22, 42, true},    // a later level-1 heading: 22 below the paragraph's 12
        {3, 6, 10 + 16, 21, false},   // level 5: the base size, margin 16
        {4, 8, 10 + 16, 21, false},   // level 6
        {5, 10, 10 + 16, 27, false},  // level 3: 1.3 x 16 x 1.3
    };
    const auto doc_top = drawn.bounds("doc").top();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        const auto box = drawn.bounds(block_id(c.index, c.line));
        // The id of the block above needs that block's line. This document has only headings and
        // paragraphs, and index() 0 is Heading, so whatever is not a heading is read as a
        // Paragraph; another kind would make std::get throw.
        const auto above =
            c.index == 0
                ? doc_top
                : drawn
                      .bounds(block_id(c.index - 1, doc.blocks[c.index - 1].value.index() == 0
                                                        ? std::get<Heading>(doc.blocks[c.index - 1].value).line
                                                        : std::get<Paragraph>(doc.blocks[c.index - 1].value).line))
                      .bottom();
        EXPECT_FLOAT_EQ(box.top() - above, c.gap_above);
        const auto* text = drawn.record("inl-" + std::to_string(c.line * 1000) + "@test/" + std::to_string(c.index));
        ASSERT_NE(text, nullptr);
        EXPECT_FLOAT_EQ(text->bounds.size.height, c.line_height);
        bool bordered = false;
        // Bounds, width and colour must all match on one quad, so the border of another heading
        // does not count.
        for (const auto& quad : drawn.primitives<framework::QuadPrimitive>())
            bordered = bordered || (quad.bounds == box && quad.border_widths.bottom == 1 &&
                                    quad.border_color == color_of(t.border_variant));
        EXPECT_EQ(bordered, c.border);
        // Levels 1 and 2 keep 6 below the text, above the border.
        EXPECT_FLOAT_EQ(box.size.height, c.line_height + (c.border ? 7.f : 0.f));
    }
}

// Known kinds have their own icon or colour; others fall back to "info" and the accent. Without a
// title the kind is shown with a capital first letter, which applies to ASCII letters only:
// "custom" becomes "Custom", while the kind that begins with a two-byte letter stays as it is.
TEST(RenderBlock, CalloutsTakeTheirIconColourAndTitleByKind)
{
    const auto style = test_style();
    const auto& t = *style.theme;
    auto doc = parse("> [!warning]\n> careful\n\n> [!tip]\n> hint\n\n> [!custom]\n> body\n\n> [!note] Only a title\n");
    // The parser takes only ASCII kinds; converted or hand-made documents may hold others.
    doc.blocks.insert(doc.blocks.begin() + 3,
                      Block{Callout{"\xc3\xa4rger", "", {Block{Paragraph{{InlineRun{.text = "body"}}, 20}}}, 20}});
    test::Drawn drawn(blocks_of(doc, style));
    struct Case {
        std::string icon;
        theme::Hsla colour;
        std::string title;
        bool body;
    };
    // In the order of the blocks. The fourth entry is the callout inserted by hand, which pushes
    // the one with a title of its own to the end.
    const std::vector<Case> cases{
        {"triangle-alert", t.warning, "Warning", true},
        {"info", t.success, "Tip", true},
        {"info", t.accent, "Custom", true},
        {"info", t.accent, "\xc3\xa4rger", true},
        {"info", t.accent, "Only a title", false},
    };
    ASSERT_EQ(doc.blocks.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.title);
        const auto& callout = std::get<Callout>(doc.blocks[i].value);
        const auto id = "@test/" + std::to_string(i);
        const auto* title = drawn.record("callout-title-" + std::to_string(callout.line) + id);
        ASSERT_NE(title, nullptr);
        EXPECT_EQ(title->text, c.title);
        const auto colours = drawn.glyph_colors(title->bounds);
        ASSERT_FALSE(colours.empty());
        EXPECT_EQ(colours.front(), color_of(c.colour));
        // The icon sits in the title row, left of the title.
        const framework::ElementRecord* icon = nullptr;
        // The slack of 4 pixels above and below admits an icon that is taller than the title's
        // text box, while the icons of the other callouts lie in other rows.
        for (const auto& record : drawn.window->elements())
            if (record.kind == "svg" && record.bounds.top() >= title->bounds.top() - 4 &&
                record.bounds.bottom() <= title->bounds.bottom() + 4 && record.bounds.right() <= title->bounds.left())
                icon = &record;
        ASSERT_NE(icon, nullptr);
        // An svg record holds its asset path as text. The name goes through icon_stem, so the test
        // follows the mapping that the icons use.
        EXPECT_EQ(icon->text, "icons/" + std::string(orv::ui::icon_stem(c.icon)) + ".svg");
        EXPECT_EQ(icon->bounds.size.width, 15);
        // Padding 8 above and below, and 6 more under the title only when a body follows.
        const auto box = drawn.bounds(block_id(i, callout.line));
        // The taller of the title text and the 15 pixel icon sets the height of the row.
        const float row = std::max(title->bounds.size.height, 15.f);
        if (c.body) {
            // The sum is only a lower bound, since the body's own height comes on top. Without a
            // body the height is known exactly: 8 + row + 8.
            EXPECT_GT(box.size.height, 8 + row + 6 + 8);
        } else {
            EXPECT_FLOAT_EQ(box.size.height, 8 + row + 8);
        }
        bool tinted = false;
        // Looks for one quad at the callout's bounds with all its marks: a background of 8 percent
        // of the colour and a 3 pixel left border in the full colour.
        for (const auto& quad : drawn.primitives<framework::QuadPrimitive>())
            tinted = tinted || (quad.bounds == box && quad.background == color_of(c.colour, 0.08f) &&
                                quad.border_widths.left == 3 && quad.border_color == color_of(c.colour));
        EXPECT_TRUE(tinted);
    }
}

// One document holds all four kinds, so that they are drawn together and each is checked by its
// own ids.
TEST(RenderBlock, FootnotesRulesHtmlAndFrontMatterAsSpecifiedBoxes)
{
    const auto style = test_style();
    const auto& t = *style.theme;
    const auto doc = parse("---\ntitle: x\n---\n\nSee[^1].\n\n<!-- <b>kept</b> -->\n\n***\n\n[^1]: The note.\n");
    test::Drawn drawn(blocks_of(doc, style));
    std::size_t footnote = 0, html = 0, rule = 0, front = 0;
    // The blocks are found by kind, so the checks do not depend on where the parser puts them.
    // Only the paragraph is taken by its position, 1, after the front matter.
    for (std::size_t i = 0; i < doc.blocks.size(); ++i) {
        const auto kind = doc.blocks[i].value.index();
        if (std::holds_alternative<Footnote>(doc.blocks[i].value))
            footnote = i;
        if (std::holds_alternative<Html>(doc.blocks[i].value))
            html = i;
        if (std::holds_alternative<Rule>(doc.blocks[i].value))
            rule = i;
        if (std::holds_alternative<FrontMatter>(doc.blocks[i].value))
            front = i;
        (void)kind;
    }
    // Works for whatever kind the block holds; it compiles only as long as every kind has a line
    // field.
    const auto line_of = [&](std::size_t i) {
        return std::visit([](const auto& b) { return b.line; }, doc.blocks[i].value);
    };
    const auto suffix = [&](std::size_t i) { return std::to_string(line_of(i)) + "@test/" + std::to_string(i); };

    // The source writes "[^1]:" and the label shows "[1]".
    const auto* label = drawn.record("footnote-label-" + suffix(footnote));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text, "[1]");
    EXPECT_EQ(drawn.glyph_colors(label->bounds).front(), color_of(t.text_muted));
    // Small text (14 pixels) beside the note's own text, which is small too.
    const auto* body = drawn.record("inl-" + std::to_string(line_of(footnote) * 1000 + 1) + "@test/" +
                                    std::to_string(footnote) + ".0");
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(body->text, "The note.");
    const auto* paragraph = drawn.record("inl-" + std::to_string(line_of(1) * 1000) + "@test/1");
    ASSERT_NE(paragraph, nullptr);
    // The paragraph "See[^1]." is the measure for normal text; both texts are one line, so the
    // lower height shows the smaller size.
    EXPECT_LT(body->bounds.size.height, paragraph->bounds.size.height);
    EXPECT_EQ(label->bounds.top(), body->bounds.top());
    // The label stays narrow instead of taking a share of the row, and the note's text begins 8
    // pixels after it.
    EXPECT_LT(label->bounds.size.width, 40);
    EXPECT_FLOAT_EQ(body->bounds.left() - label->bounds.right(), 8);

    const auto line = drawn.bounds(block_id(rule, line_of(rule)));
    EXPECT_EQ(line.size.height, 1);
    // 12 + 20 = 32 pixels lie between the bottom of the block above and the rule, which is itself
    // only 1 pixel high.
    EXPECT_FLOAT_EQ(line.top() - drawn.bounds(block_id(rule - 1, line_of(rule - 1))).bottom(), 12 + 20);

    const auto* source = drawn.record("html-text-" + suffix(html));
    ASSERT_NE(source, nullptr);
    // The comment is drawn as source, with its markers, the tags inside it and its final newline.
    EXPECT_EQ(source->text, "<!-- <b>kept</b> -->\n");
    EXPECT_EQ(drawn.glyph_colors(source->bounds).front(), color_of(t.text_muted));

    const auto* matter = drawn.record("frontmatter-text-" + suffix(front));
    ASSERT_NE(matter, nullptr);
    // The fences are gone and so is the last newline, unlike in the HTML block above.
    EXPECT_EQ(matter->text, "title: x");
    const auto box = drawn.bounds(block_id(front, line_of(front)));
    // The text starts 10 pixels inside the box, and the box is 2 x 10 = 20 taller than the text.
    EXPECT_FLOAT_EQ(matter->bounds.left() - box.left(), 10);
    EXPECT_FLOAT_EQ(box.size.height, matter->bounds.size.height + 20);
}

// Encodes a plain image in memory, so the tests choose the size and need no picture files of their
// own. The buffer writes into bytes and has to be open before save() can use it.
std::string png_bytes(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::blue);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

// Each image stands alone in its paragraph and becomes an Image block. A readable local file is
// shown as a picture, a file with broken contents as a failure box, and anything that is not a
// local regular file as text.
TEST(RenderBlock, ImagesShowLocalFilesAndOtherwiseTheirSourceText)
{
    orv::test::TempDir dir;
    std::ofstream(dir.path() / "a.png", std::ios::binary) << png_bytes(40, 20);
    // A PNG's signature and first chunk take 8 + 25 = 33 bytes, so 30 bytes end inside that chunk:
    // the file exists and begins like a PNG but cannot be decoded.
    std::ofstream(dir.path() / "cut.png", std::ios::binary) << png_bytes(40, 20).substr(0, 30);
    // Read as a relative path, the web address in the document would lead to this real picture, so
    // the test would notice if addresses were treated as paths.
    std::filesystem::create_directories(dir.path() / "https:" / "example.com");
    std::ofstream(dir.path() / "https:" / "example.com" / "b.png", std::ios::binary) << png_bytes(4, 4);
    std::filesystem::create_directory(dir.path() / "x.png");
    ASSERT_EQ(::mkfifo((dir.path() / "y.png").c_str(), 0600), 0);

    auto style = test_style();
    style.base_dir = dir.path();
    style.visual_layouts = std::make_shared<VisualLayouts>();
    const auto doc = parse("![a pic](a.png)\n\n![gone](missing.png)\n\n![](missing.png)\n\n"
                           "![web](https://example.com/b.png)\n\n![cut](cut.png)\n\n![dir](x.png)\n\n![fifo](y.png)\n");
    ASSERT_EQ(doc.blocks.size(), 7u);
    // Opening a fifo that has no writer blocks the reader, so the drawing runs inside a helper
    // that is given the fifo's path.
    auto drawn = orv::test::read_without_waiting(dir.path() / "y.png",
                                                 [&] { return std::make_unique<test::Drawn>(blocks_of(doc, style)); });
    // std::get also checks the parse: it throws if an image on its own was left as a paragraph.
    const auto line_of = [&](std::size_t i) { return std::get<Image>(doc.blocks[i].value).line; };
    const auto id = [&](std::string_view name, std::size_t i) {
        return std::string(name) + "-" + std::to_string(line_of(i)) + "@test/" + std::to_string(i);
    };

    const auto* picture = drawn->record(id("image", 0));
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->bounds.size, (framework::Size{40, 20}));
    // The key is the number 2 and the address of the block, as in the other layout checks below.
    EXPECT_EQ(style.visual_layouts->at({2, &doc.blocks[0]}).bounds, picture->bounds);

    // The alternative text, a dash and the source, or the source alone when there is no
    // alternative text, as at index 2. Index 4, the truncated file, is left out here and checked
    // after the loop.
    struct Placeholder {
        std::size_t index;
        std::string text;
    };
    for (const auto& p : std::vector<Placeholder>{{1, "gone \u2014 missing.png"},
                                                  {2, "missing.png"},
                                                  {3, "web \u2014 https://example.com/b.png"},
                                                  {5, "dir \u2014 x.png"},
                                                  {6, "fifo \u2014 y.png"}}) {
        SCOPED_TRACE(p.text);
        const auto* text = drawn->record(id("image-text", p.index));
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->text, p.text);
        // A placeholder is text and not a visual, so it leaves no layout record behind.
        EXPECT_FALSE(style.visual_layouts->contains({2, &doc.blocks[p.index]}));
    }
    // A file that is there but cannot be decoded is the image element's failure box.
    const auto* broken = drawn->record(id("image", 4));
    ASSERT_NE(broken, nullptr);
    EXPECT_NE(broken->text.find("could not be decoded"), std::string::npos);
    // Only the two local files were ever looked at: the web address was not, even with a file of its name.
    EXPECT_EQ(framework::ImageCache::of(drawn->app).size(), 2u);
}

// With no visual_layouts in the style, the picture begins exactly at the block's origin and the
// block is just its 10 pixels high, so no wrapper takes up room.
TEST(RenderBlock, WithoutALayoutRecordNothingIsWrappedOrRecorded)
{
    orv::test::TempDir dir;
    std::ofstream(dir.path() / "a.png", std::ios::binary) << png_bytes(10, 10);
    auto style = test_style();
    style.base_dir = dir.path();
    const auto doc = parse("![a](a.png)\n");
    test::Drawn drawn(blocks_of(doc, style));
    const auto box = drawn.bounds(block_id(0, 0));
    const auto picture = drawn.bounds("image-0@test/0");
    EXPECT_EQ(picture.origin, box.origin);
    EXPECT_EQ(box.size.height, 10);
    // Even without a map to write to, record_layout must hand an element back, since the caller
    // draws what it returns.
    EXPECT_EQ(record_layout(framework::into_any(framework::div()), {2, &doc}, std::nullopt, style) != nullptr, true);
}

TEST(RenderBlock, ElementIdsStayUniqueForTwoViewsAndForBlocksOfOneLine)
{
    // Converted HTML gives several blocks of one line; two previews of one file share a window.
    Doc doc;
    doc.blocks = {Block{Paragraph{{InlineRun{.text = "one"}}, 0}}, Block{Paragraph{{InlineRun{.text = "two"}}, 0}},
                  Block{Quote{{Block{Paragraph{{InlineRun{.text = "three"}}, 0}}}, 0}}};
    auto left = test_style();
    left.scope = "preview-1";
    auto right = test_style();
    right.scope = "preview-2";
    test::Drawn drawn([&](framework::Window& window) {
        auto out = blocks_of(doc, left)(window);
        for (auto& element : blocks_of(doc, right)(window))
            out.push_back(std::move(element));
        return out;
    });
    // A multiset keeps repeated ids, so the count of each one can be checked afterwards.
    std::multiset<std::string> ids;
    for (const auto& record : drawn.window->elements())
        if (!record.id.empty())
            ids.insert(record.id);
    // One id belongs to the document itself. Each view adds three top-level blocks, three texts
    // and the paragraph block inside the quote, so 1 + 2 x 7 = 15.
    EXPECT_EQ(ids.size(), 1 + 2 * (3 + 3 + 1));
    for (const auto& id : ids)
        EXPECT_EQ(ids.count(id), 1u) << id;
}

// The expected list gives the order in which the elements are recorded: the language label comes
// after the code although it is drawn at the top. The plain item has a bullet, the ticked one has
// none, as its checkbox takes that place.
TEST(RenderBlock, CodeListsAndTablesDrawTheirTextsInBoxesOfTheirOwn)
{
    const auto style = test_style();
    const auto doc = parse("```rust\nfn x() {}\n```\n\n- one\n- [x] two\n\n| a | b |\n|---|---|\n| 1 | 2 |\n");
    test::Drawn drawn(blocks_of(doc, style));
    std::vector<std::string> texts;
    for (const auto& record : drawn.window->elements())
        if (record.kind == "text")
            texts.push_back(record.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"fn x() {}", "rust", "\u2022", "one", "two", "a", "b", "1", "2"}));
}

const framework::ElementRecord* text_record(const test::Drawn& drawn, std::string_view text, std::size_t nth = 0)
{
    // The counter goes down only for records that match in kind and text, because the conditions
    // before it stop the evaluation; nth = 1 therefore returns the second match. The pointer leads
    // into the window's records, so use it before the next redraw.
    for (const auto& record : drawn.window->elements())
        if (record.kind == "text" && record.text == text && nth-- == 0)
            return &record;
    return nullptr;
}

// The box painted exactly at the bounds, if any.
std::optional<framework::QuadPrimitive> quad_at(const test::Drawn& drawn, Bounds bounds)
{
    // Bounds are compared exactly, so pass those of an element record and not computed ones. The
    // first quad painted there is returned.
    for (const auto& quad : drawn.primitives<framework::QuadPrimitive>())
        if (quad.bounds == bounds)
            return quad;
    return std::nullopt;
}

// Where the first glyph drawn inside the bounds starts; alignment moves it, not the text's box.
float ink_left(const test::Drawn& drawn, Bounds bounds)
{
    // A run's origin can lie right on the edge of the box, so a point half a pixel to the right
    // and one pixel above it is tested instead. The result -1 means that no run with glyphs was
    // found.
    for (const auto& run : drawn.primitives<framework::GlyphRunPrimitive>())
        if (bounds.contains({run.origin.x + 0.5f, run.origin.y - 1}) && !run.positions.empty())
            return run.origin.x + run.positions.front().x;
    return -1;
}

bool has_icon(const test::Drawn& drawn, std::string_view name, Bounds within)
{
    // Matches any part of the asset path, and the icon's centre must lie inside the given bounds,
    // so equal icons elsewhere do not count.
    for (const auto& record : drawn.window->elements())
        if (record.kind == "svg" && record.text.find(name) != std::string::npos &&
            within.contains(record.bounds.centre()))
            return true;
    return false;
}

// Builds a block without the parser, so that a test chooses the spans itself. The line is 0; a
// test with several blocks sets the lines afterwards.
Block code_block(std::string code, std::optional<std::string> lang, SpanList spans = {})
{
    return Block{Code{std::move(code), std::move(lang), std::make_shared<const SpanList>(std::move(spans)), 0}};
}

// The runs must cover the text from start to end without gaps or overlaps, and earlier spans win.
// Over ten bytes, keyword 0..5 and string 3..8 give 5 bytes of keyword, only 3 of string because
// it starts at 5 now, and 2 plain ones.
TEST(CodeRuns, EveryByteOnceClippedAtWhatEarlierSpansCovered)
{
    const auto style = test_style();
    const auto& t = *style.theme;
    const auto plain = color_of(t.text);
    const auto keyword = color_of(t.syntax_style("keyword")->color);
    const auto string = color_of(t.syntax_style("string")->color);
    struct Case {
        std::string name;
        std::string text;
        SpanList spans;
        std::vector<std::pair<std::size_t, framework::Color>> runs;
    };
    // Edge cases: empty text gives no runs at all, not one of length 0. A key that the theme lacks
    // is drawn plain. The span 1..40 over three bytes is clipped to 2.
    const std::vector<Case> cases{
        {"overlapping spans",
         "0123456789",
         {{"keyword", 0, 5}, {"string", 3, 8}},
         {{5, keyword}, {3, string}, {2, plain}}},
        {"gaps are plain", "0123456789", {{"keyword", 2, 4}}, {{2, plain}, {2, keyword}, {6, plain}}},
        {"no spans", "fn x() {}", {}, {{9, plain}}},
        {"empty text", "", {}, {}},
        {"a key the theme lacks", "abc", {{"no.such.key.anywhere", 0, 3}}, {{3, plain}}},
        {"a span inside an earlier one adds nothing", "abcdef", {{"keyword", 0, 6}, {"string", 1, 3}}, {{6, keyword}}},
        {"a span past the end stops at it", "abc", {{"keyword", 1, 40}}, {{1, plain}, {2, keyword}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto runs = code_runs(c.text, &c.spans, style);
        // Fatal, because the loop below indexes the expected runs by the number of drawn ones.
        ASSERT_EQ(runs.size(), c.runs.size());
        for (std::size_t i = 0; i < runs.size(); ++i) {
            EXPECT_EQ(runs[i].length, c.runs[i].first) << i;
            EXPECT_EQ(runs[i].color, c.runs[i].second) << i;
            EXPECT_EQ(runs[i].font.families, style.code_font.families()) << i;
        }
    }
}

// Three blocks cover the variants: with a language, without one, and with no code at all.
TEST(RenderBlock, CodeBlocksDrawInABoxWithTheirLanguageAtTheTopRight)
{
    const auto style = test_style();
    const auto& t = *style.theme;
    Doc doc;
    doc.blocks = {code_block("fn x() {}", "rust", {{"keyword", 0, 2}}), code_block("plain", std::nullopt),
                  code_block("", std::nullopt)};
    for (std::size_t i = 0; i < doc.blocks.size(); ++i)
        std::get<Code>(doc.blocks[i].value).line = i * 10;
    test::Drawn drawn(blocks_of(doc, style));
    const auto box = drawn.bounds(block_id(0, 0));
    const auto quad = quad_at(drawn, box);
    ASSERT_TRUE(quad);
    EXPECT_EQ(quad->background, color_of(t.surface));
    EXPECT_EQ(quad->border_color, color_of(t.border_variant));
    EXPECT_EQ(quad->border_widths.top, 1);
    const auto* label = text_record(drawn, "rust");
    ASSERT_NE(label, nullptr);
    // The label lies 6 from the top and 10 from the right edge. The tolerance of 1.5 leaves room
    // for the 1 pixel border.
    EXPECT_NEAR(label->bounds.top(), box.top() + 6, 1.5);
    EXPECT_NEAR(label->bounds.right(), box.right() - 10, 1.5);
    const auto code = drawn.bounds("code-text-0@test/0");
    EXPECT_NEAR(code.left(), box.left() + 12, 1.5);
    EXPECT_NEAR(drawn.bounds("block-10@test/1").top() - box.bottom(), 14, 0.01);
    // Without a language: no label, only the code.
    std::size_t texts = 0;
    for (const auto& record : drawn.window->elements())
        texts += record.kind == "text" && drawn.bounds("block-10@test/1").contains(record.bounds.centre());
    EXPECT_EQ(texts, 1u);
    // An empty block: an empty text in a box of its padding and one line.
    const auto empty = drawn.bounds("block-20@test/2");
    EXPECT_NE(drawn.record("code-text-20@test/2"), nullptr);
    EXPECT_GE(empty.size.height, 24);
    EXPECT_TRUE(quad_at(drawn, empty));
}

// Diagrams come from the process-wide cache; each case starts it empty.
struct RenderDiagram : ::testing::Test {
    // The cache is emptied again after the test, so later tests outside this fixture do not find
    // its diagrams.
    RenderDiagram() { mermaid::clear_cache(); }
    ~RenderDiagram() override { mermaid::clear_cache(); }
};

// The ready diagram the cache holds for a block's source.
std::shared_ptr<const mermaid::Diagram> cached_diagram(const test::Drawn& drawn, const Doc& doc, std::size_t index)
{
    // The lookup needs a mutable app, while the helper takes the drawing as const like the other
    // helpers here.
    auto& app = const_cast<framework::TestApp&>(drawn.app);
    const auto entry = mermaid::cached_layout(std::get<Mermaid>(doc.blocks.at(index).value).source,
                                              app.platform()->text_system(), app);
    // The entry can hold something other than a ready diagram. The result is null then, so callers
    // assert on it before they use the layout.
    const auto* ready = std::get_if<mermaid::Cached::Ready>(&entry->value);
    return ready ? ready->diagram : nullptr;
}

// Ten participants side by side: far wider than a 600 px column.
std::string wide_sequence()
{
    // The long names set the width, and the message runs from the first participant to the last.
    // The source ends after the closing fence with a newline, so more Markdown can be appended to
    // it.
    std::string source = "```mermaid\nsequenceDiagram\n";
    for (int i = 0; i < 10; ++i)
        source += "  participant P" + std::to_string(i) + " as Participant number " + std::to_string(i) + "\n";
    return source + "  P0->>P9: across\n```\n";
}

// The frame's height follows from the layout: a diagram 100 high gives a box of 100 + 8 + 2 = 110.
// The expected values are computed from the cached diagram, so the test does not depend on how the
// layout engine sizes a pie.
TEST_F(RenderDiagram, AReadyDiagramIsFramedAroundItsCanvas)
{
    auto style = test_style();
    style.visual_layouts = std::make_shared<VisualLayouts>();
    const auto doc = parse("```mermaid\npie title Pets\n  \"Dogs\" : 3\n  \"Cats\" : 2\n```\n\nafter\n");
    test::Drawn drawn(blocks_of(doc, style));
    const auto diagram = cached_diagram(drawn, doc, 0);
    ASSERT_NE(diagram, nullptr);
    const auto box = drawn.bounds("mermaid-0@test/0");
    const auto& natural = diagram->layout();
    // The canvas is max(h, 40) + 8 high inside a 1 px border; 14 px below the box the next block.
    EXPECT_FLOAT_EQ(box.size.height, std::max(natural.height, 40.f) + 8 + 2);
    EXPECT_FLOAT_EQ(drawn.bounds(block_id(1, 6)).top() - box.bottom(), 14);
    const auto quad = quad_at(drawn, box);
    ASSERT_TRUE(quad);
    EXPECT_EQ(quad->background, mermaid::style::background(*style.theme));
    // The frame takes its colours from the diagram style, not from the surface and border_variant
    // colours that code blocks use.
    EXPECT_EQ(quad->border_color,
              mermaid::style::color(*style.theme, mermaid::style::Role::of(mermaid::style::Role::Kind::GroupBorder)));
    EXPECT_EQ(quad->border_widths.top, 1);
    // The layout record holds the diagram's geometry at its natural size.
    const auto recorded = style.visual_layouts->find({2, &doc.blocks[0]});
    ASSERT_NE(recorded, style.visual_layouts->end());
    ASSERT_TRUE(recorded->second.geometry);
    EXPECT_EQ(recorded->second.geometry->natural_height, natural.height);
}

// A pie without any slices still counts as ready. If its natural height is below 40, the box is 40
// + 8 + 2 = 50 high.
TEST_F(RenderDiagram, ATinyDiagramGetsACanvasOfAtLeastFortyByFortyEight)
{
    const auto style = test_style();
    const auto doc = parse("```mermaid\npie\n```\n");
    test::Drawn drawn(blocks_of(doc, style));
    const auto diagram = cached_diagram(drawn, doc, 0);
    ASSERT_NE(diagram, nullptr);
    const auto box = drawn.bounds("mermaid-0@test/0");
    EXPECT_FLOAT_EQ(box.size.height, std::max(diagram->layout().height, 40.f) + 8 + 2);
}

// Drawn once in a column of 600 and once without a known width, so the same source shows both the
// reduced and the natural size.
TEST_F(RenderDiagram, AWideDiagramShrinksToThreeQuartersInAColumnOf600)
{
    auto style = test_style();
    style.content_width = 600;
    style.visual_layouts = std::make_shared<VisualLayouts>();
    const auto doc = parse(wide_sequence());
    test::Drawn drawn(blocks_of(doc, style));
    const auto diagram = cached_diagram(drawn, doc, 0);
    ASSERT_NE(diagram, nullptr);
    const auto& natural = diagram->layout();
    // 536 / 0.75 is about 715. A diagram wider than that does not fit into 536 pixels even at
    // three quarters, so 0.75 is as far as it shrinks here; a narrower one would make the factor
    // below wrong.
    ASSERT_GT(natural.width, 536 / 0.75f);
    const auto box = drawn.bounds("mermaid-0@test/0");
    // Only the diagram is scaled. The 8 pixels of the canvas and the 2 of the border are added
    // afterwards at full size.
    EXPECT_NEAR(box.size.height, natural.height * 0.75f + 8 + 2, 0.01);
    // The recorded geometry uses the drawn scale: height and row weights are both multiplied by
    // 0.75, so a row of 40 is recorded as 30. At full size the factor is 1, as in the test of the
    // framed diagram.
    const auto& geometry = style.visual_layouts->at({2, &doc.blocks[0]}).geometry;
    ASSERT_TRUE(geometry && geometry->row_weights && natural.row_heights);
    EXPECT_FLOAT_EQ(geometry->natural_height, natural.height * 0.75f);
    EXPECT_FLOAT_EQ(geometry->row_weights->front(), natural.row_heights->front() * 0.75f);

    // Without a known width, as in the review view, it keeps its natural size.
    auto review = test_style();
    test::Drawn natural_drawn(blocks_of(doc, review));
    EXPECT_FLOAT_EQ(natural_drawn.bounds("mermaid-0@test/0").size.height, natural.height + 8 + 2);
}

// The content is rebuilt on each frame, so the sideways offset has to be kept outside it, under
// the element's id. The test scrolls, redraws and looks at both the kept offset and the drawn
// position.
TEST_F(RenderDiagram, WideCodeAndDiagramsScrollSidewaysAndKeepTheirOffsetAcrossFrames)
{
    auto style = test_style();
    style.content_width = 600;
    // 400 letters without a space cannot be wrapped, which makes this code block wider than the
    // column. It is block 1, after the diagram.
    const auto doc = parse(wide_sequence() + "\n```\n" + std::string(400, 'x') + "\n```\n");
    test::Drawn drawn(blocks_of(doc, style));
    ASSERT_NE(cached_diagram(drawn, doc, 0), nullptr);
    const auto code_line = std::get<Code>(doc.blocks.at(1).value).line;
    const auto code_id = "code-" + std::to_string(code_line) + "@test/1";
    const auto text_id = "code-text-" + std::to_string(code_line) + "@test/1";
    const auto text_left = drawn.bounds(text_id).left();
    // notify() asks for a new frame and run_until_parked() lets it happen, so the reads that
    // follow see a fresh drawing.
    const auto redraw = [&] {
        drawn.view.update(drawn.app, [](test::Host&, framework::Context<test::Host>& cx) { cx.notify(); });
        drawn.app.run_until_parked();
    };
    // The scroll delta is negative and the kept offset positive: moving by -150 leaves an offset
    // of 150.
    for (const auto& id : {std::string("mermaid-0@test/0"), code_id}) {
        drawn.app.simulate_scroll(*drawn.window, id, {-150, 0});
        redraw();
        EXPECT_EQ(drawn.window->kept_scroll(id)->offset.x, 150) << id;
    }
    redraw();
    // After one more frame the text still lies 150 to the left of where it began, so the offset is
    // applied to the drawing and not just remembered.
    EXPECT_NEAR(drawn.bounds(text_id).left(), text_left - 150, 0.01);
}

// Flowcharts are laid out in a background job, unlike the pies above, so there is a time in which
// only a message can be shown.
TEST_F(RenderDiagram, AFlowchartShowsRenderingWhileItsLayoutRuns)
{
    const auto style = test_style();
    const auto doc = parse("```mermaid\ngraph TD\n  a --> b\n```\n\nafter\n");
    test::Drawn drawn([&](framework::Window& window) { return blocks_of(doc, style)(window); });
    // The fixture ran the layout already; a fresh one is held to see the waiting state.
    mermaid::clear_cache();
    // The hold must be in place before the redraw is asked for. Otherwise the job would run at
    // once and the waiting state could not be observed.
    drawn.app.test_dispatcher().hold_background(true);
    drawn.view.update(drawn.app, [](auto&, auto& cx) { cx.notify(); });
    drawn.app.run_until_parked();
    const auto* waiting = text_record(drawn, "Rendering diagram\u2026");
    ASSERT_NE(waiting, nullptr);
    const auto doc_top = drawn.bounds("doc").top();
    EXPECT_FLOAT_EQ(waiting->bounds.top() - doc_top, 20);
    // The waiting box takes up room of its own: the next block begins 72 pixels below the top,
    // before the diagram's size is known.
    EXPECT_FLOAT_EQ(drawn.bounds(block_id(1, 5)).top() - doc_top, 72);
    EXPECT_EQ(drawn.record("mermaid-0@test/0"), nullptr);

    // Once laid out, every window redraws and the diagram takes the box's place.
    drawn.app.test_dispatcher().hold_background(false);
    // Lifting the hold is followed by running the held job by hand; the wait after it lets the
    // redraw happen.
    drawn.app.test_dispatcher().run_background_job(0);
    drawn.app.run_until_parked();
    EXPECT_EQ(text_record(drawn, "Rendering diagram\u2026"), nullptr);
    EXPECT_NE(drawn.record("mermaid-0@test/0"), nullptr);
}

// The fence holds a gantt chart, for which an error is shown here. Both texts must be there, so
// the reader can still see what was written.
TEST_F(RenderDiagram, ABrokenDiagramShowsTheMessageAboveItsSource)
{
    const auto style = test_style();
    const auto doc = parse("```mermaid\ngantt\n  title Plan\n```\n");
    test::Drawn drawn(blocks_of(doc, style));
    // The source is shown without its final newline.
    const auto* source = text_record(drawn, "gantt\n  title Plan");
    ASSERT_NE(source, nullptr);
    const framework::ElementRecord* message = nullptr;
    for (const auto& record : drawn.window->elements())
        if (record.kind == "text" && record.text.starts_with("mermaid: "))
            message = &record;
    ASSERT_NE(message, nullptr);
    // Something must follow the prefix. The wording itself is left open, so a better message does
    // not break the test.
    EXPECT_GT(message->text.size(), std::string("mermaid: ").size());
    EXPECT_LT(message->bounds.bottom(), source->bounds.top());
    EXPECT_EQ(drawn.glyph_colors(message->bounds).front(), color_of(style.theme->warning));
}

// prepare_diagrams says whether a layout is still to come. With background work held, the pie is
// finished at once and gives false, while the document that also has a flowchart gives true.
TEST_F(RenderDiagram, TheSeamWaitsOnlyForFlowchartsAndReadsTheirAnchorText)
{
    const auto style = test_style();
    const auto doc = parse("```mermaid\npie\n  \"a\" : 1\n```\n\n```mermaid\ngraph TD; a-->b\n```\n");
    // Draws nothing; it only provides an app, so no drawing has put these diagrams into the cache
    // before.
    test::Drawn drawn([](framework::Window&) { return std::vector<framework::AnyElement>{}; });
    drawn.app.test_dispatcher().hold_background(true);
    const auto pies = parse("```mermaid\npie\n  \"a\" : 1\n```\n");
    EXPECT_FALSE(prepare_diagrams(pies, style, drawn.app));
    EXPECT_TRUE(prepare_diagrams(doc, style, drawn.app));
    // The anchor text is the diagram's own, with the paddings of its place in the document.
    for (const bool edge : {false, true})
        EXPECT_EQ(diagram_anchor_text(std::get<Mermaid>(doc.blocks[1].value), edge, edge),
                  mermaid::mermaid_anchor_text("graph TD; a-->b\n", edge, edge));
    // A source that gives no diagram has no anchor text either, so the result is empty rather than
    // an empty string with paddings.
    EXPECT_FALSE(diagram_anchor_text(Mermaid{"gantt\n", 0}, false, false));
}

// Builds the block as if the file had been read: "a.rs" is the name on show, path is the file to
// open. stale and missing are set independently of the path, so a case for a missing file passes
// no path as well.
Block linked(std::optional<std::pair<std::uint64_t, std::uint64_t>> range, std::optional<std::filesystem::path> path,
             bool stale = false, bool missing = false)
{
    LinkedCode block;
    block.range = range;
    block.file = "a.rs";
    block.text = "let x = 1;\n";
    block.lang = "rust";
    block.path = std::move(path);
    block.highlights = std::make_shared<const SpanList>();
    block.stale = stale;
    block.missing = missing;
    return Block{std::move(block)};
}

// The label is the file alone, "a.rs:7" for a range of one line and "a.rs:3-5" for a longer one.
// The border's colour tells the state: border_variant when current, warning when stale, error when
// missing.
TEST(RenderBlock, LinkedCodeNamesItsLinesAndTellsWhetherItIsCurrent)
{
    auto style = test_style();
    const auto& t = *style.theme;
    struct Case {
        std::string name;
        Block block;
        std::string label;
        theme::Hsla border;
        std::optional<std::string> note;
        // Without the file there is nothing to show under the header, so neither the body nor its
        // text may exist.
        bool body;
    };
    const std::vector<Case> cases{
        {"current, whole file", linked(std::nullopt, "/p/a.rs"), "a.rs", t.border_variant, std::nullopt, true},
        {"one line", linked(std::pair{7, 7}, "/p/a.rs"), "a.rs:7", t.border_variant, std::nullopt, true},
        {"stale", linked(std::pair{3, 5}, "/p/a.rs", true), "a.rs:3-5", t.warning, "changed since this was written",
         true},
        {"missing", linked(std::pair{3, 5}, std::nullopt, false, true), "a.rs:3-5", t.error, "file not found", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Doc doc;
        doc.blocks = {c.block};
        test::Drawn drawn(blocks_of(doc, style));
        const auto box = drawn.bounds(block_id(0, 0));
        const auto quad = quad_at(drawn, box);
        ASSERT_TRUE(quad);
        EXPECT_EQ(quad->border_color, color_of(c.border));
        const auto header = drawn.bounds("linked-0@test/0");
        const auto header_quad = quad_at(drawn, header);
        ASSERT_TRUE(header_quad);
        EXPECT_EQ(header_quad->border_widths.bottom, 1);
        // The line under the header has the colour of the box's border at 0.6 alpha, so it changes
        // with the state too.
        EXPECT_EQ(header_quad->border_color, color_of(c.border, 0.6f));
        const auto* label = text_record(drawn, c.label);
        ASSERT_NE(label, nullptr);
        EXPECT_TRUE(header.contains(label->bounds.centre()));
        EXPECT_EQ(drawn.glyph_colors(label->bounds).front(), color_of(t.text_accent));
        EXPECT_TRUE(has_icon(drawn, "code", header));
        // Stale and missing blocks say so in words, in the same colour as the border.
        if (c.note) {
            const auto* note = text_record(drawn, *c.note);
            ASSERT_NE(note, nullptr);
            EXPECT_EQ(drawn.glyph_colors(note->bounds).front(), color_of(c.border));
        }
        const auto* lang = text_record(drawn, "rust");
        ASSERT_NE(lang, nullptr);
        EXPECT_GT(lang->bounds.left(), label->bounds.right());
        EXPECT_EQ(drawn.record("linked-body-0@test/0") != nullptr, c.body);
        EXPECT_EQ(drawn.record("linked-text-0@test/0") != nullptr, c.body);
        // With no body the box is just the header and its own 1 pixel border above and below.
        if (!c.body) {
            EXPECT_FLOAT_EQ(box.size.height, header.size.height + 2);
        }
    }
}

TEST(RenderBlock, ALinkedCodeHeaderOpensItsFileAtItsFirstLineOnlyThroughAPreview)
{
    struct Case {
        std::string name;
        Block block;
        bool with_preview;
        std::vector<std::string> calls;
    };
    const std::vector<Case> cases{
        {"a range", linked(std::pair{3, 5}, "/p/a b.rs"), true, {"file /p/a b.rs:3"}},
        {"no range", linked(std::nullopt, "/p/a.rs"), true, {"file /p/a.rs:1"}},
        {"no path", linked(std::pair{3, 5}, std::nullopt, false, true), true, {}},
        {"no preview", linked(std::pair{3, 5}, "/p/a.rs"), false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto style = test_style();
        // Exists in every case but is attached only in some, so an empty log can be checked in all
        // of them.
        const auto preview = std::make_shared<test::RecordingPreview>();
        if (c.with_preview)
            style.preview = preview;
        Doc doc;
        doc.blocks = {c.block};
        test::Drawn drawn(blocks_of(doc, style));
        const auto header = drawn.bounds("linked-0@test/0");
        drawn.press_and_release(header.centre(), header.centre());
        EXPECT_EQ(preview->calls, c.calls);
    }
}

// The first number in the source sets the start, so the list counts 3, 4, 5. Positions are
// measured from the left edge of the list's box.
TEST(RenderBlock, ListMarkersNumberFromTheStartOrShowABullet)
{
    const auto style = test_style();
    const auto& t = *style.theme;
    const auto doc = parse("3. a\n4. b\n5. c\n\npara\n\n- x\n- y\n");
    test::Drawn drawn(blocks_of(doc, style));
    const auto list = drawn.bounds(block_id(0, 0));
    const auto* three = text_record(drawn, "3.");
    ASSERT_NE(three, nullptr);
    // Right-aligned in a column 20 wide, the text 6 further.
    for (const auto* number : {"3.", "4.", "5."}) {
        const auto* marker = text_record(drawn, number);
        ASSERT_NE(marker, nullptr) << number;
        EXPECT_NEAR(marker->bounds.right(), list.left() + 20, 0.5) << number;
        // The marker's box fills the whole column, so its right edge alone says nothing about
        // alignment. The first glyph must start more than 2 pixels inside the box, which it would
        // not do if the text began at the left.
        EXPECT_GE(marker->bounds.size.width, 20) << number;
        EXPECT_GT(ink_left(drawn, marker->bounds) - marker->bounds.left(), 2) << number;
    }
    const auto* a = text_record(drawn, "a");
    ASSERT_NE(a, nullptr);
    EXPECT_NEAR(a->bounds.left() - list.left(), 26, 0.5);
    EXPECT_EQ(drawn.glyph_colors(three->bounds).front(), color_of(t.text_muted));
    // A top-level list keeps 12 below it.
    EXPECT_NEAR(drawn.bounds(block_id(1, 4)).top() - list.bottom(), 12, 0.01);
    // Bullets: centred in 20, the text at 26.
    const auto bullets = drawn.bounds(block_id(2, 6));
    const auto* bullet = text_record(drawn, "\u2022");
    const auto* x = text_record(drawn, "x");
    ASSERT_NE(bullet, nullptr);
    ASSERT_NE(x, nullptr);
    EXPECT_NEAR(bullet->bounds.size.width, 20, 0.01);
    // The bullet's box is as wide as the column, so centring shows only in the ink: it must start
    // between 3 and 10, left of the column's middle at 10.
    const auto ink = ink_left(drawn, bullet->bounds) - bullets.left();
    EXPECT_GT(ink, 3);
    EXPECT_LT(ink, 10);
    EXPECT_NEAR(x->bounds.left() - bullets.left(), 26, 0.5);
}

// A checkbox id holds the item's line and its path, so the second item of the first list is
// "task-1@test/0.1".
TEST(RenderBlock, TaskItemsShowTheirStateAndToggleOnlyThroughAPreview)
{
    const auto doc = parse("- [x] done\n- [ ] open\n");
    for (const bool with_preview : {false, true}) {
        SCOPED_TRACE(with_preview);
        auto style = test_style();
        const auto& t = *style.theme;
        const auto preview = std::make_shared<test::RecordingPreview>();
        if (with_preview)
            style.preview = preview;
        test::Drawn drawn(blocks_of(doc, style));
        const auto checked = drawn.bounds("task-0@test/0.0");
        const auto open = drawn.bounds("task-1@test/0.1");
        EXPECT_EQ(checked.size, (framework::Size{14, 14}));
        const auto checked_quad = quad_at(drawn, checked);
        const auto open_quad = quad_at(drawn, open);
        ASSERT_TRUE(checked_quad);
        ASSERT_TRUE(open_quad);
        EXPECT_EQ(checked_quad->background, color_of(t.accent));
        EXPECT_EQ(checked_quad->border_color, color_of(t.accent));
        EXPECT_TRUE(has_icon(drawn, "check", checked));
        // The empty box may have no background or a fully transparent one; both look the same.
        EXPECT_FALSE(open_quad->background && open_quad->background->a > 0);
        EXPECT_EQ(open_quad->border_color, color_of(t.border));
        EXPECT_FALSE(has_icon(drawn, "check", open));
        // The text of a finished item is muted, that of an open one keeps the body colour.
        EXPECT_EQ(drawn.glyph_colors(text_record(drawn, "done")->bounds).front(), color_of(t.text_muted));
        EXPECT_EQ(drawn.glyph_colors(text_record(drawn, "open")->bounds).front(), color_of(t.text));
        drawn.press_and_release(open.centre(), open.centre());
        EXPECT_EQ(preview->calls, with_preview ? std::vector<std::string>{"toggle 1"} : std::vector<std::string>{});
    }
}

// The item names the same request twice but holds one reference, so it gets one chip. That chip
// stands beside the first paragraph, whose text leaves the status out; the second paragraph has no
// chip and says "merged" in its text.
TEST(RenderBlock, ATaskItemsFirstParagraphSharesARowWithItsChipsAndLaterOnesShowStatusWords)
{
    auto doc = parse("- [ ] fix #12\n\n  then #12 again\n");
    auto& item = std::get<List>(doc.blocks.at(0).value).items.at(0);
    ASSERT_EQ(item.blocks.size(), 2u);
    ASSERT_EQ(item.task_refs.size(), 1u);
    StatusMap statuses;
    statuses.insert_or_assign(TaskRef::Pr(12), TaskStatus{TaskStatus::Request{"Title", "", false, PrState::Merged}});
    auto style = test_style();
    style.statuses = std::make_shared<const StatusMap>(statuses);
    style.visual_layouts = std::make_shared<VisualLayouts>();
    test::Drawn drawn(blocks_of(doc, style));
    const auto first = std::get<Paragraph>(item.blocks[0].value).line;
    const auto second = std::get<Paragraph>(item.blocks[1].value).line;
    // The number ends in 1 because an item's blocks are at depth 1. The path reads list 0, item 0,
    // block 0, and block 1 for the second text.
    const auto* first_text = drawn.record("inl-" + std::to_string(first * 1000 + 1) + "@test/0.0.0");
    const auto* second_text = drawn.record("inl-" + std::to_string(second * 1000 + 1) + "@test/0.0.1");
    ASSERT_NE(first_text, nullptr);
    ASSERT_NE(second_text, nullptr);
    EXPECT_EQ(first_text->text.find("merged"), std::string::npos);
    EXPECT_NE(second_text->text.find("merged"), std::string::npos);
    const auto chip = drawn.bounds("task-ref-0@test/0.0");
    // Centres within 2 pixels of each other mean that the text and the chip share a row, although
    // their heights may differ.
    EXPECT_NEAR(chip.centre().y, first_text->bounds.centre().y, 2);
    EXPECT_GT(chip.left(), first_text->bounds.left());
    // The row of text and chips is recorded under the item.
    EXPECT_TRUE(style.visual_layouts->contains(AnchorKey{2, &std::get<List>(doc.blocks[0].value).items[0]}));
}

TEST(RenderBlock, ANestedListKeepsTwoBelowItAndKeysItsTextByItsDepth)
{
    const auto style = test_style();
    const auto doc = parse("- outer\n  - inner\n  - more\n\n  after\n");
    test::Drawn drawn(blocks_of(doc, style));
    const auto& outer = std::get<List>(doc.blocks.at(0).value).items.at(0);
    // The outer item holds its own paragraph, the nested list and the paragraph "after", in this
    // order; the indices below rely on it.
    ASSERT_GE(outer.blocks.size(), 3u);
    const auto& nested = std::get<List>(outer.blocks[1].value);
    // Depth 2 gives the line times 1000 plus 2. The path leads through list 0, item 0 and block 1,
    // which is the nested list, to its item 0 and block 0.
    const auto* inner = drawn.record(
        "inl-" +
        std::to_string(
            nested.items[0].blocks.size() ? std::get<Paragraph>(nested.items[0].blocks[0].value).line * 1000 + 2 : 0) +
        "@test/0.0.1.0.0");
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->text, "inner");
    const auto nested_box = drawn.bounds("block-" + std::to_string(nested.line) + "@test/0.0.1");
    const auto* after = text_record(drawn, "after");
    ASSERT_NE(after, nullptr);
    // Only 2 pixels follow a nested list, against the 12 below a top-level one.
    EXPECT_NEAR(after->bounds.top() - nested_box.bottom(), 2, 0.01);
}

// The first row becomes the header, so at least one row is required; at(0) throws otherwise. An
// empty string gives a cell without runs, and rows may have more cells than the header.
Table table_of(std::vector<std::vector<std::string>> rows, std::vector<ColumnAlign> align = {})
{
    const auto cells = [](const std::vector<std::string>& texts) {
        std::vector<Cell> out;
        for (const auto& text : texts)
            out.push_back(text.empty() ? Cell{} : Cell{InlineRun{.text = text}});
        return out;
    };
    Table table;
    table.align = std::move(align);
    table.header = cells(rows.at(0));
    for (std::size_t i = 1; i < rows.size(); ++i)
        table.rows.push_back(cells(rows[i]));
    return table;
}

// Weights are clamped: one character counts as 3 and a hundred count as 40. Five two-byte letters
// count as 5. A third column that exists only in a body row still gets a weight, and a table
// without cells has one column of weight 3.
TEST(ColumnWeights, TheLongestCellOfEachColumnInCharactersFromThreeToForty)
{
    struct Case {
        std::string name;
        Table table;
        std::vector<std::size_t> weights;
    };
    const std::vector<Case> cases{
        {"a short and a long column", table_of({{"h", "k"}, {"a", std::string(100, 'x')}}), {3, 40}},
        {"characters, not bytes", table_of({{"\u00e4\u00e4\u00e4\u00e4\u00e4"}}), {5}},
        {"rows wider than the header", table_of({{"a", "b"}, {"1", "2", "three"}}), {3, 3, 5}},
        {"no cells at all", Table{}, {3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(column_weights(c.table), c.weights);
    }
}

// The header has two cells, but the rows have three, so the table has three columns. The long cell
// is clamped to 40, which gives the weights 3, 40 and 3, together 46.
TEST(RenderBlock, TablesShareTheWidthByWeightStripeOddRowsAndAlignTheirColumns)
{
    const auto style = test_style();
    const auto& t = *style.theme;
    Doc doc;
    doc.blocks = {Block{table_of({{"h1", "h2"}, {"a", std::string(100, 'x'), "r"}, {"b", "c", "z"}, {"d", "e", "f"}},
                                 {ColumnAlign::None, ColumnAlign::Center, ColumnAlign::Right})}};
    test::Drawn drawn(blocks_of(doc, style), 860);
    const auto box = drawn.bounds(block_id(0, 0));
    // Leaves out the 1 pixel border on each side, so that shares are taken from the space the
    // columns really have.
    const auto inner = box.size.width - 2;
    // The header's two cells and the empty third: three columns by weights 3, 40 and 3.
    const auto* h1 = text_record(drawn, "h1");
    const auto* h2 = text_record(drawn, "h2");
    ASSERT_NE(h1, nullptr);
    ASSERT_NE(h2, nullptr);
    // The middle of the second column lies 3 + 40 / 2 = 23 parts of 46 from the left, which is
    // half of the inner width.
    EXPECT_NEAR(h2->bounds.centre().x - box.left() - 1, inner * (3.f + 20.f) / 46.f, 1.5);
    const auto* a = text_record(drawn, "a");
    ASSERT_NE(a, nullptr);
    EXPECT_NEAR(a->bounds.left() - box.left() - 1, 10, 0.5);
    // Right and centred columns move their text's ink; the first column keeps it at the start.
    const auto* r = text_record(drawn, "r");
    const auto* c = text_record(drawn, "c");
    ASSERT_NE(r, nullptr);
    ASSERT_NE(c, nullptr);
    EXPECT_NEAR(ink_left(drawn, a->bounds), a->bounds.left(), 1);
    // The text's box fills the cell, so right alignment shows in the ink: the letter must start
    // within the last 12 pixels of its box.
    EXPECT_GT(ink_left(drawn, r->bounds) - r->bounds.left(), r->bounds.size.width - 12);
    const auto centred = ink_left(drawn, c->bounds) - c->bounds.left();
    // A centred narrow letter starts a little left of the middle, at most 8 pixels from it.
    EXPECT_GT(centred, c->bounds.size.width / 2 - 8);
    EXPECT_LT(centred, c->bounds.size.width / 2);
    // Stripes: only the second body row (index 1).
    const auto* b = text_record(drawn, "b");
    const auto* d = text_record(drawn, "d");
    ASSERT_NE(b, nullptr);
    ASSERT_NE(d, nullptr);
    const auto stripe = color_of(t.surface, 0.4f);
    // A row's quad is as wide as the inside of the table, which leaves out quads of any other
    // width. Of those around the cell's centre, the first with a background counts.
    const auto row_background = [&](const framework::ElementRecord* cell_text) -> std::optional<framework::Color> {
        for (const auto& quad : drawn.primitives<framework::QuadPrimitive>())
            if (quad.bounds.size.width == inner && quad.bounds.contains(cell_text->bounds.centre()) && quad.background)
                return quad.background;
        return std::nullopt;
    };
    // "b" is in the body row with index 1, the odd one. "a" and "d" are in rows 0 and 2 and must
    // not have the stripe.
    EXPECT_EQ(row_background(b), stripe);
    EXPECT_NE(row_background(a), stripe);
    EXPECT_NE(row_background(d), stripe);
    EXPECT_EQ(row_background(h1), color_of(t.surface));
    EXPECT_EQ(drawn.glyph_colors(h1->bounds).size(), 1u);
}

// Many columns and many references on neighbouring lines would reveal ids in which a column or
// index runs over into the number of the next line, something small tables and short items do not
// show.
TEST(RenderBlock, CellsOfWideTablesAndChipsOfLongTaskItemsKeepIdsOfTheirOwn)
{
    // A table of nine columns on line 0 followed by one on line 1, and task items with ten references each.
    Doc doc;
    std::vector<std::string> header, row;
    for (int c = 0; c < 9; ++c) {
        header.push_back("h" + std::to_string(c));
        row.push_back("v" + std::to_string(c));
    }
    doc.blocks.push_back(Block{table_of({header, row, row})});
    auto second = table_of({{"x", "y"}, {"1", "2"}});
    second.line = 1;
    doc.blocks.push_back(Block{std::move(second)});
    List list;
    list.line = 2;
    for (std::uint64_t i = 0; i < 2; ++i) {
        ListItem item;
        item.line = 2 + i;
        item.checked = TaskState::Unchecked;
        item.blocks = {Block{Paragraph{{InlineRun{.text = "task"}}, 2 + i}}};
        for (std::uint64_t n = 1; n <= 10; ++n)
            item.task_refs.push_back(TaskRef::Pr(n));
        list.items.push_back(std::move(item));
    }
    doc.blocks.push_back(Block{std::move(list)});
    const auto style = test_style();
    test::Drawn drawn(blocks_of(doc, style), 900);
    std::multiset<std::string> ids;
    for (const auto& record : drawn.window->elements())
        if (!record.id.empty())
            ids.insert(record.id);
    for (const auto& id : ids)
        EXPECT_EQ(ids.count(id), 1u) << id;
    // Every cell text and every chip is there.
    std::size_t cells = 0, chips = 0;
    for (const auto& id : ids) {
        // The two tables are blocks 0 and 1, so a text id with one of these paths belongs to a
        // cell. The texts of the task items lie under block 2 and are not counted.
        cells += id.starts_with("inl-") &&
                 (id.find("@test/0.") != std::string::npos || id.find("@test/1.") != std::string::npos);
        chips += id.starts_with("task-ref-");
    }
    // Three rows of nine cells and two rows of two give 27 + 4; two items with ten references give
    // 20 chips. Without these totals, texts that were not drawn at all would pass the check for
    // unique ids.
    EXPECT_EQ(cells, 27u + 4u);
    EXPECT_EQ(chips, 20u);
}

}  // namespace
}  // namespace orv::markdown
