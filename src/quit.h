#pragma once
// How the program ends: the Quit action saves every project window's recovery data first and
// stays open when one cannot; the last window closed, or a signal to end, also ends it.

#include "framework/app.h"

namespace orv::quit {

// After a window has closed: with no window of any kind left, the instance is given up.
void window_closed(framework::App& app);

// One project window's part of the quit: whether what it holds unsaved is safe.
bool save_before_quit(framework::WindowId window, framework::App& app);

// Saves every project window, in window order, and quits only when all of them could.
void quit_sequence(framework::App& app);

// SIGTERM, SIGHUP and SIGINT run the quit sequence on the main thread; a second one ends at once.
void quit_on_signals(framework::App& app);

}  // namespace orv::quit
