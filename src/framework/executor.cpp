/*
 * Worker threads sleep on one condition variable and take jobs in posting order, with one mutex
 * guarding both the queue and the stop flag.
 */
#include "framework/executor.h"

#include <pthread.h>

namespace orv::framework {

ThreadPool::ThreadPool(std::size_t threads, std::string name)
{
    m_threads.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) {
        m_threads.emplace_back([this] { run(); });
        // Linux limits thread names to 15 bytes.
        pthread_setname_np(m_threads.back().native_handle(), name.substr(0, 15).c_str());
    }
}

ThreadPool::~ThreadPool()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_queue.clear();
    }
    // Each sleeping worker has to wake and see the flag, or the joins below would wait forever.
    m_wake.notify_all();
    for (auto& thread : m_threads)
        thread.join();
}

void ThreadPool::post(Runnable job)
{
    {
        const std::lock_guard lock(m_mutex);
        if (m_stopping)
            return;
        m_queue.push_back(std::move(job));
    }
    m_wake.notify_one();
}

void ThreadPool::run()
{
    for (;;) {
        Runnable job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            if (m_stopping)
                return;
            job = std::move(m_queue.front());
            m_queue.pop_front();
        }
        // Runs with the lock released, so a job may post more work; an exception that escapes it
        // ends the process.
        job();
    }
}

}  // namespace orv::framework
