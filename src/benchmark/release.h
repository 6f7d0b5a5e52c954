#pragma once
// The release benchmark: how long the editor takes from an event (the start, the file's opening,
// a keystroke, a page down) to the paint that shows it, measured in a real window on one fixture
// file, checked against the text it must hold afterwards and written as a JSON report.
// Not named benchmark.h: with src/ on the include path that would hide the benchmark library's
// <benchmark/benchmark.h> from the programs under bench/.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "diagnostics/harness.h"
#include "framework/app.h"
#include "framework/style.h"
#include "framework/text_system.h"

namespace orv::workspace {
class Workspace;
}  // namespace orv::workspace

namespace orv::benchmark {

using Instant = framework::Clock::time_point;

inline constexpr const char* samples_variable = "ORV_BENCHMARK_SAMPLES";
inline constexpr const char* idle_variable = "ORV_BENCHMARK_IDLE_MS";
inline constexpr std::string_view first_paint_line = "ORV_BENCHMARK_FIRST_PAINT\n";
// Typed over and over, one character per measured keystroke.
inline constexpr std::string_view steady_text = "the quick brown fox 0123456789 ";
inline constexpr std::uint64_t warmup_keystrokes = 10;
inline constexpr std::uint64_t post_paint_delay_ms = 50;
inline constexpr int scroll_samples = 6;
inline constexpr auto paint_limit = std::chrono::seconds(15);

struct Config {
    std::filesystem::path output;
    std::uint64_t samples = 100;
    std::uint64_t idle_ms = 5000;

    // None when ORV_BENCHMARK_OUTPUT is unset. The run must be isolated: separate, usable
    // configuration and recovery folders, and no autotest beside it.
    [[nodiscard]] static Result<std::optional<Config>> from_env();
};

// Whether the variable names a folder a harness may call its own. A folder the program would not
// use (empty, relative, not UTF-8) leaves the run on the user's own files, so it counts as none.
bool isolated(const char* variable);

// The variable as an unsigned decimal number (a leading "+" allowed), or `fallback` when unset.
[[nodiscard]] Result<std::uint64_t> setting(const char* name, std::uint64_t fallback);

// One measurement as the paint that ended it saw it, in milliseconds.
struct Observation {
    std::optional<double> after_open;  // from the fixture's opening; the first measurement only
    double latency = 0;
};

// The one-shot link from the paint that ends a measurement to the task waiting for it. The
// observation reaches the receiver on a later turn of the main loop, never inside the paint.
struct Channel;
class Sender {
public:
    explicit Sender(std::shared_ptr<Channel> channel, framework::App& app) : m_channel(std::move(channel)), m_app(&app)
    {
    }
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&& other) noexcept;
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;
    // A sender dropped without sending closes the channel.
    ~Sender();

    void send(Observation observation);

private:
    void close();

    std::shared_ptr<Channel> m_channel;
    framework::App* m_app;
};
struct Receiver {
    std::shared_ptr<Channel> channel;
};

enum class Kind { Edit, Scroll };

struct Pending {
    Kind kind = Kind::Edit;
    // Edit: the text version that must be painted; Scroll: the first painted row to pass.
    std::uint64_t value = 0;
    Instant started;
    Sender sender;
};

// The global of a benchmark run. The fixture's editor and the instant of its opening are kept
// by the workspace's own probe, which this run installs beside it.
struct Probe {
    std::optional<Pending> pending;
    bool first_paint = true;
};

// Installs the probes and the paint hook, with a first measurement pending from `started` (the
// process's start) to the first paint of the fixture.
[[nodiscard]] Receiver install(Instant started, framework::App& app);
[[nodiscard]] Result<Receiver> arm(Kind kind, std::uint64_t value, framework::App& app);
void painted(framework::EntityId editor, std::uint64_t version, std::uint64_t first_row, std::size_t row_count,
             framework::App& app);

// Calls `done` once, with the observation, or with a failure after `paint_limit`. The wait ends
// with the returned task.
using Received = std::function<void(Result<Observation>, framework::App&)>;
[[nodiscard]] framework::Task<void> receive(Receiver receiver, framework::App& app, Received done);

[[nodiscard]] Result<std::string> resolved_font_family(const framework::Font& font, framework::TextSystem& text);

// The lines of a text: line feeds split them, and a final one starts no further line.
std::uint64_t line_count(std::string_view text);

// Drives the window's editor through the measurements, writes the report and quits; any
// failure is printed on standard error and ends the process with status 1.
void run(Config config, framework::WindowId window, std::optional<framework::Entity<workspace::Workspace>> workspace,
         Receiver first, framework::App& app);

}  // namespace orv::benchmark
