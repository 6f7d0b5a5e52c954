/*
 * Keeps the list of worktrees up to date and turns keys and presses on it into events for the
 * window. The factory creates a view, which gathers at once and then again on a timer; each
 * gathering runs in the background on copies of the view's fields, and apply takes in its result
 * only if no newer one was started. Rendering reads the rows, the selection, the loading flag and
 * the error that these steps leave behind. The view itself never switches folders: it emits an
 * event, and the subscription made in tab_of passes it to the window's handler.
 */
#include "workspace/worktrees/view.h"

#include <algorithm>

#include <fmt/format.h>

#include "actions.h"
#include "framework/list.h"
#include "keymap.h"
#include "settings.h"
#include "theme.h"
#include "ui/icons.h"
#include "ui/tab_view.h"
#include "workspace/file_operations/file_operations.h"
#include "workspace/normalize.h"
#include "workspace/worktrees/rows.h"

namespace orv::workspace::worktrees {

namespace fs = std::filesystem;
namespace fw = orv::framework;
namespace act = orv::actions;

namespace {

constexpr float rem_px = 16;
constexpr float extra_small_text = 0.75f * rem_px;

// A view drawn without the settings global (some tests) takes the defaults.
const settings::Settings& settings_of(const fw::AppContext& cx)
{
    if (const auto* settings = cx.try_global<settings::Settings>())
        return *settings;
    // Static because a reference is returned: the defaults must outlive the call. They are built
    // once, on the first call that finds no global.
    static const settings::Settings defaults(config::Config{}, std::nullopt, theme::Appearance::Dark);
    return defaults;
}

// The tab of a worktrees view: the window follows its repository, its trust and moves through it.
class WorktreesTab final : public pane::ItemContent, public RepositoryWorktrees {
public:
    WorktreesTab(fw::Entity<WorktreeView> view, fw::Subscription events)
        : m_view(std::move(view)), m_events(std::move(events))
    {
    }

    fw::EntityId entity_id() const override { return m_view.id(); }
    pane::ItemFacts facts(const fw::App& app) const override { return m_view.read(app).item_facts(); }
    fw::FocusHandle focus_handle(const fw::App& app) const override { return m_view.read(app).focus_handle(); }
    fw::AnyElement render() const override { return std::make_unique<fw::ViewElement>(fw::AnyView(m_view)); }

    fs::path repository(const fw::App& app) const override { return m_view.read(app).current(); }
    // The tab is shared as a pointer to const, so its methods are const; what they change lives in
    // the view, reached through the entity handle.
    void set_trusted(bool trusted, fw::AppContext& cx) const override
    {
        m_view.update(cx.app(), [&](WorktreeView& view, WorktreeView::Cx& inner) { view.set_trusted(trusted, inner); });
    }
    void refresh(fw::AppContext& cx) const override
    {
        m_view.update(cx.app(), [](WorktreeView& view, WorktreeView::Cx& inner) { view.refresh(inner); });
    }
    void relocate_source(const fs::path& moved, const std::optional<fs::path>& target,
                         fw::AppContext& cx) const override
    {
        m_view.update(cx.app(),
                      [&](WorktreeView& view, WorktreeView::Cx& inner) { view.relocate_source(moved, target, inner); });
    }
    void set_current(const fs::path& current, fw::AppContext& cx) const override
    {
        m_view.update(cx.app(), [&](WorktreeView& view, WorktreeView::Cx& inner) { view.set_current(current, inner); });
    }

private:
    fw::Entity<WorktreeView> m_view;
    // Not read by any method here; holding it ties the subscription from tab_of to the tab rather
    // than to that call.
    fw::Subscription m_events;
};

}  // namespace

// Loading is reported only while there are no rows, where it also hides an older error. With rows
// on show a refresh leaves the text as it was, and an error replaces the count until a gathering
// succeeds. One row reads "1 worktree", none "0 worktrees".
std::string status_text(std::size_t rows, bool loading, const std::optional<std::string>& error)
{
    if (rows == 0 && loading)
        return std::string(loading_text);
    if (error)
        return *error;
    return fmt::format("{} worktree{}", rows, rows == 1 ? "" : "s");
}

std::string hint_text(const config::Config& config, fw::KeyPlatform platform)
{
    const auto keys = [&](std::string_view action) {
        // "WorktreeView" has to match the context name that render gives to the root element, or
        // the hint would look up keys for a different context than the one the actions run in.
        return keymap::hint_keys(config, action, "WorktreeView", platform);
    };
    return fmt::format("{} switch this window · {} open in a new window · {} refresh",
                       keys(act::picker::Confirm::action_name), keys(act::picker::ConfirmSplit::action_name),
                       keys(act::review::Refresh::action_name));
}

fw::Entity<WorktreeView> WorktreeView::create(fs::path source, fs::path current, bool trusted, fw::Window& window,
                                              fw::AppContext& cx, Gather gather)
{
    auto entity = cx.new_entity<WorktreeView>([&](Cx&) {
        WorktreeView view;
        view.m_source = std::move(source);
        view.m_current = std::move(current);
        view.m_trusted = trusted;
        view.m_focus = window.focus_handle();
        view.m_list = std::make_shared<fw::ListState>();
        view.m_gather = std::move(gather);
        return view;
    });
    // The first gathering starts only after the fields are filled, because refresh copies the
    // source, the current folder, the trust and the gather function out of the view.
    entity.update(cx.app(), [](WorktreeView& view, Cx& inner) {
        view.refresh(inner);
        view.start_loop(inner);
    });
    return entity;
}

// A refresh does not wait for or stop an earlier one. It takes a new generation number, which
// makes the results of all gatherings still running outdated. Rows, selection and error stay as
// they are until a result is applied.
void WorktreeView::refresh(Cx& cx)
{
    const auto generation = ++m_generation;
    m_loading = true;
    // Everything the work needs is copied here, including the code-host clients from the settings,
    // so the background thread never reads the view or the app while they change.
    auto work = [source = m_source, current = m_current, clis = forge::clis_from(settings_of(cx).config()),
                 trusted = m_trusted, gather = m_gather] { return gather(source, current, clis, trusted); };
    cx.spawn_background(std::move(work), [generation](WorktreeView& view, Result<std::vector<WorktreeInfo>> result,
                                                      Cx& inner) {
          view.apply(generation, std::move(result), inner);
      }).detach();
    cx.notify();
}

void WorktreeView::apply(std::uint64_t generation, Result<std::vector<WorktreeInfo>> result, Cx& cx)
{
    // With generations 4 and 5 under way, m_generation is 5: the result of 4 is dropped whether it
    // arrives before or after that of 5. The return comes before m_loading is cleared, since the
    // newer gathering is still running.
    if (generation != m_generation)
        return;
    m_loading = false;
    // A failure changes only the error and the loading flag. The previous rows and the selection
    // remain usable.
    if (!result) {
        m_error = result.error().message;
        cx.notify();
        return;
    }
    // The selection is remembered as a path, because a worktree added or removed can shift the
    // indices. The path is copied before m_rows is replaced, as the old rows are gone after that.
    std::optional<fs::path> remembered;
    if (m_selected < m_rows.size())
        remembered = m_rows[m_selected].path;
    m_rows = std::move(*result);
    const auto same = [&](const WorktreeInfo& row) {
        return remembered && file_operations::same_path(row.path, *remembered);
    };
    // The selection goes to the first of these that exists: the same folder as before, the
    // worktree the window shows, the first row. If the selected row 2 moves to row 3 because a
    // worktree was listed before it, m_selected becomes 3.
    auto found = std::find_if(m_rows.begin(), m_rows.end(), same);
    if (found == m_rows.end())
        found = std::find_if(m_rows.begin(), m_rows.end(), [](const WorktreeInfo& row) { return row.current; });
    m_selected = found == m_rows.end() ? 0 : static_cast<std::size_t>(found - m_rows.begin());
    // The list keeps its own item count, so it has to be told whenever m_rows is replaced.
    m_list->reset(m_rows.size());
    m_error.reset();
    cx.notify();
}

void WorktreeView::start_loop(Cx& cx)
{
    // A second loop would run beside the first and double the number of gatherings.
    if (m_loop_started)
        return;
    m_loop_started = true;
    refresh_loop(cx.weak_entity(), cx.app());
}

// Each timer fires once and its callback arms the next, so the calls do not nest. The period runs
// from the start of a refresh, not from its end.
void refresh_loop(fw::WeakEntity<WorktreeView> view, fw::App& app)
{
    app.timer(refresh_period)
        .then(app,
              [view](fw::App& inner) {
                  // The loop holds only a weak handle, and the next timer is armed only when the
                  // update reached the view. Once the view is gone the chain ends by itself.
                  if (view.update(inner, [](WorktreeView& state, WorktreeView::Cx& cx) { state.refresh(cx); }))
                      refresh_loop(view, inner);
              })
        .detach();
}

void WorktreeView::set_trusted(bool trusted, Cx& cx)
{
    if (trusted == m_trusted)
        return;
    m_trusted = trusted;
    // Requests already on show are removed at once instead of staying until the next result. The
    // refresh below also outdates any gathering started with trust, so a late result cannot bring
    // them back.
    if (!trusted) {
        for (auto& row : m_rows)
            row.request.reset();
    }
    refresh(cx);
}

// Works out where the current folder and the source are after `moved` went to `target`, and starts
// over from there if either one changed.
void WorktreeView::relocate_source(const fs::path& moved, const std::optional<fs::path>& target, Cx& cx)
{
    auto current = file_operations::moved_path(normalize(m_current), moved, target);
    // Without a new place for the current folder, the view falls back to the folder that held
    // `moved`: "/a/b" gives "/a". The root is its own parent, and a bare name has none; both are
    // used as they are.
    if (!current)
        current = moved.has_parent_path() && moved.parent_path() != moved ? moved.parent_path() : moved;
    auto source = file_operations::moved_path(normalize(m_source), moved, target);
    // The source falls back to the current folder just found, so that one must be settled first,
    // and must not be moved from until this copy is made.
    if (!source)
        source = *current;
    if (file_operations::same_path(*current, m_current) && file_operations::same_path(*source, m_source))
        return;
    m_current = std::move(*current);
    m_source = std::move(*source);
    // The old rows may point to folders that are no longer there, so they go at once. With no rows
    // the status reads as loading, and apply has no remembered path, so it selects the worktree
    // the window shows.
    m_rows.clear();
    m_list->reset(0);
    m_selected = 0;
    refresh(cx);
}

// The rows keep their old `current` flags until the gathering returns with new ones. The selection
// does not jump to the new folder as long as the selected worktree is still listed.
void WorktreeView::set_current(fs::path current, Cx& cx)
{
    m_current = std::move(current);
    refresh(cx);
}

// The index is not checked here; select_next and select_previous clamp it before they call.
void WorktreeView::select(std::size_t index, Cx& cx)
{
    m_selected = index;
    m_list->reveal_item(index);
    cx.notify();
}

void WorktreeView::select_next(Cx& cx)
{
    // Without this return, size() - 1 would wrap around to a huge index on an empty list.
    if (m_rows.empty())
        return;
    // Stops at the last row: with 3 rows and row 2 selected, min(3, 2) stays at 2.
    select(std::min(m_selected + 1, m_rows.size() - 1), cx);
}

void WorktreeView::select_previous(Cx& cx)
{
    if (m_rows.empty())
        return;
    // The test for 0 keeps the unsigned index from wrapping. The clamp covers a selection past the
    // end, which press_row can leave: index 7 with 3 rows gives min(6, 2) = 2.
    select(std::min(m_selected == 0 ? 0 : m_selected - 1, m_rows.size() - 1), cx);
}

void WorktreeView::confirm(Cx& cx)
{
    // Also covers the empty list, where m_selected is 0 but there is no row to read.
    if (m_selected < m_rows.size())
        cx.emit(worktree_event::Switch{m_rows[m_selected].path});
}

void WorktreeView::confirm_split(Cx& cx)
{
    if (m_selected < m_rows.size())
        cx.emit(worktree_event::OpenInNewWindow{m_rows[m_selected].path});
}

// A single press without the modifier only selects. The modifier is tested before the click count,
// so a double press with it never asks to switch this window.
void WorktreeView::press_row(std::size_t index, int click_count, bool modifier, fw::Window& window, Cx& cx)
{
    m_selected = index;
    window.focus(m_focus);
    // The pressed element was built from a snapshot, and m_rows may have become shorter since, so
    // the index is checked before a path is read.
    if (m_selected < m_rows.size()) {
        if (modifier)
            cx.emit(worktree_event::OpenInNewWindow{m_rows[m_selected].path});
        else if (click_count >= 2)
            cx.emit(worktree_event::Switch{m_rows[m_selected].path});
    }
    cx.notify();
}

fw::Div WorktreeView::render(fw::Window& window, Cx& cx)
{
    const auto& settings = settings_of(cx);
    const auto& theme = *settings.theme();
    // The handlers below take this weak handle, so the elements of a frame do not keep the view
    // alive.
    const auto view = cx.weak_entity();
    const auto muted = ui::to_color(theme.text_muted);

    auto root = ui::tab_view_root("worktrees-view", "WorktreeView", m_focus, settings);
    fw::handle_action<act::picker::SelectPrevious>(root, view, &WorktreeView::select_previous);
    fw::handle_action<act::picker::SelectNext>(root, view, &WorktreeView::select_next);
    fw::handle_action<act::picker::Confirm>(root, view, &WorktreeView::confirm);
    fw::handle_action<act::picker::ConfirmSplit>(root, view, &WorktreeView::confirm_split);
    fw::handle_action<act::review::Refresh>(root, view, &WorktreeView::refresh);

    auto new_worktree =
        fw::div()
            .id("new-worktree")
            .flex_row()
            .items(fw::Align::Center)
            .gap(fw::rems(0.25f))
            .padding_x(fw::rems(0.5f))
            .padding_y(fw::rems(0.25f))
            .rounded(0.375f * rem_px)
            .cursor(fw::CursorStyle::PointingHand)
            .text_size(fw::px(extra_small_text))
            .bg(ui::to_color(theme.element_hover))
            .hover([active = ui::to_color(theme.element_active)](fw::Style& style) { style.background = active; })
            .on_mouse_down(fw::MouseButton::Left,
                           [view](const fw::MouseDownEvent&, fw::Window&, fw::App& app) {
                               // Only asks the window to pick a branch. A worktree created that
                               // way appears here with a later gathering.
                               view.update(app,
                                           [](WorktreeView&, Cx& inner) { inner.emit(worktree_event::PickBranch{}); });
                           })
            .child(ui::icon_sized("plus", 12, theme.text_muted))
            .child(fw::text("New worktree"));
    auto refresh_button =
        fw::div()
            .id("refresh")
            .padding(fw::rems(0.25f))
            .rounded(0.25f * rem_px)
            .cursor(fw::CursorStyle::PointingHand)
            .hover([hover = ui::to_color(theme.element_hover)](fw::Style& style) { style.background = hover; })
            .on_mouse_down(fw::MouseButton::Left,
                           [view](const fw::MouseDownEvent&, fw::Window&, fw::App& app) {
                               view.update(app, [](WorktreeView& state, Cx& inner) { state.refresh(inner); });
                           })
            .child(ui::icon_sized("refresh", 14, theme.text_muted));
    // The empty flex_1 child takes up the free width and so pushes the two buttons to the far end.
    auto header = fw::div()
                      .id("worktrees-header")
                      .flex_row()
                      .items(fw::Align::Center)
                      .gap(fw::rems(0.5f))
                      .padding_x(fw::rems(1))
                      .h(fw::px(44))
                      .flex_none()
                      .border_edges({0, 0, 1, 0}, ui::to_color(theme.border))
                      .child(ui::icon_sized("tree", 14, theme.text_muted))
                      .child(fw::div().font_weight(fw::FontWeight::Semibold).child(fw::text("Worktrees")))
                      .child(fw::div()
                                 .id("worktrees-status")
                                 .text_size(fw::px(extra_small_text))
                                 .text_color(muted)
                                 .child(fw::text(status_text(m_rows.size(), m_loading, m_error))))
                      .child(fw::div().flex_1())
                      .child(std::move(new_worktree))
                      .child(std::move(refresh_button));
    auto hint = fw::div()
                    .id("worktrees-hint")
                    .padding_x(fw::rems(1))
                    .padding_y(fw::rems(0.25f))
                    .flex_none()
                    .text_size(fw::px(extra_small_text))
                    .text_color(muted)
                    .child(fw::text(hint_text(settings.config(), cx.app().key_platform())));
    // Each row is built from a snapshot taken now: the list builds its rows after this render.
    auto produce = [view, rows = std::make_shared<const std::vector<WorktreeInfo>>(m_rows), selected = m_selected,
                    focused = window.is_focused(m_focus)](std::size_t index, fw::Window&,
                                                          fw::App& app) -> fw::AnyElement {
        // The list asks for one item at a time, so the range holds a single row. An index past the
        // snapshot gives no element, and an empty div stands in, because front() on an empty
        // vector is undefined. The theme is read when the row is built, not taken from the
        // snapshot.
        auto built = render_rows(index, index + 1, view, *rows, selected, *settings_of(app).theme(), focused);
        if (built.empty())
            return fw::into_any(fw::div());
        return std::move(built.front());
    };
    return std::move(root)
        .child(std::move(header))
        .child(std::move(hint))
        .child(fw::div()
                   .id("worktrees-rows")
                   .flex_1()
                   .min_h(fw::px(0))
                   .flex_col()
                   .child(fw::list("worktrees", m_list, std::move(produce)).flex_1()));
}

pane::ItemView tab_of(fw::Entity<WorktreeView> view, WorktreeEvents events, fw::AppContext& cx)
{
    // The handler may be empty, and calling an empty std::function throws, so it is tested first.
    // Subscribing has to come before the view is moved into the tab below.
    auto subscription = cx.subscribe(view, [events = std::move(events)](const WorktreeEvent& sent, fw::App& app) {
        if (events)
            events(sent, app);
    });
    return pane::ItemView::create(pane::Item::content(
        pane::ItemKind::Worktrees, std::make_shared<const WorktreesTab>(std::move(view), std::move(subscription))));
}

// The returned function can be called many times, so it passes its gather on as a copy; moving it
// out would leave later views without one.
WorktreeViewFactory factory(Gather gather)
{
    return [gather = std::move(gather)](const fs::path& repository_root, const fs::path& source_path, bool trusted,
                                        WorktreeEvents events, fw::Window& window,
                                        fw::AppContext& cx) -> Result<pane::ItemView> {
        // The order of the two folders is swapped here: the factory receives the repository root
        // first, while create takes the source first and the root as its current folder. Both are
        // paths, so the compiler would not notice a mix-up.
        auto view = WorktreeView::create(source_path, repository_root, trusted, window, cx, gather);
        return tab_of(std::move(view), std::move(events), cx);
    };
}

}  // namespace orv::workspace::worktrees
