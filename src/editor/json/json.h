#pragma once
// JSON prettify: one member or element per line with a fixed indentation, computed as the
// smallest set of whitespace replacements between tokens, so tokens keep their exact bytes and
// formatted text yields no edit.

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "text/buffer.h"
#include "text/selection.h"

namespace orv::editor::json {

constexpr std::size_t max_nesting = 128;

// Checks that the text is exactly one JSON value between optional whitespace, without building
// it and without a nesting limit; the error names the problem with its line and column.
Result<void> validate(std::string_view text);

// The whitespace edits that lay out one JSON value; each replaces exactly one run of whitespace
// between two tokens (possibly empty) and `base` follows every line break.
Result<std::vector<text::Edit>> prettify(std::string_view text, std::string_view indent, std::string_view base);

// The outcome of the command on a buffer: whether the text changed, or the status message.
struct PrettifyOutcome {
    bool changed = false;
    std::optional<std::string> status;  // "Could not prettify JSON: ..." on failure
};

// Formats every non-empty selection, or the whole buffer when none is, as one undo step of its
// own; carries the selections through the edits and records them as the step's selections after.
// Nothing changes when any range fails or when no range needs an edit.
PrettifyOutcome prettify_buffer(text::Buffer& buffer, text::SelectionSet& selections, std::string_view indent);

}  // namespace orv::editor::json
