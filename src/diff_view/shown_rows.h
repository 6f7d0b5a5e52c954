#pragma once
// The rows the diff view shows, the load they index into, the active row and the list's scroll,
// with the memory of the user's place: where to put it back after the next load, and each
// staging tab's own place. A rebuild keeps the place on the same content.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "diff_view/load.h"
#include "diff_view/position.h"
#include "diff_view/rows.h"
#include "framework/list_state.h"

namespace orv::diff_view {

class ShownRows {
public:
    // Every row: a list of which only the first rows are built yet is finished first.
    const std::vector<Row>& rows() const
    {
        finish();
        return m_rows;
    }
    // The rows built so far, for the frame, which shows only the first ones.
    const std::vector<Row>& built_rows() const { return m_rows; }
    bool partial() const { return m_rest.has_value(); }
    // The load the rows index into, which may be older than the view's newest.
    const std::shared_ptr<const Loaded>& loaded() const { return m_loaded; }
    std::size_t active() const { return m_active; }
    const framework::ListState& list() const
    {
        finish();
        return *m_list;
    }
    // For the frame: the list of the rows built so far.
    const framework::ListHandle& list_handle() const { return m_list; }

    // Rows built afresh for `loaded` (none: no rows); the top row and the active one stay on the
    // same content where it is still there, and rows that show the same content as before keep
    // the heights the list measured.
    void rebuild(const std::shared_ptr<const Loaded>& loaded, const RowInputs& inputs);
    // For a list shown afresh at its top: builds only the first rows, at least `wanted` where
    // there are, and returns the number of this build, which the whole list built elsewhere comes
    // back with. Any other rebuild, or a read of every row, builds the rest here first.
    std::uint64_t rebuild_first(const std::shared_ptr<const Loaded>& loaded, const RowInputs& inputs,
                                std::size_t wanted);
    // The whole list of build `build`; false, and nothing changes, when that build is no longer
    // the one shown or is already whole.
    bool take_rest(std::uint64_t build, std::vector<Row> rows);
    // A copy of the rows' load with more in it (highlights, symbols) has the same files, so the
    // rows stay valid for it.
    void follow(const std::shared_ptr<const Loaded>& from, std::shared_ptr<const Loaded> to);
    // Makes `row` active without moving the list.
    void set_active(std::size_t row)
    {
        finish();
        m_active = row;
    }
    // Makes `row` active and scrolls it to the top of the list.
    void select(std::size_t row);

    std::optional<position::Location> location(std::size_t row) const;
    position::Position position() const;
    void restore(const position::Position& position);

    const std::optional<position::Position>& pending() const { return m_pending; }
    // The place to put back after the next load, which it then no longer waits for.
    position::Position take_pending();
    // The view goes from one source to another: a staging tab that was shown keeps its place,
    // and the next load shows the new tab's own place, else the same file and hunk as now.
    // Tabs are given by their next-commit flag; none for a source that is not a staging tab.
    void switch_source(std::optional<bool> shown_tab, std::optional<bool> next_tab);
    // Places in another repository mean nothing.
    void forget_places();

private:
    // Builds the rows the first ones were built without, when they are not yet.
    void finish() const;
    void append_rest(std::vector<Row> rows) const;

    // What the rest of a partial list is built from; a rebuild cannot happen between.
    mutable std::optional<OwnedRowInputs> m_rest;
    std::uint64_t m_build = 0;
    mutable std::vector<Row> m_rows;
    std::vector<Row> m_previous;  // the rows of the build before, kept for their room
    bool m_unified = false;       // the layout the rows were built for
    std::shared_ptr<const Loaded> m_loaded;
    std::size_t m_active = 0;
    framework::ListHandle m_list = std::make_shared<framework::ListState>(0, framework::ListAlignment::Top, 1200);
    std::array<std::optional<position::Position>, 2> m_tab_positions;  // by the next-commit flag
    std::optional<position::Position> m_pending;
};

}  // namespace orv::diff_view
