#pragma once
// The event of a view that closes itself, on cancel or confirm: whoever showed it hears it and
// takes the view away. It sits below the window so that views the window shows, such as the
// picker, can emit it without knowing the window.

namespace orv::ui {

struct DismissEvent {};

}  // namespace orv::ui
