#pragma once
// Requests of event handlers that have no window at hand, performed by the next render. Each
// request is taken once: the render that performs it leaves it empty, so that a later render does
// not repeat it. A preview mode waits for its editor to be focused, and goes with the editor.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "forge/forge.h"
#include "framework/app.h"

namespace orv::workspace {

enum class PendingPicker : std::uint8_t { BranchPicker = 0, GoToLine = 1, LanguagePicker = 2, None = 3 };

struct PendingOpenAt {
    std::filesystem::path path;
    std::uint64_t line = 1;
    std::optional<std::uint64_t> column;
};

struct PendingOpenRange {
    std::filesystem::path path;
    std::uint64_t start = 0;
    std::uint64_t end = 0;
};

struct DeferredRequests {
    std::vector<std::filesystem::path> opens;
    std::vector<std::filesystem::path> split_opens;
    std::optional<PendingOpenAt> open_at;
    std::optional<PendingOpenRange> open_range;
    std::optional<forge::Request> request;
    PendingPicker picker = PendingPicker::None;
    bool reload_config = false;
    bool git_status = false;
    bool focus = false;
    // Editor id -> "split" or "reading": what a newly opened Markdown file shows once focused.
    std::map<framework::EntityId, std::string> preview_modes;

    std::vector<std::filesystem::path> take_opens();
    std::vector<std::filesystem::path> take_split_opens();
    PendingPicker take_picker();
    bool take_reload_config();
    std::optional<forge::Request> take_request();
    bool take_git_status();
    std::optional<PendingOpenAt> take_open_at();
    std::optional<PendingOpenRange> take_open_range();
    bool take_focus();
    // Forgets the modes of editors no longer `open`, then takes the mode of the `focused` editor;
    // the others keep waiting.
    std::optional<std::string> take_preview_mode(std::span<const framework::EntityId> open,
                                                 std::optional<framework::EntityId> focused);
    // The queued paths follow a move; a request whose path maps nowhere (trashed) is dropped.
    void relocate(const std::function<std::optional<std::filesystem::path>(const std::filesystem::path&)>& map);
};

}  // namespace orv::workspace
