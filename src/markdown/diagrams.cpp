#include "markdown/diagrams.h"

namespace orv::markdown {

std::optional<framework::Task<void>> prepare_diagrams(const Doc&, const Style&, framework::App&)
{
    return std::nullopt;
}

std::optional<framework::AnyElement> diagram_element(const Mermaid&, const Style&, std::string_view, framework::Window&)
{
    return std::nullopt;
}

std::optional<DiagramAnchorText> diagram_anchor_text(const Mermaid&, bool, bool) { return std::nullopt; }

}  // namespace orv::markdown
