#pragma once
// The test harnesses a start can ask for besides the benchmark and the diagnostics runs: the
// visible Zemlang cases. The variables that ask for each harness are named here.

#include <optional>
#include <string>

#include "base/result.h"

namespace orv::diagnostics::harness {

inline constexpr const char* visible_tests_option = "--zemlang-visible-tests";
inline constexpr const char* benchmark_variable = "ORV_BENCHMARK_OUTPUT";
inline constexpr const char* diagnostics_variable = "ORV_DIAGNOSTICS_OUTPUT";

struct VisibleTests {};

[[nodiscard]] Result<VisibleTests> visible_tests_from_env();

}  // namespace orv::diagnostics::harness
