#pragma once
// How the window makes a Markdown preview of an editor of its own, such as the release notes
// after an update. Previews are made by a factory that the preview views install.

#include <filesystem>
#include <functional>
#include <optional>

#include "base/result.h"
#include "editor/editor.h"
#include "framework/app.h"
#include "framework/window.h"
#include "workspace/integrations.h"
#include "workspace/pane/item.h"

namespace orv::workspace {

// A split preview of the source editor, with the project root its links resolve against.
using PreviewFactory = std::function<Result<pane::ItemView>(
    const framework::Entity<editor::Editor>& source, const std::optional<std::filesystem::path>& project_root,
    const GitTrustScope& trust, framework::Window& window, framework::AppContext& cx)>;

}  // namespace orv::workspace
