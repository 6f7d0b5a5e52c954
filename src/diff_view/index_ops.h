#pragma once
// What the diff view's index operations (staging, unstaging, committing, reverting a hunk and
// undoing a step) share: the one busy flag they hold while a task runs, the undo records they
// leave, the commit area with its error and the editor's pending requests, and the counts of
// unstaged and staged files that the staging tabs and the commit area show. A task holds the
// index under a number; only the holder of the current number gives the hold back, so a task of a
// repository the view no longer shows cannot free the index for another one.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "git/undo.h"

namespace orv::diff_view {

class IndexOps {
public:
    bool busy() const { return m_busy; }
    // For a window that holds the index around an operation of its own.
    void set_busy(bool busy) { m_busy = busy; }
    // Marks the index busy for a new task and returns the task's number.
    [[nodiscard]] std::uint64_t hold();
    // Whether `task` still holds the index, which it then gives up.
    [[nodiscard]] bool release(std::uint64_t task);
    // The view points at another repository: no running task holds the index any more, and the
    // undo records and counts of the old one go.
    void forget_repository();
    // Off the staging tabs there is no commit area and nothing to count.
    void leave_staging();

    const std::vector<git::undo::Undo>& undo_records() const { return m_undo; }
    void record_undo(git::undo::Undo undo) { m_undo.push_back(std::move(undo)); }
    void pop_undo() { m_undo.pop_back(); }
    void clear_undo() { m_undo.clear(); }
    // A record made on another checkout would undo the wrong thing.
    void keep_undo_of(const git::undo::Checkout& checkout);

    // Unstaged, then staged files, as of the last staging load.
    const std::optional<std::pair<std::size_t, std::size_t>>& staging_counts() const { return m_staging_counts; }
    void set_staging_counts(std::size_t unstaged, std::size_t staged)
    {
        m_staging_counts = std::pair{unstaged, staged};
    }

    bool commit_area_open() const { return m_commit_area; }
    void set_commit_area_open(bool open) { m_commit_area = open; }
    const std::optional<std::string>& commit_error() const { return m_commit_error; }
    void set_commit_error(std::optional<std::string> error) { m_commit_error = std::move(error); }
    // The commit editor's confirm and cancel wait for the start of a frame.
    void request_commit() { m_commit_request = true; }
    void request_close_commit() { m_close_commit_request = true; }
    bool close_commit_requested() const { return m_close_commit_request; }
    // Each request is taken once.
    [[nodiscard]] bool take_commit_request() { return std::exchange(m_commit_request, false); }
    [[nodiscard]] bool take_close_commit_request() { return std::exchange(m_close_commit_request, false); }

private:
    bool m_busy = false;
    // Counts index tasks apart from the loads: dropping a load leaves the running task its hold.
    std::uint64_t m_task = 0;
    std::vector<git::undo::Undo> m_undo;
    std::optional<std::pair<std::size_t, std::size_t>> m_staging_counts;
    bool m_commit_area = false;
    std::optional<std::string> m_commit_error;
    bool m_commit_request = false;
    bool m_close_commit_request = false;
};

}  // namespace orv::diff_view
