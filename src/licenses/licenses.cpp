/*
 * Shows the licences window: a searchable list of projects on the left and the selected project's
 * notices and licence texts on the right. open() brings up the existing window or creates one
 * around a Licenses view. Edits in the search field run filter(), and clicks on rows run select();
 * both update the selection and call notify(), and the render functions build the elements from
 * that state. Selection and filter results are indices into the project list, not positions in the
 * visible list. The view points to its catalogue and projects without owning them, so both must
 * outlive it.
 */
#include "licenses/licenses.h"

#include <unicode/ucasemap.h>

#include <algorithm>
#include <memory>

#include <fmt/format.h>

#include "actions.h"
#include "base/utf8_text.h"
#include "editor/view.h"
#include "settings.h"
#include "text/buffer.h"
#include "ui/icons.h"
#include "ui/truncated_text.h"

namespace orv::licenses {
namespace fw = orv::framework;
namespace {

constexpr float text_xs = 12;
constexpr float text_sm = 14;
constexpr float text_lg = 18;
constexpr float text_2xl = 24;

// The one licences window of the application.
struct OpenLicenses {
    // Keeps its value after the window closes, so it may name a window that is gone; open() looks
    // it up before relying on it.
    std::optional<fw::WindowId> window;
};

// Lets unique_ptr close the ICU case map on every return path of lowered().
struct CaseMapDeleter {
    void operator()(UCaseMap* map) const { ucasemap_close(map); }
};

fw::Color color(const theme::Hsla& hsla) { return ui::to_color(hsla); }

// The address is captured by value, since a click comes long after this call has returned. The
// label serves as the element id as well as the visible text, so it is copied first and moved only
// at the end.
fw::Div link(std::string label, std::string address, const theme::Theme& theme)
{
    const auto accent = color(theme.text_accent);
    return fw::div()
        .id(label)
        .text_color(accent)
        .cursor(fw::CursorStyle::PointingHand)
        .hover([accent](fw::Style& style) { style.text.underline = accent; })
        .on_click([address](const fw::ClickEvent&, fw::Window&, fw::App& app) { (void)app.open_url(address); })
        .child(fw::text(std::move(label)));
}

}  // namespace

// Lower-cases UTF-8 with ICU, for comparing names and queries without regard to case. If ICU
// reports a failure, the text comes back unchanged, so matching goes on but becomes case-sensitive
// for that text.
std::string lowered(std::string_view text)
{
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<UCaseMap, CaseMapDeleter> map(ucasemap_open("", 0, &status));
    if (U_FAILURE(status))
        return std::string(text);
    // Lower case can take more bytes than upper case, so there is some slack. Nine "Ⱥ" are 18
    // bytes and get a buffer of 26, but their lower case needs 27: the first attempt overflows,
    // reports 27, and the second fits.
    std::string out(text.size() + 8, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        // ICU functions do nothing when handed a failed status, so the overflow from the first
        // attempt has to be cleared before the second.
        status = U_ZERO_ERROR;
        const auto length = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()), text.data(),
                                                 static_cast<int32_t>(text.size()), &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.assign(static_cast<std::size_t>(length), '\0');
            continue;
        }
        // A result that fills the buffer exactly, as on a second attempt, gives a warning about
        // the missing terminator. U_FAILURE does not count warnings, and std::string keeps its own
        // terminator.
        if (U_FAILURE(status))
            return std::string(text);
        out.resize(static_cast<std::size_t>(length));
        return out;
    }
    return std::string(text);
}

// Returns indices into projects, in their order. The query is trimmed and lower-cased, then sought
// anywhere in the lower-cased name: " ZL " finds "zlib". A blank query matches every project.
std::vector<std::size_t> matching_projects(const Catalog& catalog, const std::vector<Project>& projects,
                                           std::string_view query)
{
    const auto needle = lowered(trim_white_space(query));
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < projects.size(); ++i) {
        // The components of a project share one name, so the first stands for all. front() needs a
        // non-empty list, which build_projects() ensures by adding a component to each project it
        // creates.
        const auto& name = catalog.components[projects[i].components.front()].name;
        if (needle.empty() || lowered(name).find(needle) != std::string::npos)
            out.push_back(i);
    }
    return out;
}

// Builds the plain text for the clipboard. Name, description and website come from the lead
// component, while version and source are written for each component, since these can differ
// within a project. Notices and licences follow, already free of duplicates from build_projects().
// Blocks are closed by a blank line, so the text ends in one too.
std::string notices_text(const Catalog& catalog, const Project& project)
{
    const auto& lead = catalog.components[project.components.front()];
    auto out = fmt::format("{}\n\n{}\n\n", lead.name, lead.description);
    out += lead.website + "\n\n";
    for (const auto index : project.components) {
        const auto& component = catalog.components[index];
        if (!component.version.empty())
            out += fmt::format("Version {}\n", component.version);
        out += component.source + "\n\n";
    }
    for (const auto& notice : project.notices)
        out += notice + "\n\n";
    for (const auto& reference : project.licenses)
        out += catalog.licenses[reference.license].name + "\n\n" + reference.text(catalog) + "\n\n";
    return out;
}

// The catalogue and projects passed on are function-local statics, so the pointers the view keeps
// stay valid. The first call may decompress and parse the whole catalogue.
Licenses Licenses::create(fw::Window& window, Cx& cx) { return create_over(catalog(), projects(), window, cx); }

// Keeps the addresses of both arguments: they must outlive the view, and the projects must have
// been built from this same catalogue, or their indices would point at the wrong entries.
Licenses Licenses::create_over(const Catalog& catalog, const std::vector<Project>& projects, fw::Window& window, Cx& cx)
{
    Licenses view;
    view.m_catalog = &catalog;
    view.m_projects = &projects;
    // The id is stored rather than the window itself, and is looked up again when the search field
    // reports a cancel.
    view.m_window = window.id();
    view.m_search = cx.new_entity<editor::Editor>([&](editor::Editor::Cx& field_cx) {
        auto field = editor::Editor::with_buffer(text::Buffer(""), syntax::LanguageId::PlainText,
                                                 editor::EditorMode::single_line(), window, field_cx);
        field.set_placeholder("Find a project…");
        return field;
    });
    view.m_search_subscription =
        cx.subscribe(view.m_search, [](Licenses& self, const editor::EditorEvent& event, Cx& view_cx) {
            // An edit filters the list again and a cancel closes the window; other editor events
            // are ignored. If the window can no longer be found, the cancel does nothing.
            if (std::holds_alternative<editor::event::Changed>(event)) {
                self.filter(view_cx);
            } else if (std::holds_alternative<editor::event::Cancel>(event)) {
                if (auto* window = view_cx.app().window(self.m_window))
                    self.close(*window, view_cx);
            }
        });
    view.m_focus_handle = window.focus_handle();
    // Runs once with the empty query, so that the first render already has the full list and a
    // selected project.
    view.filter(cx);
    // Focus goes to the search field rather than to the view's own handle, so typing filters at
    // once.
    window.focus(view.m_search.read(cx).focus_handle());
    return view;
}

// Recomputes everything that depends on the query. The selection moves to the first match even if
// the earlier project still matches: with matches {4, 9} project 4 is selected, and with none the
// selection is cleared.
void Licenses::filter(Cx& cx)
{
    const auto query = m_search.read(cx).buffer().text().to_string();
    m_filtered = matching_projects(*m_catalog, *m_projects, query);
    // Returns the list to its top, where the newly selected first match stands.
    m_list_scroll->offset = {};
    m_selected = m_filtered.empty() ? std::nullopt : std::optional(m_filtered.front());
    m_copied = false;
    // A new handle replaces the old one, so the scroll position in the previous project's text is
    // not carried over.
    m_document_scroll = fw::make_scroll_handle();
    cx.notify();
}

// Takes an index into the full project list, as the rows pass it, not a row position. Choosing
// another project also takes the copy button back from "Copied", because the clipboard does not
// hold the new project's text.
void Licenses::select(std::size_t project, Cx& cx)
{
    m_selected = project;
    m_copied = false;
    m_document_scroll = fw::make_scroll_handle();
    cx.notify();
}

// Does nothing without a selection; the index is dereferenced only after that check.
void Licenses::copy(Cx& cx)
{
    if (!m_selected)
        return;
    if (auto* platform = cx.app().platform())
        platform->write_to_clipboard({notices_text(*m_catalog, (*m_projects)[*m_selected]), std::nullopt});
    // Stays set until filter() or select() clears it; render_main() reads it for the button's
    // label.
    m_copied = true;
    cx.notify();
}

// The task captures the window's id by value and refers to neither the window nor this view, so
// nothing in it dangles if they are gone by the time it runs.
void Licenses::close(fw::Window& window, Cx& cx)
{
    cx.spawn([id = window.id()](fw::App& app) { app.close_window(id); }).detach();
}

fw::Div Licenses::render(fw::Window& window, Cx& cx)
{
    const auto& settings = cx.global<settings::Settings>();
    const auto& theme = *settings.theme();
    // A weak handle lets the action handler reach the view without the element tree owning it.
    const auto self = cx.weak_entity();
    // The search field's focus handle is copied into the handler, which then needs no access to
    // the view.
    const auto search_focus = m_search.read(cx).focus_handle();
    return fw::div()
        .id("licenses")
        .key_context("Licenses")
        .track_focus(m_focus_handle)
        .size_full()
        .flex_row()
        .bg(color(theme.background))
        .text_color(color(theme.text))
        .text_size(fw::px(13))
        .font_family(settings.ui_font().families())
        .on_action<actions::licenses::FocusSearch>(
            [search_focus](const auto&, fw::Window& window, fw::App&) { window.focus(search_focus); })
        .on_action<actions::licenses::Close>([self](const auto&, fw::Window& window, fw::App& app) {
            self.update(app, [&](Licenses& view, Cx& view_cx) { view.close(window, view_cx); });
        })
        .child(render_sidebar(window, cx))
        .child(render_main(cx));
}

// Stacks the heading, the search field, the list and a footer. The list takes the remaining
// height, while the other parts keep theirs.
fw::AnyElement Licenses::render_sidebar(fw::Window& window, Cx& cx)
{
    const auto& theme = *cx.global<settings::Settings>().theme();
    const auto muted = color(theme.text_muted);
    auto sidebar = fw::div()
                       .id("license-sidebar")
                       .w(fw::px(sidebar_width))
                       .h_full()
                       .flex_none()
                       .flex_col()
                       .border_edges({0, 1, 0, 0}, color(theme.border))
                       .child(fw::div()
                                  .padding_edges({fw::rems(1), fw::rems(0.75f), fw::rems(0.5f), fw::rems(0.75f)})
                                  .text_size(fw::px(text_sm))
                                  .font_weight(fw::FontWeight::Semibold)
                                  .child(fw::text("Third-party projects")))
                       .child(fw::div()
                                  .id("license-search")
                                  .flex_none()
                                  .h(fw::px(32))
                                  .margin_edges({fw::px(0), fw::rems(0.75f), fw::rems(0.75f), fw::rems(0.75f)})
                                  .padding_x(fw::rems(0.5f))
                                  .justify(fw::Justify::Center)
                                  .rounded(6)
                                  .bg(color(theme.editor_background))
                                  .child(editor::EditorView{m_search}.render(window, cx.app())));
    // The message goes in ahead of the list, which is still added below but has no rows.
    if (m_filtered.empty())
        std::move(sidebar).child(
            fw::div().padding_x(fw::rems(0.75f)).text_color(muted).child(fw::text("No matching projects")));
    // The list calls this later with the range of rows it needs, so it captures copies of the
    // filter result and selection rather than the view. The catalogue and projects are captured as
    // pointers, which again relies on their outliving the view.
    auto rows = [self = cx.weak_entity(), filtered = m_filtered, selected = m_selected, catalog = m_catalog,
                 projects = m_projects](std::size_t first, std::size_t last, fw::Window&, fw::App& app) {
        // Fetched again from the application, because the callback outlives the outer function's
        // theme reference.
        const auto& frame_theme = *app.global<settings::Settings>().theme();
        std::vector<fw::AnyElement> built;
        // Clamps the requested range: with 5 matches, a request for rows 3 to 8 builds rows 3 and
        // 4.
        for (std::size_t i = first; i < std::min(last, filtered.size()); ++i) {
            const auto project = filtered[i];
            const auto& name = catalog->components[(*projects)[project].components.front()].name;
            // The element id and the click handler use the project index, so a row keeps its
            // identity when filtering moves it to another position.
            auto row =
                fw::div()
                    .id("license-project-" + std::to_string(project))
                    .w_full()
                    .h(fw::px(row_height))
                    .padding_x(fw::rems(0.75f))
                    .flex_col()
                    .justify(fw::Justify::Center)
                    .cursor(fw::CursorStyle::PointingHand)
                    .hover([hover = color(frame_theme.element_hover)](fw::Style& style) { style.background = hover; })
                    .on_click([self, project](const fw::ClickEvent&, fw::Window&, fw::App& click_app) {
                        self.update(click_app, [&](Licenses& view, Cx& view_cx) { view.select(project, view_cx); });
                    })
                    .child(ui::truncated_text(name));
            // The selection is optional and compares unequal to every index when empty, so no row
            // is highlighted then.
            if (selected == project)
                std::move(row).bg(color(frame_theme.element_selected));
            built.push_back(fw::into_any(std::move(row)));
        }
        return built;
    };
    // The list is told the same row_height that each row sets on itself; change them together, or
    // rows and scroll positions no longer agree. The footer counts the matches, not the whole
    // catalogue: 3 matches among 40 projects show "3 projects".
    return fw::into_any(std::move(sidebar)
                            .child(fw::uniform_list("license-projects", m_filtered.size(), std::move(rows))
                                       .item_height(row_height)
                                       .track_scroll(m_list_scroll)
                                       .w(fw::fraction(1))
                                       .flex_grow(1))
                            .child(fw::div()
                                       .id("license-footer")
                                       .flex_none()
                                       .padding_y(fw::rems(0.5f))
                                       .padding_x(fw::rems(0.75f))
                                       .border_edges({1, 0, 0, 0}, color(theme.border))
                                       .text_size(fw::px(text_xs))
                                       .text_color(muted)
                                       .child(fw::text(fmt::format("{} projects", m_filtered.size())))));
}

fw::AnyElement Licenses::render_main(Cx& cx)
{
    const auto& theme = *cx.global<settings::Settings>().theme();
    auto header = fw::div()
                      .id("license-header")
                      .flex_none()
                      .h(fw::px(42))
                      .padding_x(fw::rems(1))
                      .flex_row()
                      .items(fw::Align::Center)
                      .justify(fw::Justify::SpaceBetween)
                      .border_edges({0, 0, 1, 0}, color(theme.border))
                      .child(fw::div()
                                 .text_size(fw::px(text_xs))
                                 .text_color(color(theme.text_muted))
                                 .child(fw::text("Licenses & Attribution")));
    // The button is offered only with a selection, the same condition that copy() checks.
    if (m_selected) {
        std::move(header).child(
            fw::div()
                .id("copy-license-notices")
                .text_color(color(theme.text_accent))
                .padding_y(fw::rems(0.25f))
                .padding_x(fw::rems(0.5f))
                .rounded(6)
                .cursor(fw::CursorStyle::PointingHand)
                .hover([hover = color(theme.element_hover)](fw::Style& style) { style.background = hover; })
                .on_click([self = cx.weak_entity()](const fw::ClickEvent&, fw::Window&, fw::App& app) {
                    self.update(app, [](Licenses& view, Cx& view_cx) { view.copy(view_cx); });
                })
                .child(fw::text(m_copied ? "Copied" : "Copy notices")));
    }
    return fw::into_any(fw::div()
                            .id("license-main")
                            .flex_1()
                            .min_w(fw::px(0))
                            .h_full()
                            .flex_col()
                            .child(std::move(header))
                            .child(render_document(cx)));
}

// Lays out what notices_text() writes as plain text, but leaves out versions and links only to the
// lead component's source. Without a selection the pane is returned empty, so it still takes its
// place in the layout.
fw::AnyElement Licenses::render_document(Cx& cx) const
{
    const auto& theme = *cx.global<settings::Settings>().theme();
    auto pane = fw::div()
                    .id("license-document")
                    .flex_1()
                    .min_h(fw::px(0))
                    .flex_col()
                    .overflow_y_scroll()
                    .track_scroll(m_document_scroll)
                    .padding(fw::rems(1.5f));
    if (!m_selected)
        return fw::into_any(std::move(pane));
    const auto& project = (*m_projects)[*m_selected];
    const auto& lead = m_catalog->components[project.components.front()];
    std::move(pane)
        .child(fw::div().text_size(fw::px(text_2xl)).font_weight(fw::FontWeight::Bold).child(fw::text(lead.name)))
        .child(fw::div()
                   .margin_edges({fw::rems(0.5f), fw::px(0), fw::px(0), fw::px(0)})
                   .text_color(color(theme.text_muted))
                   .child(fw::text(lead.description)))
        .child(fw::div()
                   .margin_edges({fw::rems(0.75f), fw::px(0), fw::px(0), fw::px(0)})
                   .flex_row()
                   .gap(fw::rems(1))
                   .child(link("Project website", lead.website, theme))
                   .child(link("Source", lead.source, theme)));
    for (const auto& notice : project.notices) {
        std::move(pane).child(
            fw::div().flex_none().margin_edges({fw::rems(1), fw::px(0), fw::px(0), fw::px(0)}).child(fw::text(notice)));
    }
    for (const auto& reference : project.licenses) {
        auto column = fw::div().flex_col().gap(fw::rems(0.75f)).line_height(1.45f);
        // Each paragraph becomes its own element, so the column's gap stands in for the blank
        // lines between them, while line feeds within a paragraph stay. paragraphs() returns
        // strings of its own, so they do not refer to the temporary licence text and can be moved
        // out.
        for (auto& paragraph : paragraphs(reference.text(*m_catalog)))
            std::move(column).child(fw::div().flex_none().child(fw::text(std::move(paragraph))));
        std::move(pane).child(
            fw::div()
                .flex_none()
                .flex_col()
                .margin_edges({fw::rems(1.5f), fw::px(0), fw::px(0), fw::px(0)})
                .child(fw::div()
                           .text_size(fw::px(text_lg))
                           .font_weight(fw::FontWeight::Semibold)
                           .child(fw::text(m_catalog->licenses[reference.license].name)))
                .child(std::move(column).margin_edges({fw::rems(0.75f), fw::px(0), fw::px(0), fw::px(0)})));
    }
    return fw::into_any(std::move(pane));
}

// Keeps the application to one licences window: if the remembered id still finds a window, that
// one is activated. Otherwise, on first use or after it was closed, a new window is opened and its
// id replaces the old one.
void open(fw::App& app)
{
    // Creates the global on first use and binds a reference to it, so that setting the id below
    // updates the stored value.
    auto& open = app.try_global<OpenLicenses>() ? app.global<OpenLicenses>() : app.set_global(OpenLicenses{});
    if (open.window) {
        if (auto* window = app.window(*open.window)) {
            window->activate();
            return;
        }
    }
    fw::WindowOptions options;
    options.title = "Licenses & Attribution";
    options.size = {1000, 740};
    options.minimum_size = fw::Size{720, 400};
    auto& window = app.open_window(options, [](fw::Window& window, fw::App& build_app) {
        return fw::AnyView(
            build_app.new_entity<Licenses>([&](Licenses::Cx& cx) { return Licenses::create(window, cx); }));
    });
    open.window = window.id();
    window.activate();
}

}  // namespace orv::licenses
