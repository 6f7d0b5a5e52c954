#include "diagnostics/harness.h"

#include <cstdlib>

namespace orv::diagnostics::harness {

namespace {

auto missing(std::string_view mode) { return fail(std::string(mode) + " is not part of this build"); }

}  // namespace

Result<VisibleTests> visible_tests_from_env() { return missing(visible_tests_option); }

Result<std::optional<Diagnostics>> diagnostics_from_env()
{
    if (std::getenv(diagnostics_variable) == nullptr)
        return std::nullopt;
    if (std::getenv(benchmark_variable) != nullptr)
        return fail("diagnostics and release benchmarks cannot run together");
    return missing(diagnostics_variable);
}

}  // namespace orv::diagnostics::harness
