/*
 * Empties the slots and queues of waiting requests as they are handed out, and keeps their paths
 * valid when files move. The take methods read and reset a member in one step through
 * std::exchange, so a request added while the caller works through the result waits for the next
 * take.
 */
#include "workspace/deferred_requests.h"

#include <algorithm>
#include <utility>

namespace orv::workspace {

namespace fs = std::filesystem;

std::vector<fs::path> DeferredRequests::take_opens() { return std::exchange(opens, {}); }

std::vector<fs::path> DeferredRequests::take_split_opens() { return std::exchange(split_opens, {}); }

PendingPicker DeferredRequests::take_picker() { return std::exchange(picker, PendingPicker::None); }

bool DeferredRequests::take_reload_config() { return std::exchange(reload_config, false); }

std::optional<forge::Request> DeferredRequests::take_request() { return std::exchange(request, std::nullopt); }

bool DeferredRequests::take_git_status() { return std::exchange(git_status, false); }

std::optional<PendingOpenAt> DeferredRequests::take_open_at() { return std::exchange(open_at, std::nullopt); }

std::optional<PendingOpenRange> DeferredRequests::take_open_range() { return std::exchange(open_range, std::nullopt); }

bool DeferredRequests::take_focus() { return std::exchange(focus, false); }

std::optional<std::string> DeferredRequests::take_preview_mode(std::span<const framework::EntityId> open,
                                                               std::optional<framework::EntityId> focused)
{
    // Pruning comes before the focus test, so the modes of closed editors go even when no editor
    // has the focus.
    std::erase_if(preview_modes,
                  [&](const auto& entry) { return std::find(open.begin(), open.end(), entry.first) == open.end(); });
    if (!focused)
        return std::nullopt;
    const auto found = preview_modes.find(*focused);
    if (found == preview_modes.end())
        return std::nullopt;
    // The text is moved out first because erasing the entry destroys it.
    auto mode = std::move(found->second);
    preview_modes.erase(found);
    return mode;
}

void DeferredRequests::relocate(const std::function<std::optional<fs::path>(const fs::path&)>& map)
{
    // Both queues keep their order; only paths that map to nothing fall out. Queued a, b, c with b
    // trashed leaves the mapped a and c.
    for (auto* queue : {&opens, &split_opens}) {
        std::vector<fs::path> kept;
        for (const auto& path : *queue)
            if (auto mapped = map(path))
                kept.push_back(std::move(*mapped));
        *queue = std::move(kept);
    }
    // Only the path changes; the line and column asked for stay as they were.
    if (open_at) {
        if (auto mapped = map(open_at->path))
            open_at->path = std::move(*mapped);
        else
            open_at.reset();
    }
    if (open_range) {
        if (auto mapped = map(open_range->path))
            open_range->path = std::move(*mapped);
        else
            open_range.reset();
    }
}

}  // namespace orv::workspace
