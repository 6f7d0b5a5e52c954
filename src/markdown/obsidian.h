#pragma once
// The note syntax that CommonMark leaves as plain text, recognised on top of the parse:
// callouts, image embeds, wikilinks, highlights, tags and comments.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "markdown/document.h"

namespace orv::markdown {

struct CalloutMarker {
    std::string kind;  // lower case
    std::string title;
};

// Takes a callout's type marker off the first paragraph of a quote's blocks, when it opens with one.
[[nodiscard]] std::optional<CalloutMarker> take_callout_marker(std::vector<Block>& blocks);

struct Embed {
    std::string target;
    std::optional<std::filesystem::path> file;
};

// A paragraph text that is nothing but an embedded image.
[[nodiscard]] std::optional<Embed> embed_in(std::string_view text, std::span<const std::filesystem::path> roots);

// The first file the target names in a root or in one of its attachment folders.
[[nodiscard]] std::optional<std::filesystem::path> resolve_embed(std::span<const std::filesystem::path> roots,
                                                                 std::string_view target);

// Appends the runs of one text: comments dropped, wikilinks, highlights and tags as runs of their
// own, the plain rest searched for references.
void push_obsidian_text(std::string_view text, const InlineRun& style, std::vector<InlineRun>& runs);

}  // namespace orv::markdown
