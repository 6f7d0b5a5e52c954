#pragma once
// Line-based three-way merge of unsaved text with a file changed on disk, and the line edits and
// changed-line ranges that carry a buffer through such a change. Stateless: texts in, values out.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sequence_diff/sequence_diff.h"
#include "text/buffer.h"

namespace orv::text::merge {

// A line with its break ("\n", "\r\n" or a lone "\r"); the last one may have none.
std::vector<std::string_view> split_lines(std::string_view text);

using OpKind = sequence_diff::OpKind;
using DiffOp = sequence_diff::Op;

// The line diff of `sequence_diff`: minimal up to its bound, change runs joined where possible.
// The lines are views into the texts given to `diff_lines`, which must outlive it.
struct LineDiff {
    std::vector<std::string_view> old_lines;
    std::vector<std::string_view> new_lines;
    std::vector<DiffOp> ops;
};
LineDiff diff_lines(std::string_view old_text, std::string_view new_text);

// One change of a side against the base: base lines [start, end) become `replacement`.
struct Hunk {
    std::vector<std::string_view> replacement;
    std::uint64_t start = 0;
    std::uint64_t end = 0;
};
std::vector<Hunk> hunks(const LineDiff& diff);

// Appends base lines [start, end) with the ordered, non-overlapping hunks put in.
void apply(std::span<const std::string_view> base_lines, std::uint64_t start, std::uint64_t end,
           std::span<const Hunk> hunks, std::string& out);

struct MergeResult {
    std::string text;
    std::uint64_t conflicts = 0;
    std::uint64_t changes = 0;  // change groups taken from the disk side alone
};
MergeResult merge3(std::string_view base, std::string_view ours, std::string_view theirs);

// Whole-line edits with ranges in `old`, ascending and non-overlapping, that turn it into `new_text`.
std::vector<Edit> line_edits(std::string_view old_text, std::string_view new_text);

// Half-open ranges of lines of `new_text` that differ from `old_text`.
std::vector<std::pair<std::uint64_t, std::uint64_t>> changed_line_ranges(std::string_view old_text,
                                                                         std::string_view new_text);

constexpr std::string_view conflict_ours_marker = "<<<<<<< yours (unsaved)";
constexpr std::string_view conflict_separator = "=======";
constexpr std::string_view conflict_theirs_marker = ">>>>>>> disk";

}  // namespace orv::text::merge
