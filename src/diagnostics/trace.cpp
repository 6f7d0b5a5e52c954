/*
 * Collects timed stage events behind one mutex and turns them into JSON. The free record and
 * bind_path check the ACTIVE flag and forward to the one installed collector; install publishes
 * that collector before raising the flag, and finish lowers the flag before taking the events. A
 * path bound to a stream becomes a role, and an event takes its stream's role at the moment it is
 * recorded, so a binding must come before the events it should label.
 */
#include "diagnostics/trace.h"

#include "files/io.h"

namespace orv::diagnostics::trace {

namespace {

std::atomic<std::uint64_t> next_thread_number{1};

const std::string& thread_text()
{
    // Set at a thread's first call and kept for its life, so numbers follow the order of first
    // recording and are not the system's thread ids.
    thread_local const std::string text =
        "ThreadId(" + std::to_string(next_thread_number.fetch_add(1, std::memory_order_relaxed)) + ")";
    return text;
}

double to_ms(Clock::duration duration)
{
    // Whole seconds and the rest are converted apart: 1.5 s gives 1 + 500000000 / 1e9 = 1.5, times
    // 1e3 = 1500 ms.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(duration - seconds);
    return (static_cast<double>(seconds.count()) + static_cast<double>(nanos.count()) / 1e9) * 1e3;
}

std::atomic<Trace*> global_trace{nullptr};
std::unique_ptr<Trace> global_trace_owner;

Trace& installed_or_die()
{
    // Pairs with the release store in install: a thread that sees the pointer also sees the
    // collector fully built.
    auto* trace = global_trace.load(std::memory_order_acquire);
    verify(trace != nullptr, "diagnostics trace used before it was installed");
    return *trace;
}

}  // namespace

std::vector<Fixture> make_fixtures(const std::filesystem::path& primary,
                                   const std::optional<std::filesystem::path>& secondary)
{
    const auto canonical = [](const std::filesystem::path& path) {
        std::error_code error;
        auto resolved = std::filesystem::canonical(path, error);
        return error ? path : resolved;
    };
    std::vector<Fixture> fixtures{{canonical(primary), role_primary}};
    if (secondary)
        fixtures.push_back({canonical(*secondary), role_secondary});
    return fixtures;
}

Trace::Trace(std::vector<Fixture> fixtures, Instant started) : m_fixtures(std::move(fixtures)), m_started(started) {}

void Trace::record(std::string_view stage, std::uint64_t stream, std::optional<std::uint64_t> revision, Instant started,
                   Clock::duration duration)
{
    // A stage begun before the collector's own start is placed at 0, not at a negative time. The
    // event is built before the lock is taken, and its role is left empty because the roles table
    // needs the lock.
    Event event{stage,           stream,        revision, started < m_started ? 0.0 : to_ms(started - m_started),
                to_ms(duration), thread_text(), {}};

    const std::lock_guard lock(m_mutex);
    if (m_state.finished)
        return;
    if (m_state.events.size() >= max_entries) {
        ++m_state.dropped;
        return;
    }
    if (const auto bound = m_state.roles.find(stream); bound != m_state.roles.end())
        event.role = bound->second;
    else
        event.role = stream == 0 ? role_process : role_other;
    m_state.events.push_back(std::move(event));
}

void Trace::bind_path(std::uint64_t stream, const std::optional<std::filesystem::path>& path)
{
    std::string_view role = role_other;
    if (path) {
        for (const auto& fixture : m_fixtures) {
            // Plain path equality against the canonical fixtures: a file reached through another
            // spelling, such as a symbolic link, gets role_other.
            if (fixture.path == *path) {
                role = fixture.role;
                break;
            }
        }
    }

    const std::lock_guard lock(m_mutex);
    if (m_state.finished)
        return;
    // With a full table a stream already bound can still change its role; a new one is counted as
    // dropped.
    if (m_state.roles.size() < max_entries) {
        m_state.roles.insert_or_assign(stream, role);
    } else if (const auto bound = m_state.roles.find(stream); bound != m_state.roles.end()) {
        bound->second = role;
    } else {
        ++m_state.dropped;
    }
}

Report Trace::finish()
{
    const std::lock_guard lock(m_mutex);
    // Set under the lock, so a record that passed the flag check before tracing went off is turned
    // away afterwards.
    m_state.finished = true;
    return Report{std::exchange(m_state.events, {}), m_state.dropped};
}

std::optional<Event> Trace::find_latest(std::string_view stage, std::uint64_t stream,
                                        std::optional<std::uint64_t> revision) const
{
    const std::lock_guard lock(m_mutex);
    // Spans record when they end, so the newest event is the one that ended last.
    for (auto it = m_state.events.rbegin(); it != m_state.events.rend(); ++it) {
        if (it->stage == stage && it->stream == stream && it->revision == revision)
            return *it;
    }
    return std::nullopt;
}

void install(std::vector<Fixture> fixtures, Instant started)
{
    verify(global_trace_owner == nullptr, "diagnostics tracing already installed");
    global_trace_owner = std::make_unique<Trace>(std::move(fixtures), started);
    global_trace.store(global_trace_owner.get(), std::memory_order_release);
    ACTIVE.store(true, std::memory_order_release);
}

Trace* installed() { return global_trace.load(std::memory_order_acquire); }

void record(std::string_view stage, std::uint64_t stream, std::optional<std::uint64_t> revision, Instant started,
            Clock::duration duration)
{
    if (!active())
        return;
    installed_or_die().record(stage, stream, revision, started, duration);
}

void bind_path(std::uint64_t stream, const std::optional<std::filesystem::path>& path)
{
    if (!active())
        return;
    installed_or_die().bind_path(stream, path);
}

Report finish()
{
    ACTIVE.store(false, std::memory_order_release);
    return installed_or_die().finish();
}

nlohmann::ordered_json to_json(const Report& report)
{
    auto events = nlohmann::ordered_json::array();
    for (const auto& event : report.events) {
        nlohmann::ordered_json object;
        object["stage"] = event.stage;
        object["stream"] = event.stream;
        // A missing revision is written as null, so every event object has the same keys.
        object["revision"] = event.revision ? nlohmann::ordered_json(*event.revision) : nullptr;
        object["started_ms"] = event.started_ms;
        object["duration_ms"] = event.duration_ms;
        object["thread"] = event.thread;
        object["role"] = event.role;
        events.push_back(std::move(object));
    }
    nlohmann::ordered_json object;
    object["events"] = std::move(events);
    object["dropped_events"] = report.dropped_events;
    return object;
}

std::filesystem::path trace_path_for(const std::filesystem::path& report_path)
{
    auto path = report_path;
    // Replaces the last extension: run.v2 becomes run.trace.json.
    path.replace_extension("trace.json");
    return path;
}

Result<void> write_trace_file(const std::filesystem::path& path, const Report& report)
{
    const auto written = files::write_all(path, to_json(report).dump() + "\n", {.existing = files::Existing::Refuse});
    if (!written)
        return fail((written.error().step == files::WriteFailure::Step::Open ? "creating " : "writing ") +
                    written.error().message());
    return {};
}

}  // namespace orv::diagnostics::trace
