#pragma once
// A process-wide map of answers that hold for a minute, for lookups that start programs (ssh, a
// code host's client) and are asked again often, and the clock it reads.

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

namespace orv {

using CacheClock = std::chrono::steady_clock;
inline constexpr std::chrono::seconds cache_lifetime{60};

// The clock the caches read. Tests replace it to move time on; nullptr restores the
// monotonic clock.
using ClockSource = CacheClock::time_point (*)();
void set_cache_clock(ClockSource source);
CacheClock::time_point cache_now();

// Entries answer for `cache_lifetime` after they were stored. Stale entries are replaced, never
// removed. The mutex is held only while looking up or storing.
template <class Key, class Value>
class TimedCache {
public:
    std::optional<Value> fresh(const Key& key) const
    {
        const std::lock_guard lock(m_mutex);
        const auto found = m_entries.find(key);
        if (found == m_entries.end() || cache_now() - found->second.first >= cache_lifetime)
            return std::nullopt;
        return found->second.second;
    }

    void store(Key key, Value value)
    {
        const auto now = cache_now();
        const std::lock_guard lock(m_mutex);
        m_entries.insert_or_assign(std::move(key), std::pair{now, std::move(value)});
    }

private:
    mutable std::mutex m_mutex;
    std::map<Key, std::pair<CacheClock::time_point, Value>> m_entries;
};

}  // namespace orv
