/*
 * Runs a modal list: a query field above rows that are filtered, drawn and confirmed. An edit goes
 * from the subscription made in open to refilter and ends in apply, either at once or after a
 * background filter; apply replaces the matches, headings and selection together. The selection is
 * an index into m_matches, and callbacks get the item index found through it. Editor events bring
 * no window, so Enter and query changes are only noted, and the next render acts on them through
 * run_deferred. m_generation decides whether a background result may still be applied.
 */
#include "workspace/picker/picker.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "actions.h"
#include "editor/view.h"
#include "settings.h"
#include "ui/icons.h"
#include "ui/key_hint.h"
#include "ui/truncated_text.h"
#include "workspace/picker/highlighted_label.h"
#include "workspace/picker/selection.h"

namespace orv::workspace::picker {

namespace fw = orv::framework;
namespace act = orv::actions::picker;

namespace {

// Element sizes are written for the default rem of 16 pixels where the framework takes pixels.
constexpr float rem_px = 16;
// 0.75 × 16 = 12 pixels.
constexpr float extra_small_text = 0.75f * rem_px;
constexpr float detail_max_width = 260;
// Freeing a long match list (a position list per row) takes a while: it is left to a worker.
constexpr std::size_t free_in_background = 10'000;

// Gives up the caller's share of a list, which may be null. Callers must move their share in: a
// copy kept behind would make use_count 2, and the list would then be freed wherever that copy
// goes.
void release(Picker::Matches matches, fw::AppContext& cx)
{
    if (!matches || matches.use_count() > 1 || matches->size() < free_in_background)
        return;
    // Resetting inside the task makes the worker do the freeing, not whichever thread destroys the
    // closure.
    cx.background_spawn([matches = std::move(matches)]() mutable { matches.reset(); }).detach();
}

// The items of the matches, ascending.
std::vector<std::uint32_t> matched_items(const std::vector<Match>& matches, std::size_t items)
{
    // Matches come in display order, but filter_items wants ascending indices. Flagging the items
    // and sweeping once sorts them without comparisons: matches on items 7, 2 and 5 give 2, 5, 7.
    std::vector<bool> matched(items, false);
    for (const auto& match : matches)
        matched[match.item_index] = true;
    std::vector<std::uint32_t> indices;
    indices.reserve(matches.size());
    for (std::size_t i = 0; i < items; ++i) {
        // The cast loses nothing because refilter takes this path only when the item count fits in
        // 32 bits.
        if (matched[i])
            indices.push_back(static_cast<std::uint32_t>(i));
    }
    return indices;
}

// The rows that start a run of one section: a heading goes above each.
std::vector<std::size_t> heading_rows(const std::vector<PickerItem>& items, const std::vector<Match>& matches)
{
    // Only neighbours in display order are compared, so a section that ranking has split gets a
    // heading for each part: sections A, A, B, A give rows 0, 2 and 3. The result is ascending,
    // which the binary search in render_list relies on.
    std::vector<std::size_t> rows;
    const std::optional<std::string>* previous = nullptr;
    for (std::size_t r = 0; r < matches.size(); ++r) {
        const auto& section = items[matches[r].item_index].section;
        // A row without a section gets no heading but still ends the run, so the same section
        // after it is headed again.
        if (section && (previous == nullptr || !*previous || **previous != *section))
            rows.push_back(r);
        previous = &section;
    }
    return rows;
}

// Confirming needs the window and a split choice as well as the context, so it gets a closure of
// its own beside the handle_action bindings in render. The weak handle keeps the root element from
// owning the picker.
template <class A>
void handle_confirm(fw::Div& root, fw::WeakEntity<Picker> self, Split split)
{
    std::move(root).on_action<A>([self, split](const A&, fw::Window& window, fw::App& app) {
        self.update(app, [&](Picker& picker, Picker::Cx& cx) { picker.confirm(split, window, cx); });
    });
}

// What the rows of one batch share. The theme is held by reference, so a RowStyle must not outlive
// the theme it was made from.
struct RowStyle {
    const theme::Theme& theme;
    fw::KeyPlatform platform;
};

// Builds one row. r is the row's place in the matches, not the item's index: it names the elements
// and is what press_row expects. Pass heading as true only for an item that has a section, since
// the section is then dereferenced without a check.
fw::AnyElement render_row(const PickerItem& item, const Match& match, std::size_t r, bool selected, bool heading,
                          const RowStyle& style, const fw::WeakEntity<Picker>& self)
{
    const auto& theme = style.theme;
    auto row =
        fw::div()
            .id("picker-row-" + std::to_string(r))
            .flex_row()
            .items(fw::Align::Center)
            .gap(fw::rems(0.5f))
            .h(fw::px(row_height))
            .padding_x(fw::rems(0.5f))
            .margin_edges({fw::px(0), fw::rems(0.25f), fw::px(0), fw::rems(0.25f)})
            .rounded(0.375f * rem_px)
            .cursor(fw::CursorStyle::PointingHand)
            .on_mouse_down(fw::MouseButton::Left, [self, r, platform = style.platform](const fw::MouseDownEvent& event,
                                                                                       fw::Window& window,
                                                                                       fw::App& app) {
                // A click with this modifier held confirms with Split::Yes, a plain one with
                // Split::No.
                const bool modifier =
                    platform == fw::KeyPlatform::MacOS ? event.modifiers.platform : event.modifiers.control;
                self.update(app, [&](Picker& picker, Picker::Cx& cx) { picker.press_row(r, modifier, window, cx); });
            });
    // The selected row gets no hover style, so its own background stays under the pointer.
    if (selected)
        std::move(row).bg(ui::to_color(theme.element_selected));
    else
        std::move(row).hover([hover = ui::to_color(theme.element_hover)](fw::Style& s) { s.background = hover; });
    if (item.icon) {
        const auto color = item.icon_color ? fw::Color::rgba(*item.icon_color) : ui::to_color(theme.text_muted);
        std::move(row).child(fw::svg("icons/" + std::string(ui::icon_stem(*item.icon)) + ".svg")
                                 .size(fw::px(14))
                                 .flex_none()
                                 .color(color));
    }
    // Match positions count characters, while the text highlights below are built from byte
    // ranges.
    const auto label = highlighted_label(item.label, match.positions);
    std::vector<ui::TextHighlight> highlights;
    highlights.reserve(label.runs.size());
    const auto accent = ui::to_color(theme.text_accent);
    for (const auto& run : label.runs)
        highlights.push_back({run.start, run.end, accent, fw::FontWeight::Bold});
    // A minimum width of 0 lets the label shrink below the width of its text, so a long one is cut
    // short and leaves room for the detail and key hint.
    std::move(row).child(fw::div().flex_1().min_w(fw::px(0)).overflow_hidden().child(
        ui::truncated_text(label.text).highlights(std::move(highlights))));
    if (item.detail) {
        std::move(row).child(fw::div()
                                 .flex_shrink(1)
                                 .min_w(fw::px(0))
                                 .max_w(fw::px(detail_max_width))
                                 .overflow_hidden()
                                 .text_size(fw::px(extra_small_text))
                                 .text_color(ui::to_color(theme.text_muted))
                                 .child(ui::truncated_text(*item.detail)));
    }
    if (item.key_hint)
        std::move(row).child(fw::div().flex_none().child(ui::key_hint(theme, *item.key_hint, style.platform)));
    if (!heading)
        return fw::into_any(std::move(row));
    // The heading and its row form one list element, heading_height taller than a plain row. The
    // top padding takes 0.25 × 16 = 4 pixels, so the text line gets the rest of heading_height,
    // expressed as a multiple of the 12-pixel text size.
    return fw::into_any(fw::div()
                            .flex_col()
                            .w_full()
                            .child(fw::div()
                                       .id("picker-heading-" + std::to_string(r))
                                       .h(fw::px(heading_height))
                                       .padding_edges({fw::rems(0.25f), fw::rems(0.75f), fw::px(0), fw::rems(0.75f)})
                                       .text_size(fw::px(extra_small_text))
                                       .line_height((heading_height - 0.25f * rem_px) / extra_small_text)
                                       .text_color(ui::to_color(theme.text_muted))
                                       .child(ui::truncated_text(*item.section)))
                            .child(std::move(row)));
}

}  // namespace

// Grows with the matches up to max_rows: with a limit of 10, 3 matches take three row heights and
// 50 take ten, plus the padding. Sections add one fixed allowance, however many headings there
// are.
float list_height(std::size_t matches, std::size_t max_rows, bool sections)
{
    return row_height * static_cast<float>(std::min(max_rows, matches)) + 2 * list_padding +
           (sections ? sections_extra : 0.f);
}

// The part both factories share. It sets no items or matches, so a factory must store its rows and
// call refilter before handing the picker out: the other methods dereference m_matches unchecked.
Picker Picker::open(std::string placeholder, OnConfirm on_confirm, fw::Window& window, Cx& cx)
{
    Picker picker;
    picker.m_query_editor = cx.new_entity<editor::Editor>([&](editor::Editor::Cx& field_cx) {
        auto field = editor::Editor::with_buffer(text::Buffer(""), syntax::LanguageId::PlainText,
                                                 editor::EditorMode::single_line(), window, field_cx);
        field.set_placeholder(std::move(placeholder));
        return field;
    });
    // The callback captures nothing and works on the self it is given, because this local picker
    // is returned by value and a pointer to it would not stay valid.
    picker.m_subscriptions.push_back(
        cx.subscribe(picker.m_query_editor, [](Picker& self, const editor::EditorEvent& event, Cx& picker_cx) {
            self.on_query_event(event, picker_cx);
        }));
    picker.m_on_confirm = std::move(on_confirm);
    return picker;
}

Picker Picker::create(std::string placeholder, std::vector<PickerItem> items, OnConfirm on_confirm, fw::Window& window,
                      Cx& cx)
{
    auto picker = open(std::move(placeholder), std::move(on_confirm), window, cx);
    // Has to run before the items are moved away below.
    picker.m_has_sections =
        std::any_of(items.begin(), items.end(), [](const PickerItem& item) { return item.section; });
    picker.m_items = std::make_shared<const std::vector<PickerItem>>(std::move(items));
    // An empty query is filtered on the spot, so the new picker already lists every row when it is
    // returned.
    picker.refilter({}, cx);
    return picker;
}

// The labels are stored before refilter, which looks at them to choose what to match. No row is
// made here.
Picker Picker::create_for_labels(std::string placeholder, LabelRows rows, OnConfirm on_confirm, fw::Window& window,
                                 Cx& cx)
{
    auto picker = open(std::move(placeholder), std::move(on_confirm), window, cx);
    picker.m_labels = std::move(rows);
    picker.refilter({}, cx);
    return picker;
}

// For a list of labels the first call makes every row and caches them in m_items, which is costly
// for a long list; refilter and render_list therefore test m_labels and work from the labels.
const std::vector<PickerItem>& Picker::items() const
{
    if (!m_items) {
        std::vector<PickerItem> made;
        made.reserve(m_labels.labels->size());
        for (const auto& label : *m_labels.labels)
            made.push_back(m_labels.make_row(label));
        m_items = std::make_shared<const std::vector<PickerItem>>(std::move(made));
    }
    return *m_items;
}

// Besides taking the typed text when nothing matches, this callback makes render leave out the
// empty-list message.
Picker&& Picker::with_confirm_text(OnQuery callback) &&
{
    m_on_confirm_text = std::move(callback);
    return std::move(*this);
}

Picker&& Picker::with_query_change(OnQuery callback) &&
{
    m_on_query_change = std::move(callback);
    return std::move(*this);
}

// The factory has applied its first list before this can be set, so the callback is not told of
// that initial selection.
Picker&& Picker::with_select_change(OnSelectChange callback) &&
{
    m_on_select_change = std::move(callback);
    return std::move(*this);
}

fw::FocusHandle Picker::query_focus_handle(const fw::App& app) const { return m_query_editor.read(app).focus_handle(); }

std::string Picker::query(const fw::AppContext& cx) const
{
    return m_query_editor.read(cx).buffer().text().to_string();
}

// Enter is only recorded, as confirm needs a window; notify asks for the render that carries it
// out.
void Picker::on_query_event(const editor::EditorEvent& event, Cx& cx)
{
    if (std::holds_alternative<editor::event::Changed>(event)) {
        on_query_edited(cx);
    } else if (std::holds_alternative<editor::event::Enter>(event)) {
        m_pending_confirm = PendingConfirm::Confirm;
        cx.notify();
    } else if (std::holds_alternative<editor::event::Cancel>(event)) {
        dismiss(cx);
    }
}

// The filter starts right away, but the query callback waits for the next render. Several edits
// before it lead to one call with the latest text.
void Picker::on_query_edited(Cx& cx)
{
    refilter(query(cx), cx);
    m_query_edited = true;
    cx.notify();
}

// Filters on the spot for an empty query or a short list, otherwise on a background thread. Both
// ways end in apply.
void Picker::refilter(std::string query, Cx& cx)
{
    // Raised on the immediate path too, so a background result from an older query cannot replace
    // the list applied here.
    const auto generation = ++m_generation;
    // Whatever filter still runs is stale now: it stops early and its result is dropped.
    m_filter_stop.source.request_stop();
    m_filter_stop.source = std::stop_source();
    const auto labels = m_labels.labels;
    // One of the two is null. The closure below holds shares of them, so a running filter keeps
    // its rows alive even if the picker goes away.
    const auto items = labels ? nullptr : m_items;
    const auto count = labels ? labels->size() : items->size();
    const auto filter = [labels, items](const std::string& typed, std::stop_token stop,
                                        std::optional<std::span<const std::uint32_t>> among) {
        return labels ? filter_labels(*labels, typed, 0, std::move(stop), among)
                      : filter_items(*items, typed, 0, std::move(stop), among);
    };
    if (query.empty() || count < background_filter_items) {
        auto matches = std::make_shared<const std::vector<Match>>(filter(query, {}, std::nullopt));
        apply(std::move(matches), std::move(query), cx);
        return;
    }
    // A query typed further need only look at the rows the list on screen has.
    Matches base;
    // The base is the query of the list on screen, not the last one typed: with "a" shown and "ab"
    // still running, typing "abc" narrows from the matches of "a". A list that shows every row
    // would save nothing, so it is not used.
    if (m_shown_query && m_matches->size() < count && narrows(*m_shown_query, query) &&
        count <= std::numeric_limits<std::uint32_t>::max())
        base = m_matches;
    // The rows on screen stay until the result lands; a later refilter makes this one stale.
    auto work = cx.background_spawn(
        [filter, base = std::move(base), count, query, stop = m_filter_stop.source.get_token()]() mutable {
            std::optional<std::vector<std::uint32_t>> among;
            if (base) {
                // The filter gets a span into this vector, so it has to live until the call below
                // returns.
                among = matched_items(*base, count);
                base.reset();  // if the picker has let go of it meanwhile, it is freed here
            }
            return Matches(std::make_shared<const std::vector<Match>>(
                filter(query, stop, among ? std::optional<std::span<const std::uint32_t>>(*among) : std::nullopt)));
        });
    std::move(work)
        .then(cx.app(),
              [self = cx.weak_entity(), generation, query = std::move(query)](Matches matches, fw::App& app) {
                  // If a newer refilter has raised m_generation, say from 4 to 5, the result of 4
                  // is dropped. This also keeps the empty result of a stopped filter off the
                  // screen.
                  const bool shown = self.update(app, [&](Picker& picker, Cx& picker_cx) {
                      if (picker.m_generation == generation)
                          picker.apply(std::move(matches), query, picker_cx);
                  });
                  // After apply this pointer is null and nothing happens; a dropped result is
                  // still held here and is freed.
                  release(std::move(matches), app);
                  (void)shown;
              })
        .detach();
}

// Puts a new match list in place with all that depends on it. The matches are swapped first
// because the headings and the selection callback read the new list.
void Picker::apply(Matches matches, std::string query, Cx& cx)
{
    m_shown_query = std::move(query);
    // Moving the old list out leaves the picker without a share, so release can see whether this
    // is the last one.
    auto previous = std::exchange(m_matches, std::move(matches));
    release(std::move(previous), cx);
    m_headings = std::make_shared<const std::vector<std::size_t>>(m_has_sections ? heading_rows(items(), *m_matches)
                                                                                 : std::vector<std::size_t>{});
    // Each new list starts at its best match; an empty one is not reported.
    m_selected = 0;
    if (!m_matches->empty() && m_on_select_change)
        m_on_select_change(m_matches->front().item_index, cx.app());
    // A pending reveal would name a row of the old list, perhaps past the end of the new one.
    m_scroll->offset = {};
    m_scroll->reveal_item.reset();
    cx.notify();
}

// The index must be below the number of matches, which the callers ensure; it is not checked here.
void Picker::select(std::size_t index, Cx& cx)
{
    m_selected = index;
    m_scroll->reveal_item = index;
    if (m_on_select_change)
        m_on_select_change((*m_matches)[index].item_index, cx.app());
    cx.notify();
}

void Picker::select_next(Cx& cx)
{
    // When no row comes back, the selection and scroll position stay as they are and no callback
    // runs.
    if (const auto next = step_selection(m_selected, m_matches->size(), Step::Next, AtEnds::Wrap))
        select(*next, cx);
}

void Picker::select_previous(Cx& cx)
{
    if (const auto previous = step_selection(m_selected, m_matches->size(), Step::Previous, AtEnds::Wrap))
        select(*previous, cx);
}

void Picker::select_first(Cx& cx)
{
    if (!m_matches->empty())
        select(0, cx);
}

void Picker::select_last(Cx& cx)
{
    // Without this check size() - 1 would wrap round to the largest size_t on an empty list.
    if (!m_matches->empty())
        select(m_matches->size() - 1, cx);
}

// Only emits the event: closing is left to whoever subscribes to it.
void Picker::dismiss(Cx& cx) { cx.emit(PickerEvent{}); }

// An empty list has m_selected at 0, which is not below its size, so the typed text goes to
// m_on_confirm_text. With no such callback nothing is emitted and the picker stays open.
void Picker::confirm(Split split, fw::Window& window, Cx& cx)
{
    // The event is delivered once this update ends, so the callback runs before the window closes us.
    if (m_selected < m_matches->size()) {
        const auto text = query(cx);
        cx.emit(PickerEvent{});
        m_on_confirm((*m_matches)[m_selected].item_index, split, text, window, cx.app());
    } else if (m_on_confirm_text) {
        const auto text = query(cx);
        cx.emit(PickerEvent{});
        m_on_confirm_text(text, window, cx.app());
    }
}

void Picker::press_row(std::size_t row, bool platform_modifier, fw::Window& window, Cx& cx)
{
    // The row number dates from when the row was drawn, and a shorter list may have been applied
    // since.
    if (row >= m_matches->size())
        return;
    // Set directly, not through select: the confirm that follows makes scrolling and the selection
    // callback needless.
    m_selected = row;
    cx.notify();
    confirm(platform_modifier ? Split::Yes : Split::No, window, cx);
}

// Does what the editor events left for a moment with a window. Each flag is cleared before its
// callback runs, so a render caused by the callback does not repeat it.
void Picker::run_deferred(fw::Window& window, Cx& cx)
{
    if (const auto pending = std::exchange(m_pending_confirm, PendingConfirm::None); pending != PendingConfirm::None)
        confirm(pending == PendingConfirm::ConfirmSplit ? Split::Yes : Split::No, window, cx);
    // The exchange comes first in the condition so that the flag is cleared even when no callback
    // is set.
    if (std::exchange(m_query_edited, false) && m_on_query_change)
        m_on_query_change(query(cx), window, cx.app());
}

// Hands the list element a closure that builds rows by range. It captures the selection and
// headings as they are now, so a change to them shows only after another render.
fw::AnyElement Picker::render_list(Cx& cx)
{
    const auto self = cx.weak_entity();
    // The rows read the list through a weak share: only the picker keeps it alive, so that a
    // replaced list can be freed off the main thread.
    std::weak_ptr<const std::vector<Match>> shared = m_matches;
    // A list given by its labels makes the rows shown, and only them.
    auto produce = [self, shared, items = m_labels.labels ? nullptr : m_items, labels = m_labels, headings = m_headings,
                    selected = m_selected](std::size_t first, std::size_t last, fw::Window&, fw::App& app) {
        std::vector<fw::AnyElement> rows;
        const auto matches = shared.lock();
        if (!matches)
            return rows;
        const auto& settings = app.global<settings::Settings>();
        const RowStyle style{*settings.theme(), app.key_platform()};
        // The range asked for is cut to the matches there are.
        last = std::min(last, matches->size());
        for (std::size_t r = first; r < last; ++r) {
            const auto& match = (*matches)[r];
            const bool heading = std::binary_search(headings->begin(), headings->end(), r);
            const auto row = [&](const PickerItem& item) {
                rows.push_back(render_row(item, match, r, r == selected, heading, style, self));
            };
            // Without items this is a list of labels, and the row is made for this drawing alone.
            if (items)
                row((*items)[match.item_index]);
            else
                row(labels.make_row((*labels.labels)[match.item_index]));
        }
        return rows;
    };
    const auto count = m_matches->size();
    // The rows named in m_headings are declared taller by heading_height, matching the heading
    // that render_row puts above them.
    return fw::into_any(fw::uniform_list("picker-items", count, std::move(produce))
                            .track_scroll(m_scroll)
                            .item_height(row_height)
                            .tall_rows(m_headings, heading_height)
                            .padding_y(list_padding)
                            .w(fw::fraction(1))
                            .h(fw::px(list_height(count, m_max_rows, m_has_sections)))
                            .max_h(fw::px(row_height * static_cast<float>(m_max_rows) + 70)));
}

fw::Div Picker::render(fw::Window& window, Cx& cx)
{
    // Comes before anything is drawn, so what the callbacks change in the picker shows in this
    // same frame.
    run_deferred(window, cx);

    const auto& settings = cx.global<settings::Settings>();
    const auto& theme = *settings.theme();
    const auto self = cx.weak_entity();
    auto root = fw::div()
                    .id("picker")
                    .key_context("Picker")
                    .flex_col()
                    .w(fw::px(picker_width))
                    .max_w(fw::fraction(1))
                    .bg(ui::to_color(theme.elevated))
                    .border(1, ui::to_color(theme.border))
                    .rounded(0.5f * rem_px)
                    .shadow(fw::large_shadow()[0])
                    .shadow(fw::large_shadow()[1])
                    .overflow_hidden()
                    .font_family(settings.ui_font().families())
                    .text_size(fw::px(settings.ui_text_size()))
                    .text_color(ui::to_color(theme.text));
    fw::handle_action<act::SelectNext>(root, self, &Picker::select_next);
    fw::handle_action<act::SelectPrevious>(root, self, &Picker::select_previous);
    fw::handle_action<act::SelectFirst>(root, self, &Picker::select_first);
    fw::handle_action<act::SelectLast>(root, self, &Picker::select_last);
    fw::handle_action<act::Dismiss>(root, self, &Picker::dismiss);
    handle_confirm<act::Confirm>(root, self, Split::No);
    handle_confirm<act::ConfirmSplit>(root, self, Split::Yes);

    if (m_notice) {
        std::move(root).child(fw::div()
                                  .id("picker-notice")
                                  .text_size(fw::px(extra_small_text))
                                  .text_color(ui::to_color(theme.text_muted))
                                  .padding_edges({fw::rems(0.5f), fw::rems(0.75f), fw::px(0), fw::rems(0.75f)})
                                  .child(fw::text(*m_notice)));
    }
    // This row does not shrink, so the query field keeps its full height when space is short.
    std::move(root).child(fw::div()
                              .id("picker-query")
                              .flex_row()
                              .items(fw::Align::Center)
                              .gap(fw::rems(0.5f))
                              .h(fw::px(query_row_height))
                              .flex_none()
                              .padding_x(fw::rems(0.75f))
                              .border_edges({0, 0, 1, 0}, ui::to_color(theme.border_variant))
                              .child(ui::icon_sized("search", 16, theme.text_muted))
                              .child(fw::div()
                                         .id("picker-field")
                                         .flex_1()
                                         .min_w(fw::px(0))
                                         .h_full()
                                         .child(editor::EditorView{m_query_editor}.render(window, cx.app()))));
    // With no matches, the message appears only if typed text cannot be confirmed; otherwise the
    // query row stands alone.
    if (!m_matches->empty()) {
        std::move(root).child(render_list(cx));
    } else if (!m_on_confirm_text) {
        std::move(root).child(fw::div()
                                  .id("picker-empty")
                                  .padding_x(fw::rems(0.75f))
                                  .padding_y(fw::rems(0.5f))
                                  .text_color(ui::to_color(theme.text_muted))
                                  .child(fw::text(m_empty_text)));
    }
    return root;
}

}  // namespace orv::workspace::picker
