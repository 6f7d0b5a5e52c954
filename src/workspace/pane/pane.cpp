/*
 * Holds the tab list of a pane and the index of its active tab, and reports changes to them as
 * events. Insertion, closing and keyboard navigation end in activate, which clamps the index,
 * scrolls the strip and moves the focus. A close asked for by the user goes through
 * request_close_item, which warns about unsaved changes first and settles their recovery snapshot
 * before close_item removes the tab. Pending closes and drags name a tab by id, because an index
 * goes stale as soon as the list changes.
 */
#include "workspace/pane/pane.h"

#include <algorithm>
#include <chrono>

#include "files/paths.h"
#include "recovery.h"

namespace orv::workspace::pane {

namespace fw = orv::framework;

namespace {

// A second close within this many whole seconds of the warning discards the changes.
constexpr std::int64_t close_again_seconds = 5;

// Equal native strings settle the comparison cheaply; only when they differ are both paths split
// and compared by component.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b)
{
    return a.native() == b.native() || files::components_of(a) == files::components_of(b);
}

// Truncates, so 5.9 s counts as 5, and yields 0 when `then` is not in the past.
std::int64_t whole_seconds_since(fw::Clock::time_point then, fw::Clock::time_point now)
{
    if (now <= then)
        return 0;
    return std::chrono::duration_cast<std::chrono::seconds>(now - then).count();
}

}  // namespace

Pane::Pane(fw::Window& window) : m_focus_handle(window.focus_handle()), m_window(window.id()) {}

// Looked up by id on each use, because the pane holds no pointer to the window. The result can be
// null, so callers test it before touching focus.
fw::Window* Pane::window(Cx& cx) const { return cx.app().window(m_window); }

void Pane::activate(std::size_t index, Focus focus, Cx& cx)
{
    if (m_items.empty())
        return;
    // An index past the end selects the last tab: with two tabs, 7 becomes 1. The events below go
    // out even if the same tab was already active.
    m_active = std::min(index, m_items.size() - 1);
    // The tabs are the strip's first children, in order.
    m_tab_scroll->reveal_item = m_active;
    if (focus == Focus::Yes) {
        if (auto* shown = window(cx))
            shown->focus(m_items[m_active].item.focus_handle(cx.app()));
    }
    cx.emit(event::ActiveItemChanged{});
    cx.notify();
}

void Pane::watch_view(const ItemView& view, Cx& cx)
{
    // Only an editor is watched; a tab of another kind adds no subscription.
    const auto& editor = view.item.as_editor();
    if (!editor)
        return;
    m_subscriptions.push_back(cx.subscribe(*editor, [](Pane&, const editor::EditorEvent& e, Cx& pane_cx) {
        if (std::holds_alternative<editor::event::Changed>(e) || std::holds_alternative<editor::event::Saved>(e) ||
            std::holds_alternative<editor::event::DiskState>(e)) {
            pane_cx.emit(event::ItemsChanged{});
            pane_cx.notify();
        }
    }));
}

void Pane::insert_item(ItemView view, std::optional<std::size_t> index, Focus focus, Cx& cx)
{
    // Must come before the insert, which moves the view away.
    watch_view(view, cx);
    // An index equal to the size is valid and appends; a missing or larger one also appends.
    const auto position = index && *index <= m_items.size() ? *index : m_items.size();
    m_items.insert(m_items.begin() + static_cast<std::ptrdiff_t>(position), std::move(view));
    activate(position, focus, cx);
    cx.emit(event::ItemsChanged{});
}

void Pane::add_item(ItemView view, Focus focus, Cx& cx)
{
    for (std::size_t i = 0; i < m_items.size(); ++i) {
        const auto& present = m_items[i].item;
        // The kind is compared as well as the entity, so two views of different kinds on one
        // entity keep separate tabs. On a match the existing tab is activated and the passed view
        // is dropped.
        if (present.kind() == view.item.kind() && present.entity_id() == view.item.entity_id()) {
            activate(i, focus, cx);
            return;
        }
    }
    insert_item(std::move(view), m_items.empty() ? 0 : m_active + 1, focus, cx);
}

std::optional<ItemView> Pane::close_item(std::size_t index, Cx& cx)
{
    if (index >= m_items.size())
        return std::nullopt;
    const bool was_last = index + 1 == m_items.size();
    auto* shown = window(cx);
    // Focus is examined while the item is still in the list; after the move below there is no item
    // at this index to ask.
    const auto& closing_focus = m_items[index].item.focus_handle(cx.app());
    const bool had_focus = shown && (shown->is_focused(closing_focus) || shown->contains_focus(closing_focus));
    // A close from another pane's tab bar leaves focus, and so the active pane, where it is; with
    // nothing focused the new active tab takes the keys.
    const bool pane_focused = had_focus || (shown && (shown->contains_focus(m_focus_handle) || !shown->focused()));
    const auto focus = pane_focused ? Focus::Yes : Focus::No;
    auto removed = std::move(m_items[index]);
    m_items.erase(m_items.begin() + static_cast<std::ptrdiff_t>(index));
    // Only an item with a path joins the closed stack, since a path is what pop_closed hands back.
    if (auto path = removed.item.path(cx.app()))
        m_closed.push_back(std::move(*path));
    if (!m_items.empty()) {
        auto active = m_active;
        // Keeps the same tab active when one to its left goes: with A B C and C active at 2,
        // closing A gives 1, still C. Closing the active B at 1 leaves 1, now C, the right
        // neighbour. Closing the active C, which is last, steps back to B.
        if (active > 0 && (index < active || (index == active && was_last)))
            --active;
        activate(std::min(active, m_items.size() - 1), focus, cx);
    } else {
        m_active = 0;
        // Keys would otherwise go to the closed tab, and no pane or window action would run.
        if (had_focus)
            shown->focus(m_focus_handle);
        cx.emit(event::Empty{});
    }
    cx.emit(event::ItemsChanged{});
    cx.notify();
    return removed;
}

// Removes a tab that lives on in another pane, so its path does not go on the closed stack and no
// unsaved changes are discarded.
std::optional<ItemView> Pane::take_item(std::size_t index, Cx& cx)
{
    if (index >= m_items.size())
        return std::nullopt;
    auto removed = std::move(m_items[index]);
    m_items.erase(m_items.begin() + static_cast<std::ptrdiff_t>(index));
    if (m_items.empty())
        cx.emit(event::Empty{});
    else
        activate(std::min(m_active, m_items.size() - 1), Focus::Yes, cx);
    cx.emit(event::ItemsChanged{});
    cx.notify();
    return removed;
}

std::vector<ItemView> Pane::take_all()
{
    m_active = 0;
    // The warned tab leaves with the others, so its warning must not linger.
    m_pending_close.reset();
    return std::exchange(m_items, {});
}

void Pane::request_close_item(std::size_t index, Cx& cx)
{
    if (index >= m_items.size())
        return;
    const auto& view = m_items[index];
    // A tab without changes closes at once, and doing so cancels a warning pending on another tab.
    if (!view.item.is_dirty(cx.app())) {
        m_pending_close.reset();
        close_item(index, cx);
        return;
    }
    const auto now = cx.app().dispatcher().now();
    // The warning is tied to the item id, so asking to close a different dirty tab warns anew.
    // Seconds are whole: a repeat after 5.9 s counts as 5 and closes, one after 6 s warns again
    // and restarts the period.
    const bool first = !m_pending_close || m_pending_close->item_id != view.id ||
                       whole_seconds_since(m_pending_close->at, now) > close_again_seconds;
    if (first) {
        m_pending_close = PendingClose{view.id, now};
        cx.emit(event::DirtyCloseWarning{view.item.title(cx.app()), view.item.kind() != ItemKind::Loading});
        return;
    }
    // Runs before close_item, because `view` refers into the list that close_item erases from.
    discard_unsaved(view, cx);
    m_pending_close.reset();
    close_item(index, cx);
}

bool Pane::holds_owner(std::string_view owner_id, std::optional<std::uint64_t> except, const fw::App& app) const
{
    return std::any_of(m_items.begin(), m_items.end(), [&](const ItemView& view) {
        // The tab being closed is excluded by id, otherwise it would count as a holder of its own
        // snapshot.
        if (except && view.id == *except)
            return false;
        const auto recovery = view.item.recovery(app);
        return recovery && recovery->owner_id == owner_id;
    });
}

void Pane::discard_unsaved(const ItemView& view, Cx& cx)
{
    const auto recovery = view.item.recovery(cx.app());
    if (!recovery)
        return;
    // Tabs of one file share an owner and so one snapshot: it must outlive the tab that goes.
    if (holds_owner(recovery->owner_id, view.id, cx.app()))
        return;
    // Asks about the other panes, naming this one so that it can be told apart. With no answer
    // function set, only this pane's tabs are considered.
    if (m_owner_open_elsewhere && m_owner_open_elsewhere(recovery->owner_id, cx.entity_id(), cx.app()))
        return;
    recovery::remove_owned(recovery->key, recovery->owner_id, recovery::take_ticket());
}

// Swaps the view in place, so the tab keeps its position and the active index stays valid. An
// unknown id is ignored, which covers a tab closed in the meantime.
void Pane::replace_view(std::uint64_t item_id, ItemView new_view, Cx& cx)
{
    const auto index = index_of(item_id);
    if (!index)
        return;
    auto* shown = window(cx);
    // Read before the assignment overwrites the old view, then used to hand the keys to the new
    // one.
    const bool had_focus = shown && shown->is_focused(m_items[*index].item.focus_handle(cx.app()));
    watch_view(new_view, cx);
    m_items[*index] = std::move(new_view);
    if (had_focus)
        shown->focus(m_items[*index].item.focus_handle(cx.app()));
    cx.emit(event::ItemsChanged{});
    if (*index == m_active)
        cx.emit(event::ActiveItemChanged{});
    cx.notify();
}

void Pane::move_item(std::uint64_t item_id, std::optional<std::size_t> target, Cx& cx)
{
    const auto from = index_of(item_id);
    if (!from)
        return;
    const bool was_active = *from == m_active;
    auto moved = std::move(m_items[*from]);
    m_items.erase(m_items.begin() + static_cast<std::ptrdiff_t>(*from));
    // Removing the tab shifts those behind it left by one. In A B C D, moving A to target 2
    // inserts at 1 and gives B A C D, just before C; moving D to target 1 needs no correction and
    // gives A D B C.
    auto to = target ? (*from < *target ? *target - 1 : *target) : m_items.size();
    to = std::min(to, m_items.size());
    m_items.insert(m_items.begin() + static_cast<std::ptrdiff_t>(to), std::move(moved));
    // Another tab becoming active is an activation like any other: the status bar follows it.
    if (was_active) {
        // The same tab stays active and only its index changed, so no activation event is sent.
        m_active = to;
        m_tab_scroll->reveal_item = m_active;
    } else {
        activate(to, Focus::No, cx);
    }
    cx.emit(event::ItemsChanged{});
    cx.notify();
}

void Pane::focus_active(Cx& cx)
{
    auto* shown = window(cx);
    if (!shown)
        return;
    // An empty pane takes the focus itself, so its key actions can still run.
    shown->focus(m_items.empty() ? m_focus_handle : m_items[m_active].item.focus_handle(cx.app()));
}

void Pane::activate_tab(std::size_t number, Cx& cx)
{
    // A number beyond the last tab does nothing, whereas activate would clamp it to the last one.
    if (number >= 1 && m_items.size() >= number)
        activate(number - 1, Focus::Yes, cx);
}

void Pane::activate_last(Cx& cx)
{
    if (!m_items.empty())
        activate(m_items.size() - 1, Focus::Yes, cx);
}

void Pane::next_tab(Cx& cx)
{
    // Wraps around: from the last of three tabs, (2 + 1) % 3 is 0.
    if (!m_items.empty())
        activate((m_active + 1) % m_items.size(), Focus::Yes, cx);
}

void Pane::previous_tab(Cx& cx)
{
    // The size is added before subtracting because the index is unsigned: from the first of three,
    // (0 + 3 - 1) % 3 is 2.
    if (!m_items.empty())
        activate((m_active + m_items.size() - 1) % m_items.size(), Focus::Yes, cx);
}

void Pane::close_active(Cx& cx)
{
    if (!m_items.empty())
        request_close_item(m_active, cx);
}

void Pane::close_other_tabs(Cx& cx)
{
    if (m_items.empty())
        return;
    const auto kept = m_items[m_active].id;
    // After a close the next tab slides into slot i, so i advances only past a tab that stays.
    // Dirty tabs stay without a warning.
    for (std::size_t i = 0; i < m_items.size();) {
        if (m_items[i].id == kept || m_items[i].item.is_dirty(cx.app()))
            ++i;
        else
            close_item(i, cx);
    }
    // Each close re-picks the active tab around the kept one; make sure it ends active and focused.
    if (const auto index = index_of(kept); index && *index != m_active)
        activate(*index, Focus::Yes, cx);
}

void Pane::close_all_tabs(Cx& cx)
{
    // As above, i stands still after a close; dirty tabs are left open.
    for (std::size_t i = 0; i < m_items.size();) {
        if (m_items[i].item.is_dirty(cx.app()))
            ++i;
        else
            close_item(i, cx);
    }
}

void Pane::split(SplitDirection direction, Cx& cx) { cx.emit(event::Split{direction}); }

std::optional<std::size_t> Pane::index_of(std::uint64_t item_id) const
{
    for (std::size_t i = 0; i < m_items.size(); ++i) {
        if (m_items[i].id == item_id)
            return i;
    }
    return std::nullopt;
}

std::optional<std::size_t> Pane::item_index_for_path(const std::filesystem::path& path, const fw::App& app) const
{
    for (std::size_t i = 0; i < m_items.size(); ++i) {
        const auto& item = m_items[i].item;
        // Tabs of other kinds can carry a path too, but they do not count as the file being open.
        const bool names_file =
            item.kind() == ItemKind::Editor || item.kind() == ItemKind::Loading || item.is_reading_view(app);
        if (!names_file)
            continue;
        if (const auto own = item.path(app); own && same_path(*own, path))
            return i;
    }
    return std::nullopt;
}

std::optional<fw::Bounds> Pane::bounds() const
{
    std::optional<fw::Bounds> joined;
    for (const auto& part : {m_laid_out->strip, m_laid_out->content}) {
        if (!part)
            continue;
        if (!joined) {
            joined = part;
            continue;
        }
        const float left = std::min(joined->left(), part->left()), top = std::min(joined->top(), part->top());
        const float right = std::max(joined->right(), part->right()),
                    bottom = std::max(joined->bottom(), part->bottom());
        // Stored as origin and size, hence the subtractions: a strip from y 0 to 30 and content
        // from 30 to 400 join into a height of 400.
        joined = fw::Bounds{{left, top}, {right - left, bottom - top}};
    }
    return joined;
}

std::vector<fw::Bounds> Pane::tab_bounds() const
{
    std::vector<fw::Bounds> out;
    for (const auto& bounds : m_laid_out->tabs) {
        // Children not placed yet are skipped, so positions match the strip's children only once
        // all have bounds.
        if (bounds)
            out.push_back(*bounds);
    }
    return out;
}

std::optional<std::filesystem::path> Pane::pop_closed()
{
    if (m_closed.empty())
        return std::nullopt;
    auto path = std::move(m_closed.back());
    m_closed.pop_back();
    return path;
}

void drop_tab(const fw::Entity<Pane>& target, std::optional<std::size_t> index, const DraggedTab& dragged,
              fw::AppContext& cx)
{
    const auto source = dragged.pane.upgrade();
    if (!source)
        return;
    // Within one pane the drop is a reorder, where the target index must be corrected for the
    // removal; across panes it needs no correction.
    if (*source == target) {
        target.update(cx, [&](Pane& pane, Pane::Cx& pane_cx) { pane.move_item(dragged.item_id, index, pane_cx); });
        return;
    }
    // The take and the insert are two separate updates, one pane after the other. The tab is
    // looked up by id, and if it was closed during the drag the drop ends here with nothing
    // changed.
    auto taken = source->update(cx, [&](Pane& pane, Pane::Cx& pane_cx) -> std::optional<ItemView> {
        const auto found = pane.index_of(dragged.item_id);
        return found ? pane.take_item(*found, pane_cx) : std::nullopt;
    });
    if (!taken)
        return;
    target.update(cx, [&](Pane& pane, Pane::Cx& pane_cx) {
        pane.insert_item(std::move(*taken), index, Focus::Yes, pane_cx);
        pane_cx.emit(event::Focused{});
    });
}

}  // namespace orv::workspace::pane
