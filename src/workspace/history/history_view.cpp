/*
 * Shows the git history of one file as a timeline of commits above a diff of the selected commit
 * against the next older one. A background log read fills m_entries with the newest at index 0,
 * and showing an entry starts a second background read of its two texts for the diff view.
 * Buttons, actions and timeline drags end in select, which changes m_index and starts that read.
 * Both kinds of read share m_generation, raised at the start and compared on arrival, so a result
 * that has been overtaken is dropped. A change of repository clears the entries and loads the log
 * again.
 */
#include "workspace/history/history_view.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "actions.h"
#include "base/strings.h"
#include "base/utf8_text.h"
#include "git/command.h"
#include "settings.h"
#include "theme.h"
#include "ui/icons.h"
#include "ui/tab_view.h"
#include "workspace/repository_state.h"

namespace orv::workspace::history {

namespace fs = std::filesystem;
namespace fw = orv::framework;
namespace act = orv::actions;

namespace {

constexpr float rem_px = 16;
constexpr float extra_small_text = 0.75f * rem_px;
constexpr float icon_size = 14;
constexpr std::string_view separator = " · ";

// A view drawn without the settings global (some tests) takes the defaults.
const settings::Settings& settings_of(fw::AppContext& cx)
{
    if (const auto* settings = cx.try_global<settings::Settings>())
        return *settings;
    // A function-local static, so the returned reference stays valid and the defaults are built
    // once, on first need.
    static const settings::Settings defaults(config::Config{}, std::nullopt, theme::Appearance::Dark);
    return defaults;
}

// The tab of a history view, which follows its repository when a file operation moves it.
class HistoryTab final : public pane::ItemContent, public RepositoryHistory {
public:
    explicit HistoryTab(fw::Entity<HistoryView> view) : m_view(std::move(view)) {}

    fw::EntityId entity_id() const override { return m_view.id(); }
    pane::ItemFacts facts(const fw::App& app) const override { return m_view.read(app).item_facts(); }
    fw::FocusHandle focus_handle(const fw::App& app) const override { return m_view.read(app).focus_handle(); }
    fw::AnyElement render() const override { return std::make_unique<fw::ViewElement>(fw::AnyView(m_view)); }

    std::optional<fs::path> repository(const fw::App& app) const override { return m_view.read(app).root(); }
    // Can be const because the tab holds just a handle; the change is made inside the view entity.
    void set_repository(std::optional<fs::path> root, fw::AppContext& cx) const override
    {
        m_view.update(cx.app(),
                      [&](HistoryView& view, HistoryView::Cx& inner) { view.set_repository(std::move(root), inner); });
    }

private:
    fw::Entity<HistoryView> m_view;
};

}  // namespace

// The view reaches git for its log and file texts through this pair, so a caller of create can
// pass other functions instead.
Reads git_reads() { return Reads{git::file_history, git::show_rev_sandboxed}; }

// Older means a larger index. Results are capped at the last entry, so an index left over from a
// longer list is also brought into range: with 5 entries, Newer from 9 gives 4.
std::optional<std::size_t> moved_index(Move move, std::size_t index, std::size_t count)
{
    if (count == 0)
        return std::nullopt;
    // Must follow the check for zero, where the unsigned subtraction would wrap.
    const auto last = count - 1;
    switch (move) {
    case Move::Oldest:
        return last;
    case Move::Older:
        return std::min(last, index + 1);
    case Move::Newer:
        // The test for 0 stops the unsigned subtraction from wrapping; a wrapped value would be
        // capped to the last entry and jump from the newest to the oldest.
        return std::min(last, index == 0 ? 0 : index - 1);
    case Move::Newest:
        return 0;
    }
    return std::nullopt;
}

// The left edge is the oldest entry and the right edge the newest. With left 100, width 400 and 5
// entries, x = 200 gives t = 0.25, and 0.75 * 4 = 3 selects index 3.
std::optional<std::size_t> timeline_index(float x, const std::optional<fw::Bounds>& bounds, std::size_t index,
                                          std::size_t count)
{
    if (count == 0)
        return std::nullopt;
    // Before the timeline has reported its bounds, x cannot be placed, so the current index is
    // kept.
    if (!bounds)
        return std::min(index, count - 1);
    if (count < 2)
        return 0;
    // The width is at least 1 to avoid dividing by zero, and the clamp maps positions beyond
    // either edge to that edge.
    const auto t = std::clamp((x - bounds->left()) / std::max(bounds->size.width, 1.f), 0.f, 1.f);
    const auto target = std::lround((1 - t) * static_cast<float>(count - 1));
    return std::min(static_cast<std::size_t>(std::max(target, 0L)), count - 1);
}

// The reverse of timeline_index: index 3 of 5 gives 1 - 3/4 = 0.25 of the width. A single entry,
// or none, sits at the right end, which also avoids dividing by zero.
float thumb_fraction(std::size_t index, std::size_t count)
{
    if (count < 2)
        return 1;
    return 1 - static_cast<float>(index) / static_cast<float>(count - 1);
}

// Element i is the place of entry i, which render_timeline relies on to colour the selected tick.
// Beyond max_ticks the result is empty rather than thinned out.
std::vector<float> tick_fractions(std::size_t count)
{
    std::vector<float> ticks;
    if (count < 2 || count > max_ticks)
        return ticks;
    ticks.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        ticks.push_back(thumb_fraction(i, count));
    return ticks;
}

std::string entry_title(const git::HistoryEntry& entry)
{
    return fmt::format("{}{}{}{}{}", entry.short_hash, separator, entry.relative_date, separator, entry.subject);
}

fw::Entity<HistoryView> HistoryView::create(fs::path root, fs::path path, fw::Window& window, fw::AppContext& cx,
                                            Reads reads, std::shared_ptr<const diff_view::MarkdownBodies> markdown)
{
    // Taken before path is moved into the view below.
    const auto shown = path.string();
    // Both texts start absent, so the diff has no content until the first entry has been read.
    auto diff = diff_view::DiffView::with_trust(
        root, diff_view::source::Texts{shown, "History: " + shown, std::nullopt, std::nullopt}, true, window, cx,
        diff_view::LoadHooks{{}, {}, std::move(markdown)});
    auto entity = cx.new_entity<HistoryView>([&](Cx&) {
        HistoryView view;
        view.m_path = std::move(path);
        view.m_root = std::move(root);
        view.m_diff = std::move(diff);
        view.m_focus = window.focus_handle();
        view.m_reads = std::move(reads);
        return view;
    });
    // Loading waits until the entity exists, since the background result is delivered to it
    // through its own context.
    entity.update(cx.app(), [](HistoryView& view, Cx& inner) { view.load_history(inner); });
    return entity;
}

void HistoryView::load_history(Cx& cx)
{
    // Raised before the repository check, so losing the repository also discards reads still under
    // way.
    ++m_generation;
    m_loading = true;
    m_error.reset();
    if (!m_root) {
        m_loading = false;
        m_error = std::string(moved_to_trash);
        cx.notify();
        return;
    }
    const auto generation = m_generation;
    // The job works on copies of the root, path and log function and does not touch the view from
    // the background.
    cx.spawn_background([root = *m_root, path = m_path.string(), log = m_reads.log] { return log(root, path); },
                        [generation](HistoryView& view, Result<std::vector<git::HistoryEntry>> result, Cx& inner) {
                            view.apply_log(generation, std::move(result), inner);
                        })
        .detach();
    cx.notify();
}

void HistoryView::apply_log(std::uint64_t generation, Result<std::vector<git::HistoryEntry>> result, Cx& cx)
{
    if (generation != m_generation)
        return;
    m_loading = false;
    if (result) {
        m_entries = std::move(*result);
        m_index = 0;
        // An empty log is reported through m_error like a failure; show_index then returns at its
        // range check.
        if (m_entries.empty())
            m_error = std::string(no_history);
        else
            m_error.reset();
        show_index(cx);
    } else {
        // A failed read leaves m_entries and m_index as they were, but status puts the error
        // first.
        m_error = result.error().message;
    }
    cx.notify();
}

void HistoryView::show_index(Cx& cx)
{
    // Returning before the counter is raised matters: a selection made while the list is still
    // empty must not cancel the log read in flight.
    if (m_index >= m_entries.size())
        return;
    // Copied, because m_entries may be replaced while the job runs.
    auto newer = m_entries[m_index];
    std::optional<git::HistoryEntry> older;
    // The last entry has no older neighbour, so its old side stays absent.
    if (m_index + 1 < m_entries.size())
        older = m_entries[m_index + 1];
    ++m_generation;
    if (!m_root)
        return;
    const auto generation = m_generation;
    auto work = [root = *m_root, newer = std::move(newer), older = std::move(older), text = m_reads.text] {
        diff_view::source::Texts texts{newer.path, entry_title(newer), std::nullopt, std::nullopt};
        // A side git cannot give is absent: the file was added or deleted in that commit. The two
        // reads are independent, so they run at once.
        std::optional<std::string> new_text;
        std::optional<std::string> old_text;
        // Each task writes its own optional, so they need no lock. Both capture locals by
        // reference, and the results are used after at_once returns.
        git::command::at_once({[&] { new_text = text(root, newer.hash, newer.path); },
                               [&] {
                                   // The older entry's own path is used, as it may differ from the
                                   // newer one when the file was renamed.
                                   if (older)
                                       old_text = text(root, older->hash, older->path);
                               }});
        // Both sides get the same line endings, so a commit that only turns CRLF into LF yields
        // equal texts.
        if (new_text)
            texts.new_text = crlf_to_lf(std::move(*new_text));
        if (old_text)
            texts.old_text = crlf_to_lf(std::move(*old_text));
        return texts;
    };
    cx.spawn_background(std::move(work), [generation](HistoryView& view, diff_view::source::Texts texts, Cx& inner) {
          // Another selection or a reload has started since, and its texts must not be overwritten
          // by these.
          if (generation != view.m_generation)
              return;
          view.m_diff.update(inner.app(), [&](diff_view::DiffView& diff, diff_view::DiffView::Cx& d) {
              diff.set_source(std::move(texts), d);
          });
      }).detach();
    // The heading, status and thumb follow m_index at once, while the diff keeps its earlier texts
    // until the read finishes.
    cx.notify();
}

void HistoryView::set_repository(std::optional<fs::path> root, Cx& cx)
{
    if (!root && !m_root)
        return;
    // An unchanged location keeps the entries and the selection instead of reading the log again.
    if (root && m_root && same_components(*root, *m_root))
        return;
    m_root = std::move(root);
    // Passes m_root, since root has just been moved from.
    m_diff.update(cx.app(),
                  [&](diff_view::DiffView& diff, diff_view::DiffView::Cx& d) { diff.set_repository(m_root, d); });
    // These entries came from the earlier root. Emptying them before the load keeps moves from
    // selecting one in the meantime.
    m_entries.clear();
    m_index = 0;
    load_history(cx);
}

void HistoryView::select(std::size_t index, Cx& cx)
{
    // During a drag many pointer moves land on the same entry; this keeps them from starting new
    // reads. The index is not range-checked here but in show_index.
    if (index == m_index)
        return;
    m_index = index;
    show_index(cx);
}

void HistoryView::move(Move move, Cx& cx)
{
    if (const auto target = moved_index(move, m_index, m_entries.size()))
        select(*target, cx);
}

void HistoryView::point_timeline(float x, Cx& cx)
{
    // m_bounds is a shared cell filled by the on_bounds callback in render_timeline, and stays
    // empty until that has run.
    if (const auto target = timeline_index(x, *m_bounds, m_index, m_entries.size()))
        select(*target, cx);
}

// An error hides the entry line, and an entry hides the loading text, which therefore appears only
// while nothing is selected.
Status HistoryView::status() const
{
    if (m_error)
        return {*m_error, true};
    if (m_index < m_entries.size()) {
        const auto& entry = m_entries[m_index];
        return {fmt::format("{}{}{}{}{}{}{}", entry.short_hash, separator, entry.relative_date, separator, entry.author,
                            separator, entry.subject),
                false};
    }
    if (m_loading)
        return {std::string(loading_text), false};
    return {};
}

std::string HistoryView::heading_count() const
{
    if (m_entries.empty())
        return {};
    return fmt::format("{} of {} (newest first)", m_index + 1, m_entries.size());
}

fw::Div HistoryView::render_timeline(const theme::Theme& theme, Cx& cx) const
{
    const auto count = m_entries.size();
    // The bounds callback captures a copy of the shared m_bounds pointer, which lets this const
    // method still pass the measured place on to point_timeline.
    auto timeline = fw::div()
                        .id("timeline")
                        .h(fw::px(24))
                        .flex_1()
                        .min_w(fw::px(0))
                        .cursor(fw::CursorStyle::PointingHand)
                        .on_bounds([cell = m_bounds](fw::Bounds bounds) { *cell = bounds; })
                        .on_drag(ThumbDrag{}, [](fw::Window&, fw::App&) { return fw::into_any(fw::div()); });
    const auto view = cx.weak_entity();
    // The builder calls change timeline in place, so their results can be ignored and the same
    // object is extended further down and returned.
    std::move(timeline)
        .on_mouse_down(
            fw::MouseButton::Left,
            [view](const fw::MouseDownEvent& event, fw::Window&, fw::App& app) {
                view.update(app, [&](HistoryView& state, Cx& inner) { state.point_timeline(event.position.x, inner); });
            })
        // Moves reach the pressed element wherever the pointer goes while the button is down,
        // so a drag past either end stops at the oldest or the newest entry.
        .on_mouse_move([view](const fw::MouseMoveEvent& event, fw::Window& window, fw::App& app) {
            // Plain hovering also sends moves; without an active ThumbDrag they must not change
            // the selection.
            if (!window.active_drag<ThumbDrag>())
                return;
            view.update(app, [&](HistoryView& state, Cx& inner) { state.point_timeline(event.position.x, inner); });
        });
    std::move(timeline).child(fw::div()
                                  .absolute()
                                  .top(fw::px(11))
                                  .left(fw::px(0))
                                  .right(fw::px(0))
                                  .h(fw::px(2))
                                  .rounded(1)
                                  .bg(ui::to_color(theme.border)));
    const auto ticks = tick_fractions(count);
    // Ticks are 2 wide with a left margin of -1, which centres them on their fraction. Top 9 plus
    // half of 6 gives 12, the middle of the 24 high strip and of the track.
    for (std::size_t i = 0; i < ticks.size(); ++i)
        std::move(timeline).child(fw::div()
                                      .absolute()
                                      .top(fw::px(9))
                                      .left(fw::fraction(ticks[i]))
                                      .margin_edges({fw::px(0), fw::px(0), fw::px(0), fw::px(-1)})
                                      .w(fw::px(2))
                                      .h(fw::px(6))
                                      .rounded(0.25f * rem_px)
                                      .bg(ui::to_color(i == m_index ? theme.accent : theme.border)));
    // Centred in the same way: a left margin of -7 is half of 14, and top 5 plus 7 is again 12.
    // With no entries the thumb rests at the right end.
    std::move(timeline).child(fw::div()
                                  .id("timeline-thumb")
                                  .absolute()
                                  .top(fw::px(5))
                                  .left(fw::fraction(thumb_fraction(m_index, count)))
                                  .margin_edges({fw::px(0), fw::px(0), fw::px(0), fw::px(-7)})
                                  .size(fw::px(14))
                                  .rounded(7)
                                  .bg(ui::to_color(theme.accent))
                                  .border(2, ui::to_color(theme.editor_background)));
    return timeline;
}

fw::Div HistoryView::render(fw::Window&, Cx& cx)
{
    const auto& settings = settings_of(cx);
    const auto& theme = *settings.theme();
    const auto view = cx.weak_entity();
    const auto muted = ui::to_color(theme.text_muted);

    auto root = ui::tab_view_root("history-view", "HistoryView", m_focus, settings);
    // The action type appears in no argument, so it cannot be deduced and is given through the
    // explicit operator() calls below.
    const auto on_move = [&]<class A>(Move move) {
        std::move(root).on_action<A>([view, move](const A&, fw::Window&, fw::App& app) {
            view.update(app, [&](HistoryView& state, Cx& inner) { state.move(move, inner); });
        });
    };
    on_move.template operator()<act::history::Older>(Move::Older);
    on_move.template operator()<act::history::Newer>(Move::Newer);
    on_move.template operator()<act::history::Oldest>(Move::Oldest);
    on_move.template operator()<act::history::Newest>(Move::Newest);

    // A press runs the same HistoryView::move as the matching keyboard action, so both share its
    // limits at the ends.
    const auto button = [&](std::string_view id, std::string_view icon, Move move) {
        return fw::div()
            .id(std::string(id))
            .padding(fw::rems(0.25f))
            .rounded(0.25f * rem_px)
            .cursor(fw::CursorStyle::PointingHand)
            .hover([hover = ui::to_color(theme.element_hover)](fw::Style& style) { style.background = hover; })
            .on_mouse_down(fw::MouseButton::Left,
                           [view, move](const fw::MouseDownEvent&, fw::Window&, fw::App& app) {
                               view.update(app, [&](HistoryView& state, Cx& inner) { state.move(move, inner); });
                           })
            .child(ui::icon_sized(icon, icon_size, theme.text_muted));
    };

    const auto status = this->status();
    auto heading =
        fw::div()
            .flex_row()
            .items(fw::Align::Center)
            .gap(fw::rems(0.5f))
            .child(ui::icon_sized("clock", icon_size, theme.text_muted))
            .child(fw::div().font_weight(fw::FontWeight::Semibold).child(fw::text(to_utf8_lossy(m_path.string()))))
            .child(fw::div().flex_grow())
            .child(fw::div().text_size(fw::px(extra_small_text)).text_color(muted).child(fw::text(heading_count())));
    // The older buttons stand left of the timeline and the newer ones right, matching its
    // direction in timeline_index.
    auto navigation = fw::div()
                          .flex_row()
                          .items(fw::Align::Center)
                          .gap(fw::rems(0.5f))
                          .child(button("oldest", "arrow-left", Move::Oldest))
                          .child(button("older", "chevron-left", Move::Older))
                          .child(render_timeline(theme, cx))
                          .child(button("newer", "chevron-right", Move::Newer))
                          .child(button("newest", "arrow-right", Move::Newest));
    auto panel = fw::div()
                     .id("history-panel")
                     .flex_col()
                     .padding_y(fw::rems(0.5f))
                     .padding_x(fw::rems(1))
                     .gap(fw::rems(0.25f))
                     .bg(ui::to_color(theme.surface))
                     .border_edges({0, 0, 1, 0}, ui::to_color(theme.border))
                     .child(std::move(heading))
                     .child(std::move(navigation))
                     .child(fw::div()
                                .id("history-status")
                                .text_size(fw::px(extra_small_text))
                                .text_color(status.error ? ui::to_color(theme.error) : muted)
                                .child(fw::text(to_utf8_lossy(status.text))))
                     .child(fw::div()
                                .text_size(fw::px(extra_small_text))
                                .text_color(muted)
                                .child(fw::text(std::string(hint_text))));
    // The diff takes the height the panel leaves; a minimum of 0 lets it shrink below its content
    // instead of overflowing the tab.
    return std::move(root).child(std::move(panel)).child(fw::div().flex_1().min_h(fw::px(0)).child_view(m_diff));
}

pane::ItemView tab_of(fw::Entity<HistoryView> view)
{
    return pane::ItemView::create(
        pane::Item::content(pane::ItemKind::FileHistory, std::make_shared<const HistoryTab>(std::move(view))));
}

HistoryViewFactory factory(std::shared_ptr<const diff_view::MarkdownBodies> markdown)
{
    // The bodies are captured once and copied for each view, so the factory can be called
    // repeatedly. No error is returned from here: a failed log read shows up later in the view's
    // status.
    return [markdown = std::move(markdown)](const fs::path& root, const fs::path& relative, fw::Window& window,
                                            fw::AppContext& cx) -> Result<pane::ItemView> {
        return tab_of(HistoryView::create(root, relative, window, cx, git_reads(), markdown));
    };
}

}  // namespace orv::workspace::history
