/*
 * Turns paint callbacks into data that a diagnostics run can poll. Installing stores a probe and
 * two hooks as app globals; an editor paint then reduces its layout to one observation, and the
 * first workspace paint passes its time through a shared one-value channel. Both paint functions
 * look the probe up on each call and return when it is absent.
 */
#include "diagnostics/driver/probe.h"

#include <cstdio>

#include "diagnostics/trace.h"
#include "editor/element/element.h"
#include "editor/element/paint_hooks.h"
#include "workspace/workspace.h"

namespace orv::diagnostics {

namespace fw = orv::framework;

// Closes the channel held so far before taking the other's, so its receiver can see that no
// further instant will come.
InstantSender& InstantSender::operator=(InstantSender&& other) noexcept
{
    if (this != &other) {
        if (m_channel)
            m_channel->closed = true;
        m_channel = std::move(other.m_channel);
    }
    return *this;
}

InstantSender::~InstantSender()
{
    if (m_channel)
        m_channel->closed = true;
}

void InstantSender::send(Instant instant)
{
    if (m_channel && !m_channel->closed && !m_channel->value)
        m_channel->value = instant;
}

// The exchange empties the slot; moving from the optional alone would leave it engaged.
std::optional<Instant> InstantReceiver::try_receive() { return std::exchange(m_channel->value, std::nullopt); }

InstantReceiver install(Instant main_started, const Workload& workload, fw::App& app)
{
    std::optional<std::filesystem::path> secondary;
    if (workload.secondary)
        secondary = *workload.secondary;
    trace::install(trace::make_fixtures(workload.fixture, secondary), main_started);
    return install_probe(app);
}

InstantReceiver install_probe(fw::App& app)
{
    auto channel = std::make_shared<InstantChannel>();
    auto& probe = app.set_global(Probe{});
    probe.first_paint.emplace(channel);
    app.set_global(editor::DiagnosticsPaintHook{[&app](float bounds_height, fw::EntityId editor, std::uint64_t revision,
                                                       std::uint64_t generation, bool settled,
                                                       const editor::LayoutSnapshot& layout) {
        editor_painted(editor, revision, generation, settled, layout, bounds_height, app);
    }});
    app.set_global(workspace::FirstPaintHook{[](fw::App& painted) { workspace_painted(painted); }});
    return InstantReceiver(std::move(channel));
}

void editor_painted(fw::EntityId editor, std::uint64_t revision, std::uint64_t generation, bool settled,
                    const editor::LayoutSnapshot& layout, float bounds_height, fw::App& app)
{
    auto* probe = app.try_global<Probe>();
    if (probe == nullptr)
        return;
    PaintObservation observation{app.dispatcher().now(), revision, generation, 0, 0, 0, 0, settled};
    // A row counts from its top: one scrolled partly above the element's top is not counted,
    // one whose top is still above the element's bottom edge is.
    for (const auto& row : layout.rows) {
        // With the origin at 100 and a height of 400, a row at -5 is skipped, one at 390 counts
        // and one at 400 does not.
        const float top = layout.origin.y + row.y;
        if (top < layout.origin.y || row.y >= bounds_height)
            continue;
        if (observation.visible_rows == 0) {
            observation.first_line = row.line;
            observation.first_offset = row.start;
        }
        observation.last_offset = row.end;
        ++observation.visible_rows;
    }
    auto& ring = probe->paints[editor];
    // A full ring loses its oldest paint, and the drop count is shared by the editors.
    if (ring.size() >= paint_ring_size) {
        ring.pop_front();
        ++probe->dropped_paints;
    }
    ring.push_back(observation);
}

void workspace_painted(fw::App& app)
{
    auto* probe = app.try_global<Probe>();
    if (probe == nullptr || !probe->first_paint)
        return;
    auto sender = std::move(*probe->first_paint);
    // A moved-from optional still holds a sender, so this reset is what makes later paints return
    // early. The local sender closes the channel on return, after the value is in place.
    probe->first_paint.reset();
    sender.send(app.dispatcher().now());
    std::fwrite(first_paint_line.data(), 1, first_paint_line.size(), stdout);
    std::fflush(stdout);
}

}  // namespace orv::diagnostics
