#pragma once
// Typed text and input-method composition: the editor's answers to the window's text input
// operations, in UTF-16 units of the whole text, and the typing rules (auto-closing pairs,
// stepping over closers, wrapping a selection, one indent level removed before a closer).

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "editor/editor.h"
#include "framework/app.h"
#include "framework/geometry.h"
#include "framework/window.h"

namespace orv::editor {

// The UTF-16 index capped at the text's length and moved to the start of its character.
ByteOffset utf16_to_offset(const text::Buffer& buffer, std::uint64_t utf16_index);
std::uint64_t offset_to_utf16(const text::Buffer& buffer, ByteOffset offset);

// Plain typing of one text through the pairing and indent rules.
void type_text(Editor& editor, std::string_view text, Editor::Cx& cx);

// The handler paint registers for the editor's focus handle; `element_bounds` places the
// candidate window of an input method.
std::shared_ptr<framework::InputHandler> make_input_handler(framework::Entity<Editor> editor,
                                                            framework::Bounds element_bounds, framework::App& app);

}  // namespace orv::editor
