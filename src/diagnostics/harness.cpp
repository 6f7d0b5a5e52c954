#include "diagnostics/harness.h"

#include <cstdlib>
#include <filesystem>

#include "base/utf8_text.h"

namespace orv::diagnostics::harness {

namespace {

auto missing(std::string_view mode) { return fail(std::string(mode) + " is not part of this build"); }

}  // namespace

bool isolated_folder(const char* variable)
{
    const char* value = std::getenv(variable);
    return value != nullptr && *value != '\0' && is_valid_utf8(value) && std::filesystem::path(value).is_absolute();
}

Result<std::optional<Diagnostics>> diagnostics_from_env()
{
    if (std::getenv(diagnostics_variable) == nullptr)
        return std::nullopt;
    if (std::getenv(benchmark_variable) != nullptr)
        return fail("diagnostics and release benchmarks cannot run together");
    return missing(diagnostics_variable);
}

}  // namespace orv::diagnostics::harness
