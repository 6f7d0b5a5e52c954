/*
 * Adds further selections that hold the same text as the primary one. The commands that grow the
 * set step by step take the needle from the primary selection, search a flat copy of the buffer
 * beyond the outermost selection, wrap around the text's end and make the new match primary. When
 * there are only carets, the first call selects a word and stops, so the next call has something
 * to look for. Selecting all matches does both in one call and replaces the whole set.
 */
#include "editor/occurrences.h"

#include <algorithm>
#include <limits>
#include <string>

#include "base/utf8_text.h"
#include "editor/motion.h"
#include "text/movement.h"

namespace orv::editor {

using text::Selection;

namespace {

bool is_word_character(char32_t c) { return text::movement::char_class(c) == text::movement::CharClass::Word; }

bool word_character_before(std::string_view text, std::size_t at)
{
    if (at == 0)
        return false;
    // Walks back to the first byte of the character that ends at `at`. Behind a two-byte letter at
    // 0, `at` is 2, byte 1 is no boundary and decoding starts at 0.
    auto start = at - 1;
    while (start > 0 && !is_char_boundary(text, start))
        --start;
    return is_word_character(decode_utf8(text, start).code_point);
}

bool word_character_at(std::string_view text, std::size_t at)
{
    return at < text.size() && is_word_character(decode_utf8(text, at).code_point);
}

std::optional<ByteRange> search_range(std::string_view text, std::string_view needle, std::size_t from,
                                      WholeWord whole_word)
{
    // The first test keeps the subtraction from wrapping around. A match rejected as part of a
    // longer word resumes one byte later: in "concat cat", "cat" at 3 fails because of the n
    // before it, and the one at 7 is returned.
    while (from <= text.size() && text.size() - from >= needle.size()) {
        const auto at = text.find(needle, from);
        if (at == std::string_view::npos)
            return std::nullopt;
        const auto end = at + needle.size();
        if (whole_word == WholeWord::No || (!word_character_before(text, at) && !word_character_at(text, end)))
            return ByteRange{at, end};
        from = at + 1;
    }
    return std::nullopt;
}

// Only an exact match of both ends counts; a selection that merely overlaps the range does not
// cover it.
bool covers(const std::vector<Selection>& selections, ByteRange range)
{
    return std::ranges::any_of(selections,
                               [&](const Selection& s) { return s.start() == range.start && s.end() == range.end; });
}

ByteOffset largest_end(const std::vector<Selection>& selections)
{
    ByteOffset end = 0;
    for (const auto& s : selections)
        end = std::max(end, s.end());
    return end;
}

Selection over(ByteRange range) { return {std::nullopt, range.start, range.end}; }

// The primary selection's text, to look for. With carets only, the word at the primary caret is
// selected instead, and there is nothing to look for yet.
std::optional<std::string> needle_or_select_word(Editor& editor, Editor::Cx& cx)
{
    if (editor.selections().all_carets()) {
        select_word(editor, cx);
        return std::nullopt;
    }
    const auto primary = editor.selections().primary();
    return editor.buffer().text().text_in(primary.start(), primary.end());
}

// The occurrence joins the selections as the primary one, unless a selection covers it already.
void add_occurrence(Editor& editor, std::vector<Selection> selections, ByteRange occurrence, Editor::Cx& cx)
{
    if (covers(selections, occurrence))
        return;
    selections.push_back(over(occurrence));
    const auto index = selections.size() - 1;
    editor.select(std::move(selections), index, cx);
}

}  // namespace

std::optional<ByteRange> find_occurrence(const Editor& editor, std::string_view needle, ByteOffset from,
                                         WholeWord whole_word)
{
    if (needle.empty())
        return std::nullopt;
    const auto text = editor.buffer().text().to_string();
    const auto start = std::min(from, text.size());
    if (auto found = search_range(text, needle, start, whole_word))
        return found;
    // This pass takes in the whole text, so it can return an occurrence that is already selected.
    // Callers check for that with covers.
    return search_range(text, needle, 0, whole_word);
}

void select_next(Editor& editor, Editor::Cx& cx)
{
    const auto needle = needle_or_select_word(editor, cx);
    if (!needle)
        return;
    const auto primary = editor.selections().primary();
    const auto word = text::movement::word_range(editor.buffer(), primary.start());
    // When the primary selection is exactly one word, only whole words match, so "cat" passes over
    // "concat". Selecting just a part such as "ca" also finds it inside longer words.
    const auto whole_word =
        word.first == primary.start() && word.second == primary.end() ? WholeWord::Yes : WholeWord::No;
    auto selections = editor.selections().selections();
    const auto occurrence = find_occurrence(editor, *needle, largest_end(selections), whole_word);
    if (occurrence)
        add_occurrence(editor, std::move(selections), *occurrence, cx);
}

void skip_select_next(Editor& editor, Editor::Cx& cx)
{
    if (editor.selections().selections().size() < 2) {
        select_next(editor, cx);
        return;
    }
    const auto primary = editor.selections().primary();
    const auto needle = editor.buffer().text().text_in(primary.start(), primary.end());
    auto selections = editor.selections().selections();
    const auto primary_index = std::min<std::size_t>(editor.selections().primary_index(), selections.size() - 1);
    selections.erase(selections.begin() + static_cast<std::ptrdiff_t>(primary_index));
    // The dropped selection's end still counts, or the search could return that same occurrence at
    // once. With "a a" fully selected and the second one primary, the search starts at 3, wraps to
    // the first, finds it covered and leaves it as the only selection.
    const auto from = std::max(largest_end(selections), primary.end());
    const auto occurrence = find_occurrence(editor, needle, from, WholeWord::No);
    if (occurrence && !covers(selections, *occurrence))
        selections.push_back(over(*occurrence));
    // The erased entry was one of at least two, so the list is not empty. Its last entry becomes
    // primary, whether or not a match was added.
    const auto index = selections.size() - 1;
    editor.select(std::move(selections), index, cx);
}

void select_previous(Editor& editor, Editor::Cx& cx)
{
    const auto maybe_needle = needle_or_select_word(editor, cx);
    if (!maybe_needle)
        return;
    const std::string_view needle = *maybe_needle;
    const auto& buffer = editor.buffer();
    auto selections = editor.selections().selections();
    auto before = std::numeric_limits<ByteOffset>::max();
    for (const auto& s : selections)
        before = std::min(before, s.start());
    const auto text = buffer.text().to_string();
    // Cutting the text at the earliest selection makes a match end before it. If there is none,
    // the last occurrence in the whole text is taken.
    const auto head = std::string_view(text).substr(0, std::min(before, text.size()));
    auto at = head.size() >= needle.size() ? head.rfind(needle) : std::string_view::npos;
    if (at == std::string_view::npos)
        at = text.rfind(needle);
    if (at == std::string::npos)
        return;
    add_occurrence(editor, std::move(selections), ByteRange{at, at + needle.size()}, cx);
}

void select_all_matches(Editor& editor, Editor::Cx& cx)
{
    const auto& buffer = editor.buffer();
    if (editor.selections().all_carets())
        select_word(editor, cx);
    // Read only after select_word, which may have changed it. A selection that is still a caret
    // must stop here: with an empty needle the loop below would never advance.
    const auto primary = editor.selections().primary();
    if (primary.is_caret())
        return;
    const auto needle = buffer.text().text_in(primary.start(), primary.end());
    const auto word = text::movement::word_range(buffer, primary.start());
    const bool whole_word = word.first == primary.start() && word.second == primary.end();
    const auto text = buffer.text().to_string();
    std::vector<Selection> found;
    std::size_t primary_index = 0;
    // Steps over the whole needle, so matches do not overlap: "aa" in "aaaa" is found at 0 and 2.
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) {
        const ByteRange occurrence{at, at + needle.size()};
        if (whole_word) {
            const auto around = text::movement::word_range(buffer, at);
            if (around.first != occurrence.start || around.second != occurrence.end)
                continue;
        }
        // The index is taken before the push, so it names this match. It stays 0 if the old
        // primary is not among the matches, as with "aa" selected at 1 in "aaaa".
        if (occurrence.start == primary.start() && occurrence.end == primary.end())
            primary_index = found.size();
        found.push_back(over(occurrence));
    }
    if (found.empty())
        return;
    editor.set_selections(std::move(found), primary_index);
    // The view stays where it is: no autoscroll, no blink restart.
    cx.emit(event::SelectionsMoved{});
    cx.notify();
}

}  // namespace orv::editor
