/*
 * Checks JSON text and lays it out by changing only the whitespace between tokens. prettify runs
 * validate first, so its own scanner can assume well-formed input and just compares each
 * whitespace run with what wanted_gap asks for. prettify_buffer does this for each selected range
 * and gathers every edit before it touches the buffer, so a failing range leaves everything as it
 * was. The same edits, shifted from range-relative to buffer offsets, then tell carry where each
 * selection lands.
 */
#include "editor/json/json.h"

#include <algorithm>
#include <exception>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace orv::editor::json {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Accepts every value without keeping it; only the first error is of interest.
struct Checker {
    using Json = nlohmann::json;
    // Stays empty unless parse_error runs; validate then falls back to a generic message.
    std::string error;

    bool null() { return true; }
    bool boolean(bool) { return true; }
    bool number_integer(Json::number_integer_t) { return true; }
    bool number_unsigned(Json::number_unsigned_t) { return true; }
    bool number_float(Json::number_float_t, const Json::string_t&) { return true; }
    bool string(Json::string_t&) { return true; }
    bool binary(Json::binary_t&) { return true; }
    bool start_object(std::size_t) { return true; }
    bool key(Json::string_t&) { return true; }
    bool end_object() { return true; }
    bool start_array(std::size_t) { return true; }
    bool end_array() { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& problem)
    {
        // The text must be copied out here, since false ends the parse and validate sees nothing
        // but a failed result.
        error = problem.what();
        return false;
    }
};

// The reader's text without its exception tag ("[json.exception.parse_error.101] ").
std::string readable(std::string message)
{
    // A message without the tag, such as validate's own fallback, passes through unchanged.
    if (message.starts_with("[json.exception.")) {
        if (const auto close = message.find("] "); close != std::string::npos)
            message.erase(0, close + 2);
    }
    return message;
}

// Picks the whitespace between two tokens from the first character of each. `depth` is the level
// of the token after the gap, so a closer must already have been counted out.
std::string wanted_gap(char previous, char current, std::string_view indent, std::string_view base, std::size_t depth)
{
    // Tested before the line-break rule, which would otherwise split an empty container over two
    // lines.
    if ((previous == '[' && current == ']') || (previous == '{' && current == '}'))
        return {};
    // With two-space indent, an empty base and depth 2, the gap is a newline and four spaces.
    if (previous == '[' || previous == '{' || previous == ',' || current == ']' || current == '}') {
        std::string gap = "\n";
        gap.append(base);
        for (std::size_t i = 0; i < depth; ++i)
            gap.append(indent);
        return gap;
    }
    if (previous == ':')
        return " ";
    // What remains is the gap before a comma or a colon, which closes up: `1 ,` becomes `1,`.
    return {};
}

// Where `offset` lands after the gap edits (ascending, in the text before them).
std::size_t carry(std::size_t offset, const std::vector<text::Edit>& edits)
{
    // Signed, because an edit that shrinks its gap moves later offsets back.
    std::int64_t shift = 0;
    for (const auto& edit : edits) {
        // The edits ascend, so no later one can affect this offset either. An offset right at a
        // gap's start stays before the new whitespace, attached to the token it follows.
        if (offset <= edit.range.start)
            break;
        if (offset < edit.range.end)
            return static_cast<std::size_t>(static_cast<std::int64_t>(edit.range.start) + shift) + edit.text.size();
        shift +=
            static_cast<std::int64_t>(edit.text.size()) - static_cast<std::int64_t>(edit.range.end - edit.range.start);
    }
    return static_cast<std::size_t>(static_cast<std::int64_t>(offset) + shift);
}

// Needs ascending edits that don't overlap: each step copies the untouched text since the last
// edit, then the replacement.
std::string with_edits(std::string_view text, const std::vector<text::Edit>& edits)
{
    std::string out;
    out.reserve(text.size() + text.size() / 4);
    std::size_t at = 0;
    for (const auto& edit : edits) {
        out.append(text.substr(at, edit.range.start - at));
        out.append(edit.text);
        at = edit.range.end;
    }
    out.append(text.substr(at));
    return out;
}

}  // namespace

Result<void> validate(std::string_view text)
{
    Checker checker;
    bool valid = false;
    try {
        // The final `true` asks for strict parsing, so content after the first value is an error.
        valid =
            nlohmann::json::sax_parse(text.begin(), text.end(), &checker, nlohmann::json::input_format_t::json, true);
    } catch (const std::exception& problem) {
        return fail(readable(problem.what()));
    }
    if (!valid)
        return fail(readable(checker.error.empty() ? std::string("invalid JSON") : checker.error));
    // The reader takes a NUL outside a string for the end of its input (it refuses one inside), so
    // whatever follows it went unread.
    if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
        const auto before = text.substr(0, nul);
        const auto line_start = before.rfind('\n');
        const auto line = static_cast<std::size_t>(std::ranges::count(before, '\n')) + 1;
        // Columns count bytes from 1. For a NUL at offset 3 with the last newline at offset 1, the
        // column is 2; without a newline it is the offset plus one.
        const auto column = line_start == std::string_view::npos ? nul + 1 : nul - line_start;
        return fail(
            fmt::format("parse error at line {}, column {}: unexpected NUL byte; expected end of input", line, column));
    }
    return {};
}

// Walks the text token by token and records an edit where the whitespace before a token differs
// from wanted_gap. Whitespace before the first token and after the last is left alone.
Result<std::vector<text::Edit>> prettify(std::string_view text, std::string_view indent, std::string_view base)
{
    if (auto checked = validate(text); !checked)
        return tl::unexpected(checked.error());

    std::vector<text::Edit> edits;
    std::size_t position = 0;
    std::size_t depth = 0;
    char previous = 0;
    bool first = true;
    const std::size_t size = text.size();
    for (;;) {
        const std::size_t gap_start = position;
        while (position < size && is_space(text[position]))
            ++position;
        if (position == size)
            return edits;
        const char current = text[position];
        // Counted out before the gap is computed, so a closer lines up with the line that opened
        // its container.
        if ((current == ']' || current == '}') && depth > 0)
            --depth;
        if (!first) {
            std::string wanted = wanted_gap(previous, current, indent, base, depth);
            if (text.substr(gap_start, position - gap_start) != wanted)
                edits.push_back({std::move(wanted), {gap_start, position}});
        }
        switch (current) {
        case '"': {
            std::size_t at = position + 1;
            // A backslash skips the character after it as well, so an escaped quote does not end
            // the string.
            while (at < size && text[at] != '"')
                at += text[at] == '\\' ? 2 : 1;
            position = std::min(at + 1, size);
            break;
        }
        case ',':
        case ':':
        case ']':
        case '}':
            ++position;
            break;
        case '[':
        case '{':
            ++position;
            // Level 128 still passes and the 129th opener fails. The check belongs here because
            // validate accepts any depth.
            if (++depth > max_nesting)
                return fail("JSON nesting exceeds 128 levels");
            break;
        default:
            // Numbers and literals run to whitespace, a comma or a closer; a colon can't follow
            // them, since keys are strings.
            while (position < size && !is_space(text[position]) && text[position] != ',' && text[position] != ']' &&
                   text[position] != '}')
                ++position;
            if (position == size)
                return edits;
            break;
        }
        previous = current;
        first = false;
    }
}

// Works on copies of the ranges until all have passed, then makes a single buffer edit and moves
// the selections to match.
PrettifyOutcome prettify_buffer(text::Buffer& buffer, text::SelectionSet& selections, std::string_view indent)
{
    struct Range {
        ByteRange range;
        std::string base;
    };
    std::vector<Range> ranges;
    for (const auto& selection : selections.selections()) {
        // A caret adds no range, but it is still carried through the edits at the end.
        if (selection.is_caret())
            continue;
        const auto start = selection.start();
        // The indentation of the line where the selection starts becomes the base of each new
        // line, so a nested value keeps its place.
        const std::size_t line = buffer.offset_to_point(start).row;
        ranges.push_back(
            {{start, selection.end()}, buffer.text_in(buffer.line_start(line), buffer.line_indent_end(line))});
    }
    if (ranges.empty())
        ranges.push_back({{0, buffer.text().size()}, {}});
    // carry stops at the first edit beyond its offset, so the collected gaps have to ascend across
    // ranges too.
    std::sort(ranges.begin(), ranges.end(),
              [](const Range& a, const Range& b) { return a.range.start < b.range.start; });

    std::vector<text::Edit> replacements;
    std::vector<text::Edit> gaps;  // absolute, for carrying the selections
    for (const auto& [range, base] : ranges) {
        const std::string original = buffer.text_in(range.start, range.end);
        auto edits = prettify(original, indent, base);
        if (!edits)
            return {false, "Could not prettify JSON: " + edits.error().message};
        if (edits->empty())
            continue;
        // The buffer gets one replacement per range, while the single gaps are kept for carry,
        // which needs them to follow a position inside the range.
        replacements.push_back({with_edits(original, *edits), range});
        for (auto& edit : *edits) {
            edit.range.start += range.start;
            edit.range.end += range.start;
            gaps.push_back(std::move(edit));
        }
    }
    if (replacements.empty())
        return {};

    // Here a ByteRange holds anchor and head, so its start may lie after its end for a backward
    // selection.
    std::vector<ByteRange> before;
    for (const auto& selection : selections.selections())
        before.push_back({selection.anchor, selection.head});
    buffer.edit(std::move(replacements), before, text::UndoKind::Other);

    std::vector<text::Selection> carried;
    // The selections still hold offsets from before the edit, which is what carry expects.
    for (const auto& selection : selections.selections()) {
        carried.push_back({std::nullopt, carry(selection.anchor, gaps), carry(selection.head, gaps)});
    }
    selections.set(std::move(carried), selections.primary_index());
    std::vector<ByteRange> after;
    // Read back from the set rather than from `carried`, so the undo step records what the set now
    // holds.
    for (const auto& selection : selections.selections())
        after.push_back({selection.anchor, selection.head});
    buffer.set_last_selections_after(std::move(after));
    return {true, std::nullopt};
}

}  // namespace orv::editor::json
