#pragma once
// A script of steps, from ORV_AUTOTEST, that drives the first window of a real run without a
// human: waits, keystrokes, typing, resizing, debug dumps, activation and quitting.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "framework/app.h"
#include "framework/geometry.h"

namespace orv::autotest {

namespace step {
struct Wait {
    std::chrono::milliseconds pause;
    friend bool operator==(const Wait&, const Wait&) = default;
};
struct Keys {
    std::vector<std::string> pieces;  // each parsed when it is sent
    friend bool operator==(const Keys&, const Keys&) = default;
};
struct Type {
    std::string text;  // untrimmed after the colon
    friend bool operator==(const Type&, const Type&) = default;
};
struct Resize {
    std::optional<framework::Size> size;  // none: the step does nothing
    friend bool operator==(const Resize&, const Resize&) = default;
};
struct Dump {
    std::filesystem::path path;
    friend bool operator==(const Dump&, const Dump&) = default;
};
struct Activate {
    friend bool operator==(const Activate&, const Activate&) = default;
};
struct Quit {
    friend bool operator==(const Quit&, const Quit&) = default;
};
struct Unknown {
    std::string text;
    friend bool operator==(const Unknown&, const Unknown&) = default;
};
}  // namespace step

using Step = std::variant<step::Wait, step::Keys, step::Type, step::Resize, step::Dump, step::Activate, step::Quit,
                          step::Unknown>;

inline constexpr std::chrono::milliseconds default_wait{500};
inline constexpr std::chrono::milliseconds after_keystroke{30};
inline constexpr std::chrono::milliseconds after_character{15};

// The steps of a script: split at ";", trimmed, empty ones dropped.
std::vector<Step> parse(std::string_view script);
// A decimal count with an optional "+"; 500 ms for anything else.
std::chrono::milliseconds wait_of(std::string_view count);
std::optional<framework::Size> size_of(std::string_view rest);

// What the shell lends the script.
struct Hooks {
    // Writes the window's debug dump.
    std::function<void(const std::filesystem::path&, framework::WindowId, framework::App&)> dump;
    // The quit sequence.
    std::function<void(framework::App&)> quit;
};

// Runs the script on the window as a main-thread task; the task ends after the last step.
void start(std::string script, framework::WindowId window, framework::App& app, Hooks hooks);

}  // namespace orv::autotest
