#pragma once
// The run task of a diagnostics run: it awaits the measurement, writes the report in one of its
// two forms and ends the process, with status 1 after any failure.

#include <filesystem>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "diagnostics/driver/config.h"
#include "diagnostics/driver/driver.h"
#include "diagnostics/driver/probe.h"
#include "diagnostics/trace.h"
#include "framework/app.h"

namespace orv::diagnostics::driver {

// The success report the measurement assembled, or why it failed.
using Measurement = Result<nlohmann::ordered_json>;
using Measure = std::function<framework::Task<Measurement>(
    const Config& config, InstantReceiver first_paint, Instant main_started, WindowHandle window, framework::App& app)>;
// The measurement this build runs for a workload.
Measure program_measure();

enum class Form { Pretty, Compact };

nlohmann::ordered_json failure_report(const Error& error, const trace::Report& trace);
// Creates the report file, which must not exist yet, and writes the report with a final newline.
[[nodiscard]] Result<void> write_report(const std::filesystem::path& path, const nlohmann::ordered_json& report,
                                        Form form);

// How the process ends: status 0 quits the application the normal way.
struct Ending {
    int status = 0;
    std::string message;  // for standard error, with its newline; empty on success
};

// Writes what the measurement gave. A failure finishes the trace through `finish_trace` and
// writes the failure report if it can.
Ending conclude(Measurement measurement, const std::filesystem::path& output,
                const std::function<trace::Report()>& finish_trace);

// Spawned by the start once the first window is open; the process ends with it.
void run(Config config, InstantReceiver first_paint, Instant main_started, WindowHandle window, framework::App& app,
         const Measure& measure);

}  // namespace orv::diagnostics::driver
