/*
 * Checks how a text too long to be parsed whole is parsed and coloured only in a window around the
 * view, and how previews give colours while the real tree is still missing. The Highlighter tests
 * build a buffer, tell the highlighter what is shown, edit, wait for the parse and then compare
 * its spans with a fresh parse of the same stretch, moved to the text's offsets. The waiting comes
 * before the comparison because an edit or a moved view leaves a parse still to be done. One test
 * instead calls the window arithmetic directly on small ranges.
 */
#include "syntax/highlighter/window.h"

#include <condition_variable>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "syntax/cache/cache.h"
#include "syntax/highlighter/highlighter.h"
#include "syntax/highlighter_support.h"
#include "syntax/sources.h"

namespace syntax = orv::syntax;
namespace hl = orv::syntax::highlighter;
namespace text = orv::text;
using orv::ByteRange;
using orv::test::fresh_spans;
using orv::test::Gate;
using orv::test::replace;
using orv::test::settle;
using syntax::LanguageId;

namespace {

// Every line a whole item, so that a window cut at any line start parses without errors, as the
// same text parsed on its own does.
const std::string& text_past_the_budget()
{
    // Built on first use and shared by the tests of a process, so it is handed out as const; each
    // test copies it into a buffer of its own before editing.
    static const std::string text = [] {
        std::string lines;
        // The loop goes on while the size equals the limit, so the result is at least one byte
        // past it. The running number gives each item its own name.
        for (std::size_t i = 0; lines.size() <= hl::whole_parse_limit_bytes; ++i)
            lines += "static NAME_" + std::to_string(i) + ": &str = \"value\"; // note " + std::to_string(i % 7) + "\n";
        return lines;
    }();
    return text;
}

// What a fresh parse of the window's text alone colours, at the window's offsets.
std::vector<syntax::HighlightSpan> fresh_window_spans(const text::Buffer& buffer, ByteRange window)
{
    // The window's text is parsed as if it began at byte 0, so both ends of each span have to be
    // moved by the window's start before they compare equal to the highlighter's.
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
    // A failed ASSERT leaves only this helper, which is why the tests wrap the call in
    // ASSERT_NO_FATAL_FAILURE; otherwise they would go on to dereference an empty window.
    const auto window = highlighter.parse_window();
    ASSERT_TRUE(window);
    // The slack leaves room for cuts that don't fall exactly on the window size and for the small
    // edits the tests make inside it.
    EXPECT_LE(window->end - window->start, hl::parse_window_bytes + 4096);
    EXPECT_EQ(highlighter.highlights(window->start, window->end, buffer), fresh_window_spans(buffer, *window));
    // The root's bytes are compared with the window unshifted: the tree's nodes carry offsets in
    // the whole text, not in the window.
    const TSNode root = ts_tree_root_node(highlighter.main()->tree());
    EXPECT_GE(ts_node_start_byte(root), window->start);
    EXPECT_LE(ts_node_end_byte(root), window->end);
    // A windowed parse stays small enough to need no worker, even though the whole text is large.
    EXPECT_EQ(highlighter.worker(), nullptr);
}

}  // namespace

TEST(ParseWindow, ATextPastTheBudgetIsParsedAroundTheView)
{
    text::Buffer buffer(text_past_the_budget());
    hl::Highlighter highlighter(LanguageId::Rust);
    ASSERT_TRUE(settle(highlighter, buffer));
    ASSERT_NO_FATAL_FAILURE(expect_window_coloured(highlighter, buffer));
    // Nothing has been shown yet, so the window lies at the start of the text, and the middle
    // checked next falls outside it and has no colours.
    EXPECT_EQ(highlighter.parse_window()->start, 0u);
    const auto middle = buffer.line_start(buffer.line_count() / 2);
    EXPECT_TRUE(highlighter.highlights(middle, middle + 1000, buffer).empty());

    EXPECT_FALSE(highlighter.show({1000, 3000})) << "still inside the window";
    // The return value says whether the view left the window. Here it did, so the highlighter
    // stays dirty until the updates below parse a new window; the old one is then gone, and with
    // it the colours at the start.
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
    // Shown before the first update, so the first window parsed already lies around the middle,
    // with text on both sides of it.
    highlighter.show({middle, middle + 3000});
    ASSERT_TRUE(settle(highlighter, buffer));
    // A copy, because the highlighter's own window moves with the edits below and the expected
    // ranges are worked out from this one.
    const auto before = *highlighter.parse_window();

    // Each SCOPED_TRACE lasts to the end of the test, so a late failure also lists the earlier
    // stages; the latest one names the stage that failed.
    SCOPED_TRACE("inside");
    // Inside the window: the tree takes the edit in and the window grows by it.
    const std::string item = "fn added() -> u8 { 42 }\n";
    // The insertion is at a line start and is a whole item, so the text still parses without
    // errors. It is 24 bytes long: the window's start stays and its end grows by 24.
    replace(buffer, middle, middle, item);
    ASSERT_TRUE(settle(highlighter, buffer));
    EXPECT_EQ(*highlighter.parse_window(), (ByteRange{before.start, before.end + item.size()}));
    ASSERT_NO_FATAL_FAILURE(expect_window_coloured(highlighter, buffer));

    SCOPED_TRACE("before");
    // Before it: the window moves with its text.
    const auto line = buffer.line_start(1);
    // The first line is 41 bytes long. The start drops by 41, while the end, already 24 higher
    // from the first edit, comes out 17 below where it began.
    replace(buffer, 0, line, "");
    ASSERT_TRUE(settle(highlighter, buffer));
    EXPECT_EQ(*highlighter.parse_window(), (ByteRange{before.start - line, before.end + item.size() - line}));
    ASSERT_NO_FATAL_FAILURE(expect_window_coloured(highlighter, buffer));

    SCOPED_TRACE("at the end");
    // Typed at the end of the text while the view is there.
    const auto end = buffer.text().size();
    highlighter.show({end - 2000, end});
    ASSERT_TRUE(settle(highlighter, buffer));
    // This insertion touches the window's end rather than lying inside it. It has to be taken in,
    // or text typed at the end of a file would stay uncoloured.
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
    // Keeps the first 2000 lines, which is under the limit. The window must then be given up
    // altogether, not just shrunk, so that the spans of the whole text match.
    replace(buffer, buffer.line_start(2000), buffer.text().size(), "");
    ASSERT_TRUE(settle(highlighter, buffer));
    EXPECT_FALSE(highlighter.parse_window());
    const auto whole = buffer.text().to_string();
    EXPECT_EQ(highlighter.highlights(0, whole.size(), buffer), fresh_spans(LanguageId::Rust, whole));
}

TEST(ParseWindow, WindowsFollowTheViewAndTheEdits)
{
    // The first three fields are the edit's start, its old end and its new end. An insertion has
    // its old end at the start, a deletion its new end.
    const auto insert = [](std::uint64_t at, std::uint64_t length) {
        return text::EditDelta{at, at, at + length, {}, {}, {}};
    };
    const auto remove = [](std::uint64_t start, std::uint64_t end) {
        return text::EditDelta{start, end, start, {}, {}, {}};
    };
    // The window is [100, 200) in each case. Deleting [90, 110) takes 10 bytes before it and 10 of
    // its own, so 90 bytes remain, now from 90 to 180. Deleting [190, 210) takes only its last 10.
    // Deleting [50, 250) leaves an empty window at 50. An insertion at 200 still belongs to it,
    // one at 201 doesn't.
    const struct Case {
        const char* name;
        text::EditDelta edit;
        ByteRange expected;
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
    // Each line is 100 bytes with its newline, so a line start is a multiple of 100. Four windows
    // of text keep a window around the middle clear of both ends.
    while (lines.size() < 4 * hl::parse_window_bytes)
        lines += std::string(99, 'x') + "\n";
    const text::Rope rope(lines);
    const auto size = rope.size();
    const auto window = hl::window_around(rope, {size / 2, size / 2 + 100});
    EXPECT_EQ(window.start % 100, 0u) << "cut at a line start";
    EXPECT_EQ(window.end % 100, 0u);
    EXPECT_TRUE(hl::window_covers(window, {size / 2, size / 2 + 100}, size));
    // The range lies inside the window, yet 10 bytes from its start is too close: a view needs a
    // margin on a side where the text goes on beyond the window.
    EXPECT_FALSE(hl::window_covers(window, {window.start + 10, window.start + 200}, size)) << "too near its start";
    EXPECT_EQ(hl::window_around(rope, {0, 100}).start, 0u);
    // An empty view at the very end is valid and gives a window that reaches the end without
    // passing it.
    EXPECT_EQ(hl::window_around(rope, {size, size}).end, size);
    EXPECT_TRUE(hl::window_covers(hl::window_around(rope, {size - 50, size}), {size - 50, size}, size))
        << "the text's end needs no margin";

    // One long line is cut at character boundaries.
    std::string line;
    // One three-byte UTF-8 character repeated without a newline: there is no line start to cut at,
    // and a character boundary is a multiple of 3. Moving the cuts to such boundaries may cost up
    // to 3 bytes, which the size check below allows for.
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
    // The last repeated object ends in a comma, so one more element has to come before the bracket
    // for the array to be valid.
    json += "{}]";
    text::Buffer buffer(json);
    hl::Highlighter highlighter(LanguageId::Json);
    // Stops at the first update that makes the main layer. Settling here would run past the
    // interim in which the preview exists and the tree doesn't.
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

namespace {

// What a fresh parse of the window's text alone, without embedded languages, colours over the
// part of it in [start, end), at the text's offsets.
std::vector<syntax::HighlightSpan> fresh_main_layer_spans(LanguageId language, const text::Buffer& buffer,
                                                          ByteRange window, ByteRange range)
{
    const std::string text = buffer.text().text_in(window.start, window.end);
    // Only the main grammar's layer is built, because the preview colours no embedded languages;
    // fresh_spans would add the colours of the fenced Rust. With no deadline, the parse runs to
    // its end in one call.
    auto layer = hl::Layer::create(*syntax::cache::grammar(language));
    EXPECT_EQ(layer->parse(std::string_view(text), hl::Clock::time_point::max()), hl::ParseOutcome::Complete);
    std::vector<syntax::CaptureSpan> spans;
    // The query range is relative to the window, as the tree is, while the window's start is
    // passed along to move the spans back to the text's offsets, which flatten then works in.
    syntax::collect_captures_text(layer->grammar(), ts_tree_root_node(layer->tree()), range.start - window.start,
                                  range.end - window.start, window.start, text, 0, spans);
    return syntax::flatten(std::move(spans), range.start, range.end);
}

// Frames until the window preview has parsed the window's text.
bool preview_parsed(hl::Highlighter& highlighter, text::Buffer& buffer)
{
    return orv::test::wait_until([&] {
        // An update that returned true would mean the worker's tree had gone in, so this helper
        // holds only while the gate is closed.
        EXPECT_FALSE(highlighter.update(buffer)) << "the worker is held";
        return highlighter.window_preview() && highlighter.window_preview()->is_parsed();
    });
}

// The rows shown are coloured from the preview as the window's own text would be.
void expect_preview_coloured(const hl::Highlighter& highlighter, const text::Buffer& buffer, ByteRange shown)
{
    ASSERT_TRUE(highlighter.window_preview());
    EXPECT_EQ(highlighter.main()->tree(), nullptr);
    const auto window = highlighter.window_preview()->range();
    // Twice the usual size, since a preview grows with the edits inside it until it is dropped.
    EXPECT_LE(window.end - window.start, 2 * hl::parse_window_bytes);
    EXPECT_TRUE(hl::window_covers(window, shown, buffer.text().size()));
    const auto spans = highlighter.highlights(shown.start, shown.end, buffer);
    EXPECT_FALSE(spans.empty());
    EXPECT_EQ(spans, fresh_main_layer_spans(LanguageId::Markdown, buffer, window, shown));
}

}  // namespace

TEST(WindowPreview, ColoursTheViewUntilTheWorkersTreeArrivesAndFollowsViewAndEdits)
{
    // The worker's whole parse waits for the grammar of the fenced Rust blocks, so the interim
    // lasts until the gate opens; the preview colours the main layer alone and needs no Rust.
    Gate gate(LanguageId::Rust);
    std::string source;
    // Large enough for the worker, yet below the limit for whole parses as asserted below, so the
    // preview is tested and not a parse window.
    while (source.size() < 2 * hl::worker_threshold_bytes)
        source += orv::test::markdown_source;
    text::Buffer buffer(source);
    ASSERT_LT(source.size(), hl::whole_parse_limit_bytes);
    hl::Highlighter highlighter(LanguageId::Markdown, gate.cache());
    // Offsets are looked up in the buffer as it is at the call, so the same line number gives the
    // right bytes after an edit.
    const auto rows = [&](std::size_t line) {
        const auto start = buffer.line_start(line);
        return ByteRange{start, buffer.line_start(line + 40)};
    };

    SCOPED_TRACE("the first rows");
    ASSERT_TRUE(preview_parsed(highlighter, buffer));
    ASSERT_NE(highlighter.worker(), nullptr);
    EXPECT_EQ(highlighter.window_preview()->range().start, 0u);
    ASSERT_NO_FATAL_FAILURE(expect_preview_coloured(highlighter, buffer, rows(0)));
    EXPECT_FALSE(highlighter.show(rows(10)));

    SCOPED_TRACE("the view moves");
    const auto middle = buffer.line_count() / 2;
    const auto moved = rows(middle);
    EXPECT_TRUE(highlighter.show(moved)) << "left the window";
    ASSERT_TRUE(preview_parsed(highlighter, buffer));
    ASSERT_NO_FATAL_FAILURE(expect_preview_coloured(highlighter, buffer, moved));
    EXPECT_TRUE(highlighter.highlights(0, 1000, buffer).empty()) << "outside the window";

    SCOPED_TRACE("edits in the interim");
    const auto before = highlighter.window_preview()->range();
    const std::string item = "## Added\n\nMore **text** here.\n\n";
    replace(buffer, moved.start, moved.start, item);
    // A single update without waiting: the preview's range must follow the edit before its text
    // has been parsed again.
    highlighter.update(buffer);
    EXPECT_EQ(highlighter.window_preview()->range(), (ByteRange{before.start, before.end + item.size()}))
        << "the edit is taken in at once";
    ASSERT_TRUE(preview_parsed(highlighter, buffer));
    const auto shown = rows(middle);
    highlighter.show(shown);
    ASSERT_NO_FATAL_FAILURE(expect_preview_coloured(highlighter, buffer, shown));
    const auto first_line = buffer.line_start(1);
    replace(buffer, 0, first_line, "");
    ASSERT_TRUE(preview_parsed(highlighter, buffer));
    EXPECT_EQ(highlighter.window_preview()->range().start, before.start - first_line);
    // Removing the first line moved the rows up by one, so the same rows now start at middle - 1.
    ASSERT_NO_FATAL_FAILURE(expect_preview_coloured(highlighter, buffer, rows(middle - 1)));
    // A paste larger than a window drops it rather than growing it; a new one is parsed around the view.
    const std::string paste = source.substr(0, 2 * hl::parse_window_bytes);
    const auto at = rows(middle - 1).start;
    replace(buffer, at, at, paste);
    highlighter.show(rows(middle - 1));
    ASSERT_TRUE(preview_parsed(highlighter, buffer));
    ASSERT_NO_FATAL_FAILURE(expect_preview_coloured(highlighter, buffer, rows(middle - 1)));

    SCOPED_TRACE("the worker's tree arrives");
    gate.open();
    ASSERT_TRUE(settle(highlighter, buffer));
    EXPECT_FALSE(highlighter.window_preview()) << "dropped for the whole tree";
    // Compared with fresh_spans over the whole text, because the worker's tree also brings the
    // embedded Rust that the preview left out.
    EXPECT_EQ(highlighter.highlights(0, buffer.text().size(), buffer),
              fresh_spans(LanguageId::Markdown, buffer.text().to_string()));
}
