#pragma once
// The editors a diff view writes and reads text in: the commit message, a comment, the review
// summary and the two read-only editors of the result view. Each is an ordinary Editor entity made
// on demand; the view owns it and decides when it opens, closes and locks.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "editor/editor.h"
#include "framework/app.h"
#include "framework/element.h"
#include "framework/window.h"
#include "syntax/language.h"

namespace orv::diff_view::editors {

// Bounded editors grow with their text up to these many lines, then scroll.
inline constexpr std::uint64_t commit_lines = 6;
inline constexpr std::uint64_t comment_lines = 12;
inline constexpr std::uint64_t summary_lines = 10;

inline constexpr std::string_view commit_placeholder = "Commit message…";
inline constexpr std::string_view reply_placeholder = "Reply…";
inline constexpr std::string_view comment_placeholder = "Leave a comment…";
inline constexpr std::string_view summary_placeholder = "Review summary (optional)";

using EditorEntity = framework::Entity<editor::Editor>;

// An empty commit message editor.
EditorEntity commit_editor(framework::Window& window, framework::AppContext& cx);
// An empty comment editor; a reply to an existing thread says so in its placeholder. Comments are
// Markdown, highlighted as such over a plain-text buffer.
EditorEntity comment_editor(bool reply, framework::Window& window, framework::AppContext& cx);
// The review panel's summary, Markdown over a plain-text buffer like a comment.
EditorEntity summary_editor(framework::Window& window, framework::AppContext& cx);

// A bounded editor as its owner draws it: the editor fills its parent, so this parent takes the
// height the editor grows to with its lines.
framework::Div bounded_field(const EditorEntity& field, framework::Window& window);

// Where a result editor opens: its scroll position and a single caret.
struct StartPosition {
    std::uint64_t top_line = 0;
    std::uint64_t top_row = 0;  // the display row within the top line
    float pixel_offset = 0;     // how far the top row is scrolled past
    double scroll_x = 0;
    std::size_t caret_line = 0;
    std::size_t caret_column = 0;  // in bytes
};

// A read-only full editor over one side of a file, without soft wrap; an absent text (a new or a
// deleted file) gives an empty editor.
EditorEntity result_editor(const std::optional<std::string>& text, syntax::LanguageId language,
                           const std::optional<StartPosition>& start, framework::Window& window,
                           framework::AppContext& cx);

// What the view does with an event of its commit editor.
enum class CommitEffect : std::uint8_t {
    None,
    ClearError,   // the message changed
    Commit,       // the editor's confirm
    CloseCommit,  // the editor's cancel
};
CommitEffect commit_effect(const editor::EditorEvent& event);

}  // namespace orv::diff_view::editors
