#pragma once
// How the diff view lays its changes out: split or unified lines, Markdown rendered or as text,
// and the side pane with the file list or the changed symbols. The symbol list lives in the side
// pane, so asking for it brings the pane back; closing the pane keeps the choice of list.

#include "diff_view/load.h"

namespace orv::diff_view {

class LayoutToggles {
public:
    bool unified() const { return m_unified; }
    bool rendered_markdown() const { return m_rendered_markdown; }
    bool side_pane() const { return m_side_pane; }
    bool symbols() const { return m_symbols; }

    void set_unified(bool unified) { m_unified = unified; }
    void toggle_unified() { m_unified = !m_unified; }
    void set_rendered_markdown(bool rendered) { m_rendered_markdown = rendered; }
    void toggle_rendered_markdown() { m_rendered_markdown = !m_rendered_markdown; }
    void toggle_side_pane() { m_side_pane = !m_side_pane; }
    void hide_side_pane() { m_side_pane = false; }
    void toggle_symbols();
    // A review reads Markdown rendered; the staging tabs show its lines, the hunks that get staged.
    void follow_source(const DiffSource& source);

private:
    bool m_unified = false;
    bool m_rendered_markdown = false;
    bool m_side_pane = true;
    bool m_symbols = false;
};

}  // namespace orv::diff_view
