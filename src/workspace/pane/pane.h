#pragma once
// A pane: one tab group of a window. An ordered list of tabs, one of them active, the stack of
// closed files, the two-step close of tabs with unsaved changes and the drop of a dragged tab.
// A pane never talks to its window: it emits PaneEvents and the window reacts.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "framework/app.h"
#include "framework/element.h"
#include "framework/executor.h"
#include "framework/focus.h"
#include "framework/window.h"
#include "workspace/pane/item.h"

namespace orv::workspace::pane {

enum class SplitDirection : std::uint8_t { Left = 0, Right = 1, Up = 2, Down = 3 };

enum class Focus : std::uint8_t { No, Yes };

namespace event {
struct Focused {};
struct ItemsChanged {};
struct Empty {};
struct Split {
    SplitDirection direction;
};
struct ActiveItemChanged {};
struct DirtyCloseWarning {
    std::string title;
    bool unsaved = true;  // unsaved edits; cleared for a recovered snapshot not yet applied
};
}  // namespace event

using PaneEvent = std::variant<event::Focused, event::ItemsChanged, event::Empty, event::Split,
                               event::ActiveItemChanged, event::DirtyCloseWarning>;

// The tab last warned about, and when.
struct PendingClose {
    std::uint64_t item_id = 0;
    framework::Clock::time_point at;
};

// The window's answer to whether a tab outside the asking pane keeps this recovery owner open.
using OwnerOpenElsewhere =
    std::function<bool(std::string_view owner_id, framework::EntityId asking_pane, const framework::App& app)>;

class Pane;

// Where the last layout put the tab strip's children (tabs, the free strip, the view buttons) and
// the pane's own two children, the strip and the content.
struct LaidOut {
    std::vector<std::optional<framework::Bounds>> tabs;
    std::optional<framework::Bounds> strip;
    std::optional<framework::Bounds> content;
};

// The payload of a dragged tab.
struct DraggedTab {
    std::shared_ptr<const std::string> title;
    framework::WeakEntity<Pane> pane;
    std::uint64_t item_id = 0;
    std::optional<std::string_view> icon;
};

class Pane {
public:
    using Event = PaneEvent;
    using Cx = framework::Context<Pane>;

    explicit Pane(framework::Window& window);

    // ---- tab operations ----
    void activate(std::size_t index, Focus focus, Cx& cx);
    void insert_item(ItemView view, std::optional<std::size_t> index, Focus focus, Cx& cx);
    void add_item(ItemView view, Focus focus, Cx& cx);
    std::optional<ItemView> close_item(std::size_t index, Cx& cx);
    std::optional<ItemView> take_item(std::size_t index, Cx& cx);
    // Empties the pane at once, without events: for a pane about to be dropped.
    std::vector<ItemView> take_all();
    // The user's close: a tab with unsaved or recovered changes closes on a second request.
    void request_close_item(std::size_t index, Cx& cx);
    void replace_view(std::uint64_t item_id, ItemView new_view, Cx& cx);
    // Reorders a tab of this pane: it takes the place of the tab at `target` (counted before the
    // move), or goes to the end.
    void move_item(std::uint64_t item_id, std::optional<std::size_t> target, Cx& cx);
    void focus_active(Cx& cx);

    // ---- the pane's commands ----
    void activate_tab(std::size_t number, Cx& cx);  // 1-based
    void activate_last(Cx& cx);
    void next_tab(Cx& cx);
    void previous_tab(Cx& cx);
    void close_active(Cx& cx);
    void close_other_tabs(Cx& cx);
    void close_all_tabs(Cx& cx);
    void split(SplitDirection direction, Cx& cx);

    // ---- queries ----
    const std::vector<ItemView>& items() const { return m_items; }
    std::size_t active() const { return m_active; }
    const ItemView* active_item() const { return m_items.empty() ? nullptr : &m_items[m_active]; }
    std::optional<std::size_t> index_of(std::uint64_t item_id) const;
    // The first editor, loading tab or reading view of the path; callers normalise paths first.
    std::optional<std::size_t> item_index_for_path(const std::filesystem::path& path, const framework::App& app) const;
    const std::vector<std::filesystem::path>& closed() const { return m_closed; }
    std::optional<std::filesystem::path> pop_closed();
    void set_closed(std::vector<std::filesystem::path> closed) { m_closed = std::move(closed); }
    const std::optional<PendingClose>& pending_close() const { return m_pending_close; }
    const framework::FocusHandle& focus_handle() const { return m_focus_handle; }
    // The smallest rectangle holding the pane's laid-out children; none before the first layout.
    std::optional<framework::Bounds> bounds() const;
    // The tab strip's children from the last layout, in order.
    std::vector<framework::Bounds> tab_bounds() const;
    // How far the tab bar is scrolled when its tabs overflow.
    const framework::ScrollHandle& tab_scroll() const { return m_tab_scroll; }
    // Whether any tab of this pane but `except` carries the recovery owner id.
    bool holds_owner(std::string_view owner_id, std::optional<std::uint64_t> except, const framework::App& app) const;

    void set_owner_open_elsewhere(OwnerOpenElsewhere answer) { m_owner_open_elsewhere = std::move(answer); }

    framework::AnyElement render(framework::Window& window, Cx& cx);

private:
    void watch_view(const ItemView& view, Cx& cx);
    void discard_unsaved(const ItemView& view, Cx& cx);
    framework::Window* window(Cx& cx) const;

    std::vector<ItemView> m_items;
    std::vector<std::filesystem::path> m_closed;
    std::optional<PendingClose> m_pending_close;
    framework::FocusHandle m_focus_handle;
    std::size_t m_active = 0;
    // Written by the render after every layout.
    std::shared_ptr<LaidOut> m_laid_out = std::make_shared<LaidOut>();
    framework::ScrollHandle m_tab_scroll = framework::make_scroll_handle();
    framework::WindowId m_window;
    OwnerOpenElsewhere m_owner_open_elsewhere;
    std::vector<framework::Subscription> m_subscriptions;  // last: its handlers capture the pane
};

// Drops a dragged tab on a pane, before the tab at `index` or at the end. Runs outside any update.
void drop_tab(const framework::Entity<Pane>& target, std::optional<std::size_t> index, const DraggedTab& dragged,
              framework::AppContext& cx);

}  // namespace orv::workspace::pane
