#pragma once
// The review of a request on its way to the code host: whether one is being sent, the review
// panel that writes it, and what a partly sent review left behind. Such a review remembers the
// refs it went up against and whether its verdict stands on the host, so that the next attempt
// sends the verdict only once; once the request moves on, the verdict no longer describes it and
// is forgotten. The load it was written on is the drafts' base (comments.h).

#include <optional>
#include <string>

#include "review/gh.h"

namespace orv::diff_view {

class SubmitState {
public:
    bool submitting() const { return m_submitting; }
    bool verdict_up() const { return m_verdict_up; }
    bool panel_open() const { return m_panel; }
    const std::optional<review::gh::Refs>& sent_refs() const { return m_sent_refs; }

    // One submission at a time: the view sends nothing while this is set.
    void start() { m_submitting = true; }
    // What to send for the chosen `event`: a comment once the verdict already stands.
    std::string event_to_send(std::string event) const;
    // Everything went up: nothing partial is left and the panel closes.
    void finish_sent();
    // Some of it went up, against `refs`.
    void finish_partly(bool verdict_stands, review::gh::Refs refs);
    // The drafts of a partly sent review are gone: nothing of it stands any more.
    void forget_partial();
    // A new load whose request has `refs` (none: no request detail). Whether the request moved on
    // from a partly sent review, which then forgets its verdict and closes the panel.
    [[nodiscard]] bool request_moved(const std::optional<review::gh::Refs>& refs);

    // Whether the panel is open now.
    bool toggle_panel() { return m_panel = !m_panel; }

private:
    bool m_submitting = false;
    bool m_verdict_up = false;
    bool m_panel = false;
    std::optional<review::gh::Refs> m_sent_refs;
};

}  // namespace orv::diff_view
