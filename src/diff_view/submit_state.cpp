/*
 * Keeps the flags of a review submission consistent as it ends, in full or in part, and as the
 * request moves on.
 */
#include "diff_view/submit_state.h"

#include <utility>

namespace orv::diff_view {

std::string SubmitState::event_to_send(std::string event) const
{
    return m_verdict_up ? std::string("COMMENT") : std::move(event);
}

void SubmitState::finish_sent()
{
    m_submitting = false;
    m_verdict_up = false;
    m_sent_refs.reset();
    m_panel = false;
}

void SubmitState::finish_partly(bool verdict_stands, review::gh::Refs refs)
{
    m_submitting = false;
    // A verdict that stood before this attempt stays recorded, even when this attempt did not add
    // one.
    if (verdict_stands)
        m_verdict_up = true;
    m_sent_refs = std::move(refs);
}

void SubmitState::forget_partial()
{
    m_verdict_up = false;
    m_sent_refs.reset();
}

bool SubmitState::request_moved(const std::optional<review::gh::Refs>& refs)
{
    if (!m_sent_refs || refs == m_sent_refs)
        return false;
    m_sent_refs.reset();
    m_verdict_up = false;
    m_panel = false;
    return true;
}

}  // namespace orv::diff_view
