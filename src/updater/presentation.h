#pragma once
// What the About window, the status bar and the debug dump show of the updater, and the About
// window's update button. Without the updater global the program shows the state of a program
// that does not update itself.

#include <string>
#include <string_view>

#include "framework/app.h"

namespace orv::updater {

struct Presentation {
    std::string status;       // the sentence under the version
    std::string_view action;  // the button's label, and the status bar item's when prominent
    bool prominent = false;
};

// A read of the updater global; cheap enough for every render.
Presentation presentation(const framework::App& app);

// The About window's update button: the restart when an update is staged, the download page
// when the installation cannot replace itself, a check otherwise.
void perform_action(framework::App& app);

}  // namespace orv::updater
