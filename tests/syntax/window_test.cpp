#include "syntax/highlighter/window.h"

#include <string>

#include <gtest/gtest.h>

#include "syntax/highlighter/highlighter.h"
#include "syntax/highlighter_support.h"

namespace syntax = orv::syntax;
namespace hl = orv::syntax::highlighter;
namespace text = orv::text;
using orv::test::fresh_spans;
using orv::test::replace;
using orv::test::settle;
using syntax::LanguageId;

namespace {

// Every line a whole item, so that a window cut at any line start parses without errors, as the
// same text parsed on its own does.
const std::string& text_past_the_budget()
{
    static const std::string text = [] {
        std::string lines;
        for (std::size_t i = 0; lines.size() <= hl::whole_parse_limit_bytes; ++i)
            lines += "static NAME_" + std::to_string(i) + ": &str = \"value\"; // note " + std::to_string(i % 7) + "\n";
        return lines;
    }();
    return text;
}

// What a fresh parse of the window's text alone colours, at the window's offsets.
std::vector<syntax::HighlightSpan> fresh_window_spans(const text::Buffer& buffer, text::ByteRange window)
{
    auto spans = fresh_spans(LanguageId::Rust, buffer.text().text_in(window.start, window.end));
    for (auto& span : spans) {
        span.start += window.start;
        span.end += window.start;
    }
    return spans;
}

// The window is parsed, small, and coloured as its own text would be; nothing outside it is.
void expect_window_coloured(const hl::Highlighter& highlighter, const text::Buffer& buffer)
{
    const auto window = highlighter.parse_window();
    ASSERT_TRUE(window);
    EXPECT_LE(window->end - window->start, hl::parse_window_bytes + 4096);
    EXPECT_EQ(highlighter.highlights(window->start, window->end, buffer), fresh_window_spans(buffer, *window));
    const TSNode root = ts_tree_root_node(highlighter.main()->tree());
    EXPECT_GE(ts_node_start_byte(root), window->start);
    EXPECT_LE(ts_node_end_byte(root), window->end);
    EXPECT_EQ(highlighter.worker(), nullptr);
}

} // namespace

TEST(ParseWindow, ATextPastTheBudgetIsParsedAroundTheView)
{
    text::Buffer buffer(text_past_the_budget());
    hl::Highlighter highlighter(LanguageId::Rust);
    ASSERT_TRUE(settle(highlighter, buffer));
    ASSERT_NO_FATAL_FAILURE(expect_window_coloured(highlighter, buffer));
    EXPECT_EQ(highlighter.parse_window()->start, 0u);
    const auto middle = buffer.line_start(buffer.line_count() / 2);
    EXPECT_TRUE(highlighter.highlights(middle, middle + 1000, buffer).empty());

    EXPECT_FALSE(highlighter.show({1000, 3000})) << "still inside the window";
    EXPECT_TRUE(highlighter.show({middle, middle + 3000}));
    EXPECT_TRUE(highlighter.dirty());
    ASSERT_TRUE(settle(highlighter, buffer));
    ASSERT_NO_FATAL_FAILURE(expect_window_coloured(highlighter, buffer));
    EXPECT_TRUE(hl::window_covers(*highlighter.parse_window(), {middle, middle + 3000}, buffer.text().size()));
    EXPECT_FALSE(highlighter.highlights(middle, middle + 1000, buffer).empty());
    EXPECT_TRUE(highlighter.highlights(0, 1000, buffer).empty());
}

TEST(ParseWindow, EditsAroundTheViewKeepTheWindowColoured)
{
    text::Buffer buffer(text_past_the_budget());
    hl::Highlighter highlighter(LanguageId::Rust);
    const auto middle = buffer.line_start(buffer.line_count() / 2);
    highlighter.show({middle, middle + 3000});
    ASSERT_TRUE(settle(highlighter, buffer));
    const auto before = *highlighter.parse_window();

    SCOPED_TRACE("inside");
    // Inside the window: the tree takes the edit in and the window grows by it.
    const std::string item = "fn added() -> u8 { 42 }\n";
    replace(buffer, middle, middle, item);
    ASSERT_TRUE(settle(highlighter, buffer));
    EXPECT_EQ(*highlighter.parse_window(), (text::ByteRange{before.start, before.end + item.size()}));
    ASSERT_NO_FATAL_FAILURE(expect_window_coloured(highlighter, buffer));

    SCOPED_TRACE("before");
    // Before it: the window moves with its text.
    const auto line = buffer.line_start(1);
    replace(buffer, 0, line, "");
    ASSERT_TRUE(settle(highlighter, buffer));
    EXPECT_EQ(*highlighter.parse_window(),
              (text::ByteRange{before.start - line, before.end + item.size() - line}));
    ASSERT_NO_FATAL_FAILURE(expect_window_coloured(highlighter, buffer));

    SCOPED_TRACE("at the end");
    // Typed at the end of the text while the view is there.
    const auto end = buffer.text().size();
    highlighter.show({end - 2000, end});
    ASSERT_TRUE(settle(highlighter, buffer));
    replace(buffer, end, end, item);
    ASSERT_TRUE(settle(highlighter, buffer));
    EXPECT_EQ(highlighter.parse_window()->end, buffer.text().size());
    ASSERT_NO_FATAL_FAILURE(expect_window_coloured(highlighter, buffer));
}

TEST(ParseWindow, ATextBackUnderTheBudgetIsParsedWhole)
{
    text::Buffer buffer(text_past_the_budget());
    hl::Highlighter highlighter(LanguageId::Rust);
    ASSERT_TRUE(settle(highlighter, buffer));
    replace(buffer, buffer.line_start(2000), buffer.text().size(), "");
    ASSERT_TRUE(settle(highlighter, buffer));
    EXPECT_FALSE(highlighter.parse_window());
    const auto whole = buffer.text().to_string();
    EXPECT_EQ(highlighter.highlights(0, whole.size(), buffer), fresh_spans(LanguageId::Rust, whole));
}

TEST(ParseWindow, WindowsFollowTheViewAndTheEdits)
{
    const auto insert = [](std::uint64_t at, std::uint64_t length) {
        return text::EditDelta{at, at, at + length, {}, {}, {}};
    };
    const auto remove = [](std::uint64_t start, std::uint64_t end) {
        return text::EditDelta{start, end, start, {}, {}, {}};
    };
    const struct Case {
        const char* name;
        text::EditDelta edit;
        text::ByteRange expected;
    } cases[] = {
        {"insertion before", insert(10, 5), {105, 205}},
        {"insertion at the start stays inside", insert(100, 5), {100, 205}},
        {"insertion inside", insert(150, 5), {100, 205}},
        {"insertion at the end is taken in", insert(200, 5), {100, 205}},
        {"insertion after", insert(201, 5), {100, 200}},
        {"deletion across the start", remove(90, 110), {90, 180}},
        {"deletion across the end", remove(190, 210), {100, 190}},
        {"deletion of the whole window", remove(50, 250), {50, 50}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hl::shift_window({100, 200}, std::span(&c.edit, 1)), c.expected) << c.name;

    std::string lines;
    while (lines.size() < 4 * hl::parse_window_bytes)
        lines += std::string(99, 'x') + "\n";
    const text::Rope rope(lines);
    const auto size = rope.size();
    const auto window = hl::window_around(rope, {size / 2, size / 2 + 100});
    EXPECT_EQ(window.start % 100, 0u) << "cut at a line start";
    EXPECT_EQ(window.end % 100, 0u);
    EXPECT_TRUE(hl::window_covers(window, {size / 2, size / 2 + 100}, size));
    EXPECT_FALSE(hl::window_covers(window, {window.start + 10, window.start + 200}, size)) << "too near its start";
    EXPECT_EQ(hl::window_around(rope, {0, 100}).start, 0u);
    EXPECT_EQ(hl::window_around(rope, {size, size}).end, size);
    EXPECT_TRUE(hl::window_covers(hl::window_around(rope, {size - 50, size}), {size - 50, size}, size))
        << "the text's end needs no margin";

    // One long line is cut at character boundaries.
    std::string line;
    while (line.size() < 4 * hl::parse_window_bytes)
        line += "\xE2\x82\xAC";
    const text::Rope long_line(line);
    const auto cut = hl::window_around(long_line, {line.size() / 2 + 1, line.size() / 2 + 10});
    EXPECT_EQ(cut.start % 3, 0u);
    EXPECT_EQ(cut.end % 3, 0u);
    EXPECT_GE(cut.end - cut.start, hl::parse_window_bytes - 3);
}

TEST(ParseWindow, TheStartOfALargeJsonTextIsColouredFromItsPreviewFirst)
{
    std::string json = "[";
    while (json.size() <= hl::whole_parse_limit_bytes)
        json += R"({"id":12,"name":"river","tags":["a","b"],"open":true},)";
    json += "{}]";
    text::Buffer buffer(json);
    hl::Highlighter highlighter(LanguageId::Json);
    ASSERT_TRUE(orv::test::wait_until([&] {
        highlighter.update(buffer);
        return highlighter.main().has_value();
    }));
    ASSERT_TRUE(highlighter.json_preview()) << "made with the window's first slice";
    EXPECT_FALSE(highlighter.main()->tree());
    ASSERT_TRUE(settle(highlighter, buffer));
    EXPECT_FALSE(highlighter.json_preview()) << "dropped once the window's tree is there";
    ASSERT_TRUE(highlighter.parse_window());
    EXPECT_FALSE(highlighter.highlights(0, 1000, buffer).empty());
}
