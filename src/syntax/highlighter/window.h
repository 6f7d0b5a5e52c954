#pragma once
// The tree budget: a syntax tree takes tens of bytes for every byte of text, so a text whose
// whole tree would pass the budget is parsed only in a window around the part on screen. The
// window follows the view and the edits; offsets in its tree are the text's own.

#include <cstddef>
#include <optional>
#include <span>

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
text::ByteRange window_around(const text::Rope& text, text::ByteRange shown);

// Whether the view lies inside the window, clear of the parts near its ends that the parser sees
// without their context, except at the text's own ends.
bool window_covers(text::ByteRange window, text::ByteRange shown, text::ByteOffset text_size);

// The window carried through edits, each measured on the text the one before left.
text::ByteRange shift_window(text::ByteRange window, std::span<const text::EditDelta> edits);

}  // namespace orv::syntax::highlighter
