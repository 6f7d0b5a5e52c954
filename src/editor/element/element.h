#pragma once
// The editor element's frame geometry: the sizes every phase of an editor frame derives from
// the settings, the editor's mode and the element bounds.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "editor/display/display.h"
#include "editor/display/measurer.h"
#include "editor/editor.h"
#include "editor/wrap.h"
#include "framework/geometry.h"
#include "framework/style.h"
#include "framework/text_system.h"
#include "syntax/captures.h"
#include "theme.h"

namespace orv::editor {

// round(max(factor, 1) × font size), halves away from zero.
float editor_line_height(float font_size, float line_height_factor);

// The element's height for its mode, or nothing for a full editor, which fills its parent.
std::optional<float> element_height(const EditorMode& mode, float line_height, std::uint64_t line_count);

// The layout style of the element: always the parent's full width; a full editor also takes
// the parent's height and grows, the others take `element_height`.
framework::Style element_style(const EditorMode& mode, float line_height, std::uint64_t line_count);

struct FrameInputs {
    EditorMode mode;
    bool show_gutter = false;
    std::uint64_t line_count = 1;  // counts the empty line after a final line break
    float font_size = 14;
    float line_height = 21;
    float cell_width = 8;
    std::uint64_t tab_size = 4;
    float bounds_width = 0;
    float bounds_height = 0;
};

struct FrameGeometry {
    float font_size = 0;
    float line_height = 0;
    float cell_width = 0;
    std::uint64_t tab_size = 1;
    std::uint32_t digits = 1;
    bool gutter_visible = false;
    float gutter_width = 0;
    float text_left = 0;
    float right_reserve = 0;
    float text_width = 0;
    float top_padding = 0;
    std::uint32_t visible_rows = 1;
    std::uint32_t page_rows = 1;
};

FrameGeometry frame_geometry(const FrameInputs& inputs);

// The number of decimal digits of max(line count, 1).
std::uint32_t decimal_digits(std::uint64_t line_count);

// The styled runs of one row's display text: gaps between highlight spans in the theme's text
// colour, spans in their syntax style (the gap style when the theme has none), a leading
// direction mark in the gap style. `sorted_spans` are buffer ranges sorted by position; the runs
// cover the whole display text and none is empty.
std::vector<framework::TextRun> row_text_runs(const display::DisplayText& display, std::uint64_t row_start,
                                              std::uint64_t row_end,
                                              std::span<const syntax::HighlightSpan> sorted_spans,
                                              const theme::Theme& theme, const framework::Font& font);

// One shaped row as it is drawn.
struct RowLayout {
    std::shared_ptr<const framework::ShapedLine> shaped;
    display::SharedDisplayText display;
    std::uint64_t line = 0;
    std::uint64_t row = 0;
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    double x_offset = 0;  // x_column × cell width
    float y = 0;          // the row's top relative to the element's origin
    bool long_line = false;
    display::Direction direction = display::Direction::None;  // of a long-line piece
    // The shaped glyphs' (byte index, x) in byte order, first glyph first among equal indexes,
    // so x lookups cost a search instead of a walk over the row (several per space when
    // white space is shown).
    std::shared_ptr<const std::vector<std::pair<std::size_t, float>>> glyph_x;
};

// One visible row, or one piece of a visible row, as the update step chose it.
struct RowSpec {
    std::uint64_t line = 0;
    std::uint64_t row = 0;         // the soft-wrapped row within the line
    std::uint64_t visual_row = 0;  // counted from the first row drawn at the top of the view
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::uint64_t start_column = 0;  // the display column of `start`
    std::uint64_t x_column = 0;      // where the piece's first cell is drawn
    display::Direction direction = display::Direction::None;
    bool long_line = false;  // drawn through the line's column window
    bool first_piece = true;
};

// What shaping one row needs besides the row itself.
struct RowInputs {
    const text::Buffer& buffer;
    SoftWrap::Switch soft_wrap = SoftWrap::Switch::Off;
    std::uint64_t tab_size = 4;
    std::span<const syntax::HighlightSpan> sorted_spans;
    const theme::Theme& theme;
    const framework::Font& font;
    float font_size = 14;
    float cell_width = 8;
    float line_height = 21;
    float top_padding = 0;
    float pixel_offset = 0;  // the editor's vertical scroll within its top row
    // The window text of a long-line row; required for those rows.
    display::SharedDisplayText window_text;
};

// The glyph index of a shaped line for `RowLayout::glyph_x`.
std::shared_ptr<const std::vector<std::pair<std::size_t, float>>> glyph_x_index(const framework::ShapedLine& line);

// Builds the display text of a row, styles it with the highlight spans and shapes it; pieces of
// long lines are pulled onto the cell grid.
RowLayout layout_row(const RowSpec& spec, const RowInputs& inputs, framework::TextSystem& text_system);

// The highlight spans of a frame's rows, sorted by position. One query covers the whole range,
// except without soft wrap around lines too long to query whole: then one query per row.
std::vector<syntax::HighlightSpan> frame_highlight_spans(std::span<const RowSpec> rows, const text::Buffer& buffer,
                                                         SoftWrap::Switch soft_wrap, const Highlighter& highlighter);

// The bracket pair to mark in this frame: only around a single caret.
std::optional<syntax::highlighter::BracketPair> frame_bracket_pair(const Editor& editor);

// What a frame coloured, kept by its editor.
struct PaintedHighlights {
    std::uint64_t revision = 0;
    std::vector<RowSpec> rows;
    SoftWrap::Switch soft_wrap = SoftWrap::Switch::Off;
    std::vector<syntax::HighlightSpan> spans;
    std::optional<syntax::highlighter::BracketPair> bracket;
    std::uint64_t highlight_version = 0;  // the highlighter's version the spans came from
    // The version the spans were asked at; a later tree's check that found them unchanged moves
    // only the one above, as it looks only where the trees differ.
    std::uint64_t queried_version = 0;
};

// The same as frame_highlight_spans, asking the highlighter only for the rows the last frame did
// not colour and those its edits since touch, when only edits have moved the spans since: the
// other rows take that frame's spans, moved with the edits.
std::vector<syntax::HighlightSpan> frame_highlight_spans_after(const PaintedHighlights& painted,
                                                               std::span<const RowSpec> rows,
                                                               const text::Buffer& buffer, SoftWrap::Switch soft_wrap,
                                                               const Highlighter& highlighter);

// Whether the editor's highlighter now colours those rows, or marks brackets, otherwise.
bool colours_changed(const PaintedHighlights& painted, const Editor& editor);
// The same, when the spans may have changed only inside `changed`: only the rows touching it are
// queried again.
bool colours_changed_in(const PaintedHighlights& painted, std::span<const ByteRange> changed, const Editor& editor);

// The x of a buffer offset inside a drawn row, from the start of its shaped line; the offset is
// clipped to the row.
double row_x_for_offset(const RowLayout& row, std::uint64_t offset, float cell_width);

// The geometry of the last painted frame, kept in the editor for hit tests.
struct LayoutSnapshot {
    std::vector<RowLayout> rows;
    framework::Point origin;  // the element's top-left corner in window coordinates
    std::uint32_t visible_rows = 0;
    std::uint32_t page_rows = 0;
    float line_height = 0;
    float text_left = 0;
    float top_padding = 0;
    float text_width = 0;
    float gutter_width = 0;
    float cell_width = 0;
};

// What a hit test needs besides the snapshot: the text, the metrics and, for pieces of long
// lines, the editor's own column mapping.
struct HitTestContext {
    const text::Buffer& buffer;
    const Measurer& measurer;
    double horizontal_scroll = 0;
    std::function<std::uint64_t(std::uint64_t line, std::uint64_t row, double x)> offset_for_x;
};

// The buffer offset under a point in window coordinates; nothing before the first layout.
// Points above or below every row fall on the first or last row; below the buffer's last line
// they mean the end of the buffer.
std::optional<std::uint64_t> offset_for_position(const LayoutSnapshot& snapshot, framework::Point point,
                                                 const HitTestContext& context);

}  // namespace orv::editor
