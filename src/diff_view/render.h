#pragma once
// How the rows of a diff view are drawn: one element per row (`render_row`), the two sides of a
// diff line (`line_cell`, `number_cell`), the file list's entries, and the small pure pieces they
// stand on (the tab shift of highlight ranges, the other-side line of a comment, draft pruning).
// The view builds a `RowStyle` and a `RowState` once per frame and hands them to every row.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/offset.h"
#include "diff_view/load.h"
#include "diff_view/rows.h"
#include "editor/editor.h"
#include "framework/app.h"
#include "framework/element.h"
#include "framework/styled_text.h"
#include "git/diff.h"
#include "review/gh.h"
#include "syntax/captures.h"
#include "theme.h"

namespace orv::diff_view {

class DiffView;

enum class StagingTab : std::uint8_t { None, Unstaged, NextCommit };

// The block diffs of one load's rendered Markdown files, by file index: each is made on its row's
// first draw and shared by every later frame.
class RenderedDiffs {
public:
    explicit RenderedDiffs(const std::shared_ptr<const Loaded>& loaded) : m_loaded(loaded) {}
    // Whether these are the diffs of that load.
    [[nodiscard]] bool serve(const std::shared_ptr<const Loaded>& loaded) const;
    // The block diff of the file's old and new texts in `loaded` (an absent text counts as empty).
    [[nodiscard]] std::shared_ptr<const MarkdownBlockDiff> get(std::size_t file, const Loaded& loaded,
                                                               const MarkdownBodies& bodies);

private:
    std::weak_ptr<const Loaded> m_loaded;
    std::mutex m_mutex;
    std::map<std::size_t, std::shared_ptr<const MarkdownBlockDiff>> m_diffs;
};

// How many blocks a block diff changes: an inserted or deleted range counts its blocks, a replaced
// range the more of its two sides.
std::size_t changed_block_count(const std::vector<MarkdownBlockOp>& ops);

// What every row of one frame is drawn with.
struct RowStyle {
    std::shared_ptr<const theme::Theme> theme;
    framework::WeakEntity<DiffView> view;
    std::shared_ptr<const Loaded> loaded;  // the load the rows index into
    bool unified = false;
    framework::FontFamilies ui_font;
    framework::FontFamilies editor_font;
    float ui_size = 13;
    float base_size = 13;  // the code text size
    // The keys bound to showing the source of a rendered Markdown file, as display text.
    std::string rendered_key;
    std::shared_ptr<const MarkdownBodies> markdown;
    std::shared_ptr<RenderedDiffs> rendered_diffs;  // of `loaded`
};

// The view's state as the rows of one frame see it. Large parts are shared with the view, which
// replaces them when they change, so that a frame copies nothing.
struct RowState {
    std::shared_ptr<const std::vector<Row>> rows;
    std::optional<std::size_t> active_file;
    std::optional<HunkId> active_hunk;
    std::shared_ptr<const std::set<std::string>> reviewed_files;
    std::shared_ptr<const std::set<std::string>> collapsed_files;
    std::shared_ptr<const std::vector<review::gh::DraftComment>> drafts;
    bool revert_offered = false;
    bool actions_enabled = false;
    StagingTab staging = StagingTab::None;
    // The open comment editor, drawn in its row, and the keys that end it.
    std::optional<framework::Entity<editor::Editor>> comment_editor;
    std::string comment_hint;
};

// ---- the pieces of a line cell ----

// Bounds of ranges over a line's bytes, moved to the line as drawn: a tab becomes four spaces and
// an ill-formed UTF-8 sequence one U+FFFD. A bound past the text is taken at its end.
std::vector<ByteRange> shift_ranges(std::string_view text, std::span<const ByteRange> ranges);

// One line as drawn: its text and runs.
struct CellText {
    std::string text;
    std::vector<framework::StyledRun> runs;
    friend bool operator==(const CellText&, const CellText&) = default;
};
// The text and runs of a diff line: syntax colours from the theme, the changed words' background
// on added and deleted lines; an empty line draws one space.
CellText cell_text(const git::diff::DiffLine& line, std::span<const syntax::HighlightSpan> spans,
                   const theme::Theme& theme);

// The numbers a cell shows, in order.
struct CellNumbers {
    std::optional<std::uint32_t> first;
    std::optional<std::uint32_t> second;
    bool two = false;  // the unified layout shows both columns, even when one is empty
};

inline constexpr float number_width = 46;

// One line-number cell, right-aligned.
framework::Div number_cell(std::optional<std::uint32_t> number, framework::Color color, float width);
// Where a code line breaks into rows at a width, as the editor's soft wrap breaks it.
std::vector<std::size_t> code_breaks(std::string_view text, float width, framework::TextSystem& text_system,
                                     const framework::Font& font, float size);
// One side of a diff line; none is the empty half of a split row. A line too long for it wraps.
framework::Div line_cell(const git::diff::DiffLine* line, std::span<const syntax::HighlightSpan> spans,
                         const RowStyle& style, CellNumbers numbers);

// ---- rows ----

framework::AnyElement render_row(const Row& row, std::size_t index, const RowStyle& style, const RowState& state,
                                 framework::Window& window);
// The list's item callback: the row at the index, an empty element past the rows.
std::function<framework::AnyElement(std::size_t, framework::Window&, framework::App&)> row_item(RowStyle style,
                                                                                                RowState state);

// "Binary file", "Binary file, {note}", or the mode note with a capital first letter.
std::string note_text(const git::diff::FileDiff& file);
// The header of a rendered Markdown body; it names the key that shows the source when one is bound.
std::string rendered_header(std::size_t changed_blocks, std::string_view source_key);

// ---- the file list ----

struct FileEntry {
    std::string path;  // as drawn: ill-formed bytes replaced
    std::string name;
    std::string folder;
    bool reviewed = false;
    bool current = false;
    bool partially_staged = false;
    std::size_t added = 0;
    std::size_t deleted = 0;
};
FileEntry file_entry_facts(const git::diff::FileDiff& file, const std::set<std::string>& reviewed,
                           const std::set<std::string>& partially_staged, bool current);
// The entry "df-{index}"; a press expands the file and selects its header.
framework::Div file_entry(const git::diff::FileDiff& file, std::size_t index, const std::set<std::string>& reviewed,
                          const std::set<std::string>& partially_staged, bool current, const theme::Theme& theme,
                          framework::WeakEntity<DiffView> view);
// The press of a symbol list row: expands the file and makes that open hunk's header active.
framework::Listener<framework::MouseDownEvent> symbol_press(framework::WeakEntity<DiffView> view, std::size_t file,
                                                            std::size_t hunk);

// ---- comments ----

// One comment or draft as a card: author, time and, for a draft, a "Pending" badge and the
// delete button of its place in the drafts.
framework::Div render_comment_card(std::string author, std::string time, bool pending, const std::string& body,
                                   std::optional<std::size_t> draft, std::string scope, const RowStyle& style,
                                   framework::Window& window);
// The body of a comment card: the head of its Markdown in the small text size, or its plain text
// without the Markdown bodies. `scope` keeps the element ids of two cards apart.
framework::AnyElement comment_card_body(const std::string& text, std::string scope, const RowStyle& style,
                                        framework::Window& window);

// The line on the other side of an unchanged line: the first context line whose number on
// `side` ("LEFT" old, "RIGHT" new) is `line`; none for a changed line or another side text.
std::optional<std::uint64_t> other_side_line(const git::diff::FileDiff& file, std::string_view side,
                                             std::uint64_t line);
// The drafts kept when the request moved under them: replies and file-level notes.
std::vector<review::gh::DraftComment> prune_drafts(std::vector<review::gh::DraftComment> drafts);

// The added and deleted line counts of a file.
std::pair<std::size_t, std::size_t> line_counts(const git::diff::FileDiff& file);

}  // namespace orv::diff_view
