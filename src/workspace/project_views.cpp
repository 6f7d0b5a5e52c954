/*
 * Brings the project search and locations tabs to the front, or opens them, seeded with text the
 * user already has at hand. Both toggles work out a seed first, then look through the panes for a
 * tab of that content and activate it. Only when there is none do they need an open folder, create
 * the view and add it as a tab to the active pane. Either way the input field ends up with the
 * focus. The other functions compare two projects, style the root element of a tab and reveal the
 * active file in the tree.
 */
#include "workspace/project_views.h"

#include <algorithm>

#include "base/utf8_text.h"
#include "files/paths.h"
#include "settings.h"
#include "ui/icons.h"

#include "workspace/project_search/project_search.h"
#include "workspace/trace_view/trace_view.h"
#include "workspace/wiring.h"
#include "workspace/workspace.h"

namespace orv::workspace {

namespace fw = orv::framework;
using project_search::ProjectSearch;
using project_search::ProjectSearchContent;
using trace_view::TraceView;
using trace_view::TraceViewContent;

namespace {

// The first tab of the pane tree, in pane order and then tab order, whose content is a `C`.
template <class C>
std::optional<std::pair<fw::Entity<Pane>, std::size_t>> first_tab_of(const split::Member& center, pane::ItemKind kind,
                                                                     const fw::App& app)
{
    // The kind is tested before the cast, so items of another kind cost no dynamic_cast. A content
    // of another class gives null and the search goes on.
    for (const auto& pane : center.panes()) {
        const auto& items = pane.read(app).items();
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (items[i].item.kind() == kind && dynamic_cast<const C*>(items[i].item.view_content()))
                return std::pair{pane, i};
        }
    }
    return std::nullopt;
}

// Call it only with a pane and index that first_tab_of found for the same `C`: the result of the
// cast is dereferenced unchecked. The reference points into the pane's item, so take what you need
// before the tabs change.
template <class C>
const C& content_of(const fw::Entity<Pane>& pane, std::size_t index, const fw::App& app)
{
    return *dynamic_cast<const C*>(pane.read(app).items()[index].item.view_content());
}

// Activates the first tab of content `C` and makes its pane the active one; the tab's view.
template <class C, class V>
std::optional<fw::Entity<V>> bring_forward_first(Workspace& workspace, pane::ItemKind kind, WorkspaceCx& cx)
{
    const auto found = first_tab_of<C>(workspace.center(), kind, cx.app());
    if (!found)
        return std::nullopt;
    // Named apart: clang before 16 lets no lambda use a structured binding.
    const auto& pane = found->first;
    const auto index = found->second;
    pane.update(cx, [&](Pane& state, Pane::Cx& pane_cx) { state.activate(index, pane::Focus::Yes, pane_cx); });
    // Activating the tab changes only its own pane, so the window is told separately which pane is
    // now the active one.
    workspace.set_active_pane(pane, cx);
    return content_of<C>(pane, index, cx.app()).view();
}

template <class C, class V>
void add_tab(const fw::Entity<V>& view, pane::ItemKind kind, const Workspace& workspace, WorkspaceCx& cx)
{
    auto tab = pane::ItemView::create(pane::Item::content(kind, std::make_shared<C>(view)));
    workspace.active_pane().update(
        cx, [&](Pane& pane, Pane::Cx& pane_cx) { pane.add_item(std::move(tab), pane::Focus::Yes, pane_cx); });
}

// The query as the window sets it: the whole text selected, so that typing replaces it.
void set_query(const ProjectSearch& view, const std::string& text, fw::App& app)
{
    view.query_editor().update(app, [&](editor::Editor& field, editor::Editor::Cx& cx) {
        // An equal query leaves here, so the field sees no edit and its selection stays as it is.
        if (field.buffer().text().to_string() == text)
            return;
        // The selections from before the edit go to the buffer together with the new text, as
        // pairs of anchor and head.
        std::vector<ByteRange> before;
        for (const auto& s : field.selections().selections())
            before.push_back({s.anchor, s.head});
        field.buffer_mut().set_text(text, before);
        // The old offsets can lie past the end of a shorter text: a caret at 10 has no place in
        // "abc". The caret therefore goes to 0 before after_edit runs, and the whole text is
        // selected last.
        field.set_selections({text::Selection{std::nullopt, 0, 0}}, 0);
        field.after_edit(cx);
        field.select({text::Selection{std::nullopt, 0, static_cast<ByteOffset>(text.size())}}, 0, cx);
    });
}

}  // namespace

std::optional<SearchSeed> search_seed(const editor::Editor& editor)
{
    const auto primary = editor.selections().primary();
    if (primary.is_caret())
        return std::nullopt;
    const auto& buffer = editor.buffer();
    const auto size = buffer.text().size();
    // Both ends are cut to the buffer's size before they are turned into points. With 10 bytes of
    // text, a selection of 12 to 15 becomes 10 to 10 and counts as empty below.
    const auto start = std::min<std::uint64_t>(primary.start(), size);
    const auto end = std::min<std::uint64_t>(primary.end(), size);
    // A selection that takes in the line's final newline ends on the next row, so it gives no seed
    // either.
    if (start == end || buffer.offset_to_point(start).row != buffer.offset_to_point(end).row)
        return std::nullopt;
    return SearchSeed{buffer.path(), start, end, buffer.text_in(start, end)};
}

std::optional<std::string> locations_seed(std::optional<std::string_view> clipboard)
{
    // The size is tested before the parse, so a huge clipboard is turned away without being read
    // through. 199,999 bytes still pass, 200,000 do not.
    if (!clipboard || clipboard->size() >= locations_seed_limit || trace_view::parse_references(*clipboard).empty())
        return std::nullopt;
    return std::string(*clipboard);
}

void Workspace::toggle_project_search(fw::Window& window, Cx& cx)
{
    std::optional<SearchSeed> seed;
    // The selection is read before any tab is brought forward, because that step changes the
    // active pane and its active tab.
    if (const auto editor = active_editor(cx.app()))
        seed = search_seed(editor->read(cx));
    const auto kind = pane::ItemKind::ProjectSearch;
    if (const auto shown = bring_forward_first<ProjectSearchContent, ProjectSearch>(*this, kind, cx)) {
        const auto& view = *shown;
        const auto& search = view.read(cx);
        // Back from a hit opened here, its text is still selected: the query stays.
        const bool came_back =
            seed && seed->path && search.is_opened_match(*seed->path, seed->start, seed->end, seed->text);
        // Without a selection the tab keeps the query it had.
        if (seed && !came_back)
            set_query(search, seed->text, cx.app());
        window.focus(view.read(cx).query_focus_handle(cx.app()));
        cx.notify();
        return;
    }
    // The folder matters only for a new tab; one that is already open was brought forward above
    // without this test.
    if (!m_root) {
        toast("Open a folder to search in", true, cx);
        return;
    }
    auto view = cx.new_entity<ProjectSearch>(
        [&](ProjectSearch::Cx& vcx) { return ProjectSearch::create(*m_root, m_index.files, window, vcx); });
    subscribe_side_view(*this, view, cx);
    if (seed)
        set_query(view.read(cx), seed->text, cx.app());
    add_tab<ProjectSearchContent>(view, kind, *this, cx);
    // Adding the tab asks for focus on the pane's side; this puts it in the query field, so that
    // typing goes there.
    window.focus(view.read(cx).query_focus_handle(cx.app()));
    cx.notify();
}

void Workspace::toggle_trace_view(fw::Window& window, Cx& cx)
{
    std::optional<std::string> clipboard;
    // Without a platform or a clipboard item the seed stays empty and the view opens without text.
    if (auto* platform = cx.app().platform()) {
        if (auto item = platform->read_from_clipboard())
            clipboard = std::move(item->text);
    }
    const auto seed = locations_seed(clipboard);
    if (const auto shown = bring_forward_first<TraceViewContent, TraceView>(*this, pane::ItemKind::Locations, cx)) {
        const auto& view = *shown;
        // Text the user already has in the view is never replaced.
        if (seed && trim_white_space(view.read(cx).text(cx)).empty())
            view.update(cx, [&](TraceView& state, TraceView::Cx& vcx) { state.set_text(*seed, vcx); });
        window.focus(view.read(cx).input_focus_handle(cx.app()));
        cx.notify();
        return;
    }
    if (!m_root) {
        toast("Open a folder to trace in", true, cx);
        return;
    }
    auto view = cx.new_entity<TraceView>(
        [&](TraceView::Cx& vcx) { return TraceView::create(*m_root, m_index.files, window, vcx); });
    subscribe_side_view(*this, view, cx);
    // A new view has no text of the user's to protect, so the seed goes in without the test for
    // blank text made above.
    if (seed)
        view.update(cx, [&](TraceView& state, TraceView::Cx& vcx) { state.set_text(*seed, vcx); });
    add_tab<TraceViewContent>(view, pane::ItemKind::Locations, *this, cx);
    window.focus(view.read(cx).input_focus_handle(cx.app()));
    cx.notify();
}

fw::Div project_tab_root(std::string_view id, std::string_view key_context, const fw::FocusHandle& focus,
                         const settings::Settings& settings)
{
    const auto& theme = *settings.theme();
    return fw::div()
        .id(std::string(id))
        .key_context(key_context)
        .track_focus(focus)
        .size_full()
        .flex_col()
        .bg(ui::to_color(theme.editor_background))
        .font_family(settings.ui_font().families())
        .text_size(fw::px(settings.ui_text_size()))
        .text_color(ui::to_color(theme.text));
}

bool same_project(const std::filesystem::path& root, const ProjectFiles& files, const std::filesystem::path& other_root,
                  const ProjectFiles& other_files)
{
    const bool same_root =
        root.native() == other_root.native() || files::components_of(root) == files::components_of(other_root);
    // The same shared list, or none on both sides, is settled by comparing pointers. Two separate
    // lists are compared entry by entry, so a rebuilt index with equal content in the same order
    // still counts as unchanged.
    const bool same_files = files == other_files || (files && other_files && *files == *other_files);
    return same_root && same_files;
}

void Workspace::reveal_in_file_tree(fw::Window& window, Cx& cx)
{
    const auto editor = active_editor(cx.app());
    if (!editor)
        return;
    const auto path = editor->read(cx).buffer().path();
    // An untitled buffer has no place in the tree, so the focus stays where it is.
    if (!path)
        return;
    m_file_tree->reveal(*path, cx);
    focus_sidebar(window, cx);
}

}  // namespace orv::workspace
