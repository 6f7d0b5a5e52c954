#pragma once
// The window's toasts: short notes in its corner, each gone about four seconds after it showed.
// The Workspace logs the errors among them and runs the timers that expire them.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "framework/element.h"
#include "framework/executor.h"

namespace orv::theme {
struct Theme;
}  // namespace orv::theme

namespace orv::workspace {

struct Toast {
    std::string text;
    framework::Clock::time_point created;
    bool error = false;
};

class Toasts {
public:
    // When, after a toast shows, its expiry is first tried.
    static constexpr auto lifetime = std::chrono::seconds(4);

    const std::vector<Toast>& shown() const { return m_shown; }
    void add(std::string text, bool error, framework::Clock::time_point now);
    // Drops every toast old enough. Gives whether the toast shown at `created` is still there,
    // waiting for its time: a coarse timer may fire a little early.
    bool expire(framework::Clock::time_point created, framework::Clock::time_point now);
    // Drops the toasts with this text, such as a progress note once its work ends.
    void remove(std::string_view text);

private:
    std::vector<Toast> m_shown;
};

// The toasts stacked in the window's lower right corner above the status bar, newest last.
framework::AnyElement render_toasts(const std::vector<Toast>& toasts, const theme::Theme& theme);

}  // namespace orv::workspace
