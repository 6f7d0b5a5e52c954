/*
 * Checks how breaking or opening a line changes the text, the carets, the undo history and the
 * events. Table rows hold marked text, with `|` for a caret and `«»` for a selection; the
 * `newline` helper runs the command on it and the marked result is compared. Tests that need
 * several commands or a chosen highlighter drive a Harness instead. Zemlang has two tables because
 * its answer can come from a scan of the text or from a syntax tree, and the last test pins a case
 * where the two disagree.
 */
#include <gtest/gtest.h>

#include "editor/newline.h"
#include "marked.h"
#include "syntax/highlighter/highlighter.h"

using namespace orv;
using namespace orv::editor;
using namespace orv::editor::test;
using syntax::LanguageId;

namespace {

// `before` and `after` both carry caret marks, so one comparison covers text and selections. A row
// that leaves the language out runs as plain text.
struct NewlineCase {
    const char* name;
    const char* before;
    const char* after;
    LanguageId language = LanguageId::PlainText;
};

config::Config with_indent(config::Indent indent)
{
    config::Config c;
    c.indent = indent;
    return c;
}

std::string newline(const char* before, LanguageId language, config::Config config = {})
{
    // The bare name would find this helper first, so the command has to be named through its
    // namespace.
    return run_marked(before, action(&editor::newline), language, std::move(config));
}

}  // namespace

// A new line copies the indentation of the line it leaves and gains one unit when the code before
// the caret opens a block. A closing bracket right after the caret then moves to a third line at
// the old indentation.
TEST(Newline, IndentationTriggersAndPairSplits)
{
    // The default unit is four blanks: `  f(|)` is indented by two, so the caret lands at 2 + 4 =
    // 6 and the bracket returns to 2. In "inside leading blanks" all four blanks before x are
    // copied although the caret stands after two of them, and the other two follow the caret,
    // which leaves x behind six.
    const NewlineCase cases[] = {
        {"copies indentation", "  a|", "  a\n  |"},
        {"no triggers in plain text", "f(|", "f(\n|"},
        {"brace opens a block", "fn f() {|", "fn f() {\n    |", LanguageId::Rust},
        {"pair split, caret on the middle line", "  f(|)", "  f(\n      |\n  )", LanguageId::Rust},
        {"split past trailing blanks", "{  |}", "{  \n    |\n}", LanguageId::Rust},
        {"quotes never split", "\"|\"", "\"\n|\"", LanguageId::Rust},
        {"selection replaced, pair split", "a{«b»}c", "a{\n    |\n}c", LanguageId::Rust},
        {"python colon", "if x:|", "if x:\n    |", LanguageId::Python},
        {"markdown keeps its own indentation only", "  - item:|", "  - item:\n  |", LanguageId::Markdown},
        {"json bracket", "[|", "[\n    |", LanguageId::Json},
        {"ruby do", "x.each do|", "x.each do\n    |", LanguageId::Ruby},
        {"inside leading blanks", "  |  x", "  \n    |  x"},
        {"two carets", "a(|\nb(|", "a(\n    |\nb(\n    |", LanguageId::Go},
        // The Zemlang rules, on a scan of the text.
        {"if", "if ready|", "if ready\n    |", LanguageId::Zemlang},
        {"def with types", "def fee(amount: int) -> int|", "def fee(amount: int) -> int\n    |", LanguageId::Zemlang},
        {"brace", "type Point = {|", "type Point = {\n    |", LanguageId::Zemlang},
        {"brace pair", "items.each {|}", "items.each {\n    |\n}", LanguageId::Zemlang},
        {"do is no trigger", "items.each do|", "items.each do\n|", LanguageId::Zemlang},
        {"unless assignment", "unless = true|", "unless = true\n|", LanguageId::Zemlang},
        {"floor division", "score = 9 // 2|", "score = 9 // 2\n|", LanguageId::Zemlang},
        {"floor division in a header", "if score // 2 > 0|", "if score // 2 > 0\n    |", LanguageId::Zemlang},
        {"comment ignored", "if ready # note|", "if ready # note\n    |", LanguageId::Zemlang},
        {"comment stops the pair split", "f( # x|)", "f( # x\n    |)", LanguageId::Zemlang},
        {"multi-line string", "x = \"a\nif ready|\"", "x = \"a\nif ready\n|\"", LanguageId::Zemlang},
        {"line that begins in a string", "x = \"a\n  if ready\" + b|", "x = \"a\n  if ready\" + b\n  |",
         LanguageId::Zemlang},
        {"inside a string brace", "x = \"{|}\"", "x = \"{\n|}\"", LanguageId::Zemlang},
        {"interpolation is code", "x = \"#{ foo {|", "x = \"#{ foo {\n    |", LanguageId::Zemlang},
        {"inside a regex", "x = /a(|b/", "x = /a(\n|b/", LanguageId::Zemlang},
        {"after a regex", "if x =~ /a(b/|", "if x =~ /a(b/\n    |", LanguageId::Zemlang},
        {"division is no regex", "y = a / b(|", "y = a / b(\n    |", LanguageId::Zemlang},
        {"class needs a capital", "class foo|", "class foo\n|", LanguageId::Zemlang},
        {"private def", "private def run|", "private def run\n    |", LanguageId::Zemlang},
        {"one-line if ends", "if x then y end|", "if x then y end\n|", LanguageId::Zemlang},
    };
    for (const auto& c : cases)
        EXPECT_EQ(newline(c.before, c.language), c.after) << c.name;
}

// Block parameters after the brace do not close the block again: the line still gains one unit of
// four blanks.
TEST(Newline, ZemlangBarOpensABlock)
{
    // "|" is the caret mark of the one-line cases, so this one places its caret by hand.
    const std::string line = "items.each { |item|";
    Harness h(line, EditorMode::full(), LanguageId::Zemlang);
    h.select({caret(line.size())});
    h.update([](Editor& e, auto& cx) { newline(e, cx); });
    EXPECT_EQ(h.text(), line + "\n    ");
}

TEST(Newline, IndentationUnitFollowsTheSettings)
{
    EXPECT_EQ(newline("{|", LanguageId::Rust, with_indent(config::Indent::Tabs)), "{\n\t|");
    config::Config two;
    two.tab_size = 2;
    EXPECT_EQ(newline("{|", LanguageId::Rust, two), "{\n  |");
    // A tab size of zero still gives one blank, so an opened block stays deeper than its header.
    config::Config zero;
    zero.tab_size = 0;
    EXPECT_EQ(newline("{|", LanguageId::Rust, zero), "{\n |");
}

// Two commands at two carets make two undo steps, one for each command and not one for each caret.
// The break stays apart from the typing just before it, and the empty last edit leaves later
// typing nothing to join.
TEST(Newline, OneUndoStepAndNoGrouping)
{
    Harness h("", EditorMode::full(), LanguageId::Rust);
    load_marked(h, "a|\nb|");
    h.update([](Editor& e, auto& cx) {
        e.insert("x", cx);
        newline(e, cx);
    });
    EXPECT_EQ(marked_state(h), "ax\n|\nbx\n|");
    EXPECT_EQ(h.read().buffer().undo_stack().size(), 2u);
    EXPECT_FALSE(h.read().buffer().last_edit().has_value());
}

// A one-line field cannot hold a break, so the command reports Enter and makes no edit; no edits,
// changed or moved event follows.
TEST(Newline, SingleLineEmitsEnterOnly)
{
    Harness h("ab", EditorMode::single_line());
    h.update([](Editor& e, auto& cx) { newline(e, cx); });
    EXPECT_EQ(h.text(), "ab");
    EXPECT_EQ(h.event_names(), (std::vector<std::string>{"enter"}));
}

// Both commands work on the line of each selection's head and copy its indentation only. Even a
// Rust line that ends in `{` adds no unit, and the text around the caret is not split.
TEST(Newline, AboveAndBelowUseTheHeadsLine)
{
    const struct {
        const char* before;
        void (*command)(Editor&, framework::Context<Editor>&);
        const char* after;
    } cases[] = {
        {"  a|b {", &newline_above, "  |\n  ab {"},
        {"  a|b {", &newline_below, "  ab {\n  |"},
        {"x\n  «a»b\n", &newline_below, "x\n  ab\n  |\n"},
        {"a|\nb|", &newline_above, "|\na\n|\nb"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(run_marked(c.before, action(c.command), LanguageId::Rust), c.after) << c.before;
}

TEST(Newline, ReadOnlyLeavesEverything)
{
    Harness h;
    load_marked(h, "a|b");
    h.update([](Editor& e, auto& cx) {
        e.set_read_only(true);
        newline(e, cx);
        newline_above(e, cx);
        newline_below(e, cx);
    });
    EXPECT_EQ(marked_state(h), "a|b");
}

// Unlike Newline, which reports Enter in a one-line field, these two commands stay silent there.
TEST(Newline, OpeningALineLeavesASingleLineFieldAlone)
{
    Harness h("ab", EditorMode::single_line());
    h.update([](Editor& e, auto& cx) {
        newline_above(e, cx);
        newline_below(e, cx);
    });
    EXPECT_EQ(h.text(), "ab");
    EXPECT_TRUE(h.event_names().empty());
}

TEST(Newline, OpeningALineBelowConfirmsABoundedField)
{
    // A commit message or a comment is sent with Ctrl+Enter: the bounded field confirms instead
    // of opening a line, while Enter still breaks the line and Ctrl+Shift+Enter still opens one.
    Harness h("ab", EditorMode::auto_height(6));
    h.update([](Editor& e, auto& cx) { newline_below(e, cx); });
    EXPECT_EQ(h.text(), "ab");
    EXPECT_EQ(h.event_names(), std::vector<std::string>{"enter"});
    h.update([](Editor& e, auto& cx) { newline_above(e, cx); });
    EXPECT_EQ(h.text(), "\nab");
}

// Calls the header test directly, without an editor. Blanks around the line and trailing
// semicolons are ignored, so `  while x;; ` is a header, while an `end` on the same line closes
// the block again.
TEST(Newline, ZemlangBlockHeaders)
{
    const std::pair<const char*, bool> cases[] = {
        {"if ready", true},  {"  while x;; ", true}, {"def run; end", false}, {"enum Color", true},
        {"enum 9", false},   {"module Util", true},  {"module util", false},  {"export def f", true},
        {"public x", false}, {"ready", false},       {"elsif y", true},       {"weekend", false},
    };
    for (const auto& [line, header] : cases)
        EXPECT_EQ(zemlang_block_header(line), header) << line;
}

namespace {

// Runs Newline on a Zemlang editor whose highlighter comes from `source`, after the
// highlighter has caught up with the text.
std::string newline_with(HighlighterSource source, std::string_view marked)
{
    Harness h;
    // Has to be in place before `open`, since the editor gets its highlighter from the source when
    // it is opened.
    h.app.set_global(std::move(source));
    const auto m = parse_marked(marked);
    h.open(text::Buffer(m.text), EditorMode::full(), LanguageId::Zemlang);
    h.update([](Editor& e, auto&) {
        // `update` returns true once it has settled; the limit of 1000 rounds keeps one that never
        // settles from hanging the test.
        for (int i = 0; i < 1000 && !e.highlighter()->update(e.buffer_mut()); ++i) {
        }
    });
    h.select(m.selections, m.selections.size() - 1);
    h.update([](Editor& e, auto& cx) { newline(e, cx); });
    return marked_state(h);
}

HighlighterSource parsing_source()
{
    return {[](LanguageId id, std::uint64_t) {
        return wrap_highlighter(syntax::highlighter::Highlighter::new_blocking(id));
    }};
}

// Settled, but with no tree to offer.
class TreelessHighlighter final : public Highlighter {
public:
    // Settled at once, so the wait in `newline_with` ends on its first round.
    bool update(text::Buffer&) override { return true; }
    void set_language(LanguageId) override {}
};

HighlighterSource treeless_source()
{
    return {[](LanguageId, std::uint64_t) -> std::unique_ptr<Highlighter> {
        return std::make_unique<TreelessHighlighter>();
    }};
}

}  // namespace

// With a tree, the `{` in a quoted symbol is known to be text and opens nothing. A line inside a
// string still copies its own indentation, as the two blanks before `if ready` show.
TEST(Newline, ZemlangLiteralsFromTheSyntaxTree)
{
    const struct {
        const char* name;
        const char* before;
        const char* after;
    } cases[] = {
        {"after a header", "if ready|", "if ready\n    |"},
        {"brace pair", "  items.each {|}", "  items.each {\n      |\n  }"},
        {"inside a string", "x = \"if {|}\"", "x = \"if {\n|}\""},
        {"line continuing a string", "x = \"a\n  if ready|\"", "x = \"a\n  if ready\n  |\""},
        {"after a string that began above", "x = \"a\n  if ready\" + b|", "x = \"a\n  if ready\" + b\n  |"},
        {"code in an interpolation", "x = \"#{ foo {|", "x = \"#{ foo {\n    |"},
        {"inside a regex", "x = /a(|b/", "x = /a(\n|b/"},
        {"after a regex", "if x =~ /a(b/|", "if x =~ /a(b/\n    |"},
        {"inside a quoted symbol", "x = :\"if {|\"", "x = :\"if {\n|\""},
        {"comment after a header", "if ready # note {|", "if ready # note {\n    |"},
        {"comment stops the pair split", "f( # x|)", "f( # x\n    |)"},
        {"comment alone", "  # if ready|", "  # if ready\n  |"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(newline_with(parsing_source(), c.before), c.after) << c.name;
}

TEST(Newline, ZemlangWithoutATreeScansTheText)
{
    // The scan reads a double-quoted symbol as code, so its brace opens a block; the tree knows
    // better (above). The same holds with no highlighter at all.
    EXPECT_EQ(newline_with(treeless_source(), "x = :\"if {|\""), "x = :\"if {\n    |\"");
    EXPECT_EQ(newline("x = :\"if {|\"", LanguageId::Zemlang), "x = :\"if {\n    |\"");
    // An ordinary double-quoted string is recognised by the scan too, so its brace neither indents
    // nor splits.
    EXPECT_EQ(newline_with(treeless_source(), "x = \"if {|}\""), "x = \"if {\n|}\"");
}
