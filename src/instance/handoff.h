#pragma once
// What a quitting owner does with the launches it accepted but did not open: it starts a new
// Orv with them, passes the instance lock on, and forwards what did not fit on its command line.

#include "instance/instance.h"

namespace orv::instance {

void hand_off(Instance::Fields fields);

}  // namespace orv::instance
