#pragma once
// Leveled logging to standard error. The filter defaults to "warn" and SPDLOG_LEVEL overrides
// it, per target too ("info,orv::git=debug"). Targets are module paths such as "orv::workspace".

#include <string_view>

#include <spdlog/logger.h>

namespace orv::log {

// Reads the filter from the environment; call once at start-up, before any target is used.
void init();

// The logger of one target, created on first use with the filter's level for that name.
spdlog::logger& target(std::string_view name);

}  // namespace orv::log
