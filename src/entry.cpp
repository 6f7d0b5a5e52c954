#include "entry.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "actions.h"
#include "assets.h"
#include "autotest/autotest.h"
#include "base/log.h"
#include "config.h"
#include "diagnostics/harness.h"
#include "editor/editor.h"
#include "framework/platform/event_loop.h"
#include "framework/platform/qt_platform.h"
#include "framework/window.h"
#include "instance/instance.h"
#include "instance/launch.h"
#include "keymap.h"
#include "menus/menus.h"
#include "open_paths.h"
#include "recovery.h"
#include "settings.h"
#include "updater/session.h"
#include "workspace/workspace.h"
#include "workspace_window.h"

namespace orv {

namespace fw = orv::framework;
namespace fs = std::filesystem;
using instance::OpenRequest;

namespace {

bool has(const std::vector<std::string>& arguments, std::string_view option)
{
    return std::find(arguments.begin(), arguments.end(), option) != arguments.end();
}

int failed(std::string_view sentence, const Error& error)
{
    std::fprintf(stderr, "%.*s%s\n", static_cast<int>(sentence.size()), sentence.data(), error.message.c_str());
    return 1;
}

// The descriptor given with --lock-fd, closed on every way out unless handed on.
class LockFd {
public:
    explicit LockFd(std::optional<int> fd) : m_fd(fd) {}
    LockFd(const LockFd&) = delete;
    LockFd& operator=(const LockFd&) = delete;
    ~LockFd() { close(); }
    std::optional<int> release() { return std::exchange(m_fd, std::nullopt); }
    void close()
    {
        if (m_fd)
            ::close(*std::exchange(m_fd, std::nullopt));
    }

private:
    std::optional<int> m_fd;
};

// Everything on the command line that is not one of the options.
std::vector<std::string> path_arguments(const std::vector<std::string>& arguments)
{
    static constexpr std::string_view flags[] = {"--foreground", "--init-config", "--zemlang-visible-tests",
                                                 "--from-desktop"};
    std::vector<std::string> out;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == "--restore-update-session") {
            ++i;
            continue;
        }
        if (std::find(std::begin(flags), std::end(flags), arguments[i]) == std::end(flags))
            out.push_back(arguments[i]);
    }
    return out;
}

// A desktop start names its files as file:// URLs.
std::vector<std::string> desktop_paths(const std::vector<std::string>& arguments)
{
    std::vector<std::string> out;
    for (const auto& argument : arguments) {
        if (!argument.starts_with("file:")) {
            out.push_back(argument);
            continue;
        }
        for (const auto& path : open_paths::paths_from_urls({argument}))
            out.push_back(path.string());
    }
    return out;
}

bool test_mode(const std::vector<std::string>& arguments)
{
    return has(arguments, diagnostics::harness::visible_tests_option) || std::getenv("ORV_AUTOTEST") != nullptr ||
           std::getenv(diagnostics::harness::benchmark_variable) != nullptr ||
           std::getenv(diagnostics::harness::diagnostics_variable) != nullptr;
}

Result<fs::path> runtime_folder()
{
    auto recovery_folder = recovery::dir();
    if (!recovery_folder)
        return tl::unexpected(recovery_folder.error());
    return instance::runtime_dir(config::Config::dir(), *recovery_folder);
}

theme::Appearance appearance_of(const fw::Platform& platform)
{
    return platform.appearance() == fw::Appearance::Dark ? theme::Appearance::Dark : theme::Appearance::Light;
}

struct StartUp {
    std::vector<std::string> paths;
    bool from_desktop = false;
    std::optional<fs::path> session;
    std::unique_ptr<instance::Instance> owner;
    std::optional<instance::LaunchReceiver> launches;
};

// What the menus' and the autotest script's handlers need of the shell.
menus::Shell menu_shell()
{
    return {[](fw::App& app) { instance::quit(app.global<instance::RunningInstance>()); },
            [](fw::WindowId window, const fw::App& app) { return workspace_of(window, app); },
            [](std::optional<fs::path> root, workspace::GitTrustScope trust, fw::App& app) {
                auto opened = open_workspace_window_with_focus(std::move(root), {}, std::nullopt, std::move(trust), true, app);
                if (!opened)
                    report_window_failure(opened.error(), app);
            }};
}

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
            [](fw::App& app) { instance::quit(app.global<instance::RunningInstance>()); }};
}

void open_first(const StartUp& start, fw::App& app)
{
    if (start.session) {
        open_paths::restore_session(*start.session, false, app);
        return;
    }
    if (start.paths.empty()) {
        auto opened = open_workspace_window(std::nullopt, {}, app);
        if (!opened)
            report_window_failure(opened.error(), app);
        return;
    }
    open_paths::open_from(std::vector<fs::path>(start.paths.begin(), start.paths.end()), !start.from_desktop, app);
}

int run_application(int argc, char** argv, StartUp start)
{
    fw::platform::EventLoop loop(argc, argv);
    loop.set_application_id("orv");
    fw::App app(loop.make_dispatcher(std::max(2u, std::thread::hardware_concurrency() / 2)));
    app.set_platform(fw::platform::make_qt_platform());
    app.platform()->set_asset_source(std::make_shared<assets::EmbeddedSource>());

    auto& running = app.set_global(instance::RunningInstance{});
    running.set_quit_application([&app] { app.quit(); });
    if (start.owner)
        instance::install(std::move(start.owner), running);

    auto loaded = config::Config::load();
    if (loaded.message)
        std::fprintf(stderr, "%s\n", loaded.message->c_str());
    app.set_global(settings::Settings(loaded.config, loaded.message, appearance_of(*app.platform())));
    actions::register_all(app.actions());
    for (const auto& problem : keymap::install(loaded.config, app))
        log::target("orv").warn("{}", problem);
    app.set_global(editor::HighlighterSource{editor::make_syntax_highlighter});
    workspace::WorkspaceServices services;
    services.windows = std::make_shared<WorkspaceWindows>();
    services.menus = [](fw::App& a) { return menus::build(a); };
    app.set_global(std::move(services));
    // Application handlers and menus (start-up step 10).
    menus::install(app, menu_shell());
    // The last window closed ends the program, handing on what the instance has not opened.
    app.on_window_closed([](fw::WindowId, fw::App& a) {
        if (a.windows().empty())
            instance::quit(a.global<instance::RunningInstance>());
    });

    open_first(start, app);
    instance::ready(running);
    // New windows (start-up step 14).
    menus::install_new_window(app, menu_shell());
    if (start.launches)
        open_paths::listen_cli(std::move(*start.launches), app);
    // The autotest script on the first window (start-up step 15).
    if (const char* script = std::getenv("ORV_AUTOTEST"); script && !app.windows().empty())
        autotest::start(script, app.windows().front()->id(), app, autotest_hooks());
    if (app.windows().empty())
        return 0;
    loop.run();
    running.application_quitting();
    return 0;
}

} // namespace

namespace entry {

Result<Probe> probe_from_shell(const fs::path& runtime, const OpenRequest& first, bool from_desktop,
                               std::chrono::milliseconds retry_for)
{
    auto result = instance::connect_with(runtime, first, instance::Mode::Probe, {}, 0, instance::Handed::No, std::nullopt);
    const auto until = std::chrono::steady_clock::now() + retry_for;
    while (from_desktop && !result && std::chrono::steady_clock::now() < until) {
        instance::pause_for(std::chrono::milliseconds(100));
        result = instance::connect_with(runtime, first, instance::Mode::Probe, {}, 0, instance::Handed::No, std::nullopt);
    }
    if (!result) {
        if (from_desktop && instance::start_with(runtime, first))
            return Probe::Delivered;
        return tl::unexpected(result.error());
    }
    if (std::holds_alternative<instance::Forwarded>(*result))
        return Probe::Delivered;
    return Probe::NoneRunning;
}

} // namespace entry

int main(int argc, char** argv)
{
    log::init();
    std::vector<std::string> arguments(argv + 1, argv + argc);

    if (has(arguments, "-h") || has(arguments, "--help")) {
        std::fwrite(entry::usage.data(), 1, entry::usage.size(), stdout);
        return 0;
    }
    if (has(arguments, "-V") || has(arguments, "--version")) {
        std::fwrite(entry::version_line.data(), 1, entry::version_line.size(), stdout);
        return 0;
    }
    if (has(arguments, "--init-config")) {
        auto written = config::Config::ensure_exists();
        if (!written) {
            std::fprintf(stderr, "could not create config: %s\n", written.error().message.c_str());
            return 1;
        }
        std::printf("%s\n", written->c_str());
        return 0;
    }

    const auto after_exit = instance::take_after_exit(arguments);
    const auto handed_count = instance::take_handed(arguments);
    LockFd lock_fd(instance::take_lock_fd(arguments));

    StartUp start;
    start.paths = path_arguments(arguments);
    start.from_desktop = has(arguments, "--from-desktop");
    auto runtime = runtime_folder();

    auto handed = instance::handed_launch(arguments, runtime ? std::optional<fs::path>(*runtime) : std::nullopt);
    if (!handed)
        return failed("Could not open Orv: ", handed.error());
    std::vector<OpenRequest> extra;
    std::optional<OpenRequest> first_handed;
    if (*handed) {
        auto launches = std::move(**handed);
        first_handed = launches.front();
        extra.assign(launches.begin() + 1, launches.end());
        if (const auto* list = first_handed->path_list()) {
            start.paths = *list;
            start.from_desktop = first_handed->is_documents();
        } else {
            const auto& restore = std::get<instance::RestoreSession>(first_handed->value());
            start.paths = {restore.path};
            arguments.emplace_back("--restore-update-session");
            arguments.push_back(restore.path);
            start.from_desktop = false;
        }
    } else if (start.from_desktop) {
        start.paths = desktop_paths(start.paths);
    }
    const bool testing = test_mode(arguments);
    auto session = updater::session::requested_path(arguments);
    if (!session)
        return failed("Could not open Orv: ", session.error());
    start.session = *session;

    OpenRequest first;
    if (first_handed)
        first = *first_handed;
    else if (start.session)
        first = instance::RestoreSession{start.session->string(), after_exit};
    else if (start.from_desktop)
        first = instance::Documents{start.paths};
    else
        first = instance::Paths{start.paths};

    if (!testing && !runtime) {
        std::fprintf(stderr, "Orv opens on its own: %s\n", runtime.error().message.c_str());
        lock_fd.close();
        extra.clear();
    } else if (!testing && !has(arguments, "--foreground")) {
        auto probed = entry::probe_from_shell(*runtime, first, start.from_desktop, std::chrono::seconds(180));
        if (!probed)
            return failed("Could not open Orv: ", probed.error());
        if (*probed == entry::Probe::Delivered)
            return 0;
        if (auto detached = instance::launch::background(); !detached)
            return failed("Could not start Orv: ", detached.error());
        return 0;
    } else if (!testing) {
        auto owned = instance::connect_with(*runtime, first, instance::Mode::Own, extra, handed_count.value_or(0),
                                            handed_count ? instance::Handed::Yes : instance::Handed::No,
                                            lock_fd.release());
        if (!owned)
            return failed("Could not open Orv: ", owned.error());
        if (std::holds_alternative<instance::Forwarded>(*owned))
            return 0;
        if (auto* owner = std::get_if<instance::Owner>(&*owned)) {
            start.owner = std::move(owner->instance);
            start.launches = std::move(owner->launches);
        } else if (!extra.empty()) {
            auto [sender, receiver] = instance::launch_queue();
            for (auto& launch : extra)
                (void)sender.send(std::move(launch));
            start.launches = std::move(receiver);
        }
    }

    if (const auto* restore = std::get_if<instance::RestoreSession>(&first.value()); restore && restore->after)
        instance::wait_for_exit(static_cast<pid_t>(*restore->after));
    if (has(arguments, diagnostics::harness::visible_tests_option)) {
        if (!start.paths.empty()) {
            std::fputs("visible Zemlang tests do not accept paths\n", stderr);
            return 1;
        }
        if (auto settings = diagnostics::harness::visible_tests_from_env(); !settings) {
            std::fprintf(stderr, "%s\n", settings.error().message.c_str());
            return 1;
        }
    } else {
        auto benchmark = diagnostics::harness::benchmark_from_env();
        if (!benchmark) {
            std::fprintf(stderr, "%s\n", benchmark.error().message.c_str());
            return 1;
        }
        if (auto diagnostics = diagnostics::harness::diagnostics_from_env(); !diagnostics) {
            std::fprintf(stderr, "%s\n", diagnostics.error().message.c_str());
            return 1;
        }
    }
    return run_application(argc, argv, std::move(start));
}

} // namespace orv
