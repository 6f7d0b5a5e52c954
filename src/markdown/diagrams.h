#pragma once
// Where rendered Markdown meets the diagram subsystem: the warm-up of a new document's diagrams,
// the framed diagram of a block in each of its states, and the text that stands for a diagram
// when a position is kept on it.

#include <optional>
#include <string>
#include <vector>

#include "framework/app.h"
#include "framework/element.h"
#include "framework/task.h"
#include "framework/window.h"
#include "markdown/document.h"
#include "markdown/mermaid/anchor.h"
#include "markdown/render/inlines.h"

namespace orv::markdown {

// Starts the layouts of the document's diagrams; the task ends when none is pending any more.
// None when there is nothing to wait for, so the caller shows the document at once.
[[nodiscard]] std::optional<framework::Task<void>> prepare_diagrams(const Doc& doc, const Style& style,
                                                                    framework::App& app);

// The diagram's element, framed and scaled to the style's width: waiting, drawn or refused.
[[nodiscard]] framework::AnyElement diagram_element(const Mermaid& block, const Style& style, std::string_view path,
                                                    framework::Window& window);

// The text a diagram's rows stand for when a position is kept on it, one line per row, with how
// tall each row is drawn relative to the others (one weight per line) and the pixels added above
// the first row and below the last.
using DiagramAnchorText = mermaid::AnchorText;

// `first` and `last`: the block is the first or the last top-level block of its document, where
// the preview pads its column. None without a diagram, or for a source that does not parse.
[[nodiscard]] std::optional<DiagramAnchorText> diagram_anchor_text(const Mermaid& block, bool first, bool last);

}  // namespace orv::markdown
