#pragma once
// The front door of the diagram engine: the source of a diagram block becomes a shared cache
// entry, a laid-out diagram, a layout still running in the background, or the message to show.
// One process-wide cache serves every window; flowcharts and state diagrams are measured on the
// main thread and placed on the background executor, sequence diagrams and pies are laid out at
// once.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "framework/app.h"
#include "framework/task.h"
#include "framework/text_system.h"
#include "markdown/mermaid/diagram.h"

namespace orv::markdown::mermaid {

// Shared by the cache entry, the task that finishes the layout and the warm-ups waiting for it.
struct PendingLayout {
    std::mutex mutex;
    // One callback per warm-up waiting; called on the main thread once the layout is stored.
    std::vector<std::function<void()>> wakers;
    bool done = false;
};

// One cache entry, always held through a shared pointer; never changes once made.
struct Cached {
    struct Pending {
        std::shared_ptr<PendingLayout> layout;
    };
    struct Ready {
        std::shared_ptr<const Diagram> diagram;
    };
    struct Error {
        std::string message;  // shown to the user
    };
    std::variant<Pending, Ready, Error> value;
};

// The 64-bit key of a source measured by `text_system`: SipHash-1-3 with zero keys over the
// source, one byte 0xFF and the text system's address, little-endian.
std::uint64_t layout_key(std::string_view source, const framework::TextSystem& text_system);

// The entry of a diagram block, without waiting; never fails. Main thread only.
std::shared_ptr<const Cached> cached_layout(std::string_view source, framework::TextSystem& text_system,
                                            framework::App& app);
// The same under a key the caller chose, so that tests can make two sources share one.
std::shared_ptr<const Cached> cached_layout_keyed(std::uint64_t key, std::string_view source,
                                                  framework::TextSystem& text_system, framework::App& app);

// Asks for every diagram of a document, in order; the task completes once each layout that was
// pending at the call has finished, at once when none was. Dropping it stops only the waiting.
framework::Task<void> prepare(std::span<const std::string> sources, framework::TextSystem& text_system,
                              framework::App& app);

// The vertical geometry of a ready diagram at the size it is shown, for keeping the viewport
// steady inside it: every present value is the layout's times the display factor.
struct AnchorGeometry {
    std::optional<std::vector<float>> row_heights;
    std::optional<std::vector<std::optional<float>>> anchors;
    float height = 0;
    friend bool operator==(const AnchorGeometry&, const AnchorGeometry&) = default;
};

// None unless the entry is ready; built with the factor `display_factor` gives for the column.
std::optional<AnchorGeometry> anchor_geometry(const Cached& entry, float content_width);

// For tests: how many entries the cache holds, and emptying it between cases.
std::size_t cache_size();
void clear_cache();

}  // namespace orv::markdown::mermaid
