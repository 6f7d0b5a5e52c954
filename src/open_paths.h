#pragma once
// Where the paths that a launch asks for open: a folder as a project window, a file in the
// window that fits it best, and the window the user must see in front.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "framework/app.h"
#include "instance/open_request.h"
#include "instance/protocol.h"

namespace orv::open_paths {

// The local paths of the file URLs, in order; anything else is left out.
std::vector<std::filesystem::path> paths_from_urls(const std::vector<std::string>& urls);

// Every workspace window, the active one first, then the others in the window list's order.
std::vector<framework::WindowId> workspaces(const framework::App& app);

// Sets the window's root; a trusted call trusts the root's repositories, an untrusted one asks first.
void set_root(framework::WindowId window, const std::filesystem::path& root, bool trusted, framework::App& app);

// What the user is told about a path that exists but cannot be read as a file (a FIFO, a device,
// a socket, a file without permission): the words of opening it in a tab. Nothing for a folder,
// a readable file or a path that does not exist.
std::optional<std::string> refusal(const std::filesystem::path& path);

// Chooses the request's root: its first folder, else the folder of its first path.
void open_from(const std::vector<std::filesystem::path>& paths, bool trusted, framework::App& app);
void open_beside(const std::optional<std::filesystem::path>& root, const std::vector<std::filesystem::path>& paths,
                 bool trusted, framework::App& app);

// Reopens an update session and brings its window to the front; on failure an empty or the
// first window says so. A later launch restores with `later_launch` set.
void restore_session(const std::filesystem::path& session, bool later_launch, framework::App& app);

// One launch, inside one update.
void handle(const instance::OpenRequest& request, framework::App& app);

// Opens each launch that arrives, in order, for the life of the application.
void listen_cli(instance::LaunchReceiver receiver, framework::App& app);

}  // namespace orv::open_paths
