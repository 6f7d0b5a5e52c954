/*
 * Turns Enter and the two open-line commands into text edits, one per selection, that carry the
 * line's indentation along. For Zemlang, newline first finds out whether the break falls in a
 * literal or a comment, from a copied syntax tree if one is current and from a hand-written scan
 * otherwise; both give the same result type. That answer decides on extra indentation and on
 * splitting a bracket pair. The edits are all computed against the unchanged text and applied in
 * one call, and the carets are then placed from the ranges it returns.
 */
#include "editor/newline.h"

#include <algorithm>
#include <array>

#include <tree_sitter/api.h>

#include "base/utf8_text.h"
#include "settings.h"
#include "syntax/zemlang/indent.h"

namespace orv::editor {

using text::Edit;
using text::Selection;

namespace {

constexpr std::string_view blanks = " \t\n\r\f\v";

std::string_view trim_end(std::string_view s)
{
    const auto last = s.find_last_not_of(blanks);
    return last == std::string_view::npos ? std::string_view{} : s.substr(0, last + 1);
}

std::string_view trim(std::string_view s)
{
    s = trim_end(s);
    // On blank input the search gives npos, and substr would throw on that; the clamp to the size,
    // 0 here, yields an empty view.
    return s.substr(std::min(s.size(), s.find_first_not_of(blanks)));
}

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_name_char(char c) { return is_letter(c) || is_digit(c) || c == '_'; }
bool is_blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

// Whether one Zemlang line opens a block.
bool zemlang_block_header(std::string_view line) { return syntax::zemlang::zemlang_block_header(trim(line)); }

namespace {

// What the syntax tree or the text scan of a Zemlang document tells about a line break at one offset.
struct ZemlangScan {
    bool literal = false;
    std::optional<std::size_t> comment_start;  // the offset where a comment that reaches the break starts
};

// One level of nesting in the scan. A string level uses quote and interpolation; a code level uses
// depth, its count of open braces. The bottom level is code at depth 0, while code inside an
// interpolation starts at depth 1 for the brace that opened it.
struct ScanContext {
    bool in_string = false;
    char quote = 0;
    bool interpolation = false;
    std::uint64_t depth = 0;
};

// Words after which a value is expected, so that a slash behind them can start a regular
// expression. Any other word counts as a name, and the scan then weighs the spacing around the
// slash.
bool is_zemlang_keyword(std::string_view word)
{
    static constexpr std::array<std::string_view, 11> keywords = {"if",    "in",    "when",  "case",  "then",  "else",
                                                                  "while", "elsif", "yield", "raise", "return"};
    return std::find(keywords.begin(), keywords.end(), word) != keywords.end();
}

// Scans the document from its start to `s`, tracking strings, interpolations, comments and
// regular expressions. `line_code_start` is the first non-blank byte of the break's line.
ZemlangScan scan_zemlang(std::string_view text, std::size_t s, std::size_t line_code_start,
                         std::string_view line_before)
{
    std::vector<ScanContext> stack{ScanContext{}};
    bool operand_expected = true;
    bool after_name = false;
    bool symbol_context = false;
    bool line_began_in_string = false;
    bool noted = false;
    ZemlangScan result;
    std::size_t i = 0;
    // Yields a zero byte past the end, so looking one byte ahead needs no bounds check.
    const auto byte = [&](std::size_t at) { return at < text.size() ? text[at] : '\0'; };
    while (i < s) {
        // Recorded once, at the first step that reaches the line's code, because the string may
        // close again before the break. On a blank line line_code_start equals `s`, the loop ends
        // first and the flag stays false.
        if (!noted && i >= line_code_start) {
            line_began_in_string = stack.back().in_string;
            noted = true;
        }
        const char c = text[i];
        // Pushing or popping can invalidate this reference, so the branches that change the stack
        // must not use it afterwards.
        auto& top = stack.back();
        if (top.in_string) {
            if (c == top.quote) {
                stack.pop_back();
                operand_expected = after_name = false;
                ++i;
            } else if (c == '\\') {
                const char next = byte(i + 1);
                // Between double quotes a backslash takes the next byte with it, whatever that is.
                // Between single quotes it does so only before the quote or another backslash;
                // before an n, say, it is an ordinary byte and the scan moves on by one.
                i += top.quote == '"' || next == top.quote || next == '\\' ? 2 : 1;
            } else if (top.interpolation && c == '#' && byte(i + 1) == '{') {
                // The string stays on the stack below the new code level, so the scan falls back
                // into it when the matching brace closes.
                stack.push_back({false, 0, false, 1});
                operand_expected = true;
                after_name = false;
                i += 2;
            } else {
                ++i;
            }
            continue;
        }
        if (is_blank(c)) {
            ++i;
        } else if (is_letter(c) || c == '_') {
            auto j = i;
            while (j < text.size() && is_name_char(text[j]))
                ++j;
            const bool keyword = is_zemlang_keyword(text.substr(i, j - i));
            operand_expected = keyword;
            after_name = !keyword;
            i = j;
        } else if (c == '"' && !(symbol_context && i > 0 && text[i - 1] == ':')) {
            stack.push_back({true, '"', true, 0});
            ++i;
        } else if (c == '\'') {
            stack.push_back({true, '\'', false, 0});
            ++i;
        } else if (c == '#') {
            const auto line_end = std::min(text.find('\n', i), text.size());
            // A comment runs to the end of its line, so it holds the break when that end is not
            // before `s`. Otherwise the scan resumes on the line feed itself, which the last
            // branch handles and which makes an operand expected again.
            if (line_end >= s) {
                result.comment_start = i;
                break;
            }
            i = line_end;
        } else if (c == '/' && byte(i + 1) == '/') {
            // Two slashes are taken together as one operator, so the second cannot open a regular
            // expression of its own.
            operand_expected = true;
            after_name = false;
            i += 2;
        } else if (c == ')' || c == ']') {
            operand_expected = after_name = false;
            ++i;
        } else if (c == ':') {
            symbol_context = operand_expected || (after_name && i > 0 && is_blank(text[i - 1]));
            after_name = false;
            operand_expected = true;
            ++i;
        } else if (c == '{') {
            ++top.depth;
            after_name = false;
            operand_expected = true;
            ++i;
        } else if (c == '}') {
            // In "#{ {a} }" the depth goes 1, 2, 1, and the last brace pops back to the string.
            // The size check keeps the bottom level on the stack, and a stray brace at depth 0
            // changes nothing.
            if (top.depth == 1 && stack.size() > 1)
                stack.pop_back();
            else if (top.depth > 0)
                --top.depth;
            operand_expected = after_name = false;
            ++i;
        } else if (c == '/' && i + 1 < text.size()) {
            const char next = text[i + 1];
            // A slash is ambiguous between division and a regular expression. After a name the
            // spacing decides: `f /x/` starts an expression, while `a / b`, `a/b` and `a /= 2` do
            // not.
            const bool starts =
                operand_expected || (after_name && i > 0 && is_blank(text[i - 1]) && next != '=' &&
                                     std::string_view(" \t\n\f\r").find(next) == std::string_view::npos);
            std::optional<std::size_t> close;
            if (starts) {
                bool in_class = false;
                // The search may run past `s`, since a break inside the expression has the closing
                // slash behind it, but it stops at the end of the line. A slash within square
                // brackets does not close: in `/[/]/` the third slash does.
                for (auto j = i + 1; j < text.size(); ++j) {
                    const char r = text[j];
                    if (r == '\n')
                        break;
                    if (r == '\\') {
                        if (byte(j + 1) == '\n')
                            break;
                        ++j;
                    } else if (r == '[') {
                        in_class = true;
                    } else if (r == ']') {
                        in_class = false;
                    } else if (r == '/' && !in_class) {
                        close = j;
                        break;
                    }
                }
            }
            // Without a closing slash on the line this is a division, and its right operand comes
            // next.
            if (!close) {
                after_name = false;
                operand_expected = true;
                ++i;
            } else if (*close < s) {
                // An expression that closes before the break is a finished value, so a slash right
                // after it divides. One that closes at or after `s` contains the break.
                operand_expected = after_name = false;
                i = *close + 1;
            } else {
                result.literal = true;
                return result;
            }
        } else {
            // A digit ends a value, so the slash in `10/2` divides. Other bytes that get here,
            // such as operators, commas and line feeds, leave an operand expected.
            operand_expected = !is_digit(c);
            after_name = false;
            ++i;
        }
    }
    if (stack.back().in_string) {
        result.literal = true;
        return result;
    }
    auto code = line_before;
    if (result.comment_start) {
        // Only the code in front of the comment is judged. With the line starting at 40 and the
        // comment at 52, the first 12 bytes remain.
        const auto line_start = s - line_before.size();
        code = line_before.substr(
            0, std::min(line_before.size(), *result.comment_start - std::min(*result.comment_start, line_start)));
    }
    // The break itself lies outside a string here, but literal is still set, which makes newline
    // add neither an extra unit nor a pair split.
    if (line_began_in_string && zemlang_block_header(code))
        result.literal = true;
    return result;
}

// Lets the unique_ptr release what ts_tree_copy returned; that copy is owned here and needs its
// own ts_tree_delete.
struct TreeDelete {
    void operator()(TSTree* tree) const { ts_tree_delete(tree); }
};
using TreeCopy = std::unique_ptr<TSTree, TreeDelete>;

// The same questions as the text scan, answered from a tree that matches the text.
ZemlangScan zemlang_from_tree(const TSTree* tree, std::size_t s, std::size_t line_start, std::size_t line_code_start,
                              std::string_view line_before, const text::Rope& rope)
{
    ZemlangScan result;
    if (syntax::zemlang::zemlang_literal_before(tree, s)) {
        result.literal = true;
        return result;
    }
    // Asks for the byte before the break, not the one after it, so a comment that ends exactly at
    // `s` is still found. At offset 0 there is no such byte and the range is empty.
    const auto from = static_cast<std::uint32_t>(s > 0 ? s - 1 : 0);
    const TSNode node = ts_node_descendant_for_byte_range(ts_tree_root_node(tree), from, static_cast<std::uint32_t>(s));
    if (!ts_node_is_null(node)) {
        const std::string_view kind = ts_node_type(node);
        if (kind == "comment" || kind == "directive_comment")
            result.comment_start = ts_node_start_byte(node);
    }
    auto code = line_before;
    // A comment that starts on an earlier line clamps to column 0, which leaves no code on this
    // line to judge.
    if (result.comment_start)
        code =
            code.substr(0, std::min(code.size(), *result.comment_start - std::min(*result.comment_start, line_start)));
    // A header-like line whose first character is still inside a string continues that string.
    if (line_code_start < s && zemlang_block_header(code)) {
        // The offset just behind the line's first character. Stepping over the whole UTF-8
        // sequence keeps it on a character boundary: a three-byte character at 40 gives 43.
        const auto past =
            line_code_start + utf8_sequence_length(static_cast<unsigned char>(rope.byte_at(line_code_start)));
        result.literal = syntax::zemlang::zemlang_literal_before(tree, past);
    }
    return result;
}

}  // namespace

void newline(Editor& editor, Editor::Cx& cx)
{
    if (editor.mode().kind == EditorMode::Kind::SingleLine) {
        cx.emit(event::Enter{});
        return;
    }
    // Cleared here and again at the end, so the line break forms an undo step of its own, joined
    // neither to the typing before it nor to what follows.
    editor.buffer_mut().clear_last_edit();
    const auto& config = cx.global<settings::Settings>().config();
    const auto unit = config.indent_unit();
    const auto& row = syntax::spec(editor.language());
    const bool zemlang = editor.language() == syntax::LanguageId::Zemlang;
    // A Zemlang buffer asks its syntax tree when the tree matches the text, and scans the text
    // otherwise. The copy keeps the tree valid whatever the highlighter does meanwhile.
    TreeCopy tree;
    // Filled only when there is no usable tree, and once for all selections, since the scan needs
    // the document in one piece.
    std::string whole;
    if (zemlang) {
        auto* highlighter = editor.highlighter();
        const bool current = highlighter && highlighter->update(editor.buffer_mut());
        if (current && highlighter->tree())
            tree.reset(ts_tree_copy(highlighter->tree()));
        else
            whole = editor.buffer().text().to_string();
    }
    const auto& buffer = editor.buffer();
    const auto& rope = buffer.text();

    std::vector<Edit> edits;
    std::vector<std::size_t> tails;  // per edit: the bytes after the caret
    for (const auto& sel : editor.selections().selections()) {
        const auto s = sel.start();
        const auto e = sel.end();
        // A selection across several lines takes its indentation from the line where it starts;
        // the edit replaces all of it.
        const auto line = static_cast<std::size_t>(rope.offset_to_point(s).row);
        const auto line_start = rope.line_start(line);
        const auto indent_end = buffer.line_indent_end(line);
        const auto indent = rope.text_in(line_start, indent_end);
        const auto before = rope.text_in(line_start, s);
        // The one whole character behind the selection, compared with a closing bracket below. It
        // is empty at the end of the text, so no pair matches there.
        const auto next =
            e < rope.size()
                ? rope.text_in(
                      e, std::min(rope.size(), e + utf8_sequence_length(static_cast<unsigned char>(rope.byte_at(e)))))
                : std::string();
        std::string_view code = before;
        bool literal = false;
        bool cut = false;
        if (zemlang) {
            // On a line that is blank up to the break the search finds nothing and the clamp makes
            // this equal to `s`. Both scans then skip the test of the line's first character.
            const auto first_code = line_start + std::min(before.find_first_not_of(" \t"), before.size());
            const auto scan = tree ? zemlang_from_tree(tree.get(), s, line_start, first_code, before, rope)
                                   : scan_zemlang(whole, s, first_code, before);
            literal = scan.literal;
            if (scan.comment_start) {
                // A bracket inside a comment must not be split, hence the flag. The indentation
                // still follows the code in front: `if x # note` is judged as `if x`.
                cut = true;
                code = code.substr(
                    0, std::min(code.size(), *scan.comment_start - std::min(*scan.comment_start, line_start)));
            }
        }
        bool extra = false;
        const auto code_end = trim_end(code);
        // A Zemlang line that is no block header still gets the check against the language's
        // indent triggers. A line without code before the break adds nothing.
        if (!literal && !code_end.empty()) {
            if (zemlang && zemlang_block_header(code))
                extra = true;
            else
                extra = std::any_of(row.indent_triggers.begin(), row.indent_triggers.end(),
                                    [&](std::string_view t) { return code_end.ends_with(t); });
        }
        std::string inserted = "\n" + indent + (extra ? unit : std::string());
        std::size_t tail = 0;
        // Blanks between the opening bracket and the caret are ignored, but the closing one must
        // follow directly. Pairs with equal ends, such as quotes, are left out because the text
        // alone does not tell an opening one from a closing one.
        if (!literal && !cut && !row.pairs.empty()) {
            const auto trimmed = trim_end(before);
            for (const auto& pair : row.pairs) {
                if (pair.open != pair.close && trimmed.ends_with(pair.open) && next == pair.close) {
                    const auto appended = "\n" + indent;
                    inserted += appended;
                    tail = appended.size();
                    break;
                }
            }
        }
        // Both vectors grow together, one entry per selection, because the carets are later found
        // by index.
        edits.push_back({std::move(inserted), {s, e}});
        tails.push_back(tail);
    }
    const auto ranges = editor.apply_edits(std::move(edits), text::UndoKind::Other, cx);
    if (!ranges.empty()) {
        std::vector<Selection> carets;
        for (std::size_t i = 0; i < ranges.size(); ++i) {
            // Steps back over the closing bracket's line. With 4 spaces of indentation and an
            // extra unit of 4, a split inserts 9 + 5 = 14 bytes, the tail is 5 and the caret lands
            // 9 bytes after the old start, on the indented middle line.
            const auto at = ranges[i].end - (i < tails.size() ? tails[i] : 0);
            carets.push_back({std::nullopt, at, at});
        }
        editor.set_selections(std::move(carets), editor.selections().primary_index());
    }
    editor.buffer_mut().clear_last_edit();
}

namespace {

enum class LineSide { Above, Below };

// A line above or below each caret's line, indented like it.
void open_line(Editor& editor, LineSide side, Editor::Cx& cx)
{
    // A field has one line: the keystroke belongs to the view around it.
    if (editor.mode().kind == EditorMode::Kind::SingleLine)
        return;
    editor.buffer_mut().clear_last_edit();
    const auto& buffer = editor.buffer();
    const auto& rope = buffer.text();
    std::vector<Edit> edits;
    for (const auto& sel : editor.selections().selections()) {
        // The line of the head counts, even if the selection spans several. Both edits below have
        // empty ranges, so selected text is kept.
        const auto line = static_cast<std::size_t>(rope.offset_to_point(sel.head).row);
        const auto indent = rope.text_in(rope.line_start(line), buffer.line_indent_end(line));
        std::string inserted;
        inserted.reserve(indent.size() + 1);
        if (side == LineSide::Above) {
            inserted.append(indent).push_back('\n');
            const auto start = rope.line_start(line);
            edits.push_back({std::move(inserted), {start, start}});
        } else {
            inserted.append("\n").append(indent);
            // Inserting at the end of the line's content leaves the line whole, wherever the caret
            // stood in it.
            const auto end = rope.line_content_end(line);
            edits.push_back({std::move(inserted), {end, end}});
        }
    }
    const auto ranges = editor.apply_edits(std::move(edits), text::UndoKind::Other, cx);
    if (ranges.empty())
        return;
    if (side == LineSide::Below) {
        editor.set_carets_at(ranges);
        return;
    }
    // The text inserted above ends with a line feed, so the caret belongs one byte before its end.
    // With 4 spaces inserted at 100 the range is 100 to 105 and the caret goes to 104.
    std::vector<Selection> carets;
    for (const auto& r : ranges)
        carets.push_back({std::nullopt, r.end - 1, r.end - 1});
    editor.set_selections(std::move(carets), editor.selections().primary_index());
}

}  // namespace

// Unlike newline_below, this opens a line in an auto-height editor too.
void newline_above(Editor& editor, Editor::Cx& cx) { open_line(editor, LineSide::Above, cx); }

void newline_below(Editor& editor, Editor::Cx& cx)
{
    // A bounded input confirms instead: its host sends or commits the text.
    if (editor.mode().kind == EditorMode::Kind::AutoHeight) {
        cx.emit(event::Enter{});
        return;
    }
    open_line(editor, LineSide::Below, cx);
}

}  // namespace orv::editor
