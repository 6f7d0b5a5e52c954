/*
 * Opens project windows, each with a Workspace as its root view, and finds that Workspace again
 * from a window id. The calls for foreground, background and recovery windows all lead into one
 * function, which sizes the window, builds the Workspace with the constructor that its trust and
 * snapshots call for, opens the files and then records window and Workspace in an app-wide
 * registry. Lookup, activation and failure toasts read that registry, so they do not know a window
 * until the open call has recorded it.
 */
#include "workspace_window.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "base/log.h"
#include "framework/window.h"
#include "instance/instance.h"
#include "settings_reload.h"
#include "workspace/normalize.h"

namespace orv {

namespace fw = orv::framework;
namespace fs = std::filesystem;
using workspace::GitTrustScope;
using workspace::Workspace;

namespace {

// Which windows hold a Workspace: the framework knows a window's root view only as a view.
struct WorkspaceRegistry {
    // The Workspace is held weakly, so the registry does not keep it alive; a lookup has to
    // upgrade the reference and may get nothing. Entries of closed windows stay until the next
    // window is opened, which is why readers also ask the app whether the window still exists.
    std::vector<std::pair<fw::WindowId, fw::WeakEntity<Workspace>>> windows;
};

// Strips blanks at both ends and then demands that the whole remainder is one number: " 900 "
// gives 900, while "900px", "9 00" and a blank text give nothing. from_chars ignores the locale
// and accepts "inf" and "nan", which at_least later turns into the minimum.
std::optional<double> parse_number(std::string_view text)
{
    constexpr std::string_view blanks = " \t\n\r\f\v";
    const auto first = text.find_first_not_of(blanks);
    text = first == std::string_view::npos ? std::string_view()
                                           : text.substr(first, text.find_last_not_of(blanks) - first + 1);
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

float at_least(double value, float minimum)
{
    // The finite test is needed beside the comparison: NaN < minimum is false, so a NaN would
    // otherwise pass through as a size, and so would positive infinity.
    if (!std::isfinite(value) || value < minimum)
        return minimum;
    return static_cast<float>(value);
}

bool same_path(const std::optional<fs::path>& a, const std::optional<fs::path>& b)
{
    // Two absent paths count as equal, an absent and a present one do not. A window without a root
    // thus matches a trust without a root.
    if (!a || !b)
        return !a && !b;
    // lexically_normal works on the text alone, so a/./b equals a/b without a look at the disk,
    // and symbolic links are not resolved.
    return a->native() == b->native() || a->lexically_normal() == b->lexically_normal();
}

std::optional<fs::path> normalized(const std::optional<fs::path>& root)
{
    if (!root)
        return std::nullopt;
    return workspace::normalize(*root);
}

}  // namespace

fw::Size window_size(std::optional<std::string_view> value)
{
    if (!value)
        return default_window_size;
    // The first x splits the text, so "1440x900x2" leaves "900x2" as the height, which is no
    // number, and the default size results. For "200x900" only the width is raised, giving 480 by
    // 900.
    const auto x = value->find('x');
    if (x == std::string_view::npos)
        return default_window_size;
    const auto width = parse_number(value->substr(0, x));
    const auto height = parse_number(value->substr(x + 1));
    if (!width || !height)
        return default_window_size;
    return {at_least(*width, minimum_window_size.width), at_least(*height, minimum_window_size.height)};
}

// Normalizes the root just as constructor_for does, so that the comparison there finds the two
// equal and an ordinary window gets Create.
GitTrustScope default_trust(const std::optional<fs::path>& root) { return {normalized(root), false, false}; }

// Picks the constructor by what its arguments can carry: Create gets the root alone, WithRecovery
// adds the snapshots and the withdrawn flag, WithRecoveryScope takes the whole trust. A trust that
// the first two cannot express must fall through to the last, or part of it would be lost.
WorkspaceConstructor constructor_for(const std::optional<fs::path>& root,
                                     const std::optional<std::vector<recovery::Snapshot>>& snapshots,
                                     const GitTrustScope& trust)
{
    const bool root_trusted = same_path(trust.root, normalized(root));
    // Snapshots are tested for presence, not content: an empty list that was passed still rules
    // out Create.
    if (!trust.withdrawn && !trust.exact && !snapshots && root_trusted)
        return WorkspaceConstructor::Create;
    // Two trusts fit here: withdrawn with no trusted root, or not withdrawn with the window's own
    // root trusted. A trust over /a for a window on /a/b, or a withdrawn one that still names a
    // root, goes on to the scope constructor.
    if (!trust.exact && ((trust.withdrawn && !trust.root) || (!trust.withdrawn && root_trusted)))
        return WorkspaceConstructor::WithRecovery;
    return WorkspaceConstructor::WithRecoveryScope;
}

Result<fw::WindowId> open_workspace_window_with_focus(std::optional<fs::path> root, const std::vector<fs::path>& files,
                                                      std::optional<std::vector<recovery::Snapshot>> snapshots,
                                                      GitTrustScope trust, bool focus, fw::App& app)
{
    if (app.platform() == nullptr)
        return fail("no platform to open a window on");
    fw::WindowOptions options;
    options.title = "Orv";
    const char* size = std::getenv("ORV_WINDOW_SIZE");
    options.size = window_size(size ? std::optional<std::string_view>(size) : std::nullopt);
    options.minimum_size = minimum_window_size;
    options.focus = focus;

    // A refresh asked before the window's first frame would keep that frame from being drawn.
    apply_settings(app);
    // Filled inside the open_window callback and dereferenced after it, so the callback has to run
    // before open_window returns. Its captures by reference to locals rest on the same order.
    std::optional<fw::Entity<Workspace>> made;
    auto& window = app.open_window(options, [&](fw::Window& w, fw::App& a) {
        made = a.new_entity<Workspace>([&](workspace::WorkspaceCx& cx) {
            switch (constructor_for(root, snapshots, trust)) {
            case WorkspaceConstructor::Create:
                return Workspace::create(root, w, cx);
            case WorkspaceConstructor::WithRecovery:
                return Workspace::with_recovery(root, snapshots, trust.withdrawn, w, cx);
            case WorkspaceConstructor::WithRecoveryScope:
                break;
            }
            return Workspace::with_recovery_scope(root, snapshots, trust, w, cx);
        });
        // The files need a finished Workspace, so they are opened in an update of their own once
        // new_entity has returned, in the order given.
        made->update(a, [&](Workspace& state, workspace::WorkspaceCx& cx) {
            for (const auto& file : files)
                (void)state.open_file_with(file, std::nullopt, std::nullopt, w, cx);
        });
        return fw::AnyView(*made);
    });
    auto& registry =
        app.has_global<WorkspaceRegistry>() ? app.global<WorkspaceRegistry>() : app.set_global(WorkspaceRegistry{});
    // Entries of closed windows are dropped before the new one goes in, which keeps the list from
    // growing with every window ever opened.
    std::erase_if(registry.windows, [&](const auto& entry) { return app.window(entry.first) == nullptr; });
    registry.windows.emplace_back(window.id(), made->downgrade());

    // The active pane takes the focus within its window even when `focus` is false; that flag
    // governs the window options and the activation below, not this step.
    made->update(app, [](Workspace& state, workspace::WorkspaceCx& cx) {
        state.active_pane().update(cx, [](workspace::Pane& pane, auto& pane_cx) { pane.focus_active(pane_cx); });
    });
    // A script drives the windows under the autotest; the desktop's front window is not its concern.
    if (focus && std::getenv("ORV_AUTOTEST") == nullptr)
        window.activate();
    return window.id();
}

Result<fw::WindowId> open_workspace_window(std::optional<fs::path> root, const std::vector<fs::path>& files,
                                           fw::App& app)
{
    // The trust must be derived before root is moved into the call.
    auto trust = default_trust(root);
    return open_workspace_window_with_focus(std::move(root), files, std::nullopt, std::move(trust), true, app);
}

Result<fw::WindowId> open_recovery_window_in_background(std::optional<fs::path> root, recovery::Snapshot snapshot,
                                                        GitTrustScope trust, fw::App& app)
{
    // The one snapshot becomes a list of one, so constructor_for cannot choose Create here.
    return open_workspace_window_with_focus(std::move(root), {}, std::vector<recovery::Snapshot>{std::move(snapshot)},
                                            std::move(trust), false, app);
}

void WorkspaceWindows::open_recovery_window_in_background(std::optional<fs::path> root, GitTrustScope trust,
                                                          std::vector<recovery::Snapshot> snapshots, fw::App& app)
{
    // The orv:: prefix is needed because the class has a member of the same name, which would hide
    // the free function.
    auto opened =
        orv::open_workspace_window_with_focus(std::move(root), {}, std::move(snapshots), std::move(trust), false, app);
    if (!opened)
        report_window_failure(opened.error(), app);
}

void WorkspaceWindows::open_workspace_window_with_focus(fs::path root, fw::App& app)
{
    auto trust = default_trust(root);
    auto opened = orv::open_workspace_window_with_focus(std::move(root), {}, std::nullopt, std::move(trust), true, app);
    if (!opened)
        report_window_failure(opened.error(), app);
}

void WorkspaceWindows::open_window_with_snapshots(std::optional<fs::path> root, GitTrustScope trust,
                                                  std::vector<recovery::Snapshot> snapshots, fw::App& app)
{
    auto opened =
        orv::open_workspace_window_with_focus(std::move(root), {}, std::move(snapshots), std::move(trust), true, app);
    if (!opened)
        report_window_failure(opened.error(), app);
}

Result<fw::WindowId> WorkspaceWindows::open_window(std::optional<fs::path> root, const std::vector<fs::path>& files,
                                                   std::optional<std::vector<recovery::Snapshot>> snapshots,
                                                   GitTrustScope trust, bool focus, fw::App& app)
{
    return orv::open_workspace_window_with_focus(std::move(root), files, std::move(snapshots), std::move(trust), focus,
                                                 app);
}

// A closed window, one never recorded and one whose Workspace is gone all give nothing;
// is_workspace_window tells the last case from the other two.
std::optional<fw::Entity<Workspace>> workspace_of(fw::WindowId window, const fw::App& app)
{
    if (app.window(window) == nullptr)
        return std::nullopt;
    const auto* registry = app.try_global<WorkspaceRegistry>();
    if (registry == nullptr)
        return std::nullopt;
    for (const auto& [id, workspace] : registry->windows) {
        if (id == window)
            return workspace.upgrade();
    }
    return std::nullopt;
}

bool is_workspace_window(fw::WindowId window, const fw::App& app)
{
    const auto* registry = app.try_global<WorkspaceRegistry>();
    if (registry == nullptr || app.window(window) == nullptr)
        return false;
    return std::any_of(registry->windows.begin(), registry->windows.end(),
                       [&](const auto& entry) { return entry.first == window; });
}

void activate_window(fw::WindowId id, fw::App& app)
{
    auto* window = app.window(id);
    if (window == nullptr)
        return;
    window->activate();
    // A window whose Workspace is gone is still raised; only the pane focus is skipped.
    if (const auto workspace = workspace_of(id, app)) {
        workspace->update(app, [](Workspace& state, workspace::WorkspaceCx& cx) {
            state.active_pane().update(cx, [](workspace::Pane& pane, auto& pane_cx) { pane.focus_active(pane_cx); });
        });
    }
}

void report_window_failure(const Error& error, fw::App& app)
{
    log::target("orv").error("open window: {}", error.message);
    const auto windows = app.windows();
    if (windows.empty()) {
        if (auto* running = app.try_global<instance::RunningInstance>())
            instance::quit(*running);
        else
            app.quit();
        return;
    }
    // The first window is the fallback when none is active, for example while another program is
    // in front. If the chosen window has no live Workspace, no toast appears and the log line
    // above is the only report.
    auto target = windows.front()->id();
    for (const auto* window : windows) {
        if (window->is_active()) {
            target = window->id();
            break;
        }
    }
    if (const auto workspace = workspace_of(target, app)) {
        workspace->update(app, [&](Workspace& state, workspace::WorkspaceCx& cx) {
            state.toast("open window: " + error.message, true, cx);
        });
    }
}

}  // namespace orv
