#pragma once
// Task<T>: the handle of work that runs later (on the main thread, a background thread or a
// timer). Its continuation runs on the main thread, and only while the handle lives: dropping
// the Task cancels the continuation and asks the work to stop.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/result.h"
#include "framework/executor.h"

namespace orv::framework {

class App;
template <class T>
class Task;

namespace detail {

template <class T>
using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

template <class T>
class TaskState : public std::enable_shared_from_this<TaskState<T>> {
public:
    using Value = Stored<T>;
    using Continuation = std::function<void(Value&&)>;

    explicit TaskState(Dispatcher& dispatcher) : m_dispatcher(dispatcher) {}

    // Any thread: stores the value, or hands it to the continuation on the main thread.
    void complete(Value value)
    {
        std::unique_lock lock(m_mutex);
        if (m_cancelled.load(std::memory_order_relaxed))
            return;
        m_cancel_upstream = nullptr;  // the work is done: nothing upstream to stop
        if (!m_continuation) {
            m_value.emplace(std::move(value));
            return;
        }
        lock.unlock();
        post(std::move(value));
    }

    // Main thread: the continuation for the value, now or whenever it comes.
    void set_continuation(Continuation continuation)
    {
        std::unique_lock lock(m_mutex);
        if (!m_value) {
            m_continuation = std::move(continuation);
            return;
        }
        m_continuation = std::move(continuation);
        auto value = std::move(*m_value);
        m_value.reset();
        lock.unlock();
        post(std::move(value));
    }

    void cancel()
    {
        std::function<void()> upstream;
        Continuation continuation;  // destroyed outside the lock: its captures may be large
        {
            const std::lock_guard lock(m_mutex);
            m_cancelled.store(true, std::memory_order_relaxed);
            continuation = std::exchange(m_continuation, nullptr);
            m_value.reset();
            upstream = std::exchange(m_cancel_upstream, nullptr);
        }
        m_stop.request_stop();
        if (upstream)
            upstream();
    }

    bool cancelled() const { return m_cancelled.load(std::memory_order_relaxed); }
    bool has_value() const
    {
        const std::lock_guard lock(m_mutex);
        return m_value.has_value();
    }
    std::stop_token stop_token() const { return m_stop.get_token(); }
    Dispatcher& dispatcher() const { return m_dispatcher; }
    void set_cancel_upstream(std::function<void()> cancel) { m_cancel_upstream = std::move(cancel); }

private:
    void post(Value value)
    {
        m_dispatcher.dispatch_main(
            [self = this->shared_from_this(), value = std::make_shared<Value>(std::move(value))]() mutable {
                Continuation continuation;
                {
                    const std::lock_guard lock(self->m_mutex);
                    if (self->cancelled())
                        return;
                    continuation = std::exchange(self->m_continuation, nullptr);
                }
                if (continuation)
                    continuation(std::move(*value));
            });
    }

    Dispatcher& m_dispatcher;
    mutable std::mutex m_mutex;
    std::atomic<bool> m_cancelled{false};
    std::optional<Value> m_value;
    Continuation m_continuation;
    std::function<void()> m_cancel_upstream;
    std::stop_source m_stop;
};

template <class F, class T>
auto invoke_with_value(F& f, Stored<T>&& value, App& app)
{
    if constexpr (std::is_void_v<T>)
        return f(app);
    else
        return f(std::move(value), app);
}

template <class F, class T>
using ContinuationResult =
    decltype(invoke_with_value<F, T>(std::declval<F&>(), std::declval<Stored<T>&&>(), std::declval<App&>()));

}  // namespace detail

template <class T>
class [[nodiscard]] Task {
public:
    Task() = default;
    explicit Task(std::shared_ptr<detail::TaskState<T>> state) : m_state(std::move(state)) {}
    Task(Task&&) noexcept = default;
    Task& operator=(Task&& other) noexcept
    {
        if (this != &other) {
            cancel();
            m_state = std::move(other.m_state);
        }
        return *this;
    }
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task() { cancel(); }

    // The task runs on, and any continuation with it, even though nobody holds it any more.
    void detach() && { m_state.reset(); }

    bool is_pending() const { return m_state != nullptr; }
    bool is_ready() const { return m_state && m_state->has_value(); }

    // Runs `f(value, app)` (or `f(app)` for Task<void>) on the main thread once the value is
    // there. The returned task owns this one: dropping it cancels the whole chain.
    template <class F>
    auto then(App& app, F f) && -> Task<detail::ContinuationResult<F, T>>;

    // Internal: the shared state, for the framework's own combinators.
    const std::shared_ptr<detail::TaskState<T>>& state() const { return m_state; }

private:
    void cancel()
    {
        if (m_state)
            std::exchange(m_state, nullptr)->cancel();
    }

    std::shared_ptr<detail::TaskState<T>> m_state;
};

template <class T>
template <class F>
auto Task<T>::then(App& app, F f) && -> Task<detail::ContinuationResult<F, T>>
{
    using R = detail::ContinuationResult<F, T>;
    verify(m_state != nullptr, "then() on an empty task");
    auto next = std::make_shared<detail::TaskState<R>>(m_state->dispatcher());
    auto upstream = std::exchange(m_state, nullptr);
    // Weakly: `upstream` holds `next` through its continuation and the pending work holds
    // `upstream`, so work dropped without running (a timer outliving its App) frees both.
    next->set_cancel_upstream([weak_upstream = std::weak_ptr(upstream)] {
        if (const auto live = weak_upstream.lock())
            live->cancel();
    });
    upstream->set_continuation(
        // Holding `next` strongly keeps a detached chain alive; cancelling or running the
        // continuation releases it.
        [next, f = std::move(f), &app](detail::Stored<T>&& value) mutable {
            if (next->cancelled())
                return;
            if constexpr (std::is_void_v<R>) {
                detail::invoke_with_value<F, T>(f, std::move(value), app);
                next->complete({});
            } else {
                next->complete(detail::invoke_with_value<F, T>(f, std::move(value), app));
            }
        });
    return Task<R>(std::move(next));
}

}  // namespace orv::framework
