#pragma once
// The tree budget: a syntax tree takes tens of bytes for every byte of text, so a text whose
// whole tree would pass the budget is parsed only in a window around the part on screen. The
// window follows the view and the edits; offsets in its tree are the text's own.

#include <cstddef>
#include <optional>
#include <span>

#include "syntax/grammar.h"
#include "syntax/highlighter/layer.h"
#include "text/buffer.h"
#include "text/rope.h"

namespace orv::syntax::highlighter {

// What the syntax tree of one editor may take, and what a tree takes per byte of text (measured
// on C and JSON, the densest of the grammars).
constexpr std::size_t tree_budget_bytes = std::size_t{512} << 20;
constexpr std::size_t tree_bytes_per_text_byte = 32;
// Texts longer than this are parsed in a window.
constexpr std::size_t whole_parse_limit_bytes = tree_budget_bytes / tree_bytes_per_text_byte;
// The bytes parsed around the view.
constexpr std::size_t parse_window_bytes = std::size_t{256} << 10;

// The window for a view at [shown.start, shown.end): centred on the view's start, cut at line
// starts near its ends (at character boundaries in a long line) and kept inside the text.
ByteRange window_around(const text::Rope& text, ByteRange shown);

// Whether the view lies inside the window, clear of the parts near its ends that the parser sees
// without their context, except at the text's own ends.
bool window_covers(ByteRange window, ByteRange shown, ByteOffset text_size);

// The window carried through edits, each measured on the text the one before left.
ByteRange shift_window(ByteRange window, std::span<const text::EditDelta> edits);

// Colours for the rows on screen of a text the worker parses whole, until the worker's tree
// arrives: the window around the view is parsed on the calling thread in short slices. Edits move
// the window and are replayed into its tree, so its colours stay in place while the user types.
class WindowPreview {
public:
    // Fails for a grammar whose ABI version the runtime cannot load.
    [[nodiscard]] static Result<WindowPreview> create(const text::Rope& text, ByteRange shown, GrammarHandle grammar);

    // Parses for one slice of at most 6 ms; true exactly when this call completed a tree.
    bool advance(const text::Rope& text);
    // The edits of one batch, measured on the text the one before left.
    void apply_edits(std::span<const text::EditDelta> edits);

    ByteRange range() const { return m_range; }
    // Whether the tree reflects the window's current text.
    bool is_parsed() const { return !m_dirty; }
    const Layer& layer() const { return m_layer; }
    TreePtr take_tree() { return m_layer.take_tree(); }

private:
    WindowPreview(Layer layer, ByteRange range) : m_layer(std::move(layer)), m_range(range) {}

    Layer m_layer;
    ByteRange m_range;
    bool m_dirty = true;        // the tree does not reflect the window's text
    bool m_range_stale = true;  // the parser has not been given the range yet
};

}  // namespace orv::syntax::highlighter
