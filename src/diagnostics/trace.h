#pragma once
// Timed stages recorded while a diagnostics run is active. When tracing is off, every traced
// site costs one relaxed load of ACTIVE: no clock read, no allocation, no lock.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace orv::diagnostics::trace {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;

inline std::atomic<bool> ACTIVE{false};
inline std::atomic<std::uint64_t> NEXT_STREAM{1};

inline bool active() { return ACTIVE.load(std::memory_order_relaxed); }

// A traced object's stream id: a fresh one while tracing is on, else 0 (the process).
inline std::uint64_t next_stream() { return active() ? NEXT_STREAM.fetch_add(1, std::memory_order_relaxed) : 0; }

constexpr std::string_view role_primary = "primary";
constexpr std::string_view role_secondary = "secondary";
constexpr std::string_view role_other = "other";
constexpr std::string_view role_process = "process";

// Each table (events, bindings) holds at most this many entries; the rest are counted as dropped.
constexpr std::size_t max_entries = 200'000;

struct Event {
    std::string_view stage;  // a static stage name such as "file.read"
    std::uint64_t stream = 0;
    std::optional<std::uint64_t> revision;
    double started_ms = 0.0;
    double duration_ms = 0.0;
    std::string thread;  // "ThreadId(N)"
    std::string_view role;
    friend bool operator==(const Event&, const Event&) = default;
};

struct Report {
    std::vector<Event> events;
    std::uint64_t dropped_events = 0;
};

struct Fixture {
    std::filesystem::path path;
    std::string_view role;  // static: role_primary or role_secondary
};

// The fixtures of a workload, canonicalised where possible (kept as written otherwise).
std::vector<Fixture> make_fixtures(const std::filesystem::path& primary,
                                   const std::optional<std::filesystem::path>& secondary);

// The collector. The process-wide one is installed once; tests may make their own.
class Trace {
public:
    Trace(std::vector<Fixture> fixtures, Instant started);

    void record(std::string_view stage, std::uint64_t stream, std::optional<std::uint64_t> revision, Instant started,
                Clock::duration duration);
    void bind_path(std::uint64_t stream, const std::optional<std::filesystem::path>& path);
    Report finish();

    // The newest event of a stage for a stream and revision, if one was recorded.
    std::optional<Event> find_latest(std::string_view stage, std::uint64_t stream,
                                     std::optional<std::uint64_t> revision) const;

private:
    struct State {
        std::vector<Event> events;
        std::unordered_map<std::uint64_t, std::string_view> roles;
        std::uint64_t dropped = 0;
        bool finished = false;
    };

    std::vector<Fixture> m_fixtures;
    Instant m_started;
    mutable std::mutex m_mutex;
    State m_state;
};

// Fills the process-wide collector, then turns tracing on. A second call stops the process.
void install(std::vector<Fixture> fixtures, Instant started);

// The process-wide collector, or null before install.
Trace* installed();

void record(std::string_view stage, std::uint64_t stream, std::optional<std::uint64_t> revision, Instant started,
            Clock::duration duration);
void bind_path(std::uint64_t stream, const std::optional<std::filesystem::path>& path);
// Turns tracing off and takes the events; later calls return no events and the same drop count.
Report finish();

// Times one stage from its opening to its destruction. Opened while tracing is off, it stays
// inactive and never reads the clock.
class Span {
public:
    explicit Span(std::string_view stage, std::uint64_t stream = 0,
                  std::optional<std::uint64_t> revision = std::nullopt)
    {
        if (active())
            m_active = Active{stage, stream, revision, Clock::now()};
    }
    Span(Span&& other) noexcept : m_active(std::exchange(other.m_active, std::nullopt)) {}
    Span& operator=(Span&& other) noexcept
    {
        if (this != &other) {
            end();
            m_active = std::exchange(other.m_active, std::nullopt);
        }
        return *this;
    }
    Span(const Span&) = delete;
    Span& operator=(const Span&) = delete;
    ~Span() { end(); }

    bool is_active() const { return m_active.has_value(); }

private:
    struct Active {
        std::string_view stage;
        std::uint64_t stream;
        std::optional<std::uint64_t> revision;
        Instant started;
    };

    void end()
    {
        if (!m_active)
            return;
        const auto elapsed = Clock::now() - m_active->started;
        record(m_active->stage, m_active->stream, m_active->revision, m_active->started,
               elapsed < Clock::duration::zero() ? Clock::duration::zero() : elapsed);
        m_active.reset();
    }

    std::optional<Active> m_active;
};

// The report as one ordered JSON object, as embedded in the diagnostics report.
nlohmann::ordered_json to_json(const Report& report);

// "out/run.json" and "out/run" both give "out/run.trace.json".
std::filesystem::path trace_path_for(const std::filesystem::path& report_path);

// Writes the report compactly with a final newline to a file that must not exist yet.
[[nodiscard]] Result<void> write_trace_file(const std::filesystem::path& path, const Report& report);

}  // namespace orv::diagnostics::trace
