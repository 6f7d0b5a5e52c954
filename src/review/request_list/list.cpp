/*
 * Shows a repository's requests in a tab and reloads them when the repository, the filter or the
 * user asks for it. `refresh` starts `load` in the background under a new generation number, and
 * `apply` takes the answer back into the view if no newer refresh has begun. The rows are an
 * immutable shared vector that is replaced whole, so a drawn list can go on using the one it was
 * built from. Opening a row emits an event, which `tab_of` passes to the window together with the
 * tab it came from.
 */
#include "review/request_list/list.h"

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "actions.h"
#include "base/utf8_text.h"
#include "framework/list.h"
#include "review/provider.h"
#include "review/request_list/rows.h"
#include "settings.h"
#include "theme.h"
#include "ui/icons.h"
#include "ui/tab_view.h"
#include "workspace/file_operations/file_operations.h"

namespace orv::review::panel {

namespace fs = std::filesystem;
namespace fw = orv::framework;
namespace act = orv::actions;
namespace pane = orv::workspace::pane;

namespace {

// Corner radii are given in pixels while the design counts in rems: 0.25 times 16 is 4.
constexpr float rem_px = 16;

// Pairs the label on a tab with the word stored in `m_filter` and sent to `list_prs`. The header
// draws them in this order.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> state_tabs{{
    {"Open", "open"},
    {"Closed", "closed"},
    {"Merged", "merged"},
    {"All", "all"},
}};

// A list drawn without the settings global (some tests) takes the defaults.
const settings::Settings& settings_of(const fw::AppContext& cx)
{
    if (const auto* settings = cx.try_global<settings::Settings>())
        return *settings;
    // Static, so the returned reference stays valid after the call.
    static const settings::Settings defaults(config::Config{}, std::nullopt, theme::Appearance::Dark);
    return defaults;
}

// Two missing repositories count as the same, a missing and a present one do not. Present ones go
// through `same_path` and not a plain comparison of the text.
bool same_repository(const std::optional<fs::path>& a, const std::optional<fs::path>& b)
{
    if (!a || !b)
        return !a && !b;
    return workspace::file_operations::same_path(*a, *b);
}

// The tab of a request list: the window follows its repository and its trust through it.
class RequestListTab final : public pane::ItemContent, public workspace::RepositoryRequestList {
public:
    // Keeping `events` as a member ties the subscription to the tab's own life.
    RequestListTab(fw::Entity<PullRequestList> view, fw::Subscription events)
        : m_view(std::move(view)), m_events(std::move(events))
    {
    }

    fw::EntityId entity_id() const override { return m_view.id(); }
    pane::ItemFacts facts(const fw::App& app) const override { return m_view.read(app).item_facts(); }
    fw::FocusHandle focus_handle(const fw::App& app) const override { return m_view.read(app).focus_handle(); }
    fw::AnyElement render() const override { return std::make_unique<fw::ViewElement>(fw::AnyView(m_view)); }
    std::optional<nlohmann::ordered_json> debug_state(const fw::App& app) const override
    {
        return m_view.read(app).debug_state();
    }

    std::optional<fs::path> repository(const fw::App& app) const override { return m_view.read(app).repository(); }
    bool trusted(const fw::App& app) const override { return m_view.read(app).trusted(); }
    void set_trusted(bool trusted, bool drop_rows, fw::AppContext& cx) const override
    {
        // The lambda refers to this function's parameters, so it has to run before the call
        // returns. The method can be const because the view changes, not the tab.
        m_view.update(cx.app(), [&](PullRequestList& view, PullRequestList::Cx& inner) {
            view.set_trusted(trusted, drop_rows, inner);
        });
    }
    void refresh(fw::AppContext& cx) const override
    {
        m_view.update(cx.app(), [](PullRequestList& view, PullRequestList::Cx& inner) { view.refresh(inner); });
    }
    void rebind(std::optional<fs::path> root, bool trusted, fw::AppContext& cx) const override
    {
        m_view.update(cx.app(), [&](PullRequestList& view, PullRequestList::Cx& inner) {
            view.rebind(std::move(root), trusted, inner);
        });
    }

private:
    fw::Entity<PullRequestList> m_view;
    fw::Subscription m_events;
};

}  // namespace

// Does blocking work and touches no view state, which lets `refresh` run it in the background.
// What was learned before a failure stays in the listing.
Listing load(const fs::path& repository, const std::string& filter, const forge::Clis& clis)
{
    auto provider = provider::resolve(clis, repository);
    Listing listing;
    listing.kind = provider.kind;
    listing.remote_url = provider.remote;
    listing.code_host = provider.host;
    // A name that cannot be read costs the title alone; the requests are still tried.
    if (auto name = provider::repo_name(provider, repository))
        listing.repo_name = std::move(*name);
    auto project = provider::project_path(provider, repository);
    // The failure is stored as the result of the requests, with the client's error as its cause,
    // so `apply` has a single place to look.
    if (!project) {
        listing.requests = fail("Could not tell the repository's project", std::move(project.error()));
        return listing;
    }
    listing.project_path = *project;
    // Lets `list_prs` use the path just found instead of asking the client for the name again.
    // `listing.project_path` must be copied before this line, which moves the value out.
    provider.path = std::move(*project);
    listing.requests = provider::list_prs(provider, repository, filter, list_limit);
    return listing;
}

// Builds the view and starts its first load right away. `load` is called without a check, so it
// must be set; `clock` may be empty, and `render` then takes the system clock.
fw::Entity<PullRequestList> PullRequestList::create(std::optional<fs::path> repository, forge::Kind kind, bool trusted,
                                                    fw::Window& window, fw::AppContext& cx, Load load, Clock clock)
{
    auto entity = cx.new_entity<PullRequestList>([&](Cx&) {
        PullRequestList view;
        view.m_repository = std::move(repository);
        view.m_kind = kind;
        view.m_trusted = trusted;
        view.m_focus = window.focus_handle();
        view.m_list = std::make_shared<fw::ListState>();
        view.m_load = std::move(load);
        view.m_clock = std::move(clock);
        return view;
    });
    // A separate step because `refresh` starts background work that reports to the entity, which
    // has to exist by then.
    entity.update(cx.app(), [](PullRequestList& view, Cx& inner) { view.refresh(inner); });
    return entity;
}

void PullRequestList::rebind(std::optional<fs::path> repository, bool trusted, Cx& cx)
{
    // A change of trust alone is enough to reload, since an untrusted view shows a message in
    // place of rows.
    if (same_repository(repository, m_repository) && trusted == m_trusted)
        return;
    m_repository = std::move(repository);
    m_trusted = trusted;
    // The old rows belong to another repository and must go before the new answer arrives. The
    // remote and project fields keep their old values for now, but with no rows `open_selected`
    // cannot send them.
    clear_rows();
    m_repo_title.reset();
    refresh(cx);
}

void PullRequestList::set_repository(std::optional<fs::path> repository, Cx& cx)
{
    rebind(std::move(repository), m_trusted, cx);
}

// Changes the flag without loading anything. A message from the last refresh, such as the one
// about missing trust, stays until the next refresh.
void PullRequestList::set_trusted(bool trusted, bool drop_rows, Cx& cx)
{
    m_trusted = trusted;
    if (drop_rows)
        clear_rows();
    cx.notify();
}

void PullRequestList::clear_rows()
{
    // Puts a new empty vector in place rather than emptying the old one, which row builders from
    // an earlier render may still hold. The list state is reset with it so that both agree on the
    // count.
    m_rows = std::make_shared<const std::vector<gh::PrSummary>>();
    m_list->reset(0);
    m_selected = 0;
}

void PullRequestList::refresh(Cx& cx)
{
    // Raised before the early returns, so even a refresh that stops at once makes a running load
    // out of date. If "Open" loads as 4 and the user picks "Closed", which is 5, the late answer 4
    // is dropped by `apply`.
    const auto generation = ++m_generation;
    m_loading = true;
    m_error.reset();
    if (!m_repository) {
        m_loading = false;
        m_error = "The repository is gone";
        cx.notify();
        return;
    }
    // Resolving the provider can run a command that the repository's own configuration names, so
    // nothing is started before trust is given.
    if (!m_trusted) {
        m_loading = false;
        m_error = "The repository is not trusted yet; its requests wait for that";
        cx.notify();
        return;
    }
    // Captures copies, not the view: the work runs on another thread while the user may change the
    // filter or the repository.
    auto work = [repository = *m_repository, filter = m_filter, clis = forge::clis_from(settings_of(cx).config()),
                 load = m_load] { return load(repository, filter, clis); };
    // The generation travels with the answer, which is how `apply` tells a current load from an
    // overtaken one.
    cx.spawn_background(std::move(work), [generation](PullRequestList& view, Listing listing, Cx& inner) {
          view.apply(generation, std::move(listing), inner);
      }).detach();
    cx.notify();
}

void PullRequestList::apply(std::uint64_t generation, Listing listing, Cx& cx)
{
    // Leaves `m_loading` alone as well, since it now belongs to the newer refresh.
    if (generation != m_generation)
        return;
    m_loading = false;
    // A failed reload keeps the rows, the kind and the title from before and adds the message
    // above them.
    if (!listing.requests) {
        // The causes below it help the log, not the reader.
        m_error = std::string(listing.requests.error().outermost());
        cx.notify();
        return;
    }
    // Replaces the kind given at creation with the one the repository really resolved to.
    m_kind = listing.kind;
    m_remote_url = std::move(listing.remote_url);
    m_code_host = std::move(listing.code_host);
    m_project_path = std::move(listing.project_path);
    // Without a name in the answer the previous title stays.
    if (listing.repo_name)
        m_repo_title = std::string(trim_white_space(*listing.repo_name));
    m_rows = std::make_shared<const std::vector<gh::PrSummary>>(std::move(*listing.requests));
    m_list->reset(m_rows->size());
    // Keeps the selection in range: 7 becomes 2 when three rows arrive. The empty case is apart
    // because the unsigned `size() - 1` would wrap around.
    m_selected = m_rows->empty() ? 0 : std::min(m_selected, m_rows->size() - 1);
    cx.notify();
}

void PullRequestList::open_selected(Cx& cx)
{
    // The bounds test also covers an empty list, where 0 is not below 0, and a press on a row that
    // has since gone.
    if (!m_repository || m_selected >= m_rows->size())
        return;
    // Sends the remote, host and project that came with these rows, so they match the request
    // number.
    cx.emit(workspace::PrListEvent{workspace::request_list_event::OpenPullRequest{
        *m_repository, m_remote_url, m_code_host, m_project_path, (*m_rows)[m_selected].number, m_kind}});
}

// Does not check `index`; the two callers below clamp it first.
void PullRequestList::select(std::size_t index, Cx& cx)
{
    m_selected = index;
    m_list->reveal_item(index);
    cx.notify();
}

void PullRequestList::select_next(Cx& cx)
{
    // Needed before the subtraction, which would wrap around on an empty list. At the last row the
    // selection stays where it is.
    if (m_rows->empty())
        return;
    select(std::min(m_selected + 1, m_rows->size() - 1), cx);
}

void PullRequestList::select_previous(Cx& cx)
{
    if (m_rows->empty())
        return;
    // Tests for zero before subtracting because the index is unsigned; the first row stays
    // selected. The outer `min` brings back a selection that lies past the end.
    select(std::min(m_selected == 0 ? 0 : m_selected - 1, m_rows->size() - 1), cx);
}

// The first press selects, and from the second press of a series on the request is opened.
void PullRequestList::press_row(std::size_t index, int click_count, Cx& cx)
{
    m_selected = index;
    if (click_count >= 2)
        open_selected(cx);
    cx.notify();
}

void PullRequestList::click_row(std::size_t index, Cx& cx)
{
    m_selected = index;
    open_selected(cx);
}

void PullRequestList::choose_filter(const std::string& filter, Cx& cx)
{
    // Pressing the active tab does not reload; the refresh button is there for that.
    if (filter == m_filter)
        return;
    // Has to be set before `refresh`, which copies it for the background work. The old rows stay
    // visible until the answer arrives.
    m_filter = filter;
    refresh(cx);
}

nlohmann::ordered_json PullRequestList::debug_state() const
{
    auto rows = nlohmann::ordered_json::array();
    for (const auto& request : *m_rows) {
        nlohmann::ordered_json row;
        row["reference"] = reference(m_kind, request.number);
        // Text from the host may hold broken UTF-8, on which the JSON library throws when it
        // writes the document, so it is repaired first.
        row["title"] = to_utf8_lossy(request.title);
        row["state"] = to_utf8_lossy(request.state);
        row["draft"] = request.is_draft;
        row["decision"] = to_utf8_lossy(request.review_decision);
        auto labels = nlohmann::ordered_json::array();
        for (const auto& label : request.labels)
            labels.push_back(to_utf8_lossy(label.name));
        row["labels"] = std::move(labels);
        // Three numbers in the order passed, running, failing, for example [5, 1, 2]; null when
        // there is no summary of checks.
        if (const auto checks = gh::summarize_checks(request.status_check_rollup))
            row["checks"] = {checks->passed, checks->running, checks->failing.size()};
        else
            row["checks"] = nullptr;
        rows.push_back(std::move(row));
    }
    // The return type is spelled out because the two branches return different types.
    const auto text_or_null = [](const std::optional<std::string>& text) -> nlohmann::ordered_json {
        if (!text)
            return nullptr;
        return to_utf8_lossy(*text);
    };
    nlohmann::ordered_json state;
    state["title"] = std::string(header_title(m_kind));
    state["repo"] = text_or_null(m_repo_title);
    state["state"] = m_filter;
    state["loading"] = m_loading;
    state["error"] = text_or_null(m_error);
    state["rows"] = std::move(rows);
    return state;
}

pane::ItemFacts PullRequestList::item_facts() const
{
    pane::ItemFacts facts;
    // Until a load has succeeded this rests on the kind the view was created with.
    facts.merge_requests = m_kind == forge::Kind::GitLab;
    return facts;
}

fw::Div PullRequestList::render(fw::Window& window, Cx& cx)
{
    const auto& settings = settings_of(cx);
    const auto& theme = *settings.theme();
    // Handlers and row builders get a weak handle, so the elements drawn do not keep the view
    // alive.
    const auto view = cx.weak_entity();
    const auto muted = ui::to_color(theme.text_muted);

    auto root = ui::tab_view_root("pr-list", "PrList", m_focus, settings);
    fw::handle_action<act::picker::SelectPrevious>(root, view, &PullRequestList::select_previous);
    fw::handle_action<act::picker::SelectNext>(root, view, &PullRequestList::select_next);
    fw::handle_action<act::picker::Confirm>(root, view, &PullRequestList::open_selected);
    fw::handle_action<act::review::Refresh>(root, view, &PullRequestList::refresh);

    auto header = fw::div()
                      .id("pr-header")
                      .flex_row()
                      .items(fw::Align::Center)
                      .gap(fw::rems(0.5f))
                      .padding_x(fw::rems(1))
                      .h(fw::px(44))
                      .flex_none()
                      .border_edges({0, 0, 1, 0}, ui::to_color(theme.border))
                      .child(ui::icon_sized("pr", 14, theme.text_muted))
                      .child(fw::div()
                                 .id("pr-title")
                                 .font_weight(fw::FontWeight::Semibold)
                                 .child(fw::text(m_repo_title ? to_utf8_lossy(*m_repo_title)
                                                              : std::string(header_title(m_kind)))));
    // The result of `child` is dropped and `header` is used again below, so this relies on the
    // builder adding to the object in place.
    if (const auto count = count_text(m_rows->size(), m_filter, m_loading, m_error))
        std::move(header).child(fw::div().id("pr-count").text_color(muted).child(fw::text(*count)));
    // An empty stretching element that pushes the tabs and the refresh button to the right edge.
    std::move(header).child(fw::div().flex_1());
    for (const auto& [label, value] : state_tabs) {
        const bool active = value == m_filter;
        auto tab =
            fw::div()
                .id(std::string(label))
                .padding_y(fw::rems(0.125f))
                .padding_x(fw::rems(0.5f))
                .rounded(0.25f * rem_px)
                .cursor(fw::CursorStyle::PointingHand)
                .text_color(active ? ui::to_color(theme.text) : muted)
                .hover([hover = ui::to_color(theme.element_hover)](fw::Style& style) { style.background = hover; })
                .on_mouse_down(
                    fw::MouseButton::Left,
                    [view, value = std::string(value)](const fw::MouseDownEvent&, fw::Window&, fw::App& app) {
                        view.update(app, [&](PullRequestList& state, Cx& inner) { state.choose_filter(value, inner); });
                    })
                .child(fw::text(std::string(label)));
        if (active)
            std::move(tab).bg(ui::to_color(theme.element_selected));
        std::move(header).child(std::move(tab));
    }
    std::move(header).child(
        fw::div()
            .id("refresh")
            .padding(fw::rems(0.25f))
            .rounded(0.25f * rem_px)
            .cursor(fw::CursorStyle::PointingHand)
            .hover([hover = ui::to_color(theme.element_hover)](fw::Style& style) { style.background = hover; })
            .on_mouse_down(fw::MouseButton::Left,
                           [view](const fw::MouseDownEvent&, fw::Window&, fw::App& app) {
                               view.update(app, [](PullRequestList& state, Cx& inner) { state.refresh(inner); });
                           })
            .child(ui::icon_sized("refresh", 14, theme.text_muted)));
    std::move(root).child(std::move(header));

    const auto message = [&](std::string id, std::string text, const theme::Hsla& colour) {
        return fw::div()
            .id(std::move(id))
            .padding(fw::rems(1))
            .flex_none()
            .text_color(ui::to_color(colour))
            .child(fw::text(std::move(text)));
    };
    // Shown only while there is nothing else to see; a reload over existing rows keeps them
    // without this line.
    if (m_loading && m_rows->empty())
        std::move(root).child(message("pr-loading", fmt::format("Loading {}s…", noun(m_kind)), theme.text_muted));
    // Independent of the rows, so after a failed reload the message stands above the old list.
    if (m_error)
        std::move(root).child(message("pr-error", to_utf8_lossy(*m_error), theme.error));
    // Waits for a finished load without an error, so that "nothing here" is not claimed too early.
    if (!m_loading && !m_error && m_rows->empty())
        std::move(root).child(message("pr-empty", empty_text(m_filter, m_kind), theme.text_muted));

    // Each row is built from the rows of now: the list builds its rows after this render.
    auto produce = [view, rows = m_rows, kind = m_kind, selected = m_selected, focused = window.is_focused(m_focus),
                    now = m_clock ? m_clock() : std::chrono::system_clock::now()](std::size_t index, fw::Window&,
                                                                                  fw::App& app) -> fw::AnyElement {
        // `rows` is the vector of this render, while the shared list state may have been reset to
        // another count since. An index past the end gives an empty element instead of a read out
        // of bounds.
        if (index >= rows->size())
            return fw::into_any(fw::div());
        // Every row gets the same `now`, so their times are measured from one moment. The theme is
        // looked up when the row is built, not when the view was rendered.
        return render_row((*rows)[index], kind, index, index == selected, focused, *settings_of(app).theme(), view,
                          now);
    };
    // The zero minimum height lets this box shrink below its content, so the list scrolls instead
    // of growing past the tab.
    return std::move(root).child(
        fw::div().flex_1().min_h(fw::px(0)).flex_col().child(fw::list("prs", m_list, std::move(produce)).flex_1()));
}

pane::ItemView tab_of(fw::Entity<PullRequestList> view, workspace::RequestListEvents events, fw::AppContext& cx)
{
    // The subscription lives in the tab and reaches it weakly, so the two do not keep each other.
    auto slot = std::make_shared<std::weak_ptr<const RequestListTab>>();
    // The subscription must exist before the tab that stores it, yet its handler needs that tab.
    // The empty `slot` bridges this: the handler keeps it, and it is filled once the tab is made.
    auto subscription =
        cx.subscribe(view, [events = std::move(events), slot](const workspace::PrListEvent& sent, fw::App& app) {
            // An event is dropped when the tab is not there yet or already gone, or when no
            // handler was given.
            if (const auto tab = slot->lock(); tab && events)
                events(*tab, sent, app);
        });
    // `view` may be moved here because the subscription above has already used it.
    auto tab = std::make_shared<const RequestListTab>(std::move(view), std::move(subscription));
    *slot = tab;
    return pane::ItemView::create(pane::Item::content(pane::ItemKind::RequestList, std::move(tab)));
}

workspace::RequestListFactory factory(Load load, Clock clock)
{
    // The factory can be called for many repositories, so `load` and `clock` are copied into each
    // view and the originals stay in the lambda.
    return [load = std::move(load), clock = std::move(clock)](
               const fs::path& repository_root, forge::Kind kind, bool trusted, workspace::RequestListEvents events,
               fw::Window& window, fw::AppContext& cx) -> Result<pane::ItemView> {
        auto view = PullRequestList::create(repository_root, kind, trusted, window, cx, load, clock);
        return tab_of(std::move(view), std::move(events), cx);
    };
}

}  // namespace orv::review::panel
