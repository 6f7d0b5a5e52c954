/*
 * Decides which window shows a path handed to the program, and opens it there. Requests arrive
 * through `listen_cli`, whose loop waits in the background and passes each to `handle`, which
 * tells paths, documents and session restores apart. `open_from` derives a root from the paths,
 * and `open_beside` places them: folders get their windows first, then files look for a fitting
 * one. Trust travels along as a flag, set for `Paths` and clear for `Documents`. Window searches
 * go through `workspaces`, which lists an active workspace window first and so favours it.
 */
#include "open_paths.h"

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <stop_token>
#include <string_view>

#include "base/log.h"
#include "base/strings.h"
#include "files/io.h"
#include "instance/instance.h"
#include "updater/session/session.h"
#include "workspace/loading/loading.h"
#include "workspace/normalize.h"
#include "workspace_window.h"

namespace orv::open_paths {

namespace fw = orv::framework;
namespace fs = std::filesystem;
using workspace::Workspace;

namespace {

spdlog::logger& logger() { return log::target("orv::open_paths"); }

// Removes symbolic links, `.` and `..`, so two spellings of one file compare equal. `canonical`
// needs the path to exist, so an empty result also stands for a missing or unreachable path.
std::optional<fs::path> resolved(const fs::path& path)
{
    std::error_code error;
    auto out = fs::canonical(path, error);
    if (error)
        return std::nullopt;
    return out;
}

// A path that cannot be resolved comes back as given, so the result need be neither canonical nor
// existing.
fs::path canonical_or_given(const fs::path& path) { return resolved(path).value_or(path); }

// A path that cannot be examined counts as no folder; the overload with an error code reports
// failure without throwing.
bool is_folder(const fs::path& path)
{
    std::error_code error;
    return fs::is_directory(path, error);
}

bool is_file(const fs::path& path)
{
    std::error_code error;
    return fs::is_regular_file(path, error);
}

// Compares whole components, not text, so `/a/bc` is not inside `/a/b`, while a path is inside
// itself. Nothing is looked up on disk: both sides must have been resolved alike beforehand.
bool inside(const fs::path& path, const fs::path& root)
{
    auto r = root.begin();
    auto p = path.begin();
    for (; r != root.end(); ++r, ++p) {
        // A trailing separator leaves an empty last component that any path matches.
        if (r->empty() && std::next(r) == root.end())
            return true;
        if (p == path.end() || *p != *r)
            return false;
    }
    return true;
}

// The root directory counts as a component: `/` has depth 1 and `/a/b` has 3. An absolute root
// therefore always beats the starting 0 in `deepest_holder`.
std::size_t depth(const fs::path& path) { return static_cast<std::size_t>(std::distance(path.begin(), path.end())); }

std::optional<fs::path> parent_of(const fs::path& path)
{
    // `parent_path` of `/` is `/` itself, which would otherwise pass as a parent.
    if (!path.has_relative_path() && path.has_root_path())
        return std::nullopt;
    auto parent = path.parent_path();
    // A bare relative name such as `a.txt` ends here.
    if (parent.empty())
        return std::nullopt;
    return parent;
}

// Keeps the order of first appearance, which later decides the order in which windows are chosen
// and focused.
template <class Item>
void push_unique(std::vector<Item>& list, Item path)
{
    if (std::find(list.begin(), list.end(), path) == list.end())
        list.push_back(std::move(path));
}

// Empty for a window without a workspace as well as for one without a root. The root is resolved
// on each call so that it compares with resolved paths.
std::optional<fs::path> root_of(fw::WindowId window, const fw::App& app)
{
    const auto workspace = workspace_of(window, app);
    if (!workspace)
        return std::nullopt;
    const auto& root = workspace->read(app).root();
    if (!root)
        return std::nullopt;
    return canonical_or_given(*root);
}

std::optional<fw::WindowId> first_without_root(const fw::App& app)
{
    for (const auto window : workspaces(app)) {
        if (const auto workspace = workspace_of(window, app); workspace && !workspace->read(app).root())
            return window;
    }
    return std::nullopt;
}

// Among the windows whose root holds the path, the one with the deepest root; the earliest wins a tie.
std::optional<fw::WindowId> deepest_holder(const fs::path& path, const std::vector<fw::WindowId>& windows,
                                           const fw::App& app)
{
    std::optional<fw::WindowId> chosen;
    std::size_t deepest = 0;
    for (const auto window : windows) {
        const auto window_root = root_of(window, app);
        // With windows on `/a` and `/a/b`, the file `/a/b/c.txt` goes to the second, whose depth 3
        // beats 2.
        if (window_root && inside(path, *window_root) && depth(*window_root) > deepest) {
            deepest = depth(*window_root);
            chosen = window;
        }
    }
    return chosen;
}

// Why a path cannot be found: a missing name, or a file where a folder must be.
int missing_error(const fs::path& path)
{
    struct stat facts {};
    // `errno` means something only after a failed call, so a path that `stat` does find is
    // reported as ENOENT.
    return ::stat(path.c_str(), &facts) == 0 ? ENOENT : errno;
}

// A path that is opened, or, with a notice, only told about in the window that would show it.
struct Target {
    fs::path path;
    std::optional<std::string> notice;
    // The notice takes part in the comparison, so `push_unique` keeps a path to open apart from
    // the same path with a notice.
    friend bool operator==(const Target&, const Target&) = default;
};

// Only a window that still asks before trusting its repositories changes.
void lift_trust(fw::WindowId window, fw::App& app)
{
    const auto workspace = workspace_of(window, app);
    if (!workspace || !workspace->read(app).trust_scope().withdrawn)
        return;
    workspace->update(app, [](Workspace& state, workspace::WorkspaceCx& cx) {
        std::optional<fs::path> root;
        if (state.root())
            root = workspace::normalize(*state.root());
        state.set_trust_scope({root, false, false}, cx);
    });
}

// Reports a failure itself, so callers only have to skip the item.
std::optional<fw::WindowId> new_window(fw::App& app)
{
    auto opened = open_workspace_window(std::nullopt, {}, app);
    if (!opened) {
        report_window_failure(opened.error(), app);
        return std::nullopt;
    }
    return *opened;
}

std::optional<fs::path> path_of_file_url(std::string_view url)
{
    const auto colon = url.find(':');
    if (colon == std::string_view::npos || ascii_lower(url.substr(0, colon)) != "file")
        return std::nullopt;
    std::string_view rest = url.substr(colon + 1);
    // Cut before decoding, so an escaped `%23` or `%3F` stays part of the name.
    rest = rest.substr(0, rest.find_first_of("?#"));
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        const auto slash = rest.find('/');
        const auto host = ascii_lower(rest.substr(0, slash));
        if (!host.empty() && host != "localhost")
            return std::nullopt;
        // Without a slash everything was host; the rest becomes empty and fails the next check.
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    }
    if (!rest.starts_with('/'))
        return std::nullopt;
    std::string decoded;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        // The bound makes sure that two characters follow. `%41` gives 4 * 16 + 1 = 65, the letter
        // A; a `%` without two hexadecimal digits is kept as it stands.
        if (rest[i] == '%' && i + 2 < rest.size()) {
            const int high = hex_digit_value(rest[i + 1]);
            const int low = hex_digit_value(rest[i + 2]);
            if (high >= 0 && low >= 0) {
                decoded.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        decoded.push_back(rest[i]);
    }
    // A path cannot hold a NUL.
    if (decoded.find('\0') != std::string::npos)
        return std::nullopt;
    return fs::path(decoded);
}

void activate_or_open_empty(fw::App& app)
{
    const auto windows = workspaces(app);
    if (!windows.empty()) {
        activate_window(windows.front(), app);
        return;
    }
    auto opened =
        open_workspace_window_with_focus(std::nullopt, {}, std::nullopt, default_trust(std::nullopt), true, app);
    if (!opened) {
        report_window_failure(opened.error(), app);
        return;
    }
    activate_window(*opened, app);
}

// Signal 0 is not delivered and only tests for the process. EPERM means that it exists but may not
// be signalled.
bool process_exists(std::uint32_t pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM; }

}  // namespace

// URLs that give no local path are dropped, so the result can be shorter than the input and
// positions need not match.
std::vector<fs::path> paths_from_urls(const std::vector<std::string>& urls)
{
    std::vector<fs::path> out;
    for (const auto& url : urls) {
        if (auto path = path_of_file_url(url))
            out.push_back(std::move(*path));
    }
    return out;
}

std::vector<fw::WindowId> workspaces(const fw::App& app)
{
    std::vector<fw::WindowId> out;
    std::optional<fw::WindowId> active;
    for (const auto* window : app.windows()) {
        if (!workspace_of(window->id(), app))
            continue;
        // The first active window is set aside and put in front at the end; the others keep the
        // application's order.
        if (!active && window->is_active())
            active = window->id();
        else
            out.push_back(window->id());
    }
    if (active)
        out.insert(out.begin(), *active);
    return out;
}

void set_root(fw::WindowId window, const fs::path& root, bool trusted, fw::App& app)
{
    const auto workspace = workspace_of(window, app);
    if (!workspace)
        return;
    workspace->update(app, [&](Workspace& state, workspace::WorkspaceCx& cx) {
        if (trusted)
            state.set_project_root_with_trust_scope(root, false, workspace::normalize(root), false, cx);
        else
            state.set_project_root_with_trust_scope(root, true, std::nullopt, false, cx);
    });
}

void open_from(const std::vector<fs::path>& paths, bool trusted, fw::App& app)
{
    if (paths.empty()) {
        open_beside(std::nullopt, paths, trusted, app);
        return;
    }
    // The first folder becomes the root wherever it stands in the list; without one, the parent of
    // the first path does. `a.txt /src` thus gives `/src`.
    const auto folder = std::find_if(paths.begin(), paths.end(), [](const fs::path& p) { return is_folder(p); });
    const auto chosen = canonical_or_given(folder != paths.end() ? *folder : paths.front());
    std::optional<fs::path> root;
    if (is_folder(chosen))
        root = chosen;
    else if (const auto parent = parent_of(chosen))
        root = canonical_or_given(*parent);
    open_beside(root, paths, trusted, app);
}

// An empty result means only that there is no refusal to report: a missing path and a folder give
// one too. Otherwise the file is opened as a trial to learn the reason.
std::optional<std::string> refusal(const fs::path& path)
{
    std::error_code error;
    if (!fs::exists(path, error) || fs::is_directory(path, error))
        return std::nullopt;
    const auto opened = files::open_regular_file(path);
    if (opened)
        return std::nullopt;
    return workspace::open_failure_text(path, opened.error().message());
}

// Works in three passes: sort the paths into folders and targets, give each folder a window, then
// place the targets. Folders go first so that files inside them find a window that holds them.
// `root` picks no window here; it only helps to decide the focus at the end.
void open_beside(const std::optional<fs::path>& root, const std::vector<fs::path>& paths, bool trusted, fw::App& app)
{
    std::vector<fs::path> folders;
    std::vector<Target> targets;
    std::vector<fs::path> missing_parents;
    for (const auto& path : paths) {
        if (const auto real = resolved(path)) {
            if (is_folder(*real))
                push_unique(folders, *real);
            else if (is_file(*real))
                push_unique(targets, Target{*real, std::nullopt});
            else if (auto notice = refusal(*real))
                push_unique(targets, Target{*real, std::move(notice)});
            continue;
        }
        // The window whose folder holds a missing path says so; only without one does its
        // folder open.
        const auto normal = workspace::normalize(path);
        Target told{normal, workspace::open_failure_text(normal, files::error_text(missing_error(normal)))};
        if (deepest_holder(normal, workspaces(app), app)) {
            push_unique(targets, std::move(told));
            continue;
        }
        const auto parent = parent_of(path);
        if (!parent) {
            logger().warn("Could not open path: {}", path.string());
            continue;
        }
        const auto real_parent = canonical_or_given(*parent);
        // For `/a/file.txt/x` the parent is itself a file, so there is no folder to open.
        if (is_file(real_parent)) {
            logger().warn("Could not open path: {}", path.string());
            continue;
        }
        push_unique(missing_parents, real_parent);
        push_unique(targets, std::move(told));
    }
    // Parents of missing paths follow the folders named in the request, so they are handled later,
    // and the last folder's window gets the focus.
    for (auto& parent : missing_parents)
        push_unique(folders, std::move(parent));
    if (folders.empty() && targets.empty())
        return;

    std::vector<fw::WindowId> folder_windows;
    for (const auto& folder : folders) {
        std::optional<fw::WindowId> chosen;
        for (const auto window : workspaces(app)) {
            // Equality, not containment: a subfolder of an open root still gets a window of its
            // own.
            if (root_of(window, app) == folder) {
                chosen = window;
                break;
            }
        }
        if (chosen) {
            // Trust is only ever raised here; an untrusted request leaves the window as it was.
            if (trusted)
                lift_trust(*chosen, app);
        } else {
            chosen = first_without_root(app);
            if (!chosen)
                chosen = new_window(app);
            if (!chosen)
                continue;
            set_root(*chosen, folder, trusted, app);
        }
        folder_windows.push_back(*chosen);
    }
    std::optional<fw::WindowId> focus;
    if (!folder_windows.empty())
        focus = folder_windows.back();

    for (const auto& [file, notice] : targets) {
        std::optional<fw::WindowId> chosen;
        // Listed anew for each target, since the previous one may have opened a window. The choice
        // runs from a window with the file open, to the deepest root holding it, to a window
        // without a root, to a new one.
        const auto windows = workspaces(app);
        for (const auto window : windows) {
            if (workspace_of(window, app)->read(app).has_open_path(file, app)) {
                chosen = window;
                break;
            }
        }
        if (!chosen)
            chosen = deepest_holder(file, windows, app);
        if (!chosen)
            chosen = first_without_root(app);
        if (!chosen)
            chosen = new_window(app);
        if (!chosen)
            continue;
        const auto workspace = workspace_of(*chosen, app);
        if (!workspace)
            continue;
        // Once the window has this root, further targets from the same folder find it through
        // `deepest_holder` and need no window of their own.
        if (!workspace->read(app).root()) {
            if (const auto parent = parent_of(file))
                set_root(*chosen, *parent, trusted, app);
        }
        const auto& state = workspace->read(app);
        // A trusted file outside the root does not lift the trust question for the repository in
        // this window.
        if (trusted && state.trust_scope().withdrawn && state.root() && inside(file, canonical_or_given(*state.root())))
            lift_trust(*chosen, app);
        auto* window = app.window(*chosen);
        workspace->update(app, [&, &file = file, &notice = notice](Workspace& inner, workspace::WorkspaceCx& cx) {
            // A target with a notice is only told about. For the others an open tab is tried
            // first, so the same file is not opened twice.
            if (notice)
                inner.toast(*notice, true, cx);
            else if (!inner.activate_open_path(file, cx))
                (void)inner.open_file_with(file, std::nullopt, std::nullopt, *window, cx);
        });
        // The focus stays put while targets lie under `root` or land in a window of a requested
        // folder. Opening `/p` and `/etc/hosts` with no other window moves it to the window made
        // for `hosts`. With no folders, `focus` starts empty and the first target's window takes
        // it.
        const bool keeps_focus =
            focus && ((root && inside(file, *root)) ||
                      std::find(folder_windows.begin(), folder_windows.end(), *chosen) != folder_windows.end());
        if (!keeps_focus)
            focus = *chosen;
    }
    if (focus)
        activate_window(*focus, app);
}

void handle(const instance::OpenRequest& request, fw::App& app)
{
    // A request held for handing on is now being dealt with, so it is cleared first.
    if (auto* running = app.try_global<instance::RunningInstance>(); running && running->holds())
        running->get()->clear_held();
    const auto as_paths = [](const std::vector<std::string>& texts) {
        return std::vector<fs::path>(texts.begin(), texts.end());
    };
    if (const auto* paths = std::get_if<instance::Paths>(&request.value())) {
        if (paths->paths.empty())
            activate_or_open_empty(app);
        else
            open_from(as_paths(paths->paths), true, app);
        return;
    }
    if (const auto* documents = std::get_if<instance::Documents>(&request.value())) {
        if (documents->paths.empty())
            activate_or_open_empty(app);
        else
            open_from(as_paths(documents->paths), false, app);
        return;
    }
    // `std::get` throws on any other alternative, so a new kind of request needs its own branch
    // above.
    restore_session(std::get<instance::RestoreSession>(request.value()).path, true, app);
}

void restore_session(const fs::path& session, bool later_launch, fw::App& app)
{
    std::error_code error;
    (void)fs::status(session, error);
    if (error || !fs::exists(session, error)) {
        activate_or_open_empty(app);
        return;
    }
    auto restored = updater::session::restore_path(session, later_launch, app);
    if (restored) {
        activate_window(*restored, app);
        return;
    }
    logger().error("Could not restore the update session: {}", restored.error().message);
    activate_or_open_empty(app);
    // The toast needs a window to appear in, and the list can still be empty if opening one failed
    // as well.
    if (const auto windows = workspaces(app); !windows.empty()) {
        workspace_of(windows.front(), app)->update(app, [](Workspace& state, workspace::WorkspaceCx& cx) {
            state.toast("Could not reopen the update session. Recovery files have been kept.", true, cx);
        });
    }
}

namespace {

// The launch loop: a background wait for the next launch, then its handling on the main thread.
struct CliListener {
    std::shared_ptr<instance::LaunchReceiver> receiver;
    // The step in progress; each stage of the loop replaces it with the next.
    std::optional<fw::Task<void>> task;
};

void wait_for_next(const std::shared_ptr<CliListener>& listener, fw::App& app);

// The next wait starts only after the handling returns, so launches are taken one at a time.
void handle_then_wait(const std::shared_ptr<CliListener>& listener, instance::OpenRequest request, fw::App& app)
{
    handle(request, app);
    wait_for_next(listener, app);
}

void wait_for_next(const std::shared_ptr<CliListener>& listener, fw::App& app)
{
    auto received = app.background_spawn([receiver = listener->receiver](std::stop_token stop) {
        while (!stop.stop_requested()) {
            // The timeout lets the loop notice a stop request about every 200 ms even when no
            // launch arrives.
            if (auto request = receiver->receive_for(std::chrono::milliseconds(200)))
                return request;
        }
        return std::optional<instance::OpenRequest>();
    });
    // The listener owns this task, so a shared pointer in the continuation would form a cycle and
    // keep both alive. An empty request, sent after a stop, ends the loop here.
    listener->task = std::move(received).then(app, [weak = std::weak_ptr(listener)](
                                                       std::optional<instance::OpenRequest> request, fw::App& a) {
        const auto listener = weak.lock();
        if (!listener || !request)
            return;
        const auto* restore = std::get_if<instance::RestoreSession>(&request->value());
        if (restore == nullptr || !restore->after) {
            handle_then_wait(listener, std::move(*request), a);
            return;
        }
        // A restore after a quitting Orv waits for it to end; a quit meanwhile hands the restore on.
        if (auto* running = a.try_global<instance::RunningInstance>())
            instance::hold(*request, *running);
        const auto pid = *restore->after;
        auto waited = a.background_spawn([pid](std::stop_token stop) {
            // Bounds the wait to three minutes, after which the restore goes ahead even if the
            // process is still there.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(180);
            while (!stop.stop_requested() && process_exists(pid) && std::chrono::steady_clock::now() < deadline)
                instance::pause_for(std::chrono::milliseconds(50));
        });
        // No further launch is received until this restore has been handled, because only
        // `handle_then_wait` starts the next wait.
        listener->task = std::move(waited).then(a, [weak = std::weak_ptr(listener), request = *request](fw::App& b) {
            if (const auto still = weak.lock())
                handle_then_wait(still, request, b);
        });
    });
}

// Lives as long as the application.
struct CliListeners {
    std::vector<std::shared_ptr<CliListener>> listeners;
};

}  // namespace

void listen_cli(instance::LaunchReceiver receiver, fw::App& app)
{
    auto listener = std::make_shared<CliListener>();
    listener->receiver = std::make_shared<instance::LaunchReceiver>(std::move(receiver));
    auto& all = app.has_global<CliListeners>() ? app.global<CliListeners>() : app.set_global(CliListeners{});
    // The continuations hold weak pointers, so this list is what keeps the listener alive after
    // the function returns.
    all.listeners.push_back(listener);
    wait_for_next(listener, app);
}

}  // namespace orv::open_paths
