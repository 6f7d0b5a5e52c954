#pragma once
// What the window needs of a review diff view standing in a tab: whether it shows its own list
// of changed files (the window's sidebar gives way to it), hiding that list, and the request it
// shows, so that a second link to the same request finds the open tab. Diff views are made by a
// factory that the review views install.

#include <filesystem>
#include <functional>
#include <optional>

#include "base/result.h"
#include "forge/forge.h"
#include "framework/app.h"
#include "framework/window.h"
#include "workspace/pane/item.h"

namespace orv::workspace {

class DiffTab : public pane::ItemContent {
public:
    virtual bool shows_file_list(const framework::App& app) const = 0;
    // Clears the flag, tells the view's listeners (the window re-renders) and re-renders the view.
    virtual void hide_file_list(framework::AppContext& cx) const = 0;
    // The request the view shows, when its source is one.
    virtual std::optional<forge::Request> request(const framework::App& app) const = 0;
};

// The diff view tab of a tab, if it is one.
const DiffTab* as_diff_tab(const pane::Item& item);

// Whether two links name the same request: number, kind, host and repository.
bool same_request(const forge::Request& a, const forge::Request& b);

// A diff view of a request for a repository root; `trusted` lets it run git. The window hears the
// view's events through `on_event`: a notice becomes a toast, an open-at-line request is deferred.
struct DiffViewEvents {
    std::function<void(std::string text, bool error)> notice;
    std::function<void(std::filesystem::path path, std::uint64_t line)> open_at;
    std::function<void(bool reload_files)> refresh;
    std::function<void()> file_list_changed;
};
using DiffViewFactory = std::function<Result<pane::ItemView>(
    const std::filesystem::path& repository_root, const forge::Request& request, bool trusted, DiffViewEvents events,
    framework::Window& window, framework::AppContext& cx)>;

}  // namespace orv::workspace
