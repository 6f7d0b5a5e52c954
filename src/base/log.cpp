/*
 * Configures spdlog once, then hands out named loggers from its registry, which shares ownership,
 * so the returned references outlast the call.
 */
#include "base/log.h"

#include <mutex>
#include <string>

#include <spdlog/cfg/env.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

namespace orv::log {

namespace {

std::once_flag initialised;

void init_once()
{
    spdlog::set_level(spdlog::level::warn);
    spdlog::cfg::load_env_levels();
}

}  // namespace

void init() { std::call_once(initialised, init_once); }

spdlog::logger& target(std::string_view name)
{
    init();
    static std::mutex creating;
    // Look-up and registration share one lock; otherwise two threads could both miss a name, and
    // spdlog throws on registering a duplicate.
    const std::lock_guard lock(creating);
    const std::string key(name);
    if (auto existing = spdlog::get(key))
        return *existing;
    // Registered loggers get their level from the filter read by init().
    auto logger = std::make_shared<spdlog::logger>(key, std::make_shared<spdlog::sinks::stderr_sink_mt>());
    spdlog::initialize_logger(logger);
    return *logger;
}

}  // namespace orv::log
