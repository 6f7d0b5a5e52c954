#pragma once
// The paint probe of a diagnostics run: every editor paint leaves an observation in a short ring
// kept per editor, which the driver's waits read, and the first workspace paint is handed to
// the run once. Outside a diagnostics run nothing is installed and the hooks do nothing.

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "diagnostics/driver/config.h"
#include "framework/app.h"

namespace orv::editor {
struct LayoutSnapshot;
}  // namespace orv::editor

namespace orv::diagnostics {

using Instant = framework::Clock::time_point;

inline constexpr std::size_t paint_ring_size = 256;
inline constexpr std::string_view first_paint_line = "ORV_BENCHMARK_FIRST_PAINT\n";

struct PaintObservation {
    Instant at;
    std::uint64_t revision = 0;
    // The highlighter's generation when the frame was laid out: the paint shows final colours
    // only while it is still the current one.
    std::uint64_t generation = 0;
    std::uint64_t first_line = 0;
    std::uint64_t visible_rows = 0;
    std::uint64_t first_offset = 0;
    std::uint64_t last_offset = 0;
    bool settled = false;
};

// A channel of one instant: the sender drops what comes once it holds one, and closes when it
// is dropped without sending.
struct InstantChannel {
    std::optional<Instant> value;
    bool closed = false;
};

class InstantSender {
public:
    explicit InstantSender(std::shared_ptr<InstantChannel> channel) : m_channel(std::move(channel)) {}
    InstantSender(InstantSender&&) noexcept = default;
    InstantSender& operator=(InstantSender&& other) noexcept;
    InstantSender(const InstantSender&) = delete;
    InstantSender& operator=(const InstantSender&) = delete;
    ~InstantSender();

    void send(Instant instant);

private:
    std::shared_ptr<InstantChannel> m_channel;
};

class InstantReceiver {
public:
    explicit InstantReceiver(std::shared_ptr<InstantChannel> channel) : m_channel(std::move(channel)) {}
    // The instant, once sent; taken once.
    std::optional<Instant> try_receive();
    // Closed without a value left to take.
    bool closed() const { return m_channel->closed && !m_channel->value; }

private:
    std::shared_ptr<InstantChannel> m_channel;
};

struct Probe {
    std::unordered_map<framework::EntityId, std::deque<PaintObservation>> paints;
    std::optional<InstantSender> first_paint;
    std::uint64_t dropped_paints = 0;
};

// Installs the trace collector for the workload's fixtures, the probe and both paint hooks; the
// receiver gets the instant of the first workspace paint. A second call stops the process.
[[nodiscard]] InstantReceiver install(Instant main_started, const Workload& workload, framework::App& app);
// The probe and the hooks alone, for a collector installed otherwise.
[[nodiscard]] InstantReceiver install_probe(framework::App& app);

// The editor element's hook: one observation for the editor's ring, from the rows that lie in
// the element's visible area.
void editor_painted(framework::EntityId editor, std::uint64_t revision, std::uint64_t generation, bool settled,
                    const editor::LayoutSnapshot& layout, float bounds_height, framework::App& app);

// The workspace's hook: the first call sends its instant and prints the first-paint line.
void workspace_painted(framework::App& app);

}  // namespace orv::diagnostics
