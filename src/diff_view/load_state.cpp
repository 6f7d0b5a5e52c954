/*
 * Keeps the bookkeeping of loads by generation: start() hands out a number, and finish() accepts
 * only the newest, so a stale result cannot end a later load.
 */
#include "diff_view/load_state.h"

namespace orv::diff_view {

std::uint64_t LoadState::start()
{
    m_loading = true;
    m_error.reset();
    return ++m_generation;
}

bool LoadState::finish(std::uint64_t generation)
{
    if (!current(generation))
        return false;
    m_loading = false;
    return true;
}

void LoadState::wait_for(std::string reason)
{
    m_loading = false;
    m_error = std::move(reason);
}

void LoadState::drop()
{
    ++m_generation;
    m_loading = false;
}

}  // namespace orv::diff_view
