#pragma once
// One step of a list's selection, shared by the modal picker (which wraps round) and the list
// tabs (which stop at their ends).

#include <cstddef>
#include <optional>

namespace orv::workspace::picker {

enum class Step { Previous, Next };
enum class AtEnds { Wrap, Stop };

// The row selected after one step from `selected` among `count` rows; nothing without rows.
// A selection at or past the end counts as the last row.
std::optional<std::size_t> step_selection(std::size_t selected, std::size_t count, Step step, AtEnds ends);

}  // namespace orv::workspace::picker
