#pragma once
// The platform's event loop on the main thread, and a Dispatcher that runs on it with a pool of
// background threads.

#include <memory>
#include <string>

#include "framework/executor.h"

namespace orv::framework::platform {

class EventLoop {
public:
    // Creates the platform application; one per process, on the main thread.
    EventLoop(int& argc, char** argv);
    ~EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    // A dispatcher whose main-thread jobs and timers run on this loop.
    std::unique_ptr<Dispatcher> make_dispatcher(std::size_t background_threads) const;

    // The name the desktop knows the program by: its desktop entry's, which gives the windows
    // their icon and groups them.
    void set_application_id(const std::string& id);

    // Runs until quit() is called; returns the exit code.
    int run();
    void quit(int exit_code = 0);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace orv::framework::platform
