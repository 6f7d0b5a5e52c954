#pragma once
// One process-wide set of worker threads for short parallel jobs (a filter cut into runs, reads
// of git that wait on their processes), so that no call pays for starting threads of its own.

#include <cstddef>
#include <functional>

namespace orv {

// Runs job(0) … job(count - 1) and returns when all have ended: job(0) on the calling thread,
// the others on the shared threads, and any that no thread has begun by then on the calling
// thread as well, in order. A thread is added whenever every one is busy, so jobs that wait on
// each other or on other calls of this never starve; without a thread to be had, everything
// runs here. Jobs must not throw.
void run_at_once(std::size_t count, const std::function<void(std::size_t)>& job);

}  // namespace orv
