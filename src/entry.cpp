/*
 * Carries a process from its command line to its exit status. The entry point splits the
 * arguments, answers the options that end at once and builds the first open request; outside test
 * runs it then hands that request to a running instance, starts a background one, or claims the
 * instance and runs the application itself. Two aids for tests and benchmarks poll the windows
 * with timers that arm themselves again and write JSON files. Their state lives in app globals,
 * because the timer callbacks hold only weak pointers to it.
 */
#include "entry.h"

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

#include <nlohmann/json.hpp>

#include "actions.h"
#include "assets.h"
#include "base/json_name.h"
#include "base/log.h"
#include "benchmark/release.h"
#include "config.h"
#include "diagnostics/driver/config.h"
#include "diagnostics/harness.h"
#include "diagnostics/trace.h"
#include "editor/editor.h"
#include "files/io.h"
#include "framework/platform/event_loop.h"
#include "framework/platform/qt_platform.h"
#include "framework/window.h"
#include "instance/instance.h"
#include "instance/launch.h"
#include "keymap.h"
#include "open_paths.h"
#include "recovery.h"
#include "settings.h"
#include "startup.h"
#include "updater/session/session.h"
#include "workspace/workspace.h"
#include "workspace_window.h"
#include "zemlang_visible/zemlang_visible.h"

namespace orv {

namespace fw = orv::framework;
namespace fs = std::filesystem;
using instance::OpenRequest;

namespace {

bool has(const std::vector<std::string>& arguments, std::string_view option)
{
    return std::find(arguments.begin(), arguments.end(), option) != arguments.end();
}

// Gives back exit status 1 so that callers can return it directly. The precision goes with the
// sentence because a string_view need not end in a null byte.
int failed(std::string_view sentence, const Error& error)
{
    std::fprintf(stderr, "%.*s%s\n", static_cast<int>(sentence.size()), sentence.data(), error.message.c_str());
    return 1;
}

// A desktop start names its files as file:// URLs.
std::vector<std::string> desktop_paths(const std::vector<std::string>& arguments)
{
    std::vector<std::string> out;
    for (const auto& argument : arguments) {
        // Tested argument by argument, so plain paths and URLs may be mixed and keep their order.
        // A URL that yields no path adds nothing.
        if (!argument.starts_with("file:")) {
            out.push_back(argument);
            continue;
        }
        for (const auto& path : open_paths::paths_from_urls({argument}))
            out.push_back(path.string());
    }
    return out;
}

// The benchmark measures one file, which must be there to open.
bool one_fixture(const std::vector<std::string>& paths)
{
    std::error_code error;
    // The size is tested first, so front() is not called on an empty list. The error_code overload
    // does not throw: a path that cannot be examined counts as no fixture.
    return paths.size() == 1 && fs::is_regular_file(paths.front(), error);
}

// For the variables presence alone counts, even with an empty value. A test run skips both the
// probe and the claim on the instance in main, so it neither forwards its request nor needs a
// runtime folder.
bool test_mode(const std::vector<std::string>& arguments)
{
    return has(arguments, diagnostics::harness::visible_tests_option) || std::getenv("ORV_AUTOTEST") != nullptr ||
           std::getenv(diagnostics::harness::benchmark_variable) != nullptr ||
           std::getenv(diagnostics::harness::diagnostics_variable) != nullptr;
}

// Fails when there is no recovery folder. main keeps the failure as a value instead of ending on
// it, since a process can still run on its own without this folder.
Result<fs::path> runtime_folder()
{
    auto recovery_folder = recovery::dir();
    if (!recovery_folder)
        return tl::unexpected(recovery_folder.error());
    return instance::runtime_dir(config::Config::dir(), *recovery_folder);
}

// How long a desktop start retries a failing probe; tests of the real program shorten it.
std::chrono::milliseconds desktop_retry()
{
    if (const char* text = std::getenv("ORV_TEST_DESKTOP_RETRY_MS")) {
        char* end = nullptr;
        const long value = std::strtol(text, &end, 10);
        // The whole text must be a number of zero or more: "250" gives 250 ms, while "", "250ms"
        // and "-1" fall through to the 180 seconds.
        if (end != text && *end == '\0' && value >= 0)
            return std::chrono::milliseconds(value);
    }
    return std::chrono::seconds(180);
}

// Tests of the real program read what its windows show from the file ORV_TEST_WINDOWS names:
// each window's root and tab paths, rewritten whenever they change.
struct WindowsDump {
    fs::path path;
    // The text of the last successful write, compared on each round so that an unchanged state
    // writes nothing.
    std::string last;
    std::optional<fw::Task<void>> task;
};

// Windows without a workspace are skipped and tabs without a path left out, so a window with no
// root and one pathless tab gives [{"root":null,"tabs":[]}].
std::string windows_text(const fw::App& app)
{
    auto out = nlohmann::json::array();
    for (const auto* window : app.windows()) {
        const auto workspace = workspace_of(window->id(), app);
        if (!workspace)
            continue;
        const auto& shown = workspace->read(app);
        auto tabs = nlohmann::json::array();
        for (const auto& pane : shown.panes()) {
            for (const auto& tab : pane.read(app).items()) {
                if (auto path = tab.item.path(app))
                    tabs.push_back(json_name(path->native()));
            }
        }
        out.push_back(
            {{"root", shown.root() ? nlohmann::json(json_name(shown.root()->native())) : nlohmann::json(nullptr)},
             {"tabs", std::move(tabs)}});
    }
    return out.dump();
}

// Looks once after 50 ms and then arms itself again. The dump owns the task, so a strong pointer
// in the callback would make the two keep each other alive; with the weak one the rounds end once
// the global lets the dump go.
void dump_windows_soon(const std::shared_ptr<WindowsDump>& dump, fw::App& app)
{
    dump->task = app.timer(std::chrono::milliseconds(50)).then(app, [weak = std::weak_ptr(dump)](fw::App& a) {
        const auto still = weak.lock();
        if (!still)
            return;
        if (auto text = windows_text(a); text != still->last) {
            // Written under a second name and renamed over the target, so a reader polling the
            // file finds the old text or the new one, not half of it. `last` moves only after a
            // successful write; a failed one is tried again in the next round.
            const auto temporary = fs::path(still->path.string() + ".tmp");
            if (files::write_all(temporary, text)) {
                std::error_code ignored;
                fs::rename(temporary, still->path, ignored);
                still->last = std::move(text);
            }
        }
        dump_windows_soon(still, a);
    });
}

// Holds the owning reference for as long as the app keeps its globals.
struct WindowsDumps {
    std::shared_ptr<WindowsDump> dump;
};

void start_windows_dump(fw::App& app)
{
    const char* path = std::getenv("ORV_TEST_WINDOWS");
    if (path == nullptr || *path == '\0')
        return;
    auto dump = std::make_shared<WindowsDump>();
    dump->path = path;
    // Without this the dump would die when the function returns, and with it the polling.
    app.set_global(WindowsDumps{dump});
    dump_windows_soon(dump, app);
}

// Benchmarks of the real program learn from the file ORV_TEST_FIRST_FRAME names when the first
// window first showed its file's text, counted from the process's start, with the start-up's spans.
struct FirstFrame {
    fs::path path;
    // The moment main began, not the moment this was made.
    std::chrono::steady_clock::time_point started;
    std::optional<fw::Task<void>> task;
};

struct FirstFrames {
    std::shared_ptr<FirstFrame> frame;
};

// The first window that has a workspace decides; later windows are not asked. An empty buffer
// counts as no text, so the answer stays false while an empty file is shown.
bool shows_text(const fw::App& app)
{
    for (const auto* window : app.windows()) {
        const auto workspace = workspace_of(window->id(), app);
        if (!workspace)
            continue;
        const auto editor = workspace->read(app).active_editor(app);
        // The last frame drew the editor of the loaded file.
        return editor && !editor->read(app).buffer().text().empty() && window->shows_view(editor->id());
    }
    return false;
}

void look_for_first_frame(const std::shared_ptr<FirstFrame>& frame, fw::App& app)
{
    // Polls each millisecond, which keeps the wait between the frame and its detection short. Once
    // text is shown no new timer is armed, so the report is written once.
    frame->task = app.timer(std::chrono::milliseconds(1)).then(app, [weak = std::weak_ptr(frame)](fw::App& a) {
        const auto still = weak.lock();
        if (!still)
            return;
        if (!shows_text(a)) {
            look_for_first_frame(still, a);
            return;
        }
        // Read before the trace is finished and the report built, so their cost stays out of the
        // figure.
        const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - still->started;
        nlohmann::ordered_json spans = nlohmann::ordered_json::object();
        // The first of each stage, as started and long, in milliseconds from the process's start.
        for (const auto& event : diagnostics::trace::finish().events) {
            // Later events of a stage already seen are passed over. Each value is a pair: a stage
            // that starts at 12.5 and lasts 3.25 becomes [12.5,3.25].
            if (!spans.contains(std::string(event.stage)))
                spans[std::string(event.stage)] = {event.started_ms, event.duration_ms};
        }
        const nlohmann::ordered_json report{{"first_frame_ms", elapsed.count()}, {"spans", std::move(spans)}};
        const auto temporary = fs::path(still->path.string() + ".tmp");
        if (files::write_all(temporary, report.dump()))
            fs::rename(temporary, still->path);
    });
}

std::shared_ptr<FirstFrame> first_frame_wanted(const startup::Inputs& inputs)
{
    const char* path = std::getenv("ORV_TEST_FIRST_FRAME");
    // A diagnostics run installs the collector for its own fixtures, and only once.
    if (path == nullptr || *path == '\0' || inputs.diagnostics)
        return nullptr;
    // An empty path stands for a start without files; of several, the first is the one traced.
    const auto primary = inputs.paths.empty() ? fs::path() : fs::path(inputs.paths.front());
    // The trace counts from the same start as first_frame_ms, so the spans and the total can be
    // compared directly.
    diagnostics::trace::install(diagnostics::trace::make_fixtures(primary, std::nullopt), inputs.started);
    return std::make_shared<FirstFrame>(FirstFrame{path, inputs.started, std::nullopt});
}

// Sets up the loop, the app and the platform in that order, each needing the one before, then lets
// start-up open the windows and blocks until the loop ends. The result is the process's exit
// status.
int run_application(char* program, startup::Inputs inputs)
{
    // The toolkit sees no argument: it would take a path after "--" such as "-title" for one of
    // its own options.
    int argc = 1;
    // The array ends in a null pointer as a real argv does. It and argc are declared before the
    // loop, so they outlive it, as Qt requires of the arguments it is given.
    char* argv[] = {program, nullptr};
    fw::platform::EventLoop loop(argc, argv);
    loop.set_application_id("orv");
    // Half the hardware threads, but at least two: 16 give 8, 3 give 2, and 0, which the standard
    // library returns when it cannot tell, also gives 2.
    fw::App app(loop.make_dispatcher(std::max(2u, std::thread::hardware_concurrency() / 2)));
    app.set_platform(fw::platform::make_qt_platform());
    app.platform()->set_asset_source(std::make_shared<assets::EmbeddedSource>());
    // Must come before start-up: the inputs are moved away on the next line, and the collector has
    // to be in place to record start-up's spans.
    const auto first_frame = first_frame_wanted(inputs);
    startup::run(std::move(inputs), app);
    start_windows_dump(app);
    if (first_frame) {
        app.set_global(FirstFrames{first_frame});
        look_for_first_frame(first_frame, app);
    }
    // With no window open there is nothing to wait for, so the loop is not entered.
    if (app.windows().empty())
        return 0;
    loop.run();
    // Runs after the loop has ended but while the app and its globals still exist.
    app.global<instance::RunningInstance>().application_quitting();
    return zemlang_visible::exit_status(app).value_or(0);
}

}  // namespace

namespace entry {

// One pass from left to right that stops at the first unknown option. It only sorts the arguments;
// what the options mean, and whether they go together, is left to main.
Result<Arguments> parse_arguments(const std::vector<std::string>& arguments)
{
    static constexpr std::string_view flags[] = {"-h",
                                                 "--help",
                                                 "-V",
                                                 "--version",
                                                 "--foreground",
                                                 "--init-config",
                                                 "--from-desktop",
                                                 diagnostics::harness::visible_tests_option};
    // The ones Orv gives itself when it starts another Orv.
    static constexpr std::string_view with_value[] = {"--restore-update-session", "--launch-from", "--handed",
                                                      "--after-exit", "--lock-fd"};
    const auto among = [](const auto& list, const std::string& argument) {
        // Matches whole arguments only, so "--launch-from=x" is an unknown option; the value has
        // to be the next argument.
        return std::find(std::begin(list), std::end(list), argument) != std::end(list);
    };
    Arguments out;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const auto& argument = arguments[i];
        if (argument == "--") {
            // {"--foreground", "a", "--", "-b"} gives the option "--foreground" and the paths "a"
            // and "-b".
            out.paths.insert(out.paths.end(), arguments.begin() + static_cast<std::ptrdiff_t>(i) + 1, arguments.end());
            break;
        }
        // An empty argument counts as a path, while a lone "-" is taken for an option and refused.
        if (!argument.starts_with('-')) {
            out.paths.push_back(argument);
        } else if (among(flags, argument)) {
            out.options.push_back(argument);
        } else if (among(with_value, argument)) {
            // The value is taken as it is, even when it starts with "-"; a missing one is for
            // the option's reader to report.
            out.options.push_back(argument);
            // Advancing the index here keeps the loop from sorting the value as an argument of its
            // own.
            if (i + 1 < arguments.size())
                out.options.push_back(arguments[++i]);
        } else {
            return fail("unknown option '" + argument + "'");
        }
    }
    return out;
}

Result<Probe> probe_from_shell(const fs::path& runtime, const OpenRequest& first, bool from_desktop,
                               std::chrono::milliseconds retry_for)
{
    // The first probe comes before the retry loop, so even a retry time of zero asks once.
    auto result =
        instance::connect_with(runtime, first, instance::Mode::Probe, {}, 0, instance::Handed::No, std::nullopt);
    const auto until = std::chrono::steady_clock::now() + retry_for;
    // A shell start never enters this loop and reports its first failure at once. A desktop start
    // asks again every 100 ms and stops at the first answer, whether or not an instance was
    // running.
    while (from_desktop && !result && std::chrono::steady_clock::now() < until) {
        instance::pause_for(std::chrono::milliseconds(100));
        result =
            instance::connect_with(runtime, first, instance::Mode::Probe, {}, 0, instance::Handed::No, std::nullopt);
    }
    if (!result) {
        // Reached by a desktop start only after its retries ran out. Once an instance is started
        // with the request, the caller has nothing left to do, hence Delivered; if that fails too,
        // the probe's error is the one reported.
        if (from_desktop && instance::start_with(runtime, first))
            return Probe::Delivered;
        return tl::unexpected(result.error());
    }
    if (std::holds_alternative<instance::Forwarded>(*result))
        return Probe::Delivered;
    return Probe::NoneRunning;
}

}  // namespace entry

// Exit status 2 means a command line that could not be parsed, 1 a failure after that.
int main(int argc, char** argv)
{
    // Taken before logging and parsing, so measured start-up times include both.
    const auto started = std::chrono::steady_clock::now();
    log::init();
    auto parsed = entry::parse_arguments(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed) {
        std::fprintf(stderr, "orv: %s\n", parsed.error().message.c_str());
        std::fwrite(entry::usage.data(), 1, entry::usage.size(), stderr);
        return 2;
    }
    // Only the options are moved out; the paths stay in `parsed` until `start` takes them.
    auto arguments = std::move(parsed->options);

    // The options that end the process come before any probe or claim, so they answer the same
    // whether or not an instance is running. Help wins over version, and version over
    // --init-config.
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
    // Closed on every way out unless handed on.
    files::UniqueFd lock_fd(instance::take_lock_fd(arguments).value_or(-1));

    startup::Inputs start;
    start.started = started;
    start.paths = std::move(parsed->paths);
    start.from_desktop = has(arguments, "--from-desktop");
    // Kept as a result rather than checked here, since a test run goes on without the folder.
    auto runtime = runtime_folder();

    auto handed = instance::handed_launch(arguments, runtime ? std::optional<fs::path>(*runtime) : std::nullopt);
    if (!handed)
        return failed("Could not open Orv: ", handed.error());
    std::vector<OpenRequest> extra;
    std::optional<OpenRequest> first_handed;
    // The result holds an optional: an error has already ended the process, and an empty optional
    // means nothing was handed over. Of launches A, B and C, A becomes this process's first
    // request while B and C wait in `extra`. The list must not be empty.
    if (*handed) {
        auto launches = std::move(**handed);
        first_handed = launches.front();
        extra.assign(launches.begin() + 1, launches.end());
        if (const auto* list = first_handed->path_list()) {
            start.paths = *list;
            start.from_desktop = first_handed->is_documents();
        } else {
            // A request without a path list is taken to be a session restore; std::get would throw
            // on another kind.
            const auto& restore = std::get<instance::RestoreSession>(first_handed->value());
            start.paths = {restore.path};
            // Put back among the options so that requested_path, which reads the same vector
            // below, finds the session, and so that start-up receives it too.
            arguments.emplace_back("--restore-update-session");
            arguments.push_back(restore.path);
            start.from_desktop = false;
        }
    } else if (start.from_desktop) {
        // Only for paths from this process's own command line; those of a handed request are taken
        // as they are.
        start.paths = desktop_paths(start.paths);
    }
    // The window says so as well, but a start attached to a terminal is watched there.
    if (!*handed && has(arguments, "--foreground")) {
        for (const auto& path : start.paths) {
            if (const auto refused = open_paths::refusal(path))
                std::fprintf(stderr, "%s\n", refused->c_str());
        }
    }
    const bool testing = test_mode(arguments);
    auto session = updater::session::requested_path(arguments);
    if (!session)
        return failed("Could not open Orv: ", session.error());
    const auto& session_path = *session;

    // A handed request comes first, then a session to restore, then the paths. `after_exit`
    // travels inside the restore request and is acted on further down.
    OpenRequest first;
    if (first_handed)
        first = *first_handed;
    else if (session_path)
        first = instance::RestoreSession{session_path->string(), after_exit};
    else if (start.from_desktop)
        first = instance::Documents{start.paths};
    else
        first = instance::Paths{start.paths};

    // Without a runtime folder no other instance can be found or claimed, so the process runs
    // alone: it gives up the lock and drops the further launches.
    if (!testing && !runtime) {
        std::fprintf(stderr, "Orv opens on its own: %s\n", runtime.error().message.c_str());
        lock_fd.reset();
        extra.clear();
    } else if (!testing && !has(arguments, "--foreground")) {
        // Without --foreground this process shows no window itself. It delivers the request or
        // starts a background instance, and returns to the shell in both cases.
        auto probed = entry::probe_from_shell(*runtime, first, start.from_desktop, desktop_retry());
        if (!probed)
            return failed("Could not open Orv: ", probed.error());
        if (*probed == entry::Probe::Delivered)
            return 0;
        if (auto detached = instance::launch::background(); !detached)
            return failed("Could not start Orv: ", detached.error());
        return 0;
    } else if (!testing) {
        // Claims the instance for this process. release() gives the lock's descriptor away, so
        // lock_fd no longer closes it on return.
        auto owned = instance::connect_with(*runtime, first, instance::Mode::Own, extra, handed_count.value_or(0),
                                            handed_count ? instance::Handed::Yes : instance::Handed::No,
                                            lock_fd.valid() ? std::optional(lock_fd.release()) : std::nullopt);
        if (!owned)
            return failed("Could not open Orv: ", owned.error());
        // Another instance took the request, so there is nothing to run here.
        if (std::holds_alternative<instance::Forwarded>(*owned))
            return 0;
        // As owner, the process takes over the instance and the queue on which later launches
        // arrive.
        if (auto* owner = std::get_if<instance::Owner>(&*owned)) {
            start.instance = std::move(owner->instance);
            start.launches = std::move(owner->launches);
        } else if (!extra.empty()) {
            // Neither forwarded nor owner: the process runs alone, and the further launches get a
            // queue of their own so that start-up still receives them.
            auto [sender, receiver] = instance::launch_queue();
            for (auto& launch : extra)
                (void)sender.send(std::move(launch));
            start.launches = std::move(receiver);
        }
    }

    // Waits only once the instance is settled, and before start-up begins to restore the session.
    if (const auto* restore = std::get_if<instance::RestoreSession>(&first.value()); restore && restore->after)
        instance::wait_for_exit(static_cast<pid_t>(*restore->after));
    // The two branches exclude each other: a visible test run does not read the benchmark or
    // diagnostics settings.
    if (has(arguments, diagnostics::harness::visible_tests_option)) {
        if (!start.paths.empty()) {
            std::fputs("visible Zemlang tests do not accept paths\n", stderr);
            return 1;
        }
        auto settings = zemlang_visible::Config::from_env();
        if (!settings) {
            std::fprintf(stderr, "%s\n", settings.error().message.c_str());
            return 1;
        }
        start.visible_tests = *settings;
    } else {
        auto benchmark = benchmark::Config::from_env();
        if (!benchmark)
            return failed("Could not open Orv: ", benchmark.error());
        // Checked only when a benchmark was asked for; other starts may have any number of paths.
        if (*benchmark && !one_fixture(start.paths)) {
            std::fputs("benchmark requires exactly one fixture file\n", stderr);
            return 1;
        }
        auto diagnostics = diagnostics::Config::from_env();
        if (!diagnostics) {
            std::fprintf(stderr, "%s\n", diagnostics.error().message.c_str());
            return 1;
        }
        start.benchmark = *benchmark;
        start.diagnostics = *diagnostics;
    }
    start.arguments = arguments;
    return run_application(argv[0], std::move(start));
}

}  // namespace orv
