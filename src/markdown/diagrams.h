#pragma once
// Where rendered Markdown meets the diagram subsystem. Until diagrams are drawn, every call
// answers "no diagram": a diagram block then shows its source as a code block labelled
// "mermaid", and nothing waits before a new document is shown.

#include <optional>
#include <string>
#include <vector>

#include "framework/app.h"
#include "framework/element.h"
#include "framework/task.h"
#include "framework/window.h"
#include "markdown/document.h"
#include "markdown/render/inlines.h"

namespace orv::markdown {

// Starts the layouts of the document's diagrams; the task ends when none is pending any more.
// None when there is nothing to wait for, so the caller shows the document at once.
[[nodiscard]] std::optional<framework::Task<void>> prepare_diagrams(const Doc& doc, const Style& style,
                                                                    framework::App& app);

// The diagram's element, framed and scaled to the style's width; none without a diagram.
[[nodiscard]] std::optional<framework::AnyElement> diagram_element(const Mermaid& block, const Style& style,
                                                                   std::string_view path, framework::Window& window);

// The text a diagram's rows stand for when a position is kept on it, one line per row, with how
// tall each row is drawn relative to the others (one weight per line, none when not known) and the
// pixels added above the first row and below the last.
struct DiagramAnchorText {
    std::string text;
    std::vector<float> weights;
    float top_padding = 0;
    float bottom_padding = 0;
    friend bool operator==(const DiagramAnchorText&, const DiagramAnchorText&) = default;
};

// `first` and `last`: the block is the first or the last top-level block of its document, where
// the preview pads its column. None without a diagram, or for a source that does not parse.
[[nodiscard]] std::optional<DiagramAnchorText> diagram_anchor_text(const Mermaid& block, bool first, bool last);

}  // namespace orv::markdown
