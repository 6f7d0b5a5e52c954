#include "diagnostics/harness.h"

#include <cstdlib>

namespace orv::diagnostics::harness {

namespace {

auto missing(std::string_view mode) { return fail(std::string(mode) + " is not part of this build"); }

}  // namespace

Result<VisibleTests> visible_tests_from_env() { return missing(visible_tests_option); }

}  // namespace orv::diagnostics::harness
