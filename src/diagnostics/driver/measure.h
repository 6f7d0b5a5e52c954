#pragma once
// One diagnostics workload in the real window: the opening every kind shares, the kind's own
// steps (a launch check, an open, or edits, bursts and page-downs on the opened fixture), and the
// close that writes the trace, refuses a run that lost records and verifies every captured editor
// against a fresh parse. The first failure ends the run with its message.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "diagnostics/driver/config.h"
#include "diagnostics/driver/driver.h"
#include "diagnostics/driver/run.h"
#include "diagnostics/trace.h"
#include "editor/element/element.h"
#include "framework/app.h"

namespace orv::diagnostics::driver {

inline constexpr std::string_view function_marker = "pub fn ";
inline constexpr std::string_view arithmetic_marker = "wrapping_mul(";
inline constexpr std::string_view burst_text = "22222222";
inline constexpr std::string_view pasted_function = "fn diagnostic_added() { let x = 3; }\n";

[[nodiscard]] framework::Task<Measurement> measure(const Config& config, InstantReceiver first_paint,
                                                   Instant main_started, WindowHandle window, framework::App& app);

[[nodiscard]] Result<std::uint64_t> peak_rss();

// ---- the pieces of a run that read only what they are given ----

// The kind's required soft wrap and hot exit.
[[nodiscard]] Result<void> kind_conditions(Kind kind, const Conditions& conditions);
// What a launch kind must find: no editor in front, and a project root only for project-launch.
[[nodiscard]] Result<void> launch_state(Kind kind, bool editor_in_front, bool has_root);

// 0, the middle, or 1500 bytes before the end, by the sample index.
std::uint64_t anchor_position(std::string_view model, std::uint64_t index);
// The first function at or after the anchor, else the last one wholly before it.
std::optional<std::uint64_t> function_target(std::string_view model, std::uint64_t anchor);

struct Edit {
    std::string_view operation;
    std::uint64_t position = 0;
    std::string_view text;
    friend bool operator==(const Edit&, const Edit&) = default;
};
[[nodiscard]] Result<Edit> edit_step(std::string_view model, std::uint64_t index);
[[nodiscard]] Result<Edit> burst_step(std::string_view model, std::uint64_t index);

// The 1-based line a deep-scroll sample starts from.
std::uint64_t scroll_line(std::uint64_t index);
// Where the text's line after its first `lines` lines begins; the text's end when it has fewer.
std::uint64_t offset_after_lines(std::string_view model, std::uint64_t lines);
// How many rows one Page Down moves: the editor's own page, from every row it shows, the last
// one even when only part of it fits.
std::uint64_t page_step(const editor::LayoutSnapshot& layout);
// Two consecutive rows that show the same line.
bool shows_wrapped_rows(const editor::LayoutSnapshot& layout);

// The recovery capture and write and the gutter diff of one revision are all in the trace.
bool background_finished(const trace::Trace& trace, std::uint64_t stream, std::uint64_t revision);

// The report's path with its extension replaced (or, without one, given) "trace.json".
std::filesystem::path trace_path(const std::filesystem::path& output);
// Creates the trace file, which must not exist, with the trace as one compact line.
[[nodiscard]] Result<void> write_trace(const std::filesystem::path& path, const trace::Report& report);

// The inputs dispatched while another file was still loading.
std::uint64_t load_pending_inputs(const std::vector<Sample>& samples);
nlohmann::ordered_json to_json(const Workload& workload);

}  // namespace orv::diagnostics::driver
