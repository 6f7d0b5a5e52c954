#pragma once
// Raw HTML of a document turned into Markdown text, so that common HTML (paragraphs, headings,
// lists, links, images, emphasis, code, quotes) renders like Markdown.

#include <optional>
#include <string>
#include <string_view>

namespace orv::markdown {

// The Markdown for the HTML; none when no tag was recognised.
[[nodiscard]] std::optional<std::string> html_to_markdown(std::string_view html);

// The value of the first attribute whose name ends in `name`, not entity-decoded.
[[nodiscard]] std::optional<std::string> attr_value(std::string_view attributes, std::string_view name);

// Decodes the few entities that plain HTML text commonly holds.
[[nodiscard]] std::string decode_entities(std::string_view text);

}  // namespace orv::markdown
