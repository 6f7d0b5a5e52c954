#pragma once
// What the Newline command asks of Zemlang when it auto-indents: whether a line opens a block,
// and whether a position lies inside a literal of the buffer's syntax tree.

#include <cstddef>
#include <string_view>

#include <tree_sitter/api.h>

#include "base/offset.h"

namespace orv::syntax::zemlang {

// `line` is the text of the line up to the cursor, without its leading white space.
bool zemlang_block_header(std::string_view line);

// Whether the byte offset lies inside a string, symbol or regular expression of `tree` (code
// inside an interpolation is not). A null tree or offset 0 gives false.
bool zemlang_literal_before(const TSTree* tree, ByteOffset offset);

}  // namespace orv::syntax::zemlang
