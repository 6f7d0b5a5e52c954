#include "framework/key_dispatch.h"

namespace orv::framework {

namespace {

enum class OnDecline { Hold, GoOn };

struct Offer {
    bool handled = false;
    std::optional<std::size_t> declined_at;  // the responder that declined, when held there
};

// The first responder from `from` on that does not decline takes the action.
Offer offer(const Action& action, std::span<const ActionResponder> responders, std::size_t from, OnDecline on_decline)
{
    for (std::size_t i = from; i < responders.size(); ++i) {
        if (responders[i](action))
            return {true, std::nullopt};
        if (on_decline == OnDecline::Hold)
            return {false, i};
    }
    return {};
}

}  // namespace

void KeyDispatch::push(const Keystroke& stroke)
{
    m_pending.push_back(stroke);
    dispatch_pending();
}

void KeyDispatch::abandon()
{
    if (m_pending.empty())
        return;
    flush_abandoned(std::exchange(m_pending, {}));
}

bool KeyDispatch::run_best(const Keymap::Match& match)
{
    // A declined action waits while the other bindings of the same rank (as specific to the
    // focused element as its own) have their turn; only then does it go on to the enclosing
    // views, and after them the less specific bindings run.
    struct Held {
        const Action* action;
        std::vector<ActionResponder> responders;
        std::size_t resume;
    };
    std::vector<Held> held;
    const auto release = [&] {
        for (const auto& h : held) {
            if (offer(*h.action, h.responders, h.resume, OnDecline::GoOn).handled ||
                m_target.dispatch_global_action(*h.action)) {
                m_target.action_ran(*h.action);
                return true;
            }
        }
        held.clear();
        return false;
    };
    bool handled = false;
    for (std::size_t i = 0; i < match.actions.size() && !handled; ++i) {
        const bool new_rank = i > 0 && i < match.depths.size() && match.depths[i] != match.depths[i - 1];
        if (new_rank && release()) {
            handled = true;
            break;
        }
        const auto& action = *match.actions[i];
        auto responders = m_target.responders(action);
        const auto outcome = offer(action, responders, 0, OnDecline::Hold);
        if (outcome.handled)
            handled = true;
        else if (outcome.declined_at)
            held.push_back({&action, std::move(responders), *outcome.declined_at + 1});
        else
            handled = m_target.dispatch_global_action(action);
        if (handled)
            m_target.action_ran(action);
    }
    if (!handled)
        handled = release();
    return handled;
}

bool KeyDispatch::dispatch(const Action& action)
{
    // A responder may decline: the search goes on past it. Keystrokes then try their next
    // binding when nobody takes the action (run_best).
    const auto responders = m_target.responders(action);
    bool handled = offer(action, responders, 0, OnDecline::GoOn).handled;
    if (!handled)
        handled = m_target.dispatch_global_action(action);
    return handled;
}

void KeyDispatch::type_strokes(std::span<const Keystroke> strokes)
{
    for (const auto& stroke : strokes) {
        if (stroke.key_char && !stroke.modifiers.control && !stroke.modifiers.platform)
            m_target.type_text(*stroke.key_char);
    }
}

// Strokes that started a sequence which went no further: what they complete runs, else they type.
void KeyDispatch::flush_abandoned(std::vector<Keystroke> strokes)
{
    while (!strokes.empty()) {
        std::size_t length = strokes.size();
        for (; length > 0; --length) {
            const auto match = m_target.keymap().match(std::span(strokes).first(length), m_target.context_path());
            if (!match.actions.empty()) {
                run_best(match);
                break;
            }
        }
        if (length == 0) {
            type_strokes(std::span(strokes).first(1));
            length = 1;
        }
        strokes.erase(strokes.begin(), strokes.begin() + static_cast<std::ptrdiff_t>(length));
    }
}

void KeyDispatch::dispatch_pending()
{
    const auto contexts = m_target.context_path();
    const auto match = m_target.keymap().match(m_pending, contexts);
    if (match.pending) {
        m_target.start_sequence_timer();
        return;
    }
    m_target.stop_sequence_timer();
    if (!match.actions.empty()) {
        m_pending.clear();
        run_best(match);
        return;
    }
    if (m_pending.size() > 1) {
        // The sequence broke off: the earlier strokes run or type, the last one starts afresh.
        auto earlier = std::exchange(m_pending, {m_pending.back()});
        earlier.pop_back();
        flush_abandoned(std::move(earlier));
        dispatch_pending();
        return;
    }
    type_strokes(m_pending);
    m_pending.clear();
}

}  // namespace orv::framework
