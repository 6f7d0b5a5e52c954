/*
 * Carries a measurement from its start to the end of the process. The measure callable gives a
 * task, whose continuation hands the result to the concluding step; that writes either the success
 * report or a failure report with the trace, and returns an exit status and message. The
 * continuation then quits the app on status 0, or prints the message and exits at once.
 */
#include "diagnostics/driver/run.h"

#include <cstdio>
#include <cstdlib>

#include "diagnostics/driver/measure.h"
#include "files/io.h"

namespace orv::diagnostics::driver {

namespace fw = orv::framework;

namespace {

// Messages and paths are bytes; the report holds them even where they are not UTF-8.
std::string dumped(const nlohmann::ordered_json& report, Form form)
{
    // An indent of -1 puts the report on one line. The replace handler substitutes invalid UTF-8,
    // where the default strict handler would throw.
    return report.dump(form == Form::Pretty ? 2 : -1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) +
           "\n";
}

std::string failed_line(const Error& error) { return "diagnostics failed: " + error.message + "\n"; }

}  // namespace

nlohmann::ordered_json failure_report(const Error& error, const trace::Report& trace)
{
    nlohmann::ordered_json report;
    report["verified"] = false;
    report["error"] = error.message;
    report["trace"] = trace::to_json(trace);
    return report;
}

Result<void> write_report(const std::filesystem::path& path, const nlohmann::ordered_json& report, Form form)
{
    const auto written = files::write_all(path, dumped(report, form), {.existing = files::Existing::Refuse});
    if (!written)
        return fail(written.error().message());
    return {};
}

Ending conclude(Measurement measurement, const std::filesystem::path& output,
                const std::function<trace::Report()>& finish_trace)
{
    if (measurement) {
        // A successful measurement can still end in status 1, for instance when the output file
        // already exists; no failure report is tried then.
        if (auto written = write_report(output, *measurement, Form::Pretty); !written)
            return Ending{1, failed_line(written.error())};
        return Ending{};
    }
    // The trace is finished here on the failure path only.
    const auto trace = finish_trace();
    // The failure itself is what the caller must hear of; a report that cannot be written adds nothing.
    (void)write_report(output, failure_report(measurement.error(), trace), Form::Compact);
    return Ending{1, failed_line(measurement.error())};
}

Measure program_measure()
{
    return [](const Config& config, InstantReceiver first_paint, Instant main_started, WindowHandle window,
              fw::App& app) { return measure(config, std::move(first_paint), main_started, std::move(window), app); };
}

void run(Config config, InstantReceiver first_paint, Instant main_started, WindowHandle window, fw::App& app,
         const Measure& measure)
{
    auto task = measure(config, std::move(first_paint), main_started, window, app);
    std::move(task)
        .then(app,
              [output = config.output](Measurement measurement, fw::App& done) {
                  const auto ending = conclude(std::move(measurement), output, [] { return trace::finish(); });
                  if (ending.status == 0)
                      return done.quit();
                  std::fputs(ending.message.c_str(), stderr);
                  // _Exit runs no destructors or exit handlers and need not flush open streams, so
                  // both are flushed by hand first.
                  std::fflush(stderr);
                  std::fflush(stdout);
                  std::_Exit(ending.status);
              })
        .detach();
}

}  // namespace orv::diagnostics::driver
