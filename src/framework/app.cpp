/*
 * Delivers the effects of entity updates and manages the lifetime of windows. Updates queue
 * notifications and events; when the outermost update ends, the queue is drained in order,
 * handlers are called from the callback tables, and windows showing a notified entity are
 * refreshed. A Subscription ends its registration in those tables when it is dropped. Closed
 * windows leave the window list at once but are destroyed by a job on the dispatcher. A platform
 * must be set before a window is opened, a URL handed over or a path revealed.
 */
#include "framework/app.h"

#include <algorithm>
#include <utility>

#include "framework/action.h"
#include "framework/keymap.h"
#include "framework/platform/platform.h"
#include "framework/window.h"

namespace orv::framework {

// Does nothing when the emitter or the key is already gone. The emitter's entry goes with its last
// handler, so the tables do not collect empty lists.
void detail::Callbacks::remove(Channel channel, EntityId emitter, std::uint64_t key)
{
    auto& handlers = table(channel);
    const auto found = handlers.find(emitter);
    if (found == handlers.end())
        return;
    std::erase_if(found->second, [key](const auto& handler) { return handler->key == key; });
    if (found->second.empty())
        handlers.erase(found);
}

Subscription::Subscription(std::weak_ptr<detail::Callbacks> callbacks, detail::Channel channel, EntityId emitter,
                           std::shared_ptr<detail::Handler> handler)
    : m_callbacks(std::move(callbacks)), m_channel(channel), m_emitter(emitter), m_handler(std::move(handler))
{
}

Subscription& Subscription::operator=(Subscription&& other) noexcept
{
    if (this != &other) {
        // Ends the registration held so far; overwriting the members alone would leave its handler
        // registered with nothing to remove it.
        reset();
        m_callbacks = std::move(other.m_callbacks);
        m_channel = other.m_channel;
        m_emitter = other.m_emitter;
        m_handler = std::move(other.m_handler);
        m_cancel = std::exchange(other.m_cancel, nullptr);
    }
    return *this;
}

void Subscription::reset()
{
    // Cleared before it is called, so a reset made from inside the callback finds nothing left to
    // cancel.
    if (m_cancel)
        std::exchange(m_cancel, nullptr)();
    if (!m_handler)
        return;
    // A handler dropped while events are being delivered must not be called again.
    m_handler->alive = false;
    if (const auto callbacks = m_callbacks.lock())
        callbacks->remove(m_channel, m_emitter, m_handler->key);
    m_handler.reset();
    m_callbacks.reset();
}

// The handler stays alive in the table, which shares ownership of it; only this object's means of
// removing it are given up, so the destructor's reset finds nothing to do.
void Subscription::detach() &&
{
    m_cancel = nullptr;
    m_handler.reset();
    m_callbacks.reset();
}

App::App(std::unique_ptr<Dispatcher> dispatcher)
    : AppContext(*this), m_dispatcher(std::move(dispatcher)), m_actions(std::make_unique<ActionRegistry>()),
      m_keymap(std::make_unique<Keymap>()), m_closing(std::make_shared<std::vector<std::unique_ptr<Window>>>())
{
}

App::~App()
{
    // Windows and globals may own entities whose subscriptions unsubscribe as they go: drop them
    // while the rest of the App is still whole.
    m_windows.clear();
    // So do windows closed on this turn, which still hold their platform windows.
    while (!m_closing->empty())
        std::exchange(*m_closing, {});
    m_globals.clear();
    // Whatever is still queued is dropped without being delivered.
    m_effects.clear();
}

void App::set_platform(std::unique_ptr<Platform> platform)
{
    verify(m_windows.empty() && m_closing->empty(), "platform replaced while windows are open");
    m_platform = std::move(platform);
}

Window& App::open_window(const WindowOptions& options, const std::function<AnyView(Window&, App&)>& build)
{
    verify(m_platform != nullptr, "window opened without a platform");
    const WindowId id{m_next_window++};
    // In the list before its root is built, so `build` can already find the window by id. The
    // reference stays valid when the vector grows, as each window has its own allocation.
    m_windows.push_back(std::make_unique<Window>(*this, id, m_platform->open_window(options), m_rem_size));
    auto& window = *m_windows.back();
    window.set_root(build(window, *this));
    return window;
}

std::vector<Window*> App::windows() const
{
    std::vector<Window*> windows;
    for (const auto& window : m_windows)
        windows.push_back(window.get());
    return windows;
}

Window* App::window(WindowId id) const
{
    for (const auto& window : m_windows) {
        if (window->id() == id)
            return window.get();
    }
    return nullptr;
}

// An id that is not in the list is ignored, so closing a window twice runs the observers once.
void App::close_window(WindowId id)
{
    const auto found = std::find_if(m_windows.begin(), m_windows.end(), [id](const auto& w) { return w->id() == id; });
    if (found == m_windows.end())
        return;
    // Destroy it on a later turn: the close may come from one of its own listeners.
    const Window* closed = found->get();
    m_closing->push_back(std::move(*found));
    m_windows.erase(found);
    // The raw pointer only identifies the window by address and is never dereferenced. The weak
    // pointer lets the job do nothing if the App has gone first.
    m_dispatcher->dispatch_main([closing = std::weak_ptr(m_closing), closed] {
        const auto windows = closing.lock();
        if (!windows)
            return;
        const auto doomed =
            std::find_if(windows->begin(), windows->end(), [closed](const auto& w) { return w.get() == closed; });
        if (doomed == windows->end())
            return;
        // Out of the list before it dies: its destruction may close other windows.
        const auto window = std::move(*doomed);
        windows->erase(doomed);
    });
    // A copy: an observer may add observers or close further windows.
    const auto observers = m_window_closed;
    for (const auto& observer : observers)
        observer(id, *this);
}

void App::window_closed(WindowId id) { close_window(id); }

void App::set_rem_size(float rem_size)
{
    m_rem_size = rem_size;
    for (const auto& window : m_windows)
        window->set_rem_size(rem_size);
}

bool App::dispatch_global_action(const Action& action)
{
    const auto found = m_global_actions.find(action.type());
    if (found == m_global_actions.end())
        return false;
    found->second(action, *this);
    return true;
}

Subscription App::observe_keystrokes(KeystrokeObserver observer)
{
    // Keys only grow and the map is ordered, so observers are called in the order they subscribed.
    const auto key = m_next_keystroke_observer++;
    m_keystroke_observers->emplace(key, std::move(observer));
    return Subscription([observers = std::weak_ptr(m_keystroke_observers), key] {
        if (const auto alive = observers.lock())
            alive->erase(key);
    });
}

void App::notify_keystroke(const KeystrokeEvent& event, Window& window)
{
    // An observer may drop its own or another's subscription while it runs.
    const auto observers = m_keystroke_observers;
    // Observers added during the calls are not in this list and first see the next keystroke;
    // removed ones are skipped by the lookup below.
    std::vector<std::uint64_t> keys;
    for (const auto& [key, observer] : *observers)
        keys.push_back(key);
    for (const auto key : keys) {
        const auto found = observers->find(key);
        if (found == observers->end())
            continue;
        // A copy, because an observer that drops its own subscription erases the function object
        // that is running.
        const auto observer = found->second;
        observer(event, window, *this);
    }
}

void App::quit()
{
    // An observer that quits again finds none left to run.
    for (auto& observer : std::exchange(m_quit_observers, {}))
        observer(*this);
    if (m_platform)
        m_platform->quit();
}

Result<void> App::open_url(std::string_view url)
{
    if (!is_openable_url(url))
        return fail("Only web, mail and file links can be opened: " + std::string(url));
    verify(m_platform != nullptr, "URL opened without a platform");
    return m_platform->open_url(url);
}

void App::reveal_path(const std::filesystem::path& path)
{
    verify(m_platform != nullptr, "path revealed without a platform");
    m_platform->reveal_path(path);
}

void App::refresh_windows_showing(const std::vector<EntityId>& notified)
{
    for (const auto& window : m_windows) {
        for (const auto id : notified) {
            if (window->shows_view(id)) {
                window->refresh();
                // One refresh per window is enough, however many of its entities notified.
                break;
            }
        }
    }
}

std::vector<EntityId> App::take_notified()
{
    // Emptied together with the list; an entity left in the set would not be recorded when it
    // notifies again.
    m_notified_set.clear();
    return std::exchange(m_notified, {});
}

void App::queue_notify(EntityId id) { m_effects.push_back({id, nullptr}); }

void App::queue_event(EntityId emitter, std::shared_ptr<const void> event)
{
    m_effects.push_back({emitter, std::move(event)});
}

Subscription App::add_handler(detail::Channel channel, EntityId emitter, std::function<void(const void*, App&)> call)
{
    auto handler = std::make_shared<detail::Handler>();
    handler->key = m_callbacks->next_key++;
    handler->call = std::move(call);
    // The table and the Subscription share the handler, so clearing `alive` through one is seen by
    // a delivery already under way.
    m_callbacks->table(channel)[emitter].push_back(handler);
    return Subscription(m_callbacks, channel, emitter, std::move(handler));
}

void App::end_update()
{
    --m_update_depth;
    // With an update nested in another, the depth goes from 2 to 1 and nothing is delivered; the
    // step from 1 to 0 drains the queue.
    if (m_update_depth == 0)
        flush_effects();
}

void App::flush_effects()
{
    // A handler that updates an entity brings the depth back to 0 and arrives here again. It
    // returns at once, and the loop already running delivers the new effects after those queued
    // earlier.
    if (m_flushing)
        return;
    m_flushing = true;
    while (!m_effects.empty()) {
        const auto effect = std::move(m_effects.front());
        m_effects.pop_front();
        const auto channel = effect.event ? detail::Channel::Events : detail::Channel::Notifications;
        // Two notifications of one entity run its observers twice but list it once for redrawing.
        // This comes before the handler lookup, so an entity without observers is still redrawn.
        if (channel == detail::Channel::Notifications && m_notified_set.insert(effect.emitter).second)
            m_notified.push_back(effect.emitter);
        const auto& table = m_callbacks->table(channel);
        const auto found = table.find(effect.emitter);
        if (found == table.end())
            continue;
        // Handlers may subscribe or unsubscribe while they run: call a snapshot, skipping the dropped.
        const auto handlers = found->second;
        for (const auto& handler : handlers) {
            if (handler->alive)
                handler->call(effect.event.get(), *this);
        }
    }
    // Cleared before the refresh, so updates made while refreshing can deliver their own effects.
    // With no window open, the notified entities stay listed for `take_notified`.
    m_flushing = false;
    if (!m_windows.empty() && !m_notified.empty())
        refresh_windows_showing(take_notified());
}

}  // namespace orv::framework

namespace orv::framework {

Task<void> AppContext::timer(Clock::duration delay) const
{
    // Shared by the returned task and the delayed job, so the job can still complete it if the
    // task is dropped first.
    auto state = std::make_shared<detail::TaskState<void>>(m_app.dispatcher());
    m_app.dispatcher().dispatch_after(delay, [state] { state->complete({}); });
    return Task<void>(std::move(state));
}

}  // namespace orv::framework
