#pragma once
// Running text in runs of their own font, colour, background and decorations, wrapped at its
// width (or not) and aligned per line. What its last paint laid out answers questions between
// frames (the byte under a point, where a byte is), and an interactive form fires the ranges a
// press and its release both land in.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/element.h"
#include "framework/text_system.h"

namespace orv::framework {

struct TextDecoration {
    float thickness = 1;
    Color color;
    bool wavy = false;
    friend bool operator==(const TextDecoration&, const TextDecoration&) = default;
};

// `length` bytes of the text.
struct RichRun {
    std::size_t length = 0;
    Font font;
    Color color;
    std::optional<Color> background;
    std::optional<TextDecoration> underline;
    std::optional<TextDecoration> strikethrough;
    friend bool operator==(const RichRun&, const RichRun&) = default;
};

// The rows of a rich text as it was last painted, in window coordinates.
class RichTextLayout {
public:
    struct Row {
        std::size_t start = 0, end = 0;          // bytes of the text, without a line break that ends it
        Point origin;                            // of the row's first caret
        std::shared_ptr<const ShapedLine> line;  // none for a row out of sight
    };

    // Painted at least once.
    bool laid_out() const { return m_bounds.has_value(); }
    std::optional<Bounds> bounds() const { return m_bounds; }
    float line_height() const { return m_line_height; }
    const std::vector<Row>& rows() const { return m_rows; }
    // The byte of the character under the point; nothing outside every character.
    std::optional<std::size_t> index_at(Point point) const;
    // The caret nearest the point: rows above and below clamp to the first and last.
    std::optional<std::size_t> closest_index(Point point) const;
    // The top of the caret before the byte; the end of the text for an index past it.
    std::optional<Point> position_of(std::size_t index) const;

private:
    friend class RichText;
    const Row* row_at_y(float y, bool clamp) const;

    std::optional<Bounds> m_bounds;
    float m_line_height = 0;
    std::vector<Row> m_rows;
};
using RichTextLayoutHandle = std::shared_ptr<RichTextLayout>;

class RichText : public Element {
public:
    using RangeListener = std::function<void(std::size_t range, Window&, App&)>;

    // Runs that fall short of the text leave the rest in the first run's style, or the inherited one.
    RichText(std::string text, std::vector<RichRun> runs);

    RichText&& id(std::string id) &&
    {
        m_interactivity.id = std::move(id);
        return std::move(*this);
    }
    // Rows break only at the text's line breaks.
    RichText&& no_wrap() &&
    {
        m_wrap = false;
        return std::move(*this);
    }
    RichText&& align(TextAlign align) &&
    {
        m_align = align;
        return std::move(*this);
    }
    RichText&& w_full() &&
    {
        m_style.width = fraction(1);
        return std::move(*this);
    }
    RichText&& track_layout(RichTextLayoutHandle handle) &&
    {
        m_layout = std::move(handle);
        return std::move(*this);
    }
    // Byte ranges [first, second); a press and a release both inside range i call `listener(i)`,
    // for every such range in order. The element needs an id.
    RichText&& on_range_click(std::vector<std::pair<std::size_t, std::size_t>> ranges, RangeListener listener) &&;
    RichText&& cursor(CursorStyle cursor) &&
    {
        m_interactivity.cursor = cursor;
        return std::move(*this);
    }
    // The cursor over the caret nearest the pointer, by its byte index.
    RichText&& cursor_by_index(std::function<CursorStyle(std::size_t index)> cursor) &&;
    RichText&& on_mouse_down(MouseButton button, Listener<MouseDownEvent> listener) &&
    {
        m_interactivity.mouse.down.emplace_back(button, std::move(listener));
        return std::move(*this);
    }
    RichText&& on_mouse_up(MouseButton button, Listener<MouseUpEvent> listener) &&
    {
        m_interactivity.mouse.up.emplace_back(button, std::move(listener));
        return std::move(*this);
    }
    // Moves over the text while a button is held, wherever the press was.
    RichText&& on_held_move(Listener<MouseMoveEvent> listener) &&
    {
        m_interactivity.selecting_listeners().held_move.push_back(std::move(listener));
        return std::move(*this);
    }

    const std::string& content() const { return m_text; }
    const std::vector<RichRun>& runs() const { return m_runs; }
    const std::vector<std::pair<std::size_t, std::size_t>>& ranges() const { return m_ranges; }
    const RichTextLayoutHandle& layout() const { return m_layout; }

    LayoutId request_layout(FrameContext& cx) override;
    void paint(Bounds bounds, FrameContext& cx) override;

private:
    struct Row {
        std::size_t start = 0, end = 0;
        std::shared_ptr<const ShapedLine> line;
    };
    // The rows at a width (none: unbounded), kept for the last width asked.
    std::vector<Row>& rows_for(std::optional<float> width, TextSystem& text_system);
    std::vector<TextRun> shaping_runs(std::size_t start, std::size_t end) const;
    const ShapedLine& shaped(Row& row, TextSystem& text_system) const;

    std::string m_text;
    std::vector<RichRun> m_runs;
    bool m_wrap = true;
    TextAlign m_align = TextAlign::Start;
    Style m_style;
    Interactivity m_interactivity;
    RichTextLayoutHandle m_layout = std::make_shared<RichTextLayout>();
    std::vector<std::pair<std::size_t, std::size_t>> m_ranges;

    float m_size = 16;
    float m_line_height = 20;
    std::optional<std::optional<float>> m_rows_width;
    std::vector<Row> m_rows;
};

inline RichText rich_text(std::string text, std::vector<RichRun> runs)
{
    return RichText(std::move(text), std::move(runs));
}

}  // namespace orv::framework
