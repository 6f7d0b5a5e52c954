#pragma once
// Where the diff view's loads stand: the load in flight and its generation, the error that stops
// or ends one, and the last load that succeeded. Loads are ordered by the generation: a result
// whose generation is no longer current is stale and changes nothing.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "diff_view/load.h"

namespace orv::diff_view {

class LoadState {
public:
    std::uint64_t generation() const { return m_generation; }
    bool loading() const { return m_loading; }
    const std::optional<std::string>& error() const { return m_error; }
    const std::shared_ptr<const Loaded>& loaded() const { return m_loaded; }

    // A new load in flight, with no error; returns its generation.
    [[nodiscard]] std::uint64_t start();
    // Whether a result started under `generation` still counts.
    bool current(std::uint64_t generation) const { return generation == m_generation; }
    // Takes the result of `generation`: false for a stale one; else the load in flight ends.
    [[nodiscard]] bool finish(std::uint64_t generation);
    // A load cannot run (no repository, no trust): none is in flight and `reason` is shown.
    void wait_for(std::string reason);
    void set_error(std::string error) { m_error = std::move(error); }
    // Something changed that the load in flight would not show: its result goes stale.
    void supersede() { ++m_generation; }
    // Ignores the load in flight: its result goes stale and nothing loads.
    void drop();
    void set_loaded(std::shared_ptr<const Loaded> loaded) { m_loaded = std::move(loaded); }
    void forget_loaded() { m_loaded.reset(); }

private:
    std::uint64_t m_generation = 0;
    bool m_loading = false;
    std::optional<std::string> m_error;
    std::shared_ptr<const Loaded> m_loaded;
};

}  // namespace orv::diff_view
