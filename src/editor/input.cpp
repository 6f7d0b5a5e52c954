/*
 * Turns typed characters and the platform's input-method calls into edits of an editor. type_text
 * tries its helpers in a fixed order: step over a closer that is already there, open a pair, give
 * up a level of indentation, and at last insert the text plainly. The input handler translates
 * between the platform's UTF-16 positions and the buffer's byte offsets, and runs its work as
 * updates of the editor. Text still being composed is remembered as the marked range in the
 * editor's view, which the next composition or commit replaces unless it names a range itself.
 */
#include "editor/input.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "base/utf8_text.h"
#include "editor/element/element.h"
#include "framework/text_system.h"
#include "settings.h"
#include "text/movement.h"
#include "text/rope.h"

namespace orv::editor {

using text::Edit;
using text::Selection;

// The rope keeps UTF-16 counts in every node, so both directions cost O(log n) and copy nothing.
ByteOffset utf16_to_offset(const text::Buffer& buffer, std::uint64_t utf16_index)
{
    // The two counts part at the first character beyond ASCII: in "éa" the "a" has UTF-16 index 1
    // but byte offset 2.
    return buffer.text().utf16_to_offset(static_cast<std::size_t>(utf16_index));
}

std::uint64_t offset_to_utf16(const text::Buffer& buffer, ByteOffset offset)
{
    return buffer.text().offset_to_utf16(offset);
}

namespace {

std::optional<text::Chars::Char> char_after(const text::Buffer& buffer, ByteOffset offset)
{
    return text::Chars(buffer.text(), offset, text::Chars::Direction::Forward).next();
}

std::optional<text::Chars::Char> char_before(const text::Buffer& buffer, ByteOffset offset)
{
    return text::Chars(buffer.text(), offset, text::Chars::Direction::Backward).next();
}

bool next_text_is(const text::Buffer& buffer, ByteOffset at, std::string_view expected)
{
    const auto& rope = buffer.text();
    // The length is tested first, so that text_in is not asked for bytes past the end.
    return at + expected.size() <= rope.size() && rope.text_in(at, at + expected.size()) == expected;
}

bool previous_text_is(const text::Buffer& buffer, ByteOffset at, std::string_view expected)
{
    // The test before the subtraction matters, as offsets are unsigned: at offset 1 with an
    // expected length of 4 the start would wrap round.
    return at >= expected.size() && buffer.text().text_in(at - expected.size(), at) == expected;
}

bool self_closing(const syntax::Pair& pair) { return pair.open == pair.close; }

// What may follow a caret for a pair to open there.
bool allows_pair_before(const text::Buffer& buffer, ByteOffset caret, const syntax::Pair& pair)
{
    // At the end of the text there is no next character, and a pair may open.
    const auto next = char_after(buffer, caret);
    if (!next)
        return true;
    if (text::movement::char_class(next->code) == text::movement::CharClass::Whitespace)
        return true;
    // In "f(|)" another "(" gets its closer, because a ")" follows the caret. In front of a word,
    // as in "|name", it does not, since the closer would land between the opener and the word it
    // was typed for.
    constexpr std::u32string_view closers = U")]}>;,";
    if (closers.find(next->code) != std::u32string_view::npos)
        return true;
    // When every caret stands before the mark, step_over_closer has acted already. This case is
    // for several carets of which just some stand there.
    return self_closing(pair) && next_text_is(buffer, caret, pair.close);
}

// A quote-like pair does not open right after a word character or after the same mark: there
// the typed mark most likely closes something.
bool allows_pair_after(const text::Buffer& buffer, ByteOffset caret, const syntax::Pair& pair, std::string_view typed)
{
    if (!self_closing(pair))
        return true;
    const auto previous = char_before(buffer, caret);
    if (!previous)
        return true;
    // Where the apostrophe is a pair of the language, typing it after "don" thus inserts a single
    // mark.
    if (text::movement::char_class(previous->code) == text::movement::CharClass::Word)
        return false;
    return !previous_text_is(buffer, caret, typed);
}

bool allows_pairing(const text::Buffer& buffer, ByteOffset caret, const syntax::Pair& pair, std::string_view typed)
{
    return allows_pair_before(buffer, caret, pair) && allows_pair_after(buffer, caret, pair, typed);
}

std::vector<ByteRange> as_ranges(const std::vector<Selection>& selections)
{
    std::vector<ByteRange> ranges;
    ranges.reserve(selections.size());
    for (const auto& s : selections)
        ranges.push_back({s.start(), s.end()});
    return ranges;
}

// Ends the step of a command that places the selections itself: they are set, and undo's
// record of where the step left them follows them.
void finish_step(Editor& editor, std::vector<Selection> selections, Editor::Cx& cx)
{
    // The index is kept as it is, so callers must hand over as many selections as there were, in
    // the same order.
    const auto primary = editor.selections().primary_index();
    // Has to come after the edit, whose undo step it amends, and before the selections are moved
    // away below.
    editor.buffer_mut().set_last_selections_after(as_ranges(selections));
    editor.select(std::move(selections), primary, cx);
}

// Insertions at sorted positions as one batch; insertions at the same position are joined in
// order, so that touching selections cannot produce two edits at one point.
std::vector<Edit> joined_insertions(const std::vector<std::pair<ByteOffset, std::string>>& insertions)
{
    // Selections 0 to 3 and 3 to 5 wrapped in parentheses give insertions at 0, 3, 3 and 5, and
    // the two at 3 become one edit with the text ")(". Each insertion is compared with the last
    // edit alone, so the input must be sorted.
    std::vector<Edit> edits;
    for (const auto& [at, inserted] : insertions) {
        if (!edits.empty() && edits.back().range.start == at)
            edits.back().text += inserted;
        else
            edits.push_back({inserted, {at, at}});
    }
    return edits;
}

// In "f(|)" a typed ")" moves the caret to "f()|" and leaves the text as it is. It is all or
// nothing: if one caret has something else after it, none moves and type_text goes on. Who wrote
// the closer plays no part; the text after the caret decides.
bool step_over_closer(Editor& editor, std::string_view typed, std::span<const syntax::Pair> pairs, Editor::Cx& cx)
{
    const bool closes =
        std::any_of(pairs.begin(), pairs.end(), [&](const syntax::Pair& p) { return p.close == typed; });
    if (!closes || !editor.selections().all_carets())
        return false;
    const auto& buffer = editor.buffer();
    const auto& current = editor.selections().selections();
    if (!std::all_of(current.begin(), current.end(),
                     [&](const Selection& s) { return next_text_is(buffer, s.head, typed); }))
        return false;
    std::vector<Selection> moved;
    moved.reserve(current.size());
    for (const auto& s : current) {
        // type_text lets just a single character through to here, so one step to the right clears
        // the closer.
        const auto to = text::movement::right(buffer, s.head);
        moved.push_back({std::nullopt, to, to});
    }
    editor.select(std::move(moved), editor.selections().primary_index(), cx);
    return true;
}

// Every selection gets the pair around it as one step of the given kind; a selection keeps its
// text and its direction, and a caret ends up between its pair.
void wrap_selections(Editor& editor, const syntax::Pair& pair, text::UndoKind kind, Editor::Cx& cx)
{
    const auto current = editor.selections().selections();
    std::vector<std::pair<ByteOffset, std::string>> insertions;
    std::vector<Selection> after;
    // Bytes added by the selections before this one. Wrapping 0 to 3 and 5 to 7 in "(" and ")"
    // leaves the first at 1 to 4; the shift is then 2, and the second ends up at 8 to 10.
    std::uint64_t shift = 0;
    for (const auto& s : current) {
        const std::uint64_t start = s.start() + shift + pair.open.size();
        const std::uint64_t end = s.end() + shift + pair.open.size();
        if (s.is_caret()) {
            // Both marks go in as one insertion, and the new caret is placed just behind the
            // opener, between the two.
            insertions.emplace_back(s.head, std::string(pair.open) + std::string(pair.close));
            after.push_back({std::nullopt, start, start});
        } else {
            insertions.emplace_back(s.start(), std::string(pair.open));
            insertions.emplace_back(s.end(), std::string(pair.close));
            after.push_back(s.is_forward() ? Selection{std::nullopt, start, end} : Selection{std::nullopt, end, start});
        }
        shift += pair.open.size() + pair.close.size();
    }
    // If no edit was made, the offsets worked out above are dropped, as they fit just the text
    // with the marks in it.
    if (editor.apply_edits(joined_insertions(insertions), kind, cx).empty())
        return;
    finish_step(editor, std::move(after), cx);
}

// Tells type_text whether the character has been dealt with. On No nothing has been changed, and
// the next helper may try.
enum class Opened : std::uint8_t { Yes, No };

Opened open_pair(Editor& editor, std::string_view typed, std::span<const syntax::Pair> pairs, Editor::Cx& cx)
{
    const auto found = std::find_if(pairs.begin(), pairs.end(), [&](const syntax::Pair& p) { return p.open == typed; });
    if (found == pairs.end())
        return Opened::No;
    const auto& pair = *found;
    // One real selection is enough: the carets beside it then get an empty pair too, without a
    // look at what surrounds them.
    if (!editor.selections().all_carets()) {
        wrap_selections(editor, pair, text::UndoKind::Other, cx);
        return Opened::Yes;
    }
    const auto& current = editor.selections().selections();
    // The carets act alike: if one of them stands where no pair may open, none gets the closer and
    // the mark is left for the plain insertion.
    const bool every_caret_pairs = std::all_of(current.begin(), current.end(), [&](const Selection& s) {
        return allows_pairing(editor.buffer(), s.head, pair, typed);
    });
    if (!every_caret_pairs)
        return Opened::No;
    // Emphasis marks are typed one at a time; only a selection gets them on both sides. A pair
    // at carets alone is a typing step.
    if (typed == "*" || typed == "_")
        editor.insert(typed, cx);
    else
        wrap_selections(editor, pair, text::UndoKind::Typing, cx);
    return Opened::Yes;
}

// Whether only blanks come before the caret on its line, and they end with one indent unit.
bool blank_prefix_ends_with(const text::Buffer& buffer, ByteOffset caret, std::string_view unit)
{
    // With a unit of four spaces, a line of eight spaces before the caret qualifies, a line of two
    // fails here, and "x" followed by four spaces fails in the walk back below.
    if (!previous_text_is(buffer, caret, unit))
        return false;
    text::Chars chars(buffer.text(), caret, text::Chars::Direction::Backward);
    while (const auto c = chars.next()) {
        if (c->code == U'\n' || c->code == U'\r')
            return true;
        if (c->code != U' ' && c->code != U'\t')
            return false;
    }
    // The walk ran into the start of the text, so the caret is on the first line and just blanks
    // come before it.
    return true;
}

// Typing a closer on a blank line gives up one level of the indentation that the opener added.
// Only plain carets qualify: a selection's head says nothing about where its text is indented.
bool outdent_closer(Editor& editor, std::string_view typed, Editor::Cx& cx)
{
    if (typed != ")" && typed != "}" && typed != "]")
        return false;
    if (!editor.selections().all_carets())
        return false;
    const auto unit = cx.global<settings::Settings>().config().indent_unit();
    const auto& current = editor.selections().selections();
    if (!std::all_of(current.begin(), current.end(),
                     [&](const Selection& s) { return blank_prefix_ends_with(editor.buffer(), s.head, unit); }))
        return false;
    editor.edit_selections(
        [&](const Selection& s) {
            const auto head = s.head;
            // The unit before the caret is replaced by the closer in one edit: with the caret
            // after eight spaces and a unit of four, bytes 4 to 8 of the line become "}" and four
            // spaces stay. The subtraction cannot wrap, because blank_prefix_ends_with has found
            // the unit there for each caret.
            return Edit{std::string(typed), {head - unit.size(), head}};
        },
        cx);
    return true;
}

std::pair<ByteOffset, ByteOffset> ordered(ByteOffset a, ByteOffset b) { return {std::min(a, b), std::max(a, b)}; }

}  // namespace

void type_text(Editor& editor, std::string_view text, Editor::Cx& cx)
{
    // Tested ahead of the helpers, since step_over_closer edits nothing and would still move the
    // carets of a read-only text.
    if (editor.read_only())
        return;
    // Longer texts, such as a whole word committed at once, go in as they are, and so does typing
    // in single-line fields like those of the find bar.
    if (!is_single_character(text) || editor.mode().kind == EditorMode::Kind::SingleLine) {
        editor.insert(text, cx);
        return;
    }
    const auto pairs = syntax::spec(editor.language()).pairs;
    // Must come before open_pair: for a quote the opener and the closer are the same mark, and
    // typing it in front of an existing one is meant to pass it, not to open another pair.
    if (step_over_closer(editor, text, pairs, cx))
        return;
    if (open_pair(editor, text, pairs, cx) == Opened::Yes)
        return;
    if (outdent_closer(editor, text, cx))
        return;
    editor.insert(text, cx);
}

namespace {

// Answers the platform's questions about one editor and carries out its requests. The editor is
// held weakly, so a handler that is still around does not keep a closed one alive.
class EditorInputHandler final : public framework::InputHandler {
public:
    EditorInputHandler(framework::WeakEntity<Editor> editor, framework::Bounds element_bounds, framework::App& app)
        : m_editor(std::move(editor)), m_element_bounds(element_bounds), m_app(app)
    {
    }

    std::optional<std::pair<std::string, framework::Utf16Range>> text_for_range(framework::Utf16Range range,
                                                                                framework::Window&) override
    {
        return run([&](Editor& editor, Editor::Cx&) {
            const auto& buffer = editor.buffer();
            const auto [start, end] = byte_range(buffer, range);
            // The range that was really read goes back with the text, since it can differ from the
            // one asked for, as when its ends came in reversed.
            const framework::Utf16Range used{static_cast<std::size_t>(offset_to_utf16(buffer, start)),
                                             static_cast<std::size_t>(offset_to_utf16(buffer, end))};
            return std::optional(std::pair{buffer.text_in(start, end), used});
        });
    }

    std::optional<std::pair<framework::Utf16Range, bool>> selected_range(framework::Window&) override
    {
        return run([](Editor& editor, Editor::Cx&) {
            const auto primary = editor.selections().primary();
            const auto& buffer = editor.buffer();
            const framework::Utf16Range range{static_cast<std::size_t>(offset_to_utf16(buffer, primary.start())),
                                              static_cast<std::size_t>(offset_to_utf16(buffer, primary.end()))};
            // The range is given in ascending order, so this flag is what tells that the head lies
            // before the anchor.
            return std::optional(std::pair{range, primary.head < primary.anchor});
        });
    }

    std::optional<framework::Utf16Range> marked_range(framework::Window&) override
    {
        return run([](Editor& editor, Editor::Cx&) -> std::optional<framework::Utf16Range> {
            const auto& marked = editor.view().marked_range;
            if (!marked)
                return std::nullopt;
            const auto& buffer = editor.buffer();
            return framework::Utf16Range{static_cast<std::size_t>(offset_to_utf16(buffer, marked->start)),
                                         static_cast<std::size_t>(offset_to_utf16(buffer, marked->end))};
        });
    }

    void unmark_text(framework::Window&) override
    {
        // Just the mark goes; the composed text stays in the buffer as ordinary text.
        m_editor.update(m_app, [](Editor& editor, Editor::Cx&) { editor.view().marked_range.reset(); });
    }

    void replace_text_in_range(std::optional<framework::Utf16Range> range, std::string_view text,
                               framework::Window&) override
    {
        m_editor.update(m_app, [&](Editor& editor, Editor::Cx& cx) { commit(editor, range, text, cx); });
    }

    void replace_and_mark_text_in_range(std::optional<framework::Utf16Range> range, std::string_view text,
                                        std::optional<framework::Utf16Range> selected_in_text,
                                        framework::Window&) override
    {
        m_editor.update(m_app,
                        [&](Editor& editor, Editor::Cx& cx) { compose(editor, range, text, selected_in_text, cx); });
    }

    std::optional<framework::Bounds> bounds_for_range(framework::Utf16Range range, framework::Window&) override
    {
        return run([&](Editor& editor, Editor::Cx&) { return caret_bounds(editor, range); });
    }

    std::optional<std::size_t> character_index_for_point(framework::Point point, framework::Window&) override
    {
        return run([&](Editor& editor, Editor::Cx&) -> std::optional<std::size_t> {
            const auto offset = editor.offset_for_position(point);
            if (!offset)
                return std::nullopt;
            return static_cast<std::size_t>(offset_to_utf16(editor.buffer(), *offset));
        });
    }

private:
    // Runs an answer as an update of the editor; nothing once the editor is gone.
    template <class F>
    auto run(F&& f) -> std::invoke_result_t<F&, Editor&, Editor::Cx&>
    {
        auto answer = m_editor.update(m_app, std::forward<F>(f));
        // There are two layers here: the update yields nothing when the editor is gone, and the
        // answer inside may itself be empty. One layer is taken off, so the function passed in has
        // to return an optional.
        if (!answer)
            return std::nullopt;
        return std::move(*answer);
    }

    static std::pair<ByteOffset, ByteOffset> byte_range(const text::Buffer& buffer, framework::Utf16Range range)
    {
        // Either end may come first in the platform's range; the edits and reads that follow need
        // the lower one first.
        return ordered(utf16_to_offset(buffer, range.start), utf16_to_offset(buffer, range.end));
    }

    static void commit(Editor& editor, std::optional<framework::Utf16Range> range, std::string_view text,
                       Editor::Cx& cx)
    {
        auto& marked = editor.view().marked_range;
        if (range || marked) {
            // A range that is named wins over the marked one. The ends are copied out here because
            // the mark is cleared before the insertion.
            const auto [start, end] = range ? byte_range(editor.buffer(), *range)
                                            : std::pair<ByteOffset, ByteOffset>{marked->start, marked->end};
            editor.select({Selection{std::nullopt, start, end}}, 0, cx);
            marked.reset();
            // Calls insert and not type_text, so text that ends a composition or replaces a named
            // range goes through none of the pairing helpers.
            editor.insert(text, cx);
            return;
        }
        type_text(editor, text, cx);
    }

    static void compose(Editor& editor, std::optional<framework::Utf16Range> range, std::string_view text,
                        std::optional<framework::Utf16Range> selected_in_text, Editor::Cx& cx)
    {
        auto& marked = editor.view().marked_range;
        if (editor.read_only()) {
            // Nothing is written, so no composition can stand in the text.
            marked.reset();
            cx.notify();
            return;
        }
        std::pair<ByteOffset, ByteOffset> replaced;
        if (range) {
            replaced = byte_range(editor.buffer(), *range);
        } else if (marked) {
            replaced = {marked->start, marked->end};
        } else {
            // With neither a range nor a mark this is the start of a composition, which takes the
            // place of the primary selection.
            const auto primary = editor.selections().primary();
            replaced = {primary.start(), primary.end()};
        }
        const auto [start, end] = replaced;
        // Leaves a single selection, so a composition runs in one place even if there were several
        // carets.
        editor.select({Selection{std::nullopt, start, end}}, 0, cx);
        editor.apply_edits({Edit{std::string(text), {start, end}}}, text::UndoKind::Other, cx);
        // Counted in bytes: composing "ni" at 5 marks 5 to 7, and a following "你" of three bytes
        // replaces that and marks 5 to 8.
        const ByteOffset text_end = start + text.size();
        // An empty text ends the composition, and an empty mark must not stay behind for the next
        // commit to replace.
        if (text.empty())
            marked.reset();
        else
            marked = ByteRange{start, text_end};
        Selection after{std::nullopt, text_end, text_end};
        if (selected_in_text) {
            // These positions count UTF-16 units from the start of the composed text, not of the
            // buffer, so they are converted against that text: unit 1 in "你好" is byte 3, which is
            // added to start.
            after.anchor = start + framework::utf16_to_byte(text, selected_in_text->start);
            after.head = start + framework::utf16_to_byte(text, selected_in_text->end);
        }
        editor.select({after}, 0, cx);
    }

    // Gives a box 2 wide and one line high at the start of the range; the end of the range plays
    // no part.
    std::optional<framework::Bounds> caret_bounds(const Editor& editor, framework::Utf16Range range) const
    {
        // Without a layout there are no drawn rows to measure against, so there is no answer.
        const auto& layout = editor.layout_snapshot();
        if (!layout)
            return std::nullopt;
        const auto offset = utf16_to_offset(editor.buffer(), range.start);
        const auto position = editor.display_position(offset);
        // Stays null when the row of the offset is not among those laid out, and then no bounds
        // are given.
        const RowLayout* drawn = nullptr;
        // At the seam of two pieces both hold the offset; the loop runs on, so the later piece is
        // taken.
        for (const auto& row : layout->rows) {
            if (row.line != position.line || row.row != position.row)
                continue;
            // A long line is drawn in pieces that share its row; the piece holding the offset wins.
            if (!drawn || (row.start <= offset && offset <= row.end))
                drawn = &row;
        }
        if (!drawn)
            return std::nullopt;
        // The position counts from the start of the text, so the text's inset is added and the
        // scrolled part taken off: left 100, inset 40, position 250 and scroll 200 give 190.
        const auto x =
            m_element_bounds.left() + layout->text_left + static_cast<float>(position.x - editor.view().scroll_x);
        const auto y = m_element_bounds.top() + drawn->y;
        return framework::Bounds{{x, y}, {2, layout->line_height}};
    }

    framework::WeakEntity<Editor> m_editor;
    // Where the element lay when the handler was made. caret_bounds builds on it, so an element
    // that has moved needs a new handler.
    framework::Bounds m_element_bounds;
    // Held by reference, so the app must outlive the handler.
    framework::App& m_app;
};

}  // namespace

std::shared_ptr<framework::InputHandler> make_input_handler(framework::Entity<Editor> editor,
                                                            framework::Bounds element_bounds, framework::App& app)
{
    return std::make_shared<EditorInputHandler>(editor.downgrade(), element_bounds, app);
}

}  // namespace orv::editor
