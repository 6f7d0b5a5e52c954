#pragma once
// The rows the diff view shows, the load they index into, the active row and the list's scroll,
// with the memory of the user's place: where to put it back after the next load, and each
// staging tab's own place. A rebuild keeps the place on the same content.

#include <array>
#include <cstddef>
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
    const std::vector<Row>& rows() const { return m_rows; }
    // The load the rows index into, which may be older than the view's newest.
    const std::shared_ptr<const Loaded>& loaded() const { return m_loaded; }
    std::size_t active() const { return m_active; }
    const framework::ListState& list() const { return *m_list; }
    const framework::ListHandle& list_handle() const { return m_list; }

    // Rows built afresh for `loaded` (none: no rows); the top row and the active one stay on the
    // same content where it is still there, and rows that show the same content as before keep
    // the heights the list measured.
    void rebuild(const std::shared_ptr<const Loaded>& loaded, const RowInputs& inputs);
    // A copy of the rows' load with more in it (highlights, symbols) has the same files, so the
    // rows stay valid for it.
    void follow(const std::shared_ptr<const Loaded>& from, std::shared_ptr<const Loaded> to);
    // Makes `row` active without moving the list.
    void set_active(std::size_t row) { m_active = row; }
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
    std::vector<Row> m_rows;
    std::vector<Row> m_previous;  // the rows of the build before, kept for their room
    bool m_unified = false;       // the layout the rows were built for
    std::shared_ptr<const Loaded> m_loaded;
    std::size_t m_active = 0;
    framework::ListHandle m_list = std::make_shared<framework::ListState>(0, framework::ListAlignment::Top, 1200);
    std::array<std::optional<position::Position>, 2> m_tab_positions;  // by the next-commit flag
    std::optional<position::Position> m_pending;
};

}  // namespace orv::diff_view
