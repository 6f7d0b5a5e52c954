#include "base/shared_pool.h"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace orv {
namespace {

// The jobs of one call, claimed one index at a time by whoever comes first.
struct Batch {
    const std::function<void(std::size_t)>* job = nullptr;
    std::size_t count = 0;
    std::atomic<std::size_t> next{1};
    std::mutex mutex;
    std::condition_variable ended;
    std::size_t running = 0;  // claimed by a shared thread and not yet ended

    // Runs unclaimed jobs until none is left. A shared thread counts itself as running before it
    // claims, so the caller never returns while a claimed job has still to start.
    void drain(bool shared)
    {
        for (;;) {
            if (shared) {
                const std::lock_guard lock(mutex);
                ++running;
            }
            const std::size_t index = next.fetch_add(1);
            if (index < count)
                (*job)(index);
            if (shared) {
                const std::lock_guard lock(mutex);
                if (--running == 0)
                    ended.notify_all();
            }
            if (index >= count)
                return;
        }
    }
};

class Pool {
public:
    // Hands the batch to `helpers` threads, starting threads while none is idle.
    void offer(const std::shared_ptr<Batch>& batch, std::size_t helpers)
    {
        std::unique_lock lock(m_mutex);
        for (std::size_t i = 0; i < helpers; ++i) {
            m_queue.push_back(batch);
            if (m_idle >= m_queue.size())
                continue;
            try {
                std::thread thread([this] { serve(); });
                pthread_setname_np(thread.native_handle(), "orv-shared");
                thread.detach();
                ++m_idle;
            } catch (const std::system_error&) {
                // The queued entry waits for a busy thread; the caller runs it meanwhile.
            }
        }
        lock.unlock();
        m_wake.notify_all();
    }

private:
    void serve()
    {
        for (;;) {
            std::shared_ptr<Batch> batch;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [this] { return !m_queue.empty(); });
                batch = std::move(m_queue.front());
                m_queue.pop_front();
                --m_idle;
            }
            batch->drain(true);
            batch.reset();
            const std::lock_guard lock(m_mutex);
            ++m_idle;
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::shared_ptr<Batch>> m_queue;
    std::size_t m_idle = 0;  // threads waiting for work or about to take it
};

// Never destroyed: its threads outlive every static that a job could touch at exit.
Pool& pool()
{
    static Pool* const shared = new Pool;
    return *shared;
}

}  // namespace

void run_at_once(std::size_t count, const std::function<void(std::size_t)>& job)
{
    if (count == 0)
        return;
    if (count == 1) {
        job(0);
        return;
    }
    const auto batch = std::make_shared<Batch>();
    batch->job = &job;
    batch->count = count;
    try {
        pool().offer(batch, count - 1);
    } catch (const std::system_error&) {
        // No lock to be had: everything runs here.
    }
    job(0);
    batch->drain(false);
    std::unique_lock lock(batch->mutex);
    batch->ended.wait(lock, [&] { return batch->running == 0; });
}

}  // namespace orv
