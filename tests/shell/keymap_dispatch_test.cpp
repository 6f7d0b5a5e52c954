// Typed keystrokes through the window's real dispatch, the framework's matcher and the installed
// default key map with user entries, on both platforms.

#include <set>

#include <gtest/gtest.h>

#include "actions.h"
#include "framework/test_app.h"
#include "keymap.h"

using namespace orv;
using framework::KeyPlatform;

namespace {

// Nested elements, one per key context, the innermost focused. The root takes every action and
// logs it, except those it is told to decline, as a single-line field declines moving up.
struct Nest {
    // Outermost first. It must not be empty, since render takes the last entry for the focused
    // element.
    std::vector<std::string> contexts;
    // Full action names, such as "editor::MoveUp", which the root passes on instead of logging.
    std::set<std::string> declined;
    // The names of the actions taken, in the order they ran; this is what the test compares.
    std::vector<std::string> log;
    framework::FocusHandle focus;

    // Builds the tree from the inside out. For Workspace, Pane, Editor it makes the Editor element
    // first, wraps it in Pane and then in Workspace, and puts a root without a context around them
    // all.
    framework::Div render(framework::Window&, framework::Context<Nest>& cx)
    {
        auto inner = framework::div().key_context(contexts.back()).track_focus(focus).size_full();
        // Starts one past the last entry because the innermost element already exists.
        for (auto it = contexts.rbegin() + 1; it != contexts.rend(); ++it)
            inner = framework::div().key_context(*it).size_full().child(std::move(inner));
        // The handlers sit on this extra element rather than on the nested ones, so a context
        // decides which binding matches but not whether its action finds a handler.
        auto root = framework::div().size_full().child(std::move(inner));
        // One handler for each known action. An action that a wrong binding triggers is therefore
        // logged too and shows up as a mismatch instead of vanishing.
        for (const auto& record : actions::records()) {
            root.interactivity().actions.push_back(
                {record.type, framework::DispatchPhase::Bubble,
                 [self = cx.weak_entity()](const framework::Action& action, framework::Window& window,
                                           framework::App& app) {
                     // Goes through the weak handle, so the handlers stored in the elements don't
                     // own the Nest they report to.
                     self.update(app, [&](Nest& nest, auto&) {
                         // Declining hands the stroke on to the next binding that matches. With
                         // "up" in an editor inside a picker, editor::MoveUp is declined and
                         // picker::SelectPrevious runs. The name is copied into a string because
                         // the set looks up by std::string.
                         if (nest.declined.contains(std::string(action.name())))
                             window.propagate_action();
                         else
                             nest.log.emplace_back(action.name());
                     });
                 }});
        }
        return root;
    }
};

// Limits a row to one platform where the same stroke means different things, or where a default
// exists on one only.
enum class On { Both, Linux, MacOS };

// One row: user entries laid over the default key map, a place in the window, the strokes typed
// there and the single action expected.
struct Case {
    std::string_view name;
    On on;
    // User entries as the configuration would hold them, from a keystroke with an optional context
    // in front, as in "Editor: secondary-w", to an action name. The words "none" and "null" and
    // the empty string each silence the stroke.
    std::map<std::string, std::string> keys;
    // Outermost first, as in Nest. One entry may hold several words, as "DiffView editing" does,
    // where the second narrows which bindings apply.
    std::vector<std::string> contexts;
    // Strokes separated by blanks form a chord. "secondary" is ctrl on Linux and cmd on macOS,
    // which lets one row serve both.
    std::string_view typed;
    // Empty means that no action at all may run.
    std::optional<std::string> ran;
    // Has a default so that rows without a declining element can leave it out.
    std::set<std::string> declined = {};
};

// The table is a local static, built on the first call and shared by both platform passes.
const std::vector<Case>& cases()
{
    // The rows pin the ranking. A user entry beats a default, even one bound to a deeper context;
    // among the defaults the deeper context wins. An entry without a context takes the one its
    // action's namespace implies, so editor::JoinLines on alt-j does nothing in a plain Pane. On
    // Linux, where secondary is ctrl, ctrl-a could mean select all or the start of the line, and
    // select all has to win; on macOS the two are separate strokes.
    static const std::vector<Case> all = {
        {"default in the editor", On::Both, {}, {"Workspace", "Pane", "Editor"}, "secondary-d", "editor::SelectNext"},
        {"user entry without context beats the editor default",
         On::Both,
         {{"secondary-d", "workspace::ToggleFileFinder"}},
         {"Workspace", "Pane", "Editor"},
         "secondary-d",
         "workspace::ToggleFileFinder"},
        {"user none without context silences everywhere",
         On::Both,
         {{"secondary-d", "none"}},
         {"Workspace", "Pane", "Editor"},
         "secondary-d",
         std::nullopt},
        {"user none without context silences a global default",
         On::Both,
         {{"secondary-w", "null"}},
         {"Workspace", "Pane"},
         "secondary-w",
         std::nullopt},
        {"user none in a context silences it there",
         On::Both,
         {{"Editor: secondary-w", "none"}},
         {"Workspace", "Pane", "Editor"},
         "secondary-w",
         std::nullopt},
        {"user none in a context leaves other places alone",
         On::Both,
         {{"Editor: secondary-w", ""}},
         {"Workspace", "Pane"},
         "secondary-w",
         "pane::CloseTab"},
        {"user entry takes its namespace context",
         On::Both,
         {{"alt-j", "editor::JoinLines"}},
         {"Workspace", "Pane"},
         "alt-j",
         std::nullopt},
        {"user entry in its namespace context",
         On::Both,
         {{"alt-j", "editor::JoinLines"}},
         {"Workspace", "Editor"},
         "alt-j",
         "editor::JoinLines"},
        {"user cmd means secondary",
         On::Both,
         {{"cmd-alt-j", "app::Quit"}},
         {"Workspace"},
         "secondary-alt-j",
         "app::Quit"},
        {"a binding leaves the default keys in force",
         On::Both,
         {{"alt-j", "editor::SelectNext"}},
         {"Editor"},
         "secondary-d",
         "editor::SelectNext"},
        {"deeper context beats a later shallower one",
         On::Both,
         {},
         {"Workspace", "DiffView", "Editor"},
         "down",
         "editor::MoveDown"},
        {"diff view outside an editor", On::Both, {}, {"Workspace", "DiffView"}, "down", "review::NextHunk"},
        {"diff view while editing", On::Both, {}, {"Workspace", "DiffView editing"}, "down", std::nullopt},
        {"search bar editor finds next",
         On::Both,
         {},
         {"Workspace", "SearchBar", "Editor"},
         "enter",
         "editor::FindNext"},
        {"search bar editor replaces",
         On::Both,
         {},
         {"Workspace", "SearchBar", "Editor"},
         "secondary-enter",
         "editor::ReplaceNext"},
        {"plain editor newline", On::Both, {}, {"Workspace", "Editor"}, "enter", "editor::Newline"},
        {"editor in a diff view undoes the change",
         On::Both,
         {},
         {"Workspace", "DiffView", "Editor"},
         "secondary-z",
         "review::UndoChange"},
        {"editor in a preview ends it",
         On::Both,
         {},
         {"Workspace", "DiffView preview", "preview", "Editor"},
         "escape",
         "review::EndPreview"},
        {"about window closes itself", On::Both, {}, {"About"}, "secondary-w", "about::Close"},
        {"licences window closes itself", On::Both, {}, {"Licenses"}, "secondary-w", "licenses::Close"},
        {"a tab closes elsewhere", On::Both, {}, {"Workspace", "Pane"}, "secondary-w", "pane::CloseTab"},
        {"file tree new file", On::Both, {}, {"Workspace", "FileTree"}, "secondary-n", "filetree::NewFileHere"},
        {"chord theme picker",
         On::Both,
         {},
         {"Workspace", "Pane", "Editor"},
         "secondary-k secondary-t",
         "workspace::ToggleThemePicker"},
        {"chord close pane", On::Both, {}, {"Workspace", "Pane"}, "secondary-k w", "pane::ClosePane"},
        {"chord close all tabs", On::Both, {}, {"Workspace", "Pane"}, "secondary-k secondary-w", "pane::CloseAllTabs"},
        {"chord in the editor",
         On::Both,
         {},
         {"Workspace", "Editor"},
         "secondary-k secondary-d",
         "editor::SkipSelectNext"},
        {"user chord beats the default chord",
         On::Both,
         {{"secondary-k secondary-t", "app::ToggleTheme"}},
         {"Workspace"},
         "secondary-k secondary-t",
         "app::ToggleTheme"},
        {"ninth tab is the last", On::Both, {}, {"Workspace", "Pane"}, "secondary-9", "pane::ActivateLastTab"},
        {"shifted spelling", On::Both, {}, {"Workspace"}, "secondary-+", "app::ZoomIn"},
        {"a single-line editor lets the picker move",
         On::Both,
         {},
         {"Workspace", "Picker", "Editor"},
         "up",
         "picker::SelectPrevious",
         {"editor::MoveUp"}},
        {"a single-line editor lets the picker take tab",
         On::Both,
         {},
         {"Workspace", "Picker", "Editor"},
         "tab",
         "picker::SelectNext",
         {"editor::Tab"}},
        {"the picker's query leaves home to the list",
         On::Both,
         {},
         {"Workspace", "Picker", "Editor"},
         "home",
         "picker::SelectFirst"},
        {"the picker's query leaves end to the list",
         On::Both,
         {},
         {"Workspace", "Picker", "Editor"},
         "end",
         "picker::SelectLast"},
        {"the picker's query still selects to its start",
         On::Both,
         {},
         {"Workspace", "Picker", "Editor"},
         "shift-home",
         "editor::SelectToBeginningOfLine"},
        {"select all wins over the ctrl motion", On::Linux, {}, {"Editor"}, "ctrl-a", "editor::SelectAll"},
        {"ctrl motion where secondary is command",
         On::MacOS,
         {},
         {"Editor"},
         "ctrl-a",
         "editor::MoveToBeginningOfLine"},
        {"select all where secondary is command", On::MacOS, {}, {"Editor"}, "cmd-a", "editor::SelectAll"},
        {"file finder wins over the ctrl motion",
         On::Linux,
         {},
         {"Workspace", "Editor"},
         "ctrl-p",
         "workspace::ToggleFileFinder"},
        {"ctrl motion up where secondary is command",
         On::MacOS,
         {},
         {"Workspace", "Editor"},
         "ctrl-p",
         "editor::MoveUp"},
        {"emacs end of line stays", On::Both, {}, {"Editor"}, "ctrl-e", "editor::MoveToEndOfLine"},
        {"ctrl left by word", On::Linux, {}, {"Workspace", "Editor"}, "ctrl-left", "editor::MoveToPreviousWordStart"},
        {"ctrl right by word", On::Linux, {}, {"Workspace", "Editor"}, "ctrl-right", "editor::MoveToNextWordEnd"},
        {"ctrl backspace deletes a word",
         On::Linux,
         {},
         {"Workspace", "Editor"},
         "ctrl-backspace",
         "editor::DeleteToPreviousWordStart"},
        {"ctrl shift backspace deletes to the line start",
         On::Linux,
         {},
         {"Workspace", "Editor"},
         "ctrl-shift-backspace",
         "editor::DeleteToBeginningOfLine"},
        {"alt up moves the line", On::Linux, {}, {"Workspace", "Editor"}, "alt-up", "editor::MoveLineUp"},
        {"alt down moves the line", On::Linux, {}, {"Workspace", "Editor"}, "alt-down", "editor::MoveLineDown"},
        {"alt shift up selects the larger node",
         On::Linux,
         {},
         {"Workspace", "Editor"},
         "alt-shift-up",
         "editor::SelectLargerSyntaxNode"},
        {"ctrl up is a paragraph once secondary up is gone",
         On::Linux,
         {},
         {"Workspace", "Editor"},
         "ctrl-up",
         "editor::MoveToPreviousParagraph"},
        {"ctrl home to the start", On::Linux, {}, {"Workspace", "Editor"}, "ctrl-home", "editor::MoveToBeginning"},
        {"alt stands in for go to line", On::Linux, {}, {"Workspace", "Editor"}, "alt-g", "editor::GoToLine"},
        {"ctrl g finds next", On::Linux, {}, {"Workspace", "Editor"}, "ctrl-g", "editor::FindNext"},
        {"alt stands in for focusing the sidebar",
         On::Linux,
         {},
         {"Workspace", "Editor"},
         "alt-0",
         "workspace::FocusSidebar"},
        {"option left by word", On::MacOS, {}, {"Workspace", "Editor"}, "alt-left", "editor::MoveToPreviousWordStart"},
        {"command left to the line start",
         On::MacOS,
         {},
         {"Workspace", "Editor"},
         "cmd-left",
         "editor::MoveToBeginningOfLine"},
        {"option up selects the larger node",
         On::MacOS,
         {},
         {"Workspace", "Editor"},
         "alt-up",
         "editor::SelectLargerSyntaxNode"},
        {"control command up moves the line",
         On::MacOS,
         {},
         {"Workspace", "Editor"},
         "ctrl-cmd-up",
         "editor::MoveLineUp"},
    };
    return all;
}

// Each row goes the whole way from installing the key map to the handler in Nest, so a wrong
// result may come from the defaults, the ranking or the dispatch.
TEST(KeymapDispatch, TypedKeystrokesRunTheRankedAction)
{
    // The platform is set on the test app, so both key maps are checked on either system.
    for (const auto platform : {KeyPlatform::Linux, KeyPlatform::MacOS}) {
        for (const auto& c : cases()) {
            if ((c.on == On::Linux && platform != KeyPlatform::Linux) ||
                (c.on == On::MacOS && platform != KeyPlatform::MacOS))
                continue;
            // A new app for each row, so that no binding, focus or half-typed chord carries over.
            framework::TestApp app;
            // Comes before the key map is installed, since the meaning of "secondary" and the set
            // of defaults depend on the platform.
            app.set_key_platform(platform);
            actions::register_all(app.actions());
            config::Config config;
            config.keys = c.keys;
            // Nothing may be reported for any row, including those that silence a stroke: "none",
            // "null" and the empty string are valid entries and not unknown actions.
            EXPECT_TRUE(keymap::install(config, app).empty()) << c.name;

            // Declared outside the builder, which fills it in, so the test can reach the focus
            // handle and the log afterwards.
            framework::Entity<Nest> nest;
            auto& window = app.open_test_window({300, 200}, [&](framework::Window& w, framework::App& a) {
                // The values follow the field order of Nest: contexts, declined names, an empty
                // log and a focus handle from this window.
                nest = a.new_entity<Nest>([&](auto&) { return Nest{c.contexts, c.declined, {}, w.focus_handle()}; });
                return framework::AnyView(nest);
            });
            // Keystrokes are matched along the path to the focused element; without focus on the
            // innermost one the row's contexts would not count.
            window.focus(nest.read(app).focus);
            // Lets pending work settle before typing, so that the strokes meet the tree with its
            // contexts and handlers.
            app.run_until_parked();
            app.simulate_keystrokes(window, c.typed);
            // A stroke that could still begin a longer chord runs once the chord times out.
            app.advance_clock(std::chrono::seconds(2));

            const auto& log = nest.read(app).log;
            // A row for both platforms runs twice, so the label has to say which pass failed.
            const auto label = std::string(c.name) + (platform == KeyPlatform::Linux ? " (linux)" : " (macos)");
            // The whole log is compared, so an action that runs twice, or a second one that runs
            // after the expected one, fails the row as well.
            if (c.ran)
                EXPECT_EQ(log, std::vector<std::string>{*c.ran}) << label;
            else
                EXPECT_TRUE(log.empty()) << label << ": ran " << (log.empty() ? "" : log.front());
        }
    }
}

}  // namespace
