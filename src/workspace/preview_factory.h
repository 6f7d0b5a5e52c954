#pragma once
// How the window makes a Markdown preview of an editor: beside it, in its place (the reading
// view) or over the release notes. Previews are made by a factory that the preview views install.

#include <filesystem>
#include <functional>
#include <optional>

#include "base/result.h"
#include "editor/editor.h"
#include "framework/app.h"
#include "framework/window.h"
#include "workspace/integrations.h"
#include "workspace/pane/item.h"
#include "workspace/view_events.h"

namespace orv::workspace {

// What the window hears of a preview, for as long as its tab lives: the links it follows.
using PreviewEvents = std::function<void(const PreviewEvent& event, framework::App& app)>;

// A preview of the source editor, with the project root its links resolve against; `reading`
// makes it stand in the editor's place.
using PreviewFactory = std::function<Result<pane::ItemView>(
    const framework::Entity<editor::Editor>& source, const std::optional<std::filesystem::path>& project_root,
    const GitTrustScope& trust, bool reading, PreviewEvents events, framework::Window& window,
    framework::AppContext& cx)>;

}  // namespace orv::workspace
