#pragma once
// The test harnesses a start can ask for, the variables and option that ask for each, and the
// isolation every harness asks for.

#include <optional>
#include <string>

#include "base/result.h"

namespace orv::diagnostics::harness {

inline constexpr const char* visible_tests_option = "--zemlang-visible-tests";
inline constexpr const char* benchmark_variable = "ORV_BENCHMARK_OUTPUT";
inline constexpr const char* diagnostics_variable = "ORV_DIAGNOSTICS_OUTPUT";

// Whether the variable names a folder the program would use as it stands: set, not empty, UTF-8
// and absolute. Anything else leaves a run on the user's own files.
[[nodiscard]] bool isolated_folder(const char* variable);

}  // namespace orv::diagnostics::harness
