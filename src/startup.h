#pragma once
// The running application's start, once the process knows what it is: instance, fonts, icon,
// settings and key bindings, grammar warm-up, the configuration watch, the quit handler, the
// first window and the paths beside it, readiness for launches, the updater and at most one
// harness.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "benchmark/release.h"
#include "diagnostics/driver/config.h"
#include "diagnostics/harness.h"
#include "framework/app.h"
#include "instance/instance.h"
#include "zemlang_visible/zemlang_visible.h"

namespace orv::startup {

// What the process entry hands over.
struct Inputs {
    std::vector<std::string> paths;
    std::vector<std::string> arguments;
    std::unique_ptr<instance::Instance> instance;
    std::optional<instance::LaunchReceiver> launches;
    std::optional<diagnostics::Config> diagnostics;
    std::optional<benchmark::Config> benchmark;
    std::optional<zemlang_visible::Config> visible_tests;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    bool from_desktop = false;
};

// What the start calls beyond itself. The program's own are the defaults; tests record calls.
struct Hooks {
    std::function<void(std::span<const std::filesystem::path>)> warm_grammars;
    // The benchmark's probes go in before the first window opens, so that its opening and first
    // paint are measured; the run starts once the window is there.
    std::function<void(std::chrono::steady_clock::time_point started, framework::App&)> benchmark_install;
    std::function<void(const benchmark::Config&, framework::WindowId, framework::App&)> benchmark;
    // The diagnostics install the trace collector and their paint probe before anything is traced;
    // their run starts once the first window is there.
    std::function<void(std::chrono::steady_clock::time_point started, const diagnostics::Config&, framework::App&)>
        diagnostics_install;
    std::function<void(framework::WindowId, framework::App&)> diagnostics;
    std::function<void(const std::string&, framework::WindowId, framework::App&)> autotest;
    std::function<void(const zemlang_visible::Config&, framework::WindowId, framework::App&)> visible_tests;
    // The updater starts once the first window is there, in every mode but the visible tests.
    std::function<void(framework::App&)> updater;
};
Hooks program_hooks();

// Where the path arguments go: the project root and the files beside it open in the first
// window; extra folders, files elsewhere and missing paths open beside it, in that order.
struct FirstWindow {
    std::optional<std::filesystem::path> root;
    std::vector<std::filesystem::path> extra_folders;
    std::vector<std::filesystem::path> beside;
    std::vector<std::filesystem::path> elsewhere;
    std::vector<std::filesystem::path> missing;
    // Paths that exist but are neither a folder nor a regular file: nothing opens for them, the
    // window that would have shown them says why.
    std::vector<std::filesystem::path> refused;
    std::vector<std::filesystem::path> open_beside() const;
};
FirstWindow plan_first_window(const std::vector<std::string>& paths);

// The embedded fonts of diagrams and the window icon.
inline constexpr const char* diagram_fonts[] = {"fonts/Figtree-Medium.ttf", "fonts/Figtree-SemiBold.ttf"};
// The smaller image: a window icon is never shown larger, and the larger one takes some 16 MiB to
// decode and hand to the window system.
inline constexpr const char* window_icon = "app-icons/png/macos-256.png";

// The application's run callback; returns the first window (none when it could not open).
std::optional<framework::WindowId> run(Inputs inputs, framework::App& app, const Hooks& hooks = program_hooks());

}  // namespace orv::startup
