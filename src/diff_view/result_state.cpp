/*
 * Flips the result view; switching off also cancels a pending follow.
 */
#include "diff_view/result_state.h"

namespace orv::diff_view {

void ResultState::toggle()
{
    m_on = !m_on;
    m_follows = m_on;
}

}  // namespace orv::diff_view
