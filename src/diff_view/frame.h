#pragma once
// The frame of a diff view, as plain values the render draws: the summary line, the request's
// badge, the header buttons and source tabs with their states, the key context, the symbols pane
// entries and the height of the commit message box. `DiffView::render` (frame.cpp) builds the
// elements from these every frame.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "diff_view/load.h"
#include "review/gh.h"

namespace orv::diff_view::frame {

// "1 file · +3 −1 · 0/2 hunks reviewed", with the request's or the branch's part when there is one.
std::string summary_line(const Loaded* loaded, std::size_t reviewed_hunks, std::size_t pending_drafts);

enum class Tone { Muted, Error, Warning, Success };

struct Badge {
    std::string label;
    Tone tone = Tone::Muted;
    friend bool operator==(const Badge&, const Badge&) = default;
};

// A draft is "Draft" whatever its decision; an unknown decision has no badge.
std::optional<Badge> status_badge(const review::gh::PrDetail& detail);

struct HeaderButton {
    std::string id;
    std::string label;
    std::string action;
    bool enabled = false;
    friend bool operator==(const HeaderButton&, const HeaderButton&) = default;
};

struct HeaderState {
    bool request = false;  // the source is a request
    bool has_undo = false;
    bool loading = false;
    bool index_busy = false;
    bool read_result = false;
};

// The buttons of the title line, in order, only those shown.
std::vector<HeaderButton> header_buttons(const HeaderState& state);

// The help text beside the source tabs; `tab` is the staging tab shown (false "Unstaged", true
// "Next commit"), none on the other sources.
std::string_view tabs_help(std::optional<bool> tab, bool baseline_known);

struct ContextState {
    bool comment_editor = false;
    bool review_panel = false;
    bool commit_area = false;
    bool options_open = false;
    bool read_result = false;
    // The result preview, when one exists: whether it shows the before-text, whether its
    // editor's find bar is open and whether it was made from the loaded data now shown.
    bool preview = false;
    bool preview_before = false;
    bool preview_find_bar = false;
    bool preview_current = true;
};

// "DiffView" only while nothing takes typed text, so that single-letter keys act on the diff.
std::string_view key_context(const ContextState& state);

// One entry of the symbols pane: a label of one file, at the first hunk that carries it.
struct SymbolEntry {
    std::string label;
    std::size_t file = 0;
    std::size_t hunk = 0;
    std::size_t count = 1;
    friend bool operator==(const SymbolEntry&, const SymbolEntry&) = default;
};

std::vector<SymbolEntry> symbol_entries(const Loaded& loaded);
// Keyed by the pair: a file of many hunks cannot make two entries share an id.
std::string symbol_entry_id(std::size_t file, std::size_t hunk);

// Rows of the commit message box: its lines as a text buffer counts them, kept within 2 and 6.
std::size_t commit_box_rows(std::string_view message);
// rows × round(editor text size × max(line height, 1)) + 16 px of padding.
float commit_box_height(std::string_view message, float editor_text_size, float line_height);

// "3 staged files", "1 staged file".
std::string staged_files_text(std::size_t staged);

}  // namespace orv::diff_view::frame
