#include "editor/conflicts.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "base/utf8_text.h"
#include "text/merge.h"

namespace orv::editor {

using text::Edit;
using text::Selection;

namespace {

constexpr std::string_view base_marker = "|||||||";

// The line of a block's base section marker, which belongs to neither side. Only blocks that other
// tools write have one: every line between the markers of a block of the merge's own is the user's,
// even one that starts with the same pipes.
std::optional<std::uint64_t> base_section_start(const text::Buffer& buffer, const text::Conflict& conflict)
{
    if (trim_white_space_end(buffer.line_text(static_cast<std::size_t>(conflict.start))) ==
        text::merge::conflict_ours_marker)
        return std::nullopt;
    for (auto line = conflict.start + 1; line < conflict.separator; ++line) {
        const auto content = buffer.line_text(static_cast<std::size_t>(line));
        if (content.starts_with(base_marker) &&
            (content.size() == base_marker.size() || content[base_marker.size()] == ' '))
            return line;
    }
    return std::nullopt;
}

std::uint64_t line_of(const text::Buffer& buffer, ByteOffset offset)
{
    const auto at = std::min(offset, buffer.text().size());
    return buffer.offset_to_point(at).row;
}

}  // namespace

void jump_conflict(Editor& editor, Direction direction, Editor::Cx& cx)
{
    const auto& buffer = editor.buffer();
    const auto& conflicts = editor.conflicts();
    if (conflicts.empty())
        return;
    const auto line = line_of(buffer, editor.selections().primary().head);
    const text::Conflict* target = nullptr;
    if (direction == Direction::Forward) {
        const auto found =
            std::find_if(conflicts.begin(), conflicts.end(), [&](const text::Conflict& c) { return c.start > line; });
        target = found == conflicts.end() ? &conflicts.front() : &*found;
    } else {
        // A block that ends before the caret's line: the caret inside a block (where a jump
        // leaves it) reaches the block before, not the same one again.
        const auto found =
            std::find_if(conflicts.rbegin(), conflicts.rend(), [&](const text::Conflict& c) { return c.end < line; });
        target = found == conflicts.rend() ? &conflicts.back() : &*found;
    }
    const auto target_line = std::min(target->start + 1, target->separator);
    const auto offset = buffer.line_start(static_cast<std::size_t>(target_line));
    editor.set_selections({Selection{std::nullopt, offset, offset}}, 0);
    editor.caret_moved(cx);
}

void resolve_conflict(Editor& editor, Side keep, Editor::Cx& cx)
{
    const auto& buffer = editor.buffer();
    const auto& conflicts = editor.conflicts();
    const auto line = line_of(buffer, editor.selections().primary().head);
    const auto found = std::find_if(conflicts.begin(), conflicts.end(),
                                    [&](const text::Conflict& c) { return c.start <= line && line <= c.end; });
    if (found == conflicts.end())
        return;
    const auto conflict = *found;
    auto first = conflict.start + 1;
    auto last = conflict.separator;
    if (keep == Side::Theirs) {
        first = conflict.separator + 1;
        last = conflict.end;
    } else if (const auto base = base_section_start(buffer, conflict)) {
        last = *base;
    }
    const auto line_offset = [&](std::uint64_t l) {
        return l >= buffer.line_count() ? buffer.text().size() : buffer.line_start(static_cast<std::size_t>(l));
    };
    const std::string kept = first < last ? buffer.text_in(line_offset(first), line_offset(last)) : std::string();
    const auto block_start = line_offset(conflict.start);
    const auto block_end = line_offset(conflict.end + 1);
    editor.buffer_mut().clear_last_edit();
    editor.apply_edits_remap({Edit{kept, {block_start, block_end}}}, cx);
    editor.buffer_mut().clear_last_edit();
    const auto caret = std::min(block_start, buffer.text().size());
    editor.set_selections({Selection{std::nullopt, caret, caret}}, 0);
    editor.caret_moved(cx);
}

}  // namespace orv::editor
