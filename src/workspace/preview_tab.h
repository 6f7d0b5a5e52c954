#pragma once
// What the window needs of a Markdown preview standing in a tab: reading its document's embedded
// and linked files again after a change on disk. Previews are made by a factory that the preview
// views install.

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

class PreviewTab : public pane::ItemContent {
public:
    virtual void schedule_parse(framework::AppContext& cx) const = 0;
};

// The preview of a tab, if it is one.
const PreviewTab* as_preview_tab(const pane::Item& item);

// A split preview of the source editor, with the project root its links resolve against.
using PreviewFactory = std::function<Result<pane::ItemView>(
    const framework::Entity<editor::Editor>& source, const std::optional<std::filesystem::path>& project_root,
    const GitTrustScope& trust, framework::Window& window, framework::AppContext& cx)>;

} // namespace orv::workspace
