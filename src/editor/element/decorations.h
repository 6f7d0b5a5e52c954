#pragma once
// What prepaint turns the editor's state into for paint: flat lists of rectangles and shaped
// strings, rebuilt every frame, all in window pixels.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "editor/editor.h"
#include "editor/element/element.h"
#include "framework/geometry.h"
#include "framework/text_system.h"
#include "settings.h"
#include "syntax/highlighter/highlighter.h"
#include "theme.h"

namespace orv::editor {

struct LineNumber {
    float y = 0;
    std::shared_ptr<const framework::ShapedLine> shaped;
};
struct TintRect {
    framework::Bounds bounds;
    framework::Color color;
};
struct MatchRect {
    framework::Bounds bounds;
    bool active = false;
};
struct Scrollbar {
    framework::Bounds track;
    framework::Bounds thumb;
};

// Scrollbar hits count their edges: the strip is thin and its last pixel row must count.
inline bool contains_with_edges(const framework::Bounds& bounds, framework::Point p)
{
    return p.x >= bounds.left() && p.x <= bounds.right() && p.y >= bounds.top() && p.y <= bounds.bottom();
}

// Every list paint draws, in the colours of the theme keys noted.
struct Decorations {
    std::vector<LineNumber> line_numbers;
    std::vector<framework::Bounds> active_lines;  // editor_active_line
    std::vector<TintRect> tints;
    std::vector<framework::Bounds> flash_bars;     // accent
    std::vector<framework::Bounds> selections;     // editor_selection
    std::vector<MatchRect> matches;                // editor_active_match / editor_match
    std::vector<framework::Bounds> brackets;       // editor_bracket_match
    std::vector<framework::Bounds> cursors;        // editor_cursor
    std::vector<framework::Bounds> whitespace;     // editor_whitespace
    std::vector<framework::Bounds> indent_guides;  // editor_indent_guide
    std::vector<TintRect> gutter_marks;
};

// What the per-row decorations read of the frame, once per frame.
struct DecorationFrame {
    const Editor& editor;
    const theme::Theme& theme;
    const settings::Settings& settings;
    framework::TextSystem& text_system;
    const framework::Font& font;
    FrameGeometry geometry;
    framework::Bounds bounds;
    double horizontal_scroll = 0;
    std::uint64_t cursor_line = 0;  // the primary cursor's line
    std::optional<syntax::highlighter::BracketPair> bracket_pair;
    // Caret x of heads on long lines (from the long-line geometry).
    const std::unordered_map<std::uint64_t, double>* long_line_head_x = nullptr;
};

// Adds the decorations of one drawn row, in the order paint expects them.
void add_row_decorations(const DecorationFrame& frame, const RowSpec& spec, const RowLayout& row, Decorations& out);

// The shaped placeholder of an empty editor that has one.
std::shared_ptr<const framework::ShapedLine> placeholder_line(const DecorationFrame& frame);

// Only full editors with at least as many lines as visible rows have one.
std::optional<Scrollbar> scrollbar_for(const Editor& editor, const FrameGeometry& geometry, framework::Bounds bounds);

// Retires changed lines that have been on screen for 2.5 s; starts their clock when they first
// show. Runs inside an update of the editor.
void flash_decay(Editor& editor, std::uint64_t first_line, std::uint64_t last_line, framework::Clock::time_point now,
                 Editor::Cx& cx);

}  // namespace orv::editor
