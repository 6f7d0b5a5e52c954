/*
 * Ties layout flags together: flipping the symbol list opens the side pane, and a staging source
 * shows Markdown as text.
 */
#include "diff_view/layout_toggles.h"

#include <variant>

namespace orv::diff_view {

void LayoutToggles::toggle_symbols()
{
    m_symbols = !m_symbols;
    m_side_pane = true;
}

void LayoutToggles::follow_source(const DiffSource& source)
{
    m_rendered_markdown = !std::holds_alternative<source::Staging>(source);
}

}  // namespace orv::diff_view
