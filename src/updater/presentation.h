#pragma once
// What the About window and the status bar show of the updater, and the requests they make of
// it. The updater installs its answers as an App global; without it the program shows the state
// of a program that does not update itself.

#include <functional>
#include <string>
#include <string_view>

#include "framework/app.h"

namespace orv::updater {

struct Presentation {
    std::string status;      // the sentence under the version
    std::string_view label;  // the button's and the status bar item's text
    bool offers_action = false;
};

// Installed by the updater when it starts.
struct UpdaterHooks {
    std::function<Presentation(const framework::App&)> presentation;
    std::function<void(framework::App&, int intent)> check;
    // What the About window's button does in the current state.
    std::function<void(framework::App&)> act;
};

Presentation presentation(const framework::App& app);
// Starts a check now; nothing without an updater.
void check_with_intent(framework::App& app, int intent);
// The About window's button.
void perform_action(framework::App& app);

}  // namespace orv::updater
