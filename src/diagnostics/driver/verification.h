#pragma once
// The last check of a workload: every captured editor against an independent reconstruction. Its
// text must equal the workload's own model of its edits, its incrementally kept syntax tree the
// tree of a fresh parse of that text, and its highlights those of the fresh parse.

#include <vector>

#include "base/result.h"
#include "diagnostics/driver/driver.h"
#include "framework/app.h"

typedef struct TSTree TSTree;

namespace orv::diagnostics::driver {

// Generous for a fresh parse of the largest text on a loaded machine.
inline constexpr auto fresh_parse_limit = std::chrono::seconds(30);

// Depth first, node by node: symbol, byte range, points and the missing and error marks.
bool same_tree(const TSTree& a, const TSTree& b);

// On the calling thread, snapshot after snapshot; the first failure ends the check and the
// snapshots after it are released unexamined.
[[nodiscard]] Result<void> verify_snapshots(std::vector<Snapshot> snapshots);

// The same check as one task on the background executor.
[[nodiscard]] framework::Task<Result<void>> verification(std::vector<Snapshot> snapshots, framework::App& app);

}  // namespace orv::diagnostics::driver
