// The three-way line merge that takes a file changed on disk into unsaved text, and the line
// diff under it. The input holds the base, the unsaved text and the disk text, separated by NUL
// bytes. A side that did not change gives the other; equal changes merge without conflict; the
// line edits and hunks rebuild the texts they were made from; the conflict blocks written are
// the ones found again.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "text/buffer.h"
#include "text/conflict.h"
#include "text/merge.h"

namespace {

using namespace orv;
using namespace orv::text;

// Rebuilds a new text from edits whose ranges are byte offsets in the old text: it copies the
// untouched gap before each edit, then the edit's own text, and moves `at` to the end of the
// replaced range. Offsets need no shifting as `out` grows, since they refer to the old text.
// "a\nb\n" with the range 2 to 4 replaced by "c\n" gives "a\n", then "c\n", then an empty tail.
std::string with_line_edits(std::string_view old_text, const std::vector<Edit>& edits)
{
    std::string out;
    std::size_t at = 0;
    for (const auto& edit : edits) {
        // This must come before the substr below: a start before `at` would wrap the unsigned
        // length, and one past the end would make substr throw. Touching edits pass, as `at` may
        // equal the start.
        verify(at <= edit.range.start && edit.range.start <= edit.range.end && edit.range.end <= old_text.size(),
               "line edits are ascending, apart and inside the text");
        out.append(old_text.substr(at, edit.range.start - at));
        out.append(edit.text);
        at = edit.range.end;
    }
    out.append(old_text.substr(at));
    return out;
}

void check_diff(std::string_view old_text, std::string_view new_text)
{
    verify(with_line_edits(old_text, merge::line_edits(old_text, new_text)) == new_text,
           "the line edits turn the old text into the new");

    const auto diff = merge::diff_lines(old_text, new_text);
    std::size_t old_at = 0;
    std::size_t new_at = 0;
    for (const auto& op : diff.ops) {
        // Together with the totals checked after the loop, this shows that no line on either side
        // is skipped or covered twice.
        verify(op.old_start == old_at && op.new_start == new_at, "the diff's operations follow each other");
        if (op.kind == merge::OpKind::Equal)
            for (std::size_t i = 0; i < op.old_length; ++i)
                verify(op.old_length == op.new_length &&
                           diff.old_lines[op.old_start + i] == diff.new_lines[op.new_start + i],
                       "equal runs hold equal lines");
        old_at += op.old_length;
        new_at += op.new_length;
    }
    verify(old_at == diff.old_lines.size() && new_at == diff.new_lines.size(), "the diff covers both texts");

    std::string rebuilt;
    merge::apply(diff.old_lines, 0, diff.old_lines.size(), merge::hunks(diff), rebuilt);
    verify(rebuilt == new_text, "the hunks turn the old lines into the new");

    std::uint64_t last_end = 0;
    const auto new_lines = diff.new_lines.size();
    for (const auto& [start, end] : merge::changed_line_ranges(old_text, new_text)) {
        // An end may be one more than the line count, so a text of 3 lines allows 4. Empty ranges
        // and ranges that touch pass too.
        verify(last_end <= start && start <= end && end <= new_lines + 1,
               "changed line ranges are ascending and inside the new text");
        last_end = end;
    }
}

bool has_markers(std::string_view text)
{
    // Finds a marker anywhere, not only at the start of a line, so a row of equals signs inside a
    // line also counts and the input skips the conflict count check.
    return text.find("<<<<<<<") != std::string_view::npos || text.find("=======") != std::string_view::npos ||
           text.find(">>>>>>>") != std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto first = input.find('\0');
    // Without a first NUL there is no second either, and both stay npos.
    const auto second = first == std::string_view::npos ? first : input.find('\0', first + 1);
    const auto base = input.substr(0, first);
    // With one NUL, `second` is npos and the length is huge, which substr cuts to what remains.
    // "a\0b\0c" gives "a", "b" and "c"; "a\0b" gives "b" for both sides; later NULs stay in the
    // disk text.
    const auto ours = first == std::string_view::npos ? base : input.substr(first + 1, second - first - 1);
    const auto theirs = second == std::string_view::npos ? ours : input.substr(second + 1);

    const auto merged = merge::merge3(base, ours, theirs);
    const auto unchanged_ours = merge::merge3(base, base, theirs);
    verify(unchanged_ours.text == theirs && unchanged_ours.conflicts == 0, "unchanged unsaved text takes the disk's");
    const auto unchanged_disk = merge::merge3(base, ours, base);
    verify(unchanged_disk.text == ours && unchanged_disk.conflicts == 0 && unchanged_disk.changes == 0,
           "an unchanged disk keeps the unsaved text");
    const auto same = merge::merge3(base, ours, ours);
    verify(same.text == ours && same.conflicts == 0, "the same change on both sides merges");
    if (ours == theirs)
        verify(merged.conflicts == 0, "equal sides never conflict");

    // Markers already in an input could be read as blocks the merge did not write, so the counts
    // are compared only when no side has them.
    if (!has_markers(base) && !has_markers(ours) && !has_markers(theirs))
        verify(scan_conflicts(Buffer(merged.text)).size() == merged.conflicts,
               "every conflict block written is found again");

    // The merged text may hold conflict blocks, so this pair also runs the diff over lines that
    // neither side had.
    check_diff(ours, merged.text);
    check_diff(base, theirs);
    return 0;
}
