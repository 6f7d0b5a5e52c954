#pragma once
// Whether the diff view reads the result, the preview that shows it, and what keeps the preview
// and the rows in step: whether the preview's caret is to follow the active hunk at the next
// frame, and where the view itself last put that caret, so that only the user's own moves carry
// back to the rows.

#include <cstddef>
#include <optional>
#include <utility>

#include "diff_view/result.h"

namespace orv::diff_view {

class ResultState {
public:
    bool on() const { return m_on; }
    // Turns the result view on or off; turned on, the preview follows the active hunk.
    void toggle();
    // Leaves the result view without touching the preview, which the next frame drops.
    void turn_off() { m_on = false; }

    std::optional<result::ResultPreview>& preview() { return m_preview; }
    const std::optional<result::ResultPreview>& preview() const { return m_preview; }

    // The active row moved: while the result view is on, the preview follows it.
    void follow_active() { m_follows = m_on; }
    // Whether the preview is to follow the active hunk now, once.
    [[nodiscard]] bool take_follow() { return std::exchange(m_follows, false); }
    // The view put the preview's caret at `head` itself.
    void placed_caret(std::size_t head) { m_caret = head; }
    // Whether a caret at `head` is the user's move rather than the view's own placing.
    [[nodiscard]] bool user_moved_caret(std::size_t head) { return std::exchange(m_caret, std::nullopt) != head; }
    // Whether the window's observers still need installing, which the caller then does.
    [[nodiscard]] bool observe() { return !std::exchange(m_observed, true); }

private:
    bool m_on = false;
    std::optional<result::ResultPreview> m_preview;
    bool m_follows = false;
    std::optional<std::size_t> m_caret;
    bool m_observed = false;
};

}  // namespace orv::diff_view
