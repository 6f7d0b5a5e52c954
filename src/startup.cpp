/*
 * Brings the application up inside its run callback and decides what the first window shows. The
 * entry point, run, claims the instance, lets a harness install its probes, fills the app's
 * globals with settings and workspace factories, opens the first window and then starts what needs
 * that window. Path arguments are sorted once into a plan, which both the first window and the
 * paths opened beside it read. Harnesses, grammar warm-up and the updater's start are reached
 * through Hooks, and an empty hook is skipped. The order in run matters: globals come before the
 * window that reads them, readiness after it.
 */
#include "startup.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "about/about.h"
#include "actions.h"
#include "assets.h"
#include "autotest/autotest.h"
#include "base/heap.h"
#include "base/log.h"
#include "config.h"
#include "diagnostics/driver/probe.h"
#include "diagnostics/driver/run.h"
#include "diagnostics/trace.h"
#include "diff_view/diff_view.h"
#include "diff_view/markdown/markdown.h"
#include "diff_view/provider_host.h"
#include "editor/editor.h"
#include "framework/text_system.h"
#include "keymap.h"
#include "markdown/preview/preview.h"
#include "menus/menus.h"
#include "open_paths.h"
#include "program_integrations.h"
#include "quit.h"
#include "review/request_list/list.h"
#include "settings.h"
#include "settings_reload.h"
#include "syntax/cache/cache.h"
#include "updater/presentation.h"
#include "updater/session/session.h"
#include "updater/updater.h"
#include "workspace/file_tree/file_tree.h"
#include "workspace/history/history_view.h"
#include "workspace/normalize.h"
#include "workspace/status_bar/status_bar.h"
#include "workspace/workspace.h"
#include "workspace/worktrees/view.h"
#include "workspace_window.h"

namespace orv::startup {

namespace fw = orv::framework;
namespace fs = std::filesystem;
using diagnostics::trace::Span;

namespace {

// Falls back to the path as given when it cannot be resolved, so an argument that does not exist
// still gets a place in the plan.
fs::path canonical_or_given(const fs::path& path)
{
    std::error_code error;
    auto canonical = fs::canonical(path, error);
    return error ? path : canonical;
}

// Whole components: /a/bc does not lie in /a/b.
bool lies_in(const fs::path& path, const fs::path& folder)
{
    // Compares the text of the components in step and resolves no links, so both sides should be
    // canonical. /a/b/c lies in /a/b because the folder runs out with each of its components
    // matched.
    auto inner = path.begin();
    for (auto outer = folder.begin(); outer != folder.end(); ++outer, ++inner) {
        // The folder /a/b/ ends in an empty component that would never equal the c of /a/b/c;
        // reaching it means that the components before it matched.
        if (outer->empty() && std::next(outer) == folder.end())
            return true;  // a trailing separator
        // The end check comes first because inner must not be dereferenced once the path is used
        // up, as with /a tested against /a/b.
        if (inner == path.end() || *inner != *outer)
            return false;
    }
    // A path equal to the folder gets here too and counts as lying in it.
    return true;
}

// A view of the embedded data, not a copy.
std::span<const std::byte> bytes_of(const assets::EmbeddedFile& file) { return std::as_bytes(file.data); }

// Does nothing without a platform, since there is then no text system to add to. A font that fails
// is logged and the loop goes on, so the start does not depend on it.
void add_diagram_fonts(fw::App& app)
{
    if (app.platform() == nullptr)
        return;
    for (const auto* name : diagram_fonts) {
        const auto font = assets::Assets::get(name);
        // A missing asset becomes the same kind of Result as a refused font, so one check below
        // reports both.
        auto added = font ? app.platform()->text_system().add_font(bytes_of(*font))
                          : Result<void>(fail(std::string(name) + " is not part of this build"));
        if (!added)
            log::target("orv").warn("could not load diagram fonts: {}", added.error().message);
    }
}

// The icon is optional: nothing is set without a platform or the embedded image, and the
// platform's own result is discarded so that a failure does not hold up the start.
void set_window_icon(fw::App& app)
{
    const auto icon = assets::Assets::get(window_icon);
    if (app.platform() != nullptr && icon)
        (void)app.platform()->set_application_icon(bytes_of(*icon));
}

void install_settings(fw::App& app)
{
    auto loaded = config::Config::load();
    // No window exists yet to give an appearance, so the settings start out with a fixed Dark.
    app.set_global(settings::Settings(loaded.config, loaded.message, theme::Appearance::Dark));
    actions::register_all(app.actions());
    // At start-up binding problems are only logged; a reload makes them the load error.
    for (const auto& message : keymap::install(loaded.config, app))
        log::target("orv").warn("keymap: {}", message);
    app.set_global(editor::HighlighterSource{editor::make_syntax_highlighter});
    // Services already in the globals are reused rather than replaced as a whole, but the fields
    // assigned below without a check are overwritten.
    auto& services = app.has_global<workspace::WorkspaceServices>() ? app.global<workspace::WorkspaceServices>()
                                                                    : app.set_global(workspace::WorkspaceServices{});
    services.windows = std::make_shared<WorkspaceWindows>();
    services.menus = [](fw::App& a) { return menus::build(a); };
    // The one field that is kept when already set, so a caller can supply its own integrations
    // before the start.
    if (!services.integrations)
        services.integrations = [] { return std::make_unique<ProgramIntegrations>(); };
    services.file_tree = workspace::file_tree::make_sidebar_tree;
    const auto markdown = diff_view::markdown_bodies();
    services.diff_view = diff_view::factory(diff_view::provider_hosts(), markdown);
    services.local_diff_view = diff_view::local_factory(markdown);
    services.preview = markdown::preview_factory();
    services.request_list = review::panel::factory();
    services.history_view = workspace::history::factory(markdown);
    services.worktree_view = workspace::worktrees::factory();
    services.update_status = [](const fw::App& a) { return updater::presentation(a).status; };
    // Windows without a workspace are skipped, so the result can be shorter than the window list.
    services.workspaces = [](const fw::App& a) {
        std::vector<fw::Entity<workspace::Workspace>> out;
        for (const auto* window : a.windows())
            if (auto found = workspace_of(window->id(), a))
                out.push_back(std::move(*found));
        return out;
    };
}

// The status bar offers the updater's action while it is prominent; a click opens About.
void offer_updates_in_status_bar(fw::App& app)
{
    // The first callback asks the updater anew at each call, and no value means no offer. It
    // returns a string of its own because shown ends with the call.
    app.set_global(workspace::status_bar::UpdateOffer{[](fw::App& a) -> std::optional<std::string> {
                                                          const auto shown = updater::presentation(a);
                                                          if (!shown.prominent)
                                                              return std::nullopt;
                                                          return std::string(shown.action);
                                                      },
                                                      [](fw::App& a) { about::open(a); }});
}

// What the menus' handlers need of the shell.
menus::Shell menu_shell()
{
    // Quitting from a menu goes through the quit sequence, unlike the instance's callback in
    // claim_instance, which calls app.quit directly.
    return {[](fw::App& app) { quit::quit_sequence(app); },
            [](fw::WindowId window, const fw::App& app) { return workspace_of(window, app); },
            [](std::optional<fs::path> root, workspace::GitTrustScope trust, fw::App& app) {
                // The root and the trust pass through as the menu gave them, with no files beside;
                // a failure is reported and goes no further.
                auto opened =
                    open_workspace_window_with_focus(std::move(root), {}, std::nullopt, std::move(trust), true, app);
                if (!opened)
                    report_window_failure(opened.error(), app);
            }};
}

// The dump is skipped without a word when the window or its workspace is gone by the time it is
// asked for.
autotest::Hooks autotest_hooks()
{
    return {[](const fs::path& path, fw::WindowId id, fw::App& app) {
                auto* window = app.window(id);
                const auto workspace = workspace_of(id, app);
                if (!window || !workspace)
                    return;
                workspace->update(app, [&](workspace::Workspace& state, workspace::WorkspaceCx& cx) {
                    state.debug_dump_to(path, *window, cx);
                });
            },
            [](fw::App& app) { quit::quit_sequence(app); }};
}

// Does nothing when the window has no workspace, so callers need not check for one.
void toast_on(fw::WindowId window, const std::string& text, fw::App& app)
{
    if (const auto workspace = workspace_of(window, app)) {
        workspace->update(
            app, [&](workspace::Workspace& state, workspace::WorkspaceCx& cx) { state.toast(text, true, cx); });
    }
}

// The settings loaded before any window existed: the first window tells of their problems, as a
// reload would.
void show_settings_problems(fw::WindowId window, fw::App& app)
{
    // The two problems are independent and get a toast each, the configuration's first. This reads
    // the global that install_settings sets, so it has to come later.
    const auto& settings = app.global<settings::Settings>();
    if (settings.config_error())
        toast_on(window, settings::config_error_toast(*settings.config_error()), app);
    if (settings.theme_error())
        toast_on(window, *settings.theme_error(), app);
}

// Opens a window with no root, no files and default trust. The failure is reported here, so a
// caller that gets nothing need not report it again.
std::optional<fw::WindowId> empty_window(fw::App& app)
{
    auto opened = open_workspace_window_with_focus(std::nullopt, {}, std::nullopt, {}, true, app);
    if (!opened) {
        report_window_failure(opened.error(), app);
        return std::nullopt;
    }
    return *opened;
}

// Expects an error or a session that holds a path: the double dereference relies on
// open_first_window having ruled out a session without one.
std::optional<fw::WindowId> restored_or_empty(const Result<std::optional<fs::path>>& session, fw::App& app)
{
    // An error in the request and a failed restore end up in one Result, so both take the same way
    // below: a log entry, an empty window and a toast.
    Result<fw::WindowId> restored = session ? updater::session::restore_path(**session, false, app)
                                            : Result<fw::WindowId>(tl::unexpected(session.error()));
    if (restored)
        return *restored;
    log::target("orv").error("Could not restore the update session: {}", restored.error().message);
    const auto window = empty_window(app);
    // The toast needs a window to appear in; when the empty one fails as well, the log entry and
    // the report are all that is left.
    if (window)
        toast_on(*window, "Could not reopen the update session. Recovery files have been kept.", app);
    return window;
}

std::optional<fw::WindowId> open_first_window(const Inputs& inputs, const FirstWindow& plan, fw::App& app)
{
    if (!inputs.visible_tests) {
        // There are three outcomes: an error and a path both go to restored_or_empty, while
        // success without a path falls through to the plan. Visible tests do not ask at all.
        const auto session = updater::session::requested_path(inputs.arguments);
        if (!session || *session)
            return restored_or_empty(session, app);
    }
    // The desktop case is tested first, so a root from such a start is not trusted. Otherwise the
    // planned root is, and without a root the scope keeps its defaults.
    workspace::GitTrustScope trust;
    if (inputs.from_desktop)
        trust.withdrawn = true;  // a desktop start asks before it runs git anywhere
    else if (plan.root)
        trust.root = workspace::normalize(*plan.root);
    auto opened = open_workspace_window_with_focus(plan.root, plan.beside, std::nullopt, std::move(trust), true, app);
    if (!opened) {
        report_window_failure(opened.error(), app);
        return std::nullopt;
    }
    return *opened;
}

// The running instance outlives the start; a test may have set it up beforehand.
instance::RunningInstance& claim_instance(std::unique_ptr<instance::Instance> instance, fw::App& app)
{
    auto& running = app.has_global<instance::RunningInstance>() ? app.global<instance::RunningInstance>()
                                                                : app.set_global(instance::RunningInstance{});
    // Holds app by reference, so the callback must not be called once the application is gone.
    running.set_quit_application([&app] { app.quit(); });
    // Without an instance the global still exists with its quit callback, so run can call
    // instance::ready on it either way.
    if (instance)
        instance::install(std::move(instance), running);
    return running;
}

void warm_grammars_of(const std::vector<std::string>& given, const Hooks& hooks)
{
    // These paths live only until this function returns, so a hook that goes on in the background
    // must take what it needs before it returns. The grammar cache does so by turning them into
    // languages before its thread starts.
    const std::vector<fs::path> paths(given.begin(), given.end());
    if (hooks.warm_grammars)
        hooks.warm_grammars(paths);
}

// Edits of the configuration and changes of the platform's appearance reach the open windows.
void follow_settings_changes(fw::App& app)
{
    start_config_watcher(app);
    follow_appearance(app);
}

// The first window, its settings problems, and the paths that open beside it.
std::optional<fw::WindowId> open_first_windows(const Inputs& inputs, fw::App& app)
{
    const auto plan = plan_first_window(inputs.paths);
    std::optional<fw::WindowId> first;
    {
        // The scope ends right after the opening, so the planning, the toasts and the paths beside
        // are not counted in this span.
        const Span workspace("startup.workspace");
        first = open_first_window(inputs, plan, app);
    }
    if (first)
        show_settings_problems(*first, app);
    // FirstWindow::open_beside leaves the refused paths out; they are added last here so that
    // open_paths gets to see them too. This step does not depend on the first window having
    // opened.
    auto beside = plan.open_beside();
    beside.insert(beside.end(), plan.refused.begin(), plan.refused.end());
    if (!beside.empty() && !inputs.visible_tests)
        open_paths::open_beside(plan.root, beside, !inputs.from_desktop, app);
    return first;
}

// A draft syntax tree dropped when the whole one arrives, or the text and tree of a closed file,
// leaves free pages in the middle of the heap that would stay resident; they are handed back every
// few seconds, off the main thread.
constexpr auto free_memory_interval = std::chrono::seconds(10);

// The handler arms the next timer itself, which keeps the chain going. It does not wait for the
// background release, so a slow one does not delay the schedule.
void keep_releasing_free_memory(fw::App& app)
{
    app.timer(free_memory_interval)
        .then(app,
              [](fw::App& inner) {
                  inner.background_spawn([] { base::release_free_memory(); }).detach();
                  keep_releasing_free_memory(inner);
              })
        .detach();
}

// The new-window command, giving up the instance when the last window closes, and quitting on a
// terminating signal.
void install_window_lifetime(fw::App& app)
{
    menus::install_new_window(app, menu_shell());
    app.on_window_closed([](fw::WindowId, fw::App& a) { quit::window_closed(a); });
    quit::quit_on_signals(app);
}

// One harness at most: the first that the start asks for.
void start_harness(const Inputs& inputs, fw::WindowId first, const Hooks& hooks, fw::App& app)
{
    // The order of precedence is visible tests, benchmark, diagnostics, autotest. A mode that was
    // asked for but has no hook still ends the search: a benchmark without its hook does not fall
    // through to the diagnostics.
    if (inputs.visible_tests) {
        if (hooks.visible_tests)
            hooks.visible_tests(*inputs.visible_tests, first, app);
        return;
    }
    // Comes from the environment and not from Inputs. It is null when unset, which has to be
    // checked before it turns into a std::string; a variable set to nothing still counts as a
    // request.
    const char* autotest = std::getenv("ORV_AUTOTEST");
    if (inputs.benchmark) {
        if (hooks.benchmark)
            hooks.benchmark(*inputs.benchmark, first, app);
    } else if (inputs.diagnostics) {
        if (hooks.diagnostics)
            hooks.diagnostics(first, app);
    } else if (autotest != nullptr && hooks.autotest) {
        hooks.autotest(autotest, first, app);
    }
}

}  // namespace

std::vector<fs::path> FirstWindow::open_beside() const
{
    std::vector<fs::path> out = extra_folders;
    out.insert(out.end(), elsewhere.begin(), elsewhere.end());
    out.insert(out.end(), missing.begin(), missing.end());
    return out;
}

FirstWindow plan_first_window(const std::vector<std::string>& paths)
{
    FirstWindow plan;
    // Given to the queries so that they do not throw on a file system error; a failed query reads
    // as false.
    std::error_code error;
    bool have_root = false;
    for (const auto& given : paths) {
        if (!fs::is_directory(given, error))
            continue;
        if (!have_root) {
            plan.root = canonical_or_given(given);
            have_root = true;
        } else {
            plan.extra_folders.push_back(canonical_or_given(given));
        }
    }
    // With no folder among the arguments the first one alone decides, even when it does not exist:
    // /p/a.txt makes /p the root. No arguments at all leave the root unset.
    if (!have_root && !paths.empty()) {
        auto parent = canonical_or_given(paths.front()).parent_path();
        // A bare name that does not resolve, such as new.txt, has no parent. The current folder
        // stands in for it, or "." when that cannot be read.
        if (parent.empty()) {
            parent = fs::current_path(error);
            if (error)
                parent = ".";
        }
        plan.root = canonical_or_given(parent);
    }
    for (const auto& given : paths) {
        const fs::path path(given);
        if (fs::is_regular_file(path, error)) {
            // The canonical form serves the comparison only, and the lists get the path as given.
            // A link inside the project to a file outside it therefore counts as elsewhere.
            const auto canonical = canonical_or_given(path);
            // A file in an extra folder below the root is not beside: with the root /p and the
            // extra folder /p/sub, /p/sub/x.txt goes to elsewhere.
            const bool beside = plan.root && fs::exists(*plan.root, error) && lies_in(canonical, *plan.root) &&
                                std::none_of(plan.extra_folders.begin(), plan.extra_folders.end(),
                                             [&](const fs::path& folder) { return lies_in(canonical, folder); });
            (beside ? plan.beside : plan.elsewhere).push_back(path);
        } else if (!fs::exists(path, error)) {
            plan.missing.push_back(path);
        } else if (!fs::is_directory(path, error)) {
            // What is left exists but is no regular file, for example a socket. Folders are passed
            // over because the first pass has placed them.
            plan.refused.push_back(path);
        }
    }
    return plan;
}

// The install and run hooks of the benchmark and of the diagnostics work in pairs. Both lambdas of
// a pair hold the same shared_ptr, so copies of Hooks still meet in one place. Each run uses up
// what its install left, and verify stops a run that finds nothing.
Hooks program_hooks()
{
    Hooks hooks;
    hooks.warm_grammars = [](std::span<const fs::path> paths) { syntax::cache::warm_grammars(paths); };
    hooks.autotest = [](const std::string& script, fw::WindowId window, fw::App& app) {
        autotest::start(script, window, app, autotest_hooks());
    };
    // What the install hands on to the run.
    auto first_paint = std::make_shared<std::optional<benchmark::Receiver>>();
    hooks.benchmark_install = [first_paint](std::chrono::steady_clock::time_point started, fw::App& app) {
        *first_paint = benchmark::install(started, app);
    };
    hooks.benchmark = [first_paint](const benchmark::Config& config, fw::WindowId window, fw::App& app) {
        verify(first_paint->has_value(), "benchmark run without its install");
        benchmark::run(config, window, workspace_of(window, app), std::move(**first_paint), app);
        // Emptied because the receiver has been moved from: a second run without a new install
        // then fails the check above.
        first_paint->reset();
    };
    hooks.updater = [](fw::App& app) { updater::init(app); };
    hooks.visible_tests = [](const zemlang_visible::Config& config, fw::WindowId window, fw::App& app) {
        zemlang_visible::run(window, workspace_of(window, app), config, app);
    };
    // The run hook is given only the window, so the configuration and the start time are kept here
    // from the install.
    struct DiagnosticsRun {
        diagnostics::Config config;
        diagnostics::InstantReceiver first_paint;
        std::chrono::steady_clock::time_point started;
    };
    auto diagnostics_run = std::make_shared<std::optional<DiagnosticsRun>>();
    hooks.diagnostics_install = [diagnostics_run](std::chrono::steady_clock::time_point started,
                                                  const diagnostics::Config& config, fw::App& app) {
        diagnostics_run->emplace(DiagnosticsRun{config, diagnostics::install(started, config.workload, app), started});
    };
    hooks.diagnostics = [diagnostics_run](fw::WindowId window, fw::App& app) {
        verify(diagnostics_run->has_value(), "diagnostics run without its install");
        auto taken = std::move(**diagnostics_run);
        diagnostics_run->reset();
        const auto workspace = workspace_of(window, app);
        // A weak reference, so the handle does not keep the workspace alive; it is empty when the
        // window has none.
        const diagnostics::driver::WindowHandle handle{window, workspace ? workspace->downgrade()
                                                                         : fw::WeakEntity<workspace::Workspace>()};
        // The shared_ptr keeps the lambda copyable and lets it move first_paint out, although its
        // own captures are const.
        app.spawn([taken = std::make_shared<DiagnosticsRun>(std::move(taken)), handle](fw::App& a) {
               diagnostics::driver::run(taken->config, std::move(taken->first_paint), taken->started, handle, a,
                                        diagnostics::driver::program_measure());
           })
            .detach();
    };
    return hooks;
}

// Takes the inputs by value because the instance and the launch receiver are moved out of them on
// the way.
std::optional<fw::WindowId> run(Inputs inputs, fw::App& app, const Hooks& hooks)
{
    auto& running = claim_instance(std::move(inputs.instance), app);
    add_diagram_fonts(app);
    // Placed ahead of the first Span below, so that a trace collector installed here is ready when
    // that span opens.
    if (inputs.benchmark && hooks.benchmark_install)
        hooks.benchmark_install(inputs.started, app);
    else if (inputs.diagnostics && hooks.diagnostics_install)
        hooks.diagnostics_install(inputs.started, *inputs.diagnostics, app);
    // Everything from here to the end of the start counts as the run callback's time; the tail's span
    // closes inside it.
    std::optional<fw::WindowId> first;
    {
        const Span callback("startup.callback");
        {
            const Span dock("startup.dock");
            set_window_icon(app);
        }
        {
            const Span settings("startup.settings");
            // Has to come before the first window: the settings and the factories that a workspace
            // is built from are set here.
            install_settings(app);
        }
        offer_updates_in_status_bar(app);
        // Started ahead of the window so that the grammars of the given files can compile while it
        // opens.
        warm_grammars_of(inputs.paths, hooks);
        follow_settings_changes(app);
        menus::install(app, menu_shell());
        first = open_first_windows(inputs, app);
        // Only now, after the first window, do other launches see this instance as ready for their paths.
        instance::ready(running);
        const Span tail("startup.tail");
        // Without a first window neither the updater nor a harness starts; the window lifetime,
        // the memory timer and the launch listener are set up all the same.
        if (first && !inputs.visible_tests && hooks.updater)
            hooks.updater(app);
        install_window_lifetime(app);
        keep_releasing_free_memory(app);
        if (inputs.launches)
            open_paths::listen_cli(std::move(*inputs.launches), app);
        if (first)
            start_harness(inputs, *first, hooks, app);
    }
    return first;
}

}  // namespace orv::startup
