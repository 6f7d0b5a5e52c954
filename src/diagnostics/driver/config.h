#pragma once
// What a diagnostics run is asked to do: the report's path and the workload file, read from the
// environment once at start-up, before any window exists.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "diagnostics/harness.h"

namespace orv::diagnostics {

inline constexpr const char* output_variable = harness::diagnostics_variable;
inline constexpr const char* workload_variable = "ORV_DIAGNOSTICS_WORKLOAD";

enum class Kind {
    EmptyLaunch,
    ProjectLaunch,
    ExistingWindow,
    Edits,
    DeepScroll,
    WrappedLines,
    ParseBurst,
    LoadDuringInput,
};

std::string_view kind_name(Kind kind);
std::optional<Kind> kind_from_name(std::string_view name);

inline constexpr std::uint64_t max_samples = 1000;

// Paths stay as the file wrote them: the report echoes them so.
struct Workload {
    std::uint32_t schema_version = 0;
    std::string id;
    Kind kind = Kind::EmptyLaunch;
    std::string fixture;
    std::optional<std::string> secondary;
    std::uint64_t samples = 0;
    friend bool operator==(const Workload&, const Workload&) = default;
};

// The workload file's JSON: one object (unknown keys ignored, "secondary" optional or null), or
// an array of the six values in order. A duplicate key, a wrong type or an unknown kind fails,
// with the line and column where the fault lies.
[[nodiscard]] Result<Workload> parse_workload(std::string_view text);

struct Config {
    std::filesystem::path output;
    Workload workload;

    // None when ORV_DIAGNOSTICS_OUTPUT is unset, whatever else is set.
    [[nodiscard]] static Result<std::optional<Config>> from_env();
};

}  // namespace orv::diagnostics
