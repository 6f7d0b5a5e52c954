#pragma once
// The one modal list of a window: a single-line query field over the scored rows of a list of
// items, driven by the keyboard and the mouse. Whoever opens it gives the rows and what to do on
// a confirmation; the picker knows nothing of files, commands or branches.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "editor/editor.h"
#include "framework/app.h"
#include "framework/element.h"
#include "framework/window.h"
#include "ui/dismiss_event.h"
#include "workspace/picker/filter.h"
#include "workspace/picker/item.h"

namespace orv::workspace::picker {

// The picker is finished and is to be closed: after a confirmation, on dismiss or cancel.
using PickerEvent = ui::DismissEvent;

enum class Split { No, Yes };
enum class PendingConfirm { None, Confirm, ConfirmSplit };

using OnConfirm = std::function<void(std::size_t item_index, Split split, const std::string& query, framework::Window&,
                                     framework::App&)>;
using OnQuery = std::function<void(const std::string& query, framework::Window&, framework::App&)>;
using OnSelectChange = std::function<void(std::size_t item_index, framework::App&)>;

// Lists this long are filtered on the background executor for every non-empty query.
constexpr std::size_t background_filter_items = 2'000;
constexpr std::size_t default_max_rows = 14;
constexpr float picker_width = 640;
constexpr float query_row_height = 40;
constexpr float row_height = 28;
constexpr float heading_height = 20;  // a section heading above its row
constexpr float sections_extra = 60;  // room the list keeps for headings when any row has a section
constexpr float list_padding = 4;     // above the first row and below the last

class Picker {
public:
    using Event = PickerEvent;
    using Cx = framework::Context<Picker>;
    using Matches = std::shared_ptr<const std::vector<Match>>;

    // Runs inside the picker entity's build: lists every item in item order, the first selected.
    static Picker create(std::string placeholder, std::vector<PickerItem> items, OnConfirm on_confirm,
                         framework::Window& window, Cx& cx);
    // The same over a long list given by its labels: opening it makes no row but those drawn.
    static Picker create_for_labels(std::string placeholder, LabelRows rows, OnConfirm on_confirm,
                                    framework::Window& window, Cx& cx);
    // Builders before the picker is shown; each replaces a callback set before.
    Picker&& with_confirm_text(OnQuery callback) &&;
    Picker&& with_query_change(OnQuery callback) &&;
    Picker&& with_select_change(OnSelectChange callback) &&;

    void on_query_edited(Cx& cx);
    void refilter(std::string query, Cx& cx);
    void confirm(Split split, framework::Window& window, Cx& cx);
    void select_next(Cx& cx);
    void select_previous(Cx& cx);
    void select_first(Cx& cx);
    void select_last(Cx& cx);
    void dismiss(Cx& cx);
    // A press on a row: selects it and confirms, split when the platform modifier is held.
    void press_row(std::size_t row, bool platform_modifier, framework::Window& window, Cx& cx);

    framework::Div render(framework::Window& window, Cx& cx);

    // ---- state ----
    const std::vector<Match>& matches() const { return *m_matches; }
    std::size_t selected() const { return m_selected; }
    std::uint64_t generation() const { return m_generation; }
    std::size_t max_rows() const { return m_max_rows; }
    const std::string& empty_text() const { return m_empty_text; }
    const std::optional<std::string>& notice() const { return m_notice; }
    void set_notice(std::optional<std::string> notice) { m_notice = std::move(notice); }
    PendingConfirm pending_confirm() const { return m_pending_confirm; }
    bool query_edited() const { return m_query_edited; }
    // Every row in full. A list given by its labels makes them all on the first call: this is for
    // looking at the whole list, drawing makes only the rows it shows.
    const std::vector<PickerItem>& items() const;
    const framework::Entity<editor::Editor>& query_editor() const { return m_query_editor; }
    framework::FocusHandle query_focus_handle(const framework::App& app) const;
    std::string query(const framework::AppContext& cx) const;
    const framework::ScrollHandle& scroll_handle() const { return m_scroll; }

private:
    // Stops the filter still running when the picker goes.
    struct FilterStop {
        std::stop_source source;
        FilterStop() = default;
        FilterStop(FilterStop&&) = default;
        FilterStop& operator=(FilterStop&&) = default;
        ~FilterStop() { source.request_stop(); }
    };

    Picker() = default;
    static Picker open(std::string placeholder, OnConfirm on_confirm, framework::Window& window, Cx& cx);
    void on_query_event(const editor::EditorEvent& event, Cx& cx);
    void apply(Matches matches, std::string query, Cx& cx);
    void select(std::size_t index, Cx& cx);
    void run_deferred(framework::Window& window, Cx& cx);
    framework::AnyElement render_list(Cx& cx);

    Matches m_matches = std::make_shared<const std::vector<Match>>();
    std::optional<std::string> m_shown_query;  // what the matches answer
    // Rows (indices into the matches) that carry a section heading, ascending.
    std::shared_ptr<const std::vector<std::size_t>> m_headings = std::make_shared<const std::vector<std::size_t>>();
    std::string m_empty_text = "No matches";
    std::optional<std::string> m_notice;
    framework::Entity<editor::Editor> m_query_editor;
    // The rows in full, or, for a list given by its labels, none until items() is asked for.
    mutable std::shared_ptr<const std::vector<PickerItem>> m_items;
    LabelRows m_labels;
    bool m_has_sections = false;
    OnConfirm m_on_confirm;
    framework::ScrollHandle m_scroll = framework::make_scroll_handle();
    std::size_t m_selected = 0;
    OnQuery m_on_query_change;
    OnQuery m_on_confirm_text;
    OnSelectChange m_on_select_change;
    std::uint64_t m_generation = 0;
    FilterStop m_filter_stop;
    std::size_t m_max_rows = default_max_rows;
    bool m_query_edited = false;
    PendingConfirm m_pending_confirm = PendingConfirm::None;
    std::vector<framework::Subscription> m_subscriptions;  // last: dies first
};

// The height of the list for this many matches, headings allowed for or not.
float list_height(std::size_t matches, std::size_t max_rows, bool sections);

}  // namespace orv::workspace::picker
