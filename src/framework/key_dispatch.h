#pragma once
// Keystrokes to actions: strokes wait while a longer binding could still complete them, a
// sequence that breaks off runs or types what its strokes bind, and the actions a match binds
// are offered best first along the focus path, a declined one waiting for the bindings as
// specific as its own.

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "framework/action.h"
#include "framework/keymap.h"

namespace orv::framework {

// One listener of an action on the focus path: true when it takes the action, false when it
// declines it.
using ActionResponder = std::function<bool(const Action&)>;

// What key dispatch asks of the window it serves.
class KeyTarget {
public:
    virtual ~KeyTarget() = default;
    virtual const Keymap& keymap() const = 0;
    // The key contexts from the root to the focused element.
    virtual std::vector<KeyContext> context_path() const = 0;
    // The action's listeners along the focus path, in the order they are offered it.
    virtual std::vector<ActionResponder> responders(const Action& action) = 0;
    // The app's own listeners, asked once nothing on the path took the action.
    virtual bool dispatch_global_action(const Action& action) = 0;
    // Typing into the focused element.
    virtual void type_text(std::string_view text) = 0;
    // The wait after which the pending strokes are given up (`KeyDispatch::abandon`).
    virtual void start_sequence_timer() = 0;
    virtual void stop_sequence_timer() = 0;
    // A keystroke's binding ran this action (someone took it).
    virtual void action_ran(const Action& action) { (void)action; }
};

class KeyDispatch {
public:
    explicit KeyDispatch(KeyTarget& target) : m_target(target) {}

    // A stroke that no key listener took.
    void push(const Keystroke& stroke);
    // No further stroke came in time: the strokes so far run or type as they stand.
    void abandon();
    void clear() { m_pending.clear(); }
    const std::vector<Keystroke>& pending() const { return m_pending; }

    // Offers the match's actions best first; false if nothing took any.
    bool run_best(const Keymap::Match& match);
    // Offers an action along the focus path, then to the app; false if nothing took it.
    bool dispatch(const Action& action);

private:
    void dispatch_pending();
    void flush_abandoned(std::vector<Keystroke> strokes);
    void type_strokes(std::span<const Keystroke> strokes);

    KeyTarget& m_target;
    std::vector<Keystroke> m_pending;
};

}  // namespace orv::framework
