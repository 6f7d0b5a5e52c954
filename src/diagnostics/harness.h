#pragma once
// What the start knows of the test harnesses besides the benchmark and the visible Zemlang run:
// the diagnostics runs, which read their settings from the environment, and the isolation every
// harness asks for.

#include <optional>
#include <string>

#include "base/result.h"

namespace orv::diagnostics::harness {

inline constexpr const char* visible_tests_option = "--zemlang-visible-tests";
inline constexpr const char* benchmark_variable = "ORV_BENCHMARK_OUTPUT";
inline constexpr const char* diagnostics_variable = "ORV_DIAGNOSTICS_OUTPUT";

struct Diagnostics {};

// Whether the variable names a folder the program would use as it stands: set, not empty, UTF-8
// and absolute. Anything else leaves a run on the user's own files.
[[nodiscard]] bool isolated_folder(const char* variable);

// None when the variable is unset (set to any value, the empty one included, asks for the run).
// The diagnostics refuse to run beside the benchmark, which the start asks about first.
[[nodiscard]] Result<std::optional<Diagnostics>> diagnostics_from_env();

}  // namespace orv::diagnostics::harness
