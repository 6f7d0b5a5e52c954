#pragma once
// The test harnesses a start can ask for besides the benchmark: the visible Zemlang cases and
// the diagnostics runs. Each reads its settings from the environment.

#include <optional>
#include <string>

#include "base/result.h"

namespace orv::diagnostics::harness {

inline constexpr const char* visible_tests_option = "--zemlang-visible-tests";
inline constexpr const char* benchmark_variable = "ORV_BENCHMARK_OUTPUT";
inline constexpr const char* diagnostics_variable = "ORV_DIAGNOSTICS_OUTPUT";

struct VisibleTests {};
struct Diagnostics {};

[[nodiscard]] Result<VisibleTests> visible_tests_from_env();
// None when the variable is unset (set to any value, the empty one included, asks for the run).
// The diagnostics refuse to run beside the benchmark, which the start asks about first.
[[nodiscard]] Result<std::optional<Diagnostics>> diagnostics_from_env();

}  // namespace orv::diagnostics::harness
