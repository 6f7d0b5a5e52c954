#include "markdown/render/render.h"

#include <sys/stat.h>

#include <fstream>
#include <set>

#include <QBuffer>
#include <QImage>

#include <gtest/gtest.h>

#include "framework/image.h"
#include "markdown/parse.h"
#include "markdown/render/fixture.h"
#include "support/fifo.h"
#include "support/temp_dir.h"
#include "ui/icons.h"

namespace orv::markdown {
namespace {

using framework::Bounds;
using test::test_style;

Doc parse(std::string_view text) { return parse_with_roots(text, std::make_shared<HighlightCache>(), {}); }

// The document's top-level blocks drawn one under the other, as the preview's list does.
std::function<std::vector<framework::AnyElement>(framework::Window&)> blocks_of(const Doc& doc, const Style& style)
{
    return [&doc, &style](framework::Window& window) {
        std::vector<framework::AnyElement> out;
        for (std::size_t i = 0; i < doc.blocks.size(); ++i)
            out.push_back(render_block_at(doc.blocks[i], style, std::to_string(i), 0, i == 0, window));
        return out;
    };
}

std::string block_id(std::size_t index, std::uint64_t line)
{
    return "block-" + std::to_string(line) + "@test/" + std::to_string(index);
}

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
        float line_height;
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
        for (const auto& quad : drawn.primitives<framework::QuadPrimitive>())
            bordered = bordered || (quad.bounds == box && quad.border_widths.bottom == 1 &&
                                    quad.border_color == color_of(t.border_variant));
        EXPECT_EQ(bordered, c.border);
        // Levels 1 and 2 keep 6 below the text, above the border.
        EXPECT_FLOAT_EQ(box.size.height, c.line_height + (c.border ? 7.f : 0.f));
    }
}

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
        for (const auto& record : drawn.window->elements())
            if (record.kind == "svg" && record.bounds.top() >= title->bounds.top() - 4 &&
                record.bounds.bottom() <= title->bounds.bottom() + 4 && record.bounds.right() <= title->bounds.left())
                icon = &record;
        ASSERT_NE(icon, nullptr);
        EXPECT_EQ(icon->text, "icons/" + std::string(orv::ui::icon_stem(c.icon)) + ".svg");
        EXPECT_EQ(icon->bounds.size.width, 15);
        // Padding 8 above and below, and 6 more under the title only when a body follows.
        const auto box = drawn.bounds(block_id(i, callout.line));
        const float row = std::max(title->bounds.size.height, 15.f);
        if (c.body) {
            EXPECT_GT(box.size.height, 8 + row + 6 + 8);
        } else {
            EXPECT_FLOAT_EQ(box.size.height, 8 + row + 8);
        }
        bool tinted = false;
        for (const auto& quad : drawn.primitives<framework::QuadPrimitive>())
            tinted = tinted || (quad.bounds == box && quad.background == color_of(c.colour, 0.08f) &&
                                quad.border_widths.left == 3 && quad.border_color == color_of(c.colour));
        EXPECT_TRUE(tinted);
    }
}

TEST(RenderBlock, FootnotesRulesHtmlAndFrontMatterAsSpecifiedBoxes)
{
    const auto style = test_style();
    const auto& t = *style.theme;
    const auto doc = parse("---\ntitle: x\n---\n\nSee[^1].\n\n<!-- <b>kept</b> -->\n\n***\n\n[^1]: The note.\n");
    test::Drawn drawn(blocks_of(doc, style));
    std::size_t footnote = 0, html = 0, rule = 0, front = 0;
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
    const auto line_of = [&](std::size_t i) {
        return std::visit([](const auto& b) { return b.line; }, doc.blocks[i].value);
    };
    const auto suffix = [&](std::size_t i) { return std::to_string(line_of(i)) + "@test/" + std::to_string(i); };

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
    EXPECT_LT(body->bounds.size.height, paragraph->bounds.size.height);
    EXPECT_EQ(label->bounds.top(), body->bounds.top());
    EXPECT_LT(label->bounds.size.width, 40);
    EXPECT_FLOAT_EQ(body->bounds.left() - label->bounds.right(), 8);

    const auto line = drawn.bounds(block_id(rule, line_of(rule)));
    EXPECT_EQ(line.size.height, 1);
    EXPECT_FLOAT_EQ(line.top() - drawn.bounds(block_id(rule - 1, line_of(rule - 1))).bottom(), 12 + 20);

    const auto* source = drawn.record("html-text-" + suffix(html));
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->text, "<!-- <b>kept</b> -->\n");
    EXPECT_EQ(drawn.glyph_colors(source->bounds).front(), color_of(t.text_muted));

    const auto* matter = drawn.record("frontmatter-text-" + suffix(front));
    ASSERT_NE(matter, nullptr);
    EXPECT_EQ(matter->text, "title: x");
    const auto box = drawn.bounds(block_id(front, line_of(front)));
    EXPECT_FLOAT_EQ(matter->bounds.left() - box.left(), 10);
    EXPECT_FLOAT_EQ(box.size.height, matter->bounds.size.height + 20);
}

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

TEST(RenderBlock, ImagesShowLocalFilesAndOtherwiseTheirSourceText)
{
    orv::test::TempDir dir;
    std::ofstream(dir.path() / "a.png", std::ios::binary) << png_bytes(40, 20);
    std::ofstream(dir.path() / "cut.png", std::ios::binary) << png_bytes(40, 20).substr(0, 30);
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
    auto drawn = orv::test::read_without_waiting(dir.path() / "y.png",
                                                 [&] { return std::make_unique<test::Drawn>(blocks_of(doc, style)); });
    const auto line_of = [&](std::size_t i) { return std::get<Image>(doc.blocks[i].value).line; };
    const auto id = [&](std::string_view name, std::size_t i) {
        return std::string(name) + "-" + std::to_string(line_of(i)) + "@test/" + std::to_string(i);
    };

    const auto* picture = drawn->record(id("image", 0));
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->bounds.size, (framework::Size{40, 20}));
    EXPECT_EQ(style.visual_layouts->at({2, &doc.blocks[0]}).bounds, picture->bounds);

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
        EXPECT_FALSE(style.visual_layouts->contains({2, &doc.blocks[p.index]}));
    }
    // A file that is there but cannot be decoded is the image element's failure box.
    const auto* broken = drawn->record(id("image", 4));
    ASSERT_NE(broken, nullptr);
    EXPECT_NE(broken->text.find("could not be decoded"), std::string::npos);
    // Only the two local files were ever looked at: the web address was not, even with a file of its name.
    EXPECT_EQ(framework::ImageCache::of(drawn->app).size(), 2u);
}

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
    std::multiset<std::string> ids;
    for (const auto& record : drawn.window->elements())
        if (!record.id.empty())
            ids.insert(record.id);
    EXPECT_EQ(ids.size(), 1 + 2 * (3 + 3 + 1));
    for (const auto& id : ids)
        EXPECT_EQ(ids.count(id), 1u) << id;
}

TEST(RenderBlock, KindsOfTheNextBoxesDrawTheirText)
{
    const auto style = test_style();
    const auto doc = parse("```rust\nfn x() {}\n```\n\n- one\n- [x] two\n\n| a | b |\n|---|---|\n| 1 | 2 |\n");
    test::Drawn drawn(blocks_of(doc, style));
    std::vector<std::string> texts;
    for (const auto& record : drawn.window->elements())
        if (record.kind == "text")
            texts.push_back(record.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"fn x() {}", "- one\n- [x] two", "a | b\n1 | 2"}));
}

}  // namespace
}  // namespace orv::markdown
