/*
 * Supplies the caches' time from a replaceable source, held in an atomic so that threads may read
 * it meanwhile.
 */
#include "base/timed_cache.h"

#include <atomic>

namespace orv {

namespace {

std::atomic<ClockSource> clock_source{nullptr};

}  // namespace

void set_cache_clock(ClockSource source) { clock_source.store(source); }

CacheClock::time_point cache_now()
{
    const auto source = clock_source.load();
    return source != nullptr ? source() : CacheClock::now();
}

}  // namespace orv
