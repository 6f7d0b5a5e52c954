/*
 * Declares a catalogue of empty types, one per command, grouped in namespaces. A type's identity
 * selects the handlers attached for it, while its action_name string is the textual form under
 * which a registry can build it, so the two have to stay in step. Two functions at the end treat
 * the set as a whole: records() lists it and register_all() fills a registry, which has to happen
 * before that registry can build a command from its name. A new command therefore takes a type
 * here, a matching string and a record.
 */
#pragma once
// Every named command of the program: what key bindings, menus and the command palette can
// trigger. Each action is its own field-less type named "namespace::Name"; the views that serve
// an action attach handlers for its type. Some actions have no handler yet and do nothing.

#include <span>
#include <string_view>

#include "framework/action.h"

namespace orv::actions {

using framework::ActionType;

namespace app {
// The base receives the derived type as its template argument, which gives every action a base
// class of its own. When an action is added by copying a neighbour, both places must change: an
// old name left in the angle brackets ties the new type to another action's base, and the language
// itself does not reject that. About is still incomplete while its base is instantiated, so the
// base can read action_name only from code instantiated later, such as a member function body.
struct About : ActionType<About> {
    // The string is written by hand, and nothing in this header compares it with the type. It
    // joins the innermost namespace and the type name and leaves out the outer orv::actions, so
    // orv::actions::app::About becomes app::About. Renaming a type means changing its string too,
    // after which text that still holds the old name no longer matches. As a static constexpr
    // member it is implicitly inline, so many source files can include it, and the view points at
    // a literal that lives as long as the program.
    static constexpr std::string_view action_name = "app::About";
};
// Together with About, this is served by the application itself through about::register_actions,
// not by a view. The window class orv::about::About is a different type from the action
// app::About, so code that includes both headers has to qualify which one it means.
struct CheckForUpdates : ActionType<CheckForUpdates> {
    static constexpr std::string_view action_name = "app::CheckForUpdates";
};
struct DebugDump : ActionType<DebugDump> {
    static constexpr std::string_view action_name = "app::DebugDump";
};
// Hide, HideOthers and ShowAll are three types and not one type with a mode, because an action
// carries no data that could tell the cases apart.
struct Hide : ActionType<Hide> {
    static constexpr std::string_view action_name = "app::Hide";
};
struct HideOthers : ActionType<HideOthers> {
    static constexpr std::string_view action_name = "app::HideOthers";
};
// This action and the licenses namespace further down differ by the case of one letter, in code as
// well as in the strings: app::Licenses is a command, while licenses::Close is a command inside
// that namespace.
struct Licenses : ActionType<Licenses> {
    static constexpr std::string_view action_name = "app::Licenses";
};
// Carries no path, so the handler has to know where the configuration lives. ReloadConfig is a
// separate type, and a handler attached for one of the two does not receive the other.
struct OpenConfig : ActionType<OpenConfig> {
    static constexpr std::string_view action_name = "app::OpenConfig";
};
struct Quit : ActionType<Quit> {
    static constexpr std::string_view action_name = "app::Quit";
};
struct ReloadConfig : ActionType<ReloadConfig> {
    static constexpr std::string_view action_name = "app::ReloadConfig";
};
struct RestartToUpdate : ActionType<RestartToUpdate> {
    static constexpr std::string_view action_name = "app::RestartToUpdate";
};
struct ShowAll : ActionType<ShowAll> {
    static constexpr std::string_view action_name = "app::ShowAll";
};
struct ShowKeymap : ActionType<ShowKeymap> {
    static constexpr std::string_view action_name = "app::ShowKeymap";
};
// A toggle holds no wanted state, so its handler must look up the current state and derive the
// next one from it. Triggering it twice is therefore not the same as triggering it once, unlike an
// action that names its end state.
struct ToggleTheme : ActionType<ToggleTheme> {
    static constexpr std::string_view action_name = "app::ToggleTheme";
};
struct UserGuide : ActionType<UserGuide> {
    static constexpr std::string_view action_name = "app::UserGuide";
};
// No zoom step or factor travels with these three actions; the amount for ZoomIn and ZoomOut and
// the value that ZoomReset returns to belong to the handler. pane::ZoomPane is a different command
// despite the shared word.
struct ZoomIn : ActionType<ZoomIn> {
    static constexpr std::string_view action_name = "app::ZoomIn";
};
struct ZoomOut : ActionType<ZoomOut> {
    static constexpr std::string_view action_name = "app::ZoomOut";
};
struct ZoomReset : ActionType<ZoomReset> {
    static constexpr std::string_view action_name = "app::ZoomReset";
};
}  // namespace app

namespace workspace {
// Pairs with MarkBaseline. Neither says which baseline is meant, so both handlers need to work on
// the same stored state for the pair to make sense.
struct ClearBaseline : ActionType<ClearBaseline> {
    static constexpr std::string_view action_name = "workspace::ClearBaseline";
};
// Not interchangeable with about::Close or licenses::Close, which are types of their own: a
// handler attached for this one is not reached by a key bound to either of those.
struct CloseWindow : ActionType<CloseWindow> {
    static constexpr std::string_view action_name = "workspace::CloseWindow";
};
// The focus actions for the editor and the sidebar are separate from ToggleSidebar, so focusing
// and toggling can have different keys and different handlers.
struct FocusEditor : ActionType<FocusEditor> {
    static constexpr std::string_view action_name = "workspace::FocusEditor";
};
struct FocusSidebar : ActionType<FocusSidebar> {
    static constexpr std::string_view action_name = "workspace::FocusSidebar";
};
struct InstallTerminalCommand : ActionType<InstallTerminalCommand> {
    static constexpr std::string_view action_name = "workspace::InstallTerminalCommand";
};
struct MarkBaseline : ActionType<MarkBaseline> {
    static constexpr std::string_view action_name = "workspace::MarkBaseline";
};
// filetree::NewFileHere is the similar command of the file tree. Neither carries a folder, so the
// place of the new file has to come from the state of whatever handles the action.
struct NewFile : ActionType<NewFile> {
    static constexpr std::string_view action_name = "workspace::NewFile";
};
struct NewWindow : ActionType<NewWindow> {
    static constexpr std::string_view action_name = "workspace::NewWindow";
};
// No path can be passed along with Open or OpenFolder. Code that already knows which file or
// folder it wants needs another route than triggering these actions.
struct Open : ActionType<Open> {
    static constexpr std::string_view action_name = "workspace::Open";
};
struct OpenFolder : ActionType<OpenFolder> {
    static constexpr std::string_view action_name = "workspace::OpenFolder";
};
// Pull and Push hold no remote or branch; the handler must take both from its own context.
struct Pull : ActionType<Pull> {
    static constexpr std::string_view action_name = "workspace::Pull";
};
struct Push : ActionType<Push> {
    static constexpr std::string_view action_name = "workspace::Push";
};
// Easily confused with filetree::RevealInFinder: this one names the program's own file tree, the
// other the file manager of macOS.
struct RevealInFileTree : ActionType<RevealInFileTree> {
    static constexpr std::string_view action_name = "workspace::RevealInFileTree";
};
// Compare action names as a whole. A test for the prefix workspace::Save would also accept
// workspace::SaveAll and workspace::SaveAs, just as workspace::Open is a prefix of
// workspace::OpenFolder.
struct Save : ActionType<Save> {
    static constexpr std::string_view action_name = "workspace::Save";
};
struct SaveAll : ActionType<SaveAll> {
    static constexpr std::string_view action_name = "workspace::SaveAll";
};
struct SaveAs : ActionType<SaveAs> {
    static constexpr std::string_view action_name = "workspace::SaveAs";
};
// From here to the end of the namespace the actions are toggles without an argument. None of them
// can ask for a view to be shown regardless of its present state; code that needs a definite
// result has to check that state first.
struct ToggleBranchPicker : ActionType<ToggleBranchPicker> {
    static constexpr std::string_view action_name = "workspace::ToggleBranchPicker";
};
struct ToggleCommandPalette : ActionType<ToggleCommandPalette> {
    static constexpr std::string_view action_name = "workspace::ToggleCommandPalette";
};
struct ToggleFileFinder : ActionType<ToggleFileFinder> {
    static constexpr std::string_view action_name = "workspace::ToggleFileFinder";
};
// The commands in the history namespace are separate types, so a handler for this toggle does not
// cover history::Older and its siblings.
struct ToggleFileHistory : ActionType<ToggleFileHistory> {
    static constexpr std::string_view action_name = "workspace::ToggleFileHistory";
};
struct ToggleGitStatus : ActionType<ToggleGitStatus> {
    static constexpr std::string_view action_name = "workspace::ToggleGitStatus";
};
// The preview namespace holds further commands under a similar name; this toggle belongs to the
// workspace and needs its handler there.
struct ToggleMarkdownPreview : ActionType<ToggleMarkdownPreview> {
    static constexpr std::string_view action_name = "workspace::ToggleMarkdownPreview";
};
struct TogglePlan : ActionType<TogglePlan> {
    static constexpr std::string_view action_name = "workspace::TogglePlan";
};
struct ToggleProjectSearch : ActionType<ToggleProjectSearch> {
    static constexpr std::string_view action_name = "workspace::ToggleProjectSearch";
};
struct ToggleReadingView : ActionType<ToggleReadingView> {
    static constexpr std::string_view action_name = "workspace::ToggleReadingView";
};
struct ToggleReviewPanel : ActionType<ToggleReviewPanel> {
    static constexpr std::string_view action_name = "workspace::ToggleReviewPanel";
};
struct ToggleSidebar : ActionType<ToggleSidebar> {
    static constexpr std::string_view action_name = "workspace::ToggleSidebar";
};
// Not the same as app::ToggleTheme. The two strings differ in namespace and in the ending Picker,
// so a key binding has to spell out the one it means.
struct ToggleThemePicker : ActionType<ToggleThemePicker> {
    static constexpr std::string_view action_name = "workspace::ToggleThemePicker";
};
struct ToggleTraceView : ActionType<ToggleTraceView> {
    static constexpr std::string_view action_name = "workspace::ToggleTraceView";
};
struct ToggleWorktrees : ActionType<ToggleWorktrees> {
    static constexpr std::string_view action_name = "workspace::ToggleWorktrees";
};
}  // namespace workspace

namespace pane {
// Stands apart from the numbered tab actions, as it names a tab without a number. The name does
// not settle whether last is meant by position or by use; the handler decides that.
struct ActivateLastTab : ActionType<ActivateLastTab> {
    static constexpr std::string_view action_name = "pane::ActivateLastTab";
};
// Next and previous need an order of the panes, while the Down, Left, Right and Up variants need
// their placement on screen. A handler that serves both kinds therefore has to keep both notions
// consistent when the layout changes.
struct ActivateNextPane : ActionType<ActivateNextPane> {
    static constexpr std::string_view action_name = "pane::ActivateNextPane";
};
struct ActivatePaneDown : ActionType<ActivatePaneDown> {
    static constexpr std::string_view action_name = "pane::ActivatePaneDown";
};
struct ActivatePaneLeft : ActionType<ActivatePaneLeft> {
    static constexpr std::string_view action_name = "pane::ActivatePaneLeft";
};
struct ActivatePaneRight : ActionType<ActivatePaneRight> {
    static constexpr std::string_view action_name = "pane::ActivatePaneRight";
};
struct ActivatePaneUp : ActionType<ActivatePaneUp> {
    static constexpr std::string_view action_name = "pane::ActivatePaneUp";
};
struct ActivatePreviousPane : ActionType<ActivatePreviousPane> {
    static constexpr std::string_view action_name = "pane::ActivatePreviousPane";
};
// The tab number is part of the type, since an action has no field to hold it. The run covers 1 to
// 9: pane::ActivateTab9 exists, but pane::ActivateTab0 and pane::ActivateTab10 do not. A handler
// has to cope with a number above the count of open tabs, for example ActivateTab5 with three tabs
// open.
struct ActivateTab1 : ActionType<ActivateTab1> {
    static constexpr std::string_view action_name = "pane::ActivateTab1";
};
struct ActivateTab2 : ActionType<ActivateTab2> {
    static constexpr std::string_view action_name = "pane::ActivateTab2";
};
struct ActivateTab3 : ActionType<ActivateTab3> {
    static constexpr std::string_view action_name = "pane::ActivateTab3";
};
struct ActivateTab4 : ActionType<ActivateTab4> {
    static constexpr std::string_view action_name = "pane::ActivateTab4";
};
struct ActivateTab5 : ActionType<ActivateTab5> {
    static constexpr std::string_view action_name = "pane::ActivateTab5";
};
struct ActivateTab6 : ActionType<ActivateTab6> {
    static constexpr std::string_view action_name = "pane::ActivateTab6";
};
struct ActivateTab7 : ActionType<ActivateTab7> {
    static constexpr std::string_view action_name = "pane::ActivateTab7";
};
struct ActivateTab8 : ActionType<ActivateTab8> {
    static constexpr std::string_view action_name = "pane::ActivateTab8";
};
struct ActivateTab9 : ActionType<ActivateTab9> {
    static constexpr std::string_view action_name = "pane::ActivateTab9";
};
// The four Close commands differ in their reach, and their names are close enough to mix up in a
// key binding: pane::CloseAllTabs, pane::CloseOtherTabs, pane::ClosePane and pane::CloseTab.
struct CloseAllTabs : ActionType<CloseAllTabs> {
    static constexpr std::string_view action_name = "pane::CloseAllTabs";
};
struct CloseOtherTabs : ActionType<CloseOtherTabs> {
    static constexpr std::string_view action_name = "pane::CloseOtherTabs";
};
struct ClosePane : ActionType<ClosePane> {
    static constexpr std::string_view action_name = "pane::ClosePane";
};
struct CloseTab : ActionType<CloseTab> {
    static constexpr std::string_view action_name = "pane::CloseTab";
};
// The column count is fixed by the type, from 1 to 4. A layout of five columns would need a type,
// a string and a record of its own, because no number can be passed with the action.
struct LayoutColumns1 : ActionType<LayoutColumns1> {
    static constexpr std::string_view action_name = "pane::LayoutColumns1";
};
struct LayoutColumns2 : ActionType<LayoutColumns2> {
    static constexpr std::string_view action_name = "pane::LayoutColumns2";
};
struct LayoutColumns3 : ActionType<LayoutColumns3> {
    static constexpr std::string_view action_name = "pane::LayoutColumns3";
};
struct LayoutColumns4 : ActionType<LayoutColumns4> {
    static constexpr std::string_view action_name = "pane::LayoutColumns4";
};
struct LayoutGrid : ActionType<LayoutGrid> {
    static constexpr std::string_view action_name = "pane::LayoutGrid";
};
// Rows exist for 2 and 3 only, so the range is not the same as for columns: pane::LayoutColumns1
// and pane::LayoutColumns4 are valid names, pane::LayoutRows1 and pane::LayoutRows4 are not.
struct LayoutRows2 : ActionType<LayoutRows2> {
    static constexpr std::string_view action_name = "pane::LayoutRows2";
};
struct LayoutRows3 : ActionType<LayoutRows3> {
    static constexpr std::string_view action_name = "pane::LayoutRows3";
};
// Has no counterpart for the previous pane, although ActivateNextPane and ActivatePreviousPane
// come as a pair.
struct MoveTabToNextPane : ActionType<MoveTabToNextPane> {
    static constexpr std::string_view action_name = "pane::MoveTabToNextPane";
};
struct NextTab : ActionType<NextTab> {
    static constexpr std::string_view action_name = "pane::NextTab";
};
struct PreviousTab : ActionType<PreviousTab> {
    static constexpr std::string_view action_name = "pane::PreviousTab";
};
// The action does not say which tab to bring back, so its handler depends on a record of closed
// tabs kept elsewhere, and that record may be empty.
struct ReopenClosedTab : ActionType<ReopenClosedTab> {
    static constexpr std::string_view action_name = "pane::ReopenClosedTab";
};
// The four split directions match the four ActivatePane directions, Down, Left, Right and Up. A
// fifth direction or a split ratio cannot be expressed without a new type.
struct SplitDown : ActionType<SplitDown> {
    static constexpr std::string_view action_name = "pane::SplitDown";
};
struct SplitLeft : ActionType<SplitLeft> {
    static constexpr std::string_view action_name = "pane::SplitLeft";
};
struct SplitRight : ActionType<SplitRight> {
    static constexpr std::string_view action_name = "pane::SplitRight";
};
struct SplitUp : ActionType<SplitUp> {
    static constexpr std::string_view action_name = "pane::SplitUp";
};
struct ZoomPane : ActionType<ZoomPane> {
    static constexpr std::string_view action_name = "pane::ZoomPane";
};
}  // namespace pane

namespace editor {
// AcceptOurs and AcceptTheirs name the two sides of a conflict in the usual terms of Git. They are
// separate from review::AcceptHunk.
struct AcceptOurs : ActionType<AcceptOurs> {
    static constexpr std::string_view action_name = "editor::AcceptOurs";
};
struct AcceptTheirs : ActionType<AcceptTheirs> {
    static constexpr std::string_view action_name = "editor::AcceptTheirs";
};
struct AddSelectionAbove : ActionType<AddSelectionAbove> {
    static constexpr std::string_view action_name = "editor::AddSelectionAbove";
};
struct AddSelectionBelow : ActionType<AddSelectionBelow> {
    static constexpr std::string_view action_name = "editor::AddSelectionBelow";
};
// Backspace and Delete are two types, because the direction of the deletion cannot be carried as
// data.
struct Backspace : ActionType<Backspace> {
    static constexpr std::string_view action_name = "editor::Backspace";
};
// Backtab and Tab are kept apart from Outdent and Indent, so a handler can give the keys a meaning
// of their own without changing the explicit indent commands. Attaching a handler for one of the
// four leaves the other three unserved.
struct Backtab : ActionType<Backtab> {
    static constexpr std::string_view action_name = "editor::Backtab";
};
// picker::Dismiss and review::CancelComment are separate types, so a key meant to back out of
// several places needs a binding for each of them.
struct Cancel : ActionType<Cancel> {
    static constexpr std::string_view action_name = "editor::Cancel";
};
struct CenterCursor : ActionType<CenterCursor> {
    static constexpr std::string_view action_name = "editor::CenterCursor";
};
struct Copy : ActionType<Copy> {
    static constexpr std::string_view action_name = "editor::Copy";
};
struct Cut : ActionType<Cut> {
    static constexpr std::string_view action_name = "editor::Cut";
};
// The capital letter matters, as delete in lower case is a C++ keyword and could not name a type.
struct Delete : ActionType<Delete> {
    static constexpr std::string_view action_name = "editor::Delete";
};
struct DeleteLine : ActionType<DeleteLine> {
    static constexpr std::string_view action_name = "editor::DeleteLine";
};
// The four DeleteTo actions use the same targets as the MoveTo and SelectTo actions of the same
// ending: beginning of line, end of line, next word end and previous word start. Changing what
// counts as a word in one family but not in the others would make them disagree.
struct DeleteToBeginningOfLine : ActionType<DeleteToBeginningOfLine> {
    static constexpr std::string_view action_name = "editor::DeleteToBeginningOfLine";
};
struct DeleteToEndOfLine : ActionType<DeleteToEndOfLine> {
    static constexpr std::string_view action_name = "editor::DeleteToEndOfLine";
};
struct DeleteToNextWordEnd : ActionType<DeleteToNextWordEnd> {
    static constexpr std::string_view action_name = "editor::DeleteToNextWordEnd";
};
struct DeleteToPreviousWordStart : ActionType<DeleteToPreviousWordStart> {
    static constexpr std::string_view action_name = "editor::DeleteToPreviousWordStart";
};
struct DuplicateLine : ActionType<DuplicateLine> {
    static constexpr std::string_view action_name = "editor::DuplicateLine";
};
// Holds no search text. Find, FindNext and FindPrevious therefore rely on a query kept by the
// handler, which may still be empty when FindNext arrives first.
struct Find : ActionType<Find> {
    static constexpr std::string_view action_name = "editor::Find";
};
struct FindNext : ActionType<FindNext> {
    static constexpr std::string_view action_name = "editor::FindNext";
};
struct FindPrevious : ActionType<FindPrevious> {
    static constexpr std::string_view action_name = "editor::FindPrevious";
};
// Its opposite is called Unfold, not UnfoldSelection, so the second name cannot be derived from
// the first.
struct FoldSelection : ActionType<FoldSelection> {
    static constexpr std::string_view action_name = "editor::FoldSelection";
};
struct GoToLine : ActionType<GoToLine> {
    static constexpr std::string_view action_name = "editor::GoToLine";
};
struct Indent : ActionType<Indent> {
    static constexpr std::string_view action_name = "editor::Indent";
};
struct JoinLines : ActionType<JoinLines> {
    static constexpr std::string_view action_name = "editor::JoinLines";
};
// The cursor movements have a selecting twin each: MoveDown and SelectDown, MoveToEnd and
// SelectToEnd, and so on. MoveLineDown and MoveLineUp are the exceptions with no such twin. A new
// movement should get both forms to keep the families parallel.
struct MoveDown : ActionType<MoveDown> {
    static constexpr std::string_view action_name = "editor::MoveDown";
};
struct MoveLeft : ActionType<MoveLeft> {
    static constexpr std::string_view action_name = "editor::MoveLeft";
};
// Sorts among the cursor movements but names a line as the thing to move, so it should not be
// treated as one of them, for example by code that groups actions by the prefix Move.
struct MoveLineDown : ActionType<MoveLineDown> {
    static constexpr std::string_view action_name = "editor::MoveLineDown";
};
struct MoveLineUp : ActionType<MoveLineUp> {
    static constexpr std::string_view action_name = "editor::MoveLineUp";
};
struct MoveRight : ActionType<MoveRight> {
    static constexpr std::string_view action_name = "editor::MoveRight";
};
struct MoveToBeginning : ActionType<MoveToBeginning> {
    static constexpr std::string_view action_name = "editor::MoveToBeginning";
};
struct MoveToBeginningOfLine : ActionType<MoveToBeginningOfLine> {
    static constexpr std::string_view action_name = "editor::MoveToBeginningOfLine";
};
struct MoveToEnd : ActionType<MoveToEnd> {
    static constexpr std::string_view action_name = "editor::MoveToEnd";
};
struct MoveToEndOfLine : ActionType<MoveToEndOfLine> {
    static constexpr std::string_view action_name = "editor::MoveToEndOfLine";
};
struct MoveToNextParagraph : ActionType<MoveToNextParagraph> {
    static constexpr std::string_view action_name = "editor::MoveToNextParagraph";
};
// The word targets are not symmetric: forward goes to the end of a word, backward to the start of
// one. There is no action for the next word start or the previous word end.
struct MoveToNextWordEnd : ActionType<MoveToNextWordEnd> {
    static constexpr std::string_view action_name = "editor::MoveToNextWordEnd";
};
struct MoveToPreviousParagraph : ActionType<MoveToPreviousParagraph> {
    static constexpr std::string_view action_name = "editor::MoveToPreviousParagraph";
};
struct MoveToPreviousWordStart : ActionType<MoveToPreviousWordStart> {
    static constexpr std::string_view action_name = "editor::MoveToPreviousWordStart";
};
struct MoveUp : ActionType<MoveUp> {
    static constexpr std::string_view action_name = "editor::MoveUp";
};
struct Newline : ActionType<Newline> {
    static constexpr std::string_view action_name = "editor::Newline";
};
struct NewlineAbove : ActionType<NewlineAbove> {
    static constexpr std::string_view action_name = "editor::NewlineAbove";
};
struct NewlineBelow : ActionType<NewlineBelow> {
    static constexpr std::string_view action_name = "editor::NewlineBelow";
};
struct NextConflict : ActionType<NextConflict> {
    static constexpr std::string_view action_name = "editor::NextConflict";
};
// The review namespace has NextHunk and PreviousHunk for its own use; the editor's pair carries
// Diff in the name, so the strings differ in more than the namespace.
struct NextDiffHunk : ActionType<NextDiffHunk> {
    static constexpr std::string_view action_name = "editor::NextDiffHunk";
};
// preview::OpenLink has the same type name. Inside each namespace the short name refers to the
// local type, and a file that brings in both namespaces with using directives can no longer write
// OpenLink unqualified.
struct OpenLink : ActionType<OpenLink> {
    static constexpr std::string_view action_name = "editor::OpenLink";
};
struct Outdent : ActionType<Outdent> {
    static constexpr std::string_view action_name = "editor::Outdent";
};
// Three pairs deal with pages: PageDown, ScrollPageDown and SelectPageDown, each with an Up form.
// They are separate commands, and a handler for one does not stand in for the others.
struct PageDown : ActionType<PageDown> {
    static constexpr std::string_view action_name = "editor::PageDown";
};
struct PageUp : ActionType<PageUp> {
    static constexpr std::string_view action_name = "editor::PageUp";
};
struct Paste : ActionType<Paste> {
    static constexpr std::string_view action_name = "editor::Paste";
};
struct PrettifyJson : ActionType<PrettifyJson> {
    static constexpr std::string_view action_name = "editor::PrettifyJson";
};
struct PreviousConflict : ActionType<PreviousConflict> {
    static constexpr std::string_view action_name = "editor::PreviousConflict";
};
struct PreviousDiffHunk : ActionType<PreviousDiffHunk> {
    static constexpr std::string_view action_name = "editor::PreviousDiffHunk";
};
struct Redo : ActionType<Redo> {
    static constexpr std::string_view action_name = "editor::Redo";
};
// Replace, ReplaceAll and ReplaceNext carry neither the search text nor the replacement, so both
// must already be held by whatever handles them.
struct Replace : ActionType<Replace> {
    static constexpr std::string_view action_name = "editor::Replace";
};
struct ReplaceAll : ActionType<ReplaceAll> {
    static constexpr std::string_view action_name = "editor::ReplaceAll";
};
struct ReplaceNext : ActionType<ReplaceNext> {
    static constexpr std::string_view action_name = "editor::ReplaceNext";
};
// Shares its type name with review::RevertHunk. The two strings differ in their namespace alone,
// so a handler attached for the wrong one still compiles and is never reached by the intended
// binding.
struct RevertHunk : ActionType<RevertHunk> {
    static constexpr std::string_view action_name = "editor::RevertHunk";
};
struct ScrollDown : ActionType<ScrollDown> {
    static constexpr std::string_view action_name = "editor::ScrollDown";
};
struct ScrollPageDown : ActionType<ScrollPageDown> {
    static constexpr std::string_view action_name = "editor::ScrollPageDown";
};
struct ScrollPageUp : ActionType<ScrollPageUp> {
    static constexpr std::string_view action_name = "editor::ScrollPageUp";
};
struct ScrollUp : ActionType<ScrollUp> {
    static constexpr std::string_view action_name = "editor::ScrollUp";
};
struct SelectAll : ActionType<SelectAll> {
    static constexpr std::string_view action_name = "editor::SelectAll";
};
struct SelectAllMatches : ActionType<SelectAllMatches> {
    static constexpr std::string_view action_name = "editor::SelectAllMatches";
};
// Twin of MoveDown. The action does not hold the anchor of the selection; the handler has to keep
// that between one Select action and the next.
struct SelectDown : ActionType<SelectDown> {
    static constexpr std::string_view action_name = "editor::SelectDown";
};
// SelectSmallerSyntaxNode is the way back. Growing a selection loses where it started, so a
// handler that wants to return to exactly the earlier selection has to remember it.
struct SelectLargerSyntaxNode : ActionType<SelectLargerSyntaxNode> {
    static constexpr std::string_view action_name = "editor::SelectLargerSyntaxNode";
};
struct SelectLeft : ActionType<SelectLeft> {
    static constexpr std::string_view action_name = "editor::SelectLeft";
};
struct SelectLine : ActionType<SelectLine> {
    static constexpr std::string_view action_name = "editor::SelectLine";
};
// picker::SelectNext and picker::SelectPrevious repeat these type names. The namespace decides
// which is meant: editor::SelectNext and picker::SelectNext can be bound to different keys and
// handled by different views.
struct SelectNext : ActionType<SelectNext> {
    static constexpr std::string_view action_name = "editor::SelectNext";
};
struct SelectPageDown : ActionType<SelectPageDown> {
    static constexpr std::string_view action_name = "editor::SelectPageDown";
};
struct SelectPageUp : ActionType<SelectPageUp> {
    static constexpr std::string_view action_name = "editor::SelectPageUp";
};
struct SelectPrevious : ActionType<SelectPrevious> {
    static constexpr std::string_view action_name = "editor::SelectPrevious";
};
struct SelectRight : ActionType<SelectRight> {
    static constexpr std::string_view action_name = "editor::SelectRight";
};
struct SelectSmallerSyntaxNode : ActionType<SelectSmallerSyntaxNode> {
    static constexpr std::string_view action_name = "editor::SelectSmallerSyntaxNode";
};
struct SelectToBeginning : ActionType<SelectToBeginning> {
    static constexpr std::string_view action_name = "editor::SelectToBeginning";
};
struct SelectToBeginningOfLine : ActionType<SelectToBeginningOfLine> {
    static constexpr std::string_view action_name = "editor::SelectToBeginningOfLine";
};
struct SelectToEnd : ActionType<SelectToEnd> {
    static constexpr std::string_view action_name = "editor::SelectToEnd";
};
struct SelectToEndOfLine : ActionType<SelectToEndOfLine> {
    static constexpr std::string_view action_name = "editor::SelectToEndOfLine";
};
struct SelectToNextParagraph : ActionType<SelectToNextParagraph> {
    static constexpr std::string_view action_name = "editor::SelectToNextParagraph";
};
struct SelectToNextWordEnd : ActionType<SelectToNextWordEnd> {
    static constexpr std::string_view action_name = "editor::SelectToNextWordEnd";
};
struct SelectToPreviousParagraph : ActionType<SelectToPreviousParagraph> {
    static constexpr std::string_view action_name = "editor::SelectToPreviousParagraph";
};
struct SelectToPreviousWordStart : ActionType<SelectToPreviousWordStart> {
    static constexpr std::string_view action_name = "editor::SelectToPreviousWordStart";
};
struct SelectUp : ActionType<SelectUp> {
    static constexpr std::string_view action_name = "editor::SelectUp";
};
struct SelectWord : ActionType<SelectWord> {
    static constexpr std::string_view action_name = "editor::SelectWord";
};
struct ShowCharacterPalette : ActionType<ShowCharacterPalette> {
    static constexpr std::string_view action_name = "editor::ShowCharacterPalette";
};
// A type of its own beside SelectNext, since a flag for skipping could not be carried by the
// action.
struct SkipSelectNext : ActionType<SkipSelectNext> {
    static constexpr std::string_view action_name = "editor::SkipSelectNext";
};
struct SortLines : ActionType<SortLines> {
    static constexpr std::string_view action_name = "editor::SortLines";
};
struct SplitSelectionIntoLines : ActionType<SplitSelectionIntoLines> {
    static constexpr std::string_view action_name = "editor::SplitSelectionIntoLines";
};
// Stands for the counterpart of Backtab in this namespace; the tabs of a pane are handled by types
// in the pane namespace.
struct Tab : ActionType<Tab> {
    static constexpr std::string_view action_name = "editor::Tab";
};
struct ToggleCase : ActionType<ToggleCase> {
    static constexpr std::string_view action_name = "editor::ToggleCase";
};
struct ToggleComment : ActionType<ToggleComment> {
    static constexpr std::string_view action_name = "editor::ToggleComment";
};
struct ToggleInlineDiff : ActionType<ToggleInlineDiff> {
    static constexpr std::string_view action_name = "editor::ToggleInlineDiff";
};
struct ToggleSoftWrap : ActionType<ToggleSoftWrap> {
    static constexpr std::string_view action_name = "editor::ToggleSoftWrap";
};
struct Transpose : ActionType<Transpose> {
    static constexpr std::string_view action_name = "editor::Transpose";
};
// review::UndoChange is a separate type, so undo in the editor and undo in the review do not share
// a handler by name.
struct Undo : ActionType<Undo> {
    static constexpr std::string_view action_name = "editor::Undo";
};
struct Unfold : ActionType<Unfold> {
    static constexpr std::string_view action_name = "editor::Unfold";
};
}  // namespace editor

namespace review {
// Holds no hunk number or file, as is true of the other hunk and file commands here. Handlers must
// work on a current position, and there may be none, for instance when there are no changes.
struct AcceptHunk : ActionType<AcceptHunk> {
    static constexpr std::string_view action_name = "review::AcceptHunk";
};
// AddComment, SubmitComment and CancelComment cover a comment from start to either end, yet the
// types do not enforce that order. A handler for SubmitComment has to cope with no comment being
// open.
struct AddComment : ActionType<AddComment> {
    static constexpr std::string_view action_name = "review::AddComment";
};
struct Approve : ActionType<Approve> {
    static constexpr std::string_view action_name = "review::Approve";
};
struct CancelComment : ActionType<CancelComment> {
    static constexpr std::string_view action_name = "review::CancelComment";
};
struct Checkout : ActionType<Checkout> {
    static constexpr std::string_view action_name = "review::Checkout";
};
struct CloseCommit : ActionType<CloseCommit> {
    static constexpr std::string_view action_name = "review::CloseCommit";
};
// ExpandAll is its opposite. filetree::CollapseAll has the same type name, but the file tree has
// no ExpandAll to go with it.
struct CollapseAll : ActionType<CollapseAll> {
    static constexpr std::string_view action_name = "review::CollapseAll";
};
struct CommitStaged : ActionType<CommitStaged> {
    static constexpr std::string_view action_name = "review::CommitStaged";
};
// Ends what PreviewBefore begins; the two names do not mirror each other, so a search for one word
// pair will not find both.
struct EndPreview : ActionType<EndPreview> {
    static constexpr std::string_view action_name = "review::EndPreview";
};
struct ExpandAll : ActionType<ExpandAll> {
    static constexpr std::string_view action_name = "review::ExpandAll";
};
struct ExportNotes : ActionType<ExportNotes> {
    static constexpr std::string_view action_name = "review::ExportNotes";
};
// Comments, files, hunks and symbols each have a Next and a Previous type. What happens at the
// first and last item is not part of the action and is left to the handler.
struct NextComment : ActionType<NextComment> {
    static constexpr std::string_view action_name = "review::NextComment";
};
struct NextFile : ActionType<NextFile> {
    static constexpr std::string_view action_name = "review::NextFile";
};
struct NextHunk : ActionType<NextHunk> {
    static constexpr std::string_view action_name = "review::NextHunk";
};
struct NextSymbol : ActionType<NextSymbol> {
    static constexpr std::string_view action_name = "review::NextSymbol";
};
struct OpenInBrowser : ActionType<OpenInBrowser> {
    static constexpr std::string_view action_name = "review::OpenInBrowser";
};
struct PreviewBefore : ActionType<PreviewBefore> {
    static constexpr std::string_view action_name = "review::PreviewBefore";
};
struct PreviousComment : ActionType<PreviousComment> {
    static constexpr std::string_view action_name = "review::PreviousComment";
};
struct PreviousFile : ActionType<PreviousFile> {
    static constexpr std::string_view action_name = "review::PreviousFile";
};
struct PreviousHunk : ActionType<PreviousHunk> {
    static constexpr std::string_view action_name = "review::PreviousHunk";
};
struct PreviousSymbol : ActionType<PreviousSymbol> {
    static constexpr std::string_view action_name = "review::PreviousSymbol";
};
struct Refresh : ActionType<Refresh> {
    static constexpr std::string_view action_name = "review::Refresh";
};
struct RequestChanges : ActionType<RequestChanges> {
    static constexpr std::string_view action_name = "review::RequestChanges";
};
// Not the type that editor code attaches to: editor::RevertHunk is declared separately under the
// same short name.
struct RevertHunk : ActionType<RevertHunk> {
    static constexpr std::string_view action_name = "review::RevertHunk";
};
// ShowReview and ShowStaging name the wanted view, so repeating one can leave the result
// unchanged, unlike the toggles in this namespace.
struct ShowReview : ActionType<ShowReview> {
    static constexpr std::string_view action_name = "review::ShowReview";
};
struct ShowStaging : ActionType<ShowStaging> {
    static constexpr std::string_view action_name = "review::ShowStaging";
};
// Staging comes in two sizes, file and hunk, and each has an Unstage opposite. A new size should
// bring both directions.
struct StageFile : ActionType<StageFile> {
    static constexpr std::string_view action_name = "review::StageFile";
};
struct StageHunk : ActionType<StageHunk> {
    static constexpr std::string_view action_name = "review::StageHunk";
};
struct SubmitComment : ActionType<SubmitComment> {
    static constexpr std::string_view action_name = "review::SubmitComment";
};
// Differs from SubmitComment by one word; as types and as strings the two are unrelated.
struct SubmitReview : ActionType<SubmitReview> {
    static constexpr std::string_view action_name = "review::SubmitReview";
};
struct ToggleCommit : ActionType<ToggleCommit> {
    static constexpr std::string_view action_name = "review::ToggleCommit";
};
struct ToggleFileList : ActionType<ToggleFileList> {
    static constexpr std::string_view action_name = "review::ToggleFileList";
};
struct ToggleLayout : ActionType<ToggleLayout> {
    static constexpr std::string_view action_name = "review::ToggleLayout";
};
struct ToggleOptions : ActionType<ToggleOptions> {
    static constexpr std::string_view action_name = "review::ToggleOptions";
};
struct ToggleRendered : ActionType<ToggleRendered> {
    static constexpr std::string_view action_name = "review::ToggleRendered";
};
struct ToggleResult : ActionType<ToggleResult> {
    static constexpr std::string_view action_name = "review::ToggleResult";
};
struct ToggleSymbols : ActionType<ToggleSymbols> {
    static constexpr std::string_view action_name = "review::ToggleSymbols";
};
struct ToggleViewed : ActionType<ToggleViewed> {
    static constexpr std::string_view action_name = "review::ToggleViewed";
};
struct ToggleWhitespace : ActionType<ToggleWhitespace> {
    static constexpr std::string_view action_name = "review::ToggleWhitespace";
};
struct UndoChange : ActionType<UndoChange> {
    static constexpr std::string_view action_name = "review::UndoChange";
};
struct UnstageFile : ActionType<UnstageFile> {
    static constexpr std::string_view action_name = "review::UnstageFile";
};
struct UnstageHunk : ActionType<UnstageHunk> {
    static constexpr std::string_view action_name = "review::UnstageHunk";
};
}  // namespace review

namespace filetree {
// Collapse and Expand name their end state and carry no path, so the handler applies them to an
// entry it tracks itself, and has to allow for none being selected.
struct Collapse : ActionType<Collapse> {
    static constexpr std::string_view action_name = "filetree::Collapse";
};
struct CollapseAll : ActionType<CollapseAll> {
    static constexpr std::string_view action_name = "filetree::CollapseAll";
};
// The full and the relative path are two types. For CopyRelativePath the handler has to supply the
// folder that the path is relative to, as the action does not name one.
struct CopyPath : ActionType<CopyPath> {
    static constexpr std::string_view action_name = "filetree::CopyPath";
};
struct CopyRelativePath : ActionType<CopyRelativePath> {
    static constexpr std::string_view action_name = "filetree::CopyRelativePath";
};
struct Expand : ActionType<Expand> {
    static constexpr std::string_view action_name = "filetree::Expand";
};
// Here refers to a place the action cannot state, so the target folder must be worked out by the
// handler, as it must for NewFolderHere.
struct NewFileHere : ActionType<NewFileHere> {
    static constexpr std::string_view action_name = "filetree::NewFileHere";
};
struct NewFolderHere : ActionType<NewFolderHere> {
    static constexpr std::string_view action_name = "filetree::NewFolderHere";
};
struct OpenSelected : ActionType<OpenSelected> {
    static constexpr std::string_view action_name = "filetree::OpenSelected";
};
struct Rename : ActionType<Rename> {
    static constexpr std::string_view action_name = "filetree::Rename";
};
struct RevealInFinder : ActionType<RevealInFinder> {
    static constexpr std::string_view action_name = "filetree::RevealInFinder";
};
// Gives no path and asks for no confirmation by itself; whatever check is wanted before files are
// moved belongs in the handler.
struct Trash : ActionType<Trash> {
    static constexpr std::string_view action_name = "filetree::Trash";
};
}  // namespace filetree

namespace picker {
// Neither Confirm nor ConfirmSplit carries the chosen item, so the picker's own selection is the
// only source for it, and an empty list leaves nothing to confirm.
struct Confirm : ActionType<Confirm> {
    static constexpr std::string_view action_name = "picker::Confirm";
};
struct ConfirmSplit : ActionType<ConfirmSplit> {
    static constexpr std::string_view action_name = "picker::ConfirmSplit";
};
struct Dismiss : ActionType<Dismiss> {
    static constexpr std::string_view action_name = "picker::Dismiss";
};
// SelectFirst and SelectLast name fixed ends, while SelectNext and SelectPrevious depend on the
// current row. The handler decides whether the latter two stop or wrap at the ends.
struct SelectFirst : ActionType<SelectFirst> {
    static constexpr std::string_view action_name = "picker::SelectFirst";
};
struct SelectLast : ActionType<SelectLast> {
    static constexpr std::string_view action_name = "picker::SelectLast";
};
struct SelectNext : ActionType<SelectNext> {
    static constexpr std::string_view action_name = "picker::SelectNext";
};
struct SelectPrevious : ActionType<SelectPrevious> {
    static constexpr std::string_view action_name = "picker::SelectPrevious";
};
}  // namespace picker

namespace preview {
struct CopyCode : ActionType<CopyCode> {
    static constexpr std::string_view action_name = "preview::CopyCode";
};
// Separate from editor::OpenLink, and without an address in it: the handler must know which link
// is meant.
struct OpenLink : ActionType<OpenLink> {
    static constexpr std::string_view action_name = "preview::OpenLink";
};
// Repeats a type name from the editor namespace. Scrolling the preview and scrolling the editor
// are thus two commands, and a binding has to name preview::ScrollDown or editor::ScrollDown.
struct ScrollDown : ActionType<ScrollDown> {
    static constexpr std::string_view action_name = "preview::ScrollDown";
};
struct ScrollUp : ActionType<ScrollUp> {
    static constexpr std::string_view action_name = "preview::ScrollUp";
};
struct ToggleSync : ActionType<ToggleSync> {
    static constexpr std::string_view action_name = "preview::ToggleSync";
};
}  // namespace preview

namespace history {
// Newer and Older are relative, Newest and Oldest absolute. The relative pair needs a current
// entry in the handler, and a rule for when that is already at an end.
struct Newer : ActionType<Newer> {
    static constexpr std::string_view action_name = "history::Newer";
};
struct Newest : ActionType<Newest> {
    static constexpr std::string_view action_name = "history::Newest";
};
struct Older : ActionType<Older> {
    static constexpr std::string_view action_name = "history::Older";
};
struct Oldest : ActionType<Oldest> {
    static constexpr std::string_view action_name = "history::Oldest";
};
}  // namespace history

namespace licenses {
// about::Close has the same short name. Keeping two types lets each window answer its own command,
// and a handler for one does not close the other.
struct Close : ActionType<Close> {
    static constexpr std::string_view action_name = "licenses::Close";
};
struct FocusSearch : ActionType<FocusSearch> {
    static constexpr std::string_view action_name = "licenses::FocusSearch";
};
}  // namespace licenses

namespace about {
// Within orv::actions, a plain about:: refers to this namespace and hides orv::about, which holds
// the window. Code here that wants the window has to write orv::about:: in full.
struct Close : ActionType<Close> {
    static constexpr std::string_view action_name = "about::Close";
};
}  // namespace about

// One record per action, for the framework's table of actions.
std::span<const framework::ActionRecord> records();

// Makes every action buildable by name; registering again changes nothing.
void register_all(framework::ActionRegistry& registry);

}  // namespace orv::actions
