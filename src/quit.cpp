/*
 * Ends the program once nothing unsaved would be lost. The quit sequence asks each workspace
 * window to put its text into recovery or show that it has none unsaved, and gives up the instance
 * only if all agree. Signals take the same path: the handler writes one byte to a pipe, and a
 * timer on the main thread polls that pipe and starts the sequence.
 */
#include "quit.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <optional>

#include <fmt/format.h>

#include "base/log.h"
#include "files/io.h"
#include "instance/instance.h"
#include "settings.h"
#include "workspace_window.h"

namespace orv::quit {

namespace fw = orv::framework;

namespace {

void give_up(fw::App& app)
{
    if (auto* running = app.try_global<instance::RunningInstance>())
        instance::quit(*running);
    else
        app.quit();
}

// The signal handler may only write to the pipe; the main thread reads it.
std::atomic<int> signal_pipe_write{-1};
std::atomic<int> signal_pipe_read{-1};
// Stays set after the first signal, even when the quit is refused, so a later signal of any of the
// three kinds takes the short way out.
volatile sig_atomic_t signalled = 0;

extern "C" void on_signal(int number)
{
    if (signalled) {
        // Asked twice: the user wants out now.
        ::signal(number, SIG_DFL);
        ::raise(number);
        // The raised signal is blocked while its own handler runs, so the default action ends the
        // process only on this return.
        return;
    }
    signalled = 1;
    const char byte = 1;
    // The interrupted code may be about to read errno, which the write can change.
    const int saved = errno;
    (void)!::write(signal_pipe_write.load(), &byte, 1);
    errno = saved;
}

struct SignalWatch {
    std::optional<fw::Task<void>> task;
};

void look_for_signal_soon(fw::App& app)
{
    auto* watch = app.try_global<SignalWatch>();
    if (watch == nullptr)
        return;
    // The read end does not block, so an empty pipe gives -1 and the main thread goes on. Each
    // timer fires once, so the callback arms the next.
    watch->task = app.timer(std::chrono::milliseconds(100)).then(app, [](fw::App& a) {
        char bytes[16];
        // A quit refused for unsaved text leaves the program running; a second signal ends it.
        if (::read(signal_pipe_read.load(), bytes, sizeof bytes) > 0)
            quit_sequence(a);
        look_for_signal_soon(a);
    });
}

bool has_unsaved_tabs(const workspace::Workspace& state, const fw::App& app)
{
    for (const auto& pane : state.panes()) {
        for (const auto& tab : pane.read(app).items()) {
            if (tab.item.is_dirty(app))
                return true;
        }
    }
    return false;
}

}  // namespace

void window_closed(fw::App& app)
{
    if (app.windows().empty())
        give_up(app);
}

bool save_before_quit(fw::WindowId window, fw::App& app)
{
    const auto workspace = workspace_of(window, app);
    if (!workspace) {
        log::target("orv").error("Could not access a workspace before quitting: the window is gone");
        return false;
    }
    return workspace->update(app, [](workspace::Workspace& state, workspace::WorkspaceCx& cx) {
        const bool hot_exit = cx.global<settings::Settings>().config().hot_exit;
        const auto flushed = hot_exit ? state.integrations().flush_snapshots(state, cx) : std::nullopt;
        // Three outcomes: no result means hot exit is off or nothing was flushed, an error means
        // the flush failed, and success lets the window go even with unsaved tabs.
        if (!flushed) {
            // Nothing can be kept for the next start: only a window without unsaved text may go.
            if (!has_unsaved_tabs(state, cx.app()))
                return true;
            state.toast("Unsaved changes; save or close them first", true, cx);
            return false;
        }
        if (!*flushed) {
            const auto& message = flushed->error().message;
            log::target("orv").error("Could not save recovery data before quitting: {}", message);
            state.toast(fmt::format("Could not save recovery data: {}. Save your changes before quitting.", message),
                        true, cx);
            return false;
        }
        return true;
    });
}

void quit_sequence(fw::App& app)
{
    const auto windows = app.windows();
    if (windows.empty()) {
        give_up(app);
        return;
    }
    // Stays true when no workspace window is open, so windows of other kinds do not hold up the
    // quit.
    bool ok = true;
    for (const auto* window : windows) {
        if (!is_workspace_window(window->id(), app))
            continue;
        // Every window is visited, so that each one that cannot keep its text says so.
        ok = save_before_quit(window->id(), app) && ok;
    }
    if (ok)
        give_up(app);
}

void quit_on_signals(fw::App& app)
{
    // The pipe is made once; a later call reuses it.
    if (signal_pipe_read.load() < 0) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
            log::target("orv").warn("Could not watch for signals to quit: {}", files::error_text(errno));
            return;
        }
        // Both ends are stored before the handlers are installed, so the handler finds a valid
        // descriptor.
        signal_pipe_read = ends[0];
        signal_pipe_write = ends[1];
    }
    signalled = 0;
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : {SIGTERM, SIGHUP, SIGINT})
        ::sigaction(number, &action, nullptr);
    // Must come before the first look, which arms no timer without this global.
    app.set_global(SignalWatch{});
    look_for_signal_soon(app);
}

}  // namespace orv::quit
