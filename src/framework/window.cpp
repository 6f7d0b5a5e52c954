/*
 * Ties one platform window to the app: it draws the root view into a scene and sends platform
 * input to the listeners which that drawing registered. refresh() marks the window dirty and asks
 * for a frame; the platform's frame callback then calls draw(), which rebuilds the elements, the
 * layout and m_frame. Key and action dispatch walks the focus path in m_frame, so it answers to
 * what was last drawn. m_drawing and m_dispatching keep draw() from replacing that tree while it
 * is being built or its listeners run. Platform callbacks and posted jobs check a weak copy of
 * m_alive first, since they may run after the window is gone.
 */
#include "framework/window.h"

#include <cmath>
#include <sstream>

namespace orv::framework {

namespace {

// How long an unfinished key sequence waits for its next stroke before start_sequence_timer gives
// it up.
constexpr auto pending_keystroke_timeout = std::chrono::seconds(1);

// Rounds to at most two decimals and prints no trailing zeros, which keeps layout dumps short and
// stable: 33.333 becomes "33.33" and 100 stays "100".
std::string format_number(float value)
{
    std::ostringstream out;
    out << std::round(value * 100) / 100;
    return out.str();
}

}  // namespace

Window::Window(App& app, WindowId id, std::unique_ptr<PlatformWindow> platform_window, float rem_size)
    : m_app(app), m_id(id), m_platform(std::move(platform_window)), m_rem_size(rem_size), m_keys(*this),
      m_mouse(*this, m_frame, m_propagate, m_alive)
{
    m_viewport = m_platform->content_size();
    m_scale = m_platform->scale_factor();
    PlatformWindow::Callbacks callbacks;
    std::weak_ptr<bool> alive = m_alive;
    callbacks.frame = [this, alive] {
        if (!alive.expired())
            draw();
    };
    callbacks.resized = [this, alive](Size size, float scale) {
        if (alive.expired())
            return;
        // Size and scale are stored before the refresh, so the frame it asks for is laid out at
        // the new size.
        m_viewport = size;
        m_scale = scale;
        refresh();
    };
    callbacks.input = [this, alive](const PlatformInput& input) {
        if (!alive.expired())
            dispatch_input(input);
    };
    callbacks.should_close = [this, alive] {
        // Without a handler the window may close, and a window already gone does not object
        // either.
        if (alive.expired() || !m_should_close)
            return true;
        // The answer may close the window itself; a copy keeps the function alive meanwhile.
        const auto should_close = m_should_close;
        return should_close();
    };
    callbacks.closed = [this, alive] {
        if (!alive.expired())
            m_app.window_closed(m_id);
    };
    callbacks.active_changed = [this, alive](bool active) {
        if (alive.expired())
            return;
        refresh();
        notify_activation(active);
    };
    callbacks.input_method_cursor = [this, alive]() -> std::optional<Bounds> {
        // Only a focused text field has an input handler in the frame. Without one, or without a
        // selection, the platform is told that there is no cursor position.
        if (alive.expired() || !m_frame.input_handler)
            return std::nullopt;
        const auto selected = m_frame.input_handler->selected_range(*this);
        if (!selected)
            return std::nullopt;
        return m_frame.input_handler->bounds_for_range(selected->first, *this);
    };
    m_platform->set_callbacks(std::move(callbacks));
}

Window::~Window() { *m_alive = false; }

void Window::set_root(AnyView root)
{
    m_root.emplace(std::move(root));
    refresh();
}

void Window::set_rem_size(float rem_size)
{
    m_rem_size = rem_size;
    refresh();
}

// Repeated calls cost nothing: three changes before the next frame lead to a single request. The
// flag is cleared in draw_frame, so whatever changes what is shown must come through here to be
// drawn.
void Window::refresh()
{
    if (m_dirty)
        return;
    m_dirty = true;
    m_platform->request_frame();
}

TextSystem& Window::text_system() const { return m_app.platform()->text_system(); }

// ---- frames ----

void Window::draw()
{
    // A frame asked for during dispatch is skipped, because the listeners being called belong to
    // the current element tree and drawing would replace it. m_dirty stays set, so the change is
    // still known to be undrawn.
    if (!m_root || m_drawing || m_dispatching)
        return;
    draw_frame();
    // Keys follow the focus path, which now ends at the root: no view of the window would hear them.
    if (m_focus_fallback && m_focused && !m_frame.dispatch.tracks(*m_focused)) {
        // Remembered to tell whether the fallback really moved the focus. It is asked once per
        // draw, so a fallback that picks another element missing from the frame cannot cause a
        // loop.
        const auto lost = m_focused;
        const auto fallback = m_focus_fallback;
        std::weak_ptr<bool> alive = m_alive;
        fallback(*this, m_app);
        // Drawn again at once, so that the next key types into the new focus.
        if (!alive.expired() && m_focused != lost)
            draw_frame();
    }
    if (m_dirty)
        m_platform->request_frame();
}

void Window::draw_frame()
{
    m_drawing = true;
    ++m_frames;
    // Cleared first, so that a refresh asked for while the frame is built is not lost.
    m_dirty = false;
    // The previous tree owns the listeners the last frame registered; it goes once the new one is built.
    auto previous = std::move(m_root_element);
    // Overlay elements of the last frame are held in the same way until this function returns,
    // which leaves m_retired empty for the overlays painted below.
    auto retired = std::move(m_retired);

    m_layout.clear();
    m_layout.set_rem_size(m_rem_size);
    m_frame.clear();
    FrameContext cx(*this, m_frame, m_layout, {0, 0}, {{0, 0}, m_viewport});

    // The root is rendered directly here, so its id is entered into the frame's set of views by
    // hand.
    m_frame.views.insert(m_root->id());
    m_root_element = m_root->render(*this, m_app);
    const auto root = m_root_element->request_layout(cx);
    // Bounds exist only after this call, so layout must be requested before it, and prepaint and
    // paint must come after. Prepaint covers the whole tree before any of it is painted.
    m_layout.compute(root, m_viewport);
    m_root_element->prepaint(cx.layout_bounds(root), cx);
    // The window itself is the root of the focus path, so that an unfocused window dispatches
    // from its root rather than from whichever element came first.
    cx.push_dispatch_node(std::nullopt, std::nullopt, &m_root_interactivity);
    m_root_element->paint(cx.layout_bounds(root), cx);
    cx.pop_dispatch_node();
    // Both come after the tree so that they lie above it. Each takes a new layer, which puts a
    // tooltip above a drag preview.
    paint_drag_preview();
    paint_tooltip();
    text_system().end_frame();

    m_drawing = false;
    // dispatch_input compares this with m_focused to tell whether a key would meet an outdated
    // focus path.
    m_drawn_focus = m_focused;
    m_platform->present(m_frame.scene);
    // Elements may have moved under a pointer that stayed still, so hover is worked out again from
    // its last position.
    m_mouse.update_hover(m_mouse.position());
    // A state at its start says nothing a fresh one would not, so only scrolled ones outlive their element,
    // and only so many of those.
    constexpr std::size_t kept_scrolled_limit = 256;
    std::erase_if(m_kept_scrolls, [this](const auto& entry) {
        return entry.second.frame != m_frames && entry.second.handle->offset == Point{};
    });
    // Past the limit, every state not asked for in this frame goes, scrolled or not. Of 300 states
    // with 20 in use, 20 remain; with all 300 in use, all of them stay.
    if (m_kept_scrolls.size() > kept_scrolled_limit)
        std::erase_if(m_kept_scrolls, [this](const auto& entry) { return entry.second.frame != m_frames; });
}

// Finds the scroll state by element id, creating it on first use, so an element rebuilt in each
// frame gets its old offset back. Stamping it with the frame number is what spares it from the
// clean-up at the end of draw_frame. Two elements with the same id share one state.
ScrollHandle Window::kept_scroll(const std::string& element_id)
{
    auto& kept = m_kept_scrolls[element_id];
    if (!kept.handle)
        kept.handle = make_scroll_handle();
    kept.frame = m_frames;
    return kept.handle;
}

// A handler whose handle lacks the focus is ignored, so typed text and input method events reach
// the focused field alone.
void Window::handle_input(const FocusHandle& handle, std::shared_ptr<InputHandler> handler)
{
    if (is_focused(handle))
        m_frame.input_handler = std::move(handler);
}

void Window::paint_tooltip()
{
    const auto* owner = m_mouse.tooltip_owner();
    if (!owner)
        return;
    const auto mouse = m_mouse.position();
    paint_overlay(owner->tooltip->second(*this, m_app), {mouse.x + 12, mouse.y + 16});
}

void Window::paint_drag_preview()
{
    const auto* drag = m_mouse.active_drag();
    if (!drag || !drag->preview)
        return;
    const auto mouse = m_mouse.position();
    paint_overlay(drag->preview(*this, m_app), {mouse.x + 8, mouse.y + 8});
}

// Lays out and paints an element above everything drawn so far. It uses an engine of its own,
// because the window's layout is already computed and in use. The size must be known before the
// position can be chosen, hence one context for measuring and a second one with the final origin.
void Window::paint_overlay(AnyElement element, Point at)
{
    LayoutEngine engine;
    engine.set_rem_size(m_rem_size);
    FrameContext measure(*this, m_frame, engine, {0, 0}, {{0, 0}, m_viewport});
    const auto id = element->request_layout(measure);
    Style wrapper;
    const auto root = engine.add_node(wrapper, {&id, 1});
    wrapper.align_items = Align::Start;
    engine.compute(root, {std::max(0.f, m_viewport.width - 16), std::numeric_limits<float>::quiet_NaN()});
    const auto size = engine.bounds(id).size;
    // Keeps the overlay inside the window: 200 wide at x = 712 in a window 800 wide, it moves to
    // 600. The inner max stops the upper limit from falling below zero when the overlay is larger
    // than the window, which std::clamp does not allow; it then starts at 0.
    const Point origin{std::clamp(at.x, 0.f, std::max(0.f, m_viewport.width - size.width)),
                       std::clamp(at.y, 0.f, std::max(0.f, m_viewport.height - size.height))};
    auto& scene = m_frame.scene;
    const auto saved_layer = scene.layer();
    // The index just past the existing layers opens a new one on top. The old layer is restored
    // afterwards so that later painting is not affected.
    scene.set_layer(scene.layers().size());
    FrameContext cx(*this, m_frame, engine, origin, {{0, 0}, m_viewport});
    element->prepaint(cx.layout_bounds(id), cx);
    element->paint(cx.layout_bounds(id), cx);
    scene.set_layer(saved_layer);
    // The frame may hold listeners that belong to this element, so it has to live until the next
    // frame is built.
    m_retired.push_back(std::move(element));
}

// ---- queries ----

std::optional<Bounds> Window::element_bounds(std::string_view element_id) const
{
    // Bounds come from the last drawn frame. If several elements share an id, the first one
    // recorded is returned.
    for (const auto& record : m_frame.records) {
        if (record.id == element_id)
            return record.bounds;
    }
    return std::nullopt;
}

std::string Window::dump_layout(std::string_view root_id) const
{
    std::string out;
    std::optional<std::size_t> root_depth;
    for (const auto& record : m_frame.records) {
        // Records come parent first, so the subtree is the run of deeper records after the root,
        // and the first one at the root's depth or above ends it. Elements without an id are left
        // out but still count for indentation: a root at depth 3 indents a record at depth 5 by
        // four spaces.
        if (!root_depth) {
            if (record.id == root_id)
                root_depth = record.depth;
            else
                continue;
        } else if (record.depth <= *root_depth) {
            break;
        }
        if (record.id.empty())
            continue;
        out += std::string(2 * (record.depth - *root_depth), ' ') + record.kind + "#" + record.id + " " +
               format_number(record.bounds.left()) + "," + format_number(record.bounds.top()) + " " +
               format_number(record.bounds.size.width) + "x" + format_number(record.bounds.size.height);
        if (record.kind == "div" && record.direction == FlexDirection::Row)
            out += " row";
        out += "\n";
    }
    return out;
}

// Saves the scene of the last frame without drawing, so changes still waiting for a frame are not
// in the picture.
Result<void> Window::save_png(const std::filesystem::path& path) const
{
    return m_app.platform()->save_png(m_frame.scene, m_viewport, m_scale, path);
}

// ---- input ----

void Window::dispatch_input(const PlatformInput& input)
{
    // Keys read the last frame's focus path and text input handler: one that follows a focus move
    // not drawn yet must meet the new focus, not type into the field drawn focused before. Other
    // pending changes wait for the frame after the key, which draws them together.
    const bool keyboard = std::holds_alternative<KeyDownEvent>(input) || std::holds_alternative<KeyUpEvent>(input) ||
                          std::holds_alternative<ImeComposeEvent>(input) ||
                          std::holds_alternative<ImeCommitEvent>(input);
    if (keyboard && m_dirty && m_focused != m_drawn_focus)
        draw();
    // The earlier value is put back at the end, because a listener may dispatch input itself: the
    // inner call must not clear the flag while the outer one is still walking the tree.
    const bool was_dispatching = m_dispatching;
    m_dispatching = true;
    // Each event starts out propagating, and a listener that stopped the previous one has no
    // effect on this one.
    m_propagate = true;
    std::visit(
        [&](const auto& event) {
            using E = std::decay_t<decltype(event)>;
            if constexpr (std::is_same_v<E, KeyDownEvent>) {
                m_modifiers = event.keystroke.modifiers;
                dispatch_key_down(event);
            } else if constexpr (std::is_same_v<E, KeyUpEvent>) {
                m_modifiers = event.keystroke.modifiers;
                dispatch_key_up(event);
            } else if constexpr (std::is_same_v<E, ImeComposeEvent> || std::is_same_v<E, ImeCommitEvent>) {
                dispatch_ime(input);
            } else if constexpr (std::is_same_v<E, MouseMoveEvent>) {
                m_modifiers = event.modifiers;
                m_mouse.on_move(event);
            } else if constexpr (std::is_same_v<E, MouseExitEvent>) {
                m_mouse.on_exit();
            } else if constexpr (std::is_same_v<E, ScrollWheelEvent>) {
                m_mouse.on_wheel(event);
            } else if constexpr (std::is_same_v<E, MouseDownEvent>) {
                m_mouse.on_down(event);
            } else {
                static_assert(std::is_same_v<E, MouseUpEvent>);
                m_mouse.on_up(event);
            }
        },
        input);
    m_dispatching = was_dispatching;
}

// Walks the focus path from the root inwards for capture, then from the focused element outwards
// for bubble. Once a listener stops the event, nothing further runs, not even later listeners on
// the same element. Returns true in that case, which keeps the stroke away from the key bindings.
bool Window::dispatch_key_listeners(const KeyDownEvent& event)
{
    const auto path = focus_path();
    for (const auto phase : {DispatchPhase::Capture, DispatchPhase::Bubble}) {
        const auto visit = [&](int node) {
            auto* interactivity = m_frame.dispatch.node(node).interactivity;
            for (const auto& [listener_phase, listener] : interactivity->key_down) {
                if (listener_phase == phase && m_propagate)
                    listener(event, *this, m_app);
            }
        };
        if (phase == DispatchPhase::Capture) {
            for (auto it = path.begin(); it != path.end() && m_propagate; ++it)
                visit(*it);
        } else {
            for (auto it = path.rbegin(); it != path.rend() && m_propagate; ++it)
                visit(*it);
        }
    }
    return !m_propagate;
}

void Window::dispatch_key_down(const KeyDownEvent& event)
{
    m_stroke_action.reset();
    if (!dispatch_key_listeners(event))
        m_keys.push(event.keystroke);
    // Moved out before the observers are told, so a key dispatched by one of them cannot replace
    // the action reported here. The pointer is null when action_ran was not called for this
    // stroke.
    const auto action = std::move(m_stroke_action);
    m_app.notify_keystroke(KeystrokeEvent{event.keystroke, action.get(), event.is_repeat}, *this);
}

// Answers without pressing the key: the stroke is added to a copy of the pending ones and matched
// in the current context. A stroke that only begins or continues a longer sequence counts as
// bound.
bool Window::has_binding(const Keystroke& stroke) const
{
    auto typed = m_keys.pending();
    typed.push_back(stroke);
    const auto match = m_app.keymap().match(typed, context_path());
    return match.pending || !match.actions.empty();
}

void Window::action_ran(const Action& action) { m_stroke_action = action.clone(); }

// Takes the same path as a key press, capture and then bubble, but the key bindings are not
// consulted on release.
void Window::dispatch_key_up(const KeyUpEvent& event)
{
    const auto path = focus_path();
    const auto visit = [&](int node, DispatchPhase phase) {
        for (const auto& [listener_phase, listener] : m_frame.dispatch.node(node).interactivity->key_up) {
            if (listener_phase == phase && m_propagate)
                listener(event, *this, m_app);
        }
    };
    for (auto it = path.begin(); it != path.end() && m_propagate; ++it)
        visit(*it, DispatchPhase::Capture);
    for (auto it = path.rbegin(); it != path.rend() && m_propagate; ++it)
        visit(*it, DispatchPhase::Bubble);
}

void Window::start_sequence_timer()
{
    std::weak_ptr<bool> alive = m_alive;
    // Assigning the new task drops the previous one, which cancels its continuation. Each call
    // therefore starts the full wait again, and an older timer cannot cut a newer sequence short.
    m_pending_timeout = m_app.timer(pending_keystroke_timeout).then(m_app, [this, alive](App&) {
        if (alive.expired())
            return;
        // The timer fires outside any input event, so the flag is set by hand to hold off drawing
        // while the abandoned strokes are dealt with.
        const bool was_dispatching = std::exchange(m_dispatching, true);
        m_keys.abandon();
        m_dispatching = was_dispatching;
    });
}

void Window::type_text(std::string_view text)
{
    if (m_frame.input_handler)
        m_frame.input_handler->replace_text_in_range(std::nullopt, text, *this);
}

// The returned functions refer to listeners inside the drawn elements, so they must be used before
// the next frame replaces those elements. dispatch_action keeps m_dispatching set for that reason.
std::vector<ActionResponder> Window::responders(const Action& action)
{
    // Capture listeners root first, then bubble listeners from the focused element outwards.
    const auto path = focus_path();
    std::vector<ActionResponder> responders;
    const auto collect = [&](int node, DispatchPhase phase) {
        for (const auto& listener : m_frame.dispatch.node(node).interactivity->actions) {
            if (listener.type == action.type() && listener.phase == phase)
                responders.push_back([this, &listener](const Action& offered) { return offer_to(listener, offered); });
        }
    };
    for (auto it = path.begin(); it != path.end(); ++it)
        collect(*it, DispatchPhase::Capture);
    for (auto it = path.rbegin(); it != path.rend(); ++it)
        collect(*it, DispatchPhase::Bubble);
    return responders;
}

// Runs one listener and returns true if it took the action. The flag is cleared first and the
// outer value put back afterwards, so a listener that dispatches another action keeps its own
// answer apart from the inner one.
bool Window::offer_to(const Interactivity::ActionListener& listener, const Action& action)
{
    // The listener declines through `propagate_action`.
    const bool outer_declined = std::exchange(m_action_declined, false);
    listener.call(action, *this, m_app);
    return !std::exchange(m_action_declined, outer_declined);
}

bool Window::dispatch_action(const Action& action)
{
    const bool was_dispatching = m_dispatching;
    m_dispatching = true;
    const bool handled = m_keys.dispatch(action);
    m_dispatching = was_dispatching;
    return handled;
}

// Composition replaces text and marks it as unfinished, while a commit replaces it for good. A
// missing range is passed on as missing, which leaves the choice of place to the handler. Without
// a focused text field the event is dropped.
void Window::dispatch_ime(const PlatformInput& input)
{
    if (!m_frame.input_handler)
        return;
    const auto range = [](const std::optional<std::pair<std::size_t, std::size_t>>& r) -> std::optional<Utf16Range> {
        if (!r)
            return std::nullopt;
        return Utf16Range{r->first, r->second};
    };
    if (const auto* compose = std::get_if<ImeComposeEvent>(&input))
        m_frame.input_handler->replace_and_mark_text_in_range(range(compose->replacement), compose->text,
                                                              range(compose->selected_in_text), *this);
    else if (const auto* commit = std::get_if<ImeCommitEvent>(&input))
        m_frame.input_handler->replace_text_in_range(range(commit->replacement), commit->text, *this);
    refresh();
}

// ---- focus ----

FocusHandle Window::focus_handle() { return FocusHandle(FocusId{m_next_focus++}); }

bool Window::contains_focus(const FocusHandle& handle) const
{
    if (!m_focused)
        return false;
    if (*m_focused == handle.id())
        return true;
    // An ancestor holds the focus only if the focused element is in the last frame. Without the
    // tracks() check, a focus that has left the tree would be judged by a path that does not lead
    // to it.
    return m_frame.dispatch.tracks(*m_focused) && m_frame.dispatch.on_path(handle.id(), focus_path());
}

void Window::focus(const FocusHandle& handle)
{
    const auto before = m_focused;
    // Focusing the same handle again changes nothing: no frame is asked for and no listener is
    // told.
    if (before == handle.id())
        return;
    m_focused = handle.id();
    ++m_focus_moves;
    m_keys.clear();
    refresh();
    notify_focus_change(before);
}

void Window::blur()
{
    const auto before = m_focused;
    m_focused.reset();
    ++m_focus_moves;
    refresh();
    notify_focus_change(before);
}

void Window::notify_focus_change(std::optional<FocusId> before)
{
    // Delivered on a later turn: focus often moves inside an update of the view whose listener
    // would update it again.
    std::weak_ptr<bool> alive = m_alive;
    // Both ends of the move are captured now, so two moves in one turn are reported separately: A
    // to B, then B to C. The dispatch tree is read at delivery, when a newer frame may have been
    // drawn.
    m_app.dispatcher().dispatch_main([this, alive, before, after = m_focused] {
        if (alive.expired())
            return;
        m_focus_listeners.notify(before, after, m_frame.dispatch, *this, m_app, alive);
    });
}

Subscription Window::on_activation_change(std::function<void(bool, Window&, App&)> callback)
{
    const auto key = m_next_activation_listener++;
    m_activation_listeners->emplace(key, std::move(callback));
    // Holds the listener table weakly, so a subscription that outlives the window finds nothing to
    // remove.
    return Subscription([listeners = std::weak_ptr(m_activation_listeners), key] {
        if (const auto alive = listeners.lock())
            alive->erase(key);
    });
}

void Window::notify_activation(bool active)
{
    std::weak_ptr<bool> alive = m_alive;
    m_app.dispatcher().dispatch_main([this, alive, active, listeners = std::weak_ptr(m_activation_listeners)] {
        const auto current = listeners.lock();
        if (alive.expired() || !current)
            return;
        // Listeners may subscribe or unsubscribe while they are called, so the keys are copied
        // first and each is looked up again. One removed meanwhile is skipped, and one added
        // meanwhile waits for the next change.
        std::vector<std::uint64_t> keys;
        for (const auto& [key, listener] : *current)
            keys.push_back(key);
        for (const auto key : keys) {
            const auto found = current->find(key);
            if (found == current->end() || alive.expired())
                continue;
            // Copied because the listener may drop its own subscription, which would destroy the
            // stored function while it runs.
            const auto listener = found->second;
            listener(active, *this, m_app);
        }
    });
}

Subscription Window::on_focus_change(const FocusHandle& handle, std::function<void(bool, Window&, App&)> callback)
{
    const auto key = m_focus_listeners.add(handle.id(), std::move(callback));
    std::weak_ptr<bool> alive = m_alive;
    // The subscription reaches the listeners through the window itself, so it first checks that
    // the window still exists.
    return Subscription([this, alive, key] {
        if (alive.expired())
            return;
        m_focus_listeners.remove(key);
    });
}

}  // namespace orv::framework
