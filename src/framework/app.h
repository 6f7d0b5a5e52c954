#pragma once
// The App owns the process's UI state: entities, globals, event subscriptions and the
// executors. State changes only inside an entity update on the main thread; events emitted
// during an update reach subscribers after the outermost update returns.

#include <any>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <typeindex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/result.h"
#include "framework/executor.h"
#include "framework/keymap.h"
#include "framework/task.h"

namespace orv::framework {

enum class EntityId : std::uint64_t {};
enum class WindowId : std::uint64_t;

class App;
class Action;
class ActionRegistry;
class Keymap;
class Platform;
class Window;
class AnyView;
struct WindowOptions;
template <class T>
class Context;
template <class T>
class Entity;
template <class T>
class WeakEntity;

namespace detail {

struct EntityCellBase {
    EntityId id{};
    bool leased = false;  // an update of this entity is running
};

template <class T>
struct EntityCell : EntityCellBase {
    std::optional<T> value;
};

struct Handler {
    std::uint64_t key = 0;
    bool alive = true;
    std::function<void(const void* event, App& app)> call;  // event is null for notifications
};

enum class Channel { Events, Notifications };

// Shared with every Subscription so that dropping one after the App is gone is harmless.
struct Callbacks {
    std::uint64_t next_key = 1;
    std::unordered_map<EntityId, std::vector<std::shared_ptr<Handler>>> events;
    std::unordered_map<EntityId, std::vector<std::shared_ptr<Handler>>> notifications;

    auto& table(Channel channel) { return channel == Channel::Events ? events : notifications; }
    void remove(Channel channel, EntityId emitter, std::uint64_t key);
};

template <class F, bool TakesStop>
struct BackgroundResult {
    using type = std::invoke_result_t<F&>;
};
template <class F>
struct BackgroundResult<F, true> {
    using type = std::invoke_result_t<F&, std::stop_token>;
};

template <class T>
concept HasEvent = requires
{
    typename T::Event;
};

// Whether an `E` is emitted as `T`'s event. A concept of its own: clang 14 looks up the event
// type of a plain requires-clause as soon as the class is instantiated, even for a type without.
template <class E, class T>
concept EmitsAs = HasEvent<T> && std::is_convertible_v<E, typename T::Event>;

}  // namespace detail

// Ends its callback's registration when dropped. Keep it as a member of the object the callback
// captures, declared last so that it dies first.
class [[nodiscard]] Subscription {
public:
    Subscription() = default;
    Subscription(std::weak_ptr<detail::Callbacks> callbacks, detail::Channel channel, EntityId emitter,
                 std::shared_ptr<detail::Handler> handler);
    // A registration kept elsewhere, ended by calling `cancel`.
    explicit Subscription(std::function<void()> cancel) : m_cancel(std::move(cancel)) {}
    Subscription(Subscription&& other) noexcept
        : m_callbacks(std::move(other.m_callbacks)), m_channel(other.m_channel), m_emitter(other.m_emitter),
          m_handler(std::move(other.m_handler)), m_cancel(std::exchange(other.m_cancel, nullptr))
    {
    }
    Subscription& operator=(Subscription&& other) noexcept;
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { reset(); }

    void reset();
    // Keeps the registration for the life of the App.
    void detach() &&;

private:
    std::weak_ptr<detail::Callbacks> m_callbacks;
    detail::Channel m_channel = detail::Channel::Events;
    EntityId m_emitter{};
    std::shared_ptr<detail::Handler> m_handler;
    std::function<void()> m_cancel;
};

// What every context can do, whether it belongs to an entity update or to the App itself.
class AppContext {
public:
    explicit AppContext(App& app) : m_app(app) {}

    App& app() const { return m_app; }

    // Creates an entity; `build(cx)` returns its initial state and may already subscribe.
    template <class T, class F>
    Entity<T> new_entity(F&& build);

    template <class G>
    G& global() const;
    template <class G>
    G* try_global() const;
    template <class G>
    bool has_global() const
    {
        return try_global<G>() != nullptr;
    }
    template <class G>
    G& set_global(G value);

    // Runs `f(app)` on the main thread on a later turn of the loop.
    template <class F>
    auto spawn(F f) -> Task<std::invoke_result_t<F&, App&>>;
    // Runs `f()`, or `f(std::stop_token)`, on a background thread. Dropping the task requests stop.
    template <class F>
    auto background_spawn(F f);
    // Completes once the delay has passed.
    Task<void> timer(Clock::duration delay) const;

    // Calls `handler(event, app)` for each event the entity emits.
    template <class U, class F>
    Subscription subscribe(const Entity<U>& emitter, F handler);
    // Calls `handler(app)` each time the entity notifies.
    template <class U, class F>
    Subscription observe(const Entity<U>& emitter, F handler);

protected:
    App& m_app;
};

// One keystroke a window handled, and the action its binding ran, if one did.
struct KeystrokeEvent {
    Keystroke keystroke;
    const Action* action = nullptr;  // only valid while observers are called
    bool is_repeat = false;
};

class App : public AppContext {
public:
    explicit App(std::unique_ptr<Dispatcher> dispatcher);
    virtual ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    Dispatcher& dispatcher() const { return *m_dispatcher; }

    // ---- platform, windows, actions and key bindings ----
    // Only while no window is open or still closing: windows call into the platform that made them.
    void set_platform(std::unique_ptr<Platform> platform);
    Platform* platform() const { return m_platform.get(); }
    // Opens a window whose root view `build` makes.
    Window& open_window(const WindowOptions& options, const std::function<AnyView(Window&, App&)>& build);
    std::vector<Window*> windows() const;
    Window* window(WindowId id) const;
    void close_window(WindowId id);
    // Called by a window whose platform window went away.
    void window_closed(WindowId id);
    // Runs after each window leaves the window list.
    void on_window_closed(std::function<void(WindowId, App&)> observer)
    {
        m_window_closed.push_back(std::move(observer));
    }
    float rem_size() const { return m_rem_size; }
    void set_rem_size(float rem_size);

    ActionRegistry& actions() { return *m_actions; }
    Keymap& keymap() { return *m_keymap; }
    // Whose conventions key bindings follow ("secondary" is Ctrl or Command); tests pick either.
    KeyPlatform key_platform() const { return m_key_platform; }
    void set_key_platform(KeyPlatform platform) { m_key_platform = platform; }
    // A handler for an action that no element on the focus path handles.
    template <class A>
    void on_action(std::function<void(const A&, App&)> handler)
    {
        m_global_actions[std::type_index(typeid(A))] = [handler = std::move(handler)](const Action& action, App& app) {
            handler(static_cast<const A&>(action), app);
        };
    }
    bool dispatch_global_action(const Action& action);
    // Called after every keystroke a window of this App handles, in any window.
    using KeystrokeObserver = std::function<void(const KeystrokeEvent&, Window&, App&)>;
    Subscription observe_keystrokes(KeystrokeObserver observer);
    // Called by a window once a keystroke has been handled.
    void notify_keystroke(const KeystrokeEvent& event, Window& window);
    // Asks the platform to end the event loop, after the quit observers have run.
    void quit();
    // Runs once, when the application is first asked to quit.
    void on_quit(std::function<void(App&)> observer) { m_quit_observers.push_back(std::move(observer)); }
    // Hands the URL to the desktop if it is http, https, mailto or file.
    [[nodiscard]] Result<void> open_url(std::string_view url);
    // Asks the desktop's file manager to show the path; nothing is reported back.
    void reveal_path(const std::filesystem::path& path);

    // Entities that notified since the last call, oldest first: what windows must redraw.
    std::vector<EntityId> take_notified();

    // Internal: used by entity handles and contexts.
    template <class T, class F>
    decltype(auto) update_cell(const std::shared_ptr<detail::EntityCell<T>>& cell, F&& f);
    template <class T, class F>
    void build_cell(const std::shared_ptr<detail::EntityCell<T>>& cell, F&& build);
    template <class T>
    const T& read_cell(const detail::EntityCell<T>& cell) const;
    void queue_notify(EntityId id);
    void queue_event(EntityId emitter, std::shared_ptr<const void> event);
    Subscription add_handler(detail::Channel channel, EntityId emitter, std::function<void(const void*, App&)> call);
    EntityId allocate_id() { return EntityId{m_next_id++}; }
    std::unordered_map<std::type_index, std::shared_ptr<void>>& globals() { return m_globals; }
    const std::unordered_map<std::type_index, std::shared_ptr<void>>& globals() const { return m_globals; }

private:
    struct Effect {
        EntityId emitter;
        std::shared_ptr<const void> event;  // null: a notification
    };

    void begin_update() { ++m_update_depth; }
    void end_update();
    void flush_effects();

    void refresh_windows_showing(const std::vector<EntityId>& notified);

    std::unique_ptr<Dispatcher> m_dispatcher;
    std::unique_ptr<Platform> m_platform;
    std::unique_ptr<ActionRegistry> m_actions;
    std::unique_ptr<Keymap> m_keymap;
    KeyPlatform m_key_platform = host_key_platform;
    std::vector<std::unique_ptr<Window>> m_windows;
    // Closed windows until their destruction on a later turn; shared with the jobs that destroy them.
    std::shared_ptr<std::vector<std::unique_ptr<Window>>> m_closing;
    std::uint64_t m_next_window = 1;
    std::vector<std::function<void(WindowId, App&)>> m_window_closed;
    std::vector<std::function<void(App&)>> m_quit_observers;
    float m_rem_size = 16;
    std::unordered_map<std::type_index, std::function<void(const Action&, App&)>> m_global_actions;
    // Shared with the subscriptions, which may outlive the App.
    std::shared_ptr<std::map<std::uint64_t, KeystrokeObserver>> m_keystroke_observers =
        std::make_shared<std::map<std::uint64_t, KeystrokeObserver>>();
    std::uint64_t m_next_keystroke_observer = 1;
    std::shared_ptr<detail::Callbacks> m_callbacks = std::make_shared<detail::Callbacks>();
    std::unordered_map<std::type_index, std::shared_ptr<void>> m_globals;
    std::deque<Effect> m_effects;
    std::vector<EntityId> m_notified;
    std::unordered_set<EntityId> m_notified_set;
    std::uint64_t m_next_id = 1;
    int m_update_depth = 0;
    bool m_flushing = false;
};

// The context of one entity's update: everything AppContext can do, plus notify, emit and
// subscriptions whose handlers run as updates of this entity.
template <class T>
class Context : public AppContext {
public:
    Context(App& app, std::shared_ptr<detail::EntityCell<T>> cell) : AppContext(app), m_cell(std::move(cell)) {}

    EntityId entity_id() const { return m_cell->id; }
    Entity<T> entity() const { return Entity<T>(m_cell); }
    WeakEntity<T> weak_entity() const { return WeakEntity<T>(m_cell); }

    // Marks the entity changed: observers run and its windows redraw after the update.
    void notify() { m_app.queue_notify(m_cell->id); }

    template <class E>
    requires detail::EmitsAs<E, T>
    void emit(E&& event)
    {
        m_app.queue_event(m_cell->id, std::make_shared<const typename T::Event>(std::forward<E>(event)));
    }

    // `handler(self, event, cx)` runs as an update of this entity for each event of `emitter`.
    template <class U, class F>
    Subscription subscribe(const Entity<U>& emitter, F handler);
    // `handler(self, cx)` runs as an update of this entity each time `emitter` notifies.
    template <class U, class F>
    Subscription observe(const Entity<U>& emitter, F handler);

    // Applies a task's value to this entity on the main thread: `apply(self, value, cx)`, or
    // `apply(self, cx)` for Task<void>. Skipped if the entity is gone by then.
    template <class R, class F>
    Task<void> when_done(Task<R> task, F apply);
    // Background work whose result is applied to this entity.
    template <class W, class F>
    Task<void> spawn_background(W work, F apply)
    {
        return when_done(background_spawn(std::move(work)), std::move(apply));
    }
    // Runs `apply(self, cx)` once the delay has passed.
    template <class F>
    Task<void> after(Clock::duration delay, F apply)
    {
        return when_done(timer(delay), std::move(apply));
    }

private:
    std::shared_ptr<detail::EntityCell<T>> m_cell;
};

// A strong handle: the entity lives while a handle does.
template <class T>
class Entity {
public:
    Entity() = default;
    explicit Entity(std::shared_ptr<detail::EntityCell<T>> cell) : m_cell(std::move(cell)) {}

    EntityId id() const { return m_cell->id; }
    WeakEntity<T> downgrade() const { return WeakEntity<T>(m_cell); }
    explicit operator bool() const { return m_cell != nullptr; }

    const T& read(const AppContext& cx) const { return cx.app().read_cell(*m_cell); }

    // `f(state, cx)` with the entity's typed context; its result is returned.
    template <class F>
    decltype(auto) update(AppContext& cx, F&& f) const
    {
        return cx.app().update_cell(m_cell, std::forward<F>(f));
    }

    friend bool operator==(const Entity& a, const Entity& b) { return a.m_cell == b.m_cell; }

private:
    std::shared_ptr<detail::EntityCell<T>> m_cell;
};

template <class T>
class WeakEntity {
public:
    WeakEntity() = default;
    explicit WeakEntity(const std::shared_ptr<detail::EntityCell<T>>& cell) : m_cell(cell) {}

    std::optional<Entity<T>> upgrade() const
    {
        if (auto cell = m_cell.lock())
            return Entity<T>(std::move(cell));
        return std::nullopt;
    }

    // Updates the entity if it still exists. Returns whether it ran (or its result, if any).
    template <class F>
    auto update(AppContext& cx, F&& f) const
    {
        using R = std::invoke_result_t<F&, T&, Context<T>&>;
        const auto entity = upgrade();
        if constexpr (std::is_void_v<R>) {
            if (!entity)
                return false;
            entity->update(cx, std::forward<F>(f));
            return true;
        } else {
            if (!entity)
                return std::optional<R>{};
            return std::optional<R>(entity->update(cx, std::forward<F>(f)));
        }
    }

private:
    std::weak_ptr<detail::EntityCell<T>> m_cell;
};

// ---- implementation ----

template <class T, class F>
decltype(auto) App::update_cell(const std::shared_ptr<detail::EntityCell<T>>& cell, F&& f)
{
    verify(m_dispatcher->is_main_thread(), "entity updated off the main thread");
    verify(!cell->leased, "entity updated while it is already being updated");
    struct Lease {
        App& app;
        detail::EntityCell<T>& cell;
        Lease(App& app, detail::EntityCell<T>& cell) : app(app), cell(cell)
        {
            cell.leased = true;
            app.begin_update();
        }
        // Runs after the result is built: events of the update are delivered here.
        ~Lease()
        {
            cell.leased = false;
            app.end_update();
        }
    };
    // The context holds the cell, so it survives its last handle being dropped inside `f`.
    Context<T> context(*this, cell);
    const Lease lease(*this, *cell);
    return f(*cell->value, context);
}

template <class T, class F>
void App::build_cell(const std::shared_ptr<detail::EntityCell<T>>& cell, F&& build)
{
    verify(m_dispatcher->is_main_thread(), "entity created off the main thread");
    Context<T> context(*this, cell);
    cell->leased = true;
    begin_update();
    cell->value.emplace(build(context));
    cell->leased = false;
    end_update();
}

template <class T>
const T& App::read_cell(const detail::EntityCell<T>& cell) const
{
    verify(!cell.leased, "entity read while it is being updated");
    return *cell.value;
}

template <class T, class F>
Entity<T> AppContext::new_entity(F&& build)
{
    auto cell = std::make_shared<detail::EntityCell<T>>();
    cell->id = m_app.allocate_id();
    m_app.build_cell(cell, std::forward<F>(build));
    return Entity<T>(std::move(cell));
}

template <class G>
G& AppContext::global() const
{
    auto* global = try_global<G>();
    verify(global != nullptr, "global read before it was set");
    return *global;
}

template <class G>
G* AppContext::try_global() const
{
    const auto& globals = m_app.globals();
    const auto found = globals.find(std::type_index(typeid(G)));
    return found == globals.end() ? nullptr : static_cast<G*>(found->second.get());
}

template <class G>
G& AppContext::set_global(G value)
{
    auto stored = std::make_shared<G>(std::move(value));
    auto& slot = m_app.globals()[std::type_index(typeid(G))];
    slot = stored;
    return *stored;
}

template <class F>
auto AppContext::spawn(F f) -> Task<std::invoke_result_t<F&, App&>>
{
    using R = std::invoke_result_t<F&, App&>;
    auto state = std::make_shared<detail::TaskState<R>>(m_app.dispatcher());
    m_app.dispatcher().dispatch_main([state, f = std::move(f), &app = m_app]() mutable {
        if (state->cancelled())
            return;
        if constexpr (std::is_void_v<R>) {
            f(app);
            state->complete({});
        } else {
            state->complete(f(app));
        }
    });
    return Task<R>(std::move(state));
}

template <class F>
auto AppContext::background_spawn(F f)
{
    constexpr bool takes_stop = std::is_invocable_v<F&, std::stop_token>;
    using R = typename detail::BackgroundResult<F, takes_stop>::type;
    auto state = std::make_shared<detail::TaskState<R>>(m_app.dispatcher());
    auto work = std::make_shared<F>(std::move(f));
    auto& dispatcher = m_app.dispatcher();
    dispatcher.dispatch_background([state, work, &dispatcher]() mutable {
        // The closure may hold the last handle of an entity: it is destroyed on the main thread.
        const auto release = [&] { dispatcher.dispatch_main([work = std::move(work)] {}); };
        if (state->cancelled())
            return release();
        const auto run = [&] {
            if constexpr (takes_stop)
                return (*work)(state->stop_token());
            else
                return (*work)();
        };
        if constexpr (std::is_void_v<R>) {
            run();
            release();
            state->complete({});
        } else {
            auto value = run();
            release();
            state->complete(std::move(value));
        }
    });
    return Task<R>(std::move(state));
}

template <class U, class F>
Subscription AppContext::subscribe(const Entity<U>& emitter, F handler)
{
    static_assert(detail::HasEvent<U>, "the emitter declares no Event type");
    return m_app.add_handler(detail::Channel::Events, emitter.id(),
                             [handler = std::move(handler)](const void* event, App& app) mutable {
                                 handler(*static_cast<const typename U::Event*>(event), app);
                             });
}

template <class U, class F>
Subscription AppContext::observe(const Entity<U>& emitter, F handler)
{
    return m_app.add_handler(detail::Channel::Notifications, emitter.id(),
                             [handler = std::move(handler)](const void*, App& app) mutable { handler(app); });
}

template <class T>
template <class U, class F>
Subscription Context<T>::subscribe(const Entity<U>& emitter, F handler)
{
    static_assert(detail::HasEvent<U>, "the emitter declares no Event type");
    return m_app.add_handler(detail::Channel::Events, emitter.id(),
                             [self = weak_entity(), handler = std::move(handler)](const void* event, App& app) mutable {
                                 self.update(app, [&](T& state, Context<T>& cx) {
                                     handler(state, *static_cast<const typename U::Event*>(event), cx);
                                 });
                             });
}

template <class T>
template <class U, class F>
Subscription Context<T>::observe(const Entity<U>& emitter, F handler)
{
    return m_app.add_handler(detail::Channel::Notifications, emitter.id(),
                             [self = weak_entity(), handler = std::move(handler)](const void*, App& app) mutable {
                                 self.update(app, [&](T& state, Context<T>& cx) { handler(state, cx); });
                             });
}

template <class T>
template <class R, class F>
Task<void> Context<T>::when_done(Task<R> task, F apply)
{
    if constexpr (std::is_void_v<R>) {
        return std::move(task).then(m_app, [self = weak_entity(), apply = std::move(apply)](App& app) mutable {
            self.update(app, [&](T& state, Context<T>& cx) { apply(state, cx); });
        });
    } else {
        return std::move(task).then(m_app, [self = weak_entity(), apply = std::move(apply)](R value, App& app) mutable {
            self.update(app, [&](T& state, Context<T>& cx) { apply(state, std::move(value), cx); });
        });
    }
}

}  // namespace orv::framework
