/*
 * Checks copy, cut and paste by running tables of cases against a fresh editor each. A clipboard
 * item pairs text with optional metadata, and the whole-line tag in that metadata decides whether
 * a paste at a caret goes in above the caret's line or at the caret itself. Each case sets the
 * selections, runs the command inside an update and compares clipboard, text and selections; cut
 * and paste cases end with one undo that has to restore the starting text. The last test repeats a
 * round trip through the Qt platform's clipboard.
 */
#include <gtest/gtest.h>

#include "editor/clipboard.h"
#include "framework/platform/qt_platform.h"
#include "support.h"

using namespace orv;
using namespace orv::editor;
using namespace orv::editor::test;
using framework::ClipboardItem;
using text::Selection;

namespace {

// The metadata expected when all selections are carets. A single range among them makes the copy
// untagged.
const std::optional<std::string> tag = std::string(whole_line_tag);

ClipboardItem clipboard(const Harness& h)
{
    // An empty clipboard reads as a marker text, so a failed comparison prints a value and no
    // empty optional is dereferenced.
    return h.app.platform()->read_from_clipboard().value_or(ClipboardItem{"<none>", {}});
}

// Writing to the platform directly lets a case paste items that copy would not produce, such as a
// tagged line without its break.
void put(Harness& h, ClipboardItem item) { h.app.platform()->write_to_clipboard(item); }

std::vector<Selection> selections_of(const Harness& h) { return h.read().selections().selections(); }

}  // namespace

TEST(Clipboard, CopyBuildsTheItem)
{
    struct Case {
        const char* name;
        std::string text;
        std::vector<Selection> selections;
        ClipboardItem copied;
    };
    // A caret contributes its whole line with a break, added if the line has none. With carets
    // alone the pieces are simply concatenated: "l1\n" and "l2\n" give "l1\nl2\n". As soon as a
    // range takes part, a break is put between pieces, so "x\n" and "yz" give "x\n\nyz".
    const std::vector<Case> cases = {
        {"caret on a last line without a break", "abc\ndef", {caret(5)}, {"def\n", tag}},
        {"caret in an empty buffer", "", {caret(0)}, {"\n", tag}},
        {"two carets on one line copy it twice", "ab\ncd", {caret(0), caret(2)}, {"ab\nab\n", tag}},
        {"two ranges joined by a line break", "a b", {range(0, 1), range(2, 3)}, {"a\nb", std::nullopt}},
        {"a whole line next to a range", "x\nyz", {caret(0), range(2, 4)}, {"x\n\nyz", std::nullopt}},
        {"carets on two lines", "l1\nl2\n", {caret(1), caret(4)}, {"l1\nl2\n", tag}},
    };
    for (const auto& c : cases) {
        Harness h(c.text);
        h.select(c.selections);
        h.update([](Editor& e, auto& cx) { copy(e, cx.app()); });
        EXPECT_EQ(clipboard(h), c.copied) << c.name;
        EXPECT_EQ(h.text(), c.text) << c.name;
        EXPECT_TRUE(h.events.empty()) << c.name;
        EXPECT_TRUE(h.read().buffer().undo_stack().empty()) << c.name;
    }
}

TEST(Clipboard, CutDeletesAsOneStep)
{
    struct Case {
        const char* name;
        std::string text;
        std::vector<Selection> selections;
        ClipboardItem copied;
        std::string after;
        std::vector<Selection> carets;
    };
    // Cutting the last line "x" of "a\nx" removes only offsets 2..3 and keeps the break before it.
    // In the mixed case the caret's line is 3..6 and the range 5..6 is that line's break: the copy
    // holds "cd\n", a joining break and "\n", while the overlap is deleted once.
    const std::vector<Case> cases = {
        {"caret on the last line", "a\nx", {caret(3)}, {"x\n", tag}, "a\n", {caret(2)}},
        {"caret on an empty last line", "a\n", {caret(2)}, {"\n", tag}, "a\n", {caret(2)}},
        {"two ranges",
         "one two three",
         {range(0, 4), range(8, 13)},
         {"one \nthree", std::nullopt},
         "two ",
         {caret(0), caret(4)}},
        // The same line named by several carets is deleted once.
        {"three carets on one line",
         "keep\ncut me\nkeep too\n",
         {caret(5), caret(7), caret(10)},
         {"cut me\ncut me\ncut me\n", tag},
         "keep\nkeep too\n",
         {caret(5)}},
        {"a caret on the line of a range",
         "ab\ncd\nef",
         {caret(4), range(5, 6)},
         {"cd\n\n\n", std::nullopt},
         "ab\nef",
         {caret(3)}},
    };
    for (const auto& c : cases) {
        Harness h(c.text);
        h.select(c.selections);
        h.update([](Editor& e, auto& cx) { cut(e, cx); });
        EXPECT_EQ(clipboard(h), c.copied) << c.name;
        EXPECT_EQ(h.text(), c.after) << c.name;
        EXPECT_EQ(selections_of(h), c.carets) << c.name;
        // The bound is not an equality because a cut on an empty last line deletes nothing.
        // Several deletions still have to form one undo step.
        EXPECT_LE(h.read().buffer().undo_stack().size(), 1u) << c.name;
        h.update([](Editor& e, auto& cx) { e.undo(cx); });
        EXPECT_EQ(h.text(), c.text) << c.name;
    }
}

TEST(Clipboard, PasteSplicesDistributesOrInsertsLines)
{
    struct Case {
        const char* name;
        std::string text;
        std::vector<Selection> selections;
        ClipboardItem item;
        EditorMode mode;
        std::string after;
        std::vector<Selection> carets;
    };
    const auto full = EditorMode::full();
    const auto single = EditorMode::single_line();
    // Text is shared out when it has as many lines as there are selections, where a trailing break
    // does not count as a further line: "p\r\nq\r\n" gives "p" and "q". Otherwise every selection
    // gets the whole text. After a whole-line paste the caret is at the start of its old line, not
    // at its old column: in "c1\nc2\n" the carets 1 and 4 become 3 and 9.
    const std::vector<Case> cases = {
        {"plain text at a caret", "ab", {caret(1)}, {"XY", std::nullopt}, full, "aXYb", {caret(3)}},
        {"one line per caret", "12", {caret(1), caret(2)}, {"a\nb", std::nullopt}, full, "1a2b", {caret(2), caret(4)}},
        {"more carets than lines take the whole text",
         "123",
         {caret(1), caret(2), caret(3)},
         {"a\nb", std::nullopt},
         full,
         "1a\nb2a\nb3a\nb",
         {caret(4), caret(8), caret(12)}},
        {"whole lines go above each caret's line",
         "c1\nc2\n",
         {caret(1), caret(4)},
         {"l1\nl2\n", tag},
         full,
         "l1\nc1\nl2\nc2\n",
         {caret(3), caret(9)}},
        {"a tagged copy over a range replaces it as it is",
         "abc",
         {range(1, 2)},
         {"x\n", tag},
         full,
         "ax\nc",
         {caret(3)}},
        {"a tagged line without its break gets one", "z", {caret(1)}, {"x", tag}, full, "x\nz", {caret(2)}},
        {"other metadata is plain text", "z", {caret(1)}, {"x\n", std::string("other")}, full, "zx\n", {caret(3)}},
        {"carriage returns go with the split",
         "ab",
         {caret(1), caret(2)},
         {"p\r\nq\r\n", std::nullopt},
         full,
         "apbq",
         {caret(2), caret(4)}},
        // The caret's line starts inside the range before it: the line goes in after that range.
        {"a line paste whose line starts inside an earlier range",
         "ab\ncd",
         {range(1, 4), caret(5)},
         {"x\n", tag},
         full,
         "ax\nx\nd",
         {caret(3), caret(5)}},
        {"a single-line field gets blanks for breaks",
         "",
         {caret(0)},
         {"a\nb", std::nullopt},
         single,
         "a b",
         {caret(3)}},
        {"a tagged line stays on one line in a field", "f", {caret(1)}, {"x\n", tag}, single, "x f", {caret(2)}},
    };
    for (const auto& c : cases) {
        Harness h(c.text, c.mode);
        h.select(c.selections);
        put(h, c.item);
        h.update([](Editor& e, auto& cx) { paste(e, cx); });
        EXPECT_EQ(h.text(), c.after) << c.name;
        EXPECT_EQ(selections_of(h), c.carets) << c.name;
        // One undo step covers the inserts at all selections, which is why the single undo below
        // is enough.
        EXPECT_EQ(h.read().buffer().undo_stack().size(), 1u) << c.name;
        EXPECT_FALSE(h.read().buffer().last_edit().has_value()) << c.name;
        h.update([](Editor& e, auto& cx) { e.undo(cx); });
        EXPECT_EQ(h.text(), c.text) << c.name;
    }
}

TEST(Clipboard, NothingToPasteAndReadOnly)
{
    Harness h("abc");
    h.update([](Editor& e, auto& cx) { paste(e, cx); });  // the test clipboard starts empty
    EXPECT_TRUE(h.events.empty());
    EXPECT_TRUE(h.read().buffer().undo_stack().empty());

    h.select({range(0, 2)});
    // In a read-only editor cut still fills the clipboard, but the text and the selection stay as
    // they were.
    h.update([](Editor& e, auto& cx) {
        e.set_read_only(true);
        cut(e, cx);
    });
    EXPECT_EQ(clipboard(h), (ClipboardItem{"ab", std::nullopt}));
    EXPECT_EQ(h.text(), "abc");
    EXPECT_EQ(selections_of(h), (std::vector<Selection>{range(0, 2)}));
    // The clipboard now holds "ab", so the unchanged text shows that read-only mode stops the
    // paste, not a lack of content.
    h.update([](Editor& e, auto& cx) { paste(e, cx); });
    EXPECT_EQ(h.text(), "abc");
}

// The tag travels through the desktop clipboard: two carets copied as whole lines, then pasted
// at two other carets, each line above its caret's line.
TEST(Clipboard, WholeLinesThroughTheSystemClipboard)
{
    Harness h(
        [](framework::TestApp& app) {
            app.platform()->text_system();  // makes the Qt application object
            // Qt reaches its clipboard through the application object, so that object has to exist
            // before this platform is used.
            app.set_platform(framework::platform::make_qt_platform());
        },
        "first\nsecond\nthird\nfourth\n");
    h.select({caret(0), caret(7)});
    h.update([](Editor& e, auto& cx) { copy(e, cx.app()); });
    EXPECT_EQ(clipboard(h), (ClipboardItem{"first\nsecond\n", tag}));
    // Offsets 14 and 20 lie inside "third" (from 13) and "fourth" (from 19). Two lines for two
    // carets are shared out one each.
    h.select({caret(14), caret(20)});
    h.update([](Editor& e, auto& cx) { paste(e, cx); });
    EXPECT_EQ(h.text(), "first\nsecond\nfirst\nthird\nsecond\nfourth\n");

    // Text that another program placed carries no tag.
    put(h, {"plain\n", std::nullopt});
    // The untagged item replaces a tagged one, so a tag left over from the earlier copy would show
    // up here.
    EXPECT_EQ(clipboard(h), (ClipboardItem{"plain\n", std::nullopt}));
}
