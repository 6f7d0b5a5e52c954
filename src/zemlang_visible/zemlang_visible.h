#pragma once
// The visible Zemlang run: every Zemlang case shown in a real editor of a real window, one after
// another. Each case waits for a paint of its text with a finished parse, then its highlighting or
// its Enter handling is checked; the outcome goes to a JSON result file, standard error and a toast.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "framework/app.h"

namespace orv::editor {
class Editor;
}  // namespace orv::editor
namespace orv::workspace {
class Workspace;
}  // namespace orv::workspace

namespace orv::zemlang_visible {

inline constexpr const char* result_variable = "ORV_ZEMLANG_VISIBLE_RESULT";
inline constexpr const char* hold_variable = "ORV_ZEMLANG_VISIBLE_HOLD_MS";
inline constexpr const char* quit_variable = "ORV_ZEMLANG_VISIBLE_QUIT";
inline constexpr std::uint64_t max_hold_ms = 1000;
inline constexpr auto paint_limit = std::chrono::seconds(10);
inline constexpr std::uint64_t progress_every = 200;
// Every 32nd generated case is shown.
inline constexpr std::size_t generated_stride = 32;

struct Config {
    std::filesystem::path result_path;
    std::uint64_t hold_ms = 0;
    bool quit = false;

    // The run must be isolated: absolute configuration and recovery folders of its own.
    [[nodiscard]] static Result<Config> from_env();
};

// The one-shot link from the paint that shows a case to the driver waiting for it.
struct Signal;
class Sender {
public:
    Sender(std::shared_ptr<Signal> signal, framework::App& app) : m_signal(std::move(signal)), m_app(&app) {}
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&& other) noexcept;
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;
    // A sender dropped without sending closes the channel.
    ~Sender();

    void send();

private:
    void finish(bool sent);

    std::shared_ptr<Signal> m_signal;
    framework::App* m_app;
};
struct Receiver {
    std::shared_ptr<Signal> signal;
};

struct Pending {
    Sender sender;
    std::uint64_t version = 0;
};

// Installed by `run`: only paints of this editor count.
struct PaintProbe {
    framework::EntityId editor{};
    std::optional<Pending> pending;
};

// Registers the case that waits for a paint of the version.
[[nodiscard]] Result<Receiver> arm(std::uint64_t version, framework::App& app);
// What the editor element reports after each paint; nothing unless this mode runs.
void painted(framework::EntityId editor, std::uint64_t version, std::size_t rows, bool parse_current,
             framework::App& app);
// Calls `done` once: when the signal comes, when the channel closes, or after `paint_limit`.
// The wait ends with the returned task.
using Done = std::function<void(Result<void>, framework::App&)>;
[[nodiscard]] framework::Task<void> wait_for_paint(Receiver receiver, framework::App& app, Done done);

// The editor's Zemlang tree must be there and hold no error or missing node.
[[nodiscard]] Result<void> verify_tree(const editor::Editor& editor, std::string_view name);

// Where the result is written before it is moved onto its path: the extension becomes "json.tmp".
[[nodiscard]] std::filesystem::path temporary_path(const std::filesystem::path& result);

// Shows the cases in a new untitled editor of the window's workspace, then writes the result,
// shows a toast and, when asked, quits.
void run(framework::WindowId window, std::optional<framework::Entity<workspace::Workspace>> workspace, Config config,
         framework::App& app);

// Once a run has ended: 0 when it passed and its result was written, else 1.
[[nodiscard]] std::optional<int> exit_status(const framework::App& app);

}  // namespace orv::zemlang_visible
