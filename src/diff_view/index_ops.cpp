/*
 * Guards the index with a busy flag and a task number: every hold or change of repository raises
 * the number, so a release that carries an older one returns false and leaves the flag alone.
 */
#include "diff_view/index_ops.h"

#include <algorithm>

namespace orv::diff_view {

std::uint64_t IndexOps::hold()
{
    m_busy = true;
    return ++m_task;
}

bool IndexOps::release(std::uint64_t task)
{
    if (task != m_task)
        return false;
    m_busy = false;
    return true;
}

void IndexOps::forget_repository()
{
    m_busy = false;
    ++m_task;
    m_undo.clear();
    m_staging_counts.reset();
}

void IndexOps::leave_staging()
{
    m_commit_area = false;
    m_staging_counts.reset();
}

void IndexOps::keep_undo_of(const git::undo::Checkout& checkout)
{
    std::erase_if(m_undo, [&](const git::undo::Undo& undo) { return undo.checkout != checkout; });
}

}  // namespace orv::diff_view
