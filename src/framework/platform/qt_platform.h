#pragma once
// The desktop platform on Qt: windows, text, clipboard, panels, URLs, appearance and menus.
// Needs the EventLoop's application object to exist.

#include <memory>

#include "framework/platform/platform.h"

namespace orv::framework::platform {

std::unique_ptr<Platform> make_qt_platform();

}  // namespace orv::framework::platform
