// The window's steps that cannot run inside the update that starts them: the requests of event
// handlers, which the next render performs, and the steps that run on a later turn of the main
// thread. Declared with the Workspace.

#include <memory>

#include <fmt/format.h>

#include "files/paths.h"
#include "review/provider.h"
#include "settings.h"

#include "workspace/loading/loading.h"
#include "workspace/normalize.h"
#include "workspace/window_actions.h"
#include "workspace/wiring.h"
#include "workspace/workspace.h"

namespace orv::workspace {

namespace fw = orv::framework;

void Workspace::run_palette_action(const fw::Action& action, Cx& cx)
{
    cx.spawn([self = cx.weak_entity(), id = m_window,
              chosen = std::shared_ptr<const fw::Action>(action.clone())](fw::App& app) {
          auto* shown = app.window(id);
          if (!shown)
              return;
          const bool live = self.update(app, [](Workspace& state, Cx& inner) {
              state.m_active_pane.update(inner, [](Pane& pane, Pane::Cx& pane_cx) { pane.focus_active(pane_cx); });
              // The palette's focus return is done here: done again at the next frame, it would
              // take the focus from whatever the command moved it to (a modal, the sidebar).
              state.m_deferred.focus = false;
          });
          if (live)
              shown->dispatch_action(*chosen);
      }).detach();
}

void Workspace::open_worktree_in_new_window(std::filesystem::path path, Cx& cx)
{
    cx.spawn([path = std::move(path)](fw::App& app) {
          const auto* services = app.try_global<WorkspaceServices>();
          if (services && services->windows)
              services->windows->open_workspace_window_with_focus(normalize(path), app);
      }).detach();
}

// ---- event handlers without a window ----

void Workspace::on_tree_event(const FileTreeEvent& event, Cx& cx)
{
    if (const auto* open = std::get_if<tree_event::Open>(&event)) {
        m_deferred.opens.push_back(open->path);
    } else if (const auto* split_open = std::get_if<tree_event::OpenInSplit>(&event)) {
        m_deferred.split_opens.push_back(split_open->path);
    } else if (const auto* failed = std::get_if<tree_event::OpenFailed>(&event)) {
        toast(open_failure_text(failed->path, failed->why), true, cx);
    } else if (const auto* operation = std::get_if<tree_event::FileOperation>(&event)) {
        const auto kind = file_operations::kind_named(operation->operation);
        if (kind)
            cx.spawn([self = cx.weak_entity(), id = m_window,
                      request = file_operations::FileOperation{operation->path, *kind}](fw::App& app) {
                  auto* shown = app.window(id);
                  if (!shown)
                      return;
                  self.update(app, [&](Workspace& state, Cx& inner) {
                      state.show_file_operation(request, std::nullopt, *shown, inner);
                  });
              }).detach();
    }
    cx.notify();
}

void Workspace::on_status_bar_event(const status_bar::StatusBarEvent& event, Cx& cx)
{
    switch (event.button) {
    case status_bar::Button::Branch:
        m_deferred.picker = PendingPicker::BranchPicker;
        break;
    case status_bar::Button::Language:
        m_deferred.picker = PendingPicker::LanguagePicker;
        break;
    case status_bar::Button::Position:
        m_deferred.picker = PendingPicker::GoToLine;
        break;
    case status_bar::Button::Sidebar:
        toggle_sidebar_visibility(cx);
        return;
    }
    cx.notify();
}

// ---- the deferred pass ----

void Workspace::open_deferred(const std::filesystem::path& path, std::optional<OpenTarget> target, fw::Window& window,
                              Cx& cx)
{
    open_file_with(path, std::move(target), std::nullopt, window, cx);
}

void Workspace::apply_deferred(fw::Window& window, Cx& cx)
{
    // Files to open come first, so that what follows acts on them.
    for (const auto& path : m_deferred.take_opens())
        open_deferred(path, std::nullopt, window, cx);
    // Snapshots still waiting for the window reopen next to them.
    m_integrations->restore_pending(*this, window, cx);
    // Files asked for beside the active pane open in a new pane to its right.
    if (const auto paths = m_deferred.take_split_opens(); !paths.empty()) {
        split(m_active_pane, SplitDirection::Right, cx);
        for (const auto& path : paths)
            open_deferred(path, std::nullopt, window, cx);
    }
    // At most one picker waits; it opens over the files just opened.
    switch (m_deferred.take_picker()) {
    case PendingPicker::BranchPicker:
        workspace::toggle_branch_picker_action(*this, window, cx);
        break;
    case PendingPicker::GoToLine:
        go_to_line(window, cx);
        break;
    case PendingPicker::LanguagePicker:
        language_picker(window, cx);
        break;
    case PendingPicker::None:
        break;
    }
    // The settings are read again now that the window is at hand.
    if (m_deferred.take_reload_config())
        m_integrations->reload_config(*this, window, cx);
    // A request link opens the request's tab.
    if (auto request = m_deferred.take_request())
        open_request(*request, window, cx);
    // The git changes open, or show again after a baseline was marked or cleared.
    if (m_deferred.take_git_status())
        m_integrations->toggle(Toggle::GitStatus, *this, window, cx);
    if (m_git_side.take_git_status_refresh())
        workspace::toggle_git_status(*this, window, cx);
    // A file to open at a line and column.
    if (auto at = m_deferred.take_open_at())
        open_deferred(at->path, OpenTarget{target::Line{at->line, at->column}}, window, cx);
    // A file to open with a range selected.
    if (auto range = m_deferred.take_open_range())
        open_deferred(range->path, OpenTarget{target::Range{range->start, range->end}}, window, cx);
    // Markdown files opened above show the preview their opener asked for.
    if (!m_deferred.preview_modes.empty())
        apply_preview_modes(window, cx);
    // The focus returns to the active tab last, after whatever took it above.
    if (m_deferred.take_focus())
        m_active_pane.update(cx, [](Pane& pane, Pane::Cx& pane_cx) { pane.focus_active(pane_cx); });
}

void Workspace::open_request(const forge::Request& request, fw::Window& window, Cx& cx)
{
    const auto repository = repository_root_of(*this);
    if (!repository)
        return;
    if (m_git_side.trust().withdrawn) {
        m_integrations->prompt_for_git_trust(*this, request, window, cx);
        return;
    }
    for (const auto& pane : m_center.panes()) {
        const auto& items = pane.read(cx).items();
        for (std::size_t i = 0; i < items.size(); ++i) {
            const auto* diff = as_diff_tab(items[i].item);
            const auto shown = diff ? diff->request(cx.app()) : std::nullopt;
            if (shown && same_request(*shown, request)) {
                pane.update(cx, [&](Pane& state, Pane::Cx& pane_cx) { state.activate(i, pane::Focus::Yes, pane_cx); });
                set_active_pane(pane, cx);
                return;
            }
        }
    }
    const auto* services = cx.try_global<WorkspaceServices>();
    if (!services || !services->diff_view)
        return;
    auto events = window_diff_events(cx.weak_entity(), cx.app());
    add_to_active_pane(
        *this,
        services->diff_view(*repository, request, trust_scope().covers(*repository), std::move(events), window, cx),
        cx);
}

namespace {

// What the background step of a request link found.
struct LinkResolution {
    forge::Kind kind = forge::Kind::GitHub;
    std::optional<std::string> remote;
    std::optional<std::string> host;
    Result<std::string> path;
};

bool same_root(const std::filesystem::path& a, const std::filesystem::path& b)
{
    return a == b || files::components_of(normalize(a)) == files::components_of(normalize(b));
}

}  // namespace

void Workspace::open_pr_resolving(const forge::Request& request, fw::Window& /*window*/, Cx& cx)
{
    const auto repository = repository_root_of(*this);
    if (!repository)
        return;
    if (request.host) {
        m_deferred.request = request;
        cx.notify();
        return;
    }
    auto work = [clis = forge::clis_from(cx.global<settings::Settings>().config()), root = *repository] {
        const auto provider = review::provider::resolve(clis, root);
        return LinkResolution{provider.kind, provider.remote, provider.host,
                              review::provider::project_path(provider, root)};
    };
    const auto generation = m_git_side.state().trust_generation;
    auto apply = [root = *repository, generation, number = request.number,
                  kind = request.kind](Workspace& state, LinkResolution found, Cx& inner) {
        // A late answer for another repository or another trust leaves no trace.
        const auto now = repository_root_of(state);
        if (state.trust_scope().withdrawn || state.m_git_side.state().trust_generation != generation || !now ||
            !same_root(*now, root))
            return;
        if (!found.path) {
            state.toast(fmt::format("Could not tell the request's project: {}", found.path.error().message), true,
                        inner);
            return;
        }
        if (found.kind != kind) {
            const auto reference = fmt::format("{}{}", kind == forge::Kind::GitHub ? "#" : "!", number);
            state.toast(fmt::format("{} names a {} {}; this repository is on {}", reference, kind_name(kind),
                                    kind_noun(kind), kind_name(found.kind)),
                        true, inner);
            return;
        }
        state.m_deferred.request =
            forge::Request{std::move(found.remote), std::move(found.host), std::move(*found.path), number, kind};
        inner.notify();
    };
    cx.spawn_background(std::move(work), std::move(apply)).detach();
}

void Workspace::apply_preview_modes(fw::Window& window, Cx& cx)
{
    std::vector<fw::EntityId> open;
    for (const auto& pane : m_center.panes()) {
        for (const auto& tab : pane.read(cx).items()) {
            if (const auto& editor = tab.item.as_editor())
                open.push_back(editor->id());
            else if (tab.item.kind() == pane::ItemKind::MarkdownPreview) {
                if (const auto source = tab.item.file_editor(cx.app()))
                    open.push_back(source->id());
            }
        }
    }
    const auto editor = active_editor(cx.app());
    const auto focused =
        editor && window.is_focused(editor->read(cx).focus_handle()) ? std::optional(editor->id()) : std::nullopt;
    const auto mode = m_deferred.take_preview_mode(open, focused);
    if (!mode)
        return;
    if (*mode == "split")
        m_integrations->open_preview_for(*this, *editor, window, cx);
    else if (*mode == "reading")
        m_integrations->enter_reading_view(*this, *editor, window, cx);
}

}  // namespace orv::workspace
