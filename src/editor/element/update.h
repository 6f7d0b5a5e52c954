#pragma once
// The update step that opens every editor frame: frame values into the editor, wrap width,
// highlighter catch-up, autoscroll, find refresh, and the choice of rows to draw. Also the
// editor's display geometry over soft wrap and the column windows of very long lines.

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <unordered_map>
#include <vector>

#include "editor/display/display.h"
#include "editor/display/line_columns.h"
#include "editor/editor.h"
#include "editor/element/element.h"
#include "editor/wrap.h"
#include "framework/geometry.h"
#include "framework/task.h"

namespace orv::editor {

// What prepaint hands the update step.
struct UpdateInputs {
    FrameGeometry geometry;
    framework::Bounds bounds;
};

struct UpdateResult {
    std::vector<RowSpec> rows;
    LayoutSnapshot frame;  // the frame values, without rows
    bool focused = false;
    bool cursor_visible = false;
    bool needs_frame = false;  // highlighting still has work
};

// Runs inside the editor's entity update at the start of prepaint.
UpdateResult update_step(Editor& editor, const UpdateInputs& inputs, Editor::Cx& cx);

// The long-line pieces of a frame: caret x of every head on a long line, and the window text of
// every long-line row, by its position in the row list.
struct LongLineGeometry {
    std::unordered_map<std::uint64_t, double> head_x;
    std::unordered_map<std::size_t, display::SharedDisplayText> window_texts;
};

// Also prunes the editor's cached windows to the long lines of this frame.
LongLineGeometry long_line_geometry(Editor& editor, std::span<const RowSpec> rows, const UpdateInputs& inputs);

// The display geometry every editor drawn by the element uses: soft wrap, tab expansion, wide
// graphemes and long lines, measured by the editor's measurer.
class ViewGeometry : public Geometry {
public:
    DisplayPoint display_position(const Editor& editor, std::uint64_t offset) override;
    std::uint64_t offset_for_x(const Editor& editor, std::uint64_t line, std::uint64_t row, double x) override;
    std::vector<ByteRange> rows_for_line(const Editor& editor, std::uint64_t line) override;

    // The soft-wrap rows and the wrap width; the switch follows the editor's at every use.
    SoftWrap& soft_wrap() { return m_soft_wrap; }
    const SoftWrap& soft_wrap() const { return m_soft_wrap; }
    display::LineColumns& columns() { return m_columns; }
    // The tab size of the settings the editor's measurer was built for; at least 1.
    std::size_t tab_size() const { return m_tab_size; }
    void set_tab_size(std::size_t tab_size) { m_tab_size = display::effective_tab_size(tab_size); }

    // Keeps one slice of the row cache wrapping on a background thread while lines are left, so
    // rows off screen are ready without the main thread wrapping them.
    void continue_wrap_fill(Editor& editor, Editor::Cx& cx);
    // Indexes the columns of a long line of the frame on a background thread, one line at a
    // time, so the first position far along it is found without walking the line.
    void continue_line_index(Editor& editor, std::span<const RowSpec> rows, Editor::Cx& cx);

private:
    void index_next_line(Editor& editor, Editor::Cx& cx);
    // Brings the switch in line with the editor's and gives the measurer to measure with.
    const display::Measurer& prepare(const Editor& editor);

    SoftWrap m_soft_wrap;
    framework::Task<void> m_wrap_fill;  // the slice being wrapped, if any
    std::uint64_t m_wrap_fill_generation = 0;
    display::LineColumns m_columns;
    framework::Task<void> m_line_index;           // the long line being indexed, if any
    std::vector<std::size_t> m_long_lines_shown;  // by the last frame
    std::size_t m_tab_size = 4;
    // Measures before the editor has a measurer of its own.
    display::Measurer m_default_measurer = display::Measurer::with_cell_width(8);
};

}  // namespace orv::editor
