/*
 * Turns the built-in key table and the user's configured keys into bindings the app can dispatch,
 * and answers which keys to show for an action. Default rows come first and user entries after
 * them, in the installed bindings and in the listing alike, and later code relies on that order to
 * let the user's choice win. For a platform other than macOS the table is rewritten once, with
 * keys swapped, dropped or added, and the result is kept. A user entry without a context of its
 * own takes one from its action's namespace. An entry that cannot be bound yields a message while
 * the others still go in.
 */
#include "keymap.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include "base/strings.h"
#include "base/utf8_text.h"
#include "framework/key_text.h"

namespace orv::keymap {

namespace {

using framework::Keystroke;

// Rows with the same keystrokes: the later one wins where their contexts match at the same
// depth. Rows with the same action: the last one is what hints show.
constexpr DefaultRow default_table[] = {
    // everywhere
    {"secondary-q", "app::Quit", std::nullopt},
    {"secondary-h", "app::Hide", std::nullopt},
    {"secondary-alt-h", "app::HideOthers", std::nullopt},
    {"secondary-,", "app::OpenConfig", std::nullopt},
    {"ctrl-alt-shift-d", "app::DebugDump", std::nullopt},
    {"secondary-=", "app::ZoomIn", std::nullopt},
    {"secondary-shift-=", "app::ZoomIn", std::nullopt},
    {"secondary--", "app::ZoomOut", std::nullopt},
    {"secondary-0", "app::ZoomReset", std::nullopt},
    {"secondary-alt-1", "pane::LayoutColumns1", std::nullopt},
    {"secondary-alt-2", "pane::LayoutColumns2", std::nullopt},
    {"secondary-alt-3", "pane::LayoutColumns3", std::nullopt},
    {"secondary-alt-4", "pane::LayoutColumns4", std::nullopt},
    {"secondary-alt-5", "pane::LayoutGrid", std::nullopt},
    {"secondary-alt-8", "pane::LayoutRows2", std::nullopt},
    {"secondary-alt-9", "pane::LayoutRows3", std::nullopt},
    {"secondary-o", "workspace::Open", std::nullopt},
    {"secondary-n", "workspace::NewFile", std::nullopt},
    {"secondary-shift-n", "workspace::NewWindow", std::nullopt},
    {"secondary-s", "workspace::Save", std::nullopt},
    {"secondary-shift-s", "workspace::SaveAs", std::nullopt},
    {"secondary-alt-s", "workspace::SaveAll", std::nullopt},
    {"secondary-p", "workspace::ToggleFileFinder", std::nullopt},
    {"secondary-shift-p", "workspace::ToggleCommandPalette", std::nullopt},
    {"secondary-k secondary-t", "workspace::ToggleThemePicker", std::nullopt},
    {"secondary-b", "workspace::ToggleSidebar", std::nullopt},
    {"secondary-shift-b", "workspace::ToggleBranchPicker", std::nullopt},
    {"secondary-shift-r", "workspace::ToggleReviewPanel", std::nullopt},
    {"secondary-shift-m", "workspace::ToggleMarkdownPreview", std::nullopt},
    {"secondary-alt-v", "workspace::ToggleReadingView", std::nullopt},
    {"secondary-shift-e", "workspace::RevealInFileTree", std::nullopt},
    {"secondary-shift-f", "workspace::ToggleProjectSearch", std::nullopt},
    {"secondary-shift-j", "workspace::ToggleTraceView", std::nullopt},
    {"secondary-alt-b", "workspace::ToggleWorktrees", std::nullopt},
    {"secondary-alt-l", "workspace::ToggleFileHistory", std::nullopt},
    {"secondary-alt-p", "workspace::TogglePlan", std::nullopt},
    {"secondary-shift-w", "workspace::CloseWindow", std::nullopt},
    {"secondary-alt-g", "workspace::ToggleGitStatus", std::nullopt},
    {"secondary-alt-up", "workspace::Push", std::nullopt},
    {"secondary-alt-down", "workspace::Pull", std::nullopt},
    {"secondary-alt-shift-g", "workspace::MarkBaseline", std::nullopt},
    {"ctrl-0", "workspace::FocusSidebar", std::nullopt},
    {"ctrl-1", "workspace::FocusEditor", std::nullopt},
    {"secondary-w", "pane::CloseTab", std::nullopt},
    {"secondary-alt-w", "pane::CloseOtherTabs", std::nullopt},
    {"secondary-k secondary-w", "pane::CloseAllTabs", std::nullopt},
    {"secondary-k w", "pane::ClosePane", std::nullopt},
    {"ctrl-tab", "pane::NextTab", std::nullopt},
    {"secondary-shift-]", "pane::NextTab", std::nullopt},
    {"secondary-alt-right", "pane::NextTab", std::nullopt},
    {"ctrl-shift-tab", "pane::PreviousTab", std::nullopt},
    {"secondary-shift-[", "pane::PreviousTab", std::nullopt},
    {"secondary-alt-left", "pane::PreviousTab", std::nullopt},
    {"secondary-shift-t", "pane::ReopenClosedTab", std::nullopt},
    {"secondary-1", "pane::ActivateTab1", std::nullopt},
    {"secondary-2", "pane::ActivateTab2", std::nullopt},
    {"secondary-3", "pane::ActivateTab3", std::nullopt},
    {"secondary-4", "pane::ActivateTab4", std::nullopt},
    {"secondary-5", "pane::ActivateTab5", std::nullopt},
    {"secondary-6", "pane::ActivateTab6", std::nullopt},
    {"secondary-7", "pane::ActivateTab7", std::nullopt},
    {"secondary-8", "pane::ActivateTab8", std::nullopt},
    {"secondary-9", "pane::ActivateLastTab", std::nullopt},
    {"secondary-\\", "pane::SplitRight", std::nullopt},
    {"secondary-k right", "pane::SplitRight", std::nullopt},
    {"secondary-alt-\\", "pane::SplitDown", std::nullopt},
    {"secondary-k down", "pane::SplitDown", std::nullopt},
    {"secondary-k left", "pane::SplitLeft", std::nullopt},
    {"secondary-k up", "pane::SplitUp", std::nullopt},
    {"secondary-k secondary-right", "pane::ActivatePaneRight", std::nullopt},
    {"secondary-k secondary-left", "pane::ActivatePaneLeft", std::nullopt},
    {"secondary-k secondary-up", "pane::ActivatePaneUp", std::nullopt},
    {"secondary-k secondary-down", "pane::ActivatePaneDown", std::nullopt},
    {"secondary-k shift-enter", "pane::ZoomPane", std::nullopt},
    {"secondary-alt-]", "pane::ActivateNextPane", std::nullopt},
    {"secondary-alt-[", "pane::ActivatePreviousPane", std::nullopt},
    {"secondary-k secondary-m", "pane::MoveTabToNextPane", std::nullopt},
    // Editor
    {"left", "editor::MoveLeft", "Editor"},
    {"ctrl-b", "editor::MoveLeft", "Editor"},
    {"right", "editor::MoveRight", "Editor"},
    {"ctrl-f", "editor::MoveRight", "Editor"},
    {"up", "editor::MoveUp", "Editor"},
    {"ctrl-p", "editor::MoveUp", "Editor"},
    {"down", "editor::MoveDown", "Editor"},
    {"ctrl-n", "editor::MoveDown", "Editor"},
    {"shift-left", "editor::SelectLeft", "Editor"},
    {"shift-right", "editor::SelectRight", "Editor"},
    {"shift-up", "editor::SelectUp", "Editor"},
    {"shift-down", "editor::SelectDown", "Editor"},
    {"alt-left", "editor::MoveToPreviousWordStart", "Editor"},
    {"alt-b", "editor::MoveToPreviousWordStart", "Editor"},
    {"alt-right", "editor::MoveToNextWordEnd", "Editor"},
    {"alt-f", "editor::MoveToNextWordEnd", "Editor"},
    {"alt-shift-left", "editor::SelectToPreviousWordStart", "Editor"},
    {"alt-shift-right", "editor::SelectToNextWordEnd", "Editor"},
    {"secondary-left", "editor::MoveToBeginningOfLine", "Editor"},
    {"home", "editor::MoveToBeginningOfLine", "Editor"},
    {"ctrl-a", "editor::MoveToBeginningOfLine", "Editor"},
    {"secondary-right", "editor::MoveToEndOfLine", "Editor"},
    {"end", "editor::MoveToEndOfLine", "Editor"},
    {"ctrl-e", "editor::MoveToEndOfLine", "Editor"},
    {"secondary-shift-left", "editor::SelectToBeginningOfLine", "Editor"},
    {"shift-home", "editor::SelectToBeginningOfLine", "Editor"},
    {"secondary-shift-right", "editor::SelectToEndOfLine", "Editor"},
    {"shift-end", "editor::SelectToEndOfLine", "Editor"},
    {"secondary-up", "editor::MoveToBeginning", "Editor"},
    {"secondary-home", "editor::MoveToBeginning", "Editor"},
    {"secondary-down", "editor::MoveToEnd", "Editor"},
    {"secondary-end", "editor::MoveToEnd", "Editor"},
    {"secondary-shift-up", "editor::SelectToBeginning", "Editor"},
    {"secondary-shift-down", "editor::SelectToEnd", "Editor"},
    {"ctrl-up", "editor::MoveToPreviousParagraph", "Editor"},
    {"ctrl-down", "editor::MoveToNextParagraph", "Editor"},
    {"ctrl-shift-up", "editor::SelectToPreviousParagraph", "Editor"},
    {"ctrl-shift-down", "editor::SelectToNextParagraph", "Editor"},
    {"pageup", "editor::PageUp", "Editor"},
    {"alt-v", "editor::PageUp", "Editor"},
    {"pagedown", "editor::PageDown", "Editor"},
    {"ctrl-v", "editor::PageDown", "Editor"},
    {"shift-pageup", "editor::SelectPageUp", "Editor"},
    {"shift-pagedown", "editor::SelectPageDown", "Editor"},
    {"ctrl-l", "editor::CenterCursor", "Editor"},
    {"secondary-alt-shift-up", "editor::AddSelectionAbove", "Editor"},
    {"secondary-alt-shift-down", "editor::AddSelectionBelow", "Editor"},
    {"alt-up", "editor::SelectLargerSyntaxNode", "Editor"},
    {"alt-down", "editor::SelectSmallerSyntaxNode", "Editor"},
    {"ctrl-secondary-up", "editor::MoveLineUp", "Editor"},
    {"ctrl-secondary-down", "editor::MoveLineDown", "Editor"},
    {"alt-]", "editor::NextDiffHunk", "Editor"},
    {"alt-[", "editor::PreviousDiffHunk", "Editor"},
    {"secondary-a", "editor::SelectAll", "Editor"},
    {"secondary-l", "editor::SelectLine", "Editor"},
    {"secondary-d", "editor::SelectNext", "Editor"},
    {"secondary-shift-l", "editor::SelectAllMatches", "Editor"},
    {"secondary-k secondary-d", "editor::SkipSelectNext", "Editor"},
    {"alt-shift-i", "editor::SplitSelectionIntoLines", "Editor"},
    {"escape", "editor::Cancel", "Editor"},
    {"backspace", "editor::Backspace", "Editor"},
    {"shift-backspace", "editor::Backspace", "Editor"},
    {"ctrl-h", "editor::Backspace", "Editor"},
    {"delete", "editor::Delete", "Editor"},
    {"ctrl-d", "editor::Delete", "Editor"},
    {"alt-backspace", "editor::DeleteToPreviousWordStart", "Editor"},
    {"alt-delete", "editor::DeleteToNextWordEnd", "Editor"},
    {"secondary-backspace", "editor::DeleteToBeginningOfLine", "Editor"},
    {"secondary-delete", "editor::DeleteToEndOfLine", "Editor"},
    {"ctrl-k", "editor::DeleteToEndOfLine", "Editor"},
    {"secondary-shift-k", "editor::DeleteLine", "Editor"},
    {"secondary-alt-m", "editor::NextConflict", "Editor"},
    {"secondary-alt-shift-m", "editor::PreviousConflict", "Editor"},
    {"secondary-alt-y", "editor::AcceptOurs", "Editor"},
    {"secondary-alt-t", "editor::AcceptTheirs", "Editor"},
    {"enter", "editor::Newline", "Editor"},
    {"secondary-enter", "editor::NewlineBelow", "Editor"},
    {"secondary-shift-enter", "editor::NewlineAbove", "Editor"},
    {"tab", "editor::Tab", "Editor"},
    {"shift-tab", "editor::Backtab", "Editor"},
    {"secondary-]", "editor::Indent", "Editor"},
    {"secondary-[", "editor::Outdent", "Editor"},
    {"secondary-z", "editor::Undo", "Editor"},
    {"secondary-shift-z", "editor::Redo", "Editor"},
    {"secondary-x", "editor::Cut", "Editor"},
    {"secondary-c", "editor::Copy", "Editor"},
    {"secondary-v", "editor::Paste", "Editor"},
    {"secondary-shift-d", "editor::DuplicateLine", "Editor"},
    {"secondary-/", "editor::ToggleComment", "Editor"},
    {"alt-shift-f", "editor::PrettifyJson", "Editor"},
    {"ctrl-j", "editor::JoinLines", "Editor"},
    {"alt-z", "editor::ToggleSoftWrap", "Editor"},
    {"ctrl-secondary-space", "editor::ShowCharacterPalette", "Editor"},
    {"secondary-f", "editor::Find", "Editor"},
    {"secondary-alt-f", "editor::Replace", "Editor"},
    {"secondary-g", "editor::FindNext", "Editor"},
    {"secondary-shift-g", "editor::FindPrevious", "Editor"},
    // SearchBar > Editor
    {"enter", "editor::FindNext", "SearchBar > Editor"},
    {"shift-enter", "editor::FindPrevious", "SearchBar > Editor"},
    {"secondary-enter", "editor::ReplaceNext", "SearchBar > Editor"},
    {"secondary-alt-enter", "editor::ReplaceAll", "SearchBar > Editor"},
    // Editor
    {"ctrl-g", "editor::GoToLine", "Editor"},
    // Picker
    {"up", "picker::SelectPrevious", "Picker"},
    {"ctrl-p", "picker::SelectPrevious", "Picker"},
    {"shift-tab", "picker::SelectPrevious", "Picker"},
    {"down", "picker::SelectNext", "Picker"},
    {"ctrl-n", "picker::SelectNext", "Picker"},
    {"tab", "picker::SelectNext", "Picker"},
    {"home", "picker::SelectFirst", "Picker"},
    {"end", "picker::SelectLast", "Picker"},
    // The focus lies in the query field, whose own Home and End would move its caret instead.
    {"home", "picker::SelectFirst", "Picker > Editor"},
    {"end", "picker::SelectLast", "Picker > Editor"},
    {"enter", "picker::Confirm", "Picker"},
    {"secondary-enter", "picker::ConfirmSplit", "Picker"},
    {"escape", "picker::Dismiss", "Picker"},
    // About
    {"escape", "about::Close", "About"},
    {"secondary-w", "about::Close", "About"},
    // Licenses
    {"escape", "licenses::Close", "Licenses"},
    {"secondary-w", "licenses::Close", "Licenses"},
    {"secondary-f", "licenses::FocusSearch", "Licenses"},
    // FileTree
    {"up", "picker::SelectPrevious", "FileTree"},
    {"down", "picker::SelectNext", "FileTree"},
    {"left", "filetree::Collapse", "FileTree"},
    {"right", "filetree::Expand", "FileTree"},
    {"enter", "filetree::OpenSelected", "FileTree"},
    {"space", "filetree::OpenSelected", "FileTree"},
    {"secondary-n", "filetree::NewFileHere", "FileTree"},
    {"secondary-shift-n", "filetree::NewFolderHere", "FileTree"},
    {"f2", "filetree::Rename", "FileTree"},
    {"secondary-backspace", "filetree::Trash", "FileTree"},
    {"secondary-c", "filetree::CopyPath", "FileTree"},
    {"secondary-alt-c", "filetree::CopyRelativePath", "FileTree"},
    {"secondary-alt-r", "filetree::RevealInFinder", "FileTree"},
    {"escape", "workspace::FocusEditor", "FileTree"},
    // DiffView && !editing
    {"]", "review::NextHunk", "DiffView && !editing"},
    {"down", "review::NextHunk", "DiffView && !editing"},
    {"[", "review::PreviousHunk", "DiffView && !editing"},
    {"up", "review::PreviousHunk", "DiffView && !editing"},
    {"}", "review::NextFile", "DiffView && !editing"},
    {"{", "review::PreviousFile", "DiffView && !editing"},
    {"n", "review::NextComment", "DiffView && !editing"},
    {"p", "review::PreviousComment", "DiffView && !editing"},
    {"c", "review::AddComment", "DiffView && !editing"},
    {"v", "review::ToggleViewed", "DiffView && !editing"},
    {"t", "review::ToggleLayout", "DiffView && !editing"},
    {"d", "review::ToggleResult", "DiffView && !editing"},
    {"b", "review::PreviewBefore", "DiffView && !editing"},
    // DiffView && preview
    {"escape", "review::EndPreview", "DiffView && preview"},
    // preview > Editor
    {"escape", "review::EndPreview", "preview > Editor"},
    // (DiffView && !editing) > Editor
    {"secondary-z", "review::UndoChange", "(DiffView && !editing) > Editor"},
    // DiffView && !editing
    {",", "review::ToggleOptions", "DiffView && !editing"},
    {"r", "review::Refresh", "DiffView && !editing"},
    {"o", "review::OpenInBrowser", "DiffView && !editing"},
    {"f", "review::ToggleFileList", "DiffView && !editing"},
    {"s", "review::ToggleSymbols", "DiffView && !editing"},
    {"m", "review::ToggleRendered", "DiffView && !editing"},
    {"ctrl-]", "review::NextSymbol", "DiffView && !editing"},
    {"a", "review::AcceptHunk", "DiffView && !editing"},
    {"shift-a", "review::StageHunk", "DiffView && !editing"},
    {"secondary-z", "review::UndoChange", "DiffView && !editing"},
    {"u", "review::UnstageHunk", "DiffView && !editing"},
    {"shift-s", "review::StageFile", "DiffView && !editing"},
    {"shift-u", "review::UnstageFile", "DiffView && !editing"},
    {"secondary-enter", "review::ToggleCommit", "DiffView && !editing"},
    // CommitEditor
    {"secondary-enter", "review::CommitStaged", "CommitEditor"},
    {"escape", "review::CloseCommit", "CommitEditor"},
    // DiffView && !editing
    {"x", "review::RevertHunk", "DiffView && !editing"},
    {"e", "review::ExportNotes", "DiffView && !editing"},
    {"ctrl-[", "review::PreviousSymbol", "DiffView && !editing"},
    // DiffView
    {"secondary-shift-enter", "review::SubmitReview", "DiffView"},
    // CommentEditor
    {"secondary-enter", "review::SubmitComment", "CommentEditor"},
    {"escape", "review::CancelComment", "CommentEditor"},
    // ReviewPanel
    {"secondary-shift-enter", "review::SubmitReview", "ReviewPanel"},
    // The summary field's own line opener would otherwise take the key that closes its panel.
    {"secondary-shift-enter", "review::SubmitReview", "ReviewPanel > Editor"},
    {"escape", "review::CancelComment", "ReviewPanel"},
    // ProjectSearch
    {"up", "picker::SelectPrevious", "ProjectSearch"},
    {"down", "picker::SelectNext", "ProjectSearch"},
    {"enter", "picker::Confirm", "ProjectSearch"},
    // TraceView
    {"up", "picker::SelectPrevious", "TraceView"},
    {"ctrl-p", "picker::SelectPrevious", "TraceView"},
    {"down", "picker::SelectNext", "TraceView"},
    {"ctrl-n", "picker::SelectNext", "TraceView"},
    {"enter", "picker::Confirm", "TraceView"},
    {"escape", "workspace::FocusEditor", "TraceView"},
    // HistoryView
    {"left", "history::Older", "HistoryView"},
    {"right", "history::Newer", "HistoryView"},
    {"home", "history::Oldest", "HistoryView"},
    {"end", "history::Newest", "HistoryView"},
    // WorktreeView
    {"up", "picker::SelectPrevious", "WorktreeView"},
    {"ctrl-p", "picker::SelectPrevious", "WorktreeView"},
    {"down", "picker::SelectNext", "WorktreeView"},
    {"ctrl-n", "picker::SelectNext", "WorktreeView"},
    {"enter", "picker::Confirm", "WorktreeView"},
    {"secondary-enter", "picker::ConfirmSplit", "WorktreeView"},
    {"r", "review::Refresh", "WorktreeView"},
    {"escape", "workspace::FocusEditor", "WorktreeView"},
    // PrList
    {"up", "picker::SelectPrevious", "PrList"},
    {"down", "picker::SelectNext", "PrList"},
    {"enter", "picker::Confirm", "PrList"},
    {"r", "review::Refresh", "PrList"},
    // Preview
    {"up", "preview::ScrollUp", "Preview"},
    {"pageup", "preview::ScrollUp", "Preview"},
    {"down", "preview::ScrollDown", "Preview"},
    {"pagedown", "preview::ScrollDown", "Preview"},
    {"secondary-c", "editor::Copy", "Preview"},
    {"secondary-a", "editor::SelectAll", "Preview"},
};

// Pairs a key with the symbol Shift produces on it in the US layout. Letters and named keys are
// absent, so a stroke such as "shift-a" or "shift-left" gets no second spelling. The array size is
// part of the type, so a new pair means raising the 21 as well.
constexpr std::array<std::pair<std::string_view, std::string_view>, 21> shifted_symbols = {{
    {"'", "\""}, {",", "<"}, {"-", "_"}, {".", ">"}, {"/", "?"},  {"0", ")"}, {"1", "!"},
    {"2", "@"},  {"3", "#"}, {"4", "$"}, {"5", "%"}, {"6", "^"},  {"7", "&"}, {"8", "*"},
    {"9", "("},  {";", ":"}, {"=", "+"}, {"[", "{"}, {"\\", "|"}, {"]", "}"}, {"`", "~"},
}};

// The context a user entry gets when it names none, chosen by the part of the action before "::".
// Namespaces not listed here, such as "workspace" or "pane", give no context, and the binding then
// applies everywhere. The context strings are parsed as predicates in make_binding and compared as
// plain text in hint_keys, so they must keep the exact spelling used in the default table.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> namespace_contexts = {{
    {"editor", "Editor"},
    {"picker", "Picker"},
    {"review", "DiffView && !editing"},
    {"preview", "Preview"},
    {"filetree", "FileTree"},
}};

bool equals_ascii_case_insensitive(std::string_view a, std::string_view b) { return ascii_lower(a) == ascii_lower(b); }

// An entry with one of these values still becomes a binding, one whose action does nothing,
// instead of being left out. The comparison is exact: "None" is not recognised here and goes on to
// the action lookup as a name.
bool is_unbinding(std::string_view action) { return action.empty() || action == "none" || action == "null"; }

// The pieces are views into the stroke that was split, so they may be used only while that text is
// alive.
struct StrokeParts {
    std::vector<std::string_view> modifiers;
    std::string_view key;
};

// A stroke split into modifiers and key, where it has both; "secondary--" has the minus as key.
std::optional<StrokeParts> stroke_parts(std::string_view stroke)
{
    // The split has to keep empty pieces, because they are how a minus used as the key shows up:
    // "secondary--" gives "secondary", "" and "".
    auto pieces = split_views(stroke, '-');
    // One piece means there was no '-' at all, as in "left" or "f2": a key with no modifiers,
    // which callers treat as having nothing to rewrite or to look up.
    if (pieces.size() < 2)
        return std::nullopt;
    StrokeParts parts;
    parts.key = pieces.back();
    pieces.pop_back();
    // An empty last piece means the stroke ends in '-'. For "secondary--" the pieces left are
    // "secondary" and "", so the key becomes "-" and the extra empty piece is dropped, leaving one
    // modifier. For "secondary-" or a bare "-" only one piece is left, which is not enough for
    // both a modifier and a minus key, so there is no result.
    if (parts.key.empty()) {
        if (pieces.size() < 2)
            return std::nullopt;
        parts.key = "-";
        pieces.pop_back();
    }
    parts.modifiers = std::move(pieces);
    return parts;
}

bool is_shift(std::string_view modifier) { return equals_ascii_case_insensitive(modifier, "shift"); }

// "secondary-shift-/" as "secondary-?": the stroke with the shifted symbol in place of shift
// and the key, where the key has one.
std::optional<std::string> shifted_stroke(std::string_view stroke)
{
    // Both conditions must hold before a stroke is rewritten: Shift among its modifiers and a key
    // found in the symbol table. "secondary-=" fails the first and "shift-enter" the second, and
    // both give no result, which tells spellings to keep the stroke as written.
    const auto parts = stroke_parts(stroke);
    if (!parts || std::none_of(parts->modifiers.begin(), parts->modifiers.end(), is_shift))
        return std::nullopt;
    const auto symbol = shifted_symbol(parts->key);
    if (!symbol)
        return std::nullopt;
    std::string rewritten;
    // The other modifiers keep their order and letter case, each followed by '-', and Shift is
    // left out because the symbol already implies it. "secondary-alt-shift-]" becomes
    // "secondary-alt-}", and "shift-[" becomes just "{".
    for (const auto modifier : parts->modifiers) {
        if (!is_shift(modifier)) {
            rewritten += modifier;
            rewritten += '-';
        }
    }
    return rewritten + std::string(*symbol);
}

// Whether any stroke of the keystrokes names one of the modifiers, in any letter case.
bool names_modifier(std::string_view keystrokes, std::initializer_list<std::string_view> names)
{
    // Strokes without modifiers are skipped rather than ending the search, since a later stroke of
    // the sequence may still name one. In "secondary-k ctrl-x" both "secondary" and "ctrl" are
    // found, each in a different stroke.
    for (const auto stroke : split_white_space(keystrokes)) {
        const auto parts = stroke_parts(stroke);
        if (!parts)
            continue;
        for (const auto modifier : parts->modifiers) {
            for (const auto name : names) {
                if (equals_ascii_case_insensitive(modifier, name))
                    return true;
            }
        }
    }
    return false;
}

// A binding in `outer` applies wherever one in `inner` does.
bool encloses(const std::optional<std::string_view>& outer, const std::optional<std::string_view>& inner)
{
    // No context means everywhere, so an outer row without one encloses any inner row, while an
    // inner row without one fits only in another such row. The order of these two tests matters:
    // two rows without a context must come out as enclosing.
    if (!outer)
        return true;
    if (!inner)
        return false;
    if (*outer == *inner)
        return true;
    // Contexts are compared as text, not evaluated. The part after the last '>' is the innermost
    // element, so "Editor" encloses "Picker > Editor", but "Picker" does not, because only that
    // last part is looked at. "DiffView" is likewise not seen to enclose "DiffView && !editing". A
    // false result therefore means that no enclosure was recognised, not that the two contexts can
    // never hold together.
    const auto separator = inner->rfind('>');
    return separator != std::string_view::npos && trim_white_space(inner->substr(separator + 1)) == *outer;
}

// A default row installed on Linux with other keystrokes in its place, or not at all where they
// are empty.
struct LinuxKeys {
    // Must repeat the keystrokes of the default row letter for letter. If the row's spelling in
    // the table changes and this one does not, the entry stops matching and the row reaches Linux
    // with its original keys.
    std::string_view macos;
    // Matched together with the keystrokes, because the same keys can stand in several rows:
    // "home" moves the caret in one and selects the first item in another.
    std::string_view action;
    // The keys that replace those of the row; its action and context stay as they are. Empty drops
    // the row, which the first table uses where the action has other Linux keys or where the keys
    // are wanted for something else.
    std::string_view linux_keys;
};

// Caret motion and deletion take the keys every Linux text field uses.
constexpr LinuxKeys linux_text_field_keys[] = {
    {"alt-left", "editor::MoveToPreviousWordStart", "ctrl-left"},
    {"alt-right", "editor::MoveToNextWordEnd", "ctrl-right"},
    {"alt-shift-left", "editor::SelectToPreviousWordStart", "ctrl-shift-left"},
    {"alt-shift-right", "editor::SelectToNextWordEnd", "ctrl-shift-right"},
    {"alt-backspace", "editor::DeleteToPreviousWordStart", "ctrl-backspace"},
    {"alt-delete", "editor::DeleteToNextWordEnd", "ctrl-delete"},
    {"secondary-left", "editor::MoveToBeginningOfLine", ""},
    {"secondary-right", "editor::MoveToEndOfLine", ""},
    {"secondary-shift-left", "editor::SelectToBeginningOfLine", ""},
    {"secondary-shift-right", "editor::SelectToEndOfLine", ""},
    {"secondary-up", "editor::MoveToBeginning", ""},
    {"secondary-home", "editor::MoveToBeginning", "ctrl-home"},
    {"secondary-down", "editor::MoveToEnd", ""},
    {"secondary-end", "editor::MoveToEnd", "ctrl-end"},
    {"secondary-shift-up", "editor::SelectToBeginning", "ctrl-shift-home"},
    {"secondary-shift-down", "editor::SelectToEnd", "ctrl-shift-end"},
    {"secondary-backspace", "editor::DeleteToBeginningOfLine", "ctrl-shift-backspace"},
    {"secondary-delete", "editor::DeleteToEndOfLine", "ctrl-shift-delete"},
    {"ctrl-secondary-up", "editor::MoveLineUp", "alt-up"},
    {"ctrl-secondary-down", "editor::MoveLineDown", "alt-down"},
    {"alt-up", "editor::SelectLargerSyntaxNode", "alt-shift-up"},
    {"alt-down", "editor::SelectSmallerSyntaxNode", "alt-shift-down"},
    // Alt and a menu title's letter opens that menu, where the window draws its menus.
    {"alt-f", "editor::MoveToNextWordEnd", ""},
    {"alt-v", "editor::PageUp", ""},
};

// Plain-Ctrl rows that give way to another row yet would leave their action without a key where
// the row applied: Alt stands in for the Ctrl that Linux has already given to secondary.
constexpr LinuxKeys linux_stand_ins[] = {
    {"ctrl-0", "workspace::FocusSidebar", "alt-0"},
    {"ctrl-1", "workspace::FocusEditor", "alt-1"},
    {"ctrl-l", "editor::CenterCursor", "alt-l"},
    {"ctrl-g", "editor::GoToLine", "alt-g"},
};

// Rows Linux has beyond the table: its Open asks for files only, and Open Folder needs a key of
// its own.
constexpr DefaultRow linux_added_rows[] = {
    {"secondary-k secondary-o", "workspace::OpenFolder", std::nullopt},
};

// The context takes no part in the match, so one entry applies to every row with these keystrokes
// and this action, whatever context each has. The result points into the table passed in, or is
// null when the row has no entry. Both callers pass constant tables that last as long as the
// program.
const LinuxKeys* find_linux_keys(std::span<const LinuxKeys> table, const DefaultRow& row)
{
    const auto found = std::find_if(table.begin(), table.end(), [&](const LinuxKeys& keys) {
        return keys.macos == row.keystrokes && keys.action == row.action;
    });
    return found == table.end() ? nullptr : &*found;
}

// A Linux row takes the place of the row it replaces, so the orders that decide which row wins
// and which one hints show stay those of the table.
std::vector<DefaultRow> linux_rows()
{
    // The replacements have to come before the collision check, since they free some keys and take
    // others. Dropping "secondary-up" for the start of the text is what lets the plain "ctrl-up"
    // paragraph row survive below. The replacements themselves, such as "ctrl-left", are plain
    // Ctrl rows and go through the same check.
    std::vector<DefaultRow> rows;
    for (const auto& row : default_table) {
        const auto* keys = find_linux_keys(linux_text_field_keys, row);
        if (!keys)
            rows.push_back(row);
        else if (!keys->linux_keys.empty())
            rows.push_back({keys->linux_keys, row.action, row.context});
    }

    // The Emacs-style motions are written with a plain "ctrl", which Linux has already given to
    // "secondary": such a row that meets another row's keystrokes in the same or an enclosing
    // context would shadow it or be shadowed, and gives way.
    std::vector<std::vector<Keystroke>> strokes;
    // Parsed once, with strokes[i] belonging to rows[i]. Parsing for Linux is what makes "ctrl-b"
    // and "secondary-b" compare equal, which their texts do not. A row that fails to parse gets an
    // empty sequence to keep the indexes aligned, and the check below skips it, so that two such
    // rows do not count as a collision with each other.
    strokes.reserve(rows.size());
    for (const auto& row : rows)
        strokes.push_back(
            Keystroke::parse_sequence(row.keystrokes, KeyPlatform::Linux).value_or(std::vector<Keystroke>{}));
    // Survivors go into a second list because rows and strokes must stay complete while they are
    // compared. A row is judged against the full list, so the outcome does not depend on which
    // rows were dropped earlier in the pass.
    std::vector<DefaultRow> kept;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& row = rows[i];
        // Only a row that names Ctrl and not the secondary key can give way. One that names both,
        // such as "ctrl-secondary-space", was written with the secondary key in mind and is kept
        // without a check.
        const bool plain_ctrl = names_modifier(row.keystrokes, {"ctrl", "control"}) &&
                                !names_modifier(row.keystrokes, {"secondary", "cmd"});
        // Whole sequences are compared, so "ctrl-k" does not meet "secondary-k secondary-t". The
        // other row may stand before or after this one, but its context must equal or enclose this
        // row's. "ctrl-b" in Editor meets "secondary-b", which has no context, and gives way.
        // "ctrl-]" in the diff view stays, because "secondary-]" belongs to Editor and that does
        // not enclose it.
        bool collides = false;
        for (std::size_t j = 0; plain_ctrl && !collides && j < rows.size(); ++j)
            collides =
                j != i && !strokes[i].empty() && strokes[j] == strokes[i] && encloses(rows[j].context, row.context);
        if (!collides)
            kept.push_back(row);
        else if (const auto* keys = find_linux_keys(linux_stand_ins, row))
            kept.push_back({keys->linux_keys, row.action, row.context});
    }
    // Appended after the collision check, so these rows are taken as written. Standing last, they
    // also come after the table's rows wherever the later of two equal rows decides.
    kept.insert(kept.end(), std::begin(linux_added_rows), std::end(linux_added_rows));
    return kept;
}

}  // namespace

// The table as written, with none of the Linux replacements. Code that needs the rows in force on
// a platform has to ask default_rows_for instead.
std::span<const DefaultRow> default_rows() { return default_table; }

// The returned span refers to storage that lasts until the program ends, so callers may hold on to
// it. Every platform other than macOS gets the Linux rows.
std::span<const DefaultRow> default_rows_for(KeyPlatform platform)
{
    if (platform == KeyPlatform::MacOS)
        return default_table;
    // Built at the first call and reused after that; the language guarantees that concurrent first
    // calls initialise it once. Being static is also what keeps the returned span valid, since a
    // local vector would be gone on return.
    static const auto rows = linux_rows();
    return rows;
}

// Returns one message for each binding that could not be made; an empty result means that
// everything was bound. Calling it again after the configuration changes is enough to refresh the
// keys, because the new set replaces the old one instead of being added to it.
std::vector<std::string> install(const config::Config& config, framework::App& app)
{
    std::vector<framework::KeyBinding> bindings;
    std::vector<std::string> messages;
    // Keystrokes with a shifted symbol are bound under both spellings, so "secondary-shift-=" also
    // answers to "secondary-+". Each spelling needs a binding of its own, because a binding owns
    // its action. The spellings also fail separately: an unknown action on such keys is reported
    // twice.
    const auto add = [&](std::string_view keystrokes, std::string_view action,
                         std::optional<std::string_view> context) {
        for (const auto& spelling : spellings(keystrokes)) {
            auto binding = make_binding(spelling, action, context, app);
            if (binding)
                bindings.push_back(std::move(*binding));
            else
                messages.push_back(std::move(binding.error().message));
        }
    };
    for (const auto& row : default_rows_for(app.key_platform()))
        add(row.keystrokes, row.action, row.context);
    // User entries are added after the defaults so that theirs is the later row when both have the
    // same keystrokes and their contexts match at the same depth. A context written in the key
    // takes precedence over the one derived from the action. An unbinding such as "none" has no
    // namespace to derive one from, so without a written context it gets none.
    for (const auto& [key, action] : config.keys) {
        const auto user_key = parse_user_key(key);
        add(user_key.keystrokes, action, user_key.context ? user_key.context : context_for_action(action));
    }
    // Done once, after both loops, so the keymap goes from the old set to the complete new one and
    // is not left holding the defaults alone.
    app.keymap().replace_all(std::move(bindings));
    return messages;
}

// Rows come in installation order: defaults first, then the user's entries in configuration order.
// hint_keys finds the border between them by counting the defaults, so nothing may be sorted,
// merged or inserted here. Nothing is validated either, and an entry that install reports as bad
// is still listed. Shifted spellings are not listed separately, and a missing context appears as
// an empty string.
std::vector<ListingRow> listing(const config::Config& config, KeyPlatform platform)
{
    std::vector<ListingRow> rows;
    const auto defaults = default_rows_for(platform);
    rows.reserve(defaults.size() + config.keys.size());
    for (const auto& row : defaults)
        rows.push_back({std::string(row.keystrokes), std::string(row.action), std::string(row.context.value_or(""))});
    for (const auto& [key, action] : config.keys) {
        const auto user_key = parse_user_key(key);
        const auto context = user_key.context ? user_key.context : context_for_action(action);
        rows.push_back({std::string(user_key.keystrokes), action, std::string(context.value_or(""))});
    }
    return rows;
}

// The keystrokes come back as written, without the context prefix of a user entry and without
// regard to the context they apply in. The last match wins: on macOS "editor::MoveLeft" gives
// "ctrl-b", because that row follows "left". Without a match there is no value, as for an action
// nobody has bound.
std::optional<std::string> binding_for(const config::Config& config, std::string_view action, KeyPlatform platform)
{
    // Only the user's entries and the defaults are looked at, latest first: the same order as
    // the listing walked from its end, without building it.
    for (auto it = config.keys.rbegin(); it != config.keys.rend(); ++it) {
        if (it->second == action)
            return std::string(parse_user_key(it->first).keystrokes);
    }
    const auto defaults = default_rows_for(platform);
    for (auto it = defaults.rbegin(); it != defaults.rend(); ++it) {
        if (it->action == action)
            return std::string(it->keystrokes);
    }
    return std::nullopt;
}

// Tries three sources in turn: the user's rows for exactly this context, the default rows for
// exactly this context, then a row in any context through binding_for. The context is compared as
// text, and an empty one matches the rows that have none. An action without keys gives an empty
// string.
std::string hint_keys(const config::Config& config, std::string_view action, std::string_view context,
                      KeyPlatform platform)
{
    const auto rows = listing(config, platform);
    // Also the index of the first user row, since the listing puts the defaults in front. Both
    // calls must be given the same platform, or the border would fall in the wrong place.
    const auto defaults = default_rows_for(platform).size();
    std::optional<std::string> chosen;
    // The decrement sits in the condition, so the body sees indexes from the last row down to the
    // first user row and the unsigned counter does not wrap. Without user entries the body does
    // not run. Going backwards lets the latest of several user entries for an action be the one
    // shown.
    for (std::size_t i = rows.size(); i-- > defaults;) {
        if (rows[i].action == action && rows[i].context == context) {
            chosen = rows[i].keystrokes;
            break;
        }
    }
    // Unlike the user's rows, the defaults are searched from the front, so the first row written
    // for an action and context is its hint. On macOS "editor::MoveLeft" in "Editor" shows "left",
    // where the fallback below would have given "ctrl-b". Reordering such rows in the table
    // changes what hints display.
    for (std::size_t i = 0; !chosen && i < std::min(defaults, rows.size()); ++i) {
        if (rows[i].action == action && rows[i].context == context)
            chosen = rows[i].keystrokes;
    }
    if (!chosen)
        chosen = binding_for(config, action, platform);
    if (!chosen)
        return {};
    // A lone letter reads as the key the user types, not as the capital printed on it.
    if (chosen->size() == 1 && std::islower(static_cast<unsigned char>(chosen->front())))
        return *chosen;
    return framework::pretty_keys(*chosen, platform);
}

// Checks the action first, then the context, then the keystrokes, and returns at the first
// failure, so an entry with several mistakes reports one at a time. The message quotes the
// offending text, since install passes it on without saying which entry it came from.
Result<framework::KeyBinding> make_binding(std::string_view keystrokes, std::string_view action,
                                           std::optional<std::string_view> context, framework::App& app)
{
    std::unique_ptr<framework::Action> built;
    // Tested before the registry is asked, because an empty name or "none" would otherwise be
    // looked up as an action. The do-nothing action still gets a context and keystrokes like any
    // other, so an unbinding with bad keystrokes is reported too.
    if (is_unbinding(action)) {
        built = std::make_unique<framework::NoAction>();
    } else {
        auto found = app.actions().build(action);
        if (!found)
            return fail("unknown action `" + std::string(action) + "`: " + found.error().message);
        built = std::move(*found);
    }
    // Left empty when no context was given, which is how a binding that applies everywhere is told
    // apart from one with a condition.
    std::optional<framework::ContextPredicate> predicate;
    if (context) {
        auto parsed = framework::ContextPredicate::parse(*context);
        if (!parsed)
            return fail("bad context `" + std::string(*context) + "`: " + parsed.error().message);
        predicate = std::move(*parsed);
    }
    auto strokes = Keystroke::parse_sequence(keystrokes, app.key_platform());
    if (!strokes)
        return fail("bad keystroke `" + std::string(keystrokes) + "`: " + strokes.error().message);
    framework::KeyBinding binding;
    binding.keystrokes = std::move(*strokes);
    binding.action = std::move(built);
    binding.context = std::move(predicate);
    return binding;
}

// Splits "Context: keys" at the first colon, so "Editor:secondary-:" gives the context "Editor"
// and the keys "secondary-:". Without a context prefix the whole text, trimmed, is the keystrokes.
UserKey parse_user_key(std::string_view key)
{
    const auto colon = key.find(':');
    // A colon can also be a key, so the prefix must look like a context: not empty, free of spaces
    // and starting with a capital. "secondary-:" fails on its lower-case start and ":" on the
    // colon's position, and both stay keystrokes. "Picker > Editor: enter" has spaces before the
    // colon and is therefore read as keystrokes as well. The colon tests come first, so key[0] is
    // not read on an empty key.
    const bool context_form = colon != std::string_view::npos && colon != 0 &&
                              key.substr(0, colon).find(' ') == std::string_view::npos && key[0] >= 'A' &&
                              key[0] <= 'Z';
    if (!context_form)
        return {std::nullopt, trim_white_space(key)};
    return {trim_white_space(key.substr(0, colon)), trim_white_space(key.substr(colon + 1))};
}

std::optional<std::string_view> context_for_action(std::string_view action)
{
    // "editor::Undo" looks up "editor" and gives "Editor"; "workspace::Save" finds nothing and
    // gives no context. A name without "::" is looked up whole, which is how "none" ends up
    // without one. Letter case must match the table.
    const auto separator = action.find("::");
    const auto name_space = separator == std::string_view::npos ? action : action.substr(0, separator);
    for (const auto& [candidate, context] : namespace_contexts) {
        if (candidate == name_space)
            return context;
    }
    return std::nullopt;
}

// Gives one or two results, the first being the keystrokes exactly as passed in. The second has
// every stroke that can be rewritten changed at once: "secondary-k shift-[" adds "secondary-k {".
// With two such strokes there is no spelling that changes just one of them.
std::vector<std::string> spellings(std::string_view keystrokes)
{
    std::vector<std::string> result{std::string(keystrokes)};
    std::string variant;
    bool rewritten = false;
    for (const auto stroke : split_white_space(keystrokes)) {
        // Strokes from the split are not empty, so an empty variant means that this is the first
        // one and needs no space before it.
        if (!variant.empty())
            variant += ' ';
        if (const auto shifted = shifted_stroke(stroke)) {
            variant += *shifted;
            rewritten = true;
        } else {
            variant += stroke;
        }
    }
    // Without this test, keys that have no shifted form would be returned twice and install would
    // bind them twice.
    if (rewritten)
        result.push_back(std::move(variant));
    return result;
}

// Looks up by the unshifted key in one direction only: "/" gives "?", while "?" itself gives
// nothing. The view refers to text that lasts as long as the program, so the caller may keep it.
std::optional<std::string_view> shifted_symbol(std::string_view key)
{
    for (const auto& [plain, shifted] : shifted_symbols) {
        if (plain == key)
            return shifted;
    }
    return std::nullopt;
}

}  // namespace orv::keymap
