#include "diff_view/shown_rows.h"

#include <algorithm>
#include <utility>

namespace orv::diff_view {

namespace {

// How many rows at the start and at the end of two builds show the same content; the two counts
// never overlap.
std::pair<std::size_t, std::size_t> same_ends(const std::vector<Row>& before, const Loaded& before_loaded,
                                              const std::vector<Row>& after, const Loaded& after_loaded)
{
    const auto shorter = std::min(before.size(), after.size());
    std::size_t start = 0;
    while (start < shorter && same_content(before[start], before_loaded, after[start], after_loaded))
        ++start;
    std::size_t end = 0;
    while (end < shorter - start &&
           same_content(before[before.size() - 1 - end], before_loaded, after[after.size() - 1 - end], after_loaded))
        ++end;
    return {start, end};
}

}  // namespace

void ShownRows::rebuild(const std::shared_ptr<const Loaded>& loaded, const RowInputs& inputs)
{
    // The first rows of a partial list are compared as they are; their rest is not needed.
    m_rest.reset();
    ++m_build;
    const auto before = position();
    if (!loaded) {
        m_rows.clear();
        m_loaded.reset();
        m_list->reset(0);
        m_active = 0;
        return;
    }
    // The rows before stay for the comparison below, and their room serves the next build.
    std::swap(m_rows, m_previous);
    build_rows_into(m_rows, loaded.get(), inputs);
    const auto previous = std::exchange(m_loaded, loaded);
    // Replacing items moves the list to the first one replaced; a top row that is not found again
    // keeps its place instead, so the rows after a vanished file move up into view.
    const auto top = m_list->scroll_top();
    if (previous && inputs.unified == m_unified && m_list->item_count() == m_previous.size()) {
        // Only the rows between those that show what they showed are measured again.
        const auto [start, end] = same_ends(m_previous, *previous, m_rows, *loaded);
        m_list->splice(start, m_previous.size() - end, m_rows.size() - start - end);
    } else {
        m_list->reset(m_rows.size());
    }
    m_unified = inputs.unified;
    if (top)
        m_list->scroll_to(*top);
    m_active = m_rows.empty() ? 0 : std::min(m_active, m_rows.size() - 1);
    restore(before);
}

std::uint64_t ShownRows::rebuild_first(const std::shared_ptr<const Loaded>& loaded, const RowInputs& inputs,
                                       std::size_t wanted)
{
    m_rest.reset();
    ++m_build;
    std::swap(m_rows, m_previous);
    build_first_rows_into(m_rows, loaded.get(), inputs, wanted);
    m_loaded = loaded;
    m_unified = inputs.unified;
    m_active = 0;
    m_list->reset(m_rows.size());
    if (!m_rows.empty())
        m_list->reveal_item(m_active);
    if (m_loaded && m_rows.size() >= wanted)
        m_rest.emplace(inputs);
    return m_build;
}

bool ShownRows::take_rest(std::uint64_t build, std::vector<Row> rows)
{
    if (build != m_build || !m_rest)
        return false;
    m_rest.reset();
    append_rest(std::move(rows));
    return true;
}

void ShownRows::finish() const
{
    if (!m_rest)
        return;
    const auto inputs = std::move(*m_rest);
    m_rest.reset();
    std::vector<Row> rows;
    build_rows_into(rows, m_loaded.get(), inputs.inputs());
    append_rest(std::move(rows));
}

void ShownRows::append_rest(std::vector<Row> rows) const
{
    // The first rows stay as they are, with their heights and the scroll over them.
    const auto built = m_rows.size();
    m_rows = std::move(rows);
    m_list->splice(built, built, m_rows.size() - built);
}

void ShownRows::follow(const std::shared_ptr<const Loaded>& from, std::shared_ptr<const Loaded> to)
{
    if (m_loaded == from)
        m_loaded = std::move(to);
}

void ShownRows::select(std::size_t row)
{
    finish();
    m_active = row;
    // The row goes to the top, whatever a rebuild just before asked to reveal.
    m_list->clear_reveal();
    m_list->scroll_to_item(row);
}

std::optional<position::Location> ShownRows::location(std::size_t row) const
{
    if (row >= m_rows.size())
        finish();
    return position::location(m_rows, m_loaded.get(), row);
}

position::Position ShownRows::position() const
{
    const auto top = m_list->logical_scroll_top();
    return {location(m_active), location(top.item), top.offset_in_item};
}

void ShownRows::restore(const position::Position& position)
{
    finish();
    position::restore_position(position, m_rows, m_loaded.get(), m_active, *m_list);
    // The active row and the top are found apart, and either may be gone: the next key acts on
    // the active row, so it must be in sight.
    if (!m_rows.empty())
        m_list->reveal_item(m_active);
}

position::Position ShownRows::take_pending()
{
    auto place = m_pending ? *m_pending : position();
    m_pending.reset();
    return place;
}

void ShownRows::switch_source(std::optional<bool> shown_tab, std::optional<bool> next_tab)
{
    auto current = m_pending ? *m_pending : position();
    if (shown_tab)
        m_tab_positions[*shown_tab ? 1 : 0] = current;
    if (next_tab && m_tab_positions[*next_tab ? 1 : 0])
        m_pending = m_tab_positions[*next_tab ? 1 : 0];
    else
        m_pending = std::move(current);
}

void ShownRows::forget_places()
{
    m_tab_positions = {};
    m_pending.reset();
}

}  // namespace orv::diff_view
