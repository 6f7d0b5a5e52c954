// The window's side of its Markdown views: where a split preview opens and closes, turning an
// editor's tab into its reading view and back, and bringing the project's plan file to the front.

#include <algorithm>
#include <system_error>

#include "base/log.h"
#include "files/paths.h"
#include "settings.h"
#include "workspace/normalize.h"
#include "workspace/wiring.h"
#include "workspace/workspace.h"

namespace orv::workspace {

namespace fw = orv::framework;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view no_plan_text = "No plan file (docs/ROADMAP.md, PLAN.md, or set plan-file in the config)";
// Tried in this order when the settings name no plan file, and the first regular file wins: with
// both ROADMAP.md and docs/PLAN.md present, ROADMAP.md is opened.
constexpr std::string_view plan_names[] = {"docs/ROADMAP.md", "ROADMAP.md", "docs/PLAN.md", "PLAN.md", "TODO.md"};

// The reading flag matters: a reading view also has the editor as its source, but it takes the
// place of the editor's own tab, so it must not count as the preview beside it.
bool is_split_preview_of(const pane::Item& item, const fw::Entity<editor::Editor>& editor, const fw::App& app)
{
    if (item.kind() != pane::ItemKind::MarkdownPreview || item.view_content() == nullptr)
        return false;
    const auto facts = item.view_content()->facts(app);
    return !facts.reading && facts.source == editor;
}

// The error_code overload makes a missing path or a failed lookup come back as false instead of
// throwing.
bool names_regular_file(const fs::path& path)
{
    std::error_code error;
    return fs::is_regular_file(path, error);
}

}  // namespace

// Returns the first match in pane order. The place holds a plain index, so it is valid only until
// that pane's tabs change; callers use it at once.
std::optional<Workspace::TabPlace> Workspace::split_preview_of(const fw::Entity<editor::Editor>& editor,
                                                               const fw::App& app) const
{
    for (const auto& pane : m_center.panes()) {
        const auto& items = pane.read(app).items();
        for (std::size_t i = 0; i < items.size(); ++i)
            if (is_split_preview_of(items[i].item, editor, app))
                return TabPlace{pane, i};
    }
    return std::nullopt;
}

PreviewEvents Workspace::preview_events(Cx& cx)
{
    // The callback holds a weak handle, so a preview that keeps it does not keep the workspace
    // alive.
    return [self = cx.weak_entity()](const PreviewEvent& event, fw::App& app) {
        self.update(app, [&](Workspace& workspace, Cx& inner) { on_preview_event(workspace, event, inner); });
    };
}

std::optional<pane::ItemView> Workspace::make_preview(const fw::Entity<editor::Editor>& editor, bool reading,
                                                      fw::Window& window, Cx& cx)
{
    // An absent service and a failed build both end in nullopt, and callers then leave the tabs as
    // they are. Only the failed build is logged.
    const auto* services = cx.try_global<WorkspaceServices>();
    if (!services || !services->preview)
        return std::nullopt;
    auto made = services->preview(editor, m_root, trust_scope(), reading, preview_events(cx), window, cx);
    if (!made) {
        log::target("orv::workspace").warn("Markdown preview: {}", made.error().message);
        return std::nullopt;
    }
    return std::move(*made);
}

// Takes the pane that follows the active one in the order of panes(), and splits only when there
// is none. With panes A and B, an active A gives B, while an active B gives a new pane to its
// right.
std::optional<fw::Entity<Pane>> Workspace::pane_beside_active(fw::Window& window, Cx& cx)
{
    const auto order = m_center.panes();
    const auto found = std::find(order.begin(), order.end(), m_active_pane);
    if (found != order.end() && found + 1 != order.end())
        return *(found + 1);
    auto added = make_pane(window, cx);
    if (!m_center.split(m_active_pane, added, SplitDirection::Right))
        return std::nullopt;
    // The new pane is subscribed only once the split has taken it in, so a refused split leaves no
    // subscription made here.
    subscribe_pane(added, cx);
    return added;
}

void Workspace::toggle_markdown_preview(fw::Window& window, Cx& cx)
{
    const auto editor = active_editor(cx.app());
    if (!editor)
        return;
    // An open preview is closed wherever it sits, not just in the neighbouring pane, and focus
    // then goes to the editor so that typing continues there.
    if (const auto open = split_preview_of(*editor, cx.app())) {
        open->pane.update(cx, [&](Pane& pane, Pane::Cx& pane_cx) { (void)pane.close_item(open->index, pane_cx); });
        window.focus(editor->read(cx).focus_handle());
        cx.notify();
        return;
    }
    open_preview_for(*editor, window, cx);
}

void Workspace::open_preview_for(const fw::Entity<editor::Editor>& editor, fw::Window& window, Cx& cx)
{
    // Opening twice never makes a second preview: the existing tab is brought to the front of its
    // pane without taking focus.
    if (const auto open = split_preview_of(editor, cx.app())) {
        open->pane.update(cx,
                          [&](Pane& pane, Pane::Cx& pane_cx) { pane.activate(open->index, pane::Focus::No, pane_cx); });
        return;
    }
    // Built before a pane is looked for, so a failed preview does not leave an empty split behind.
    auto preview = make_preview(editor, false, window, cx);
    if (!preview)
        return;
    const auto target = pane_beside_active(window, cx);
    if (!target)
        return;
    target->update(
        cx, [&](Pane& pane, Pane::Cx& pane_cx) { pane.add_item(std::move(*preview), pane::Focus::No, pane_cx); });
    // The active pane stays: the user types on while the preview follows.
    window.focus(editor.read(cx).focus_handle());
    cx.notify();
}

void Workspace::toggle_reading_view(fw::Window& window, Cx& cx)
{
    const auto* active = m_active_pane.read(cx).active_item();
    if (!active)
        return;
    // An editor tab ends here whatever its language; one that is not Markdown is left untouched.
    if (const auto& editor = active->item.as_editor()) {
        if (editor->read(cx).language() == syntax::LanguageId::Markdown)
            enter_reading_view(*editor, window, cx);
        return;
    }
    if (!active->item.is_reading_view(cx.app()))
        return;
    const auto source = active->item.file_editor(cx.app());
    if (!source)
        return;
    // The id is taken before the update because the active pointer refers into the pane that is
    // about to change. Inside, the index is looked up again from the id.
    const auto id = active->id;
    m_active_pane.update(cx, [&](Pane& pane, Pane::Cx& pane_cx) {
        const auto index = pane.index_of(id);
        if (!index)
            return;
        // The tab gets a fresh view around the same source editor and keeps its position.
        // Activating it with focus moves the keyboard from the reading view to the editor.
        pane.replace_view(id, pane::ItemView::create(pane::Item::editor(*source)), pane_cx);
        pane.activate(*index, pane::Focus::Yes, pane_cx);
    });
    update_status_editor(cx);
    cx.notify();
}

void Workspace::enter_reading_view(const fw::Entity<editor::Editor>& editor, fw::Window& window, Cx& cx)
{
    std::optional<TabPlace> place;
    for (const auto& pane : m_center.panes()) {
        const auto& items = pane.read(cx).items();
        // The test on place ends the inner loop at the first hit, and the break below ends the
        // outer one, so only one tab is turned even if the editor is shown in several.
        for (std::size_t i = 0; i < items.size() && !place; ++i)
            if (items[i].item.as_editor() == editor)
                place = TabPlace{pane, i};
        if (place)
            break;
    }
    if (!place)
        return;
    auto preview = make_preview(editor, true, window, cx);
    if (!preview)
        return;
    place->pane.update(cx, [&](Pane& pane, Pane::Cx& pane_cx) {
        // Noted before the swap, so that turning a background tab neither brings it to the front
        // nor takes the focus.
        const bool was_active = pane.active() == place->index;
        pane.replace_view(pane.items()[place->index].id, std::move(*preview), pane_cx);
        if (was_active)
            pane.activate(place->index, pane::Focus::Yes, pane_cx);
    });
    update_status_editor(cx);
    cx.notify();
}

std::optional<fs::path> Workspace::plan_path(const fw::App& app) const
{
    if (!m_root)
        return std::nullopt;
    const auto* settings = app.try_global<settings::Settings>();
    const auto configured = settings ? settings->config().plan_file : std::nullopt;
    // A configured file is final: if it is not a regular file the result is nothing, even when
    // PLAN.md exists, and the built-in names are not tried.
    if (configured) {
        // Joining with an absolute path discards the root, so an absolute setting is used as it
        // stands.
        const auto candidate = *m_root / fs::path(*configured);
        return names_regular_file(candidate) ? std::optional(candidate) : std::nullopt;
    }
    for (const auto name : plan_names) {
        const auto candidate = *m_root / fs::path(name);
        if (names_regular_file(candidate))
            return candidate;
    }
    return std::nullopt;
}

// Works in three steps: if the plan is already in the active editor, go back to the previous pane;
// if a tab shows it elsewhere, activate that tab; otherwise open it beside the active pane. The
// plan's tab is not closed by any of them.
void Workspace::toggle_plan(fw::Window& window, Cx& cx)
{
    const auto found = plan_path(cx.app());
    if (!found) {
        toast(std::string(no_plan_text), true, cx);
        return;
    }
    const auto plan = normalize(*found);
    // Both sides are normalized and compared by component, so differences in spelling that
    // normalize removes do not count. An editor without a path never matches.
    const auto same = [&](const std::optional<fs::path>& path) {
        return path && files::components_of(normalize(*path)) == files::components_of(plan);
    };
    if (const auto editor = active_editor(cx.app()); editor && same(editor->read(cx).buffer().path())) {
        const auto panes = m_center.panes();
        // The remembered pane may have been closed since, so it is used only if it is still in the
        // layout. Otherwise the call does nothing.
        if (m_previous_pane && std::find(panes.begin(), panes.end(), *m_previous_pane) != panes.end()) {
            // Copied so that the two calls below keep a valid handle whatever happens to
            // m_previous_pane.
            const auto previous = *m_previous_pane;
            previous.update(cx, [](Pane& pane, Pane::Cx& pane_cx) { pane.focus_active(pane_cx); });
            set_active_pane(previous, cx);
        }
        return;
    }
    for (const auto& pane : m_center.panes()) {
        const auto index = pane.read(cx).item_index_for_path(plan, cx.app());
        if (!index)
            continue;
        pane.update(cx, [&](Pane& shown, Pane::Cx& pane_cx) { shown.activate(*index, pane::Focus::Yes, pane_cx); });
        set_active_pane(pane, cx);
        return;
    }
    const auto target = pane_beside_active(window, cx);
    if (!target)
        return;
    // The open call below is given no pane, so the target has to be made active first.
    set_active_pane(*target, cx);
    (void)open_file_with(plan, std::nullopt, std::nullopt, window, cx);
}

}  // namespace orv::workspace
