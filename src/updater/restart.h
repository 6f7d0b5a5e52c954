#pragma once
// The restart into a staged update: save the windows into an update session, exchange the
// installation with the staged one, add the release notes, start the helper that runs the new
// program once this process has ended, hand the session on and quit. A failure after the exchange
// puts the previous installation back; every failure leaves the program running with the update
// still staged.

#include "framework/app.h"

namespace orv::updater {

// Starts the restart when an update is staged, nothing is being installed and no check with the
// intent to restart is awaited.
void restart(framework::App& app);

}  // namespace orv::updater
